#pragma once

#include "client/link/journalrequests.h"
#include "server/journal/zuvivevent.h"

#include <QByteArray>

// What the operator program's copies of a console's event and alarm journals share: the store
// as the client runs it (no sync on add, no journal-wide lock, an open that never ends the
// program), the journal folder below "<program folder>/Cache/Events", and the record request
// gate: one record request out at a time, count messages meanwhile only noted. Each journal
// makes its own record request (syncCount).
class CachedJournal : public virtual ZuvivEvent
{
public:
    CachedJournal();
    virtual ~CachedJournal();

    void setRequestSender(const RequestSender &sender);
    void setRequestTimeout(int ms);
    // The link's places for this journal's record requests (null: they go at once).
    void setRequestPlaces(RequestPlaces *places) { gate.setPlaces(places); }
    // Pause before a block the disk refused is asked for again.
    void setRetryDelay(int ms) { retryMs = ms; }
    // Reply 16: the server's record count of this journal.
    void countReceived(qint32 serverCount);
    // The link dropped: a request still outstanding is given up.
    void linkDropped();
    bool requestOutstanding() const { return gate.isWaiting(); }
    // Waiting for one of the link's places before its request goes out.
    bool requestQueued() const { return gate.isQueued(); }

protected:
    // Makes the journal's folder and sets the store's root; false when the folder cannot be
    // made (reported once by makeCacheFolder): the journal then stays closed.
    bool prepareFolder(ZuvivData *owner, quint16 number);
    quint8 consoleNumber() const { return quint8(numPKU & 0xFF); }
    void send(const QByteArray &request);
    // Asks for what the cache lacks of count records and begins the gate's wait; nothing when
    // the cache is in step. A journal with places claims one first (JournalRequestGate::claim).
    virtual void syncCount(qint64 count) = 0;
    // A block reached the count asked for, the wait timed out or a place came free: one
    // follow-up when the newest count still differs from the cache.
    void requestReleased();

    // The eight record files handed to the system; false when it refused any of them.
    bool flushRecordFiles();
    // Takes the record files back to their first n records and forgets every value read from
    // records, so a block that did not reach the disk whole counts for nothing. False when the
    // disk refused a cut (the file's lastErrno says why); the records past n are not counted
    // even then.
    bool cutRecordsTo(qint32 n);
    // A block the disk refused was taken back: one critical line per episode (file and error),
    // and the records are asked for again after the retry delay.
    void blockRefused(const char *source, const QString &file, int error);
    // A block was stored whole: the episode, if any, is over.
    void blockStored();

    JournalRequestGate gate;

private:
    RequestSender sender;
    int retryMs = 1000;
    bool refusing = false;
};
