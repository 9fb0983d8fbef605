/*
 * Answers the binary requests of TCP clients and sets up the web side, with both listeners running
 * in threads of their own. A TCP frame enters at takeFrame, which holds it while its client has to
 * catch up or passes it to readyRead; there challenge and login come first and the other codes go
 * to the handler table. Changes in a console are turned into ordinary requests and replayed for
 * the logged-in connections, so they share the checks and the order of the client's own. readyRead
 * locks hubMutex itself, so whoever calls it must have released the lock.
 */
#include "server/requests/zuvivserver.h"

#include "server/model/checkedstream.h"
#include "server/model/zuvivpku.h"
#include "server/polling/zuvivskd.h"
#include "server/requests/canalname.h"
#include "server/requests/clientmessagecodes.h"
#include "server/requests/tcpthread.h"
#include "server/requests/webthread.h"
#include "server/requests/workerthread.h"
#include "server/service/morvconstants.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRandomGenerator64>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>


namespace {

constexpr qint32 logLimit = 1048576;
// A listener thread is given this long to close its clients before it is terminated.
constexpr unsigned long threadWaitMs = 2000;

const QString textStart = QStringLiteral("[01] Запуск сервера ==============================");
const QString textStop = QStringLiteral("[02] Останов сервера");
const QString textDos = QStringLiteral("[03] Сработала защита от DoS атаки");
const QString textAttempt = QStringLiteral("[04] Попытка     IP: %1");
const QString textGone = QStringLiteral("[05] Отключение  IP: %1, ID: %2");
const QString textError = QStringLiteral("[06] Ошибка!     IP: %1");
const QString textBadPassword = QStringLiteral("[07] Не верный пароль IP: %1, ID: %2");
const QString textUnknown = QStringLiteral("[08] АРМ не идентифицирован IP: %1, ID: %2");
const QString textLoggedIn = QStringLiteral("[09] Подключение IP: %1, ID: %2");
const QString textBlocked = QStringLiteral("[10] Адрес заблокирован IP: %1, ID: %2");

// First byte of a notice to a local client: the two client notices carry whole maps, the two error
// notices one stamped line. The values are sent as they stand, so renumbering them changes what
// receivers see.
enum NoticeType : qint8 {
    NOTICE_CLIENTS = 1,
    NOTICE_WEB_CLIENTS = 2,
    NOTICE_ERROR = 3,
    NOTICE_WEB_ERROR = 4,
};

// An IPv4 address and the same one mapped into IPv6 count as different, since the protocols must
// match before the strict comparison is made.
bool sameAddress(const QHostAddress &a, const QHostAddress &b)
{
    return a.protocol() == b.protocol() && a.isEqual(b, QHostAddress::StrictConversion);
}

// The first match in the table's order wins. Zero also comes back when nothing matches, so callers
// must look at found.
quint8 lowestWithAddress(const AccessTables &t, const QHostAddress &peer, bool *found)
{
    for (auto it = t.workstationAddresses.cbegin(); it != t.workstationAddresses.cend(); ++it) {
        if (sameAddress(it.value(), peer)) {
            *found = true;
            return it.key();
        }
    }
    *found = false;
    return 0;
}

// Widens the keys to qint64, so that a notice has the same layout whatever the size of qintptr on
// the platform.
QMap<qint64, QString> wide(const QMap<qintptr, QString> &map)
{
    QMap<qint64, QString> out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.insert(qint64(it.key()), it.value());
    return out;
}

} // namespace

// Builds both workers and moves them to their threads but starts neither, so their settings can
// still be changed until start is called.
ZuvivServer::ZuvivServer(QObject *parent)
    : QObject(parent), connectionLog(logLimit), webSocketLog(logLimit)
{
    // Socket numbers travel between threads in queued signals, which copy their arguments through
    // the meta-type system.
    qRegisterMetaType<qintptr>("qintptr");
    // One clock for every line a client causes, the hub's (which tests set).
    const auto clientClock = [this] { return proofNow(); };
    connectionClients.setClock(clientClock);
    webClients.setClock(clientClock);
    clientlog::critical().setClock(clientClock);
    clientlog::info().setClock(clientClock);
    connectionLog.open(QStringLiteral("Connections.log"));
    webSocketLog.open(QStringLiteral("WebSocket.log"));
    lastTickMs = nowMs();
    tables.load(programFolder());

    tcpThread = new QThread;
    tcpThread->setObjectName(QStringLiteral("TcpThread"));
    // The worker has no parent, since moveToThread refuses an object that has one. The started
    // signal makes process run inside the new thread, and finished has the worker deleted as that
    // thread winds down.
    tcpWorker = new TcpThread;
    tcpWorker->moveToThread(tcpThread);
    connect(tcpThread, &QThread::started, tcpWorker, &TcpThread::process);
    connect(tcpThread, &QThread::finished, tcpWorker, &QObject::deleteLater);
    // The destructor deletes both threads itself; a thread deleting itself once finished would
    // leave it a dangling pointer.
    connect(tcpWorker, &TcpThread::newConnection, this, &ZuvivServer::newConnection);
    connect(tcpWorker, &TcpThread::delConnection, this, &ZuvivServer::delConnection);
    // The hub takes each frame in turn and says so: a client that sends faster than it is
    // served waits on its own connection, not in the hub's queue before everyone else.
    tcpWorker->frameWindow = 256;
    // What waits for the hub per connection is bounded in bytes too (a frame may inflate to
    // 1 MiB), and before login, when only the small requests 1 and 3 are allowed, far lower.
    tcpWorker->windowBytes = 2 * 1024 * 1024;
    tcpWorker->guestWindowBytes = 64 * 1024;
    tcpWorker->guestMaxBody = 64 * 1024;
    connect(tcpWorker, &TcpThread::readyRead, this, &ZuvivServer::takeFrame);
    connect(tcpWorker, &TcpThread::drained, this, &ZuvivServer::transferDrained);
    logConnection(textStart);

    webThread = new QThread;
    webThread->setObjectName(QStringLiteral("WebThread"));
    webWorker = new WebThread;
    webWorker->moveToThread(webThread);
    connect(webThread, &QThread::started, webWorker, &WebThread::process);
    connect(webThread, &QThread::finished, webWorker, &QObject::deleteLater);
    connect(webWorker, &WebThread::newConnection, this, &ZuvivServer::newWebConnection);
    connect(webWorker, &WebThread::delConnection, this, &ZuvivServer::delWebConnection);
    // The same kind of window as for TCP, with 64 frames instead of 256.
    webWorker->frameWindow = 64;
    webWorker->windowBytes = 2 * 1024 * 1024;
    connect(webWorker, &WebThread::frameReceivedText, this, &ZuvivServer::takeWebFrame);
    connect(webWorker, &WebThread::drained, this, &ZuvivServer::webDrained);
    // Single shot, because armProofTimer sets it anew for the earliest waiting proof. Precise,
    // because a coarse timer may fire somewhat early, find nothing due and have to be armed again.
    proofTimer.setSingleShot(true);
    proofTimer.setTimerType(Qt::PreciseTimer);
    connect(&proofTimer, &QTimer::timeout, this, &ZuvivServer::runDueProofs);

    canalServer.log.limit = logLimit;
    canalServer.log.open(QStringLiteral("CanalLocalServer.log"));
    canalServer.log.write(QStringLiteral("===================="));
    canalServer.setName(canalServerName(programFolder()));
    QSettings settings(programFolder() + QStringLiteral("/Base/config.ini"), QSettings::IniFormat);
    canalServer.setAccessGroup(settings.value(QStringLiteral("Options/canalGroup")).toString());
    canalServer.reStartServer();
    // Link 1 carries this hub's notices to local clients; start registers link 3 when there is a
    // key service.
    canalServer.registerLink(&localLink, 1);
    connect(&localLink, &ServerLink::newConnection, this, &ZuvivServer::newLocalConnection);
    connect(&localLink, &ServerLink::delConnection, this, &ZuvivServer::delLocalConnection);
    logWeb(textStart);

    // The reply begins with one byte derived from the request code, by which the client can match
    // the two. It is sent with the compress flag off, unlike the time reply below.
    setHandler(ClientCode::RQ_VERSION, [this](const Request &r) {
        QByteArray reply;
        QDataStream out(&reply, QIODevice::WriteOnly);
        prepareWriter(out);
        out << qint8(ClientCode::replyOf(ClientCode::RQ_VERSION)) << protocolVersion;
        sendReply(r.socket, reply, false);
    });
    setHandler(ClientCode::RQ_TIME, [this](const Request &r) {
        QByteArray reply;
        QDataStream out(&reply, QIODevice::WriteOnly);
        prepareWriter(out);
        // An injected clock may answer in local time, so the conversion to UTC is made for either
        // source.
        const QDateTime now = wallClock ? wallClock() : QDateTime::currentDateTimeUtc();
        out << qint8(ClientCode::replyOf(ClientCode::RQ_TIME)) << now.toUTC();
        sendReply(r.socket, reply, true);
    });
    setHandler(ClientCode::RQ_ACCESS, [this](const Request &r) { handleAccess(r); });
    registerConsoleRequests();
    registerStateRequests();
    registerAnalogRequests();
    registerControlRequests();
    registerNoteRequests();
    registerAlarmRequests();
    registerJournalRequests();
    registerFileRequests();
    registerWebReads();
    registerWebControls();
}

