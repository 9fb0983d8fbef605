#pragma once

#include "client/link/journalrequests.h"
#include "server/journal/adchistory.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

class ZuvivData;

// The operator program's copy of a console's analog-value history, in
// "<program folder>/Cache/ADC/[Axxx-]Pnnn": per zone the value file "Dddd-SsssA.bin" and the time
// file "Dddd-SsssD.bin", filled only with the server's records at the server's indices. Files are
// opened only for zones the console's configuration lists, so a server cannot make the program
// hold files open without bound.
class ZuvivADC : public QObject
{
    Q_OBJECT

public:
    explicit ZuvivADC(QObject *parent = nullptr);
    ~ZuvivADC() override;

    // The console key (server number * 256 + console number); builds and creates the folder.
    void setPath(ushort key);
    // The console whose configuration lists the zones (not owned); none: no zone has files.
    void setConfiguration(const ZuvivData *console);

    bool openHistory(ushort zone, bool create);
    int historyCount(ushort zone);
    // Record n of the zone, flushed and signalled.
    void writeValue(ushort zone, uchar value, int time, int n);
    // Record n from a 5-byte block (value, then the time least significant first); a shorter
    // block writes only its bytes, a longer one its first five. No flush, no signal.
    void writeRecord(ushort zone, int n, const QByteArray &block);
    void flushHistory(ushort zone);

    // Synchronisation with the server's history; the link decodes the messages and calls these.
    void setRequestSender(const RequestSender &sender);
    // Reply or push 42: the server's record count of the zone, then, when it announces one new
    // record, its value and packed time.
    void historyCountReceived(ushort zone, qint32 count, uchar value, qint32 time);
    // Reply 20 kind 3: 5-byte records of the zone for indices first, first + 1, ...
    void historyBlockReceived(ushort zone, qint32 first, const QList<QByteArray> &records);

    QString path;
    QMap<ushort, FileBase<quint8> *> mapFileA;
    QMap<ushort, FileBase<quint32> *> mapFileD;
    ushort numPKU = 0;

signals:
    void signalUpdateADC(ushort pkuAddr, ushort fsh);
    void signalUpdateADC(ushort pkuAddr, ushort fsh, uchar adc);
    void signalUpdateADCV(ushort pkuAddr, ushort fsh, QVariant adc, uchar type);

private:
    bool configured(ushort zone) const;

    const ZuvivData *console = nullptr;
    RequestSender sender;
};
