// Pushes to web clients: a console's change becomes the request a web client would send for
// the changed items, run once for every identified connection through the JSON dispatcher,
// so every check of an ordinary request applies. Analog values go out directly.

#include "server/journal/zuvivevents.h"
#include "server/model/zuvivadc.h"
#include "server/model/zuvivpku.h"
#include "server/requests/jsonwire.h"
#include "server/requests/webthread.h"
#include "server/requests/zuvivserver.h"

#include <QMutexLocker>

namespace {

const QString keyFunct = QStringLiteral("funct");
const QString keyPku = QStringLiteral("pku");
const QString keyReq = QStringLiteral("req");

// A template because device lists hold quint8 while zone, relay and partition lists hold quint16.
template <typename List>
QString itemRequest(const QString &funct, ushort console, const List &items)
{
    return QStringLiteral("{%1,%2,%3}")
        .arg(jsonString(keyFunct, funct), jsonNumber(keyPku, console), jsonArray(keyReq, items));
}

} // namespace

void ZuvivServer::connectWebPushes(ZuvivPKU *pku)
{
    // Queued slots run later, from the event loop of the server's thread, and the emitter does not
    // wait for them. The states are therefore read when the request runs and may be newer than the
    // change that raised the signal. Call this once per console: a second call would connect
    // everything again and double each push.
    const auto q = Qt::QueuedConnection;
    connect(pku, &ZuvivState::signalUpdateSh, this, &ZuvivServer::webUpdateSh, q);
    connect(pku, &ZuvivState::signalUpdateEx, this, &ZuvivServer::webUpdateEx, q);
    connect(pku, &ZuvivState::signalUpdateRl, this, &ZuvivServer::webUpdateRl, q);
    connect(pku, &ZuvivState::signalUpdateRd, this, &ZuvivServer::webUpdateRd, q);
    connect(pku, &ZuvivState::signalUpdateDeviceState, this, &ZuvivServer::webUpdateDeviceState, q);
    connect(pku, &ZuvivState::signalUpdatePart, this, &ZuvivServer::slotUpdatePart, q);
    connect(pku, &ZuvivState::signalUpdateGPart, this, &ZuvivServer::slotUpdateGPart, q);
    connect(&pku->events, &ZuvivIEvents::signalUpdateEvents, this, &ZuvivServer::webUpdateEvents,
            q);
    // signalUpdateADC is overloaded, so the signature has to be spelled out to pick the one that
    // carries console, zone and value.
    connect(&pku->adc, qOverload<ushort, ushort, uchar>(&ZuvivADC::signalUpdateADC), this,
            &ZuvivServer::webUpdateADC, q);
}

void ZuvivServer::runForWebIdentified(const QString &request)
{
    QList<qintptr> sockets;
    {
        QMutexLocker lock(&hubMutex);
        // The keys are copied so that connections can come and go while the loop runs. A socket
        // that closed meanwhile is still passed to frameReceived.
        sockets = webIdentifiedSockets.keys();
    }
    // Each run takes hubMutex itself: other messages may come in between.
    for (qintptr socket : std::as_const(sockets))
        frameReceived(socket, request);
}

namespace {

// The elements of one kind on the console, device by device in ascending address order.
QList<quint16> allElements(ZuvivPKU *pku, QList<quint8> (ZuvivData::*list)(quint8) const)
{
    // A null console gives an empty list, which pushElements then drops.
    QList<quint16> out;
    if (!pku)
        return out;
    for (quint8 device : ZuvivData::getListDevices(pku->config.deviceTypes)) {
        // The member pointer selects the kind of element, so one loop serves zones, exits, relays
        // and readers. Item 3 of device 2 becomes 2 * 256 + 3 = 515.
        for (quint8 n : (pku->*list)(device))
            out.append(quint16(device * 256 + n));
    }
    return out;
}

void pushElements(ZuvivServer *hub, const QString &funct, ushort numPKU, ushort element,
                  QList<quint8> (ZuvivData::*list)(quint8) const, ZuvivPKU *pku)
{
    // Element 0 stands for all elements of the kind. A nonzero one is used as given, without
    // touching pku, so it is pushed even when the console was not found.
    const QList<quint16> items = element != 0 ? QList<quint16>{element} : allElements(pku, list);
    // An empty list would be answered by nobody.
    if (!items.isEmpty())
        hub->runForWebIdentified(itemRequest(funct, numPKU, items));
}

} // namespace

void ZuvivServer::webUpdateSh(ushort numPKU, ushort fsh)
{
    // The console is needed only to expand element 0. Both a null consoles pointer and an unknown
    // number give nullptr, and such a full update then sends nothing.
    ZuvivPKU *pku = consoles ? consoles->value(quint8(numPKU)) : nullptr;
    pushElements(this, QStringLiteral("getShState"), numPKU, fsh, &ZuvivData::getListSh, pku);
}

void ZuvivServer::webUpdateEx(ushort numPKU, ushort fex)
{
    ZuvivPKU *pku = consoles ? consoles->value(quint8(numPKU)) : nullptr;
    pushElements(this, QStringLiteral("getExitState"), numPKU, fex, &ZuvivData::getListExit, pku);
}

void ZuvivServer::webUpdateRl(ushort numPKU, ushort frl)
{
    ZuvivPKU *pku = consoles ? consoles->value(quint8(numPKU)) : nullptr;
    pushElements(this, QStringLiteral("getRelayState"), numPKU, frl, &ZuvivData::getListRelay, pku);
}

