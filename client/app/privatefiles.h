#pragma once

#include <QSettings>
#include <QString>

// Files that hold secrets (the server list with its password and auto-login digests, the
// options file with the configuration password digest) are the user's alone: created 0600 and
// checked after every write. Folders the program creates are 0700.

// Makes the folder and every missing one on the way with mode 0700; true when it exists.
bool makePrivateFolder(const QString &path);

// Creates the file empty with mode 0600 when it does not exist, so that writers that keep a
// file's mode (QSaveFile, QSettings) never make it readable by others.
bool createOwnerOnly(const QString &fileName);

// True when the file is (now) owner-only: broader rights are taken away; a file that cannot be
// tightened gives one critical line naming source and the file.
bool checkOwnerOnly(const QString &fileName, const char *source);

// An INI settings file kept owner-only: created 0600 and checked after every write (Qt's
// deferred writes, sync and the final write on destruction).
class PrivateSettings : public QSettings
{
    Q_OBJECT

public:
    PrivateSettings(const QString &fileName, QObject *parent = nullptr);
    ~PrivateSettings() override;

    // sync, then the check.
    void syncPrivate();

protected:
    bool event(QEvent *event) override;
};
