/*
 * Defines the program's shared names, relative paths and message texts, builds two transliteration
 * tables from one letter list, and keeps the program folder. makeTable() runs twice during static
 * initialisation, once for each case, and transliterate() then just reads the results. The folder
 * is the one value here that changes, so its getter and setter share a mutex.
 */
#include "server/service/morvconstants.h"

#include <QMutex>
#include <QMutexLocker>

const QString serviceName = QStringLiteral("ServerMorv");
const QString serviceDescription = QStringLiteral("Service ARM Morv");

const QString pathNote = QStringLiteral("Base/Note");
const QString pathBase = QStringLiteral("Base");
const QString pathADC = QStringLiteral("ADC");
const QString pathEvents = QStringLiteral("Events");
const QString pathScripts = QStringLiteral("Scripts");
const QString pathArmAccess = QStringLiteral("Base/armAccess.bin");
const QString pathOperators = QStringLiteral("Base/operators.bin");
const QString pathKeys = QStringLiteral("Base/KEYS/keys.csv");

namespace {

struct Letter
{
    char16_t capital;
    const char *latin;
};

// The small letters take the small form of the capital's value.
constexpr Letter letters[] = {
    {u'А', "A"},  {u'Б', "B"},  {u'В', "V"},   {u'Г', "G"},  {u'Д', "D"},  {u'Е', "E"},
    {u'Ё', "Yo"}, {u'Ж', "Zh"}, {u'З', "Z"},   {u'И', "I"},  {u'Й', "J"},  {u'К', "K"},
    {u'Л', "L"},  {u'М', "M"},  {u'Н', "N"},   {u'О', "O"},  {u'П', "P"},  {u'Р', "R"},
    {u'С', "S"},  {u'Т', "T"},  {u'У', "U"},   {u'Ф', "F"},  {u'Х', "X"},  {u'Ц', "Cz"},
    {u'Ч', "Ch"}, {u'Ш', "Sh"}, {u'Щ', "Shh"}, {u'Ъ', "``"}, {u'Ы', "Y'"}, {u'Ь', "`"},
    {u'Э', "E`"}, {u'Ю', "Yu"}, {u'Я', "Ya"},
};

QMap<QChar, QString> makeTable(bool small)
{
    QMap<QChar, QString> table;
    for (const Letter &l : letters) {
        const QChar capital(l.capital);
        const QString latin = QString::fromLatin1(l.latin);
        // Lowering leaves the marks alone: 'Ы' gives "Y'" and 'ы' gives "y'".
        if (small)
            table.insert(capital.toLower(), latin.toLower());
        else
            table.insert(capital, latin);
    }
    return table;
}

QMutex &folderMutex()
{
    static QMutex mutex;
    return mutex;
}

// Built on the first call, so the folder can be used even while static objects of other source
// files are being constructed.
QString &folderValue()
{
    static QString folder;
    return folder;
}

} // namespace

const QMap<QChar, QString> transliterationCapitals = makeTable(false);
const QMap<QChar, QString> transliterationSmall = makeTable(true);

QString transliterate(const QString &text)
{
    QString out;
    // Two characters for each letter is an estimate; 'Щ' takes three, and the string grows by
    // itself when needed.
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        // "Щука 1" misses here on 'Щ' and takes "Shh" from the capitals; the space and the digit
        // miss both tables and stay, giving "Shhuka 1".
        auto it = transliterationSmall.constFind(c);
        if (it != transliterationSmall.constEnd()) {
            out += *it;
            continue;
        }
        it = transliterationCapitals.constFind(c);
        if (it != transliterationCapitals.constEnd())
            out += *it;
        else
            out += c;
    }
    return out;
}

const QString smtpErrorText = QStringLiteral("Ошибка (%1): %2.");
const QString smtpSentText = QStringLiteral("Отправлено: ");
const QString smtpTimeoutText = QStringLiteral("Истекло время ожидания. ");
const QString smtpNotSentText = QStringLiteral("Не отправлено: ");

QString programFolder()
{
    // Held until the returned copy is made, so a setter on another thread cannot change the string
    // meanwhile.
    QMutexLocker lock(&folderMutex());
    return folderValue();
}

void setProgramFolder(const QString &folder)
{
    QMutexLocker lock(&folderMutex());
    folderValue() = folder;
}
