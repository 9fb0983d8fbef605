/*
 * Turns key text into a photo path, provided the text passes as a single path component.
 */
#include "server/model/keyphoto.h"

bool isPlainPathComponent(const QString &name)
{
    // Two dots are refused anywhere: "a..b" fails, "a.b" passes.
    if (name.isEmpty() || name == QLatin1String(".") || name.contains(QLatin1String("..")))
        return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
            c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString keyPhotoPath(const QString &dataFolder, const QString &keyText)
{
    const QString lower = keyText.toLower();
    if (!isPlainPathComponent(lower))
        return {};
    // The two-argument arg substitutes in one pass, so "%2" inside dataFolder stays literal.
    return QStringLiteral("%1/KEYS/%2.jpg").arg(dataFolder, lower);
}
