/*
 * Steps the read and write jobs over the link, one message at a time: a type byte, then its items
 * in QDataStream form. readKeys() or writeKeys() sends one request; readyRead() takes the answer,
 * emits its signal and calls the same method for the next address, until an empty queue ends the
 * job. `linked` and `authorised` follow the socket and the service's answer to the password, and
 * both must be set before a step's request goes out.
 */
#include "keytool/device/zuvivcskd.h"

#include "server/model/checkedstream.h"
#include "server/polling/keysetblock.h"

#include <QDataStream>

ZuvivCSKD::ZuvivCSKD()
{
    connect(&link, &SocketLink::connected, this, &ZuvivCSKD::connected);
    connect(&link, &SocketLink::disconnected, this, &ZuvivCSKD::disconnected);
    connect(&link, &SocketLink::readyRead, this, &ZuvivCSKD::readyRead);
}

QString ZuvivCSKD::textNoConnection()
{
    return QStringLiteral("Нет связи с сервером.");
}

QString ZuvivCSKD::textBadAnswer()
{
    return QStringLiteral("Неверный формат ответа сервера.");
}

void ZuvivCSKD::send(const QByteArray &payload)
{
    emit link.sendData(payload);
}

void ZuvivCSKD::sendRequest(quint8 type)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << type;
    send(payload);
}

// `busy` is clear before the signal, so a slot connected directly to signalStop can already start
// the next job.
void ZuvivCSKD::endJob()
{
    busy = false;
    emit signalStop();
}

void ZuvivCSKD::errorNoConnection()
{
    emit signalError(textNoConnection());
    endJob();
}

// Sends the request but leaves `busy` set; endJob() clears it, called next to this or on the
// service's own skdStop.
void ZuvivCSKD::stopJob()
{
    if (busy && linked && authorised)
        sendRequest(skdStop);
}

// With addresses 5 and 9 queued, the first call asks 5, the call after its answer asks 9, and the
// one after that finds nothing left and ends the job.
void ZuvivCSKD::readKeys()
{
    if (readQueue.isEmpty()) {
        // Must come before endJob(), which clears the `busy` that stopJob() tests.
        stopJob();
        endJob();
        return;
    }
    emit signalProgtess2(0);
    const quint8 address = readQueue.takeFirst();
    if (!linked || !authorised) {
        errorNoConnection();
        return;
    }
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << quint8(skdReadKeys) << address;
    send(payload);
}

void ZuvivCSKD::writeKeys()
{
    // The two lists run in step. The end of either one ends the job, so takeFirst() is not called
    // on an empty list.
    if (writeAddresses.isEmpty() || writeBlocks.isEmpty()) {
        stopJob();
        endJob();
        return;
    }
    emit signalProgtess2(0);
    const quint8 address = writeAddresses.takeFirst();
    const QByteArray block = writeBlocks.takeFirst();
    if (!linked || !authorised) {
        errorNoConnection();
        return;
    }
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << quint8(skdWriteKeys) << address << block;
    send(payload);
}

void ZuvivCSKD::connected()
{
    linked = true;
    if (isLocal) {
        authorised = true;
        emit changeConnectionState(true, QString());
        return;
    }
    emit changeConnectionState(true, QStringLiteral("Ожидается авторизация."));
    // A slot of the signal above may have closed the link, and disconnected() then cleared the
    // flag; the password is not sent in that case.
    if (!linked)
        return;
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << quint8(skdAuth) << password;
    send(payload);
}

void ZuvivCSKD::disconnected()
{
    // The flags fall first, so that the job's stop shows that its link went.
    linked = false;
    authorised = false;
    endJob();
    emit changeConnectionState(false, QString());
}

void ZuvivCSKD::readyRead(QByteArray data)
{
    QDataStream in(data);
    quint8 type = 0;
    in >> type;
    if (in.status() != QDataStream::Ok)
        return;
    switch (type) {
    case skdError: {
        bool stop = false;
        QString text;
        in >> stop;
        // The text's length comes from the peer: checked against the bytes left.
        checkedstream::readShortAsEmpty(in, text);
        emit signalError(text);
        if (stop)
            endJob();
        break;
    }
    case skdAuthResult: {
        bool result = false;
        quint8 reason = 0;
        in >> result >> reason;
        authorised = result;
        QString text;
        if (reason == 1)
            text = QStringLiteral("Не верный пароль.");
        else if (reason == 2)
            text = QStringLiteral("Требуется авторизация.");
        else if (reason == 3)
            text = QStringLiteral("К серверу можно подключиться только одним приложением.");
        // The state stays true after a refusal, because the link itself is still up; the text
        // carries the reason.
        emit changeConnectionState(true, text);
        break;
    }
    case skdStop:
        endJob();
        break;
    case skdFoundDev: {
        quint8 percent = 0, address = 0, deviceType = 0;
        quint16 version = 0;
        in >> percent >> address >> deviceType >> version;
        emit signalFoundDev(address, deviceType, version);
        emit signalProgtess1(static_cast<signed char>(percent));
        break;
    }
    case skdProgress: {
        quint8 percent = 0;
        in >> percent;
        emit signalProgtess2(static_cast<signed char>(percent));
        break;
    }
    case skdKeys: {
        quint8 address = 0;
        QByteArray block;
        in >> address;
        // Parsed just as a test: the signal passes on the bytes as received.
        KeySetBlock keys;
        // A damaged block must never become a controller's keys read.
        if (in.status() != QDataStream::Ok || !checkedstream::read(in, block) ||
            !KeySetBlock::fromBytes(block, &keys)) {
            stopJob();
            emit signalError(textBadAnswer());
            endJob();
            break;
        }
        emit signalKeys(address, block);
        readKeys();
        break;
    }
    case skdKeysProgrammed: {
        quint8 address = 0;
        in >> address;
        emit signalKeysProgrammed(address);
        writeKeys();
        break;
    }
    default:
        break;
    }
}
