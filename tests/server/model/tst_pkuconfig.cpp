/*
 * Checks the console configuration record: its byte layout, its container file, its derived
 * indexes and the lookups made on it. Two records feed the tests: filledConfig() puts made-up
 * values in the fields to catch swapped or skipped ones, while fixtureConfig() is a small readable
 * console whose answers can be worked out by hand. The bytes go through serialise() for the bare
 * record or configPayload() with the format byte in front. Damaged input is then made by cutting
 * or overwriting those bytes. Lookups that use reverse indexes need PkuConfig::buildIndex() to run
 * first.
 */
#include "server/model/bindata.h"
#include "server/model/pkuconfig.h"
#include "server/model/zuvivdata.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <type_traits>

namespace {

// Gives every field a value that differs from its neighbours, so a swapped or skipped field
// shows up in the comparison.
struct Filler
{
    // Runs on through nested containers as well, so keys, values and list items draw from one
    // sequence. A new Filler starts at 1 again, which makes filledConfig() give the same record on
    // each call.
    int seed = 1;

    template <class T>
    void fill(T &v)
    {
        // The first numbers are 40 and 77. Narrow types wrap, for example seed 7 gives 262 and so
        // 6 in a quint8, but neighbours still differ because 37 is not a multiple of 256.
        if constexpr (std::is_arithmetic_v<T>) {
            // The seed goes up after use, so two calls in a row do not give the same number.
            v = T(seed++ * 37 + 3);
        } else if constexpr (std::is_same_v<T, QString>) {
            // Text and byte arrays are handled before the container branches; they have a
            // value_type too and would otherwise be filled as lists of characters.
            v = QStringLiteral("Текст %1 ÿ").arg(seed++);
        } else if constexpr (std::is_same_v<T, QByteArray>) {
            // The leading zero byte and the bytes above 0x7F would be lost or changed by code that
            // treats the array as text. The length 3 keeps the zero from ending the literal.
            v = QByteArray("\x00\xFE\xFF", 3) + QByteArray::number(seed++);
        } else if constexpr (requires { typename T::key_type; }) {
            // Having a key_type marks a map. The three keys come from different seeds, so no entry
            // replaces another.
            for (int i = 0; i < 3; ++i) {
                typename T::key_type key;
                typename T::mapped_type value;
                fill(key);
                fill(value);
                v.insert(key, value);
            }
        } else {
            // Two items are enough to notice a changed order or a dropped item.
            for (int i = 0; i < 2; ++i) {
                typename T::value_type item;
                fill(item);
                v.append(item);
            }
        }
    }

    template <class T>
    void operator()(T &v)
    {
        fill(v);
    }
};

PkuConfig filledConfig()
{
    PkuConfig c;
    Filler f;
    PkuConfig::forEachField(c, f);
    return c;
}

// The bare record without a format byte, so offsets into it start at the first field. The version
// is fixed at 12 because it decides how fields are written.
QByteArray serialise(const PkuConfig &c)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(12);
    PkuConfig::write(out, c);
    return bytes;
}

// The same record behind one format byte, which is what a container carries and
// readConfigPayload() takes. A single byte looks the same at any stream version, so it may be
// written before the version is set.
QByteArray configPayload(const PkuConfig &c, qint8 format = 12)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << format;
    out.setVersion(12);
    PkuConfig::write(out, c);
    return bytes;
}

// The console of the lookup tests: console 5 with three devices, two partitions and a group.
PkuConfig fixtureConfig()
{
    PkuConfig c;
    c.pkuAddress = 1;
    c.pkuVersion = 205;
    c.deviceTypeNames = {{2, QStringLiteral("Сигнал-20")}, {14, QStringLiteral("С2000-КДЛ")}};
    // Device 3 has type 99, which has no name above, to reach the fallback text.
    c.deviceTypes = {{1, 2}, {2, 14}, {3, 99}};
    c.deviceDescriptions = {{1, QStringLiteral("Вход")}};
    c.deviceShs = {{1, {1, 2, 3}}, {2, {1}}};
    c.deviceExits = {{1, {1}}};
    c.deviceRelays = {{1, {1, 2}}};
    c.deviceReaders = {{2, {1}}};
    // Two-byte keys hold the device in the high byte and the number on that device in the low
    // byte: 0x0201 is number 1 on device 2.
    c.shDescriptions = {{0x0101, QStringLiteral("Окно")}};
    c.relayDescriptions = {{0x0102, QStringLiteral("Сирена")}};
    c.readerDescriptions = {{0x0201, QStringLiteral("Дверь")}};
    c.partDescriptions = {{10, QStringLiteral("Склад")}, {11, QStringLiteral("Офис")}};
    // Number 10 is in both tables and must be answered from the first; number 12 is found only
    // here.
    c.partDescriptionsExtra = {{10, QStringLiteral("лишнее")}, {12, QStringLiteral("Запасной")}};
    c.shPart = {{0x0101, 10}, {0x0102, 10}, {0x0103, 11}, {0x0201, 11}};
    c.exitPart = {{0x0101, 11}};
    c.devicePart = {{3, 10}, {1, 10}, {2, 11}};
    // 11 is both a group and a partition; the group wins.
    c.gpartParts = {{20, {11, 10}}, {11, {10}}};
    c.relayLinks = {{5, {7, 8}}, {6, {7}}};
    c.readerLinks = {{1, 9}, {2, 9}};
    return c;
}

} // namespace

