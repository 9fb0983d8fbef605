// Record files as a crash leaves them: the server writes a record's fields one file at a time
// and the field that makes the record count last, so a kill can stop it anywhere in between.
// Whatever state that leaves, the event journal reopens, reads what counts and puts the next
// record in the half-written slot; a counted event never lacks its user number, and a counted
// analog value never lacks its time.

#include "server/journal/zuvivevents.h"
#include "server/model/zuvivadc.h"
#include "server/model/zuvivdata.h"
#include "server/model/zuvivpaswd.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

constexpr quint16 journalNumber = 7;

JournalRecord keyRecord(quint16 other1)
{
    JournalRecord r;
    r.date = 0x60A51000 + other1;
    r.flags = JournalFlag::KeyCode;
    r.event = 28;
    r.device = 2;
    r.unit = 1;
    r.other1 = other1;
    r.other2 = 0;
    return r;
}

QByteArray keyCode(int i)
{
    return QByteArray::fromHex("01") + QByteArray::number(i).rightJustified(6, '0') + '\x5a';
}

// The record files of a journal folder with their widths, all but the event file (which
// counts the records and is written last).
const QList<QPair<QString, int>> fieldFiles = {
    {"eCDate.bin", 4}, {"eDate.bin", 4},   {"eFlags.bin", 1},  {"eDevice.bin", 1},
    {"eUnit.bin", 1},  {"eOther1.bin", 2}, {"eOther2.bin", 2}, {"ePaswd.bin", 2},
};

} // namespace

class tst_JournalCrash : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void reopensAndOverwritesHalfWrittenRecord_data();
    void reopensAndOverwritesHalfWrittenRecord();
    void countedRecordAlwaysHasItsUserNumber();
    void countedAnalogValueAlwaysHasItsTime();

private:
    std::unique_ptr<ZuvivEvents> open();
    QString folder() const { return ZuvivEvent::journalDir(dir->path(), journalNumber); }

    std::unique_ptr<QTemporaryDir> dir;
    ZuvivData console;
    ZuvivPaswd paswd;
};

void tst_JournalCrash::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_JournalCrash::cleanup()
{
    dir.reset();
}

std::unique_ptr<ZuvivEvents> tst_JournalCrash::open()
{
    auto journal = std::make_unique<ZuvivEvents>();
    journal->setJournalRoot(dir->path());
    journal->setSyncOnAdd(false);
    journal->setPaswd(&paswd);
    journal->openJournal(&console, false, journalNumber);
    return journal;
}

void tst_JournalCrash::reopensAndOverwritesHalfWrittenRecord_data()
{
    // How many of the field files took the third record before the kill; the event file never
    // did, so the record does not count.
    QTest::addColumn<int>("written");
    for (int w = 0; w <= int(fieldFiles.size()); ++w)
        QTest::newRow(qPrintable(QStringLiteral("%1 of %2 fields").arg(w).arg(fieldFiles.size())))
            << w;
}

void tst_JournalCrash::reopensAndOverwritesHalfWrittenRecord()
{
    QFETCH(int, written);
    {
        auto journal = open();
        for (quint16 i = 1; i <= 2; ++i) {
            QString name;
            journal->addConsoleEvent(keyRecord(i), keyCode(i), name);
        }
    }
    // The third record's bytes in the first `written` files, as far as the kill let them go.
    for (int f = 0; f < written; ++f) {
        QFile file(folder() + fieldFiles.at(f).first);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(QByteArray(fieldFiles.at(f).second, char(0x77))),
                 qint64(fieldFiles.at(f).second));
    }

    auto journal = open();
    QCOMPARE(journal->getCount(), quint32(2));
    for (int n = 0; n < 2; ++n) {
        QCOMPARE(journal->getOther1(n), quint16(n + 1));
        QCOMPARE(journal->getPaswdText(n), reverseKeyCode(keyCode(n + 1)));
        QCOMPARE(journal->getUser(n), QString::fromLatin1(reverseKeyCode(keyCode(n + 1)).toHex()));
    }

    // The record sent again after the restart takes the slot whole.
    QString name;
    journal->addConsoleEvent(keyRecord(3), keyCode(3), name);
    QCOMPARE(journal->getCount(), quint32(3));
    QCOMPARE(journal->getOther1(2), quint16(3));
    QCOMPARE(journal->getDev(2), quint8(2));
    QCOMPARE(journal->fFlags.readRecord(2), quint8(JournalFlag::KeyCode));
    QCOMPARE(journal->getUser(2), QString::fromLatin1(reverseKeyCode(keyCode(3)).toHex()));
    for (const auto &[file, width] : fieldFiles)
        QCOMPARE(QFileInfo(folder() + file).size(), qint64(3 * width));
}