// The order matters: timers first, then both threads run out, and only then are the workers and
// threads deleted, because a running thread still uses its worker.
ZuvivServer::~ZuvivServer()
{
    // The timer number doubles as the sign that start has run, so a listener that was never
    // started gets no stop request.
    if (secondTimerId) {
        emit tcpWorker->signalStopServer();
        killTimer(secondTimerId);
        secondTimerId = 0;
    }
    if (hourTimerId) {
        killTimer(hourTimerId);
        hourTimerId = 0;
    }
    // Taken before the threads are asked to quit. A thread that was never started reports neither
    // running nor finished, and no finished signal will ever delete its worker.
    const bool tcpStarted = tcpThread->isRunning() || tcpThread->isFinished();
    const bool webStarted = webThread->isRunning() || webThread->isFinished();
    // Both are asked to quit before either is waited for, so they wind down side by side. The
    // second request in finishWorkerThread changes nothing.
    tcpThread->quit();
    webThread->quit();
    finishWorkerThread(tcpThread, "TcpThread", threadWaitMs);
    finishWorkerThread(webThread, "WebThread", threadWaitMs);
    // A started worker deleted itself when its thread finished; one never started has no loop
    // to do it. The threads are deleted here, since no event loop may run after this.
    if (!tcpStarted)
        delete tcpWorker;
    if (!webStarted)
        delete webWorker;
    tcpWorker = nullptr;
    webWorker = nullptr;
    delete tcpThread;
    delete webThread;
    logConnection(textStop);
    logWeb(textStop);
    // These two logs are not members, and their clock captures this object, so it is taken out
    // before the object is gone.
    clientlog::critical().setClock({});
    clientlog::info().setClock({});
}

void ZuvivServer::setWallClock(WallClock clock)
{
    wallClock = std::move(clock);
    // The last tick is restated in the new clock's time; otherwise the next secondStep could take
    // the switch for a jump of the system time and mark each console for a clock check.
    lastTickMs = nowMs();
}

// Pins the stream format, so that replies do not change with the Qt the server is built on.
// readyRead sets the same number for requests, and the two belong together.
void ZuvivServer::prepareWriter(QDataStream &out)
{
    out.setVersion(12);
}

void ZuvivServer::reloadAccess(const QString &folder, AccessTables::Resolver resolve)
{
    // Starting from empty tables keeps an entry that is gone from the folder from surviving the
    // reload. Consoles hold copies of the names, made by shareNames, and these are not touched
    // here.
    tables = AccessTables();
    tables.load(folder, resolve);
}

// A later registration for the same code replaces the earlier one. With perConsole set, readyRead
// reads a console number from the request, checks the workstation's access to it and fills in
// console and pku before the handler runs.
void ZuvivServer::setHandler(quint8 code, Handler handler, bool perConsole)
{
    handlers.insert(code, Entry{std::move(handler), perConsole});
}

// Wall time, which jumps when the system clock is set; secondStep looks for just that. The waits
// of operator proofs use proofNow instead.
qint64 ZuvivServer::nowMs() const
{
    return wallClock ? wallClock().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

// SHA-1 over the four challenge bytes, lowest first, and then the stored digest. For the challenge
// 0x01020304 the hash is fed 04 03 02 01. The shifts fix this order on any processor, while
// handleChallenge sends the number in the stream's big-endian order.
QByteArray ZuvivServer::proof(quint32 challenge, const QByteArray &digest)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const char bytes[4] = {char(challenge & 0xFF), char((challenge >> 8) & 0xFF),
                           char((challenge >> 16) & 0xFF), char((challenge >> 24) & 0xFF)};
    hash.addData(QByteArrayView(bytes, 4));
    hash.addData(digest);
    return hash.result();
}

