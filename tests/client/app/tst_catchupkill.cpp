// The operator program killed (SIGKILL) in the middle of its first catch-up and started again:
// the server of this tree with a few consoles whose journals hold thousands of events, a copy
// of the program in a temporary folder with an empty cache. After the restart every journal
// copy is the server's journal byte for byte, with the server position it reached, and the
// merged index holds every record once: nothing written before the kill is counted twice or
// counted without its record, whatever moment the kill hit.

#include "tests/client/support/catchupsite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <memory>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_CatchUpKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void copyIsWholeAfterAKillDuringTheCatchUp_data();
    void copyIsWholeAfterAKillDuringTheCatchUp();

private:
    std::unique_ptr<QProcess> startClient() { return site->startClient(); }
    qint64 copiedRecords() const { return site->copiedRecords(); }
    QString copyFolder(int c) const { return site->copyFolder(c); }

    std::unique_ptr<CatchUpSite> site;
};

void tst_CatchUpKill::initTestCase()
{
#ifndef MORV_CLIENT_PATH
    QSKIP("the operator program is not built");
#endif
    // 2 lines of 4 consoles, 6,000 events each: a catch-up of a few seconds.
    site = std::make_unique<CatchUpSite>(2, 4, 6000);
    QVERIFY(site->write());
    QVERIFY(site->start());
}

void tst_CatchUpKill::cleanupTestCase()
{
    if (site)
        site->stop();
}

void tst_CatchUpKill::copyIsWholeAfterAKillDuringTheCatchUp_data()
{
    QTest::addColumn<int>("percent"); // of the records copied when the kill comes
    QTest::newRow("early") << 10;
    QTest::newRow("half way") << 50;
    QTest::newRow("late") << 85;
}

void tst_CatchUpKill::copyIsWholeAfterAKillDuringTheCatchUp()
{
    QFETCH(int, percent);
    // Each row starts from an empty cache.
    QDir(site->clientFolder() + QStringLiteral("/Cache")).removeRecursively();

    const qint64 total = site->serverTotal();
    auto client = startClient();
    QVERIFY(client->waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(copiedRecords() >= total * percent / 100, 120000);
    ::kill(pid_t(client->processId()), SIGKILL);
    QVERIFY(client->waitForFinished(10000));
    const qint64 atKill = copiedRecords();
    qInfo("killed with %lld of %lld records copied", atKill, total);

    client = startClient();
    QVERIFY(client->waitForStarted(5000));
    // Caught up: every copy as long as the server's journal, with its position stored.
    const auto caughtUp = [&] {
        for (int c = 0; c < site->consoleCount(); ++c) {
            const QByteArray info = fileBytes(copyFolder(c) + QStringLiteral("eInfo.bin"));
            if (info.size() < 8 || qFromLittleEndian<quint32>(info.constData()) !=
                                       quint32(site->serverCount(c)))
                return false;
        }
        const QString cache = site->clientFolder() + QStringLiteral("/Cache/Events/");
        return QFileInfo(cache + QStringLiteral("NumPKU.bin")).size() == site->serverTotal() * 2;
    };
    QTRY_VERIFY_WITH_TIMEOUT(caughtUp(), 120000);
    // The counts of the merged index are saved a moment after the merge.
    QTest::qWait(2500);
    ::kill(pid_t(client->processId()), SIGKILL);
    QVERIFY(client->waitForFinished(10000));

    for (int c = 0; c < site->consoleCount(); ++c) {
        const QString server =
            site->serverFolder() +
            QStringLiteral("/Events/P%1/").arg(CatchUpSite::numberOf(c), 3, 10, QLatin1Char('0'));
        for (const char *name : {"eCDate.bin", "eDate.bin", "eFlags.bin", "eEvent.bin",
                                 "eDevice.bin", "eUnit.bin", "eOther1.bin", "eOther2.bin",
                                 "ePaswd.bin"}) {
            const QByteArray copy = fileBytes(copyFolder(c) + QLatin1String(name));
            QVERIFY2(copy == fileBytes(server + QLatin1String(name)),
                     qPrintable(QStringLiteral("console %1, %2: %3 bytes")
                                    .arg(c)
                                    .arg(QLatin1String(name))
                                    .arg(copy.size())));
        }
    }
    // The merged index: each console's records once, in order.
    const qint64 all = site->serverTotal();
    const QByteArray keys = fileBytes(site->clientFolder() + QStringLiteral("/Cache/Events/NumPKU.bin"));
    const QByteArray records =
        fileBytes(site->clientFolder() + QStringLiteral("/Cache/Events/NumData.bin"));
    QCOMPARE(qint64(keys.size()), all * 2);
    QCOMPARE(qint64(records.size()), all * 4);
    QMap<quint16, quint32> next;
    for (qint64 k = 0; k < all; ++k) {
        const quint16 key = qFromLittleEndian<quint16>(keys.constData() + 2 * k);
        const quint32 record = qFromLittleEndian<quint32>(records.constData() + 4 * k);
        QCOMPARE(record, next[key]);
        ++next[key];
    }
    QCOMPARE(next.size(), site->consoleCount());
    for (int c = 0; c < site->consoleCount(); ++c)
        QCOMPARE(next.value(quint16(0x0100 + CatchUpSite::numberOf(c))),
                 quint32(site->serverCount(c)));
}

QTEST_GUILESS_MAIN(tst_CatchUpKill)
#include "tst_catchupkill.moc"
