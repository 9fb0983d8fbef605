/*
 * Creates folders and files with owner-only modes and strips group and other rights from existing
 * files. PrivateSettings applies this to an INI file: its constructor prepares folder and file,
 * and the check is repeated after writes.
 */
#include "client/app/privatefiles.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr QFile::Permissions folderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
constexpr QFile::Permissions fileMode =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

} // namespace

bool makePrivateFolder(const QString &path)
{
    // A cleaned path has no trailing slash, so path() below yields the real parent: "/a/b/"
    // becomes "/a/b", which gives "/a".
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    // mkdir makes one level, so parents come first; the recursion stops at an existing folder or
    // at the root, which is its own parent.
    if (parent != clean && !makePrivateFolder(parent))
        return false;
    // Another process may make it at the same moment; a folder is all that counts.
    return QDir().mkdir(clean, folderMode) || QFileInfo(clean).isDir();
}

bool createOwnerOnly(const QString &fileName)
{
    if (QFileInfo::exists(fileName))
        return true;
    QFile file(fileName);
    // NewOnly fails if the file appeared after the test above; that still counts as success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, fileMode))
        return QFileInfo::exists(fileName);
    file.close();
    return true;
}

bool checkOwnerOnly(const QString &fileName, const char *source)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return true;
    if (!(info.permissions() & others))
        return true;
    // A file with mode 0644 gets here through its group and other read bits and is set to 0600. A
    // new QFileInfo reads the result, since info caches the old mode.
    if (QFile::setPermissions(fileName, fileMode) && !(QFileInfo(fileName).permissions() & others))
        return true;
    qCritical("[%s] Не удалось закрыть доступ к файлу: %s", source, qUtf8Printable(fileName));
    return false;
}

PrivateSettings::PrivateSettings(const QString &fileName, QObject *parent)
    : QSettings(fileName, QSettings::IniFormat, parent)
{
    makePrivateFolder(QFileInfo(fileName).path());
    createOwnerOnly(fileName);
    checkOwnerOnly(fileName, "PrivateSettings");
}

PrivateSettings::~PrivateSettings()
{
    // Pending changes are written here because the base destructor would write them too late for
    // the check.
    syncPrivate();
}

void PrivateSettings::syncPrivate()
{
    sync();
    checkOwnerOnly(fileName(), "PrivateSettings");
}

bool PrivateSettings::event(QEvent *event)
{
    // The base class writes pending changes on UpdateRequest, so the check must come after it.
    const bool handled = QSettings::event(event);
    if (event->type() == QEvent::UpdateRequest)
        checkOwnerOnly(fileName(), "PrivateSettings");
    return handled;
}
