#pragma once

#include "client/link/journalrequests.h"
#include "client/link/tcpclient.h"
#include "client/link/zuvivclienta.h"

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariant>

class PlanManagerA;
class ZuvivCPKU;
class ZuvivPKU;

// The operator program's link to one server: logs the workstation in (identifier, challenge,
// SHA-1 proofs), identifies the operator and keeps the name and rights the server sent for
// them, and turns the requests of console objects, views and scripts into client-protocol
// messages. One per entry of the server list; GUI thread only.
//
// Start (the creator): setup, setOperator when a credential is held, connect the signals,
// store serverPassword and link.address/link.port, then link.reConnect(). From then on the link
// logs in again after every reconnection, with the same operator.
//
// Requests other than the login's go out only while logged in (from the version reply until the
// connection drops): a request on a connection the server has not logged in makes it drop the
// connection. A request made meanwhile is lost; the synchronisation after the next login makes
// up for it. Neither the server password digest nor the operator credential is ever logged.
class ZuvivClient : public QObject, public ZuvivClientA
{
    Q_OBJECT
    Q_INTERFACES(ZuvivClientA)

public:
    explicit ZuvivClient(QObject *parent = nullptr);
    // Calls nothing back while the connection closes; consoles still pointing here forget it.
    ~ZuvivClient() override;

    // Once, before the first connection: the server's number and name, the registry (whose
    // consoles of this server are pointed at this link), a copy of the readers excluded from
    // photo verification (server << 24 | console << 16 | reader; null: none) and the plan
    // manager (not owned; null: plans and their files are not synchronised).
    void setup(quint8 number, const QString &name, ZuvivCPKU *registry,
               const QSet<quint32> *photoExclusions, PlanManagerA *plans = nullptr);
    // The plan manager of the plan files this link fetches; it must be a QObject, so that the
    // link notices its deletion. Null: plans and their files are not synchronised.
    void setPlanManager(PlanManagerA *plans);
    PlanManagerA *planManager() const;
    // A new copy of the excluded readers (the operator changed the verification list).
    void setPhotoExclusions(const QSet<quint32> &readers) { photoAccess = readers; }

    // Raw requests: the code; the code and a console; the code, a console and a sub-code.
    void sendCode(quint8 code);
    void sendCodePKU(quint8 code, quint8 pku);
    void sendCodePKUSub(quint8 code, quint8 pku, quint8 sub);

    // A new operator credential (SHA-1 of the UTF-8 password): forgets the operator at once,
    // keeps the credential and asks the server for the operator (now when logged in, else
    // after the next login).
    void setOperator(const QByteArray &credential);

    // ZuvivClientA.
    QString operatorName() const override { return nameOperator; }
    bool isAccessArm(quint8 pku, quint16 zone) const override;
    bool isAccessDisArm(quint8 pku, quint16 zone) const override;
    bool isAccessRelay(quint8 pku, quint16 relay) const override;
    bool isAccessReader(quint8 pku, quint16 reader) const override;
    void controlRelay(quint8 pku, quint16 relay, quint8 program, quint8 mask, quint16 delay,
                      quint16 time) override;
    void controlReader(quint8 pku, quint16 reader, quint8 command) override;
    void controlSh(quint8 pku, const QSet<quint16> &zones, quint8 command) override;
    void requestADCHistory(quint8 pku, quint16 zone) override;
    void requestADC(quint8 pku, const QSet<quint16> &zones, quint8 kind) override;
    void sendDeviceBeep(quint8 pku, quint8 device, quint8 program) override;
    void sendDeviceText(quint8 pku, quint8 device, const QString &text) override;
    void addNote(quint8 pku, quint16 element, const QString &text) override;

    // Logged in: from the version reply until the connection drops.
    bool isConnected() const { return bConnected; }
    bool isAllAccess() const { return allAccess; }

    quint8 serverNum = 0;
    QString serverName;
    // SHA-1 of the UTF-8 server password, as the server list keeps it.
    QByteArray serverPassword;
    // The protocol version of the last version reply; kept across disconnections.
    qint16 serverVersion = 0;
    // This server's consoles as the last console list gave them, ascending.
    QByteArray listPKU;
    // Key holder's key -> MD4 of the cached photo.
    QMap<QByteArray, QByteArray> photoHashes;
    // Readers excluded from photo verification: a copy of the main window's set.
    QSet<quint32> photoAccess;
    // Largest file the server may have the client cache, and the longest key text that names a
    // photo.
    static constexpr qint64 maxFileSize = qint64(256) * 1024 * 1024;
    static constexpr int maxKeyTextLength = 64;
    // Pause between the transport's connection and the identification.
    int lanReadyDelayMs = 500;
    // The window's time the console list may take per turn: opening a console's journal copies
    // costs milliseconds of disk, and a site of 255 consoles opened at once held the window for
    // most of a second.
    int consoleListBudgetMs = 20;
    // What request 1 names this workstation with: idToHex(workstationId()).
    QString workstationText;

