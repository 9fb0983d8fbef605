#pragma once

#include <QObject>

class QComboBox;
class QSettings;
class QWidget;
class TextToSpeech;

// The speech group of the settings page: switching speech on and off and choosing the language
// and the voice, both remembered by their displayed names in the options file. The window's
// handlers of the group's widgets call these.
class SpeechPanel : public QObject
{
    Q_OBJECT

public:
    struct Widgets
    {
        QWidget *testButton = nullptr; // btnAlarmSpeech
        QWidget *languageLabel = nullptr; // labelSpeech1
        QComboBox *languages = nullptr; // comboBoxLangSpeech
        QWidget *voiceLabel = nullptr; // labelSpeech2
        QComboBox *voices = nullptr; // comboBoxVoiceSpeech
    };

    SpeechPanel(TextToSpeech *speech, QSettings *options, const Widgets &widgets,
                QObject *parent = nullptr);

    void setSpeechEnabled(bool on);
    // The handlers: the check box, the test button and the two lists.
    void enableClicked(bool checked);
    void testClicked();
    void languageChanged(int index);
    void voiceChanged(int index);

    static QString testPhrase();

private:
    void enableWidgets(bool on);

    TextToSpeech *speech;
    QSettings *options;
    Widgets w;
    bool fillingLanguages = false;
    bool fillingVoices = false;
};
