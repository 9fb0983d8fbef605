// The window's SQL page: the settings group "SQL", the per-type port and user name, the checked
// names, the stored password, the switch, and the state shown against a real PostgreSQL server.
#include "keytool/app/keytoolmessages.h"
#include "keytool/app/mainwindow.h"
#include "server/service/messagehandler.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/keytool/support/keytoolfixtures.h"
#include "tests/support/screenshot.h"
#include "tests/support/sqlservers.h"
#include "ui_mainwindow.h"

#include <QSqlQuery>
#include <QtTest>

#include <memory>

class TestSqlPage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    std::unique_ptr<keytoolfixtures::ProgramFolder> folder;
    QList<QString> boxes;
    PostgresTestServer postgres;

    // Must run before the window is built, since the constructor reads these values. The keys are
    // full paths such as "SQL/enable".
    void writeSqlSettings(const QMap<QString, QVariant> &values)
    {
        QSettings settings(MainWindow::settingsPath(), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        // Puts the values into the file now instead of at some later time.
        settings.sync();
    }

    // QSettings cannot be copied; returning it by value works because C++17 builds the result
    // directly in the caller.
    QSettings stored() const { return QSettings(MainWindow::settingsPath(), QSettings::IniFormat); }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        useOwnTempFolder(tmp);
        setMessageBoxHook([this](QMessageBox::Icon, QWidget *, const QString &title, const QString &text) {
            boxes.append(title + ": " + text);
        });
        QVERIFY2(postgres.start(), qPrintable(postgres.errorText()));
    }

    void init()
    {
        folder = std::make_unique<keytoolfixtures::ProgramFolder>();
        QVERIFY(folder->isValid());
        boxes.clear();
        // The flag is global, so a window of an earlier test may have left it false.
        messageBoxesEnabled = true;
    }

    void cleanup()
    {
        folder.reset();
        messageBoxesEnabled = true;
    }

    void freshInstallationShowsEachTypesDefaults()
    {
        MainWindow window;
        Ui::MainWindow *form = window.form;
        QCOMPARE(form->comboBoxBdType->count(), 3);
        QCOMPARE(form->comboBoxBdType->currentIndex(), 0);
        QCOMPARE(form->comboBoxBdType->currentData().toString(), QStringLiteral("QMYSQL"));
        QCOMPARE(form->spinBoxBdPort->value(), 3306);
        QCOMPARE(form->lineEditBdLogin->text(), QStringLiteral("root"));
        QCOMPARE(form->lineEditBdName->text(), QStringLiteral("vantrix"));
        QCOMPARE(form->lineEditBdTable->text(), QStringLiteral("devices"));
        QCOMPARE(form->lineEditBdHost->text(), QStringLiteral("localhost"));
        QVERIFY(!form->groupBoxSQL->isChecked());
        QVERIFY(!window.sql.isWatching());
        // With the SQL mode off, message boxes stay allowed.
        QVERIFY(messageBoxesEnabled);

        // Choosing a type is enough to change port and user name; nothing has to be applied.
        form->comboBoxBdType->setCurrentIndex(1);
        QCOMPARE(form->spinBoxBdPort->value(), 5432);
        QCOMPARE(form->lineEditBdLogin->text(), QStringLiteral("postgres"));
        form->comboBoxBdType->setCurrentIndex(2);
        QCOMPARE(form->spinBoxBdPort->value(), 1433);
        QCOMPARE(form->lineEditBdLogin->text(), QStringLiteral("sa"));
    }

    void applyingKeepsOtherTypesAndStoresPasswordOwnerOnly()
    {
        {
            MainWindow window;
            Ui::MainWindow *form = window.form;
            // setChecked() does not emit clicked(), so it is the press of the apply button below
            // that starts the watching.
            form->groupBoxSQL->setChecked(true);
            form->comboBoxBdType->setCurrentIndex(2);
            form->spinBoxBdPort->setValue(1500);
            form->lineEditBdLogin->setText(QStringLiteral("operator"));
            form->lineEditBdHost->setText(QStringLiteral("127.0.0.1"));
            // Besides Cyrillic letters the password holds "}", ";" and a blank; the first two have
            // a meaning in ODBC connection strings.
            form->lineEditBdPassword->setText(QStringLiteral("пароль}; x"));
            QTest::mouseClick(form->pushButtonBD, Qt::LeftButton);
            QVERIFY(window.sql.isWatching());
            // Type 0 still shows its own defaults, not 1500 and "operator". This choice is not
            // applied, so the file must keep QODBC as the type.
            form->comboBoxBdType->setCurrentIndex(0);
            QCOMPARE(form->spinBoxBdPort->value(), 3306);
            QCOMPARE(form->lineEditBdLogin->text(), QStringLiteral("root"));
        }
        QSettings settings = stored();
        QCOMPARE(settings.value("SQL/portODBC").toInt(), 1500);
        QCOMPARE(settings.value("SQL/loginODBC").toString(), QStringLiteral("operator"));
        // Values of types that were merely shown, or not touched at all, must not get into the
        // file.
        for (const char *key : {"SQL/portMySQL", "SQL/loginMySQL", "SQL/portPostgre", "SQL/loginPostgre"})
            QVERIFY2(!settings.contains(key), key);
        QCOMPARE(settings.value("SQL/type").toString(), QStringLiteral("QODBC"));
        const QByteArray password = settings.value("SQL/password").toByteArray();
        // Undoes the two layers in reverse order, Base64 first and then the compression.
        QCOMPARE(qUncompress(QByteArray::fromBase64(password)), QStringLiteral("пароль}; x").toUtf8());
        // Owner, group and others' bits only: 0600.
        QCOMPARE(QFile::permissions(MainWindow::settingsPath()) & QFileDevice::Permissions(0x7077),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // The new window opens with the applied type and its port, not with the type selected
        // last.
        MainWindow again;
        QCOMPARE(again.form->comboBoxBdType->currentData().toString(), QStringLiteral("QODBC"));
        QCOMPARE(again.form->spinBoxBdPort->value(), 1500);
        QCOMPARE(again.form->lineEditBdPassword->text(), QStringLiteral("пароль}; x"));
    }

    void refusesBadNames_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("table");
        QTest::newRow("table with statement") << "vantrix" << "dev;drop";
        QTest::newRow("table digit first") << "vantrix" << "1dev";
        QTest::newRow("table blank") << "vantrix" << "dev table";
        // Made of plain letters, so only the length can be at fault.
        QTest::newRow("table 61 characters") << "vantrix" << QString(61, 'd');
        QTest::newRow("table empty") << "vantrix" << "";
        // The table name is good here, which shows that the database name is checked by itself.
        QTest::newRow("database with statement") << "v;drop" << "devices";
    }

    void refusesBadNames()
    {
        QFETCH(QString, database);
        QFETCH(QString, table);
        {
            MainWindow window;
            Ui::MainWindow *form = window.form;
            form->groupBoxSQL->setChecked(true);
            form->lineEditBdName->setText(database);
            form->lineEditBdTable->setText(table);
            QTest::mouseClick(form->pushButtonBD, Qt::LeftButton);
            QCOMPARE(form->labelBD_state->text(), QStringLiteral("Ошибка."));
            QVERIFY(!form->plainTextEditBdErr->toPlainText().isEmpty());
            QVERIFY(!window.sql.isWatching());
            // The names are checked before anything is saved, so a refused entry leaves no table
            // name in the file.
            QVERIFY(!stored().contains("SQL/table"));
        }
        // Refused at start as well.
        writeSqlSettings({{"SQL/enable", true}, {"SQL/name", database}, {"SQL/table", table}});
        // The names came into the file past the form, so the constructor has to check them itself
        // before it starts watching.
        MainWindow window;
        QCOMPARE(window.form->labelBD_state->text(), QStringLiteral("Ошибка."));
        QVERIFY(!window.sql.isWatching());
    }

    void connectsAtStartAndSwitchesOff()
    {
        writeSqlSettings({{"SQL/enable", true},
                          {"SQL/type", "QPSQL"},
                          {"SQL/name", "pagebase"},
                          {"SQL/table", "Devices"},
                          {"SQL/host", "127.0.0.1"},
                          {"SQL/portPostgre", postgres.port()},
                          {"SQL/loginPostgre", postgres.login()},
                          {"SQL/password", qCompress(postgres.password().toUtf8()).toBase64()}});
        MainWindow window;
        Ui::MainWindow *form = window.form;
        QVERIFY(form->groupBoxSQL->isChecked());
        // In the SQL mode errors go to the page and the logs, so boxes are off as soon as the
        // window exists.
        QVERIFY(!messageBoxesEnabled);
        QCOMPARE(form->spinBoxBdPort->value(), int(postgres.port()));
        QTRY_COMPARE_WITH_TIMEOUT(form->labelBD_state->text(), QStringLiteral("Установлена связь с базой данных."),
                                  20000);
        QVERIFY(form->plainTextEditBdErr->toPlainText().isEmpty());
        {
            // The block ends the query before the connection is closed further down. PostgreSQL
            // folds unquoted names to lower case, so the quotes are needed to reach "Devices" and
            // not "devices".
            QSqlQuery query;
            // Made with the case typed.
            QVERIFY(query.exec(QStringLiteral("SELECT address, status FROM \"Devices\";")));
            // The table has to hold exactly one row, with address 0.
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toInt(), 0);
            QVERIFY(!query.next());
        }
        // The table of address 0 is named by adding the number to the typed name, again with its
        // case kept.
        QVERIFY(window.sql.tables().contains(QStringLiteral("Devices0")));
        QVERIFY(!window.sql.tables().contains(QStringLiteral("devices0")));
        window.resize(1447, 891);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        form->stackedWidget->setCurrentIndex(1);
        form->tabWidget->setCurrentIndex(3);
        // Lets the change of page and tab be laid out before the picture is taken.
        QCoreApplication::processEvents();
        QVERIFY(!morvtest::saveScreenshot(&window, "keytool", "sql-page-connected").isEmpty());

        form->groupBoxSQL->setChecked(false);
        // The slot is called by name because setChecked() emits toggled() but not clicked(), to
        // which this slot belongs.
        QMetaObject::invokeMethod(&window, "on_groupBoxSQL_clicked", Q_ARG(bool, false));
        QVERIFY(!window.sql.isWatching());
        QVERIFY(window.sql.tables().isEmpty());
        QVERIFY(form->labelBD_state->text().isEmpty());
        QVERIFY(messageBoxesEnabled);
        // Switching off is stored at once, without the apply button.
        QCOMPARE(stored().value("SQL/enable").toBool(), false);
        QVERIFY(boxes.isEmpty());
    }

    void unreachableServerAtStartShowsErrorWithoutBox()
    {
        // Nothing is expected to listen on port 1025. Database and table names are left to their
        // defaults.
        writeSqlSettings({{"SQL/enable", true},
                          {"SQL/type", "QPSQL"},
                          {"SQL/host", "127.0.0.1"},
                          {"SQL/portPostgre", 1025},
                          {"SQL/loginPostgre", postgres.login()}});
        MainWindow window;
        Ui::MainWindow *form = window.form;
        QTRY_COMPARE_WITH_TIMEOUT(form->labelBD_state->text(), QStringLiteral("Ошибка."), 20000);
        QVERIFY(!form->plainTextEditBdErr->toPlainText().isEmpty());
        QVERIFY(!messageBoxesEnabled);
        // A job's critical text in the SQL mode: standard error and Critical.log, no box.
        QDir().mkpath(logPath());
        openMessageLogs();
        // The handler is in place for a single message, and the one before it is put back so that
        // later output reaches the test log again.
        const QtMessageHandler previous = qInstallMessageHandler(keyToolMessageHandler);
        qCritical().noquote() << "Проверка без окна сообщения.";
        qInstallMessageHandler(previous);
        // A box could also be opened a little later from the event loop, so events run before the
        // list is checked.
        QTest::qWait(100);
        QVERIFY(boxes.isEmpty());
        // The logs are closed before reading, so that the text is surely in the file.
        closeMessageLogs();
        QFile log(logPath() + QStringLiteral("/Critical.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Проверка без окна сообщения.")));
        window.resize(1447, 891);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        form->stackedWidget->setCurrentIndex(1);
        form->tabWidget->setCurrentIndex(3);
        QCoreApplication::processEvents();
        QVERIFY(!morvtest::saveScreenshot(&window, "keytool", "sql-page-error").isEmpty());
    }
};

QTEST_MAIN(TestSqlPage)
#include "tst_sqlpage.moc"
