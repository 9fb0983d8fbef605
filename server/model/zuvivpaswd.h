#pragma once

#include <QByteArray>
#include <QMap>
#include <QMultiMap>
#include <QString>
#include <QtGlobal>

class QDataStream;

// The console's users and key codes from its password file "Base/PWDnnn.bin", which the
// configuration program writes. Filled once at start-up and only read afterwards.
class ZuvivPaswd
{
public:
    static constexpr quint8 fileType = 0x87;

    // key code as the console reports it -> password number
    QMap<QByteArray, quint16> keyCodes;
    // carried: read and kept in the file's order, not interpreted by the server
    QMap<quint16, quint8> paswdLevels;
    // password number -> user name
    QMap<quint16, QString> userNames;
    QMap<quint16, quint8> paswdKinds;         // carried
    QMultiMap<quint16, QByteArray> paswdKeys; // carried: several codes per number allowed
    qint32 paswdSize = 0;                     // result of loading the file
    qint64 paswdStamp = 0;                    // the file's container stamp

    void clearTables();
    // Reads the five maps at stream version 12. A map whose stated count is larger than
    // the bytes left, or that ends early, stays empty, and so do the ones after it.
    void readTables(QDataStream &in);
};
