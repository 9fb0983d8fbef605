#pragma once

#include <QString>

// One server per program folder: an open-file-description lock on "ServerMorv.lock" of the
// folder, held while the object lives and dropped by the kernel with the process, so a killed
// server leaves nothing that stops the next one. The file holds the holder's process id.
class ServerFolderLock
{
public:
    ServerFolderLock() = default;
    ServerFolderLock(const ServerFolderLock &) = delete;
    ServerFolderLock &operator=(const ServerFolderLock &) = delete;
    ~ServerFolderLock();

    static QString lockFilePath(const QString &programFolder);

    enum class Result { Taken, HeldByAnother, Failed };
    // On HeldByAnother *holder is the other server's process id (0 when unknown); on Failed
    // *error is the refusal.
    Result take(const QString &programFolder, qint64 *holder, QString *error);
    void release();

    // Whether another server holds the folder (*holder: its process id, 0 when unknown).
    // Looks without taking, so a server starting meanwhile is not disturbed.
    static bool isHeld(const QString &programFolder, qint64 *holder);

    // The line a second start writes before it ends.
    static QString takenText(const QString &programFolder, qint64 holder);

private:
    int fd = -1;
};
