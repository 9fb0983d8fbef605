/*
 * Keeps the map of console objects and the steps by which a console enters and leaves it. A
 * configuration comes from the cache or from the server; either way the console is registered
 * first with its journals opened, then the configuration is put in place, and only then are its
 * notes, merged journals and relayed signals attached. Removal takes the console out of the same
 * places and deletes its files as well. A change of the console set is announced at once, or once
 * at the end of a hold, which also defers the merges. The selector texts are built anew on each
 * call.
 */
#include "client/link/zuvivcpku.h"

#include "client/app/clientconstants.h"
#include "client/link/cachewriter.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivpku.h"
#include "server/model/bindata.h"
#include "server/model/notesfile.h"
#include "server/service/openfileslimit.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// The key's journal folder below the program folder, from its two numbers alone.
QString journalFolder(ushort key)
{
    QString dir =
        ZuvivEvent::journalDir(QStringLiteral("%1/%2").arg(programFolder(), pathCacheEvents), key);
    dir.chop(1);
    return dir;
}

} // namespace

ZuvivCPKU::ZuvivCPKU(ZuvivCEvents *events, ZuvivCAlarms *alarms) : cEvents(events), cAlarms(alarms)
{
}

void ZuvivCPKU::holdUpdates()
{
    // Only the outermost hold reaches the merged journals: for two nested holds the count goes 0,
    // 1, 2 and the journals are held once.
    if (updateHolds++ > 0)
        return;
    if (cEvents)
        cEvents->holdMerges();
    if (cAlarms)
        cAlarms->holdMerges();
}

void ZuvivCPKU::releaseUpdates()
{
    // A release without a hold is ignored, so the count cannot fall below zero. After two holds
    // the first release brings 2 to 1 and returns; the second brings 1 to 0 and does the merging
    // and the announcing.
    if (updateHolds <= 0 || --updateHolds > 0)
        return;
    // The records first: the receivers of the console set read the merged journals.
    if (cEvents)
        cEvents->releaseMerges();
    if (cAlarms)
        cAlarms->releaseMerges();
    // The flag is cleared before the signal goes out, so a receiver that takes and releases a hold
    // of its own does not announce the same change again.
    if (std::exchange(consolesChanged, false))
        emit signalUpdateCPKU();
}

void ZuvivCPKU::announceConsoles()
{
    if (updateHolds > 0)
        consolesChanged = true;
    else
        emit signalUpdateCPKU();
}

ZuvivCPKU::~ZuvivCPKU()
{
    // Copies posted by receivePKU may still be queued; waiting here gets them written before the
    // registry goes.
    waitForCacheWrites();
    // The merged journals were given pointers to journals that live inside the console object, so
    // both must let go of the key before the delete.
    for (auto it = mapPKU.cbegin(); it != mapPKU.cend(); ++it) {
        if (cEvents)
            cEvents->removeJournal(it.key());
        if (cAlarms)
            cAlarms->removeJournal(it.key());
        delete *it;
    }
}

ZuvivPKU *ZuvivCPKU::getPKU(quint8 server, quint8 console) const
{
    // Server 2, console 5 has the key 2 * 256 + 5 = 517; the shift by 8 and the mask 0xFF used
    // elsewhere give the two numbers back.
    return mapPKU.value(ushort(server * 256 + console), nullptr);
}

ZuvivPKU *ZuvivCPKU::addPKU(ushort key)
{
    if (ZuvivPKU *pku = mapPKU.value(key, nullptr))
        return pku;
    // A console keeps about thirty record files open: the default 1,024 descriptors would end
    // at about thirty-four consoles.
    raiseOpenFilesLimitOnce("ZuvivCPKU");
    auto *pku = new ZuvivPKU;
    pku->numPKU = key;
    pku->events.openJournal(pku, false, key);
    pku->alarms.openJournal(pku, true, key);
    pku->adc.setPath(key);
    mapPKU.insert(key, pku);
    // Reached only for a key that mapPKU did not hold, which keeps a console number from being
    // appended twice.
    mapServerPKU[uchar(key >> 8)].append(char(key & 0xFF));
    checkOpenFiles();
    return pku;
}

