// The dispatcher of everything one server sends: replies to the client's requests and pushes.
// Every step reads its fields whole first and acts only when the stream is still Ok: a message
// cut short or with a count its bytes cannot hold removes, empties or replaces nothing.

#include "client/link/zuvivclient.h"

#include "client/app/cachefolder.h"
#include "client/app/clientconstants.h"
#include "client/link/journalrequests.h"
#include "client/link/linkidentity.h"
#include "client/link/pkucache.h"
#include "client/link/planmanagera.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "server/model/checkedstream.h"
#include "server/model/keyphoto.h"
#include "server/model/pkuconfig.h"
#include "server/requests/clientmessagecodes.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

namespace {

// QVariant type numbers of the stream version the link speaks.
constexpr quint32 variantInvalid = 0;
constexpr quint32 variantString = 10;

bool isScalarVariant(quint32 type)
{
    // bool, int, uint, qlonglong, qulonglong, double, QChar; float, short, char kinds.
    return (type >= 1 && type <= 7) || (type >= 128 && type <= 137);
}

} // namespace

bool ZuvivClient::readVariant(QDataStream &in, QVariant &value)
{
    // A variant may hold a container whose count Qt would reserve before reading: only the
    // kinds the server sends (text and plain numbers) are taken.
    value = QVariant();
    if (in.status() != QDataStream::Ok)
        return false;
    QIODevice *device = in.device();
    const qint64 start = device->pos();
    quint32 type = 0;
    in >> type;
    if (in.status() != QDataStream::Ok)
        return false;
    if (type == variantString) {
        // A variant's type number is followed by a null flag and then the value. The flag is read
        // only to get past it; the text alone decides the result.
        qint8 isNull = 0;
        QString text;
        in >> isNull;
        if (!checkedstream::read(in, text))
            return false;
        value = QVariant(text);
        return true;
    }
    if (type == variantInvalid || isScalarVariant(type)) {
        // The type number has been consumed already, so the device goes back to where the variant
        // began and Qt reads it whole. This needs a device that can seek.
        device->seek(start);
        in >> value;
        return in.status() == QDataStream::Ok;
    }
    // Marking the stream corrupt lets callers ignore the result: readAnalogValue and
    // readStateMessage do, and their next whole() stops the message.
    in.setStatus(QDataStream::ReadCorruptData);
    return false;
}

// Called after fields are read and before they are acted on. A QDataStream keeps its first error,
// so one call covers every field read up to that point, and reading on after a failure does no
// harm.
bool ZuvivClient::whole(QDataStream &in, quint8 code)
{
    if (in.status() == QDataStream::Ok)
        return true;
    if (!damagedCodes.contains(code)) {
        damagedCodes.insert(code);
        qCritical("[ZuvivClient] server %u: message %u damaged, not applied", unsigned(serverNum),
                  unsigned(code));
    }
    return false;
}

ZuvivPKU *ZuvivClient::consoleOf(quint8 console) const
{
    return cpku ? cpku->getPKU(serverNum, console) : nullptr;
}

void ZuvivClient::adopt(ZuvivPKU *pku)
{
    pku->client = this;
    // The sender is stored in the journals of a console that the registry owns and that may
    // outlive this link. The guarded pointer then turns a late request into nothing instead of a
    // call on a deleted object.
    const QPointer<ZuvivClient> self(this);
    const RequestSender sender = [self](const QByteArray &data) {
        if (self)
            self->sendRequest(data);
    };
    pku->events.setRequestSender(sender);
    // An event history may take the server seconds; an alarm's records never wait behind more
    // than the link's few places of them.
    pku->events.setRequestPlaces(&historyPlaces);
    pku->alarms.setRequestSender(sender);
    pku->adc.setRequestSender(sender);
}

// Asks for the state of a console whose configuration is known to be current: the stamps matched,
// or receivePKU has just stored it. The answer to RQ_PKU_INFO starts a chain in
// readJournalMessage, identity and then counts; the other answers go to readStateMessage.
void ZuvivClient::sendStateBurst(ZuvivPKU *pku)
{
    const quint8 console = quint8(pku->numPKU & 0xFF);
    using namespace ClientCode;
    for (quint8 code :
         {RQ_PKU_INFO, RQ_LIST_DEVICES, RQ_LIST_DEVICE_STATE, RQ_LIST_SH_STATE, RQ_LIST_EXIT_STATE,
          RQ_LIST_RELAY_STATE, RQ_LIST_READER_STATE, RQ_PKU_TABLE, RQ_NOTE, RQ_POLL_STATE})
        sendCodePKU(code, console);
    // portType comes from the configuration, which is one more reason why the burst must not go
    // out before that is in place.
    if (pku->config.portType == 7)
        sendCodePKUSub(RQ_INFO, console, 1);
}

