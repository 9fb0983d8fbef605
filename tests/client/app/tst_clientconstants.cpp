/*
 * Pins the exact texts of the client's folder names and settings keys, the paths of its settings
 * files, the way QSettings groups the keys in the INI file, and the letter tables behind
 * transliterate(). The expected texts are written out here a second time, so changing a constant
 * fails its row; values already stored under the old key would no longer be found. The table tests
 * work in pairs: the function ending in _data fills the rows, and the one without the suffix runs
 * once for each row. Tests that depend on the program folder set it themselves, so they don't rely
 * on the order they run in.
 */
#include "client/app/clientconstants.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestClientConstants : public QObject
{
    Q_OBJECT

private slots:
    void foldersHaveTheirTexts_data();
    void foldersHaveTheirTexts();
    void optionKeysHaveTheirTexts_data();
    void optionKeysHaveTheirTexts();
    void windowStateKeysHaveTheirTexts_data();
    void windowStateKeysHaveTheirTexts();
    void soundIsTwoSeparateConstants();
    void settingsFilesLieBesideTheProgram();
    void keysGroupWhereTheSlashSays();
    void transliterates_data();
    void transliterates();
    void transliterationTablesHoldAllLetters();
};

void TestClientConstants::foldersHaveTheirTexts_data()
{
    QTest::addColumn<QString>("constant");
    QTest::addColumn<QString>("text");
    // The constants are converted because a value streamed into a row must have exactly the type
    // of its column, here QString.
    QTest::newRow("notes") << QString(pathCacheNote) << "Cache/Base/Note";
    QTest::newRow("base") << QString(pathCacheBase) << "Cache/Base";
    QTest::newRow("analog") << QString(pathCacheADC) << "Cache/ADC";
    QTest::newRow("events") << QString(pathCacheEvents) << "Cache/Events";
    QTest::newRow("scripts") << pathScripts << "Scripts";
    QTest::newRow("sound") << QString(pathSound) << "Sound";
    QTest::newRow("config") << QString(pathClientConfig) << "Base/CConfig";
}

void TestClientConstants::foldersHaveTheirTexts()
{
    QFETCH(QString, constant);
    QFETCH(QString, text);
    QCOMPARE(constant, text);
}

void TestClientConstants::optionKeysHaveTheirTexts_data()
{
    QTest::addColumn<QString>("constant");
    QTest::addColumn<QString>("text");
    using namespace optionkeys;
    // Most keys carry their group before the slash. The last three have none: soundArray names a
    // settings array, and the other two are entry names inside it, as keysGroupWhereTheSlashSays()
    // uses them.
    const QList<std::pair<QLatin1String, const char *>> keys = {
        {showTabAlarms, "Options/ShowTabAlarms"},
        {showTabDuty, "Options/ShowTabDuty"},
        {showTabEvents, "Options/ShowTabEvents"},
        {showTabDevices, "Options/ShowTabDevices"},
        {showTabLogin, "Options/ShowTabLogin"},
        {showTabAbout, "Options/ShowTabAbout"},
        {hideAbout, "Options/hideAbout"},
        {planMenuFireTest, "Options/planMenuFireTest"},
        {planDoubleTabs, "Options/planDoubleTabs"},
        {planDoubleClick, "Options/planDoubleClick"},
        {onlyTwoPlans, "Options/onlyTwoPlans"},
        {controlRl, "Options/controlRl"},
        {photoWindow, "Options/photoWindow"},
        {namePKUinEvents, "Options/namePKUinEvents"},
        {displayNameAllParts, "Options/displayNameAllParts"},
        {requestNotAllADC, "Options/requestNotAllADC"},
        {notClose, "Options/notClose"},
        {soundAlarm, "Options/soundAlarm"},
        {showIfAlarm, "Options/showIfAlarm"},
        {minimizeStartup, "Options/minimizeStartup"},
        {minimizeToTray, "Options/minimizeToTray"},
        {alarmSpeech, "Speech/alarmSpeech"},
        {photoHeight, "Options/photoHeight"},
        {photoCount, "Options/photoCount"},
        {soundAlarmCount, "Options/soundAlarmCount"},
        {photoAccess, "Options/photoAccess"},
        {configPwd, "Options/configPwd"},
        {voiceSpeech, "Speech/voiceSpeech"},
        {localeSpeech, "Speech/localeSpeech"},
        {soundArray, "Sound"},
        {soundAlarmEntry, "alarm"},
        {soundFileEntry, "file"},
    };
    // The expected text is also the row's name, so a failure shows at once which key is affected.
    for (const auto &[constant, text] : keys)
        QTest::newRow(text) << QString(constant) << QString::fromLatin1(text);
}

