/*
 * Collects the contents of an operator program's folder in memory and writes them as settings,
 * binary containers, sounds and text files. The chained setters fill lists and maps, which
 * writeAll later passes through the single writers, stopping at the first failure. The text lists
 * of reasons and measures stand apart: they go to disk when called and writeAll does not touch
 * them. The binary files pass through bindata, whose type versions are initialised before a
 * container is saved. Since the writers are const and keep no record of what they wrote, they can
 * be called again after more setters.
 */
#include "tests/support/clientfolderwriter.h"

#include "server/model/bindata.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QtEndian>

#include <cmath>

ClientFolderWriter::ClientFolderWriter(const QString &programFolder) : folder(programFolder) {}

QString ClientFolderWriter::optionsPath() const
{
    return folder + QStringLiteral("/Base/CConfig.ini");
}

QString ClientFolderWriter::guiPath() const
{
    return folder + QStringLiteral("/Base/CConfigGUI.ini");
}

QString ClientFolderWriter::serverListPath() const
{
    return folder + QStringLiteral("/Base/CConfig.bin");
}

QByteArray ClientFolderWriter::digest(const QString &password)
{
    // The digest is the raw 20 bytes, not hexadecimal text.
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
}

// A second call with the same number replaces description, address and port; the stored digest
// changes only when the new password is not empty.
ClientFolderWriter &ClientFolderWriter::server(quint8 number, const QString &description,
                                               const QString &address, quint16 port,
                                               const QString &password)
{
    // Without this flag writeAll leaves Base/CConfig.bin out altogether.
    listGiven = true;
    descriptions[number] = description;
    addresses[number] = address;
    ports[number] = port;
    if (!password.isEmpty())
        passwordDigests[number] = digest(password);
    return *this;
}

ClientFolderWriter &ClientFolderWriter::autoLogin(const QString &operatorPassword)
{
    listGiven = true;
    autoLoginDigest = digest(operatorPassword);
    return *this;
}

QByteArray ClientFolderWriter::serverListPayload(qint8 formatMark) const
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // The fixed stream version keeps the encoding of strings and maps the same whichever Qt
    // release builds the writer. The order of the fields in the next line is the file format.
    out.setVersion(12);
    out << formatMark << descriptions << addresses << ports << passwordDigests << autoLoginDigest;
    return payload;
}

bool ClientFolderWriter::writeServerList(qint8 formatMark) const
{
    if (!QDir().mkpath(folder + QStringLiteral("/Base")))
        return false;
    bindata::initTypeVersions();
    if (bindata::saveBinFile(serverListPath(), bindata::TypeServerList,
                             serverListPayload(formatMark), 0) <= 0)
        return false;
    // The list holds password digests, so only the owner may read it; failing to set that counts
    // as a failed write.
    return QFile::setPermissions(serverListPath(), QFile::ReadOwner | QFile::WriteOwner);
}

ClientFolderWriter &ClientFolderWriter::setOption(const QString &key, const QVariant &value)
{
    // Entries are applied in the order given, so the later of two values for one key wins.
    options.append({key, value});
    return *this;
}

ClientFolderWriter &ClientFolderWriter::setGuiValue(const QString &key, const QVariant &value)
{
    guiValues.append({key, value});
    return *this;
}

ClientFolderWriter &ClientFolderWriter::sound(int code, const QString &file)
{
    sounds.append({code, file});
    return *this;
}

ClientFolderWriter &ClientFolderWriter::widths(const QString &array, const QList<int> &values)
{
    widthArrays[array] = values;
    return *this;
}

