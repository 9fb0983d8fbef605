/*
 * Pins down a lenient JSON reader and the writers that form single members of an object. The
 * reader turns one object into a flat map: a value it cannot use leaves out its key, broken
 * structure ends the reading with the earlier members kept, and text that is no object gives an
 * empty map. Tables of texts fix these outcomes, then random and very long input test its
 * robustness. The writers are compared with literal text and read back through Qt's own parser.
 */
#include "server/requests/jsonwire.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

class TestJsonWire : public QObject
{
    Q_OBJECT

private slots:
    void readsMessagesAsThePeersWriteThem_data();
    void readsMessagesAsThePeersWriteThem();
    void argumentsConvertAsHandlersReadThem_data();
    void argumentsConvertAsHandlersReadThem();
    void randomTextsNeverCrash();
    void longTextWithoutCommasReadsInLinearTime();
    void escapedStringsAreValidJson_data();
    void escapedStringsAreValidJson();
    void writersFormMembers_data();
    void writersFormMembers();
};

void TestJsonWire::readsMessagesAsThePeersWriteThem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("white space and line breaks between members")
        << "  {\n  \"funct\" :\t\"getShState\" ,\r\n \"pku\":  1 \n}\n"
        << QVariantMap{{"funct", "getShState"}, {"pku", 1}};
    // Runs of blanks shrink even inside quotes, so a string need not arrive exactly as it was
    // sent.
    QTest::newRow("two blanks inside a string arrive as one")
        << R"({"id":"Пост  охраны"})" << QVariantMap{{"id", "Пост охраны"}};
    // The quoted 258 stays a string, which jsonInt() can convert later. The bare word is dropped
    // without spoiling the array.
    QTest::newRow("array of number, quoted number and bare word")
        << R"({"funct":"getShState","req":[257, "258", word]})"
        << QVariantMap{{"funct", "getShState"}, {"req", QVariantList{257, QString("258")}}};
    // Neither element is usable, so a handler finds the key missing rather than an empty list.
    QTest::newRow("array without a single element stores nothing")
        << R"({"req":[word, 1.5],"pku":2})" << QVariantMap{{"pku", 2}};
    QTest::newRow("empty array stores nothing") << R"({"req":[]})" << QVariantMap{};
    QTest::newRow("string with a comma stores nothing for its key")
        << R"({"id":"a,b","pku":1})" << QVariantMap{{"pku", 1}};
    QTest::newRow("nested object kept as text")
        << R"({"a":{"b":1, "c":"d"},"e":2})" << QVariantMap{{"a", R"({"b":1, "c":"d"})"}, {"e", 2}};
    QTest::newRow("nested object as the last member")
        << R"({"e":2,"a":{"b":1}})" << QVariantMap{{"e", 2}, {"a", R"({"b":1})"}};
    // The one closing brace belongs to the message, which leaves the inner object open: "a" is
    // dropped, and "e", read before it, stays.
    QTest::newRow("nested object holding the message's last brace ends the reading")
        << R"({"e":2,"a":{"b":1})" << QVariantMap{{"e", 2}};
    QTest::newRow("repeated key keeps the last value")
        << R"({"pku":1,"pku":2})" << QVariantMap{{"pku", 2}};
    QTest::newRow("true, null and fractions store nothing")
        << R"({"a":true,"b":null,"c":1.5,"d":false,"e":3})" << QVariantMap{{"e", 3}};
    // 2147483648 is one above the largest 32-bit int, so "b" is left out. The plus sign is
    // accepted although JSON does not allow it.
    QTest::newRow("negative and out-of-range numbers")
        << R"({"a":-5,"b":2147483648,"c":+7})" << QVariantMap{{"a", -5}, {"c", 7}};
    QTest::newRow("keys are case-sensitive")
        << R"({"Pku":1,"pku":2})" << QVariantMap{{"Pku", 1}, {"pku", 2}};
    // The backslashes stay in the value, six characters in all, and the escaped quote does not end
    // the string.
    QTest::newRow("escapes are not decoded")
        << R"({"id":"a\"b\n"})" << QVariantMap{{"id", R"(a\"b\n)"}};
    QTest::newRow("array as the last member")
        << R"({"pku":1,"req":[3]})" << QVariantMap{{"pku", 1}, {"req", QVariantList{3}}};
    QTest::newRow("not an object") << R"(["funct","armId"])" << QVariantMap{};
    QTest::newRow("plain text") << "armId" << QVariantMap{};
    QTest::newRow("empty text") << "" << QVariantMap{};
    QTest::newRow("empty object") << "{}" << QVariantMap{};
    QTest::newRow("missing closing brace") << R"({"funct":"armId")" << QVariantMap{};
    // The open array takes the rest with it: "x" is lost along with "req".
    QTest::newRow("missing closing bracket stops the reading")
        << R"({"pku":1,"req":[1,2,"x":3})" << QVariantMap{{"pku", 1}};
    QTest::newRow("key without quotes stops the reading")
        << R"({"pku":1,funct:"armId","id":"a"})" << QVariantMap{{"pku", 1}};
    QTest::newRow("no colon") << R"({"pku"})" << QVariantMap{};
}

