/*
 * Keeps an append-only text log: open() places it under logPath(), and write() adds a flushed line
 * and calls rotate() once the file has outgrown limit.
 */
#include "server/service/logfile.h"

#include "server/service/messagehandler.h"

#include <QDate>
#include <QFileInfo>
#include <QTime>

LogFile::LogFile(qint32 limit, QObject *parent) : QFile(parent), limit(limit) {}

void LogFile::open(const QString &fileName)
{
    if (isOpen())
        return;
    const QString path = QStringLiteral("%1/%2").arg(logPath(), fileName);
    const QFileInfo info(path);
    makeFolder(info.absolutePath());
    setFileName(info.absoluteFilePath());
    QFile::open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void LogFile::write(const QString &text, bool stamp)
{
    if (!isOpen())
        return;
    // Line breaks and runs of blanks become single spaces, so one call gives one line: "a\n  b" is
    // written as "a b".
    QString line = text.simplified();
    if (stamp) {
        // The scripts' own files (no stamp) take what their script writes.
        line = logExcerpt(line, logLineLimit);
        line = QStringLiteral("[%1, %2] %3")
                   .arg(QDate::currentDate().toString(QStringLiteral("dd.MM.yy")),
                        QTime::currentTime().toString(Qt::TextDate), line);
    }
    line += QLatin1Char('\n');
    QFile::write(line.toUtf8());
    flush();
    if (size() > limit)
        rotate();
}

void LogFile::rotate()
{
    // Kept because a successful rename() leaves this object carrying the backup's name.
    const QString current = fileName();
    const QString backup = current + QStringLiteral(".bak");
    // QFile::rename() does not overwrite, so an older backup has to go first.
    QFile::remove(backup);
    rename(backup);
    close();
    // The same path again: a name below a subfolder ("sub/a.txt") goes on there.
    setFileName(current);
    QFile::open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}