void ZuvivClient::dispatch(quint8 code, QDataStream &in)
{
    // An answer has the code of its request plus one; the pushes, named PS_, and RP_NOTE stand as
    // they are. Cases that return here read all their fields themselves, while those that break
    // start with a console number that is read once below. A code added to readJournalMessage or
    // readStateMessage must be listed here too, or the default drops it.
    switch (code) {
    case ClientCode::RQ_LIST_PKU + 1:
        readConsoleList(in);
        return;
    case ClientCode::RQ_TIME + 1: {
        QDateTime time;
        in >> time;
        if (whole(in, code))
            emit signalCurrentDateTime(serverNum, time);
        return;
    }
    case ClientCode::PS_ADC:
    case ClientCode::PS_ADC_VALUE:
        readAnalogValue(code, in);
        return;
    case ClientCode::RQ_SYNC_HASH + 1:
        readPlanDigests(in);
        return;
    case ClientCode::RQ_FILE + 1:
        readFileChunk(in);
        return;
    case ClientCode::PS_KEY:
        readKey(in);
        return;
    case ClientCode::PS_JOURNAL:
    case ClientCode::PS_TABLE:
    case ClientCode::RQ_PKU_INFO + 1:
    case ClientCode::RQ_PKU_CONFIG + 1:
    case ClientCode::RQ_EVENT_COUNT + 1:
    case ClientCode::RQ_JOURNAL + 1:
    case ClientCode::RQ_LIST_DEVICES + 1:
    case ClientCode::RQ_DEVICE_STATE + 1:
    case ClientCode::RQ_LIST_DEVICE_STATE + 1:
    case ClientCode::RQ_SH_STATE + 1:
    case ClientCode::RQ_LIST_SH_STATE + 1:
    case ClientCode::RQ_RELAY_STATE + 1:
    case ClientCode::RQ_LIST_RELAY_STATE + 1:
    case ClientCode::RQ_EXIT_STATE + 1:
    case ClientCode::RQ_LIST_EXIT_STATE + 1:
    case ClientCode::PS_ADC_RECORD:
    case ClientCode::RQ_RS_SPEED + 1:
    case ClientCode::RQ_ALARM_REASON + 1:
    case ClientCode::RQ_ALARM_MEASURE + 1:
    case ClientCode::RQ_ALARM_TREATED + 1:
    case ClientCode::RQ_POLL_STATE + 1:
    case ClientCode::RQ_INFO + 1:
    case ClientCode::RP_NOTE:
    case ClientCode::RQ_READER_STATE + 1:
    case ClientCode::RQ_LIST_READER_STATE + 1:
    case ClientCode::PS_ZONE:
    case ClientCode::RQ_PKU_TABLE + 1:
        break;
    default:
        // Anything else is not for this client.
        return;
    }

    qint8 number = 0;
    in >> number;
    if (!whole(in, code))
        return;
    // The byte travels signed: console 200 arrives as -56 and becomes 200 again through this cast.
    const quint8 console = quint8(number);
    // Taken before the lookup because a configuration may bring a console the registry does not
    // have yet. The other messages are dropped for an unknown console.
    if (code == ClientCode::RQ_PKU_CONFIG + 1) {
        readConfiguration(console, in);
        return;
    }
    ZuvivPKU *pku = consoleOf(console);
    if (!pku)
        return;
    if (readJournalMessage(code, pku, in))
        return;
    readStateMessage(code, pku, in);
}

void ZuvivClient::readConsoleList(QDataStream &in)
{
    QMap<quint8, qint64> stamps;
    checkedstream::read(in, stamps);
    if (!whole(in, ClientCode::RQ_LIST_PKU + 1))
        return;
    // Console 0 names no console; the server never lists one.
    stamps.remove(0);
    listPKU.clear();
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
        listPKU.append(char(it.key()));
    // Whatever an earlier list had still to do is dropped. This list names the full set again, so
    // removals and stamps are worked out afresh against the consoles registered now.
    listRemovals.clear();
    listPending.clear();
    if (!cpku)
        return;
    // Consoles gone from the server go first, before any listed one is touched.
    for (char console : cpku->mapServerPKU.value(serverNum)) {
        // With consoles 1, 2 and 3 registered and 1 and 3 listed, only 2 is queued for removal.
        if (!stamps.contains(quint8(console)))
            listRemovals.append(console);
    }
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
        listPending.append({it.key(), it.value()});
    // Every console's first requests (configuration, identity, counts) before any history: the
    // server answers nothing else on the link while a history goes, so a history first would
    // put the other consoles' start, and the alarms they bring, behind it.
    awaitingCounts = QSet<quint8>(stamps.keyBegin(), stamps.keyEnd());
    // An empty list takes no hold, since no counts would come to end it. For the others the timer
    // bounds the wait, so that a console that never answers does not block the histories of the
    // rest.
    if (!awaitingCounts.isEmpty()) {
        historyPlaces.hold();
        firstCountsTimer.start(firstCountsWaitMs);
    }
    continueConsoleList();
}

