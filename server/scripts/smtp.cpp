/*
 * Takes mail from scripts and hands it to the current thread's MailQueue, either at once or after
 * a delay during which bodies are collected into one message. Immediate and delayed sending both
 * end in sendMail(), and makeDialogue() builds the object that carries one message. The forms that
 * take no full address use what setAddress() stored, so it has to be called before them. Delayed
 * text is kept together with its timer until timerEvent() sends it.
 */
#include "smtp.h"

#include "mailqueue.h"
#include "simplesmtp.h"

#include <QTimerEvent>

namespace {
constexpr quint16 implicitTlsPort = 465;
}

Smtp::Smtp(QObject *parent)
    : QObject(parent), connectTimeoutMs(SimpleSmtp::defaultTimeoutMs),
      dialogueTimeoutMs(SimpleSmtp::defaultTimeoutMs)
{
}

Smtp::~Smtp()
{
    // sendMail() gives the queue this object's pointer, so the queue is told before the object is
    // gone.
    MailQueue::forThisThread().forget(this);
}

void Smtp::setTimeouts(int connectMs, int dialogueMs)
{
    connectTimeoutMs = connectMs;
    dialogueTimeoutMs = dialogueMs;
}

void Smtp::sendMail(const QString &to, const QString &from, const QString &pass,
                    const QString &subject, const QString &body, const QString &host, quint16 port)
{
    MailQueue::forThisThread().submit(this, {to, from, pass, subject, body, host, port});
}

SimpleSmtp *Smtp::makeDialogue()
{
    auto *dialogue = new SimpleSmtp(this);
    dialogue->setTimeouts(connectTimeoutMs, dialogueTimeoutMs);
    connect(dialogue, &SimpleSmtp::status, this, &Smtp::status);
    // deleteLater() only posts the deletion, so a dialogue can finish the function that emitted
    // finished(). One that never finishes goes with this sender, its parent.
    connect(dialogue, &SimpleSmtp::finished, dialogue, &QObject::deleteLater, Qt::DirectConnection);
    return dialogue;
}

bool Smtp::collectionFull(const QString &collected, const QString &body)
{
    // The strict comparison leaves room for the line feed between two bodies: 1048575 characters
    // and one '\n' just reach the limit.
    if (collected.size() + body.size() < maxCollectedChars)
        return false;
    MailQueue::forThisThread().dropped(this);
    return true;
}

void Smtp::send(QString to, QString from, QString pass, QString subject, QString body, QString host,
                ushort port)
{
    sendMail(to, from, pass, subject, body, host, port);
}

void Smtp::send(QString to, QString from, QString pass, QString subject, QString body, QString host)
{
    sendMail(to, from, pass, subject, body, host, implicitTlsPort);
}

void Smtp::setAddress(QString to, QString from, QString pass, QString subject, QString host,
                      ushort port)
{
    recipient = to;
    sender = from;
    password = pass;
    this->subject = subject;
    this->host = host;
    this->port = port;
}

void Smtp::setAddress(QString to, QString from, QString pass, QString subject, QString host)
{
    setAddress(to, from, pass, subject, host, implicitTlsPort);
}

void Smtp::send(QString body)
{
    if (recipient.isEmpty())
        return;
    sendMail(recipient, sender, password, subject, body, host, port);
}

void Smtp::sendTo(QString body, QString to)
{
    if (to.isEmpty())
        return;
    sendMail(to, sender, password, subject, body, host, port);
}

void Smtp::setDelay(uchar delay)
{
    // In seconds, 0 to 255. A timer that is already running keeps the delay it was started with.
    this->delay = delay;
}

uchar Smtp::getDelay()
{
    return delay;
}

void Smtp::sendDelay(QString body)
{
    if (collectionFull(pendingText, body))
        return;
    if (pendingText.isEmpty())
        pendingText = body;
    else
        pendingText += QLatin1Char('\n') + body;
    // A running timer is not restarted: later bodies must not postpone the message.
    if (defaultTimer == 0)
        defaultTimer = startTimer(int(delay) * 1000, Qt::CoarseTimer);
}

void Smtp::sendDelayTo(QString body, QString to)
{
    auto pending = pendingByRecipient.find(to);
    if (pending != pendingByRecipient.end()) {
        if (collectionFull(*pending, body))
            return;
        *pending += QLatin1Char('\n') + body;
    } else {
        // Only a new recipient counts against this limit; a collection that exists can still grow
        // up to its own.
        if (pendingByRecipient.size() >= maxCollections) {
            MailQueue::forThisThread().dropped(this);
            return;
        }
        if (collectionFull({}, body))
            return;
        pendingByRecipient.insert(to, body);
    }
    if (!timersByRecipient.contains(to))
        timersByRecipient.insert(to, startTimer(int(delay) * 1000, Qt::CoarseTimer));
}

void Smtp::timerEvent(QTimerEvent *event)
{
    const int id = event->timerId();
    if (id == defaultTimer && defaultTimer != 0) {
        // Qt timers repeat, so this one is stopped after its first shot. Timer and text are
        // cleared before sending, so the next body opens a new collection. The address is read
        // only now: a setAddress() made while the text waited applies to it.
        killTimer(defaultTimer);
        defaultTimer = 0;
        const QString text = pendingText;
        pendingText.clear();
        if (!recipient.isEmpty())
            sendMail(recipient, sender, password, subject, text, host, port);
        return;
    }
    for (auto it = timersByRecipient.begin(); it != timersByRecipient.end(); ++it) {
        if (it.value() != id)
            continue;
        killTimer(id);
        // The key is copied because erase() ends the iterator; the loop is left right after for
        // the same reason.
        const QString to = it.key();
        timersByRecipient.erase(it);
        const QString text = pendingByRecipient.take(to);
        if (!to.isEmpty())
            sendMail(to, sender, password, subject, text, host, port);
        return;
    }
}
