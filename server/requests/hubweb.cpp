// The request hub's side of the WebSocket JSON interface: the web registry, identification of
// the workstation and the operator, the lock-out, the dispatcher and the read methods.

#include "server/model/zuvivpku.h"
#include "server/requests/jsonwire.h"
#include "server/requests/webthread.h"
#include "server/requests/zuvivserver.h"

#include <QHash>
#include <QMutexLocker>

namespace {

// In these log lines %1 is the peer's address and %2 the identifier it sent. The first text takes
// no arguments.
const QString textDos = QStringLiteral("[03] Сработала защита от DoS атаки");
const QString textAttempt = QStringLiteral("[04] Попытка     IP: %1");
const QString textGone = QStringLiteral("[05] Отключение  IP: %1, ID: %2");
const QString textError = QStringLiteral("[06] Ошибка!     IP: %1");
const QString textBadPassword = QStringLiteral("[07] Не верный пароль IP: %1, ID: %2");
const QString textUnknown = QStringLiteral("[08] АРМ не идентифицирован IP: %1, ID: %2");
const QString textLoggedIn = QStringLiteral("[09] Подключение IP: %1, ID: %2");

// The same names are used to read requests and to write replies. Replies repeat "funct", "pku" and
// "req" so that the client can match them, and put the result in "ret". The reply to userId
// carries the operator's name in "pwd".
const QString keyFunct = QStringLiteral("funct");
const QString keyRet = QStringLiteral("ret");
const QString keyPku = QStringLiteral("pku");
const QString keyReq = QStringLiteral("req");
const QString keyPwd = QStringLiteral("pwd");
const QString keyId = QStringLiteral("id");

// The values must agree with the positions in the name list of webMethods(), counted from 1:
// GET_SH_ADC is 29 and "getShADC" is the 29th name. Inserting a method in one place but not the
// other shifts all that follow.
enum WebMethod : int {
    ARM_ID = 1,
    USER_ID,
    GET_LIST_PKU,
    GET_PKU_VERSION,
    GET_PKU_TYPE_STR,
    GET_PKU_DESCRIPTION,
    GET_LIST_DEVICES,
    GET_LIST_PARTS,
    GET_LIST_GPARTS,
    GET_LIST_PART_SH,
    GET_LIST_PART_EXIT,
    GET_LIST_PART_DEV,
    GET_LIST_GPART_PARTS,
    GET_LIST_SH,
    GET_LIST_EXIT,
    GET_LIST_RELAY,
    GET_LIST_READER,
    GET_DEVICE_DESCRIPTION,
    GET_DEVICE_TYPE_STR,
    GET_DEVICE_TYPE,
    GET_DEVICE_VERSION,
    GET_DEVICE_PART,
    GET_DEVICE_STATE,
    GET_DEVICE_TAMPER_STATE,
    GET_DEVICE_POWER_STATE,
    GET_SH_STATE,
    GET_SH_PART,
    GET_SH_DESCRIPTION,
    GET_SH_ADC,
    GET_RELAY_STATE,
    GET_EXIT_STATE,
    GET_EXIT_PART,
    GET_RELAY_DESCRIPTION,
    GET_READER_STATE,
    GET_READER_DESCRIPTION,
    GET_PART_STATE,
    GET_PART_DESCRIPTION,
};

// Built on the first call and shared from then on; a function-local static is initialised once
// even when threads meet here.
const QHash<QString, int> &webMethods()
{
    static const QHash<QString, int> table = [] {
        static const char *const names[] = {
            "armId",
            "userId",
            "getListPKU",
            "getPKUVersion",
            "getPKUTypeStr",
            "getPKUDescription",
            "getListDevices",
            "getListParts",
            "getListGParts",
            "getListPartSh",
            "getListPartExit",
            "getListPartDev",
            "getListGPartParts",
            "getListSh",
            "getListExit",
            "getListRelay",
            "getListReader",
            "getDeviceDescription",
            "getDeviceTypeStr",
            "getDeviceType",
            "getDeviceVersion",
            "getDevicePart",
            "getDeviceState",
            "getDeviceTamperState",
            "getDevicePowerState",
            "getShState",
            "getShPart",
            "getShDescription",
            "getShADC",
            "getRelayState",
            "getExitState",
            "getExitPart",
            "getRelayDescription",
            "getReaderState",
            "getReaderDescription",
            "getPartState",
            "getPartDescription",
            "controlSh_Arm",
            "controlSh_DisArm",
            "controlSh_Inv",
            "controlPart_Arm",
            "controlPart_DisArm",
            "controlPart_Inv",
            "controlRelay",
            "controlRelay_Inv",
            "controlReader",
            "sendDeviceBeep",
            "sendDeviceText",
            "getEvents",
        };
        QHash<QString, int> h;
        int number = 1;
        // Numbers follow the order of the list. The names after "getPartDescription" get 38 to 49,
        // which have no enumerator in WebMethod.
        for (const char *name : names)
            h.insert(QString::fromLatin1(name), number++);
        return h;
    }();
    return table;
}

// The arguments are finished "name":value texts. Passing them to arg() in one call matters: the
// replacement is done in a single pass, so a description that contains "%2" stays as it is, where
// chained calls would put the next argument into it.
QString member2(const QString &a, const QString &b)
{
    return QStringLiteral("{%1,%2}").arg(a, b);
}

QString member3(const QString &a, const QString &b, const QString &c)
{
    return QStringLiteral("{%1,%2,%3}").arg(a, b, c);
}

QString member4(const QString &a, const QString &b, const QString &c, const QString &d)
{
    return QStringLiteral("{%1,%2,%3,%4}").arg(a, b, c, d);
}

template <typename T>
QList<quint16> widened(const QList<T> &values)
{
    QList<quint16> out;
    out.reserve(values.size());
    for (T v : values)
        out.append(quint16(v));
    return out;
}

} // namespace