void TestClientConstants::optionKeysHaveTheirTexts()
{
    QFETCH(QString, constant);
    QFETCH(QString, text);
    QCOMPARE(constant, text);
}

void TestClientConstants::windowStateKeysHaveTheirTexts_data()
{
    QTest::addColumn<QString>("constant");
    QTest::addColumn<QString>("text");
    using namespace guikeys;
    // Keys without a slash, such as showTime2, have no group of their own; QSettings writes
    // top-level ones under [General] in an INI file.
    const QList<std::pair<QLatin1String, const char *>> keys = {
        {splitterDeviceG, "Splitter/DeviceG"},
        {splitterDeviceV, "Splitter/DeviceV"},
        {splitterEventsV, "Splitter/EventsV"},
        {splitterDutyDevSH, "Splitter/DutyDevSH"},
        {splitterDutySH, "Splitter/DutySH"},
        {splitterDutyGParts, "Splitter/DutyGParts"},
        {splitterDutyG, "Splitter/DutyG"},
        {splitterDutyV, "Splitter/DutyV"},
        {splitterAlarmsG, "Splitter/AlarmsG"},
        {splitterAlarmsV, "Splitter/AlarmsV"},
        {photoPos, "OptionsPhoto/photoPos"},
        {photoGeometry, "OptionsPhoto/photoGeometry"},
        {columnState, "ColumnState"},
        {showTime2, "showTime2"},
        {goToAlarmTab, "goToAlarmTab"},
        {autoScrolAllEvents, "autoScrolAllEvents"},
        {eventsColor, "eventsColor"},
        {tabDuty, "tabDuty"},
        {treeDevices, "treeDevices"},
        {tableAlarmsT, "tableAlarmsT"},
        {tableAlarmsC, "tableAlarmsC"},
        {tableAllEvents, "tableAllEvents"},
        {tableEvents, "tableEvents"},
        {widthEntry, "width"},
        {mapsEvents, "MapsEvents"},
        {uidEntry, "uid"},
        {mapsScale, "MapsScale"},
    };
    for (const auto &[constant, text] : keys)
        QTest::newRow(text) << QString(constant) << QString::fromLatin1(text);
}

void TestClientConstants::windowStateKeysHaveTheirTexts()
{
    QFETCH(QString, constant);
    QFETCH(QString, text);
    QCOMPARE(constant, text);
}

void TestClientConstants::soundIsTwoSeparateConstants()
{
    QCOMPARE(QString(pathSound), QStringLiteral("Sound"));
    QCOMPARE(QString(optionkeys::soundArray), QStringLiteral("Sound"));
    // Equal texts can't tell two constants from one constant with two names, so the addresses are
    // compared. The casts to const void * allow this even if the two types differ.
    QVERIFY(static_cast<const void *>(&pathSound) !=
            static_cast<const void *>(&optionkeys::soundArray));
}

void TestClientConstants::settingsFilesLieBesideTheProgram()
{
    // The folder need not exist, as only the resulting path strings are compared.
    setProgramFolder("/opt/ClientMorv");
    // The three files share the stem Base/CConfig and differ only in what follows it: .ini,
    // GUI.ini and .bin.
    QCOMPARE(clientOptionsFile(), QStringLiteral("/opt/ClientMorv/Base/CConfig.ini"));
    QCOMPARE(clientGuiFile(), QStringLiteral("/opt/ClientMorv/Base/CConfigGUI.ini"));
    QCOMPARE(clientServerListFile(), QStringLiteral("/opt/ClientMorv/Base/CConfig.bin"));
}

