#pragma once

#include "server/model/pkucommand.h"
#include "server/model/zuvivbd.h"
#include "server/model/zuvivpaswd.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include <functional>

Q_DECLARE_INTERFACE(ZuvivPaswd, "ZuvivPaswd")

// One С2000М console of the server: configuration, passwords, live state, journals,
// command queue and the bookkeeping of the conversation with it.
//
// Locks. queueMutex (the command-queue mutex) guards the command queue, the current
// command, the conversation fields, the confirmation maps, the counter-to-unit map, the
// operator-action codes and the live state tables of ZuvivState. readListMutex guards only
// the four read lists and their cursors. Order: queueMutex first, readListMutex second;
// neither is recursive. The poller holds queueMutex for the whole of one request and of
// one answer; other threads take it to queue commands or to read the live tables.
// Take it with lockQueue()/unlockQueue() or QueueLocker when state updates may run under
// it: the unlock sends the signals they noted.
class ZuvivPKU : public ZuvivBD, public virtual ZuvivPaswd
{
    Q_OBJECT
    Q_INTERFACES(ZuvivPaswd)

public:
    using Clock = std::function<QDateTime()>;

    ZuvivPKU();
    ~ZuvivPKU() override;

    // Locks queueMutex / unlocks it and then sends the deferred state signals.
    void lockQueue();
    void unlockQueue();
    void lockReadList() { readListMutex.lock(); }
    void unlockReadList() { readListMutex.unlock(); }

    // RAII form of lockQueue()/unlockQueue().
    class QueueLocker
    {
    public:
        explicit QueueLocker(ZuvivPKU *pku) : pku(pku) { pku->lockQueue(); }
        ~QueueLocker()
        {
            if (locked)
                pku->unlockQueue();
        }
        void unlock()
        {
            if (locked) {
                locked = false;
                pku->unlockQueue();
            }
        }
        void relock()
        {
            if (!locked) {
                pku->lockQueue();
                locked = true;
            }
        }
        QueueLocker(const QueueLocker &) = delete;
        QueueLocker &operator=(const QueueLocker &) = delete;

    private:
        ZuvivPKU *pku;
        bool locked = true;
    };

    // A copy of one live table taken under queueMutex, for use after the lock. The copy is
    // detached before the lock is let go: an implicitly shared copy that outlives the lock
    // would race with the poller's next write, since Qt tests sharing with a relaxed load.
    template <typename Table>
    Table copyTable(const Table &table)
    {
        QMutexLocker lock(&queueMutex);
        Table copy = table;
        copy.detach();
        return copy;
    }

    // Host clock used for the start-up clock setting and the link events; tests replace it.
    void setClock(Clock clock);
    QDateTime currentDateTime() const;

    // A poller serves port types 0 to 5; commands for any other console are dropped at once,
    // since nothing would ever send them.
    bool isPolled() const;

    // "ПКУ 0/n" for address 0, else the configured description.
    QString getDeviceDescription(quint8 device) const;

    // Control operations; each takes queueMutex itself. The state-changing ones (0x0913,
    // 0x0915, 0x0923, 0x092B) are queued only while the link is up (linkUp); otherwise they are
    // refused and counted, so no control outlives the link-loss time.
    // 0x0915, extra = mask (qint8), delay and time (qint16), big-endian.
    void controlRelay(quint16 frl, quint8 program, quint8 mask, quint16 delay,
                      quint16 time) override;
    void controlReader(quint16 frd, quint8 program) override;           // 0x0923
    void controlSh(const QSet<quint16> &zones, quint8 action) override; // 0x0913 per zone
    void controlPart(const QSet<quint16> &parts, quint8 action) override;
    void sendDeviceBeep(quint8 device, quint8 program) override;      // 0x092B, unit 11
    void sendDeviceText(quint8 device, const QString &text) override; // 0x092B, unit 12, IBM 866

