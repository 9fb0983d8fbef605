/*
 * Runs the server's script files, each in its own QJSEngine, and gives them the consoles as the
 * global object "armMorv". connectModel() has to come before setupEngine(), which loads nothing
 * without a console map. Console signals are passed on to the scripts; in the other direction,
 * calls from a script either read state through the shared queries or look up a console and pass a
 * command to it. The engines are also listed in a ScriptEngines registry, through which running
 * scripts can be interrupted at shutdown.
 */
#include "server/scripts/zuvivscript.h"

#include "server/journal/dictionaries.h"
#include "server/model/packeddatetime.h"
#include "server/model/zuvivpku.h"
#include "server/scripts/gsmsms.h"
#include "server/scripts/mqtt.h"
#include "server/scripts/scriptfiles.h"
#include "server/scripts/scriptqueries.h"
#include "server/scripts/smtp.h"
#include "server/scripts/udpsocket.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// 100 * 1024 * 1024, handed to the MorvScriptApi base by the constructor.
constexpr qint32 scriptFileLimit = 104857600;

constexpr ushort full(uchar dev, uchar unit)
{
    // The device goes into the high octet and the unit into the low one: device 3, unit 5 gives
    // 773. The largest pair, 255 and 255, gives 65535, so the result fits. The overloads that take
    // a device and a unit join them here and call the form with the full number.
    return ushort(dev * 256 + unit);
}

} // namespace

void ScriptEngines::add(QJSEngine *engine)
{
    QMutexLocker lock(&mutex);
    engines.append(engine);
    // An engine added after interruptAll() would otherwise miss the interruption and run its
    // script during the shutdown.
    if (stopping)
        engine->setInterrupted(true);
}

void ScriptEngines::remove(QJSEngine *engine)
{
    // Has to be called before the engine is deleted. The lock makes it wait for an interruptAll()
    // in progress, which therefore does not meet a deleted engine.
    QMutexLocker lock(&mutex);
    engines.removeAll(engine);
}

void ScriptEngines::interruptAll()
{
    // Meant to work while a script is busy in another thread: setInterrupted() may be called from
    // any thread, and the mutex guards the list. stopping stays set, so engines added later are
    // interrupted as well.
    QMutexLocker lock(&mutex);
    stopping = true;
    for (QJSEngine *engine : std::as_const(engines))
        engine->setInterrupted(true);
}

bool ScriptEngines::interrupted() const
{
    QMutexLocker lock(&mutex);
    return stopping;
}

ZuvivScript::ZuvivScript()
    : MorvScriptApi(scriptFileLimit), registry(std::make_shared<ScriptEngines>())
{
    registerConstantTypes();
    // One connection serves all requests; the reply that has finished comes as the argument.
    connect(&network, &QNetworkAccessManager::finished, this, &ZuvivScript::networkRequestFinished);
}

ZuvivScript::~ZuvivScript()
{
    // The engines are children of this object and would be deleted by QObject in the end, but only
    // after the members are gone and without leaving a shared registry. Clearing them here keeps
    // the order right.
    clearTimers();
}

void ZuvivScript::setEngineRegistry(std::shared_ptr<ScriptEngines> engineRegistry)
{
    // A null pointer is ignored, so registry can be used everywhere without a check. Set it before
    // setupEngine(): clearTimers() takes engines out of the registry held at that moment, not out
    // of an earlier one.
    if (engineRegistry)
        registry = std::move(engineRegistry);
}

void ZuvivScript::setClock(Clock newClock)
{
    timers.setClock(std::move(newClock));
}

