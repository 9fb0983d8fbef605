#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QtGlobal>

// What a console object, and through it a view, a plan or a script, sees of the link to its
// console's server: the identified operator with the rights the server sent for it, and the
// requests that act on a console. Consoles are named by their 8-bit number on the server,
// elements by device address * 256 + the element's number on the device. Every request returns
// at once without an answer; its effect, if any, comes back as a state push of the server.
// Relay delay and time are the 16-bit words the request carries.
class ZuvivClientA
{
public:
    virtual ~ZuvivClientA() = default;

    // Empty while no operator is identified.
    virtual QString operatorName() const = 0;
    virtual bool isAccessArm(quint8 pku, quint16 zone) const = 0;
    virtual bool isAccessDisArm(quint8 pku, quint16 zone) const = 0;
    virtual bool isAccessRelay(quint8 pku, quint16 relay) const = 0;
    virtual bool isAccessReader(quint8 pku, quint16 reader) const = 0;
    virtual void controlRelay(quint8 pku, quint16 relay, quint8 program, quint8 mask, quint16 delay,
                              quint16 time) = 0;
    virtual void controlReader(quint8 pku, quint16 reader, quint8 command) = 0;
    // Command 2 arms, 0 disarms; others go to the console as they are.
    virtual void controlSh(quint8 pku, const QSet<quint16> &zones, quint8 command) = 0;
    virtual void requestADCHistory(quint8 pku, quint16 zone) = 0;
    virtual void requestADC(quint8 pku, const QSet<quint16> &zones, quint8 kind) = 0;
    virtual void sendDeviceBeep(quint8 pku, quint8 device, quint8 program) = 0;
    virtual void sendDeviceText(quint8 pku, quint8 device, const QString &text) = 0;
    virtual void addNote(quint8 pku, quint16 element, const QString &text) = 0;
};

Q_DECLARE_INTERFACE(ZuvivClientA, "ZuvivClientA")
