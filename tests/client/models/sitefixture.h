#pragma once

// A site as the main window builds it: the merged journals, the console registry loading its
// consoles from their cached configurations, and an events source over both. Consoles' event
// journals are filled through the link's block step.

#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/link/zuvivsevents.h"
#include "tests/client/link/registrytesthelpers.h"
#include "tests/client/models/journalfixture.h"

namespace journalfixture {

class Site
{
public:
    Site()
    {
        if (!dir.isValid())
            return;
        setProgramFolder(dir.path());
        bindata::initTypeVersions();
        setDictionaries();
        events = std::make_unique<ZuvivCEvents>();
        alarms = std::make_unique<ZuvivCAlarms>();
        events->setReorderDelay(1);
        alarms->setReorderDelay(1);
        registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
        source = std::make_unique<ZuvivSEvents>();
        source->setSource(events.get(), registry.get());
    }

    ~Site()
    {
        source.reset();
        registry.reset();
        alarms.reset();
        events.reset();
    }

    // A console with its cached configuration (description "Пульт server/console"), loaded.
    void load(quint16 key)
    {
        registrytest::writeCache(quint8(key >> 8), quint8(key & 0xFF));
        registry->loadPKU(key);
    }

    void append(quint16 key, const QList<Event> &list)
    {
        ZuvivPKU *pku = registry->getPKU(quint8(key >> 8), quint8(key & 0xFF));
        if (!pku)
            return;
        ZuvivEvents &journal = pku->events;
        const qint32 first = qint32(journal.getCount());
        QList<QByteArray> blocks;
        for (const Event &e : list)
            blocks << journaltest::eventRecord(Journals::receptionTime(++reception), e.date,
                                               e.flags, e.event, e.device, e.unit, e.other1,
                                               e.other2, e.user);
        journal.blockReceived(first, blocks, qint32(journal.serverPosition() + list.size()));
    }

    bool settle()
    {
        return QTest::qWaitFor(
            [this] { return !events->isReorderPending() && !alarms->isReorderPending(); }, 5000);
    }

    QTemporaryDir dir;
    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;
    std::unique_ptr<ZuvivSEvents> source;

private:
    int reception = 0;
};

} // namespace journalfixture