// The map, its consoles and the key service are kept by pointer and are not deleted here; the
// second tick reads the consoles, so they must live as long as the timers run. The workers'
// settings have to be final by now, since process runs as soon as the threads start.
void ZuvivServer::start(QMap<quint8, ZuvivPKU *> *consoleMap, ZuvivSKD *keyService)
{
    consoles = consoleMap;
    skd = keyService;
    if (skd)
        canalServer.registerLink(&skd->localLink, 3);
    if (consoles) {
        for (ZuvivPKU *pku : std::as_const(*consoles)) {
            shareNames(pku);
            connectConsole(pku);
        }
    }
    tickCount = 0;
    secondTimerId = startTimer(secondIntervalMs, Qt::CoarseTimer);
    hourTimerId = startTimer(hourIntervalMs, Qt::CoarseTimer);
    tcpThread->start();
    webThread->start();
    // With anyPort the number printed is the configured one, because the system has not picked a
    // port yet.
    if ((webWorker->port != 0 || webWorker->anyPort) && !webWorker->tls)
        qCritical("[WebSocket] Порт %u слушает без TLS: пароли АРМ передаются без шифрования; "
                  "за пределами доверенной сети включите Options/webTls.",
                  unsigned(webWorker->port));
    // The delay runs on the hub's side: a timer handed to a worker thread that ends before it
    // fires would be left behind with that thread.
    QTimer::singleShot(listenDelayMs, this, [this] {
        // Queued, so that startServer runs in the worker's own thread. With this object as the
        // timer's context, the delayed call is dropped if the hub is destroyed first.
        QMetaObject::invokeMethod(tcpWorker, &TcpThread::startServer, Qt::QueuedConnection);
        QMetaObject::invokeMethod(webWorker, &WebThread::startServer, Qt::QueuedConnection);
    });
}

void ZuvivServer::shareNames(ZuvivPKU *pku)
{
    // Workstations 128 to 254 give action codes with bit 15 set, which name their
    // workstation from the console's second table.
    QMap<quint8, QString> second;
    for (auto it = tables.workstationNames.cbegin(); it != tables.workstationNames.cend(); ++it) {
        // Number 128 becomes key 0 and 254 becomes key 126; 255 is left out.
        if (it.key() >= 128 && it.key() <= 254)
            second.insert(quint8(it.key() - 128), it.value());
    }
    // The second table is built before the lock is taken, so the console's queue is held up only
    // for the assignments, and whoever reads the names under this lock sees them all old or all
    // new.
    QMutexLocker lock(&pku->queueMutex);
    pku->workstationNames = tables.workstationNames;
    pku->operatorNames = tables.operatorNames;
    pku->secondWorkstationNames = second;
    // Operator numbers are not shifted, so both tables carry the same operator names.
    pku->secondOperatorNames = tables.operatorNames;
    pku->keyHolderNames = tables.keyHolderNames;
    pku->keyHolderNotes = tables.keyHolderNotes;
    pku->keyHolderSubdivisions = tables.keyHolderSubdivisions;
    pku->keyHolderPositions = tables.keyHolderPositions;
}

void ZuvivServer::connectConsole(ZuvivPKU *pku)
{
    // Earlier connections to this object are dropped first, so calling this again for a console
    // does not make each signal arrive twice.
    disconnect(pku, nullptr, this, nullptr);
    disconnect(&pku->events, nullptr, this, nullptr);
    disconnect(&pku->adc, nullptr, this, nullptr);
    // Queued even within this thread: a signal emitted while a message holds hubMutex (a note
    // saved by a handler) must wait for that message, or its push would lock hubMutex again.
    const auto q = Qt::QueuedConnection;
    connect(pku, &ZuvivState::signalPollFinished, this, &ZuvivServer::slotPollFinished, q);
    connect(pku, &ZuvivState::signalUpdateDeviceList, this, &ZuvivServer::slotUpdateDeviceList, q);
    connect(pku, &ZuvivState::signalUpdateDeviceState, this, &ZuvivServer::slotUpdateDeviceState,
            q);
    connect(pku, &ZuvivState::signalUpdateSh, this, &ZuvivServer::slotUpdateSh, q);
    connect(pku, &ZuvivState::signalUpdateRl, this, &ZuvivServer::slotUpdateRl, q);
    connect(pku, &ZuvivState::signalUpdateEx, this, &ZuvivServer::slotUpdateEx, q);
    connect(pku, &ZuvivState::signalUpdateRd, this, &ZuvivServer::slotUpdateRd, q);
    connect(pku, &ZuvivState::signalUpdateInfo, this, &ZuvivServer::slotUpdateInfo, q);
    // signalUpdateADC exists in two forms, and each goes to the slot of the same form; qOverload
    // names the one that is meant.
    connect(&pku->adc, qOverload<ushort, ushort>(&ZuvivADC::signalUpdateADC), this,
            qOverload<ushort, ushort>(&ZuvivServer::slotUpdateADC), q);
    connect(&pku->adc, qOverload<ushort, ushort, uchar>(&ZuvivADC::signalUpdateADC), this,
            qOverload<ushort, ushort, uchar>(&ZuvivServer::slotUpdateADC), q);
    connect(&pku->adc, &ZuvivADC::signalUpdateADCV, this, &ZuvivServer::slotUpdateADCV, q);
    connect(pku, &ZuvivState::signalKey, this, &ZuvivServer::slotKey, q);
    connect(pku, &ZuvivState::signalZone, this, &ZuvivServer::slotZone, q);
    connect(&pku->events, &ZuvivIEvents::signalUpdateEvents, this, &ZuvivServer::slotUpdateEvents,
            q);
    connect(&pku->events, &ZuvivEvents::signalUpdateTableName, this,
            &ZuvivServer::slotUpdateTableName, q);
    connectWebPushes(pku);
}

void ZuvivServer::timerEvent(QTimerEvent *event)
{
    // Zero stands for a timer that is not running, hence the second test.
    if (event->timerId() == secondTimerId && secondTimerId)
        secondStep();
    else if (event->timerId() == hourTimerId && hourTimerId)
        hourStep();
}

