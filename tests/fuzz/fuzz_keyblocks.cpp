// Key blocks from outside: a key set as a canal answer delivers it, taken into a controller's
// key sets and worked on (programming list, write block, step check), a key write block, and
// the controller's own key records.
//
// Input: a selector byte (0 key set, 1 write block, 2 key records), then the block's bytes.

#include "keytool/app/datakeys.h"
#include "keytool/app/keycode.h"
#include "server/polling/devkeyrecord.h"
#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"
#include "tests/fuzz/keytoolfuzz.h"

#include <QDataStream>

#include <cstdlib>

KEYTOOL_FUZZ_INIT

namespace {

void keySet(const QByteArray &bytes)
{
    KeySetBlock block;
    const bool taken = KeySetBlock::fromBytes(bytes, &block);
    if (taken && !block.isSound())
        std::abort();
    DataKeys keys(5);
    if (keys.loadDevBlock(bytes) != taken)
        std::abort();
    if (!taken)
        return;
    // Keep every other key, with settings from the record bytes, and add one new key.
    for (qsizetype i = 0; i < keys.devTexts.size(); i += 2)
        keys.setKey(keys.devTexts.at(i), keys.devLevels.at(i), keys.devTypes.at(i) & 3,
                    keys.devTypes.at(i) & 0x20, true, keys.devFrom.at(i), keys.devTo.at(i));
    keys.setKey("5", 1, 0, false, false, {}, {});
    const QByteArray bytesOut = keys.writeData();
    if (keys.progCodes.size() > DataKeys::maxRecords) {
        if (!bytesOut.isEmpty())
            std::abort();
        return;
    }
    KeyWriteBlock write;
    if (!KeyWriteBlock::fromBytes(bytesOut, &write) || !write.isConsistent())
        std::abort();
    if (write.oldCount != qint16(keys.devCodes.size()) ||
        write.newCount != qint16(keys.progCodes.size()))
        std::abort();
    keys.checkSync();
    for (const QByteArray &text : std::as_const(keys.devTexts))
        keys.keyDiffers(text);
    // Written, the programming list becomes the device list, in step.
    if (!keys.loadDevBlock(keys.progBlock()))
        std::abort();
    // In step, unless the set holds a text that is no key code: such a text is never written.
    bool onlyCodes = true;
    for (auto it = keys.levelByKey.cbegin(); it != keys.levelByKey.cend(); ++it)
        onlyCodes = onlyCodes && isKeyCodeText(QByteArrayView(it.key()));
    if (keys.checkSync() && onlyCodes)
        std::abort();
}

void writeBlock(const QByteArray &bytes)
{
    QDataStream in(bytes);
    KeyWriteBlock block;
    block.read(in);
    KeyWriteBlock whole;
    if (KeyWriteBlock::fromBytes(bytes, &whole) && !(whole == block))
        std::abort();
}

void records(const QByteArray &bytes)
{
    for (qsizetype offset = 0; offset < bytes.size(); offset += 3) {
        DevKeyRecord record;
        if (!DevKeyRecord::decode(bytes, offset, &record))
            break;
        DevKeyRecord again;
        if (!DevKeyRecord::decode(record.encode(), 0, &again) || again.code != record.code ||
            again.type != record.type || again.level != record.level)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input in(data, size);
    const quint8 selector = in.u8();
    const QByteArray bytes = in.rest();
    switch (selector % 3) {
    case 0:
        keySet(bytes);
        break;
    case 1:
        writeBlock(bytes);
        break;
    default:
        records(bytes);
        break;
    }
    return 0;
}