void ZuvivScript::connectModel(const QMap<quint8, ZuvivPKU *> *map)
{
    // Only the first map is accepted; a second call would connect the signals twice and deliver
    // each of them twice. The pointer is kept, so the map must live as long as scripts can ask for
    // consoles.
    if (consoleMap.map || !map)
        return;
    consoleMap.map = map;
    // Consoles put into the map after this loop can be looked up by number, but their signals are
    // not connected.
    for (ZuvivPKU *pku : *map) {
        connect(pku, &ZuvivState::signalPollFinished, this, &ZuvivScript::signalPollFinished);
        connect(pku, &ZuvivState::signalUpdateDeviceState, this,
                &ZuvivScript::signalUpdateDeviceState);
        connect(pku, &ZuvivState::signalUpdateSh, this, &ZuvivScript::signalUpdateSh);
        connect(pku, &ZuvivState::signalUpdateEx, this, &ZuvivScript::signalUpdateExit);
        connect(pku, &ZuvivState::signalUpdateRl, this, &ZuvivScript::signalUpdateRelay);
        connect(pku, &ZuvivState::signalUpdateRd, this, &ZuvivScript::signalUpdateReader);
        connect(pku, &ZuvivState::signalUpdatePart, this, &ZuvivScript::signalUpdatePart);
        connect(pku, &ZuvivState::signalUpdateGPart, this, &ZuvivScript::signalUpdateGPart);
        connect(&pku->adc, &ZuvivADC::signalUpdateADCV, this, &ZuvivScript::slotUpdateADCV);
        // signalUpdateADC is overloaded, so qOverload names the variant to connect.
        connect(&pku->adc, qOverload<ushort, ushort, uchar>(&ZuvivADC::signalUpdateADC), this,
                &ZuvivScript::slotUpdateADC);
        connect(&pku->events, &ZuvivIEvents::signalUpdateEvents, this,
                &ZuvivScript::slotUpdateEvents);
    }
}

void ZuvivScript::setupEngine()
{
    // Old timers and engines go first, so a second call reloads all scripts from the folder
    // instead of running them twice. It must not be called while one of these engines is
    // evaluating, as that engine would be deleted under its own script.
    clearTimers();
    if (!consoleMap.map)
        return;
    const QString folder = QStringLiteral("%1/%2/ScriptsServer/").arg(programFolder(), pathScripts);
    // Sorted by name without regard to case, so the scripts are run in a fixed order, each one's
    // top-level code to its end before the next file is loaded.
    const QStringList names = QDir(folder).entryList(
        {QStringLiteral("*.js")}, QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names)
        loadScript(folder, name);
}

void ZuvivScript::loadScript(const QString &folder, const QString &name)
{
    QFile file(folder + name);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = QString::fromUtf8(file.readAll());
    if (text.isEmpty())
        return;

    auto *engine = new QJSEngine(this);
    engines.append(engine);
    // Registered before evaluate(), so that an endless loop in the script's top-level code can be
    // interrupted too.
    registry->add(engine);
    QJSValue global = engine->globalObject();
    global.setProperty(QStringLiteral("armMorv"), engine->newQObject(this));
    // These helpers belong to one script only. With the engine as parent they are not garbage
    // collected and are deleted along with it, so their sockets, timers and settings are not
    // shared between scripts.
    global.setProperty(QStringLiteral("mqtt"), engine->newQObject(new Mqtt(engine)));
    global.setProperty(QStringLiteral("udpSocket"), engine->newQObject(new UdpSocket(engine)));
    global.setProperty(QStringLiteral("smtp"), engine->newQObject(new Smtp(engine)));
    global.setProperty(QStringLiteral("sms"), engine->newQObject(new GsmSMS(engine)));
    global.setProperty(QStringLiteral("scriptPatch"), QFileInfo(file).absolutePath());
    global.setProperty(QStringLiteral("scriptFileName"), name);

    // The file name and the first line number 1 make the positions in error messages match the
    // file.
    const QJSValue result = engine->evaluate(text, name, 1);
    // An evaluation cut short by the shutdown is no fault of the script.
    if (result.isError() && !registry->interrupted()) {
        // The engine of a failed script is kept: functions and handlers it set up before the error
        // can still be called, and clearTimers() deletes it with the others.
        scriptLog.write(QStringLiteral("Script (%1) error at line %2: %3")
                            .arg(name)
                            .arg(result.property(QStringLiteral("lineNumber")).toInt())
                            .arg(result.toString()));
    }
}

