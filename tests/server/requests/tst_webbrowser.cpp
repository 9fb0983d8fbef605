/*
 * Drives a hub's JSON interface from a real page in headless Chromium and checks the outcome at
 * both ends. The test starts the hub on an emulated line, writes the page with the ports and
 * password digests filled in, and has the browser dump the final DOM to standard output. A small
 * local HTTP server withholds a script the page needs, so the page's load, and with it the dump,
 * waits until the page has seen the zone armed.
 */
#include "tests/support/hubrig.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The digest is binary, so it travels inside the JSON as Base64 text.
QString pwd(const QString &password)
{
    return QString::fromLatin1(AccessFixture::digest(password).toBase64());
}

// A page as a site would write it: identifies, logs the operator in, lists the consoles, arms
// zone 1/1 and waits for the pushed state; each step is written into the page.
const char *const page = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>waiting</title></head>
<body><pre id="out"></pre>
<script>
const out = document.getElementById('out');
function note(text) { out.textContent += text + '\n'; }
const ws = new WebSocket('ws://127.0.0.1:%PORT%');
ws.onopen = () => ws.send(JSON.stringify({funct: 'armId', id: 'web-arm', pwd: '%ARM%'}));
ws.onerror = () => note('error');
ws.onmessage = (event) => {
  const m = JSON.parse(event.data);
  if (m.funct === 'armId') {
    note('armId ' + m.ret);
    ws.send(JSON.stringify({funct: 'userId', pwd: '%OPERATOR%'}));
  } else if (m.funct === 'userId') {
    note('userId ' + m.pwd + ' ' + m.ret);
    ws.send(JSON.stringify({funct: 'getListPKU'}));
  } else if (m.funct === 'getListPKU') {
    note('getListPKU ' + m.ret.join(','));
    ws.send(JSON.stringify({funct: 'controlSh_Arm', pku: 1, sh: 257}));
  } else if (m.funct === 'getShState' && m.ret[0] === 24) {
    note('getShState ' + m.pku + ' ' + m.req[0] + ' ' + m.ret[0]);
    document.title = 'done';
    ws.close();
    new Image().src = 'http://127.0.0.1:%HOLD%/done';
  }
};
</script>
<script src="http://127.0.0.1:%HOLD%/hold.js"></script>
</body></html>
)html";

// Holds the page's load (and so the DOM dump) until the page says it is done: the script
// "/hold.js" is answered only after a request for "/done".
class LoadHold : public QObject
{
public:
    LoadHold()
    {
        // Port 0 lets the system pick a free port; if listening fails, port() stays 0, which the
        // test checks before it writes the page.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    bool done = false;

private:
    void read(QTcpSocket *s)
    {
        // Peeking leaves the bytes in the socket: a request head that arrives in pieces is looked
        // at again from its start on the next readyRead.
        const QByteArray head = s->peek(4096);
        if (!head.contains("\r\n\r\n"))
            return;
        s->readAll();
        if (head.startsWith("GET /done")) {
            done = true;
            answer(s, "204 No Content", {});
            for (QTcpSocket *h : std::as_const(held))
                answer(h, "200 OK", "// loaded\n");
            // These sockets are closing now; a second "/done" must not write to them again.
            held.clear();
        } else if (done) {
            // The two requests travel on separate connections and may arrive in either order; a
            // script asked for after "/done" is answered at once, or the load would never end.
            answer(s, "200 OK", "// loaded\n");
        } else {
            held.append(s);
        }
    }
    static void answer(QTcpSocket *s, const QByteArray &status, const QByteArray &body)
    {
        s->write("HTTP/1.1 " + status + "\r\nContent-Type: text/javascript\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the bytes already written have gone out.
        s->disconnectFromHost();
    }

    QTcpServer server;
    // Sockets waiting for "/done"; they belong to the server as its children, so the list does not
    // delete them.
    QList<QTcpSocket *> held;
};

} // namespace

// A static page in headless Chromium uses the JSON interface of a hub whose console is polled
// on an emulated line: what the page received is read back from its DOM.
class TestWebBrowser : public QObject
{
    Q_OBJECT

private slots:
    void pageIdentifiesReadsArmsAndSeesThePush();
};

void TestWebBrowser::pageIdentifiesReadsArmsAndSeesThePush()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed");
    hubrig::Rig rig;
    ConsoleFixture one(1);
    // Device 1, zone 1 is the zone the page names as 257, that is 1 * 256 + 1.
    one.device(1, 2, 204).zone(1, 1, {}, 1).partition(1, "Склад");
    EmuConsole e1 = pollerrig::emuConsole(1);
    EmuDevice panel;
    panel.address = 1;
    panel.type = 2;
    panel.version = 204;
    // The zone starts at 0x6d (109), so the state 24 the page waits for cannot be the initial one.
    panel.zones = {{1, hex("6d")}};
    e1.devices.insert(1, panel);
    AccessFixture access;
    access.workstation(1, "Пост").byIdentifier("web-arm").password("secret").consoles({1});
    access.op(5, "Сидоров").password("op5").profile(1);
    rig.web = true;
    QVERIFY(rig.start({one}, {e1}, access));
    QVERIFY(rig.waitPollFinished(1));

    LoadHold hold;
    QVERIFY(hold.port() != 0);
    QTemporaryDir browserDir;
    const QString pagePath = browserDir.filePath(QStringLiteral("page.html"));
    QFile file(pagePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Base64 has no quotes and no percent signs, so a digest can neither end the script's string
    // nor be taken for a later placeholder.
    file.write(QString::fromUtf8(page)
                   .replace(QStringLiteral("%PORT%"), QString::number(rig.webPort()))
                   .replace(QStringLiteral("%ARM%"), pwd("secret"))
                   .replace(QStringLiteral("%OPERATOR%"), pwd("op5"))
                   .replace(QStringLiteral("%HOLD%"), QString::number(hold.port()))
                   .toUtf8());
    file.close();

    QProcess browser;
    // The profile lies in the temporary folder, so the run neither reads nor changes a user's own
    // browser settings.
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             "--user-data-dir=" + browserDir.filePath("profile"), "--dump-dom",
                             QUrl::fromLocalFile(pagePath).toString()});
    QVERIFY(browser.waitForStarted());
    // The hub runs in this thread: keep its event loop turning while the browser works.
    QVERIFY(pollerrig::waitUntil([&] { return browser.state() == QProcess::NotRunning; }, 60000));
    const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
    QVERIFY(hold.done);
    QVERIFY2(dom.contains(QStringLiteral("<title>done</title>")), qPrintable(dom));
    QVERIFY2(dom.contains(QStringLiteral("armId true\nuserId Сидоров true\ngetListPKU 1\n"
                                         "getShState 1 257 24\n")),
             qPrintable(dom));
    // The emulated console itself must hold the new state: 0x18 is the 24 that the page was told.
    QCOMPARE(rig.site.console(1)->devices[1].zones.value(1), hex("18"));
}

QTEST_GUILESS_MAIN(TestWebBrowser)
#include "tst_webbrowser.moc"
