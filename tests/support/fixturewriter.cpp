/*
 * Builds a console's configuration in memory and turns it into the binary, ini, journal and
 * picture files of a program folder. Calls on a ConsoleFixture fill its PkuConfig and password
 * maps and return the same object, so they chain; nothing reaches the disk until a FixtureWriter
 * is given the fixture. writeAll then writes the options collected by setOption, next the two
 * files of each console from their serialized payloads, and last the dictionaries. Options must
 * therefore be set before it runs. Plans, photos, journals and treated marks are written by
 * separate calls, and failures come back as false.
 */
#include "tests/support/fixturewriter.h"

#include "server/journal/zuvivevent.h"
#include "server/model/bindata.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtEndian>

namespace {

// Keeps the list ascending and free of duplicates whatever the order of calls: adding 2, 1 and 2
// again leaves 1, 2.
template <typename T>
void addSorted(QList<T> &list, T value)
{
    if (!list.contains(value)) {
        list.append(value);
        std::sort(list.begin(), list.end());
    }
}

// Fills the shared type version table only while it is empty, so calling it for each console costs
// nothing more; the result is always true.
bool ensureTypes()
{
    if (bindataTypeVersions.isEmpty())
        bindata::initTypeVersions();
    return true;
}

} // namespace

// A fresh fixture is already linked by port type 1 to the local host; the link methods below
// replace that, and the port number comes from them.
ConsoleFixture::ConsoleFixture(quint16 consoleNumber) : number(consoleNumber)
{
    config.pkuAddress = 1;
    config.pkuVersion = 205;
    config.pkuDescription = QStringLiteral("Пульт %1").arg(consoleNumber);
    config.portType = 1;
    config.ipAddress = QStringLiteral("127.0.0.1");
}

ConsoleFixture &ConsoleFixture::serial(const QString &port, qint32 speed)
{
    config.portType = 0;
    config.comPort = port;
    config.comSpeed = speed;
    return *this;
}

ConsoleFixture &ConsoleFixture::udp(quint16 port, const QString &ip)
{
    config.portType = 1;
    config.ipPort = port;
    config.ipAddress = ip;
    return *this;
}

ConsoleFixture &ConsoleFixture::udpBare(quint16 port, const QString &ip)
{
    // udp() also sets port type 1, so the real type has to be assigned after this call; tcpClient
    // and tcpServer depend on the same order.
    udp(port, ip);
    config.portType = 2;
    return *this;
}

ConsoleFixture &ConsoleFixture::tcpClient(quint16 port, const QString &host)
{
    udp(port, host);
    config.portType = 3;
    return *this;
}

ConsoleFixture &ConsoleFixture::tcpServer(quint16 port, const QString &peer)
{
    udp(port, peer);
    config.portType = 4;
    return *this;
}

// Takes no peer, so ipAddress keeps whatever it held before, the local host by default.
ConsoleFixture &ConsoleFixture::tcpServerAnyPeer(quint16 port)
{
    config.portType = 5;
    config.ipPort = port;
    return *this;
}

ConsoleFixture &ConsoleFixture::address(quint8 pkuAddress)
{
    config.pkuAddress = pkuAddress;
    return *this;
}

ConsoleFixture &ConsoleFixture::version(quint16 pkuVersion)
{
    config.pkuVersion = pkuVersion;
    return *this;
}

ConsoleFixture &ConsoleFixture::description(const QString &text)
{
    config.pkuDescription = text;
    return *this;
}

ConsoleFixture &ConsoleFixture::device(quint8 address, quint8 type, quint16 deviceVersion,
                                       const QString &text, quint16 part)
{
    config.deviceTypes.insert(address, type);
    config.deviceVersions.insert(address, deviceVersion);
    // An empty text or partition 0 adds no entry at all, rather than an empty or zero one.
    if (!text.isEmpty())
        config.deviceDescriptions.insert(address, text);
    if (part != 0)
        config.devicePart.insert(address, part);
    return *this;
}

ConsoleFixture &ConsoleFixture::zone(quint8 dev, quint8 zoneNumber, const QString &text,
                                     quint16 part)
{
    // Registers an unknown device with type 0 and no version entry; a device added earlier keeps
    // its type.
    if (!config.deviceTypes.contains(dev))
        config.deviceTypes.insert(dev, 0);
    addSorted(config.deviceShs[dev], zoneNumber);
    // The device address goes in the high byte and the element number in the low one: zone 1 of
    // device 3 gets key 769. Exits, relays and readers use the same formula in maps of their own,
    // so equal numbers of different kinds don't clash.
    const quint16 fsh = quint16(dev * 256 + zoneNumber);
    if (!text.isEmpty())
        config.shDescriptions.insert(fsh, text);
    if (part != 0)
        config.shPart.insert(fsh, part);
    return *this;
}

ConsoleFixture &ConsoleFixture::exit(quint8 dev, quint8 exitNumber, quint16 part)
{
    if (!config.deviceTypes.contains(dev))
        config.deviceTypes.insert(dev, 0);
    addSorted(config.deviceExits[dev], exitNumber);
    if (part != 0)
        config.exitPart.insert(quint16(dev * 256 + exitNumber), part);
    return *this;
}