void ZuvivServer::webUpdateRd(ushort numPKU, ushort frd)
{
    ZuvivPKU *pku = consoles ? consoles->value(quint8(numPKU)) : nullptr;
    pushElements(this, QStringLiteral("getReaderState"), numPKU, frd, &ZuvivData::getListReader,
                 pku);
}

void ZuvivServer::webUpdateDeviceState(ushort numPKU, uchar device)
{
    QList<quint8> devices;
    // Device 0 means every configured device; an unknown console leaves the list empty and ends
    // the push below.
    if (device != 0) {
        devices.append(device);
    } else if (ZuvivPKU *pku = consoles ? consoles->value(quint8(numPKU)) : nullptr) {
        devices = ZuvivData::getListDevices(pku->config.deviceTypes);
    }
    if (devices.isEmpty())
        return;
    // Each request reaches every connection before the next: state, tamper, power, in order.
    for (const char *funct : {"getDeviceState", "getDeviceTamperState", "getDevicePowerState"})
        runForWebIdentified(itemRequest(QString::fromLatin1(funct), numPKU, devices));
}

void ZuvivServer::slotUpdatePart(ushort numPKU, ushort part)
{
    QList<quint16> items;
    if (part != 0) {
        items.append(part);
    } else if (ZuvivPKU *pku = consoles ? consoles->value(quint8(numPKU)) : nullptr) {
        // Partition 0 means all partitions that have a description in the configuration.
        items = pku->config.partDescriptions.keys();
    }
    if (!items.isEmpty())
        runForWebIdentified(itemRequest(QStringLiteral("getPartState"), numPKU, items));
}

void ZuvivServer::slotUpdateGPart(ushort numPKU, ushort gpart)
{
    QList<quint16> items;
    if (gpart != 0) {
        items.append(gpart);
    } else if (ZuvivPKU *pku = consoles ? consoles->value(quint8(numPKU)) : nullptr) {
        // For group 0 the numbers are the keys of gpartParts. They go out under the same
        // "getPartState" request as ordinary partitions, so a client gets both kinds in one form
        // of answer.
        items = pku->config.gpartParts.keys();
    }
    if (!items.isEmpty())
        runForWebIdentified(itemRequest(QStringLiteral("getPartState"), numPKU, items));
}

void ZuvivServer::webUpdateEvents(ushort numPKU)
{
    QMap<qintptr, quint16> watching;
    {
        QMutexLocker lock(&hubMutex);
        // A copy is needed because the "getEvents" handler run below writes to webEventWatch
        // itself, which must not happen to a map being iterated.
        watching = webEventWatch;
    }
    // At most one page per follower and change; a follower that does not read is dropped by
    // the transport's output cap.
    for (auto it = watching.cbegin(); it != watching.cend(); ++it) {
        // The index -1 leads the handler into its newest-events branch, which also stores the
        // follower again with the same page size, so following goes on. The map holds no console,
        // so the page comes from whichever console raised the signal.
        const QString request =
            QStringLiteral("{%1,%2,%3,%4}")
                .arg(jsonString(keyFunct, QStringLiteral("getEvents")), jsonNumber(keyPku, numPKU),
                     jsonNumber(QStringLiteral("first"), -1),
                     jsonNumber(QStringLiteral("count"), it.value()));
        frameReceived(it.key(), request);
    }
}

void ZuvivServer::webUpdateADC(ushort pkuAddr, ushort fsh, uchar adc)
{
    // Held to the end of the function, so the search for waiting workstations, the sending and the
    // removal form one step under hubMutex.
    QMutexLocker lock(&hubMutex);
    // Console in the high 16 bits, zone in the low: console 1 with zone 258 gives 65794. Entries
    // of webAdcWanted must be built the same way to be found.
    const quint32 key = quint32(pkuAddr) * 65536 + fsh;
    // The workstations are gathered first, because the sets in webAdcWanted are changed further
    // down and must not be while the map is iterated.
    QList<quint8> waiting;
    for (auto it = webAdcWanted.cbegin(); it != webAdcWanted.cend(); ++it) {
        if (it.value().contains(key))
            waiting.append(it.key());
    }
    if (waiting.isEmpty())
        return;
    quint8 type = 0;
    quint16 version = 0;
    if (ZuvivPKU *pku = consoles ? consoles->value(quint8(pkuAddr)) : nullptr) {
        const quint8 device = quint8(fsh >> 8);
        // Taken while hubMutex is already held. Code that needs both must keep this order,
        // hubMutex first, or two threads could block each other.
        QMutexLocker state(&pku->stateMutex);
        // A device missing from the live list gets type 255, while an unknown console leaves type
        // 0; adcValueText receives either one as it is.
        type = pku->liveDeviceTypes.value(device, 255);
        version = pku->liveDeviceVersions.value(device, 0);
    }
    const QString text =
        QStringLiteral("{%1,%2,%3,%4,%5}")
            .arg(jsonString(keyFunct, QStringLiteral("getShADC")), jsonNumber(keyPku, pkuAddr),
                 jsonNumber(QStringLiteral("sh"), fsh), jsonNumber(QStringLiteral("ret"), adc),
                 jsonString(QStringLiteral("val"),
                            adcValueText(type, quint8(fsh & 0xFF), adc, version)));
    // Straight to the connections: the request passed the access checks when it was made.
    for (quint8 workstation : std::as_const(waiting)) {
        // A workstation may have several connections open, and each of them gets the value.
        for (auto s = webIdentifiedSockets.cbegin(); s != webIdentifiedSockets.cend(); ++s) {
            if (s.value() == workstation)
                sendWeb(s.key(), text);
        }
        // A request is good for one value: once it is answered the key is removed, and later
        // changes of this zone are not sent until it is entered again.
        webAdcWanted[workstation].remove(key);
    }
}
