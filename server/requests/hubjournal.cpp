// Journal counters and transfers (requests 15 and 19, messages 11 and 12 sub-code 1): how a
// client learns that a journal grew and fetches what its copy lacks.

#include "server/model/zuvivpku.h"
#include "server/requests/clientmessagecodes.h"
#include "server/requests/tcpthread.h"
#include "server/requests/zuvivserver.h"

#include <QMutexLocker>

namespace {

// A block is closed before an entry when (first entry's size + 4) × entries > 15359.
constexpr qint64 blockLimit = 15359;
constexpr qint32 treatedChunk = 15360;
// Records read from the store at once in a transfer: one full block of events.
constexpr qint64 readAhead = 699;

bool blockFull(const QList<QByteArray> &block)
{
    return !block.isEmpty() && (qint64(block.first().size()) + 4) * block.size() > blockLimit;
}

// The filter key of a journal record: console, device, unit and what the unit is.
quint32 recordKey(ZuvivIEvent &journal, int n, quint8 console)
{
    const quint8 device = journal.getDev(n);
    quint32 key = quint32(console) << 16 | quint32(device) << 8;
    if (device == 0)
        return key;
    const quint8 unit = journal.getUnit(n);
    key |= unit;
    if (unit != 0) {
        if (journal.isClassBit3Off(n))
            ;
        else if (journal.isClassBit3On(n))
            key |= 1u << 24;
        else
            key |= 1u << 25;
    }
    return key;
}

} // namespace

