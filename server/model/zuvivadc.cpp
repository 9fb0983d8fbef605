#include "server/model/zuvivadc.h"

#include "server/journal/adchistory.h"
#include "server/journal/dictionaries.h"
#include "server/model/packeddatetime.h"
#include "server/service/morvconstants.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cmath>

ZuvivADC::ZuvivADC(QObject *parent) : QObject(parent) {}

ZuvivADC::~ZuvivADC()
{
    qDeleteAll(valueFiles);
    qDeleteAll(timeFiles);
}

void ZuvivADC::open(quint16 number)
{
    open(number, QStringLiteral("%1/%2/").arg(programFolder(), pathADC) +
                     QStringLiteral("P%1").arg(number, 3, 10, QLatin1Char('0')));
}

void ZuvivADC::open(quint16 number, const QString &folderPath)
{
    QMutexLocker lock(&storeMutex);
    consoleNumber = number;
    folder = folderPath;
    QDir().mkpath(folder);
}

QString ZuvivADC::historyBaseName(quint16 fsh) const
{
    return adchistory::baseName(folder, fsh);
}

bool ZuvivADC::openHistory(quint16 fsh, bool create)
{
    QMutexLocker lock(&storeMutex);
    return openHistoryLocked(fsh, create);
}

bool ZuvivADC::openHistoryLocked(quint16 fsh, bool create)
{
    return adchistory::openHistory(folder, fsh, create, valueFiles, timeFiles);
}

void ZuvivADC::appendValue(quint16 fsh, quint8 value)
{
    // Emitted after the store is released, so a receiver may read the history at once.
    if (storeValue(fsh, value))
        emit signalUpdateADC(consoleNumber, fsh);
}

bool ZuvivADC::storeValue(quint16 fsh, quint8 value)
{
    QMutexLocker lock(&storeMutex);
    if (!openHistoryLocked(fsh, true))
        return false;
    FileBase<quint8> *values = valueFiles.value(fsh);
    FileBase<quint32> *times = timeFiles.value(fsh);
    // The time record is placed by the value count so the two files always grow together; it
    // goes first, because the value makes the record count: a crash in between must not leave
    // a counted value without its time.
    const qint32 n = values->count();
    times->writeRecord(n, dateTimeToPacked(QDateTime::currentDateTime()));
    values->writeRecord(n, value);
    return true;
}

int ZuvivADC::historyCount(quint16 fsh)
{
    QMutexLocker lock(&storeMutex);
    if (!openHistoryLocked(fsh, false))
        return 0;
    FileBase<quint8> *values = valueFiles.value(fsh);
    return values ? values->count() : 0;
}

bool ZuvivADC::lastValue(quint16 fsh, quint8 &value)
{
    QMutexLocker lock(&storeMutex);
    if (!openHistoryLocked(fsh, false))
        return false;
    FileBase<quint8> *values = valueFiles.value(fsh);
    const qint32 n = values ? values->count() : 0;
    if (n <= 0)
        return false;
    value = values->readRecord(n - 1);
    return true;
}

bool ZuvivADC::readHistoryEntry(quint16 fsh, qint32 i, quint8 *value, quint32 *packedTime)
{
    QMutexLocker lock(&storeMutex);
    if (i < 0 || !openHistoryLocked(fsh, false))
        return false;
    FileBase<quint8> *values = valueFiles.value(fsh);
    FileBase<quint32> *times = timeFiles.value(fsh);
    if (!values || !times || i >= values->count())
        return false;
    *value = values->readRecord(i);
    *packedTime = times->readRecord(i);
    return true;
}

bool ZuvivADC::appendIfChanged(quint16 fsh, quint8 value, quint8 hysteresis)
{
    quint8 last = 0;
    if (lastValue(fsh, last) && hysteresis > std::abs(int(last) - int(value)))
        return false;
    if (!storeValue(fsh, value))
        return false;
    emit signalUpdateADC(consoleNumber, fsh);
    return true;
}

