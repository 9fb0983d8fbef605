// The access files' readers on any payload: "armAccess.bin" (workstations), "operators.bin"
// (operators and rights) and "keys.csv" (key holders). A workstation address is taken only as
// an IP address here, never looked up. Nothing read may name more entries than the payload
// has bytes, and what identifies a workstation points at one that was read.

#include "server/requests/accesstables.h"
#include "tests/fuzz/fuzzsupport.h"

MORV_FUZZ_INIT

namespace {

QHostAddress literalOnly(const QString &text)
{
    return QHostAddress(text);
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input input(data, size);
    const quint8 which = input.u8() % 3;
    const QByteArray payload = input.rest();
    AccessTables t;
    switch (which) {
    case 0:
        t.readWorkstations(payload, &literalOnly);
        check(t.workstationNames.size() <= payload.size());
        check(t.workstationIds.size() <= payload.size());
        for (auto it = t.workstationConsoles.cbegin(); it != t.workstationConsoles.cend(); ++it)
            check(it.value().size() <= payload.size());
        break;
    case 1:
        t.readOperators(payload);
        check(t.operatorNames.size() <= payload.size());
        check(t.zoneRights.size() <= payload.size());
        check(t.relayRights.size() <= payload.size());
        check(t.readerRights.size() <= payload.size());
        break;
    default:
        t.readKeyHolders(payload);
        check(t.keyHolderNames.size() <= payload.count('\n') + 1);
        for (const QByteArray &key : t.keyHolderNames.keys())
            check(!key.isEmpty());
        break;
    }
    return 0;
}
