#pragma once

#include <QByteArray>
#include <QDate>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <climits>

class QSerialPort;
class QUdpSocket;

// Direct exchange with С2000-2 access controllers on the Orion line, over a serial port
// (9600 8N1) or by UDP through a С2000-Ethernet converter. One job at a time: search the line,
// read the keys of a list of controllers, or write key changes into them; results arrive
// through queued signals. A job ends with signalStop; an error that ends it comes before.
//
// The job members belong to the thread while it runs: a job start, a transport change or a
// timing change is refused until the thread has finished (signalStop). Stopping is
// cooperative: `stop` and the destructor wake every pause, and the exchange in flight ends
// within its time-out; the thread is never terminated.
class ZuvivDevice : public QThread
{
    Q_OBJECT

public:
    // Waits of the exchange in milliseconds. The defaults are those the controllers and the
    // converter are built for; tests shorten them.
    struct Timing
    {
        int searchTimeoutSerial = 100; // an answer to a search request, serial line
        int searchTimeoutUdp = 200;    // the same through the converter
        int jobTimeout = 500;          // an answer in a read or write job
        int answerPause = 20;          // serial line: after an answer, before the next request
        int cyclePause = 1000;         // after the port is closed: before signalStop or a reopen
        int serialWritten = 1000;      // serial line: for a request to be written
        int datagramWritten = 100;     // converter: for a datagram to be written
        int readStep = 30;             // one wait for incoming bytes
    };

    explicit ZuvivDevice(QObject *parent = nullptr);
    ~ZuvivDevice() override;

    // Each returns false, changing nothing, while the thread runs.
    bool setTiming(const Timing &timing);
    Timing timing() const { return timings; }
    // The converter head's sequence number; the next datagram carries it plus one.
    bool setSequence(quint16 value);
    quint16 currentSequence() const { return sequence; }

    // Job starts. Refused (false) while the thread runs, for an empty address list, and for a
    // write whose blocks do not match the addresses one to one or do not read as sound
    // KeyWriteBlocks.
    bool startSearch();
    bool startRead(const QByteArray &addresses);
    bool startWrite(const QByteArray &addresses, const QList<QByteArray> &blocks);

public slots:
    void setSerialPort(const QString &portRS);
    void setEthernet(const QHostAddress &host, ushort port);
    void stop();

signals:
    void signalProgtess1(signed char n);
    void signalProgtess2(signed char n);
    void signalError(const QString &str);
    void signalStop();
    void signalFoundDev(uchar addr, uchar type, ushort ver);
    void signalKeys(uchar address, const QByteArray &block);
    void signalKeysProgrammed(uchar addr);

protected:
    void run() override;

private:
    enum Mode { NoJob = 0, Search = 1, ReadKeys = 2, WriteKeys = 3 };
    // What the answer to the request just sent must confirm (write job).
    enum class Awaiting { Nothing, RecordWritten, Finished };
    static constexpr int noError = INT_MIN;

    QByteArray nextRequest();
    QByteArray nextWriteRequest();
    QByteArray countRequest() const;
    QByteArray newCountRequest();
    void handleAnswer(const QByteArray &answer);
    void handleReadAnswer(const QByteArray &answer);
    void handleWriteAnswer(const QByteArray &answer);
    bool takeDeviceInfo(const QByteArray &answer);
    void takeBlock(quint16 reported);
    void finishReadController();
    void clearKeyLists();

    bool prepareStart();
    void beginJob();
    void exchangeLoop();
    bool exchangeSerial(const QByteArray &request);
    bool exchangeUdp(const QByteArray &request);
    bool checkSerialPort(int step);
    void reportUdpError();
    void fail(const QString &text);
    // Every error of the job goes out here: in a write job its text names the controller and
    // how many of its records were confirmed before the cause.
    void reportError(const QString &text);
    // The write request that went unanswered, to be sent again: a record goes to the same
    // record number (an append by its number from then on, see appendByNumber).
    QByteArray repeatWriteRequest();
    QByteArray recordRequest(quint16 number) const;
    void startWriteController();
    void pause(int ms);

    QByteArray lastRequest;
    int mode = NoJob;
    quint8 address = 0;
    QByteArray addressQueue;
    QList<QByteArray> blockQueue;
    quint8 writeStep = 0;
    bool lowDone = false;
    quint16 writeCounter = 0;
    quint16 keyCount = 0;
    quint8 countHigh = 0;
    quint16 keyIndex = 0;
    quint16 lastFailIndex = 0xFFFF;
    quint8 failCount = 0;
    quint16 version = 0;
    // A device-info answer came: a controller reporting version 0 is not asked again and again.
    bool versionKnown = false;
    QList<quint16> positions;
    QList<QByteArray> codes;
    QList<qint8> types;
    QList<qint8> levels;
    QList<QDate> validFrom;
    QList<QDate> validTo;
    std::atomic<bool> running{false};
    bool portFailed = false;
    QSerialPort *serialPort = nullptr;
    QUdpSocket *udpSocket = nullptr;
    int lastSerialError = 0; // QSerialPort::NoError: none
    int lastUdpError = noError;
    QString portName;
    bool serial = true;
    QHostAddress host;
    quint16 port = 0;
    quint16 sequence = 0;

    // Unanswered requests a job sends again before it fails (the read job counts them per key
    // index, the write job per request).
    static constexpr quint8 retries = 4;

    Timing timings;
    Awaiting awaiting = Awaiting::Nothing;
    // Write job, current controller: records it confirmed and records of its block; the
    // record last sent (its slot and record) for a repeat.
    int recordsDone = 0;
    int recordsTotal = 0;
    quint16 sentSlot = 0;
    QByteArray sentRecord;
    // An append (record 0xFFFF) went unanswered: whether the controller took it is unknown,
    // so it and every later new record go by their record number, where a repeat is harmless.
    bool appendByNumber = false;
    quint8 sentAddress = 0;             // address of the request just sent
    QByteArray receiveBuffer;           // bytes of the answer to the request just sent
    std::atomic<bool> finishing{false}; // signalStop is out: run() only returns now
    QMutex wakeMutex;
    QWaitCondition wakeUp;
    bool interrupted = false; // under wakeMutex: stop or destruction ends every pause
};
