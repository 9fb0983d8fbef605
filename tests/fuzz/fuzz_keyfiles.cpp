// The key tool's files of one controller as found on disk: the DEV and PROG key files and the
// group file, loaded into its key sets, which are then worked on and saved again.
//
// Input: a selector byte (bits 0-1: DEV, PROG or group file; bit 7: the rest is the payload,
// compressed here, so the stream readers are reached), then the file's bytes.

#include "keytool/app/datakeys.h"
#include "keytool/app/keycode.h"
#include "keytool/app/keytoolfiles.h"
#include "server/polling/keysetblock.h"
#include "tests/fuzz/keytoolfuzz.h"

#include <cstdlib>

KEYTOOL_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input in(data, size);
    const quint8 selector = in.u8();
    QByteArray bytes = in.rest();
    if (selector & 0x80)
        bytes = qCompress(bytes);
    constexpr quint8 address = 7;
    const int which = (selector & 3) % 3;
    const QString path = which == 0 ? devKeysPath(address)
                         : which == 1 ? progKeysPath(address)
                                      : groupSettingsPath(address);
    QFile::remove(devKeysPath(address));
    QFile::remove(progKeysPath(address));
    QFile::remove(groupSettingsPath(address));
    if (!keytoolfuzz::writeFile(path, bytes))
        std::abort();

    DataKeys keys(address);
    const DataKeys::Load dev = keys.loadDev();
    const DataKeys::Load prog = keys.loadProg();
    const DataKeys::Load groups = keys.loadGroups();
    if ((which == 0) == (dev == DataKeys::Load::Missing) ||
        (which == 1) == (prog == DataKeys::Load::Missing) ||
        (which == 2) == (groups == DataKeys::Load::Missing))
        std::abort();
    if (dev == DataKeys::Load::Damaged && keys.read)
        std::abort(); // a damaged device list is refused whole

    for (auto it = keys.groupLevel.cbegin(); it != keys.groupLevel.cend(); ++it)
        keys.applyGroup("123456", it.key());
    keys.applyGroup("77", QStringLiteral("нет такой"));
    keys.checkSync();
    keys.writeData();
    // Every key code is programmed; a text that is no key code is left out.
    qsizetype codes = 0;
    for (auto it = keys.levelByKey.cbegin(); it != keys.levelByKey.cend(); ++it)
        codes += isKeyCodeText(QByteArrayView(it.key())) ? 1 : 0;
    if (keys.progCodes.size() != codes)
        std::abort();

    for (auto it = keys.levelByKey.cbegin(); it != keys.levelByKey.cend(); ++it) {
        keys.keyDiffers(it.key());
        keys.progKeyExpired(it.key(), QDate(2025, 6, 15));
        keys.devKeyExpired(it.key(), QDate(2025, 6, 15));
    }

    // What was loaded saves and loads back the same.
    if (!keys.saveProg() || !keys.saveGroups())
        std::abort();
    DataKeys back(address);
    if (back.loadProg() != DataKeys::Load::Loaded || back.loadGroups() != DataKeys::Load::Loaded)
        std::abort();
    if (back.progCodes != keys.progCodes || back.groupLevel != keys.groupLevel ||
        back.groupTo != keys.groupTo)
        std::abort();
    return 0;
}