class tst_PkuConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writesReadsAndWritesAgainByteIdentical();
    void keepsNullAndEmptyTextsApart();
    void clearEmptiesEveryField();
    void buildsIndexesInKeyOrder();
    void loadsConfigurationFile();
    void refusesFilesThatAreNotConfigurations_data();
    void refusesFilesThatAreNotConfigurations();
    void truncatedBodyKeepsTheFieldsBeforeTheCut();
    void impossibleCountsStopReadingWithoutAllocating_data();
    void impossibleCountsStopReadingWithoutAllocating();
    void damagedBodiesNeverCrash();
    void answersLookups();
    void answersDevicePredicates_data();
    void answersDevicePredicates();

private:
    QTemporaryDir dir;
};

// Runs once before the other tests.
void tst_PkuConfig::initTestCase()
{
    QVERIFY(dir.isValid());
    bindata::initTypeVersions();
    // Drops the output of qDebug(), qWarning() and the like for the whole run, which damaged input
    // could otherwise produce in bulk. Take this line out to see such messages while debugging.
    // Test results do not pass through this handler.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

void tst_PkuConfig::writesReadsAndWritesAgainByteIdentical()
{
    const PkuConfig original = filledConfig();
    const QByteArray first = serialise(original);

    PkuConfig read;
    QDataStream in(first);
    in.setVersion(12);
    PkuConfig::read(in, read);
    QCOMPARE(in.status(), QDataStream::Ok);
    // Bytes left over would mean that reading and writing disagree about the fields.
    QVERIFY(in.atEnd());
    QVERIFY(read == original);
    // Equality alone is not enough: Qt treats a null and an empty text as equal, although they are
    // written differently.
    QCOMPARE(serialise(read), first);

    // The first fields in the documented layout: address, port type, speed (big-endian).
    QCOMPARE(quint8(first[0]), original.pkuAddress);
    QCOMPARE(quint8(first[1]), original.portType);
    QCOMPARE(qFromBigEndian<qint32>(first.constData() + 2), original.comSpeed);
}

// Qt writes a null text or byte array with length 0xFFFFFFFF and an empty one with length 0, so
// losing the difference would change the file on the next save.
void tst_PkuConfig::keepsNullAndEmptyTextsApart()
{
    PkuConfig c;
    c.comPort = QString();
    c.pkuDescription = QStringLiteral("");
    c.carried77 = QByteArray("");
    c.deviceDescriptions = {{1, QString()}, {2, QStringLiteral("")}};
    const QByteArray bytes = serialise(c);

    PkuConfig read;
    QDataStream in(bytes);
    in.setVersion(12);
    PkuConfig::read(in, read);
    QVERIFY(read.comPort.isNull());
    QVERIFY(!read.pkuDescription.isNull());
    QVERIFY(read.carried77.isEmpty() && !read.carried77.isNull());
    QVERIFY(read.carried87.isEmpty());
    // Covers the two texts inside the map too, which are not looked at one by one.
    QCOMPARE(serialise(read), bytes);
}

void tst_PkuConfig::clearEmptiesEveryField()
{
    PkuConfig c = filledConfig();
    // Indexes are built first so that clear() has derived data to remove as well.
    PkuConfig::buildIndex(c);
    PkuConfig::clear(c);
    QVERIFY(c == PkuConfig());
    // These are compared with plain zeros, since the comparison above would also pass if a new
    // record started with other values.
    QCOMPARE(c.pkuAddress, quint8(0));
    QCOMPARE(c.ipPort, 0);
    QCOMPARE(c.carried48, qint16(0));
}

void tst_PkuConfig::buildsIndexesInKeyOrder()
{
    PkuConfig c = fixtureConfig();
    c.partShs = {{99, {1}}}; // stale entries go
    PkuConfig::buildIndex(c);

    // Group 20 lists 11 and 10, group 11 lists 10. Turned round, partition 10 belongs to groups 11
    // and 20, and 11 to group 20. The groups come out ascending because they are visited in key
    // order.
    QCOMPARE(c.partGParts, (QMap<quint16, QList<quint16>>{{10, {11, 20}}, {11, {20}}}));
    QCOMPARE(c.partShs,
             (QMap<quint16, QList<quint16>>{{10, {0x0101, 0x0102}}, {11, {0x0103, 0x0201}}}));
    QCOMPARE(c.partExits, (QMap<quint16, QList<quint16>>{{11, {0x0101}}}));
    // Links 5 to {7, 8} and 6 to {7} turn into 7 to {5, 6} and 8 to {5}.
    QCOMPARE(c.relayLinksIndex, (QMap<quint16, QList<quint16>>{{7, {5, 6}}, {8, {5}}}));
    QCOMPARE(c.readerLinksIndex, (QMap<quint16, QList<quint16>>{{9, {1, 2}}}));
    // Devices are packed one per byte instead of in a list; devices 1 and 3 of partition 10 give
    // 01 03.
    QCOMPARE(c.partDevices, (QMap<quint16, QByteArray>{{10, QByteArray("\x01\x03", 2)},
                                                       {11, QByteArray("\x02", 1)}}));
}

void tst_PkuConfig::loadsConfigurationFile()
{
    const QString path = dir.filePath(QStringLiteral("PKU005.bin"));
    const PkuConfig original = fixtureConfig();
    const int size = bindata::saveBinFile(path, 0x80, configPayload(original), 1234567);
    QVERIFY(size > 0);

    ZuvivData data;
    QVERIFY(data.loadConfig(path));
    // The size reported on loading must match both what saving returned and the real file length,
    // and the stamp must come back as it was stored.
    QCOMPARE(data.configSize, size);
    QCOMPARE(data.configSize, int(QFileInfo(path).size()));
    QCOMPARE(data.configStamp, qint64(1234567));
    PkuConfig expected = original;
    PkuConfig::buildIndex(expected);
    QVERIFY(data.config == expected);
}

void tst_PkuConfig::refusesFilesThatAreNotConfigurations_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("payload"); // empty: the file is plain garbage

    // Only the format byte is cut off. The rest stays valid, so the number put in its place is the
    // sole ground for refusal.
    const QByteArray body = configPayload(fixtureConfig()).mid(1);
    QTest::newRow("format number 11") << 0x80 << (QByteArray(1, char(11)) + body);
    QTest::newRow("format number 13") << 0x80 << (QByteArray(1, char(13)) + body);
    // Here the payload is right and only the container type is wrong.
    QTest::newRow("password container") << 0x87 << configPayload(fixtureConfig());
    QTest::newRow("garbage file") << 0 << QByteArray();
}

