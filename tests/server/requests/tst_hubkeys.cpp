/*
 * Plays keys at the reader of an emulated console and checks the messages the server pushes to a
 * client that may see this console, and that another client gets none of them. present() queues
 * the event, waitFor() picks the push by its code, and decode65() turns message 65 into a KeyPush
 * for comparison. Photos are written into the rig's key folder in the middle of a test, so the
 * order of writing and presenting decides which digest is expected. Each test starts from a new
 * rig, with one known key holder and no photos.
 */
#include "tests/support/hubrig.h"

#include <QCryptographicHash>
#include <QtTest>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Everything the client got before the answer to request 5 (a marker).
QList<QByteArray> drainUntilMarker(TestClient &client)
{
    client.send(TestClient::message(5));
    QList<QByteArray> got;
    for (;;) {
        const QByteArray m = client.next();
        // An empty message also ends the collection, so a missing marker is not reported here.
        if (m.isEmpty() || quint8(m.at(0)) == 6)
            return got;
        got.append(m);
    }
}

struct KeyPush
{
    qint8 console = 0;
    qint16 reader = 0;
    QByteArray key;
    QString name;
    QByteArray digest;
    QString note, subdivision, position;
};

KeyPush decode65(const QByteArray &m)
{
    KeyPush k;
    hubrig::Reader r(m);
    // The fields carry no tags, so they must be read in exactly this order.
    r.in >> k.console >> k.reader >> k.key >> k.name >> k.digest >> k.note >> k.subdivision >>
        k.position;
    return k;
}

QByteArray md4(const QByteArray &data)
{
    // An MD4 digest is 16 bytes long, so an empty digest cannot be mistaken for that of a photo.
    return QCryptographicHash::hash(data, QCryptographicHash::Md4);
}

// The console's key code as the console reports it; the key table writes it reversed in hex.
const QByteArray petrovKey = hex("0102030405060708");
// The bytes 01 02 ... 08 reversed and written in hex. The key table, the photo's file name and
// message 65 use this form, the console's event the other.
const QByteArray petrovText = "0807060504030201";
const QByteArray strangerKey = hex("1112131415161718");
const QByteArray strangerText = "1817161514131211";

} // namespace

// Messages 65 (a key at a reader, with its holder's texts and photo digest) and 66 (where a
// key holder passed), played by the emulated console.
class TestHubKeys : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keyBringsHolderTextsAndPhotoDigest();
    void photoDigestIsTakenOncePerKey();
    void keyWithoutPhotoHasAnEmptyDigestUntilOneExists();
    void photoOutsideTheKeyFolderIsNotRead();
    void passageBringsReaderZoneAndName();

private:
    // The defaults play a key at the reader; code 32 together with a zone plays a passage instead.
    void present(const QByteArray &key, quint8 code = 28, quint16 zone = 0);
    QString photoOf(const QByteArray &keyText) const
    {
        return FixtureWriter(rig->dir.path()).keyPhotoPath(keyText);
    }
    bool writePhoto(const QByteArray &keyText, const QByteArray &photo) const
    {
        return FixtureWriter(rig->dir.path()).writeKeyPhoto(keyText, photo);
    }

    std::unique_ptr<hubrig::Rig> rig;
    std::unique_ptr<TestClient> seeing;
    std::unique_ptr<TestClient> blind;
};

void TestHubKeys::init()
{
    rig = std::make_unique<hubrig::Rig>();
    ConsoleFixture one(1);
    one.device(2, 4, 150).reader(2, 1).partition(1, "Склад");
    ConsoleFixture two(2);
    two.address(2);
    EmuConsole e1 = pollerrig::emuConsole(1);
    EmuDevice reader;
    reader.address = 2;
    reader.type = 4;
    reader.version = 150;
    reader.readers = {{1, 0x22}};
    e1.devices.insert(2, reader);
    AccessFixture access;
    access.workstation(1, "Пост 1").byIdentifier("arm-1").password("one").consoles({1});
    // This workstation is given console 2 alone, so nothing about the keys at console 1 may reach
    // it.
    access.workstation(2, "Пост 2").byIdentifier("arm-2").password("two").consoles({2});
    // The columns after the key are name, note, subdivision and position, in the order in which
    // message 65 brings them.
    access.keyLine(QString::fromLatin1(petrovText).toUpper() +
                   ",Петров,Ночная смена,Охрана,Старший");
    QVERIFY(rig->start({one, two}, {e1, pollerrig::emuConsole(2)}, access));
    // The first poll of console 1 has to be over before a test queues an event on it.
    QVERIFY(rig->waitPollFinished(1));
    seeing = rig->client("arm-1", "one");
    blind = rig->client("arm-2", "two");
    QVERIFY(seeing && blind);
}

void TestHubKeys::cleanup()
{
    // The clients are dropped before the server they are connected to.
    seeing.reset();
    blind.reset();
    rig.reset();
}

