#pragma once

#include "client/models/comboboxdelegate.h"
#include "client/scripts/photopanel.h"
#include "client/scripts/photowindow.h"
#include "client/scripts/playsound.h"
#include "client/scripts/soundpanel.h"
#include "client/scripts/speechpanel.h"
#include "client/scripts/texttospeech.h"

#include <QObject>
#include <QSortFilterProxyModel>

class MainWindow;
class QSettings;
class mSoundList;

// The main window's sound, speech and photo parts: the sound player and the sound table, the
// speech output and its group, the photo window and its settings. Built by the window's
// constructor once the options are read; connects itself to the form's widgets.
class MainWindowMedia : public QObject
{
    Q_OBJECT

public:
    explicit MainWindowMedia(MainWindow *window);
    ~MainWindowMedia() override;

    // On quit: the photo window's place into the window-state file; the sound table into the
    // options file when it was edited.
    void writeWindowState(QSettings &gui) const;
    void writeOptions(QSettings &options) const;

    // The sound of an event code (0: a lost server link, an empty name when it has none).
    void playCode(quint8 eventCode);
    // Esc and the stop button.
    void stopSound();

    PlaySound player;
    TextToSpeech speech;
    mSoundList *soundList = nullptr;
    QSortFilterProxyModel soundProxy;
    ComboBoxDelegate fileChooser;
    PhotoWindow photoWindow;
    SoundPanel soundPanel;
    SpeechPanel speechPanel;
    PhotoPanel photoPanel;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildSoundTable();
    void placePhotoWindow();
    void connectForm();
    // Once: at the first show, or right after construction for a window starting hidden.
    void startSpeechSoon();
    // The operator's photo verification choice for the selected readers, given to every link.
    void readersShown(bool shown);

    MainWindow *window;
    bool speechStarting = false;
};
