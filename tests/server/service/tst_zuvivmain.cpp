/*
 * Builds the server's main object over generated folders and checks what comes up: consoles
 * loaded, options applied, consoles grouped into poller threads, and the shutdown. The constructor
 * does the whole start-up, so a test has to write its files before it calls start. Refusals are
 * checked through the critical log in the same folder. Console objects are not freed with the main
 * object: their pointers must be collected before it is deleted, and they are freed after it.
 */
#include "server/model/bindata.h"
#include "server/model/zuvivpku.h"
#include "server/polling/zuvivcom.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "server/service/zuvivmain.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/freeport.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A console that no poller serves: start-up tests that are not about ports open none.
ConsoleFixture unpolled(quint16 number)
{
    ConsoleFixture console(number);
    console.config.portType = 6;
    // The text records the number of the file, not of the console. A console loaded from file 257
    // has number 1 but still says "file 257", so a test can tell which file won.
    console.config.pkuDescription = QStringLiteral("file %1").arg(number, 3, 10, QChar('0'));
    return console;
}

// Keeps the order of the list, so comparisons also check the order of consoles within a group.
QList<quint16> consoleNumbers(const QList<ZuvivPKU *> &list)
{
    QList<quint16> numbers;
    for (ZuvivPKU *pku : list)
        numbers.append(pku->numPKU);
    return numbers;
}

} // namespace

class tst_ZuvivMain : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loadsConsolesFromMatchingFiles_data();
    void loadsConsolesFromMatchingFiles();
    void skipsLaterFileOfSameConsoleWithCriticalLine();
    void dropsConsolesWhoseFilesDoNotLoad_data();
    void dropsConsolesWhoseFilesDoNotLoad();
    void storesOptionsInEveryConsole_data();
    void storesOptionsInEveryConsole();
    void readsListenerOptionsWithDefaults_data();
    void readsListenerOptionsWithDefaults();
    void secondServerInTheFolderGivesUpBeforeItStarts();
    void loadsNotesOnlyFromValidFile();
    void groupsConsolesIntoPollersByPort();
    void emptyFolderStartsWithoutConsolesOrPollers();
    void shutdownStopsEveryPollerWithoutTerminating();

private:
    // Ends with a slash, so callers append a bare file name.
    QString base() const { return dir->path() + "/Base/"; }
    ZuvivMain *start();
    QString criticalLog() const;
    // The critical lines of the options and config.ini are exactly the expected one, or none.
    void checkOptionLines(const QString &expected);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FixtureWriter> writer;
    // Owned by the fixture through start and cleanup. A test that deletes it early must set it to
    // null, or the next of these two would delete it again.
    ZuvivMain *zuvivMain = nullptr;
};

void tst_ZuvivMain::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    writer = std::make_unique<FixtureWriter>(dir->path());
    // Lays down the folder without consoles; each test adds those it needs.
    QVERIFY(writer->writeAll({}));
    // Message logs follow each test's folder.
    closeMessageLogs();
}

void tst_ZuvivMain::cleanup()
{
    QList<ZuvivPKU *> consoles;
    // The list is copied out first because the map goes away with the main object. It stays empty
    // when a test did not start the server or has already deleted it.
    if (zuvivMain)
        consoles = zuvivMain->consoleMap().values();
    // Goes before the consoles are freed: its shutdown stops the poller threads, which work on
    // those same objects.
    delete zuvivMain;
    zuvivMain = nullptr;
    qDeleteAll(consoles); // the start-up leaves them to its owner
    // Null brings back Qt's own handler, so later messages are not directed at logs in a folder
    // about to vanish.
    qInstallMessageHandler(nullptr);
    // Open log files are closed before the folder that holds them is removed.
    closeMessageLogs();
    writer.reset();
    dir.reset();
}

// Replaces the current server by one started on the test's folder. The consoles of a replaced
// object are not freed here; a test that restarts has to collect and delete them itself.
ZuvivMain *tst_ZuvivMain::start()
{
    delete zuvivMain;
    zuvivMain = new ZuvivMain(nullptr, dir->path());
    return zuvivMain;
}

