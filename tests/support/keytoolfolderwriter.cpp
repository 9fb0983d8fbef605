/*
 * Gathers settings, column widths, key holders, levels and controllers in memory and writes them
 * out as the files of a key tool program folder. The constructor supplies loopback addresses and
 * free ports, and the setters replace or extend them. Nothing reaches the disk until a write
 * method runs; these are const, so one object can write again after a change. A file whose data
 * was never given is skipped and counts as success.
 */
#include "tests/support/keytoolfolderwriter.h"
#include "tests/support/freeport.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace {

bool writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The result can be ignored: QSaveFile remembers a write error, and commit() then returns
    // false and leaves an earlier file as it was.
    file.write(bytes);
    return file.commit();
}

// Quotes a CSV field by doubling the quotes inside it: a "b" becomes "a ""b""".
QByteArray quoted(const QString &text)
{
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return '"' + doubled.toUtf8() + '"';
}

} // namespace

KeyToolFolderWriter::KeyToolFolderWriter(const QString &programFolder) : folder(programFolder)
{
    const QString loopback = QStringLiteral("127.0.0.1");
    settings.insert(QStringLiteral("Options/ethIP1"), loopback);
    settings.insert(QStringLiteral("Options/ethPort1"), testports::freeUdpPort());
    settings.insert(QStringLiteral("Options/ethIP2"), loopback);
    settings.insert(QStringLiteral("Options/ethPort2"), testports::freeTcpPort());
    settings.insert(QStringLiteral("Options/ethIP3"), loopback);
    settings.insert(QStringLiteral("Options/ethPort3"), testports::freeTcpPort());
    settings.insert(QStringLiteral("Options/portType"), 0);
}

QString KeyToolFolderWriter::settingsPath() const
{
    return folder + QStringLiteral("/Base/VantrixGUI.ini");
}

QString KeyToolFolderWriter::clientOptionsPath() const
{
    return folder + QStringLiteral("/Base/CConfig.ini");
}

QString KeyToolFolderWriter::keysPath() const
{
    return folder + QStringLiteral("/Base/KEYS/keys.csv");
}

QString KeyToolFolderWriter::deviceListPath() const
{
    return folder + QStringLiteral("/Base/KEYS/PROG/devList.bin");
}

QString KeyToolFolderWriter::levelsPath() const
{
    return folder + QStringLiteral("/Base/KEYS/levels.csv");
}

void KeyToolFolderWriter::setSetting(const QString &key, const QVariant &value)
{
    // Replaces an existing value, so a test can override the constructor's defaults.
    settings.insert(key, value);
}

void KeyToolFolderWriter::removeSetting(const QString &key)
{
    settings.remove(key);
}

void KeyToolFolderWriter::setWidths(const QString &array, const QList<int> &list)
{
    widths.insert(array, list);
}

QByteArray KeyToolFolderWriter::configPasswordDigest(const QString &password)
{
    // Without this an empty password would give the digest of zero bytes, which is not an empty
    // text.
    if (password.isEmpty())
        return {};
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1).toBase64();
}

void KeyToolFolderWriter::setConfigPassword(const QString &password)
{
    // A separate flag is needed because an empty password also leaves configDigest empty, yet its
    // key must still be written.
    hasConfigPassword = true;
    configDigest = configPasswordDigest(password);
}

void KeyToolFolderWriter::setNetworkPassword(const QString &password)
{
    // qCompress puts the uncompressed length in four bytes before the zlib data, so a reader needs
    // qUncompress, not plain zlib.
    settings.insert(QStringLiteral("Options/pwd"), qCompress(password.toUtf8()).toBase64());
}

bool KeyToolFolderWriter::writeSettings() const
{
    QDir().mkpath(QFileInfo(settingsPath()).absolutePath());
    QSettings file(settingsPath(), QSettings::IniFormat);
    // QSettings merges with a file already there; clearing drops keys removed since the last
    // write.
    file.clear();
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        file.setValue(it.key(), it.value());
    for (auto it = widths.cbegin(); it != widths.cend(); ++it) {
        // Widths 80 and 120 become <array>/1/width=80, <array>/2/width=120 and <array>/size=2:
        // index 0 is stored as 1.
        file.beginWriteArray(it.key(), int(it.value().size()));
        for (int i = 0; i < it.value().size(); ++i) {
            file.setArrayIndex(i);
            file.setValue(QStringLiteral("width"), it.value().at(i));
        }
        file.endArray();
    }
    // Forces the write now, so that status() can report its failure.
    file.sync();
    return file.status() == QSettings::NoError;
}

bool KeyToolFolderWriter::writeClientOptions() const
{
    if (!hasConfigPassword)
        return true;
    QDir().mkpath(QFileInfo(clientOptionsPath()).absolutePath());
    QSettings file(clientOptionsPath(), QSettings::IniFormat);
    file.setValue(QStringLiteral("Options/configPwd"), configDigest);
    file.sync();
    return file.status() == QSettings::NoError;
}

bool KeyToolFolderWriter::writeKeys() const
{
    if (holders.isEmpty())
        return true;
    QByteArray text;
    for (const KeyHolder &h : holders) {
        text += h.code + ',' + quoted(h.name) + ',' + quoted(h.note) + ',' + quoted(h.department) +
                ',' + quoted(h.position) + ',' + h.number.toUtf8() + '\n';
    }
    return writeText(keysPath(), text);
}

bool KeyToolFolderWriter::writeLevels() const
{
    if (levels.isEmpty())
        return true;
    QByteArray text;
    for (auto it = levels.cbegin(); it != levels.cend(); ++it)
        text += QByteArray::number(it.key()) + ",\"" + it.value().toUtf8() + "\"\n";
    return writeText(levelsPath(), text);
}

bool KeyToolFolderWriter::writeDeviceList() const
{
    if (deviceTypes.isEmpty())
        return true;
    // Two maps in a data stream of the default version, compressed, no header.
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // Types come first, then descriptions; both maps are keyed by address, and a reader must take
    // them in this order.
    out << deviceTypes << deviceDescriptions;
    return writeText(deviceListPath(), qCompress(payload));
}

bool KeyToolFolderWriter::writeAll() const
{
    // Stops at the first failure, leaving the later files unwritten.
    return writeSettings() && writeClientOptions() && writeKeys() && writeLevels() &&
           writeDeviceList();
}
