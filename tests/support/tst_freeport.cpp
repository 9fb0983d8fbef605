// Ports handed to the programs tests start: outside the kernel's ephemeral range, where another
// test's outgoing connection could take them before the program binds, free for both socket
// types, and never one port to two tests running at the same time.

#include "tests/support/freeport.h"

#include <QSet>
#include <QTest>

#include <sys/wait.h>

class tst_FreePort : public QObject
{
    Q_OBJECT

private slots:
    void portsLieOutsideTheEphemeralRangeAndAreFree();
    void testsRunningTogetherAreNeverHandedOnePort();
};

void tst_FreePort::portsLieOutsideTheEphemeralRangeAndAreFree()
{
    const auto [low, high] = testports::detail::ephemeralRange();
    for (int i = 0; i < 50; ++i) {
        const quint16 port = i % 2 ? testports::freeUdpPort() : testports::freeTcpPort();
        QVERIFY(port != 0);
        QVERIFY2(port < low || port > high, qPrintable(QString::number(port)));
        QVERIFY(testports::detail::bindable(SOCK_STREAM, port));
        QVERIFY(testports::detail::bindable(SOCK_DGRAM, port));
    }
}

// Eight processes take 60 ports each at once. Chosen at random from some 20,000 ports without
// the shared registry, 480 ports hold a pair in 99 runs of 100.
void tst_FreePort::testsRunningTogetherAreNeverHandedOnePort()
{
    constexpr int processes = 8, each = 60;
    int pipes[processes][2];
    pid_t children[processes];
    for (int p = 0; p < processes; ++p) {
        QVERIFY(::pipe(pipes[p]) == 0);
        children[p] = ::fork();
        QVERIFY(children[p] >= 0);
        if (children[p] == 0) {
            ::close(pipes[p][0]);
            quint16 ports[each];
            for (quint16 &port : ports)
                port = testports::freeTcpPort();
            const bool written = ::write(pipes[p][1], ports, sizeof ports) == ssize_t(sizeof ports);
            ::_exit(written ? 0 : 1);
        }
        ::close(pipes[p][1]);
    }
    QSet<quint16> seen;
    for (int p = 0; p < processes; ++p) {
        quint16 ports[each];
        size_t got = 0;
        for (ssize_t n;
             got < sizeof ports && (n = ::read(pipes[p][0], reinterpret_cast<char *>(ports) + got,
                                               sizeof ports - got)) > 0;)
            got += size_t(n);
        ::close(pipes[p][0]);
        int status = 0;
        ::waitpid(children[p], &status, 0);
        QCOMPARE(got, sizeof ports);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const quint16 port : ports) {
            QVERIFY(port != 0);
            QVERIFY2(!seen.contains(port), qPrintable(QStringLiteral("port %1 twice").arg(port)));
            seen.insert(port);
        }
    }
}

QTEST_GUILESS_MAIN(tst_FreePort)
#include "tst_freeport.moc"
