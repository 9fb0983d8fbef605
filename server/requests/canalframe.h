#pragma once

#include <QByteArray>

// The canal link's frame: BF FA, a signed 32-bit little-endian length counting the canal byte
// and the payload, the canal byte, the payload. The same in both directions and over a local
// socket or TCP.
class CanalFrame
{
public:
    static constexpr int headerSize = 6;
    static constexpr quint8 magic0 = 0xBF;
    static constexpr quint8 magic1 = 0xFA;
    // The largest length field a reader accepts from a peer, far above the largest key set;
    // a larger one is taken as a damaged stream, like a wrong marker.
    static constexpr qint32 maxLength = 16 * 1024 * 1024;

    // What takeFrame found at the front of a buffer.
    enum class Take {
        Incomplete, // not enough bytes yet; nothing was removed
        Complete,   // one frame removed from the buffer and returned
        Skipped,    // a header with a negative length: its six bytes were removed
        BadMagic,   // the buffer does not start with BF FA; nothing was removed
        Malformed,  // a header with length 0 (no canal byte); its six bytes were removed
    };

    CanalFrame() = default;
    CanalFrame(quint8 canal, const QByteArray &payload) : canal(canal), payload(payload) {}

    quint8 canal = 0;
    QByteArray payload;

    QByteArray toBytes() const { return encode(canal, payload); }
    static QByteArray encode(quint8 canal, const QByteArray &payload);

    // Reads a header: false on a wrong marker; *length gets the length field.
    static bool readHeader(const char *data, qint32 *length);
    // Cuts the first frame off the front of a receive buffer. The buffer is only ever
    // consumed, never grown, so a peer announcing a huge length allocates nothing.
    static Take takeFrame(QByteArray &buffer, CanalFrame *frame);
};
