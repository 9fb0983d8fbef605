// The acting slots of the operator program's armMorv: console control and analog requests,
// message boxes, HTTP GET, sound and speech.
#include "client/scripts/zuvivscript.h"

#include "client/app/clientdialogs.h"
#include "client/link/zuvivpku.h"

#include <QNetworkRequest>
#include <QSet>
#include <QUrl>

namespace {

// Packs a device address and a unit number into the single number the other overloads take: the
// device in the high byte, the unit in the low one. Device 3, zone 5 gives 3 * 256 + 5 = 773. The
// largest pair, 255 and 255, gives 65535, so the cast to ushort loses nothing.
constexpr ushort fullNumber(uchar dev, uchar unit)
{
    return ushort(dev * 256 + unit);
}

// Passed unchanged as the second argument of requestADC, so the values are part of that call and
// must not be renumbered.
enum AnalogKind : quint8 { Analog = 0, Counter = 7, Interval = 8, Dust = 10 };

} // namespace

// ---- message boxes

void ZuvivScript::messageWarning(const QString &title, const QString &text)
{
    // Has to outlive the box: an engine stopped while it is open is interrupted at once but
    // deleted only when the last such guard ends. Without it the calling script could return into
    // a deleted engine.
    NestedLoop open(this);
    clientdialogs::showBox(QMessageBox::Warning, nullptr, title, text);
}

void ZuvivScript::messageCritical(const QString &title, const QString &text)
{
    NestedLoop open(this);
    clientdialogs::showBox(QMessageBox::Critical, nullptr, title, text);
}

void ZuvivScript::messageInformation(const QString &title, const QString &text)
{
    NestedLoop open(this);
    clientdialogs::showBox(QMessageBox::Information, nullptr, title, text);
}

bool ZuvivScript::messageQuestion(const QString &title, const QString &text)
{
    NestedLoop open(this);
    // Any result other than Yes reaches the script as false. The guard is destroyed after the
    // answer has been compared.
    return clientdialogs::ask(nullptr, title, text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::NoButton) == QMessageBox::Yes;
}

// ---- analog requests

void ZuvivScript::requestShADC(ushort numPKU, ushort fsh)
{
    // An unknown console number drops the request without an error to the script. Nothing is
    // returned here either; signalUpdateADC is the signal that carries an analog value.
    if (ZuvivPKU *pku = console(numPKU))
        pku->requestADC({fsh}, Analog);
}

void ZuvivScript::requestShADC(ushort numPKU, uchar dev, uchar sh)
{
    requestShADC(numPKU, fullNumber(dev, sh));
}

void ZuvivScript::requestDust(ushort numPKU, ushort fsh)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->requestADC({fsh}, Dust);
}

void ZuvivScript::requestCount(ushort numPKU, ushort fsh)
{
    // Takes the same path as requestShADC; only the kind tells the console which value is wanted.
    if (ZuvivPKU *pku = console(numPKU))
        pku->requestADC({fsh}, Counter);
}

void ZuvivScript::requestInterval(ushort numPKU, ushort fsh)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->requestADC({fsh}, Interval);
}

void ZuvivScript::requestDust(ushort numPKU, uchar dev, uchar sh)
{
    requestDust(numPKU, fullNumber(dev, sh));
}

void ZuvivScript::requestCount(ushort numPKU, uchar dev, uchar sh)
{
    requestCount(numPKU, fullNumber(dev, sh));
}

void ZuvivScript::requestInterval(ushort numPKU, uchar dev, uchar sh)
{
    requestInterval(numPKU, fullNumber(dev, sh));
}

// ---- control

void ZuvivScript::controlSh_Arm(ushort numPKU, ushort fsh)
{
    // 2 arms and 0 disarms, for zones here and for partitions below.
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlShOne(fsh, 2);
}

void ZuvivScript::controlSh_DisArm(ushort numPKU, ushort fsh)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlShOne(fsh, 0);
}

void ZuvivScript::controlSh_Arm(ushort numPKU, uchar dev, uchar sh)
{
    controlSh_Arm(numPKU, fullNumber(dev, sh));
}

void ZuvivScript::controlSh_DisArm(ushort numPKU, uchar dev, uchar sh)
{
    controlSh_DisArm(numPKU, fullNumber(dev, sh));
}

void ZuvivScript::controlPart_Arm(ushort numPKU, ushort part)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlPartOne(part, 2);
}

void ZuvivScript::controlPart_DisArm(ushort numPKU, ushort part)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlPartOne(part, 0);
}

void ZuvivScript::controlRelay(ushort numPKU, ushort frl, controlRL prog)
{
    // The short form is the long one with mask, delay and time all zero.
    controlRelay(numPKU, frl, prog, 0, 0, 0);
}

void ZuvivScript::controlRelay(ushort numPKU, uchar dev, uchar rl, controlRL prog)
{
    // Goes through both other steps: device 2, relay 4 becomes 516, then the three zeros are
    // added.
    controlRelay(numPKU, fullNumber(dev, rl), prog);
}

void ZuvivScript::controlRelay(ushort numPKU, ushort frl, controlRL prog, uchar mask, uchar delay,
                               ushort time)
{
    // The cast keeps only the low byte of the program number.
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlRelay(frl, quint8(prog), mask, delay, time);
}

void ZuvivScript::controlRelay(ushort numPKU, uchar dev, uchar rl, controlRL prog, uchar mask,
                               uchar delay, ushort time)
{
    controlRelay(numPKU, fullNumber(dev, rl), prog, mask, delay, time);
}

void ZuvivScript::controlReader(ushort numPKU, ushort frd, controlRD prog)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->controlReader(frd, quint8(prog));
}

void ZuvivScript::controlReader(ushort numPKU, uchar dev, uchar rd, controlRD prog)
{
    controlReader(numPKU, fullNumber(dev, rd), prog);
}

void ZuvivScript::sendDeviceBeep(ushort numPKU, uchar dev, controlBP prog)
{
    // The address goes as it is, without fullNumber, because the target is the device itself and
    // not one of its units.
    if (ZuvivPKU *pku = console(numPKU))
        pku->sendDeviceBeep(dev, quint8(prog));
}

void ZuvivScript::sendDeviceText(ushort numPKU, uchar dev, const QString &text)
{
    if (ZuvivPKU *pku = console(numPKU))
        pku->sendDeviceText(dev, text);
}

// ---- programs, the network, sound and speech

void ZuvivScript::networkRequestGET(const QString &data)
{
    // Returns no result to the script; signalAnswerGET is the signal that carries received bytes.
    requests.get(data);
}

void ZuvivScript::playWav(const QString &fileName)
{
    // Nothing is played here: the name goes to whatever is connected to the signal, and without a
    // receiver the call has no effect.
    emit signalPlayWav(fileName);
}

void ZuvivScript::textToSpech(const QString &text)
{
    emit signalTextToSpech(text);
}
