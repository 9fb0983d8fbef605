/*
 * Gives scripts their logging, file, timer, program and conversion calls. Most slots only forward:
 * to the script log, to the file helpers, to the shared timer object or to the dictionaries. The
 * script log opens in the constructor and closes in the destructor, and file calls that are
 * refused are reported there.
 */
#include "server/scripts/morvscriptapi.h"

#include "server/journal/dictionaries.h"
#include "server/journal/zuvivievent.h"
#include "server/model/zuvivdata.h"
#include "server/scripts/scriptfiles.h"
#include "server/service/morvconstants.h"

#include <QJSEngine>
#include <QProcess>

namespace {

// Bounds the script log alone; files filled by writeFile have the limit the host passes in.
constexpr qint32 scriptLogLimit = 1048576;

} // namespace

MorvScriptApi::MorvScriptApi(qint32 fileLimit)
    : scriptLog(scriptLogLimit), writeFileLimit(fileLimit)
{
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    scriptLog.open(QStringLiteral("script.log"));
}

MorvScriptApi::~MorvScriptApi()
{
    scriptLog.close();
}

// ---- logs and files

void MorvScriptApi::writeLog(const QString &str)
{
    scriptLog.write(str);
}

void MorvScriptApi::writeFile(const QString &fileName, const QString &str)
{
    // The slot returns nothing, so the script log is the only place where a refusal shows.
    if (!scriptfiles::append(fileName, str, writeFileLimit)) {
        scriptLog.write(
            QStringLiteral("[ZuvivScript] writeFile: путь вне папки журналов отклонён: %1")
                .arg(fileName));
    }
}

bool MorvScriptApi::fileExists(const QString &fileName)
{
    // A script gets false both for a refused path and for a missing file; only the log line tells
    // them apart.
    if (!scriptfiles::insideLogFolder(fileName)) {
        scriptLog.write(
            QStringLiteral("[ZuvivScript] fileExists: путь вне папки журналов отклонён: %1")
                .arg(fileName));
        return false;
    }
    return scriptfiles::exists(fileName);
}

// ---- timers

int MorvScriptApi::setSheduler(const QJSValue &expression, const QDateTime &dateTime)
{
    return timers.setSheduler(expression, dateTime);
}

void MorvScriptApi::clearSheduler(int timerId)
{
    // The kind goes with the identifier, as timeouts, intervals and these timers are kept in
    // separate tables.
    timers.clear(ScriptTimers::Sheduler, timerId);
}

int MorvScriptApi::setTimeout(const QJSValue &expression, int delay)
{
    return timers.set(ScriptTimers::Timeout, expression, delay);
}

void MorvScriptApi::clearTimeout(int timerId)
{
    timers.clear(ScriptTimers::Timeout, timerId);
}

int MorvScriptApi::setInterval(const QJSValue &expression, int delay)
{
    return timers.set(ScriptTimers::Interval, expression, delay);
}

void MorvScriptApi::clearInterval(int timerId)
{
    timers.clear(ScriptTimers::Interval, timerId);
}

// ---- programs and conversions

bool MorvScriptApi::runProgram(const QString &program)
{
    // The whole string is the program's name: "tool -x" looks for a file called "tool -x". True
    // means that it started, not that it succeeded.
    return QProcess::startDetached(program, {});
}

QString MorvScriptApi::convertStateToDescript(uchar state)
{
    // These descriptions take precedence; eventNames serves only the states they lack.
    const auto it = stateDescriptions.constFind(state);
    if (it != stateDescriptions.constEnd())
        return *it;
    return eventNames.value(state);
}

int MorvScriptApi::convertStateToPriority(uchar state)
{
    // A state without an entry gets priority 0.
    return int(eventPriorities.value(state, 0));
}

int MorvScriptApi::convertStateToGroup(uchar state)
{
    return int(eventGroups.value(state, 0));
}

bool MorvScriptApi::isAlarmState(uchar state)
{
    // Tests one bit, so a state that carries other class bits too is still an alarm; an unknown
    // state has none.
    return EventClass.value(state, 0) & EventClassBit::Alarm;
}

bool MorvScriptApi::isTypeRip(uchar type)
{
    return powerSupplyTypes.contains(type);
}

QString MorvScriptApi::translit(const QString &str)
{
    return transliterate(str);
}