// Runs once per second tick. For each console it ages the three watch tables and rolls the
// exchange counters; after that it compares the wall clock with the last tick and lets the guards,
// the proof throttle and the client logs do their periodic work.
void ZuvivServer::secondStep()
{
    const QList<ZuvivPKU *> list = consoles ? consoles->values() : QList<ZuvivPKU *>();
    const QList<quint8> numbers = consoles ? consoles->keys() : QList<quint8>();
    for (qsizetype i = 0; i < list.size(); ++i) {
        ZuvivPKU *pku = list.at(i);
        const quint8 number = numbers.at(i);
        // Held for one console and one pass of the loop, so the others are not locked while this
        // one is served.
        ZuvivPKU::QueueLocker lock(pku);
        // keys() returns a copy, so entries can be removed and replaced during the walk.
        for (quint16 key : pku->zoneControlWatch.keys()) {
            const quint8 age = pku->zoneControlWatch.value(key);
            // An entry that starts at 0 reaches 71 on the 71st tick and is removed on the 72nd.
            if (age > 70) {
                pku->zoneControlWatch.remove(key);
                continue;
            }
            const quint8 next = quint8(age + 1);
            pku->zoneControlWatch.insert(key, next);
            // For an entry that starts at 0 the requests go out at ages 2, 5, 10 and so on up to
            // 70. The key packs two bytes, so 0x0305 asks for 3 and 5; an entry with a low byte of
            // 0 ages but causes no request.
            if ((next == 2 || next % 5 == 0) && (key & 0xFF) != 0)
                pku->checkShRequests(quint8(key >> 8), quint8(key & 0xFF));
        }
        for (quint16 key : pku->readerControlWatch.keys()) {
            const quint8 age = pku->readerControlWatch.value(key);
            // An entry that starts at 0 is raised to 1, then to 2, and on the third tick it is
            // removed and its command queued. Removing it in the same step keeps the command to
            // one per entry.
            if (age <= 1) {
                pku->readerControlWatch.insert(key, quint8(age + 1));
            } else {
                pku->readerControlWatch.remove(key);
                pku->appendCommand(PkuCommand(0x0947, key, 0));
            }
        }
        for (quint16 key : pku->relayControlWatch.keys()) {
            const quint8 age = pku->relayControlWatch.value(key);
            // The same count of three ticks as for readers, ending in two requests for the key's
            // two bytes.
            if (age <= 1) {
                pku->relayControlWatch.insert(key, quint8(age + 1));
            } else {
                pku->relayControlWatch.remove(key);
                pku->checkShRequests2(quint8(key >> 8), quint8(key & 0xFF));
                pku->checkShRequests3(quint8(key >> 8), quint8(key & 0xFF));
            }
        }
        pku->secondTick = 1;
        // Read and reset within one hold of the console's lock, so an increment made under that
        // lock cannot fall between the two steps.
        const quint32 taken = pku->exchangeCounter;
        pku->exchangeCounter = 0;
        exchangesLastSecond.insert(number, taken);
        exchangesThisMinute.insert(number, exchangesThisMinute.value(number) + taken);
    }
    // The sum is published on the 60th tick and then starts afresh, so exchangesLastMinute changes
    // once in 60 ticks and is not a sliding total.
    if (++tickCount > 59) {
        exchangesLastMinute = exchangesThisMinute;
        exchangesThisMinute.clear();
        tickCount = 0;
    }
    const qint64 now = nowMs();
    // The absolute value catches a clock set back as well as forward: ticks at 10000 and then 6500
    // differ by 3500 and mark the consoles. A tick held up for more than three seconds has the
    // same effect.
    if (qAbs(now - lastTickMs) > 3000) {
        for (ZuvivPKU *pku : list) {
            ZuvivPKU::QueueLocker lock(pku);
            pku->clockCheck = 1;
            pku->appendCommand(PkuCommand(0x0705, 0, 0));
        }
    }
    lastTickMs = now;
    guard.secondStep(now);
    webGuard.secondStep(now);
    // The guards take wall time and the proof throttle takes proofNow; the two scales have
    // different zero points and must not be mixed.
    const qint64 steady = proofNow();
    proofThrottle.prune(steady);
    logDroppedLines();
}

void ZuvivServer::hourStep()
{
    // The same mark and command as after a clock jump, here without any condition.
    if (consoles) {
        for (ZuvivPKU *pku : std::as_const(*consoles)) {
            ZuvivPKU::QueueLocker lock(pku);
            pku->clockCheck = 1;
            pku->appendCommand(PkuCommand(0x0705, 0, 0));
        }
    }
    guard.hourStep();
    webGuard.hourStep();
}

// ---- helpers ----

void ZuvivServer::sendReply(qintptr socket, const QByteArray &reply, bool compress)
{
    emit tcpWorker->signalSendData(socket, reply, compress);
}

void ZuvivServer::dropClient(qintptr socket)
{
    // The hub's tables keep the socket until delConnection clears them, so code that drops a
    // client must not count on its entries being gone at once.
    emit tcpWorker->signalDeleteSocket(socket);
}

QHostAddress ZuvivServer::peerAddress(qintptr socket) const
{
    return tcpWorker->peerAddress(socket);
}

void ZuvivServer::logConnection(const QString &line)
{
    connectionLog.write(line);
}

void ZuvivServer::logWeb(const QString &line)
{
    webSocketLog.write(line);
}

void ZuvivServer::logConnectionOf(const QString &address, const QString &line)
{
    connectionClients.write(address, line);
}

void ZuvivServer::logWebOf(const QString &address, const QString &line)
{
    webClients.write(address, line);
}

void ZuvivServer::logCriticalOf(const QString &address, const QString &line)
{
    clientlog::critical(address, line);
}

void ZuvivServer::logDroppedLines()
{
    connectionClients.flush();
    webClients.flush();
    canalServer.clientLines.flush();
    clientlog::critical().flush();
    clientlog::info().flush();
}

QString ZuvivServer::actionSourceText(quint8 operatorNumber, quint8 workstationNumber) const
{
    // A number missing from its table gives an empty name, and the text keeps its form.
    return QStringLiteral("%1, [АРМ]: %2")
        .arg(tables.operatorNames.value(operatorNumber),
             tables.workstationNames.value(workstationNumber));
}

// Accepts 0 to 8. Anything else clears ok and returns 0, which is itself an accepted value, so
// callers must look at ok.
quint8 ZuvivServer::toRelayProgram(int value, bool *ok)
{
    *ok = value >= 0 && value <= 8;
    return *ok ? quint8(value) : 0;
}

// The same contract as toRelayProgram, for 0 to 7.
quint8 ZuvivServer::toReaderCommand(int value, bool *ok)
{
    *ok = value >= 0 && value <= 7;
    return *ok ? quint8(value) : 0;
}

// The same contract again, for 0 to 5.
quint8 ZuvivServer::toBeepKind(int value, bool *ok)
{
    *ok = value >= 0 && value <= 5;
    return *ok ? quint8(value) : 0;
}

bool ZuvivServer::checkAccess(qintptr socket, quint8 console) const
{
    // Denies by default: a socket that is not logged in fails, and so does a workstation without
    // an entry, since value() then yields an empty container.
    const auto it = loggedInSockets.constFind(socket);
    return it != loggedInSockets.cend() &&
           tables.workstationConsoles.value(it.value()).contains(console);
}