void ZuvivClient::continueConsoleList()
{
    // The registry may have been deleted between two turns; the queues then refer to nothing.
    if (!cpku) {
        listRemovals.clear();
        listPending.clear();
        return;
    }
    // Inside a slice of the link's messages the slice holds the registry already.
    const bool ownHold = !heldRegistry;
    // Decided once and remembered, so that only a hold taken here is released here. A turn started
    // by the timer has no slice around it and needs its own, or each console would be merged and
    // announced separately.
    if (ownHold)
        sliceStarted();
    QElapsedTimer clock;
    clock.start();
    for (int done = 0; !listRemovals.isEmpty() || !listPending.isEmpty(); ++done) {
        // The clock is not asked before the first console, so each turn handles at least one and
        // the queues shrink even with a budget of 0. What is left stays in the two member lists
        // for the next turn.
        if (done > 0 && clock.elapsed() >= consoleListBudgetMs) {
            consoleListTimer.start();
            break;
        }
        if (!listRemovals.isEmpty()) {
            const quint8 console = quint8(listRemovals.front());
            listRemovals.remove(0, 1);
            cpku->removePKU(ushort(serverNum * 256 + console));
            continue;
        }
        const auto [console, stamp] = listPending.takeFirst();
        const ushort key = ushort(serverNum * 256 + console);
        ZuvivPKU *pku = cpku->addPKU(key);
        adopt(pku);
        // Equal stamps mean that the configuration held is the server's current one, so the states
        // can be asked for at once. Otherwise only the configuration is requested, and the burst
        // follows from readConfiguration when it arrives.
        if (pku->configStamp == stamp)
            sendStateBurst(pku);
        else
            sendCodePKUSub(ClientCode::RQ_PKU_CONFIG, console, 0);
        emit signalUpdateRS(key, 0, 0);
    }
    if (ownHold)
        sliceFinished();
}

void ZuvivClient::readConfiguration(quint8 console, QDataStream &in)
{
    // Part 0 is the configuration record itself. Parts 1 to 4 are text tables, of which 1 belongs
    // to the event journal and 2 to 4 to the alarm journal; PS_TABLE later changes single entries
    // under the same part numbers.
    const quint8 code = ClientCode::RQ_PKU_CONFIG + 1;
    qint8 part = 0;
    in >> part;
    if (!whole(in, code) || console == 0 || !cpku)
        return;
    const ushort key = ushort(serverNum * 256 + console);
    ZuvivPKU *pku = cpku->addPKU(key);
    adopt(pku);
    qint64 stamp = 0;
    in >> stamp;
    if (part == 0) {
        // The record comes as the server's file holds it, format number first.
        qint8 format = 0;
        in >> format;
        PkuConfig record;
        PkuConfig::read(in, record);
        // A record of another format is refused even if its bytes happened to read without an
        // error, since they were read by the layout of format 12.
        if (!whole(in, code) || format != 12)
            return;
        // The configuration is stored before the burst, which looks at its port type.
        cpku->receivePKU(key, record, stamp);
        sendStateBurst(pku);
        return;
    }
    if (part < 1 || part > 4)
        return;
    QMap<quint16, QString> table;
    checkedstream::read(in, table);
    if (!whole(in, code))
        return;
    if (part == 1)
        pku->events.tableReceived(stamp, table);
    else
        pku->alarms.tableReceived(quint8(part), stamp, table);
}

