#pragma once

#include "server/requests/accesstables.h"
#include "server/requests/canallocalserver.h"
#include "server/requests/loginguard.h"
#include "server/requests/serverlink.h"
#include "server/service/clientlog.h"
#include "server/service/logfile.h"
#include "server/service/messagehandler.h"

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QVariant>

#include <functional>

class QThread;
class QTimerEvent;
class TcpThread;
class WebThread;
class ZuvivPKU;
class ZuvivSKD;

// The request hub: the registry of the operator clients and their login, the access tables,
// the dispatcher of the client protocol, the canal-1 notices for local monitors and the
// once-a-second supervision of the consoles. Lives in the main thread; the client link's
// listener and the WebSocket server run in threads it creates.
//
// hubMutex (not recursive) is held by the connection slots and by the dispatcher for one whole
// message; it comes before any listener's or console's mutex. Console signals reach the hub
// queued, so a signal emitted under hubMutex in this thread is handled after that message.
class ZuvivServer : public QObject
{
    Q_OBJECT

public:
    static constexpr qint16 protocolVersion = 525;
    static constexpr int dosLimit = 32768;

    // One client-protocol message as a handler sees it. For per-console handlers the console
    // number has been read and checked and pku is its console.
    struct Request
    {
        qintptr socket;
        quint8 workstation;
        quint8 code;
        QDataStream &in;
        quint8 console = 0;
        ZuvivPKU *pku = nullptr;
    };
    using Handler = std::function<void(const Request &)>;
    using WallClock = std::function<QDateTime()>;

    explicit ZuvivServer(QObject *parent = nullptr);
    ~ZuvivServer() override;

    TcpThread *tcpWorker = nullptr;
    WebThread *webWorker = nullptr;

    // Set before start: timer periods and the delay before the listeners open their ports.
    int secondIntervalMs = 1000;
    int hourIntervalMs = 3600000;
    int listenDelayMs = 1000;
    // Least time between two operator proofs checked for an address that guessed too often.
    int proofPauseMs = 2000;
    // The steady clock of that pause and of the clients' log shares, in milliseconds (tests put
    // their own).
    void setProofClock(std::function<qint64()> clock) { proofClock = std::move(clock); }
    // Tests: told of every operator proof checked (connection, web or not).
    std::function<void(qintptr, bool)> proofChecked;
    // Checks the waiting operator proofs whose turn has come (the pause's timer runs it).
    void runDueProofs();
    // A logged-in connection with more than this unsent (its client reads slower than it
    // asks) has its further requests and pushes wait until its output is below it again.
    qint64 replyWindowBytes = 256 * 1024;
    // Limits of the DoS guards (tests lower them).
    int pendingLimit = dosLimit;
    int identifiedLimit = dosLimit;

    void setWallClock(WallClock clock);
    void setChallengeSource(std::function<quint32()> source)
    {
        challengeSource = std::move(source);
    }

    void start(QMap<quint8, ZuvivPKU *> *consoleMap, ZuvivSKD *keyService);

    // Handlers of the client protocol; one per code. A per-console handler runs only for a
    // console the connection's workstation may see and that exists.
    void setHandler(quint8 code, Handler handler, bool perConsole = false);

    // The proof of a login or an operator: SHA-1 over the challenge (least significant byte
    // first) and the stored password digest.
    static QByteArray proof(quint32 challenge, const QByteArray &digest);
    // Which workstation a connection with this identifier and peer address is; false when none.
    static bool identifyWorkstation(const AccessTables &tables, const QString &id,
                                    const QHostAddress &peer, quint8 *workstation);