quint8 ZuvivServer::operatorProfile(qintptr socket) const
{
    // Without an accepted operator proof the operator number is 0, and the answer is the profile
    // of operator 0.
    return profileOf(socketOperator.value(socket, 0));
}

// Replays a request as though each logged-in client had sent it. The sockets are copied under
// hubMutex and the lock is released before readyRead, which takes it itself; a connection that has
// closed meanwhile is turned away there.
void ZuvivServer::runForLoggedIn(const QByteArray &request)
{
    QList<qintptr> sockets;
    {
        QMutexLocker lock(&hubMutex);
        sockets = loggedInSockets.keys();
    }
    for (qintptr socket : std::as_const(sockets))
        readyRead(socket, request);
}

// ---- registry ----

void ZuvivServer::newConnection(qintptr socket)
{
    QMutexLocker lock(&hubMutex);
    const QString address = peerAddress(socket).toString();
    // With the list full, the sockets still waiting to identify themselves are asked to close. The
    // new one is appended after the loop and so is spared; the others stay in the list until
    // delConnection removes them.
    if (pendingSockets.size() >= pendingLimit) {
        for (qintptr s : std::as_const(pendingSockets))
            dropClient(s);
        logConnectionOf(address, textDos);
    }
    pendingSockets.append(socket);
    logConnectionOf(address, textAttempt.arg(address));
}

void ZuvivServer::delConnection(qintptr socket)
{
    QMutexLocker lock(&hubMutex);
    // handleLogin fills infoAddresses, so local clients get a new list only when a logged-in
    // client leaves.
    if (infoAddresses.contains(socket)) {
        infoAddresses.remove(socket);
        infoIds.remove(socket);
        sendInfo();
    }
    // Written before the entries below are removed, because both texts come from them. A client
    // that never sent a challenge request has none and leaves no line here.
    if (socketAddressText.contains(socket))
        logConnectionOf(socketAddressText.value(socket),
                        textGone.arg(socketAddressText.value(socket), socketIdText.value(socket)));
    pendingSockets.removeAll(socket);
    identifiedSockets.remove(socket);
    loggedInSockets.remove(socket);
    socketChallenge.remove(socket);
    socketOperator.remove(socket);
    socketAddressText.remove(socket);
    socketIdText.remove(socket);
    proofThrottle.forget(socket, false);
    transfers.remove(socket);
    dropHeld(socket);
    outputWaits.remove(socket);
}

// ---- dispatcher ----

void ZuvivServer::refuse(qintptr socket)
{
    // Asked for before the drop, while the listener can still be expected to know the peer.
    const QString address = peerAddress(socket).toString();
    logConnectionOf(address, textError.arg(address));
    dropClient(socket);
}

// Entry for a client's own frames and for pushes alike. The codes follow the course of a session:
// challenge, login, then the rest, which needs a logged-in socket. A login or request out of turn
// closes the connection, whereas an unknown code or a console without access is passed over in
// silence.
void ZuvivServer::readyRead(qintptr socket, QByteArray data)
{
    // Frames are queued between threads, so one may arrive after its connection has closed.
    if (!tcpWorker->isValidSocket(socket))
        return;
    QMutexLocker lock(&hubMutex);
    QDataStream in(data);
    in.setVersion(12);
    quint8 code = 0;
    checkedstream::read(in, code);

    if (code == ClientCode::RQ_CHALLENGE) {
        handleChallenge(socket, in);
        return;
    }
    if (code == ClientCode::RQ_LOGIN) {
        // Login needs the workstation number that a successful challenge stored.
        const auto it = identifiedSockets.constFind(socket);
        if (it == identifiedSockets.cend()) {
            refuse(socket);
            return;
        }
        handleLogin(socket, it.value(), in);
        return;
    }
    const auto logged = loggedInSockets.constFind(socket);
    if (logged == loggedInSockets.cend()) {
        refuse(socket);
        return;
    }
    // Messages of a connection are answered in order: a push replayed while a transfer runs
    // or the client catches up with its output waits like the connection's own requests.
    // Once is enough for a push.
    if (mustWait(socket)) {
        holdPush(socket, data);
        return;
    }
    const auto entry = handlers.constFind(code);
    if (code > ClientCode::lastRequest || entry == handlers.cend())
        return;
    // A QDataStream cannot be copied, so the request refers to this one; the console number read
    // below is already consumed when the handler starts reading.
    Request request{socket, logged.value(), code, in};
    if (entry->perConsole) {
        quint8 console = 0;
        checkedstream::read(in, console);
        if (!checkAccess(socket, console) || !consoles || !consoles->contains(console))
            return;
        request.console = console;
        request.pku = consoles->value(console);
    }
    entry->handler(request);
}

void ZuvivServer::takeFrame(qintptr socket, QByteArray data)
{
    // Held frames are not taken: the listener stops reading the connection once a window of
    // them (in frames and bytes) waits, so a client that asks faster than it reads waits in
    // its own socket. Whether it reads at all the listener judges by its output.
    if (mustWait(socket)) {
        // Marked as the listener's and not yet reported, so that releaseHeld or dropHeld reports
        // it once it is run or discarded.
        heldFrames[socket].frames.append(Held{data, true});
        return;
    }
    readyRead(socket, data);
    // Reported whatever readyRead made of the frame; otherwise refused or ignored frames would go
    // on filling the connection's window.
    tcpWorker->frameTaken(socket);
}

namespace {

// What a held push costs beside its bytes: its entries in the list and the set.
constexpr qint64 pushOverhead = 64;

} // namespace

// Forgets a connection's queue in one go. It does nothing when there is none, so the several ways
// a connection ends may each call it.
void ZuvivServer::dropHeld(qintptr socket)
{
    const auto it = heldFrames.find(socket);
    if (it == heldFrames.end())
        return;
    // The listener counts the frames it handed on until they are taken, used or not.
    for (const Held &held : std::as_const(it->frames)) {
        if (held.fromListener)
            tcpWorker->frameTaken(socket);
    }
    heldFrames.erase(it);
}

void ZuvivServer::holdPush(qintptr socket, const QByteArray &data)
{
    HeldQueue &held = heldFrames[socket];
    if (held.pushes.contains(data))
        return;
    // A push of two bytes, as consoleRequest makes them, is charged 66: its data and the fixed
    // overhead.
    const qint64 cost = data.size() + pushOverhead;
    // Pushes are no part of the listener's window, so they have a limit of their own. dropHeld
    // erases the entry that held refers to, so this branch must not touch it again and returns.
    if (held.pushBytes + cost > heldPushLimit) {
        dropHeld(socket);
        tcpWorker->dropAsUnsent(socket);
        return;
    }
    held.frames.append(Held{data, false});
    held.pushes.insert(data);
    held.pushBytes += cost;
    // The listener is given the connection's new total, not the increase; releaseHeld reports it
    // again when the queue shrinks.
    tcpWorker->holdPushes(socket, held.pushBytes);
}

