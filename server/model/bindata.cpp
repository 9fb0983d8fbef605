#include "server/model/bindata.h"

#include "server/model/diskfault.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QMap<quint8, quint8> knownTypeVersions()
{
    QMap<quint8, quint8> table;
    for (quint8 type : {0x01, 0x02, 0x03, 0x80, 0x81, 0x82, 0x83, 0x85, 0x86, 0x87, 0x88, 0x89,
                        0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F})
        table.insert(type, 1);
    return table;
}

constexpr uchar magic0 = 0xA8;
constexpr uchar magic1 = 0xD5;
constexpr int headerSize = 12;

// qUncompress allocates the length that the block announces before it inflates anything.
// Deflate cannot expand beyond about 1032:1, so a larger announcement is damage (or a trap)
// and is refused before it can claim gigabytes.
bool plausibleLength(const QByteArray &block)
{
    if (block.size() < 4)
        return true; // qUncompress refuses it itself
    const quint32 announced = qFromBigEndian<quint32>(block.constData());
    return qint64(announced) <= qint64(block.size() - 4) * 1100 + 1024;
}

} // namespace

// Filled already here, so that a reader or writer that runs before the start-up's call (a tool,
// a test) sees the same versions.
QMap<quint8, quint8> bindataTypeVersions = knownTypeVersions();

void bindata::initTypeVersions()
{
    bindataTypeVersions = knownTypeVersions();
}

namespace {

// Files whose last save failed, with the error: a save tried again while the disk refuses is
// not logged again, and the first that goes through says so.
QMutex failingMutex;
QHash<QString, QString> failingFiles;

void noteSaveFailed(const QString &fileName, const QString &error)
{
    {
        QMutexLocker lock(&failingMutex);
        const auto it = failingFiles.constFind(fileName);
        if (it != failingFiles.cend() && *it == error)
            return;
        failingFiles.insert(fileName, error);
    }
    qCritical("[bindata::saveBinFile] %s: %s", error.toUtf8().constData(),
              fileName.toUtf8().constData());
}

void noteSaved(const QString &fileName)
{
    {
        QMutexLocker lock(&failingMutex);
        if (failingFiles.isEmpty() || !failingFiles.remove(fileName))
            return;
    }
    qInfo("[bindata::saveBinFile] Запись файла восстановлена: %s", fileName.toUtf8().constData());
}

QString errnoText(int error)
{
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer)); // GNU form
}

// The refusal of a disk step, from the test seam or from the system; empty when it went
// through.
QString writeStep(int fd, const QByteArray &bytes)
{
    if (const int e = diskfault::injected(diskfault::Write, fd))
        return errnoText(e);
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t done = ::write(fd, data, size_t(left));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return errnoText(done < 0 ? errno : EIO);
        data += done;
        left -= done;
    }
    return {};
}

QString syncStep(int fd)
{
    if (const int e = diskfault::injected(diskfault::DataSync, fd))
        return errnoText(e);
    if (::fdatasync(fd) != 0)
        return errnoText(errno);
    return {};
}

// The rename into the folder reaches the disk too, so that what a saved file holds (a number
// a record refers to) cannot fall back to the old file. A file system that cannot sync a
// folder keeps its renames its own way: that is no failure.
QString syncFolder(const QString &fileName)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(fileName).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errnoText(errno);
    QString error;
    if (const int e = diskfault::injected(diskfault::DataSync, fd))
        error = errnoText(e);
    else if (::fsync(fd) != 0 && errno != EINVAL && errno != EBADF && errno != ENOTSUP)
        error = errnoText(errno);
    ::close(fd);
    return error;
}

} // namespace

int bindata::saveBinFile(const QString &fileName, quint8 type, const QByteArray &payload,
                         qint64 stamp)
{
    // The new content goes to a file of its own beside the old one and replaces it only once
    // it is written and synced without error: a full or failing disk leaves the old file whole.
    // The file class's own buffer is bypassed, since its flush on close is not checked.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        noteSaveFailed(fileName, file.errorString());
        return 0;
    }
    const quint8 version = bindataTypeVersions.value(type, 0);
    if (stamp == 0)
        stamp = QDateTime::currentMSecsSinceEpoch();

    QByteArray bytes(headerSize, Qt::Uninitialized);
    bytes[0] = char(magic0);
    bytes[1] = char(magic1);
    bytes[2] = char(type);
    bytes[3] = char(version);
    qToLittleEndian<qint64>(stamp, bytes.data() + 4);
    bytes += qCompress(payload, -1);

    QString error = writeStep(file.handle(), bytes);
    if (error.isEmpty())
        error = syncStep(file.handle());
    if (!error.isEmpty()) {
        file.cancelWriting();
        file.commit(); // removes the new file
        noteSaveFailed(fileName, error);
        return 0;
    }
    if (!file.commit()) {
        noteSaveFailed(fileName, file.errorString());
        return 0;
    }
    error = syncFolder(fileName);
    if (!error.isEmpty()) {
        noteSaveFailed(fileName, error);
        return 0;
    }
    noteSaved(fileName);
    return int(bytes.size());
}

int bindata::loadBinFile(const QString &fileName, quint8 type, QByteArray &payload, qint64 &stamp)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("[bindata::loadBinFile] %s: %s", file.errorString().toUtf8().constData(),
                  fileName.toUtf8().constData());
        return 0;
    }
    const QByteArray name = fileName.toUtf8();
    const quint8 version = bindataTypeVersions.value(type, 0);

    const QByteArray head = file.read(headerSize);
    const auto byteAt = [&head](int i) { return i < head.size() ? quint8(head[i]) : quint8(0); };
    const quint16 magic = quint16(byteAt(0) | (byteAt(1) << 8));
    if (magic != 0xD5A8) {
        qCritical("[bindata::loadBinFile] Неверный файл: %s", name.constData());
        return 0;
    }
    if (byteAt(2) != type) {
        qCritical("[bindata::loadBinFile] Неверный тип файла: %s", name.constData());
        return 0;
    }
    if (byteAt(3) != version) {
        qCritical("[bindata::loadBinFile] Неверная версия файла: %s", name.constData());
        return 0;
    }
    // A header cut short inside the stamp reads the missing bytes as 0.
    QByteArray stampBytes = head.mid(4);
    stampBytes.resize(8, '\0');
    stamp = qFromLittleEndian<qint64>(stampBytes.constData());

    const QByteArray compressed = file.readAll();
    payload = plausibleLength(compressed) ? qUncompress(compressed) : QByteArray();
    if (payload.isEmpty()) {
        qCritical("[bindata::loadBinFile] Ошибка загрузки данных из: %s", name.constData());
        return 0;
    }
    return int(file.size());
}