// Watches the files from another thread while records are added: whenever the event file
// counts k records, the user-number file already holds k numbers. Before the number was
// stored first, a kill in between left a counted key event whose user read as number 0.
void tst_JournalCrash::countedRecordAlwaysHasItsUserNumber()
{
    auto journal = open();
    const QString events = folder() + "eEvent.bin";
    const QString numbers = folder() + "ePaswd.bin";
    QAtomicInt stop = 0;
    QAtomicInt torn = 0;
    QAtomicInt looks = 0;
    std::unique_ptr<QThread> watcher(QThread::create([&] {
        while (!stop.loadRelaxed()) {
            const qint64 counted = QFileInfo(events).size();
            if (QFileInfo(numbers).size() < counted * 2)
                torn.storeRelaxed(1);
            looks.fetchAndAddRelaxed(1);
        }
    }));
    watcher->start();
    // The writes must not be over before the watcher has looked even once.
    QTRY_VERIFY_WITH_TIMEOUT(looks.loadRelaxed() > 0, 10000);
    for (int i = 1; i <= 400; ++i) {
        QString name;
        journal->addConsoleEvent(keyRecord(quint16(i)), keyCode(i), name);
    }
    stop.storeRelaxed(1);
    watcher->wait();
    QVERIFY(looks.loadRelaxed() > 0);
    QCOMPARE(torn.loadRelaxed(), 0);
}

// The analog history of a zone is a value file that counts and a time file beside it: whenever
// the value file counts k values, the time file holds k times. Before the time was written
// first, a kill in between left a counted value whose time read as "no date".
void tst_JournalCrash::countedAnalogValueAlwaysHasItsTime()
{
    ZuvivADC adc;
    const QString folder = dir->filePath("ADC/P007");
    adc.open(journalNumber, folder);
    constexpr quint16 zone = 0x0301;
    adc.appendValue(zone, 1); // creates the two files
    const QString values = folder + "/D003-S001A.bin";
    const QString times = folder + "/D003-S001D.bin";
    QVERIFY(QFileInfo::exists(values) && QFileInfo::exists(times));

    QAtomicInt stop = 0;
    QAtomicInt torn = 0;
    QAtomicInt looks = 0;
    std::unique_ptr<QThread> watcher(QThread::create([&] {
        while (!stop.loadRelaxed()) {
            const qint64 counted = QFileInfo(values).size();
            if (QFileInfo(times).size() < counted * 4)
                torn.storeRelaxed(1);
            looks.fetchAndAddRelaxed(1);
        }
    }));
    watcher->start();
    // The writes must not be over before the watcher has looked even once.
    QTRY_VERIFY_WITH_TIMEOUT(looks.loadRelaxed() > 0, 10000);
    for (int i = 0; i < 3000; ++i)
        adc.appendValue(zone, quint8(i));
    stop.storeRelaxed(1);
    watcher->wait();
    QVERIFY(looks.loadRelaxed() > 0);
    QCOMPARE(torn.loadRelaxed(), 0);
    QCOMPARE(adc.historyCount(zone), 3001);
}

QTEST_GUILESS_MAIN(tst_JournalCrash)
#include "tst_journalcrash.moc"
