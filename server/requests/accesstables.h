#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// Who may use the server: the workstations of "Base/armAccess.bin", the operators of
// "Base/operators.bin" and the key holders of "Base/KEYS/keys.csv". Filled once at start-up
// and only read afterwards.
struct AccessTables
{
    using RightsMap =
        QMap<quint16, QMap<quint16, quint8>>; // profile * 256 + console -> item -> bits

    QMap<quint8, QString> workstationNames;
    QMap<quint8, quint8> workstationModes;
    QMap<quint8, QHostAddress> workstationAddresses;
    QMap<QString, quint8> workstationIds;
    QMap<quint8, QByteArray> workstationPasswords;
    QMap<quint8, QSet<quint8>> workstationConsoles;
    QMap<quint8, QStringList> workstationPlanFolders;
    QMap<quint8, quint8> workstationJournalFilter;
    QMap<quint8, QSet<qint32>> journalFilterSets;

    QMap<quint8, QString> operatorNames;
    QMap<quint8, QByteArray> operatorPasswords;
    QMap<quint8, quint8> operatorLevels;
    QMap<quint8, quint8> operatorRightsProfile;
    RightsMap zoneRights;
    QMap<quint8, QString> operatorTexts;
    RightsMap relayRights;
    RightsMap readerRights;

    QMap<QByteArray, QString> keyHolderNames;
    QMap<QByteArray, QString> keyHolderNotes;
    QMap<QByteArray, QString> keyHolderSubdivisions;
    QMap<QByteArray, QString> keyHolderPositions;

    // Resolves a workstation address given as text: an IP address as it stands, else the first
    // address a (blocking) host look-up returns; null when neither works.
    using Resolver = QHostAddress (*)(const QString &text);
    static QHostAddress resolveAddress(const QString &text);

    // Each reads one payload (format mark first). Damage ends the reading: what was read before
    // it stays, the rest stays empty. False when the payload is not format 12 or was damaged.
    bool readWorkstations(const QByteArray &payload, Resolver resolve = &resolveAddress);
    bool readOperators(const QByteArray &payload);
    void readKeyHolders(const QByteArray &csvText);

    // Loads the three files of the program folder; a missing or unreadable file leaves its
    // tables empty. Reports every workstation and operator without a password digest.
    void load(const QString &programFolder, Resolver resolve = &resolveAddress);

    // Splits one keys.csv line (white space already collapsed) into its fields.
    static QStringList splitCsvLine(const QString &line);
};
