/*
 * Builds byte-exact inputs and expected values for journal tests and reads back what the code
 * under test left behind. Records are packed by hand in little-endian order, while the request
 * builders go through message(), whose QDataStream writes big-endian integers. Folder snapshots
 * compare files by name and content, and a scoped message handler collects critical log output in
 * static storage.
 */
#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QString>
#include <QtEndian>

#include <functional>

// Shared by the journal tests of this folder: records as the server sends them, a recorder of
// the requests the steps hand to the link, and snapshots of a journal folder.
namespace journaltest {

// The offsets are fixed: cdate at 0, date at 4, four single bytes at 8 to 11, then other1, other2
// and user at 12, 14 and 16. alarmWith() keeps the first 16 bytes, so user has to stay last.
inline QByteArray eventRecord(quint32 cdate, quint32 date, quint8 flags, quint8 event,
                              quint8 device, quint8 unit, quint16 other1, quint16 other2,
                              quint16 user)
{
    QByteArray b(18, '\0');
    qToLittleEndian<quint32>(cdate, b.data());
    qToLittleEndian<quint32>(date, b.data() + 4);
    b[8] = char(flags);
    b[9] = char(event);
    b[10] = char(device);
    b[11] = char(unit);
    qToLittleEndian<quint16>(other1, b.data() + 12);
    qToLittleEndian<quint16>(other2, b.data() + 14);
    qToLittleEndian<quint16>(user, b.data() + 16);
    return b;
}

// Record i of a run: distinct values in every field, event code never 0.
inline QByteArray sampleEvent(int i)
{
    // The moduli keep the byte fields in range: i = 200 gives flags 8, event 1, device 74, unit 11
    // and user 4.
    return eventRecord(0x10000000u + quint32(i), 0x20000000u + quint32(i), quint8(i & 0x3F),
                       quint8(1 + i % 200), quint8(i % 127 + 1), quint8(i % 63),
                       quint16(1000 + i), quint16(2000 + i), quint16(i % 7));
}

// Records depend only on their index, so (0, 3) followed by (3, 2) equals (0, 5).
inline QList<QByteArray> sampleEvents(int first, int count)
{
    QList<QByteArray> list;
    for (int i = 0; i < count; ++i)
        list << sampleEvent(first + i);
    return list;
}

inline QByteArray message(const std::function<void(QDataStream &)> &write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Set before write() runs, so that the encoding of containers such as QMap does not follow the
    // default of the Qt in use.
    out.setVersion(12);
    write(out);
    return bytes;
}

inline QByteArray rqPkuConfig(quint8 console, quint8 part)
{
    return message([&](QDataStream &o) { o << qint8(13) << qint8(console) << qint8(part); });
}

inline QByteArray rqEvents(quint8 console, qint32 destination, qint32 position)
{
    // Eleven bytes: three single ones, then two 32-bit integers.
    return message([&](QDataStream &o) {
        o << qint8(19) << qint8(console) << qint8(1) << destination << position;
    });
}

inline QByteArray rqAlarms(quint8 console, qint32 count)
{
    return message(
        [&](QDataStream &o) { o << qint8(19) << qint8(console) << qint8(2) << count; });
}

inline QByteArray rqColumns(quint8 console, quint8 kind)
{
    return message([&](QDataStream &o) { o << qint8(19) << qint8(console) << qint8(kind); });
}

inline QByteArray rqAdc(quint8 console, qint32 first, quint16 zone)
{
    return message([&](QDataStream &o) {
        o << qint8(19) << qint8(console) << qint8(3) << first << qint16(zone);
    });
}

// Every file of a folder with its bytes.
inline QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    // Subfolders are not entered, and a file that cannot be opened is left out of the map.
    for (const QString &name : dir.entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            files.insert(name, f.readAll());
    }
    return files;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // A missing file and an empty one give the same result.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Counts critical messages while it lives.
class CriticalCounter
{
public:
    CriticalCounter()
    {
        count() = 0;
        lines().clear();
        // The handler is a plain function pointer, so the lambda captures nothing and reaches its
        // state through the static functions. Messages of other types are dropped meanwhile, not
        // passed on to the previous handler.
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &,
                                             const QString &text) {
            if (type == QtCriticalMsg) {
                ++count();
                lines() << text;
            }
        });
    }
    ~CriticalCounter() { qInstallMessageHandler(previous); }
    static int &count()
    {
        static int n = 0;
        return n;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }

private:
    QtMessageHandler previous = nullptr;
};

} // namespace journaltest