void ZuvivScript::clearTimers()
{
    // Timers go before the engines, so that none is left to call into a deleted script. Each
    // engine then leaves the registry before its deletion, because interruptAll() may run at any
    // moment.
    timers.clearAll();
    for (QJSEngine *engine : std::as_const(engines)) {
        registry->remove(engine);
        delete engine;
    }
    engines.clear();
}

ZuvivPKU *ZuvivScript::console(uchar numPKU) const
{
    // Null before connectModel() and for a number that is not in the map, so each caller has to
    // check. The getters then fall back to a default, and the commands do nothing.
    return consoleMap.map ? consoleMap.map->value(numPKU) : nullptr;
}

QList<int> ServerScriptConsoles::consoleNumbers() const
{
    QList<int> numbers;
    if (map) {
        // QMap keeps its keys sorted, so the numbers come in ascending order.
        for (auto it = map->keyBegin(); it != map->keyEnd(); ++it)
            numbers.append(int(*it));
    }
    return numbers;
}

ScriptConsoles::Console ServerScriptConsoles::console(quint16 number) const
{
    // The range check comes before the cast, which would turn 257 into 1 and answer for the wrong
    // console.
    ZuvivPKU *pku = map && number <= 255 ? map->value(quint8(number)) : nullptr;
    if (!pku)
        return {};
    // The mutex is handed out unlocked; locking it while the console's state is read is left to
    // the code that receives it.
    return {pku, &pku->stateMutex};
}

// ---- signals from the consoles

void ZuvivScript::slotUpdateEvents(ushort pkuNum)
{
    // The signal carries a wider number than the map's key, so values over 255 are dropped here
    // and not cut down to another console's number.
    ZuvivPKU *pku = pkuNum <= 255 ? console(uchar(pkuNum)) : nullptr;
    if (!pku)
        return;
    emit signalNewEvent(pkuNum, int(pku->events.getCount()));
}

void ZuvivScript::slotUpdateADC(ushort numPKU, ushort fsh, uchar adc)
{
    // Scripts get the raw value together with its text, so they need not know how the reading is
    // converted.
    emit signalUpdateADC(numPKU, fsh, adc, queries.adcText(numPKU, fsh, adc));
}

void ZuvivScript::slotUpdateADCV(ushort numPKU, ushort fsh, const QVariant &adc, uchar type)
{
    emitAnalogReading(this, numPKU, fsh, adc, type);
}

// ---- logs and files

bool ZuvivScript::isInsideLogFolder(const QString &fileName)
{
    return scriptfiles::insideLogFolder(fileName);
}

// ---- timers

qint64 ZuvivScript::shedulerDelay(const QTime &now, const QTime &at)
{
    return ScriptTimers::shedulerDelay(now, at);
}

// ---- lists and states, through the queries both script hosts share

QList<int> ZuvivScript::getListPKU()
{
    // Like the other getters in this and the next sections, this one goes to the queries, so both
    // script hosts give the same answers.
    return queries.getListPKU();
}

QList<int> ZuvivScript::getListDevices(uchar numPKU)
{
    return queries.getListDevices(numPKU);
}

QList<int> ZuvivScript::getListParts(uchar numPKU)
{
    return queries.getListParts(numPKU);
}

QList<int> ZuvivScript::getListGParts(uchar numPKU)
{
    return queries.getListGParts(numPKU);
}

QList<int> ZuvivScript::getListPartSh(uchar numPKU, ushort part)
{
    return queries.getListPartSh(numPKU, part);
}

QList<int> ZuvivScript::getListPartExit(uchar numPKU, ushort part)
{
    return queries.getListPartExit(numPKU, part);
}

QList<int> ZuvivScript::getListPartDev(uchar numPKU, ushort part)
{
    return queries.getListPartDev(numPKU, part);
}

QList<int> ZuvivScript::getListGPartParts(uchar numPKU, ushort gpart)
{
    return queries.getListGPartParts(numPKU, gpart);
}

QList<int> ZuvivScript::getListSh(uchar numPKU, uchar dev)
{
    return queries.getListSh(numPKU, dev);
}

QList<int> ZuvivScript::getListExit(uchar numPKU, uchar dev)
{
    return queries.getListExit(numPKU, dev);
}

