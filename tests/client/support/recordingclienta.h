/*
 * Lets tests check which requests a console object makes without a server. Each overridden request
 * appends one entry to a shared list, in the order made, and the test compares that list with
 * literal entries. The access tests read only the flag and the right maps, and recording never
 * consults them: a request is listed even where the matching access test answers false. Nothing
 * here empties the list, so a test that checks several steps clears it itself.
 */
#pragma once

#include "client/link/zuvivclienta.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <algorithm>

// A server link that sends nothing: it records every request a console object hands it and
// answers the access tests from rights the test sets.
//
//   RecordingClientA link;
//   pku.client = &link;
//   pku.controlShOne(0x0105, 2);
//   QCOMPARE(link.calls, {RecordingClientA::Call{"controlSh", 7, {2}, {0x0105}}});
class RecordingClientA : public ZuvivClientA
{
public:
    // One request: its operation, console number, numeric arguments in order (the zone set
    // apart, sorted) and text.
    struct Call
    {
        QByteArray op;
        quint8 pku = 0;
        QList<quint32> numbers;
        QList<quint16> zones;
        QString text;

        // Compares every field, so the order within numbers and zones counts too.
        bool operator==(const Call &other) const = default;
    };

    QString operatorName() const override { return name; }
    bool isAccessArm(quint8 pku, quint16 zone) const override
    {
        // A console or zone absent from the maps reads as 0, hence no right, and value() adds no
        // entry. With zoneRights[7][2] = 2, console 7 may disarm zone 2 but not arm it.
        return allRights || (zoneRights.value(pku).value(zone) & 1);
    }
    bool isAccessDisArm(quint8 pku, quint16 zone) const override
    {
        return allRights || (zoneRights.value(pku).value(zone) & 2);
    }
    bool isAccessRelay(quint8 pku, quint16 relay) const override
    {
        return allRights || (relayRights.value(pku).value(relay) & 1);
    }
    bool isAccessReader(quint8 pku, quint16 reader) const override
    {
        return allRights || (readerRights.value(pku).value(reader) & 1);
    }

    void controlRelay(quint8 pku, quint16 relay, quint8 program, quint8 mask, quint16 delay,
                      quint16 time) override
    {
        // The numbers keep the parameter order: relay, program, mask, delay, time.
        calls.append({"controlRelay", pku, {relay, program, mask, delay, time}, {}, {}});
    }
    void controlReader(quint8 pku, quint16 reader, quint8 command) override
    {
        calls.append({"controlReader", pku, {reader, command}, {}, {}});
    }
    void controlSh(quint8 pku, const QSet<quint16> &zones, quint8 command) override
    {
        // Zones {5, 2} with command 1 are recorded as numbers {1} and zones {2, 5}.
        calls.append({"controlSh", pku, {command}, sorted(zones), {}});
    }
    void requestADCHistory(quint8 pku, quint16 zone) override
    {
        calls.append({"requestADCHistory", pku, {zone}, {}, {}});
    }
    void requestADC(quint8 pku, const QSet<quint16> &zones, quint8 kind) override
    {
        calls.append({"requestADC", pku, {kind}, sorted(zones), {}});
    }
    void sendDeviceBeep(quint8 pku, quint8 device, quint8 program) override
    {
        calls.append({"sendDeviceBeep", pku, {device, program}, {}, {}});
    }
    void sendDeviceText(quint8 pku, quint8 device, const QString &text) override
    {
        calls.append({"sendDeviceText", pku, {device}, {}, text});
    }
    void addNote(quint8 pku, quint16 element, const QString &text) override
    {
        calls.append({"addNote", pku, {element}, {}, text});
    }

    QList<Call> calls;
    QString name;
    // When true, it overrides the maps, even for consoles and elements they don't list.
    bool allRights = false;
    // Console -> element -> right bits (zones: bit 0 arm, bit 1 disarm; relays, readers: bit 0).
    QMap<quint8, QMap<quint16, quint8>> zoneRights;
    QMap<quint8, QMap<quint16, quint8>> relayRights;
    QMap<quint8, QMap<quint16, quint8>> readerRights;

private:
    // QSet iterates in no fixed order, so without sorting two equal sets could give calls that
    // compare unequal.
    static QList<quint16> sorted(const QSet<quint16> &zones)
    {
        QList<quint16> list(zones.cbegin(), zones.cend());
        std::sort(list.begin(), list.end());
        return list;
    }
};

inline QDebug operator<<(QDebug debug, const RecordingClientA::Call &call)
{
    // Restores the caller's spacing on return; otherwise nospace() would carry over to whatever is
    // streamed next.
    QDebugStateSaver saver(debug);
    debug.nospace() << call.op << '(' << call.pku << ", " << call.numbers << ", " << call.zones
                    << ", " << call.text << ')';
    return debug;
}
