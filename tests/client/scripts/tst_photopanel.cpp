/*
 * Checks how key presentations at readers become a list of photos, and how the panel shows, limits
 * and filters that list. Each test builds a small site with three readers, two models, a photo
 * window and the option widgets, all joined by one PhotoPanel. Presentations enter through slotKey
 * and appear in the photo model with the newest first. The reader tree edits a set of excluded
 * readers, which is kept in the settings and read again by loadOptions. That call has to come
 * after the settings are filled and before a test relies on the options.
 */
#include "client/app/clientconstants.h"
#include "client/models/bmphoto.h"
#include "client/models/bmshowphotord.h"
#include "client/scripts/photopanel.h"
#include "client/scripts/photowindow.h"
#include "server/model/keyphoto.h"
#include "tests/client/models/treefixture.h"
#include "tests/support/screenshot.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLayout>
#include <QListView>
#include <QPainter>
#include <QSettings>
#include <QTreeView>
#include <QtTest>

#include <memory>

using namespace treefixture;

namespace {

// The high byte is the server, the low byte the console: 0x0102 is console 2 of server 1.
constexpr quint16 consoleKey = 0x0102;

// Console 2 of server 1: a С2000-4 at 3 with readers 1 and 2, a С2000-2 at 5 with reader 1.
ConsoleFixture readerConsole()
{
    ConsoleFixture f(2);
    f.config.pkuVersion = 205;
    f.device(3, 4, 210, QStringLiteral("Турникет"))
        .reader(3, 1, QStringLiteral("Вход"))
        .reader(3, 2, QStringLiteral("Выход"));
    f.device(5, 16, 210, QStringLiteral("Ворота")).reader(5, 1, QStringLiteral("Въезд"));
    f.config.deviceTypeNames = {{4, QStringLiteral("С2000-4")}, {16, QStringLiteral("С2000-2")}};
    return f;
}

// Joins console and reader into one number: 0x0102 and 0x0301 give 0x01020301. The low half holds
// the device address and the reader number, here device 3, reader 1. The cast comes before the
// shift, so that the shift works on 32 unsigned bits.
quint32 readerKey(quint16 reader)
{
    return quint32(consoleKey) << 16 | reader;
}

} // namespace

// The photo part of the window: collecting key presentations, the count, the readers shown.
class TestPhotoPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowFormIsAsDesigned();
    void countOfThreeDropsOldestAndNamelessShowsKey();
    void loweredCountTrimsAtNextKey();
    void noOnConsoleStopsAllReadersYesOnOneBringsItBack();
    void choosingPhotoPointsOutItsReader();
    void optionOffClosesWindowAndStopsCollecting();
    void photoWindowFollowsMainWindowAfterDelay();

private:
    // Stands for one key presentation. Only reader, code and name vary; without a name the entry
    // has to fall back on the code.
    void key(quint16 reader, const QByteArray &code, const QString &name = {})
    {
        panel->slotKey(consoleKey, reader, code, name, "Примечание", "Охрана", "Инспектор");
    }
    // The entry's text has several lines, and the first is the holder's name or, failing that, the
    // key code.
    QString firstLine(int row) const
    {
        return photos->data(photos->index(row)).toString().section('\n', 0, 0);
    }

    std::unique_ptr<Consoles> site;
    // These objects are made anew in init and freed by hand in cleanup; the tree is the exception,
    // as a child of the group box.
    QSettings *options = nullptr;
    bmPhoto *photos = nullptr;
    BmShowPhotoRD *readers = nullptr;
    PhotoWindow *window = nullptr;
    QCheckBox *option = nullptr;
    QGroupBox *group = nullptr;
    QTreeView *tree = nullptr;
    PhotoPanel *panel = nullptr;
};

