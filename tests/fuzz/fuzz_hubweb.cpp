// The WebSocket JSON interface: `parseJson` on any text, and the JSON dispatcher of an
// identified connection with its operator identified, fed every method with arbitrary
// arguments. The connection is a real one of the WebSocket server.

#include "server/requests/jsonwire.h"
#include "tests/fuzz/hubfuzz.h"

MORV_FUZZ_INIT

namespace {

const QStringList methods = {
    QStringLiteral("armId"),           QStringLiteral("userId"),
    QStringLiteral("getListPKU"),      QStringLiteral("getPKUDescription"),
    QStringLiteral("getListDevice"),   QStringLiteral("getListSh"),
    QStringLiteral("getListRelay"),    QStringLiteral("getListReader"),
    QStringLiteral("getDeviceState"),  QStringLiteral("getShState"),
    QStringLiteral("getShADC"),        QStringLiteral("getRelayState"),
    QStringLiteral("getPartState"),    QStringLiteral("getPartDescription"),
    QStringLiteral("controlSh_Arm"),   QStringLiteral("controlSh_Inv"),
    QStringLiteral("controlPart_Arm"), QStringLiteral("controlPart_Inv"),
    QStringLiteral("controlRelay"),    QStringLiteral("controlRelay_Inv"),
    QStringLiteral("controlReader"),   QStringLiteral("sendDeviceBeep"),
    QStringLiteral("sendDeviceText"),  QStringLiteral("getEvents"),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input input(data, size);
    // Selector 0: the rest is the text as it stands; otherwise a method (and with bit 7 a
    // console) is written first and the rest follows as further members.
    const quint8 selector = input.u8();
    const QString rest = QString::fromUtf8(input.rest());
    QString text = rest;
    if (selector != 0) {
        const quint8 console =
            (selector & 0x40) ? fuzzfixtures::otherAddress : fuzzfixtures::mainAddress;
        text = QStringLiteral(R"({"funct":"%1")").arg(methods.at(selector % methods.size()));
        if (selector & 0x80)
            text += QStringLiteral(R"(,"pku":%1)").arg(console);
        text += QLatin1Char(',') + rest;
    }
    const QVariantMap args = parseJson(text);
    for (auto it = args.cbegin(); it != args.cend(); ++it) {
        // A value is an integer, a string or a list; nothing else is made.
        const int type = it.value().typeId();
        if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::QString &&
            type != QMetaType::QVariantList)
            std::abort();
        jsonInt(it.value());
        jsonList(it.value());
    }

    hubfuzz::Hub &rig = hubfuzz::hub();
    const qintptr socket = rig.webSocket();
    rig.hub->frameReceived(socket, text);
    rig.settle();
    return 0;
}