    // Further producers for other threads; each takes queueMutex itself.
    void controlRelayProg(quint16 frl, quint8 program); // 0x0915 without timing
    void controlShOne(quint16 fsh, quint8 action);
    void controlPartZones(quint16 part, quint8 action);
    void requestShValue(quint16 fsh); // 0x091B
    void setActionOperator(const QSet<quint16> &zones, quint16 code);
    // Adds the zone to the read list of kind 0, 7, 8 or 10; takes readListMutex only.
    void requestADC(quint16 fsh, quint8 kind);

    // The rest expect queueMutex held by the caller.
    QString makeActionText(quint16 fsh) const;  // zones
    QString makeActionText2(quint16 frd) const; // readers
    QString makeActionText3(quint16 frl) const; // relays
    void queueStartRequests();
    void resetState();
    void addLinkEvent(bool lost);
    void queueShRequests(quint8 type, quint8 device, quint16 version, const QSet<quint8> &zones);
    void queueShRequests2(quint8 type, quint8 device, quint16 version, const QSet<quint8> &exits);
    void queueRelayRequests(quint8 type, quint8 device, quint16 version,
                            const QSet<quint8> &relays);
    void checkShRequests(quint8 device, quint8 zone);
    void checkShRequests2(quint8 device, quint8 exit);
    void checkShRequests3(quint8 device, quint8 relay);

    // State updates of this class (caller holds queueMutex).
    void updateStates(quint8 device, quint8 type, quint16 version);
    void rememberState(quint16 fsh, quint8 state);
    void updateADC(quint16 fsh, quint8 value);
    void updateADCV(quint16 fsh, const QVariant &value, quint8 type);

    // Journal writes and the remembered states' file, noted by the poller under queueMutex and
    // made by unlockQueue() right after the lock is let go, in the order noted, before the
    // deferred signals: client reads of the console never wait for the disk, and the poller
    // sends its next request (with the answer's acknowledge) only once they are on the disk.
    // answer: the console's event record behind the write (empty for the server's own events).
    // When the disk refuses a write of an answer, that answer's remaining writes are kept, not
    // made, and the answer is not acknowledged: the console sends it again, and its repeat
    // makes the kept writes (retryRefusedEvent) instead of being taken as a new event.
    void journalAlarm(const JournalRecord &record, const QByteArray &answer = {});
    void journalEvent(const JournalRecord &record, const QByteArray &keyCode,
                      const QString &name, const QByteArray &answer = {});
    void deferSaveState();
    // Caller holds queueMutex. True when answer repeats the event record whose journal writes
    // were refused: its kept writes are noted again. Any other record drops them (the console
    // has let that one go).
    bool retryRefusedEvent(const QByteArray &answer);
    // Whether the journal writes made since the last call refused a console's event; clears it.
    bool takeJournalRefused();

    // Side files.
    void openBase(quint16 number);
    void saveState();
    QString notePath() const;
    void saveNotes(quint16 part, const QString &text);

    // Appends one command unless the console is not polled. Caller holds queueMutex.
    void appendCommand(const PkuCommand &command);
    // The commands that change what a console does (zone, relay, reader and device controls).
    static bool isControlCommand(quint32 command);
    // The answer processing reports an answer of the console (caller holds queueMutex): the
    // link is up from then until resetState().
    void noteLinkUp();
    // The read list of kind 0, 7, 8 or 10 and its cursor; null for any other kind.
    // Caller holds readListMutex.
    QMap<quint8, QByteArray> *readList(quint8 kind);
    quint8 *readCursor(quint8 kind);

    // Name tables shared from the request server when it starts.
    QMap<quint8, QString> workstationNames;
    QMap<quint8, QString> operatorNames;
    // For operator-action codes with bit 15 set; nothing fills them.
    QMap<quint8, QString> secondWorkstationNames;
    QMap<quint8, QString> secondOperatorNames;
    // Key code -> holder's name, and the holder's further texts.
    QMap<QByteArray, QString> keyHolderNames;
    QMap<QByteArray, QString> keyHolderNotes;
    QMap<QByteArray, QString> keyHolderSubdivisions;
    QMap<QByteArray, QString> keyHolderPositions;
    // Partition -> operators' note.
    QMap<quint16, QString> notes;

