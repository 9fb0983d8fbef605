// Writes the seed corpora of the fuzz targets into <folder>/<target>/ from the test fixtures:
// real containers, configuration and side-file payloads, journal files written by the
// journals themselves, canal frames, and whole sessions of a console group with the console
// emulator (answers) and of the key service with an emulated С2000-2 (key service), recorded
// in the targets' input encodings; client-protocol requests and JSON texts as operator and web
// clients send them, access files from the access fixture, canal frames, modem and SMTP
// dialogues and script file names.
//
//   fuzz_makecorpus tests/fuzz/corpus

#include "server/journal/zuvivalarms.h"
#include "server/journal/zuvivevents.h"
#include "server/model/bindata.h"
#include "server/polling/grouppku.h"
#include "server/polling/keywriteblock.h"
#include "server/polling/zuvivskd.h"
#include "server/requests/canalcontrol.h"
#include "server/requests/canalframe.h"
#include "server/requests/clientmessagecodes.h"
#include "server/requests/tcpframe.h"
#include "tests/fuzz/fuzzfixtures.h"
#include "tests/fuzz/fuzzsupport.h"
#include "tests/support/accesswriter.h"
#include "tests/support/emulator/consolesite.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDirIterator>

#include <cstdio>

namespace {

// Root folder of all the corpora. main fills it from the command line before the first seed
// function runs, and seed() puts every target's folder under it.
QString outRoot;

// Stores one input under the SHA-1 of its own bytes. Equal inputs therefore share one file and a
// second run overwrites instead of adding copies, while a changed seed gets a new name and its old
// file stays in the folder until someone removes it.
void seed(const char *target, const QByteArray &bytes)
{
    const QString dir = outRoot + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(dir);
    const QByteArray name = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    fuzzsupport::writeFile(dir + QLatin1Char('/') + QString::fromLatin1(name), bytes);
}

// A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lets bindata write the container and reads the file back, so the seed has the framing the server
// itself produces. The last argument of the save is a constant and not the current time, so it
// cannot change the bytes, and with them the seed's name, from run to run. Each call overwrites
// the same temporary file.
QByteArray container(quint8 type, const QByteArray &payload)
{
    const QString tmp = fuzzsupport::programDir().path() + QStringLiteral("/seed.bin");
    bindata::saveBinFile(tmp, type, payload, 1700000000000);
    return readFile(tmp);
}

// Streams the values in argument order behind a leading byte 12. The C++ type of each argument
// decides its width in the payload, so a count or key has to be passed as the exact type the
// reader expects. The version is set before the first write because Qt would otherwise use the
// newest layout for everything streamed.
QByteArray format12(const auto &...values)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(12);
    out << qint8(12);
    (out << ... << values);
    return payload;
}

// A minimal counterpart of the main fuzz console: one device with one unit of each kind. The
// journal and side-file seeds refer to it by number, for example element 0x0101 is unit 1 of
// device 1, and the key code of user 3 is the one journalSeeds passes with its events. Changing
// the numbers here means changing them there.
const ConsoleFixture &smallConsole()
{
    static const ConsoleFixture f = [] {
        ConsoleFixture c(2);
        c.udp(40001)
            .device(1, 4, 210, QStringLiteral("С2000-4"), 1)
            .zone(1, 1, QStringLiteral("Дверь"), 1)
            .relay(1, 1, QStringLiteral("Сирена"))
            .reader(1, 1)
            .partition(1, QStringLiteral("Склад"))
            .partitionGroup(5, {1})
            .user(3, QStringLiteral("Петров"), QByteArray::fromHex("0a0b0c0d0e0f1011"));
        return c;
    }();
    return f;
}

// ---- containers, configuration, side files -------------------------------------------------

void containerSeeds()
{
    // The position in this list, not the type itself, is the first byte of a container seed, so
    // the order is part of the input encoding. Type 0x80 is at index 3 and becomes byte 3; 0x87
    // becomes byte 10.
    const QList<quint8> types = {0x01, 0x02, 0x03, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85,
                                 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D};
    const auto add = [&](quint8 type, const QByteArray &payload) {
        seed("container", char(types.indexOf(type)) + container(type, payload));
    };
    add(0x80, smallConsole().configPayload());
    add(0x87, smallConsole().paswdPayload());
    add(0x8F, format12(QMap<quint16, QString>{{1, QStringLiteral("Ключ у охраны")}}));
    add(0x84, format12(QMap<quint16, QString>{{1, QStringLiteral("Петров")}}));
    // The dictionary files are containers already, so they are taken as they are and do not pass
    // through container(). Selectors 0 and 2 are the places of 0x01 and 0x03 in the list above.
    seed("container",
         char(0) + readFile(fuzzsupport::programDir().path() + QStringLiteral("/Data/Events.bin")));
    seed("container",
         char(2) + readFile(fuzzsupport::programDir().path() + QStringLiteral("/Data/Rele.bin")));
}

void configSeeds()
{
    seed("pkuconfig", smallConsole().configPayload());
    seed("pkuconfig", fuzzfixtures::keyConsole().configPayload());
    // A console with nothing set after construction gives the parser a payload without a single
    // device.
    seed("pkuconfig", ConsoleFixture(9).configPayload());
}

