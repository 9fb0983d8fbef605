#pragma once

#include <QString>
#include <QStringList>

// The comma-separated text of the key holders' file and the levels file, as the key tool and
// the server read it.

// The fields of one line. The line's whitespace is reduced first (inner runs to one blank, also
// inside quoted texts). A field that begins with a double quote is quoted: it ends at a comma
// met after an odd number of quotes, and a pair of quotes in it stands for one. Any other field
// runs to the next comma as it stands. A comma at the end of the line opens no further field.
QStringList splitCsvLine(const QString &line);

// The text of a field to be written between double quotes: every double quote doubled, and a
// line break written as a blank (a record is one line, and every reader reduces it anyway).
QString quoteCsvField(const QString &text);
// The field between its quotes, ready for the line.
QString csvField(const QString &text);
