/*
 * Holds mails back so that a thread runs a limited number of SMTP dialogues. A submitted mail
 * starts a dialogue at once, joins the queue, or is dropped and counted. The destruction of a
 * dialogue frees its place and posts one later pass over the queue, which starts waiting mails in
 * order and, once nothing waits, reports the end of an overflow. The counters and the queue have
 * no lock, so calls must come from the thread that owns the object.
 */
#include "server/scripts/mailqueue.h"

#include "server/scripts/simplesmtp.h"
#include "server/scripts/smtp.h"

#include <QtGlobal>

#include <memory>

// An estimate: two bytes per UTF-16 unit plus the structure itself. Texts of 1100 characters in
// all count as 2200 bytes plus sizeof(Mail).
qint64 MailQueue::Mail::bytes() const
{
    return qint64(sizeof(Mail)) + 2 * qint64(to.size() + from.size() + pass.size() +
                                             subject.size() + body.size() + host.size());
}

MailQueue &MailQueue::forThisThread()
{
    // Every Smtp object of a thread runs in that thread's event loop, so one queue per thread
    // needs no lock.
    static thread_local std::unique_ptr<MailQueue> queue;
    if (!queue)
        queue.reset(new MailQueue);
    return *queue;
}

MailQueue::~MailQueue() = default;

void MailQueue::setLimits(int running, int queued, qint64 bytes)
{
    // With no place at all nothing would ever start. Mails already queued stay when the limits
    // shrink.
    maxRunning = qMax(1, running);
    maxQueued = qMax(0, queued);
    maxQueuedBytes = qMax<qint64>(0, bytes);
}

bool MailQueue::submit(Smtp *sender, Mail mail)
{
    // A free place is not enough: while older mails wait, a new one must queue behind them.
    if (runningCount < maxRunning && queue.isEmpty()) {
        start(sender, mail);
        return true;
    }
    // Measured before the move below empties the mail.
    const qint64 size = mail.bytes();
    if (queue.size() >= maxQueued || queuedBytes + size > maxQueuedBytes) {
        dropped(sender);
        return false;
    }
    queuedBytes += size;
    queue.append({sender, std::move(mail)});
    return true;
}

void MailQueue::dropped(Smtp *sender)
{
    if (overflow.drop()) {
        qCritical("[Smtp] Очередь писем переполнена (%d писем): новые письма не отправляются",
                  maxQueued);
    }
    if (sender && !told.contains(sender)) {
        // Noted before the signal, so a slot that submits again and overflows does not get told
        // twice.
        told.append(sender);
        emit sender->status(
            QStringLiteral("Очередь писем переполнена (%1 писем): новые письма не отправляются.")
                .arg(maxQueued));
    }
}

void MailQueue::forget(Smtp *sender)
{
    // Backwards, so that removing an entry does not shift those still to be visited. Dialogues
    // already running keep their places until destroyed.
    for (qsizetype i = queue.size() - 1; i >= 0; --i) {
        if (queue.at(i).sender == sender || !queue.at(i).sender) {
            queuedBytes -= queue.at(i).mail.bytes();
            queue.removeAt(i);
        }
    }
    told.removeAll(sender);
}

void MailQueue::start(Smtp *sender, const Mail &mail)
{
    SimpleSmtp *dialogue = sender->makeDialogue();
    ++runningCount;
    // Whether it finished or went with its sender, its socket is closed once it is gone.
    connect(dialogue, &QObject::destroyed, this, &MailQueue::dialogueGone);
    dialogue->send(mail.to, mail.from, mail.pass, mail.subject, mail.body, mail.host, mail.port);
}

void MailQueue::dialogueGone()
{
    --runningCount;
    // Not from inside the deletion: the sender itself may be going.
    if (!startPosted) {
        // Several dialogues ending in one turn of the event loop share a single pass.
        startPosted = true;
        QMetaObject::invokeMethod(this, &MailQueue::startWaiting, Qt::QueuedConnection);
    }
}

void MailQueue::startWaiting()
{
    // Cleared first, so a dialogue that ends during this pass can post the next one.
    startPosted = false;
    while (runningCount < maxRunning && !queue.isEmpty()) {
        const Entry entry = queue.takeFirst();
        // Subtracted even when the sender is gone and its mail is skipped.
        queuedBytes -= entry.mail.bytes();
        if (entry.sender)
            start(entry.sender, entry.mail);
    }
    if (!queue.isEmpty() || !overflow.running())
        return;
    const qint64 dropped = overflow.end();
    qInfo("[Smtp] Очередь писем освободилась; не отправлено писем: %lld", dropped);
    const QString text =
        QStringLiteral("Очередь писем освободилась; не отправлено писем: %1.").arg(dropped);
    // A slot may submit, overflow again or forget a sender, so the loop runs over a copy and the
    // list is already empty for a new episode.
    const QList<QPointer<Smtp>> senders = told;
    told.clear();
    for (const QPointer<Smtp> &sender : senders) {
        if (sender)
            emit sender->status(text);
    }
}