// The first byte picks the kind of side file. Values 0 to 4 stand before bare payloads, 0x80
// before the payload of kind 0 wrapped in its container, so both ways into the tables have a seed.
void sideFileSeeds()
{
    seed("sidefiles", char(0) + smallConsole().paswdPayload());
    // Three maps follow each other without separators, so only the element types tell where one
    // ends. After the byte 12 come 4 + 2 * 2 = 8 bytes, then 4 + 2 = 6, then 4 + 3 = 7, each map
    // starting with its 4-byte count.
    seed("sidefiles",
         char(1) + format12(QMap<quint8, quint8>{{1, 0x18}, {2, 0x25}},
                            QMap<quint8, quint8>{{1, 0xC7}}, QMap<quint16, quint8>{{0x0101, 3}}));
    seed("sidefiles", char(2) + format12(QMap<quint16, QString>{{1, QStringLiteral("Ключ")},
                                                                {2, QStringLiteral("Охрана")}}));
    seed("sidefiles", char(3) + format12(QMap<quint16, QString>{{1, QStringLiteral("Ложная")},
                                                                {3, QStringLiteral("Проверка")}}));
    seed("sidefiles", char(4) + format12(QMap<QByteArray, quint16>{
                                    {QByteArray::fromHex("0102030405060708"), 1}}));
    seed("sidefiles", char(0x80) + container(0x87, smallConsole().paswdPayload()));
}

// ---- journals ------------------------------------------------------------------------------

void journalSeeds()
{
    // The index in this table is the file number in a journal seed, so entries must keep their
    // places. The loop below relies on there being 32 of them and on the second letter: a small t
    // marks a name table (indices 10, 11, 29, 30 and 31), whereas the capital T of eTimeStamp.bin
    // does not.
    static const char *const names[] = {
        "eCDate.bin",     "eDate.bin",     "eFlags.bin",     "eEvent.bin",     "eDevice.bin",
        "eUnit.bin",      "eOther1.bin",   "eOther2.bin",    "eTimeStamp.bin", "ePaswd.bin",
        "etPaswd.bin",    "etName.bin",    "aCDate.bin",     "aDate.bin",      "aFlags.bin",
        "aEvent.bin",     "aDevice.bin",   "aUnit.bin",      "aOther1.bin",    "aOther2.bin",
        "aTimeStamp.bin", "aMark.bin",     "aLevel.bin",     "aReasons.bin",   "aMeasures.bin",
        "aDateR.bin",     "aDateM.bin",    "aOperatorR.bin", "aOperatorM.bin", "atOperator.bin",
        "atReasons.bin",  "atMeasures.bin"};
    const QString root = fuzzsupport::programDir().path() + QStringLiteral("/SeedJournals");
    QDir(root).removeRecursively();
    ZuvivData console;
    console.readConfigPayload(smallConsole().configPayload());
    ZuvivEvents events;
    ZuvivAlarms alarms;
    // openJournal takes no path, so the root has to be set before it. The number 0x0105 given
    // there is used again with journalDir to find the files that were written.
    events.setJournalRoot(root);
    alarms.setJournalRoot(root);
    events.setSyncOnAdd(false);
    alarms.setSyncOnAdd(false);
    events.openJournal(&console, false, 0x0105);
    alarms.openJournal(&console, true, 0x0105);
    const QList<JournalRecord> records = {
        {0x60A51000, 0, 24, 1, 1, 1, 0},
        {0x60A51041, JournalFlag::KeyCode, 28, 1, 1, 0, 0},
        {0x60A51082, JournalFlag::OperatorFound | JournalFlag::Part, 24, 0, 0, 1, 0},
        {0x60A510C3, JournalFlag::UnitIsRelay, 19, 1, 1, 0, 2},
        {0x60A51104, 0, 3, 1, 1, 1, 0},
    };
    // Both journals get every record. Only the record flagged OperatorFound is added with a name;
    // the others pass an empty one.
    for (const JournalRecord &r : records) {
        QString name = r.flags & JournalFlag::OperatorFound ? QStringLiteral("Петров") : QString();
        events.addConsoleEvent(r, QByteArray::fromHex("0a0b0c0d0e0f1011"), name);
        alarms.addEvent(r);
    }
    // The alarm journal refers to reasons, measures and operators by number, so the texts are
    // turned into numbers first. The operator's number serves both the reason and the measure.
    const quint16 reason = alarms.getNameNumber(ZuvivAlarms::Reasons, QStringLiteral("Ложная"));
    const quint16 op = alarms.getNameNumber(ZuvivAlarms::Operators, QStringLiteral("Петров"));
    alarms.setReason(1, reason, op, 2, 1700000000000);
    alarms.setMeasure(4, alarms.getNameNumber(ZuvivAlarms::Measures, QStringLiteral("Выезд")), op,
                      1, 1700000000000);
    alarms.setTreated(0, 2, 1700000000000);
    // The files are read back through separate handles below, so everything the journals still
    // hold has to be written out first.
    events.flush();
    alarms.flush();

    // The file names are appended directly to this path, which therefore has to end in a slash.
    const QString folder = ZuvivEvent::journalDir(root, 0x0105);
    QByteArray whole;
    QByteArray torn; // the same files with the last record cut short in some of them
    for (int i = 0; i < 32; ++i) {
        const QString path = folder + QLatin1String(names[i]);
        const QByteArray bytes = readFile(path);
        // Encodes one file as its index, its length in two bytes with the low one first, and its
        // content. A file of 300 bytes gets the length bytes 2C 01. The length is 16 bits wide, so
        // a file has to stay below 64 KiB.
        const auto piece = [&](const QByteArray &b, quint16 w) {
            QByteArray p;
            p.append(char(i));
            p.append(char(w & 0xFF));
            p.append(char(w >> 8));
            return p + b;
        };
        if (names[i][1] == 't') {
            // A name table: the seed carries its payload, the target puts it in a container.
            QByteArray payload;
            qint64 stamp = 0;
            // The table of names does not say which container type a name table has, so the known
            // ones are tried until one loads with a result above zero.
            for (quint8 t : {0x88, 0x89, 0x84, 0x82, 0x83}) {
                if (bindata::loadBinFile(path, t, payload, stamp) > 0)
                    break;
            }
            whole += piece(payload, quint16(payload.size()));
            // Name tables go unshortened into the torn seed too; the cut is for the plain record
            // files only.
            torn += piece(payload, quint16(payload.size()));
            continue;
        }
        whole += piece(bytes, quint16(bytes.size()));
        // Every third file loses its last byte, so the journal's files no longer agree on the
        // number of records. In a file with one byte per record the whole last record disappears,
        // in a wider one a fragment of it remains. An empty file stays empty.
        const QByteArray cut = i % 3 == 0 ? bytes.left(bytes.size() - 1) : bytes;
        torn += piece(cut, quint16(cut.size()));
    }
    const QByteArray treated = readFile(folder + QStringLiteral("aTreated-000.bin"));
    // The number 0xF0 lies outside the table's 0 to 31 and marks the treated file. The high length
    // byte is a fixed 0, so this encoding holds for a file of at most 255 bytes.
    const QByteArray treatedPiece =
        QByteArray(1, char(0xF0)) + char(treated.size()) + char(0) + treated;
    seed("journal", whole + treatedPiece);
    seed("journal", torn);
    // The empty input stands for opening a journal that has no files yet.
    seed("journal", QByteArray());
}

