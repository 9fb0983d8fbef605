/*
 * Builds the frames of the canal link and cuts them out of received bytes, with readHeader as the
 * one place that checks the marker and decodes the length.
 */
#include "server/requests/canalframe.h"

#include <QtEndian>

QByteArray CanalFrame::encode(quint8 canal, const QByteArray &payload)
{
    QByteArray out;
    out.reserve(headerSize + 1 + payload.size());
    out.append(char(magic0));
    out.append(char(magic1));
    char length[4];
    // The canal byte is counted too: a payload of 3 bytes gives length 4 and a frame of 10 bytes.
    qToLittleEndian<qint32>(qint32(payload.size() + 1), length);
    out.append(length, 4);
    out.append(char(canal));
    out.append(payload);
    return out;
}

bool CanalFrame::readHeader(const char *data, qint32 *length)
{
    if (quint8(data[0]) != magic0 || quint8(data[1]) != magic1)
        return false;
    *length = qFromLittleEndian<qint32>(data + 2);
    return true;
}

CanalFrame::Take CanalFrame::takeFrame(QByteArray &buffer, CanalFrame *frame)
{
    if (buffer.size() < headerSize)
        return Take::Incomplete;
    qint32 length = 0;
    if (!readHeader(buffer.constData(), &length))
        return Take::BadMagic;
    if (length < 0) {
        buffer.remove(0, headerSize);
        return Take::Skipped;
    }
    if (length == 0) {
        buffer.remove(0, headerSize);
        return Take::Malformed;
    }
    // Compared in 64 bits by subtraction, so that adding the header size to a huge length cannot
    // overflow.
    if (qint64(length) > qint64(buffer.size()) - headerSize)
        return Take::Incomplete;
    frame->canal = quint8(buffer.at(headerSize));
    frame->payload = buffer.mid(headerSize + 1, length - 1);
    buffer.remove(0, headerSize + length);
    return Take::Complete;
}