    // Helpers for handlers and push slots; none takes hubMutex.
    void sendReply(qintptr socket, const QByteArray &reply, bool compress);
    void dropClient(qintptr socket);
    QHostAddress peerAddress(qintptr socket) const;
    void logConnection(const QString &line);
    void logWeb(const QString &line);
    QString actionSourceText(quint8 operatorNumber, quint8 workstationNumber) const;
    static quint8 toRelayProgram(int value, bool *ok);
    static quint8 toReaderCommand(int value, bool *ok);
    static quint8 toBeepKind(int value, bool *ok);
    // Whether the connection is logged in and its workstation may see the console.
    bool checkAccess(qintptr socket, quint8 console) const;
    // The rights profile of the connection's operator: 0 when none is identified.
    quint8 operatorProfile(qintptr socket) const;
    // The rights profile of an operator; operator 0 (none) has profile 0 whatever the table says.
    quint8 profileOf(quint8 operatorNumber) const;
    // Controls within an operator's rights, shared by the client protocol and the JSON
    // interface (hubcontrols.cpp). mark: workstation * 256 + operator, written as the source of
    // the change; profile 0 allows nothing, 1 everything, others their rights tables.
    void controlZonesWithRights(ZuvivPKU *pku, quint8 console, quint8 profile, quint16 mark,
                                const QSet<quint16> &zones, quint8 command);
    void controlRelayWithRights(ZuvivPKU *pku, quint8 console, quint8 profile, quint16 mark,
                                quint16 relay, quint8 program, quint8 mask, quint16 delay,
                                quint16 time);
    void controlReaderWithRights(ZuvivPKU *pku, quint8 console, quint8 profile, quint16 mark,
                                 quint16 reader, quint8 command);
    // Runs the dispatcher with one request for every logged-in client (pushes); the caller
    // must not hold hubMutex.
    void runForLoggedIn(const QByteArray &request);
    // The two-byte request of a code about one console, as pushes replay it.
    static QByteArray consoleRequest(quint8 code, ushort console);
    // A reply stream at the protocol's version.
    static void prepareWriter(QDataStream &out);

    // The JSON interface (hubweb.cpp). A web handler runs for an identified connection; a
    // per-console one only for a console its workstation may see. It returns the reply text,
    // empty for none.
    struct WebRequest
    {
        qintptr socket;
        quint8 workstation;
        int method;
        const QString &funct;
        const QVariantMap &args;
        quint8 console = 0;
        ZuvivPKU *pku = nullptr;
    };
    using WebHandler = std::function<QString(const WebRequest &)>;
    void setWebHandler(int method, WebHandler handler, bool perConsole = false);
    // The method's number, 0 for a name that is not one.
    static int webMethodNumber(const QString &funct);
    // Whether the console exists and the workstation may see it.
    bool checkWebAccess(quint8 workstation, quint8 console) const;
    void sendWeb(qintptr socket, const QString &text);
    void dropWebClient(qintptr socket);
    // Web controls (hubwebcontrol.cpp): the connection's operator and its rights decide.
    void webControlSh(const WebRequest &request, const QSet<quint16> &zones, quint8 command);
    void webControlRelay(const WebRequest &request, quint16 relay, quint8 program, quint8 mask,
                         quint16 delay, quint16 time);
    void webControlReader(const WebRequest &request, quint16 reader, quint8 command);
    bool webMayCommand(const WebRequest &request) const;
    // Runs the JSON dispatcher with one request for every identified web connection, in
    // ascending connection number (pushes); the caller must not hold hubMutex.
    void runForWebIdentified(const QString &request);

    const AccessTables &access() const { return tables; }
    // Tests: load the tables from another folder, before start.
    void reloadAccess(const QString &folder, AccessTables::Resolver resolve);
    QString canalName() const { return canalServer.serverName(); }

    // Supervision steps the timers run; callable directly.
    void secondStep();
    void hourStep();

    // Registry, read in the hub's thread.
    QList<qintptr> pendingSockets;
    QMap<qintptr, quint8> identifiedSockets;
    QMap<qintptr, quint8> loggedInSockets;
    QMap<qintptr, quint32> socketChallenge;
    QMap<qintptr, quint8> socketOperator;
    QMap<qintptr, QString> socketAddressText;
    QMap<qintptr, QString> socketIdText;
    QMap<qintptr, QString> infoAddresses;
    QMap<qintptr, QString> infoIds;
    QMap<qintptr, QString> webInfoAddresses;
    QMap<qintptr, QString> webInfoIds;
    QSet<qintptr> localSockets;

    // Web registry, read in the hub's thread.
    QList<qintptr> webPendingSockets;
    QMap<qintptr, quint8> webIdentifiedSockets;
    QMap<qintptr, quint8> webSocketOperator;
    QMap<qintptr, quint16> webEventWatch;
    QMap<qintptr, QString> webSocketAddressText;
    QMap<qintptr, QString> webSocketIdText;
    QMap<quint8, QSet<quint32>> webAdcWanted; // workstation -> console * 65536 + zone
    QSet<quint32> webRelayToggled;            // console * 65536 + relay
    int webPendingLimit = dosLimit;
    // The web interface's lock-out: the same rules as the client link's, its own counts.
    LoginGuard webGuard;

    // Supervision data.
    QMap<quint8, quint32> exchangesLastSecond;
    QMap<quint8, quint32> exchangesLastMinute;
    QMap<quint8, quint32> exchangesThisMinute;
    quint8 tickCount = 0;
    LoginGuard guard;