// ---- canal frames --------------------------------------------------------------------------

void canalSeeds()
{
    // Cuts the byte stream into simulated reads, each behind its length byte. A stream of 300
    // bytes becomes a read of 255 and one of 45, so 302 bytes in all. The cuts ignore frame
    // limits, which makes the decoder put frames together from parts.
    const auto framed = [](const QByteArray &wire) {
        QByteArray out;
        for (qsizetype i = 0; i < wire.size(); i += 255) {
            const QByteArray part = wire.mid(i, 255);
            out.append(char(part.size()));
            out.append(part);
        }
        return out;
    };
    QByteArray find;
    QDataStream(&find, QIODevice::WriteOnly) << qint8(ZuvivSKD::MsgFindDev);
    seed("canalframe", framed(CanalFrame::encode(3, find)));
    // The first frame alone is longer than one read, so the second begins in the middle of a later
    // read.
    seed("canalframe",
         framed(CanalFrame::encode(1, QByteArray(300, 'x')) + CanalFrame::encode(3, find)));
    seed("canalframe", framed(QByteArray::fromHex("bffa00000000") + CanalFrame::encode(3, {})));
}

void canalControlSeeds()
{
    CanalControl ping;
    ping.type = CanalControl::typePing;
    seed("canalcontrol", ping.toBytes());
    CanalControl canals;
    // The same object is extended step by step, so the next two seeds differ only in the
    // keep-alive fields.
    canals.canals = {1, 3};
    seed("canalcontrol", canals.toBytes());
    canals.hasKeepAlive = true;
    canals.keepAliveMs = 14000;
    seed("canalcontrol", canals.toBytes());
    seed("canalcontrol", CanalControl().toBytes());
}

// ---- client link frames --------------------------------------------------------------------

