// The client protocol's dispatcher on a logged-in connection with the operator identified:
// every request code with arbitrary bytes after it, so that each handler reads what a client
// may send through checkedstream. The connection is a real one of the listener; a reply or a
// drop goes out through it as in service.

#include "tests/fuzz/hubfuzz.h"

MORV_FUZZ_INIT

namespace {

// Every code with a handler, and the login's two (answered on a logged-in connection too).
constexpr quint8 codes[] = {1,  3,  5,  7,  9,  13, 15, 17, 19, 21, 23, 25, 27,
                            29, 31, 33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53,
                            55, 57, 58, 61, 63, 67, 76, 80, 82, 83, 84, 85, 86};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    hubfuzz::Hub &rig = hubfuzz::hub();
    const qintptr socket = rig.tcpSocket();
    fuzzsupport::Input input(data, size);
    // Messages one after another: a selector (bit 7 puts a console number first, bit 6 picks
    // the other console; 0x3F takes the next byte as the code) and a piece of body.
    while (!input.empty()) {
        const quint8 selector = input.u8();
        const quint8 pick = selector & 0x3F;
        QByteArray message(1, char(pick == 0x3F ? input.u8() : codes[pick % std::size(codes)]));
        if (selector & 0x80)
            message +=
                char((selector & 0x40) ? fuzzfixtures::otherAddress : fuzzfixtures::mainAddress);
        message += input.piece();
        rig.hub->readyRead(socket, message);
    }
    rig.settle();
    return 0;
}
