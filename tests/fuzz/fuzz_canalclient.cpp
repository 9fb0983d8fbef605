// The key tool's canal link reader on a received byte stream cut into arbitrary reads: frames
// to registered links, canal sets and pings on canal 0, damaged headers. Nothing is read
// outside the received bytes, no payload exceeds the length cap, and a damaged stream closes
// the connection.
//
// Input: the first byte is the size of every read (0 is taken as 1), the rest the stream.

#include "keytool/device/canalclientsocket.h"
#include "server/requests/canalframe.h"
#include "tests/fuzz/keytoolfuzz.h"

#include <QIODevice>

#include <cstdlib>

KEYTOOL_FUZZ_INIT

namespace {

// A transport whose incoming bytes the target hands in.
class FeedDevice : public QIODevice
{
public:
    QByteArray pending;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return pending.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, pending.size());
        if (n > 0)
            memcpy(data, pending.constData(), size_t(n));
        pending.remove(0, n);
        return n;
    }
    qint64 writeData(const char *, qint64 size) override { return size; }
};

class FedSocket : public CanalClientSocket
{
public:
    FedSocket() : CanalClientSocket(nullptr)
    {
        device.open(QIODevice::ReadWrite);
        transport = &device;
    }
    ~FedSocket() override { shutdown(); }

    FeedDevice device;
    bool open = true;

protected:
    bool transportConnected() const override { return open; }
    void startConnecting() override {}
    void abortTransport() override { device.pending.clear(); }
    void disconnectTransport() override
    {
        open = false;
        device.pending.clear();
    }
    void watchTransport(bool) override {}
    QString attemptLine() const override { return QString(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int step = qMax(1, int(data[0]));
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    FedSocket socket;
    SocketLink link;
    SocketLink other;
    socket.slotReg(&link, 3);
    socket.slotReg(&other, 7);
    qint64 delivered = 0;
    QObject::connect(&link, &SocketLink::readyRead, [&](const QByteArray &payload) {
        if (payload.size() >= CanalFrame::maxLength)
            std::abort();
        delivered += payload.size();
    });
    socket.connected();
    for (qsizetype at = 0; at < stream.size() && socket.open; at += step) {
        socket.device.pending += stream.mid(at, step);
        socket.readyRead();
        if (socket.frameLength > CanalFrame::maxLength)
            std::abort();
    }
    // Payloads are cut out of the stream: they cannot be more than it holds.
    if (delivered > stream.size())
        std::abort();
    if (!socket.open && !socket.reconnectPending)
        std::abort();
    return 0;
}