QList<int> ZuvivScript::getListRelay(uchar numPKU, uchar dev)
{
    return queries.getListRelay(numPKU, dev);
}

QList<int> ZuvivScript::getListReader(uchar numPKU, uchar dev)
{
    return queries.getListReader(numPKU, dev);
}

// ---- console and devices

int ZuvivScript::getPKUVersion(uchar numPKU)
{
    return queries.getPKUVersion(numPKU);
}

QString ZuvivScript::getPKUTypeStr(uchar numPKU)
{
    return queries.getPKUTypeStr(numPKU);
}

QString ZuvivScript::getPKUDescription(uchar numPKU)
{
    return queries.getPKUDescription(numPKU);
}

QString ZuvivScript::getDeviceDescription(uchar numPKU, uchar dev)
{
    return queries.getDeviceDescription(numPKU, dev);
}

QString ZuvivScript::getDeviceTypeStr(uchar numPKU, uchar dev)
{
    // The query leaves it to its caller how an unconfigured device is named; this host asks for
    // the Unknown variant.
    return queries.getDeviceTypeStr(numPKU, dev, ScriptQueries::UnconfiguredType::Unknown);
}

int ZuvivScript::getDeviceType(uchar numPKU, uchar dev)
{
    return queries.getDeviceType(numPKU, dev);
}

int ZuvivScript::getDeviceVersion(uchar numPKU, uchar dev)
{
    return queries.getDeviceVersion(numPKU, dev);
}

int ZuvivScript::getDevicePart(uchar numPKU, uchar dev)
{
    return queries.getDevicePart(numPKU, dev);
}

int ZuvivScript::getDeviceTamperState(uchar numPKU, uchar dev)
{
    return queries.getDeviceTamperState(numPKU, dev);
}

int ZuvivScript::getDevicePowerState(uchar numPKU, uchar dev)
{
    return queries.getDevicePowerState(numPKU, dev);
}

// ---- zones

int ZuvivScript::getShState(uchar numPKU, ushort fsh)
{
    return queries.getShState(numPKU, fsh);
}

int ZuvivScript::getShPart(uchar numPKU, ushort fsh)
{
    return queries.getShPart(numPKU, fsh);
}

QString ZuvivScript::getShDescription(uchar numPKU, ushort fsh)
{
    return queries.getShDescription(numPKU, fsh);
}

void ZuvivScript::requestShADC(uchar numPKU, ushort fsh)
{
    // The call itself returns no value; readings are passed to scripts from slotUpdateADC() and
    // slotUpdateADCV(). A number without a console is ignored.
    if (ZuvivPKU *pku = console(numPKU))
        pku->requestADC(fsh, 0);
}

int ZuvivScript::getShState(uchar numPKU, uchar dev, uchar sh)
{
    // A script chooses between the two forms by the number of arguments: two for a full number,
    // three for device and unit.
    return getShState(numPKU, full(dev, sh));
}

int ZuvivScript::getShPart(uchar numPKU, uchar dev, uchar sh)
{
    return getShPart(numPKU, full(dev, sh));
}

QString ZuvivScript::getShDescription(uchar numPKU, uchar dev, uchar sh)
{
    return getShDescription(numPKU, full(dev, sh));
}

void ZuvivScript::requestShADC(uchar numPKU, uchar dev, uchar sh)
{
    requestShADC(numPKU, full(dev, sh));
}

void ZuvivScript::requestDust(uchar numPKU, ushort fsh)
{
    // This, requestCount() and requestInterval() take the same route as requestShADC() and differ
    // only in the second argument: 10, 7 and 8 where the plain reading has 0.
    if (ZuvivPKU *pku = console(numPKU))
        pku->requestADC(fsh, 10);
}

void ZuvivScript::requestCount(uchar numPKU, ushort fsh)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->requestADC(fsh, 7);
}

void ZuvivScript::requestInterval(uchar numPKU, ushort fsh)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->requestADC(fsh, 8);
}

void ZuvivScript::requestDust(uchar numPKU, uchar dev, uchar sh)
{
    requestDust(numPKU, full(dev, sh));
}