    // Analog readings waited for: kind (0, 7, 8, 10) -> workstation -> console * 65536 + zone.
    QMap<quint8, QMap<quint8, QSet<quint32>>> adcSubscriptions;
    // Key code as the console hands it -> MD4 of the holder's photo, taken once per key.
    QMap<QByteArray, QByteArray> keyPhotoDigests;
    // Plan folder -> MD4 of its image, taken once per folder.
    QMap<QString, QByteArray> planImageDigests;

    // Digests of a plan folder's files (hubfiles.cpp); empty for a missing or unreadable file.
    bool isUsablePlanFolder(const QString &folder) const;
    QByteArray fileDigestName(const QString &folder) const;
    QByteArray fileDigestImage(const QString &folder);
    QMap<quint8, QByteArray> pkuFileDigests(const QString &folder,
                                            const QSet<quint8> &consoleSet) const;

    QMutex hubMutex;

public slots:
    void newConnection(qintptr socket);
    void delConnection(qintptr socket);
    void readyRead(qintptr socket, QByteArray data);
    void newWebConnection(qintptr socket);
    void delWebConnection(qintptr socket);
    void frameReceived(qintptr socket, QString data);
    // Frames as the listeners hand them over: taken in turn, each acknowledged once handled,
    // so that a connection sending faster than the hub serves waits in its own socket.
    void takeFrame(qintptr socket, QByteArray data);
    void takeWebFrame(qintptr socket, QString data);
    // The web listener has written enough of a connection's output for its held texts to go.
    void webDrained(qintptr socket);
    // The listener has written everything queued for a connection that a transfer waits on.
    void transferDrained(qintptr socket);

    void newLocalConnection(qintptr socket);
    void delLocalConnection(qintptr socket);
    void sendInfo(qintptr socket);
    void sendInfo();
    void sendInfoWeb(qintptr socket);
    void sendInfoWeb();
    void sendInfoLastError(QString text);
    void sendInfoLastErrorWeb(QString text);

    void slotPollFinished(ushort numPKU);
    void slotUpdateDeviceList(ushort numPKU);
    void slotUpdateDeviceState(ushort numPKU, uchar device);
    void slotUpdateSh(ushort numPKU, ushort fsh);
    void slotUpdateRl(ushort numPKU, ushort frl);
    void slotUpdateEx(ushort numPKU, ushort fex);
    void slotUpdateRd(ushort numPKU, ushort frd);
    void slotUpdateInfo(ushort pkuAddr, uchar typeInfo);
    void slotUpdateADC(ushort pkuAddr, ushort fsh);
    void slotUpdateADC(ushort pkuAddr, ushort fsh, uchar adc);
    void slotUpdateADCV(ushort pkuAddr, ushort fsh, QVariant adc, uchar type);
    void slotKey(ushort numPKU, ushort frd, QByteArray key, QString name);
    void slotZone(ushort numPKU, ushort frd, ushort zone, QString name);
    void slotUpdateEvents(ushort numPKU);
    void slotUpdateTableName(ushort numPKU, ushort n);
    // Web pushes (hubwebpush.cpp), connected after the client-protocol slots of the same
    // signals, so operator clients are served first.
    void slotUpdatePart(ushort numPKU, ushort part);
    void slotUpdateGPart(ushort numPKU, ushort gpart);
    void webUpdateSh(ushort numPKU, ushort fsh);
    void webUpdateEx(ushort numPKU, ushort fex);
    void webUpdateRl(ushort numPKU, ushort frl);
    void webUpdateRd(ushort numPKU, ushort frd);
    void webUpdateDeviceState(ushort numPKU, uchar device);
    void webUpdateEvents(ushort numPKU);
    void webUpdateADC(ushort pkuAddr, ushort fsh, uchar adc);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void handleChallenge(qintptr socket, QDataStream &in);
    void handleLogin(qintptr socket, quint8 workstation, QDataStream &in);
    void handleAccess(const Request &request);
    void checkOperatorProof(qintptr socket, quint8 workstation, const QByteArray &proofBytes,
                            const QString &address);
    qint64 proofNow() const;
    void armProofTimer();
    // The lines that a client (its address) causes, within the budgets of ClientLog.
    void logConnectionOf(const QString &address, const QString &line);
    void logWebOf(const QString &address, const QString &line);
    void logCriticalOf(const QString &address, const QString &line);
    // The summaries of the lines not written, once their minute has passed.
    void logDroppedLines();
    // Proofs that gave their place to another connection's: refused unchecked, as a client
    // that sends too many is.
    void refuseDisplacedProofs(const QList<ProofThrottle::Proof> &displaced);
    // A transfer of many blocks (request 19) runs one block at a time, each once the blocks
    // before it have left for the client, so the hub serves the others in between; the
    // connection's further messages wait for its end. step sends one block and tells whether
    // another follows.
    using TransferStep = std::function<bool()>;
    void startTransfer(qintptr socket, TransferStep step);
    void continueTransfer(qintptr socket);
    void scheduleTransfer(qintptr socket);
    void endTransfer(qintptr socket);
    void releaseHeld(qintptr socket);
    // Whether a message for the connection must wait (a transfer runs, or its client has not
    // taken enough of its output); the listener says when it may go on.
    bool mustWait(qintptr socket);
    void refuse(qintptr socket);
    void connectConsole(ZuvivPKU *pku);
    // Handlers of the console requests, each set in its own file.
    void registerConsoleRequests(); // hubconsoles.cpp: 7, 9, 13, 45, 55
    void registerStateRequests();   // hubstates.cpp: 21 to 37, 53, 61 to 67
    void registerAnalogRequests();  // hubanalog.cpp: 41, 43
    void registerControlRequests(); // hubcontrols.cpp: 82 to 86
    void registerNoteRequests();    // hubnotes.cpp: 57, 58
    void registerAlarmRequests();   // hubalarms.cpp: 47, 49, 51
    void registerJournalRequests(); // hubjournal.cpp: 15, 19
    void registerFileRequests();    // hubfiles.cpp: 17, 39
    // One analog push to every connection of each workstation waiting for it; the wait ends.
    void sendAdcValue(quint8 kind, quint32 key, const QByteArray &push);
    void shareNames(ZuvivPKU *pku);
    void sendNotice(qintptr socket, qint8 type, const QMap<qintptr, QString> &addresses,
                    const QMap<qintptr, QString> &ids);
    void sendErrorNotice(qint8 type, const QString &text);
    qint64 nowMs() const;
    void registerWebReads();
    void registerWebControls(); // hubwebcontrol.cpp: control methods and "getEvents"
    void connectWebPushes(ZuvivPKU *pku);
    QString webArmId(qintptr socket, const QHostAddress &peer, const QString &funct,
                     const QVariantMap &args);
    QString webRefusedUserId(const QString &funct) const;
    QString webUserId(qintptr socket, const QString &address, const QString &funct,
                      const QByteArray &pwd);

