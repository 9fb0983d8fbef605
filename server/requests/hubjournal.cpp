// Journal counters and transfers (requests 15 and 19, messages 11 and 12 sub-code 1): how a
// client learns that a journal grew and fetches what its copy lacks.

#include "server/model/zuvivpku.h"
#include "server/requests/clientmessagecodes.h"
#include "server/requests/tcpthread.h"
#include "server/requests/zuvivserver.h"

#include <QMutexLocker>

#include <limits>
#include <memory>

namespace {

// A block is closed before an entry when (first entry's size + 4) × entries > 15359.
constexpr qint64 blockLimit = 15359;
// A chunk of exactly this length tells the kind 6 transfer that more marks may follow, and a
// shorter one ends it.
constexpr qint32 treatedChunk = 15360;
// Records read from the store at once in a transfer: one full block of events.
constexpr qint64 readAhead = 699;

// An empty block is not full, so a step that has an entry to send makes progress. The limit is
// worked out from the first entry, whatever size the later ones have. With 34-byte alarm blocks,
// 38 × 404 = 15352 still leaves room and 38 × 405 = 15390 does not, so a block closes at 405
// entries. An empty first entry counts as 4 bytes, which lets 3840 entries in.
bool blockFull(const QList<QByteArray> &block)
{
    return !block.isEmpty() && (qint64(block.first().size()) + 4) * block.size() > blockLimit;
}

// The filter key of a journal record: console, device, unit and what the unit is.
quint32 recordKey(ZuvivIEvent &journal, int n, quint8 console)
{
    const quint8 device = journal.getDev(n);
    // The unit takes bits 0 to 7, the device bits 8 to 15, the console bits 16 to 23 and the kind
    // of unit bits 24 and 25. Console 2, device 5, unit 7 gives 131072 + 1280 + 7 = 132359 before
    // a kind bit is added. The result fits a qint32, the type the filter sets hold.
    quint32 key = quint32(console) << 16 | quint32(device) << 8;
    // Records with device 0 share one key per console; their unit is not looked at.
    if (device == 0)
        return key;
    const quint8 unit = journal.getUnit(n);
    key |= unit;
    if (unit != 0) {
        // The empty branch is a case of its own: such a unit keeps both kind bits clear, while bit
        // 24 or bit 25 marks the other two.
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

// The count is answered at once. A journal request instead gives startTransfer a step function
// that sends at most one data block per call and returns true while records are left; its progress
// lives in shared state that outlasts the handler.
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
            // A request too short to hold a kind reads as 0 and ends here as well, without a
            // reply.
            if (kind < 1 || kind > 6)
                return;
            // The steps may run after this handler has returned, so they work on these copies and
            // not on the request reference.
            const qintptr socket = r.socket;
            const quint8 console = r.console;
            const quint8 code = r.code;
            const quint8 workstation = r.workstation;
            // Filter 0, also used for a workstation without an entry, hides nothing. Filter 1
            // hides every record, and from 2 up a record is hidden when its key is in the set of
            // that number. A number without a set hides nothing.
            const quint8 filter = tables.workstationJournalFilter.value(workstation, 0);
            const QSet<qint32> hidden =
                filter >= 2 ? tables.journalFilterSets.value(filter) : QSet<qint32>();
            const auto isHidden = [filter, hidden, console](ZuvivIEvent &journal, qint64 n) {
                return filter == 1 ||
                       (filter >= 2 &&
                        hidden.contains(qint32(recordKey(journal, int(n), console))));
            };
            // Puts the header shared by all six kinds before the body: reply code, console, kind
            // and the number of the block's first entry. The client places the block by that
            // number.
            const auto send = [this, socket, console, code, kind](qint64 start,
                                                                  const auto &body) {
                QByteArray reply;
                QDataStream out(&reply, QIODevice::WriteOnly);
                prepareWriter(out);
                out << qint8(ClientCode::replyOf(code)) << qint8(console) << qint8(kind)
                    << qint32(start);
                body(out);
                sendReply(socket, reply, true);
            };
            // Kinds 4, 5 and 6 end with this message. It carries the stamp of the copy and has to
            // follow the last data block.
            const auto closing = [this, socket, console, kind](qint64 stamp) {
                QByteArray m;
                QDataStream out(&m, QIODevice::WriteOnly);
                prepareWriter(out);
                out << qint8(ClientCode::PS_JOURNAL) << qint8(console) << qint8(kind) << stamp;
                sendReply(socket, m, true);
            };
            ZuvivPKU *pku = r.pku;
            // Numbers are kept in 64 bits: none that a block carries may pass the 32 of the
            // wire, and records below 0 do not exist.
            constexpr qint64 wireMax = std::numeric_limits<qint32>::max();

            switch (kind) {
            // Two numberings run side by side: position counts the records the client holds, next
            // counts those in the store, and they part when records are hidden. With position 100,
            // first 120, 121 hidden and the journal ending at 125, one block of 4 records goes out
            // at 100 with next = 125.
            case 1: {
                qint32 position = 0;
                qint32 first = 0;
                r.in >> position >> first;
                // The chunk is kept between steps, so records read ahead but not yet sent need no
                // second read. It covers chunkFirst up to chunkFirst + chunkCount - 1, and the
                // zero count at the start forces a first read.
                struct State
                {
                    qint64 position;
                    qint64 next;
                    QByteArray chunk;
                    qint64 chunkFirst = 0;
                    qint64 chunkCount = 0;
                };
                auto state = std::make_shared<State>(State{position, qMax<qint64>(first, 0)});
                // Records are read a block's range at a time, each record file at once.
                const int stride = pku->events.recordSize();
                startTransfer(socket, [pku, state, stride, isHidden, send, wireMax]() {
                    State &st = *state;
                    // The count is asked for again at each test, so records added while the
                    // transfer runs are sent too.
                    const auto count = [pku] { return qint64(pku->events.getCount()); };
                    if (st.next >= count())
                        return false;
                    QList<QByteArray> block;
                    while (st.next < count() && !blockFull(block)) {
                        if (!isHidden(pku->events, st.next)) {
                            // Read again once next leaves the range held. With 1000 records and
                            // none hidden, the first read takes 0 to 698 and the one at 699 takes
                            // the last 301. Hidden records do not cause a read.
                            if (st.next < st.chunkFirst ||
                                st.next - st.chunkFirst >= st.chunkCount) {
                                st.chunkFirst = st.next;
                                st.chunkCount = qMin(count() - st.next, readAhead);
                                st.chunk = pku->events.readBlocks(int(st.chunkFirst),
                                                                  int(st.chunkCount));
                            }
                            // If the store returned fewer bytes than asked for, mid() gives a
                            // short or empty entry, which still counts as one record in the block.
                            block.append(st.chunk.mid((st.next - st.chunkFirst) * stride, stride));
                        }
                        // Hidden records move next on without joining the block, so a block may be
                        // empty although next has advanced.
                        ++st.next;
                    }
                    // A client position that the block would carry past the wire's range is
                    // refused: nothing of it is sent.
                    if (st.position + block.size() > wireMax)
                        return false;
                    // The body also carries next, since position alone would not tell the client
                    // how many store records were passed over. An empty block is sent for the same
                    // reason.
                    send(st.position, [&](QDataStream &out) { out << block << qint32(st.next); });
                    st.position += block.size();
                    return st.next < count();
                });
                return;
            }
            // One number serves both sides here: hidden alarms keep their place, so the start of a
            // block is also its index in the store.
            case 2: {
                qint32 first = 0;
                r.in >> first;
                auto start = std::make_shared<qint64>(qMax<qint64>(first, 0));
                startTransfer(socket, [pku, start, isHidden, send]() {
                    const auto count = [pku] { return qint64(pku->alarms.getCount()); };
                    if (*start >= count())
                        return false;
                    QList<QByteArray> block;
                    qint64 next = *start;
                    // Hidden alarms, and every alarm under filter 1, take 34 zero bytes, so the
                    // client's numbers stay in step and the transfer ends at the count.
                    while (next < count() && !blockFull(block)) {
                        block.append(isHidden(pku->alarms, next)
                                         ? QByteArray(ZuvivAlarms::blockSize, '\0')
                                         : pku->alarms.readBlock(int(next)));
                        ++next;
                    }
                    // Sent before the start moves on, because the header must hold the number of
                    // this block's first entry.
                    send(*start, [&](QDataStream &out) { out << block; });
                    *start = next;
                    return next < count();
                });
                return;
            }
            // The history belongs to one zone, whose number is repeated after each block so that
            // the client can tell transfers apart.
            case 3: {
                qint32 first = 0;
                quint16 zone = 0;
                r.in >> first >> zone;
                auto start = std::make_shared<qint64>(qMax<qint64>(first, 0));
                startTransfer(socket, [pku, start, zone, send]() {
                    const auto count = [pku, zone] { return qint64(pku->adc.historyCount(zone)); };
                    if (*start >= count())
                        return false;
                    QList<QByteArray> block;
                    qint64 next = *start;
                    while (next < count() && !blockFull(block)) {
                        quint8 value = 0;
                        quint32 time = 0;
                        QByteArray entry;
                        // An entry that cannot be read goes out empty instead of being skipped,
                        // which keeps the numbers of the later ones right. A readable one has 5
                        // bytes, so a block starting with one closes at 1707 entries: 9 × 1706 =
                        // 15354, 9 × 1707 = 15363.
                        if (pku->adc.readHistoryEntry(zone, int(next), &value, &time)) {
                            entry.append(char(value));
                            // Lowest byte first: the time 0x01020304 is appended as 04 03 02 01.
                            for (int i = 0; i < 4; ++i) // as the time file stores it
                                entry.append(char((time >> (8 * i)) & 0xFF));
                        }
                        block.append(entry);
                        ++next;
                    }
                    send(*start, [&](QDataStream &out) { out << block << qint16(zone); });
                    *start = next;
                    return next < count();
                });
                return;
            }
            // These two kinds take no position from the client: the whole alarm table is sent from
            // 0, then its stamp. They differ in the block reader and in the stamp used.
            case 4:
            case 5: {
                auto start = std::make_shared<qint64>(0);
                auto closed = std::make_shared<bool>(false);
                startTransfer(socket, [pku, kind, start, closed, send, closing]() {
                    const auto count = [pku] { return qint64(pku->alarms.getCount()); };
                    // With no alarms there is no data block and the stamp alone is sent.
                    if (*start < count()) {
                        QList<QByteArray> block;
                        qint64 next = *start;
                        while (next < count() && !blockFull(block)) {
                            block.append(kind == 4 ? pku->alarms.readAlarmBlock(int(next))
                                                   : pku->alarms.readAlarmBlock2(int(next)));
                            ++next;
                        }
                        send(*start, [&](QDataStream &out) { out << block; });
                        *start = next;
                        // Leaving here holds the stamp back until the last block is out.
                        if (next < count())
                            return true;
                    }
                    // The flag keeps the stamp to one message per transfer, even if the step is
                    // called again after it has finished.
                    if (!*closed) {
                        *closed = true;
                        closing(kind == 4 ? pku->alarms.getStamp8() : pku->alarms.getStamp16());
                    }
                    return false;
                });
                return;
            }
            case 6: {
                // Opened first: marks of a file the journal has not opened since the start
                // would otherwise be left out under a stamp that says the copy is complete.
                const qint64 stamp = pku->alarms.readTreated(workstation);
                auto offset = std::make_shared<qint32>(0);
                startTransfer(socket, [pku, workstation, stamp, offset, send, closing]() {
                    const QByteArray chunk =
                        pku->alarms.readTreatedMarks(workstation, *offset, treatedChunk);
                    // An empty chunk is not sent; the stamp then closes the transfer by itself.
                    if (!chunk.isEmpty()) {
                        send(*offset, [&](QDataStream &out) { out << chunk; });
                        *offset += qint32(chunk.size());
                        // A full chunk does not show whether the file ends there, so another step
                        // has to look. 20000 bytes go as 15360 and 4640, with the stamp in the
                        // second step; 30720 bytes go as two full chunks, and a third step finds
                        // nothing and sends the stamp.
                        if (chunk.size() == treatedChunk)
                            return true;
                    }
                    closing(stamp);
                    return false;
                });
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
    // Replays the count request for the logged-in clients, so the push is built by the same
    // handler as the reply.
    runForLoggedIn(consoleRequest(ClientCode::RQ_EVENT_COUNT, numPKU));
}

void ZuvivServer::slotUpdateTableName(ushort numPKU, ushort n)
{
    QMutexLocker lock(&hubMutex);
    const quint8 console = quint8(numPKU & 0xFF);
    ZuvivPKU *pku = consoles ? consoles->value(console) : nullptr;
    // An unknown console gives a null pointer here, and nothing is sent.
    if (!pku)
        return;
    qint64 before = 0;
    qint64 after = 0;
    // The call fills in before and after along with the text, and all three go into the push.
    const QString text = pku->events.tNameEntry(n, &before, &after);
    QByteArray push;
    QDataStream out(&push, QIODevice::WriteOnly);
    prepareWriter(out);
    out << qint8(ClientCode::PS_TABLE) << qint8(console) << qint8(1) << before << after
        << qint16(n) << text;
    // The message is the same for all receivers, so it is built once and access is checked per
    // socket.
    for (auto it = loggedInSockets.cbegin(); it != loggedInSockets.cend(); ++it) {
        if (checkAccess(it.key(), console))
            sendReply(it.key(), push, true);
    }
}
