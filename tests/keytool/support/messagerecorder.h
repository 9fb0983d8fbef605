#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Records every message while alive, in place of the program's message handler, so that a test
// can check what the operator would have been told.
namespace keytoolfixtures {

class MessageRecorder
{
public:
    struct Message
    {
        QtMsgType type;
        QString text;
    };

    MessageRecorder()
    {
        current() = this;
        previous = qInstallMessageHandler(&MessageRecorder::handle);
    }
    ~MessageRecorder()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    QList<Message> messages;

    QStringList texts(QtMsgType type) const
    {
        QStringList list;
        for (const Message &m : messages) {
            if (m.type == type)
                list.append(m.text);
        }
        return list;
    }
    void clear() { messages.clear(); }

private:
    static MessageRecorder *&current()
    {
        static MessageRecorder *recorder = nullptr;
        return recorder;
    }
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (current())
            current()->messages.append({type, text});
    }
    QtMessageHandler previous = nullptr;
};

} // namespace keytoolfixtures