void tst_PkuConfig::refusesFilesThatAreNotConfigurations()
{
    QFETCH(int, type);
    QFETCH(QByteArray, payload);

    const QString path = dir.filePath(QStringLiteral("PKU006.bin"));
    if (payload.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(500, '\x5A'));
    } else {
        QVERIFY(bindata::saveBinFile(path, quint8(type), payload, 1) > 0);
    }
    ZuvivData data;
    QVERIFY(!data.loadConfig(path));
    // The fixture has three device types, so an empty map shows that nothing of a refused file got
    // through.
    QVERIFY(data.config.deviceTypes.isEmpty());
}

void tst_PkuConfig::truncatedBodyKeepsTheFieldsBeforeTheCut()
{
    const PkuConfig full = fixtureConfig();
    const QByteArray payload = configPayload(full);

    // A truncated container does not decompress: refused.
    const QString path = dir.filePath(QStringLiteral("PKU007.bin"));
    QVERIFY(bindata::saveBinFile(path, 0x80, payload, 1) > 0);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.resize(f.size() - 10));
    // Closed before loading, so the shortened length is on disk when the file is opened again.
    f.close();
    ZuvivData refused;
    QVERIFY(!refused.loadConfig(path));

    // A complete container whose record ends early: the fields before the end are read, a
    // field cut in the middle and everything behind it stay empty. readerLinks (field 78) is
    // followed by nine empty maps of four bytes each.
    const qsizetype readerLinksEnd = payload.size() - 9 * 4;
    // Even a cut of 1, which leaves the format byte alone, is accepted as a record without fields.
    for (qsizetype cut = 1; cut < payload.size(); cut += 3) {
        ZuvivData data;
        QVERIFY(data.readConfigPayload(payload.left(cut)));
        // The address is the second byte of the payload, so any cut this long contains it.
        if (cut > 20)
            QCOMPARE(data.config.pkuAddress, full.pkuAddress);
        // The map must be empty even if its count and first entry came through whole. A cut
        // exactly at its end already has everything.
        if (cut < readerLinksEnd)
            QVERIFY(data.config.readerLinks.isEmpty());
        else
            QCOMPARE(data.config.readerLinks, full.readerLinks);
    }
}

