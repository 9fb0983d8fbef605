#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QString>

#include <type_traits>

// Reading maps from files that another program (or a crash) may have damaged. The stated
// entry count is compared with the bytes left before any entry is read, and a map that does
// not read whole is left empty with the stream's status set, so later reads give nothing.
namespace mapread {

template <typename T>
constexpr qint64 minimumSize()
{
    if constexpr (std::is_same_v<T, QByteArray> || std::is_same_v<T, QString>)
        return 4; // length field; 0xFFFFFFFF stands for a null value
    else
        return qint64(sizeof(T));
}

inline qint64 bytesLeft(QDataStream &in)
{
    return in.device() ? in.device()->bytesAvailable() : 0;
}

// Reads a QMap or QMultiMap as Qt writes it (quint32 count, then key and value per entry).
template <typename Map>
bool readMap(QDataStream &in, Map &out)
{
    using K = typename Map::key_type;
    using V = typename Map::mapped_type;
    out.clear();
    if (in.status() != QDataStream::Ok)
        return false;
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return false;
    if (qint64(count) * (minimumSize<K>() + minimumSize<V>()) > bytesLeft(in)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    for (quint32 i = 0; i < count; ++i) {
        K key{};
        V value{};
        in >> key >> value;
        if (in.status() != QDataStream::Ok) {
            out.clear();
            return false;
        }
        out.insert(key, value);
    }
    return true;
}

// A payload of the server's own files: the signed 8-bit format number 12, then the data at
// stream version 12. True when the stream is positioned behind a 12.
inline bool readFormat12(QDataStream &in)
{
    in.setVersion(12);
    qint8 format = 0;
    in >> format;
    return in.status() == QDataStream::Ok && format == 12;
}

} // namespace mapread
