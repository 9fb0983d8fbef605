// No reply waits for Nagle's algorithm: the sockets the listeners accept have TCP_NODELAY, and
// with pushes flowing to a client, its requests on a fixed 20 ms schedule are answered in a
// few milliseconds. Without the option a reply written while a push is unacknowledged waits
// for the client's delayed acknowledgement (p99 about 48 ms here).
//
// bench/bench_nagle prints the full figures.

#include "tests/support/buildspeed.h"
#include "tests/support/hubrig.h"
#include "tests/support/pushlatency.h"
#include "tests/support/socketoptions.h"
#include "tests/support/webtestclient.h"

#include <QtTest>

#include <memory>

class TestNoDelay : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void acceptedSocketsHaveNoDelay();
    void repliesDoNotWaitBehindPushes();

private:
    std::unique_ptr<hubrig::Rig> rig;
};

void TestNoDelay::init()
{
    rig = std::make_unique<hubrig::Rig>();
    rig->web = true;
    QVERIFY(pushlatency::startOneZone(*rig));
}

void TestNoDelay::cleanup()
{
    rig.reset();
}

void TestNoDelay::acceptedSocketsHaveNoDelay()
{
    auto client = rig->client(QStringLiteral("arm-1"), QStringLiteral("secret"));
    QVERIFY(client);
    WebTestClient web;
    QVERIFY(web.open(rig->webPort()));
    QTRY_COMPARE(socketoptions::noDelayOf(rig->port(), socketoptions::Side::Local), QList<int>{1});
    QTRY_COMPARE(socketoptions::noDelayOf(rig->webPort(), socketoptions::Side::Local),
                 QList<int>{1});
}

void TestNoDelay::repliesDoNotWaitBehindPushes()
{
    auto client = rig->client(QStringLiteral("arm-1"), QStringLiteral("secret"));
    QVERIFY(client);
    const pushlatency::Figures f = pushlatency::measure(rig->hub, *client, 300, 20, 5);
    QVERIFY(f.ok);
    qInfo("request 27 every 20 ms with pushes every 5 ms: p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
          "%d pushes seen meanwhile",
          f.p50, f.p99, f.max, f.pushes);
    QVERIFY(f.pushes > 100); // the pushes did flow
    QVERIFY2(f.p50 < 5.0 * buildspeed::slowdown, qPrintable(QString::number(f.p50)));
    QVERIFY2(f.p99 < 30.0 * buildspeed::slowdown, qPrintable(QString::number(f.p99)));
}

QTEST_GUILESS_MAIN(TestNoDelay)
#include "tst_nodelay.moc"
