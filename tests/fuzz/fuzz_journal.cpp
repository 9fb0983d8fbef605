// The journals on record files and name tables as a crash, a full disk or another program may
// have left them: files of unequal lengths, odd sizes, damaged tables. Every field and text of
// every record reads without fault, and the journals still take new records that read back
// as written.

#include "server/journal/zuvivalarms.h"
#include "server/journal/zuvivevents.h"
#include "server/model/zuvivdata.h"
#include "server/model/zuvivpaswd.h"
#include "tests/fuzz/fuzzsupport.h"
#include "tests/support/fixturewriter.h"

#include <array>

// Each input is turned into a fresh journal folder of record files, name tables and treated files,
// and an event journal and an alarm journal are then opened over it. Both are read end to end,
// take new records, and are read again with those in place. The console data and the key holders
// are built once and shared by all runs, while the folder and the journals belong to a single run.
// Any broken promise ends in an abort; most getters are called only to prove that they return.
MORV_FUZZ_INIT

namespace {

constexpr quint16 consoleNumber = 0x0105; // a second-level folder: A001-P005

struct JournalFile
{
    const char *name;
    quint8 containerType; // 0: a record file written as it comes
};

// The selector byte picks an entry by its remainder modulo 32, so the order is part of the input
// format: moving an entry changes what saved inputs mean. Selector 10 gives etPaswd.bin in a 0x88
// container, and 0xEF (239) gives entry 15, aEvent.bin.
constexpr std::array<JournalFile, 32> files = {{
    {"eCDate.bin", 0},       {"eDate.bin", 0},         {"eFlags.bin", 0},
    {"eEvent.bin", 0},       {"eDevice.bin", 0},       {"eUnit.bin", 0},
    {"eOther1.bin", 0},      {"eOther2.bin", 0},       {"eTimeStamp.bin", 0},
    {"ePaswd.bin", 0},       {"etPaswd.bin", 0x88},    {"etName.bin", 0x89},
    {"aCDate.bin", 0},       {"aDate.bin", 0},         {"aFlags.bin", 0},
    {"aEvent.bin", 0},       {"aDevice.bin", 0},       {"aUnit.bin", 0},
    {"aOther1.bin", 0},      {"aOther2.bin", 0},       {"aTimeStamp.bin", 0},
    {"aMark.bin", 0},        {"aLevel.bin", 0},        {"aReasons.bin", 0},
    {"aMeasures.bin", 0},    {"aDateR.bin", 0},        {"aDateM.bin", 0},
    {"aOperatorR.bin", 0},   {"aOperatorM.bin", 0},    {"atOperator.bin", 0x84},
    {"atReasons.bin", 0x82}, {"atMeasures.bin", 0x83},
}};

// Built on the first call and kept static, because the journals are handed its address. The
// fixture passes through its payload form, so the data comes from the same reader that parses a
// configuration.
ZuvivData &consoleData()
{
    static ZuvivData data = [] {
        ConsoleFixture f(consoleNumber);
        f.device(1, 4, 210, QStringLiteral("С2000-4"), 1)
            .zone(1, 1, QStringLiteral("Дверь"), 1)
            .zone(1, 2, QStringLiteral("Окно"), 2)
            .relay(1, 1, QStringLiteral("Сирена"))
            .reader(1, 1, QStringLiteral("Вход"))
            .device(2, 16, 125, QStringLiteral("С2000-2"))
            .reader(2, 1, QStringLiteral("Проход"))
            .partition(1, QStringLiteral("Склад"))
            .partition(2, QStringLiteral("Офис"))
            .customEvent(1, 0, 3, QStringLiteral("Своё"), 8);
        ZuvivData d;
        d.readConfigPayload(f.configPayload());
        return d;
    }();
    return data;
}

// The one key code here is the one the run later adds an event with, so that the lookup has a
// match: user number 7, who has a name.
ZuvivPaswd &passwords()
{
    static ZuvivPaswd p = [] {
        ZuvivPaswd t;
        t.keyCodes.insert(QByteArray::fromHex("0102030405060708"), 7);
        t.userNames.insert(7, QStringLiteral("Иванов"));
        return t;
    }();
    return p;
}

// Record indexes worth reading: before the first, the first ones, the last ones and past the
// end (reading thousands of records costs time and finds nothing more).
QList<int> indexes(int count)
{
    // An empty journal gives -1, 0 and 1; 100 records give -1 to 39 and 92 to 101. Up to 48
    // records nothing is skipped, and the list never exceeds 51 entries.
    QList<int> list;
    for (int n = -1; n <= count + 1; ++n) {
        if (n < 40 || n >= count - 8)
            list.append(n);
    }
    return list;
}

void readAll(ZuvivEvents &events, ZuvivAlarms &alarms)
{
    // The casts give both pointers one type, which the braced list needs, and limit this loop to
    // what the two journals have in common.
    for (ZuvivEvent *j : {static_cast<ZuvivEvent *>(&events), static_cast<ZuvivEvent *>(&alarms)}) {
        const int count = int(j->getCount());
        for (int n : indexes(count)) {
            (void)j->isClassBit0(n);
            (void)j->hasZone(n);
            (void)j->isClassBit3Off(n);
            (void)j->isClassBit3On(n);
            (void)j->isClassBit5(n);
            (void)j->isFlagBit3or4(n);
            (void)j->getKind(n);
            (void)j->getKindValue(n);
            (void)j->getDevUnit(n);
            (void)j->getPart(n);
            (void)j->getCDateText(n);
            (void)j->getCTimeText(n);
            (void)j->getDateText(n);
            (void)j->getTimeText(n);
            (void)j->getEventText(n);
            (void)j->getPartText(n);
            (void)j->getDescr(n);
            (void)j->getAddr(n);
            // The block must have its full size even for the indexes before the first record and
            // past the last.
            if (j->readBlock(n).size() != j->recordSize())
                std::abort();
        }
        // A range read across both ends gives each record as it reads alone.
        const int first = qMax(count - 40, 0) - 2;
        // With 100 records this reads 58 to 102, three past the end; with none it reads -2 to 42.
        // Only journals of up to 41 records are crossed at the front too.
        const QByteArray range = j->readBlocks(first, 45);
        for (int i = 0; i < 45; ++i) {
            // A range that came back too short fails here as well, since mid() then yields fewer
            // bytes than a single record has.
            if (range.mid(qint64(i) * j->recordSize(), j->recordSize()) != j->readBlock(first + i))
                std::abort();
        }
        (void)j->getTimeStamp();
        (void)j->getStamp8();
        (void)j->getStamp16();
    }
    for (int n : indexes(int(events.getCount()))) {
        (void)events.getUser(n);
        (void)events.getZoneName(n);
        (void)events.getPaswdText(n);
    }
    for (int n : indexes(int(alarms.getCount()))) {
        (void)alarms.getReasonText(n);
        (void)alarms.getMeasureText(n);
        (void)alarms.getOperatorRText(n);
        (void)alarms.getOperatorMText(n);
        (void)alarms.getDateR(n);
        (void)alarms.getDateM(n);
        (void)alarms.findAlarm(n, QStringLiteral("Петров"), 3);
        (void)alarms.isTreated(0, n);
        if (alarms.readAlarmBlock(n).size() != ZuvivAlarms::alarmBlockSize ||
            alarms.readAlarmBlock2(n).size() != ZuvivAlarms::alarmBlockSize)
            std::abort();
    }
    (void)alarms.readTreated(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString root = fuzzsupport::programDir().path() + QStringLiteral("/Journals");
    // Files left by the previous input would make the result depend on the order of runs, and a
    // failure could not be repeated from its input alone.
    QDir(root).removeRecursively();
    const QString folder = ZuvivEvent::journalDir(root, consoleNumber);
    QDir().mkpath(folder);

    fuzzsupport::Input input(data, size);
    while (!input.empty()) {
        const quint8 which = input.u8();
        const quint16 lengthWord = input.u16();
        // The low 11 bits are the length, 0 to 2047, and bit 15 is kept for the container choice
        // below. A word of 0x8010 asks for 16 bytes and, for a table, writes them raw.
        const QByteArray bytes = input.bytes(lengthWord & 0x7FF);
        // Selectors from 0xF0 up bypass the table and name a treated file by their low four bits:
        // 0xF3 becomes aTreated-003.bin.
        const bool treated = which >= 0xF0;
        const QString name =
            treated ? QStringLiteral("aTreated-%1.bin").arg(which & 0x0F, 3, 10, QLatin1Char('0'))
                    : QLatin1String(files[which % files.size()].name);
        const quint8 type = treated ? 0 : files[which % files.size()].containerType;
        // Wrapping the payload lets inputs reach the table parser without having to hit on a valid
        // header. Bit 15 turns this off, so that damaged containers are tried too.
        if (type != 0 && !(lengthWord & 0x8000)) {
            // The bytes are a table's payload, in a sound container.
            bindata::saveBinFile(folder + name, type, bytes, 1);
        } else {
            fuzzsupport::writeFile(folder + name, bytes);
        }
    }

    ZuvivEvents events;
    ZuvivAlarms alarms;
    for (ZuvivEvent *j : {static_cast<ZuvivEvent *>(&events), static_cast<ZuvivEvent *>(&alarms)}) {
        // The root has to be set before openJournal, which is given a console number but no path.
        j->setJournalRoot(root);
        j->setSyncOnAdd(false);
    }
    events.setPaswd(&passwords());
    events.openJournal(&consoleData(), false, consoleNumber);
    alarms.openJournal(&consoleData(), true, consoleNumber);

    readAll(events, alarms);

    // New records land behind the last counted one and read back whole.
    const JournalRecord record{0x5A4B3C2D, JournalFlag::KeyCode | JournalFlag::Part, 3, 1, 1, 2,
                               0x0102};
    // Records count from zero, so the old count is the index of the record about to be added.
    const quint32 before = events.getCount();
    QString name;
    events.addConsoleEvent(record, QByteArray::fromHex("0102030405060708"), name);
    // The fields are read back separately at one index, so a column whose file had a different
    // length or a partial record at its end must still line up with the others.
    if (events.getCount() != before + 1 || events.getDate(int(before)) != record.date ||
        events.getEvent(int(before)) != record.event ||
        events.fFlags.readRecord(int(before)) != record.flags ||
        events.getOther2(int(before)) != record.other2)
        std::abort();
    (void)events.getUser(int(before));
    (void)events.getPaswdText(int(before));
    QString other = QStringLiteral("Сидоров");
    // This event has no key code and brings a person's name instead. Its fields are not compared;
    // the last readAll only has to get through it.
    events.addConsoleEvent({0, JournalFlag::OperatorFound, 3, 0, 0, 0, 0}, {}, other);

    const quint32 alarmBefore = alarms.getCount();
    // addEvent must stay the first operand: it returns the new record's index, and the later
    // operands look at the journal after the addition.
    if (alarms.addEvent(record) != alarmBefore || alarms.getCount() != alarmBefore + 1 ||
        alarms.getDev(int(alarmBefore)) != record.device)
        std::abort();
    const quint16 reason = alarms.getNameNumber(ZuvivAlarms::Reasons, QStringLiteral("Ложная"));
    const quint16 op = alarms.getNameNumber(ZuvivAlarms::Operators, QStringLiteral("Петров"));
    alarms.setReason(int(alarmBefore), reason, op, 2, 1700000000000);
    alarms.setMeasure(int(alarmBefore), reason, op, 2, 1700000000000);
    alarms.setTreated(0, int(alarmBefore), 1700000000000);
    // The operator's number can come back as 0, and then the alarm is not required to show an
    // operator or to count as treated.
    if (op != 0 &&
        (!alarms.hasReasonOperator(int(alarmBefore)) || !alarms.isTreated(0, int(alarmBefore))))
        std::abort();
    // The second pass covers the added records and the reason, measure and treated mark just set,
    // on top of whatever damage the files started with.
    readAll(events, alarms);
    return 0;
}
