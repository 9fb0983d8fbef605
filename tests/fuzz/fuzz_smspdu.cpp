// The SMS and USSD coding on whatever a modem may hand over: an SMS-DELIVER as octets or as
// hex text, a USSD answer, and the gathering of parts. Nothing may read past its input; a
// decoded message keeps to its user data; 7-bit packing round-trips.

#include "server/scripts/smspdu.h"
#include "tests/fuzz/fuzzsupport.h"

#include <cstdlib>

using namespace smspdu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input input(data, size);
    static PartsByRef parts;
    switch (input.u8() % 4) {
    case 0:
    case 1: {
        // Raw octets in a buffer of their own size, or the same read as hex text.
        const bool hex = input.flag();
        const QByteArray rest = input.rest();
        const QByteArray octets = hex ? fromHexText(rest) : rest;
        const DeliverPdu pdu = decodeDeliverPdu(octets);
        if (pdu.status == DeliverPdu::Decoded) {
            // A text never holds more characters than the PDU has septets.
            if (pdu.text.size() > octets.size() * 8 / 7 + 1)
                std::abort();
            if (pdu.concat.found) {
                gatherPart(parts, pdu.concat, pdu.text);
                if (parts.texts.size() > maxPendingReferences ||
                    parts.order.size() != parts.texts.size())
                    std::abort();
            }
        }
        break;
    }
    case 2: {
        const QByteArray coding = input.flag() ? QByteArray("15") : QByteArray("72");
        decodeUssd('"' + input.rest() + '"', coding);
        break;
    }
    default: {
        QByteArray septets = input.rest();
        for (char &c : septets)
            c = char(c & 0x7F);
        const QByteArray packed = packSeptets(septets);
        if (packed.size() != (septets.size() * 7 + 7) / 8 ||
            unpackSeptets(packed, int(septets.size())) != septets)
            std::abort();
        unpackSeptets(packed);
        if (fromGsm7(septets).size() > septets.size())
            std::abort();
        break;
    }
    }
    return 0;
}
