#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>

// What an emulated С2000М console holds and what it reports. Element numbers follow the
// console: device address × 256 + unit.

// One С2000-2 key as the key tool sees it; stored in the controller as a 16-byte record
// (code bytes reversed, type, level, valid-from and valid-to day, month, year - 2000).
struct EmuKey
{
    QByteArray code; // key tool order, cut or padded to 8 bytes when stored
    quint8 type = 0;
    quint8 level = 0;
    QDate validFrom; // invalid: no validity period (six 0xFF date bytes)
    QDate validTo;

    QByteArray toRecord() const;
    static EmuKey fromRecord(const QByteArray &record);
};

struct EmuDevice
{
    quint8 address = 0;
    quint8 type = 0;
    quint16 version = 0;
    bool answers = true; // false: listed by the console, but its commands end in "no answer"
    QByteArray state;    // the device's own state codes (a read of unit 0)
    QMap<quint8, QByteArray> zones;  // unit -> state codes
    QMap<quint8, quint8> relays;     // unit -> state
    QMap<quint8, quint8> readers;    // unit -> state
    QMap<quint8, quint8> exits;      // unit -> state
    QMap<quint8, quint8> analog;     // unit -> raw analog value (unit 0: the device's own)
    QMap<quint8, quint64> counters;  // unit -> counter (6 bytes in answers)
    QMap<quint8, quint32> intervals; // unit -> interval (4 bytes)
    QMap<quint8, quint8> dust;       // unit -> dust level

    // С2000-2 (type 16): key records by index from 1, the key count and capacity. Records
    // beyond the count are kept, as a controller keeps them, until overwritten.
    QMap<quint16, QByteArray> keyRecords;
    quint16 keyCount = 0;
    quint16 keyCapacity = 4096;
    QMap<quint8, quint8> parameters; // other controller parameters (0x2A ...)
    quint16 appendCursor = 0;        // next record of a 0xFFFF write; 0: after the count
    QDateTime clockSet;              // the last time the clock command set (controller line)

    void setKeys(const QList<EmuKey> &keys); // records 1..n and the count n
    QList<EmuKey> keys() const;              // records 1..keyCount
};

struct EmuConsole
{
    quint8 address = 1;
    quint8 typeByte = 0; // first byte of the version answer
    quint16 version = 205;
    qint64 clockOffset = 0;    // console clock minus host clock, seconds
    bool commandEvents = true; // zone arm (2) / disarm (0) commands report events 24 / 109
    QMap<quint8, EmuDevice> devices;
    QMap<quint16, QList<quint16>> partitions; // partition -> zone elements (other1 of events)
};

// One event record to produce. length is the record length n (10 to 21, or more); the fields
// are placed where that length carries them, the rest is zero.
struct EmuEvent
{
    int length = 12;
    quint8 kind = 4; // 2 or 4
    quint8 device = 0;
    quint8 code = 0;
    quint8 unit = 0;
    quint16 other1 = 0;
    quint16 other2 = 0;
    QByteArray key;      // lengths 20 and 21: 8 key bytes
    QDateTime time;      // invalid: the console's clock when the event is produced
    bool noDate = false; // hour bit 7 and year 0
    bool noTime = false; // hour bit 6 and minute 0
};

// The data part of an event record (d[0] = kind ... six time bytes).
QByteArray makeEventRecord(const EmuEvent &event, const QDateTime &consoleTime);

// One step of a script. Steps run in order; a step with a count ends when its count of
// frames (addressed to its console) has been used up, a wait when its time has passed.
struct EmuStep
{
    enum Kind {
        Event,       // queue event (count copies); data: a raw record instead when not empty
        Wait,        // ms: nothing happens for that long
        Silent,      // count: frames get no answer
        Busy,        // count: answers carry the busy bit (0x82, 0x84, 0x88)
        Corrupt,     // count: answers go out with a broken checksum
        Reply,       // count: answers replaced by frames of `type` with `data` (sequence echoed)
        Lag,         // ms: every later answer is sent that much later (0 ends it)
        Garbage,     // data: bytes sent in front of the next answer
        BadHead,     // count: answers go out with a damaged converter head (UDP with head)
        NoResult,    // count: accepted commands produce no result
        RefuseWrite, // count: key record writes are answered as failed
        Pass,        // count: frames answered as usual (to place a later step)
        Foreign,     // count: answers follow a valid frame from address `type` (controller
                     // line; 0: the answering address + 1)
    };
    Kind kind = Event;
    quint8 console = 0; // 0: the first console
    int count = 1;
    int ms = 0;
    quint8 type = 0;
    QByteArray data;
    EmuEvent event;
};

// A frame the emulator received (any address).
struct EmuFrame
{
    quint8 address = 0;
    quint8 sequence = 0;
    quint8 type = 0;
    QByteArray data; // data part, empty for frames without one
    qint64 atNs = 0; // receive time on the site's clock
};

// A command (type 7) a console received. word is group × 256 + code; for group 9 the code is
// data[3] and device is data[2].
struct EmuCommand
{
    quint8 console = 0;
    quint8 sequence = 0;
    quint8 counter = 0;
    quint16 word = 0;
    quint8 device = 0;
    QByteArray data;
};

struct EmuCounters
{
    int frames = 0; // valid frames addressed to the console
    int polls = 0;
    int acks = 0; // acknowledges that matched the outstanding data frame
    int commands = 0;
    int answers = 0;    // frames sent back
    int dataFrames = 0; // data frames sent, repeats included
    int repeats = 0;    // data frames sent again because no acknowledge came
};

Q_DECLARE_METATYPE(EmuFrame)
Q_DECLARE_METATYPE(EmuCommand)
