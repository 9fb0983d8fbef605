#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

// The operators' notes of one console, partition -> text: container 0x8F whose payload is the
// format number 12, then the map. The server keeps them in "Base/Note", the operator program its
// copy in "Cache/Base/Note"; each names its own path.

// Reads a notes file. False, and the notes left as they were, when the file is missing or
// damaged.
bool loadNotes(QMap<quint16, QString> &notes, const QString &path);
// Writes a notes file atomically; true when written.
bool saveNotesFile(const QMap<quint16, QString> &notes, const QString &path);
