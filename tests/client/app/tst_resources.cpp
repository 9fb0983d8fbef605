/*
 * Checks the pictures built into the program as Qt resources: each must exist, be of the expected
 * format and draw something visible. The two path lists feed the data-driven tests, where each
 * path becomes a row, and bundlesHoldNothingElse compares the same lists with the resource
 * folders. A picture added, renamed or removed therefore needs its list changed as well. The last
 * test lays all the pictures out on one sheet and saves a screenshot of it.
 */
#include "tests/support/screenshot.h"

#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>
#include <QtTest>

namespace {

// Resource paths exactly as stored, with or without an ending: user.png and user are two entries.
// The order only decides the place on the sheet.
const QStringList pngIcons = {
    ":/icons/Rd",
    ":/icons/Rl",
    ":/icons/Sh",
    ":/icons/FSh",
    ":/icons/key1",
    ":/icons/tools",
    ":/icons/Puzzle",
    ":/icons/rubiks",
    ":/icons/shield_green.png",
    ":/icons/shield_blue.png",
    ":/icons/magnifier.png",
    ":/icons/user.png",
    ":/icons/user",
    ":/icons/help.png",
    ":/icons/device.png",
};

const QStringList devicePictures = {
    ":/devices/C2000.svg",    ":/devices/C2000M.svg",    ":/devices/Signal20.svg",
    ":/devices/Signal10.svg", ":/devices/Signal20P.svg", ":/devices/Signal20M.svg",
    ":/devices/RIP.svg",      ":/devices/ASPT.svg",      ":/devices/C2000-KC.svg",
    ":/devices/C2000-BI.svg",
};

// A picture with nothing drawn would pass every format check.
bool hasVisiblePixels(const QImage &image)
{
    // Stops at the first pixel that is not fully transparent. An image without pixels never enters
    // the loops and counts as empty.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void applicationIconIsRealIcoFile();
    void pngIconsLoadAsPixmaps_data();
    void pngIconsLoadAsPixmaps();
    void devicePicturesRenderAsSvg_data();
    void devicePicturesRenderAsSvg();
    void bundlesHoldNothingElse();
    void picturesShowInWidgets();
};

void TestResources::applicationIconIsRealIcoFile()
{
    QFile file(":/icon.ico");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // ICONDIR: reserved 0, type 1 (icon), then the image count.
    const QByteArray head = file.read(6);
    QCOMPARE(head.left(4), QByteArray::fromHex("00000100"));
    // The count is little-endian, so byte 4 is its low byte: the three images expected below make
    // it 3.
    QVERIFY(quint8(head.at(4)) > 0);
    file.close();

    QImageReader reader(":/icon.ico");
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 3);
    const QIcon icon(":/icon.ico");
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int side : {16, 32, 48})
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
    QVERIFY(hasVisiblePixels(icon.pixmap(32, 32).toImage()));
}

void TestResources::pngIconsLoadAsPixmaps_data()
{
    QTest::addColumn<QString>("path");
    for (const QString &path : pngIcons)
        QTest::newRow(qPrintable(path)) << path;
}

void TestResources::pngIconsLoadAsPixmaps()
{
    QFETCH(QString, path);
    QImageReader reader(path);
    // Several paths have no ending, so for them the format can only come from the content.
    QCOMPARE(reader.format(), QByteArray("png"));
    const QPixmap pixmap(path);
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.size(), QSize(32, 32));
    QVERIFY(hasVisiblePixels(pixmap.toImage()));
    QVERIFY(!QIcon(path).isNull());
}

void TestResources::devicePicturesRenderAsSvg_data()
{
    QTest::addColumn<QString>("path");
    for (const QString &path : devicePictures)
        QTest::newRow(qPrintable(path)) << path;
}

void TestResources::devicePicturesRenderAsSvg()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The root element must be the very first bytes: an XML declaration or a blank line before it
    // fails here.
    QVERIFY(file.readAll().startsWith("<svg "));

    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    QVERIFY(!image.isNull());
    // A new QImage has uninitialised pixels. Without this fill, leftover values could count as
    // something drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    QVERIFY(hasVisiblePixels(image));
    // The views load them as icons too.
    QVERIFY(!QIcon(path).pixmap(48, 64).isNull());
}

void TestResources::bundlesHoldNothingElse()
{
    // Paths are what the code names; a stray or renamed file would be a picture nobody finds.
    QStringList found;
    for (const QString &folder : {QStringLiteral(":/icons"), QStringLiteral(":/devices")}) {
        const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
        for (const QString &name : names)
            found << folder + QLatin1Char('/') + name;
    }
    QStringList expected = pngIcons + devicePictures;
    // The expected list is grouped by kind and the found one by folder, so both are sorted before
    // they are compared. A path listed twice fails too.
    expected.sort();
    found.sort();
    QCOMPARE(found, expected);
    // The program icon lies outside both folders, so the comparison does not cover it.
    QVERIFY(QFile::exists(":/icon.ico"));
}

void TestResources::picturesShowInWidgets()
{
    // The layout gives the labels to the sheet as children, so they are all deleted with it.
    QWidget sheet;
    auto *grid = new QGridLayout(&sheet);
    int cell = 0;
    for (const QString &path : pngIcons) {
        auto *label = new QLabel;
        label->setPixmap(QPixmap(path));
        grid->addWidget(label, 0 + cell / 8, cell % 8);
        ++cell;
    }
    auto *app = new QLabel;
    app->setPixmap(QIcon(":/icon.ico").pixmap(48, 48));
    // The 15 icons fill row 0 and columns 0 to 6 of row 1, which leaves this cell free. A
    // sixteenth icon would land on it.
    grid->addWidget(app, 1, 7);
    cell = 0;
    for (const QString &path : devicePictures) {
        auto *label = new QLabel;
        label->setPixmap(QIcon(path).pixmap(96, 128));
        // Five to a row below the icons: cell 7 goes to row 3, column 2.
        grid->addWidget(label, 2 + cell / 5, cell % 5);
        ++cell;
    }
    // The sheet is never shown, so it gets its size from the layout here.
    sheet.resize(sheet.sizeHint());
    QVERIFY(!morvtest::saveScreenshot(&sheet, QStringLiteral("client/app"), QStringLiteral("resources")).isEmpty());
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