void tst_PkuConfig::impossibleCountsStopReadingWithoutAllocating_data()
{
    QTest::addColumn<int>("fieldOffset"); // where the 4-byte count is overwritten
    QTest::addColumn<quint32>("count");

    // The empty record's layout: 1 + 1 + 4 + 4 + 4 + 2 bytes, then field 7 (a map count).
    QTest::newRow("text count past the end") << 6 << quint32(0x7FFFFFF0);
    // A text length counts bytes and each UTF-16 unit takes two, so an odd length is damage
    // however many bytes follow.
    QTest::newRow("odd text count") << 6 << quint32(3);
    QTest::newRow("map count past the end") << 16 << quint32(0xFFFFFFF0);
    // Small enough to allocate without trouble, so only a comparison with the bytes left finds it;
    // an empty record cannot hold 1000 entries.
    QTest::newRow("map count just too big") << 16 << quint32(1000);
}

void tst_PkuConfig::impossibleCountsStopReadingWithoutAllocating()
{
    QFETCH(int, fieldOffset);
    QFETCH(quint32, count);

    QByteArray body = serialise(PkuConfig());
    qToBigEndian<quint32>(count, body.data() + fieldOffset);

    QElapsedTimer timer;
    timer.start();
    // The target starts full. Empty fields afterwards, the one at offset 16 and the last one, show
    // that reading cleared what it did not reach.
    PkuConfig read = filledConfig();
    QDataStream in(body);
    in.setVersion(12);
    PkuConfig::read(in, read);
    QVERIFY(in.status() != QDataStream::Ok);
    QVERIFY(read.carried7.isEmpty());
    QVERIFY(read.carried87.isEmpty());
    QVERIFY(timer.elapsed() < 1000);
}

void tst_PkuConfig::damagedBodiesNeverCrash()
{
    const QByteArray good = configPayload(filledConfig());
    // A fixed seed makes the damage the same on each run, so a crash can be repeated.
    QRandomGenerator rng(1102);
    for (int round = 0; round < 2000; ++round) {
        QByteArray damaged = good;
        // One to eight bytes are overwritten, possibly the format byte or a count. In every third
        // round the end is cut off too, which may leave nothing.
        const int flips = 1 + int(rng.bounded(8));
        for (int i = 0; i < flips; ++i)
            damaged[qsizetype(rng.bounded(quint32(damaged.size())))] = char(rng.bounded(256));
        if (round % 3 == 0)
            damaged.truncate(qsizetype(rng.bounded(quint32(damaged.size()))));
        ZuvivData data;
        // The result is ignored because damage may hit a value that is still valid; returning at
        // all is what counts.
        data.readConfigPayload(damaged);
    }
    // Whatever survived, a good payload still reads afterwards.
    ZuvivData data;
    QVERIFY(data.readConfigPayload(good));
}

