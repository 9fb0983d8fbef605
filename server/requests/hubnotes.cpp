// Console notes (requests 57 and 58): operators' notes per partition, signed and stored with
// the console, and sent again to every client of the console.

#include "server/model/zuvivpku.h"
#include "server/requests/clientmessagecodes.h"
#include "server/requests/zuvivserver.h"

namespace {

QByteArray notesReply(quint8 console, const QMap<quint16, QString> &notes)
{
    QByteArray reply;
    QDataStream out(&reply, QIODevice::WriteOnly);
    ZuvivServer::prepareWriter(out);
    out << qint8(ClientCode::RP_NOTE) << qint8(console) << notes;
    return reply;
}

} // namespace

void ZuvivServer::registerNoteRequests()
{
    setHandler(
        ClientCode::RQ_NOTE,
        [this](const Request &r) { sendReply(r.socket, notesReply(r.console, r.pku->notes), true); },
        true);

    setHandler(
        ClientCode::RQ_ADD_NOTE,
        [this](const Request &r) {
            quint16 part = 0;
            QString text;
            r.in >> part;
            r.in >> text;
            const quint8 op = socketOperator.value(r.socket, 0);
            if (op == 0)
                return;
            if (!text.isEmpty()) {
                const QDateTime now = wallClock ? wallClock() : QDateTime::currentDateTime();
                text += QStringLiteral("\n--------------------\n%1\n%2")
                            .arg(now.toLocalTime().toString(QStringLiteral("hh:mm:ss, dd.MM.yyyy")),
                                 actionSourceText(op, r.workstation));
            }
            // The partition signal this raises reaches the hub queued, after this message.
            r.pku->saveNotes(part, text);
            const QByteArray reply = notesReply(r.console, r.pku->notes);
            for (auto it = loggedInSockets.cbegin(); it != loggedInSockets.cend(); ++it) {
                if (checkAccess(it.key(), r.console))
                    sendReply(it.key(), reply, true);
            }
        },
        true);
}
