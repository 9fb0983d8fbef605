/*
 * Filters the event table in short timed slices so that the GUI stays responsive on long journals.
 * startFiltering() detaches the model, runSlice() tests its rows in order and stores one answer
 * per row, and only then is the model attached, with filterAcceptsRow() answering from the stored
 * list. Rows appended later are tested one by one with accepts(), the single place where the
 * criteria are applied. One criterion, following holders out of a zone, carries state from row to
 * row, so rows have to be tested in ascending order.
 */
#include "client/models/bmeventsproxy.h"

#include "client/models/bmevents.h"
#include "server/journal/zuvivievents.h"

namespace {
// Kinds 0 to 9 have a filter bit each; accepts() lets higher kinds through whatever the bits say.
constexpr int kindCount = 10;
}

bmEventsProxy::bmEventsProxy(QObject *parent)
    : QSortFilterProxyModel(parent)
    , allKinds(kindCount, true)
{
    passTimer.setSingleShot(true);
    connect(&passTimer, &QTimer::timeout, this, &bmEventsProxy::runSlice);
}

bmEventsProxy::~bmEventsProxy()
{
    stopPass();
    dropAccepted();
}

// Sets each criterion to the value accepts() takes as "no restriction", which is 255 for the
// device because 0 is a number it can filter by. It does not itself make the proxy filter again.
void bmEventsProxy::resetParameters()
{
    // New criteria: a pass made with the old ones answers nothing any more.
    stopPass();
    dropAccepted();
    onlyAlarms = false;
    useDates = false;
    kinds = allKinds;
    part = 0;
    device = 255;
    event = 0;
    classSel = 0;
    unit = 0;
    dateFrom = 0;
    dateTo = 0;
    user.clear();
    zone = 0;
    zoneFollow = false;
    followNames.reset();
}

// Null without a source model or with one that is not a bmEvents; no row is accepted then.
ZuvivIEvents *bmEventsProxy::journal() const
{
    const auto *events = qobject_cast<const bmEvents *>(sourceModel());
    return events ? events->journal() : nullptr;
}

// Reports about once per percent: with total 1000 the step is 10, so row 10 emits 2 and row 20
// emits 3. Below 100 records the step is 0 and each row reports. Row 0 restarts the count, so a
// pass has to begin there.
void bmEventsProxy::reportProgress(int row) const
{
    if (total <= 0)
        return;
    if (row == 0) {
        progressStep = total / 100;
        progressThreshold = progressStep;
    }
    if (row >= progressThreshold) {
        progressThreshold = qint64(row) + progressStep;
        // 64 bits: row × 100 overflows an int above 21 million records.
        const qint64 percent = qint64(row) * 100 / total + 1;
        emit const_cast<bmEventsProxy *>(this)->signalPercentDone(int(qMin<qint64>(percent, 100)));
    }
}

// Stored answers are indexed by the rows of the old model, so they and a running pass end before
// another model is set.
void bmEventsProxy::setSourceModel(QAbstractItemModel *model)
{
    if (!attaching) {
        stopPass();
        dropAccepted();
    }
    QSortFilterProxyModel::setSourceModel(model);
}

void bmEventsProxy::stopPass()
{
    passTimer.stop();
    for (const QMetaObject::Connection &c : std::as_const(passWatch))
        disconnect(c);
    passWatch.clear();
    passModel = nullptr;
    passAccepted = {};
}

void bmEventsProxy::dropAccepted()
{
    for (const QMetaObject::Connection &c : std::as_const(acceptedWatch))
        disconnect(c);
    acceptedWatch.clear();
    accepted = {};
    followAfterPass.reset();
}

// Detaching first also ends an earlier pass and leaves views empty while this one runs. The first
// slice runs at once, so a short journal can be finished, and signalFilterDone emitted, before
// this returns.
void bmEventsProxy::startFiltering(QAbstractItemModel *model)
{
    setSourceModel(nullptr);
    if (!model)
        return;
    passClock.start();
    passModel = model;
    passRestart = true;
    // A journal laid out anew (reorder, another console) or gone invalidates what was found.
    const auto restart = [this] { passRestart = true; };
    passWatch << connect(model, &QAbstractItemModel::modelAboutToBeReset, this, restart)
              << connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, restart)
              << connect(model, &QObject::destroyed, this, [this] { stopPass(); });
    runSlice();
}