void tcpFrameSeeds()
{
    // Reads of up to 255 bytes, each behind its length byte; a 0 length byte builds a frame.
    const auto framed = [](const QByteArray &wire) {
        // An empty stream gives no output at all and every piece holds 1 to 255 bytes. A 0 length
        // byte can therefore never come from here, which matters because the target takes it as an
        // order to build a frame.
        QByteArray out;
        for (qsizetype i = 0; i < wire.size(); i += 255) {
            const QByteArray part = wire.mid(i, 255);
            out.append(char(part.size()));
            out.append(part);
        }
        return out;
    };
    // Takes 41 bytes: one for the code, 4 + 16 for the eight UTF-16 letters and 4 + 16 for the
    // digest-sized array. It has to stay below 256, since the last seed of this function gives its
    // length in a single byte.
    QByteArray login;
    {
        QDataStream out(&login, QIODevice::WriteOnly);
        out << quint8(ClientCode::RQ_LOGIN) << QStringLiteral("Оператор")
            << QByteArray::fromHex("00112233445566778899aabbccddeeff");
    }
    QByteArray version;
    QDataStream(&version, QIODevice::WriteOnly) << quint8(ClientCode::RQ_VERSION);
    seed("tcpframe", framed(TcpFrame::encode(login, false) + TcpFrame::keepAlive() +
                            TcpFrame::encode(version, false)));
    seed("tcpframe", framed(TcpFrame::encode(login, true) + TcpFrame::encode(version, true)));
    // The caps: a compressed frame inflating to just over 1 MiB, one declaring 2 MiB.
    seed("tcpframe", framed(TcpFrame::encode(QByteArray(TcpFrame::maxBody + 1, 'z'), true)));
    // Written out by hand because it begins with the 0 length byte that framed never emits.
    seed("tcpframe", QByteArray::fromHex("0005f000002000"));
    // Frames built by the harness: plain and compressed pieces, 1 MiB of one byte compressed.
    seed("tcpframe", QByteArray::fromHex("0000") + char(version.size()) + version +
                         QByteArray::fromHex("0001") + char(login.size()) + login +
                         QByteArray::fromHex("000380"));
}

// ---- sessions with the emulator -----------------------------------------------------------

EmuDevice emuDevice(const ConsoleFixture &fixture, quint8 address)
{
    // Builds the emulated device from the fixture that also configures the polled console, so
    // type, version and units agree on both sides. An address missing from the configuration would
    // give zeros and empty lists, not an error.
    EmuDevice d;
    d.address = address;
    d.type = fixture.config.deviceTypes.value(address);
    d.version = fixture.config.deviceVersions.value(address);
    d.state = QByteArray(1, char(0x18));
    for (quint8 z : fixture.config.deviceShs.value(address)) {
        // Odd zones report 24 and even ones 109, so a device with several zones answers with mixed
        // states. The other values follow the zone number to keep the zones apart: zone 3 has
        // analog value 43, counter 1003, interval 63 and dust 3.
        d.zones.insert(z, QByteArray(1, char(z % 2 ? 24 : 109)));
        d.analog.insert(z, quint8(40 + z));
        d.counters.insert(z, 1000 + z);
        d.intervals.insert(z, 60 + z);
        d.dust.insert(z, z);
    }
    for (quint8 r : fixture.config.deviceRelays.value(address))
        d.relays.insert(r, 1);
    for (quint8 r : fixture.config.deviceReaders.value(address))
        d.readers.insert(r, 0);
    for (quint8 e : fixture.config.deviceExits.value(address))
        d.exits.insert(e, 0);
    return d;
}

// The emulator's half of a session: address, version and devices come from the fixture that
// makeConsole is given as well, so requests find the devices they name.
EmuConsole emuConsole(const ConsoleFixture &fixture)
{
    EmuConsole c;
    c.address = fixture.config.pkuAddress;
    c.version = fixture.config.pkuVersion;
    for (quint8 address : fixture.config.deviceTypes.keys())
        c.devices.insert(address, emuDevice(fixture, address));
    return c;
}

// Answers op 2 (raw piece), pieces of at most 255 bytes.
void appendRaw(QByteArray &session, quint8 op, const QByteArray &bytes)
{
    // 600 bytes with op 2 become three pieces of 255, 255 and 90 bytes, each behind the op and its
    // length, 606 bytes in all. Empty input appends nothing, so a request without an answer is
    // recorded as the request alone.
    for (qsizetype i = 0; i < bytes.size(); i += 255) {
        const QByteArray part = bytes.mid(i, 255);
        session.append(char(op));
        session.append(char(part.size()));
        session.append(part);
    }
}

