#pragma once

#include "server/journal/zuvivievents.h"

#include <QList>
#include <QObject>
#include <QPointer>

class ZuvivCEvents;
class ZuvivCPKU;

// An event journal without records: count 0, empty answers, never a signal. The source of an
// events view whose chosen console has no journal to read.
class EmptyEventJournal : public ZuvivIEvents
{
    Q_OBJECT

public:
    using ZuvivIEvents::ZuvivIEvents;

    QString getUser(int) override { return {}; }
    QString getZoneName(int) override { return {}; }
    QString openJournal(ZuvivData *, bool, quint16) override { return {}; }
    quint32 addEvent(const JournalRecord &) override { return 0; }
    quint16 getNumPKU() override { return 0; }
    QString getPath() override { return {}; }
    quint32 getCount() override { return 0; }
    bool isClassBit0(int) override { return false; }
    bool hasZone(int) override { return false; }
    bool isClassBit3Off(int) override { return false; }
    bool isClassBit3On(int) override { return false; }
    bool isClassBit5(int) override { return false; }
    bool hasPart(int) override { return false; }
    bool isFlagBit3(int) override { return false; }
    bool isFlagBit4(int) override { return false; }
    bool isFlagBit3or4(int) override { return false; }
    bool isFlagBit5(int) override { return false; }
    bool isFlagBit7(int) override { return false; }
    bool isFlagBit6(int) override { return false; }
    quint8 getKind(int) override { return 255; }
    quint32 getCDate(int) override { return 0; }
    quint32 getDate(int) override { return 0; }
    quint8 getEvent(int) override { return 0; }
    quint8 getKindValue(int) override { return 0; }
    quint8 getEventClass(int) override { return 0; }
    quint8 getDev(int) override { return 0; }
    quint8 getUnit(int) override { return 0; }
    quint16 getDevUnit(int) override { return 0; }
    quint16 getPart(int) override { return 0; }
    quint16 getOther1(int) override { return 0; }
    quint16 getOther2(int) override { return 0; }
    QString getCDateText(int) override { return {}; }
    QString getCTimeText(int) override { return {}; }
    QString getDateText(int) override { return {}; }
    QString getTimeText(int) override { return {}; }
    QString getEventText(int) override { return {}; }
    QString getPartText(int) override { return {}; }
    QString getDescr(int) override { return {}; }
    QString getAddr(int) override { return {}; }
    qint64 getTimeStamp() override { return 0; }
};

// The journal source of one events view: the merged event journal of all consoles (choice 0)
// or the event journal of one console (choice n: entry n - 1 of the console list, keys in
// ascending order), whose change signal it passes on. The source is never null: a choice that
// names no registered journal, or a journal that goes away, leaves the empty stand-in in place
// (the chosen key is kept).
class ZuvivSEvents : public QObject
{
    Q_OBJECT

public:
    explicit ZuvivSEvents(QObject *parent = nullptr);
    ~ZuvivSEvents() override;

    // Takes effect once.
    void setSource(ZuvivCEvents *merged, ZuvivCPKU *registry);
    // Only the low 16 bits of the choice count.
    void selectPKU(int choice);

    ZuvivIEvents *source() const;
    quint16 selectedKey() const { return selected; }
    const QList<quint16> &consoles() const { return consoleList; }
    ZuvivCPKU *consoleRegistry() const;

signals:
    void signalUpdateCPKU();
    void signalUpdateEvents(ushort pkuNum);

public slots:
    void slotUpdateCPKU();

private:
    void setCurrent(ZuvivIEvents *journal);

    QPointer<ZuvivCPKU> registry;
    QPointer<ZuvivIEvents> current;
    QPointer<ZuvivCEvents> merged;
    QList<quint16> consoleList;
    quint16 selected = 0;
    EmptyEventJournal standIn;
};