int ZuvivServer::webMethodNumber(const QString &funct)
{
    // An unknown or missing name gives 0, which no enumerator uses.
    return webMethods().value(funct, 0);
}

void ZuvivServer::setWebHandler(int method, WebHandler handler, bool perConsole)
{
    // Registering a method again replaces its earlier handler. With perConsole set, the dispatcher
    // checks access and fills in console and pku before the call, so such a handler may use r.pku
    // directly; the others must not.
    webHandlers.insert(method, WebEntry{std::move(handler), perConsole});
}

bool ZuvivServer::checkWebAccess(quint8 workstation, quint8 console) const
{
    // Both conditions are needed: the access table may name a console that is not present. A
    // workstation without an entry has access to none.
    return consoles && consoles->contains(console) &&
           tables.workstationConsoles.value(workstation).contains(console);
}

void ZuvivServer::sendWeb(qintptr socket, const QString &text)
{
    // An empty text is how a handler says that it has no reply, so it must not reach the client as
    // an empty frame.
    if (!text.isEmpty())
        emit webWorker->signalTextFrameReceived(socket, text);
}

void ZuvivServer::dropWebClient(qintptr socket)
{
    // This only asks for the disconnection. The socket's entries stay until delWebConnection
    // removes them.
    emit webWorker->signalDeleteSocket(socket);
}

// ---- registry ----

void ZuvivServer::newWebConnection(qintptr socket)
{
    QMutexLocker lock(&hubMutex);
    const QString address = webWorker->peerAddress(socket).toString();
    // The list holds connections that have not yet named a known workstation. At the limit, all
    // those waiting are dropped, while the new one is added below and keeps its chance.
    if (webPendingSockets.size() >= webPendingLimit) {
        // They leave the list as their disconnections come back.
        for (qintptr s : std::as_const(webPendingSockets))
            dropWebClient(s);
        logWebOf(address, textDos);
    }
    webPendingSockets.append(socket);
    logWebOf(address, textAttempt.arg(address));
}

void ZuvivServer::takeWebFrame(qintptr socket, QString data)
{
    // As on the client link: a client that asks faster than it takes its replies has its
    // further requests wait (and, the listener's window full, wait there).
    if (webHeldFrames.contains(socket) ||
        webWorker->whenBelow(socket, replyWindowBytes) == WebServer::Drain::Waiting) {
        // Frames already held are tested first, so that a new frame cannot overtake them even if
        // the client has caught up in the meantime.
        webHeldFrames[socket].append(data);
        return;
    }
    frameReceived(socket, data);
    // Reported once the frame has been dealt with. A held frame is reported later, from
    // releaseWebHeld, or from delWebConnection if its client leaves.
    webWorker->frameTaken(socket);
}

