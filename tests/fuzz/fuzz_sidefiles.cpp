// The console side files and name tables on any content: the password file, the remembered
// states, the notes and the operator, reason and measure tables. What loads is kept whole, a
// damaged file counts as absent, and what loaded survives a save and a second load.

#include "server/journal/zuvivalarms.h"
#include "server/journal/zuvivevent.h"
#include "server/model/sidefiles.h"
#include "server/model/zuvivpaswd.h"
#include "server/model/zuvivpku.h"
#include "tests/fuzz/fuzzsupport.h"

#include <array>

MORV_FUZZ_INIT

namespace {

constexpr quint16 consoleNumber = 5;

void checkPasswords(const QString &path)
{
    ZuvivPaswd paswd;
    if (!loadPaswd(paswd, path))
        return;
    // The tables stay within what the file could hold.
    if (paswd.paswdSize <= 0)
        std::abort();
    for (auto it = paswd.keyCodes.cbegin(); it != paswd.keyCodes.cend(); ++it)
        (void)paswd.userNames.value(it.value());
}

void checkState(const QString &path, const QByteArray &file)
{
    fuzzsupport::writeFile(path, file);
    ZuvivPKU first;
    first.openBase(consoleNumber);
    first.saveState();
    ZuvivPKU second;
    second.openBase(consoleNumber);
    if (second.rememberedHigh != first.rememberedHigh ||
        second.rememberedLow != first.rememberedLow ||
        second.rememberedExits != first.rememberedExits)
        std::abort();
}

void checkNotes(const QString &path)
{
    QMap<quint16, QString> notes{{9, QStringLiteral("старое")}};
    const QMap<quint16, QString> before = notes;
    if (!loadNotes(notes, path)) {
        if (notes != before)
            std::abort(); // a refused file leaves the notes alone
        return;
    }
    if (!saveNotesFile(notes, path))
        std::abort();
    QMap<quint16, QString> again;
    if (!loadNotes(again, path) || again != notes)
        std::abort();
}

void checkNameTable(const QString &path, quint8 type)
{
    qint64 stamp = 0;
    const QMap<quint16, QString> table = ZuvivAlarms::loadNameTable(path, type, stamp);
    if (table.isEmpty())
        return;
    qint64 saved = stamp;
    if (!ZuvivAlarms::saveNameTable(path, type, table, saved))
        std::abort();
    qint64 again = 0;
    if (ZuvivAlarms::loadNameTable(path, type, again) != table)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input input(data, size);
    const quint8 mode = input.u8();
    const bool raw = mode & 0x80; // the bytes are the whole file, not a payload
    const QByteArray bytes = input.rest();

    const QString folder = fuzzsupport::programDir().path();
    const auto file = [&](const QString &path, quint8 type) {
        QByteArray content = bytes;
        if (!raw) {
            const QString tmp = folder + QStringLiteral("/payload.bin");
            bindata::saveBinFile(tmp, type, bytes, 1234);
            QFile f(tmp);
            f.open(QIODevice::ReadOnly);
            content = f.readAll();
        }
        fuzzsupport::writeFile(path, content);
        return content;
    };

    switch ((mode & 0x7F) % 5) {
    case 0: {
        const QString path = pwdPath(consoleNumber);
        file(path, ZuvivPaswd::fileType);
        checkPasswords(path);
        break;
    }
    case 1: {
        const QString path = ZuvivEvent::journalDir(consoleNumber) + QStringLiteral("tState.bin");
        QDir().mkpath(ZuvivEvent::journalDir(consoleNumber));
        const QByteArray content = file(path, bindata::TypeState);
        checkState(path, content);
        break;
    }
    case 2: {
        const QString path = notesPath(consoleNumber);
        file(path, bindata::TypeNotes);
        checkNotes(path);
        break;
    }
    case 3: {
        static constexpr std::array<quint8, 3> types = {
            ZuvivAlarms::tOperatorType, ZuvivAlarms::tReasonsType, ZuvivAlarms::tMeasuresType};
        const quint8 type = types[size % types.size()];
        const QString path = folder + QStringLiteral("/table.bin");
        file(path, type);
        checkNameTable(path, type);
        break;
    }
    default: {
        // The event journal's key and name tables, read when the journal opens.
        const QString dir = ZuvivEvent::journalDir(consoleNumber);
        QDir().mkpath(dir);
        file(dir + QStringLiteral("etPaswd.bin"), 0x88);
        file(dir + QStringLiteral("etName.bin"), 0x89);
        ZuvivPKU pku;
        pku.events.setSyncOnAdd(false);
        pku.openBase(consoleNumber);
        const QMap<QByteArray, quint16> keys = pku.events.tPaswdTable();
        const QMap<quint16, QString> names = pku.events.tNameTable();
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            (void)names.value(it.value());
        // A new key and a new user take numbers that the loaded tables leave free.
        QString keyName;
        pku.events.addConsoleEvent({0, JournalFlag::KeyCode, 3, 0, 0, 0, 0},
                                   QByteArray::fromHex("99887766"), keyName);
        QString userName = QStringLiteral("Новый");
        pku.events.addConsoleEvent({0, JournalFlag::OperatorFound, 3, 0, 0, 0, 0}, {}, userName);
        (void)pku.events.getUser(int(pku.events.getCount()) - 1);
        pku.events.truncate();
        QFile::remove(dir + QStringLiteral("etPaswd.bin"));
        QFile::remove(dir + QStringLiteral("etName.bin"));
        break;
    }
    }
    return 0;
}
