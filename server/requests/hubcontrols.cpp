// Control requests (82 to 86): the operator's rights decide, the console queues. Nothing is
// answered; a refusal is silent and the connection stays open.

#include "server/model/checkedstream.h"
#include "server/model/zuvivpku.h"
#include "server/requests/clientmessagecodes.h"
#include "server/requests/zuvivserver.h"

#include <QMutexLocker>

namespace {

// Zone rights bit a zone command needs; -1 when no right allows it.
int zoneRightsBit(quint8 command)
{
    switch (command) {
    case 2:
    case 3:
        return 0;
    case 0:
    case 1:
    case 4:
    case 9:
    case 10:
        return 1;
    default:
        return -1;
    }
}

} // namespace

quint8 ZuvivServer::profileOf(quint8 operatorNumber) const
{
    return operatorNumber == 0 ? 0 : tables.operatorRightsProfile.value(operatorNumber, 0);
}

void ZuvivServer::controlZonesWithRights(ZuvivPKU *pku, quint8 console, quint8 profile,
                                         quint16 mark, const QSet<quint16> &zones, quint8 command)
{
    if (profile == 0)
        return;
    if (profile == 1) {
        pku->setActionOperator(zones, mark);
        pku->controlSh(zones, command);
        return;
    }
    const int bit = zoneRightsBit(command);
    if (bit < 0)
        return;
    const QMap<quint16, quint8> rights = tables.zoneRights.value(quint16(profile * 256 + console));
    for (quint16 zone : zones) {
        if (!(rights.value(zone, 0) & (1u << bit)))
            continue;
        {
            QMutexLocker lock(&pku->queueMutex);
            pku->actionOperatorsSh.insert(zone, mark);
        }
        pku->controlShOne(zone, command);
    }
}

void ZuvivServer::controlRelayWithRights(ZuvivPKU *pku, quint8 console, quint8 profile,
                                         quint16 mark, quint16 relay, quint8 program, quint8 mask,
                                         quint16 delay, quint16 time)
{
    if (profile == 0)
        return;
    if (profile >= 2 &&
        !(tables.relayRights.value(quint16(profile * 256 + console)).value(relay, 0) & 1))
        return;
    {
        QMutexLocker lock(&pku->queueMutex);
        pku->actionOperatorsRl.insert(relay, mark);
    }
    if (mask == 0 && delay == 0 && time == 0)
        pku->controlRelayProg(relay, program);
    else
        pku->controlRelay(relay, program, mask, delay, time);
}

void ZuvivServer::controlReaderWithRights(ZuvivPKU *pku, quint8 console, quint8 profile,
                                          quint16 mark, quint16 reader, quint8 command)
{
    if (profile == 0)
        return;
    if (profile >= 2 &&
        !(tables.readerRights.value(quint16(profile * 256 + console)).value(reader, 0) & 1))
        return;
    {
        QMutexLocker lock(&pku->queueMutex);
        pku->actionOperatorsRd.insert(reader, mark);
    }
    pku->controlReader(reader, command);
}

void ZuvivServer::registerControlRequests()
{
    // Workstation * 256 + operator: names the source of the state change in the journal.
    const auto markOf = [this](const Request &r) {
        return quint16(r.workstation * 256 + socketOperator.value(r.socket, 0));
    };

    setHandler(
        ClientCode::RQ_CONTROL_SH,
        [this, markOf](const Request &r) {
            quint8 command = 0;
            QList<quint16> zones;
            r.in >> command;
            // A set is a count and its elements, as a list is.
            if (!checkedstream::read(r.in, zones) || command > 10)
                return;
            const QSet<quint16> set(zones.cbegin(), zones.cend());
            controlZonesWithRights(r.pku, r.console, operatorProfile(r.socket), markOf(r), set,
                                   command);
        },
        true);

    setHandler(
        ClientCode::RQ_CONTROL_RELAY,
        [this, markOf](const Request &r) {
            quint8 program = 0;
            quint16 relay = 0;
            quint8 mask = 0;
            quint16 delay = 0;
            quint16 time = 0;
            r.in >> program >> relay >> mask >> delay >> time;
            if (program > 8)
                return;
            controlRelayWithRights(r.pku, r.console, operatorProfile(r.socket), markOf(r), relay,
                                   program, mask, delay, time);
        },
        true);

    setHandler(
        ClientCode::RQ_CONTROL_READER,
        [this, markOf](const Request &r) {
            quint8 command = 0;
            quint16 reader = 0;
            r.in >> command >> reader;
            if (command > 7)
                return;
            controlReaderWithRights(r.pku, r.console, operatorProfile(r.socket), markOf(r), reader,
                                    command);
        },
        true);

    setHandler(
        ClientCode::RQ_DEVICE_BEEP,
        [this](const Request &r) {
            quint8 device = 0;
            quint8 program = 0;
            r.in >> device >> program;
            if (operatorProfile(r.socket) == 0 || program > 5)
                return;
            r.pku->sendDeviceBeep(device, program);
        },
        true);

    setHandler(
        ClientCode::RQ_DEVICE_TEXT,
        [this](const Request &r) {
            quint8 device = 0;
            QString text;
            r.in >> device;
            if (!checkedstream::read(r.in, text) || operatorProfile(r.socket) == 0)
                return;
            r.pku->sendDeviceText(device, text);
        },
        true);
}
