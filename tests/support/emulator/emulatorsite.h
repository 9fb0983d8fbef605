#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

// What a transport (EmulatorLink) carries: a line of emulated devices that takes the bytes
// of its master and hands back answer bytes. Use from one thread.
class EmulatorSite : public QObject
{
    Q_OBJECT
public:
    using Sink = std::function<void(const QByteArray &)>;

    using QObject::QObject;

    // Bytes from the master, in any split. The sink gets each answer, at once or later from
    // the event loop.
    virtual void receive(const QByteArray &bytes, const Sink &sink) = 0;
    // For converter-head transports: whether the head of the datagram now being sent is to be
    // damaged.
    virtual bool takeHeadDamage() = 0;
};
