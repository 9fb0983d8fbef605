/*
 * Checks the two dictionary containers, Events.bin and Rele.bin, as files and through the start-up
 * that loads them. The first step decodes Events.bin with a reader local to the test, and later
 * cases hold that decoded copy against fixed expectations and against the global tables that
 * loadDictionaries fills. The tables are read once per process, so a single case loads them in the
 * test's own process. A failed load ends the process, so the failure cases watch a child: the test
 * binary starts itself again with --start-with and a folder, and main then runs the start-up
 * instead of the tests.
 */
#include "server/journal/dictionaries.h"
#include "server/journal/zuvivievent.h"
#include "server/model/bindata.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/support/fixturewriter.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What the start-up does with the dictionaries: a failed load is fatal.
int startWithDictionaries(const QString &folder)
{
    // The order counts: the parent test looks for Fatal.log under this folder, so the folder is
    // set before the log path is used, and the logs are open before the handler starts receiving
    // messages.
    setProgramFolder(folder);
    makeFolder(logPath());
    openMessageLogs();
    qInstallMessageHandler(messageHandler);
    bindata::initTypeVersions();
    if (!loadDictionaries())
        qFatal("%s", qUtf8Printable(dictionariesFailure()));
    // Reached when both dictionaries loaded; the parent takes exit code 0 as a start that was not
    // stopped.
    return 0;
}

// Maps keyed by event code, declared in the order in which the payload stores them. The types
// matter as much as the order, because the stream carries no field names to resynchronise on.
struct EventsPayload
{
    QMap<quint8, QString> names, states;
    QMap<quint8, quint8> groups, colours, priorities, classes;
};

// Decodes the file without loadDictionaries, so that the loader can later be compared with an
// independent result. When the stream check at the end fails, out may already be partly filled.
bool readEvents(const QString &file, EventsPayload &out)
{
    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(file, eventsDictionaryType, payload, stamp) <= 0)
        return false;
    QDataStream in(payload);
    qint8 format = 0;
    in >> format;
    // The format is a single byte, encoded alike in every stream version, so it can be read before
    // setVersion. The maps after it depend on the version.
    if (format != 12)
        return false;
    in.setVersion(12);
    in >> out.names >> out.states >> out.groups >> out.colours >> out.priorities >> out.classes;
    // The status catches a payload that ends too early, atEnd one with bytes left over after the
    // last map.
    return in.status() == QDataStream::Ok && in.atEnd();
}

} // namespace

class TestDictionaries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void generatedDictionariesReadBack();
    void givesEveryCodeTheConsoleUses_data();
    void givesEveryCodeTheConsoleUses();
    void statePrioritiesRankAlarmsBeforeNormal();
    void loadsTablesOnceWithBuiltInRelayNames();
    void stopsStartWhenDictionaryIsMissingOrDamaged_data();
    void stopsStartWhenDictionaryIsMissingOrDamaged();
    void serverStopsWithoutDictionaries();

private:
    // Source of the generated files; cases that change a dictionary copy them to a temporary
    // folder first.
    QString dataDir;
    // Filled once in initTestCase and then read as the expected content by the later cases.
    EventsPayload events;
};

void TestDictionaries::initTestCase()
{
    dataDir = FixtureWriter::defaultDictionaryFolder();
    // A skip in initTestCase skips the whole class, the server case included.
    if (dataDir.isEmpty())
        QSKIP("the build has no generated dictionaries");
    bindata::initTypeVersions();
    QVERIFY(readEvents(dataDir + "/Events.bin", events));
}

void TestDictionaries::generatedDictionariesReadBack()
{
    // Both files are containers of their own type with the leading format number 12.
    QCOMPARE(QFile(dataDir + "/Events.bin").size() > 12, true);
    QByteArray payload;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(dataDir + "/Rele.bin", releDictionaryType, payload, stamp) > 0);
    QDataStream in(payload);
    qint8 format = 0;
    in >> format;
    QCOMPARE(format, qint8(12));
    in.setVersion(12);
    QMap<quint16, QString> programs;
    in >> programs;
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(in.atEnd());
    // These are the commands stored in the file; the names of the resulting relay states are a
    // separate table, checked in loadsTablesOnceWithBuiltInRelayNames.
    QCOMPARE(programs.value(1), QStringLiteral("Включить"));
    QCOMPARE(programs.value(2), QStringLiteral("Выключить"));

    // A reader asking for the other type refuses each file.
    QCOMPARE(bindata::loadBinFile(dataDir + "/Rele.bin", eventsDictionaryType, payload, stamp), 0);

    // Every named code has a priority, a class and a group in range.
    QVERIFY(events.names.size() >= 60);
    for (auto it = events.names.cbegin(); it != events.names.cend(); ++it) {
        QVERIFY2(!it.value().isEmpty(), qPrintable(QString::number(it.key())));
        QVERIFY2(events.priorities.contains(it.key()), qPrintable(QString::number(it.key())));
        // Presence is checked apart from the range below, because value() gives 0 for a missing
        // key and 0 would pass as a class.
        QVERIFY2(events.classes.contains(it.key()), qPrintable(QString::number(it.key())));
        QVERIFY(events.groups.value(it.key()) <= 9);
        QVERIFY(events.classes.value(it.key()) <= 0x3F);
    }
    // States are a subset of the names: a code may lack a state description, but a description
    // without a name is an error.
    for (quint8 code : events.states.keys())
        QVERIFY(events.names.contains(code));
}

