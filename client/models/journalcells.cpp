/*
 * Finds a record's console for event and alarm journals by testing at run time whether the journal
 * is a merged one; the record number matters only then. Colours take two steps, from the event
 * kind to a packed pair and from the pair to a background or foreground index.
 */
#include "client/models/journalcells.h"

#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivstatic.h"

namespace journalcells {

quint16 consoleKey(ZuvivIEvents *journal, int n)
{
    // No journal gives key 0, which consoleText would show as 0/0.
    if (!journal)
        return 0;
    if (auto *merged = qobject_cast<ZuvivCEvents *>(journal))
        return merged->getNumPKU(n);
    return journal->getNumPKU();
}

quint16 consoleKey(ZuvivIAlarms *journal, int n)
{
    if (!journal)
        return 0;
    if (auto *merged = qobject_cast<ZuvivCAlarms *>(journal))
        return merged->getNumPKU(n);
    return journal->getNumPKU();
}

QString consolePath(ZuvivIEvents *journal, int n)
{
    if (!journal)
        return {};
    if (auto *merged = qobject_cast<ZuvivCEvents *>(journal))
        return merged->getPath(n);
    return journal->getPath();
}

QString consolePath(ZuvivIAlarms *journal, int n)
{
    if (!journal)
        return {};
    if (auto *merged = qobject_cast<ZuvivCAlarms *>(journal))
        return merged->getPath(n);
    return journal->getPath();
}

QString consoleText(quint16 key, bool withPath, const QString &path)
{
    // The high byte comes first: key 0x0105 reads 1/5.
    QString text = QStringLiteral("%1/%2").arg(key >> 8).arg(key & 0xFF);
    if (withPath)
        text += QStringLiteral(" (%1)").arg(path);
    return text;
}

QVariant centred()
{
    // Passed as a plain integer, the form in which item views read an alignment value.
    return int(Qt::AlignCenter);
}

quint8 kindColorPair(quint8 kind)
{
    return eventGroupColors.value(kind, 0);
}

QColor kindBackground(quint8 kind)
{
    return stateColor(backgroundIndex(kindColorPair(kind)), Qt::white);
}

QColor kindForeground(quint8 kind)
{
    return stateColor(foregroundIndex(kindColorPair(kind)), Qt::black);
}

} // namespace journalcells
