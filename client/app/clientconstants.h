#pragma once

#include "server/service/morvconstants.h"

#include <QIcon>
#include <QLatin1String>

// Constant texts the operator program's modules share. They are constant-initialised, so they
// exist before main runs and before any other static object is built.
//
// The program folder (programFolder()), the "Scripts" folder (pathScripts) and the
// transliteration tables (transliterationSmall, transliterationCapitals, transliterate) are the
// ones every program shares, in server/service/morvconstants.h.

// Folders below the program folder, joined to it as "%1/%2".
inline constexpr QLatin1String pathCacheNote("Cache/Base/Note");
inline constexpr QLatin1String pathCacheBase("Cache/Base");
inline constexpr QLatin1String pathCacheADC("Cache/ADC");
inline constexpr QLatin1String pathCacheEvents("Cache/Events");
inline constexpr QLatin1String pathSound("Sound");
// Not a folder: the base name of "%1/%2.ini", "%1/%2GUI.ini" and "%1/%2.bin".
inline constexpr QLatin1String pathClientConfig("Base/CConfig");

// Keys of the options file "<program folder>/Base/CConfig.ini".
namespace optionkeys {
inline constexpr QLatin1String showTabAlarms("Options/ShowTabAlarms");
inline constexpr QLatin1String showTabDuty("Options/ShowTabDuty");
inline constexpr QLatin1String showTabEvents("Options/ShowTabEvents");
inline constexpr QLatin1String showTabDevices("Options/ShowTabDevices");
inline constexpr QLatin1String showTabLogin("Options/ShowTabLogin");
inline constexpr QLatin1String showTabAbout("Options/ShowTabAbout");
inline constexpr QLatin1String hideAbout("Options/hideAbout");
inline constexpr QLatin1String planMenuFireTest("Options/planMenuFireTest");
inline constexpr QLatin1String planDoubleTabs("Options/planDoubleTabs");
inline constexpr QLatin1String planDoubleClick("Options/planDoubleClick");
inline constexpr QLatin1String onlyTwoPlans("Options/onlyTwoPlans");
inline constexpr QLatin1String controlRl("Options/controlRl");
inline constexpr QLatin1String photoWindow("Options/photoWindow");
inline constexpr QLatin1String namePKUinEvents("Options/namePKUinEvents");
inline constexpr QLatin1String displayNameAllParts("Options/displayNameAllParts");
inline constexpr QLatin1String requestNotAllADC("Options/requestNotAllADC");
inline constexpr QLatin1String notClose("Options/notClose");
inline constexpr QLatin1String soundAlarm("Options/soundAlarm");
inline constexpr QLatin1String showIfAlarm("Options/showIfAlarm");
inline constexpr QLatin1String minimizeStartup("Options/minimizeStartup");
inline constexpr QLatin1String minimizeToTray("Options/minimizeToTray");
inline constexpr QLatin1String alarmSpeech("Speech/alarmSpeech");
inline constexpr QLatin1String photoHeight("Options/photoHeight");
inline constexpr QLatin1String photoCount("Options/photoCount");
inline constexpr QLatin1String soundAlarmCount("Options/soundAlarmCount");
inline constexpr QLatin1String photoAccess("Options/photoAccess");
inline constexpr QLatin1String configPwd("Options/configPwd"); // Base64 of a SHA-1 digest
inline constexpr QLatin1String voiceSpeech("Speech/voiceSpeech");
inline constexpr QLatin1String localeSpeech("Speech/localeSpeech");
// The sound list: an array of entries with "alarm" (integer) and "file" (text). A constant of
// its own, although the "Sound" folder has the same text.
inline constexpr QLatin1String soundArray("Sound");
inline constexpr QLatin1String soundAlarmEntry("alarm");
inline constexpr QLatin1String soundFileEntry("file");
} // namespace optionkeys

// Keys of the window-state file "<program folder>/Base/CConfigGUI.ini".
namespace guikeys {
inline constexpr QLatin1String splitterDeviceG("Splitter/DeviceG");
inline constexpr QLatin1String splitterDeviceV("Splitter/DeviceV");
inline constexpr QLatin1String splitterEventsV("Splitter/EventsV");
inline constexpr QLatin1String splitterDutyDevSH("Splitter/DutyDevSH");
inline constexpr QLatin1String splitterDutySH("Splitter/DutySH");
inline constexpr QLatin1String splitterDutyGParts("Splitter/DutyGParts");
inline constexpr QLatin1String splitterDutyG("Splitter/DutyG");
inline constexpr QLatin1String splitterDutyV("Splitter/DutyV");
inline constexpr QLatin1String splitterAlarmsG("Splitter/AlarmsG");
inline constexpr QLatin1String splitterAlarmsV("Splitter/AlarmsV");
inline constexpr QLatin1String photoPos("OptionsPhoto/photoPos");
inline constexpr QLatin1String photoGeometry("OptionsPhoto/photoGeometry");
inline constexpr QLatin1String columnState("ColumnState");
inline constexpr QLatin1String showTime2("showTime2");
inline constexpr QLatin1String goToAlarmTab("goToAlarmTab");
inline constexpr QLatin1String autoScrolAllEvents("autoScrolAllEvents");
inline constexpr QLatin1String eventsColor("eventsColor");
inline constexpr QLatin1String tabDuty("tabDuty");
// Arrays of column widths, each entry holding "width".
inline constexpr QLatin1String treeDevices("treeDevices");
inline constexpr QLatin1String tableAlarmsT("tableAlarmsT");
inline constexpr QLatin1String tableAlarmsC("tableAlarmsC");
inline constexpr QLatin1String tableAllEvents("tableAllEvents");
inline constexpr QLatin1String tableEvents("tableEvents");
inline constexpr QLatin1String widthEntry("width");
// The open plans: an array of entries holding "uid", and one scale per uid under "MapsScale/<uid>".
inline constexpr QLatin1String mapsEvents("MapsEvents");
inline constexpr QLatin1String uidEntry("uid");
inline constexpr QLatin1String mapsScale("MapsScale");
} // namespace guikeys

// "<program folder>/Base/CConfig.ini", "...GUI.ini" and "....bin".
QString clientOptionsFile();
QString clientGuiFile();
QString clientServerListFile();

// The device pictures of the trees: empty until initDeviceIcons (client/models/deviceicons.h)
// fills them once the application object exists; read through deviceTypeIcon. Not constants:
// the only objects here built at run time.
enum DeviceIconIndex {
    iconConsoleOld = 0, // console version below 200
    iconConsoleNew,     // console version 200 or more
    iconSignal20,
    iconSignal20P,
    iconC2000,
    iconC2000BI,
    iconC2000KC,
    iconASPT,
    iconSignal20M,
    iconRIP,
    iconSignal10, // every other type
    deviceIconCount
};
extern QIcon deviceIcons[deviceIconCount];