namespace {

// Halves away from zero.
double roundHalfAway(double x)
{
    return std::round(x);
}

// x + 0.5 cut toward zero.
double cutHalf(double x)
{
    return std::trunc(x + 0.5);
}

QString number(double x)
{
    // Shortest form: 3.7, 12, 0.05.
    return QString::number(x, 'g', 15);
}

QString volts(double x)
{
    return QStringLiteral("%1 В").arg(number(x));
}

QString kiloOhms(double x)
{
    return QStringLiteral("%1 кОм").arg(number(x));
}

QString amperes(double x)
{
    return QStringLiteral("%1 А").arg(number(x));
}

QString openLoop()
{
    return QStringLiteral("Обрыв");
}

QString resistance(quint8 v, double k, double offset)
{
    if (v == 0)
        return openLoop();
    return kiloOhms(roundHalfAway(k / v + 0.05) / 10 - offset);
}

QString signal20pNew(quint8 v)
{
    if (v < 4)
        return openLoop();
    if (v > 229)
        return QStringLiteral("0 Ом");
    if (v >= 147)
        return QStringLiteral("%1 Ом").arg(
            number(roundHalfAway(1555.00751437807 - 6.77605893959112 * v)));
    if (v >= 120)
        return QStringLiteral("%1 Ом").arg(
            number(roundHalfAway(2947.13933857539 - 16.2690795559667 * v)));
    struct Range
    {
        int low;
        double a, b;
    };
    static const Range ranges[] = {
        {98, 29.4713933857539, 0.162690795559667},
        {66, 49.1616917155425, 0.365465542521994},
        {49, 73.5972058823529, 0.736617647058823},
        {39, 96.5652727272727, 1.20345454545455},
        {32, 125.021071428571, 1.93607142857143},
        {23, 167.374363636364, 3.31963636363636},
        {14, 258.18, 7.448},
        {10, 396.581, 17.474},
        {7, 580.99, 37.34},
        {4, 905.31, 90.16},
    };
    for (const Range &r : ranges) {
        if (v >= r.low)
            return kiloOhms(roundHalfAway(r.a - r.b * v) / 10);
    }
    return openLoop();
}

QString s2000asptZone(quint8 u, quint8 v, quint16 version)
{
    if (!(version == 0 || (version >= 300 && version <= 399)))
        return {};
    if (u >= 1 && u <= 3)
        return v == 0 ? openLoop() : kiloOhms(cutHalf(2808.0 / v) / 10 - 1);
    if (u >= 4 && u <= 6) {
        const double r = 126.4 - 0.53 * v;
        return r <= 0 ? openLoop() : kiloOhms(roundHalfAway(10.0 * v / r) / 10);
    }
    if (u == 7)
        return v == 0 ? QStringLiteral("0 В") : volts(cutHalf(11.1465 * v) / 10);
    if (u == 8)
        return v == 0 ? QStringLiteral("0 В") : volts(cutHalf(1.20893719806763 * v) / 10);
    return {};
}

QString rip12Zone(quint8 u, quint8 v)
{
    if (u == 2)
        return v == 0 ? QStringLiteral("0 А") : amperes(0.02 * v - 0.01);
    if (u == 1 || u == 3 || u == 4)
        return v == 0 ? QStringLiteral("0 В") : volts(0.07 * (v - 1));
    if (u == 5)
        return volts(v == 0 ? 0 : roundHalfAway(260 - 0.7 * (v + 1)));
    return {};
}

QString ripRsZone(quint8 u, quint8 v, int f)
{
    if (u == 2)
        return v == 0 ? QStringLiteral("0 А") : amperes(cutHalf(2.5 * v) / 100);
    if (u == 1 || u == 3 || u == 4)
        return v == 0 ? QStringLiteral("0 В") : volts(roundHalfAway(7.2 * f * v) / 100);
    if (u == 5)
        return v == 0 ? QStringLiteral("0 В") : volts(v <= 139 ? 272 - v : 0);
    return QStringLiteral("%1").arg(v);
}

QString rip56Zone(quint8 u, quint8 v, int f, quint16 version)
{
    if (u == 2)
        return v == 0 ? QStringLiteral("0 А") : amperes(cutHalf(6.335 * v) / 100);
    if (u >= 1 && u <= 5)
        return v == 0 ? QStringLiteral("0 В") : volts(roundHalfAway(6.048 * f * v) / 100);
    if (u == 6) {
        if (v == 0)
            return QStringLiteral("0 В");
        if (v > 200)
            return volts(0);
        return volts(version >= 1 && version <= 109 ? roundHalfAway(247 - 0.6 * v)
                                                    : roundHalfAway(290 - 0.77 * v));
    }
    return QStringLiteral("%1").arg(v);
}

} // namespace

QString adcValueText(quint8 type, quint8 unit, quint8 v, quint16 version)
{
    const quint8 k = analogKindByType.value(type, 255);
    if (unit == 0 || unit == k || (k != 255 && unit == k + 1)) {
        if (type == 38 || type == 39)
            return QStringLiteral("%1 C").arg(v);
        double m = 1.32;
        switch (type) {
        case 2:
            m = 1.34;
            break;
        case 4:
            m = 1.32;
            break;
        case 9:
            m = 1.58;
            break;
        case 15:
            m = 1.2;
            break;
        case 16:
            m = 0.76;
            break;
        case 34:
            m = 1.35;
            break;
        default:
            break;
        }
        const double y = roundHalfAway(v * m + 0.05) / 10;
        if (y > 0 && y < 9 && v < 30)
            return volts(v);
        return volts(y);
    }
    switch (type) {
    case 1:
        return resistance(v, 4700, 1);
    case 2:
        return version < 300 ? resistance(v, 2700, 1) : signal20pNew(v);
    case 4:
        return resistance(v, 2800, 1);
    case 11:
    case 26:
        return resistance(v, 2700, 1);
    case 14:
        return s2000asptZone(unit, v, version);
    case 16:
        return resistance(v, 13600, 3);
    case 33:
        return rip12Zone(unit, v);
    case 34:
        return resistance(v, 2810, 1);
    case 38:
        return ripRsZone(unit, v, 1);
    case 39:
        return ripRsZone(unit, v, 2);
    case 54:
        return rip56Zone(unit, v, 1, version);
    case 55:
        return rip56Zone(unit, v, 2, version);
    default:
        return {};
    }
}
