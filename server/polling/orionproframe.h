#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <functional>

// Orion Pro link of the С2000М console in computer mode: start byte 0xFF, then the stuffed
// body [address][sequence][type][CRC-8] and, for data frames, [N][data][CRC-16 low][high].

namespace orionpro {

constexpr quint8 startByte = 0xFF;
constexpr quint8 escapeByte = 0xFE;
constexpr quint8 busyBit = 0x80;

// Frame types (bits 0-6 of the type byte; bit 7 marks a busy console in answers).
enum FrameType : quint8 {
    TypePoll = 1,
    TypeNothingNew = 2,
    TypeData = 4,
    TypeAck = 5,
    TypeCommand = 7,
    TypeAccepted = 8,
    TypeBusy = 0x8A,
};

} // namespace orionpro

// CRC-8/MAXIM (reflected 0x8C) and CRC-16/ARC (reflected 0xA001), both starting at 0 without a
// final XOR. The tables are constant, so any thread may use them at any time.
namespace orioncrc {

constexpr std::array<quint8, 256> makeCrc8Table()
{
    std::array<quint8, 256> t{};
    for (int i = 0; i < 256; ++i) {
        quint8 c = quint8(i);
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? quint8((c >> 1) ^ 0x8C) : quint8(c >> 1);
        t[size_t(i)] = c;
    }
    return t;
}

constexpr std::array<quint16, 256> makeCrc16Table()
{
    std::array<quint16, 256> t{};
    for (int i = 0; i < 256; ++i) {
        quint16 c = quint16(i);
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
        t[size_t(i)] = c;
    }
    return t;
}

} // namespace orioncrc

inline constexpr std::array<quint8, 256> crc8Table = orioncrc::makeCrc8Table();
inline constexpr std::array<quint16, 256> crc16Table = orioncrc::makeCrc16Table();
inline constexpr quint8 crc8Initial = 0;
inline constexpr quint16 crc16Initial = 0;

quint8 crc8(const char *data, qsizetype size, quint8 crc = crc8Initial);
inline quint8 crc8(const QByteArray &data)
{
    return crc8(data.constData(), data.size());
}
quint16 crc16(const char *data, qsizetype size, quint16 crc = crc16Initial);
inline quint16 crc16(const QByteArray &data)
{
    return crc16(data.constData(), data.size());
}

// The complete frame as it goes on the line. header is [address][sequence][type] (empty when
// a request is dropped: the result is then FF 00); data is the data part, 1-255 bytes or empty
// (bytes past the 255th are not sent).
QByteArray frameEscape(const QByteArray &header, const QByteArray &data = {});
// Stuffed bytes with the stuffing removed (FE 01 -> FF, FE x -> FE, a lone FE is dropped).
QByteArray frameUnescape(const QByteArray &stuffed);

// Request frames of the server.
struct OrionProFrame
{
    static QByteArray header(quint8 address, quint8 sequence, quint8 type);
    // Poll: sequence 0, no data part.
    static QByteArray poll(quint8 address);
    // Acknowledge of a data frame, carrying that frame's sequence.
    static QByteArray ack(quint8 address, quint8 sequence);
    // Command (type 7) with its data part.
    static QByteArray command(quint8 address, quint8 sequence, const QByteArray &data);
};

// Receive state of one console group. Bytes are appended as they arrive; a complete frame is
// reported through the handler, on the calling thread, before feed() returns. Junk is skipped
// one stuffed byte at a time until a valid header stands at the front of frameBuffer.
// GroupPKU: the constructor binds the handler to processAnswer(), readAnswer(chunk) is
// receiver->feed(chunk) and makeRequest() starts with receiver->clear().
class OrionProReceiver
{
public:
    using FrameHandler = std::function<void()>;

    explicit OrionProReceiver(FrameHandler handler = {});

    void setFrameHandler(FrameHandler handler) { onFrame = std::move(handler); }
    // One chunk as a read returned it (may be empty).
    void feed(const QByteArray &chunk);
    // Before every request: forgets all bytes and the frame state.
    void clear();

    // The frame in frameBuffer, valid inside the handler. data() is empty unless dataValid.
    quint8 address() const { return byteAt(0); }
    quint8 sequence() const { return byteAt(1); }
    quint8 type() const { return byteAt(2); }
    QByteArray header() const { return frameBuffer.left(3); }
    QByteArray data() const;

    QByteArray rawBuffer;   // every byte since the last request, still stuffed
    QByteArray frameBuffer; // rawBuffer with the stuffing removed; the frame starts at byte 0
    bool headerFound = false;
    bool dataExpected = false;
    bool dataValid = false;

private:
    quint8 byteAt(qsizetype i) const { return i < frameBuffer.size() ? quint8(frameBuffer[i]) : 0; }
    void dropFirstRawByte();

    FrameHandler onFrame;
    // Escape state at the end of rawBuffer, so that frameBuffer grows with each chunk instead
    // of being unstuffed again from the start; the result is the same.
    bool escapePending = false;
};