// False means only that the code is not a journal's, and dispatch then tries readStateMessage. A
// message that is damaged or that the journal refuses still returns true, as it has been dealt
// with.
bool ZuvivClient::readJournalMessage(quint8 code, ZuvivPKU *pku, QDataStream &in)
{
    switch (code) {
    case ClientCode::RQ_PKU_INFO + 1: {
        // The stamps of the two journals come interleaved: 0 and 2 belong to the events, 1 and 3
        // to 8 to the alarms. The order is fixed by the message, so the indexes below must not be
        // shifted.
        qint64 s[9] = {};
        for (qint64 &stamp : s)
            in >> stamp;
        if (!whole(in, code))
            return true;
        pku->events.identityReceived(s[0], s[2]);
        pku->alarms.identityReceived(s[1], s[3], s[4], s[5], s[6], s[7], s[8]);
        // The counts are asked for only once both journals have taken their stamps; the answer is
        // the next case.
        sendCodePKU(ClientCode::RQ_EVENT_COUNT, quint8(pku->numPKU & 0xFF));
        return true;
    }
    case ClientCode::RQ_EVENT_COUNT + 1: {
        qint32 events = 0;
        qint32 alarms = 0;
        in >> events >> alarms;
        if (!whole(in, code))
            return true;
        // The last console awaited releases the places before its own history asks for one.
        countsArrived(quint8(pku->numPKU & 0xFF));
        pku->events.countReceived(events);
        pku->alarms.countReceived(alarms);
        return true;
    }
    case ClientCode::RQ_JOURNAL + 1:
        readJournalBlock(pku, in);
        return true;
    case ClientCode::PS_JOURNAL: {
        qint8 kind = 0;
        qint64 stamp = 0;
        in >> kind >> stamp;
        // The kinds are those of readJournalBlock: 4 and 5 are columns of the alarms, 6 the
        // treated bits. The conditions are tested in order, so transferEnded sees only a whole
        // message of a known kind, and a signal goes out only when it returns true.
        if (whole(in, code) && kind >= 4 && kind <= 6 &&
            pku->alarms.transferEnded(quint8(kind), stamp)) {
            if (kind == 6)
                emit signalSetAlamsTreated();
            else
                emit signalSetAlamsReasonMeasure();
        }
        return true;
    }
    case ClientCode::PS_TABLE: {
        qint8 part = 0;
        qint64 previous = 0;
        qint64 stamp = 0;
        qint16 number = 0;
        QString text;
        in >> part >> previous >> stamp >> number;
        if (!checkedstream::read(in, text) || !whole(in, code))
            return true;
        if (part == 1)
            pku->events.tableEntryReceived(previous, stamp, quint16(number), text);
        else if (part >= 2 && part <= 4)
            pku->alarms.tableEntryReceived(quint8(part), previous, stamp, quint16(number), text);
        return true;
    }
    case ClientCode::RQ_ALARM_REASON + 1:
    // Both messages have the same fields, so one set of reads serves them and only the journal's
    // method differs. A change the journal does not apply is not announced.
    case ClientCode::RQ_ALARM_MEASURE + 1: {
        qint64 previous = 0;
        qint64 stamp = 0;
        qint32 alarm = 0;
        qint16 number = 0;
        qint16 op = 0;
        qint8 level = 0;
        in >> previous >> stamp >> alarm >> number >> op >> level;
        if (!whole(in, code))
            return true;
        const bool applied =
            code == ClientCode::RQ_ALARM_REASON + 1
                ? pku->alarms.reasonChanged(previous, stamp, alarm, quint16(number), quint16(op),
                                            quint8(level))
                : pku->alarms.measureChanged(previous, stamp, alarm, quint16(number), quint16(op),
                                             quint8(level));
        if (applied)
            emit signalSetAlamsReasonMeasure();
        return true;
    }
    case ClientCode::RQ_ALARM_TREATED + 1: {
        qint64 previous = 0;
        qint64 stamp = 0;
        qint32 alarm = 0;
        in >> previous >> stamp >> alarm;
        if (whole(in, code) && pku->alarms.treatedChanged(previous, stamp, alarm))
            emit signalSetAlamsTreated();
        return true;
    }
    case ClientCode::PS_ADC_RECORD: {
        qint16 zone = 0;
        qint32 count = 0;
        qint8 value = 0;
        qint32 time = 0;
        in >> zone >> count;
        if (!whole(in, code))
            return true;
        // The push of one new record carries it; the reply to a request does not.
        if (!in.atEnd()) {
            in >> value >> time;
            if (!whole(in, code))
                return true;
        }
        // After a plain reply value and time are still 0 here and are passed on as such; only the
        // count was sent.
        pku->adc.historyCountReceived(quint16(zone), count, quint8(value), time);
        return true;
    }
    default:
        return false;
    }
}

void ZuvivClient::readJournalBlock(ZuvivPKU *pku, QDataStream &in)
{
    const quint8 code = ClientCode::RQ_JOURNAL + 1;
    // The kind decides the layout of what follows and the receiver: 1 is the event journal, 2 the
    // alarm records, 3 the analog history of one zone, 4 and 5 alarm columns, 6 the treated bits.
    // An unknown kind is ignored without a message, as its fields cannot be judged.
    qint8 kind = 0;
    qint32 first = 0;
    in >> kind >> first;
    if (!whole(in, code))
        return;
    switch (kind) {
    case 1: {
        QList<QByteArray> records;
        qint32 position = 0;
        if (checkedstream::read(in, records))
            in >> position;
        if (whole(in, code))
            pku->events.blockReceived(first, records, position);
        return;
    }
    case 2:
    case 4:
    case 5: {
        QList<QByteArray> blocks;
        checkedstream::read(in, blocks);
        if (!whole(in, code))
            return;
        if (kind == 2)
            pku->alarms.recordsReceived(first, blocks);
        else
            pku->alarms.columnBlocksReceived(quint8(kind), first, blocks);
        return;
    }
    case 3: {
        QList<QByteArray> records;
        qint16 zone = 0;
        if (checkedstream::read(in, records))
            in >> zone;
        if (whole(in, code))
            pku->adc.historyBlockReceived(quint16(zone), first, records);
        return;
    }
    case 6: {
        QByteArray bits;
        checkedstream::read(in, bits);
        if (whole(in, code))
            pku->alarms.treatedReceived(first, bits);
        return;
    }
    default:
        return;
    }
}