void answerSeeds()
{
    // Variant 0 is plain polling, variant 1 puts operator actions before it and variant 2 mixes in
    // the ticks of the read step. In each, the console group runs live while its steps are written
    // to the session, so an op recorded without its call, or the reverse, would make the replay
    // drift from the recording.
    for (int variant = 0; variant < 3; ++variant) {
        // Has to come before makeConsole opens the console's base, so that no variant starts with
        // what an earlier one left behind.
        QDir(fuzzsupport::programDir().path() + QStringLiteral("/Events")).removeRecursively();
        auto pku = fuzzfixtures::makeConsole(fuzzfixtures::mainConsole());
        auto second = fuzzfixtures::makeConsole(fuzzfixtures::otherConsole());
        GroupPKU group;
        group.setConsoles({pku.get(), second.get()});
        // The setter does nothing, so a recorded session cannot change the clock of the machine
        // that writes the corpus. The elapsed time is fixed at 0 as well, which leaves the course
        // of the session to the rounds and not to how fast they run.
        group.setHostClockSetter([](const QString &) {});
        group.setElapsedFunction([](const ZuvivPKU *) { return qint64(0); });
        ConsoleSite site;
        site.addConsole(emuConsole(fuzzfixtures::mainConsole()));
        site.addConsole(emuConsole(fuzzfixtures::otherConsole()));

        QByteArray session(1, char(1)); // begin the cycle: start-up requests
        group.beginCycle();
        const quint8 main = fuzzfixtures::mainAddress;
        // Queues eight events that vary in every field. For i = 5 the length is 12, the kind 2,
        // the device 2, the code 45, the unit 2, other1 is 2 and the time 11:59:05. All times lie
        // within the minute before hostNow(), so none is in the future for the consoles. The code
        // list needs an entry for each i.
        for (int i = 0; i < 8; ++i) {
            EmuEvent e;
            e.length = QList<int>{12, 14, 16, 20, 21}.at(i % 5);
            e.kind = i % 2 ? 2 : 4;
            e.device = quint8(1 + i % 4);
            e.code = QList<quint8>{24, 109, 3, 28, 19, 45, 20, 23}.at(i);
            e.unit = quint8(1 + i % 2);
            e.other1 = quint16(i % 3);
            e.key = QByteArray::fromHex("0807060504030201");
            e.time = QDateTime(QDate(2024, 3, 5), QTime(11, 59, i));
            site.queueEvent(main, e);
        }
        if (variant == 1) {
            // Operators arm a zone, switch a relay with timing, open a reader and ask for analog
            // values and a counter (op 6, then the action as the target reads it).
            const QList<QByteArray> actions = {
                QByteArray::fromHex("00010101"),
                QByteArray::fromHex("0102010301"
                                    "2c01"
                                    "0a00"),
                QByteArray::fromHex("03030104"),
                QByteArray::fromHex("08010100"),
                QByteArray::fromHex("08010201"),
            };
            // The same bytes go into the session and through controlOperation, so the replay
            // repeats what happened here. For 08010201 the op is 8, the element 1 * 256 + 2 = 258
            // and the value 1, which asks for analog kind 7. An action must hold exactly the bytes
            // its op reads: a short one would be filled with zeros here, but with the following
            // session bytes in the replay.
            for (const QByteArray &action : actions) {
                session.append(char(6)).append(action);
                fuzzsupport::Input in(reinterpret_cast<const uint8_t *>(action.constData()),
                                      size_t(action.size()));
                fuzzfixtures::controlOperation(*pku, in);
            }
        }
        const int rounds = variant == 2 ? 60 : 120;
        for (int i = 0; i < rounds; ++i) {
            // Six ticks over 60 rounds. Op 11 ends in the default branch of controlOperation,
            // which ignores device, unit and value, but these three bytes are read before the
            // branch is chosen and so have to be present.
            if (variant == 2 && i % 10 == 0) {
                // the read step's tick
                session.append(char(6)).append(char(11)).append('\0').append('\0').append('\0');
                ZuvivPKU::QueueLocker lock(pku.get());
                pku->secondTick = 1;
            }
            // Only the fact that a request was made is recorded, not its bytes, because the replay
            // forms its own. The recorded answers fit as long as the polling code asks the same
            // questions in the same order; after a change there the sessions have to be written
            // anew.
            const QByteArray request = group.makeRequest();
            session.append(char(0));
            const QByteArray answer = site.receive(request);
            appendRaw(session, 2, answer);
            group.readAnswer(answer);
        }
        seed("answers", session);
    }
}