void ZuvivServer::registerJournalRequests()
{
    setHandler(
        ClientCode::RQ_EVENT_COUNT,
        [this](const Request &r) {
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            prepareWriter(out);
            out << qint8(ClientCode::replyOf(r.code)) << qint8(r.console)
                << qint32(r.pku->events.getCount()) << qint32(r.pku->alarms.getCount());
            sendReply(r.socket, reply, false);
        },
        true);

    setHandler(
        ClientCode::RQ_JOURNAL,
        [this](const Request &r) {
            quint8 kind = 0;
            r.in >> kind;
            const quint8 filter = tables.workstationJournalFilter.value(r.workstation, 0);
            const QSet<qint32> hidden =
                filter >= 2 ? tables.journalFilterSets.value(filter) : QSet<qint32>();
            const auto isHidden = [&](ZuvivIEvent &journal, int n) {
                return filter == 1 ||
                       (filter >= 2 && hidden.contains(qint32(recordKey(journal, n, r.console))));
            };
            const auto header = [&](QDataStream &out, qint32 start) {
                prepareWriter(out);
                out << qint8(ClientCode::replyOf(r.code)) << qint8(r.console) << qint8(kind)
                    << start;
            };
            const auto closing = [&](qint64 stamp) {
                QByteArray m;
                QDataStream out(&m, QIODevice::WriteOnly);
                prepareWriter(out);
                out << qint8(ClientCode::PS_JOURNAL) << qint8(r.console) << qint8(kind) << stamp;
                sendReply(r.socket, m, true);
            };
            ZuvivPKU *pku = r.pku;

            switch (kind) {
            case 1: {
                qint32 position = 0;
                qint32 next = 0;
                r.in >> position >> next;
                next = qMax(next, 0); // records below 0 do not exist
                // Records are read a block's range at a time, each record file at once.
                const int stride = pku->events.recordSize();
                QByteArray chunk;
                qint32 chunkFirst = 0;
                qint32 chunkCount = 0;
                while (next < qint64(pku->events.getCount())) {
                    QList<QByteArray> block;
                    while (next < qint64(pku->events.getCount()) && !blockFull(block)) {
                        if (!isHidden(pku->events, next)) {
                            if (next < chunkFirst || next - chunkFirst >= chunkCount) {
                                chunkFirst = next;
                                chunkCount = qint32(qMin<qint64>(
                                    qint64(pku->events.getCount()) - next, readAhead));
                                chunk = pku->events.readBlocks(chunkFirst, chunkCount);
                            }
                            block.append(chunk.mid(qint64(next - chunkFirst) * stride, stride));
                        }
                        ++next;
                    }
                    QByteArray reply;
                    QDataStream out(&reply, QIODevice::WriteOnly);
                    header(out, position);
                    out << block << next;
                    sendReply(r.socket, reply, true);
                    position += qint32(block.size());
                    // A client gone in the middle of a long transfer ends it.
                    if (!tcpWorker->isValidSocket(r.socket))
                        return;
                }
                return;
            }
            case 2: {
                qint32 start = 0;
                r.in >> start;
                start = qMax(start, 0);
                while (start < qint64(pku->alarms.getCount())) {
                    QList<QByteArray> block;
                    qint32 next = start;
                    // Hidden alarms, and every alarm under filter 1, take 34 zero bytes, so the
                    // client's numbers stay in step and the transfer ends at the count.
                    while (next < qint64(pku->alarms.getCount()) && !blockFull(block)) {
                        block.append(isHidden(pku->alarms, next)
                                         ? QByteArray(ZuvivAlarms::blockSize, '\0')
                                         : pku->alarms.readBlock(next));
                        ++next;
                    }
                    QByteArray reply;
                    QDataStream out(&reply, QIODevice::WriteOnly);
                    header(out, start);
                    out << block;
                    sendReply(r.socket, reply, true);
                    start = next;
                }
                return;
            }
            case 3: {
                qint32 first = 0;
                quint16 zone = 0;
                r.in >> first >> zone;
                first = qMax(first, 0);
                while (first < pku->adc.historyCount(zone)) {
                    QList<QByteArray> block;
                    qint32 next = first;
                    while (next < pku->adc.historyCount(zone) && !blockFull(block)) {
                        quint8 value = 0;
                        quint32 time = 0;
                        QByteArray entry;
                        if (pku->adc.readHistoryEntry(zone, next, &value, &time)) {
                            entry.append(char(value));
                            for (int i = 0; i < 4; ++i) // as the time file stores it
                                entry.append(char((time >> (8 * i)) & 0xFF));
                        }
                        block.append(entry);
                        ++next;
                    }
                    QByteArray reply;
                    QDataStream out(&reply, QIODevice::WriteOnly);
                    header(out, first);
                    out << block << qint16(zone);
                    sendReply(r.socket, reply, true);
                    first = next;
                }
                return;
            }
            case 4:
            case 5: {
                qint32 start = 0;
                while (start < qint64(pku->alarms.getCount())) {
                    QList<QByteArray> block;
                    qint32 next = start;
                    while (next < qint64(pku->alarms.getCount()) && !blockFull(block)) {
                        block.append(kind == 4 ? pku->alarms.readAlarmBlock(next)
                                               : pku->alarms.readAlarmBlock2(next));
                        ++next;
                    }
                    QByteArray reply;
                    QDataStream out(&reply, QIODevice::WriteOnly);
                    header(out, start);
                    out << block;
                    sendReply(r.socket, reply, true);
                    start = next;
                }
                closing(kind == 4 ? pku->alarms.getStamp8() : pku->alarms.getStamp16());
                return;
            }
            case 6: {
                // Opened first: marks of a file the journal has not opened since the start
                // would otherwise be left out under a stamp that says the copy is complete.
                const qint64 stamp = pku->alarms.readTreated(r.workstation);
                qint32 offset = 0;
                for (;;) {
                    const QByteArray chunk =
                        pku->alarms.readTreatedMarks(r.workstation, offset, treatedChunk);
                    if (chunk.isEmpty())
                        break;
                    QByteArray reply;
                    QDataStream out(&reply, QIODevice::WriteOnly);
                    header(out, offset);
                    out << chunk;
                    sendReply(r.socket, reply, true);
                    offset += qint32(chunk.size());
                }
                closing(stamp);
                return;
            }
            default:
                return;
            }
        },
        true);
}

void ZuvivServer::slotUpdateEvents(ushort numPKU)
{
    runForLoggedIn(consoleRequest(ClientCode::RQ_EVENT_COUNT, numPKU));
}

void ZuvivServer::slotUpdateTableName(ushort numPKU, ushort n)
{
    QMutexLocker lock(&hubMutex);
    const quint8 console = quint8(numPKU & 0xFF);
    ZuvivPKU *pku = consoles ? consoles->value(console) : nullptr;
    if (!pku)
        return;
    qint64 before = 0;
    qint64 after = 0;
    const QString text = pku->events.tNameEntry(n, &before, &after);
    QByteArray push;
    QDataStream out(&push, QIODevice::WriteOnly);
    prepareWriter(out);
    out << qint8(ClientCode::PS_TABLE) << qint8(console) << qint8(1) << before << after
        << qint16(n) << text;
    for (auto it = loggedInSockets.cbegin(); it != loggedInSockets.cend(); ++it) {
        if (checkAccess(it.key(), console))
            sendReply(it.key(), push, true);
    }
}
