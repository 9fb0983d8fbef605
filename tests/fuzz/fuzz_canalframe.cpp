// The canal frame reader on a byte stream cut into arbitrary reads: a complete frame is
// exactly the bytes it took off the buffer, nothing is taken before its bytes are there, and
// the buffer is only ever consumed.

#include "server/requests/canalframe.h"
#include "tests/fuzz/fuzzsupport.h"

MORV_FUZZ_INIT

namespace {

// Takes every frame the buffer holds, as a reader does after each read. A buffer that does
// not start with the marker is resynchronised by one byte.
void drain(QByteArray &buffer)
{
    for (;;) {
        const QByteArray before = buffer;
        CanalFrame frame;
        const CanalFrame::Take take = CanalFrame::takeFrame(buffer, &frame);
        switch (take) {
        case CanalFrame::Take::Incomplete:
            if (buffer != before)
                std::abort();
            return;
        case CanalFrame::Take::BadMagic:
            if (buffer != before)
                std::abort();
            buffer.remove(0, 1);
            break;
        case CanalFrame::Take::Skipped:
        case CanalFrame::Take::Malformed:
            if (buffer != before.mid(CanalFrame::headerSize))
                std::abort();
            break;
        case CanalFrame::Take::Complete: {
            const QByteArray encoded = frame.toBytes();
            if (!before.startsWith(encoded) || buffer != before.mid(encoded.size()))
                std::abort();
            break;
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input input(data, size);
    QByteArray buffer;
    while (!input.empty()) {
        // A read of up to 255 bytes; a length byte of 0 stands for a frame the harness builds
        // around the next piece, so whole frames are easy to reach.
        const quint8 length = input.u8();
        if (length == 0) {
            const quint8 canal = input.u8();
            buffer += CanalFrame::encode(canal, input.piece());
        } else {
            buffer += input.bytes(length);
        }
        drain(buffer);
    }
    return 0;
}