void tst_PkuConfig::answersLookups()
{
    ZuvivData d;
    d.config = fixtureConfig();
    PkuConfig::buildIndex(d.config);

    QCOMPARE(ZuvivData::getListDevices(d.config.deviceTypes), (QList<quint8>{1, 2, 3}));
    QCOMPARE(d.getDeviceType(2), 14);
    // A device that is not configured gives -1.
    QCOMPARE(d.getDeviceType(9), -1);
    QCOMPARE(d.getDeviceTypeStr(1), QStringLiteral("Сигнал-20"));
    QCOMPARE(d.getDeviceTypeStr(3), QStringLiteral("Неизвестный"));
    QCOMPARE(d.getDeviceTypeStr(9), QStringLiteral("Неизвестный"));
    // Once type 255 has a name, it replaces the fixed text for a device without a type.
    d.config.deviceTypeNames.insert(255, QStringLiteral("Нет прибора"));
    QCOMPARE(d.getDeviceTypeStr(9), QStringLiteral("Нет прибора"));

    // Device 0 is the console itself, named from the two bytes of the second argument: 0x0203
    // gives 2/3. For other devices that argument plays no part.
    QCOMPARE(d.deviceDescription(0, 5), QStringLiteral("ПКУ 0/5"));
    QCOMPARE(d.deviceDescription(0, 0x0203), QStringLiteral("ПКУ 2/3"));
    QCOMPARE(d.deviceDescription(1, 5), QStringLiteral("Вход"));
    QCOMPARE(d.deviceDescription(2, 5), QString());

    QCOMPARE(d.getPartDescription(10), QStringLiteral("Склад"));
    QCOMPARE(d.getPartDescription(12), QStringLiteral("Запасной"));
    QCOMPARE(d.getPartDescription(13), QString());

    QCOMPARE(d.getListSh(1), (QList<quint8>{1, 2, 3}));
    QCOMPARE(d.getListSh(3), QList<quint8>());
    QCOMPARE(d.getListExit(1), (QList<quint8>{1}));
    QCOMPARE(d.getListRelay(1), (QList<quint8>{1, 2}));
    QCOMPARE(d.getListReader(2), (QList<quint8>{1}));
    QCOMPARE(d.getListReader(1), QList<quint8>());
    QCOMPARE(d.getShDescription(0x0101), QStringLiteral("Окно"));
    QCOMPARE(d.getShDescription(0x0102), QString());
    QCOMPARE(d.getRelayDescription(0x0102), QStringLiteral("Сирена"));
    QCOMPARE(d.getReaderDescription(0x0201), QStringLiteral("Дверь"));

    // Partition 11 gives 0x0103 and 0x0201, partition 10 gives 0x0101 and 0x0102. Members of a
    // group are taken as partitions: if 11 were expanded as a group here, its own two numbers
    // would be missing.
    QCOMPARE(d.getSetPartSh(20), (QSet<quint16>{0x0101, 0x0102, 0x0103, 0x0201}));
    QCOMPARE(d.getSetPartSh(11), (QSet<quint16>{0x0101, 0x0102})); // the group 11, not partition
    QCOMPARE(d.getSetPartSh(10), (QSet<quint16>{0x0101, 0x0102}));
    QCOMPARE(d.getSetPartSh(77), QSet<quint16>());

    QCOMPARE(d.pkuTypeText(), QStringLiteral("С2000М"));
    // 199 and 200 are the two sides of the limit between the names.
    d.config.pkuVersion = 199;
    QCOMPARE(d.pkuTypeText(), QStringLiteral("С2000"));
    d.config.pkuVersion = 200;
    QCOMPARE(d.pkuTypeText(), QStringLiteral("С2000М"));
}

void tst_PkuConfig::answersDevicePredicates_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("low");
    QTest::addColumn<bool>("isNew");
    QTest::addColumn<bool>("powerSupply");

    // Rows sit on both sides of a limit where one exists: for type 14, 399 is low and 400 is not.
    QTest::newRow("type 14 version 399") << 14 << 399 << true << false << false;
    QTest::newRow("type 14 version 400") << 14 << 400 << false << false << false;
    QTest::newRow("type 20 version 299") << 20 << 299 << true << false << false;
    QTest::newRow("type 2 version 203") << 2 << 203 << false << true << false;
    QTest::newRow("type 2 version 202") << 2 << 202 << false << false << false;
    QTest::newRow("type 81 version 100") << 81 << 100 << false << true << false;
    // For this type only the largest 16-bit number counts as new; one less does not.
    QTest::newRow("other type 65535") << 33 << 65535 << false << true << true;
    QTest::newRow("other type 65534") << 33 << 65534 << false << false << true;
    QTest::newRow("power supply 80") << 80 << 1 << false << false << true;
    QTest::newRow("no type") << 0 << 0 << false << false << false;
}

void tst_PkuConfig::answersDevicePredicates()
{
    QFETCH(int, type);
    QFETCH(int, version);
    QFETCH(bool, low);
    QFETCH(bool, isNew);
    QFETCH(bool, powerSupply);

    QCOMPARE(ZuvivData::isVersionLow(quint8(type), quint16(version)), low);
    QCOMPARE(ZuvivData::isVersionNew(quint8(type), quint16(version)), isNew);
    QCOMPARE(ZuvivData::isPowerSupplyType(quint8(type)), powerSupply);
}

QTEST_GUILESS_MAIN(tst_PkuConfig)
#include "tst_pkuconfig.moc"
