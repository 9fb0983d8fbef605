/*
 * Runs JavaScript files in the client, one QJSEngine per path, and offers this object to each
 * script as armMorv. Changes reported by the console registry are passed on to the scripts, and
 * the getters that scripts call are answered by the queries object. Since a script may be stopped
 * while its own code is on the stack, scriptDepth counts the runs in progress: while it is above
 * zero, retire parks an engine instead of deleting it, and the return to zero hands the parked
 * engines to the event loop for deletion.
 */
#include "client/scripts/zuvivscript.h"

#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "server/scripts/gsmsms.h"
#include "server/scripts/smtp.h"
#include "server/scripts/udpsocket.h"
#include "server/service/morvconstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QNetworkReply>

namespace {

// A file a script writes turns over past 1 MiB.
constexpr qint32 scriptFileLimit = 1048576;

// Packs a device and a unit number into the single number the queries take: device 2, unit 5 gives
// 2 * 256 + 5 = 517. The highest pair, 255 and 255, gives 65535 and still fits.
constexpr ushort full(uchar dev, uchar unit)
{
    return ushort(dev * 256 + unit);
}

} // namespace

// Holds scriptDepth up for as long as the object lives, so that an engine retired meanwhile is
// parked rather than deleted. With a null host it does nothing.
ZuvivScript::NestedLoop::NestedLoop(ZuvivScript *scriptHost) : host(scriptHost)
{
    if (host)
        ++host->scriptDepth;
}

ZuvivScript::NestedLoop::~NestedLoop()
{
    // Only the drop to zero releases the parked engines; inside an outer run or guard they stay
    // until that one ends.
    if (host && --host->scriptDepth == 0)
        host->deleteRetired();
}

ZuvivScript::ZuvivScript() : MorvScriptApi(scriptFileLimit)
{
    registerConstantTypes();
    // Scripts may call networkRequestFinished themselves (with null: nothing happens).
    qRegisterMetaType<QNetworkReply *>();
    initTimers();
    // The manager reports each reply it finishes through this one signal, so a single connection
    // serves all requests.
    connect(&networkManager, &QNetworkAccessManager::finished, this,
            &ZuvivScript::networkRequestFinished);
}

ZuvivScript::~ZuvivScript()
{
    stopAll();
    // Nothing of a script runs once the host goes: engines still waiting for their deferred
    // deletion go now, while the members they might reach still exist.
    retired.clear();
    // runScript makes this object the parent of its engines, so the search also finds those that
    // have left the engines map and only wait for deleteLater. Deleting such an engine here also
    // cancels its waiting deletion.
    const QList<QJSEngine *> left = findChildren<QJSEngine *>(Qt::FindDirectChildrenOnly);
    for (QJSEngine *engine : left) {
        engine->setInterrupted(true);
        delete engine;
    }
}

// Ends with a slash, unlike menuFolder: runAutoRun appends the bare file name to it.
QString ZuvivScript::autoRunFolder()
{
    return QStringLiteral("%1/%2/ScriptsClientAutoRun/").arg(programFolder(), pathScripts);
}

QString ZuvivScript::menuFolder()
{
    return QStringLiteral("%1/%2/ScriptsClientMenu").arg(programFolder(), pathScripts);
}

void ZuvivScript::setCPKU(ZuvivCPKU *registry)
{
    // The same registry given again keeps one connection per signal.
    if (cpku)
        disconnect(cpku, nullptr, this, nullptr);
    // A null registry leaves this object disconnected: console() then gives null and runAutoRun
    // starts nothing.
    cpku = registry;
    if (!registry)
        return;
    connect(registry, &ZuvivCPKU::signalPollFinished, this, &ZuvivScript::signalPollFinished);
    connect(registry, &ZuvivCPKU::signalUpdateDeviceState, this,
            &ZuvivScript::signalUpdateDeviceState);
    connect(registry, &ZuvivCPKU::signalUpdateSh, this, &ZuvivScript::signalUpdateSh);
    connect(registry, &ZuvivCPKU::signalUpdateEx, this, &ZuvivScript::signalUpdateExit);
    connect(registry, &ZuvivCPKU::signalUpdateRl, this, &ZuvivScript::signalUpdateRelay);
    connect(registry, &ZuvivCPKU::signalUpdateRd, this, &ZuvivScript::signalUpdateReader);
    connect(registry, &ZuvivCPKU::signalUpdatePart, this, &ZuvivScript::signalUpdatePart);
    connect(registry, &ZuvivCPKU::signalUpdateGPart, this, &ZuvivScript::signalUpdateGPart);
    // The two analog signals go through slots of this class, which prepare the reading before
    // scripts get it. The second one is overloaded, so qOverload names the form with three
    // arguments.
    connect(registry, &ZuvivCPKU::signalUpdateADCV, this, &ZuvivScript::slotUpdateADCV);
    connect(registry, qOverload<ushort, ushort, uchar>(&ZuvivCPKU::signalUpdateADC), this,
            &ZuvivScript::slotUpdateADC);
}

