/*
 * Builds the context menu of one plan unit as a list of entries. planMenuEntries() writes the
 * basic caption first; then, when the console object is there, the describe function for the unit
 * kind extends the caption and collects detail, states and commands in a Described. The pieces are
 * joined at the end: commands, separator, identity lines, separator, states. The commands capture
 * unit numbers and codes but not the console object, which is passed to them when they run.
 */
#include "client/plans/planmenu.h"

#include "client/link/zuvivclienta.h"
#include "client/link/zuvivpku.h"

#include <QStyle>

namespace {

const QString shieldGreen = QStringLiteral(":/icons/shield_green.png");
const QString shieldBlue = QStringLiteral(":/icons/shield_blue.png");
const QString magnifier = QStringLiteral(":/icons/magnifier.png");
const QString help = QStringLiteral(":/icons/help.png");

PlanMenuEntry separator()
{
    PlanMenuEntry entry;
    entry.kind = PlanMenuEntry::Separator;
    return entry;
}

// The action gets its console as an argument when the entry is chosen. It must not capture the pku
// that the describe functions see, since the menu can outlast it.
PlanMenuEntry command(const QString &text, const QString &icon,
                      std::function<void(ZuvivPKU &)> action)
{
    PlanMenuEntry entry;
    entry.kind = PlanMenuEntry::Command;
    entry.text = text;
    entry.icon = icon;
    entry.command = std::move(action);
    return entry;
}

PlanMenuEntry command(const QString &text, QStyle::StandardPixmap icon,
                      std::function<void(ZuvivPKU &)> action)
{
    PlanMenuEntry entry = command(text, QString(), std::move(action));
    entry.standardIcon = int(icon);
    return entry;
}

PlanMenuEntry line(const QString &text, bool state)
{
    PlanMenuEntry entry;
    // kind keeps its default, Line. State lines get the information icon, identity lines the help
    // icon.
    entry.text = text;
    if (state)
        entry.standardIcon = int(QStyle::SP_MessageBoxInformation);
    else
        entry.icon = help;
    return entry;
}

QString devUnit(const char *format, quint16 unit)
{
    // The high byte is the device, the low byte the number on it: unit 0x0203 shows as 2/3.
    return QString::fromUtf8(format).arg(unit >> 8).arg(unit & 0xFF);
}

QString partCaption(quint16 part, const QString &caption)
{
    return QStringLiteral("Раздел %1, %2").arg(part).arg(caption);
}

// Carries what a describe function finds. caption arrives filled with the unit's short name, so
// the functions add to it instead of starting afresh; an empty detail and empty states are dropped
// when the menu is joined.
struct Described
{
    QString caption;
    QString detail;
    QStringList states;
    QList<PlanMenuEntry> commands;
};

// Shared by zones and partitions: send already holds the unit, and the codes 9 and 10 start and
// cancel the test.
void fireTestEntries(QList<PlanMenuEntry> &commands, std::function<void(ZuvivPKU &, quint8)> send)
{
    commands.append(separator());
    commands.append(command(QStringLiteral("Пожарное тестирование"), QStyle::SP_MediaVolume,
                            [send](ZuvivPKU &p) { send(p, 9); }));
    commands.append(command(QStringLiteral("Отмена пожарного тестирования"),
                            QStyle::SP_MediaVolumeMuted, [send](ZuvivPKU &p) { send(p, 10); }));
}

void describeZone(const ZuvivPKU &pku, quint16 zone, bool fireTestMenu, Described &d)
{
    const quint8 number = quint8(pku.numPKU & 0xFF);
    // A zone missing from shPart reads as partition 0. With partition 5 and zone 0x0203 the
    // caption becomes "Раздел 5, ШС 2/3".
    const quint16 part = pku.config.shPart.value(zone, 0);
    d.detail = QStringLiteral("%1 (%2)").arg(pku.getPartDescription(part),
                                             pku.getShDescription(zone));
    d.caption = partCaption(part, d.caption);
    d.states.append(pku.getShStateText(zone));

    // Without a client neither right is granted, which leaves the analog request as the zone's
    // only command.
    const bool arm = pku.client && pku.client->isAccessArm(number, zone);
    const bool disarm = pku.client && pku.client->isAccessDisArm(number, zone);
    auto send = [zone](ZuvivPKU &p, quint8 code) { p.controlSh({zone}, code); };
    if (arm)
        d.commands.append(command(QStringLiteral("Взять"), shieldGreen,
                                  [send](ZuvivPKU &p) { send(p, 2); }));
    // The fire test hangs on the right to disarm, so it is offered inside this branch.
    if (disarm) {
        d.commands.append(command(QStringLiteral("Снять"), shieldBlue,
                                  [send](ZuvivPKU &p) { send(p, 0); }));
        if (fireTestMenu && pku.isFireZone(zone))
            fireTestEntries(d.commands, send);
    }
    d.commands.append(separator());
    // Added whether or not the zone may be armed or disarmed.
    PlanMenuEntry analog = command(QStringLiteral("Запросить АЦП"), magnifier,
                                   [zone](ZuvivPKU &p) { p.requestADCHistory(zone); });
    analog.showsAnalog = true;
    d.commands.append(analog);
}

void describePartition(const ZuvivPKU &pku, quint16 part, bool fireTestMenu, Described &d)
{
    // The description joins the caption here and detail stays empty, so a partition gets no
    // separate detail line.
    d.caption += QStringLiteral(", (%1)").arg(pku.getPartDescription(part));
    d.states.append(pku.getPartStateText(part));
    const QString note = pku.notes.value(part);
    // Only the first line of the note is shown. Without a line break indexOf() gives -1, and
    // left() with a negative count returns the whole note.
    d.states.append(note.left(note.indexOf(QLatin1Char('\n'))));

    auto send = [part](ZuvivPKU &p, quint8 code) { p.controlPart({part}, code); };
    if (pku.isAccessPartArm(part))
        d.commands.append(command(QStringLiteral("Взять"), shieldGreen,
                                  [send](ZuvivPKU &p) { send(p, 2); }));
    if (pku.isAccessPartDisArm(part)) {
        d.commands.append(command(QStringLiteral("Снять"), shieldBlue,
                                  [send](ZuvivPKU &p) { send(p, 0); }));
        bool fire = false;
        // One fire zone is enough to offer the test for the whole partition.
        for (const quint16 zone : pku.getListPartSh(part))
            fire = fire || pku.isFireZone(zone);
        if (fireTestMenu && fire)
            fireTestEntries(d.commands, send);
    }
}

void describeRelay(const ZuvivPKU &pku, quint16 relay, Described &d)
{
    const quint16 part = pku.getRelayPart(relay);
    const QString text = pku.getRelayDescription(relay);
    // Partition 0 counts as none: the relay then shows its own text alone and the caption gets no
    // prefix.
    if (part != 0) {
        const QString partText = pku.getPartDescription(part);
        d.detail = text.isEmpty() ? partText : QStringLiteral("%1 (%2)").arg(partText, text);
        d.caption = partCaption(part, d.caption);
    } else {
        d.detail = text;
    }
    d.states.append(pku.getRelayStateText(relay));
    d.states.append(pku.getExitStateText(relay));
    if (pku.isAccessRelay(relay)) {
        // The second argument picks the action, 1 for on and 2 for off.
        d.commands.append(command(QStringLiteral("Включить реле"), QStyle::SP_MediaVolume,
                                  [relay](ZuvivPKU &p) { p.controlRelay(relay, 1, 0, 0, 0); }));
        d.commands.append(command(QStringLiteral("Выключить реле"), QStyle::SP_MediaVolumeMuted,
                                  [relay](ZuvivPKU &p) { p.controlRelay(relay, 2, 0, 0, 0); }));
    }
}

void describeReader(const ZuvivPKU &pku, quint16 reader, bool button, Described &d)
{
    d.detail = pku.getReaderDescription(reader);
    // A reader number carries its device in the high byte: 0x0301 belongs to device 3.
    const quint8 device = quint8(reader >> 8);
    const int deviceType = pku.getDeviceType(device);
    // Other device types get the description line only, with neither states nor commands.
    if (deviceType != 4 && deviceType != 16)
        return;
    const bool found = pku.liveDeviceTypes.contains(device);
    // Value 1 marks a locked button, 2 a locked reader, 4 free passage. With s = 6 a reader shows
    // as locked and a button as not locked, both with free passage. For a device that was not
    // found the byte is ignored.
    const quint8 s = pku.readerStates.value(reader, 0);
    if (!found)
        d.states.append(button ? QStringLiteral("Кнопка отключена.")
                               : QStringLiteral("Считыватель отключен."));
    else if (button)
        d.states.append((s & 1) ? QStringLiteral("Кнопка заблокирована.")
                                : QStringLiteral("Кнопка не заблокирована."));
    else
        d.states.append((s & 2) ? QStringLiteral("Считыватель заблокирован.")
                                : QStringLiteral("Считыватель не заблокирован."));
    if (found && (s & 4))
        d.states.append(QStringLiteral("Свободный проход!"));

    const quint8 number = quint8(pku.numPKU & 0xFF);
    // The commands depend on the access right alone, so they are also offered while the device is
    // shown as disconnected.
    if (!pku.client || !pku.client->isAccessReader(number, reader))
        return;
    // Unlike the other send helpers this one sends nothing itself: it returns an action with
    // reader and code copied in, ready for command().
    auto send = [reader](quint8 code) {
        return [reader, code](ZuvivPKU &p) { p.controlReader(reader, code); };
    };
    d.commands.append(command(QStringLiteral("Открыть дверь для одного"), shieldGreen, send(0)));
    d.commands.append(command(QStringLiteral("Открыть дверь для всех"), shieldBlue, send(7)));
    d.commands.append(command(QStringLiteral("Заблокировать дверь"),
                              QStyle::SP_DialogDiscardButton, send(4)));
    d.commands.append(command(QStringLiteral("Вернуться в обычный режим"),
                              QStyle::SP_DialogResetButton, send(1)));
    d.commands.append(separator());
    // The door commands above are common to both symbols. This part unlocks or locks only the one
    // that was hit: codes 3 and 6 for the button, 2 and 5 for the reader.
    if (button) {
        d.commands.append(command(QStringLiteral("Разблокировать кнопку \"Выход\""), shieldGreen,
                                  send(3)));
        d.commands.append(command(QStringLiteral("Заблокировать кнопку \"Выход\""),
                                  QStyle::SP_DialogDiscardButton, send(6)));
    } else {
        d.commands.append(command(QStringLiteral("Разблокировать считыватель"), shieldGreen,
                                  send(2)));
        d.commands.append(command(QStringLiteral("Заблокировать считыватель"),
                                  QStyle::SP_DialogDiscardButton, send(5)));
    }
}

void describeDevice(const ZuvivPKU &pku, quint8 device, Described &d)
{
    const quint16 part = pku.config.devicePart.value(device, 0);
    QString typeText;
    // Device 0 is the console itself, so its type text comes from the console.
    if (device == 0) {
        typeText = pku.getPKUTypeStr(true);
    } else {
        // The type of the found device wins; the other type text serves only when this one is
        // empty.
        typeText = pku.getFoundDeviceTypeStr(device);
        if (typeText.isEmpty())
            typeText = pku.getDeviceTypeStr(device);
    }
    const QString text = pku.getDeviceDescription(device);
    d.detail = text.isEmpty() ? typeText : QStringLiteral("%1 (%2)").arg(text, typeText);
    if (part != 0)
        d.caption = partCaption(part, d.caption);
    d.states.append(pku.getDeviceStateText(device, 1));
    d.states.append(pku.getDeviceStateText(device, 0));
}

} // namespace

