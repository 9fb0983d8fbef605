#pragma once

#include "server/journal/adcvaluetext.h"

#include "server/journal/filebase.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

// Analog values of one console's zones, with a history per zone in two record files:
// "<folder>/Dddd-SsssA.bin" (one raw byte per value) and "...D.bin" (packed date-time per value).
// fsh = device address * 256 + local zone number.
class ZuvivADC : public QObject
{
    Q_OBJECT

public:
    explicit ZuvivADC(QObject *parent = nullptr);
    ~ZuvivADC() override;

    // Gives the store its console number and its folder "<program folder>/ADC/Pnnn",
    // creating the folder when missing.
    void open(quint16 consoleNumber);
    // The same with an explicit folder (no trailing slash needed).
    void open(quint16 consoleNumber, const QString &folderPath);

    quint16 numPKU() const { return consoleNumber; }
    QString folderPath() const { return folder; }

    // Both history files of the zone open; without create, a zone without files gives false
    // and nothing is created. Zone 0 has no history.
    bool openHistory(quint16 fsh, bool create);
    // Appends one value with the current local time and emits signalUpdateADC(pkuAddr, fsh).
    void appendValue(quint16 fsh, quint8 value);
    // Number of stored values; 0 without a history (nothing is created).
    int historyCount(quint16 fsh);
    // Last stored value; false when the zone has none.
    bool lastValue(quint16 fsh, quint8 &value);
    // Entry i of the zone's history (value and packed time), read under storeMutex so the two
    // belong together; false when the zone has no history (nothing is created) or no entry i.
    bool readHistoryEntry(quint16 fsh, qint32 i, quint8 *value, quint32 *packedTime);
    // Appends one value with the current local time without a signal; true when stored. For
    // callers that send the signal themselves once their console is unlocked.
    bool storeValue(quint16 fsh, quint8 value);
    // A value of a batched read: stored (and signalled with two arguments) unless the zone's
    // last stored value is closer than the hysteresis. True when stored. The console's
    // analog answer handling calls it after its three-argument signal.
    bool appendIfChanged(quint16 fsh, quint8 value, quint8 hysteresis);

    // History files after openHistory, null when not open. Read them under storeMutex so
    // that value and time records come in pairs.
    FileBase<quint8> *valueFile(quint16 fsh) const { return valueFiles.value(fsh); }
    FileBase<quint32> *timeFile(quint16 fsh) const { return timeFiles.value(fsh); }

    // "<folder>/Dddd-Sss" without the "A.bin"/"D.bin" ending.
    QString historyBaseName(quint16 fsh) const;

    QMutex storeMutex;

signals:
    void signalUpdateADC(ushort pkuAddr, ushort fsh);
    void signalUpdateADC(ushort pkuAddr, ushort fsh, uchar adc);
    void signalUpdateADCV(ushort pkuAddr, ushort fsh, QVariant adc, uchar type);

private:
    bool openHistoryLocked(quint16 fsh, bool create);
    // Called under storeMutex with the file that refused (the other null).
    void reportRefusal(FileBase<quint8> *values, FileBase<quint32> *times);

    QString folder;
    QMap<quint16, FileBase<quint8> *> valueFiles;
    QMap<quint16, FileBase<quint32> *> timeFiles;
    quint16 consoleNumber = 0;
    quint32 refusedValues = 0; // values the disk refused since the last one it took
};