void keyServiceSeeds()
{
    // Plays the requests against a fresh key console and returns the recorded session. Each
    // request gets its full number of rounds before the next is sent, so the count has to suffice
    // for the earlier one when a later one builds on it.
    const auto runSession = [](const QList<QByteArray> &requests, int rounds) {
        QDir(fuzzsupport::programDir().path() + QStringLiteral("/Events")).removeRecursively();
        auto pku = fuzzfixtures::makeConsole(fuzzfixtures::keyConsole());
        pku->keyFlag = 1;
        ZuvivSKD skd;
        GroupPKU group;
        group.setConsoles({pku.get()});
        group.setKeyService(&skd);
        group.setHostClockSetter([](const QString &) {});
        // No event loop runs here, so a queued result would never arrive. Directly connected, the
        // service handles it before the emitting call returns.
        QObject::connect(&group, &GroupPKU::result, &skd, &ZuvivSKD::result, Qt::DirectConnection);
        ConsoleSite site;
        EmuConsole console = emuConsole(fuzzfixtures::keyConsole());
        QList<EmuKey> keys;
        for (int i = 0; i < 5; ++i) {
            EmuKey k;
            k.code = QByteArray::fromHex("00000000000001") + char(i);
            k.level = quint8(i);
            k.validFrom = QDate(2025, 3, 7);
            k.validTo = QDate(2026, 12, 31);
            keys.append(k);
        }
        // Device 2 holds five keys, which is the old count the write block below states. Device 3
        // gets the first two, and device 4, which is not a key controller, gets none.
        console.devices[2].setKeys(keys);
        console.devices[3].setKeys(keys.mid(0, 2));
        site.addConsole(console);

        QByteArray session;
        for (const QByteArray &r : requests) {
            appendRaw(session, 0, r); // op 0: readyRead on the local endpoint, descriptor 10
            emit skd.localLink.readyRead(10, r);
            // One round makes a request, hands it to the emulated console and feeds the answer
            // back. Op 2 stands for the request and op 6 for the pieces of the answer; if the
            // console stays silent, only the 2 is recorded.
            for (int i = 0; i < rounds; ++i) {
                session.append(char(2));
                const QByteArray answer = site.receive(group.makeRequest());
                appendRaw(session, 6, answer);
                group.readAnswer(answer);
            }
        }
        return session;
    };
    // Address and block are left out of the message when not given, which yields one byte for
    // MsgStop and two for MsgReadKeys. The block is tested with isNull and not isEmpty, so an
    // empty but existing block would still be written with its length.
    const auto message = [](qint8 code, int address = -1, const QByteArray &block = {}) {
        QByteArray p;
        QDataStream out(&p, QIODevice::WriteOnly);
        out << code;
        if (address >= 0)
            out << qint8(address);
        if (!block.isNull())
            out << block;
        return p;
    };
    KeyWriteBlock write;
    write.oldCount = 5;
    write.newCount = 6;
    // The lists run in parallel, so each pass appends one entry to every one of them. Counted from
    // 0, position 1 lies among the five old keys and position 5 is the sixth that the new count
    // adds.
    for (quint16 pos : {1, 5}) {
        write.positions.append(pos);
        write.codes.append(QByteArray::fromHex("0000000000000a0b"));
        write.types.append(0);
        write.levels.append(2);
        write.validFrom.append(QDate(2025, 1, 1));
        write.validTo.append(QDate(2027, 1, 1));
    }
    seed("keyservice", runSession({message(ZuvivSKD::MsgFindDev)}, 40));
    seed("keyservice", runSession({message(ZuvivSKD::MsgReadKeys, 2)}, 30));
    seed("keyservice", runSession({message(ZuvivSKD::MsgReadKeys, 3)}, 30));
    // The write follows a read of the same controller within one session, so the service meets it
    // after a read and not in its initial state.
    seed("keyservice", runSession({message(ZuvivSKD::MsgReadKeys, 2),
                                   message(ZuvivSKD::MsgWriteKeys, 2, write.toBytes())},
                                  30));
    // Device 4 has type 4 and not 16 like the two controllers, so this reads keys from a device of
    // the wrong kind and then stops.
    seed("keyservice",
         runSession({message(ZuvivSKD::MsgReadKeys, 4), message(ZuvivSKD::MsgStop)}, 6));
}


// Items written at the client protocol's stream version.
QByteArray items(const auto &...values)
{
    // Like format12 but without the leading byte 12. Here too the argument types set the widths:
    // quint8(1), qint32(0), qint32(0) gives 1 + 4 + 4 = 9 bytes, and a bare literal would take
    // four.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(12);
    (out << ... << values);
    return bytes;
}

// The dispatcher target's input: per message a selector (index in the target's code list, bit
// 7 for the main console first) and the body as a piece.
void hubRequestSeeds()
{
    // A request is named by its position in this list, so the order has to match the target's
    // list. The 39 entries leave bit 7 free for the choice of console.
    static const QList<quint8> codes = {1,  3,  5,  7,  9,  13, 15, 17, 19, 21, 23, 25, 27,
                                        29, 31, 33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53,
                                        55, 57, 58, 61, 63, 67, 76, 80, 82, 83, 84, 85, 86};
    // A request for code 19 to the main console with 9 bytes of body starts with 88 09: index 8
    // with bit 7 set, then the length. The code has to be in the list, and the body has to stay
    // below 256 bytes because its length is one byte.
    const auto msg = [](quint8 code, bool console, const QByteArray &body) {
        QByteArray m;
        m += char(quint8(codes.indexOf(code)) | (console ? 0x80 : 0));
        m += char(body.size());
        m += body;
        return m;
    };
    QByteArray all;
    // Sends every code once with an empty body, so handlers that expect fields find the data at an
    // end at once.
    for (quint8 code : codes) {
        const bool perConsole = code >= 9 && code != 17 && code != 76 && code != 80;
        all += msg(code, perConsole, {});
    }
    seed("hubrequests", all);
    seed("hubrequests", msg(5, false, {}) + msg(7, false, {}) + msg(76, false, {}));
    seed("hubrequests", msg(19, true, items(quint8(1), qint32(0), qint32(0))) +
                            msg(19, true, items(quint8(2), qint32(5))) +
                            msg(19, true, items(quint8(3), qint32(0), quint16(0x0101))) +
                            msg(15, true, {}));
    seed("hubrequests", msg(47, true, items(qint32(1), QStringLiteral("Проверено"))) +
                            msg(49, true, items(qint32(2), QStringLiteral("Выезд"))) +
                            msg(51, true, items(qint32(3))));
    seed("hubrequests", msg(57, true, items(quint16(1), QStringLiteral("Заметка"))) +
                            msg(58, true, items(quint16(1))));
    seed("hubrequests", msg(17, false, items(quint8(1), QStringLiteral("plan1"))) +
                            msg(17, false, items(quint8(3), QStringLiteral("../Base"), quint8(3))) +
                            msg(39, false, items(QList<quint8>{3, 4})));
    // Elements are device * 256 + unit, so 0x0101 and 0x0201 are unit 1 of devices 1 and 2, which
    // exist in the main fuzz console.
    seed("hubrequests",
         msg(82, true, items(quint8(2), QList<quint16>{0x0101, 0x0201})) +
             msg(83, true, items(quint8(1), quint16(0x0101), quint8(0), quint16(0), quint16(0))) +
             msg(84, true, items(quint8(1), quint16(0x0101))) +
             msg(85, true, items(quint8(1), quint8(2))) +
             msg(86, true, items(quint8(1), QStringLiteral("Текст"))));
    seed("hubrequests", msg(21, true, {}) + msg(23, true, items(quint8(1))) +
                            msg(27, true, items(quint16(0x0101))) + msg(29, true, {}) +
                            msg(41, true, items(quint16(0x0101), qint32(0))) +
                            msg(43, true, items(QList<quint16>{0x0101}, quint8(0))));
    seed("hubrequests", msg(80, false, QByteArray(20, 'p')) + msg(1, false, items(QStringLiteral("arm"))));
    // Positions and first numbers at the top of the 32-bit range.
    seed("hubrequests", msg(19, true, items(quint8(1), qint32(0x7fffffff), qint32(0))) +
                            msg(19, true, items(quint8(1), qint32(0x7ffffd44), qint32(0))) +
                            msg(19, true, items(quint8(1), qint32(0), qint32(0x7fffffff))) +
                            msg(19, true, items(quint8(2), qint32(0x7fffffff))));
}