// More than a question: when the client is behind, whenBelow arranges for the drained signal and
// the socket is entered in outputWaits, where it normally stays until transferDrained takes it
// out. Asking again meanwhile gives true without going to the listener.
bool ZuvivServer::mustWait(qintptr socket)
{
    if (transfers.contains(socket) || outputWaits.contains(socket))
        return true;
    // Before login nothing is answered that could pile up.
    if (!loggedInSockets.contains(socket))
        return false;
    // Drained and Gone both mean carry on: a frame for a closed connection is left to the validity
    // test in readyRead instead of being kept for a signal that will not come.
    if (tcpWorker->whenBelow(socket, replyWindowBytes) != TcpServer::Drain::Waiting)
        return false;
    outputWaits.insert(socket);
    return true;
}

// ---- transfers ----

void ZuvivServer::startTransfer(qintptr socket, TransferStep step)
{
    // The first block goes at once, within the request.
    if (!step())
        return;
    // A step returns true while more blocks remain, so a transfer that fits in one block is never
    // entered here. From now on mustWait holds back the connection's other messages, which keeps
    // them behind the last block.
    transfers.insert(socket, std::move(step));
    // Queued, because the handler that starts a transfer runs under hubMutex, and continueTransfer
    // locks it again.
    QMetaObject::invokeMethod(this, [this, socket] { scheduleTransfer(socket); },
                              Qt::QueuedConnection);
}

void ZuvivServer::scheduleTransfer(qintptr socket)
{
    // This call was queued or came from a signal, so the transfer may have ended with its
    // connection in the meantime.
    if (!transfers.contains(socket))
        return;
    switch (tcpWorker->whenDrained(socket)) {
    case TcpServer::Drain::Drained:
        continueTransfer(socket);
        break;
    case TcpServer::Drain::Waiting:
        break; // transferDrained follows
    case TcpServer::Drain::Gone:
        endTransfer(socket);
        break;
    }
}

// One signal serves two kinds of waiting. A running transfer goes first; held frames are released
// only when there is none.
void ZuvivServer::transferDrained(qintptr socket)
{
    if (transfers.contains(socket)) {
        scheduleTransfer(socket);
        return;
    }
    // remove tells whether the socket was waiting at all, so a signal nobody waits for has no
    // effect.
    if (outputWaits.remove(socket))
        releaseHeld(socket);
}

// Sends one block under hubMutex and then either queues the next round or ends the transfer and
// lets the held frames go.
void ZuvivServer::continueTransfer(qintptr socket)
{
    {
        QMutexLocker lock(&hubMutex);
        const auto it = transfers.find(socket);
        if (it == transfers.end())
            return;
        // A client gone in the middle of a long transfer ends it.
        if (!tcpWorker->isValidSocket(socket)) {
            transfers.erase(it);
            dropHeld(socket);
            outputWaits.remove(socket);
            return;
        }
        if (it.value()()) {
            // One block per turn of the event loop, so other connections are served in between.
            lock.unlock();
            QMetaObject::invokeMethod(this, [this, socket] { scheduleTransfer(socket); },
                                      Qt::QueuedConnection);
            return;
        }
        transfers.erase(it);
    }
    // Placed after the inner block, so hubMutex is free again: readyRead locks it for each frame
    // released.
    releaseHeld(socket);
}

// For a connection the listener no longer knows. No drained signal will follow, so what was held
// is discarded instead of released.
void ZuvivServer::endTransfer(qintptr socket)
{
    QMutexLocker lock(&hubMutex);
    transfers.remove(socket);
    dropHeld(socket);
    outputWaits.remove(socket);
}

void ZuvivServer::releaseHeld(qintptr socket)
{
    // Stays at -1 when no push leaves the queue; the listener then needs no new total.
    qint64 pushBytes = -1;
    for (;;) {
        // Looked up anew on each pass, since readyRead below may change heldFrames or even erase
        // this queue, and an iterator kept from before would no longer be valid.
        const auto it = heldFrames.find(socket);
        if (it == heldFrames.end())
            break;
        if (it->frames.isEmpty()) {
            heldFrames.erase(it);
            break;
        }
        // The next one waits again when its client is still behind; order is kept.
        if (mustWait(socket))
            break;
        const Held held = it->frames.takeFirst();
        if (!held.fromListener) {
            // Taken out of the set before it runs, so an equal push that arrives afterwards is
            // held as a new one and not dismissed as a duplicate.
            it->pushes.remove(held.data);
            it->pushBytes -= held.data.size() + pushOverhead;
            pushBytes = it->pushBytes;
        }
        readyRead(socket, held.data);
        if (held.fromListener)
            tcpWorker->frameTaken(socket);
    }
    if (pushBytes >= 0) {
        const auto it = heldFrames.constFind(socket);
        tcpWorker->holdPushes(socket, it == heldFrames.cend() ? 0 : it->pushBytes);
    }
}

// Resolves a client to a workstation by its identifier, its address or both. The candidate is the
// owner of the identifier, else the one found by address, else 0, and the low two bits of its mode
// choose the rule: 0 address alone, 1 refused, 2 both must agree, 3 identifier alone. A mode of 6
// is thus treated as 2.
bool ZuvivServer::identifyWorkstation(const AccessTables &t, const QString &id,
                                      const QHostAddress &peer, quint8 *workstation)
{
    bool byAddress = false;
    const quint8 addressed = lowestWithAddress(t, peer, &byAddress);
    const auto known = t.workstationIds.constFind(id);
    const bool hasId = known != t.workstationIds.cend();
    const quint8 candidate = hasId ? known.value() : (byAddress ? addressed : 0);
    switch (t.workstationModes.value(candidate, 0) & 3) {
    case 0:
        // Number 255 is not accepted by address alone.
        if (!byAddress || addressed == 255)
            return false;
        *workstation = addressed;
        return true;
    case 1:
        return false;
    case 2:
        if (!hasId)
            return false;
        // The presence of an entry is tested first, so that a workstation without a listed address
        // is refused instead of being compared with a null one.
        if (!t.workstationAddresses.contains(known.value()) ||
            !sameAddress(t.workstationAddresses.value(known.value()), peer))
            return false;
        *workstation = known.value();
        return true;
    default:
        if (!hasId)
            return false;
        *workstation = known.value();
        return true;
    }
}