void ZuvivCPKU::checkOpenFiles()
{
    if (openFilesWarned)
        return;
    const unsigned long long limit = openFilesLimit();
    // With 30 files per console, 34 consoles need 1,020 descriptors and fit a limit of 1,024,
    // while 35 need 1,050 and bring the message. A limit of 0 brings none.
    const unsigned long long needed = (unsigned long long)(mapPKU.size()) * filesPerConsole;
    if (limit == 0 || needed <= limit)
        return;
    openFilesWarned = true;
    qCritical("[ZuvivCPKU] %s",
              qUtf8Printable(QStringLiteral("Пультов: %1, им нужно около %2 открытых файлов, "
                                            "а разрешено только %3")
                                 .arg(mapPKU.size())
                                 .arg(needed)
                                 .arg(limit)));
}

// Registers the console even when its cached copy is missing or damaged. A console new to the
// registry then stays out of the merged journals and the relays until receivePKU brings a
// configuration.
void ZuvivCPKU::loadPKU(ushort key)
{
    ZuvivPKU *pku = addPKU(key);
    QByteArray body;
    qint64 stamp = 0;
    const int size = bindata::loadBinFile(pkuCachePath(key >> 8, key & 0xFF),
                                          bindata::TypePkuConfig, body, stamp);
    pku->configSize = size;
    // A copy that does not load whole must not pass for the server's current one: with stamp 0
    // the next console list asks for the configuration again. Such a copy leaves the
    // configuration as it was.
    if (size <= 0 || !readPkuCache(body, pku->config)) {
        pku->configStamp = 0;
        return;
    }
    pku->configStamp = stamp;
    attachPKU(key, pku);
}

void ZuvivCPKU::receivePKU(ushort key, const PkuConfig &record, qint64 stamp)
{
    ZuvivPKU *pku = addPKU(key);
    const QByteArray body = pkuCacheBody(record);
    pku->config = record;
    // The index is built on the console's own copy, since the assignment above has just replaced
    // what was there.
    PkuConfig::buildIndex(pku->config);
    pku->configSize = int(body.size());
    pku->configStamp = stamp;
    attachPKU(key, pku);
    const QString path = pkuCachePath(key >> 8, key & 0xFF);
    // The task carries its own copies of the bytes, the path and the stamp, so the writer's thread
    // never touches the console object, which may change or go meanwhile.
    CacheWriter::shared().post([body, path, stamp] { writePkuCache(body, path, stamp); });
}

void ZuvivCPKU::waitForCacheWrites()
{
    CacheWriter::shared().drain();
}