void TestDictionaries::givesEveryCodeTheConsoleUses_data()
{
    // Bits in neither mask are left open. Row 15 sets 0x20 and clears 0x19, so class 0x22 passes
    // and 0x21 fails; row 26 joins 0x24 and 0x1B to 0x3F and so allows exactly class 0x24.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("group");      // -1: any group
    QTest::addColumn<int>("classSet");   // bits that must be set
    QTest::addColumn<int>("classClear"); // bits that must be clear
    QTest::addColumn<bool>("state");     // must have a state description

    // Exit states of doors (stored as exit states, reader-class so the reader is re-read).
    QTest::newRow("15 door open") << 15 << 8 << 0x20 << 0x19 << true;
    // Bit 0x01 is required here and forbidden for the other door rows, 15, 31 and 33.
    QTest::newRow("27 door broken") << 27 << -1 << 0x21 << 0x18 << true;
    QTest::newRow("31 door closed") << 31 << 8 << 0x20 << 0x19 << true;
    QTest::newRow("33 door blocked") << 33 << 8 << 0x20 << 0x19 << true;
    // Key events: reader units, other1 is the access zone and never a partition.
    QTest::newRow("26 access refused") << 26 << 8 << 0x24 << 0x1B << false;
    QTest::newRow("28 access granted") << 28 << 8 << 0x24 << 0x1B << false;
    QTest::newRow("32 passage") << 32 << 8 << 0x24 << 0x1B << false;
    // Zone events that carry operator action codes; other1 may be a partition.
    QTest::newRow("17 arming failed") << 17 << 5 << 0x0A << 0x30 << true;
    QTest::newRow("20 alarm reset") << 20 << 5 << 0x0A << 0x31 << false;
    QTest::newRow("21 zone off") << 21 << 5 << 0x0A << 0x30 << true;
    QTest::newRow("23 arming delay") << 23 << 5 << 0x0A << 0x31 << true;
    QTest::newRow("24 armed") << 24 << 4 << 0x0A << 0x31 << true;
    QTest::newRow("109 disarmed") << 109 << 4 << 0x0A << 0x31 << true;
    QTest::newRow("37 fire") << 37 << 1 << 0x0B << 0x30 << true;
    // Device codes: tamper (high code) and power (low code) of the device state pair.
    QTest::newRow("149 tamper") << 149 << 2 << 0x01 << 0x3E << true;
    // With nothing to set and 0x3F to clear, the class must be exactly 0.
    QTest::newRow("152 case closed") << 152 << -1 << 0x00 << 0x3F << true;
    QTest::newRow("198 power fault") << 198 << 3 << 0x01 << 0x3E << true;
    QTest::newRow("199 power restored") << 199 << 3 << 0x00 << 0x3F << true;
    // Device list changes and link events.
    QTest::newRow("217") << 217 << 6 << 0x00 << 0x3F << false;
    QTest::newRow("218") << 218 << 6 << 0x00 << 0x3F << false;
    QTest::newRow("250 link lost") << 250 << 3 << 0x01 << 0x3E << true;
    QTest::newRow("251 link restored") << 251 << 3 << 0x00 << 0x3F << true;
    QTest::newRow("252") << 252 << 6 << 0x00 << 0x3F << false;
    QTest::newRow("253 console restart") << 253 << 6 << 0x00 << 0x3F << false;
    QTest::newRow("254 date set") << 254 << 6 << 0x00 << 0x3F << false;
    QTest::newRow("255 time set") << 255 << 6 << 0x00 << 0x3F << false;
    // Relay outputs.
    QTest::newRow("201 relay on") << 201 << 9 << 0x10 << 0x2F << true;
    QTest::newRow("202 relay off") << 202 << 9 << 0x10 << 0x2F << true;
}

