#pragma once

#include "client/link/zuvivadc.h"
#include "client/models/bmadctable.h"

#include <QMetaObject>
#include <QPointer>

// The recorded analog-value history of one zone as the operator program's cache holds it: one
// row per stored sample (date, time, raw value, value text). It keeps no sample: every cell is
// read from the history files when the view asks, so a row always shows what the files hold.
// The window binds it to a zone and tells it when the zone's history has changed.
class bmADC : public BmADCTable
{
    Q_OBJECT

public:
    explicit bmADC(QObject *parent = nullptr);

    // Inside one reset: the store (not owned) and zone with the type and version of the zone's
    // device; the rows are the samples the store holds for the zone (none without history).
    void bind(ZuvivADC *store, quint16 zone, quint8 type, quint16 version);
    // The zone's history has changed: more samples insert rows at the end, as many re-lay the
    // rows out, fewer (a history emptied and fetched again) reset the model.
    void refresh();

    ZuvivADC *store() const { return adc; }
    quint16 zone() const { return fsh; }
    quint8 deviceType() const { return type; }
    quint16 deviceVersion() const { return version; }

private:
    QString cellText(int row, int column) const override;
    int storedCount() const;
    // The store is a part of a console object that the registry may delete.
    void storeDestroyed();

    QPointer<ZuvivADC> adc;
    quint8 type = 255;
    quint16 version = 0;
    quint16 fsh = 0;
    QMetaObject::Connection storeWatch;
};
