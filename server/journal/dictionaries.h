#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

// Process-wide event and relay dictionaries, loaded once at start-up from
// "<program folder>/Data/Events.bin" (container type 1) and "Data/Rele.bin" (type 3), plus the
// fixed tables by device type. Filled before any other thread starts and read-only afterwards:
// read them with value(key, default) from any thread without a lock.

// Loads both files and fills every table; true on success. A second call returns true at once
// once the event names are filled. On false the start-up ends the program with
// dictionariesFailure().
bool loadDictionaries();

// The fatal message of a failed loadDictionaries(), naming the file it could not read:
// "Ошибка инициализации инфраструктуры ZuvivStatic: нет файла <path>" for a missing file,
// "...: не читается файл <path>" for one it could not read (its reason is in the critical
// log before it). The message alone after a success.
QString dictionariesFailure();

// Event dictionary (state codes and event codes share one code space).
extern QMap<quint8, QString> eventNames;
extern QMap<quint8, QString> stateDescriptions;
extern QMap<quint8, quint8> eventGroups;
extern QMap<quint8, quint8> deviceTypeClasses;
extern QMap<quint8, quint8> eventPriorities;
extern QMap<quint8, quint8> EventClass; // class bits, see EventClassBit in zuvivievent.h

// Relay dictionary: program number -> name, as the file gives it (descriptions use this one).
extern QMap<quint16, QString> relayPrograms;
// Relay state names: 1 "Включено", 2 "Выключено", 3 "Мигает", then the file's other programs.
extern QMap<quint16, QString> relayProgramNames;

// Fixed tables by device type -> device version (or analog kind), filled with the dictionaries.
// firmwareLimitTable and firmwareNewTable are constants of the configuration record
// (server/model/zuvivdata.h).
extern QMap<quint8, quint16> shRequest2Versions;
extern QMap<quint8, quint16> shRequest2SingleVersions;
extern QMap<quint8, quint16> batchRequestVersions;
extern QMap<quint8, quint8> analogKindByType;

// Container type codes of the two dictionary files.
constexpr quint8 eventsDictionaryType = 0x01;
constexpr quint8 releDictionaryType = 0x03;
