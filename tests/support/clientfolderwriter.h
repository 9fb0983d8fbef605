#pragma once

#include "tests/support/fixturewriter.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

// Writes an operator program's folder, for tests, benchmarks and the sample run:
//
//   QTemporaryDir dir;
//   ClientFolderWriter client(dir.path());
//   client.server(1, "Сервер1", "127.0.0.1", 54321, "arm-password");
//   client.setOption("Options/ShowTabLogin", false);     // Base/CConfig.ini
//   client.setGuiValue("tabDuty", 2);                      // Base/CConfigGUI.ini
//   client.sound(3, "alarm.wav").wav("alarm.wav", 200);    // "Sound" array, Sound/alarm.wav
//   client.reasons({"Ложная тревога"});                    // Data/reasons.txt
//   client.cachedConsole(1, ConsoleFixture(2));            // Cache/Base/PKU001-002.bin
//   QVERIFY(client.writeAll());                            // and the dictionaries
class ClientFolderWriter
{
public:
    explicit ClientFolderWriter(const QString &programFolder);

    QString programFolder() const { return folder; }
    QString optionsPath() const;    // Base/CConfig.ini
    QString guiPath() const;        // Base/CConfigGUI.ini
    QString serverListPath() const; // Base/CConfig.bin

    // The clients' digest convention: SHA-1 of the UTF-8 password.
    static QByteArray digest(const QString &password);

    // A server of the list; an empty password stores no digest.
    ClientFolderWriter &server(quint8 number, const QString &description, const QString &address,
                               quint16 port, const QString &password = {});
    ClientFolderWriter &autoLogin(const QString &operatorPassword);
    // The payload of the server list (format mark first) and the whole container.
    QByteArray serverListPayload(qint8 formatMark = 12) const;
    bool writeServerList(qint8 formatMark = 12) const;

    ClientFolderWriter &setOption(const QString &key, const QVariant &value);
    ClientFolderWriter &setGuiValue(const QString &key, const QVariant &value);
    // An element of the "Sound" array (kept in the order given, duplicates too).
    ClientFolderWriter &sound(int code, const QString &file);
    // Column widths of one of the window-state arrays ("tableEvents", ...).
    ClientFolderWriter &widths(const QString &array, const QList<int> &widths);
    bool writeSettings() const;

    // Data/reasons.txt and Data/measures.txt, one line each.
    bool reasons(const QStringList &lines) const;
    bool measures(const QStringList &lines) const;
    // A mono 8-bit 8 kHz WAV tone of the given length in Sound/<name>.
    ClientFolderWriter &wav(const QString &name, int milliseconds);
    static QByteArray wavTone(int milliseconds);
    // Cache/Base/PKUsss-ccc.bin: the console's configuration as the server would send it.
    ClientFolderWriter &cachedConsole(quint8 server, const ConsoleFixture &console,
                                      qint64 stamp = 1);
    static QString cachedConsoleName(quint8 server, quint16 console);
    // A file below the program folder (its folders are made).
    bool writeFile(const QString &relative, const QByteArray &bytes) const;
    bool copyDictionaries(const QString &from = FixtureWriter::defaultDictionaryFolder()) const;

    // Settings, server list (when servers or auto-login were given), sounds, cached consoles
    // and dictionaries.
    bool writeAll(const QString &dictionaries = FixtureWriter::defaultDictionaryFolder()) const;

    QMap<quint8, QString> descriptions;
    QMap<quint8, QString> addresses;
    QMap<quint8, quint16> ports;
    QMap<quint8, QByteArray> passwordDigests;
    QByteArray autoLoginDigest;

private:
    QString folder;
    bool listGiven = false;
    QList<QPair<QString, QVariant>> options;
    QList<QPair<QString, QVariant>> guiValues;
    QList<QPair<int, QString>> sounds;
    QMap<QString, QList<int>> widthArrays;
    QMap<QString, int> wavFiles;
    QList<QPair<QString, QByteArray>> consoles;
    QList<qint64> consoleStamps;
};
