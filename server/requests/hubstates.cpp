// Live state and list requests (21 to 37, 53, 61 to 67) and the pushes that replay them for
// every logged-in client when a console reports a change.

#include "server/model/zuvivpku.h"
#include "server/requests/clientmessagecodes.h"
#include "server/requests/zuvivserver.h"

#include <QMutexLocker>

namespace {

// Opens each reply in this file. It sets up the stream before the first write, and the caller then
// adds its own fields in the order the client reads them.
void replyHeader(QDataStream &out, const ZuvivServer::Request &r)
{
    ZuvivServer::prepareWriter(out);
    out << qint8(ClientCode::replyOf(r.code)) << qint8(r.console);
}

// One element's state, 0 when the table has none; read under the console's state lock.
template <typename Key, typename Value>
Value stateOf(ZuvivPKU *pku, const QMap<Key, Value> &table, Key element)
{
    // The table must be one that this console's stateMutex guards. It is passed by reference and
    // read after the lock is taken.
    QMutexLocker lock(&pku->stateMutex);
    return table.value(element, Value(0));
}

// A request about one element, as a client would send it.
QByteArray elementRequest(quint8 code, ushort console, quint16 element)
{
    // The bytes have to match what the handlers made by the single helper read: after code and
    // console, a 16-bit element number. Device requests carry 8 bits and are put together in
    // slotUpdateDeviceState instead.
    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    ZuvivServer::prepareWriter(out);
    out << qint8(code) << qint8(console & 0xFF) << qint16(element);
    return request;
}

} // namespace

// The handlers registered here also serve the slots below, which replay requests for the logged-in
// clients. A changed reply layout therefore changes the pushes too.
void ZuvivServer::registerStateRequests()
{
    using Table8 = QMap<quint16, quint8> ZuvivState::*;

    setHandler(
        ClientCode::RQ_LIST_DEVICES,
        [this](const Request &r) {
            ZuvivPKU *pku = r.pku;
            QMap<quint8, quint8> types;
            QMap<quint8, quint16> versions;
            quint16 version = 0;
            {
                // One lock for the three, so the reply shows one moment of the console.
                QMutexLocker lock(&pku->stateMutex);
                types = pku->liveDeviceTypes;
                versions = pku->liveDeviceVersions;
                version = pku->liveVersion;
                // Qt maps share their data when copied. Detaching under the lock gives the reply
                // maps of its own, so writing them out after the unlock does not touch the live
                // tables.
                types.detach();
                versions.detach();
            }
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            replyHeader(out, r);
            // The version goes out twice, its low byte first and all 16 bits last: 258 is sent as
            // 2 and later as 258.
            out << qint8(version & 0xFF) << types << versions << qint16(version);
            sendReply(r.socket, reply, true);
        },
        true);

    setHandler(
        ClientCode::RQ_DEVICE_STATE,
        [this](const Request &r) {
            quint8 device = 0;
            r.in >> device;
            // A device missing from the table is answered with 0, so the client gets a reply for
            // any number it asks about.
            const quint16 word = stateOf(r.pku, r.pku->deviceSupply, device);
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            replyHeader(out, r);
            out << qint8(device) << qint16(word);
            sendReply(r.socket, reply, false);
        },
        true);

    setHandler(
        ClientCode::RQ_LIST_DEVICE_STATE,
        [this](const Request &r) {
            // Copied first, so that the console's table is not in use while the reply is written.
            const QMap<quint8, quint16> table = r.pku->copyTable(r.pku->deviceSupply);
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            replyHeader(out, r);
            out << table;
            sendReply(r.socket, reply, true);
        },
        true);

    // The pointer to member lets one handler body serve the four 16-bit element tables. The
    // handlers hold copies of this and member, so they stay valid after the local helper is gone.
    const auto single = [this](quint8 code, Table8 member) {
        setHandler(
            code,
            [this, member](const Request &r) {
                quint16 element = 0;
                r.in >> element;
                const quint8 state = stateOf(r.pku, r.pku->*member, element);
                QByteArray reply;
                QDataStream out(&reply, QIODevice::WriteOnly);
                replyHeader(out, r);
                out << qint16(element) << qint8(state);
                sendReply(r.socket, reply, false);
            },
            true);
    };
    // Counterpart of single that sends the entire map. The slots choose it when a change is
    // reported for element 0.
    const auto whole = [this](quint8 code, Table8 member) {
        setHandler(
            code,
            [this, member](const Request &r) {
                const QMap<quint16, quint8> table = r.pku->copyTable(r.pku->*member);
                QByteArray reply;
                QDataStream out(&reply, QIODevice::WriteOnly);
                replyHeader(out, r);
                out << table;
                sendReply(r.socket, reply, true);
            },
            true);
    };
    // Register a table with both helpers: its slot needs the single request for a numbered element
    // and the list request for 0.
    single(ClientCode::RQ_SH_STATE, &ZuvivState::zoneStates);
    whole(ClientCode::RQ_LIST_SH_STATE, &ZuvivState::zoneStates);
    single(ClientCode::RQ_RELAY_STATE, &ZuvivState::relayStates);
    whole(ClientCode::RQ_LIST_RELAY_STATE, &ZuvivState::relayStates);
    single(ClientCode::RQ_EXIT_STATE, &ZuvivState::exitStates);
    whole(ClientCode::RQ_LIST_EXIT_STATE, &ZuvivState::exitStates);
    single(ClientCode::RQ_READER_STATE, &ZuvivState::readerStates);
    whole(ClientCode::RQ_LIST_READER_STATE, &ZuvivState::readerStates);

    setHandler(
        ClientCode::RQ_POLL_STATE,
        [this](const Request &r) {
            quint32 count = 0;
            {
                // The lock covers just the read of the counter; the reply is built after it is
                // released.
                QMutexLocker lock(&r.pku->stateMutex);
                count = r.pku->emptyAnswerCount;
            }
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            replyHeader(out, r);
            // The client gets a flag and not the count: 19 empty answers still give 0, 20 give 1.
            out << qint8(count > 19 ? 1 : 0);
            sendReply(r.socket, reply, true);
        },
        true);

    setHandler(
        ClientCode::RQ_PKU_TABLE,
        [this](const Request &r) {
            QMap<QString, quint16> readers;
            QMap<QString, quint16> zones;
            {
                QMutexLocker lock(&r.pku->stateMutex);
                // Both maps are taken under one lock, so a holder's reader and zone belong to the
                // same moment.
                readers = r.pku->holderReaders;
                zones = r.pku->holderZones;
                readers.detach();
                zones.detach();
            }
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            replyHeader(out, r);
            out << readers << zones;
            sendReply(r.socket, reply, true);
        },
        true);
}