void TestJsonWire::readsMessagesAsThePeersWriteThem()
{
    QFETCH(QString, text);
    QFETCH(QVariantMap, expected);
    QCOMPARE(parseJson(text), expected);
}

// Numbers are taken as 257 or as "258". Anything else here gives 0, which is a valid number too,
// so only the flag tells a failure.
void TestJsonWire::argumentsConvertAsHandlersReadThem_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("ok");
    QTest::newRow("integer") << QVariant(257) << 257 << true;
    QTest::newRow("string of digits") << QVariant(QString("258")) << 258 << true;
    QTest::newRow("word") << QVariant(QString("abc")) << 0 << false;
    QTest::newRow("missing") << QVariant() << 0 << false;
    QTest::newRow("list") << QVariant(QVariantList{1}) << 0 << false;
}

void TestJsonWire::argumentsConvertAsHandlersReadThem()
{
    QFETCH(QVariant, value);
    QFETCH(int, number);
    QFETCH(bool, ok);
    // Starts as the opposite of what is expected, so the test fails if jsonInt() leaves the flag
    // untouched.
    bool converted = !ok;
    QCOMPARE(jsonInt(value, &converted), number);
    QCOMPARE(converted, ok);
}

void TestJsonWire::randomTextsNeverCrash()
{
    // Texts built from the characters the reader looks at, with now and then a message's
    // prefix, so that most of them get past the first checks.
    static const QString alphabet = QStringLiteral("{}[]\":, \n\t-+0123456789azЖ\\.");
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    QRandomGenerator random(20261217);
    int withMembers = 0;
    for (int i = 0; i < 10000; ++i) {
        QString text;
        if (random.bounded(2))
            text = QStringLiteral("{\"funct\":");
        const int length = random.bounded(80);
        for (int j = 0; j < length; ++j)
            text += alphabet.at(random.bounded(int(alphabet.size())));
        if (random.bounded(2))
            text += u'}';
        const QVariantMap map = parseJson(text);
        // Handlers can rely on these types: a value is an int, a string or a list that is not
        // empty, and list elements are ints or strings.
        for (const QVariant &value : map) {
            const int type = value.typeId();
            QVERIFY2(type == QMetaType::Int || type == QMetaType::QString ||
                         type == QMetaType::QVariantList,
                     qPrintable(text));
            if (type == QMetaType::QVariantList) {
                QVERIFY(!value.toList().isEmpty());
                for (const QVariant &element : value.toList())
                    QVERIFY(element.typeId() == QMetaType::Int ||
                            element.typeId() == QMetaType::QString);
            }
        }
        if (!map.isEmpty())
            ++withMembers;
    }
    // Guards the test itself: if nearly all texts were turned down at once, the loop would prove
    // little.
    QVERIFY(withMembers > 100);
}