    struct Entry
    {
        Handler handler;
        bool perConsole = false;
    };
    QHash<quint8, Entry> handlers;

    AccessTables tables;
    QMap<quint8, ZuvivPKU *> *consoles = nullptr;
    ZuvivSKD *skd = nullptr;
    QThread *tcpThread = nullptr;
    QThread *webThread = nullptr;
    int secondTimerId = 0;
    int hourTimerId = 0;
    qint64 lastTickMs = 0;
    WallClock wallClock;
    std::function<quint32()> challengeSource;
    std::function<qint64()> proofClock;
    // One for both interfaces: an address gets one check per interval, whichever it uses.
    ProofThrottle proofThrottle;
    // What clients may write into Connections.log and WebSocket.log (ClientLog's budgets).
    static constexpr qint64 hubLogLimit = 1048576;
    ClientLog connectionClients{hubLogLimit, [this](const QString &line) { logConnection(line); }};
    ClientLog webClients{hubLogLimit, [this](const QString &line) { logWeb(line); }};
    QTimer proofTimer;
    struct Held
    {
        QByteArray data;
        bool fromListener = false;
    };
    // What waits for a connection, in order: its own frames and the pushes replayed for it,
    // each push once.
    struct HeldQueue
    {
        QList<Held> frames;
        QSet<QByteArray> pushes;
        qint64 pushBytes = 0;
    };
    // Pushes held for one connection, in bytes, past which it is dropped as one that does not
    // take its output: thousands of distinct changes, more than a client behind a transfer
    // meets while the transfer lasts. The listener counts them in its input budget too.
    static constexpr qint64 heldPushLimit = 1024 * 1024;
    void holdPush(qintptr socket, const QByteArray &data);
    void dropHeld(qintptr socket);
    QHash<qintptr, TransferStep> transfers;
    QHash<qintptr, HeldQueue> heldFrames;
    // Texts of web connections whose clients have not taken their replies, in order.
    QHash<qintptr, QList<QString>> webHeldFrames;
    void releaseWebHeld(qintptr socket);
    QSet<qintptr> outputWaits;
    struct WebEntry
    {
        WebHandler handler;
        bool perConsole = false;
    };
    QHash<int, WebEntry> webHandlers;

    LogFile connectionLog;
    LogFile webSocketLog;
    CanalLocalServer canalServer;
    ServerLink localLink;
};