// A missing log gives an empty text, so "nothing critical was logged" and "no log was written"
// look alike to the caller.
QString tst_ZuvivMain::criticalLog() const
{
    QFile file(dir->path() + "/log/" + QCoreApplication::applicationName() + "/Critical.log");
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void tst_ZuvivMain::loadsConsolesFromMatchingFiles_data()
{
    QTest::addColumn<QList<int>>("files");       // numbers written as PKUnnn.bin
    QTest::addColumn<QStringList>("extraNames"); // copies of PKU005.bin under other names
    QTest::addColumn<QList<int>>("consoles");
    QTest::addColumn<QStringList>("loadedFrom"); // file each console came from

    // The console number is the low byte of the file number. Files 0 and 256 both give 0, which is
    // no valid console, so 5 alone is loaded.
    QTest::newRow("low byte 0 skipped")
        << QList<int>{0, 256, 5} << QStringList() << QList<int>{5} << QStringList{"file 005"};
    // 257 - 256 = 1 and 299 - 256 = 43, while the descriptions still show the original file
    // numbers.
    QTest::newRow("257 is console 1") << QList<int>{257, 299} << QStringList() << QList<int>{1, 43}
                                      << QStringList{"file 257", "file 299"};
    // None of the extra names may yield a console: too few or too many digits, a letter among
    // them, text before or after the pattern. 300 is refused as well, although 299 in the row
    // above loads.
    QTest::newRow("names that do not match")
        << QList<int>{5} << QStringList{"PKU300.bin",  "PKU05.bin",  "PKU0005.bin",   "PKU00a.bin",
                                        "xPKU006.bin", "PKU007.bak", "PKU008.bin.old"}
        << QList<int>{5} << QStringList{"file 005"};
    // The files are written out of order, but the map is sorted by console number, so 2 comes
    // first.
    QTest::newRow("several consoles")
        << QList<int>{12, 2, 200} << QStringList() << QList<int>{2, 12, 200}
        << QStringList{"file 002", "file 012", "file 200"};
}

void tst_ZuvivMain::loadsConsolesFromMatchingFiles()
{
    QFETCH(QList<int>, files);
    QFETCH(QStringList, extraNames);
    QFETCH(QList<int>, consoles);
    QFETCH(QStringList, loadedFrom);

    for (int number : files)
        QVERIFY(writer->writeConsole(unpolled(quint16(number))));
    // The copies are made from PKU005.bin, so a row with extra names must list 5 among its files.
    for (const QString &name : extraNames)
        QVERIFY(QFile::copy(base() + "PKU005.bin", base() + name));

    // Refers to the map inside the main object and is valid until that object is deleted.
    const QMap<quint8, ZuvivPKU *> &loaded = start()->consoleMap();
    QList<int> numbers;
    QStringList sources;
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
        numbers.append(it.key());
        sources.append(it.value()->config.pkuDescription);
        // The number stored in the object has to agree with its key, also where the file number
        // was above 255.
        QCOMPARE(int(it.value()->numPKU), int(it.key()));
    }
    QCOMPARE(numbers, consoles);
    QCOMPARE(sources, loadedFrom);
}

void tst_ZuvivMain::skipsLaterFileOfSameConsoleWithCriticalLine()
{
    QVERIFY(writer->writeConsole(unpolled(1)));
    // Its low byte is 1, so it competes with the file written just before it.
    QVERIFY(writer->writeConsole(unpolled(257)));
    QVERIFY(writer->writeConsole(unpolled(2)));

    const QMap<quint8, ZuvivPKU *> &loaded = start()->consoleMap();
    QCOMPARE(loaded.keys(), (QList<quint8>{1, 2}));
    // The lower file number wins: console 1 keeps the description of file 001.
    QCOMPARE(loaded.value(1)->config.pkuDescription, QString("file 001"));
    const QString log = criticalLog();
    // The log must name the skipped file and not the one that was loaded.
    QVERIFY2(log.contains("PKU257.bin"), qPrintable(log));
    QVERIFY(!log.contains("PKU001.bin"));
    // The one object of console 1 owns its journal folder.
    QVERIFY(QFileInfo(dir->path() + "/Events/P001").isDir());
}

void tst_ZuvivMain::dropsConsolesWhoseFilesDoNotLoad_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("garbage configuration") << "garbage";
    QTest::newRow("empty configuration") << "empty";
    QTest::newRow("container of another type") << "type";
    QTest::newRow("format number 11") << "format";
    QTest::newRow("no password file") << "nopaswd";
    QTest::newRow("password file of format 11") << "paswdformat";
}

