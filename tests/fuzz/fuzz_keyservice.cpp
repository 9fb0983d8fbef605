// The access-key service between a key tool that sends any canal-3 payload and a console
// that answers the key steps with anything: requests arrive through the canal endpoints'
// readyRead, the key console's data answers come back through the group's result signal.
// Every message is taken without fault and every answer to the key tool is a known message.

#include "server/model/zuvivpku.h"
#include "server/polling/grouppku.h"
#include "server/polling/keywriteblock.h"
#include "server/polling/orionproframe.h"
#include "server/polling/zuvivskd.h"
#include "tests/fuzz/fuzzfixtures.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QDataStream>

#include <memory>

// Drives one key service and one polling group through a random sequence of steps, all in the
// calling thread and without an event loop. Each step takes one opcode byte from the input and
// either sends a payload in on a link, lets the group make a request, feeds the group an answer,
// drops a connection or reports a time-out. What the service sends on either link goes through a
// check that aborts on a bad message code. Service, group and console live for one input, so the
// steps within it build on each other's state.
MORV_FUZZ_INIT

namespace {

using fuzzfixtures::keyAddress;

// Only the leading code byte is judged; an empty payload also aborts, because reading past the end
// leaves the stream status other than Ok.
void checkAnswer(const QByteArray &payload)
{
    QDataStream in(payload);
    qint8 code = 0;
    in >> code;
    if (in.status() != QDataStream::Ok || code < ZuvivSKD::MsgError ||
        code > ZuvivSKD::MsgKeysProgrammed)
        std::abort();
}

// Builds a payload with a valid code and a body of matching layout, to get past the first parsing
// that raw pieces mostly fail. Stop and find-device requests are the code byte alone.
QByteArray request(fuzzsupport::Input &input)
{
    static constexpr qint8 codes[] = {ZuvivSKD::MsgAuth, ZuvivSKD::MsgStop, ZuvivSKD::MsgFindDev,
                                      ZuvivSKD::MsgReadKeys, ZuvivSKD::MsgWriteKeys};
    const qint8 code = codes[input.u8() % 5];
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << code;
    if (code == ZuvivSKD::MsgAuth) {
        out << input.piece();
    } else if (code == ZuvivSKD::MsgReadKeys) {
        out << qint8(input.u8());
    } else if (code == ZuvivSKD::MsgWriteKeys) {
        out << qint8(input.u8());
        KeyWriteBlock block;
        // Both counts are drawn apart from the number of keys below, so they may disagree with the
        // lists.
        block.oldCount = qint16(input.u8());
        block.newCount = qint16(input.u8());
        const int keys = input.u8() % 40;
        for (int i = 0; i < keys; ++i) {
            block.positions.append(input.u16() % 64);
            block.codes.append(input.bytes(8));
            block.types.append(qint8(input.u8()));
            block.levels.append(qint8(input.u8()));
            const QDate from = QDate(2024, 1, 1).addDays(input.u8());
            block.validFrom.append(input.flag() ? from : QDate());
            // Counted from the drawn date even when validFrom is left null, so a block can have an
            // end without a start.
            block.validTo.append(from.addDays(input.u16()));
        }
        if (input.flag()) { // lists of unequal length
            // Drops up to three leading entries; a shorter list becomes empty, and 0 leaves it
            // whole.
            block.codes = block.codes.mid(input.u8() % 4);
            block.validTo = block.validTo.mid(input.u8() % 4);
        }
        out << block.toBytes();
    }
    return payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString folder = fuzzsupport::programDir().path();
    // Events left by an earlier input would make a result depend on run order.
    QDir(folder + QStringLiteral("/Events")).removeRecursively();

    auto pku = fuzzfixtures::makeConsole(fuzzfixtures::keyConsole());
    pku->keyFlag = 1;

    ZuvivSKD skd;
    skd.password = "secret";
    QObject::connect(&skd.localLink, &ServerLink::sendData,
                     [](qintptr, const QByteArray &p) { checkAnswer(p); });
    QObject::connect(&skd.tcpLink, &ServerLink::sendData,
                     [](qintptr, const QByteArray &p) { checkAnswer(p); });

    // Declared after the console and the service it points to, so it is destroyed before them.
    GroupPKU group;
    group.setConsoles({pku.get()});
    group.setKeyService(&skd);
    group.setHostClockSetter([](const QString &) {});
    // Direct, so the service handles a result inside the group's call; a queued one would wait for
    // an event loop.
    QObject::connect(&group, &GroupPKU::result, &skd, &ZuvivSKD::result, Qt::DirectConnection);

    fuzzsupport::Input input(data, size);
    int steps = 0;
    while (!input.empty() && ++steps < 600) {
        const quint8 op = input.u8();
        // The opcode's top two bits pick descriptor 10 to 13, bit 5 the link and the low three
        // bits the action: 0x65 gives descriptor 11, the TCP link and case 5, a data answer.
        const qintptr descriptor = 10 + (op >> 6);
        const bool local = !(op & 0x20);
        ServerLink &link = local ? skd.localLink : skd.tcpLink;
        switch (op % 8) {
        case 0:
            emit link.readyRead(descriptor, input.piece());
            break;
        case 1:
            emit link.readyRead(descriptor, request(input));
            break;
        case 2:
        case 3:
            (void)group.makeRequest();
            break;
        case 4:
        case 5: {
            // A data answer of the key console to the counter it was last sent, or to any.
            QByteArray part;
            part.append(char(input.flag() ? 10 : 8));
            part.append(char(input.flag() ? pku->commandCounter : input.u8()));
            part.append(input.piece());
            const QByteArray frame =
                frameEscape(OrionProFrame::header(keyAddress, input.u8(), 0x04), part.left(255));
            group.readAnswer(frame);
            break;
        }
        case 6:
            group.readAnswer(input.piece());
            break;
        default:
            if (input.flag())
                emit link.delConnection(descriptor);
            else
                skd.sendError(ZuvivSKD::textTimeout()); // the answer time-out
            break;
        }
    }
    return 0;
}
