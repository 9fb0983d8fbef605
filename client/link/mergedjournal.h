#pragma once

#include "server/journal/filebase.h"
#include "server/journal/zuvivievent.h"

#include <QList>
#include <QMap>
#include <QString>

// What the two merged journals share: the counts file, the check of the index against the
// counts, and the merge run that appends the consoles' unmerged records to the index.
namespace mergedjournal {

using Counts = QMap<quint16, quint32>;

// The counts file: container 0x85, payload qint8 12 and the map. False leaves counts empty.
bool loadCounts(const QString &path, Counts &counts);
bool saveCounts(const QString &path, const Counts &counts);

// Whether the index files agree with the counts: the same number of entries in both, and per
// console as many entries as its count with the last naming count - 1 (events), or no more
// entries than the count with the last below it (alarms, whose records with event code 0 count
// without an entry). Entries of a key without a count disagree.
bool indexConsistent(FileBase<quint16> &keys, FileBase<quint32> &records, const Counts &counts,
                     bool alarms);

// One console with unmerged records.
struct Pending
{
    quint16 key = 0;
    ZuvivIEvent *journal = nullptr;
    quint32 next = 0;  // record number of its next unmerged record
    qint64 left = 0;   // unmerged records
    quint32 time = 0;  // reception time of record next
};

// Appends every pending record to the index, pass by pass: in each pass the smallest reception
// time (unsigned) wins, the larger key on equal times. With skipZero a console whose next record
// has event code 0 is passed over in that pass: the record counts as merged, without an entry.
// The entries are written in large pieces and flushed once; counts take the new merged counts,
// and read grows by the number of console records read. Returns false when the index could
// not be written whole.
bool appendPending(QList<Pending> &pending, Counts &counts, FileBase<quint16> &keys,
                   FileBase<quint32> &records, bool skipZero, quint64 &read);

// Takes out of the index the entries of the consoles in cuts: all of them for -1, else those
// naming a record at or past the number given. The other entries keep their order; the index
// is rewritten from the first entry taken out. False when it could not be written whole.
bool cutEntries(FileBase<quint16> &keys, FileBase<quint32> &records,
                const QMap<quint16, qint64> &cuts);

} // namespace mergedjournal