ConsoleFixture &ConsoleFixture::relay(quint8 dev, quint8 relayNumber, const QString &text)
{
    if (!config.deviceTypes.contains(dev))
        config.deviceTypes.insert(dev, 0);
    addSorted(config.deviceRelays[dev], relayNumber);
    if (!text.isEmpty())
        config.relayDescriptions.insert(quint16(dev * 256 + relayNumber), text);
    return *this;
}

ConsoleFixture &ConsoleFixture::reader(quint8 dev, quint8 readerNumber, const QString &text)
{
    if (!config.deviceTypes.contains(dev))
        config.deviceTypes.insert(dev, 0);
    addSorted(config.deviceReaders[dev], readerNumber);
    if (!text.isEmpty())
        config.readerDescriptions.insert(quint16(dev * 256 + readerNumber), text);
    return *this;
}

ConsoleFixture &ConsoleFixture::partition(quint16 part, const QString &text)
{
    config.partDescriptions.insert(part, text);
    return *this;
}

ConsoleFixture &ConsoleFixture::partitionGroup(quint16 group, const QList<quint16> &parts)
{
    config.gpartParts.insert(group, parts);
    return *this;
}

ConsoleFixture &ConsoleFixture::customEvent(quint8 kind, quint8 set, quint8 code,
                                            const QString &text, int groupByte)
{
    // Set and code share one 16-bit key, the set in the high byte: set 2, code 5 gives 517.
    config.customEventKeys.insert(kind, quint16(set * 256 + code));
    config.customEventTexts.insert(kind, text);
    // Zero is a usable group byte, so a negative value is what means "no group".
    if (groupByte >= 0)
        config.customEventGroups.insert(kind, quint8(groupByte));
    return *this;
}

ConsoleFixture &ConsoleFixture::user(quint16 userNumber, const QString &name,
                                     const QByteArray &keyCode)
{
    userNames.insert(userNumber, name);
    if (!keyCode.isEmpty()) {
        // A key code leads to one user here, so giving the same code to a second user moves it to
        // that user. The reverse map below holds several codes per user, which lets repeated calls
        // add further keys to one person.
        keyCodes.insert(keyCode, userNumber);
        paswdKeys.insert(userNumber, keyCode);
    }
    return *this;
}

QByteArray ConsoleFixture::paswdPayload() const
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // A single byte looks the same at any stream version, so it can precede setVersion; the maps
    // cannot, since their strings and containers must be encoded at version 12.
    out << qint8(12);
    out.setVersion(12);
    // The maps carry no names or tags in the stream, so their order is part of the format.
    out << keyCodes << paswdLevels << userNames << paswdKinds << paswdKeys;
    return payload;
}

QByteArray ConsoleFixture::configPayload() const
{
    // The index is built on a copy, which keeps this method const and leaves config as the builder
    // calls made it.
    PkuConfig record = config;
    PkuConfig::buildIndex(record);
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint8(12);
    out.setVersion(12);
    PkuConfig::write(out, record);
    return payload;
}

FixtureWriter::FixtureWriter(const QString &programFolder) : folder(programFolder) {}

void FixtureWriter::setOption(const QString &key, const QVariant &value)
{
    options.insert(key, value);
}

