#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QString>
#include <QtEndian>

#include <type_traits>

// Reading containers from outside data without trusting their counts: Qt reserves a list's
// count before reading it, so a damaged count could ask for gigabytes. Every count is checked
// against the bytes left (each element needs at least minSize bytes); a count that cannot be
// satisfied marks the stream ReadCorruptData and leaves the value empty. After any failure the
// stream status is not Ok and every further read leaves its value empty.
namespace checkedstream {

inline qint64 bytesLeft(QDataStream &in)
{
    return in.device() ? in.device()->bytesAvailable() : 0;
}

// Reads a 32-bit count and checks that count elements of at least minSize bytes can follow.
inline bool readCount(QDataStream &in, quint32 &count, qint64 minSize)
{
    if (in.status() != QDataStream::Ok)
        return false;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return false;
    if (minSize > 0 && qint64(count) > bytesLeft(in) / minSize) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

template <class T>
struct Reader;

// Smallest number of stream bytes one value of T takes.
template <class T>
constexpr qint64 minSize()
{
    if constexpr (std::is_arithmetic_v<T>)
        return qint64(sizeof(T));
    else
        return 4; // every container starts with its 32-bit count
}

template <class T>
bool read(QDataStream &in, T &value)
{
    return Reader<T>::read(in, value);
}

template <class T>
struct Reader
{
    static_assert(std::is_arithmetic_v<T>, "no checked reader for this type");
    static bool read(QDataStream &in, T &value)
    {
        value = T{};
        if (in.status() != QDataStream::Ok)
            return false;
        if constexpr (std::is_same_v<T, bool>) {
            qint8 b = 0;
            in >> b;
            value = b != 0;
        } else {
            in >> value;
        }
        if (in.status() != QDataStream::Ok) {
            value = T{};
            return false;
        }
        return true;
    }
};

template <>
struct Reader<QByteArray>
{
    static bool read(QDataStream &in, QByteArray &value)
    {
        value = QByteArray();
        quint32 count = 0;
        if (!readCount(in, count, 0))
            return false;
        if (count == 0xFFFFFFFFu)
            return true; // null array
        if (count == 0) {
            value = QByteArray(""); // empty, not null
            return true;
        }
        if (qint64(count) > bytesLeft(in) || count > 0x7FFFFFFFu) {
            in.setStatus(QDataStream::ReadCorruptData);
            return false;
        }
        value = QByteArray(qsizetype(count), Qt::Uninitialized);
        if (in.readRawData(value.data(), int(count)) != int(count)) {
            value = QByteArray();
            in.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
        return true;
    }
};

template <>
struct Reader<QString>
{
    static bool read(QDataStream &in, QString &value)
    {
        value = QString();
        quint32 bytes = 0;
        if (!readCount(in, bytes, 0))
            return false;
        if (bytes == 0xFFFFFFFFu)
            return true; // null string
        if ((bytes & 1) || qint64(bytes) > bytesLeft(in) || bytes > 0x7FFFFFFFu) {
            in.setStatus(QDataStream::ReadCorruptData);
            return false;
        }
        QByteArray raw(qsizetype(bytes), Qt::Uninitialized);
        if (bytes > 0 && in.readRawData(raw.data(), int(bytes)) != int(bytes)) {
            in.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
        value = QString(qsizetype(bytes / 2), Qt::Uninitialized);
        const auto *src = reinterpret_cast<const uchar *>(raw.constData());
        QChar *dst = value.data();
        for (quint32 i = 0; i < bytes / 2; ++i)
            dst[i] = QChar(in.byteOrder() == QDataStream::BigEndian
                               ? qFromBigEndian<quint16>(src + 2 * i)
                               : qFromLittleEndian<quint16>(src + 2 * i));
        return true;
    }
};

template <class T>
struct Reader<QList<T>>
{
    static bool read(QDataStream &in, QList<T> &value)
    {
        value.clear();
        quint32 count = 0;
        if (!readCount(in, count, minSize<T>()))
            return false;
        value.reserve(qsizetype(count));
        for (quint32 i = 0; i < count; ++i) {
            T item;
            if (!checkedstream::read(in, item)) {
                value.clear();
                return false;
            }
            value.append(std::move(item));
        }
        return true;
    }
};

template <class K, class V>
struct Reader<QMap<K, V>>
{
    static bool read(QDataStream &in, QMap<K, V> &value)
    {
        value.clear();
        quint32 count = 0;
        if (!readCount(in, count, minSize<K>() + minSize<V>()))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            K key;
            V item;
            if (!checkedstream::read(in, key) || !checkedstream::read(in, item)) {
                value.clear();
                return false;
            }
            value.insert(key, std::move(item));
        }
        return true;
    }
};

} // namespace checkedstream
