// The key service client's reader of canal-3 answers: every answer type, short or damaged,
// during a read job. A key set reaches signalKeys only whole and sound; a job that ends ends
// with one signalStop, and an error that ends it comes before.
//
// Input: a sequence of answers, each a length byte and that many payload bytes.

#include "keytool/device/zuvivcskd.h"
#include "server/polling/keysetblock.h"
#include "tests/fuzz/keytoolfuzz.h"

#include <cstdlib>

KEYTOOL_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ZuvivCSKD client;
    client.linked = true;
    client.authorised = true;
    client.busy = true;
    client.readQueue = {1, 2, 3};
    QObject::connect(&client, &ZuvivCSKD::signalKeys, [&](uchar, const QByteArray &block) {
        KeySetBlock keys;
        if (!KeySetBlock::fromBytes(block, &keys) || !keys.isSound())
            std::abort();
    });
    QObject::connect(&client, &ZuvivCSKD::signalStop, [&] {
        if (client.busy)
            std::abort();
    });
    size_t at = 0;
    while (at < size) {
        const size_t length = qMin<size_t>(data[at], size - at - 1);
        client.readyRead(
            QByteArray(reinterpret_cast<const char *>(data + at + 1), qsizetype(length)));
        at += 1 + length;
    }
    return 0;
}
