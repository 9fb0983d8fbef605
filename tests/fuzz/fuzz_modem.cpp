// The modem channel on whatever a modem may say, delivered as a pseudo-terminal delivers it:
// arbitrary pieces of answers, unsolicited lines, "+CMGL:" lists with SMS-DELIVER PDUs,
// "+CUSD:" answers and submit prompts, while the channel may be waiting for a prompt (a message
// queued) or a USSD answer. Each input gets a fresh channel on a fresh pty.

#include "server/scripts/gsmsms.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

MORV_FUZZ_INIT

namespace {

struct Pty
{
    int master = -1;
    int slave = -1;
    QString path;

    Pty()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            std::abort();
        termios tio = {};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }

    // What the channel wrote is read and dropped, so its writes never block.
    void drain()
    {
        char buffer[4096];
        while (::read(master, buffer, sizeof buffer) > 0) {
        }
    }
    // Writes the bytes and lets the channel read them: the slave side shows them readable
    // once the line discipline has passed them on.
    void deliver(const QByteArray &bytes)
    {
        if (!bytes.isEmpty()) {
            if (::write(master, bytes.constData(), size_t(bytes.size())) < 0)
                return;
            pollfd p{slave, POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        drain();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input input(data, size);
    Pty pty;
    GsmSMS sms;
    sms.setTickInterval(3600000);
    sms.changePort(pty.path);
    sms.start();
    const quint8 mode = input.u8();
    if (mode & 1)
        sms.sendMsg(QByteArrayLiteral("+79001234567"), QStringLiteral("Тревога в зоне 3"));
    if (mode & 2)
        sms.sendUSSD(QByteArrayLiteral("*100#"));
    pty.deliver({});
    // Pieces: a length byte and that many bytes; length 0 makes the next piece a whole line.
    while (!input.empty()) {
        const quint8 length = input.u8();
        QByteArray piece = length ? input.bytes(length) : "\r\n" + input.piece() + "\r\n";
        pty.deliver(piece);
    }
    sms.stop();
    return 0;
}
