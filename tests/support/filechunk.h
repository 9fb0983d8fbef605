#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QString>

// One piece of a file the server sends over the client link (reply 18), as test clients read it.
struct FileChunk
{
    qint8 kind = 0;
    QString name;
    qint32 offset = 0;
    qint32 total = 0;
    QByteArray bytes;
};

// False when the message is no whole reply 18.
inline bool readFileChunk(const QByteArray &message, FileChunk *chunk)
{
    QDataStream in(message);
    in.setVersion(12);
    qint8 code = 0;
    in >> code >> chunk->kind >> chunk->name >> chunk->offset >> chunk->total >> chunk->bytes;
    return in.status() == QDataStream::Ok && code == 18;
}
