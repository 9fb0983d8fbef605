// The SQL page of the window: the settings group "SQL", the switch of the SQL mode and the
// connection state shown after every opening or failure.
#include "keytool/app/keytoolmessages.h"
#include "keytool/app/mainwindow.h"
#include "keytool/device/sqldevicetable.h"
#include "ui_mainwindow.h"

#include <QSettings>

namespace {
// Port and login have one key per database type, while name, table, host and password are shared
// by all three types.
const QString keyEnable = QStringLiteral("SQL/enable");
const QString keyType = QStringLiteral("SQL/type");
const QString keyName = QStringLiteral("SQL/name");
const QString keyTable = QStringLiteral("SQL/table");
const QString keyHost = QStringLiteral("SQL/host");
const QString keyPortMySQL = QStringLiteral("SQL/portMySQL");
const QString keyPortPostgre = QStringLiteral("SQL/portPostgre");
const QString keyPortODBC = QStringLiteral("SQL/portODBC");
const QString keyLoginMySQL = QStringLiteral("SQL/loginMySQL");
const QString keyLoginPostgre = QStringLiteral("SQL/loginPostgre");
const QString keyLoginODBC = QStringLiteral("SQL/loginODBC");
const QString keyPassword = QStringLiteral("SQL/password");

const QString stateOpen = QStringLiteral("Установлена связь с базой данных.");
const QString stateError = QStringLiteral("Ошибка.");

// Base64 of the compressed UTF-8 bytes, as older versions store it.
QByteArray storedPassword(const QString &password)
{
    // passwordFromStored undoes these steps in reverse order, so the two functions must change
    // together or stored passwords can no longer be read.
    return qCompress(password.toUtf8()).toBase64();
}

QString passwordFromStored(const QByteArray &stored)
{
    const QByteArray compressed = QByteArray::fromBase64(stored);
    // A missing setting arrives here as an empty array and means an empty password; returning
    // early keeps qUncompress from being given input without its length header.
    if (compressed.isEmpty())
        return {};
    return QString::fromUtf8(qUncompress(compressed));
}
} // namespace

// Fills the page from the settings and, when the SQL mode is on, starts the connection. The order
// matters: signals are connected before setParameters can cause any, and the remembered ports and
// logins are loaded before a type is selected, because the selection copies them into the fields.
void MainWindow::setupSqlPage()
{
    QSettings &settings = *guiSettings;
    form->comboBoxBdType->addItem(QStringLiteral("MySQL/MariaDB"), QStringLiteral("QMYSQL"));
    form->comboBoxBdType->addItem(QStringLiteral("PostgreSQL"), QStringLiteral("QPSQL"));
    form->comboBoxBdType->addItem(QStringLiteral("MS SQL Server"), QStringLiteral("QODBC"));
    // Adding the first item to an empty combo box selects it. Going back to -1 makes the later
    // selection a real change even for index 0, so that on_comboBoxBdType_currentIndexChanged runs
    // with the loaded values.
    form->comboBoxBdType->setCurrentIndex(-1);

    connect(&sql, &SimpleSQL::signalError, this, &MainWindow::onSqlError);
    connect(&sql, &SimpleSQL::signalOpen, this, &MainWindow::onSqlOpen);

    sqlPortMySQL = settings.value(keyPortMySQL, 3306).toInt();
    sqlPortPostgre = settings.value(keyPortPostgre, 5432).toInt();
    sqlPortODBC = settings.value(keyPortODBC, 1433).toInt();
    sqlLoginMySQL = settings.value(keyLoginMySQL, QStringLiteral("root")).toString();
    sqlLoginPostgre = settings.value(keyLoginPostgre, QStringLiteral("postgres")).toString();
    sqlLoginODBC = settings.value(keyLoginODBC, QStringLiteral("sa")).toString();

    // The driver name is stored rather than the index, so entries can be reordered. findData gives
    // -1 for a missing or unknown name, and the first entry is then taken.
    const int stored = form->comboBoxBdType->findData(settings.value(keyType).toString(), Qt::UserRole,
                                                      Qt::MatchExactly | Qt::MatchCaseSensitive);
    form->comboBoxBdType->setCurrentIndex(stored < 0 ? 0 : stored);

    form->lineEditBdName->setText(settings.value(keyName, QStringLiteral("vantrix")).toString());
    form->lineEditBdTable->setText(settings.value(keyTable, QStringLiteral("devices")).toString());
    form->lineEditBdHost->setText(settings.value(keyHost, QStringLiteral("localhost")).toString());
    form->lineEditBdPassword->setText(passwordFromStored(settings.value(keyPassword).toByteArray()));

    const bool enabled = settings.value(keyEnable, false).toBool();
    form->groupBoxSQL->setChecked(enabled);
    // Port and login were put into the form by the selection above, so the form already holds the
    // complete set of parameters.
    if (enabled && sqlNamesAccepted())
        sql.setParameters(form->comboBoxBdType->currentData().toString(), form->lineEditBdName->text(),
                          form->lineEditBdHost->text(), form->spinBoxBdPort->value(), form->lineEditBdLogin->text(),
                          form->lineEditBdPassword->text());
    // Message boxes are on exactly when the SQL mode is off; on_groupBoxSQL_clicked keeps the same
    // rule.
    messageBoxesEnabled = !enabled;
}

