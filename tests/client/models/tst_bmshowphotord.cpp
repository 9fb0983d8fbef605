/*
 * Tests the tree model BmShowPhotoRD, which lists consoles, their access controllers and the
 * readers below them, and keeps a set of excluded readers. The tree is rebuilt from the registry's
 * map by update, while the set is changed by setVerify or replaced by fromByteArray. Icons show
 * the set in the tree, and toByteArray writes it out. Because the set holds reader keys and not
 * rows, it survives a rebuild. Further tests cover damaged stored data, a null console and row
 * numbers above 255.
 */
#include "client/models/bmshowphotord.h"
#include "tests/client/models/treefixture.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTreeView>
#include <QtTest>

#include <memory>

using namespace treefixture;

namespace {

// QIcon has no comparison, so both icons are drawn at 16 by 16 and compared as images. The null
// check matters because two null images would count as equal.
bool isIcon(const QVariant &value, QStyle::StandardPixmap which)
{
    const QImage shown = value.value<QIcon>().pixmap(16, 16).toImage();
    const QImage expected = QApplication::style()->standardIcon(which).pixmap(16, 16).toImage();
    return !shown.isNull() && shown == expected;
}

// Console 2 of server 1: a С2000-4 (type 4) at 3 with readers 1 and 2, a С2000-2 (16) at 5
// with reader 1, a zone device (type 2) at 6 with a reader that is not counted, and a
// С2000-4 at 9 without readers.
ConsoleFixture readerConsole()
{
    ConsoleFixture f(2);
    f.config.pkuVersion = 205;
    f.config.pkuDescription = QStringLiteral("Проходная");
    f.device(3, 4, 210, QStringLiteral("Турникет"))
        .reader(3, 1, QStringLiteral("Вход"))
        .reader(3, 2, QStringLiteral("Выход"));
    f.device(5, 16, 210, QStringLiteral("Ворота")).reader(5, 1, QStringLiteral("Въезд"));
    f.device(6, 2, 110).reader(6, 1);
    f.device(9, 4, 210);
    // These names become the controller labels, as in "[3] С2000-4" for address 3 and type 4.
    f.config.deviceTypeNames = {{4, QStringLiteral("С2000-4")}, {16, QStringLiteral("С2000-2")}};
    return f;
}

} // namespace

// The reader tree of photo verification and its stored set of excluded readers.
class TestBmShowPhotoRD : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Consoles> site;

