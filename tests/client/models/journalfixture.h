#pragma once

// Real client journals for the model tests: console event and alarm journals in a temporary
// program folder, filled through the blocks the link hands them, merged by the real merged
// journals. The dictionary tables are set here so that every kind, class and colour is known.

#include "client/link/zuvivalarms.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivevents.h"
#include "client/link/zuvivstatic.h"
#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "server/model/packeddatetime.h"
#include "server/model/zuvivdata.h"
#include "server/service/morvconstants.h"
#include "tests/client/link/journaltesthelpers.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <map>
#include <memory>

namespace journalfixture {

// Event codes of the fixture with their kind and class.
enum Code : quint8 {
    Alarm = 1,      // kind 2, alarm, zone
    Fire = 2,       // kind 1, alarm, zone
    Fault = 3,      // kind 3, zone
    PartArmed = 4,  // kind 4, partition
    ZoneArmed = 5,  // kind 5, zone
    Service = 6,    // kind 6
    Techno = 7,     // kind 7
    RelayOn = 9,    // kind 9, relay
    Brown = 27,     // kind 3: shown brown in modes 1 and 2
    Access = 32,    // kind 8, reader, access zone
    Odd = 40,       // kind 10: no colour pair, any kind filter passes it
    Plain = 41,     // kind 0
    Hidden = 0,     // alarm records with code 0 are never merged
};

inline void setDictionaries()
{
    namespace C = EventClassBit;
    eventNames = {{Alarm, "Тревога"},          {Fire, "Пожар"},
                  {Fault, "Неисправность"},    {PartArmed, "Взятие раздела"},
                  {ZoneArmed, "Взятие ШС"},    {Service, "Служебное"},
                  {Techno, "Технологическое"}, {RelayOn, "Включение реле"},
                  {Brown, "Сброс тревоги"},    {Access, "Доступ предоставлен"},
                  {Odd, "Особое"},             {Plain, "Простое"}};
    eventGroups = {{Alarm, 2},   {Fire, 1},    {Fault, 3},   {PartArmed, 4},
                   {ZoneArmed, 5}, {Service, 6}, {Techno, 7}, {RelayOn, 9},
                   {Brown, 3},   {Access, 8},  {Odd, 10},   {Plain, 0}};
    EventClass = {{Alarm, quint8(C::Alarm | C::HasZone | C::UnitIsZone)},
                  {Fire, quint8(C::Alarm | C::HasZone | C::UnitIsZone)},
                  {Fault, quint8(C::HasZone | C::UnitIsZone)},
                  {PartArmed, C::MayHavePart},
                  {ZoneArmed, quint8(C::HasZone | C::UnitIsZone)},
                  {RelayOn, C::UnitIsRelay},
                  {Brown, C::UnitIsZone},
                  {Access, quint8(C::HasZone | C::UnitIsReader)}};
    // The shipped colour pairs and colours.
    eventGroupColors = {{1, 0xA2}, {2, 0xA1}, {3, 0x3A}, {4, 0xA4}, {5, 0x54},
                        {6, 0xAB}, {7, 0xA3}, {8, 0xA9}, {9, 0xB6}};
    displayColors = {
        {1, QColor(Qt::red)},    {2, QColor(Qt::magenta)},   {3, QColor(Qt::yellow)},
        {4, QColor(Qt::green)},  {5, QColor(Qt::darkGreen)}, {6, QColor(Qt::blue)},
        {7, QColor(Qt::cyan)},   {8, QColor(150, 75, 0)},    {9, QColor(Qt::gray)},
        {10, QColor(Qt::black)}, {11, QColor(Qt::white)},    {12, QColor(255, 128, 0)},
    };
}

inline quint32 packed(int day, int hour, int minute, int second = 0)
{
    return dateTimeToPacked(QDateTime(QDate(2024, 3, day), QTime(hour, minute, second)));
}

struct Event
{
    quint32 date = 0;
    quint8 event = Plain;
    quint8 flags = 0;
    quint8 device = 0;
    quint8 unit = 0;
    quint16 other1 = 0;
    quint16 other2 = 0;
    quint16 user = 0;
};

struct AlarmEntry
{
    Event record;
    quint8 mark = 0; // reason, measure, their operators
    quint16 reason = 0;
    quint16 measure = 0;
    quint32 dateR = 0;
    quint32 dateM = 0;
    quint16 operatorR = 0;
    quint16 operatorM = 0;
};

class Journals
{
public:
    explicit Journals(int reorderDelay = 1)
    {
        if (!dir.isValid())
            return;
        setProgramFolder(dir.path());
        bindata::initTypeVersions();
        setDictionaries();
        QDir().mkpath(dir.path() + QStringLiteral("/Cache/Events"));
        mergedEvents = std::make_unique<ZuvivCEvents>();
        mergedAlarms = std::make_unique<ZuvivCAlarms>();
        mergedEvents->setReorderDelay(reorderDelay);
        mergedAlarms->setReorderDelay(reorderDelay);
    }

