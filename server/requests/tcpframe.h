#pragma once

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// The client link's frame: a marker (0xF0 plain, 0xF1 compressed in the Qt compressed-data
// format), an unsigned 32-bit little-endian body length, the body. Length 0 is the keep-alive.
class TcpFrame
{
public:
    static constexpr int headerSize = 5;
    static constexpr quint8 markerPlain = 0xF0;
    static constexpr quint8 markerCompressed = 0xF1;
    // The largest body either side accepts, compressed or inflated. The largest message the
    // protocol produces (a request naming 65,536 zones) is about 128 KB.
    static constexpr qint64 maxBody = 1 << 20;

    static QByteArray encode(const QByteArray &message, bool compress);
    static QByteArray keepAlive() { return QByteArray("\xF0\0\0\0\0", headerSize); }

    enum class Inflate {
        Ok,
        Bad,      // not a compressed stream, damaged, or inflates to nothing
        TooLarge, // declares or inflates beyond the limit
    };
    // Reads the Qt compressed-data format (4-byte big-endian size, zlib stream) without ever
    // holding more than limit bytes of output, whatever the size field claims.
    static Inflate inflate(const QByteArray &compressed, QByteArray *out, qint64 limit = maxBody);
};

// Cuts frames off a device. A frame is taken only when it is complete; the rest stays in the
// device. One reader per connection (it remembers a header read before its body arrived).
class TcpFrameReader
{
public:
    enum class Result {
        Incomplete, // wait for more bytes
        Frame,      // *body holds a message; empty for a keep-alive
        BadMarker,
        BadData,
        TooLarge,
    };

    Result read(QIODevice *device, QByteArray *body);

    quint32 pendingLength = 0; // 0: no header pending
    bool compressed = false;
    // Largest body accepted, compressed or inflated; a peer that receives larger replies than
    // it sends (the operator program) raises it.
    qint64 limit = TcpFrame::maxBody;
};