// The order matters: the readers are loaded from the registry before the tree is expanded, and the
// models, window and widgets exist before the panel that receives them.
void TestPhotoPanel::init()
{
    site = std::make_unique<Consoles>();
    QVERIFY(site->dir.isValid());
    QVERIFY(site->load(consoleKey, readerConsole()));
    options = new QSettings(site->dir.filePath("o.ini"), QSettings::IniFormat);
    photos = new bmPhoto;
    readers = new BmShowPhotoRD;
    readers->update(site->registry->mapPKU);
    window = new PhotoWindow;
    window->listViewPhoto->setModel(photos);
    group = new QGroupBox("Показывать фотографии от:");
    tree = new QTreeView(group);
    tree->setModel(readers);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->expandAll();
    option = new QCheckBox("Окно фотографий");
    panel = new PhotoPanel(photos, readers, window, options, {option, group, tree});
    // Setting a model gives the view a new selection model, so this connection can only be made
    // after setModel; made earlier it would hang on the wrong object.
    connect(window->listViewPhoto->selectionModel(), &QItemSelectionModel::currentRowChanged,
            panel, &PhotoPanel::changedPhoto);
    // The option is written before loadOptions reads it, so each test starts with the photo window
    // switched on.
    options->setValue("Options/photoWindow", true);
    panel->loadOptions(10, 64);
}

// The panel goes first, as it was given pointers to all the others. The tree is deleted with its
// group box, and the settings go before the folder that holds their file.
void TestPhotoPanel::cleanup()
{
    delete panel;
    delete option;
    delete group;
    delete window;
    delete readers;
    delete photos;
    delete options;
    site.reset();
}

void TestPhotoPanel::windowFormIsAsDesigned()
{
    QCOMPARE(window->objectName(), "PhotoWinow");
    QCOMPARE(window->windowTitle(), "Фотографии");
    QCOMPARE(window->size(), QSize(552, 197));
    QVERIFY(!window->isModal());
    QCOMPARE(window->listViewPhoto->objectName(), "listViewPhoto");
    QCOMPARE(window->layout()->contentsMargins(), QMargins(1, 1, 1, 1));
    // A name set later replaces the one given by the constructor.
    PhotoWindow named;
    named.setObjectName("other");
    QCOMPARE(named.objectName(), "other");
}

// With a limit of 3 the fourth key pushes out "Первый", the oldest entry. The new one stands in
// row 0 and shows its code in place of a name.
void TestPhotoPanel::countOfThreeDropsOldestAndNamelessShowsKey()
{
    panel->countChanged(3);
    QCOMPARE(options->value("Options/photoCount").toInt(), 3);
    // Photos of two holders in the cache, the third has none.
    const QString cache = programFolder() + QLatin1Char('/') + pathCacheBase;
    for (const char *code : {"00000A1B2C", "00000A1B2D"}) {
        const QString path = keyPhotoPath(cache, QString::fromLatin1(code));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QImage photo(90, 120, QImage::Format_RGB32);
        photo.fill(QString(code).endsWith('C') ? Qt::darkCyan : Qt::darkMagenta);
        // The painter is a temporary that ends with this statement, so the image is no longer
        // being painted on when it is saved.
        QPainter(&photo).drawEllipse(20, 20, 50, 60);
        QVERIFY(photo.save(path, "JPG"));
    }
    key(0x0301, "0000000001", "Первый");
    key(0x0302, "00000A1B2C", "Иванов И. И.");
    key(0x0501, "00000A1B2D", "Петров П. П.");
    QCOMPARE(photos->rowCount(), 3);
    key(0x0301, "00000A1B2E");
    QCOMPARE(photos->rowCount(), 3);
    QCOMPARE(firstLine(0), "00000A1B2E");
    QCOMPARE(photos->data(photos->index(0)).toString(), "00000A1B2E\nОхрана\nИнспектор\nПримечание");
    QCOMPARE(firstLine(1), "Петров П. П.");
    QCOMPARE(firstLine(2), "Иванов И. И.");

    // From here on the window is only arranged and shown for a screenshot; the checks of the list
    // are done.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->listViewPhoto->setViewMode(QListView::IconMode);
    window->listViewPhoto->setResizeMode(QListView::Adjust);
    window->listViewPhoto->setWrapping(true);
    window->listViewPhoto->setWordWrap(true);
    morvtest::saveScreenshot(window, "scripts", "photowindow");
}

// Lowering the limit does not touch the list by itself. The next key brings it to 11 entries and
// then down to 2: "new" and "9", the newest of the former ten.
void TestPhotoPanel::loweredCountTrimsAtNextKey()
{
    for (int i = 0; i < 10; ++i)
        key(0x0301, QByteArray::number(i));
    QCOMPARE(photos->rowCount(), 10);
    panel->countChanged(2);
    QCOMPARE(photos->rowCount(), 10);
    key(0x0301, "new");
    QCOMPARE(photos->rowCount(), 2);
    QCOMPARE(firstLine(0), "new");
    QCOMPARE(firstLine(1), "9");
}

