#include "server/journal/filebase.h"

#include <QDateTime>

#include <unistd.h>

namespace filebase {

void fatalOpen(const QFile &file)
{
    qFatal("[FileBase::openFile]: %s: %s", file.errorString().toUtf8().constData(),
           file.fileName().toUtf8().constData());
    Q_UNREACHABLE();
}

qint64 currentMSecs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool syncData(QFile &file)
{
    const int fd = file.handle();
    if (fd < 0)
        return false;
    return ::fdatasync(fd) == 0;
}

} // namespace filebase
