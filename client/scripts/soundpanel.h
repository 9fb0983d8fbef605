#pragma once

#include <QObject>

class PlaySound;
class QSettings;
class QSortFilterProxyModel;
class QTableView;
class TextToSpeech;
class mSoundList;

// The sound part of the main window: the automatic-sound option, the repeat count, the test
// button of the sound table and the stop button. The window's handlers call these.
class SoundPanel : public QObject
{
    Q_OBJECT

public:
    SoundPanel(PlaySound *player, TextToSpeech *speech, QSettings *options,
               QObject *parent = nullptr);

    // The sound table as the settings page shows it (the view shows the proxy over the list).
    void setTable(mSoundList *list, QSortFilterProxyModel *proxy, QTableView *view);

    bool soundOn() const { return on; }
    void setSoundOn(bool value) { on = value; }

    void soundAlarmClicked(bool checked);
    void alarmCountChanged(int count);
    // "Проверить": the file of the current row, code 0 when no row is current; sound option
    // or not.
    void testClicked();
    // "(Esc) Выключить звук": drops the queue, stops the sound and silences speech.
    void stopClicked();

    // The file of an event code, empty when the table has none.
    QString fileOf(quint8 code) const;
    // Plays the file of an event code (0: a lost server link), unless the table names none.
    void playCode(quint8 code);

private:
    PlaySound *player;
    TextToSpeech *speech;
    QSettings *options;
    mSoundList *list = nullptr;
    QSortFilterProxyModel *proxy = nullptr;
    QTableView *view = nullptr;
    bool on = true;
};