// Runs again for each further configuration of the same console, so a step added here has to stand
// being repeated.
void ZuvivCPKU::attachPKU(ushort key, ZuvivPKU *pku)
{
    const QString notes = pku->notePath();
    if (QFile::exists(notes))
        loadNotes(pku->notes, notes);

    if (cEvents)
        cEvents->addJournal(key, &pku->events);
    if (cAlarms)
        cAlarms->addJournal(key, &pku->alarms);

    // Without this a console configured twice would relay each of its signals twice. Qt can
    // recognise a repeated connection only between member functions, so a lambda would not do
    // here.
    const auto unique = Qt::UniqueConnection;
    connect(pku, &ZuvivState::signalPollFinished, this, &ZuvivCPKU::signalPollFinished, unique);
    connect(pku, &ZuvivState::signalUpdateDeviceList, this, &ZuvivCPKU::signalUpdateDeviceList,
            unique);
    connect(pku, &ZuvivState::signalUpdateDeviceState, this, &ZuvivCPKU::signalUpdateDeviceState,
            unique);
    connect(pku, &ZuvivState::signalUpdateDeviceAgreg, this, &ZuvivCPKU::signalUpdateDeviceAgreg,
            unique);
    connect(pku, &ZuvivState::signalUpdateSh, this, &ZuvivCPKU::signalUpdateSh, unique);
    connect(pku, &ZuvivState::signalUpdateRd, this, &ZuvivCPKU::signalUpdateRd, unique);
    connect(pku, &ZuvivState::signalUpdateRl, this, &ZuvivCPKU::signalUpdateRl, unique);
    connect(pku, &ZuvivState::signalUpdateEx, this, &ZuvivCPKU::signalUpdateEx, unique);
    connect(pku, &ZuvivState::signalUpdatePart, this, &ZuvivCPKU::signalUpdatePart, unique);
    connect(pku, &ZuvivState::signalUpdateGPart, this, &ZuvivCPKU::signalUpdateGPart, unique);
    connect(&pku->adc, qOverload<ushort, ushort, uchar>(&ZuvivADC::signalUpdateADC), this,
            qOverload<ushort, ushort, uchar>(&ZuvivCPKU::signalUpdateADC), unique);
    connect(&pku->adc, qOverload<ushort, ushort>(&ZuvivADC::signalUpdateADC), this,
            qOverload<ushort, ushort>(&ZuvivCPKU::signalUpdateADC), unique);
    connect(&pku->adc, &ZuvivADC::signalUpdateADCV, this, &ZuvivCPKU::signalUpdateADCV, unique);
    connect(&pku->alarms, &ZuvivIAlarms::signalUpdateEvents, this, &ZuvivCPKU::signalUpdateAlarms,
            unique);
    connect(&pku->events, &ZuvivIEvents::signalUpdateEvents, this, &ZuvivCPKU::signalUpdateEvents,
            unique);
    connect(&pku->events, &ZuvivEvents::signalUpdateTableName, this,
            &ZuvivCPKU::signalUpdateTableName, unique);
    announceConsoles();
}

void ZuvivCPKU::removePKU(ushort key)
{
    // The console leaves the map first, so a lookup made during the steps below no longer finds
    // it.
    ZuvivPKU *pku = mapPKU.take(key);
    if (pku) {
        if (cEvents)
            cEvents->removeJournal(key);
        if (cAlarms)
            cAlarms->removeJournal(key);
        QByteArray &numbers = mapServerPKU[uchar(key >> 8)];
        const int at = numbers.indexOf(char(key & 0xFF));
        if (at >= 0)
            numbers.remove(at, 1);
        // The relays are cut now, while the object itself lives until control is back in the event
        // loop: a caller further up the stack may still hold the pointer.
        pku->events.disconnect(this);
        pku->alarms.disconnect(this);
        pku->adc.disconnect(this);
        pku->disconnect(this);
        pku->deleteLater();
    }

    const QString folder = journalFolder(key);
    QDir dir(folder);
    if (dir.exists()) {
        for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            QFile::remove(dir.filePath(entry));
        QDir().rmdir(folder);
    }
    const QString cache = pkuCachePath(key >> 8, key & 0xFF);
    if (QFile::exists(cache))
        QFile::remove(cache);
    // A copy still waiting for the writer would bring the file back.
    CacheWriter::shared().post([cache] { QFile::remove(cache); });

    // For an unregistered key only files were removed and the console set is unchanged, so nothing
    // is announced.
    if (pku)
        announceConsoles();
}

QStringList ZuvivCPKU::getPKUDevicesText(ushort key) const
{
    QStringList list;
    const ZuvivPKU *pku = mapPKU.value(key, nullptr);
    if (!pku)
        return list;
    for (auto it = pku->config.deviceTypes.cbegin(); it != pku->config.deviceTypes.cend(); ++it)
        list << QStringLiteral("%1 %2").arg(it.key()).arg(pku->getDeviceDescription(it.key()));
    return list;
}

