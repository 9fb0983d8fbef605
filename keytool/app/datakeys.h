#pragma once

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class KeySetBlock;

// "%1/Base/KEYS/DEV/kDev%2.bin" and "%1/Base/KEYS/PROG/kDev%2.bin": the key set last read from
// the controller and the key set to program; %1 the program folder, %2 the address as three
// digits.
QString devKeysPath(quint8 address);
QString progKeysPath(quint8 address);
// "%1/Base/KEYS/PROG/gDev%2.bin": the group settings of the controller.
QString groupSettingsPath(quint8 address);

// The keys of one С2000-2 controller: the records it was last read to hold (device list), the
// keys to program with their settings, the settings of the access groups on it, and its
// three files. Keys are named by their code texts (keycode.h). The device lists change only
// through loadDevBlock.
class DataKeys : public QObject
{
    Q_OBJECT

public:
    explicit DataKeys(quint8 address);

    // How a file was found by a load.
    enum class Load {
        Missing, // it cannot be opened: nothing changed
        Damaged, // it does not read whole: reported; see each load for what it leaves
        Loaded,
    };

    quint8 address;
    bool read = false;    // a device list has been taken in
    bool differs = false; // result of the last checkSync

    QList<QByteArray> devTexts;  // text of every record, record 1 first
    QList<QByteArray> devActive; // texts of the records whose type byte is not 0x80
    QList<QByteArray> devCodes;
    QList<qint8> devTypes;
    QList<qint8> devLevels;
    QList<QDate> devFrom;
    QList<QDate> devTo;

    // The controller's records as they are to be; rebuilt by buildProgList.
    QList<QByteArray> progCodes;
    QList<qint8> progTypes;
    QList<qint8> progLevels;
    QList<QDate> progFrom;
    QList<QDate> progTo;

    // Keys to program: the keys of levelByKey are the set of keys to program.
    QMap<QByteArray, qint8> levelByKey;
    QMap<QByteArray, qint8> typeByKey;
    QMap<QByteArray, QDate> fromByKey;
    QMap<QByteArray, QDate> toByKey;

    // Settings of each access group on this controller.
    QMap<QString, qint8> groupLevel;
    QMap<QString, qint8> groupType;
    QMap<QString, QDate> groupFrom;
    QMap<QString, QDate> groupTo;

    // Takes in a device list (a KeySetBlock from the controller, the server or the DEV file).
    // A block that is not complete and sound is refused whole: false, nothing changes.
    bool loadDevBlock(const QByteArray &keySetBlock);
    // loadDevBlock, then the DEV file is replaced by the block. False when the block is refused
    // (nothing written) or the file cannot be written (the old file stays; reported).
    bool saveDev(const QByteArray &keySetBlock);
    // The device list is no longer what the controller holds (a write into it broke off): it
    // is emptied and marked not read, and the DEV file goes, until the controller is read
    // again. False, reported, when the file stays.
    bool forgetDev();
    // The DEV file into the device list; a damaged file is refused whole (the device list
    // stays as it was) and reported.
    Load loadDev();

    // The KeySetBlock of the programming list as it stands, and of the device list.
    QByteArray progBlock() const;
    QByteArray devBlock() const;
    // Orders the keys to program so that the controller's records change as little as
    // possible: kept keys stay in their slots, holes are filled from the end. A text that is
    // no key code (isKeyCodeText) is left out, into *leftOut when given: it would be written
    // as some other key.
    void buildProgList(QList<QByteArray> *leftOut = nullptr);
    // A controller holds at most this many key records (its count is 16 bits).
    static constexpr qsizetype maxRecords = 65535;

    // buildProgList, then the KeyWriteBlock of the slots that differ from the device list;
    // texts left out are named in a critical message. More keys than a controller holds give
    // no block at all (an empty array, reported): their count would wrap and the write would
    // empty the controller.
    QByteArray writeData();

    // Sets one key to program. Kind 0-3: "Основной", "Мастер", "Открывающий", "Закрывающий".
    // The dates are kept only when period is true and both are valid.
    void setKey(const QByteArray &key, int level, int kind, bool blocked, bool period,
                const QDate &from, const QDate &to);
    // Gives the key the group's settings on this controller, or removes it from the keys to
    // program when the group has none here. True when something changed.
    bool applyGroup(const QByteArray &key, const QString &group);

    // Stores and returns whether the controller is out of step with the keys to program.
    bool checkSync();
    // Whether the key is not the same in the device list and in the keys to program.
    bool keyDiffers(const QByteArray &key) const;
    // Whether the key's validity period has ended before today (local date), in the device
    // list and in the keys to program. The overloads take "today" from the caller.
    bool devKeyExpired(const QByteArray &key) const;
    bool devKeyExpired(const QByteArray &key, const QDate &today) const;
    bool progKeyExpired(const QByteArray &key) const;
    bool progKeyExpired(const QByteArray &key, const QDate &today) const;

    // The PROG key file: loadProg replaces the keys to program and the programming list by
    // the file's (a damaged file gives none, reported); saveProg runs buildProgList first.
    Load loadProg();
    bool saveProg();
    // The gDev file with the four group maps.
    Load loadGroups();
    bool saveGroups();

    // Empties the keys to program and the programming list (the external database then gives
    // the whole set anew).
    void clearKeysToProgram();

private:
    void takeDevList(KeySetBlock &&block);
    // Whether a key with these settings differs from the record in the slot.
    bool differsAt(qsizetype slot, qint8 level, qint8 type, const QDate &from,
                   const QDate &to) const;
    // Each text of the device list: its first slot, and whether any record of it is active.
    struct DevEntry
    {
        qsizetype first;
        bool active;
    };
    QHash<QByteArray, DevEntry> devIndex;
    qsizetype devActiveDistinct = 0; // distinct texts in devActive
};
