#include "server/polling/orionproframe.h"

quint8 crc8(const char *data, qsizetype size, quint8 crc)
{
    for (qsizetype i = 0; i < size; ++i)
        crc = crc8Table[quint8(crc ^ quint8(data[i]))];
    return crc;
}

quint16 crc16(const char *data, qsizetype size, quint16 crc)
{
    for (qsizetype i = 0; i < size; ++i)
        crc = quint16((crc >> 8) ^ crc16Table[(crc ^ quint8(data[i])) & 0xFF]);
    return crc;
}

namespace {

void appendStuffed(QByteArray &out, const QByteArray &body)
{
    for (const char ch : body) {
        const quint8 b = quint8(ch);
        if (b == 0xFE) {
            out.append(char(0xFE));
            out.append(char(0x02));
        } else if (b == 0xFF) {
            out.append(char(0xFE));
            out.append(char(0x01));
        } else {
            out.append(ch);
        }
    }
}

// One step of the un-stuffing; escape carries the state between bytes.
inline void unstuffByte(QByteArray &out, quint8 b, bool &escape)
{
    if (b == 0xFE) {
        escape = true;
        return;
    }
    if (escape) {
        out.append(char(b == 0x01 ? 0xFF : 0xFE));
        escape = false;
    } else {
        out.append(char(b));
    }
}

bool allZero(const QByteArray &a, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i <= to; ++i) {
        if (a[i] != 0)
            return false;
    }
    return true;
}

} // namespace

QByteArray frameEscape(const QByteArray &header, const QByteArray &data)
{
    QByteArray body = header;
    body.append(char(crc8(header)));
    if (!data.isEmpty()) {
        // N is one byte: a longer data part would go out with a length that lies.
        const QByteArray d = data.left(255);
        QByteArray part;
        part.reserve(d.size() + 1);
        part.append(char(quint8(d.size())));
        part.append(d);
        const quint16 crc = crc16(part);
        body.append(part);
        body.append(char(crc & 0xFF));
        body.append(char(crc >> 8));
    }
    QByteArray out;
    out.reserve(body.size() * 2 + 1);
    out.append(char(orionpro::startByte));
    appendStuffed(out, body);
    return out;
}

QByteArray frameUnescape(const QByteArray &stuffed)
{
    QByteArray out;
    out.reserve(stuffed.size());
    bool escape = false;
    for (const char ch : stuffed)
        unstuffByte(out, quint8(ch), escape);
    return out;
}

QByteArray OrionProFrame::header(quint8 address, quint8 sequence, quint8 type)
{
    QByteArray h(3, Qt::Uninitialized);
    h[0] = char(address);
    h[1] = char(sequence);
    h[2] = char(type);
    return h;
}

QByteArray OrionProFrame::poll(quint8 address)
{
    return frameEscape(header(address, 0, orionpro::TypePoll));
}

QByteArray OrionProFrame::ack(quint8 address, quint8 sequence)
{
    return frameEscape(header(address, sequence, orionpro::TypeAck));
}

QByteArray OrionProFrame::command(quint8 address, quint8 sequence, const QByteArray &data)
{
    return frameEscape(header(address, sequence, orionpro::TypeCommand), data);
}

OrionProReceiver::OrionProReceiver(FrameHandler handler) : onFrame(std::move(handler)) {}

void OrionProReceiver::clear()
{
    rawBuffer.clear();
    frameBuffer.clear();
    escapePending = false;
    headerFound = false;
    dataValid = false;
    dataExpected = false;
}

// Only the front of frameBuffer depends on where rawBuffer starts (a byte's meaning depends on
// the byte before it alone), so dropping one raw byte is patched there instead of un-stuffing
// the rest again: that made a chunk of junk cost its length squared (seconds for one
// datagram of 64 KB, with the poller stuck meanwhile).
void OrionProReceiver::dropFirstRawByte()
{
    const quint8 first = quint8(rawBuffer.at(0));
    rawBuffer.remove(0, 1);
    if (rawBuffer.isEmpty()) {
        frameBuffer.clear();
        escapePending = false;
        return;
    }
    if (first != orionpro::escapeByte) {
        frameBuffer.remove(0, 1); // the byte it stood for
        return;
    }
    // It escaped the next byte, which now stands for itself (an escape byte stands for nothing).
    const quint8 next = quint8(rawBuffer.at(0));
    if (next != orionpro::escapeByte)
        frameBuffer[0] = char(next);
}

void OrionProReceiver::feed(const QByteArray &chunk)
{
    rawBuffer.append(chunk);
    for (const char ch : chunk)
        unstuffByte(frameBuffer, quint8(ch), escapePending);

    if (!headerFound) {
        for (;;) {
            if (frameBuffer.size() < 4)
                return;
            // A 0xFF on the line is always a start byte, never an address: without this a
            // start byte whose CRC-8 with the address and sequence happens to equal the type
            // byte passes for a header and the real frame behind it is lost.
            if (quint8(rawBuffer.at(0)) == orionpro::startByte) {
                dropFirstRawByte();
                continue;
            }
            if (!allZero(frameBuffer, 0, 3) &&
                crc8(frameBuffer.constData(), 3) == quint8(frameBuffer[3])) {
                headerFound = true;
                if ((quint8(frameBuffer[2]) & 0x7F) != orionpro::TypeData) {
                    if (onFrame)
                        onFrame();
                    return;
                }
                dataExpected = true;
                break;
            }
            dropFirstRawByte();
        }
    }

    if (!dataExpected)
        return;
    if (frameBuffer.size() < 5)
        return;
    const qsizetype n = quint8(frameBuffer[4]);
    if (frameBuffer.size() < n + 7)
        return;
    const quint16 crc = crc16(frameBuffer.constData() + 4, n + 1);
    const quint16 sent = quint16(quint8(frameBuffer[n + 5]) | (quint8(frameBuffer[n + 6]) << 8));
    if (!allZero(frameBuffer, 4, n + 6) && crc == sent) {
        dataValid = true;
        if (onFrame)
            onFrame();
        return;
    }
    // Rejected: resynchronise one stuffed byte further on with the next chunk.
    headerFound = false;
    dataExpected = false;
    dropFirstRawByte();
}

QByteArray OrionProReceiver::data() const
{
    if (!dataValid || frameBuffer.size() < 5)
        return {};
    const qsizetype n = quint8(frameBuffer[4]);
    return frameBuffer.mid(5, n);
}
