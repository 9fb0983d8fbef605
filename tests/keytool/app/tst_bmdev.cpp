/*
 * Checks the table model that lists controllers by address, with their type, key state and
 * description. The model works on maps owned by the fixture and bound by pointer, so a test can
 * change a map directly and call update() to make the table follow. Edits are judged by the result
 * of setData and by the signals: an accepted address edit is only announced, and the cell keeps
 * its old text. Each test builds its own fixture, so no state passes between them.
 */
#include "keytool/app/bmdev.h"
#include "keytool/app/datakeys.h"
#include "tests/keytool/support/keytoolfixtures.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QtTest>

using namespace keytoolfixtures;

namespace {

// Address 3 has keys read and in sync, 9 has an unknown type and no key set, and 12 has a key set
// that was never read. The maps are declared before the model, so they exist before it and outlive
// it.
struct Devices
{
    QMap<quint8, quint8> types{{3, 16}, {9, 200}, {12, 16}};
    QMap<quint8, QString> descriptions{{3, "Проходная"}, {12, "Склад"}};
    QMap<quint8, DataKeys *> keySets;
    BmDev model;

    Devices()
    {
        auto *read = new DataKeys(3);
        // The same key is loaded as read from the controller and set as the one to program, so
        // both sides agree. checkSync() comes after both steps, because it compares their results.
        read->loadDevBlock(keySet(plainRecords({"11"})));
        read->setKey("11", 1, 0, false, false, {}, {});
        read->checkSync();
        keySets.insert(3, read);
        // No block is loaded here: key 22 exists only on the side to be programmed, so the set
        // counts as neither read nor in sync.
        auto *differs = new DataKeys(12);
        differs->setKey("22", 1, 0, false, false, {}, {});
        differs->checkSync();
        keySets.insert(12, differs);
        // Only type 16 gets a name, which leaves type 200 of address 9 to show the text for
        // unknown devices.
        model.bind({{16, "С2000-2"}}, &types, &descriptions, &keySets);
    }
    ~Devices() { qDeleteAll(keySets); }
};

// QIcon has no equality operator, so icons are compared as images drawn at one fixed size.
QImage iconImage(const QVariant &icon)
{
    return icon.value<QIcon>().pixmap(16, 16).toImage();
}

} // namespace

// The device table.
class TestBmDev : public QObject
{
    Q_OBJECT

private slots:
    void showsControllers();
    void checksAddressEdits_data();
    void checksAddressEdits();
    void passesDescriptionEdits();
};

