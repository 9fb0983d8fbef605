/*
 * Drives the editable server table through its item-model interface and then reads the bound maps
 * to see what an edit really stored. Before each test the four maps are refilled, and a test binds
 * them to a fresh model, which works on them through pointers. Edits therefore show up in the maps
 * at once, while a change made directly to a map needs a call to update() before the row count
 * follows. The password tests go one step further and run the delegate's cycle of creating an
 * editor, loading it and writing it back.
 */
#include "client/models/bmcserver.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QCryptographicHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

namespace {

// Hashes the UTF-8 bytes, so a Cyrillic password has one fixed digest: "пароль" goes in as 12
// bytes and comes out as 20.
QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

} // namespace

// The editable server list: rows from the address map, the port range, the password digest
// and the password editor that never shows or drops a stored password.
class TestBmCServer : public QObject
{
    Q_OBJECT

private:
    QMap<quint8, QString> descriptions;
    QMap<quint8, QString> addresses;
    QMap<quint8, quint16> ports;
    QMap<quint8, QByteArray> passwords;

    // The model keeps using these maps after the call, so they must outlive it. Here they are
    // fixture fields and the model is a local of the test.
    void bind(BmCServer &model)
    {
        model.setMaps(&descriptions, &addresses, &ports, &passwords);
        model.update();
    }

private slots:
    void init()
    {
        // Server 9 gets an address and nothing else, which makes it the case for missing map
        // entries. The addresses are listed out of order because QMap sorts by key, giving rows 1,
        // 4, 9.
        descriptions = {{1, "Главный"}, {4, "Резервный"}};
        addresses = {{4, "192.168.0.4"}, {1, "server.local"}, {9, "10.0.0.9"}};
        ports = {{1, 8095}, {4, 8096}};
        passwords = {{1, sha1("secret")}};
    }

    void listsTheConfiguredServers()
    {
        BmCServer model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        bind(model);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.columnCount(), 5);
        const QStringList headers{"№", "Описание сервера", "Адрес сервера", "Порт", "Пароль"};
        for (int c = 0; c < 5; ++c)
            QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), headers.at(c));
        QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QString());
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        // An address alone is enough for a row. Server 9 shows an empty description and port 0,
        // and its password cell has the same three stars as server 1, so the table does not reveal
        // which servers have a password.
        const QList<QStringList> rows{{"1", "Главный", "server.local", "8095", "***"},
                                      {"4", "Резервный", "192.168.0.4", "8096", "***"},
                                      {"9", "", "10.0.0.9", "0", "***"}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 5; ++c) {
                QCOMPARE(model.index(r, c).data().toString(), rows.at(r).at(c));
                QCOMPARE(model.index(r, c).data(Qt::TextAlignmentRole).toInt(),
                         int(Qt::AlignCenter));
            }
        // The editor never starts with the stored password.
        QCOMPARE(model.index(0, 4).data(Qt::EditRole).toString(), QString());
        QVERIFY(!model.index(0, 1).data(Qt::ToolTipRole).isValid());

        // A QMap sends no notification, so the row disappears through update(), which must
        // announce exactly one reset.
        addresses.remove(9);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.update();
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.rowCount(), 2);

        QTableView view;
        view.setModel(&model);
        view.resize(560, 120);
        view.horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        QVERIFY(!morvtest::saveScreenshot(&view, "client/info", "server-list").isEmpty());
    }

    void onlyColumnZeroIsReadOnly()
    {
        BmCServer model;
        bind(model);
        QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
        for (int c = 1; c < 5; ++c)
            QVERIFY(model.flags(model.index(0, c)) & Qt::ItemIsEditable);
        // Editing the number column reports success yet changes nothing: neither the shown number
        // nor the map key becomes 7.
        QVERIFY(model.setData(model.index(0, 0), "7"));
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("1"));
        QCOMPARE(addresses.firstKey(), quint8(1));
    }

    void storesOnlyPortsInRange_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<quint16>("stored");
        // The accepted range is 1001 to 65534, and a refused entry leaves 8095 in place. The last
        // rows guard against narrowing before the range check: cut to 16 bits, 70000 would become
        // 4464 and -2000 would become 63536, both inside the range.
        QTest::newRow("1000") << "1000" << quint16(8095);
        QTest::newRow("1001") << "1001" << quint16(1001);
        QTest::newRow("65534") << "65534" << quint16(65534);
        QTest::newRow("65535") << "65535" << quint16(8095);
        QTest::newRow("70000") << "70000" << quint16(8095);
        QTest::newRow("abc") << "abc" << quint16(8095);
        QTest::newRow("negative") << "-2000" << quint16(8095);
    }

    void storesOnlyPortsInRange()
    {
        QFETCH(QString, entry);
        QFETCH(quint16, stored);
        BmCServer model;
        bind(model);
        // setData returns true for refused entries too, so the map has to be read to learn whether
        // the port was stored.
        QVERIFY(model.setData(model.index(0, 3), entry, Qt::EditRole));
        QCOMPARE(ports.value(1), stored);
        QCOMPARE(model.index(0, 3).data().toString(), QString::number(stored));
    }

    void editsTextsWithTheEditRoleOnly()
    {
        BmCServer model;
        bind(model);
        QVERIFY(!model.setData(model.index(1, 1), "Новый", Qt::DisplayRole));
        QCOMPARE(descriptions.value(4), QStringLiteral("Резервный"));
        QVERIFY(model.setData(model.index(1, 1), "Новый"));
        QVERIFY(model.setData(model.index(1, 2), "127.0.0.1"));
        QCOMPARE(descriptions.value(4), QStringLiteral("Новый"));
        QCOMPARE(addresses.value(4), QStringLiteral("127.0.0.1"));
    }

    void storesThePasswordDigest()
    {
        BmCServer model;
        bind(model);
        QVERIFY(model.setData(model.index(1, 4), "пароль"));
        QCOMPARE(passwords.value(4), sha1("пароль"));
        // A typed empty password is the digest of the empty text.
        QVERIFY(model.setData(model.index(0, 4), QString()));
        // A size of 20 tells a chosen empty password from a missing entry, whose value would be an
        // empty array.
        QCOMPARE(passwords.value(1).size(), 20);
        QCOMPARE(passwords.value(1), sha1(QString()));
        QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("***"));
    }

    void passwordEditorHidesAndKeepsUntilTyped()
    {
        BmCServer model;
        bind(model);
        ServerPasswordDelegate delegate;
        QWidget parent;
        const QModelIndex cell = model.index(0, 4);
        std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, {}, cell));
        auto *line = qobject_cast<QLineEdit *>(editor.get());
        QVERIFY(line);
        QCOMPARE(line->echoMode(), QLineEdit::Password);
        delegate.setEditorData(line, cell);
        QCOMPARE(line->text(), QString());
        // Opened and left: the stored digest stays.
        delegate.setModelData(line, &model, cell);
        QCOMPARE(passwords.value(1), sha1("secret"));

        QTest::keyClicks(line, "new");
        delegate.setModelData(line, &model, cell);
        QCOMPARE(passwords.value(1), sha1("new"));

        // Typed and erased: the operator chose the empty password.
        delegate.setEditorData(line, cell);
        // The field ends up empty, just as when it was opened and left, so the text alone cannot
        // decide whether to store. The edit itself has to count.
        QTest::keyClicks(line, "x");
        QTest::keyClick(line, Qt::Key_Backspace);
        delegate.setModelData(line, &model, cell);
        QCOMPARE(passwords.value(1), sha1(QString()));
    }
};

QTEST_MAIN(TestBmCServer)
#include "tst_bmcserver.moc"