void TestHubKeys::present(const QByteArray &key, quint8 code, quint16 zone)
{
    EmuEvent event;
    event.length = 20;
    event.device = 2;
    event.unit = 1;
    // The code decides which push follows: 28 leads to message 65 and 32 to message 66.
    event.code = code;
    event.other1 = zone;
    event.key = key;
    rig->site.queueEvent(1, event);
}

void TestHubKeys::keyBringsHolderTextsAndPhotoDigest()
{
    QVERIFY(writePhoto(petrovText, "first photo"));
    present(petrovKey);
    const KeyPush k = decode65(seeing->waitFor(65, 8000));
    QCOMPARE(k.console, qint8(1));
    // The reader is packed as device * 256 + unit: device 2, unit 1 gives 0x0201.
    QCOMPARE(k.reader, qint16(0x0201));
    QCOMPARE(k.key, petrovText);
    QCOMPARE(k.name, QStringLiteral("Петров"));
    QCOMPARE(k.digest, md4("first photo"));
    QCOMPARE(k.digest.size(), 16);
    QCOMPARE(k.note, QStringLiteral("Ночная смена"));
    QCOMPARE(k.subdivision, QStringLiteral("Охрана"));
    QCOMPARE(k.position, QStringLiteral("Старший"));
    for (const QByteArray &m : drainUntilMarker(*blind))
        QVERIFY(quint8(m.at(0)) != 65);
}

void TestHubKeys::photoDigestIsTakenOncePerKey()
{
    QVERIFY(writePhoto(petrovText, "first photo"));
    present(petrovKey);
    QCOMPARE(decode65(seeing->waitFor(65, 8000)).digest, md4("first photo"));
    QVERIFY(writePhoto(petrovText, "second photo"));
    present(petrovKey);
    // The file has changed in between, yet the digest is still the first one: once taken, a key's
    // digest is kept and the photo is not read again.
    QCOMPARE(decode65(seeing->waitFor(65, 8000)).digest, md4("first photo"));
}

void TestHubKeys::keyWithoutPhotoHasAnEmptyDigestUntilOneExists()
{
    present(strangerKey);
    KeyPush k = decode65(seeing->waitFor(65, 8000));
    QCOMPARE(k.key, strangerText);
    // A missing photo gives an empty digest, and this result is not kept: after the file appears,
    // the next presentation brings its digest.
    QVERIFY(k.digest.isEmpty());
    QCOMPARE(k.name, QString()); // nobody in the key table
    QVERIFY(k.note.isEmpty() && k.subdivision.isEmpty() && k.position.isEmpty());
    QVERIFY(writePhoto(strangerText, "late photo"));
    present(strangerKey);
    QCOMPARE(decode65(seeing->waitFor(65, 8000)).digest, md4("late photo"));
}

void TestHubKeys::photoOutsideTheKeyFolderIsNotRead()
{
    // A link in the key folder that leads elsewhere is not followed.
    QVERIFY(FixtureWriter(rig->dir.path()).writeFile("secret.txt", "not a photo"));
    // The link sits exactly where the photo of this key is looked for, so the empty digest comes
    // from refusing the link and not from a missing file.
    QVERIFY(QFile::link(rig->dir.filePath("secret.txt"), photoOf(petrovText)));
    present(petrovKey);
    const KeyPush k = decode65(seeing->waitFor(65, 8000));
    // The holder's texts still arrive; a photo that is not read leaves just the digest empty.
    QCOMPARE(k.name, QStringLiteral("Петров"));
    QVERIFY(k.digest.isEmpty());
}

void TestHubKeys::passageBringsReaderZoneAndName()
{
    present(petrovKey, 32, 0x0105);
    const QByteArray m = seeing->waitFor(66, 8000);
    hubrig::Reader r(m);
    QCOMPARE(r.take<qint8>(), qint8(1));
    QCOMPARE(r.take<qint16>(), qint16(0x0201));
    // The zone comes back as it was put into the event's other1 field.
    QCOMPARE(r.take<qint16>(), qint16(0x0105));
    QCOMPARE(r.take<QString>(), QStringLiteral("Петров"));
    // Nothing may follow the name, so a field added to message 66 makes this fail.
    QVERIFY(r.atEnd());
    for (const QByteArray &b : drainUntilMarker(*blind))
        QVERIFY(quint8(b.at(0)) != 66);
    // The console's key-holder tables say the same.
    seeing->send(TestClient::message(67, qint8(1)));
    // Message 68 holds the console and two maps keyed by holder name, first to the reader and then
    // to the zone of the passage.
    hubrig::Reader table(seeing->waitFor(68));
    QCOMPARE(table.take<qint8>(), qint8(1));
    // The extra parentheses keep the comma in the map's type from splitting the macro's arguments.
    QCOMPARE((table.take<QMap<QString, qint16>>()),
             (QMap<QString, qint16>{{QStringLiteral("Петров"), qint16(0x0201)}}));
    QCOMPARE((table.take<QMap<QString, qint16>>()),
             (QMap<QString, qint16>{{QStringLiteral("Петров"), qint16(0x0105)}}));
}

QTEST_GUILESS_MAIN(TestHubKeys)
#include "tst_hubkeys.moc"
