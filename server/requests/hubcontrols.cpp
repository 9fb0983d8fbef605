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
    // Two bits split the commands: 2 and 3 need bit 0, while 0, 1, 4, 9 and 10 need bit 1.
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
        // Commands 5 to 8 pass the handler's limit of 10 but end here, so only profile 1 can give
        // them.
        return -1;
    }
}

} // namespace

void ZuvivServer::registerControlRequests()
{
    // Workstation * 256 + operator: names the source of the state change in the journal.
    const auto markOf = [this](const Request &r) {
        // Workstation 3 with operator 7 gives 775. A socket without an operator counts as operator
        // 0.
        return quint16(r.workstation * 256 + socketOperator.value(r.socket, 0));
    };
    const auto rightsOf = [this](const AccessTables::RightsMap &rights, quint8 profile,
                                 quint8 console, quint16 element) {
        // Two lookups: profile and console packed into one key, then the element. Profile 2 on
        // console 5 is key 517. A missing entry at either step yields 0, which means no rights.
        return rights.value(quint16(profile * 256 + console)).value(element, 0);
    };

    setHandler(
        ClientCode::RQ_CONTROL_SH,
        [this, markOf, rightsOf](const Request &r) {
            quint8 command = 0;
            QList<quint16> zones;
            r.in >> command;
            // A set is a count and its elements, as a list is.
            if (!checkedstream::read(r.in, zones) || command > 10)
                return;
            const quint8 profile = operatorProfile(r.socket);
            // Profile 0 is turned away before any rights are looked up, as in the other handlers
            // here.
            if (profile == 0)
                return;
            // Repeated zone numbers collapse, so a zone gets the command once.
            const QSet<quint16> set(zones.cbegin(), zones.cend());
            const quint16 mark = markOf(r);
            // Profile 1 skips the rights tables and hands the console the whole set in one call.
            // Other profiles go zone by zone below.
            if (profile == 1) {
                r.pku->setActionOperator(set, mark);
                r.pku->controlSh(set, command);
                return;
            }
            const int bit = zoneRightsBit(command);
            if (bit < 0)
                return;
            for (quint16 zone : set) {
                // A zone without the right is passed over while the rest of the set still runs, so
                // a command may be carried out in part.
                if (!(rightsOf(tables.zoneRights, profile, r.console, zone) & (1u << bit)))
                    continue;
                {
                    QMutexLocker lock(&r.pku->queueMutex);
                    // The mark is stored before the command is given, so that the state change it
                    // causes finds its source. The lock covers only the insert and is released
                    // before controlShOne is called.
                    r.pku->actionOperatorsSh.insert(zone, mark);
                }
                r.pku->controlShOne(zone, command);
            }
        },
        true);

    setHandler(
        ClientCode::RQ_CONTROL_RELAY,
        [this, markOf, rightsOf](const Request &r) {
            quint8 program = 0;
            quint16 relay = 0;
            quint8 mask = 0;
            quint16 delay = 0;
            quint16 time = 0;
            r.in >> program >> relay >> mask >> delay >> time;
            if (program > 8)
                return;
            const quint8 profile = operatorProfile(r.socket);
            if (profile == 0)
                return;
            // Profile 1 needs no entry in the table; from profile 2 on, bit 0 of the relay's
            // rights decides.
            if (profile >= 2 && !(rightsOf(tables.relayRights, profile, r.console, relay) & 1))
                return;
            {
                QMutexLocker lock(&r.pku->queueMutex);
                r.pku->actionOperatorsRl.insert(relay, markOf(r));
            }
            // Zero mask, delay and time together select the call that takes the program number
            // alone. One nonzero value, such as a delay of 5, sends all the parameters instead.
            if (mask == 0 && delay == 0 && time == 0)
                r.pku->controlRelayProg(relay, program);
            else
                r.pku->controlRelay(relay, program, mask, delay, time);
        },
        true);

    setHandler(
        ClientCode::RQ_CONTROL_READER,
        [this, markOf, rightsOf](const Request &r) {
            quint8 command = 0;
            quint16 reader = 0;
            r.in >> command >> reader;
            // Commands 0 to 7 go through; a higher one is dropped before the mark is touched, so
            // it leaves no trace of this operator.
            if (command > 7)
                return;
            const quint8 profile = operatorProfile(r.socket);
            if (profile == 0)
                return;
            if (profile >= 2 && !(rightsOf(tables.readerRights, profile, r.console, reader) & 1))
                return;
            {
                QMutexLocker lock(&r.pku->queueMutex);
                r.pku->actionOperatorsRd.insert(reader, markOf(r));
            }
            r.pku->controlReader(reader, command);
        },
        true);

    setHandler(
        ClientCode::RQ_DEVICE_BEEP,
        [this](const Request &r) {
            quint8 device = 0;
            quint8 program = 0;
            r.in >> device >> program;
            // Beeps and texts have no rights table: an operator with a nonzero profile is enough.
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
            // The text is read first, so a text that cannot be read ends the request whatever the
            // profile.
            if (!checkedstream::read(r.in, text) || operatorProfile(r.socket) == 0)
                return;
            r.pku->sendDeviceText(device, text);
        },
        true);
}
