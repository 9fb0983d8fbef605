// Analog values: history length and fresh readings (requests 41, 43) and the pushes 42, 44
// and 60.

#include "server/model/checkedstream.h"
#include "server/model/zuvivpku.h"
#include "server/requests/clientmessagecodes.h"
#include "server/requests/zuvivserver.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

// The kinds a client may wait for. Kind 0 is answered by the slotUpdateADC overload that takes a
// value, kinds 7, 8 and 10 by slotUpdateADCV; a kind added here also needs a slot that delivers
// it, or its subscriptions would wait forever.
bool isAdcKind(quint8 kind)
{
    return kind == 0 || kind == 7 || kind == 8 || kind == 10;
}

quint32 subscriptionKey(quint8 console, quint16 fsh)
{
    // The zone fills the low 16 bits, so two consoles never share a key: console 2, zone 5 gives
    // 131077.
    return quint32(console) * 65536 + fsh;
}

} // namespace

void ZuvivServer::registerAnalogRequests()
{
    setHandler(
        ClientCode::RQ_ADC_HISTORY,
        [this](const Request &r) {
            quint8 high = 0;
            quint8 low = 0;
            r.in >> high >> low;
            // The zone number arrives high byte first: 1 and 44 make 300.
            const quint16 fsh = quint16(high * 256 + low);
            // Opened without creating: a client naming zones makes no folders or files.
            const int count = r.pku->adc.historyCount(fsh);
            if (count > 0) {
                QByteArray reply;
                QDataStream out(&reply, QIODevice::WriteOnly);
                prepareWriter(out);
                // The length goes out negated: 120 stored records are told as -120. With no
                // history nothing is sent, yet the zone is still asked for its value below.
                out << qint8(ClientCode::replyOf(r.code)) << qint8(r.console) << qint16(fsh)
                    << qint32(-count);
                sendReply(r.socket, reply, false);
            }
            r.pku->requestShValue(fsh);
        },
        true);

    setHandler(
        ClientCode::RQ_REQUEST_ADC,
        [this](const Request &r) {
            QList<quint16> zones;
            quint8 kind = 0;
            // A set is a count and its elements, as a list is.
            if (!checkedstream::read(r.in, zones))
                return;
            r.in >> kind;
            if (r.in.status() != QDataStream::Ok || !isAdcKind(kind))
                return;
            // unique drops only neighbours, so the sort must come first; a zone named twice is
            // then requested once.
            std::sort(zones.begin(), zones.end());
            zones.erase(std::unique(zones.begin(), zones.end()), zones.end());
            QSet<quint32> &waiting = adcSubscriptions[kind][r.workstation];
            for (quint16 fsh : std::as_const(zones)) {
                // The key is stored before the console is asked, so a value that comes back at
                // once already finds its subscriber.
                waiting.insert(subscriptionKey(r.console, fsh));
                r.pku->requestADC(fsh, kind);
            }
        },
        true);
}

// Delivers one value to the workstations waiting for it and ends their wait: remove both tests for
// the key and takes it out, so a second value needs a new request 43. Both callers hold hubMutex,
// which guards the tables walked here.
void ZuvivServer::sendAdcValue(quint8 kind, quint32 key, const QByteArray &push)
{
    auto table = adcSubscriptions.find(kind);
    if (table == adcSubscriptions.end())
        return;
    for (auto it = table->begin(); it != table->end(); ++it) {
        if (!it.value().remove(key))
            continue;
        // loggedInSockets is ordered by descriptor.
        for (auto s = loggedInSockets.cbegin(); s != loggedInSockets.cend(); ++s) {
            // The subscription belongs to the workstation, so its other logged-in connections get
            // the value too.
            if (s.value() == it.key())
                sendReply(s.key(), push, false);
        }
    }
}

// Announces a new history record. Unlike the two slots below it needs no subscription: the push
// goes to the logged-in clients with access to the console.
void ZuvivServer::slotUpdateADC(ushort pkuAddr, ushort fsh)
{
    QMutexLocker lock(&hubMutex);
    const quint8 console = quint8(pkuAddr & 0xFF);
    ZuvivPKU *pku = consoles ? consoles->value(console) : nullptr;
    if (!pku)
        return;
    // The newest record is read once, under the history's lock, for every client.
    const int count = pku->adc.historyCount(fsh);
    quint8 value = 0;
    quint32 packed = 0;
    // Records count from 0, so with 120 of them the newest is number 119, the number the push
    // carries too.
    if (count <= 0 || !pku->adc.readHistoryEntry(fsh, count - 1, &value, &packed))
        return;
    QByteArray push;
    QDataStream out(&push, QIODevice::WriteOnly);
    prepareWriter(out);
    out << qint8(ClientCode::PS_ADC_RECORD) << qint8(console) << qint16(fsh) << qint32(count - 1)
        << qint8(value) << qint32(packed);
    for (auto it = loggedInSockets.cbegin(); it != loggedInSockets.cend(); ++it) {
        if (checkAccess(it.key(), console))
            sendReply(it.key(), push, false);
    }
}

// Delivers a reading of kind 0, the one kind whose value fits a single byte on the wire.
void ZuvivServer::slotUpdateADC(ushort pkuAddr, ushort fsh, uchar adc)
{
    QMutexLocker lock(&hubMutex);
    const quint8 console = quint8(pkuAddr & 0xFF);
    QByteArray push;
    QDataStream out(&push, QIODevice::WriteOnly);
    prepareWriter(out);
    out << qint8(ClientCode::PS_ADC) << qint8(console) << qint16(fsh) << qint8(adc);
    sendAdcValue(0, subscriptionKey(console, fsh), push);
}

void ZuvivServer::slotUpdateADCV(ushort pkuAddr, ushort fsh, QVariant adc, uchar type)
{
    // Kind 0 is refused here because its subscribers expect the one-byte message of the slot
    // above.
    if (type != 7 && type != 8 && type != 10)
        return;
    QMutexLocker lock(&hubMutex);
    const quint8 console = quint8(pkuAddr & 0xFF);
    QByteArray push;
    QDataStream out(&push, QIODevice::WriteOnly);
    prepareWriter(out);
    out << qint8(ClientCode::PS_ADC_VALUE) << qint8(console) << qint16(fsh) << adc
        << qint8(type);
    sendAdcValue(type, subscriptionKey(console, fsh), push);
}