// JSON texts: selector 0 and the text, or a method selector and further members.
void hubWebSeeds()
{
    const auto text = [](const QString &t) { return QByteArray(1, '\0') + t.toUtf8(); };
    seed("hubweb", text(QStringLiteral(R"({"funct":"getListPKU"})")));
    // The element list mixes two valid numbers, 257 and 258, with a string, so the handler has to
    // cope with an entry that is no number.
    seed("hubweb", text(QStringLiteral(R"({"funct":"getShState","pku":3,"req":[257,258,"x"]})")));
    seed("hubweb", text(QStringLiteral(R"({"funct":"getEvents","pku":3,"req":{"from":0,"count":5}})")));
    seed("hubweb", text(QStringLiteral(R"({"funct":"controlRelay","pku":3,"req":[257],"prog":1})")));
    seed("hubweb", text(QStringLiteral(R"({"funct":"sendDeviceText","pku":3,"dev":1,"text":"Пожар"})")));
    seed("hubweb", text(QStringLiteral(R"({"funct":"userId","pwd":"AAAA"})")));
    // Selectors 2 to 23 are sent with bit 7 set, as 0x82 to 0x97. The text has no opening brace
    // because it only continues the object whose beginning belongs to the selector.
    for (quint8 selector = 2; selector < 24; ++selector)
        seed("hubweb", QByteArray(1, char(selector | 0x80)) + R"("req":[257,"258"],"dev":1})");
}

// The first byte tells which access file follows: 0 the workstations, 1 the operators, 2 the key
// list as text. The three workstations are recognised by identifier, by address and by both, so
// each form occurs once.
void accessSeeds()
{
    AccessFixture a;
    a.workstation(1, QStringLiteral("Пост")).byIdentifier(QStringLiteral("arm-1"))
        .password(QStringLiteral("secret")).consoles({1, 2}).planFolders({QStringLiteral("plan1")})
        .journalFilter(2);
    a.workstation(2, QStringLiteral("Дежурный")).byAddress(QStringLiteral("127.0.0.1"))
        .password(QStringLiteral("two")).consoles({3});
    a.workstation(3, QStringLiteral("Оба")).byIdentifierAndAddress(QStringLiteral("arm-3"),
                                                               QStringLiteral("::1"));
    // Number 2 is the filter that the first workstation refers to; in the same way the rights
    // below are those of profile 5, which the first operator has.
    a.journalFilterSets.insert(2, {0x010203, 7});
    a.op(1, QStringLiteral("Иванов")).password(QStringLiteral("1")).profile(5).level(3)
        .text(QStringLiteral("Старший"));
    a.op(2, QStringLiteral("Петров")).password(QStringLiteral("2")).profile(1);
    a.zoneRights(5, 1, {{0x0101, 3}, {0x0102, 1}});
    a.relayRights(5, 1, {{0x0101, 1}});
    a.readerRights(5, 2, {{0x0301, 1}});
    seed("accessfiles", QByteArray(1, '\0') + a.armAccessPayload());
    seed("accessfiles", QByteArray(1, '\1') + a.operatorsPayload());
    // The lines cover the shapes of the key list: all five fields filled, a quoted key with spaces
    // around the name and only three fields, and a quoted name whose comma must not split it,
    // followed by empty fields.
    seed("accessfiles", QByteArray(1, '\2') +
                            QStringLiteral("ABC123,Петров,,Склад,Охранник\n\"DEF 456\", Иванов , примечание\n"
                                           "0102030405060708,\"Сидоров, мл.\",,,\n")
                                .toUtf8());
}

