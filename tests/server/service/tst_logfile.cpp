/*
 * Checks the log file on real files: how a text becomes one line, when the file moves to its
 * ".bak", and what opening twice or failing to open does. Each test gets a fresh program folder,
 * from which logPath() follows, so a log is opened by its bare name and read back by its full
 * path. Writes are read back while the log is still open, so they must reach the file at once.
 */
#include "server/service/logfile.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"

#include <QDate>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A file that cannot be opened reads as empty, the same as an empty one, so tests that need the
// difference ask QFileInfo.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_LogFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writesOneLinePerText_data();
    void writesOneLinePerText();
    void rotatesAtTheOwnersLimit();
    void openingAgainKeepsTheCurrentFile();
    void logThatCannotOpenIgnoresWrites();

private:
    std::unique_ptr<QTemporaryDir> programDir;
};

// Qt Test calls this before each test function and each data row. Assigning the new folder deletes
// the previous one with its logs, so no row sees a file left by another.
void tst_LogFile::init()
{
    programDir = std::make_unique<QTemporaryDir>();
    QVERIFY(programDir->isValid());
    setProgramFolder(programDir->path());
}

void tst_LogFile::writesOneLinePerText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("stamp");
    QTest::addColumn<QString>("body");

    QTest::newRow("stamped") << QStringLiteral("[TcpServer] Bad magic bytes, IP: 127.0.0.1") << true
                             << QStringLiteral("[TcpServer] Bad magic bytes, IP: 127.0.0.1");
    // Each run of white space, "\r\n" and the two tabs alike, becomes one blank, and the ends are
    // trimmed; otherwise one text could pass for several log lines.
    QTest::newRow("line breaks become blanks") << QStringLiteral("  первая\r\nвторая\t\tтретья \n")
                                               << true << QStringLiteral("первая вторая третья");
    QTest::newRow("script log without stamp")
        << QStringLiteral(" value;  42 ") << false << QStringLiteral("value; 42");
    // The limit counts characters, not bytes ("ж" takes two in UTF-8), and the mark at the end
    // tells how many were cut.
    QTest::newRow("half a million characters are cut, marked")
        << QStringLiteral("ж").repeated(500000) << true
        << QStringLiteral("ж").repeated(logLineLimit) +
               QStringLiteral("…[+%1]").arg(500000 - logLineLimit);
    // A script's own file takes what the script writes.
    QTest::newRow("script log keeps its long lines")
        << QStringLiteral("s").repeated(2 * logLineLimit) << false
        << QStringLiteral("s").repeated(2 * logLineLimit);
}

void tst_LogFile::writesOneLinePerText()
{
    QFETCH(QString, text);
    QFETCH(bool, stamp);
    QFETCH(QString, body);

    // The size limit has to exceed the longest row's line: a rotation would move the line to the
    // backup and leave the file read below empty.
    LogFile log(1048576);
    // Constructing the log creates nothing on disk; the folder appears with open().
    QVERIFY(!QFileInfo::exists(logPath()));
    log.open(QStringLiteral("Connections.log"));
    QVERIFY(log.isOpen()); // the log folder was created for it
    const QString path = logPath() + QStringLiteral("/Connections.log");
    QCOMPARE(log.fileName(), QFileInfo(path).absoluteFilePath());

    log.write(text, stamp);
    const QString written = QString::fromUtf8(readAll(path));
    QVERIFY(written.endsWith(QLatin1Char('\n')));
    QCOMPARE(written.count(QLatin1Char('\n')), 1);
    if (!stamp) {
        QCOMPARE(written, body + QLatin1Char('\n'));
        return;
    }
    // The stamp is checked by its shape, and only its date by value, because the time of the write
    // is not known here.
    static const QRegularExpression pattern(
        QStringLiteral("^\\[(\\d\\d\\.\\d\\d\\.\\d\\d), \\d\\d:\\d\\d:\\d\\d\\] (.*)\n$"));
    const auto m = pattern.match(written);
    QVERIFY2(m.hasMatch(), qPrintable(written));
    QCOMPARE(m.captured(2), body);
    QCOMPARE(m.captured(1), QDate::currentDate().toString(QStringLiteral("dd.MM.yy")));
}

void tst_LogFile::rotatesAtTheOwnersLimit()
{
    LogFile log(100);
    log.open(QStringLiteral("script.log"));
    const QString path = logPath() + QStringLiteral("/script.log");
    const QString backup = path + QStringLiteral(".bak");

    // 30-byte lines: the fourth passes 100 bytes and is the last line of the backup.
    const QString text = QStringLiteral("0123456789012345678901234567");
    for (int i = 0; i < 3; ++i)
        log.write(text, false);
    // 28 characters and a line feed make 29 bytes, three times 87: still below 100, so no backup
    // yet.
    QCOMPARE(QFileInfo(path).size(), 87);
    QVERIFY(!QFileInfo::exists(backup));
    log.write(QStringLiteral("fourth line that passes limit"), false);
    QVERIFY(QFileInfo::exists(backup));
    QVERIFY(readAll(backup).endsWith("fourth line that passes limit\n"));
    // 87 + 30 = 117: the line that passes the limit is written whole before the file is moved, so
    // a backup may exceed the limit by one line.
    QCOMPARE(QFileInfo(backup).size(), 117);
    QVERIFY(log.isOpen());
    QCOMPARE(log.fileName(), QFileInfo(path).absoluteFilePath());
    QCOMPARE(QFileInfo(path).size(), 0);

    // The next rotation replaces the backup.
    for (int i = 0; i < 4; ++i)
        log.write(QStringLiteral("second round %1").arg(i) + QString(16, QLatin1Char('.')), false);
    // These lines take 31 bytes each: three make 93, the fourth 124, which rotates again. The
    // backup then begins with this round's first line, and the first round's text is gone.
    QVERIFY(readAll(backup).startsWith("second round 0"));
    QCOMPARE(QDir(logPath()).entryList({QStringLiteral("script.log*")}).size(), 2);
    // The log must go on in the new, empty file without being opened again.
    log.write(QStringLiteral("after"), false);
    QCOMPARE(readAll(path), QByteArray("after\n"));
}

void tst_LogFile::openingAgainKeepsTheCurrentFile()
{
    LogFile log(1000);
    log.open(QStringLiteral("WebSocket.log"));
    // A second open() while the log is open is ignored, even with another name: the text goes to
    // the first file and the second is not created.
    log.open(QStringLiteral("Other.log"));
    log.write(QStringLiteral("one"), false);
    QCOMPARE(readAll(logPath() + QStringLiteral("/WebSocket.log")), QByteArray("one\n"));
    QVERIFY(!QFileInfo::exists(logPath() + QStringLiteral("/Other.log")));
}

void tst_LogFile::logThatCannotOpenIgnoresWrites()
{
    // A write before open() is dropped and does not create the folder either.
    LogFile unopened(10);
    unopened.write(QStringLiteral("nothing"));
    QVERIFY(!QFileInfo::exists(logPath()));

    // A plain file where the log folder should be: the folder cannot be made.
    QFile blocker(programDir->path() + QStringLiteral("/log"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogFile log(10);
    log.open(QStringLiteral("Connections.log"));
    QVERIFY(!log.isOpen());
    // The blocker's size stays 0, so the text was dropped and not written into the file that
    // stands in the folder's place.
    log.write(QStringLiteral("lost"));
    QCOMPARE(blocker.size(), 0);
}

QTEST_GUILESS_MAIN(tst_LogFile)
#include "tst_logfile.moc"