void ZuvivScript::requestCount(uchar numPKU, uchar dev, uchar sh)
{
    requestCount(numPKU, full(dev, sh));
}

void ZuvivScript::requestInterval(uchar numPKU, uchar dev, uchar sh)
{
    requestInterval(numPKU, full(dev, sh));
}

// ---- relays, exits, readers, partitions

int ZuvivScript::getRelayState(uchar numPKU, ushort frl)
{
    return queries.getRelayState(numPKU, frl);
}

int ZuvivScript::getExitState(uchar numPKU, ushort frl)
{
    return queries.getExitState(numPKU, frl);
}

int ZuvivScript::getExitPart(uchar numPKU, ushort frl)
{
    return queries.getExitPart(numPKU, frl);
}

QString ZuvivScript::getRelayDescription(uchar numPKU, ushort frl)
{
    return queries.getRelayDescription(numPKU, frl);
}

int ZuvivScript::getRelayState(uchar numPKU, uchar dev, uchar rl)
{
    return getRelayState(numPKU, full(dev, rl));
}

int ZuvivScript::getExitState(uchar numPKU, uchar dev, uchar rl)
{
    return getExitState(numPKU, full(dev, rl));
}

int ZuvivScript::getExitPart(uchar numPKU, uchar dev, uchar rl)
{
    return getExitPart(numPKU, full(dev, rl));
}

QString ZuvivScript::getRelayDescription(uchar numPKU, uchar dev, uchar rl)
{
    return getRelayDescription(numPKU, full(dev, rl));
}

int ZuvivScript::getReaderState(uchar numPKU, ushort frd)
{
    return queries.getReaderState(numPKU, frd);
}

int ZuvivScript::getReaderState(uchar numPKU, uchar dev, uchar rd)
{
    return getReaderState(numPKU, full(dev, rd));
}

QString ZuvivScript::getReaderDescription(uchar numPKU, ushort frd)
{
    return queries.getReaderDescription(numPKU, frd);
}

QString ZuvivScript::getReaderDescription(uchar numPKU, uchar dev, uchar rd)
{
    return getReaderDescription(numPKU, full(dev, rd));
}

int ZuvivScript::getPartState(uchar numPKU, ushort part)
{
    return queries.getPartState(numPKU, part);
}

QString ZuvivScript::getPartDescription(uchar numPKU, ushort part)
{
    return queries.getPartDescription(numPKU, part);
}

// ---- control

void ZuvivScript::controlSh_Arm(uchar numPKU, ushort fsh)
{
    // 2 arms and 0 disarms; the partition commands further down use the same two values.
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlShOne(fsh, 2);
}

void ZuvivScript::controlSh_DisArm(uchar numPKU, ushort fsh)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlShOne(fsh, 0);
}

void ZuvivScript::controlSh_Arm(uchar numPKU, uchar dev, uchar sh)
{
    controlSh_Arm(numPKU, full(dev, sh));
}

void ZuvivScript::controlSh_DisArm(uchar numPKU, uchar dev, uchar sh)
{
    controlSh_DisArm(numPKU, full(dev, sh));
}

void ZuvivScript::controlPart_Arm(uchar numPKU, ushort part)
{
    // Addresses the zones of the partition through controlPartZones(), while controlSh_Arm()
    // reaches a single zone.
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlPartZones(part, 2);
}

void ZuvivScript::controlPart_DisArm(uchar numPKU, ushort part)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlPartZones(part, 0);
}

void ZuvivScript::controlRelay(uchar numPKU, ushort frl, controlRL prog)
{
    // Without mask, delay and time the program goes to controlRelayProg(), a different console
    // call from the full form below.
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlRelayProg(frl, quint8(prog));
}

void ZuvivScript::controlRelay(uchar numPKU, uchar dev, uchar rl, controlRL prog)
{
    controlRelay(numPKU, full(dev, rl), prog);
}

void ZuvivScript::controlRelay(uchar numPKU, ushort frl, controlRL prog, uchar mask, ushort delay,
                               ushort time)
{
    // The four relay forms take 3, 4, 6 and 7 arguments, so the count alone decides which one a
    // script reaches.
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlRelay(frl, quint8(prog), mask, delay, time);
}

