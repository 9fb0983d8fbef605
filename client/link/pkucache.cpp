/*
 * Names the cache files of consoles and sites, and turns a console configuration into a file body
 * and back. Saving goes from pkuCacheBody to writePkuCache, which needs only the bytes and no
 * longer the record. Reading starts from a body already taken out of its container, so the stamp
 * plays no part in it.
 */
#include "client/link/pkucache.h"

#include "client/app/cachefolder.h"
#include "client/app/clientconstants.h"
#include "server/model/bindata.h"
#include "server/model/checkedstream.h"
#include "server/model/pkuconfig.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

#include <utility>

namespace {

// The mask keeps the width at three digits: 263 becomes 7 and gives "007".
QString threeDigits(uint number)
{
    return QStringLiteral("%1").arg(number & 0xFF, 3, 10, QLatin1Char('0'));
}

} // namespace

QString pkuCachePath(uint server, uint console)
{
    return QStringLiteral("%1/%2/PKU%3-%4.bin")
        .arg(programFolder(), pathCacheBase, threeDigits(server), threeDigits(console));
}

QByteArray pkuCacheBody(const PkuConfig &record)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    // Set before the first write, so the layout does not follow the Qt version in use.
    out.setVersion(12);
    out << qint8(12);
    PkuConfig::write(out, record);
    return body;
}

bool writePkuCache(const QByteArray &body, const QString &path, qint64 stamp)
{
    // The configuration names the site's devices and partitions: the cache is the user's alone.
    makeCacheFolder(pathCacheBase);
    if (bindata::saveBinFile(path, bindata::TypePkuConfig, body, stamp) <= 0 ||
        !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner)) {
        qCritical("[savePkuCache] %s: %s",
                  qUtf8Printable(QStringLiteral("Не удалось сохранить конфигурацию")),
                  qUtf8Printable(path));
        return false;
    }
    return true;
}

bool savePkuCache(const PkuConfig &record, const QString &path, qint64 stamp)
{
    return writePkuCache(pkuCacheBody(record), path, stamp);
}

bool readPkuCache(const QByteArray &body, PkuConfig &record)
{
    QDataStream in(body);
    if (!checkedstream::readFormat12(in))
        return false;
    PkuConfig read;
    PkuConfig::read(in, read);
    // The stream keeps its first error, so one check covers the whole read.
    if (in.status() != QDataStream::Ok)
        return false;
    // Built before the move, so the caller's record is replaced together with its index.
    PkuConfig::buildIndex(read);
    record = std::move(read);
    return true;
}

QString siteFolderPath(const QString &name)
{
    return QStringLiteral("%1/%2/%3").arg(programFolder(), pathCacheBase, name);
}

QString sitePhotoPath(const QString &name)
{
    return siteFolderPath(name) + QStringLiteral("/image.png");
}

QString siteNamePath(const QString &name)
{
    return siteFolderPath(name) + QStringLiteral("/name.txt");
}
