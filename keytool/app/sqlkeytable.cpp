#include "sqlkeytable.h"

#include "keytool/app/keycode.h"
#include "keytool/app/keytoolconstants.h"
#include "keytool/device/sqldevicetable.h"
#include "keytool/device/zuvivsql.h"

#include <QSqlQuery>
#include <QVariant>

namespace {
// BIT columns arrive as the raw bit bytes (MariaDB), as the text "1"/"0" (PostgreSQL) or as a
// number; every form is set when any of its bytes is neither 0 nor the digit 0.
bool bitSet(const QVariant &value)
{
    const QByteArray bytes = value.toByteArray();
    for (char c : bytes)
        if (c != 0 && c != '0')
            return true;
    return false;
}
} // namespace

SqlKeyTable readSqlKeyTable(SimpleSQL &sql, const QString &table)
{
    SqlKeyTable result;
    QSqlQuery query;
    query.setForwardOnly(true);
    const QString statement = QStringLiteral("SELECT * FROM %1;").arg(SqlDeviceTable::quotedTable(table));
    if (!SqlDeviceTable::execSql(sql, query, statement)) {
        result.statementFailed = true;
        return result;
    }
    while (query.next()) {
        SqlKeyRow row;
        const QString code = query.value(0).toString().trimmed().toLower();
        if (!isKeyCodeText(QStringView(code))) {
            result.error = keytool::badKeyCodeText.arg(code);
            result.rows.clear();
            return result;
        }
        row.code = code.toLatin1();
        row.level = quint8(query.value(1).toUInt());
        row.kind = quint8(query.value(2).toUInt());
        row.blocked = bitSet(query.value(3));
        row.period = bitSet(query.value(4));
        row.date1 = query.value(5).toDate();
        row.date2 = query.value(6).toDate();
        result.rows.append(row);
    }
    return result;
}
