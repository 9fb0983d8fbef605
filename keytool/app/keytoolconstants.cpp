/*
 * Defines the strings that the key tool's units share: relative paths, settings names, database
 * driver names and message patterns. They are plain data with no logic, but several repeat parts
 * of each other, so a change to one can require the same change in others.
 */
#include "keytool/app/keytoolconstants.h"

namespace keytool {

const QString pathBase = QStringLiteral("Base");
const QString pathKeysFile = QStringLiteral("Base/KEYS/keys.csv");
const QString pathLevelsFile = QStringLiteral("Base/KEYS/levels.csv");
// Lies inside the folder of pathProgKeys, whose text it repeats: moving that folder means changing
// both.
const QString pathGroupsFile = QStringLiteral("Base/KEYS/PROG/groups.bin");
const QString pathDevKeys = QStringLiteral("Base/KEYS/DEV");
const QString pathProgKeys = QStringLiteral("Base/KEYS/PROG");

const QString settingsStem = QStringLiteral("Base/Vantrix");
const QString clientSettingsStem = QStringLiteral("Base/CConfig");

// The names below are how stored values are found again: after a renaming, a value saved under the
// old name is no longer read.
const QString keyConfigPwd = QStringLiteral("Options/configPwd");
const QString keyPortType = QStringLiteral("Options/portType");
const QString keyPortName = QStringLiteral("Options/portName");
const QString keyEthIP1 = QStringLiteral("Options/ethIP1");
const QString keyEthPort1 = QStringLiteral("Options/ethPort1");
const QString keyEthIP2 = QStringLiteral("Options/ethIP2");
const QString keyEthPort2 = QStringLiteral("Options/ethPort2");
const QString keyEthIP3 = QStringLiteral("Options/ethIP3");
const QString keyEthPort3 = QStringLiteral("Options/ethPort3");
const QString keyPwd = QStringLiteral("Options/pwd");
const QString keyAutoCrc = QStringLiteral("Options/autoCRC");
const QString groupDeviceTable = QStringLiteral("deviceTable");
const QString groupKeyTable = QStringLiteral("keyTable");
const QString groupGroupTable = QStringLiteral("groupTable");
// This name and the next three carry the text of groupKeyTable as their prefix, so they are full
// names and must change along with it.
const QString keySortColumn = QStringLiteral("keyTable/sortColumn");
const QString keySortOrder = QStringLiteral("keyTable/sortOrder");
const QString keyShowNote = QStringLiteral("keyTable/showNote");
const QString keyNoteType = QStringLiteral("keyTable/noteType");
const QString keyFileOpenPath = QStringLiteral("fileOpenPath");
const QString sqlWatcherConnection = QStringLiteral("WatcherSQL_connection");
// The three driver names must be spelled exactly as Qt's SQL plugins register them.
const QString driverMySql = QStringLiteral("QMYSQL");
const QString driverPostgreSql = QStringLiteral("QPSQL");
const QString driverOdbc = QStringLiteral("QODBC");

const QString fileSaveErrorText = QStringLiteral("Ошибка при сохранении файла: %1");
const QString fileReadErrorText = QStringLiteral("Ошибка при чтении файла: %1");
const QString badKeyCodeText = QStringLiteral("Неверный код ключа: %1");
// QString::arg fills the lowest marker first, so values go in the order line, path, code. Given in
// one arg call, a "%3" inside a path stays text; in chained calls it would be filled as a marker.
const QString badKeyRowText = QStringLiteral("Неверный код ключа в строке %1 файла %2: %3");
const QString keysLeftOutText = QStringLiteral("Не записаны в прибор №%1 (это не коды ключей): %2");
const QString tooManyKeysText =
    QStringLiteral("Ключей для прибора №%1 больше, чем в нём помещается (%2).");

} // namespace keytool
