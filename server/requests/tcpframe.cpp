/*
 * Packs messages into frames and takes them apart again: a marker byte, the body's length in four
 * little-endian bytes, then the body. TcpFrameReader::read is called again as bytes arrive; once a
 * header is consumed, its length and compression flag are kept between calls until the whole body
 * is there. Compressed bodies then go through TcpFrame::inflate, which applies the same limit to
 * the unpacked size.
 */
#include "server/requests/tcpframe.h"

#include <QIODevice>
#include <QtEndian>

#include <zlib.h>

QByteArray TcpFrame::encode(const QByteArray &message, bool compress)
{
    // qCompress puts the unpacked size before the zlib stream as four big-endian bytes, which
    // inflate reads and skips.
    const QByteArray body = compress ? qCompress(message) : message;
    QByteArray frame;
    frame.reserve(headerSize + body.size());
    frame.append(char(compress ? markerCompressed : markerPlain));
    char length[4];
    qToLittleEndian<quint32>(quint32(body.size()), length);
    frame.append(length, 4);
    frame.append(body);
    return frame;
}

TcpFrame::Inflate TcpFrame::inflate(const QByteArray &compressed, QByteArray *out, qint64 limit)
{
    out->clear();
    if (compressed.size() <= 4)
        return Inflate::Bad;
    const quint32 declared = qFromBigEndian<quint32>(compressed.constData());
    if (qint64(declared) > limit)
        return Inflate::TooLarge;

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return Inflate::Bad;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData() + 4));
    stream.avail_in = uInt(compressed.size() - 4);

    // The declared size is only a hint (the format does not bind it); growth stops at the
    // limit, so a small stream that inflates to gigabytes costs at most limit + 1 bytes.
    QByteArray buffer(qsizetype(qBound<qint64>(64, declared, limit + 1)), Qt::Uninitialized);
    qint64 produced = 0;
    Inflate result = Inflate::Bad;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer.data() + produced);
        stream.avail_out = uInt(buffer.size() - produced);
        const int rc = ::inflate(&stream, Z_NO_FLUSH);
        produced = buffer.size() - stream.avail_out;
        if (rc == Z_STREAM_END) {
            result = produced > limit ? Inflate::TooLarge : Inflate::Ok;
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            break; // damaged stream
        // Free room in the buffer means that inflate stopped for lack of input, not of space.
        if (stream.avail_out != 0)
            break; // input ended before the stream did
        // The buffer can reach limit + 1 bytes; filling that extra byte proves that the data
        // exceeds the limit.
        if (buffer.size() > limit) {
            result = Inflate::TooLarge;
            break;
        }
        // With a limit of 1000 and a small declared size, the buffer grows 64, 128, 256, 512,
        // 1001.
        buffer.resize(qsizetype(qMin<qint64>(qint64(buffer.size()) * 2, limit + 1)));
    }
    inflateEnd(&stream);
    if (result != Inflate::Ok)
        return result;
    if (produced == 0)
        return Inflate::Bad;
    buffer.truncate(qsizetype(produced));
    *out = buffer;
    return Inflate::Ok;
}

TcpFrameReader::Result TcpFrameReader::read(QIODevice *device, QByteArray *body)
{
    body->clear();
    // Zero means that a header comes next; otherwise only the body is awaited.
    if (pendingLength == 0) {
        if (device->bytesAvailable() < TcpFrame::headerSize)
            return Result::Incomplete;
        char header[TcpFrame::headerSize];
        device->read(header, TcpFrame::headerSize);
        // The lowest bit is the compression flag and is masked out of the comparison.
        if ((quint8(header[0]) & 0xFE) != TcpFrame::markerPlain)
            return Result::BadMarker;
        const quint32 length = qFromLittleEndian<quint32>(header + 1);
        if (qint64(length) > limit)
            return Result::TooLarge;
        compressed = (quint8(header[0]) & 1) != 0;
        if (length == 0)
            return Result::Frame; // keep-alive
        pendingLength = length;
    }
    if (device->bytesAvailable() < qint64(pendingLength))
        return Result::Incomplete;
    const QByteArray raw = device->read(qint64(pendingLength));
    // Reset before unpacking, so that the next call starts at a header even after bad data.
    pendingLength = 0;
    if (!compressed) {
        *body = raw;
        return Result::Frame;
    }
    switch (TcpFrame::inflate(raw, body, limit)) {
    case TcpFrame::Inflate::Ok:
        return Result::Frame;
    case TcpFrame::Inflate::TooLarge:
        return Result::TooLarge;
    case TcpFrame::Inflate::Bad:
        break;
    }
    return Result::BadData;
}
