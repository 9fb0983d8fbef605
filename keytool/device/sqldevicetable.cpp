/*
 * Builds and runs the SQL for a table of device rows and the key tables named after it. Values are
 * bound as parameters; a table name cannot be bound, so quotedTable has the driver of the default
 * connection quote it before it enters the text. The two setters look for the row first and insert
 * it when it is missing, so callers need not create it. Failed statements are reported to
 * SimpleSQL; the functions that return nothing give their caller no sign of them.
 */
#include "sqldevicetable.h"

#include "zuvivsql.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace SqlDeviceTable {

namespace {
// An empty text is stored as an empty error, not as NULL.
QString errorValue(const QString &err)
{
    // The error column is limited in length, and PostgreSQL refuses a text that is too long
    // instead of cutting it.
    return err.isEmpty() ? QStringLiteral("") : err.left(errorLength);
}

// A statement that cannot be prepared is reported with its own error: executed anyway, the
// PostgreSQL driver would report a meaningless one instead.
bool prepared(SimpleSQL &sql, QSqlQuery &query, const QString &text)
{
    if (query.prepare(text))
        return true;
    sql.statementFailed(query.lastError(), text);
    return false;
}

bool mysqlDialect(const QString &driver)
{
    return driver == QLatin1String("QMYSQL");
}
} // namespace

QString quotedTable(const QString &table)
{
    // The false keeps this from opening a closed connection: only its driver is needed.
    const QSqlDatabase db = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    // PostgreSQL folds unquoted names to lower case. Quoted, the name keeps its case, which the
    // case-sensitive search in containsTable depends on.
    return db.driver()->escapeIdentifier(table, QSqlDriver::TableName);
}

QString createDeviceTableStatement(const QString &driver, const QString &table)
{
    if (mysqlDialect(driver))
        return QStringLiteral(
                   "CREATE TABLE %1 (address TINYINT UNSIGNED COMMENT 'Адрес прибора', type TINYINT UNSIGNED COMMENT "
                   "'Тип прибора', version SMALLINT COMMENT 'Версия прибора', status TINYINT UNSIGNED COMMENT "
                   "'0:обновлено; 1:обновить; 2:в процессе; 3:ошибка', error VARCHAR(64) COMMENT 'Ошибка в процессе "
                   "обновления') COLLATE='utf8_general_ci';")
            .arg(quotedTable(table));
    // PostgreSQL has neither TINYINT nor unsigned integers; SMALLINT holds the full 0 to 255 of an
    // address.
    return QStringLiteral(
               "CREATE TABLE %1 (address SMALLINT, type SMALLINT, version SMALLINT, status SMALLINT, error VARCHAR(64));")
        .arg(quotedTable(table));
}

QString createKeyTableStatement(const QString &driver, const QString &table)
{
    if (mysqlDialect(driver))
        return QStringLiteral(
                   "CREATE TABLE %1 (code CHAR(16) COMMENT 'Код ключа', level TINYINT UNSIGNED COMMENT 'Уровень "
                   "доступа', type TINYINT UNSIGNED COMMENT 'Тип ключа: основной, мастер, и т.д.', blocked BIT COMMENT "
                   "'Заблокирован ли ключ', period BIT COMMENT 'Период действия ключа', date1 DATE COMMENT 'Дата "
                   "начала периода', date2 DATE COMMENT 'Дата окончания периода');")
            .arg(quotedTable(table));
    return QStringLiteral("CREATE TABLE %1 (code CHAR(16), level SMALLINT, type SMALLINT, blocked BIT, period BIT, "
                          "date1 DATE, date2 DATE);")
        .arg(quotedTable(table));
}

QString keyTableName(const QString &table, int address)
{
    // The address follows without a separator: table "dev" and address 5 give "dev5".
    return table + QString::number(address);
}

bool containsTable(const QStringList &tables, const QString &name)
{
    return tables.contains(name, Qt::CaseSensitive);
}