// First step of a session: the client names itself and, if recognised, gets the number against
// which it proves its password in handleLogin.
void ZuvivServer::handleChallenge(qintptr socket, QDataStream &in)
{
    // Logged-in clients stay in this map and count towards the limit, but only those that have not
    // logged in are dropped.
    if (identifiedSockets.size() >= identifiedLimit) {
        for (auto it = identifiedSockets.cbegin(); it != identifiedSockets.cend(); ++it) {
            if (!loggedInSockets.contains(it.key()))
                dropClient(it.key());
        }
        logConnectionOf(peerAddress(socket).toString(), textDos);
    }
    QString id;
    checkedstream::read(in, id);
    const QHostAddress peer = peerAddress(socket);
    socketAddressText.insert(socket, peer.toString());
    // The identifier as the client sent it is what logs and monitors see: cut to a bound.
    socketIdText.insert(socket, logExcerpt(id));

    quint8 workstation = 0;
    if (!identifyWorkstation(tables, id, peer, &workstation)) {
        const QString line = textUnknown.arg(peer.toString(), logExcerpt(id));
        logConnectionOf(peer.toString(), line);
        sendInfoLastError(line);
        dropClient(socket);
        return;
    }
    // From here the client counts towards identifiedLimit and no longer towards pendingLimit.
    identifiedSockets.insert(socket, workstation);
    pendingSockets.removeOne(socket);
    const quint32 challenge =
        challengeSource ? challengeSource() : quint32(QRandomGenerator64::global()->generate());
    // A repeated challenge request replaces the number, so a proof made for the earlier one no
    // longer fits.
    socketChallenge.insert(socket, challenge);
    QByteArray reply;
    QDataStream out(&reply, QIODevice::WriteOnly);
    prepareWriter(out);
    out << qint8(ClientCode::replyOf(ClientCode::RQ_CHALLENGE)) << qint32(challenge);
    sendReply(socket, reply, true);
}

void ZuvivServer::handleLogin(qintptr socket, quint8 workstation, QDataStream &in)
{
    const QHostAddress peer = peerAddress(socket);
    const QString address = peer.toString();
    const QString id = socketIdText.value(socket);
    const qint64 now = nowMs();
    // Tested before the proof is read: while the block lasts even a right password does not help,
    // and the attempt is not recorded as a further failure.
    if (guard.isBlocked(address, now)) {
        const QString line = textBlocked.arg(address, id);
        logConnectionOf(address, line);
        sendInfoLastError(line);
        dropClient(socket);
        return;
    }
    QByteArray given;
    checkedstream::read(in, given);
    // A workstation without an entry gives an empty digest and therefore cannot log in.
    const QByteArray digest = tables.workstationPasswords.value(workstation);
    // An empty digest would make the proof the hash of the challenge alone.
    const bool ok = !digest.isEmpty() && given == proof(socketChallenge.value(socket), digest);
    if (!ok) {
        guard.recordFailure(address, now);
        const QString line = textBadPassword.arg(address, id);
        logConnectionOf(address, line);
        sendInfoLastError(line);
        dropClient(socket);
        return;
    }
    loggedInSockets.insert(socket, workstation);
    // Before the reply, so that the larger frames it allows are read after it.
    tcpWorker->admit(socket);
    QByteArray reply;
    QDataStream out(&reply, QIODevice::WriteOnly);
    prepareWriter(out);
    out << qint8(ClientCode::replyOf(ClientCode::RQ_LOGIN));
    sendReply(socket, reply, true);
    logConnectionOf(address, textLoggedIn.arg(address, id));
    infoAddresses.insert(socket, address);
    infoIds.insert(socket, id);
    sendInfo();
}

qint64 ZuvivServer::proofNow() const
{
    if (proofClock)
        return proofClock();
    // Milliseconds since the first call, from a steady timer, so setting the system clock neither
    // shortens nor prolongs a wait. The static is initialised once even when several threads
    // arrive together.
    static QElapsedTimer steady = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return steady.elapsed();
}

void ZuvivServer::armProofTimer()
{
    // One timer serves all waiting proofs, set for the earliest; a negative value means that none
    // waits.
    const qint64 due = proofThrottle.nextDue();
    if (due < 0) {
        proofTimer.stop();
        return;
    }
    // An overdue proof gives 0 and fires on the next turn of the loop. The cap of one day,
    // 86400000 ms, keeps the value within int; should it fire before the proof is due,
    // runDueProofs arms it again.
    proofTimer.start(int(qBound(qint64(0), due - proofNow(), qint64(24 * 3600 * 1000))));
}

// Lets proofThrottle decide whether the operator's proof is checked now, kept for later or
// refused. A refusal sends no reply; the connection merely loses its operator.
void ZuvivServer::handleAccess(const Request &request)
{
    QByteArray given;
    checkedstream::read(request.in, given);
    // Holds copies of all that the check needs, because the request no longer exists when a
    // waiting proof comes up.
    ProofThrottle::Proof proof;
    proof.socket = request.socket;
    proof.address = peerAddress(request.socket).toString();
    proof.workstation = request.workstation;
    proof.data = given;
    proofThrottle.intervalMs = proofPauseMs;
    QList<ProofThrottle::Proof> displaced;
    const ProofThrottle::Admission admission = proofThrottle.admit(proof, proofNow(), &displaced);
    // Admitting this proof may have pushed out others; they are settled as refused before this one
    // is dealt with.
    refuseDisplacedProofs(displaced);
    switch (admission) {
    case ProofThrottle::Admission::CheckNow:
        checkOperatorProof(proof.socket, proof.workstation, given, proof.address);
        break;
    case ProofThrottle::Admission::Waiting:
        armProofTimer();
        break;
    case ProofThrottle::Admission::Refused:
        // Unchecked, it counts as a wrong proof to the client.
        socketOperator.remove(request.socket);
        break;
    }
}

// A TCP client gets no message and only loses its operator. A web client gets a refusal carrying
// the funct of its own request, provided it is still identified.
void ZuvivServer::refuseDisplacedProofs(const QList<ProofThrottle::Proof> &displaced)
{
    for (const ProofThrottle::Proof &p : displaced) {
        if (!p.web) {
            socketOperator.remove(p.socket);
        } else if (webIdentifiedSockets.contains(p.socket)) {
            webSocketOperator.remove(p.socket);
            sendWeb(p.socket, webRefusedUserId(p.funct));
        }
    }
}

