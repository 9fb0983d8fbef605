#pragma once

#include <QString>
#include <QtGlobal>

class ZuvivData;

// One event as a console answer or a link event hands it to a journal.
struct JournalRecord
{
    quint32 date = 0; // console date-time, packed
    quint8 flags = 0;
    quint8 event = 0;
    quint8 device = 0; // 0 = the console itself
    quint8 unit = 0;   // 0 = none
    quint16 other1 = 0;
    quint16 other2 = 0;
};

// Record flags as the journals read them.
namespace JournalFlag {
constexpr quint8 Part = 0x01;        // other1 holds a partition
constexpr quint8 UnitIsRelay = 0x02; // the unit is a relay output whatever the class says
constexpr quint8 OperatorFound = 0x08;
constexpr quint8 KeyCode = 0x10;
constexpr quint8 WholeDevice = 0x20; // address text shows the device only
constexpr quint8 TimeMarked = 0x40;
constexpr quint8 DateMarked = 0x80;
} // namespace JournalFlag

// Event class bits (the EventClass dictionary table).
namespace EventClassBit {
constexpr quint8 Alarm = 0x01;
constexpr quint8 MayHavePart = 0x02;
constexpr quint8 HasZone = 0x04;
constexpr quint8 UnitIsZone = 0x08;
constexpr quint8 UnitIsRelay = 0x10;
constexpr quint8 UnitIsReader = 0x20;
} // namespace EventClassBit

// The journal interface: what every user of a journal (console answers, request handling,
// scripts, the operator program's cached copies) works through. n is a record index.
class ZuvivIEvent
{
public:
    virtual ~ZuvivIEvent() = default;

    // Opens or creates the journal; returns its file-name prefix (folder + "e" or "a").
    virtual QString openJournal(ZuvivData *console, bool alarm, quint16 number) = 0;
    // Appends a record; returns its index.
    virtual quint32 addEvent(const JournalRecord &record) = 0;
    virtual quint16 getNumPKU() = 0;
    virtual QString getPath() = 0;
    virtual quint32 getCount() = 0;
    virtual bool isClassBit0(int n) = 0;
    virtual bool hasZone(int n) = 0;
    virtual bool isClassBit3Off(int n) = 0; // the unit is a zone
    virtual bool isClassBit3On(int n) = 0;  // the unit is a relay output
    virtual bool isClassBit5(int n) = 0;    // the unit is a reader
    virtual bool hasPart(int n) = 0;
    virtual bool isFlagBit3(int n) = 0;
    virtual bool isFlagBit4(int n) = 0;
    virtual bool isFlagBit3or4(int n) = 0;
    virtual bool isFlagBit5(int n) = 0;
    virtual bool isFlagBit7(int n) = 0;
    virtual bool isFlagBit6(int n) = 0;
    virtual quint8 getKind(int n) = 0; // custom event kind, 255 = none
    virtual quint32 getCDate(int n) = 0;
    virtual quint32 getDate(int n) = 0;
    virtual quint8 getEvent(int n) = 0;
    virtual quint8 getKindValue(int n) = 0; // event group, 0 = none
    virtual quint8 getEventClass(int n) = 0;
    virtual quint8 getDev(int n) = 0;
    virtual quint8 getUnit(int n) = 0;
    virtual quint16 getDevUnit(int n) = 0;
    virtual quint16 getPart(int n) = 0;
    virtual quint16 getOther1(int n) = 0;
    virtual quint16 getOther2(int n) = 0;
    virtual QString getCDateText(int n) = 0;
    virtual QString getCTimeText(int n) = 0;
    virtual QString getDateText(int n) = 0;
    virtual QString getTimeText(int n) = 0;
    virtual QString getEventText(int n) = 0;
    virtual QString getPartText(int n) = 0;
    virtual QString getDescr(int n) = 0;
    virtual QString getAddr(int n) = 0;
    virtual qint64 getTimeStamp() = 0; // creation of the journal, ms since 1970 UTC
};
