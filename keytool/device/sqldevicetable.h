#pragma once

#include <QString>
#include <QStringList>

class QSqlQuery;
class SimpleSQL;

// Statements on the external device table and key tables. The table name comes from the settings
// and was checked with isSqlIdentifier; it enters every statement quoted by the driver, so that a
// reserved word works and the table keeps the letter case typed. Every other value is bound. Each
// failed statement goes to SimpleSQL::statementFailed.
namespace SqlDeviceTable {

constexpr int errorLength = 64;

// The name as an identifier of the default connection's driver, which runs every statement.
QString quotedTable(const QString &table);
// `table` is the plain name; the statements quote it.
QString createDeviceTableStatement(const QString &driver, const QString &table);
QString createKeyTableStatement(const QString &driver, const QString &table);
QString keyTableName(const QString &table, int address);

// Exact: with quoted names, "Devices" and "devices" are two tables.
bool containsTable(const QStringList &tables, const QString &name);

// Runs a prepared statement, or the text when one is given; reports a failure.
bool execSql(SimpleSQL &sql, QSqlQuery &query, const QString &text = QString());

// After every opening: creates the device table with its search row (address 0) and the key table
// of address 0 when they are missing. Each step runs even when the one before failed.
void prepareTables(SimpleSQL &sql, const QString &table);

bool devExists(SimpleSQL &sql, const QString &table, quint8 dev);
void addDev(SimpleSQL &sql, const QString &table, quint8 dev, quint8 type, quint16 ver, quint8 status,
            const QString &err = QString());
void setDevType(SimpleSQL &sql, const QString &table, quint8 dev, quint8 type, quint16 ver);
void setDevStatus(SimpleSQL &sql, const QString &table, quint8 dev, quint8 status, const QString &err = QString());

} // namespace SqlDeviceTable
