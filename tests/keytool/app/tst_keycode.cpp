/*
 * Checks the conversion between hexadecimal key text and the 8-byte controller code in both
 * directions, together with the CRC check and the filter for acceptable text. Each test slot runs
 * once per row of the table its _data partner builds. Some inputs for the reverse conversion and
 * the CRC check are made with keyTextToCode, so a change there can show up in those tests too.
 */
#include "keytool/app/keycode.h"
#include "server/polling/orionproframe.h"

#include <QtTest>

// Key code texts and the 8-byte codes a controller stores.
class TestKeyCode : public QObject
{
    Q_OBJECT

private slots:
    void turnsTextIntoCode_data();
    void turnsTextIntoCode();
    void turnsCodeIntoText_data();
    void turnsCodeIntoText();
    void checksCodeCrc_data();
    void checksCodeCrc();
    void acceptsOnlyCodeTexts_data();
    void acceptsOnlyCodeTexts();
};

void TestKeyCode::turnsTextIntoCode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("code");

    // The digits sit right-aligned in twelve places filled with f, between the check byte and a
    // closing f0: 123456 becomes ffffff123456. This row also fixes the check byte, 1a, without
    // using crc8.
    QTest::newRow("short number") << QByteArray("123456") << QByteArray("1affffff123456f0");
    QTest::newRow("full code read as it stands")
        << QByteArray("0102030405060708") << QByteArray("0102030405060708");
    QTest::newRow("upper-case full code") << QByteArray("A1B2C3D4E5F60718")
                                          << QByteArray("a1b2c3d4e5f60718");
    QTest::newRow("one digit padded with f") << QByteArray("5") << QByteArray("??fffffffffff5f0");
    QTest::newRow("longer than 12: first 12 digits")
        << QByteArray("12345678901234") << QByteArray("??123456789012f0");
    QTest::newRow("empty text") << QByteArray() << QByteArray("??fffffffffffff0");
    QTest::newRow("no hexadecimal digit counts as 0") << QByteArray("12x4") << QByteArray("??ffffffff1204f0");
}

void TestKeyCode::turnsTextIntoCode()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, code);
    const QByteArray got = keyTextToCode(text);
    QCOMPARE(got.size(), 8);
    // Question marks stand for a check byte the row leaves open. The other seven bytes are
    // compared as given and the first is worked out here; for "5", crc8 gets f0 f5 ff ff ff ff ff.
    if (code.startsWith("??")) {
        // The check byte: CRC-8 of the other seven from the last to the first.
        QCOMPARE(got.toHex().mid(2), code.mid(2));
        QByteArray reversed = got.mid(1);
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(quint8(got.at(0)), crc8(reversed));
    } else {
        QCOMPARE(got.toHex(), code);
    }
}

void TestKeyCode::turnsCodeIntoText_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("short number comes back") << keyTextToCode("123456") << QByteArray("123456");
    // Padding and digits look alike in the code: 12f4 is stored as ffffffff12f4, and reading drops
    // everything up to the last f, leaving 4.
    QTest::newRow("digit f in a short text cuts it") << keyTextToCode("12f4") << QByteArray("4");
    QTest::newRow("family F0 without any f") << QByteArray::fromHex("00123456789012f0")
                                             << QByteArray("123456789012");
    QTest::newRow("full code") << QByteArray::fromHex("A1B2C3D4E5F60718")
                               << QByteArray("a1b2c3d4e5f60718");
    // Missing bytes are filled in at the end, so the last byte is 00 rather than f0 and all
    // sixteen digits come back.
    QTest::newRow("short code padded with zero bytes") << QByteArray::fromHex("0102")
                                                       << QByteArray("0102000000000000");
}

void TestKeyCode::turnsCodeIntoText()
{
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, text);
    QCOMPARE(keyCodeToText(code), text);
}

void TestKeyCode::checksCodeCrc_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("after");

    const QByteArray good = keyTextToCode("123456").toHex();
    QTest::newRow("good code") << good << true << QByteArray::fromHex(good);
    QByteArray bad = good;
    // Changing the first hexadecimal digit alters only the check byte, here 1a to 0a, so it cannot
    // match the seven unchanged bytes.
    bad[0] = bad[0] == '0' ? '1' : '0';
    QTest::newRow("bad check byte, still replaced") << bad << false << QByteArray::fromHex(bad);
    QTest::newRow("short text untouched") << QByteArray("123456") << false << QByteArray("123456");
    QTest::newRow("17 digits untouched") << QByteArray(17, '1') << false << QByteArray(17, '1');
}

void TestKeyCode::checksCodeCrc()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, after);
    // The call rewrites its argument: sixteen digits turn into eight raw bytes even when the CRC
    // is wrong, so text has to be compared after it.
    QCOMPARE(keyCodeCrcOk(text), ok);
    QCOMPARE(text, after);
}

void TestKeyCode::acceptsOnlyCodeTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("one digit") << "5" << true;
    QTest::newRow("sixteen digits") << "0123456789abcdef" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("twelve digits") << "0123456789ab" << true;
    QTest::newRow("thirteen digits") << "0123456789abc" << false;
    QTest::newRow("fifteen digits") << "0123456789abcde" << false;
    QTest::newRow("seventeen digits") << "0123456789abcdef0" << false;
    QTest::newRow("upper case") << "ABCDEF" << false;
    QTest::newRow("path separator") << "../keys" << false;
    QTest::newRow("letter past f") << "12g4" << false;
    QTest::newRow("blank") << "12 4" << false;
    // The third character is Cyrillic, one UTF-16 unit but two UTF-8 bytes, so the two overloads
    // see different lengths and both must refuse it.
    QTest::newRow("Cyrillic") << "12а4" << false;
}

void TestKeyCode::acceptsOnlyCodeTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(isKeyCodeText(QStringView(text)), accepted);
    QCOMPARE(isKeyCodeText(QByteArrayView(text.toUtf8())), accepted);
}

QTEST_GUILESS_MAIN(TestKeyCode)
#include "tst_keycode.moc"
