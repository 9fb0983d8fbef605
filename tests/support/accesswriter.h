/*
 * Keeps a complete access data set in public maps and offers small handles to fill them.
 * workstation() and op() record a name and return a handle, whose setters write back through its
 * owner pointer. Rights and key lines are added on the fixture itself, and the const payload and
 * write methods can then run repeatedly over the same data.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// Writes the access files of a program folder as the configuration program does:
// "Base/armAccess.bin" (workstations), "Base/operators.bin" (operators and rights) and
// "Base/KEYS/keys.csv" (key holders).
//
//   AccessFixture access;
//   access.workstation(1, "Пост охраны").byIdentifier("arm-1").password("secret")
//       .consoles({1, 2});
//   access.op(3, "Иванов").password("1234").profile(5);
//   access.zoneRights(5, 1, {{0x0301, 3}});
//   access.keyLine("ABC123,Петров,,,Охранник");
//   QVERIFY(access.writeAll(folder));
struct AccessFixture
{
    // The clients' digest convention: SHA-1 of the UTF-8 password.
    static QByteArray digest(const QString &password);

    // A handle is just a pointer and a number, so copies edit the same entry. Setters return a
    // reference to the handle; keep a copy rather than a reference when the chain starts from a
    // temporary.
    struct Workstation
    {
        // Not owned: the fixture must outlive the handle, and copying the fixture does not
        // redirect it.
        AccessFixture *owner;
        quint8 number;
        Workstation &byAddress(const QString &address);                                 // mode 0
        Workstation &byIdentifierAndAddress(const QString &id, const QString &address); // mode 2
        Workstation &byIdentifier(const QString &id);                                   // mode 3
        Workstation &mode(quint8 mode);
        Workstation &address(const QString &address);
        Workstation &identifier(const QString &id);
        Workstation &password(const QString &password);
        Workstation &rawDigest(const QByteArray &digest);
        Workstation &consoles(const QSet<quint8> &consoles);
        Workstation &planFolders(const QStringList &folders);
        Workstation &journalFilter(quint8 filter);
    };
    struct Operator
    {
        AccessFixture *owner;
        quint8 number;
        Operator &password(const QString &password);
        Operator &rawDigest(const QByteArray &digest);
        Operator &level(quint8 level);
        // Stores only the number; the rights tables are filled separately, with the profile as the
        // high byte of their keys.
        Operator &profile(quint8 profile);
        Operator &text(const QString &text);
    };

    Workstation workstation(quint8 number, const QString &name);
    Operator op(quint8 number, const QString &name);
    void zoneRights(quint8 profile, quint8 console, const QMap<quint16, quint8> &rights);
    void relayRights(quint8 profile, quint8 console, const QMap<quint16, quint8> &rights);
    void readerRights(quint8 profile, quint8 console, const QMap<quint16, quint8> &rights);
    // Keeps call order and duplicates; pass the line without its terminator, which writeKeys adds.
    void keyLine(const QString &line) { keyLines.append(line); }

    // Payloads (format mark first); formatMark other than 12 writes a file nobody accepts.
    QByteArray armAccessPayload(qint8 formatMark = 12) const;
    QByteArray operatorsPayload(qint8 formatMark = 12) const;

    bool writeArmAccess(const QString &programFolder, qint8 formatMark = 12) const;
    bool writeOperators(const QString &programFolder, qint8 formatMark = 12) const;
    bool writeKeys(const QString &programFolder) const;
    bool writeAll(const QString &programFolder) const;

    // A setter that was not called leaves its map without that number, and no default is written
    // in its place.
    QMap<quint8, QString> workstationNames;
    QMap<quint8, quint8> workstationModes;
    QMap<quint8, QString> workstationAddresses;
    QMap<quint8, QString> workstationIds;
    QMap<quint8, QByteArray> workstationPasswords;
    QMap<quint8, QSet<quint8>> workstationConsoles;
    QMap<quint8, QStringList> workstationPlanFolders;
    QMap<quint8, quint8> workstationJournalFilter;
    // No setter fills this map, so entries have to be inserted directly before the payload is
    // built.
    QMap<quint8, QSet<qint32>> journalFilterSets;

    QMap<quint8, QString> operatorNames;
    QMap<quint8, QByteArray> operatorPasswords;
    QMap<quint8, quint8> operatorLevels;
    QMap<quint8, quint8> operatorRightsProfile;
    QMap<quint16, QMap<quint16, quint8>> zoneRightsTable;
    QMap<quint8, QString> operatorTexts;
    QMap<quint16, QMap<quint16, quint8>> relayRightsTable;
    QMap<quint16, QMap<quint16, quint8>> readerRightsTable;

    QStringList keyLines;
};
