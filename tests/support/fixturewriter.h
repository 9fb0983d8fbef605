#pragma once

#include "server/journal/zuvivievent.h"
#include "server/model/pkuconfig.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QString>
#include <QVariant>

// Writes a program folder as the separate configuration program would, for tests and the
// sample run:
//
//   QTemporaryDir dir;
//   FixtureWriter folder(dir.path());
//   ConsoleFixture pku(5);                       // console 5 -> Base/PKU005.bin, PWD005.bin
//   pku.udp(40001)                              // port type 1 on 127.0.0.1:40001
//       .device(3, 4, 210, "С2000-4 вход")      // address, type, firmware version, text
//       .zone(3, 1, "Дверь", 1).relay(3, 1, "Сирена").reader(3, 1, "Считыватель")
//       .partition(1, "Склад").user(7, "Иванов", QByteArray::fromHex("01020304050607c8"));
//   folder.setOption("hysteresisADC", 3);        // Options/... of Base/config.ini
//   QVERIFY(folder.writeAll({pku}));             // config.ini, PKU/PWD files, dictionaries
//
// Anything the builder does not cover can be set on ConsoleFixture::config directly.
struct ConsoleFixture
{
    explicit ConsoleFixture(quint16 number);

    // Link (port type and its fields). The console address on its line defaults to 1.
    ConsoleFixture &serial(const QString &port, qint32 speed = 9600);           // type 0
    ConsoleFixture &udp(quint16 port, const QString &ip = "127.0.0.1");         // type 1
    ConsoleFixture &udpBare(quint16 port, const QString &ip = "127.0.0.1");     // type 2
    ConsoleFixture &tcpClient(quint16 port, const QString &host = "127.0.0.1"); // type 3
    ConsoleFixture &tcpServer(quint16 port, const QString &peer = "127.0.0.1"); // type 4
    ConsoleFixture &tcpServerAnyPeer(quint16 port);                             // type 5
    ConsoleFixture &address(quint8 pkuAddress);
    ConsoleFixture &version(quint16 pkuVersion); // default 205 (С2000М)
    ConsoleFixture &description(const QString &text);

    // A device on the console's line; part != 0 puts it in a partition (devicePart).
    ConsoleFixture &device(quint8 address, quint8 type, quint16 version, const QString &text = {},
                           quint16 part = 0);
    // Elements of a device (the device must be added first or is added with type 0).
    ConsoleFixture &zone(quint8 device, quint8 number, const QString &text = {}, quint16 part = 0);
    ConsoleFixture &exit(quint8 device, quint8 number, quint16 part = 0);
    ConsoleFixture &relay(quint8 device, quint8 number, const QString &text = {});
    ConsoleFixture &reader(quint8 device, quint8 number, const QString &text = {});
    ConsoleFixture &partition(quint16 number, const QString &text);
    ConsoleFixture &partitionGroup(quint16 number, const QList<quint16> &parts);
    // A custom event kind: the console names event `code` of event set `set` itself.
    ConsoleFixture &customEvent(quint8 kind, quint8 set, quint8 code, const QString &text,
                                int groupByte = -1);
    // A user (password number -> name), optionally with a key code as the console reports it.
    ConsoleFixture &user(quint16 number, const QString &name, const QByteArray &keyCode = {});

    // Payload of "PWDnnn.bin" (leading 12, then the five maps at stream version 12).
    QByteArray paswdPayload() const;
    // Payload of "PKUnnn.bin" (leading 12, then the record at stream version 12).
    QByteArray configPayload() const;

    quint16 number;
    PkuConfig config;
    QMap<QByteArray, quint16> keyCodes;
    QMap<quint16, quint8> paswdLevels;
    QMap<quint16, QString> userNames;
    QMap<quint16, quint8> paswdKinds;
    QMultiMap<quint16, QByteArray> paswdKeys;
};

class FixtureWriter
{
public:
    explicit FixtureWriter(const QString &programFolder);

    QString programFolder() const { return folder; }

    // "Options/<key>" of Base/config.ini.
    void setOption(const QString &key, const QVariant &value);
    bool writeConfigIni() const;
    // Base/PKUnnn.bin and Base/PWDnnn.bin of the console.
    bool writeConsole(const ConsoleFixture &console) const;
    // Data/Events.bin and Data/Rele.bin copied from a folder (default: the build's
    // generated dictionaries when the test has them).
    bool copyDictionaries(const QString &from = defaultDictionaryFolder()) const;
    // All of the above; also creates Base/Note. An empty dictionaries folder writes none
    // (for tests of a missing dictionary).
    bool writeAll(const QList<ConsoleFixture> &consoles,
                  const QString &dictionaries = defaultDictionaryFolder()) const;

    // Any file below the program folder (its folders are made).
    bool writeFile(const QString &relative, const QByteArray &bytes) const;

    // A workstation's plan folder Base/<name>/: its title ("name.txt"), its image
    // ("image.png") and a console's plan ("sPKUnnn.bin"), each written on its own so a
    // test can leave any of them out.
    bool writePlanTitle(const QString &planFolder, const QByteArray &title) const;
    bool writePlanImage(const QString &planFolder, const QByteArray &image) const;
    bool writePlan(const QString &planFolder, quint16 console, const QByteArray &plan) const;
    // Photo of a key holder: Base/KEYS/<key text>.jpg (the key code as hex text).
    bool writeKeyPhoto(const QByteArray &keyText, const QByteArray &photo) const;
    QString keyPhotoPath(const QByteArray &keyText) const;

    // Records appended to a console's event or alarm journal below Events/, through the
    // journal's own classes, before the server starts (added to what is there).
    bool writeJournal(quint16 console, bool alarm, const QList<JournalRecord> &records) const;
    // count events of one address with ascending dates, for long transfers.
    bool writeEvents(quint16 console, int count, quint8 device, quint8 unit,
                     quint8 code = 3) const;
    // A workstation's treated marks of a console's alarms: "Treated-nnn.bin" beside the alarm
    // journal, the stamp (8 bytes) followed by one byte of marks per alarm.
    bool writeTreated(quint16 console, quint16 workstation, qint64 stamp,
                      const QByteArray &marks) const;
    // Folder of a console's journals ("Events/[Axxx-]Pnnn/").
    QString journalFolder(quint16 console) const;

    static QString planFileName(quint16 console); // "sPKU005.bin"
    static QString pkuFileName(quint16 number); // "PKU005.bin"
    static QString pwdFileName(quint16 number); // "PWD005.bin"

    static QString defaultDictionaryFolder()
    {
#ifdef MORV_DATA_DIR
        return QStringLiteral(MORV_DATA_DIR);
#else
        return {};
#endif
    }

private:
    QString folder;
    QMap<QString, QVariant> options;
};
