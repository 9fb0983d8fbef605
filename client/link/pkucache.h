#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct PkuConfig;

// The operator program's copy of a console's configuration, "<program folder>/Cache/Base/
// PKUsss-ccc.bin" (server and console number in three digits): container 0x80 stamped with the
// server's stamp of the configuration, whose body is the server's configuration payload (the
// format number 12, then the record). The site folders of the plans lie beside the copies.

// Only the low 8 bits of each number count.
QString pkuCachePath(uint server, uint console);
// Writes the copy owner-only (0600) into the owner-only cache, replacing an older one. False,
// after a critical line, when it could not be written.
bool savePkuCache(const PkuConfig &record, const QString &path, qint64 stamp);
// The same in two steps: the body of a copy, then its write (which may run on another thread).
QByteArray pkuCacheBody(const PkuConfig &record);
bool writePkuCache(const QByteArray &body, const QString &path, qint64 stamp);

// Reads the body of a copy: the format number 12, then the whole record. False, with the
// record untouched, for another format number or a record cut short or damaged.
bool readPkuCache(const QByteArray &body, PkuConfig &record);

// "<program folder>/Cache/Base/<name>", "<...>/image.png", "<...>/name.txt"; any name is taken.
QString siteFolderPath(const QString &name);
QString sitePhotoPath(const QString &name);
QString siteNamePath(const QString &name);
