// A console group on a line that answers anything: raw bytes in any split (or converter
// datagrams), and well-formed frames with any header and data part, between requests and
// control operations of the operators. The receiver and the answer processing (states,
// journals, analog values, clock, device list, events) must take every answer without fault.

#include "server/model/zuvivpku.h"
#include "server/polling/ethernethead.h"
#include "server/polling/grouppku.h"
#include "server/polling/orionproframe.h"
#include "tests/fuzz/fuzzfixtures.h"
#include "tests/fuzz/fuzzsupport.h"

MORV_FUZZ_INIT

using namespace fuzzfixtures;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString folder = fuzzsupport::programDir().path();
    QDir(folder + QStringLiteral("/Events")).removeRecursively();
    QDir(folder + QStringLiteral("/ADC")).removeRecursively();

    auto pku = makeConsole(mainConsole());
    auto second = makeConsole(otherConsole());

    fuzzsupport::Input input(data, size);
    GroupPKU group;
    group.setConsoles({pku.get(), second.get()});
    group.setHostClockSetter([](const QString &) {});
    group.setElapsedFunction([](const ZuvivPKU *) { return qint64(0); });
    if (input.flag())
        group.beginCycle();

    int steps = 0;
    while (!input.empty() && ++steps < 400) {
        const quint8 op = input.u8();
        switch (op % 8) {
        case 0:
        case 1:
            (void)group.makeRequest();
            break;
        case 2:
            // A read as it came, or a datagram of a С2000-Ethernet converter (head removed).
            group.readAnswer(op & 0x80 ? EthernetHead::unwrap(input.piece()) : input.piece());
            break;
        case 3:
        case 4:
        case 5: {
            // A sound frame around the fuzzer's header and data part, fed whole or in reads
            // of `split` bytes.
            const quint8 choice = input.u8();
            const quint8 address =
                choice < 0xC0 ? mainAddress : (choice < 0xF0 ? otherAddress : input.u8());
            const quint8 sequence = input.u8();
            const quint8 type = input.u8();
            const QByteArray part = input.piece();
            const QByteArray frame =
                frameEscape(OrionProFrame::header(address, sequence, type), part);
            const int split = op % 8 == 5 ? 1 + input.u8() % 8 : int(frame.size());
            for (qsizetype i = 0; i < frame.size(); i += split)
                group.readAnswer(frame.mid(i, split));
            break;
        }
        case 6:
            controlOperation(*pku, input);
            break;
        default:
            if (input.flag())
                group.endCycle();
            else
                group.beginCycle();
            break;
        }
    }

    // What the answers put into the journals reads back.
    for (ZuvivPKU *p : {pku.get(), second.get()}) {
        const int count = int(p->events.getCount());
        for (int n = 0; n < count; ++n) {
            (void)p->events.getEventText(n);
            (void)p->events.getDescr(n);
            (void)p->events.getAddr(n);
            (void)p->events.getUser(n);
        }
    }
    return 0;
}