void ZuvivScript::controlRelay(uchar numPKU, uchar dev, uchar rl, controlRL prog, uchar mask,
                               ushort delay, ushort time)
{
    controlRelay(numPKU, full(dev, rl), prog, mask, delay, time);
}

void ZuvivScript::controlReader(uchar numPKU, ushort frd, controlRD prog)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlReader(frd, quint8(prog));
}

void ZuvivScript::controlReader(uchar numPKU, uchar dev, uchar rd, controlRD prog)
{
    controlReader(numPKU, full(dev, rd), prog);
}

void ZuvivScript::sendDeviceBeep(uchar numPKU, uchar dev, controlBP prog)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->sendDeviceBeep(dev, quint8(prog));
}

void ZuvivScript::sendDeviceText(uchar numPKU, uchar dev, const QString &text)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->sendDeviceText(dev, text);
}

// ---- event journal

int ZuvivScript::getEventCount(uchar numPKU)
{
    ZuvivPKU *pku = console(numPKU);
    // Without a console the count is 0, so a script that loops up to it does nothing. The getters
    // below pass num on to the console's events unchanged.
    return pku ? int(pku->events.getCount()) : 0;
}

int ZuvivScript::getEvent(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    return pku ? int(pku->events.getEvent(num)) : 0;
}

int ZuvivScript::getEventPart(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    return pku ? int(pku->events.getPart(num)) : 0;
}

int ZuvivScript::getEventZone(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    if (!pku)
        return 0;
    // -1 says that the event has no zone, while 0 is the answer without a console. The cast to
    // qint16 makes stored numbers from 32768 up negative: 65535 also reads as -1.
    return pku->events.hasZone(num) ? int(qint16(pku->events.getOther1(num))) : -1;
}

int ZuvivScript::getEventDev(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    return pku ? int(pku->events.getDev(num)) : 0;
}

int ZuvivScript::getEventUnit(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    return pku ? int(pku->events.getUnit(num)) : 0;
}

bool ZuvivScript::isUnitSh(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    // Judged, as in the two functions below, by a class bit of the event. Without a console all
    // three answer false, so a false here does not by itself mean another kind of unit.
    return pku && pku->events.isClassBit3Off(num);
}

bool ZuvivScript::isUnitRl(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    return pku && pku->events.isClassBit3On(num);
}

bool ZuvivScript::isUnitRd(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    return pku && pku->events.isClassBit5(num);
}

QString ZuvivScript::getEventKey(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    // Two lower-case hex characters per byte, so 0A 1F gives "0a1f"; zero bytes stay visible,
    // which they would not as plain text.
    return pku ? QString::fromLatin1(pku->events.getPaswdText(num).toHex()) : QString();
}

QString ZuvivScript::getEventAddr(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    return pku ? pku->events.getAddr(num) : QString();
}

QString ZuvivScript::getEventDescr(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    return pku ? pku->events.getDescr(num) : QString();
}

QString ZuvivScript::getEventUser(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    return pku ? pku->events.getUser(num) : QString();
}

QDateTime ZuvivScript::getEventDate(uchar numPKU, int num)
{
    ZuvivPKU *pku = console(numPKU);
    // Without a console the date is a null QDateTime, which a script sees as an invalid Date.
    return pku ? packedToDateTime(pku->events.getDate(num)) : QDateTime();
}

// ---- conversions and the network

bool ZuvivScript::isTypeSKD(uchar type)
{
    return type == DT_S2000_4 || type == DT_S2000_2;
}

void ZuvivScript::networkRequestGET(const QString &data)
{
    // Returns without an answer; the body comes later through signalAnswerGET, after
    // networkRequestFinished() has taken the reply.
    requests.get(data);
}

void ZuvivScript::networkRequestFinished(QNetworkReply *reply)
{
    // An empty body sends no signal, so a script must not count on one answer for each request.
    // The signal carries only the body, not the address it was asked from.
    const QByteArray body = requests.finished(reply);
    if (!body.isEmpty())
        emit signalAnswerGET(body);
}