    QMutex queueMutex;
    // The lock the request handling reads the live tables under: the command-queue mutex.
    QMutex &stateMutex = queueMutex;
    QList<PkuCommand> commandQueue;

    // Settings "onlyShInPart", "nonResponse", "hysteresisADC".
    quint8 onlyShInPart = 1;
    quint8 missLimit = 20;
    quint8 hysteresisADC = 3;

    // Conversation (poll flags and counters).
    quint8 answered = 0;
    quint8 busy = 0;
    quint8 linkLost = 0;
    // Set by the first answer after the transport opened, cleared by resetState(): controls
    // are accepted only while it is set.
    quint8 linkUp = 0;
    // Controls refused since the link went down; the first refusal of an outage is logged.
    quint32 refusedControls = 0;
    quint32 missedAnswers = 0;    // starts at missLimit
    quint32 emptyAnswerCount = 0; // nothing-new answers in a row; signalPollFinished at 20
    quint8 requestSequence = 0;
    quint8 commandCounter = 0;
    PkuCommand currentCommand;
    quint32 lastEventTime = 0; // packed
    quint32 clockSetTime = 0;  // packed
    QElapsedTimer requestTimer;
    quint8 lateEvents = 0;
    quint8 clockCheck = 0; // the next clock answer compares and corrects the clock
    quint32 clockLag = 0;  // seconds the console is behind the host
    quint8 secondTick = 0; // read step allowed, set once a second by the request server

    QMutex readListMutex;
    QSet<quint16> adcRequests;      // single analog reads requested
    QSet<quint16> adcBatchRequests; // analog reads of the read step
    // Device address -> zone numbers (one byte each) waiting for a batched read.
    QMap<quint8, QByteArray> adcReadList;      // kind 0
    QMap<quint8, QByteArray> counterReadList;  // kind 7
    QMap<quint8, QByteArray> intervalReadList; // kind 8
    QMap<quint8, QByteArray> dustReadList;     // kind 10
    quint8 adcCursor = 1;
    quint8 counterCursor = 1;
    quint8 intervalCursor = 1;
    quint8 dustCursor = 1;
    // Command counter -> unit of a sent 0x0939.
    QMap<quint8, quint8> counterUnits;

    // Element -> operator-action code (workstation * 256 + operator) of its last command.
    QMap<quint16, quint16> actionOperatorsSh;
    QMap<quint16, quint16> actionOperatorsRd;
    QMap<quint16, quint16> actionOperatorsRl;

    // Remembered states, saved in tState.bin.
    QString statePath;
    qint64 stateStamp = 0;
    QMap<quint8, quint8> rememberedHigh;   // device -> high code
    QMap<quint8, quint8> rememberedLow;    // device -> low code
    QMap<quint16, quint8> rememberedExits; // exit -> state
    // Device -> bit 0: high code came from an event, bit 1: low code did.
    QMap<quint8, quint8> deviceEventMarks;

    // Element -> age in ticks of the request server's timer since its command was sent.
    QMap<quint16, quint8> zoneControlWatch;
    QMap<quint16, quint8> relayControlWatch;
    QMap<quint16, quint8> readerControlWatch;

    // The console carries the access-key service.
    quint8 keyFlag = 0;

private:
    struct JournalWrite
    {
        bool alarm = false;
        JournalRecord record;
        QByteArray keyCode;
        QString name;
        QByteArray answer; // the console's event record; empty for the server's own events
    };
    QList<JournalWrite> journalWrites; // under queueMutex
    QList<JournalWrite> refusedWrites; // under queueMutex: what the disk has not taken yet
    QByteArray refusedAnswer;          // under queueMutex: the event record they came from
    bool journalRefused = false;       // under queueMutex
    bool stateUnsaved = false;         // under queueMutex
    QByteArray statePayload() const;
    void writeStateFile(const QByteArray &payload);

    // Caller holds queueMutex. Whether `count` controls may be queued now; refuses and counts
    // them while the link is down.
    bool acceptControls(qsizetype count);
    void appendZoneControls(const QSet<quint16> &zones, quint8 action);
    QString actionText(const QMap<quint16, quint16> &codes, quint16 element) const;

    Clock clock;
};