void TestDictionaries::givesEveryCodeTheConsoleUses()
{
    QFETCH(int, code);
    QFETCH(int, group);
    QFETCH(int, classSet);
    QFETCH(int, classClear);
    QFETCH(bool, state);
    const quint8 c = quint8(code);
    QVERIFY(events.names.contains(c));
    if (group >= 0)
        QCOMPARE(int(events.groups.value(c)), group);
    // A missing entry also reads as 0, which rows asking for class 0 would accept;
    // generatedDictionariesReadBack is what proves that named codes have a class.
    const int cls = events.classes.value(c);
    // Comparing with classSet, not with 0, demands every bit of the mask: for 0x24, a class of
    // 0x20 fails.
    QCOMPARE(cls & classSet, classSet);
    QCOMPARE(cls & classClear, 0);
    // Works both ways: a row with false forbids a state description.
    QCOMPARE(events.states.contains(c), state);
}

void TestDictionaries::statePrioritiesRankAlarmsBeforeNormal()
{
    // A smaller number wins. A code without a priority gets 255 and so ranks last, which the final
    // loop relies on to find gaps.
    auto rank = [&](int code) { return events.priorities.value(quint8(code), 255); };
    // Zones: fire before armed before disarmed.
    QVERIFY(rank(37) < rank(24));
    // Together with the neighbouring checks this fixes the chain 40, 37, 24, 109 from strongest to
    // weakest.
    QVERIFY(rank(40) < rank(37));
    QVERIFY(rank(3) < rank(24));
    QVERIFY(rank(24) < rank(109));
    // Device pair: the normal low code loses to the normal high code, alarms win both ways.
    QVERIFY(rank(152) < rank(199));
    // The pair 152 and 199 is shown as 152, 152 and 198 as 198, and 149 and 199 as 149. No order
    // is asked for between 149 and 198.
    QVERIFY(rank(198) < rank(152));
    QVERIFY(rank(149) < rank(199));
    // No state the console reports ranks 255 (that would never win).
    for (quint8 code : events.states.keys())
        QVERIFY2(rank(code) < 255, qPrintable(QString::number(code)));
}

// Has to make the first loadDictionaries call of this process, since a later one would not look at
// the folder prepared here. Other cases that need a load must use a child process.
void TestDictionaries::loadsTablesOnceWithBuiltInRelayNames()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FixtureWriter folder(dir.path());
    QVERIFY(folder.copyDictionaries(dataDir));
    // A file entry for program 1 does not replace the built-in relay state name.
    QMap<quint16, QString> programs{{1, "Своё имя"}, {2, "Выключить"}, {40, "Особая"}};
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // Written before setVersion, mirroring the order in which the readers take the format byte and
    // then the maps.
    out << qint8(12);
    out.setVersion(12);
    out << programs;
    QVERIFY(bindata::saveBinFile(dir.path() + "/Data/Rele.bin", releDictionaryType, payload, 0) >
            0);

    setProgramFolder(dir.path());
    QVERIFY(loadDictionaries());
    QCOMPARE(eventNames, events.names);
    QCOMPARE(stateDescriptions, events.states);
    QCOMPARE(EventClass, events.classes);
    QCOMPARE(eventPriorities, events.priorities);
    // The file's text for program 1 is kept in relayPrograms, while relayProgramNames below still
    // gives the built-in state name.
    QCOMPARE(relayPrograms.value(1), QStringLiteral("Своё имя"));
    QCOMPARE(relayProgramNames.value(1), QStringLiteral("Включено"));
    QCOMPARE(relayProgramNames.value(2), QStringLiteral("Выключено"));
    // Program 3 is not in the file written above, so this name cannot come from it.
    QCOMPARE(relayProgramNames.value(3), QStringLiteral("Мигает"));
    // For program 40 the text from the file is used as the state name.
    QCOMPARE(relayProgramNames.value(40), QStringLiteral("Особая"));
    // Neither Events.bin nor Rele.bin carries this table or the next one, yet both must be filled
    // after the load.
    QCOMPARE(analogKindByType.value(2), quint8(21));
    QCOMPARE(batchRequestVersions.value(16), quint16(115));

    // Read once per process: the files are no longer looked at.
    QVERIFY(QFile::remove(dir.path() + "/Data/Events.bin"));
    // With Events.bin gone a real read would fail, as the "events missing" row shows, so success
    // here means that the tables were kept.
    QVERIFY(loadDictionaries());
    QCOMPARE(eventNames, events.names);
}