QStringList ZuvivCPKU::getListDevicesText(ushort key) const
{
    QStringList list;
    if (key != 0) {
        list = getPKUDevicesText(key);
    } else {
        for (auto it = mapPKU.cbegin(); it != mapPKU.cend(); ++it)
            list << getPKUDevicesText(it.key());
    }
    // The fixed entries go in after the sort, because neither begins with a number and both would
    // sort as 0. The last one prepended ends up on top.
    std::sort(list.begin(), list.end(), lessByLeadingNumber);
    list.prepend(QStringLiteral("ПКУ"));
    list.prepend(QStringLiteral("Все приборы"));
    return list;
}

QStringList ZuvivCPKU::getListPartsText(ushort key) const
{
    QStringList list;
    const auto add = [&list](const ZuvivPKU *pku) {
        for (auto it = pku->config.partDescriptions.cbegin();
             it != pku->config.partDescriptions.cend(); ++it)
            list << QStringLiteral("%1 %2").arg(it.key()).arg(pku->getPartDescription(it.key()));
    };
    if (key != 0) {
        if (const ZuvivPKU *pku = mapPKU.value(key, nullptr))
            add(pku);
    } else {
        for (const ZuvivPKU *pku : mapPKU)
            add(pku);
    }
    // With key 0 a part number used on two consoles gives two lines, whose mutual order std::sort
    // does not fix.
    std::sort(list.begin(), list.end(), lessByLeadingNumber);
    list.prepend(QStringLiteral("Все разделы"));
    return list;
}

QStringList ZuvivCPKU::getPKUReadersText(ushort key) const
{
    QStringList list;
    const ZuvivPKU *pku = mapPKU.value(key, nullptr);
    if (!pku)
        return list;
    for (auto it = pku->config.deviceTypes.cbegin(); it != pku->config.deviceTypes.cend(); ++it) {
        const quint8 device = it.key();
        const int type = pku->getDeviceTypeFound(device);
        // A further device type whose readers should be selectable has to be named in this test.
        if (type != 4 && type != 16)
            continue;
        // Readers are numbered 1 to n; the numbers the list stores are not used.
        const int count = int(pku->getListReader(device).size());
        // Device 3 with two readers gives lines starting 3/1 and 3/2, with the descriptions of the
        // elements 3 * 256 + 1 = 769 and 770.
        for (int r = 1; r <= count; ++r)
            list << QStringLiteral("%1/%2 %3")
                        .arg(device)
                        .arg(r)
                        .arg(pku->getReaderDescription(quint16(device * 256 + r)));
    }
    return list;
}

QStringList ZuvivCPKU::getListReadersText(ushort key) const
{
    QStringList list{QStringLiteral("Все считыватели")};
    if (key != 0) {
        list << getPKUReadersText(key);
    } else {
        for (auto it = mapPKU.cbegin(); it != mapPKU.cend(); ++it)
            list << getPKUReadersText(it.key());
    }
    return list;
}

QStringList ZuvivCPKU::getListUsersText(ushort key) const
{
    // A set, because the same name may stand in the tables of several consoles and should give one
    // line.
    QSet<QString> names;
    const auto add = [&names](ZuvivPKU *pku) {
        const QMap<quint16, QString> table = pku->events.tableName();
        for (const QString &name : table)
            names.insert(name);
    };
    if (key != 0) {
        if (ZuvivPKU *pku = mapPKU.value(key, nullptr))
            add(pku);
    } else {
        for (ZuvivPKU *pku : mapPKU)
            add(pku);
    }
    QStringList list(names.cbegin(), names.cend());
    std::sort(list.begin(), list.end());
    list.prepend(QStringLiteral("Все сотрудники"));
    return list;
}

// Puts "9 x" before "10 x", where a plain text comparison would do the opposite. A beginning such
// as "3/1" is not a whole number and counts as 0.
bool lessByLeadingNumber(const QString &a, const QString &b)
{
    const auto leading = [](const QString &text) {
        const qsizetype space = text.indexOf(QLatin1Char(' '));
        return (space < 0 ? text : text.left(space)).toInt();
    };
    return leading(a) < leading(b);
}
