// Console list, change stamps, configuration and name tables, exchange counters and the
// information value (requests 7, 9, 13, 45, 55 and the information push).

#include "server/model/pkuconfig.h"
#include "server/model/zuvivpku.h"
#include "server/requests/clientmessagecodes.h"
#include "server/requests/zuvivserver.h"

#include <QMutexLocker>

namespace {

// Sets the stream's format before the first byte is written, then puts the reply code; the caller
// appends the rest.
void replyHeader(QDataStream &out, quint8 request)
{
    ZuvivServer::prepareWriter(out);
    out << qint8(ClientCode::replyOf(request));
}

} // namespace

void ZuvivServer::registerConsoleRequests()
{
    setHandler(ClientCode::RQ_LIST_PKU, [this](const Request &r) {
        // Numbers of the workstation's set without a console object are left out.
        QMap<quint8, qint64> stamps;
        // Without a console table the client still gets a reply, with a count of 0.
        if (consoles) {
            for (quint8 number : tables.workstationConsoles.value(r.workstation)) {
                if (ZuvivPKU *pku = consoles->value(number))
                    stamps.insert(number, pku->configStamp);
            }
        }
        QByteArray reply;
        QDataStream out(&reply, QIODevice::WriteOnly);
        replyHeader(out, r.code);
        // Counted after the missing consoles were dropped, so the number matches the pairs that
        // follow. The map keeps them in ascending console order.
        out << quint32(stamps.size());
        for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
            out << qint8(it.key()) << qint64(it.value());
        sendReply(r.socket, reply, true);
    });

    setHandler(
        ClientCode::RQ_PKU_INFO,
        [this](const Request &r) {
            ZuvivPKU *pku = r.pku;
            qint64 nameStamp = 0;
            // The table itself is not needed; the call is made for the stamp it writes through the
            // pointer.
            pku->events.tNameTable(nullptr, &nameStamp);
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            replyHeader(out, r.code);
            // Nine stamps whose order is the wire format: events, alarms, event names, operators,
            // reasons, measures, reason marks, measure marks, treated marks. The last one belongs
            // to the asking workstation, so two workstations may get different replies for the
            // same console.
            out << qint8(r.console) << qint64(pku->events.getTimeStamp())
                << qint64(pku->alarms.getTimeStamp()) << qint64(nameStamp)
                << qint64(pku->alarms.nameTableStamp(AlarmColumns::Operators))
                << qint64(pku->alarms.nameTableStamp(AlarmColumns::Reasons))
                << qint64(pku->alarms.nameTableStamp(AlarmColumns::Measures))
                << qint64(pku->alarms.getStamp8()) << qint64(pku->alarms.getStamp16())
                << qint64(pku->alarms.readTreated(r.workstation));
            sendReply(r.socket, reply, true);
        },
        true);

    setHandler(
        ClientCode::RQ_PKU_CONFIG,
        [this](const Request &r) {
            quint8 part = 0;
            r.in >> part;
            // Parts run from 0 to 4. A higher number gets no reply, and this check is what lets
            // the default branch below stand for part 4 alone.
            if (part > 4)
                return;
            ZuvivPKU *pku = r.pku;
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            replyHeader(out, r.code);
            out << qint8(r.console) << qint8(part);
            qint64 stamp = 0;
            QMap<quint16, QString> table;
            switch (part) {
            case 0:
                // The record is read-only once the console is loaded. It goes out as the
                // configuration file holds it, format number first, so a client can keep it
                // as its own copy of the file.
                out << qint64(pku->configStamp) << qint8(12);
                PkuConfig::write(out, pku->config);
                sendReply(r.socket, reply, true);
                return;
            case 1:
                // Table and stamp come from the same call. Reading the stamp separately could pair
                // it with a table of another moment, and the client would then misjudge whether
                // its copy is current.
                table = pku->events.tNameTable(nullptr, &stamp);
                break;
            case 2:
                table = pku->alarms.nameTable(AlarmColumns::Operators, &stamp);
                break;
            case 3:
                table = pku->alarms.nameTable(AlarmColumns::Reasons, &stamp);
                break;
            default:
                table = pku->alarms.nameTable(AlarmColumns::Measures, &stamp);
                break;
            }
            out << qint64(stamp) << table;
            sendReply(r.socket, reply, true);
        },
        true);

    setHandler(
        ClientCode::RQ_RS_SPEED,
        [this](const Request &r) {
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            replyHeader(out, r.code);
            // A console with no counter yet is reported as 0 exchanges.
            out << qint8(r.console) << qint32(exchangesLastSecond.value(r.console, 0))
                << qint32(exchangesLastMinute.value(r.console, 0));
            sendReply(r.socket, reply, false);
        },
        true);

    setHandler(
        ClientCode::RQ_INFO,
        [this](const Request &r) {
            quint8 type = 0;
            r.in >> type;
            // Stays an invalid variant for types other than 1; the reply is sent all the same, so
            // the client learns that there is no value.
            QVariant value;
            if (type == 1) {
                QMutexLocker lock(&r.pku->queueMutex);
                // Building the string from pointer and length copies the characters, so the value
                // no longer depends on infoText once the lock is released.
                value = QVariant(QString(r.pku->infoText.constData(), r.pku->infoText.size()));
            }
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            replyHeader(out, r.code);
            out << qint8(r.console) << qint8(type) << value;
            sendReply(r.socket, reply, false);
        },
        true);
}

// Pushes changed information by composing request 55 as a client would send it and running it for
// the logged-in clients. The push therefore has the layout of the reply, and a change to the
// RQ_INFO handler changes both.
void ZuvivServer::slotUpdateInfo(ushort pkuAddr, uchar typeInfo)
{
    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    prepareWriter(out);
    // The low byte of the address is the console number: 0x0103 means console 3.
    out << qint8(ClientCode::RQ_INFO) << qint8(pkuAddr & 0xFF) << qint8(typeInfo);
    runForLoggedIn(request);
}