void TestBmDev::showsControllers()
{
    Devices d;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&d.model);
    // The testers are attached before the sorting and the row removal below, so they also watch
    // the signals those steps emit.
    QAbstractItemModelTester modelTester(&d.model,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxyTester(&proxy,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int column = 0; column < 5; ++column)
        proxy.sort(column);

    QCOMPARE(d.model.rowCount(), 3);
    QCOMPARE(d.model.columnCount(), 5);
    const QStringList headers{"Адрес", "Тип прибора", "Ключи считаны", "Синхронизировано",
                              "Текстовое описание"};
    for (int s = 0; s < 5; ++s) {
        QCOMPARE(d.model.headerData(s, Qt::Horizontal).toString(), headers.at(s));
        QVERIFY(!d.model.headerData(s, Qt::Vertical).isValid());
    }
    const auto text = [&](int row, int column) { return d.model.index(row, column).data().toString(); };
    QCOMPARE(text(0, 0), QString("3"));
    QCOMPARE(text(0, 1), QString("С2000-2"));
    QCOMPARE(text(0, 2), QString("Да"));
    QCOMPARE(text(0, 3), QString("Да"));
    QCOMPARE(text(0, 4), QString("Проходная"));
    QCOMPARE(text(1, 1), QString("Неизвестный прибор"));
    QCOMPARE(text(1, 2), QString("Нет")); // no key set at all
    QCOMPARE(text(1, 3), QString("Нет"));
    QCOMPARE(text(1, 4), QString());
    QCOMPARE(text(2, 2), QString("Нет")); // never read
    QCOMPARE(text(2, 3), QString("Нет")); // keys to program differ

    QStyle *style = QApplication::style();
    const QImage apply = style->standardIcon(QStyle::SP_DialogApplyButton).pixmap(16, 16).toImage();
    const QImage cancel = style->standardIcon(QStyle::SP_DialogCancelButton).pixmap(16, 16).toImage();
    // If the style drew both icons alike, the comparisons below would pass even with the wrong
    // icon.
    QVERIFY(apply != cancel);
    QCOMPARE(iconImage(d.model.index(0, 2).data(Qt::DecorationRole)), apply);
    QCOMPARE(iconImage(d.model.index(0, 3).data(Qt::DecorationRole)), apply);
    QCOMPARE(iconImage(d.model.index(1, 2).data(Qt::DecorationRole)), cancel);
    QCOMPARE(iconImage(d.model.index(2, 3).data(Qt::DecorationRole)), cancel);
    QVERIFY(!d.model.index(0, 1).data(Qt::DecorationRole).isValid());
    QCOMPARE(d.model.index(0, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QVERIFY(!d.model.index(0, 4).data(Qt::TextAlignmentRole).isValid());
    QVERIFY(!d.model.index(0, 3).data(Qt::BackgroundRole).isValid());

    for (int column = 0; column < 5; ++column) {
        const bool editable = d.model.flags(d.model.index(0, column)) & Qt::ItemIsEditable;
        QCOMPARE(editable, column == 0 || column == 4);
    }

    // The map changes behind the model's back, so update() is needed before the rows are read
    // again. Address 12 then moves from row 2 to row 1.
    d.types.remove(9);
    d.model.update();
    QCOMPARE(d.model.rowCount(), 2);
    QCOMPARE(text(1, 0), QString("12"));

    QTableView view;
    view.setModel(&d.model);
    view.resize(700, 160);
    QVERIFY(!morvtest::saveScreenshot(&view, "keytool", "devices").isEmpty());
}

void TestBmDev::checksAddressEdits_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("accepted"); // the new address, 0 when refused

    QTest::newRow("free address") << QVariant("5") << 5;
    QTest::newRow("127") << QVariant(127) << 127;
    QTest::newRow("1") << QVariant("1") << 1;
    QTest::newRow("0") << QVariant(0) << 0;
    QTest::newRow("128") << QVariant("128") << 0;
    // The low byte of 300 is 44, a free address in range. The row fails if the value is cut to a
    // byte before the range check.
    QTest::newRow("300") << QVariant(300) << 0;
    QTest::newRow("-1") << QVariant("-1") << 0;
    QTest::newRow("text") << QVariant("пять") << 0;
    // Row 0, the one being edited, already has address 3, and 12 belongs to row 2.
    QTest::newRow("own address") << QVariant("3") << 0;
    QTest::newRow("address of another row") << QVariant("12") << 0;
}

void TestBmDev::checksAddressEdits()
{
    QFETCH(QVariant, value);
    QFETCH(int, accepted);
    Devices d;
    QSignalSpy spy(&d.model, &BmDev::signalChangeAddr);
    // 0 can stand for a refusal in the data because it is not a valid address itself.
    QCOMPARE(d.model.setData(d.model.index(0, 0), value), accepted != 0);
    QCOMPARE(spy.size(), accepted ? 1 : 0);
    if (accepted) {
        // The signal carries the old address first, then the new one.
        QCOMPARE(spy.at(0).at(0).value<uchar>(), uchar(3));
        QCOMPARE(spy.at(0).at(1).value<uchar>(), uchar(accepted));
    }
    QCOMPARE(d.model.index(0, 0).data().toString(), QString("3")); // the main window applies it
}

void TestBmDev::passesDescriptionEdits()
{
    Devices d;
    QSignalSpy spy(&d.model, &BmDev::signalChangeDescr);
    // An empty text is a valid description and must be passed on. The two calls after it are
    // refused, one for a column that can't be edited and one for a role other than editing, and
    // the single signal shows that neither was announced.
    QVERIFY(d.model.setData(d.model.index(2, 4), ""));
    QVERIFY(!d.model.setData(d.model.index(2, 1), "x"));
    QVERIFY(!d.model.setData(d.model.index(2, 4), "x", Qt::DisplayRole));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<uchar>(), uchar(12));
    QCOMPARE(spy.at(0).at(1).toString(), QString());
}

// The view, the pixmaps and the style need a full QApplication.
QTEST_MAIN(TestBmDev)
#include "tst_bmdev.moc"