// Base is created first because the ini file goes inside it. Values are merged into an existing
// config.ini, where keys not set here stay.
bool FixtureWriter::writeConfigIni() const
{
    if (!QDir().mkpath(folder + QStringLiteral("/Base")))
        return false;
    QSettings ini(folder + QStringLiteral("/Base/config.ini"), QSettings::IniFormat);
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        ini.setValue(QStringLiteral("Options/") + it.key(), it.value());
    // Forces the write now, so that the status checked next covers it and the file is there for a
    // server started afterwards.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

// Three digits is a minimum width: 5 gives sPKU005.bin, while 1000 gives sPKU1000.bin.
QString FixtureWriter::planFileName(quint16 console)
{
    return QStringLiteral("sPKU%1.bin").arg(console, 3, 10, QLatin1Char('0'));
}

QString FixtureWriter::pkuFileName(quint16 number)
{
    return QStringLiteral("PKU%1.bin").arg(number, 3, 10, QLatin1Char('0'));
}

// Only the low byte of the number is used, unlike in pkuFileName: console 261 has PKU261.bin but
// PWD005.bin.
QString FixtureWriter::pwdFileName(quint16 number)
{
    return QStringLiteral("PWD%1.bin").arg(number & 0xFF, 3, 10, QLatin1Char('0'));
}

// The password file is attempted only after the configuration file was saved; a result above zero
// counts as saved.
bool FixtureWriter::writeConsole(const ConsoleFixture &console) const
{
    ensureTypes();
    const QString base = folder + QStringLiteral("/Base/");
    if (!QDir().mkpath(base))
        return false;
    return bindata::saveBinFile(base + pkuFileName(console.number), bindata::TypePkuConfig,
                                console.configPayload(), 0) > 0 &&
           bindata::saveBinFile(base + pwdFileName(console.number), bindata::TypePaswd,
                                console.paswdPayload(), 0) > 0;
}

// Replaces a file already there, and a short write counts as failure.
bool FixtureWriter::writeFile(const QString &relative, const QByteArray &bytes) const
{
    const QString path = folder + QLatin1Char('/') + relative;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

bool FixtureWriter::writePlanTitle(const QString &planFolder, const QByteArray &title) const
{
    return writeFile(QStringLiteral("Base/%1/name.txt").arg(planFolder), title);
}

bool FixtureWriter::writePlanImage(const QString &planFolder, const QByteArray &image) const
{
    return writeFile(QStringLiteral("Base/%1/image.png").arg(planFolder), image);
}

bool FixtureWriter::writePlan(const QString &planFolder, quint16 console,
                              const QByteArray &plan) const
{
    return writeFile(QStringLiteral("Base/%1/").arg(planFolder) + planFileName(console), plan);
}

bool FixtureWriter::writeKeyPhoto(const QByteArray &keyText, const QByteArray &photo) const
{
    return writeFile(QStringLiteral("Base/KEYS/") + QString::fromLatin1(keyText) +
                         QStringLiteral(".jpg"),
                     photo);
}

// Must build the same path as writeKeyPhoto. The key text is used unchanged, so the case of its
// hex digits matters where file names are case-sensitive.
QString FixtureWriter::keyPhotoPath(const QByteArray &keyText) const
{
    return folder + QStringLiteral("/Base/KEYS/") + QString::fromLatin1(keyText) +
           QStringLiteral(".jpg");
}

QString FixtureWriter::journalFolder(quint16 console) const
{
    return ZuvivEvent::journalDir(folder + QStringLiteral("/Events"), console);
}

// Succeeds only if the journal grew by exactly the number of records given, so records already
// there don't disturb the check.
bool FixtureWriter::writeJournal(quint16 console, bool alarm,
                                 const QList<JournalRecord> &records) const
{
    ZuvivEvent journal;
    journal.setJournalRoot(folder + QStringLiteral("/Events"));
    // Syncing per record is turned off to make long journals quick to write; the single flush
    // after the loop takes its place.
    journal.setSyncOnAdd(false);
    journal.openJournal(nullptr, alarm, console);
    const quint32 before = journal.getCount();
    for (const JournalRecord &record : records)
        journal.addEvent(record);
    journal.flush();
    return journal.getCount() == before + quint32(records.size());
}

// Writes to the event journal, never the alarm one. Dates rise by one from a fixed start, so no
// two records of a call share a date, but a second call starts again from the same value. A count
// of 0 adds nothing and still succeeds.
bool FixtureWriter::writeEvents(quint16 console, int count, quint8 device, quint8 unit,
                                quint8 code) const
{
    QList<JournalRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        JournalRecord record;
        record.date = 0x60000000u + quint32(i);
        record.event = code;
        record.device = device;
        record.unit = unit;
        records.append(record);
    }
    return writeJournal(console, false, records);
}

bool FixtureWriter::writeTreated(quint16 console, quint16 workstation, qint64 stamp,
                                 const QByteArray &marks) const
{
    QByteArray bytes(8, '\0');
    // Fixes the byte order whatever the host: a stamp of 1 is stored as 01 followed by seven zero
    // bytes, and the marks start at offset 8.
    qToLittleEndian<qint64>(stamp, bytes.data());
    const QString dir = journalFolder(console);
    if (!QDir().mkpath(dir))
        return false;
    // The name is appended directly, which relies on journalFolder ending with a slash.
    QFile file(dir + QStringLiteral("aTreated-%1.bin").arg(workstation, 3, 10, QLatin1Char('0')));
    bytes += marks;
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

bool FixtureWriter::copyDictionaries(const QString &from) const
{
    if (from.isEmpty())
        return false;
    const QString data = folder + QStringLiteral("/Data/");
    if (!QDir().mkpath(data))
        return false;
    for (const QString &name : {QStringLiteral("Events.bin"), QStringLiteral("Rele.bin")}) {
        // QFile::copy refuses to overwrite, so an older copy must go first; that there may be none
        // to remove doesn't matter.
        QFile::remove(data + name);
        if (!QFile::copy(from + QLatin1Char('/') + name, data + name))
            return false;
    }
    return true;
}

// Stops at the first failure and leaves what was written so far. An empty dictionary folder counts
// as success here, whereas copyDictionaries itself returns false for one.
bool FixtureWriter::writeAll(const QList<ConsoleFixture> &consoles,
                             const QString &dictionaries) const
{
    if (!QDir().mkpath(folder + QStringLiteral("/Base/Note")) || !writeConfigIni())
        return false;
    for (const ConsoleFixture &console : consoles) {
        if (!writeConsole(console))
            return false;
    }
    return dictionaries.isEmpty() || copyDictionaries(dictionaries);
}
