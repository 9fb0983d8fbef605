// The main window on screens from 1024 x 768 to 3840 x 2160: its first size fits the screen it
// starts on, and the authorisation table shows every column, the operator's name included, at
// the window's first and minimum sizes. Each screen is an offscreen screen of that size in a
// run of this program of its own (the offscreen platform takes its screens from a file when it
// starts); it leaves pictures of both sizes under test-artifacts/mainwindow.

#include "client/mainwindow/mainwindow.h"

#include "client/app/clientconstants.h"
#include "client/app/clientdialogs.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Set in a run that measures one screen: "<width>x<height>".
constexpr char screenVariable[] = "MORV_TEST_SCREEN";

// "1024x768" gives QSize(1024, 768). Text without exactly one 'x', such as an empty value, gives
// the default QSize, which is invalid, and initTestCase() stops on it. A part that is no number
// turns into 0, which still counts as valid; the comparison with the real screen catches that.
QSize screenOf(const QByteArray &text)
{
    const QList<QByteArray> parts = text.split('x');
    return parts.size() == 2 ? QSize(parts.at(0).toInt(), parts.at(1).toInt()) : QSize();
}

} // namespace

// The run for one screen.
class ScreenRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstSizeFitsTheScreen();
    void authorisationShowsEveryColumn_data();
    void authorisationShowsEveryColumn();

private:
    void checkColumns(const QString &picture);

    // Declared before the window, so the program folder outlives it even when cleanup doesn't run.
    QTemporaryDir dir;
    // One window serves all the checks, so a size set by one is still there in the next. The slots
    // run in the order declared, which puts the first-size check before the resize to the minimum.
    std::unique_ptr<MainWindow> window;
    QSize screen;
};

void ScreenRun::initTestCase()
{
    screen = screenOf(qgetenv(screenVariable));
    QVERIFY(screen.isValid());
    // Proves that the platform took its screen from the configuration file; otherwise every size
    // below would be measured against some other screen.
    QCOMPARE(QGuiApplication::primaryScreen()->size(), screen);
    // Set before the window exists, so a dialog requested during its construction is answered with
    // Ok too.
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    QVERIFY(dir.isValid());
    setProgramFolder(dir.path());
    ClientFolderWriter folder(dir.path());
    folder.server(1, QStringLiteral("Центральный пост охраны"), QStringLiteral("127.0.0.1"), 9);
    folder.server(2, QStringLiteral("Склад"), QStringLiteral("127.0.0.2"), 9);
    // The files have to be on disk before the window is made, because its constructor reads the
    // options in the program folder.
    QVERIFY(folder.writeAll());
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    window = std::make_unique<MainWindow>();
}

void ScreenRun::cleanupTestCase()
{
    // The window goes first, while the hook can still answer a request made during its
    // destruction.
    window.reset();
    clientdialogs::setHook({});
}

void ScreenRun::firstSizeFitsTheScreen()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Taken before the window is ever shown or resized: the size its constructor left. The last
    // check of this function gives it a lower bound as well, half of the available area each way,
    // so 3840 x 2160 available asks for at least 1920 x 1080.
    const QSize first = window->size();
    qInfo("screen %dx%d: first size %dx%d, minimum %dx%d", screen.width(), screen.height(),
          first.width(), first.height(), window->minimumSizeHint().width(),
          window->minimumSizeHint().height());
    // Room for a title bar and the desktop's panels besides.
    QVERIFY2(first.width() <= available.width() && first.height() + 40 <= available.height(),
             qPrintable(QStringLiteral("%1x%2").arg(first.width()).arg(first.height())));
    // With 768 pixels of height available, the minimum height may be at most 728.
    QVERIFY(window->minimumSizeHint().height() + 40 <= available.height());
    // A large screen gets a large window.
    QVERIFY(first.width() * 2 >= available.width() && first.height() * 2 >= available.height());
}

void ScreenRun::authorisationShowsEveryColumn_data()
{
    QTest::addColumn<bool>("minimum");
    // This row has to come first: the other one shrinks the shared window and nothing restores it.
    QTest::newRow("first size") << false;
    QTest::newRow("minimum size") << true;
}

void ScreenRun::authorisationShowsEveryColumn()
{
    QFETCH(bool, minimum);
    window->form()->tabWidget->setCurrentWidget(window->form()->tabOperator);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    if (minimum) {
        window->resize(window->minimumSizeHint());
        // Both sides are read again on each try, so a hint that changes with the new layout is
        // followed too.
        QTRY_COMPARE(window->size(), window->minimumSizeHint());
    }
    QCoreApplication::processEvents();
    if (!minimum) {
        // The settings page scrolls within the window rather than make it taller.
        window->form()->tabWidget->setCurrentWidget(window->form()->tabConfig);
        QCoreApplication::processEvents();
        // True when neither the group nor a parent is hidden; a group scrolled out of sight still
        // passes.
        QVERIFY(window->form()->groupBoxConfConn->isVisible());
        QVERIFY(!morvtest::saveScreenshot(window.get(), "mainwindow",
                                          QStringLiteral("mainwindow_settings_%1x%2")
                                              .arg(screen.width())
                                              .arg(screen.height()))
                     .isEmpty());
        // Back to the page of the table, since checkColumns() measures it as laid out on screen.
        window->form()->tabWidget->setCurrentWidget(window->form()->tabOperator);
        QCoreApplication::processEvents();
    }
    // Kept as the last step: a failed check inside checkColumns() returns from that function only.
    // The picture is named like mainwindow_authorisation_1024x768_minimum.
    checkColumns(QStringLiteral("mainwindow_authorisation_%1x%2_%3")
                     .arg(screen.width())
                     .arg(screen.height())
                     .arg(minimum ? QStringLiteral("minimum") : QStringLiteral("first")));
}