private slots:
    void init()
    {
        site = std::make_unique<Consoles>();
        QVERIFY(site->dir.isValid());
    }

    void cleanup() { site.reset(); }

    void showsConsolesControllersAndReaders()
    {
        // Loaded in reverse order: the rows follow the map's keys, so 0x0101 becomes row 0 and
        // 0x0102 row 1.
        QVERIFY(site->load(0x0102, readerConsole()));
        QVERIFY(site->load(0x0101, ConsoleFixture(1).device(1, 2, 110)));
        BmShowPhotoRD model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        model.update(site->registry->mapPKU);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), 2);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Объект"));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Описание"));
        QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QString());
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());

        const QModelIndex first = model.index(0, 0);
        QCOMPARE(model.rowCount(first), 0); // no access controller
        const QModelIndex console = model.index(1, 0);
        // The label splits the key 0x0102 into its bytes: high byte 1, low byte 2.
        QCOMPARE(console.data().toString(), QStringLiteral("[1/2] С2000М"));
        QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("Проходная"));
        QCOMPARE(console.data(Qt::DecorationRole).value<QPixmap>().size(), QSize(24, 24));
        // Devices 3, 5 and 9 are listed. Device 6 is left out despite its reader, because its type
        // is no access controller.
        QCOMPARE(model.rowCount(console), 3);
        const QModelIndex door = model.index(0, 0, console);
        QCOMPARE(door.data().toString(), QStringLiteral("[3] С2000-4"));
        QCOMPARE(model.index(0, 1, console).data().toString(), QStringLiteral("Турникет"));
        QCOMPARE(model.rowCount(door), 2);
        QCOMPARE(model.index(1, 0, door).data().toString(), QStringLiteral("Сч 2"));
        QCOMPARE(model.index(1, 1, door).data().toString(), QStringLiteral("Выход"));
        // Nothing has been excluded yet, so a reader starts with the apply icon, shown in the
        // description column.
        QVERIFY(isIcon(model.index(1, 1, door).data(Qt::DecorationRole),
                       QStyle::SP_DialogApplyButton));
        QCOMPARE(model.parent(model.index(1, 0, door)), door);
        QCOMPARE(model.parent(door), console);
        // A controller without configured readers has no children.
        QCOMPARE(model.index(2, 0, console).data().toString(), QStringLiteral("[9] С2000-4"));
        QCOMPARE(model.rowCount(model.index(2, 0, console)), 0);
        // Children hang below column 0 alone; the same console asked through column 1 has none.
        QCOMPARE(model.rowCount(model.index(1, 1)), 0);
    }

    void excludesAndIncludesReaders()
    {
        QVERIFY(site->load(0x0102, readerConsole()));
        BmShowPhotoRD model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.update(site->registry->mapPKU);
        const QModelIndex console = model.index(0, 0);
        // Excluding a console reaches all readers below it. A key is built from four bytes:
        // 0x01020302 is server 1, console 2, device 3, reader 2.
        model.setVerify({console}, false);
        QCOMPARE(model.excludedReaders(),
                 (QSet<quint32>{0x01020301, 0x01020302, 0x01020501}));
        const QModelIndex door = model.index(0, 0, console);
        const QModelIndex gate = model.index(1, 0, console);
        // Including one reader must leave its neighbour at the same door and the reader at the
        // gate excluded.
        model.setVerify({model.index(0, 0, door)}, true);
        QVERIFY(isIcon(model.index(0, 1, door).data(Qt::DecorationRole),
                       QStyle::SP_DialogApplyButton));
        QVERIFY(isIcon(model.index(1, 1, door).data(Qt::DecorationRole),
                       QStyle::SP_DialogCancelButton));
        QVERIFY(isIcon(model.index(0, 1, gate).data(Qt::DecorationRole),
                       QStyle::SP_DialogCancelButton));
        QCOMPARE(model.excludedReaders(), (QSet<quint32>{0x01020302, 0x01020501}));

        QTreeView view;
        view.setModel(&model);
        view.expandAll();
        view.resize(420, 260);
        view.header()->setSectionResizeMode(QHeaderView::Stretch);
        QVERIFY(!morvtest::saveScreenshot(&view, "client/info", "reader-tree").isEmpty());

        // The set is of readers, not rows: a rebuild keeps it.
        model.update(site->registry->mapPKU);
        QCOMPARE(model.excludedReaders().size(), 2);
        // The index is fetched anew because update has rebuilt the rows, and indexes taken earlier
        // must not be used again.
        model.setVerify({model.index(0, 0)}, true);
        QVERIFY(model.excludedReaders().isEmpty());
    }

    void readsAndWritesTheStoredForm_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSet<quint32>>("keys");
        // The stored form is a four-byte count, high byte first, followed by four bytes per key:
        // 00000001 and then 01020304.
        QTest::newRow("one reader") << QByteArray::fromHex("0000000101020304")
                                    << QSet<quint32>{0x01020304};
        QTest::newRow("empty") << QByteArray::fromHex("00000000") << QSet<quint32>();
        QTest::newRow("nothing") << QByteArray() << QSet<quint32>();
        // The count promises two keys, but one and a half follow. The whole input is rejected,
        // including the complete first key.
        QTest::newRow("truncated") << QByteArray::fromHex("00000002010203040102")
                                   << QSet<quint32>();
        // The count 0x7fffffff is over two thousand million with a single key behind it. Such
        // input must end in an empty set.
        QTest::newRow("oversized count") << QByteArray::fromHex("7fffffff01020304")
                                         << QSet<quint32>();
    }

    void readsAndWritesTheStoredForm()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSet<quint32>, keys);
        BmShowPhotoRD model;
        // Fills the set with reader 1 first, so the empty results prove that bad or empty input
        // replaces the old content and does not leave it in place.
        model.fromByteArray(QByteArray::fromHex("0000000100000001"));
        model.fromByteArray(bytes);
        QCOMPARE(model.excludedReaders(), keys);
        // A set has no fixed order, so the bytes are comparable for at most one key. Rejected
        // input is written back as a count of zero, not as it came.
        if (keys.size() <= 1) {
            const QByteArray expected = keys.isEmpty() ? QByteArray::fromHex("00000000") : bytes;
            QCOMPARE(model.toByteArray(), expected);
        }
    }

    void consoleWithoutObjectShowsNothing()
    {
        BmShowPhotoRD model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A key may map to a null console. It still takes a row, but has no text, and setVerify on
        // it adds no reader.
        model.update({{0x0105, nullptr}});
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(!model.index(0, 0).data().isValid());
        model.setVerify({model.index(0, 0)}, false);
        QVERIFY(model.excludedReaders().isEmpty());
    }

    void manyConsolesKeepTheirParents()
    {
        QMap<quint16, ZuvivPKU *> many;
        ZuvivPKU *pku = site->load(0x0102, readerConsole());
        QVERIFY(pku);
        // The null consoles take the keys 0x0200 to 0x032B and so the rows 0 to 299.
        for (quint16 k = 0; k < 300; ++k)
            many.insert(quint16(0x0200 + k), nullptr);
        // The highest key sorts last and lands on row 300, which does not fit in eight bits: cut
        // to a byte it would be 44, and parent() would return the wrong console.
        many.insert(0x0600, pku);
        BmShowPhotoRD model;
        model.update(many);
        const QModelIndex console = model.index(300, 0);
        // The label comes from the map key 0x0600, not from the key 0x0102 under which the console
        // was loaded.
        QCOMPARE(console.data().toString(), QStringLiteral("[6/0] С2000М"));
        const QModelIndex door = model.index(0, 0, console);
        QCOMPARE(model.parent(door), console);
        QCOMPARE(model.parent(model.index(0, 0, door)), door);
    }
};

QTEST_MAIN(TestBmShowPhotoRD)
#include "tst_bmshowphotord.moc"
