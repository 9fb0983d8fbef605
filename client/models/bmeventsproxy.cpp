#include "client/models/bmeventsproxy.h"

#include "client/models/bmevents.h"
#include "server/journal/zuvivievents.h"

namespace {
constexpr int kindCount = 10;
}

bmEventsProxy::bmEventsProxy(QObject *parent)
    : QSortFilterProxyModel(parent)
    , allKinds(kindCount, true)
{
}

bmEventsProxy::~bmEventsProxy() = default;

void bmEventsProxy::resetParameters()
{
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

ZuvivIEvents *bmEventsProxy::journal() const
{
    const auto *events = qobject_cast<const bmEvents *>(sourceModel());
    return events ? events->journal() : nullptr;
}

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

bool bmEventsProxy::filterAcceptsRow(int r, const QModelIndex &) const
{
    if (showProgress)
        reportProgress(r);
    // Every pass over the journal starts from its first row: the holders of an earlier pass
    // must not let records through in this one.
    if (r == 0 && followNames)
        followNames->clear();
    ZuvivIEvents *j = journal();
    if (!j)
        return false;
    if (event != 0 && j->getEvent(r) != event)
        return false;
    if (device != 255 && j->getDev(r) != device)
        return false;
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
    if (onlyAlarms)
        return j->isClassBit0(r);
    if (kinds == allKinds)
        return true;
    const quint8 k = j->getKindValue(r);
    if (k >= kindCount)
        return true;
    return k < kinds.size() && kinds.testBit(k);
}