void ZuvivClient::readAnalogValue(quint8 code, QDataStream &in)
{
    // Every field is read before the console is looked up.
    qint8 number = 0;
    qint16 zone = 0;
    in >> number >> zone;
    qint8 value = 0;
    QVariant typed;
    qint8 type = 0;
    // The two codes differ here: PS_ADC carries a single byte, the other a variant followed by a
    // type byte.
    if (code == ClientCode::PS_ADC) {
        in >> value;
    } else {
        readVariant(in, typed);
        in >> type;
    }
    if (!whole(in, code))
        return;
    ZuvivPKU *pku = consoleOf(quint8(number));
    if (!pku)
        return;
    // Nothing is stored. The signal is emitted on the console's own analog object because the
    // registry relays that object's signals, so views connected to the registry receive the value
    // without knowing this link.
    const ushort key = ushort(serverNum * 256 + quint8(number));
    if (code == ClientCode::PS_ADC)
        emit pku->adc.signalUpdateADC(key, quint16(zone), quint8(value));
    else
        emit pku->adc.signalUpdateADCV(key, quint16(zone), typed, quint8(type));
}

void ZuvivClient::readStateMessage(quint8 code, ZuvivPKU *pku, QDataStream &in)
{
    const ushort key = pku->numPKU;
    switch (code) {
    case ClientCode::RQ_LIST_DEVICES + 1: {
        qint8 version8 = 0;
        QMap<quint8, quint8> types;
        QMap<quint8, quint16> versions;
        qint16 version16 = 0;
        in >> version8;
        if (checkedstream::read(in, types) && checkedstream::read(in, versions))
            in >> version16;
        // The 16-bit version wins when it is not 0, otherwise the byte is used. The inner cast
        // matters: version 200 arrives as -56, and widening that directly would give 65,480
        // instead of 200.
        if (whole(in, code))
            pku->setDeviceList(version16 != 0 ? quint16(version16) : quint16(quint8(version8)),
                               types, versions);
        return;
    }
    case ClientCode::RQ_DEVICE_STATE + 1: {
        qint8 device = 0;
        qint16 word = 0;
        in >> device >> word;
        if (whole(in, code))
            pku->updateDeviceState(quint8(device), quint16(word));
        return;
    }
    case ClientCode::RQ_LIST_DEVICE_STATE + 1: {
        QMap<quint8, quint16> states;
        checkedstream::read(in, states);
        if (whole(in, code))
            pku->setDeviceStates(states);
        return;
    }
    case ClientCode::RQ_SH_STATE + 1:
    case ClientCode::RQ_EXIT_STATE + 1:
    case ClientCode::RQ_RELAY_STATE + 1:
    case ClientCode::RQ_READER_STATE + 1: {
        qint16 element = 0;
        qint8 state = 0;
        in >> element >> state;
        if (!whole(in, code))
            return;
        const quint16 n = quint16(element);
        const quint8 s = quint8(state);
        if (code == ClientCode::RQ_SH_STATE + 1) {
            pku->updateShState(n, s);
        } else if (code == ClientCode::RQ_EXIT_STATE + 1) {
            pku->updateExState(n, s);
        } else {
            QMap<quint16, quint8> &table =
                code == ClientCode::RQ_RELAY_STATE + 1 ? pku->relayStates : pku->readerStates;
            const auto it = table.constFind(n);
            // A push that repeats the known state ends here, so views are not redrawn for nothing.
            // The first state of an element is not in the table yet and therefore always passes.
            if (it != table.cend() && it.value() == s)
                return;
            table.insert(n, s);
            if (code == ClientCode::RQ_RELAY_STATE + 1)
                emit pku->signalUpdateRl(key, n);
            else
                emit pku->signalUpdateRd(key, n);
        }
        return;
    }
    case ClientCode::RQ_LIST_SH_STATE + 1:
    case ClientCode::RQ_LIST_EXIT_STATE + 1:
    case ClientCode::RQ_LIST_RELAY_STATE + 1:
    case ClientCode::RQ_LIST_READER_STATE + 1: {
        QMap<quint16, quint8> states;
        const bool read = checkedstream::read(in, states);
        if (!whole(in, code) || !read)
            return;
        if (code == ClientCode::RQ_LIST_SH_STATE + 1) {
            pku->setShStates(states);
        } else if (code == ClientCode::RQ_LIST_EXIT_STATE + 1) {
            pku->setExStates(states);
        } else if (code == ClientCode::RQ_LIST_RELAY_STATE + 1) {
            pku->relayStates = states;
            // Element 0 tells receivers that the whole table was replaced, where the push of a
            // single element carries its number.
            emit pku->signalUpdateRl(key, 0);
        } else {
            pku->readerStates = states;
            emit pku->signalUpdateRd(key, 0);
        }
        return;
    }
    case ClientCode::RQ_RS_SPEED + 1: {
        qint32 speed1 = 0;
        qint32 speed60 = 0;
        in >> speed1 >> speed60;
        if (whole(in, code))
            emit signalUpdateRS(key, uint(speed1), uint(speed60));
        return;
    }
    case ClientCode::RQ_POLL_STATE + 1: {
        bool finished = false;
        in >> finished;
        // A poll still running is read and dropped; only its end is announced.
        if (whole(in, code) && finished)
            emit pku->signalPollFinished(key);
        return;
    }
    case ClientCode::RQ_INFO + 1: {
        qint8 type = 0;
        QVariant value;
        in >> type;
        readVariant(in, value);
        if (!whole(in, code))
            return;
        if (type == 1) {
            // The old text is fetched before the new one is stored. The signal goes out only when
            // a text gives way to none: from "A" to empty it does, from empty to empty or from "A"
            // to "B" it does not. Information of another type is not stored, only announced.
            const QString previous = pku->getInfoText().toString();
            const QString text = value.toString();
            pku->infoText = text;
            if (!previous.isEmpty() && text.isEmpty())
                emit signalAlarm();
        }
        emit pku->signalUpdateInfo(key, quint8(type));
        return;
    }
    case ClientCode::RP_NOTE: {
        QMap<quint16, QString> notes;
        const bool read = checkedstream::read(in, notes);
        if (whole(in, code) && read)
            pku->saveNotes(notes);
        return;
    }
    case ClientCode::PS_ZONE: {
        qint16 reader = 0;
        qint16 zone = 0;
        QString name;
        in >> reader >> zone;
        checkedstream::read(in, name);
        if (!whole(in, code))
            return;
        // The maps are keyed by name, so a new push replaces the holder's previous reader and
        // zone.
        pku->holderReaders.insert(name, quint16(reader));
        pku->holderZones.insert(name, quint16(zone));
        emit pku->signalZone(key, quint16(reader), quint16(zone), name);
        return;
    }
    case ClientCode::RQ_PKU_TABLE + 1: {
        QMap<QString, quint16> readers;
        QMap<QString, quint16> zones;
        const bool read = checkedstream::read(in, readers) && checkedstream::read(in, zones);
        if (!whole(in, code) || !read)
            return;
        // Both tables have been read before either is replaced, so they cannot come from two
        // different answers. The zeros and the empty name in the signal mean that everything may
        // have changed.
        pku->holderReaders = readers;
        pku->holderZones = zones;
        emit pku->signalZone(key, 0, 0, QString());
        return;
    }
    default:
        return;
    }
}