void canalServerSeeds()
{
    // The leading 0 marks a piece from which the target builds the frame itself; canal and length
    // take one byte each, so the payload has to stay below 256 bytes.
    const auto frame = [](quint8 canal, const QByteArray &payload) {
        return QByteArray(1, '\0') + char(canal) + char(payload.size()) + payload;
    };
    CanalControl control;
    control.canals = {1, 3};
    seed("canalserver", frame(0, control.toBytes()) + frame(1, "hello") + frame(3, "key"));
    control.hasKeepAlive = true;
    control.keepAliveMs = 5000;
    // The control message lists canals 1 and 3, so this data arrives on a canal that was not asked
    // for.
    seed("canalserver", frame(0, control.toBytes()) + frame(2, "x"));
    const QByteArray raw = CanalFrame::encode(1, QByteArray(40, 'a'));
    // A first byte other than 0 is the length of a raw read. The encoded frame comes in two
    // halves, and the server has to keep the first until the second is there.
    seed("canalserver", QByteArray(1, char(raw.size() / 2)) + raw.left(raw.size() / 2) +
                            QByteArray(1, char(raw.size() - raw.size() / 2)) + raw.mid(raw.size() / 2));
}

void modemSeeds()
{
    // A 0, the length and the text without its line end. The byte in front of the first line of
    // each modem seed is separate from this and selects the dialogue.
    const auto line = [](const QByteArray &l) { return QByteArray(1, '\0') + char(l.size()) + l; };
    // An SMS-DELIVER of "hello" from +79001234567, 7-bit.
    const QByteArray pdu = "07919730071111F1040B919700214365F70000422190214232210568656C6C6F";
    seed("modem", QByteArray(1, '\0') + line("OK") + line("+CSQ: 17,99") + line("OK") +
                      line("+CREG: 0,1") + line("+COPS: 0,0,\"MTS\"") + line("OK"));
    // The 24 counts the octets of the message without the 8 of the service centre at its front, as
    // modems report it in PDU mode. It has to change together with the PDU.
    seed("modem", QByteArray(1, '\0') + line("+CMGL: 1,0,,24") + line(pdu) + line("+CMGL: 2,1,,24") +
                      line(pdu) + line("OK"));
    seed("modem", QByteArray(1, '\2') + line("OK") +
                      line("+CUSD: 0,\"04110430043B0430043D0441\",72") + line("OK"));
    seed("modem", QByteArray(1, '\1') + line("OK") + QByteArray(1, '\3') + "\r\n> " + line("+CMGS: 12") +
                      line("OK") + line("+CMS ERROR: 500"));
    seed("modem", QByteArray(1, '\0') + line("Manufacturer: SIMCOM") + line("Model: SIM800") +
                      line("IMEI: 123456789012345") + line("OK") + line("+CME ERROR: SIM not inserted"));
}

void smtpSeeds()
{
    const auto line = [](const QByteArray &l) { return QByteArray(1, '\0') + char(l.size()) + l; };
    seed("smtp", line("220 mail.test ESMTP") + line("250-mail.test") + line("250 AUTH PLAIN") +
                     line("235 ok") + line("250 ok") + line("250 ok") + line("354 go") +
                     line("250 queued"));
    // The dialogue ends with a refused login, so the client has to give up before any mail is
    // sent.
    seed("smtp", line("220 mail.test") + line("535 5.7.8 Authentication failed"));
    const QByteArray greeting = "220 mail.test ESMTP\r\n";
    // The 21 bytes of the greeting arrive as reads of 5 and 16, so the reply line is complete only
    // after the second. Raw reads contain their own line end, unlike the pieces made by line.
    seed("smtp", QByteArray(1, char(5)) + greeting.left(5) + char(greeting.size() - 5) +
                     greeting.mid(5) + line("250 ok"));
}

void scriptNameSeeds()
{
    // The whole input is the name, with no selector in front. The list mixes plain and nested
    // names with absolute ones, steps to the parent folder, doubled slashes and single dots.
    for (const char *name : {"script.log", "sub/deeper/a.txt", "out/x", "dangling", "sub/up/x",
                             "sub/in/x", "loop/x", "../x", "/etc/passwd", "./a//b/../c", "sub/./in"})
        seed("scriptnames", QByteArray(name));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_makecorpus <corpus folder>\n");
        return 2;
    }
    // Has to run before any seed function: the main fuzz console is built from the loaded
    // dictionaries, and the containers and journals are written in the program folder that is set
    // up here.
    fuzzsupport::init(&argc, &argv);
    outRoot = QString::fromLocal8Bit(argv[1]);
    containerSeeds();
    configSeeds();
    sideFileSeeds();
    journalSeeds();
    canalSeeds();
    canalControlSeeds();
    tcpFrameSeeds();
    answerSeeds();
    keyServiceSeeds();
    hubRequestSeeds();
    hubWebSeeds();
    accessSeeds();
    canalServerSeeds();
    modemSeeds();
    smtpSeeds();
    scriptNameSeeds();
    return 0;
}
