/*
 * Turns starting at login on and off by creating and deleting a desktop entry in the user's
 * configuration folder. Every operation derives the entry's path anew from the program's path, and
 * the entry file is the only state, so nothing has to be kept in step with it. An empty folder
 * name passes up through the path function and makes the callers stop before they touch the disk.
 * The entry's text is built in memory and then written in one go; a failure after opening removes
 * the file.
 */
#include "client/app/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The escapes of a desktop entry's string values; a literal backslash becomes two.
QString escapeString(const QString &value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        // Each character is looked at once, so a backslash added by an escape is not escaped
        // again, as it could be with one replacement after another.
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

} // namespace

QString autoStartFolder()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::ConfigLocation);
    if (locations.isEmpty() || locations.constFirst().isEmpty())
        return {};
    return locations.constFirst() + QLatin1String("/autostart");
}

QString autoStartEntryPath(const QString &programPath)
{
    const QString folder = autoStartFolder();
    if (folder.isEmpty())
        return {};
    // Only the file name counts: programs of the same name in different folders share one entry.
    // Both arguments go into a single arg() call, so a "%2" within the folder name is not
    // replaced.
    return QStringLiteral("%1/%2.desktop").arg(folder, QFileInfo(programPath).fileName());
}

bool autoStartExists(const QString &programPath)
{
    const QString entry = autoStartEntryPath(programPath);
    return !entry.isEmpty() && QFileInfo::exists(entry);
}

// Two layers are applied, quoting first. A "$" becomes "\$" and then "\\$" in the file; a
// backslash becomes two and then four. Swapping the layers would leave the quoting's own
// backslashes undoubled.
QString desktopExecValue(const QString &programPath)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : programPath) {
        switch (c.unicode()) {
        case '"':
        case '`':
        case '$':
        case '\\':
            quoted += QLatin1Char('\\');
            quoted += c;
            break;
        case '%':
            // A single percent sign starts a field code in an Exec value; two stand for the
            // character itself.
            quoted += QLatin1String("%%");
            break;
        default:
            quoted += c;
            break;
        }
    }
    quoted += QLatin1Char('"');
    // The string escapes apply on top of the quoting: a backslash of the quoting is doubled.
    return escapeString(quoted);
}

QByteArray autoStartEntry(const QString &programPath)
{
    // The group header must stay first, since the keys after it belong to that group.
    const QString lines[] = {
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Hidden=false"),
        QStringLiteral("NoDisplay=false"),
        QStringLiteral("Terminal=false"),
        QStringLiteral("Type=Application"),
        QStringLiteral("StartupNotify=true"),
        QStringLiteral("X-KDE-SubstituteUID=false"),
        QStringLiteral("X-GNOME-Autostart-enabled=true"),
        QStringLiteral("Name=") + escapeString(QFileInfo(programPath).fileName()),
        QStringLiteral("Exec=") + desktopExecValue(programPath),
    };
    QByteArray text;
    for (const QString &line : lines)
        text += line.toUtf8() + '\n';
    return text;
}

bool writeAutoStart(const QString &programPath)
{
    const QString folder = autoStartFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    QFile file(autoStartEntryPath(programPath));
    // Truncating drops the tail of a longer old entry. It also means that a failure further down
    // leaves no entry at all, not the previous one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = autoStartEntry(programPath);
    // write() may only fill the buffer, so a full disk can first show up in flush(); the error
    // state is read once more after close().
    bool whole = file.write(text) == text.size() && file.flush();
    file.close();
    whole = whole && file.error() == QFileDevice::NoError;
    whole = whole && file.setPermissions(QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                                         QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther);
    if (!whole) {
        // A cut entry would start a wrong command or none at login.
        file.remove();
        return false;
    }
    return true;
}

bool removeAutoStart(const QString &programPath)
{
    const QString entry = autoStartEntryPath(programPath);
    // With no folder or no file there is nothing to remove, which counts as success; only a failed
    // removal returns false.
    if (entry.isEmpty() || !QFileInfo::exists(entry))
        return true;
    return QFile::remove(entry);
}
