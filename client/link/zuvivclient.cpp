/*
 * Logs the operator program in to one server and carries requests and replies between them. The
 * login is a chain in which each reply triggers the next request: challenge, password proof,
 * version. The version reply sets bConnected, and only from then on does sendRequest, which the
 * ordinary requests use, pass anything to the link. Replies outside the login and the operator's
 * rights go from readyRead to dispatch. Losing the link undoes the session: waiting lists, history
 * places, console states and rights are all reset, ready for the next login.
 */
#include "client/link/zuvivclient.h"

#include "client/link/linkidentity.h"
#include "client/link/planmanagera.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "server/model/checkedstream.h"
#include "server/requests/clientmessagecodes.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QtEndian>

namespace {

// A request as the server reads it: version-12 data stream, code first.
template <class... Items>
QByteArray request(quint8 code, const Items &...items)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(12);
    // The cast keeps the bits, so a code above 127 still travels as the same single byte.
    stream << qint8(code);
    ((stream << items), ...);
    return out;
}

// The server reads a set as a count and its elements; the order is the set's own.
QByteArray zoneSet(const QSet<quint16> &zones)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(12);
    // The count takes 4 bytes and each zone 2, so three zones give 10 bytes and an empty set is
    // just a zero count.
    stream << quint32(zones.size());
    for (quint16 zone : zones)
        stream << zone;
    return out;
}

// A console or element missing from the map has no rights. With a stored value of 2, bit 1 is
// refused and bit 2 is granted.
bool hasBit(const QMap<quint8, QMap<quint16, quint8>> &rights, quint8 pku, quint16 element,
            quint8 bit)
{
    const auto console = rights.constFind(pku);
    if (console == rights.cend())
        return false;
    return (console->value(element, 0) & bit) != 0;
}

} // namespace

ZuvivClient::ZuvivClient(QObject *parent)
    : QObject(parent), workstationText(idToHex(workstationId()))
{
    connect(&link, &TcpClient::readyRead, this, &ZuvivClient::readyRead);
    connect(&link, &TcpClient::connected, this, &ZuvivClient::connected);
    connect(&link, &TcpClient::disconnected, this, &ZuvivClient::disconnected);
    connect(&link, &TcpClient::sliceStarted, this, &ZuvivClient::sliceStarted);
    connect(&link, &TcpClient::sliceFinished, this, &ZuvivClient::sliceFinished);
    lanReadyTimer.setSingleShot(true);
    lanReadyTimer.setTimerType(Qt::PreciseTimer);
    connect(&lanReadyTimer, &QTimer::timeout, this, &ZuvivClient::lanReady);
    consoleListTimer.setSingleShot(true);
    // With interval 0 the step runs from the event loop, not inside the code that starts the
    // timer.
    consoleListTimer.setInterval(0);
    connect(&consoleListTimer, &QTimer::timeout, this, &ZuvivClient::continueConsoleList);
    // A console that never answers must not keep every history back.
    firstCountsTimer.setSingleShot(true);
    connect(&firstCountsTimer, &QTimer::timeout, this, [this] {
        awaitingCounts.clear();
        historyPlaces.release();
    });
}

// Strikes a console off the set still awaited; the last one to leave stops the timer and releases
// the histories. Every earlier arrival restarts the wait, so the limit applies to the silence
// between two consoles, not to the total time. A console not in the set, such as one answering
// twice, does not extend it.
void ZuvivClient::countsArrived(quint8 console)
{
    if (!awaitingCounts.remove(console))
        return;
    if (awaitingCounts.isEmpty()) {
        firstCountsTimer.stop();
        historyPlaces.release();
    } else {
        firstCountsTimer.start(firstCountsWaitMs);
    }
}

ZuvivClient::~ZuvivClient()
{
    // The link is a member and outlives this body, so its signals are cut first; none may reach a
    // client that is being destroyed.
    QObject::disconnect(&link, nullptr, this, nullptr);
    // The signal that ends a slice can no longer arrive, so a hold still taken on the registry is
    // given back here.
    sliceFinished();
    lanReadyTimer.stop();
    if (cpku) {
        for (ZuvivPKU *pku : std::as_const(cpku->mapPKU))
            if (pku->client == this)
                pku->client = nullptr;
    }
}

void ZuvivClient::setup(quint8 number, const QString &name, ZuvivCPKU *registry,
                        const QSet<quint32> *photoExclusions, PlanManagerA *planManager)
{
    serverNum = number;
    serverName = name;
    cpku = registry;
    photoAccess = photoExclusions ? *photoExclusions : QSet<quint32>();
    setPlanManager(planManager);
    if (!cpku)
        return;
    // The high byte of the key is the server: key 517 gives 517 >> 8 = 2 and belongs to server 2.
    // Only consoles already in the registry are tied to this client.
    for (auto it = cpku->mapPKU.cbegin(); it != cpku->mapPKU.cend(); ++it)
        if ((it.key() >> 8) == serverNum)
            it.value()->client = this;
}

