/*
 * Checks how a line is split into fields and how a text is quoted so that splitting gives it back.
 * The second test feeds the output of csvField to splitCsvLine, so the two must agree on doubled
 * quotes and blanks.
 */
#include "keytool/app/csvline.h"

#include <QtTest>

// The comma-separated text of the key holders' and levels files.
class TestCsvLine : public QObject
{
    Q_OBJECT

private slots:
    void splitsFields_data();
    void splitsFields();
    void quotedFieldsReadBack_data();
    void quotedFieldsReadBack();
};

void TestCsvLine::splitsFields_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("plain fields") << "a,b,c" << QStringList{"a", "b", "c"};
    QTest::newRow("quoted with comma") << "\"a,b\",c" << QStringList{"a,b", "c"};
    QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\",x" << QStringList{"say \"hi\"", "x"};
    QTest::newRow("two commas give an empty field") << "a,,b" << QStringList{"a", "", "b"};
    // A comma at the very end adds nothing, while a leading comma or two in a row do give an empty
    // field.
    QTest::newRow("trailing comma opens no field") << "a,b," << QStringList{"a", "b"};
    QTest::newRow("empty line") << "" << QStringList{};
    QTest::newRow("blank line") << " \t\r\n" << QStringList{};
    // The blank before the comma is kept, as one: runs shrink, but fields are not trimmed.
    QTest::newRow("inner blanks reduced, quoted too")
        << "  a   b ,\"c    d\"\r\n" << QStringList{"a b ", "c d"};
    QTest::newRow("quote inside a plain field kept") << "a\"b,c" << QStringList{"a\"b", "c"};
    QTest::newRow("empty quoted fields") << "\"\",\"\"," << QStringList{"", ""};
    QTest::newRow("quoted last field") << "1,\"+/-\"" << QStringList{"1", "+/-"};
    // The last character is dropped as if it were the closing quote, so the f of def is lost.
    QTest::newRow("unterminated quote runs to the end less one")
        << "\"abc,def" << QStringList{"abc,de"};
    QTest::newRow("lone quote") << "\"" << QStringList{""};
    QTest::newRow("quote then comma") << "\",\"" << QStringList{","};
    QTest::newRow("leading comma") << ",a" << QStringList{"", "a"};
}

void TestCsvLine::splitsFields()
{
    QFETCH(QString, line);
    QFETCH(QStringList, fields);
    QCOMPARE(splitCsvLine(line), fields);
}

void TestCsvLine::quotedFieldsReadBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("quote once") << "a\"b" << "a\"b";
    QTest::newRow("quote before comma") << "a\",b" << "a\",b";
    QTest::newRow("two quotes side by side") << "a\"\"b" << "a\"\"b";
    QTest::newRow("ends with a quote") << "a\"" << "a\"";
    QTest::newRow("only quotes") << "\"\"\"" << "\"\"\"";
    QTest::newRow("comma") << "Петров, мл." << "Петров, мл.";
    QTest::newRow("empty") << "" << "";
    // The pair \r\n turns into one blank, not two, so this is the one text that does not come back
    // unchanged.
    QTest::newRow("line break becomes a blank") << "a\r\nb\nc" << "a b c";
}

void TestCsvLine::quotedFieldsReadBack()
{
    QFETCH(QString, text);
    QFETCH(QString, readBack);
    QVERIFY(!quoteCsvField(text).contains('\n'));
    // The text stands in the line twice, so a field that ends too early or too late also spoils
    // the one after it.
    const QString line = "7," + csvField(text) + "," + csvField(text);
    QCOMPARE(splitCsvLine(line), (QStringList{"7", readBack, readBack}));
}

QTEST_APPLESS_MAIN(TestCsvLine)
#include "tst_csvline.moc"
