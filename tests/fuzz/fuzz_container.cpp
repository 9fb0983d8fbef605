// The container loader on any file: it returns the size or 0, never more payload than the
// file can hold, and whatever it accepts survives a save and a second load unchanged.

#include "tests/fuzz/fuzzsupport.h"

#include <array>

MORV_FUZZ_INIT

namespace {

constexpr std::array<quint8, 17> types = {0x01, 0x02, 0x03, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85,
                                          0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input input(data, size);
    const quint8 choice = input.u8();
    // Mostly a known type (so the header checks pass when the fuzzer writes the right
    // bytes), sometimes any type at all.
    const quint8 type = choice < 0xF0 ? types[choice % types.size()] : input.u8();
    const QByteArray file = input.rest();

    const QString path = fuzzsupport::programDir().path() + QStringLiteral("/container.bin");
    if (!fuzzsupport::writeFile(path, file))
        std::abort();

    QByteArray payload("untouched");
    qint64 stamp = -7;
    const int loaded = bindata::loadBinFile(path, type, payload, stamp);
    if (loaded < 0 || loaded > file.size())
        std::abort();
    if (loaded == 0)
        return 0;
    if (payload.isEmpty())
        std::abort(); // a success always carries a payload

    const QString copy = fuzzsupport::programDir().path() + QStringLiteral("/copy.bin");
    const qint64 savedStamp = stamp == 0 ? 1 : stamp;
    if (bindata::saveBinFile(copy, type, payload, savedStamp) <= 0)
        std::abort();
    QByteArray again;
    qint64 againStamp = 0;
    if (bindata::loadBinFile(copy, type, again, againStamp) <= 0 || again != payload ||
        againStamp != savedStamp)
        std::abort();
    return 0;
}