void ZuvivServer::webDrained(qintptr socket)
{
    releaseWebHeld(socket);
}

void ZuvivServer::releaseWebHeld(qintptr socket)
{
    for (;;) {
        // Looked up anew in each round, because handling a frame may change the table and leave an
        // old iterator invalid.
        const auto it = webHeldFrames.find(socket);
        if (it == webHeldFrames.end())
            return;
        if (it->isEmpty()) {
            // The empty entry has to go: takeWebFrame holds back any frame whose socket is still
            // listed here, so the client's later requests would be stuck.
            webHeldFrames.erase(it);
            return;
        }
        // The next one waits again when its client is still behind; order is kept.
        if (webWorker->whenBelow(socket, replyWindowBytes) == WebServer::Drain::Waiting)
            return;
        // Taken off the list before it is handled, so the frame is not run a second time.
        const QString data = it->takeFirst();
        frameReceived(socket, data);
        webWorker->frameTaken(socket);
    }
}

void ZuvivServer::delWebConnection(qintptr socket)
{
    QMutexLocker lock(&hubMutex);
    // These entries exist after a successful armId, so the list of connected workstations is sent
    // out again just when one of them leaves.
    if (webInfoAddresses.contains(socket)) {
        webInfoAddresses.remove(socket);
        webInfoIds.remove(socket);
        sendInfoWeb();
    }
    // Covers refused workstations too, since webArmId notes the address before it checks anything.
    // It must come before the removals below, which erase the texts it logs.
    if (webSocketAddressText.contains(socket))
        logWebOf(webSocketAddressText.value(socket),
                 textGone.arg(webSocketAddressText.value(socket), webSocketIdText.value(socket)));
    webPendingSockets.removeAll(socket);
    webIdentifiedSockets.remove(socket);
    webSocketOperator.remove(socket);
    webEventWatch.remove(socket);
    webSocketAddressText.remove(socket);
    webSocketIdText.remove(socket);
    proofThrottle.forget(socket, true);
    // The listener counts the texts it handed on until they are taken, used or not.
    for (qsizetype i = webHeldFrames.value(socket).size(); i > 0; --i)
        webWorker->frameTaken(socket);
    webHeldFrames.remove(socket);
}

// ---- dispatcher ----

void ZuvivServer::frameReceived(qintptr socket, QString data)
{
    // The order of the tests is the protocol: blocked addresses are ignored, armId is open to
    // anyone, all else needs an identified workstation, userId passes the throttle, and the rest
    // goes to the registered handlers.
    QMutexLocker lock(&hubMutex);
    const QHostAddress peer = webWorker->peerAddress(socket);
    // A frame that was still queued when its connection went: nobody is left to answer.
    if (peer.isNull())
        return;
    const QString address = peer.toString();
    if (webGuard.isBlocked(address, nowMs()))
        return;
    const QVariantMap args = parseJson(data);
    const QString funct = args.value(keyFunct).toString();
    const int method = webMethodNumber(funct);
    // Handled ahead of the identification check, because it is the call by which a socket becomes
    // identified.
    if (method == ARM_ID) {
        sendWeb(socket, webArmId(socket, peer, funct, args));
        return;
    }
    const auto identified = webIdentifiedSockets.constFind(socket);
    // Any other method from such a socket, unknown names included, ends the connection instead of
    // getting a reply.
    if (identified == webIdentifiedSockets.cend()) {
        logWebOf(address, textError.arg(address));
        dropWebClient(socket);
        return;
    }
    const quint8 workstation = identified.value();
    if (method == USER_ID) {
        // The proof carries all that is needed to answer later, since it may wait in the throttle
        // after this frame is done.
        ProofThrottle::Proof proof;
        proof.socket = socket;
        proof.web = true;
        proof.address = address;
        proof.workstation = workstation;
        proof.data = args.value(keyPwd).toString().toLatin1();
        proof.funct = funct;
        // Set before each admission, so a changed pause takes effect with the next proof.
        proofThrottle.intervalMs = proofPauseMs;
        QList<ProofThrottle::Proof> displaced;
        const ProofThrottle::Admission admission =
            proofThrottle.admit(proof, proofNow(), &displaced);
        // Admitting one proof may push out others that were waiting. Those are refused first, so
        // their clients are not left without an answer.
        refuseDisplacedProofs(displaced);
        switch (admission) {
        case ProofThrottle::Admission::CheckNow:
            sendWeb(socket, webUserId(socket, address, funct, proof.data));
            break;
        // No reply yet: the timer takes the proof up when its turn comes.
        case ProofThrottle::Admission::Waiting:
            armProofTimer();
            break;
        case ProofThrottle::Admission::Refused:
            // A refused attempt also ends the operator's earlier login on this socket, as a wrong
            // password does in webUserId.
            webSocketOperator.remove(socket);
            sendWeb(socket, webRefusedUserId(funct));
            break;
        }
        return;
    }
    // A method that has a name but no handler is passed over in silence, and the connection stays.
    const auto entry = webHandlers.constFind(method);
    if (entry == webHandlers.cend())
        return;
    WebRequest request{socket, workstation, method, funct, args};
    if (entry->perConsole) {
        // Reduced to 8 bits before the access check, so the check and the handler see the same
        // console: 258 is treated as 2 in both.
        const quint8 console = quint8(jsonInt(args.value(keyPku)) & 0xFF);
        if (!checkWebAccess(workstation, console))
            return;
        request.console = console;
        request.pku = consoles->value(console);
    }
    sendWeb(socket, entry->handler(request));
}