    TcpClient link;
    // The places of the consoles' event-history requests on this link.
    RequestPlaces historyPlaces;
    // How long the places stay held after the console list while no listed console brings
    // its first counts.
    int firstCountsWaitMs = 3000;

signals:
    void signalAlarm();
    void signalUpdateRS(ushort pkuAddr, uint speed1, uint speed60);
    void signalChangedConnection(uchar serverNum);
    void signalChangedStateAccess(uchar serverNum);
    void signalSetAlamsReasonMeasure();
    void signalSetAlamsTreated();
    void signalCurrentDateTime(uchar serverNum, QDateTime currentDateTime);
    void signalKey(ushort numPKU, ushort frd, QByteArray key, QString name, QString sNote,
                   QString sSubdivision, QString sPosition);
    void signalUpdatePhoto(QString key);

public slots:
    void lanReady();
    void readyRead(QByteArray data);
    void connected();
    void disconnected();

private:
    // Sends a logged-in request, uncompressed unless asked.
    void sendRequest(const QByteArray &data, bool compress = false);
    // SHA-1 of the challenge's four bytes, least significant first, and the digest.
    QByteArray proof(const QByteArray &digest) const;
    void readChallenge(QDataStream &in);
    void readLoggedIn();
    void readVersion(QDataStream &in);
    void readAccess(QDataStream &in);
    void clearOperator();

    // The messages after the login's (zuvivdispatch.cpp).
    void dispatch(quint8 code, QDataStream &in);
    void readConsoleList(QDataStream &in);
    // Takes the listed consoles in and out a few per turn, until the list is done.
    void continueConsoleList();
    void readConfiguration(quint8 console, QDataStream &in);
    bool readJournalMessage(quint8 code, ZuvivPKU *pku, QDataStream &in);
    void readJournalBlock(ZuvivPKU *pku, QDataStream &in);
    void readAnalogValue(quint8 code, QDataStream &in);
    void readStateMessage(quint8 code, ZuvivPKU *pku, QDataStream &in);
    // Files, plans and key photos.
    void readPlanDigests(QDataStream &in);
    void readFileChunk(QDataStream &in);
    void readKey(QDataStream &in);
    void requestFile(quint8 kind, const QString &name, int console = -1);
    // The cache path of a key holder's photo; empty when the key text names no plain file.
    static QString photoPathOf(const QString &keyText);
    // True when every field so far was read whole; else one critical line per code.
    bool whole(QDataStream &in, quint8 code);
    static bool readVariant(QDataStream &in, QVariant &value);
    ZuvivPKU *consoleOf(quint8 console) const;
    // The console follows this link: its controls and its journals' requests go out here.
    void adopt(ZuvivPKU *pku);
    void sendStateBurst(ZuvivPKU *pku);
    // Around each slice of the link's messages: the registry merges and announces once.
    void sliceStarted();
    void sliceFinished();

    QPointer<ZuvivCPKU> cpku;
    // The registry held over the link's current slice of messages, if any.
    QPointer<ZuvivCPKU> heldRegistry;
    QByteArray credential;
    qint32 challenge = 0;
    bool bConnected = false;
    QString nameOperator;
    bool allAccess = false;
    // Console -> element -> right bits (zones: bit 0 arm, bit 1 disarm; relays, readers: bit 0).
    QMap<quint8, QMap<quint16, quint8>> accessSh;
    QMap<quint8, QMap<quint16, quint8>> accessRl;
    QMap<quint8, QMap<quint16, quint8>> accessRd;
    QTimer lanReadyTimer;
    // What the current console list has still to do: consoles gone from the server, then the
    // listed ones with their configurations' stamps.
    QByteArray listRemovals;
    QList<QPair<quint8, qint64>> listPending;
    QTimer consoleListTimer;
    // Listed consoles whose first counts have not come: until they have, no history goes.
    QSet<quint8> awaitingCounts;
    QTimer firstCountsTimer;
    void countsArrived(quint8 console);
    QSet<quint8> damagedCodes;
    // The plan manager and the object that it is, to notice its deletion.
    PlanManagerA *plans = nullptr;
    QPointer<QObject> plansObject;
    // Destinations that failed to open on this connection: one critical line each.
    QSet<QString> failedDestinations;
};