void tst_ZuvivMain::dropsConsolesWhoseFilesDoNotLoad()
{
    QFETCH(QString, damage);
    // The damaged console 4 has sound neighbours on both sides, which shows that loading goes on
    // past a bad file.
    for (quint16 number : {3, 4, 5})
        QVERIFY(writer->writeConsole(unpolled(number)));
    const QString config = base() + "PKU004.bin";
    const QString paswd = base() + "PWD004.bin";
    QByteArray payload = unpolled(4).configPayload();
    if (damage == "garbage") {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\xA8\xD5\x80\x01garbage that does not decompress");
    } else if (damage == "empty") {
        QFile file(config);
        // Opening for writing already truncates the file; it is closed with length 0 at the end of
        // the block.
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (damage == "type") {
        // The payload is a correct configuration, so the wrong container type is the sole ground
        // for refusal.
        QVERIFY(bindata::saveBinFile(config, bindata::TypeNotes, payload, 0) > 0);
    } else if (damage == "format") {
        // The first payload byte is the format number. The rest stays as written, so the format
        // check alone has to reject the file.
        payload[0] = 11;
        QVERIFY(bindata::saveBinFile(config, bindata::TypePkuConfig, payload, 0) > 0);
    } else if (damage == "nopaswd") {
        // The configuration remains intact: a console without its password file is dropped too.
        QVERIFY(QFile::remove(paswd));
    } else if (damage == "paswdformat") {
        QByteArray p = unpolled(4).paswdPayload();
        p[0] = 11;
        QVERIFY(bindata::saveBinFile(paswd, bindata::TypePaswd, p, 0) > 0);
    }

    const QMap<quint8, ZuvivPKU *> &loaded = start()->consoleMap();
    // Console 4 is missing altogether rather than present with default values.
    QCOMPARE(loaded.keys(), (QList<quint8>{3, 5}));
}

void tst_ZuvivMain::storesOptionsInEveryConsole_data()
{
    QTest::addColumn<QVariantMap>("options"); // Options/<key> of config.ini; empty: no file
    QTest::addColumn<int>("onlyShInPart");
    QTest::addColumn<int>("missLimit");
    QTest::addColumn<int>("hysteresis");
    QTest::addColumn<QList<int>>("keyConsoles");
    QTest::addColumn<QString>("critical"); // the one critical line of the options; empty: none

    // The places stand for key, given value, lowest, highest and the value used instead. The rows
    // fill the first two in one call, and each following call fills the lowest place left.
    const QString range = QStringLiteral("[ZuvivMain] config.ini: параметр Options/%1 = \"%2\" "
                                         "не целое число от %3 до %4, принято %5");
    const QString flag = QStringLiteral("[ZuvivMain] config.ini: параметр Options/%1 = \"%2\" "
                                        "не true или false, принято %3");
    // The folder stays a "%1" in the row because Qt Test builds the rows before init has created
    // the folder; the test fills it in.
    QTest::newRow("no config.ini: defaults")
        << QVariantMap() << 1 << 20 << 3 << QList<int>{1}
        << QStringLiteral("[ZuvivMain] Файл настроек %1/Base/config.ini не найден: приняты "
                          "значения по умолчанию");
    QTest::newRow("nonResponse 7") << QVariantMap{{"nonResponse", 7}} << 1 << 7 << 3
                                   << QList<int>{1} << QString();
    // Cut to one byte, 300 would become 44. The expected value is the default 20, so the number
    // must be checked at full width.
    QTest::newRow("nonResponse 300 is out of range")
        << QVariantMap{{"nonResponse", 300}} << 1 << 20 << 3 << QList<int>{1}
        << range.arg("nonResponse", "300").arg(1).arg(255).arg(20);
    // The lower bound here is 1, whereas hysteresisADC and pkuSKUD accept 0.
    QTest::newRow("nonResponse 0 is out of range")
        << QVariantMap{{"nonResponse", 0}} << 1 << 20 << 3 << QList<int>{1}
        << range.arg("nonResponse", "0").arg(1).arg(255).arg(20);
    // 259 cut to one byte is 3, the same as the default. The value alone could not show whether
    // the range was checked, so the critical line decides this row.
    QTest::newRow("hysteresisADC 259 is out of range")
        << QVariantMap{{"hysteresisADC", 259}} << 1 << 20 << 3 << QList<int>{1}
        << range.arg("hysteresisADC", "259").arg(0).arg(255).arg(3);
    QTest::newRow("number that does not convert")
        << QVariantMap{{"nonResponse", "many"}} << 1 << 20 << 3 << QList<int>{1}
        << range.arg("nonResponse", "many").arg(1).arg(255).arg(20);
    // QSettings reads a value with commas as a list. It does not count as a number, and the
    // message shows the parts joined by a comma and a space.
    QTest::newRow("number with a list of values")
        << QVariantMap{{"hysteresisADC", QStringList{"1", "2"}}} << 1 << 20 << 3 << QList<int>{1}
        << range.arg("hysteresisADC", "1, 2").arg(0).arg(255).arg(3);
    QTest::newRow("flag false") << QVariantMap{{"onlyShInPart", "false"}} << 0 << 20 << 3
                                << QList<int>{1} << QString();
    QTest::newRow("flag FALSE") << QVariantMap{{"onlyShInPart", "FALSE"}} << 0 << 20 << 3
                                << QList<int>{1} << QString();
    QTest::newRow("flag 0") << QVariantMap{{"onlyShInPart", 0}} << 0 << 20 << 3 << QList<int>{1}
                            << QString();
    QTest::newRow("flag no") << QVariantMap{{"onlyShInPart", "no"}} << 0 << 20 << 3
                             << QList<int>{1} << QString();
    // Text that is neither true nor false keeps the default true and is reported; it is not
    // treated as false.
    QTest::newRow("flag other text")
        << QVariantMap{{"onlyShInPart", "nein"}} << 1 << 20 << 3 << QList<int>{1}
        << flag.arg("onlyShInPart", "nein", "true");
    QTest::newRow("flag empty")
        << QVariantMap{{"onlyShInPart", ""}} << 1 << 20 << 3 << QList<int>{1}
        << flag.arg("onlyShInPart", "", "true");
    // 257 cut to one byte is 1, which is also the default, so again the critical line carries the
    // proof.
    QTest::newRow("pkuSKUD 257 is out of range")
        << QVariantMap{{"pkuSKUD", 257}} << 1 << 20 << 3 << QList<int>{1}
        << range.arg("pkuSKUD", "257").arg(0).arg(255).arg(1);
    QTest::newRow("pkuSKUD 2") << QVariantMap{{"pkuSKUD", 2}} << 1 << 20 << 3 << QList<int>{2}
                               << QString();
    // 0 is an allowed value that switches the marking off, so no critical line is expected.
    QTest::newRow("pkuSKUD 0 marks none")
        << QVariantMap{{"pkuSKUD", 0}} << 1 << 20 << 3 << QList<int>() << QString();
    // 9 lies within the range but no such console is loaded. That is accepted silently and no
    // console is marked.
    QTest::newRow("pkuSKUD of no console marks none")
        << QVariantMap{{"pkuSKUD", 9}} << 1 << 20 << 3 << QList<int>() << QString();
}

void tst_ZuvivMain::storesOptionsInEveryConsole()
{
    QFETCH(QVariantMap, options);
    QFETCH(int, onlyShInPart);
    QFETCH(int, missLimit);
    QFETCH(int, hysteresis);
    QFETCH(QList<int>, keyConsoles);
    QFETCH(QString, critical);

    // Makes sure that the row without options really starts without the file.
    QFile::remove(base() + "config.ini");
    if (!options.isEmpty()) {
        // The block matters: the settings object writes its file at the latest when it is
        // destroyed, and that has to happen before start reads it.
        QSettings ini(base() + "config.ini", QSettings::IniFormat);
        for (auto it = options.cbegin(); it != options.cend(); ++it)
            ini.setValue("Options/" + it.key(), it.value());
    }
    QVERIFY(writer->writeConsole(unpolled(1)));
    QVERIFY(writer->writeConsole(unpolled(2)));

    const QMap<quint8, ZuvivPKU *> &loaded = start()->consoleMap();
    QCOMPARE(loaded.size(), 2);
    QList<int> keyed;
    for (ZuvivPKU *pku : loaded) {
        QCOMPARE(int(pku->onlyShInPart), onlyShInPart);
        QCOMPARE(int(pku->missLimit), missLimit);
        // The count of missed answers starts at the limit, not at 0.
        QCOMPARE(int(pku->missedAnswers), missLimit);
        QCOMPARE(int(pku->hysteresisADC), hysteresis);
        // Collected over all consoles, so a second marked console would show up as well.
        if (pku->keyFlag)
            keyed.append(pku->numPKU);
    }
    QCOMPARE(keyed, keyConsoles);
    checkOptionLines(critical.contains(QLatin1String("%1")) ? critical.arg(dir->path()) : critical);
}

// Picks the log lines that mention config.ini and cuts each one after its first "] ", which
// removes the log's own prefix and leaves the "[ZuvivMain]" tag in place. A failed check leaves
// just this function, so callers should make it their last step.
void tst_ZuvivMain::checkOptionLines(const QString &expected)
{
    const QString log = criticalLog();
    QStringList lines;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("config.ini")))
            lines << line.mid(line.indexOf(QStringLiteral("] ")) + 2);
    }
    if (expected.isEmpty())
        QCOMPARE(lines, QStringList());
    else if (expected.endsWith(QLatin1Char('(')))
        QVERIFY2(lines.size() == 1 && lines.first().startsWith(expected), qPrintable(lines.join('\n')));
    else
        QCOMPARE(lines, QStringList{expected});
}

