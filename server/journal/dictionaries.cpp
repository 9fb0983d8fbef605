/*
 * Fills the process-wide lookup tables from two container files and a set of literals.
 * loadDictionaries has openPayload fetch each file's bytes, checks the stream format, then reads
 * the maps one after another. A step that gives up leaves its file name in failedFile, and
 * dictionariesFailure turns that name into the message.
 */
#include "server/journal/dictionaries.h"

#include "server/model/bindata.h"
#include "server/model/checkedstream.h"
#include "server/service/morvconstants.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>

QMap<quint8, QString> eventNames;
QMap<quint8, QString> stateDescriptions;
QMap<quint8, quint8> eventGroups;
QMap<quint8, quint8> deviceTypeClasses;
QMap<quint8, quint8> eventPriorities;
QMap<quint8, quint8> EventClass;
QMap<quint16, QString> relayPrograms;
QMap<quint16, QString> relayProgramNames;
QMap<quint8, quint16> shRequest2Versions;
QMap<quint8, quint16> shRequest2SingleVersions;
QMap<quint8, quint16> batchRequestVersions;
QMap<quint8, quint8> analogKindByType;

namespace {

// The file the last load could not read.
QString failedFile;

bool failed(const QString &fileName)
{
    failedFile = fileName;
    return false;
}

// The container reader writes the reason of a failure itself.
bool openPayload(const QString &fileName, quint8 type, QByteArray &payload)
{
    qint64 stamp = 0;
    // A result of 0 counts as a failure like a negative one; payload is used only after a positive
    // result.
    if (bindata::loadBinFile(fileName, type, payload, stamp) <= 0)
        return failed(fileName);
    return true;
}

} // namespace

QString dictionariesFailure()
{
    QString text = QStringLiteral("Ошибка инициализации инфраструктуры ZuvivStatic");
    if (failedFile.isEmpty())
        return text;
    // The file is looked for when the message is built, not when the load failed: one that has
    // appeared since is named as unreadable, not as missing.
    return text + (QFileInfo::exists(failedFile) ? QStringLiteral(": не читается файл %1")
                                                 : QStringLiteral(": нет файла %1"))
                      .arg(QDir::toNativeSeparators(QDir::cleanPath(failedFile)));
}

bool loadDictionaries()
{
    if (!eventNames.isEmpty())
        return true;

    failedFile.clear();
    const QString data = programFolder() + QStringLiteral("/Data/");
    const QString events = data + QStringLiteral("Events.bin");
    QByteArray payload;
    if (!openPayload(events, eventsDictionaryType, payload))
        return false;
    {
        QDataStream in(payload);
        if (!checkedstream::readFormat12(in))
            return failed(events);
        // Counts are checked against the bytes left; a payload that ends early leaves the
        // later maps empty.
        checkedstream::read(in, eventNames);
        // The stream is sequential, so these reads must keep the file's order; swapping two would
        // fill one map from another's bytes.
        checkedstream::read(in, stateDescriptions);
        checkedstream::read(in, eventGroups);
        checkedstream::read(in, deviceTypeClasses);
        checkedstream::read(in, eventPriorities);
        checkedstream::read(in, EventClass);
    }

    payload.clear();
    const QString rele = data + QStringLiteral("Rele.bin");
    if (!openPayload(rele, releDictionaryType, payload))
        return false;
    {
        QDataStream in(payload);
        if (!checkedstream::readFormat12(in))
            return failed(rele);
        checkedstream::read(in, relayPrograms);
    }

    // The three fixed names go in first and win: a program 2 in the file keeps its own text in
    // relayPrograms but reads "Выключено" here.
    relayProgramNames.insert(1, QStringLiteral("Включено"));
    relayProgramNames.insert(2, QStringLiteral("Выключено"));
    relayProgramNames.insert(3, QStringLiteral("Мигает"));
    for (auto it = relayPrograms.cbegin(); it != relayPrograms.cend(); ++it) {
        if (!relayProgramNames.contains(it.key()))
            relayProgramNames.insert(it.key(), it.value());
    }

    // The tables are not interchangeable: type 15 gives 109 here but 100 in
    // shRequest2SingleVersions, and of the three version tables only batchRequestVersions has type
    // 3.
    shRequest2Versions = {{2, 204},  {4, 300},  {9, 130},  {15, 109}, {20, 200}, {26, 102},
                          {41, 100}, {46, 100}, {61, 100}, {67, 100}, {81, 100}};
    shRequest2SingleVersions = {{14, 200}, {15, 100}, {34, 100}};
    batchRequestVersions = {{3, 150},  {4, 210},  {9, 145},  {15, 109}, {16, 115},
                            {20, 200}, {26, 102}, {34, 100}, {41, 100}, {46, 100},
                            {61, 100}, {67, 100}, {81, 100}};
    analogKindByType = {{2, 21}, {3, 1}, {4, 5}, {26, 21}, {34, 11}};
    return true;
}
