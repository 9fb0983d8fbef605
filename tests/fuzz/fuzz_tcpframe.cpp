// The client link's frame reader on a byte stream cut into arbitrary reads, as a connection
// sees it: a frame is taken only when complete and takes exactly its own bytes, a plain body is
// those bytes, an inflated body is what the Qt compressed-data format holds, no body ever
// exceeds the cap, and an error ends the connection.

#include "server/requests/tcpframe.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QIODevice>
#include <QtEndian>

MORV_FUZZ_INIT

namespace {

// A sequential device fed by the harness, standing in for the socket.
class FedDevice : public QIODevice
{
public:
    FedDevice() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    void feed(const QByteArray &bytes) { pending += bytes; }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return pending.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, pending.size());
        memcpy(data, pending.constData(), size_t(n));
        pending.remove(0, qsizetype(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray pending;
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input input(data, size);
    FedDevice device;
    TcpFrameReader reader;
    QByteArray wire;       // every byte fed so far
    qint64 frameStart = 0; // where the frame being read starts in wire
    while (!input.empty()) {
        // A read of up to 255 bytes; a length byte of 0 stands for a frame the harness builds:
        // bit 0 of the next byte compresses it, bit 1 makes its message one byte repeated
        // (up to 2 MiB, to reach the caps), otherwise the message is the next piece.
        const quint8 length = input.u8();
        QByteArray chunk;
        if (length == 0) {
            const quint8 kind = input.u8();
            const QByteArray message =
                (kind & 2) ? QByteArray(qsizetype(input.u8()) << 13, 'z') : input.piece();
            chunk = TcpFrame::encode(message, kind & 1);
        } else {
            chunk = input.bytes(length);
        }
        wire += chunk;
        device.feed(chunk);

        for (;;) {
            QByteArray body;
            const bool headerPending = reader.pendingLength != 0;
            const TcpFrameReader::Result result = reader.read(&device, &body);
            const qint64 consumed = wire.size() - device.bytesAvailable();
            if (result == TcpFrameReader::Result::Incomplete) {
                check(body.isEmpty());
                // Only a header may be taken ahead of its body.
                check(consumed == frameStart ||
                      (consumed == frameStart + TcpFrame::headerSize && reader.pendingLength));
                check(headerPending || reader.pendingLength ||
                      device.bytesAvailable() < TcpFrame::headerSize);
                break;
            }
            if (result != TcpFrameReader::Result::Frame)
                return 0; // the connection is closed
            check(body.size() <= TcpFrame::maxBody);
            const quint8 marker = quint8(wire.at(frameStart));
            check(marker == TcpFrame::markerPlain || marker == TcpFrame::markerCompressed);
            const quint32 declared = qFromLittleEndian<quint32>(wire.constData() + frameStart + 1);
            check(consumed == frameStart + TcpFrame::headerSize + qint64(declared));
            const QByteArray raw = wire.mid(frameStart + TcpFrame::headerSize, declared);
            if (marker == TcpFrame::markerPlain)
                check(body == raw);
            else if (declared == 0)
                check(body.isEmpty());
            else
                check(!body.isEmpty() && body == qUncompress(raw));
            frameStart = consumed;
            // Keep the record short: what lies before the frame is no longer needed.
            wire.remove(0, qsizetype(frameStart));
            frameStart = 0;
        }
    }
    return 0;
}
