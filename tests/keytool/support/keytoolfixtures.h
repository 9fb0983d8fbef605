#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QMap>
#include <QSaveFile>
#include <QString>
#include <QTemporaryDir>

// Fixtures of the key tool's tests: key sets built from key code texts, the key tool's files
// written as the key tool writes them, a program folder, and a save file that fails.
namespace keytoolfixtures {

// One record of a controller's key list.
struct Record
{
    QByteArray text; // key code text (keycode.h)
    qint8 type = 0;
    qint8 level = 1;
    QDate from;
    QDate to;
};

// The KeySetBlock bytes of the records, in order.
QByteArray keySet(const QList<Record> &records);
// Records of the given texts with type 0, level 1 and no period.
QList<Record> plainRecords(const QList<QByteArray> &texts);
// The group file's payload: the four maps in order.
QByteArray groupPayload(const QMap<QString, qint8> &level, const QMap<QString, qint8> &type,
                        const QMap<QString, QDate> &from, const QMap<QString, QDate> &to);

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes); // creates the folder

// A temporary program folder made the program folder for the object's life.
class ProgramFolder
{
public:
    ProgramFolder();
    ~ProgramFolder();
    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString file(const QString &relative) const { return dir.path() + '/' + relative; }

private:
    QTemporaryDir dir;
    QString previous;
};

// A save file whose device fails once `limit` bytes have been written.
class FailingSaveFile : public QSaveFile
{
public:
    FailingSaveFile(const QString &path, qint64 limit) : QSaveFile(path), limit(limit) {}

protected:
    qint64 writeData(const char *data, qint64 size) override;

private:
    qint64 limit;
    qint64 written = 0;
};

// While alive, every file the key tool saves goes through a FailingSaveFile.
class SaveFailure
{
public:
    explicit SaveFailure(qint64 limit);
    ~SaveFailure();
};

} // namespace keytoolfixtures
