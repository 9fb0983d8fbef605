/*
 * Checks how bytes fold into a 32-bit workstation identifier, how that number becomes eight hex
 * digits, and which strings pass as site folder names. The two table tests read their rows from
 * the slot of the same name ending in _data, which Qt Test runs first. The check on the real
 * machine uses the same fold and text functions, so it needs no fixed expected value.
 */
#include "client/link/linkidentity.h"

#include <QHostInfo>
#include <QSysInfo>
#include <QtTest>

// The workstation identifier a link sends first, and the site folder names it accepts.
class TestLinkIdentity : public QObject
{
    Q_OBJECT

private slots:
    // Byte i is XORed into byte i mod 4 of the number, lowest first; places no byte reaches stay
    // zero.
    void foldsBytesIntoTheIdentifier_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << QByteArray() << "00000000";
        QTest::newRow("abc") << QByteArray("abc") << "61626300";
        QTest::newRow("fifth byte folds into the lowest")
            << QByteArray("abcde") << "04626364"; // 0x61 ^ 0x65
        // Sign extension would turn 0x80 into 0xffffff80 and spoil the three higher bytes.
        QTest::newRow("bytes of 0x80 and more are unsigned")
            << QByteArray::fromHex("80ff00fe") << "80ff00fe";
        QTest::newRow("high byte folded again") << QByteArray::fromHex("0000000180") << "80000001";
        QTest::newRow("small values keep their leading zero")
            << QByteArray::fromHex("01020304") << "01020304";
        // Two rounds of four: d0 bf d0 be XOR d1 81 d1 82 gives 01 3e 01 3c.
        QTest::newRow("UTF-8 host name") << QStringLiteral("пост").toUtf8() << "013e013c";
    }

    void foldsBytesIntoTheIdentifier()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(idToHex(workstationIdOf(bytes)), text);
    }

    void idToHexWritesTheLowestByteFirst()
    {
        QCOMPARE(idToHex(0x04030201u), QString("01020304"));
        QCOMPARE(idToHex(0xFFFFFFFFu), QString("ffffffff"));
        QCOMPARE(idToHex(0u), QString("00000000"));
    }

    void identifiesThisMachine()
    {
        // The order of the two parts matters, because a byte's position decides where it folds.
        const QByteArray bytes = QSysInfo::machineUniqueId() + QHostInfo::localHostName().toUtf8();
        QCOMPARE(workstationId(), workstationIdOf(bytes));
        const QString text = idToHex(workstationId());
        QCOMPARE(text.size(), 8);
        QVERIFY(QRegularExpression("^[0-9a-f]{8}$").match(text).hasMatch());
    }

    void acceptsOnlySiteFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("site");
        QTest::newRow("S and 11 digits") << "S0123456789A" << true;
        QTest::newRow("all letters") << "SABCDEFABCDE" << true;
        QTest::newRow("small s") << "s0123456789A" << false;
        QTest::newRow("small hex digit") << "S0123456789a" << false;
        QTest::newRow("one too many") << "S0123456789AB" << false;
        QTest::newRow("one too few") << "S0123456789" << false;
        QTest::newRow("not hexadecimal") << "S0123456789G" << false;
        // Twelve characters, the right length, so only the check of each character can refuse it.
        QTest::newRow("path") << "S0123456/../" << false;
        QTest::newRow("empty") << "" << false;
        // The last letter is U+0410, which looks like a Latin A.
        QTest::newRow("Cyrillic letter") << QStringLiteral("S0123456789А") << false;
    }

    void acceptsOnlySiteFolderNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, site);
        QCOMPARE(isSiteFolderName(name), site);
    }
};

QTEST_GUILESS_MAIN(TestLinkIdentity)
#include "tst_linkidentity.moc"