namespace {

// Empty when the file cannot be read. readKey compares the result only with a digest that is not
// empty, so an unreadable photo counts as outdated and is requested again.
QByteArray md4Of(QFile &file)
{
    QCryptographicHash hash(QCryptographicHash::Md4);
    return hash.addData(&file) ? hash.result() : QByteArray();
}

// One record of the digest answer.
struct PlanDigests
{
    QString uid;
    // Digest of the plan's name, not the name itself.
    QByteArray name;
    QByteArray image;
    // Console number -> digest of the plan's file for that console of this server.
    QMap<quint8, QByteArray> consoles;
};

} // namespace

// The length is checked before a path is built. The empty result stops both the request in readKey
// and the write in readFileChunk.
QString ZuvivClient::photoPathOf(const QString &keyText)
{
    if (keyText.size() > maxKeyTextLength)
        return {};
    return keyPhotoPath(programFolder() + QLatin1Char('/') + pathCacheBase, keyText);
}

void ZuvivClient::requestFile(quint8 kind, const QString &name, int console)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(12);
    stream << qint8(ClientCode::RQ_FILE) << qint8(kind) << name;
    // Kinds 1 and 2 name a plan alone and go without a console; kinds 3 and 4 add one.
    // readFileChunk expects the console byte in the answer for the same two kinds, so the two
    // places must agree.
    if (console >= 0)
        stream << qint8(console);
    sendRequest(out);
}