// Checks the database name, then the table name, and stops at the first that is no SQL identifier.
// It also shows the error on the page, so callers only need to return or skip the connection.
bool MainWindow::sqlNamesAccepted()
{
    for (const QString &name : {form->lineEditBdName->text(), form->lineEditBdTable->text()}) {
        if (!isSqlIdentifier(name)) {
            form->plainTextEditBdErr->setPlainText(SimpleSQL::invalidNameText(name));
            form->labelBD_state->setText(stateError);
            return false;
        }
    }
    return true;
}

// Shows the port and login last loaded or applied for the chosen type. Edits that were not applied
// are dropped: with 5432 remembered for PostgreSQL, typing 6000, switching to MySQL and back shows
// 5432 again.
void MainWindow::on_comboBoxBdType_currentIndexChanged(int index)
{
    if (index == -1)
        return;
    const QString driver = form->comboBoxBdType->currentData().toString();
    if (driver.startsWith(QLatin1String("QPSQL"))) {
        form->spinBoxBdPort->setValue(sqlPortPostgre);
        form->lineEditBdLogin->setText(sqlLoginPostgre);
    } else if (driver.startsWith(QLatin1String("QODBC"))) {
        form->spinBoxBdPort->setValue(sqlPortODBC);
        form->lineEditBdLogin->setText(sqlLoginODBC);
    } else {
        form->spinBoxBdPort->setValue(sqlPortMySQL);
        form->lineEditBdLogin->setText(sqlLoginMySQL);
    }
}

// Applies the page: checks the names, stores everything, then hands the parameters to the
// connection. A rejected name returns before anything is stored, so the settings and the
// connection parameters stay as they were.
void MainWindow::on_pushButtonBD_clicked()
{
    form->labelBD_state->clear();
    form->plainTextEditBdErr->clear();
    if (!sqlNamesAccepted())
        return;
    QSettings &settings = *guiSettings;
    const QString driver = form->comboBoxBdType->currentData().toString();
    const int port = form->spinBoxBdPort->value();
    const QString login = form->lineEditBdLogin->text();
    // The members are updated along with the settings because the type switch reads only the
    // members; otherwise it would bring back the old port and login until the next start.
    if (driver.startsWith(QLatin1String("QPSQL"))) {
        sqlPortPostgre = port;
        sqlLoginPostgre = login;
        settings.setValue(keyPortPostgre, port);
        settings.setValue(keyLoginPostgre, login);
    } else if (driver.startsWith(QLatin1String("QODBC"))) {
        sqlPortODBC = port;
        sqlLoginODBC = login;
        settings.setValue(keyPortODBC, port);
        settings.setValue(keyLoginODBC, login);
    } else {
        sqlPortMySQL = port;
        sqlLoginMySQL = login;
        settings.setValue(keyPortMySQL, port);
        settings.setValue(keyLoginMySQL, login);
    }
    settings.setValue(keyType, driver);
    settings.setValue(keyName, form->lineEditBdName->text());
    settings.setValue(keyTable, form->lineEditBdTable->text());
    settings.setValue(keyHost, form->lineEditBdHost->text());
    settings.setValue(keyPassword, storedPassword(form->lineEditBdPassword->text()));
    writeSettings();
    sql.setParameters(driver, form->lineEditBdName->text(), form->lineEditBdHost->text(), port, login,
                      form->lineEditBdPassword->text());
}

// Runs on a user's click only, as setChecked in setupSqlPage does not emit clicked. Checking the
// box just saves the mode and silences message boxes; the parameters are passed on by
// on_pushButtonBD_clicked or at the next start.
void MainWindow::on_groupBoxSQL_clicked(bool checked)
{
    messageBoxesEnabled = !checked;
    guiSettings->setValue(keyEnable, checked);
    writeSettings();
    if (!checked) {
        form->labelBD_state->clear();
        form->plainTextEditBdErr->clear();
        sql.stopWatcher();
        if (sqlTimer != 0)
            killTimer(sqlTimer);
        // Zero stands for no timer. Without this reset onSqlOpen would take the killed timer for a
        // running one and never start scanning again.
        sqlTimer = 0;
    }
}

// Runs after every opening, including a reopening after a failure, so it clears the old error text
// and prepares the tables each time, but starts the scan timer only once.
void MainWindow::onSqlOpen()
{
    form->plainTextEditBdErr->clear();
    form->labelBD_state->setText(stateOpen);
    const QString table = form->lineEditBdTable->text();
    // The page's table field may have been edited since the last application.
    if (isSqlIdentifier(table))
        SqlDeviceTable::prepareTables(sql, table);
    // A reopening keeps the timer that runs.
    if (sqlTimer == 0)
        sqlTimer = startTimer(sqlScanInterval, Qt::CoarseTimer);
}

// Changes only what the page shows; the scan timer keeps running, and the text stays until the
// next opening, apply or switching off.
void MainWindow::onSqlError(QString text)
{
    form->plainTextEditBdErr->setPlainText(text);
    form->labelBD_state->setText(stateError);
}
