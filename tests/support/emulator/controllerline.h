#pragma once

#include "tests/support/emulator/emulatormodel.h"
#include "tests/support/emulator/emulatorsite.h"

#include <QElapsedTimer>

// A bare Orion line of devices, as the key tool reaches it over a serial line or behind a
// С2000-Ethernet converter: requests [address][L][0][command bytes][CRC-8] in, answers
// [address][L][code][data][CRC-8] out, the CRC-8 (MAXIM) over all bytes before it. Every
// device answers device info (0x0D); a С2000-2 (type 16) also the clock command 0x29 (answer
// 0x2A) and the key commands, with the same implementation as behind a console
// (controllercommands.h). A frame for an address with no device, or a device that does not
// answer, gets nothing.
//
// Script steps (EmuStep; they count the frames to devices on the line): Pass, Silent,
// Corrupt (answer CRC broken), RefuseWrite, Reply (answers replaced by [type][data]),
// Foreign (a valid answer of another address ahead of the answer), Garbage (bytes ahead of
// the next answer), BadHead (converter head damaged), Lag, Wait.
class ControllerLine : public EmulatorSite
{
    Q_OBJECT
public:
    // Faults of a lossy line, beside the script, over the answers of the whole line (answers
    // counted from 1, lost ones included): every loseEvery-th answer is lost after the device
    // has carried out the request, every corruptEvery-th goes out with a broken CRC (a lost
    // one stays lost); once silentAfterWrites record writes (0x25) have been carried out, no
    // device answers or carries out anything more. 0 (-1 for the last) turns a fault off.
    struct Faults
    {
        int loseEvery = 0;
        int corruptEvery = 0;
        int silentAfterWrites = -1;
    };

    explicit ControllerLine(QObject *parent = nullptr);
    ~ControllerLine() override;

    void addDevice(const EmuDevice &device);
    void removeDevice(quint8 address);
    // Null when no device has that address; changes take effect at once.
    EmuDevice *device(quint8 address);

    void setFaults(const Faults &faults); // counting starts again
    int recordWrites() const;             // record writes carried out
    int lostAnswers() const;
    int corruptAnswers() const;

    void setScript(const QList<EmuStep> &steps);
    void addStep(const EmuStep &step);
    bool scriptDone() const;

    void receive(const QByteArray &bytes, const Sink &sink) override;
    QByteArray receive(const QByteArray &bytes); // what was answered at once
    bool takeHeadDamage() override;

    // Every request frame received with a good CRC, whole (CRC included), in order.
    QList<QByteArray> requests() const;
    // The same with their receive times: address, type = command code, data = the frame.
    QList<EmuFrame> frames() const;
    int badFrames() const; // frames with a wrong CRC, or bytes that start no frame
    int answers() const;   // answers sent
    void clearLog();

signals:
    void frameReceived(const EmuFrame &frame);

private:
    struct Private;
    Private *d;
};
