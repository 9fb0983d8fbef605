// The JSON interface's control methods and its event journal: controls go through the same
// rights code and console operations as the client protocol's; "getEvents" gives a page of a
// console's event journal, or its newest events and then follows them.

#include "server/model/packeddatetime.h"
#include "server/model/zuvivpku.h"
#include "server/requests/jsonwire.h"
#include "server/requests/zuvivserver.h"

#include <QMutexLocker>

namespace {

const QString keyFunct = QStringLiteral("funct");
const QString keyPku = QStringLiteral("pku");
const QString keyRet = QStringLiteral("ret");

// Zone and partition states in which an inversion disarms.
bool isArmedState(quint8 state)
{
    // Any other value, including the 0 that the lookups below give for an item with no recorded
    // state, counts as not armed, so an inversion then arms.
    return state == 24 || state == 80;
}

// One record of the event journal as a JSON object.
QString eventObject(ZuvivEvents &events, int n)
{
    // A packed date that does not give a valid QDateTime goes out as 0, so the client still gets a
    // number in the field.
    const QDateTime when = packedToDateTime(events.getDate(n));
    const qint64 ms = when.isValid() ? when.toMSecsSinceEpoch() : 0;
    // Only a text that begins with an asterisk is sent, as "rvnt". For the others the field stays
    // in the object but is empty, and "evnt" alone tells which event it was.
    const QString name = events.getEventText(n);
    // All eight values go into one arg() call, which fills the markers in a single pass. With
    // chained calls, a "%1" inside a zone name or description would itself be replaced.
    return QStringLiteral("{%1,%2,%3,%4,%5,%6,%7,%8}")
        .arg(jsonString(QStringLiteral("date"), QString::number(ms)),
             jsonNumber(QStringLiteral("evnt"), events.getEvent(n)),
             jsonString(QStringLiteral("rvnt"),
                        name.startsWith(QLatin1Char('*')) ? name : QString()),
             jsonString(QStringLiteral("part"), events.getPartText(n)),
             jsonString(QStringLiteral("zone"), events.getZoneName(n)),
             jsonString(QStringLiteral("dscr"), events.getDescr(n)),
             jsonString(QStringLiteral("addr"), events.getAddr(n)),
             jsonString(QStringLiteral("user"), events.getUser(n)));
}

} // namespace

// Needed by the commands that go straight to the console object, beep and text. Zone, relay and
// reader commands instead hand the profile to the rights functions, which take it as an argument.
bool ZuvivServer::webMayCommand(const WebRequest &request) const
{
    return profileOf(webSocketOperator.value(request.socket, 0)) != 0;
}

void ZuvivServer::webControlSh(const WebRequest &request, const QSet<quint16> &zones,
                               quint8 command)
{
    const quint8 op = webSocketOperator.value(request.socket, 0);
    // The source of the command is packed into one number, workstation in the high byte and
    // operator in the low: workstation 3 with operator 5 gives 773. A socket with no operator
    // entry counts as operator 0.
    controlZonesWithRights(request.pku, request.console, profileOf(op),
                           quint16(request.workstation * 256 + op), zones, command);
}

void ZuvivServer::webControlRelay(const WebRequest &request, quint16 relay, quint8 program,
                                  quint8 mask, quint16 delay, quint16 time)
{
    const quint8 op = webSocketOperator.value(request.socket, 0);
    controlRelayWithRights(request.pku, request.console, profileOf(op),
                           quint16(request.workstation * 256 + op), relay, program, mask, delay,
                           time);
}

void ZuvivServer::webControlReader(const WebRequest &request, quint16 reader, quint8 command)
{
    const quint8 op = webSocketOperator.value(request.socket, 0);
    controlReaderWithRights(request.pku, request.console, profileOf(op),
                            quint16(request.workstation * 256 + op), reader, command);
}