void ZuvivClient::setPlanManager(PlanManagerA *planManager)
{
    plans = planManager;
    // planManager() hands out the pointer only while plansObject is set, so a manager that is not
    // a QObject counts as none.
    plansObject = dynamic_cast<QObject *>(planManager);
}

PlanManagerA *ZuvivClient::planManager() const
{
    return plansObject ? plans : nullptr;
}

// Without a completed login the request is dropped, not queued, and the caller is not told.
void ZuvivClient::sendRequest(const QByteArray &data, bool compress)
{
    if (bConnected)
        link.sendData(data, compress);
}

void ZuvivClient::sendCode(quint8 code)
{
    sendRequest(QByteArray(1, char(code)));
}

void ZuvivClient::sendCodePKU(quint8 code, quint8 pku)
{
    const char bytes[] = {char(code), char(pku)};
    sendRequest(QByteArray(bytes, sizeof bytes));
}

void ZuvivClient::sendCodePKUSub(quint8 code, quint8 pku, quint8 sub)
{
    const char bytes[] = {char(code), char(pku), char(sub)};
    sendRequest(QByteArray(bytes, sizeof bytes));
}

// SHA-1 over the challenge and then the digest. The challenge is laid out low byte first on every
// machine, so 1 is hashed as 01 00 00 00.
QByteArray ZuvivClient::proof(const QByteArray &digest) const
{
    char bytes[4];
    qToLittleEndian<qint32>(challenge, bytes);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayView(bytes, 4));
    hash.addData(digest);
    return hash.result();
}

void ZuvivClient::clearOperator()
{
    nameOperator.clear();
    allAccess = false;
    accessSh.clear();
    accessRl.clear();
    accessRd.clear();
}

// The old rights end and are announced before the server is asked, so they do not linger if no
// reply comes. Without a connection the credential is only remembered, and readVersion presents it
// after the login.
void ZuvivClient::setOperator(const QByteArray &newCredential)
{
    clearOperator();
    emit signalChangedStateAccess(serverNum);
    credential = newCredential;
    sendRequest(request(ClientCode::RQ_ACCESS, proof(credential)), true);
}

bool ZuvivClient::isAccessArm(quint8 pku, quint16 zone) const
{
    return allAccess || hasBit(accessSh, pku, zone, 1);
}

bool ZuvivClient::isAccessDisArm(quint8 pku, quint16 zone) const
{
    return allAccess || hasBit(accessSh, pku, zone, 2);
}

bool ZuvivClient::isAccessRelay(quint8 pku, quint16 relay) const
{
    return allAccess || hasBit(accessRl, pku, relay, 1);
}

bool ZuvivClient::isAccessReader(quint8 pku, quint16 reader) const
{
    return allAccess || hasBit(accessRd, pku, reader, 1);
}

void ZuvivClient::controlRelay(quint8 pku, quint16 relay, quint8 program, quint8 mask,
                               quint16 delay, quint16 time)
{
    sendRequest(request(ClientCode::RQ_CONTROL_RELAY, qint8(pku), qint8(program), qint16(relay),
                        qint8(mask), qint16(delay), qint16(time)));
}

void ZuvivClient::controlReader(quint8 pku, quint16 reader, quint8 command)
{
    sendRequest(request(ClientCode::RQ_CONTROL_READER, qint8(pku), qint8(command), qint16(reader)));
}

void ZuvivClient::controlSh(quint8 pku, const QSet<quint16> &zones, quint8 command)
{
    sendRequest(request(ClientCode::RQ_CONTROL_SH, qint8(pku), qint8(command)) + zoneSet(zones));
}

void ZuvivClient::requestADCHistory(quint8 pku, quint16 zone)
{
    // The zone goes high byte first, as the data stream writes it: zone 300 becomes 1 and 44.
    const char bytes[] = {char(ClientCode::RQ_ADC_HISTORY), char(pku), char(zone >> 8),
                          char(zone & 0xFF)};
    sendRequest(QByteArray(bytes, sizeof bytes));
}

void ZuvivClient::requestADC(quint8 pku, const QSet<quint16> &zones, quint8 kind)
{
    sendRequest(request(ClientCode::RQ_REQUEST_ADC, qint8(pku)) + zoneSet(zones) +
                QByteArray(1, char(kind)));
}

void ZuvivClient::sendDeviceBeep(quint8 pku, quint8 device, quint8 program)
{
    sendRequest(request(ClientCode::RQ_DEVICE_BEEP, qint8(pku), qint8(device), qint8(program)));
}

void ZuvivClient::sendDeviceText(quint8 pku, quint8 device, const QString &text)
{
    sendRequest(request(ClientCode::RQ_DEVICE_TEXT, qint8(pku), qint8(device), text));
}

void ZuvivClient::addNote(quint8 pku, quint16 element, const QString &text)
{
    sendRequest(request(ClientCode::RQ_ADD_NOTE, qint8(pku), qint16(element), text));
}