QString ZuvivServer::webArmId(qintptr socket, const QHostAddress &peer, const QString &funct,
                              const QVariantMap &args)
{
    const QString address = peer.toString();
    // The identifier as sent is what logs and monitors see: cut to a bound.
    const QString sent = args.value(keyId).toString();
    // The cut copy is for texts. The lookup below uses the identifier as sent, so a long one
    // cannot match through its shortened form.
    const QString id = logExcerpt(sent);
    // Noted before the checks, so that the disconnection of a refused client can be logged with
    // its address and identifier.
    webSocketAddressText.insert(socket, address);
    webSocketIdText.insert(socket, id);
    // Prepared once for both ways to fail: the client gets the same answer for an unknown
    // workstation and for a wrong password, and the log tells them apart.
    const QString refused = member2(jsonString(keyFunct, funct), jsonBool(keyRet, false));

    quint8 workstation = 0;
    if (!identifyWorkstation(tables, sent, peer, &workstation)) {
        const QString line = textUnknown.arg(address, id);
        logWebOf(address, line);
        sendInfoLastErrorWeb(line);
        return refused;
    }
    webPendingSockets.removeAll(socket);
    // The stored digest is turned into base64 and compared as text, so the client has to send the
    // standard form with its padding.
    const QByteArray digest = tables.workstationPasswords.value(workstation);
    // An empty digest never matches: an empty or missing "pwd" must not identify.
    const bool ok = !digest.isEmpty() &&
                    QString::fromLatin1(digest.toBase64()) == args.value(keyPwd).toString();
    if (!ok) {
        // Counts towards the block that frameReceived asks about before it reads a frame.
        webGuard.recordFailure(address, nowMs());
        const QString line = textBadPassword.arg(address, id);
        logWebOf(address, line);
        sendInfoLastErrorWeb(line);
        return refused;
    }
    // From here on frameReceived accepts the other methods from this socket and takes the
    // workstation from this entry.
    webIdentifiedSockets.insert(socket, workstation);
    logWebOf(address, textLoggedIn.arg(address, id));
    webInfoAddresses.insert(socket, address);
    webInfoIds.insert(socket, id);
    sendInfoWeb();
    return member2(jsonString(keyFunct, funct), jsonBool(keyRet, true));
}

QString ZuvivServer::webRefusedUserId(const QString &funct) const
{
    // Same shape as the accepted reply, with an empty name, so a client can read both alike.
    return member3(jsonString(keyFunct, funct), jsonString(keyPwd, QString()),
                   jsonBool(keyRet, false));
}

