/*
 * Turns one request into a device's answer, both as bare bytes from the code on; addressing,
 * length and CRC are left to the caller. The key commands work directly on the passed device: its
 * key count, parameters, records and append cursor change at once and are seen by the next
 * request. An empty result means no answer.
 */
#include "tests/support/emulator/controllercommands.h"

namespace {

quint8 at(const QByteArray &data, qsizetype i)
{
    // A request cut short reads as zeros here, so the command code can index without checking
    // lengths.
    return i < data.size() ? quint8(data[i]) : 0;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

QByteArray deviceInfoAnswer(const EmuDevice &device)
{
    return bytes({0x0E, device.type, device.version & 0xFF, device.version >> 8});
}

QByteArray controllerKeyAnswer(EmuDevice &dev, const QByteArray &command, int *refuseWrite)
{
    const quint8 code = at(command, 0);
    const quint8 p = at(command, 1);
    switch (code) {
    case 0x05: { // one-byte parameter read (version 102 keeps the key count in 0x2E/0x2F)
        quint8 value = dev.parameters.value(p);
        // Both bytes come from the same keyCount that 0x3F and 0x3D use, so the two ways of access
        // agree: a count of 0x0105 reads as 05 here and 01 from 0x2F.
        if (p == 0x2E)
            value = dev.keyCount & 0xFF;
        else if (p == 0x2F)
            value = dev.keyCount >> 8;
        return bytes({0x06, p, value});
    }
    case 0x09: { // one-byte parameter write: 09 P 00 V
        const quint8 value = at(command, 3);
        if (p == 0x2E)
            dev.keyCount = quint16((dev.keyCount & 0xFF00) | value);
        else if (p == 0x2F)
            dev.keyCount = quint16((dev.keyCount & 0x00FF) | (value << 8));
        else
            dev.parameters[p] = value;
        dev.appendCursor = 0;
        return bytes({0x06, p, value});
    }
    case 0x3F: // parameter read; 0x28 is the key count and capacity
        if (p == 0x28)
            return bytes({0x3E, 0x28, dev.keyCount & 0xFF, dev.keyCount >> 8,
                          dev.keyCapacity & 0xFF, dev.keyCapacity >> 8});
        return bytes({0x3E, p, dev.parameters.value(p)});
    case 0x3D: { // parameter write: 3D P lo hi
        const quint8 lo = at(command, 2);
        const quint8 hi = at(command, 3);
        if (p == 0x28) {
            dev.keyCount = quint16(lo | (hi << 8));
            dev.appendCursor = 0;
        } else {
            dev.parameters[p] = lo;
        }
        return bytes({0x3E, p, lo, hi});
    }
    case 0x1D: { // key record read: 1D 00 ilo ihi
        const quint16 index = quint16(at(command, 2) | (at(command, 3) << 8));
        // A record that was never written reads as 16 zero bytes, so the answer keeps its length.
        return bytes({0x1E, 0x0C}) + dev.keyRecords.value(index, QByteArray(16, '\0'));
    }
    case 0x25: { // key record write: 25 0C nlo nhi + 16 bytes; 0xFFFF appends
        const quint16 n = quint16(at(command, 2) | (at(command, 3) << 8));
        quint16 index = n;
        if (n == 0xFFFF) {
            // A cursor of 0 means no append is under way. With a count of 5 the first append goes
            // to record 6 and the next to 7; keyCount itself stays 5 until it is written.
            index = dev.appendCursor ? dev.appendCursor : quint16(dev.keyCount + 1);
            dev.appendCursor = quint16(index + 1);
        }
        const bool refused = refuseWrite && *refuseWrite > 0;
        if (refused)
            --*refuseWrite;
        // 20 bytes are the four-byte header and the 16-byte record. Records are numbered from 1 up
        // to and including the capacity.
        const bool ok =
            !refused && p == 0x0C && command.size() >= 20 && index >= 1 && index <= dev.keyCapacity;
        if (ok)
            dev.keyRecords[index] = command.mid(4, 16);
        return bytes({0x26, ok ? 1 : 0});
    }
    case 0x17:
        dev.appendCursor = 0;
        return bytes({0x18, 0, 0});
    default:
        return {};
    }
}
