// The canal link's control message reader: any payload is either refused with an empty
// message or read into one that writes back to bytes reading the same, with no more canals
// than the payload has bytes.

#include "server/requests/canalcontrol.h"
#include "tests/fuzz/fuzzsupport.h"

MORV_FUZZ_INIT

namespace {

bool same(const CanalControl &a, const CanalControl &b)
{
    return a.type == b.type && a.canals == b.canals && a.hasKeepAlive == b.hasKeepAlive &&
           a.keepAliveMs == b.keepAliveMs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));
    CanalControl message;
    message.canals = {1, 2};
    if (!CanalControl::fromBytes(payload, &message)) {
        if (!same(message, CanalControl()))
            std::abort();
        return 0;
    }
    if (message.canals.size() > payload.size())
        std::abort();
    if (message.type != CanalControl::typeCanals &&
        (!message.canals.isEmpty() || message.hasKeepAlive))
        std::abort();
    CanalControl again;
    if (!CanalControl::fromBytes(message.toBytes(), &again) || !same(message, again))
        std::abort();
    return 0;
}
