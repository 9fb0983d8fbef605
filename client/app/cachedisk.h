#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

// Whether the disk of the cache ("<program folder>/Cache") takes writes. A refused write of a
// cache file is reported here instead of a box per console and file: the window shows one
// lasting warning while the disk refuses, and takes it away once the disk has room again, no
// journal copy is still refusing and nothing was refused for a while. What the cache refused
// is fetched again by its own copy.
// GUI thread; refused() may be called from any thread.
class CacheDisk : public QObject
{
    Q_OBJECT

public:
    static CacheDisk &shared();

    // A critical message about a cache file that was not written (the message handler's text).
    void refused(const QString &message);
    bool isRefusing() const { return refusing; }
    // A journal copy began or ended a run of blocks the disk refused; the warning stays while
    // any copy is refusing.
    void copyRefusing(const void *copy, bool refusing);
    // The first refusal of the episode.
    QString firstMessage() const { return first; }
    // Whether a message tells of a cache file that could not be written (one naming a file
    // below the cache folder, other than the reports of files that did not read or open).
    static bool isWriteFailure(const QString &message);

    // Free bytes the disk must have again, and the pause between two looks.
    qint64 freeBytesNeeded = 1024 * 1024;
    void setCheckInterval(int ms) { checkTimer.setInterval(ms); }

signals:
    void refusingChanged(bool refusing);

private:
    CacheDisk();
    void check();

    bool refusing = false;
    bool refusedSinceCheck = false;
    QSet<const void *> refusingCopies;
    QString first;
    QTimer checkTimer;
};
