#pragma once

#include "client/plans/unittype.h"

#include <QList>
#include <QString>

#include <functional>

class ZuvivPKU;

// The entries of a plan unit's context menu, built anew each time from the console object:
// commands the operator may give and lines that describe the unit. The scene turns them into a
// menu and, when one is chosen, looks the console up again before it acts.
struct PlanMenuEntry
{
    enum Kind { Separator, Command, Line };

    Kind kind = Line;
    QString text;
    // A resource path (":/icons/...") or empty with a standard icon of the style.
    QString icon;
    int standardIcon = -1; // QStyle::StandardPixmap, -1 for none
    // Command entries: what is sent. showsAnalog: the analog-value window is to open on the zone.
    std::function<void(ZuvivPKU &)> command;
    bool showsAnalog = false;
};

// pku: the console object when the registry holds the console, else null (caption and console
// line only). consoleCount: how many consoles the registry holds. variant: of the symbol hit
// (a reader symbol of a variant other than 0 is the reader's exit button).
QList<PlanMenuEntry> planMenuEntries(const ZuvivPKU *pku, quint16 key, quint16 unit,
                                     unitType type, quint8 variant, int consoleCount,
                                     bool fireTestMenu);
