/*
 * Splits a line into fields and quotes a text for writing, so that a comma or quote inside a
 * quoted field survives the round trip.
 */
#include "keytool/app/csvline.h"

QStringList splitCsvLine(const QString &line)
{
    const QString s = line.simplified();
    QStringList fields;
    const qsizetype n = s.size();
    qsizetype pos = 0;
    while (pos < n) {
        if (s.at(pos) != QLatin1Char('"')) {
            const qsizetype comma = s.indexOf(QLatin1Char(','), pos);
            if (comma < 0) {
                fields.append(s.mid(pos));
                break;
            }
            fields.append(s.mid(pos, comma - pos));
            pos = comma + 1;
            continue;
        }
        // The opening quote is not counted. In 7,"a,""b""" the comma after a meets an even count
        // and stays in the text, and the second field becomes a,"b".
        bool odd = false;
        qsizetype end = -1;
        for (qsizetype i = pos + 1; i < n; ++i) {
            const QChar c = s.at(i);
            if (c == QLatin1Char('"')) {
                odd = !odd;
            } else if (c == QLatin1Char(',') && odd) {
                end = i;
                break;
            }
        }
        // The text stops one character short of the end: the closing quote of a sound field.
        const qsizetype stop = end >= 0 ? end - 1 : n - 1;
        // A lone quote at the end of the line would give a length of -1; the lower bound makes it
        // an empty field.
        QString text = s.mid(pos + 1, qMax<qsizetype>(0, stop - (pos + 1)));
        text.replace(QStringLiteral("\"\""), QStringLiteral("\""));
        fields.append(text);
        if (end < 0)
            break;
        pos = end + 1;
    }
    return fields;
}

QString quoteCsvField(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    // The pair goes first, so that it becomes one blank and not two.
    quoted.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    quoted.replace(QLatin1Char('\r'), QLatin1Char(' '));
    quoted.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return quoted;
}

QString csvField(const QString &text)
{
    return QLatin1Char('"') + quoteCsvField(text) + QLatin1Char('"');
}
