#pragma once

#include <QObject>
#include <QStringList>
#include <QTextToSpeech>

// Reads alarm texts aloud. The engine exists only while speech is switched on; texts that
// arrive while it talks are collected and said together when it is ready again.
class TextToSpeech : public QObject
{
    Q_OBJECT

public:
    // Waiting texts beyond this many characters lose their oldest texts first.
    static constexpr int pendingLimit = 4000;

    explicit TextToSpeech(QObject *parent = nullptr);

    // Empty: the platform's default engine.
    void setEngineName(const QString &name) { engineName = name; }

    QTextToSpeech *engine() const { return engine_; }
    // Creates the engine when there is none.
    QTextToSpeech *startEngine();
    // The engine goes (later, it may be inside its own signal); waiting texts stay.
    void dropEngine();

    QList<QVoice> availableVoices() const;
    QString pendingText() const { return pending.join(QString()); }

    // Forgets the waiting texts and stops the engine.
    void silence();

public slots:
    void speak(const QString &text);
    void stateChanged(QTextToSpeech::State state);

private:
    void keepPending(const QString &text);

    QString engineName;
    QTextToSpeech *engine_ = nullptr;
    QStringList pending;
    qsizetype pendingSize = 0;
    bool errorReported = false;
};
