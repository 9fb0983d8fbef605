#pragma once

// A small real file system for tests of a full disk: mounted in a mount namespace of the
// calling thread alone (ext4 on a loop device, else a size-limited tmpfs), so the mount
// vanishes with the process whatever becomes of it and nobody else sees it. Header-only.
//
//   smalldisk::SmallDisk disk;          // in initTestCase: takes the namespace
//   QString folder = disk.mount(dir, &why);   // empty (and why) when the machine refuses
//   QVERIFY(smalldisk::fill(folder)); ... QFile::remove(folder + "/filler");
//   disk.unmount();                     // in cleanup

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace smalldisk {

class SmallDisk
{
public:
    SmallDisk()
    {
        if (::geteuid() != 0) {
            refusal = QStringLiteral("not root: no file system of its own can be mounted");
        } else if (::unshare(CLONE_NEWNS) != 0 ||
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            refusal = QStringLiteral("no private mount namespace: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
        } else {
            ownNamespace = true;
        }
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    ~SmallDisk() { unmount(); }

    // A file system of its own at folder/disk; empty with the reason in *why when the machine
    // does not allow it.
    QString mount(const QString &folder, QString *why)
    {
        return mountAt(folder + QStringLiteral("/disk"), why);
    }

    // The same at point (made when missing), its image beside it.
    QString mountAt(const QString &point, QString *why)
    {
        if (!ownNamespace) {
            *why = refusal;
            return {};
        }
        QDir().mkpath(point);
        const QString image = point + QStringLiteral(".img");
        QFile img(image);
        if (img.open(QIODevice::WriteOnly) && img.resize(2 * 1024 * 1024)) {
            img.close();
            // The children run in this thread's mount namespace.
            if (QProcess::execute(QStringLiteral("mkfs.ext4"),
                                  {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"),
                                   QStringLiteral("0"), QStringLiteral("-b"),
                                   QStringLiteral("1024"), image}) == 0 &&
                QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"),
                                                            QStringLiteral("loop"), image,
                                                            point}) == 0) {
                mounted = point;
                qInfo("a loop-mounted ext4 of 2 MiB");
                return point;
            }
        }
        if (::mount("tmpfs", point.toLocal8Bit().constData(), "tmpfs", 0, "size=512k") == 0) {
            mounted = point;
            qInfo("a tmpfs of 512 KiB");
            return point;
        }
        *why = QStringLiteral("neither a loop-mounted ext4 nor a tmpfs could be mounted: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }

    void unmount()
    {
        if (mounted.isEmpty())
            return;
        ::umount2(mounted.toLocal8Bit().constData(), MNT_DETACH);
        mounted.clear();
    }

private:
    bool ownNamespace = false;
    QString refusal;
    QString mounted;
};

// Fills the file system that holds folder until it takes no more bytes (folder/filler).
inline bool fill(const QString &folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    for (qint64 chunk = 65536; chunk >= 1; chunk /= 4) {
        const QByteArray bytes(int(chunk), 'x');
        while (filler.write(bytes) == bytes.size()) {
        }
        filler.unsetError();
    }
    filler.close();
    QFile probe(folder + QStringLiteral("/probe"));
    const bool full = !probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
                      probe.write(QByteArray(4096, 'y')) != 4096;
    probe.close();
    probe.remove();
    return full;
}

} // namespace smalldisk