void ScreenRun::checkColumns(const QString &picture)
{
    QTableView *table = window->form()->tableViewAuthorize;
    QHeaderView *header = table->horizontalHeader();
    // The width left for cells, without the row header, frame and vertical scroll bar. Section
    // positions count from its left edge.
    const int viewport = table->viewport()->width();
    QCOMPARE(header->count(), 5);
    // The table itself lies inside the window.
    const QRect inWindow(table->mapTo(window.get(), QPoint(0, 0)), table->size());
    QVERIFY2(window->rect().contains(inWindow),
             qPrintable(QStringLiteral("table at %1..%2 of %3")
                            .arg(inWindow.left())
                            .arg(inWindow.right())
                            .arg(window->width())));
    QString widths;
    for (int column = 0; column < header->count(); ++column) {
        const int left = header->sectionViewportPosition(column);
        const int width = header->sectionSize(column);
        // The part of the column inside the viewport, for the log only. At left 700, width 150 and
        // viewport 800 it is 800 - 700 = 100; a column wholly outside would come out negative and
        // is raised to 0.
        const int visible = qMax(0, qMin(left + width, viewport) - qMax(left, 0));
        widths += QStringLiteral(" %1").arg(visible);
        const QString title = table->model()->headerData(column, Qt::Horizontal).toString();
        // The whole column in the table, as wide as its title and its cells need.
        QVERIFY2(left >= 0 && left + width <= viewport,
                 qPrintable(QStringLiteral("%1: %2 + %3 of %4").arg(title).arg(left).arg(width).arg(
                     viewport)));
        QVERIFY2(width >= header->sectionSizeHint(column),
                 qPrintable(QStringLiteral("%1: %2 < %3")
                                .arg(title)
                                .arg(width)
                                .arg(header->sectionSizeHint(column))));
        // QTableView makes this method protected while its base has it public, hence the cast. The
        // call is virtual, so the table's own version still runs.
        const int cells = static_cast<QAbstractItemView *>(table)->sizeHintForColumn(column);
        QVERIFY2(width >= cells,
                 qPrintable(QStringLiteral("%1 cells: %2 < %3").arg(title).arg(width).arg(cells)));
    }
    // An operator's name as long as names usually are.
    const int name = table->fontMetrics().horizontalAdvance(
        QStringLiteral("Константинопольский К.К."));
    // Column 4 is the last of the five counted above. The name is measured in the table's font and
    // needn't be in any row.
    QVERIFY2(header->sectionSize(4) >= name,
             qPrintable(QStringLiteral("%1 < %2").arg(header->sectionSize(4)).arg(name)));
    qInfo("%s: table %d, columns visible%s", qPrintable(picture), viewport, qPrintable(widths));
    QVERIFY(!morvtest::saveScreenshot(window.get(), "mainwindow", picture).isEmpty());
}

// The driver: one run of this program per screen size.
class TestWindowSize : public QObject
{
    Q_OBJECT

private slots:
    void eachScreen_data();
    void eachScreen();
};

void TestWindowSize::eachScreen_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1024x768") << QSize(1024, 768);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
    QTest::newRow("3840x2160") << QSize(3840, 2160);
}

void TestWindowSize::eachScreen()
{
    QFETCH(QSize, size);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    // A ratio of 1 keeps logical sizes equal to pixels, so the child's primary screen compares
    // equal to the size asked for.
    const QJsonObject screenJson{{QStringLiteral("name"), QStringLiteral("Screen")},
                                 {QStringLiteral("x"), 0},
                                 {QStringLiteral("y"), 0},
                                 {QStringLiteral("width"), size.width()},
                                 {QStringLiteral("height"), size.height()},
                                 {QStringLiteral("logicalDpi"), 96},
                                 {QStringLiteral("logicalBaseDpi"), 96},
                                 {QStringLiteral("dpr"), 1}};
    const QJsonObject all{{QStringLiteral("screens"), QJsonArray{screenJson}}};
    QFile file(config.filePath(QStringLiteral("screen.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(all).toJson());
    // Closing writes out the buffered text before the child reads the file.
    file.close();

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("offscreen:configfile=%1").arg(file.fileName()));
    // This variable makes main() choose ScreenRun. Without it the child would be a driver too and
    // start children of its own.
    env.insert(QString::fromLatin1(screenVariable),
               QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // The driver's own arguments aren't passed on: a check named there, such as eachScreen,
    // doesn't exist in ScreenRun. The child runs all its checks.
    run.start(QCoreApplication::applicationFilePath(), {});
    // Also false when the child can't start. On a timeout the QProcess destructor kills the child
    // as this function returns.
    QVERIFY(run.waitForFinished(120000));
    const QByteArray output = run.readAll();
    // Passes on the measured sizes, the failures and their locations, and drops the rest of the
    // child's log.
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith("QINFO") || line.startsWith("FAIL") || line.startsWith("   Loc"))
            qInfo("%s", line.constData());
    // Checked before the exit code, which means nothing after a crash. The code is what qExec()
    // returned, 0 when no check failed.
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
}

// Written out instead of QTEST_MAIN because one program holds two test classes and the environment
// decides which one runs.
int main(int argc, char *argv[])
{
    const bool oneScreen = !qEnvironmentVariableIsEmpty(screenVariable);
    QApplication app(argc, argv);
    if (oneScreen) {
        ScreenRun run;
        return QTest::qExec(&run, argc, argv);
    }
    TestWindowSize test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowsize.moc"