// An answer for a console applies to all readers beneath it, here three. A later "yes" for a
// single reader takes only that one out of the exclusions.
void TestPhotoPanel::noOnConsoleStopsAllReadersYesOnOneBringsItBack()
{
    tree->selectionModel()->select(readers->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    panel->readersShown(false);
    const QSet<quint32> all{readerKey(0x0301), readerKey(0x0302), readerKey(0x0501)};
    QCOMPARE(*panel->exclusions(), all);

    // Row 0 under the console is device 3, and row 1 under that is its reader 2, so the key to
    // disappear from the set is that of 0x0302.
    const QModelIndex device = readers->index(0, 0, readers->index(0, 0));
    const QModelIndex reader = readers->index(1, 0, device);
    QVERIFY(reader.isValid());
    tree->selectionModel()->select(reader, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    panel->readersShown(true);
    const QSet<quint32> rest{readerKey(0x0301), readerKey(0x0501)};
    QCOMPARE(*panel->exclusions(), rest);

    // A restart reads the same set.
    options->sync();
    QSettings again(site->dir.filePath("o.ini"), QSettings::IniFormat);
    BmShowPhotoRD readers2;
    bmPhoto photos2;
    PhotoWindow window2;
    QCheckBox option2;
    QGroupBox group2;
    PhotoPanel restarted(&photos2, &readers2, &window2, &again, {&option2, &group2, tree});
    // The second panel starts with empty models and fresh widgets, so the exclusions and the
    // checked option can only come from the settings.
    restarted.loadOptions(10, 64);
    QCOMPARE(*restarted.exclusions(), rest);
    QVERIFY(option2.isChecked());
    QVERIFY(group2.isEnabled());
}

// The newest photo is in row 0, so row 1 is the first key, shown at reader 0x0302. Clearing the
// current photo sends no signal, and the count stays at 1.
void TestPhotoPanel::choosingPhotoPointsOutItsReader()
{
    QSignalSpy shown(panel, &PhotoPanel::showReader);
    key(0x0302, "1");
    key(0x0501, "2");
    window->listViewPhoto->setCurrentIndex(photos->index(1));
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).value<ushort>(), consoleKey);
    QCOMPARE(shown.at(0).at(1).value<ushort>(), ushort(0x0302));
    window->listViewPhoto->setCurrentIndex(QModelIndex());
    QCOMPARE(shown.size(), 1);
}

// Switching the window off stops collecting but keeps the list: "lost" is not added, and "kept" is
// still there after switching on again.
void TestPhotoPanel::optionOffClosesWindowAndStopsCollecting()
{
    QVERIFY(option->isChecked());
    key(0x0301, "kept");
    panel->windowOptionClicked(true);
    QVERIFY(window->isVisible());
    panel->windowOptionClicked(false);
    // setChecked does not send clicked, so the test sets the box and calls the panel's slot
    // separately to imitate a user's click.
    option->setChecked(false);
    QVERIFY(!window->isVisible());
    QVERIFY(!group->isEnabled());
    QCOMPARE(options->value("Options/photoWindow").toBool(), false);
    key(0x0301, "lost");
    QCOMPARE(photos->rowCount(), 1);

    option->setChecked(true);
    panel->windowOptionClicked(true);
    QVERIFY(window->isVisible());
    QVERIFY(group->isEnabled());
    QCOMPARE(photos->rowCount(), 1);
    QCOMPARE(firstLine(0), "kept");
}

// The photo window opens only after the delay, not together with the main window. The bound of 190
// ms leaves 10 ms for a timer that expires early.
void TestPhotoPanel::photoWindowFollowsMainWindowAfterDelay()
{
    QCOMPARE(panel->showDelay(), 200);
    QElapsedTimer clock;
    clock.start();
    panel->mainWindowShown();
    QVERIFY(!window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 2000);
    QVERIFY2(clock.elapsed() >= 190, qPrintable(QString::number(clock.elapsed())));

    // Switched off in the meantime: it stays closed.
    window->close();
    panel->setShowDelay(20);
    panel->mainWindowShown();
    // The box is cleared while the delay is still running, so its state at the end of the delay
    // decides, not the one at the start. The wait of 60 ms is three times the delay.
    option->setChecked(false);
    QTest::qWait(60);
    QVERIFY(!window->isVisible());
}

QTEST_MAIN(TestPhotoPanel)
#include "tst_photopanel.moc"