QList<PlanMenuEntry> planMenuEntries(const ZuvivPKU *pku, quint16 key, quint16 unit,
                                     unitType type, quint8 variant, int consoleCount,
                                     bool fireTestMenu)
{
    Described d;
    // The caption needs just the unit number, so it works without a console object. An unknown
    // kind ends here with an empty list, which is why the second switch needs no default.
    switch (type) {
    case unitZone:
        d.caption = devUnit("ШС %1/%2", unit);
        break;
    case unitPartition:
        d.caption = QStringLiteral("Раздел %1").arg(unit);
        break;
    case unitRelay:
        d.caption = devUnit("Реле %1/%2", unit);
        break;
    case unitReader:
        d.caption = devUnit(variant == 0 ? "Считыватель %1/%2" : "Кнопка %1/%2", unit);
        break;
    case unitDevice:
        d.caption = QStringLiteral("Прибор %1").arg(unit & 0xFF);
        break;
    default:
        return {};
    }
    QString consoleLine;
    if (consoleCount > 1) {
        // Key 0x0103 shows as 1/3; the console's description follows only when its object is
        // there.
        consoleLine = QStringLiteral("Пульт №%1/%2").arg(key >> 8).arg(key & 0xFF);
        if (pku)
            consoleLine += QStringLiteral(", %1").arg(pku->getPKUDescription());
    }

    if (pku) {
        switch (type) {
        case unitZone:
            describeZone(*pku, unit, fireTestMenu, d);
            break;
        case unitPartition:
            describePartition(*pku, unit, fireTestMenu, d);
            break;
        case unitRelay:
            describeRelay(*pku, unit, d);
            break;
        case unitReader:
            describeReader(*pku, unit, variant != 0, d);
            break;
        case unitDevice:
            describeDevice(*pku, quint8(unit & 0xFF), d);
            break;
        }
    }

    QList<PlanMenuEntry> entries = d.commands;
    entries.append(separator());
    if (!d.detail.isEmpty())
        entries.append(line(d.detail, false));
    entries.append(line(d.caption, false));
    if (!consoleLine.isEmpty())
        entries.append(line(consoleLine, false));
    entries.append(separator());
    // The describe functions append state texts unchecked, so empty ones, such as a missing
    // partition note, are dropped here.
    for (const QString &state : std::as_const(d.states)) {
        if (!state.isEmpty())
            entries.append(line(state, true));
    }
    return entries;
}
