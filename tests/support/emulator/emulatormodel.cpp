/*
 * Turns keys and events of the emulated devices into fixed-layout byte records, and key records
 * back into keys. A device's key list goes through toRecord into the record map under indices from
 * 1, and reading the list decodes the records up to the count. Event records are built by length:
 * the middle fields depend on it, while the time fills the last six bytes.
 */
#include "tests/support/emulator/emulatormodel.h"

namespace {

// Writes three bytes at offset, so the record must already be long enough: 2025-03-07 becomes 07
// 03 19.
void putDate(QByteArray &record, int offset, const QDate &date)
{
    record[offset] = char(date.day());
    record[offset + 1] = char(date.month());
    record[offset + 2] = char(quint8(date.year() - 2000));
}

QDate dateAt(const QByteArray &record, int offset)
{
    const quint8 day = quint8(record[offset]);
    const quint8 month = quint8(record[offset + 1]);
    const quint8 year = quint8(record[offset + 2]);
    // Just the full FF FF FF triple means no date.
    if (day == 0xFF && month == 0xFF && year == 0xFF)
        return {};
    // A zero day or month is read as 1, so the 00 00 30 that toRecord writes for a missing end
    // comes back as 2048-01-01, not as an invalid date.
    return QDate(2000 + year, month ? month : 1, day ? day : 1);
}

void putLe16(QByteArray &d, int offset, quint16 v)
{
    d[offset] = char(v & 0xFF);
    d[offset + 1] = char(v >> 8);
}

} // namespace

QByteArray EmuKey::toRecord() const
{
    QByteArray record(16, '\0');
    const QByteArray fitted = code.left(8) + QByteArray(qMax(0, 8 - int(code.size())), '\0');
    for (int i = 0; i < 8; ++i)
        record[i] = fitted[7 - i];
    record[8] = char(type);
    record[9] = char(level);
    if (validFrom.isValid()) {
        putDate(record, 10, validFrom);
        if (validTo.isValid())
            putDate(record, 13, validTo);
        else
            record[15] = char(0x30); // what the key tool writes for a missing end

    } else {
        for (int i = 10; i < 16; ++i)
            record[i] = char(0xFF);
    }
    return record;
}

EmuKey EmuKey::fromRecord(const QByteArray &record)
{
    EmuKey key;
    const QByteArray r = record.left(16) + QByteArray(qMax(0, 16 - int(record.size())), '\0');
    key.code.resize(8);
    for (int i = 0; i < 8; ++i)
        key.code[i] = r[7 - i];
    key.type = quint8(r[8]);
    key.level = quint8(r[9]);
    key.validFrom = dateAt(r, 10);
    key.validTo = dateAt(r, 13);
    return key;
}

void EmuDevice::setKeys(const QList<EmuKey> &keys)
{
    keyRecords.clear();
    // Index 0 is never used.
    for (int i = 0; i < keys.size(); ++i)
        keyRecords.insert(quint16(i + 1), keys[i].toRecord());
    keyCount = quint16(keys.size());
}

QList<EmuKey> EmuDevice::keys() const
{
    QList<EmuKey> result;
    // An index without a record decodes from 16 zero bytes.
    for (int i = 1; i <= keyCount; ++i)
        result.append(EmuKey::fromRecord(keyRecords.value(quint16(i), QByteArray(16, '\0'))));
    return result;
}

QByteArray makeEventRecord(const EmuEvent &event, const QDateTime &consoleTime)
{
    // Ten bytes are the least that hold four leading bytes and six time bytes.
    const int n = qBound(10, event.length, 255);
    QByteArray d(n, '\0');
    d[0] = char(event.kind);
    d[1] = char(event.device);
    d[2] = char(event.code);
    d[3] = char(event.unit);
    const QByteArray key = event.key.left(8) + QByteArray(qMax(0, 8 - int(event.key.size())), '\0');
    switch (n) {
    case 11:
        d[4] = char(event.other2);
        break;
    case 12:
        putLe16(d, 4, event.other1);
        break;
    case 13:
        d[4] = char(event.other2);
        putLe16(d, 5, event.other1);
        break;
    // Only this length carries both bytes of other2; 0x0156 gives 56 01 here but just 56 at
    // lengths 11, 13 and 21.
    case 14:
        putLe16(d, 4, event.other2);
        putLe16(d, 6, event.other1);
        break;
    case 20:
        d.replace(4, 8, key);
        putLe16(d, 12, event.other1);
        break;
    case 21:
        d[4] = char(event.other2);
        d.replace(5, 8, key);
        putLe16(d, 13, event.other1);
        break;
    default:
        break;
    }
    const QDateTime t = event.time.isValid() ? event.time : consoleTime;
    quint8 hour = quint8(t.time().hour());
    quint8 minute = quint8(t.time().minute());
    quint8 year = quint8(t.date().year() - 2000);
    // A kind-4 record marks a missing date by year 0 (and a missing time by minute 0 too);
    // a kind-2 record carries the marks in the hour byte.
    if (event.noDate) {
        year = 0;
        if (event.kind != 4)
            hour |= 0x80;
    }
    if (event.noTime) {
        minute = 0;
        // With both marks on kind 4 the hour keeps its value: 14:07:09 gives 0e 00 09.
        if (event.kind != 4 || !event.noDate)
            hour |= 0x40;
    }
    // Counting back from the end serves all lengths alike.
    d[n - 6] = char(hour);
    d[n - 5] = char(minute);
    d[n - 4] = char(t.time().second());
    d[n - 3] = char(t.date().day());
    d[n - 2] = char(t.date().month());
    d[n - 1] = char(year);
    return d;
}