void tst_ZuvivMain::readsListenerOptionsWithDefaults_data()
{
    QTest::addColumn<QByteArray>("ini"); // the text of config.ini
    QTest::addColumn<bool>("webTls");
    QTest::addColumn<int>("webPort");
    QTest::addColumn<int>("serverPort");
    QTest::addColumn<QString>("critical");
    const QString range = QStringLiteral("[ZuvivMain] config.ini: параметр Options/%1 = \"%2\" "
                                         "не целое число от %3 до %4, принято %5");
    // The file exists but holds no keys, so the defaults apply without a critical line; a missing
    // file would be reported.
    QTest::newRow("defaults") << QByteArray("[Options]\n") << false << 54322 << 54321
                              << QString();
    QTest::newRow("set") << QByteArray("[Options]\nwebTls=true\nwebPort=8080\nserverPort=9000\n")
                         << true << 8080 << 9000 << QString();
    // 0 is allowed for the web port and kept as it is, while the server port starts at 1 and falls
    // back to 54321 in the row for 0.
    QTest::newRow("web port 0 turns it off")
        << QByteArray("[Options]\nwebPort=0\n") << false << 0 << 54321 << QString();
    QTest::newRow("port that does not convert")
        << QByteArray("[Options]\nserverPort=x\n") << false << 54322 << 54321
        << range.arg("serverPort", "x").arg(1).arg(65535).arg(54321);
    // 70000 does not fit into 16 bits; cut down it would be 4464, so the expected default shows
    // that the full number was checked.
    QTest::newRow("port 70000")
        << QByteArray("[Options]\nserverPort=70000\n") << false << 54322 << 54321
        << range.arg("serverPort", "70000").arg(1).arg(65535).arg(54321);
    QTest::newRow("server port 0")
        << QByteArray("[Options]\nserverPort=0\n") << false << 54322 << 54321
        << range.arg("serverPort", "0").arg(1).arg(65535).arg(54321);
    QTest::newRow("web port abc")
        << QByteArray("[Options]\nwebPort=abc\n") << false << 54322 << 54321
        << range.arg("webPort", "abc").arg(0).arg(65535).arg(54322);
    QTest::newRow("flag that is no flag")
        << QByteArray("[Options]\nwebTls=maybe\n") << false << 54322 << 54321
        << QStringLiteral("[ZuvivMain] config.ini: параметр Options/webTls = \"maybe\" не true "
                          "или false, принято false");
    // Root reads any file: a folder of the name is what no user can read as a file.
    QTest::newRow("unreadable file")
        << QByteArray("<a folder>") << false << 54322 << 54321
        << QStringLiteral("[ZuvivMain] Файл настроек %1/Base/config.ini не читается (");
    // The length is given explicitly because the text begins with a zero byte and would otherwise
    // count as empty.
    QTest::newRow("damaged file")
        << QByteArray("\x00\x01\xff\xfe garbage\n[Options\nserverPort=1\n", 30) << false << 54322
        << 54321
        << QStringLiteral("[ZuvivMain] Файл настроек %1/Base/config.ini поврежден: приняты "
                          "значения по умолчанию");
}

