#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

// Writes a key tool program folder as the key tool and the operator program leave it, for tests
// and sample runs:
//
//   QTemporaryDir dir;
//   KeyToolFolderWriter folder(dir.path());   // loopback addresses, free ports, serial line
//   folder.setConfigPassword("1234");          // Base/CConfig.ini: Options/configPwd digest
//   folder.setSetting("Options/portType", 3);  // any key of Base/VantrixGUI.ini
//   folder.addKeyHolder({"3a00000012345601", "Иванов И. И."});
//   folder.setLevel(5, "Склад");
//   QVERIFY(folder.writeAll());
class KeyToolFolderWriter
{
public:
    struct KeyHolder
    {
        QByteArray code; // key code text
        QString name;
        QString note;
        QString department;
        QString position;
        QString number; // personnel number
    };

    // Settings start as: converter and network peer on 127.0.0.1 with a free UDP port and a free
    // TCP port, the third pair on 127.0.0.1 with another free TCP port, connection type 0.
    explicit KeyToolFolderWriter(const QString &programFolder);

    QString programFolder() const { return folder; }
    QString settingsPath() const;      // Base/VantrixGUI.ini
    QString clientOptionsPath() const; // Base/CConfig.ini
    QString keysPath() const;          // Base/KEYS/keys.csv
    QString levelsPath() const;        // Base/KEYS/levels.csv

    void setSetting(const QString &key, const QVariant &value);
    void removeSetting(const QString &key);
    QVariant setting(const QString &key) const { return settings.value(key); }
    // Column widths of a table's settings array ("deviceTable", "keyTable", "groupTable").
    void setWidths(const QString &array, const QList<int> &widths);
    // The operator program's configuration password, stored as it stores it: Base64 of the
    // SHA-1 digest of the UTF-8 bytes; an empty password stores an empty value.
    void setConfigPassword(const QString &password);
    static QByteArray configPasswordDigest(const QString &password);
    // "Options/pwd" as the key tool stores it: Base64 of the compressed UTF-8 bytes.
    void setNetworkPassword(const QString &password);

    void addKeyHolder(const KeyHolder &holder) { holders.append(holder); }
    // A controller of the device list (Base/KEYS/PROG/devList.bin).
    void addDevice(quint8 address, quint8 type, const QString &description)
    {
        deviceTypes.insert(address, type);
        deviceDescriptions.insert(address, description);
    }
    QString deviceListPath() const; // Base/KEYS/PROG/devList.bin
    void setLevel(quint8 number, const QString &name) { levels.insert(number, name); }

    bool writeSettings() const;
    bool writeClientOptions() const; // only when a configuration password was set
    bool writeKeys() const;          // only when key holders were added
    bool writeLevels() const;        // only when levels were set
    bool writeDeviceList() const;    // only when controllers were added
    bool writeAll() const;

private:
    QString folder;
    QMap<QString, QVariant> settings;
    QMap<QString, QList<int>> widths;
    bool hasConfigPassword = false;
    QByteArray configDigest;
    QList<KeyHolder> holders;
    QMap<quint8, QString> levels;
    QMap<quint8, quint8> deviceTypes;
    QMap<quint8, QString> deviceDescriptions;
};