bool ClientFolderWriter::writeSettings() const
{
    if (!QDir().mkpath(folder + QStringLiteral("/Base")))
        return false;
    {
        // The inner scope ends this QSettings object before the file's permissions are changed
        // below.
        QSettings settings(optionsPath(), QSettings::IniFormat);
        for (const auto &[key, value] : options)
            settings.setValue(key, value);
        if (!sounds.isEmpty()) {
            settings.beginWriteArray(QStringLiteral("Sound"), int(sounds.size()));
            for (int i = 0; i < sounds.size(); ++i) {
                // QSettings counts array entries from 1 in the file: index 0 is stored as
                // Sound/1/alarm and Sound/1/file.
                settings.setArrayIndex(i);
                settings.setValue(QStringLiteral("alarm"), sounds.at(i).first);
                settings.setValue(QStringLiteral("file"), sounds.at(i).second);
            }
            settings.endArray();
        }
        // Values stay in memory until sync, so a write error shows in status() only after it.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    QFile::setPermissions(optionsPath(), QFile::ReadOwner | QFile::WriteOwner);
    // Keys already in an existing file and not set here keep their values.
    QSettings gui(guiPath(), QSettings::IniFormat);
    for (const auto &[key, value] : guiValues)
        gui.setValue(key, value);
    for (auto it = widthArrays.cbegin(); it != widthArrays.cend(); ++it) {
        gui.beginWriteArray(it.key(), int(it.value().size()));
        for (int i = 0; i < it.value().size(); ++i) {
            gui.setArrayIndex(i);
            gui.setValue(QStringLiteral("width"), it.value().at(i));
        }
        gui.endArray();
    }
    gui.sync();
    return gui.status() == QSettings::NoError;
}

bool ClientFolderWriter::writeFile(const QString &relative, const QByteArray &bytes) const
{
    const QString path = folder + QLatin1Char('/') + relative;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    // QSaveFile writes a temporary file and renames it on commit. A failed write makes commit
    // return false, so the old file stays and the result of write needs no check of its own.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

bool ClientFolderWriter::reasons(const QStringList &lines) const
{
    // There is no line break after the last line: two lines "a" and "b" give "a\nb", and an empty
    // list gives an empty file.
    return writeFile(QStringLiteral("Data/reasons.txt"), lines.join(QLatin1Char('\n')).toUtf8());
}

bool ClientFolderWriter::measures(const QStringList &lines) const
{
    return writeFile(QStringLiteral("Data/measures.txt"), lines.join(QLatin1Char('\n')).toUtf8());
}

ClientFolderWriter &ClientFolderWriter::wav(const QString &name, int milliseconds)
{
    wavFiles[name] = milliseconds;
    return *this;
}

QByteArray ClientFolderWriter::wavTone(int milliseconds)
{
    constexpr int rate = 8000;
    // 200 ms gives 1600 samples, hence 1644 bytes with the header. A length of zero still gets one
    // sample.
    const int samples = qMax(1, rate * milliseconds / 1000);
    // The bytes start uninitialised, so the header fields and the sample loop together must cover
    // the whole array.
    QByteArray wave(44 + samples, Qt::Uninitialized);
    char *d = wave.data();
    const auto put32 = [](char *at, quint32 v) { qToLittleEndian<quint32>(v, at); };
    const auto put16 = [](char *at, quint16 v) { qToLittleEndian<quint16>(v, at); };
    memcpy(d, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 + samples, or 1636 for 200 ms.
    put32(d + 4, quint32(36 + samples));
    memcpy(d + 8, "WAVEfmt ", 8);
    // Length of the format fields that follow, from offset 20 to 36.
    put32(d + 16, 16);
    put16(d + 20, 1);    // PCM
    put16(d + 22, 1);    // mono
    put32(d + 24, rate); // samples per second
    put32(d + 28, rate); // bytes per second
    put16(d + 32, 1);    // block align
    put16(d + 34, 8);    // bits per sample
    memcpy(d + 36, "data", 4);
    put32(d + 40, quint32(samples));
    // 8-bit WAV samples are unsigned with silence at 128, so this 880 Hz tone swings between 68
    // and 188.
    for (int i = 0; i < samples; ++i)
        d[44 + i] = char(quint8(128 + 60 * std::sin(2 * M_PI * 880.0 * i / rate)));
    return wave;
}

QString ClientFolderWriter::cachedConsoleName(quint8 server, quint16 console)
{
    // Three digits are a minimum: console 1234 of server 1 gives PKU001-1234.bin.
    return QStringLiteral("PKU%1-%2.bin")
        .arg(server, 3, 10, QLatin1Char('0'))
        .arg(console, 3, 10, QLatin1Char('0'));
}

ClientFolderWriter &ClientFolderWriter::cachedConsole(quint8 server, const ConsoleFixture &console,
                                                      qint64 stamp)
{
    // The payload is built now, so later changes to the fixture do not reach the file. consoles
    // and consoleStamps are parallel lists and must grow together.
    consoles.append({cachedConsoleName(server, console.number), console.configPayload()});
    consoleStamps.append(stamp);
    return *this;
}

bool ClientFolderWriter::copyDictionaries(const QString &from) const
{
    // An empty folder name means no dictionaries are wanted, which is a success; otherwise both
    // files must be readable.
    if (from.isEmpty())
        return true;
    for (const char *name : {"Events.bin", "Rele.bin"}) {
        QFile source(from + QLatin1Char('/') + QLatin1String(name));
        if (!source.open(QIODevice::ReadOnly) ||
            !writeFile(QStringLiteral("Data/") + QLatin1String(name), source.readAll()))
            return false;
    }
    return true;
}

// A failure part way leaves the files already written in place.
bool ClientFolderWriter::writeAll(const QString &dictionaries) const
{
    if (!writeSettings() || !copyDictionaries(dictionaries))
        return false;
    if (listGiven && !writeServerList())
        return false;
    for (auto it = wavFiles.cbegin(); it != wavFiles.cend(); ++it)
        if (!writeFile(QStringLiteral("Sound/") + it.key(), wavTone(it.value())))
            return false;
    // Repeated here because writeServerList, which also does it, may have been skipped.
    bindata::initTypeVersions();
    for (int i = 0; i < consoles.size(); ++i) {
        const QString cache = folder + QStringLiteral("/Cache/Base");
        if (!QDir().mkpath(cache))
            return false;
        QFile::setPermissions(folder + QStringLiteral("/Cache"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (bindata::saveBinFile(cache + QLatin1Char('/') + consoles.at(i).first,
                                 bindata::TypePkuConfig, consoles.at(i).second,
                                 consoleStamps.at(i)) <= 0)
            return false;
    }
    return true;
}