bool execSql(SimpleSQL &sql, QSqlQuery &query, const QString &text)
{
    // An empty text means that the caller has prepared the query and bound its values; any other
    // text is run as it stands.
    const bool ok = text.isEmpty() ? query.exec() : query.exec(text);
    if (!ok)
        sql.statementFailed(query.lastError(), text.isEmpty() ? query.lastQuery() : text);
    return ok;
}

void prepareTables(SimpleSQL &sql, const QString &table)
{
    const QStringList tables = sql.tables();
    if (!containsTable(tables, table)) {
        QSqlQuery query;
        execSql(sql, query, createDeviceTableStatement(sql.driverName(), table));
        // Row 0 stands for the line search, not for a controller: the scan starts a search when
        // its status becomes 1. It begins with status 0, so creating the table requests nothing.
        addDev(sql, table, 0, 0, 0, 0);
    }
    // Only address 0 gets its key table here. For a controller whose own key table is missing, the
    // scan marks the request failed.
    const QString keyTable = keyTableName(table, 0);
    if (!containsTable(tables, keyTable)) {
        QSqlQuery query;
        execSql(sql, query, createKeyTableStatement(sql.driverName(), keyTable));
    }
}

bool devExists(SimpleSQL &sql, const QString &table, quint8 dev)
{
    QSqlQuery query;
    if (!prepared(sql, query, QStringLiteral("SELECT address FROM %1 WHERE address = ?;").arg(quotedTable(table))))
        return false;
    query.addBindValue(int(dev));
    // False means either no such row or a failed statement; the caller cannot tell them apart.
    return execSql(sql, query) && query.next();
}

void addDev(SimpleSQL &sql, const QString &table, quint8 dev, quint8 type, quint16 ver, quint8 status,
            const QString &err)
{
    QSqlQuery query;
    if (!prepared(sql, query,
                  QStringLiteral("INSERT INTO %1 (address, type, version, status, error) VALUES (?, ?, ?, ?, ?);")
                      .arg(quotedTable(table))))
        return;
    query.addBindValue(int(dev));
    query.addBindValue(int(type));
    // The column is a signed 16-bit SMALLINT, so versions above 32767 are stored as negative
    // numbers: 40000 becomes -25536. A reader gets the version back by converting to quint16.
    query.addBindValue(int(qint16(ver)));
    query.addBindValue(int(status));
    query.addBindValue(errorValue(err));
    execSql(sql, query);
}

void setDevType(SimpleSQL &sql, const QString &table, quint8 dev, quint8 type, quint16 ver)
{
    if (!devExists(sql, table, dev)) {
        // Status 0 keeps a newly added device from looking like a request to the scan.
        addDev(sql, table, dev, type, ver, 0);
        return;
    }
    QSqlQuery query;
    // Status and error are left alone, so learning a device's type does not disturb a request that
    // is waiting or running.
    if (!prepared(sql, query,
                  QStringLiteral("UPDATE %1 SET type = ?, version = ? WHERE address = ?;").arg(quotedTable(table))))
        return;
    query.addBindValue(int(type));
    query.addBindValue(int(qint16(ver)));
    query.addBindValue(int(dev));
    execSql(sql, query);
}

void setDevStatus(SimpleSQL &sql, const QString &table, quint8 dev, quint8 status, const QString &err)
{
    const QString cut = errorValue(err);
    if (!devExists(sql, table, dev)) {
        // Type and version stay 0 until setDevType fills them in.
        addDev(sql, table, dev, 0, 0, status, cut);
        return;
    }
    QSqlQuery query;
    // The error is written along with every status, so a status set with an empty text also clears
    // the message of an earlier failure.
    if (!prepared(sql, query,
                  QStringLiteral("UPDATE %1 SET status = ?, error = ? WHERE address = ?;").arg(quotedTable(table))))
        return;
    query.addBindValue(int(status));
    query.addBindValue(cut);
    query.addBindValue(int(dev));
    execSql(sql, query);
}

} // namespace SqlDeviceTable
