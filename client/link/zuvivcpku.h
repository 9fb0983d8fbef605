#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariant>

class ZuvivCAlarms;
class ZuvivCEvents;
class ZuvivPKU;
struct PkuConfig;

// The operator program's registry of every console of every server, keyed by server number *
// 256 + console number (key 0 names no console). It owns the console objects, loads them from
// the configuration cache, joins their journals to the merged journals, relays the signals of
// all consoles as its own and builds the texts of the selector lists. GUI thread only.
class ZuvivCPKU : public QObject
{
    Q_OBJECT

public:
    ZuvivCPKU(ZuvivCEvents *cEvents, ZuvivCAlarms *cAlarms);
    // Takes every console out of both merged journals, then deletes it, in ascending key order.
    ~ZuvivCPKU() override;

    // Null when the registry has none.
    ZuvivPKU *getPKU(quint8 server, quint8 console) const;
    // The console of the key, created, numbered and opened when absent; never null.
    ZuvivPKU *addPKU(ushort key);
    // Loads or reloads the console from its cached configuration; see the source for the steps.
    void loadPKU(ushort key);
    // Takes a configuration that has arrived from the server, with its stamp, and has the cache
    // copy written on the cache writer's thread. A copy that cannot be written costs a critical
    // line and the download at the next start, nothing more.
    void receivePKU(ushort key, const PkuConfig &record, qint64 stamp);
    // Returns once the copies handed to the cache writer so far are on disk (or refused).
    static void waitForCacheWrites();
    // Removes the console, its journal folder and its cached configuration; the key's two
    // numbers alone name the files, so an unregistered key removes its files too.
    void removePKU(ushort key);

    // A run of changes that the link applies in one turn of the event loop (its slice of
    // server messages): while held, the merged journals merge once at the end and the console
    // set is announced (signalUpdateCPKU) once at the end, however many consoles came or went.
    // Holds nest; every hold needs its release.
    void holdUpdates();
    void releaseUpdates();

    // Selector texts; key 0 means all consoles.
    QStringList getListPartsText(ushort key) const;
    QStringList getListDevicesText(ushort key) const;
    QStringList getListReadersText(ushort key) const;
    QStringList getListUsersText(ushort key) const;
    QStringList getPKUDevicesText(ushort key) const;
    QStringList getPKUReadersText(ushort key) const;

    // Record files a console keeps open (two journals of about fifteen files each).
    static constexpr int filesPerConsole = 30;

    QMap<ushort, ZuvivPKU *> mapPKU;
    // Server number -> its console numbers, one byte each, in the order added.
    QMap<uchar, QByteArray> mapServerPKU;
    ZuvivCEvents *cEvents = nullptr;
    ZuvivCAlarms *cAlarms = nullptr;

signals:
    void signalUpdateCPKU();
    void signalPollFinished(ushort numPKU);
    void signalUpdateDeviceList(ushort numPKU);
    void signalUpdateDeviceState(ushort numPKU, uchar device);
    void signalUpdateDeviceAgreg(ushort numPKU, uchar device);
    void signalUpdateSh(ushort numPKU, ushort fsh);
    void signalUpdateRd(ushort numPKU, ushort frd);
    void signalUpdateRl(ushort numPKU, ushort frl);
    void signalUpdateEx(ushort numPKU, ushort fex);
    void signalUpdatePart(ushort numPKU, ushort part);
    void signalUpdateGPart(ushort numPKU, ushort gpart);
    void signalUpdateADCV(ushort pkuAddr, ushort fsh, QVariant adc, uchar type);
    void signalUpdateADC(ushort pkuAddr, ushort fsh, uchar adc);
    void signalUpdateADC(ushort pkuAddr, ushort fsh);
    // Emitted on the registry by a plan when the user asks for a zone's analog values.
    void signalShowADC(ushort numPKU, ushort fsh);
    void signalUpdateAlarms(ushort pkuNum);
    void signalUpdateEvents(ushort pkuNum);
    void signalUpdateTableName(ushort pkuNum, ushort n);

private:
    // Notes, merged journals, relays and signalUpdateCPKU for a console whose configuration is
    // in place.
    void attachPKU(ushort key, ZuvivPKU *pku);
    // One critical line when the consoles need more descriptors than the process may open.
    void checkOpenFiles();

    // signalUpdateCPKU, or its note while updates are held.
    void announceConsoles();

    bool openFilesWarned = false;
    int updateHolds = 0;
    bool consolesChanged = false;
};

// True when the number before the first space of a is less than that of b (0 when not one).
bool lessByLeadingNumber(const QString &a, const QString &b);
