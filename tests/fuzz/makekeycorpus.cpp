// Writes the seed corpora of the key tool's fuzz targets into <folder>/<target>/ from the key
// tool's test fixtures: controller answers as the line and the converter deliver them, key
// sets and write blocks computed by the key sets themselves, and the files they save.
//
//   fuzz_makekeycorpus tests/fuzz/corpus

#include "keytool/app/datakeys.h"
#include "server/polling/devkeyrecord.h"
#include "server/polling/ethernethead.h"
#include "server/polling/oriondevframe.h"
#include "server/polling/orionproframe.h"
#include "tests/fuzz/keytoolfuzz.h"
#include "tests/keytool/support/keytoolfixtures.h"

#include <QCryptographicHash>

#include <cstdio>

using namespace keytoolfixtures;

namespace {

// Set once by main before any seeds are made; seed() builds each target's folder from it.
QString outRoot;

// The file is named by the SHA-1 of its content, so equal seeds share one file and a rerun with
// unchanged fixtures writes the same names. Files from earlier runs with other content stay in the
// folder.
void seed(const char *target, const QByteArray &bytes)
{
    const QString dir = outRoot + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(dir);
    const QByteArray name = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    keytoolfuzz::writeFile(dir + QLatin1Char('/') + QString::fromLatin1(name), bytes);
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// An answer frame from its bytes before the CRC.
QByteArray answer(const QByteArray &body)
{
    return body + char(crc8(body));
}

// One byte for how, one for the length, then the data: chunk(0, info5) gives 00 07 and the seven
// bytes of info5. The length must fit in a byte, so keep the data to 255 bytes.
QByteArray chunk(quint8 how, const QByteArray &bytes)
{
    return QByteArray(1, char(how)) + char(bytes.size()) + bytes;
}

const QDate jan1(2025, 1, 1);
const QDate dec31(2025, 12, 31);

QList<Record> records()
{
    // The entries mix dates: both, none, and a start without an end. 0x80 does not fit a signed
    // byte as a positive number, so it is stored as -128, and blockSeeds() turns it back with
    // quint8.
    return {Record{"0a0b0c0d0e0f1011", 0x23, 4, jan1, dec31},
            Record{"123456", 0, 2, {}, {}},
            Record{"1112131415161718", qint8(0x80), 0, {}, {}},
            Record{"2122232425262728", 5, 1, jan1, {}}};
}

void answerSeeds()
{
    // The second byte equals the length before the CRC, here 6.
    const QByteArray info5 = answer(hex("05 06 00 10 66 00"));
    const QByteArray info7 = answer(hex("07 06 00 10 67 00"));
    DevKeyRecord r;
    r.code = hex("0a0b0c0d0e0f1011");
    r.type = 0x23;
    r.level = 4;
    r.validFrom = jan1;
    r.validTo = dec31;
    // 0x14 is 20: the four bytes written here plus 16, so the frame is consistent while encode()
    // returns 16 bytes.
    const QByteArray record = answer(hex("05 14 1e 0c") + r.encode());
    const QByteArray count = answer(hex("05 06 3e 28 03 00"));
    seed("oriondev", char(5) + chunk(0, info5));
    // A frame starting with 7 comes first, and the one starting with 5 is split after three bytes,
    // so it is complete only once both chunks are joined.
    seed("oriondev", char(5) + chunk(0, info7 + info5.left(3)) + chunk(0, info5.mid(3)));
    seed("oriondev", char(5) + chunk(0, record) + chunk(0, count));
    seed("oriondev", char(5) + chunk(1, EthernetHead::wrap(1, info7)) +
                         chunk(1, EthernetHead::wrap(2, record)) +
                         chunk(3, EthernetHead::wrap(3, count)));
    // A stray byte stands before the first frame, and a clean frame follows in its own chunk.
    seed("oriondev", char(5) + chunk(0, hex("33") + info5) + chunk(0, info5));
    seed("oriondev", char(127) + chunk(0, makeOrionFrame(127, 0x0D, 0, 0)));
}

void blockSeeds()
{
    // The leading byte tells the forms apart: 0 for a key set, 1 for write data, 2 for bare
    // encoded records.
    const QByteArray set = keySet(records());
    seed("keyblocks", char(0) + set);
    seed("keyblocks", char(0) + keySet({}));
    DataKeys keys(5);
    keys.loadDevBlock(set);
    // This code is already in the loaded set, while 77 below is not, so the write data is computed
    // with both cases present.
    keys.setKey("0a0b0c0d0e0f1011", 4, 1, true, true, jan1, dec31);
    keys.setKey("77", 3, 2, false, false, {}, {});
    seed("keyblocks", char(1) + keys.writeData());
    QByteArray raw;
    for (const Record &rec : records()) {
        DevKeyRecord r;
        // raw grows by one record per pass, so the division gives 0, 1, 2, 3: the index of the
        // record being built. This relies on devCodes keeping the order of records().
        r.code = keys.devCodes.value(raw.size() / DevKeyRecord::size);
        r.type = quint8(rec.type);
        r.level = quint8(rec.level);
        r.validFrom = rec.from;
        r.validTo = rec.to;
        raw += r.encode();
    }
    seed("keyblocks", char(2) + raw);
}

void fileSeeds()
{
    QTemporaryDir dir;
    // The program folder is global state: keep the old one, redirect before anything is saved, and
    // put it back at the end.
    const QString previous = programFolder();
    setProgramFolder(dir.path());
    DataKeys keys(7);
    keys.saveDev(keySet(records()));
    keys.setKey("0a0b0c0d0e0f1011", 4, 1, true, true, jan1, dec31);
    keys.setKey("123456", 2, 0, false, false, {}, {});
    keys.setKey("77", 3, 2, false, false, {}, {});
    keys.groupLevel[QStringLiteral("Персонал")] = 4;
    keys.groupType[QStringLiteral("Персонал")] = 0x23;
    keys.groupFrom[QStringLiteral("Персонал")] = jan1;
    keys.groupTo[QStringLiteral("Персонал")] = dec31;
    keys.groupLevel[QStringLiteral("Гости")] = 1;
    keys.saveProg();
    keys.saveGroups();
    const QByteArray dev = readFile(devKeysPath(7));
    const QByteArray prog = readFile(progKeysPath(7));
    const QByteArray groups = readFile(groupSettingsPath(7));
    seed("keyfiles", char(0) + dev);
    seed("keyfiles", char(1) + prog);
    seed("keyfiles", char(2) + groups);
    // The same files again, unpacked and marked by the top bit (0x80 with 0, 0x81 with 1, 0x82
    // with 2). Changes to these seeds reach the content instead of breaking the compressed stream.
    seed("keyfiles", char(0x80) + qUncompress(dev));
    seed("keyfiles", char(0x81) + qUncompress(prog));
    seed("keyfiles", char(0x82) + qUncompress(groups));
    setProgramFolder(previous);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    outRoot = QString::fromLocal8Bit(argv[1]);
    answerSeeds();
    blockSeeds();
    fileSeeds();
    return 0;
}