void ZuvivServer::runDueProofs()
{
    // Called by the timer and not from a request, so it takes the lock itself, whereas
    // handleAccess runs under the one readyRead holds.
    QMutexLocker lock(&hubMutex);
    const qint64 now = proofNow();
    for (const ProofThrottle::Proof &p : proofThrottle.takeDue(now)) {
        if (p.web) {
            // Time has passed since the proof was admitted: the connection may be gone or
            // identified as another workstation, and the proof must not count for that one.
            const auto identified = webIdentifiedSockets.constFind(p.socket);
            if (identified == webIdentifiedSockets.cend() || identified.value() != p.workstation)
                continue;
            sendWeb(p.socket, webUserId(p.socket, p.address, p.funct, p.data));
            continue;
        }
        // The same test for TCP connections, which must also still be open.
        const auto logged = loggedInSockets.constFind(p.socket);
        if (!tcpWorker->isValidSocket(p.socket) || logged == loggedInSockets.cend() ||
            logged.value() != p.workstation)
            continue;
        checkOperatorProof(p.socket, p.workstation, p.data, p.address);
    }
    armProofTimer();
}

// The proof does not say whose it is, so it is compared with the one computed for each operator
// who has a password, and the first match is taken. Success binds the operator to the socket and
// sends the rights; failure sends nothing and also removes an operator accepted earlier.
void ZuvivServer::checkOperatorProof(qintptr socket, quint8 workstation,
                                     const QByteArray &proofBytes, const QString &address)
{
    if (proofChecked)
        proofChecked(socket, false);
    const quint32 challenge = socketChallenge.value(socket, 0);
    int found = -1;
    for (auto it = tables.operatorPasswords.cbegin(); it != tables.operatorPasswords.cend(); ++it) {
        if (!it.value().isEmpty() && proof(challenge, it.value()) == proofBytes) {
            found = it.key();
            break;
        }
    }
    // No match leaves -1. Operator 0 is refused as well, since 0 stands for no operator in
    // operatorProfile.
    if (found <= 0) {
        socketOperator.remove(socket);
        proofThrottle.recordFailure(socket, false, address, proofNow());
        return;
    }
    const quint8 op = quint8(found);
    socketOperator.insert(socket, op);
    const quint8 profile = tables.operatorRightsProfile.value(op, 0);
    QMap<quint8, QMap<quint16, quint8>> zones;
    QMap<quint8, QMap<quint16, quint8>> relays;
    QMap<quint8, QMap<quint16, quint8>> readers;
    // Profiles 0 and 1 leave all three maps empty; profile 1 is told apart by the flag in the
    // reply.
    if (profile >= 2) {
        for (quint8 console : tables.workstationConsoles.value(workstation)) {
            // The profile forms the high byte and the console the low one: profile 2 and console 5
            // give 517. A console without an entry is left out of the reply rather than sent with
            // an empty map.
            const quint16 key = quint16(profile * 256 + console);
            if (tables.zoneRights.contains(key))
                zones.insert(console, tables.zoneRights.value(key));
            if (tables.relayRights.contains(key))
                relays.insert(console, tables.relayRights.value(key));
            if (tables.readerRights.contains(key))
                readers.insert(console, tables.readerRights.value(key));
        }
    }
    QByteArray reply;
    QDataStream out(&reply, QIODevice::WriteOnly);
    prepareWriter(out);
    // The stream carries no field names, so the client depends on this order: code, operator name,
    // flag, zones, relays, readers.
    out << qint8(ClientCode::replyOf(ClientCode::RQ_ACCESS)) << tables.operatorNames.value(op)
        << qint8(profile == 1 ? 1 : 0) << zones << relays << readers;
    sendReply(socket, reply, true);
}

// ---- notices ----

void ZuvivServer::newLocalConnection(qintptr socket)
{
    localSockets.insert(socket);
    // A new local client gets both lists at once; otherwise the TCP list goes out only when a
    // client logs in or leaves.
    sendInfo(socket);
    sendInfoWeb(socket);
}

void ZuvivServer::delLocalConnection(qintptr socket)
{
    localSockets.remove(socket);
}

// Each notice carries the complete maps, so a receiver can replace what it had and needs no
// earlier notice.
void ZuvivServer::sendNotice(qintptr socket, qint8 type, const QMap<qintptr, QString> &addresses,
                             const QMap<qintptr, QString> &ids)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << type << wide(addresses) << wide(ids);
    emit localLink.sendData(socket, payload);
}

void ZuvivServer::sendInfo(qintptr socket)
{
    sendNotice(socket, NOTICE_CLIENTS, infoAddresses, infoIds);
}

void ZuvivServer::sendInfo()
{
    for (qintptr socket : std::as_const(localSockets))
        sendInfo(socket);
}

void ZuvivServer::sendInfoWeb(qintptr socket)
{
    sendNotice(socket, NOTICE_WEB_CLIENTS, webInfoAddresses, webInfoIds);
}

void ZuvivServer::sendInfoWeb()
{
    for (qintptr socket : std::as_const(localSockets))
        sendInfoWeb(socket);
}

void ZuvivServer::sendErrorNotice(qint8 type, const QString &text)
{
    const QDateTime now = wallClock ? wallClock() : QDateTime::currentDateTime();
    // Stamped once before the loop, so the local clients all get the same time.
    const QString stamped =
        QStringLiteral("[%1] ").arg(now.toLocalTime().toString(QStringLiteral("hh:mm:ss"))) + text;
    for (qintptr socket : std::as_const(localSockets)) {
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << type << stamped;
        emit localLink.sendData(socket, payload);
    }
}

void ZuvivServer::sendInfoLastError(QString text)
{
    sendErrorNotice(NOTICE_ERROR, text);
}

void ZuvivServer::sendInfoLastErrorWeb(QString text)
{
    sendErrorNotice(NOTICE_WEB_ERROR, text);
}

// ---- pushes ----

QByteArray ZuvivServer::consoleRequest(quint8 code, ushort console)
{
    // The bytes a client itself would send: the code, then the console. readyRead reads one byte
    // for the console, so only the low byte is kept and 0x0103 would become 3.
    QByteArray request;
    request.append(char(code));
    request.append(char(console & 0xFF));
    return request;
}

// The push carries no state of its own: the handler registered for the code builds the answer for
// each client when its turn comes.
void ZuvivServer::slotPollFinished(ushort numPKU)
{
    runForLoggedIn(consoleRequest(ClientCode::RQ_POLL_STATE, numPKU));
}

// Takes the same path. Two of these waiting for one client have equal bytes, so holdPush keeps
// only the first.
void ZuvivServer::slotUpdateDeviceList(ushort numPKU)
{
    runForLoggedIn(consoleRequest(ClientCode::RQ_LIST_DEVICES, numPKU));
}
