#include "server/polling/oriondevframe.h"

#include "server/polling/orionproframe.h"

namespace {

constexpr qsizetype maxCommandBytes = 255 - 3;

} // namespace

QByteArray makeOrionFrame(quint8 address, const QByteArray &command)
{
    const QByteArray bytes = command.left(maxCommandBytes);
    QByteArray frame;
    frame.reserve(bytes.size() + 4);
    frame.append(char(address));
    frame.append(char(0)); // L, set below
    frame.append(char(0));
    frame.append(bytes);
    frame[1] = char(frame.size());
    frame.append(char(crc8(frame)));
    return frame;
}

QByteArray makeOrionFrame(quint8 address, quint8 c1, quint8 c2, quint8 c3)
{
    const char command[] = {char(c1), char(c2), char(c3)};
    return makeOrionFrame(address, QByteArray(command, sizeof command));
}

QByteArray makeOrionFrame(quint8 address, quint8 c1, quint8 c2, quint8 c3, quint8 c4)
{
    const char command[] = {char(c1), char(c2), char(c3), char(c4)};
    return makeOrionFrame(address, QByteArray(command, sizeof command));
}

namespace {

// Size of the complete, sound frame at `offset`, or 0.
qsizetype frameAt(const QByteArray &buffer, qsizetype offset)
{
    const qsizetype left = buffer.size() - offset;
    if (left < 3)
        return 0;
    const qsizetype length = quint8(buffer.at(offset + 1));
    if (left <= length)
        return 0;
    return crc8(buffer.constData() + offset, length + 1) == 0 ? length + 1 : 0;
}

} // namespace

bool checkOrionFrame(QByteArray &buffer)
{
    // The three bytes are asked of the buffer, not of the frame: a buffer of three or more
    // bytes may begin with a frame of one or two.
    const bool complete = frameAt(buffer, 0) > 0;
    if (buffer.size() >= 3 && buffer.size() > quint8(buffer.at(1)) + 1)
        buffer.truncate(quint8(buffer.at(1)) + 1);
    return complete;
}

bool extractOrionAnswer(QByteArray &buffer, quint8 address, QByteArray *answer)
{
    // Walks the frames in place: a buffer of many short frames costs its length, not its
    // length squared.
    qsizetype offset = 0;
    bool found = false;
    while (const qsizetype size = frameAt(buffer, offset)) {
        // The controllers' address byte is compared as a signed byte: 128-255 never match.
        if (qint8(buffer.at(offset)) == int(address)) {
            *answer = buffer.mid(offset, size - 1);
            found = true;
            break;
        }
        offset += size;
    }
    buffer.remove(0, offset);
    return found;
}
