#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

class SimpleSQL;

// One row of a controller's key table in the external database.
struct SqlKeyRow
{
    QByteArray code; // key code text: trimmed of CHAR(16)'s padding, lower case
    quint8 level = 0;
    quint8 kind = 0;
    bool blocked = false;
    bool period = false;
    QDate date1;
    QDate date2;
};

struct SqlKeyTable
{
    bool statementFailed = false; // reported to SimpleSQL: the request keeps its state
    QString error;                // a code that is no key code text: nothing may be programmed
    QList<SqlKeyRow> rows;
    bool ok() const { return !statementFailed && error.isEmpty(); }
};

// Reads the whole key table before anything of the controller changes, so that a bad row cannot
// leave a partial key set (which would delete keys from the controller).
SqlKeyTable readSqlKeyTable(SimpleSQL &sql, const QString &table);
