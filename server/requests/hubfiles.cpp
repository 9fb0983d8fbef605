// File synchronisation (requests 39 and 17): digests of the plan folders and key photos a
// workstation may hold, and the files themselves in chunks.

#include "server/model/sidefiles.h"
#include "server/requests/clientmessagecodes.h"
#include "server/requests/zuvivserver.h"
#include "server/service/morvconstants.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <memory>

namespace {

constexpr qint64 fileChunk = 15360;
constexpr qint64 fileOffsetMax = std::numeric_limits<qint32>::max();
// The longest file name the system takes, in bytes: a longer name is refused before the file
// system is asked, so that it never reaches an error line either.
constexpr qsizetype fileNameMax = 255;

// Whether the name, with the suffix the file gets, can name a file at all.
bool fitsFileName(const QString &name, qsizetype suffix)
{
    return name.size() + suffix <= fileNameMax &&
           QFile::encodeName(name).size() + suffix <= fileNameMax;
}

// The file's real path when it exists and lies, links resolved, inside the folder; else empty.
QString confined(const QString &path, const QString &folder)
{
    if (path.isEmpty())
        return {};
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || root.isEmpty() || !real.startsWith(root + QLatin1Char('/')))
        return {};
    return real;
}

// For a file asked for by request 17: its real path as confined gives it, or, when it does not
// exist, its path as named when the folder it would lie in is inside the root, so that opening
// it fails and says so; empty when it lies outside.
QString confinedOrMissing(const QString &path, const QString &root)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        return confined(path, root);
    const QString parent = info.absolutePath();
    const QString realParent = QFileInfo(parent).canonicalFilePath();
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realParent.isEmpty() || realRoot.isEmpty() ||
        (realParent != realRoot && !realParent.startsWith(realRoot + QLatin1Char('/'))))
        return {};
    return path;
}

QString baseFolder()
{
    return QStringLiteral("%1/%2").arg(programFolder(), pathBase);
}

// MD4 of a whole file; empty when it is missing, outside the folder or unreadable.
QByteArray digestOf(const QString &path, const QString &folder)
{
    const QString real = confined(path, folder);
    if (real.isEmpty())
        return {};
    QFile file(real);
    QCryptographicHash hash(QCryptographicHash::Md4);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

} // namespace

bool ZuvivServer::isUsablePlanFolder(const QString &folder) const
{
    return isPlainPathComponent(folder) && !confined(namePath(folder), baseFolder()).isEmpty();
}

QByteArray ZuvivServer::fileDigestName(const QString &folder) const
{
    return isPlainPathComponent(folder) ? digestOf(namePath(folder), baseFolder()) : QByteArray();
}

QByteArray ZuvivServer::fileDigestImage(const QString &folder)
{
    const auto known = planImageDigests.constFind(folder);
    if (known != planImageDigests.cend())
        return known.value();
    if (!isPlainPathComponent(folder))
        return {};
    const QByteArray digest = digestOf(photoPath(folder), baseFolder());
    if (!digest.isEmpty())
        planImageDigests.insert(folder, digest);
    return digest;
}

QMap<quint8, QByteArray> ZuvivServer::pkuFileDigests(const QString &folder,
                                                     const QSet<quint8> &consoleSet) const
{
    QMap<quint8, QByteArray> out;
    for (quint8 console : consoleSet)
        out.insert(console, isPlainPathComponent(folder)
                                ? digestOf(pkuPlanPath(folder, console), baseFolder())
                                : QByteArray());
    return out;
}

void ZuvivServer::registerFileRequests()
{
    setHandler(ClientCode::RQ_SYNC_HASH, [this](const Request &r) {
        const QStringList names = tables.workstationPlanFolders.value(r.workstation);
        const QSet<quint8> consoleSet = tables.workstationConsoles.value(r.workstation);
        QByteArray reply;
        QDataStream out(&reply, QIODevice::WriteOnly);
        prepareWriter(out);
        out << qint8(ClientCode::replyOf(r.code)) << names;
        for (const QString &name : names) {
            if (!isUsablePlanFolder(name))
                continue;
            out << name << fileDigestName(name) << fileDigestImage(name);
            const QMap<quint8, QByteArray> plans = pkuFileDigests(name, consoleSet);
            out << quint32(plans.size());
            for (auto it = plans.cbegin(); it != plans.cend(); ++it)
                out << qint8(it.key()) << it.value();
        }
        sendReply(r.socket, reply, true);
    });

    setHandler(ClientCode::RQ_FILE, [this](const Request &r) {
        quint8 kind = 0;
        QString name;
        quint8 console = 0;
        r.in >> kind >> name;
        if (kind == 3 || kind == 4)
            r.in >> console;
        if (r.in.status() != QDataStream::Ok)
            return;
        // Plan folders are single folder names, key photos "<code>.jpg".
        if (!fitsFileName(kind == 4 ? name.toLower() : name, kind == 4 ? 4 : 0))
            return;
        QByteArray header;
        QDataStream out(&header, QIODevice::WriteOnly);
        prepareWriter(out);
        out << qint8(ClientCode::replyOf(r.code)) << qint8(kind) << name;
        if (kind == 3 || kind == 4)
            out << qint8(console);
        // A plan folder is served only to a workstation that lists it.
        const bool listed =
            tables.workstationPlanFolders.value(r.workstation).contains(name) &&
            isUsablePlanFolder(name);
        QString path;
        switch (kind) {
        case 1:
            if (listed)
                path = confinedOrMissing(photoPath(name), baseFolder());
            break;
        case 2:
            if (listed)
                path = confinedOrMissing(namePath(name), baseFolder());
            break;
        case 3:
            if (listed && checkAccess(r.socket, console))
                path = confinedOrMissing(pkuPlanPath(name, console), baseFolder());
            break;
        case 4:
            if (checkAccess(r.socket, console) && isPlainPathComponent(name))
                path = confinedOrMissing(keyPhotoPath(name), baseFolder() + QStringLiteral("/KEYS"));
            break;
        default:
            break;
        }
        if (path.isEmpty())
            return;
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::ReadOnly)) {
            logCriticalOf(peerAddress(r.socket).toString(),
                          QStringLiteral("[ZuvivServer::readyRead] %1: %2")
                              .arg(file->errorString(), path));
            return;
        }
        // The wire tells sizes and offsets in 32 bits: a larger file would arrive cut short
        // while looking whole.
        if (file->size() > fileOffsetMax) {
            logCriticalOf(peerAddress(r.socket).toString(),
                          QStringLiteral("[ZuvivServer::readyRead] Файл слишком велик для "
                                         "передачи (%1 байт): %2")
                              .arg(file->size())
                              .arg(path));
            return;
        }
        const qint32 size = qint32(file->size());
        auto offset = std::make_shared<qint64>(0);
        // A window of chunks at a time, each once the one before has left for the client, as
        // journal transfers go: a file of any size costs one window, never its whole size.
        const qintptr socket = r.socket;
        startTransfer(socket, [this, socket, file, offset, header, size]() {
            for (qint64 queued = 0; queued < replyWindowBytes;) {
                const QByteArray chunk = file->read(fileChunk);
                // Offsets past the wire's 32 bits cannot be told.
                if (chunk.isEmpty() || *offset + chunk.size() > fileOffsetMax)
                    return false;
                QByteArray reply = header;
                QDataStream tail(&reply, QIODevice::WriteOnly | QIODevice::Append);
                prepareWriter(tail);
                tail << qint32(*offset) << size << chunk;
                sendReply(socket, reply, true);
                *offset += chunk.size();
                queued += chunk.size();
            }
            return !file->atEnd();
        });
    });
}
