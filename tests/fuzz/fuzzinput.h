#pragma once

// Typed values from the front of a fuzz input (running dry gives zeros, never a failure); used
// by the server's and the key tool's targets alike.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

// Typed values from the front of the input.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : data(data), size(size) {}

    bool empty() const { return pos >= size; }
    size_t left() const { return size - pos; }

    quint8 u8() { return pos < size ? data[pos++] : 0; }
    quint16 u16()
    {
        const quint16 low = u8();
        return quint16(low | (u8() << 8));
    }
    quint32 u32()
    {
        const quint32 low = u16();
        return low | (quint32(u16()) << 16);
    }
    bool flag() { return u8() & 1; }
    // n bytes (fewer when the input runs out).
    QByteArray bytes(size_t n)
    {
        n = qMin(n, left());
        QByteArray out(reinterpret_cast<const char *>(data + pos), qsizetype(n));
        pos += n;
        return out;
    }
    // A piece whose length is the next byte.
    QByteArray piece() { return bytes(u8()); }
    QByteArray rest() { return bytes(left()); }

private:
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
};

} // namespace fuzzsupport
