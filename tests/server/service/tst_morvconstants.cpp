/*
 * Pins down the transliteration of Russian text into Latin letters, the two letter tables, the
 * fixed names, paths and texts, and the setting of the program folder. The transliteration and the
 * constants are checked row by row: a function ending in _data fills the table, and the test of
 * the same name runs once for each row. A changed constant must be changed here too, since the
 * expected values are written out in full.
 */
#include "server/service/morvconstants.h"

#include <QtTest>

class tst_MorvConstants : public QObject
{
    Q_OBJECT

private slots:
    void transliterates_data();
    void transliterates();
    void tablesHoldTheWholeAlphabet();
    void constantsHaveTheirValues_data();
    void constantsHaveTheirValues();
    void programFolderIsSettable();
};

void tst_MorvConstants::transliterates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("latin");

    // One letter may become several: щ gives shh and ё gives yo.
    QTest::newRow("pike and hedgehog")
        << QStringLiteral("щука и ёж") << QStringLiteral("shhuka i yozh");
    QTest::newRow("capital Щ") << QStringLiteral("Щ") << QStringLiteral("Shh");
    // The hard sign has no case in Latin and becomes two grave accents, so the two letters give
    // four.
    QTest::newRow("hard sign both cases") << QStringLiteral("Ъъ") << QStringLiteral("````");
    // The soft sign is a single grave accent, and yery is y with an apostrophe: М, ы, ш, ь give M,
    // y', sh and `.
    QTest::newRow("soft sign and yery") << QStringLiteral("Мышь Ы") << QStringLiteral("My'sh` Y'");
    QTest::newRow("Э takes a grave accent")
        << QStringLiteral("Эхо эх") << QStringLiteral("E`xo e`x");
    QTest::newRow("Ц is always Cz")
        << QStringLiteral("Цирк цапля") << QStringLiteral("Czirk czaplya");
    // Just the first Latin letter of a capital is large, even between other capitals: Ю gives Yu
    // and not YU.
    QTest::newRow("Й Ю Я Ё") << QStringLiteral("ЙЮЯЁ") << QStringLiteral("JYuYaYo");
    QTest::newRow("other characters pass")
        << QStringLiteral("Zone 12: OK! ü№") << QStringLiteral("Zone 12: OK! ü№");
    QTest::newRow("mixed") << QStringLiteral("Шлейф 3 Тревога")
                           << QStringLiteral("Shlejf 3 Trevoga");
    QTest::newRow("empty") << QString() << QString();
}

void tst_MorvConstants::transliterates()
{
    QFETCH(QString, text);
    QFETCH(QString, latin);
    QCOMPARE(transliterate(text), latin);
}

void tst_MorvConstants::tablesHoldTheWholeAlphabet()
{
    // The range А to Я holds 32 letters, and Ё makes 33.
    QCOMPARE(transliterationCapitals.size(), 33);
    QCOMPARE(transliterationSmall.size(), 33);
    // Ё and ё lie outside the continuous ranges of the alphabet in Unicode, so the loop below does
    // not reach them.
    QCOMPARE(transliterationCapitals.value(QChar(0x0401)), QStringLiteral("Yo"));
    QCOMPARE(transliterationSmall.value(QChar(0x0451)), QStringLiteral("yo"));
    for (char16_t c = 0x0410; c <= 0x042F; ++c) {
        QVERIFY(transliterationCapitals.contains(QChar(c)));
        // In this range a small letter stands 0x20 after its capital: А is 0x0410 and а is 0x0430.
        // For Ё the distance is 0x50.
        const QChar small(char16_t(c + 0x20));
        // Both tables must agree apart from case, so a change to one needs the same change in the
        // other.
        QCOMPARE(transliterationSmall.value(small),
                 transliterationCapitals.value(QChar(c)).toLower());
    }
}

void tst_MorvConstants::constantsHaveTheirValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("isPath");

    QTest::newRow("serviceName") << serviceName << QStringLiteral("ServerMorv") << false;
    QTest::newRow("serviceDescription")
        << serviceDescription << QStringLiteral("Service ARM Morv") << false;
    QTest::newRow("pathNote") << pathNote << QStringLiteral("Base/Note") << true;
    QTest::newRow("pathBase") << pathBase << QStringLiteral("Base") << true;
    QTest::newRow("pathADC") << pathADC << QStringLiteral("ADC") << true;
    QTest::newRow("pathEvents") << pathEvents << QStringLiteral("Events") << true;
    QTest::newRow("pathScripts") << pathScripts << QStringLiteral("Scripts") << true;
    QTest::newRow("pathArmAccess") << pathArmAccess << QStringLiteral("Base/armAccess.bin") << true;
    QTest::newRow("pathOperators") << pathOperators << QStringLiteral("Base/operators.bin") << true;
    QTest::newRow("pathKeys") << pathKeys << QStringLiteral("Base/KEYS/keys.csv") << true;
    // The places %1 and %2 are part of the value and must both stay for the text to be filled in.
    QTest::newRow("smtpErrorText") << smtpErrorText << QStringLiteral("Ошибка (%1): %2.") << false;
    // The space at the end belongs to the value.
    QTest::newRow("smtpSentText") << smtpSentText << QStringLiteral("Отправлено: ") << false;
    QTest::newRow("smtpTimeoutText")
        << smtpTimeoutText << QStringLiteral("Истекло время ожидания. ") << false;
    QTest::newRow("smtpNotSentText")
        << smtpNotSentText << QStringLiteral("Не отправлено: ") << false;
}

void tst_MorvConstants::constantsHaveTheirValues()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QFETCH(bool, isPath);
    QCOMPARE(value, expected);
    if (isPath) {
        // Paths are relative and use forward slashes, so they can be appended to a folder with a
        // single slash between.
        QVERIFY(!value.startsWith(QLatin1Char('/')) && !value.endsWith(QLatin1Char('/')));
        QVERIFY(!value.contains(QLatin1Char('\\')));
    }
}

void tst_MorvConstants::programFolderIsSettable()
{
    setProgramFolder(QStringLiteral("/tmp/a"));
    QCOMPARE(programFolder(), QStringLiteral("/tmp/a"));
    // The folder is state of the whole process. It is returned as given, without a check that it
    // exists, and may be set back to empty.
    setProgramFolder(QString());
    QCOMPARE(programFolder(), QString());
}

QTEST_GUILESS_MAIN(tst_MorvConstants)
#include "tst_morvconstants.moc"