void tst_ZuvivMain::readsListenerOptionsWithDefaults()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, webTls);
    QFETCH(int, webPort);
    QFETCH(int, serverPort);
    QFETCH(QString, critical);
    QFile file(base() + "config.ini");
    // This text is a marker between the rows and the test and is not written to disk.
    if (ini == "<a folder>") {
        QVERIFY(QDir().mkpath(file.fileName()));
    } else {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Comparing the byte count makes sure that zero bytes in the damaged row reach the file
        // too.
        QCOMPARE(file.write(ini), ini.size());
        file.close();
    }
    const ZuvivMain::Options &o = start()->options();
    QCOMPARE(o.webTls, webTls);
    QCOMPARE(o.webPort, webPort);
    QCOMPARE(o.serverPort, serverPort);
    checkOptionLines(critical.contains(QLatin1String("%1")) ? critical.arg(dir->path()) : critical);
}

void tst_ZuvivMain::secondServerInTheFolderGivesUpBeforeItStarts()
{
    QVERIFY(writer->writeConsole(unpolled(1)));
    ZuvivMain *first = start();
    // 0 means that the start succeeded; a refused start carries the exit code instead.
    QCOMPARE(first->startFailure(), 0);
    QCOMPARE(first->consoleMap().size(), 1);

    // Another one in the same folder, while the first runs (the lock is per open file, so
    // one process is enough to show it).
    auto second = std::make_unique<ZuvivMain>(nullptr, dir->path());
    // The second object is built directly, since start would have deleted the first one. It gives
    // up before loading, so its console map stays empty.
    QCOMPARE(second->startFailure(), ZuvivMain::exitFolderTaken);
    QVERIFY(second->consoleMap().isEmpty());
    // Both objects live in this process, so the process named as holding the folder is the test
    // itself.
    const QString line = QStringLiteral("[ZuvivMain] Сервер уже работает из папки %1 (процесс %2): "
                                        "второй запуск завершен")
                             .arg(dir->path())
                             .arg(QCoreApplication::applicationPid());
    QCOMPARE(criticalLog().count(line), 1);
    // Destroying the refused object must not disturb the running one or write a stop message; the
    // checks below look for both.
    second.reset();
    QCOMPARE(first->startFailure(), 0);
    QFile info(dir->path() + "/log/" + QCoreApplication::applicationName() + "/Info.log");
    QVERIFY(info.open(QIODevice::ReadOnly));
    const QString infoText = QString::fromUtf8(info.readAll());
    // One start message in all: the second object gave up before it logged its own.
    QCOMPARE(infoText.count(QStringLiteral("запущен в")), 1);
    QVERIFY(!infoText.contains(QStringLiteral("Сервер остановлен")));

    // Once the first has gone, a new start takes the folder.
    const QList<ZuvivPKU *> consoles = first->consoleMap().values();
    // The main object goes first because its pollers use the consoles, and the pointer is cleared
    // so that start below does not delete it again.
    delete zuvivMain;
    zuvivMain = nullptr;
    qDeleteAll(consoles);
    QCOMPARE(start()->startFailure(), 0);
    QCOMPARE(zuvivMain->consoleMap().size(), 1);
}