void ZuvivScript::runScript(const QString &path)
{
    // The old engine leaves the map before the file is opened. If the file cannot be read or is
    // empty, the old script is stopped all the same and nothing takes its place.
    if (QJSEngine *old = engines.take(path)) {
        retire(old, true);
        armBadTimerSweep();
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = QString::fromUtf8(file.readAll());
    if (text.isEmpty())
        return;

    auto *engine = new QJSEngine(this);
    // Entered before the evaluation, so that stopAll or another run of the same path finds this
    // engine while its script is still running.
    engines.insert(path, engine);
    QJSValue global = engine->globalObject();
    global.setProperty(QStringLiteral("armMorv"), engine->newQObject(this));
    // Each engine gets its own socket, mail and SMS objects with the engine as their parent, so
    // they go when it goes and scripts do not share them.
    global.setProperty(QStringLiteral("udpSocket"), engine->newQObject(new UdpSocket(engine)));
    global.setProperty(QStringLiteral("smtp"), engine->newQObject(new Smtp(engine)));
    global.setProperty(QStringLiteral("sms"), engine->newQObject(new GsmSMS(
                                                  engine, GsmSMS::PortOrder::OpenThenConfigure)));
    const QFileInfo info(file);
    global.setProperty(QStringLiteral("scriptPatch"), info.absolutePath());
    global.setProperty(QStringLiteral("scriptFileName"), info.fileName());

    // The script may be stopped during its own evaluation. The raised depth makes retire park the
    // engine instead of deleting it under the running code, and the QPointer tells afterwards
    // whether it still exists.
    QPointer<QJSEngine> running(engine);
    ++scriptDepth;
    const QJSValue result = engine->evaluate(text, path, 1);
    --scriptDepth;
    // An evaluation cut short because the script was stopped meanwhile is no fault of it.
    if (result.isError() && running && !running->isInterrupted()) {
        scriptLog.write(QStringLiteral("Script (%1) error at line %2: %3")
                            .arg(info.fileName())
                            .arg(result.property(QStringLiteral("lineNumber")).toInt())
                            .arg(result.toString()));
    }
    // A run nested in another script leaves the parked engines to the outer run.
    if (scriptDepth == 0)
        deleteRetired();
}

void ZuvivScript::runAutoRun()
{
    // Running scripts are stopped even when there is no registry to start new ones with.
    stopAll();
    if (!cpku)
        return;
    const QString folder = autoRunFolder();
    // Unsorted: the scripts start in whatever order the folder gives them, so none may count on
    // another having run before it.
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.js")},
                                                     QDir::Files | QDir::Readable, QDir::Unsorted);
    for (const QString &name : names)
        runScript(folder + name);
}

void ZuvivScript::stopAll()
{
    // The engines are copied out and the map emptied first, so that nothing reached while an
    // engine goes can find it there. Outside any script they are deleted on the spot; during one,
    // retire parks them all.
    const QList<QJSEngine *> all = engines.values();
    engines.clear();
    for (QJSEngine *engine : all)
        retire(engine, false);
    timers.clearAll();
}

// Interrupts the engine first, so that code still running in it ends early. Parking takes
// precedence over the deferred argument, which matters only when no script is running: true leaves
// the deletion to the event loop, false deletes before returning.
void ZuvivScript::retire(QJSEngine *engine, bool deferred)
{
    engine->setInterrupted(true);
    if (scriptDepth > 0)
        retired.append(engine);
    else if (deferred)
        engine->deleteLater();
    else
        delete engine;
}

void ZuvivScript::deleteRetired()
{
    // Called as the script code on the stack returns into its engine: the engines go once
    // control is back in the event loop.
    const QList<QPointer<QJSEngine>> left = std::exchange(retired, {});
    // The list was swapped for an empty one, so each parked engine is handled once. The QPointers
    // skip engines that have been deleted in the meantime.
    for (const QPointer<QJSEngine> &engine : left)
        if (engine)
            engine->deleteLater();
}

