#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QString>

// Builds what a server sends an operator client, from values and without the client's own
// code: client-link frames (also damaged ones) and client-protocol messages.
//
//   peer.write(ServerMessageWriter::frame(ServerMessageWriter::challenge(0x01020304), true));
//   peer.write(ServerMessageWriter::rawFrame(0xF2, 0, {}));   // a bad marker
struct ServerMessageWriter
{
    using Rights = QMap<quint8, QMap<quint16, quint8>>;

    // Marker 0xF0 or 0xF1, unsigned little-endian body length, body (qCompress'd when asked).
    static QByteArray frame(const QByteArray &message, bool compress = false);
    // Any marker and announced length in front of a body taken as it is.
    static QByteArray rawFrame(quint8 marker, quint32 length, const QByteArray &body);
    static QByteArray keepAlive(bool compressedMarker = false);

    // A message: the qint8 code, then the items at stream version 12.
    template <class... Items>
    static QByteArray message(quint8 code, const Items &...items)
    {
        QByteArray out;
        QDataStream stream(&out, QIODevice::WriteOnly);
        stream.setVersion(12);
        stream << qint8(code);
        ((stream << items), ...);
        return out;
    }

    // Login replies: 2 (challenge), 4 (logged in), 6 (protocol version).
    static QByteArray challenge(qint32 value) { return message(2, value); }
    static QByteArray loggedIn() { return message(4); }
    static QByteArray version(qint16 value = 525) { return message(6, value); }
    // Reply 81: the operator's name, the all-rights flag and the three rights maps.
    static QByteArray access(const QString &name, bool all, const Rights &zones = {},
                             const Rights &relays = {}, const Rights &readers = {});

    // The consoles and their journals, as the client's dispatcher reads them.
    // Reply 8: console number -> configuration stamp.
    static QByteArray consoleList(const QMap<quint8, qint64> &consoles)
    {
        return message(8, consoles);
    }
    // Reply 10: the nine stamps of a console (configuration, event journal, alarm journal ...).
    static QByteArray stamps(quint8 console, const QList<qint64> &nine)
    {
        QByteArray out = message(10, qint8(console));
        QDataStream stream(&out, QIODevice::WriteOnly | QIODevice::Append);
        stream.setVersion(12);
        for (int i = 0; i < 9; ++i)
            stream << nine.value(i);
        return out;
    }
    // Reply 14 part 1 to 4: a whole name table under its stamp.
    static QByteArray nameTable(quint8 console, qint8 part, qint64 stamp,
                                const QMap<quint16, QString> &table)
    {
        return message(14, qint8(console), part, stamp, table);
    }
    // Reply 16: the server's event and alarm counts.
    static QByteArray counts(quint8 console, qint32 events, qint32 alarms)
    {
        return message(16, qint8(console), events, alarms);
    }
    // Reply 20 kind 1: event blocks from first, then the server's position.
    static QByteArray eventBlocks(quint8 console, qint32 first, const QList<QByteArray> &blocks,
                                  qint32 position)
    {
        return message(20, qint8(console), qint8(1), first, blocks, position);
    }
    // Reply 20 kinds 2, 4 and 5: alarm records, reason or measure blocks from first.
    static QByteArray alarmBlocks(quint8 console, qint8 kind, qint32 first,
                                  const QList<QByteArray> &blocks)
    {
        return message(20, qint8(console), kind, first, blocks);
    }
    // Reply 48 (reason) or 50 (measure): one alarm's entry under the stamps it changes.
    static QByteArray alarmEntry(bool measure, quint8 console, qint64 previous, qint64 stamp,
                                 qint32 alarm, quint16 number, quint16 op, quint8 level)
    {
        return message(measure ? 50 : 48, qint8(console), previous, stamp, alarm, qint16(number),
                       qint16(op), qint8(level));
    }

    // States: single updates (24, 28, 32, 36, 62) and whole tables (26, 30, 34, 38, 64).
    static QByteArray deviceState(quint8 console, quint8 device, quint16 word)
    {
        return message(24, qint8(console), qint8(device), qint16(word));
    }
    static QByteArray deviceStates(quint8 console, const QMap<quint8, qint16> &words)
    {
        return message(26, qint8(console), words);
    }
    static QByteArray zoneState(quint8 console, quint16 zone, quint8 state)
    {
        return message(28, qint8(console), qint16(zone), qint8(state));
    }
    static QByteArray zoneStates(quint8 console, const QMap<qint16, qint8> &states)
    {
        return message(30, qint8(console), states);
    }
    static QByteArray relayState(quint8 console, quint16 relay, quint8 state)
    {
        return message(32, qint8(console), qint16(relay), qint8(state));
    }
    static QByteArray relayStates(quint8 console, const QMap<qint16, qint8> &states)
    {
        return message(34, qint8(console), states);
    }
    static QByteArray exitState(quint8 console, quint16 exit, quint8 state)
    {
        return message(36, qint8(console), qint16(exit), qint8(state));
    }
    static QByteArray exitStates(quint8 console, const QMap<qint16, qint8> &states)
    {
        return message(38, qint8(console), states);
    }
    static QByteArray readerState(quint8 console, quint16 reader, quint8 state)
    {
        return message(62, qint8(console), qint16(reader), qint8(state));
    }
    static QByteArray readerStates(quint8 console, const QMap<qint16, qint8> &states)
    {
        return message(64, qint8(console), states);
    }
    // Reply 54: whether the console's first poll is finished.
    static QByteArray pollState(quint8 console, bool finished)
    {
        return message(54, qint8(console), finished);
    }
    // Reply 59: the console's notes.
    static QByteArray notes(quint8 console, const QMap<qint16, QString> &notes)
    {
        return message(59, qint8(console), notes);
    }
    // Push 66: the key holder now in an access zone.
    static QByteArray holderZone(quint8 console, quint16 reader, quint16 zone,
                                 const QString &holder)
    {
        return message(66, qint8(console), qint16(reader), qint16(zone), holder);
    }
};
