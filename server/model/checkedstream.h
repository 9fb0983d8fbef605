#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QDate>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QtEndian>

#include <type_traits>

// Plan geometry lives in Qt Gui; only targets that link it get the polygon reader.
#ifdef QT_GUI_LIB
#include <QPolygonF>
#endif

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

// The payload of the server's own files: the signed 8-bit format number 12, then the data at
// stream version 12. True when the stream is positioned behind a 12.
inline bool readFormat12(QDataStream &in)
{
    in.setVersion(12);
    qint8 format = 0;
    in >> format;
    return in.status() == QDataStream::Ok && format == 12;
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
qint64 minSize(const QDataStream &in)
{
    if constexpr (std::is_arithmetic_v<T>)
        return qint64(sizeof(T));
    else if constexpr (std::is_same_v<T, QPointF>)
        return in.floatingPointPrecision() == QDataStream::SinglePrecision
                       && in.version() >= QDataStream::Qt_4_6
                   ? 8
                   : 16;
    else if constexpr (std::is_same_v<T, QDate>)
        return in.version() < QDataStream::Qt_5_0 ? 4 : 8; // Julian day, 32 then 64 bits
    else
        return 4; // every container starts with its 32-bit count
}

// False when the value could not be read whole, for whatever reason.
template <class T>
bool read(QDataStream &in, T &value)
{
    return Reader<T>::read(in, value);
}

// For peers whose data may simply stop: a value the data ends inside reads as empty (the stream
// status tells) and is not a refusal. False only when this read found a count or length that
// the bytes left cannot hold, or other damage (ReadCorruptData) in a stream that was Ok.
template <class T>
bool readShortAsEmpty(QDataStream &in, T &value)
{
    const bool wasOk = in.status() == QDataStream::Ok;
    return read(in, value) || !wasOk || in.status() != QDataStream::ReadCorruptData;
}

template <class T>
struct Reader
{
    static_assert(std::is_arithmetic_v<T> || std::is_same_v<T, QDate>,
                  "no checked reader for this type");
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
        // Same layout as a byte array: a byte length (0xFFFFFFFF for null), then UTF-16.
        QByteArray raw;
        if (!Reader<QByteArray>::read(in, raw))
            return false;
        if (raw.isNull())
            return true; // null string
        if (raw.size() & 1) {
            in.setStatus(QDataStream::ReadCorruptData);
            return false;
        }
        const qsizetype length = raw.size() / 2;
        value = QString(length, Qt::Uninitialized);
        const auto *src = reinterpret_cast<const uchar *>(raw.constData());
        QChar *dst = value.data();
        for (qsizetype i = 0; i < length; ++i)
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
        if (!readCount(in, count, minSize<T>(in)))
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

// Two reals, as Qt writes them. The values are kept as read: NaN and infinities included, so
// whoever places things by them must check.
template <>
struct Reader<QPointF>
{
    static bool read(QDataStream &in, QPointF &value)
    {
        value = QPointF();
        if (in.status() != QDataStream::Ok)
            return false;
        in >> value;
        if (in.status() != QDataStream::Ok) {
            value = QPointF();
            return false;
        }
        return true;
    }
};

#ifdef QT_GUI_LIB
// Written as a list of points.
template <>
struct Reader<QPolygonF>
{
    static bool read(QDataStream &in, QPolygonF &value)
    {
        QList<QPointF> points;
        const bool ok = Reader<QList<QPointF>>::read(in, points);
        value = QPolygonF(std::move(points));
        return ok;
    }
};
#endif

// A QMap or QMultiMap as Qt writes it; entries are inserted in the order read.
template <class Map>
bool readMap(QDataStream &in, Map &value)
{
    using K = typename Map::key_type;
    using V = typename Map::mapped_type;
    value.clear();
    quint32 count = 0;
    if (!readCount(in, count, minSize<K>(in) + minSize<V>(in)))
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

template <class K, class V>
struct Reader<QMap<K, V>>
{
    static bool read(QDataStream &in, QMap<K, V> &value) { return readMap(in, value); }
};

template <class K, class V>
struct Reader<QMultiMap<K, V>>
{
    static bool read(QDataStream &in, QMultiMap<K, V> &value) { return readMap(in, value); }
};

} // namespace checkedstream
