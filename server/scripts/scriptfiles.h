#pragma once

#include <QString>

// The plain files that scripts of both programs write and test below the log folder. A name
// is taken relative to the folder and must stay inside it: no absolute path, no "..", and no
// link on the way that leads out (the names can come from received texts).
namespace scriptfiles {

bool insideLogFolder(const QString &fileName);
// Appends `text` as one line without time stamp; the file turns over to ".bak" past `limit`
// bytes and is closed again. False, with nothing written, for a name outside the folder.
bool append(const QString &fileName, const QString &text, qint32 limit);
// Whether a file or folder of that name exists; false for a name outside the folder.
bool exists(const QString &fileName);

} // namespace scriptfiles