    ~Journals()
    {
        // The merged journals let go of the consoles first.
        mergedEvents.reset();
        mergedAlarms.reset();
        events.clear();
        alarms.clear();
    }

    QString folder() const { return dir.path(); }

    // The console's journals, opened and registered with the merged journals on first use;
    // its description is the path text the console column can show.
    ZuvivEvents *eventJournal(quint16 key)
    {
        open(key);
        return events[key].get();
    }
    ZuvivAlarms *alarmJournal(quint16 key)
    {
        open(key);
        return alarms[key].get();
    }

    // Appends through the link's block step; reception times keep counting up across calls
    // so that the merged order is the order of the calls.
    void append(quint16 key, const QList<Event> &list)
    {
        ZuvivEvents *journal = eventJournal(key);
        const qint32 first = qint32(journal->getCount());
        QList<QByteArray> blocks;
        for (const Event &e : list)
            blocks << journaltest::eventRecord(receptionTime(++reception), e.date, e.flags, e.event, e.device,
                                               e.unit, e.other1, e.other2, e.user);
        journal->blockReceived(first, blocks, qint32(journal->serverPosition() + list.size()));
    }

    void appendAlarms(quint16 key, const QList<AlarmEntry> &list)
    {
        ZuvivAlarms *journal = alarmJournal(key);
        const qint32 first = qint32(journal->getCount());
        QList<QByteArray> blocks;
        for (const AlarmEntry &a : list) {
            const Event &e = a.record;
            QByteArray columns(AlarmColumns::columnsSize, '\0');
            columns[0] = char(a.mark);
            columns[1] = char(1);
            qToLittleEndian<quint16>(a.reason, columns.data() + 2);
            qToLittleEndian<quint16>(a.measure, columns.data() + 4);
            qToLittleEndian<quint32>(a.dateR, columns.data() + 6);
            qToLittleEndian<quint32>(a.dateM, columns.data() + 10);
            qToLittleEndian<quint16>(a.operatorR, columns.data() + 14);
            qToLittleEndian<quint16>(a.operatorM, columns.data() + 16);
            blocks << journaltest::eventRecord(receptionTime(++reception), e.date, e.flags, e.event, e.device,
                                               e.unit, e.other1, e.other2, e.user)
                              .left(16) +
                          columns;
        }
        journal->recordsReceived(first, blocks);
    }

    // Marks console alarm n treated as the server's confirmation does.
    bool confirmTreated(quint16 key, qint32 n)
    {
        ZuvivAlarms *journal = alarmJournal(key);
        const qint64 previous = journal->treatedStamp();
        return journal->treatedChanged(previous, previous + 1, n);
    }

    // Waits for the reorders that registering consoles schedules.
    bool settle()
    {
        return QTest::qWaitFor(
            [this] { return !mergedEvents->isReorderPending() && !mergedAlarms->isReorderPending(); },
            5000);
    }

