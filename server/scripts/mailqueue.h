#pragma once

#include "server/scripts/overflowepisode.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class SimpleSmtp;
class Smtp;

// The mail of every Smtp object of one thread: a few dialogues at once, the rest waiting in a
// bounded queue in the order sent. A script that sends thousands of mails to a server that does
// not answer then holds a handful of sockets, not thousands: the program's journals, tables and
// listeners keep their descriptors. What the queue cannot take is dropped, counted and told once
// per episode (a critical line, and each sender's status once); the episode ends when the queue
// has run empty.
class MailQueue : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultRunning = 8;
    static constexpr int defaultQueued = 1000;
    static constexpr qint64 defaultQueuedBytes = 16 * 1024 * 1024;

    struct Mail
    {
        QString to;
        QString from;
        QString pass;
        QString subject;
        QString body;
        QString host;
        quint16 port = 0;

        qint64 bytes() const;
    };

    // The queue of the calling thread, made on first use and gone with the thread.
    static MailQueue &forThisThread();

    ~MailQueue() override;

    void setLimits(int running, int queued, qint64 queuedBytes);

    // Starts the dialogue at once when a place is free, else queues it; false when the queue is
    // full and the mail is dropped.
    bool submit(Smtp *sender, Mail mail);
    // Counts a mail the sender itself could not take (a full collection) with those the queue
    // dropped.
    void dropped(Smtp *sender);
    // The sender's queued mail goes with it.
    void forget(Smtp *sender);

    int running() const { return runningCount; }
    int waiting() const { return int(queue.size()); }

private:
    struct Entry
    {
        QPointer<Smtp> sender;
        Mail mail;
    };

    MailQueue() = default;
    void start(Smtp *sender, const Mail &mail);
    void dialogueGone();
    void startWaiting();

    QList<Entry> queue;
    qint64 queuedBytes = 0;
    int runningCount = 0;
    int maxRunning = defaultRunning;
    int maxQueued = defaultQueued;
    qint64 maxQueuedBytes = defaultQueuedBytes;
    bool startPosted = false;
    // The current overflow episode: mails dropped, and the senders told of it.
    OverflowEpisode overflow;
    QList<QPointer<Smtp>> told;
};
