#pragma once

#include "server/service/messagehandler.h"
#include "tests/keytool/support/keytoolfixtures.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

// A temporary folder of the test's own as TMPDIR, so that local socket names of tests run side
// by side never meet; set before any socket is made.
inline void useOwnTempFolder(QTemporaryDir &dir)
{
    qputenv("TMPDIR", dir.path().toLocal8Bit());
}

// The lines of a link log without their date-and-time stamps.
inline QStringList logLines(const QString &fileName)
{
    QFile file(logPath() + '/' + fileName);
    QStringList out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        const int end = text.indexOf(QLatin1String("] "));
        if (!text.isEmpty())
            out.append(end >= 0 ? text.mid(end + 2) : text);
    }
    return out;
}
