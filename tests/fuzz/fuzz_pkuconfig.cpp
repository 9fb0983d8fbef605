// The configuration record reader on any payload: whatever it reads (possibly cut short)
// is what it writes back, and the lookups work on it.

#include "server/model/zuvivdata.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QDataStream>

MORV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));

    ZuvivData console;
    const bool ok = console.readConfigPayload(payload);

    // The lookups on what was read.
    const PkuConfig &c = console.config;
    for (auto it = c.deviceTypes.cbegin(); it != c.deviceTypes.cend(); ++it) {
        const quint8 device = it.key();
        (void)console.getDeviceType(device);
        (void)console.getDeviceTypeStr(device);
        (void)console.deviceDescription(device, 0x1234);
        for (quint8 zone : console.getListSh(device))
            (void)console.getShDescription(quint16(device * 256 + zone));
        for (quint8 relay : console.getListRelay(device))
            (void)console.getRelayDescription(quint16(device * 256 + relay));
        for (quint8 reader : console.getListReader(device))
            (void)console.getReaderDescription(quint16(device * 256 + reader));
        (void)console.getListExit(device);
    }
    (void)console.deviceDescription(0, 0x0105);
    for (quint16 part : c.partDescriptions.keys()) {
        (void)console.getPartDescription(part);
        (void)console.getSetPartSh(part);
    }
    for (quint16 group : c.gpartParts.keys())
        (void)console.getSetPartSh(group);
    (void)console.pkuTypeText();

    // Round trip: writing what was read and reading it again gives the same record.
    QByteArray written;
    {
        QDataStream out(&written, QIODevice::WriteOnly);
        out.setVersion(12);
        out << qint8(12);
        PkuConfig::write(out, c);
    }
    ZuvivData second;
    if (!second.readConfigPayload(written) && ok)
        std::abort();
    if (!(second.config == console.config))
        std::abort();
    return 0;
}