QString ZuvivServer::webUserId(qintptr socket, const QString &address, const QString &funct,
                              const QByteArray &pwd)
{
    if (proofChecked)
        proofChecked(socket, true);
    // Here the client's text is decoded and raw bytes are compared, unlike in webArmId, where the
    // base64 texts are.
    const QByteArray given = QByteArray::fromBase64(pwd);
    // 0 means no match, so an operator stored under number 0 could not log in.
    int found = 0;
    // An operator without a digest is never matched, or a "pwd" decoding to nothing would be.
    if (!given.isEmpty()) {
        // The request names no operator: the digest alone decides who it is. If two operators
        // share one, the first in table order is taken.
        for (auto it = tables.operatorPasswords.cbegin(); it != tables.operatorPasswords.cend();
             ++it) {
            if (!it.value().isEmpty() && it.value() == given) {
                found = it.key();
                break;
            }
        }
    }
    if (found == 0) {
        // Slowed down, never locked out: an operator who mistypes must not lock out the site.
        proofThrottle.recordFailure(socket, true, address, proofNow());
        // A failed attempt logs out whoever was logged in on this socket before.
        webSocketOperator.remove(socket);
        return webRefusedUserId(funct);
    }
    const quint8 op = quint8(found);
    webSocketOperator.insert(socket, op);
    return member3(jsonString(keyFunct, funct), jsonString(keyPwd, tables.operatorNames.value(op)),
                   jsonBool(keyRet, true));
}

// ---- read methods ----

