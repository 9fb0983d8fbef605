// The canal link's local server on what a local program may write: frames of any canal,
// canal-set messages (`CanalControl`) and damaged bytes, cut into arbitrary writes on a local
// socket of its own per input. Endpoints are registered on canals 1 and 3 as in service; the
// server must go on listening and greet the next connection with its canal set.

#include "server/requests/canalcontrol.h"
#include "server/requests/canalframe.h"
#include "server/requests/canallocalserver.h"
#include "server/requests/canalname.h"
#include "server/requests/serverlink.h"
#include "tests/fuzz/fuzzsupport.h"
#include "tests/support/pollerrig.h"

#include <QLocalSocket>

MORV_FUZZ_INIT

namespace {

struct Server
{
    CanalLocalServer server;
    ServerLink link1;
    ServerLink link3;
    Server()
    {
        server.setName(canalServerName(fuzzsupport::programDir().path()));
        server.reStartServer();
        if (!server.isListening())
            std::abort();
        server.registerLink(&link1, 1);
        server.registerLink(&link3, 3);
        // Endpoints answer what reaches them, as the hub and the key service do.
        QObject::connect(
            &link1, &ServerLink::readyRead, &link1,
            [this](qintptr id, const QByteArray &data) { emit link1.sendData(id, data.left(64)); });
    }
};

Server &canal()
{
    static Server *s = new Server;
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Server &s = canal();
    fuzzsupport::Input input(data, size);
    QLocalSocket socket;
    socket.connectToServer(s.server.serverName());
    if (!socket.waitForConnected(2000))
        std::abort();
    // Writes: a length byte and that many raw bytes; 0 builds a frame (next byte: its canal,
    // where canal 0 carries a canal set made of the next piece) of the next piece.
    while (!input.empty() && socket.state() == QLocalSocket::ConnectedState) {
        const quint8 length = input.u8();
        QByteArray chunk;
        if (length == 0) {
            const quint8 canalNumber = input.u8() % 5;
            chunk = CanalFrame::encode(canalNumber, input.piece());
        } else {
            chunk = input.bytes(length);
        }
        socket.write(chunk);
        socket.flush();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        socket.readAll();
    }
    socket.abort();
    QCoreApplication::processEvents();
    if (!s.server.isListening())
        std::abort();
    return 0;
}
