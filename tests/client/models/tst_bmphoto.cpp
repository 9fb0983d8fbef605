/*
 * Feeds bmPhoto with key presentations and checks the resulting list: newest first, cut to a set
 * count, with a text built from the holder's details and a picture loaded by key code. The
 * pictures are JPEG files drawn by the tests in a temporary folder, which the first slot makes the
 * program folder before a model looks for a photo. That folder is shared by the tests, so the
 * photo test clears the key folder before it starts.
 */
#include "client/app/clientconstants.h"
#include "client/models/bmphoto.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The decoration is a QPixmap, not a QIcon, so it is compared with the style's icon rendered at
// the model's photo height. A missing decoration counts as no match.
bool isCriticalIcon(const QVariant &value, int height)
{
    const QImage shown = value.value<QPixmap>().toImage();
    const QImage expected = QApplication::style()
                                ->standardIcon(QStyle::SP_MessageBoxCritical)
                                .pixmap(height, height)
                                .toImage();
    return !shown.isNull() && shown == expected;
}

} // namespace

// The list of key presentations with the holders' photos from the cache's key folder.
class TestBmPhoto : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    // Has to match the place where the model looks below the program folder, or each photo would
    // count as missing.
    QString keysFolder() const { return dir.filePath("Cache/Base/KEYS"); }

    // A small JPEG drawn here: a coloured face of 60 x 80 pixels.
    bool drawPhoto(const QString &keyText, const QColor &colour)
    {
        QImage image(60, 80, QImage::Format_RGB32);
        image.fill(colour);
        QPainter painter(&image);
        painter.setBrush(Qt::white);
        painter.drawEllipse(15, 15, 30, 40);
        // The painter must let go of the image before it is saved.
        painter.end();
        // mkpath() also succeeds when the folder exists, so photos can be added one after another.
        return QDir().mkpath(keysFolder())
               && image.save(keysFolder() + '/' + keyText + ".jpg", "JPEG");
    }

    // The default key is the same for each call: repeated presentations of one key are not merged
    // but take a row each.
    static void present(bmPhoto &model, int n, const QByteArray &key = "00000000a1b2")
    {
        model.slotKey(0x0101, 0x0301, key, QStringLiteral("Холдер %1").arg(n), QString(),
                      QStringLiteral("Отдел"), QStringLiteral("Инженер"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        setProgramFolder(dir.path());
    }

    // The model inserts at row 0 and cuts from the end. With a count of 10, the eleventh
    // presentation pushes out the first, which leaves 11 at the top and 2 at the bottom.
    void keepsTheNewestUpToTheCount()
    {
        bmPhoto model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 1);
        model.setPhotoCount(10);
        for (int n = 1; n <= 11; ++n)
            present(model, n);
        QCOMPARE(model.rowCount(), 10);
        QVERIFY(model.index(0).data().toString().startsWith("Холдер 11\n"));
        QVERIFY(model.index(9).data().toString().startsWith("Холдер 2\n"));

        // Lowering the count trims at the next presentation.
        model.setPhotoCount(2);
        QCOMPARE(model.rowCount(), 10);
        // Ten rows plus this one are cut to two in a single step: 12 and 11.
        present(model, 12);
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(model.index(0).data().toString().startsWith("Холдер 12\n"));
        QVERIFY(model.index(1).data().toString().startsWith("Холдер 11\n"));

        // A count of 0 keeps one row: a presentation is always shown.
        model.setPhotoCount(0);
        present(model, 13);
        present(model, 14);
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(model.index(0).data().toString().startsWith("Холдер 14\n"));
    }

    // The text has four lines: name or key code, subdivision, position, note. Empty fields keep
    // their line breaks, so a lone note follows three of them. The last row guards against filling
    // in the fields one by one, where a "%2" inside a name would be replaced by a later field.
    void showsTheHolderText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("subdivision");
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("text");
        QTest::newRow("name without note")
            << "Иванов И.И." << "" << "Склад" << "Кладовщик" << "Иванов И.И.\nСклад\nКладовщик\n";
        QTest::newRow("no name: the key code") << "" << "Гость" << "" << ""
                                               << "00000000a1b2\n\n\nГость";
        // Texts that look like placeholders stay as they are.
        QTest::newRow("placeholders in texts") << "%1" << "%3" << "%2" << "%1"
                                               << "%1\n%2\n%1\n%3";
    }

    void showsTheHolderText()
    {
        QFETCH(QString, name);
        QFETCH(QString, note);
        QFETCH(QString, subdivision);
        QFETCH(QString, position);
        QFETCH(QString, text);
        bmPhoto model;
        // The note comes before the subdivision in the arguments but last in the text.
        model.slotKey(0x0101, 0x0301, "00000000a1b2", name, note, subdivision, position);
        QCOMPARE(model.index(0).data().toString(), text);
        QVERIFY(!model.index(0).data(Qt::ToolTipRole).isValid());
    }

    void showsThePhotoOnceItArrives()
    {
        // Starts without photos, so the second key really has none until it is drawn below.
        QDir(keysFolder()).removeRecursively();
        bmPhoto model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setPhotoCount(5);
        model.setPhotoHeight(64);
        QVERIFY(drawPhoto("00000000a1b2", Qt::darkBlue));
        // Key codes are upper case on the wire, lower case in the file name.
        present(model, 1, "00000000A1B2");
        present(model, 2, "00000000c3d4");
        // Not a key code but a text with path separators. It must get the critical icon, like a
        // key without a photo.
        present(model, 3, "../../etc/x");
        // The newest is on top, so the first presentation is now row 2.
        const QPixmap photo = model.index(2).data(Qt::DecorationRole).value<QPixmap>();
        QCOMPARE(photo.height(), 64);
        // The aspect ratio is kept: 60 * 64 / 80 = 48.
        QCOMPARE(photo.width(), 48);
        QVERIFY(isCriticalIcon(model.index(1).data(Qt::DecorationRole), 64));
        QVERIFY(isCriticalIcon(model.index(0).data(Qt::DecorationRole), 64));

        QListView view;
        view.setViewMode(QListView::IconMode);
        view.setIconSize(QSize(64, 64));
        view.setGridSize(QSize(150, 150));
        view.setModel(&model);
        view.resize(480, 180);
        QVERIFY(!morvtest::saveScreenshot(&view, "client/info", "photos").isEmpty());

        // The photo arrives: the views are told to reload.
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        // The file has to be in place before the slot is called, because the call carries only the
        // key code.
        QVERIFY(drawPhoto("00000000c3d4", Qt::darkRed));
        model.slotUpdatePhoto("00000000c3d4");
        QCOMPARE(layouts.size(), 1);
        QCOMPARE(model.index(1).data(Qt::DecorationRole).value<QPixmap>().height(), 64);
        // The row showed the critical icon before, so the earlier miss must not be remembered once
        // the photo is announced.
        QVERIFY(!isCriticalIcon(model.index(1).data(Qt::DecorationRole), 64));
    }
};

QTEST_MAIN(TestBmPhoto)
#include "tst_bmphoto.moc"