void ZuvivClient::readPlanDigests(QDataStream &in)
{
    const quint8 code = ClientCode::RQ_SYNC_HASH + 1;
    PlanManagerA *manager = planManager();
    if (!manager)
        return;
    // Everything is read before anything is acted on: a list cut short would remove every plan,
    // a record cut short would drop consoles whose digests did not arrive.
    QStringList uids;
    if (!checkedstream::read(in, uids) || !whole(in, code))
        return;
    QList<PlanDigests> records;
    while (!in.atEnd()) {
        PlanDigests record;
        const bool read =
            checkedstream::read(in, record.uid) && checkedstream::read(in, record.name) &&
            checkedstream::read(in, record.image) && checkedstream::read(in, record.consoles);
        // A damaged record ends the reading, but those read whole before it are still used: each
        // concerns one plan and does not depend on the next.
        if (!read || !whole(in, code))
            break;
        records.append(record);
    }

    manager->updatePlans(serverNum, uids);
    for (const PlanDigests &record : std::as_const(records)) {
        const QString &uid = record.uid;
        // No cache path is built from a name of another form.
        if (!isSiteFolderName(uid))
            continue;
        // A plan new to the cache gets its folder before its files are requested, because
        // readFileChunk creates no folder for the files of a plan.
        if (!QFileInfo::exists(siteNamePath(uid)) && !QFileInfo::exists(siteFolderPath(uid)))
            makeCacheFolder(QString(pathCacheBase) + QLatin1Char('/') + uid);
        for (const quint16 key : manager->planConsoles(uid)) {
            // Only this server's consoles are compared. A plan may also hold consoles of other
            // servers, about which this answer says nothing and which must stay.
            if ((key >> 8) == serverNum && !record.consoles.contains(quint8(key & 0xFF)))
                manager->removePlanConsole(uid, key);
        }
        // Each digest is compared on its own, so only what differs is fetched. The kinds are those
        // of readFileChunk: 2 the name, 1 the image, 3 the file of one console.
        if (manager->nameDigest(uid) != record.name)
            requestFile(2, uid);
        if (manager->hashPlanImage(uid, true) != record.image)
            requestFile(1, uid);
        for (auto it = record.consoles.cbegin(); it != record.consoles.cend(); ++it) {
            if (it.key() == 0)
                continue;
            if (manager->planFileDigest(uid, serverNum, it.key()) != it.value())
                requestFile(3, uid, it.key());
        }
    }
}