void ZuvivServer::registerWebControls()
{
    const auto method = [](const char *name) { return webMethodNumber(QString::fromLatin1(name)); };
    const auto number = [](const WebRequest &r, const char *key) {
        return jsonInt(r.args.value(QString::fromLatin1(key)));
    };
    // The handlers answer nothing: the client sees the outcome in the pushed states.
    const auto control = [this, method](const char *name,
                                        std::function<void(const WebRequest &)> act) {
        setWebHandler(
            method(name),
            [act](const WebRequest &r) {
                // The std::function is captured by copy, because the handler is kept and run after
                // registerWebControls has returned.
                act(r);
                // The reply is the same empty string when act gave up early on a bad argument, so
                // a client cannot tell that case from an executed command by the reply.
                return QString();
            },
            true);
    };

    const auto zoneState = [](ZuvivPKU *pku, quint16 zone) {
        // The lock covers only the lookup and is released on return, before the caller goes on to
        // webControlSh.
        QMutexLocker lock(&pku->stateMutex);
        return pku->zoneStates.value(zone, 0);
    };
    control("controlSh_Arm", [this, number](const WebRequest &r) {
        // Command 2 arms and 0 disarms, here and in the methods below. The cast keeps the low 16
        // bits of the argument, which hold device * 256 + item: 258 is item 2 of device 1.
        webControlSh(r, {quint16(number(r, "sh"))}, 2);
    });
    control("controlSh_DisArm", [this, number](const WebRequest &r) {
        webControlSh(r, {quint16(number(r, "sh"))}, 0);
    });
    control("controlSh_Inv", [this, number, zoneState](const WebRequest &r) {
        const quint16 zone = quint16(number(r, "sh"));
        webControlSh(r, {zone}, isArmedState(zoneState(r.pku, zone)) ? 0 : 2);
    });
    control("controlPart_Arm", [this, number](const WebRequest &r) {
        // The partition is turned into its set of zones when the command arrives, and from there
        // on it is handled just like a zone command.
        webControlSh(r, r.pku->getSetPartSh(quint16(number(r, "part"))), 2);
    });
    control("controlPart_DisArm", [this, number](const WebRequest &r) {
        webControlSh(r, r.pku->getSetPartSh(quint16(number(r, "part"))), 0);
    });
    control("controlPart_Inv", [this, number](const WebRequest &r) {
        const quint16 part = quint16(number(r, "part"));
        // The partition's own state decides, not those of its zones, so every zone gets the same
        // command even if some are armed and others are not. The inner scope releases stateMutex
        // before getSetPartSh and webControlSh run.
        quint8 state = 0;
        {
            QMutexLocker lock(&r.pku->stateMutex);
            state = r.pku->partStates.value(part, 0);
        }
        webControlSh(r, r.pku->getSetPartSh(part), isArmedState(state) ? 0 : 2);
    });

    control("controlRelay", [this, number](const WebRequest &r) {
        const int program = number(r, "prog");
        // Checked as an int, before narrowing: 256 cast to quint8 would become 0 and pass for a
        // valid program.
        if (program < 0 || program > 8)
            return;
        quint8 mask = 0;
        quint16 delay = 0;
        quint16 time = 0;
        // "delay" and "time" are read only along with "mask"; without it all three stay 0,
        // whatever else the request holds.
        if (r.args.contains(QStringLiteral("mask"))) {
            mask = quint8(number(r, "mask"));
            delay = quint16(number(r, "delay"));
            time = quint16(number(r, "time"));
        }
        webControlRelay(r, quint16(number(r, "rl")), quint8(program), mask, delay, time);
    });
    control("controlRelay_Inv", [this, number](const WebRequest &r) {
        // Stops a request that names no relay before it can send a command or leave an entry in
        // webRelayToggled.
        if (!r.args.contains(QStringLiteral("rl")))
            return;
        const quint16 relay = quint16(number(r, "rl"));
        quint8 state = 0;
        {
            QMutexLocker lock(&r.pku->stateMutex);
            state = r.pku->relayStates.value(relay, 0);
        }
        // State 2 gives program 1 and state 0 alternates; any other state keeps this 2.
        quint8 program = 2;
        if (state == 2) {
            program = 1;
        } else if (state == 0) {
            // A relay whose state is not known yet alternates, on first.
            const quint32 key = quint32(r.console) << 16 | relay;
            // remove() returns true only if the key was present. The first request finds nothing
            // and sends 1, the second takes the key out and sends 2, the third sends 1 again. The
            // key holds console and relay but no socket, so clients share one alternation.
            program = webRelayToggled.remove(key) ? 2 : 1;
            if (program == 1)
                webRelayToggled.insert(key);
        }
        webControlRelay(r, relay, program, 0, 0, 0);
    });
    control("controlReader", [this, number](const WebRequest &r) {
        const int command = number(r, "prog");
        if (command < 0 || command > 7)
            return;
        webControlReader(r, quint16(number(r, "rd")), quint8(command));
    });
    control("sendDeviceBeep", [this, number](const WebRequest &r) {
        const int program = number(r, "prog");
        // The right to command is tested here because sendDeviceBeep is called directly on the
        // console and is given no operator or profile.
        if (program < 0 || program > 5 || !webMayCommand(r))
            return;
        r.pku->sendDeviceBeep(quint8(number(r, "dev")), quint8(program));
    });
    control("sendDeviceText", [this, number](const WebRequest &r) {
        if (!webMayCommand(r))
            return;
        r.pku->sendDeviceText(quint8(number(r, "dev")),
                              r.args.value(QStringLiteral("text")).toString());
    });

    setWebHandler(
        method("getEvents"),
        [this, number](const WebRequest &r) {
            ZuvivEvents &events = r.pku->events;
            const int first = number(r, "first");
            // The count is capped before the cast, so total cannot turn negative and the index
            // arithmetic below stays in int.
            const int total = int(qMin<quint32>(events.getCount(), quint32(INT_MAX)));
            // A count of 0 or less becomes 1 and 5000 becomes 1000. The bound also ensures that
            // the page fits the quint16 kept in webEventWatch.
            const int page = qBound(1, number(r, "count"), 1000);
            int from = 0;
            int count = 0;
            // An index outside the journal, such as -1 or total itself, asks for the newest events
            // and starts following. In an empty journal every index lands here.
            if (first < 0 || first >= total) {
                // Stored before the check for an empty page, so a client of an empty journal still
                // gets the first event when it comes. A repeated request replaces the socket's
                // page size.
                webEventWatch.insert(r.socket, quint16(page));
                // With 250 events and a page of 100 this starts at 150; with 30 events it starts
                // at 0 and sends all 30.
                from = total > page ? total - page : 0;
                count = total - from;
            } else {
                // Asking for an existing index ends the following, so a client paging through old
                // events is not sent new ones in between.
                webEventWatch.remove(r.socket);
                from = first;
                // The last page may be short: first 240 of 250 with a page of 100 gives 10 events.
                count = qMin(page, total - first);
            }
            if (count <= 0)
                return QString();
            QStringList objects;
            objects.reserve(count);
            for (int n = from; n < from + count; ++n)
                objects.append(eventObject(events, n));
            // "first" is the index actually used, not the one requested, so a client that sent -1
            // learns where the page lies in the journal.
            return QStringLiteral("{%1,%2,%3,%4,%5,%6}")
                .arg(jsonString(keyFunct, r.funct), jsonNumber(keyPku, r.console),
                     jsonNumber(QStringLiteral("first"), from),
                     jsonNumber(QStringLiteral("count"), count),
                     jsonNumber(QStringLiteral("total"), total), jsonRawArray(keyRet, objects));
        },
        true);
}