void tst_ZuvivMain::loadsNotesOnlyFromValidFile()
{
    for (quint16 number : {1, 2, 3})
        QVERIFY(writer->writeConsole(unpolled(number)));
    // Builds a notes payload: the format number first, then the map from number to text. Taking
    // the format as a parameter lets one valid and one refused file differ in that byte alone.
    auto notesPayload = [](qint8 format) {
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        // Set before anything is written, because the stream version determines how the values are
        // laid out.
        out.setVersion(12);
        out << format << QMap<quint16, QString>{{7, QStringLiteral("ключ у охраны")}};
        return payload;
    };
    QVERIFY(bindata::saveBinFile(base() + "Note/Note001.bin", bindata::TypeNotes, notesPayload(12),
                                 0) > 0);
    // Same content as for console 1 but with format 11, so missing notes can be put down to the
    // format.
    QVERIFY(bindata::saveBinFile(base() + "Note/Note002.bin", bindata::TypeNotes, notesPayload(11),
                                 0) > 0);

    const QMap<quint8, ZuvivPKU *> &loaded = start()->consoleMap();
    // Notes that are refused or absent do not cost the console, unlike a bad configuration or
    // password file.
    QCOMPARE(loaded.size(), 3);
    QCOMPARE(loaded.value(1)->notes.value(7), QStringLiteral("ключ у охраны"));
    QVERIFY(loaded.value(2)->notes.isEmpty());
    QVERIFY(loaded.value(3)->notes.isEmpty());
}

