#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>

// "%1/log/%2": program folder and application name (the executable's file name).
QString logPath();
// Creates the folder with its missing parents when it does not exist; the outcome is ignored.
void makeFolder(const QString &path);

// A message log: a C stream opened for appending. Written only under the handler's mutex.
class MessageLog
{
public:
    ~MessageLog() { close(); }

    // A non-empty path replaces the stored one; an open stream stays open.
    void open(const QString &path = {});
    void close();
    bool isOpen() const { return file != nullptr; }
    QByteArray path() const { return filePath; }

private:
    friend void writeMessageLog(MessageLog &log, const QString &text);
    std::FILE *file = nullptr;
    QByteArray filePath;
};

// A text that a client or a console supplies is cut to this many characters before it is
// logged, so that no peer writes long lines into a log.
constexpr qsizetype logTextLimit = 256;
// No line of a log is longer than this many characters, whatever its parts: a last guard
// for texts that reach a log unchecked.
constexpr qsizetype logLineLimit = 4096;
// The text, or its first limit characters followed by "…[+N]" with N the characters cut.
QString logExcerpt(const QString &text, qsizetype limit = logTextLimit);

// Past this size a message log becomes its ".bak" file and a new one is begun.
constexpr qint64 messageLogLimit = 1048576;

MessageLog &infoLog();
MessageLog &criticalLog();
MessageLog &fatalLog();

// Opens "Info.log", "Critical.log" and "Fatal.log" in logPath() (which must exist).
void openMessageLogs();
void closeMessageLogs();

// The prefix ("Info", "Critical", "Fatal") and log of a message type; false for the types no
// log keeps (debug, warning).
bool messageLogOf(QtMsgType type, const char **prefix, MessageLog **log);

// One line "[dd.mm.yy, hh:mm:ss] text", flushed; rotates past messageLogLimit.
void writeMessageLog(MessageLog &log, const QString &text);

// Info, critical and fatal go to standard error ("Info: ...") and their log; debug and
// warning are dropped. After a fatal message the event loop is told to exit with -1 (Qt then
// ends the process). One process-wide mutex serialises output and rotation.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
