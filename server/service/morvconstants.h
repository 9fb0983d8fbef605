#pragma once

#include <QChar>
#include <QMap>
#include <QString>

// Program-wide constants shared by the server's units. Paths are relative to the program
// folder, "/"-separated, without leading or trailing slash.

extern const QString serviceName;        // "ServerMorv"
extern const QString serviceDescription; // "Service ARM Morv"

extern const QString pathNote;      // "Base/Note"
extern const QString pathBase;      // "Base"
extern const QString pathADC;       // "ADC"
extern const QString pathEvents;    // "Events"
extern const QString pathScripts;   // "Scripts"
extern const QString pathArmAccess; // "Base/armAccess.bin"
extern const QString pathOperators; // "Base/operators.bin"
extern const QString pathKeys;      // "Base/KEYS/keys.csv"

// Russian letters to Latin (GOST 7.79-2000 system B, Ц always "Cz"), 33 entries each.
extern const QMap<QChar, QString> transliterationCapitals;
extern const QMap<QChar, QString> transliterationSmall;
// Each character through the small-letter table, else the capital table, else unchanged.
QString transliterate(const QString &text);

extern const QString smtpErrorText;   // "Ошибка (%1): %2."
extern const QString smtpSentText;    // "Отправлено: "
extern const QString smtpTimeoutText; // "Истекло время ожидания. "
extern const QString smtpNotSentText; // "Не отправлено: "

// The folder every path of the program is formed from. The start-up sets it to the folder of
// the executable before any other thread starts; tests point it at a temporary folder.
QString programFolder();
void setProgramFolder(const QString &folder);
