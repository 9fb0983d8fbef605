/*
 * Checks that raiseOpenFilesLimit lifts the soft limit on open files to the hard one, returns the
 * limit reached and logs the change just once.
 */
#include "server/service/openfileslimit.h"
#include "tests/support/pollerrig.h"

#include <QtTest>

#include <sys/resource.h>

using pollerrig::LogCapture;

class TestOpenFilesLimit : public QObject
{
    Q_OBJECT

private slots:
    void softLimitIsRaisedToTheHardOneOnce();
};

void TestOpenFilesLimit::softLimitIsRaisedToTheHardOneOnce()
{
    // The capture must be in place before the first raise, whose line is looked up below.
    LogCapture::instance().install();
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 256)
        QSKIP("hard limit too low to lower the soft one");
    // Just the soft limit is lowered: a process without privileges could not raise a lowered hard
    // limit again. The 128 set here returns in the expected log line.
    rlimit lowered = limit;
    lowered.rlim_cur = 128;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    QCOMPARE(raiseOpenFilesLimit(), static_cast<unsigned long long>(limit.rlim_max));
    rlimit now{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &now), 0);
    QCOMPARE(now.rlim_cur, limit.rlim_max);
    const QString line = QStringLiteral("Предел открытых файлов поднят с 128 до %1")
                             .arg(static_cast<unsigned long long>(limit.rlim_max));
    QCOMPARE(LogCapture::instance().matching('I', line).size(), 1);

    // Already at the hard limit: nothing to say.
    QCOMPARE(raiseOpenFilesLimit(), static_cast<unsigned long long>(limit.rlim_max));
    QCOMPARE(LogCapture::instance().matching('I', QStringLiteral("Предел открытых файлов")).size(),
             1);
}

QTEST_GUILESS_MAIN(TestOpenFilesLimit)
#include "tst_openfileslimit.moc"
