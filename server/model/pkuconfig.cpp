/*
 * Streams a console configuration field by field and derives reverse lookups from its maps.
 * Reading and writing both walk forEachField, so they share one field order. The lookups must be
 * rebuilt with buildIndex after a source map changes.
 */
#include "server/model/pkuconfig.h"

#include "server/model/checkedstream.h"

void PkuConfig::read(QDataStream &in, PkuConfig &config)
{
    // The results are dropped: after a failure the remaining fields read as empty, and only the
    // stream status tells the caller.
    forEachField(config, [&in](auto &field) { checkedstream::read(in, field); });
}

void PkuConfig::write(QDataStream &out, const PkuConfig &config)
{
    forEachField(config, [&out](const auto &field) { out << field; });
}

void PkuConfig::clear(PkuConfig &config)
{
    config = PkuConfig();
}

void PkuConfig::buildIndex(PkuConfig &c)
{
    // The loops below append, so without clearing a second call would duplicate entries.
    c.partGParts.clear();
    c.partShs.clear();
    c.partExits.clear();
    c.relayLinksIndex.clear();
    c.readerLinksIndex.clear();
    c.partDevices.clear();

    for (auto g = c.gpartParts.cbegin(); g != c.gpartParts.cend(); ++g) {
        // Group 1 holding parts 5 and 6 adds 1 to the lists of both 5 and 6.
        for (quint16 part : g.value())
            c.partGParts[part].append(g.key());
    }
    for (auto it = c.shPart.cbegin(); it != c.shPart.cend(); ++it)
        c.partShs[it.value()].append(it.key());
    for (auto it = c.exitPart.cbegin(); it != c.exitPart.cend(); ++it)
        c.partExits[it.value()].append(it.key());
    for (auto it = c.relayLinks.cbegin(); it != c.relayLinks.cend(); ++it) {
        for (quint16 x : it.value())
            c.relayLinksIndex[x].append(it.key());
    }
    for (auto it = c.readerLinks.cbegin(); it != c.readerLinks.cend(); ++it)
        c.readerLinksIndex[it.value()].append(it.key());
    // Each device key is stored as one char, so reading back a key above 127 needs a cast to
    // quint8.
    for (auto it = c.devicePart.cbegin(); it != c.devicePart.cend(); ++it)
        c.partDevices[it.value()].append(char(it.key()));
}

QDataStream &operator<<(QDataStream &out, const PkuConfig &config)
{
    PkuConfig::write(out, config);
    return out;
}

QDataStream &operator>>(QDataStream &in, PkuConfig &config)
{
    PkuConfig::read(in, config);
    return in;
}