// Gives null both without a registry and for a number the registry does not know, so callers
// cannot tell the two apart.
ZuvivPKU *ZuvivScript::console(ushort numPKU) const
{
    return cpku ? cpku->mapPKU.value(numPKU) : nullptr;
}

// The numbers are copied out, so a caller can walk the list while the registry's table changes.
// Without a registry the list is empty.
QList<int> ClientScriptConsoles::consoleNumbers() const
{
    QList<int> numbers;
    if (registry) {
        for (auto it = registry->mapPKU.keyBegin(); it != registry->mapPKU.keyEnd(); ++it)
            numbers.append(int(*it));
    }
    return numbers;
}

ScriptConsoles::Console ClientScriptConsoles::console(quint16 number) const
{
    // One thread owns the proxies' tables: nothing to lock.
    return {registry ? registry->mapPKU.value(number) : nullptr, nullptr};
}

// ---- analog values

void ZuvivScript::slotUpdateADC(ushort numPKU, ushort fsh, uchar adc)
{
    // Scripts get the raw reading together with its text, which the queries work out for this
    // console and zone.
    emit signalUpdateADC(numPKU, fsh, adc, queries.adcText(numPKU, fsh, adc));
}

void ZuvivScript::slotUpdateADCV(ushort numPKU, ushort fsh, const QVariant &adc, uchar type)
{
    emitAnalogReading(this, numPKU, fsh, adc, type);
}

void ZuvivScript::networkRequestFinished(QNetworkReply *reply)
{
    const QByteArray body = requests.finished(reply);
    // A reply without a body emits nothing, so a script waiting for signalAnswerGET does not hear
    // of it.
    if (!body.isEmpty())
        emit signalAnswerGET(body);
}

// ---- lists

QList<int> ZuvivScript::getListPKU()
{
    return queries.getListPKU();
}

QList<int> ZuvivScript::getListDevices(ushort numPKU)
{
    return queries.getListDevices(numPKU);
}

QList<int> ZuvivScript::getListParts(ushort numPKU)
{
    return queries.getListParts(numPKU);
}

QList<int> ZuvivScript::getListGParts(ushort numPKU)
{
    return queries.getListGParts(numPKU);
}

QList<int> ZuvivScript::getListPartSh(ushort numPKU, ushort part)
{
    return queries.getListPartSh(numPKU, part);
}

QList<int> ZuvivScript::getListPartExit(ushort numPKU, ushort part)
{
    return queries.getListPartExit(numPKU, part);
}

QList<int> ZuvivScript::getListPartDev(ushort numPKU, ushort part)
{
    return queries.getListPartDev(numPKU, part);
}

QList<int> ZuvivScript::getListGPartParts(ushort numPKU, ushort gpart)
{
    return queries.getListGPartParts(numPKU, gpart);
}

QList<int> ZuvivScript::getListSh(ushort numPKU, uchar dev)
{
    return queries.getListSh(numPKU, dev);
}

QList<int> ZuvivScript::getListExit(ushort numPKU, uchar dev)
{
    return queries.getListExit(numPKU, dev);
}

QList<int> ZuvivScript::getListRelay(ushort numPKU, uchar dev)
{
    return queries.getListRelay(numPKU, dev);
}

QList<int> ZuvivScript::getListReader(ushort numPKU, uchar dev)
{
    return queries.getListReader(numPKU, dev);
}

// ---- console and devices

int ZuvivScript::getPKUVersion(ushort numPKU)
{
    // This getter goes to a query of a different name, getReportedPKUVersion, while its neighbours
    // keep the same name on both sides.
    return queries.getReportedPKUVersion(numPKU);
}

QString ZuvivScript::getPKUTypeStr(ushort numPKU)
{
    return queries.getPKUTypeStr(numPKU);
}

QString ZuvivScript::getPKUDescription(ushort numPKU)
{
    return queries.getPKUDescription(numPKU);
}

QString ZuvivScript::getDeviceDescription(ushort numPKU, uchar dev)
{
    return queries.getDeviceDescription(numPKU, dev);
}

QString ZuvivScript::getDeviceTypeStr(ushort numPKU, uchar dev)
{
    // The query leaves the naming of an unconfigured type to its caller; scripts of the client get
    // the NameOf255 form.
    return queries.getDeviceTypeStr(numPKU, dev, ScriptQueries::UnconfiguredType::NameOf255);
}

