#include "server/model/zuvivadc.h"

#include "server/journal/adchistory.h"
#include "server/journal/dictionaries.h"
#include "server/model/packeddatetime.h"
#include "server/service/morvconstants.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstring>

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
    const bool timeTaken = times->writeRecord(n, dateTimeToPacked(QDateTime::currentDateTime()));
    // Without its time the value is not written: a refused time record would leave it counted
    // with the time of whatever the file held there.
    if (!timeTaken || !values->writeRecord(n, value)) {
        reportRefusal(timeTaken ? values : nullptr, timeTaken ? nullptr : times);
        return false;
    }
    if (refusedValues != 0) {
        qInfo("[ZuvivADC] Запись истории аналоговых значений прибора %u восстановлена, не "
              "сохранено значений: %u",
              unsigned(consoleNumber), refusedValues);
        refusedValues = 0;
    }
    return true;
}

void ZuvivADC::reportRefusal(FileBase<quint8> *values, FileBase<quint32> *times)
{
    // One line per episode: a disk that refuses every value would otherwise write one line per
    // analog answer.
    if (refusedValues++ != 0)
        return;
    const QString name = values ? values->file.fileName() : times->file.fileName();
    const int error = values ? values->lastErrno : times->lastErrno;
    qCritical("[ZuvivADC] Ошибка записи истории аналоговых значений %s: %s; значения не "
              "сохраняются до восстановления записи",
              qUtf8Printable(name), error != 0 ? std::strerror(error) : "запись отклонена");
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
