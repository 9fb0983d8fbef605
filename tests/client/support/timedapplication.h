#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QStringList>

// An application that times every event its thread handles from the event loop, so that a run
// whose window was held names what held it: the receiver's class and name and the event type.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (depth > 0)
            return QApplication::notify(receiver, event);
        ++depth;
        QElapsedTimer clock;
        clock.start();
        const bool result = QApplication::notify(receiver, event);
        --depth;
        const qint64 ms = clock.elapsed();
        if (ms > reportMs && slowest.size() < 40)
            slowest.append(QStringLiteral("%1 ms: %2 \"%3\", event %4")
                               .arg(ms)
                               .arg(QString::fromLatin1(receiver->metaObject()->className()),
                                    receiver->objectName())
                               .arg(int(event->type())));
        return result;
    }

    // Events that took longer than reportMs, the first 40.
    qint64 reportMs = 100;
    QStringList slowest;

private:
    int depth = 0;
};
