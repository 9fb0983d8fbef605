#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QDate>
#include <QIODevice>
#include <QList>

#include <type_traits>

// Reading lists and byte arrays that come from another program. Qt reserves a container's
// count before reading its elements, so a count is read here first and compared with the bytes
// left: a count that cannot be satisfied is refused before anything is allocated.
namespace boundedread {

// Smallest size one element can take in the stream.
template <typename T>
constexpr qint64 minimumSize()
{
    if constexpr (std::is_same_v<T, QByteArray>)
        return 4;
    else if constexpr (std::is_same_v<T, QDate>)
        return 8;
    else
        return qint64(sizeof(T));
}

inline qint64 bytesLeft(QDataStream &in)
{
    return in.device() ? in.device()->bytesAvailable() : 0;
}

// A byte array (quint32 length, 0xFFFFFFFF for a null array). False when the length exceeds
// the bytes left; a stream that simply ends reads as empty with the stream's status set.
inline bool readBytes(QDataStream &in, QByteArray *out)
{
    out->clear();
    quint32 length = 0;
    in >> length;
    if (in.status() != QDataStream::Ok || length == 0xFFFFFFFFu)
        return true;
    if (qint64(length) > bytesLeft(in)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    out->resize(qsizetype(length));
    if (length > 0 && in.readRawData(out->data(), int(length)) != int(length)) {
        out->clear();
        in.setStatus(QDataStream::ReadPastEnd);
    }
    return true;
}

template <typename T>
bool readElement(QDataStream &in, T *value)
{
    if constexpr (std::is_same_v<T, QByteArray>) {
        return readBytes(in, value);
    } else {
        in >> *value;
        return true;
    }
}

// A list as Qt writes it (quint32 count, then the elements). False when the count cannot be
// satisfied by the bytes left; the list is then empty.
template <typename T>
bool readList(QDataStream &in, QList<T> *out)
{
    out->clear();
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return true;
    if (qint64(count) * minimumSize<T>() > bytesLeft(in)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    out->reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        T value{};
        if (!readElement(in, &value)) {
            out->clear();
            return false;
        }
        if (in.status() != QDataStream::Ok) {
            out->clear();
            return true;
        }
        out->append(value);
    }
    return true;
}

} // namespace boundedread
