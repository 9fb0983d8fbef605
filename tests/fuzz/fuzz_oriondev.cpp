// The key tool's reading of controller answers: bytes from a serial line or datagrams from a
// С2000-Ethernet converter go into the receive buffer of one request, and the answer to that
// request is cut out of it each time (frame check, answer extraction, datagram acceptance).
//
// Input: the request's address, then chunks: a flag byte (bit 0: datagram, bit 1: from another
// host) and a piece whose length is the next byte.

#include "server/polling/ethernethead.h"
#include "server/polling/oriondevframe.h"
#include "server/polling/orionproframe.h"
#include "tests/fuzz/keytoolfuzz.h"

#include <QHostAddress>

#include <cstdlib>

KEYTOOL_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QHostAddress converter(QStringLiteral("192.168.127.254"));
    static const QHostAddress stranger(QStringLiteral("192.168.127.253"));
    fuzzsupport::Input in(data, size);
    const quint8 address = in.u8();
    QByteArray buffer;
    while (!in.empty()) {
        const quint8 how = in.u8();
        const QByteArray piece = in.piece();
        if (how & 1) {
            const QByteArray frame =
                EthernetHead::deviceAnswer(piece, how & 2 ? stranger : converter, converter);
            if (!frame.isEmpty() && (how & 2 || frame.size() + EthernetHead::size != piece.size()))
                std::abort();
            buffer.append(frame);
        } else {
            buffer.append(piece);
        }
        QByteArray copy = buffer;
        const bool complete = checkOrionFrame(copy);
        QByteArray answer;
        const qsizetype before = buffer.size();
        if (extractOrionAnswer(buffer, address, &answer)) {
            // The answer is the whole frame before its CRC byte, from the awaited address.
            if (qint8(buffer.at(0)) != qint8(address) || address > 127)
                std::abort();
            if (crc8(buffer.left(answer.size() + 1)) != 0 || !buffer.startsWith(answer))
                std::abort();
            buffer.clear(); // the request is answered; the next one starts empty
        } else if (buffer.size() > before || (buffer.size() < before && !complete)) {
            std::abort(); // only complete frames are ever removed
        }
    }
    return 0;
}