void tst_ZuvivMain::groupsConsolesIntoPollersByPort()
{
    const QString lineA = dir->path() + "/ttyA"; // no such device: its poller retries
    const QString lineB = dir->path() + "/ttyB";
    const quint16 tcpA = testports::freeTcpPort();
    // Takes the neighbouring port so that the two differ for certain. 65535 has no successor, so
    // there the port below is used.
    const quint16 tcpB = quint16(tcpA == 65535 ? tcpA - 1 : tcpA + 1);
    const quint16 anyPeer = testports::freeTcpPort();
    const quint16 perPeer = testports::freeTcpPort();
    const quint16 udp = testports::freeUdpPort();

    QList<ConsoleFixture> consoles;
    // Line B comes first and gets two speeds, 19200 and 57600. Consoles 7 and 9 share a UDP peer
    // while 8 has another address on the same port, and 11 has no poller at all.
    consoles << ConsoleFixture(1).serial(lineB, 19200) << ConsoleFixture(2).serial(lineA, 9600)
             << ConsoleFixture(3).serial(lineB, 57600) << ConsoleFixture(4).tcpClient(tcpB)
             << ConsoleFixture(5).tcpClient(tcpA) << ConsoleFixture(6).tcpServerAnyPeer(anyPeer)
             << ConsoleFixture(7).udp(udp, "127.0.0.1")
             << ConsoleFixture(8).udpBare(udp, "127.0.0.2")
             << ConsoleFixture(9).udp(udp, "127.0.0.1") << ConsoleFixture(10).tcpServer(perPeer)
             << unpolled(11);
    // Set before the files are written, and both precede start, which reads the option once the
    // server comes up.
    writer->setOption("pkuSKUD", 3); // the second console of line B
    QVERIFY(writer->writeAll(consoles));

    ZuvivMain *m = start();
    QCOMPARE(m->consoleMap().size(), 11);

    // The map sorts by device name, so A stands before B although console 1 on line B was listed
    // first.
    QCOMPARE(m->serialPollerMap().keys(), (QList<QString>{lineA, lineB}));
    ZuvivCOM *b = m->serialPollerMap().value(lineB);
    QCOMPARE(b->portName, lineB);
    // Console 3 asks for 57600 on the same line, but a line can run at one speed and the first
    // console sets it.
    QCOMPARE(b->baudRate, 19200); // of the group's first console
    QCOMPARE(int(b->linkType), 0);
    QCOMPARE(consoleNumbers(b->group.consoles()), (QList<quint16>{1, 3}));
    // Only the line that holds console 3 is given the key service; line A has a null pointer,
    // checked below.
    QCOMPARE(b->keyService, &m->keyService());
    QCOMPARE(b->group.keyService(), &m->keyService());
    ZuvivCOM *a = m->serialPollerMap().value(lineA);
    QCOMPARE(a->baudRate, 9600);
    QCOMPARE(a->keyService, nullptr);

    // Client pollers are keyed by host and port together, so one host with two ports gives two
    // pollers.
    const QString hostA = "127.0.0.1:" + QString::number(tcpA);
    const QString hostB = "127.0.0.1:" + QString::number(tcpB);
    QCOMPARE(m->tcpClientPollerMap().keys(), (QList<QString>{hostA, hostB}));
    QCOMPARE(consoleNumbers(m->tcpClientPollerMap().value(hostA)->group.consoles()),
             QList<quint16>{5});
    QCOMPARE(int(m->tcpClientPollerMap().value(hostA)->port), int(tcpA));
    QCOMPARE(int(m->tcpClientPollerMap().value(hostA)->linkType), 3);

    QCOMPARE(m->tcpServerPollerMap().keys(), QList<quint16>{anyPeer});
    QCOMPARE(consoleNumbers(m->tcpServerPollerMap().value(anyPeer)->group.consoles()),
             QList<quint16>{6});

    QCOMPARE(m->udpPollerMap().keys(), QList<quint16>{udp});
    ZuvivCOM *u = m->udpPollerMap().value(udp);
    QCOMPARE(int(u->port), int(udp));
    // Three consoles share one poller on the port and are split by peer address: 7 and 9 in one
    // group, 8 in the other.
    QCOMPARE(u->peerGroups.size(), 2);
    QCOMPARE(consoleNumbers(u->peerGroups.value(QHostAddress("127.0.0.1"))->consoles()),
             (QList<quint16>{7, 9}));
    QCOMPARE(consoleNumbers(u->peerGroups.value(QHostAddress("127.0.0.2"))->consoles()),
             QList<quint16>{8});

    QCOMPARE(m->tcpPeerPollerMap().keys(), QList<quint16>{perPeer});
    QCOMPARE(m->tcpPeerPollerMap().value(perPeer)->peerGroups.size(), 1);

    // Every console lives in its poller's thread; the one without a port stays here.
    QList<ZuvivCOM *> pollers;
    // Two loops are needed because the first two maps are keyed by text and the other three by
    // port number; one initialiser list cannot mix the types.
    for (const auto *map : {&m->serialPollerMap(), &m->tcpClientPollerMap()})
        pollers += map->values();
    for (const auto *map : {&m->tcpServerPollerMap(), &m->udpPollerMap(), &m->tcpPeerPollerMap()})
        pollers += map->values();
    // Two serial lines, two client targets, and one poller each for the any-peer server, UDP and
    // the per-peer server: 2 + 2 + 1 + 1 + 1 = 7.
    QCOMPARE(pollers.size(), 7);
    for (ZuvivCOM *poller : pollers) {
        QVERIFY(poller->isRunning());
        // A poller may keep its consoles in its own group or in groups per peer, so both places
        // are gathered before the check.
        QList<ZuvivPKU *> own = poller->group.consoles();
        for (GroupPKU *group : poller->peerGroups)
            own += group->consoles();
        QVERIFY(!own.isEmpty());
        // Thread affinity decides where queued calls and timers of a console run, so it has to
        // match the thread that polls it.
        for (ZuvivPKU *pku : own)
            QCOMPARE(pku->thread(), static_cast<QThread *>(poller));
    }
    QCOMPARE(m->consoleMap().value(11)->thread(), QThread::currentThread());
}

