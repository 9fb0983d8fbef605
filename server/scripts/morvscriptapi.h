#pragma once

#include "server/scripts/scripttimers.h"
#include "server/service/logfile.h"

#include <QDateTime>
#include <QJSValue>
#include <QObject>
#include <QString>

// What the armMorv objects of the server and of the operator program have alike: the script
// log, the three timer tables, starting a program, and the conversions that read only the
// dictionaries. Its slots reach the scripts through each host's meta-object. Holds nothing of
// either program: the two hosts are still classes of their own, never linked together.
class MorvScriptApi : public QObject
{
    Q_OBJECT

public:
    ~MorvScriptApi() override;

public slots:
    // The script log and the files of the log folder.
    void writeLog(const QString &str);
    void writeFile(const QString &fileName, const QString &str);
    bool fileExists(const QString &fileName);

    // Timers.
    int setSheduler(const QJSValue &expression, const QDateTime &dateTime);
    void clearSheduler(int timerId);
    int setTimeout(const QJSValue &expression, int delay);
    void clearTimeout(int timerId);
    int setInterval(const QJSValue &expression, int delay);
    void clearInterval(int timerId);

    // The program alone, detached: no shell and no splitting into arguments.
    bool runProgram(const QString &program);

    // Operating system and conversions.
    bool isOsLinux() { return true; }
    bool isOsWindows() { return false; }
    bool isOsMac() { return false; }
    ushort convert2ByteToWord(uchar b1, uchar b2) { return ushort(b1 * 256 + b2); }
    QString convertStateToDescript(uchar state);
    int convertStateToPriority(uchar state);
    int convertStateToGroup(uchar state);
    bool isAlarmState(uchar state);
    bool isTypeRip(uchar type);
    QString translit(const QString &str);

protected:
    // Opens the script log; every engine wraps the object, none may ever collect it. A file
    // that writeFile fills turns over past `fileLimit` bytes.
    explicit MorvScriptApi(qint32 fileLimit);

    LogFile scriptLog;
    const qint32 writeFileLimit;
    ScriptTimers timers;
};