    std::unique_ptr<ZuvivCEvents> mergedEvents;
    std::unique_ptr<ZuvivCAlarms> mergedAlarms;

    // Reception times: one second apart from 1 April 2024.
    static quint32 receptionTime(int k)
    {
        return dateTimeToPacked(QDateTime(QDate(2024, 4, 1), QTime(0, 0)).addSecs(k));
    }

private:
    void open(quint16 key)
    {
        if (events.count(key))
            return;
        auto data = std::make_unique<ZuvivData>();
        data->config.pkuDescription = QStringLiteral("Пульт %1").arg(key & 0xFF);
        auto journal = std::make_unique<ZuvivEvents>();
        journal->openJournal(data.get(), false, key);
        journal->tableReceived(1, {{1, QStringLiteral("Иванов И.И.")},
                                   {2, QStringLiteral("Петров П.П.")},
                                   {3, QStringLiteral("Сидоров С.С.")}});
        auto alarm = std::make_unique<ZuvivAlarms>();
        alarm->openJournal(data.get(), true, key);
        alarm->setOperatorTable({{1, QStringLiteral("Оператор 1")}, {2, QStringLiteral("Оператор 2")}}, 1001);
        alarm->setReasonTable({{10, QStringLiteral("Ложная")}, {11, QStringLiteral("Проверка")}}, 1002);
        alarm->setMeasureTable({{20, QStringLiteral("Выезд группы")}, {21, QStringLiteral("Звонок")}}, 1003);
        mergedEvents->addJournal(key, journal.get());
        mergedAlarms->addJournal(key, alarm.get());
        consoles[key] = std::move(data);
        events[key] = std::move(journal);
        alarms[key] = std::move(alarm);
    }

    QTemporaryDir dir;
    int reception = 0;
    std::map<quint16, std::unique_ptr<ZuvivData>> consoles;
    std::map<quint16, std::unique_ptr<ZuvivEvents>> events;
    std::map<quint16, std::unique_ptr<ZuvivAlarms>> alarms;
};

// Console keys: server 1 consoles 2 and 3.
constexpr quint16 console12 = 0x0102;
constexpr quint16 console13 = 0x0103;

// One record of every kind, class and flag the tables and filters look at, over two consoles,
// in merged order.
inline QList<QPair<quint16, Event>> everyKind()
{
    return {
        {console12, {packed(5, 8, 0), Alarm, 0x08, 5, 3, 7, 0, 1}},
        {console13, {packed(5, 8, 5), PartArmed, JournalFlag::Part, 0, 0, 12, 0, 0}},
        {console12, {packed(5, 9, 0), Brown, 0, 2, 1, 0, 0, 0}},
        {console12, {packed(6, 10, 0), RelayOn, 0, 4, 2, 0, 1, 0}},
        {console13, {packed(6, 11, 0), Access, 0x10, 12, 3, 5, 0, 2}},
        {console12, {packed(7, 12, 0), Odd, JournalFlag::WholeDevice, 6, 1, 0, 0, 0}},
        {console12, {packed(7, 13, 0), Plain, 0, 0, 0, 0, 0, 0}},
        {console13, {packed(8, 14, 0), Fire, JournalFlag::DateMarked, 3, 1, 1, 0, 0}},
        {console12, {packed(8, 15, 0), Service, 0, 1, 0, 0, 0, 0}},
        {console12, {packed(9, 16, 0), Techno, 0, 1, 0, 0, 0, 0}},
        {console13, {packed(9, 17, 0), ZoneArmed, 0x08, 3, 2, 4, 0, 3}},
        {console12, {packed(10, 18, 0), Fault, 0, 5, 4, 9, 0, 0}},
    };
}

// Appends the records one by one, so the merged order is the list's order.
inline void fill(Journals &journals, const QList<QPair<quint16, Event>> &records)
{
    for (const auto &record : records)
        journals.append(record.first, {record.second});
}

} // namespace journalfixture