void tst_ZuvivMain::emptyFolderStartsWithoutConsolesOrPollers()
{
    ZuvivMain *m = start();
    QVERIFY(m->consoleMap().isEmpty());
    QVERIFY(m->serialPollerMap().isEmpty());
    QVERIFY(m->tcpClientPollerMap().isEmpty());
    QVERIFY(m->tcpServerPollerMap().isEmpty());
    QVERIFY(m->udpPollerMap().isEmpty());
    QVERIFY(m->tcpPeerPollerMap().isEmpty());
    // Start-up also sets the process-wide program folder to the path passed to the constructor.
    QCOMPARE(programFolder(), dir->path());
    // The notes folder exists after the start even though no console has notes.
    QVERIFY(QFileInfo(dir->path() + "/Base/Note").isDir());
    QVERIFY(QFileInfo::exists(dir->path() + "/log/" + QCoreApplication::applicationName() +
                              "/Info.log"));
    QCOMPARE(QCoreApplication::applicationVersion(), QString("2.16.0"));
    // A default-constructed locale takes the process default, so this shows that start-up has
    // changed it.
    QCOMPARE(QLocale().name(), QString("ru_RU"));
}

void tst_ZuvivMain::shutdownStopsEveryPollerWithoutTerminating()
{
    QList<ConsoleFixture> consoles;
    // Six pollers make the time limit below meaningful: stopped one after another at 100 ms each
    // they would need about 600 ms, which is over 500.
    for (quint16 n = 1; n <= 6; ++n)
        consoles << ConsoleFixture(n).tcpClient(testports::freeTcpPort());
    QVERIFY(writer->writeAll(consoles));
    ZuvivMain *m = start();
    // Also confirms that the six ports handed out were different, since equal ones would share a
    // poller.
    QCOMPARE(m->tcpClientPollerMap().size(), 6);
    // These pointers turn null when their object is deleted, so the test can see whether the
    // shutdown freed a console.
    QList<QPointer<ZuvivPKU>> objects;
    for (ZuvivPKU *pku : m->consoleMap())
        objects.append(pku);

    QElapsedTimer timer;
    timer.start();
    delete zuvivMain;
    zuvivMain = nullptr;
    // Told all at once, the pollers wind down together within their loop's 100 ms reaction;
    // a poller that had to be terminated would have cost its full 500 ms wait first.
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
    for (const QPointer<ZuvivPKU> &pku : objects) {
        QVERIFY(pku); // console objects outlive the shutdown
        // Freed here because cleanup finds no main object any more and so has no list of consoles
        // to delete.
        delete pku.data();
    }
}

// Provides an application object without a GUI; its name is part of the log folder path the tests
// read.
QTEST_GUILESS_MAIN(tst_ZuvivMain)
#include "tst_zuvivmain.moc"
