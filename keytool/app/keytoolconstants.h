#pragma once

#include <QString>

// Texts and paths the key tool's units share. Paths are relative to the program folder
// (programFolder() of morvlog), "/"-separated.
namespace keytool {

extern const QString pathBase;       // "Base"
extern const QString pathKeysFile;   // "Base/KEYS/keys.csv", read by the server too
extern const QString pathLevelsFile; // "Base/KEYS/levels.csv"
extern const QString pathGroupsFile; // "Base/KEYS/PROG/groups.bin"
extern const QString pathDevKeys;    // "Base/KEYS/DEV": key sets as last read from controllers
extern const QString pathProgKeys;   // "Base/KEYS/PROG": key sets and group settings to program

extern const QString settingsStem;       // "Base/Vantrix": "%1/%2GUI.ini"
extern const QString clientSettingsStem; // "Base/CConfig": "%1/%2.ini" of the operator program

extern const QString keyConfigPwd;   // "Options/configPwd"
extern const QString keyPortType;    // "Options/portType"
extern const QString keyPortName;    // "Options/portName"
extern const QString keyEthIP1;      // "Options/ethIP1"
extern const QString keyEthPort1;    // "Options/ethPort1"
extern const QString keyEthIP2;      // "Options/ethIP2"
extern const QString keyEthPort2;    // "Options/ethPort2"
extern const QString keyEthIP3;      // "Options/ethIP3"
extern const QString keyEthPort3;    // "Options/ethPort3"
extern const QString keyPwd;         // "Options/pwd"
extern const QString keyAutoCrc;     // "Options/autoCRC"
extern const QString groupDeviceTable; // "deviceTable"
extern const QString groupKeyTable;    // "keyTable"
extern const QString groupGroupTable;  // "groupTable"
extern const QString keySortColumn;    // "keyTable/sortColumn"
extern const QString keySortOrder;     // "keyTable/sortOrder"
extern const QString keyShowNote;      // "keyTable/showNote"
extern const QString keyNoteType;      // "keyTable/noteType"
extern const QString keyFileOpenPath;  // "fileOpenPath"
extern const QString sqlWatcherConnection; // "WatcherSQL_connection"
extern const QString driverMySql;      // "QMYSQL"
extern const QString driverPostgreSql; // "QPSQL"
extern const QString driverOdbc;       // "QODBC"

// Critical messages about the key tool's files; %1 is the file's path.
extern const QString fileSaveErrorText; // "Ошибка при сохранении файла: %1"
extern const QString fileReadErrorText; // "Ошибка при чтении файла: %1"
// A key code text refused (keycode.h: isKeyCodeText), typed or from the external database;
// %1 the text.
extern const QString badKeyCodeText; // "Неверный код ключа: %1"
// A line of the key holders' file whose code is no key code; %1 line number, %2 the file's path,
// %3 the code.
extern const QString badKeyRowText; // "Неверный код ключа в строке %1 файла %2: %3"
// Texts among a controller's keys to program that are no key codes, left out of its write;
// %1 address, %2 the texts.
extern const QString keysLeftOutText; // "Не записаны в прибор №%1 (это не коды ключей): %2"
// A write refused because the keys do not fit into the controller; %1 address, %2 capacity.
extern const QString tooManyKeysText; // "Ключей для прибора №%1 больше, чем в нём помещается (%2)."

} // namespace keytool