int ZuvivScript::getDeviceType(ushort numPKU, uchar dev)
{
    return queries.getDeviceType(numPKU, dev);
}

int ZuvivScript::getDeviceVersion(ushort numPKU, uchar dev)
{
    return queries.getDeviceVersion(numPKU, dev);
}

int ZuvivScript::getDevicePart(ushort numPKU, uchar dev)
{
    return queries.getDevicePart(numPKU, dev);
}

int ZuvivScript::getDeviceTamperState(ushort numPKU, uchar dev)
{
    return queries.getDeviceTamperState(numPKU, dev);
}

int ZuvivScript::getDevicePowerState(ushort numPKU, uchar dev)
{
    return queries.getDevicePowerState(numPKU, dev);
}

// ---- zones

int ZuvivScript::getShState(ushort numPKU, ushort fsh)
{
    return queries.getShState(numPKU, fsh);
}

int ZuvivScript::getShPart(ushort numPKU, ushort fsh)
{
    return queries.getShPart(numPKU, fsh);
}

QString ZuvivScript::getShDescription(ushort numPKU, ushort fsh)
{
    return queries.getShDescription(numPKU, fsh);
}

// The forms with a separate device and zone pack both by full() and call the two-argument forms,
// so either way of asking gives the same answer: device 3, zone 7 is asked for as 3 * 256 + 7 =
// 775.
int ZuvivScript::getShState(ushort numPKU, uchar dev, uchar sh)
{
    return getShState(numPKU, full(dev, sh));
}

int ZuvivScript::getShPart(ushort numPKU, uchar dev, uchar sh)
{
    return getShPart(numPKU, full(dev, sh));
}

QString ZuvivScript::getShDescription(ushort numPKU, uchar dev, uchar sh)
{
    return getShDescription(numPKU, full(dev, sh));
}

// ---- relays, exits, readers, partitions

int ZuvivScript::getRelayState(ushort numPKU, ushort frl)
{
    return queries.getRelayState(numPKU, frl);
}

int ZuvivScript::getExitState(ushort numPKU, ushort frl)
{
    return queries.getExitState(numPKU, frl);
}

int ZuvivScript::getExitPart(ushort numPKU, ushort frl)
{
    return queries.getExitPart(numPKU, frl);
}

QString ZuvivScript::getRelayDescription(ushort numPKU, ushort frl)
{
    return queries.getRelayDescription(numPKU, frl);
}

// Relays and exits are packed the same way as zones: device 1, relay 4 becomes 260. The order
// matters, since device 4, relay 1 would be 1025.
int ZuvivScript::getRelayState(ushort numPKU, uchar dev, uchar rl)
{
    return getRelayState(numPKU, full(dev, rl));
}

int ZuvivScript::getExitState(ushort numPKU, uchar dev, uchar rl)
{
    return getExitState(numPKU, full(dev, rl));
}

int ZuvivScript::getExitPart(ushort numPKU, uchar dev, uchar rl)
{
    return getExitPart(numPKU, full(dev, rl));
}

QString ZuvivScript::getRelayDescription(ushort numPKU, uchar dev, uchar rl)
{
    return getRelayDescription(numPKU, full(dev, rl));
}

int ZuvivScript::getReaderState(ushort numPKU, ushort frd)
{
    return queries.getReaderState(numPKU, frd);
}

// The reader number takes the low byte and the device the high one, as for the other units.
int ZuvivScript::getReaderState(ushort numPKU, uchar dev, uchar rd)
{
    return getReaderState(numPKU, full(dev, rd));
}

QString ZuvivScript::getReaderDescription(ushort numPKU, ushort frd)
{
    return queries.getReaderDescription(numPKU, frd);
}

QString ZuvivScript::getReaderDescription(ushort numPKU, uchar dev, uchar rd)
{
    return getReaderDescription(numPKU, full(dev, rd));
}

// A partition is addressed by its number within the console alone, with no device in it, so there
// is no form that packs one.
int ZuvivScript::getPartState(ushort numPKU, ushort part)
{
    return queries.getPartState(numPKU, part);
}

QString ZuvivScript::getPartDescription(ushort numPKU, ushort part)
{
    return queries.getPartDescription(numPKU, part);
}

// ---- conversions and tests

bool ZuvivScript::isTypeSKD(uchar type)
{
    return type == DT_S2000_4 || type == DT_S2000_2;
}