void bmEventsProxy::runSlice()
{
    QAbstractItemModel *model = passModel.data();
    if (!model) {
        stopPass();
        return;
    }
    // A restart is only flagged by the signals and carried out here, at the next slice, when the
    // model has settled and its row count can be read.
    if (passRestart) {
        passRestart = false;
        passRow = 0;
        passEnd = model->rowCount();
        passAccepted.assign(size_t(passEnd), false);
        followNames.reset();
    }
    ZuvivIEvents *j = nullptr;
    if (const auto *events = qobject_cast<const bmEvents *>(model))
        j = events->journal();
    QElapsedTimer slice;
    slice.start();
    // The clock is read every few thousand rows: reading it costs more than a row's test.
    const int clockRows = qMax(1, sliceCheckRows);
    while (passRow < passEnd) {
        const int stop = int(qMin<qint64>(passEnd, qint64(passRow) + clockRows));
        for (; passRow < stop; ++passRow) {
            if (showProgress)
                reportProgress(passRow);
            passAccepted[size_t(passRow)] = j && accepts(j, passRow);
        }
        // A zero timer returns to the event loop, and the next slice goes on at passRow. A pass
        // that has just reached its end does not yield but goes on to attach.
        if (passRow < passEnd && slice.elapsed() >= sliceMs) {
            passTimer.start(0);
            return;
        }
    }
    // Done: attach the model, its rows answered from what the pass found.
    std::vector<bool> found = std::move(passAccepted);
    // The answers are moved out beforehand because stopPass() clears them; dropAccepted() likewise
    // has to run before the new ones are stored.
    stopPass();
    dropAccepted();
    accepted = std::move(found);
    if (followNames)
        followAfterPass = std::make_unique<QSet<QString>>(*followNames);
    const auto drop = [this] { dropAccepted(); };
    // These signals come before the change itself, so the stored answers are gone by the time the
    // proxy tests rows again. With 500 answers, an insertion at row 500 keeps them and one at row
    // 200 drops them.
    acceptedWatch << connect(model, &QAbstractItemModel::modelAboutToBeReset, this, drop)
                  << connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, drop)
                  << connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, drop)
                  << connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                             [this](const QModelIndex &, int first, int) {
                                 // Rows put in between shift the rows the pass tested.
                                 if (size_t(first) < accepted.size())
                                     dropAccepted();
                             });
    attaching = true;
    QSortFilterProxyModel::setSourceModel(model);
    attaching = false;
    passMs = passClock.elapsed();
    emit signalFilterDone();
}

// With 500 stored answers, row 499 is looked up, while row 500 first restores the follow set and
// is then tested. Restoring a copy gives row 500 the same answer when it is asked about again.
bool bmEventsProxy::filterAcceptsRow(int r, const QModelIndex &) const
{
    if (r >= 0 && size_t(r) < accepted.size())
        return accepted[size_t(r)];
    if (!accepted.empty()) {
        // The first row after the pass continues it: the follow set as the pass left it.
        if (size_t(r) == accepted.size()) {
            if (followAfterPass)
                followNames = std::make_unique<QSet<QString>>(*followAfterPass);
            else
                followNames.reset();
        }
    } else {
        if (showProgress)
            reportProgress(r);
        // Every pass over the journal starts from its first row: the holders of an earlier
        // pass must not let records through in this one.
        if (r == 0 && followNames)
            followNames->clear();
    }
    ZuvivIEvents *j = journal();
    return j && accepts(j, r);
}

// All criteria must hold. The zone step changes followNames, so its place matters: a record
// refused by event, device, class or part never touches the set, while one refused later by user
// or date already has.
bool bmEventsProxy::accepts(ZuvivIEvents *j, int r) const
{
    if (event != 0 && j->getEvent(r) != event)
        return false;
    if (device != 255 && j->getDev(r) != device)
        return false;
    // Any selection requires the unit to match; 8, 16 and 32 add a test of a class bit.
    if (classSel != 0) {
        if (classSel == 8 && !j->isClassBit3Off(r))
            return false;
        if (classSel == 16 && !j->isClassBit3On(r))
            return false;
        if (classSel == 32 && !j->isClassBit5(r))
            return false;
        if (j->getUnit(r) != unit)
            return false;
    }
    if (part != 0 && (!j->hasPart(r) || j->getOther1(r) != part))
        return false;
    if (zone != 0) {
        if (!j->hasZone(r))
            return false;
        const quint16 z = j->getOther1(r);
        if (!zoneFollow) {
            if (z != zone)
                return false;
        } else {
            const QString name = j->getUser(r);
            // Following zone 5: a record of A there is shown and A remembered, A's next one in
            // zone 7 is shown and A forgotten, and a further one in zone 8 is refused.
            if (z == zone) {
                if (!followNames)
                    followNames = std::make_unique<QSet<QString>>();
                followNames->insert(name);
            } else if (followNames && followNames->remove(name)) {
                // the holder's next record after the zone
            } else {
                return false;
            }
        }
    }
    if (!user.isEmpty() && (!j->isFlagBit3or4(r) || j->getUser(r) != user))
        return false;
    if (useDates) {
        const quint32 date = j->getDate(r);
        if (date < dateFrom || date > dateTo)
            return false;
    }
    // Decides alone: the kind bits are not looked at in this case.
    if (onlyAlarms)
        return j->isClassBit0(r);
    if (kinds == allKinds)
        return true;
    const quint8 k = j->getKindValue(r);
    if (k >= kindCount)
        return true;
    // The size test refuses a kind for which a shorter bit array has no bit.
    return k < kinds.size() && kinds.testBit(k);
}