void ZuvivServer::registerWebReads()
{
    // Registered without perConsole, because the client asks this before it can name a console.
    // The list holds the consoles that are both granted to the workstation and present.
    setWebHandler(GET_LIST_PKU, [this](const WebRequest &r) {
        QList<quint8> list;
        for (quint8 console : tables.workstationConsoles.value(r.workstation)) {
            if (consoles && consoles->contains(console))
                list.append(console);
        }
        // Sorted so that the order seen by the client does not depend on how the access table is
        // walked.
        std::sort(list.begin(), list.end());
        return member2(jsonString(keyFunct, r.funct), jsonArray(keyRet, list));
    });

    // Console facts: "pku" and the value.
    const auto fact = [this](int method, std::function<QString(ZuvivPKU *)> value) {
        setWebHandler(
            method,
            [value](const WebRequest &r) {
                return member3(jsonString(keyFunct, r.funct), jsonNumber(keyPku, r.console),
                               value(r.pku));
            },
            true);
    };
    fact(GET_PKU_VERSION, [](ZuvivPKU *p) { return jsonNumber(keyRet, p->config.pkuVersion); });
    fact(GET_PKU_TYPE_STR, [](ZuvivPKU *p) { return jsonString(keyRet, p->pkuTypeText()); });
    fact(GET_PKU_DESCRIPTION,
         [](ZuvivPKU *p) { return jsonString(keyRet, p->config.pkuDescription); });
    fact(GET_LIST_DEVICES,
         [](ZuvivPKU *p) { return jsonArray(keyRet, p->config.deviceTypes.keys()); });
    fact(GET_LIST_PARTS,
         [](ZuvivPKU *p) { return jsonArray(keyRet, p->config.partDescriptions.keys()); });
    fact(GET_LIST_GPARTS,
         [](ZuvivPKU *p) { return jsonArray(keyRet, p->config.gpartParts.keys()); });

    // Lists of one item: "req" is one number, its low 16 bits used.
    const auto itemList = [this](int method,
                                 std::function<QList<quint16>(ZuvivPKU *, quint16)> list) {
        setWebHandler(
            method,
            [list](const WebRequest &r) {
                // 65537 is taken as 1, and the reduced number is the one repeated in the reply.
                // For the part lists an unknown item gives an empty list, not silence.
                const quint16 req = quint16(jsonInt(r.args.value(keyReq)));
                return member4(jsonString(keyFunct, r.funct), jsonNumber(keyPku, r.console),
                               jsonNumber(keyReq, req), jsonArray(keyRet, list(r.pku, req)));
            },
            true);
    };
    itemList(GET_LIST_PART_SH,
             [](ZuvivPKU *p, quint16 req) { return p->config.partShs.value(req); });
    itemList(GET_LIST_PART_EXIT,
             [](ZuvivPKU *p, quint16 req) { return p->config.partExits.value(req); });
    itemList(GET_LIST_GPART_PARTS,
             [](ZuvivPKU *p, quint16 req) { return p->config.gpartParts.value(req); });
    // Turns unit numbers of one device into full element numbers, device × 256 + unit: unit 5 on
    // device 3 becomes 773. Just the low byte of req names the device, so 259 also means device 3,
    // in step with the quint8(req) passed to the model.
    const auto onDevice = [](const QList<quint8> &numbers, quint16 req) {
        const quint16 device = req & 0xFF;
        QList<quint16> out;
        out.reserve(numbers.size());
        for (quint8 n : numbers)
            out.append(quint16(device * 256 + n));
        return out;
    };
    itemList(GET_LIST_SH, [onDevice](ZuvivPKU *p, quint16 req) {
        return onDevice(p->getListSh(quint8(req)), req);
    });
    itemList(GET_LIST_EXIT, [onDevice](ZuvivPKU *p, quint16 req) {
        return onDevice(p->getListExit(quint8(req)), req);
    });
    itemList(GET_LIST_RELAY, [onDevice](ZuvivPKU *p, quint16 req) {
        return onDevice(p->getListRelay(quint8(req)), req);
    });
    itemList(GET_LIST_READER, [onDevice](ZuvivPKU *p, quint16 req) {
        return onDevice(p->getListReader(quint8(req)), req);
    });
    // Device addresses are 8-bit: a list of its own writer.
    setWebHandler(
        GET_LIST_PART_DEV,
        [](const WebRequest &r) {
            const quint16 req = quint16(jsonInt(r.args.value(keyReq)));
            const QByteArray devices = r.pku->config.partDevices.value(req);
            QList<quint8> list;
            // The conversion is needed where char is signed: address 200 would otherwise come out
            // as -56.
            for (char d : devices)
                list.append(quint8(d));
            return member4(jsonString(keyFunct, r.funct), jsonNumber(keyPku, r.console),
                           jsonNumber(keyReq, req), jsonArray(keyRet, list));
        },
        true);

    // Values of many items: "req" is an array; elements that do not convert are skipped.
    // Live tables are read under the console's state lock, one request at a time.
    const auto numbers = [this](int method, std::function<quint16(ZuvivPKU *, quint16)> value) {
        setWebHandler(
            method,
            [value](const WebRequest &r) {
                QList<quint16> req;
                QList<quint16> ret;
                const QVariantList given = jsonList(r.args.value(keyReq));
                {
                    QMutexLocker lock(&r.pku->stateMutex);
                    for (const QVariant &element : given) {
                        bool ok = false;
                        // Converted, then cut to 16 bits: 70000 is looked up, and reported back,
                        // as 4464.
                        const quint16 n = quint16(jsonInt(element, &ok));
                        if (!ok)
                            continue;
                        // Both lists grow together, so ret[i] belongs to req[i]. When the second
                        // of three elements does not convert, the reply holds two pairs and leaves
                        // that one out.
                        req.append(n);
                        ret.append(value(r.pku, n));
                    }
                }
                // With nothing usable asked, the empty text makes sendWeb stay silent.
                if (req.isEmpty())
                    return QString();
                return member4(jsonString(keyFunct, r.funct), jsonNumber(keyPku, r.console),
                               jsonArray(keyReq, req), jsonArray(keyRet, ret));
            },
            true);
    };
    // Like numbers, but the function runs without stateMutex. A reader of a live table belongs in
    // numbers, or has to take the lock itself.
    const auto texts = [this](int method, std::function<QString(ZuvivPKU *, quint16)> value) {
        setWebHandler(
            method,
            [value](const WebRequest &r) {
                QList<quint16> req;
                QStringList ret;
                for (const QVariant &element : jsonList(r.args.value(keyReq))) {
                    bool ok = false;
                    const quint16 n = quint16(jsonInt(element, &ok));
                    if (!ok)
                        continue;
                    req.append(n);
                    ret.append(value(r.pku, n));
                }
                if (req.isEmpty())
                    return QString();
                return member4(jsonString(keyFunct, r.funct), jsonNumber(keyPku, r.console),
                               jsonArray(keyReq, req), jsonArray(keyRet, ret));
            },
            true);
    };
    texts(GET_DEVICE_DESCRIPTION,
          [](ZuvivPKU *p, quint16 n) { return p->getDeviceDescription(quint8(n)); });
    texts(GET_DEVICE_TYPE_STR,
          [](ZuvivPKU *p, quint16 n) { return p->getDeviceTypeStr(quint8(n)); });
    numbers(GET_DEVICE_TYPE, [](ZuvivPKU *p, quint16 n) {
        // An unconfigured device is 255 on the wire, never the model's -1.
        const int type = p->getDeviceType(quint8(n));
        return quint16(type < 0 ? 255 : type);
    });
    numbers(GET_DEVICE_VERSION,
            [](ZuvivPKU *p, quint16 n) { return p->config.deviceVersions.value(quint8(n)); });
    numbers(GET_DEVICE_PART,
            [](ZuvivPKU *p, quint16 n) { return p->config.devicePart.value(quint8(n)); });
    numbers(GET_DEVICE_STATE, [](ZuvivPKU *p, quint16 n) {
        const quint8 device = quint8(n);
        // A device counts as reported when it is among the live types. Device 0 counts once a live
        // version is known.
        const bool reported =
            p->liveDeviceTypes.contains(device) || (device == 0 && p->liveVersion != 0);
        // Two defaults differ here: a reported device without a stored state gives 152, an
        // unreported one gives 0.
        return quint16(reported ? p->deviceStates.value(device, 152) : 0);
    });
    // Tamper and power come from the same source: byte 1 is read here and byte 0 for the power
    // state.
    numbers(GET_DEVICE_TAMPER_STATE,
            [](ZuvivPKU *p, quint16 n) { return quint16(p->getDeviceByte(quint8(n), 1)); });
    numbers(GET_DEVICE_POWER_STATE,
            [](ZuvivPKU *p, quint16 n) { return quint16(p->getDeviceByte(quint8(n), 0)); });
    // A zone without an entry gives 0, as do the relay, exit, reader and part states below.
    numbers(GET_SH_STATE, [](ZuvivPKU *p, quint16 n) { return quint16(p->zoneStates.value(n)); });
    numbers(GET_SH_PART, [](ZuvivPKU *p, quint16 n) { return p->config.shPart.value(n); });
    texts(GET_SH_DESCRIPTION, [](ZuvivPKU *p, quint16 n) { return p->getShDescription(n); });
    numbers(GET_RELAY_STATE,
            [](ZuvivPKU *p, quint16 n) { return quint16(p->relayStates.value(n)); });
    numbers(GET_EXIT_STATE, [](ZuvivPKU *p, quint16 n) { return quint16(p->exitStates.value(n)); });
    numbers(GET_EXIT_PART, [](ZuvivPKU *p, quint16 n) { return p->config.exitPart.value(n); });
    texts(GET_RELAY_DESCRIPTION, [](ZuvivPKU *p, quint16 n) { return p->getRelayDescription(n); });
    numbers(GET_READER_STATE,
            [](ZuvivPKU *p, quint16 n) { return quint16(p->readerStates.value(n)); });
    texts(GET_READER_DESCRIPTION,
          [](ZuvivPKU *p, quint16 n) { return p->getReaderDescription(n); });
    numbers(GET_PART_STATE, [](ZuvivPKU *p, quint16 n) { return quint16(p->partStates.value(n)); });
    texts(GET_PART_DESCRIPTION, [](ZuvivPKU *p, quint16 n) { return p->getPartDescription(n); });

    // Answered later by the analog-value push, once per workstation.
    setWebHandler(
        GET_SH_ADC,
        [this](const WebRequest &r) {
            for (const QVariant &element : jsonList(r.args.value(keyReq))) {
                bool ok = false;
                const quint16 zone = quint16(jsonInt(element, &ok));
                if (!ok)
                    continue;
                // Noted before the value is requested, so the wish is in place when the answer
                // comes. Console 2 and zone 773 give 131072 + 773 = 131845. Asking twice for a
                // zone leaves one entry, and it belongs to the workstation, not to this socket.
                webAdcWanted[r.workstation].insert(quint32(r.console) << 16 | zone);
                r.pku->requestADC(zone, 0);
            }
            // The empty text keeps sendWeb from replying now.
            return QString();
        },
        true);
}