// Writes one piece of a requested file into the cache and, once the file is complete, tells those
// who show it. The destination is settled first, then the place and size of the piece, and only
// then is the file opened, so a refused chunk leaves the file as it was.
void ZuvivClient::readFileChunk(QDataStream &in)
{
    const quint8 code = ClientCode::RQ_FILE + 1;
    qint8 kind = 0;
    QString name;
    qint8 console = 0;
    in >> kind;
    checkedstream::read(in, name);
    if (kind == 3 || kind == 4)
        in >> console;
    if (!whole(in, code))
        return;

    PlanManagerA *manager = planManager();
    QString path;
    switch (kind) {
    case 1:
    case 2:
    case 3:
        if (!manager || !isSiteFolderName(name))
            return;
        if (kind == 1)
            path = sitePhotoPath(name);
        else if (kind == 2)
            path = siteNamePath(name);
        else if (quint8(console) != 0)
            path = manager->planFilePath(name, serverNum, quint8(console));
        break;
    case 4:
        path = photoPathOf(name);
        break;
    default:
        return;
    }
    // Empty for kind 3 with console 0 and for a key text that gives no photo path.
    if (path.isEmpty())
        return;

    qint32 offset32 = 0;
    qint32 total32 = 0;
    QByteArray chunk;
    in >> offset32 >> total32;
    checkedstream::read(in, chunk);
    if (!whole(in, code))
        return;
    // A server may neither grow a cache file at will nor leave holes in it: a chunk goes at the
    // start (replacing the file) or at its end, within the announced total.
    const qint64 offset = offset32;
    const qint64 total = total32;
    // The sum is formed in 64 bits; in 32 an offset near 2,147,483,647 would overflow and could
    // pass as small.
    if (total < 0 || total > maxFileSize || offset < 0 || offset + chunk.size() > total)
        return;
    const QFileInfo before(path);
    const qint64 currentSize = before.exists() ? before.size() : 0;
    // With 3,000 bytes on disk a chunk at 3,000 is appended and one at 0 starts the file again,
    // while one at 2,000 or 4,000 is dropped.
    if (offset != 0 && offset != currentSize)
        return;

    if (kind == 4) {
        // The remembered digest describes the old bytes and is forgotten before they change, so
        // the next readKey hashes the new file. toLatin1 gives back the key bytes that readKey had
        // turned into text.
        photoHashes.remove(name.toLatin1());
        const QString keys = makeCacheFolder(QString(pathCacheBase) + QStringLiteral("/KEYS"));
        if (keys.isEmpty())
            return;
        // Photos of key holders are for this user alone, like the rest of the cache.
        QFile::setPermissions(keys, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    }

    QFile file(path);
    // A server must not end the operator's program: the chunk is dropped, said once per file.
    const auto dropChunk = [this, &file, &path] {
        if (!failedDestinations.contains(path)) {
            failedDestinations.insert(path);
            qCritical("[ZuvivClient::readyRead]: %s: %s", qUtf8Printable(file.errorString()),
                      qUtf8Printable(path));
        }
    };
    // QFile truncates on WriteOnly alone, so a later chunk has to open with ReadWrite to keep the
    // bytes already there.
    const QIODevice::OpenMode mode =
        offset == 0 ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::ReadWrite;
    if (!file.open(mode)) {
        dropChunk();
        return;
    }
    if (!file.seek(offset) || file.write(chunk) != chunk.size()) {
        dropChunk();
        file.close();
        return;
    }
    // The size on disk decides: with a total of 5,000, the chunk of 2,000 bytes at 3,000 completes
    // the file. An empty chunk at 5,000 changes nothing and is not announced again, while an empty
    // file is completed by its one empty chunk at 0.
    const qint64 size = file.size();
    file.close();
    // Only the chunk that brings the file to its total completes it.
    if (size != total || (chunk.isEmpty() && offset != 0))
        return;
    // For kinds 1 to 3 the manager is not null here: the first switch returned without one.
    switch (kind) {
    case 1:
        manager->updatePlanImage(name);
        manager->hashPlanImage(name, false);
        break;
    case 2:
        manager->updatePlanName(name);
        break;
    case 3:
        manager->updatePlanPKU(name, quint16(serverNum * 256 + quint8(console)));
        break;
    case 4:
        emit signalUpdatePhoto(name);
        break;
    default:
        break;
    }
}

void ZuvivClient::readKey(QDataStream &in)
{
    const quint8 code = ClientCode::PS_KEY;
    qint8 console = 0;
    qint16 reader = 0;
    QByteArray key;
    QString name;
    QByteArray digest;
    QString note;
    QString subdivision;
    QString position;
    in >> console >> reader;
    const bool read = checkedstream::read(in, key) && checkedstream::read(in, name) &&
                      checkedstream::read(in, digest) && checkedstream::read(in, note) &&
                      checkedstream::read(in, subdivision) && checkedstream::read(in, position);
    if (!read || !whole(in, code))
        return;
    ZuvivPKU *pku = consoleOf(quint8(console));
    if (!pku)
        return;
    const quint16 frd = quint16(reader);
    // The high byte of the reader number is the device: 769 is reader 1 of device 3. When the
    // lookup gives -1 for that device, the message is dropped.
    if (pku->getDeviceType(quint8(frd >> 8)) == -1)
        return;
    // Server 1, console 2 and reader 769 give 0x01020301. The inner cast keeps a console above 127
    // from being sign-extended over the server's byte. An excluded reader causes neither a photo
    // request nor a signalKey.
    const quint32 readerKey =
        quint32(serverNum) << 24 | quint32(quint8(console)) << 16 | quint32(frd);
    if (photoAccess.contains(readerKey))
        return;

    if (!digest.isEmpty()) {
        const QString keyText = QString::fromLatin1(key);
        const QString path = photoPathOf(keyText);
        // A key text that names no plain file gets no request and no file.
        if (!path.isEmpty()) {
            if (!QFileInfo::exists(path)) {
                requestFile(4, keyText, quint8(console));
            } else {
                // The file is hashed once and the digest then answers for it, so a holder who
                // passes often does not cost a disk read each time. readFileChunk drops the entry
                // when new bytes come.
                const auto held = photoHashes.constFind(key);
                if (held != photoHashes.cend()) {
                    if (held.value() != digest)
                        requestFile(4, keyText, quint8(console));
                } else {
                    QFile file(path);
                    if (file.open(QIODevice::ReadOnly)) {
                        const QByteArray current = md4Of(file);
                        photoHashes.insert(key, current);
                        if (current != digest)
                            requestFile(4, keyText, quint8(console));
                    }
                }
            }
        }
    }
    // Does not wait for a requested photo: the holder is shown now, and signalUpdatePhoto follows
    // from readFileChunk once the file is complete.
    emit signalKey(pku->numPKU, frd, key, name, note, subdivision, position);
}
