#pragma once

#include "tests/support/emulator/emulatormodel.h"
#include "tests/support/emulator/emulatorsite.h"

#include <QElapsedTimer>

// The consoles on one line, as a server polling them sees them. Bytes from the server go in
// (any split); answer frames come out. Each console answers frames with its own address only:
// a poll with its next data frame (command results before events; repeated with the same
// sequence until acknowledged) or "nothing new"; a command (type 7) with "accepted" echoing the
// sequence, its result being queued as a data frame for the next poll; an acknowledge (type 5)
// only removes the data frame it names. A script of steps adds events, waits, silences, busy
// and corrupt answers. A played event (script or queueEvent, not a raw record) whose device and
// unit name a zone of that device makes its code the zone's state. Use from one thread.
//
// Results: 0x0703 type and version, 0x0704 sets the console clock, 0x0705 clock, 0x0706 device
// map, 0x0707 device type and version (zeros for an unknown address); to a device: 0x0D report,
// 0x19 zone or device (unit 0) state codes, 0x1B analog value, 0x39 exit, 0x47 reader, 0x57
// batched values (relay units as from-to pairs below console version 200). Zone control 0x13
// with 2 (arm) or 0 (disarm) sets the zone to 24 or 109 and reports that event; relay 0x15 and
// reader 0x23 controls set the state to the program. С2000-2 (type 16): key count 0x3F/0x3D
// parameter 0x28 (version 102: 0x05/0x09 parameters 0x2E low, 0x2F high), key records
// 0x1D/0x25 (record 0xFFFF appends after the count), end of write 0x17. A device that is not
// on the line, or does not answer, gets [0C][counter][address].
class ConsoleSite : public EmulatorSite
{
    Q_OBJECT
public:
    explicit ConsoleSite(QObject *parent = nullptr);
    ~ConsoleSite() override;

    void addConsole(const EmuConsole &console);
    // Null when the site has no console at that address; changes take effect at once.
    EmuConsole *console(quint8 address);
    QList<quint8> consoleAddresses() const;

    // Replaces the script and starts it; addStep appends to the running one.
    void setScript(const QList<EmuStep> &steps);
    void addStep(const EmuStep &step);
    bool scriptDone() const;
    // An event outside the script, queued at once.
    void queueEvent(quint8 console, const EmuEvent &event);

    // Bytes from the server. The sink gets each answer frame, at once or, under a lag step,
    // later from the event loop. The second form returns what was answered at once.
    void receive(const QByteArray &bytes, const Sink &sink) override;
    QByteArray receive(const QByteArray &bytes);
    // For converter-head transports: whether the head of the datagram now being sent is to be
    // damaged (a BadHead step).
    bool takeHeadDamage() override;

    // What came in and what was acknowledged.
    EmuCounters counters(quint8 console) const;
    QList<EmuCommand> commands(quint8 console = 0) const; // 0: every console
    QList<QByteArray> acknowledged(quint8 console) const; // event records, in order
    int pendingData(quint8 console) const;                // data frames not yet acknowledged
    QList<EmuFrame> frames() const;                       // last frames received (bounded)
    int framesForOthers() const;                          // valid frames for no console here
    int badFrames() const;                                // frames with a wrong checksum
    void setFrameLogLimit(int limit); // at least the last `limit` frames and commands kept (10,000)
    void clearLog();                  // frames, commands, acknowledged

signals:
    void frameReceived(const EmuFrame &frame);
    void commandReceived(const EmuCommand &command);
    void eventAcknowledged(quint8 console, const QByteArray &record);
    void scriptFinished();

private:
    struct Private;
    Private *d;
};
