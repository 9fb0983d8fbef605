// The canal server's log against a local program that connects again and again with damaged
// frames: its lines stay within its user's share, the log keeps its first line and the lines
// not written are counted in one summary once the minute has passed.

#include "server/requests/canallocalserver.h"
#include "server/requests/canalname.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// One connection that sends a damaged header and waits to be dropped.
bool damagedConnection(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    const char damaged[6] = {'\xff', '\xff', '\xff', '\xff', '\xff', '\xff'};
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
              ::send(fd, damaged, sizeof(damaged), MSG_NOSIGNAL) == sizeof(damaged);
    char buffer[256];
    while (ok && ::recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
    ::close(fd);
    return ok;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestCanalLog : public QObject
{
    Q_OBJECT

private slots:
    void damagedConnectionsStayWithinTheirShare();
};

void TestCanalLog::damagedConnectionsStayWithinTheirShare()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    setProgramFolder(folder.path());
    CanalLocalServer server;
    qint64 now = 0;
    server.clientLines.setClock([&now] { return now; });
    server.setName(canalServerName(folder.path()));
    server.log.open(QStringLiteral("CanalLocalServer.log"));
    const QString first = QStringLiteral("==================== the first line");
    server.log.write(first);
    server.reStartServer();
    QVERIFY(server.isListening());

    // Three lines each (connected, damaged, gone): about 2.5 MiB without a share.
    constexpr int connections = 12000;
    std::atomic<int> ok{0};
    const QByteArray path = QFile::encodeName(server.socketPath());
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (int i = 0; i < connections; ++i)
            ok += damagedConnection(path);
        done = true;
    });
    // The server answers in this thread meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(done, 240000);
    client.join();
    QTest::qWait(200); // the last disconnection
    QCOMPARE(ok.load(), connections);

    const QString logFile = logPath() + QStringLiteral("/CanalLocalServer.log");
    QString text = readText(logFile + QStringLiteral(".bak")) + readText(logFile);
    QVERIFY(text.contains(first));
    QVERIFY(!QFile::exists(logFile + QStringLiteral(".bak")));
    QVERIFY2(QFileInfo(logFile).size() <= 131072 + 4096,
             qPrintable(QString::number(QFileInfo(logFile).size())));

    now += 60 * 1000;
    server.clientLines.flush();
    text = readText(logFile);
    const QRegularExpression summary(QStringLiteral(
        "\\] uid \\d+: не записано строк: (\\d+) \\(больше 131072 байт за минуту\\)"));
    const QRegularExpressionMatch m = summary.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text.right(500)));
    const qint64 written = text.count(QStringLiteral("Подключение установлено: <")) +
                           text.count(QStringLiteral("Данные повреждены: <")) +
                           text.count(QStringLiteral("Отключение: "));
    qInfo("%d damaged connections: %lld lines written, %lld counted, log %lld bytes", connections,
          written, m.captured(1).toLongLong(), QFileInfo(logFile).size());
    QCOMPARE(written + m.captured(1).toLongLong(), qint64(3 * connections));
}

QTEST_GUILESS_MAIN(TestCanalLog)
#include "tst_canallog.moc"