void ZuvivServer::slotUpdateDeviceState(ushort numPKU, uchar device)
{
    // Device 0 stands for the whole table here, so its own state travels as part of the list.
    if (device == 0) {
        runForLoggedIn(consoleRequest(ClientCode::RQ_LIST_DEVICE_STATE, numPKU));
        return;
    }
    QByteArray request = consoleRequest(ClientCode::RQ_DEVICE_STATE, numPKU);
    // Added as a single byte, because the RQ_DEVICE_STATE handler reads a quint8. An
    // elementRequest would put the high byte of a 16-bit number there, and device 5 would be read
    // as 0.
    request.append(char(device));
    runForLoggedIn(request);
}

void ZuvivServer::slotUpdateSh(ushort numPKU, ushort fsh)
{
    // 0 replays the list, any other number the one zone. The relay, exit and reader slots follow
    // the same rule.
    runForLoggedIn(fsh == 0 ? consoleRequest(ClientCode::RQ_LIST_SH_STATE, numPKU)
                            : elementRequest(ClientCode::RQ_SH_STATE, numPKU, fsh));
}

void ZuvivServer::slotUpdateRl(ushort numPKU, ushort frl)
{
    runForLoggedIn(frl == 0 ? consoleRequest(ClientCode::RQ_LIST_RELAY_STATE, numPKU)
                            : elementRequest(ClientCode::RQ_RELAY_STATE, numPKU, frl));
}

void ZuvivServer::slotUpdateEx(ushort numPKU, ushort fex)
{
    runForLoggedIn(fex == 0 ? consoleRequest(ClientCode::RQ_LIST_EXIT_STATE, numPKU)
                            : elementRequest(ClientCode::RQ_EXIT_STATE, numPKU, fex));
}

void ZuvivServer::slotUpdateRd(ushort numPKU, ushort frd)
{
    runForLoggedIn(frd == 0 ? consoleRequest(ClientCode::RQ_LIST_READER_STATE, numPKU)
                            : elementRequest(ClientCode::RQ_READER_STATE, numPKU, frd));
}
