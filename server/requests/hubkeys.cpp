// Key and zone pushes (messages 65 and 66): who presented a key at a reader, and where a key
// holder passed.

#include "server/model/sidefiles.h"
#include "server/model/zuvivpku.h"
#include "server/requests/clientmessagecodes.h"
#include "server/requests/zuvivserver.h"
#include "server/service/morvconstants.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

namespace {

// The holder's photo file, or empty when there is none or its real place is not in the key
// folder (a symlink out of it is not followed).
QString confinedPhotoPath(const QByteArray &key)
{
    // The key comes from outside and forms part of the path, so the result is compared with the
    // folder after symlinks are resolved on both sides.
    const QString path = keyPhotoPath(QString::fromLatin1(key));
    if (path.isEmpty())
        return {};
    const QFileInfo file(path);
    const QString real = file.canonicalFilePath();
    const QString folder =
        QFileInfo(QStringLiteral("%1/%2/KEYS").arg(programFolder(), pathBase)).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist. The slash matters: without it a
    // folder named KEYS2 beside KEYS would pass the prefix test.
    if (real.isEmpty() || folder.isEmpty() || !real.startsWith(folder + QLatin1Char('/')))
        return {};
    return real;
}

} // namespace

void ZuvivServer::slotKey(ushort numPKU, ushort frd, QByteArray key, QString name)
{
    QMutexLocker lock(&hubMutex);
    // Clients know a console by the low byte of its number: 258 becomes 2.
    const quint8 console = quint8(numPKU & 0xFF);
    if (!consoles || !consoles->contains(console))
        return;
    QByteArray digest;
    const QString photo = confinedPhotoPath(key);
    if (!photo.isEmpty()) {
        // The digest is remembered per key, so a key presented again does not cause its photo to
        // be read again. The path check above still runs each time.
        const auto known = keyPhotoDigests.constFind(key);
        if (known != keyPhotoDigests.cend()) {
            digest = known.value();
        } else {
            QFile file(photo);
            QCryptographicHash hash(QCryptographicHash::Md4);
            // When opening or reading fails, the digest stays empty and is not remembered, so the
            // next presentation tries again. The push goes out either way.
            if (file.open(QIODevice::ReadOnly) && hash.addData(&file)) {
                digest = hash.result();
                keyPhotoDigests.insert(key, digest);
            }
        }
    }
    QByteArray push;
    QDataStream out(&push, QIODevice::WriteOnly);
    prepareWriter(out);
    out << qint8(ClientCode::PS_KEY) << qint8(console) << qint16(frd) << key << name << digest
        << tables.keyHolderNotes.value(key) << tables.keyHolderSubdivisions.value(key)
        << tables.keyHolderPositions.value(key);
    // Logged-in clients without access to this console are passed over.
    for (auto it = loggedInSockets.cbegin(); it != loggedInSockets.cend(); ++it) {
        if (checkAccess(it.key(), console))
            sendReply(it.key(), push, true);
    }
}

void ZuvivServer::slotZone(ushort numPKU, ushort frd, ushort zone, QString name)
{
    QMutexLocker lock(&hubMutex);
    const quint8 console = quint8(numPKU & 0xFF);
    // An unknown console produces no push, as in slotKey.
    if (!consoles || !consoles->contains(console))
        return;
    QByteArray push;
    QDataStream out(&push, QIODevice::WriteOnly);
    prepareWriter(out);
    out << qint8(ClientCode::PS_ZONE) << qint8(console) << qint16(frd) << qint16(zone) << name;
    for (auto it = loggedInSockets.cbegin(); it != loggedInSockets.cend(); ++it) {
        if (checkAccess(it.key(), console))
            sendReply(it.key(), push, true);
    }
}
