/*
 * Turns the window's sound controls into calls on the player and the speech object, and writes the
 * on/off option and the repeat count to the settings as they change. An event code becomes sound
 * in two steps: the table gives the file name, then the player takes it. The table pointers stay
 * null until setTable is called, and until then every lookup gives an empty name. The on flag is
 * only kept here: neither playCode nor testClicked consults it.
 */
#include "client/scripts/soundpanel.h"

#include "client/scripts/msoundlist.h"
#include "client/scripts/playsound.h"
#include "client/scripts/texttospeech.h"

#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>

SoundPanel::SoundPanel(PlaySound *sound, TextToSpeech *tts, QSettings *settings, QObject *parent)
    : QObject(parent), player(sound), speech(tts), options(settings)
{
}

void SoundPanel::setTable(mSoundList *soundList, QSortFilterProxyModel *sortProxy,
                          QTableView *tableView)
{
    list = soundList;
    proxy = sortProxy;
    view = tableView;
}

void SoundPanel::soundAlarmClicked(bool checked)
{
    on = checked;
    options->setValue(QStringLiteral("Options/soundAlarm"), checked);
}

void SoundPanel::alarmCountChanged(int count)
{
    player->setRepeatCount(quint8(count & 0xFF));
    options->setValue(QStringLiteral("Options/soundAlarmCount"), count);
}

QString SoundPanel::fileOf(quint8 code) const
{
    return list ? list->fileOf(code) : QString();
}

void SoundPanel::playCode(quint8 code)
{
    const QString file = fileOf(code);
    // "Нет" is a choice of the table, not a file: asking the player for it only costs a load
    // that fails.
    if (PlaySound::namesFile(file))
        player->addSound(file);
}

void SoundPanel::testClicked()
{
    QString file;
    if (list && proxy && view) {
        // With no current row, the list's first row is selected, wherever the proxy's sorting has
        // put it.
        if (!view->currentIndex().isValid())
            view->setCurrentIndex(proxy->mapFromSource(list->index(0, 0)));
        // The view's index belongs to the proxy; the list needs the row mapped back, or a sorted
        // table would play another row's file.
        const QModelIndex source = proxy->mapToSource(view->currentIndex());
        const int code = list->codeAt(source.isValid() ? source.row() : -1);
        if (code >= 0)
            file = list->fileOf(quint8(code));
    }
    player->addSound(file);
}

void SoundPanel::stopClicked()
{
    player->stop();
    if (speech)
        speech->silence();
}