void TestDictionaries::stopsStartWhenDictionaryIsMissingOrDamaged_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content"); // empty: the file is missing

    QByteArray wrongFormat;
    {
        QDataStream out(&wrongFormat, QIODevice::WriteOnly);
        // The leading 13 also tells the test body to wrap this content in a proper container;
        // other content is written to the file as it stands.
        out << qint8(13);
    }
    QTest::newRow("events missing") << "Events.bin" << QByteArray();
    QTest::newRow("rele missing") << "Rele.bin" << QByteArray();
    QTest::newRow("events not a container")
        << "Events.bin" << QByteArray("garbage, not a dictionary");
    QTest::newRow("rele damaged payload")
        << "Rele.bin" << QByteArray::fromHex("a8d5030100000000000000000000000a789c0000");
    QTest::newRow("events format 13") << "Events.bin" << wrongFormat;
}

void TestDictionaries::stopsStartWhenDictionaryIsMissingOrDamaged()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FixtureWriter folder(dir.path());
    QVERIFY(folder.copyDictionaries(dataDir));
    const QString path = dir.path() + "/Data/" + file;
    // Both dictionaries were copied intact, so the one file removed or replaced here is the sole
    // cause of the failure.
    QVERIFY(QFile::remove(path));
    // Three ways to spoil the file: content starting with 13 becomes a container, other content is
    // written raw, and empty content leaves the file missing.
    if (content.startsWith(char(13))) {
        // A valid container whose payload starts with the wrong format number.
        const quint8 type = file == "Events.bin" ? eventsDictionaryType : releDictionaryType;
        QVERIFY(bindata::saveBinFile(path, type, content, 0) > 0);
    } else if (!content.isEmpty()) {
        // The file object ends with this block, which closes and flushes it before the child reads
        // the folder.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QProcess child;
    // The same binary in its other mode: qFatal would otherwise take the whole test run down with
    // it.
    child.start(QCoreApplication::applicationFilePath(), {"--start-with", dir.path()});
    QVERIFY(child.waitForFinished(10000));
    // A fatal message may end the child by an abort or by an error code, so either counts; a
    // normal exit with 0 does not.
    QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    // The file to mend is named.
    const QString text = QStringLiteral("Ошибка инициализации инфраструктуры ZuvivStatic: %1 %2")
                             .arg(content.isEmpty() ? QStringLiteral("нет файла")
                                                    : QStringLiteral("не читается файл"),
                                  QDir::cleanPath(path));
    // The prefix is expected on standard error; the log check below looks for the text without it.
    QVERIFY2(err.contains("Fatal: " + text), qPrintable(err));

    // The log folder carries the executable's file name, which parent and child share because they
    // are the same program.
    QFile fatal(dir.path() + "/log/" +
                QFileInfo(QCoreApplication::applicationFilePath()).fileName() + "/Fatal.log");
    QVERIFY(fatal.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(fatal.readAll()).contains(text));
}

void TestDictionaries::serverStopsWithoutDictionaries()
{
#ifndef MORV_SERVER_PATH
    QSKIP("the server is not built");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FixtureWriter folder(dir.path());
    QVERIFY(folder.writeAll({}, QString())); // program folder without "Data"
    // The server is given no folder argument, yet the message must name a path under dir, so its
    // binary is copied there.
    const QString program = dir.path() + "/ServerMorv";
    QVERIFY(QFile::copy(MORV_SERVER_PATH, program));
    QProcess server;
    server.start(program, {"-e"});
    // A server that starts normally would run on, so a timeout is the failure itself; it is killed
    // and waited for before the case reports it.
    if (!server.waitForFinished(15000)) {
        server.kill();
        server.waitForFinished(2000);
        QFAIL("the server kept running without its dictionaries");
    }
    const QString err = QString::fromLocal8Bit(server.readAllStandardError());
    // Both dictionaries are missing here, and Events.bin is the one that must be named.
    QVERIFY2(err.contains("Ошибка инициализации инфраструктуры ZuvivStatic: нет файла " +
                          QDir::cleanPath(dir.path() + "/Data/Events.bin")),
             qPrintable(err));
#endif
}

int main(int argc, char **argv)
{
    // Decided before Qt Test sees the arguments, which would not know --start-with. The child mode
    // needs its own application object, created before the start-up runs.
    if (argc == 3 && qstrcmp(argv[1], "--start-with") == 0) {
        QCoreApplication app(argc, argv);
        return startWithDictionaries(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestDictionaries test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dictionaries.moc"