void TestJsonWire::longTextWithoutCommasReadsInLinearTime()
{
    // A frame of up to a megabyte is accepted from anyone; its reading must not be quadratic.
    QString text = QStringLiteral("{");
    // Each round adds six characters with a closing brace but no comma, about 600,000 in all. A
    // reader that searched the whole rest again at each brace would take time growing with the
    // square of the length.
    for (int i = 0; i < 100000; ++i)
        text += QStringLiteral("\"a\":%1}").arg(i % 10);
    QElapsedTimer timer;
    timer.start();
    const QVariantMap map = parseJson(text);
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    // The last i is 99999, which ends in 9, so this value shows that the reading reached the end
    // of the text.
    QCOMPARE(map.value("a"), QVariant(9));
}

void TestJsonWire::escapedStringsAreValidJson_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("quote, backslash and U+0001")
        << QStringLiteral("Дверь \"склад\" \\ 1") + QChar(1);
    // Holds U+0000 to U+001F. The zero is kept because QString stores its length and does not stop
    // at a zero.
    QTest::newRow("every control character") << [] {
        QString s;
        for (char16_t c = 0; c < 0x20; ++c)
            s += QChar(c);
        return s;
    }();
    QTest::newRow("slash and U+007F") << QStringLiteral("a/b") + QChar(0x7F);
}

void TestJsonWire::escapedStringsAreValidJson()
{
    QFETCH(QString, value);
    // The writers give bare members, so braces and comma are added here. With two values arg()
    // fills both places in one pass and leaves any marker inside the first value alone.
    const QString text = QStringLiteral("{%1,%2}").arg(
        jsonString("d", value), jsonArray(QStringLiteral("l"), QStringList{value, "x"}));
    QJsonParseError error;
    // Qt's parser is the judge because parseJson() does not decode escapes and could not give the
    // value back.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(document.object().value("d").toString(), value);
    QCOMPARE(document.object().value("l").toArray().at(0).toString(), value);
}

void TestJsonWire::writersFormMembers_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("expected");
    QTest::newRow("true") << jsonBool("ret", true) << R"("ret":true)";
    QTest::newRow("false") << jsonBool("ret", false) << R"("ret":false)";
    QTest::newRow("negative number") << jsonNumber("pku", -12) << R"("pku":-12)";
    QTest::newRow("Cyrillic as is") << jsonString("ret", "С2000М") << R"("ret":"С2000М")";
    // Control characters that have a short JSON escape use it; the next row shows the four-digit
    // form for one that has none.
    QTest::newRow("line breaks and tab")
        << jsonString("d", "a\nb\r\tc\b\f") << R"("d":"a\nb\r\tc\b\f")";
    QTest::newRow("other control characters")
        << jsonString("d", QString(QChar(0x1F))) << R"("d":"\u001f")";
    // quint8 is a character type in C++, so this row makes sure that its values are written as
    // numbers.
    QTest::newRow("8-bit numbers") << jsonArray("ret", QList<quint8>{1, 255}) << R"("ret":[1,255])";
    QTest::newRow("16-bit numbers")
        << jsonArray("ret", QList<quint16>{769, 65535}) << R"("ret":[769,65535])";
    QTest::newRow("empty list") << jsonArray("ret", QList<quint16>{}) << R"("ret":[])";
    QTest::newRow("strings") << jsonArray("ret", QStringList{"a\"", "Зона"})
                             << R"("ret":["a\"","Зона"])";
    // Unlike strings, raw elements are neither quoted nor escaped, so the caller must pass text
    // that is already valid JSON.
    QTest::newRow("raw elements") << jsonRawArray("ret", QStringList{R"({"a":1})", "{}"})
                                  << R"("ret":[{"a":1},{}])";
}

void TestJsonWire::writersFormMembers()
{
    QFETCH(QString, written);
    QFETCH(QString, expected);
    QCOMPARE(written, expected);
}

QTEST_GUILESS_MAIN(TestJsonWire)
#include "tst_jsonwire.moc"