void TestClientConstants::keysGroupWhereTheSlashSays()
{
    // What the main window writes, another program reading the INI file finds under the group.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    setProgramFolder(dir.path());
    {
        // The inner block matters: the QSettings destructor writes pending values to disk, so the
        // object must be gone before the file is read as plain bytes below.
        QSettings options(clientOptionsFile(), QSettings::IniFormat);
        options.setValue(optionkeys::photoHeight, 240);
        options.setValue(optionkeys::localeSpeech, QStringLiteral("ru_RU"));
        // The array becomes the group [Sound]. Its indexes start at 0 in the code but at 1 in the
        // file, so index 0 with the entry "file" is stored as 1\file.
        options.beginWriteArray(optionkeys::soundArray);
        options.setArrayIndex(0);
        options.setValue(optionkeys::soundAlarmEntry, 3);
        options.setValue(optionkeys::soundFileEntry, QStringLiteral("fire.wav"));
        options.endArray();
    }
    QFile file(clientOptionsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ini = file.readAll();
    // Header and key can be matched as one piece because Options and Speech each receive a single
    // key here. Sound holds several lines, so its header and its entry are looked for separately,
    // whatever their order.
    QVERIFY(ini.contains("[Options]\nphotoHeight=240"));
    QVERIFY(ini.contains("[Speech]\nlocaleSpeech=ru_RU"));
    QVERIFY(ini.contains("[Sound]"));
    QVERIFY(ini.contains("1\\file=fire.wav"));
}

void TestClientConstants::transliterates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("latin");
    // One capital may become several letters, of which only the first is upper case: Щ gives
    // "Shh", and the rest of the word follows as "uka".
    QTest::newRow("shch") << "Щука"
                          << "Shhuka";
    // The same two letters come out before "а", "я" and "е": the letter that follows has no
    // influence.
    QTest::newRow("ts is always cz") << "Цапля цвет"
                                     << "Czaplya czvet";
    // Each hard sign gives two grave accents, so two signs give four; each soft sign in the next
    // row gives one. Neither has a separate capital form.
    QTest::newRow("hard signs") << "Ъъ"
                                << "````";
    QTest::newRow("soft signs") << "Ьь"
                                << "``";
    QTest::newRow("y with apostrophe") << "Ыы"
                                       << "Y'y'";
    QTest::newRow("e with grave") << "Ээ"
                                  << "E`e`";
    // Only the "Y" of a capital Ё is raised: "Yo", not "YO".
    QTest::newRow("yo") << "Ёлка ёж"
                        << "Yolka yozh";
    // Characters without a table entry are copied unchanged, including non-ASCII ones such as №
    // and ü.
    QTest::newRow("others pass") << "Zone 12: ok! №5 ü"
                                 << "Zone 12: ok! №5 ü";
    // С and М here are Cyrillic letters that look Latin; they come out as real Latin S and M,
    // while the digits pass through.
    QTest::newRow("mixed") << "Пульт С2000М"
                           << "Pul`t S2000M";
}

void TestClientConstants::transliterates()
{
    QFETCH(QString, text);
    QFETCH(QString, latin);
    QCOMPARE(transliterate(text), latin);
}

void TestClientConstants::transliterationTablesHoldAllLetters()
{
    // The loop below finds missing or wrong entries; the sizes also rule out extra ones.
    QCOMPARE(transliterationSmall.size(), 33);
    QCOMPARE(transliterationCapitals.size(), 33);
    // Letter and Latin text are matched by position: index 0 is "а" with "a", index 6 is "ё" with
    // "yo".
    const QString small = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
    const QStringList latin = {"a", "b",  "v",  "g",  "d",   "e",  "yo", "zh", "z",  "i",  "j",
                               "k", "l",  "m",  "n",  "o",   "p",  "r",  "s",  "t",  "u",  "f",
                               "x", "cz", "ch", "sh", "shh", "``", "y'", "`",  "e`", "yu", "ya"};
    // Guards the loop, which uses one index for both lists.
    QCOMPARE(small.size(), latin.size());
    for (qsizetype i = 0; i < small.size(); ++i) {
        QCOMPARE(transliterationSmall.value(small.at(i)), latin.at(i));
        QString capital = latin.at(i);
        // Builds the expected capital from the small form by raising its first character: "shh"
        // becomes "Shh". A grave accent has no upper case, so the hard and soft signs stay the
        // same in both tables.
        capital[0] = capital.at(0).toUpper();
        QCOMPARE(transliterationCapitals.value(small.at(i).toUpper()), capital);
    }
}

QTEST_GUILESS_MAIN(TestClientConstants)
#include "tst_clientconstants.moc"