// Takes at most one hold, so a second start without a finish cannot leave the registry held. The
// held registry is remembered apart from cpku, so the release reaches the same one even if setup
// has changed cpku since.
void ZuvivClient::sliceStarted()
{
    if (heldRegistry || !cpku)
        return;
    heldRegistry = cpku;
    heldRegistry->holdUpdates();
}

void ZuvivClient::sliceFinished()
{
    if (ZuvivCPKU *registry = heldRegistry.data()) {
        // Forgotten before the release, so that code run by releaseUpdates and coming back here
        // finds nothing to release twice.
        heldRegistry.clear();
        registry->releaseUpdates();
    }
}

void ZuvivClient::connected()
{
    lanReadyTimer.start(lanReadyDelayMs);
}

void ZuvivClient::lanReady()
{
    // The login's own requests go out on any connected transport.
    link.sendData(request(ClientCode::RQ_CHALLENGE, workstationText), true);
}

void ZuvivClient::readyRead(QByteArray data)
{
    QDataStream in(data);
    in.setVersion(12);
    qint8 code = 0;
    in >> code;
    // A reply carries its request's code plus one; the cast undoes the signed read, so codes above
    // 127 match too.
    switch (quint8(code)) {
    case ClientCode::RQ_CHALLENGE + 1:
        readChallenge(in);
        break;
    case ClientCode::RQ_LOGIN + 1:
        readLoggedIn();
        break;
    case ClientCode::RQ_VERSION + 1:
        readVersion(in);
        break;
    case ClientCode::RQ_ACCESS + 1:
        readAccess(in);
        break;
    default:
        dispatch(quint8(code), in);
        break;
    }
}

void ZuvivClient::readChallenge(QDataStream &in)
{
    // A short reply reads as 0: the proof then fails and the server closes the connection.
    challenge = 0;
    in >> challenge;
    // The challenge stays in the member because the operator's proof in setOperator is made from
    // it as well.
    link.sendData(request(ClientCode::RQ_LOGIN, proof(serverPassword)), true);
}

void ZuvivClient::readLoggedIn()
{
    link.sendData(QByteArray(1, char(ClientCode::RQ_VERSION)), false);
}

void ZuvivClient::readVersion(QDataStream &in)
{
    qint16 version = 0;
    in >> version;
    serverVersion = version;
    // Has to be set before the calls below, since they all send through sendRequest, which would
    // otherwise drop them.
    bConnected = true;
    emit signalChangedConnection(serverNum);
    if (!credential.isEmpty())
        setOperator(credential);
    sendCode(ClientCode::RQ_LIST_PKU);
    sendCode(ClientCode::RQ_SYNC_HASH);
}

void ZuvivClient::readAccess(QDataStream &in)
{
    QString name;
    bool all = false;
    QMap<quint8, QMap<quint16, quint8>> sh, rl, rd;
    // The fields are read in the order they were sent, and the first failure stops the chain.
    // Reading into locals keeps a half-read reply out of the members.
    const bool whole = checkedstream::read(in, name) && checkedstream::read(in, all) &&
                       checkedstream::read(in, sh) && checkedstream::read(in, rl) &&
                       checkedstream::read(in, rd);
    clearOperator();
    // A damaged reply grants nothing: the operator stays unidentified.
    if (whole) {
        nameOperator = name;
        allAccess = all;
        accessSh = sh;
        accessRl = rl;
        accessRd = rd;
    }
    emit signalChangedStateAccess(serverNum);
}

void ZuvivClient::disconnected()
{
    // A login still waiting out its delay must not start on a link that is gone.
    lanReadyTimer.stop();
    // The next login lists the consoles again.
    consoleListTimer.stop();
    listRemovals.clear();
    listPending.clear();
    // Before the consoles' own releases, so none of them hands a place on to a waiting one.
    firstCountsTimer.stop();
    awaitingCounts.clear();
    historyPlaces.dropAll();
    if (cpku) {
        for (char console : std::as_const(listPKU)) {
            // Where char is signed, console 200 is held as -56; the cast restores 200. For server
            // 2 the address signalled below is then 2 * 256 + 200 = 712.
            ZuvivPKU *pku = cpku->getPKU(serverNum, quint8(console));
            if (!pku)
                continue;
            pku->resetState();
            pku->events.linkDropped();
            pku->alarms.linkDropped();
            emit signalUpdateRS(ushort(serverNum * 256 + quint8(console)), 0, 0);
        }
    }
    // The server's plan list counts only on its current connection; the plans on screen stay.
    if (PlanManagerA *planManagerNow = planManager())
        planManagerNow->forgetPlanList(serverNum);
    failedDestinations.clear();
    clearOperator();
    // A link lost before the version reply was never announced as connected, so its loss is not
    // announced either. The flag falls before the signals, so a request sent from a receiver is
    // dropped.
    if (bConnected) {
        bConnected = false;
        emit signalChangedStateAccess(serverNum);
        emit signalChangedConnection(serverNum);
    }
}
