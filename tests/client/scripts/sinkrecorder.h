#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QtEndian>

#include <cstdlib>
#include <limits>

// Records what reaches the sound server's default sink, through its monitor (parec of
// pulseaudio-utils, run with this process's environment), and finds the bursts of sound in it:
// what an operator would hear, not what the effects report.
class SinkRecorder
{
public:
    static constexpr int rate = 16000;

    ~SinkRecorder() { stop(); }

    // `clock` is the test's clock: burst times are given on it.
    bool start(const QElapsedTimer *testClock, QString *error)
    {
        clock = testClock;
        const QString program = QStandardPaths::findExecutable(QStringLiteral("parec"));
        if (program.isEmpty()) {
            *error = QStringLiteral("parec is not installed");
            return false;
        }
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { take(); });
        process.start(program, {QStringLiteral("--device=@DEFAULT_MONITOR@"),
                                QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
                                QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--raw"),
                                QStringLiteral("--latency-msec=10")});
        if (!process.waitForStarted(5000)) {
            *error = QStringLiteral("parec did not start");
            return false;
        }
        return true;
    }

    // True once the monitor delivers: the null sink renders silence while nothing plays.
    bool receiving() const { return samples.size() > rate / 10; }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

    struct Burst
    {
        qint64 start; // test clock, ms
        qint64 length; // ms
    };

    // The runs of sound, runs closer than `gapMs` being one.
    QList<Burst> bursts(int gapMs = 40) const
    {
        QList<Burst> found;
        const int window = rate / 200; // 5 ms
        const qsizetype windows = samples.size() / window;
        qsizetype lastLoud = -1000000;
        for (qsizetype w = 0; w < windows; ++w) {
            int peak = 0;
            for (int i = 0; i < window; ++i)
                peak = std::max(peak, std::abs(int(samples[w * window + i])));
            if (peak < loud)
                continue;
            if ((w - lastLoud) * 5 > gapMs)
                found << Burst{timeOf(w * window), 0};
            found.last().length = timeOf((w + 1) * window) - found.last().start;
            lastLoud = w;
        }
        return found;
    }

    qint64 recordedMs() const { return qint64(samples.size()) * 1000 / rate; }

private:
    struct Mark
    {
        qsizetype total;
        qint64 at;
    };

    void take()
    {
        pending += process.readAllStandardOutput();
        const qsizetype whole = pending.size() / 2;
        for (qsizetype i = 0; i < whole; ++i)
            samples << qFromLittleEndian<qint16>(pending.constData() + 2 * i);
        pending.remove(0, whole * 2);
        marks << Mark{samples.size(), clock->elapsed()};
    }

    // The null sink renders on the system clock, so sample n was taken at t0 + n / rate; the
    // block that arrived soonest after its samples gives t0 (a starved recorder only delays).
    qint64 timeOf(qsizetype sample) const
    {
        qint64 t0 = std::numeric_limits<qint64>::max();
        for (const Mark &mark : marks)
            t0 = std::min(t0, mark.at - qint64(mark.total) * 1000 / rate);
        return marks.isEmpty() ? 0 : t0 + qint64(sample) * 1000 / rate;
    }

    // A tone of the test files peaks at 8000; the silence of the null sink is 0.
    static constexpr int loud = 1000;
    const QElapsedTimer *clock = nullptr;
    QProcess process;
    QByteArray pending;
    QList<qint16> samples;
    QList<Mark> marks;
};
