/*
 * Joins the main window's form to sound, speech and photo display. The constructor builds the
 * sound table and the photo window, connects the widgets to the panels, and then watches the
 * window's own show and close events through an event filter. Script signals go straight to the
 * player and the speech object, while alarm codes pass through the sound panel. Settings, photo
 * model, reader exclusions and links belong to the main window and are reached through its
 * pointer, so they must be ready before this object is made. The write methods store the photo
 * window's place and the edited sound table.
 */
#include "client/mainwindow/mainwindowmedia.h"

#include "client/app/clientconstants.h"
#include "client/app/privatefiles.h"
#include "client/link/zuvivclient.h"
#include "client/mainwindow/mainwindow.h"
#include "client/scripts/msoundlist.h"
#include "client/plans/gmaps.h"
#include "client/scripts/soundtable.h"
#include "ui_mainwindow.h"

#include <QEvent>
#include <QHeaderView>
#include <QListView>
#include <QSettings>
#include <QTimer>

namespace {
// Both keys are read in placePhotoWindow and written in writeWindowState; a key changed in one
// place alone would lose the saved place.
const QString photoPosKey = QStringLiteral("OptionsPhoto/photoPos");
const QString photoGeometryKey = QStringLiteral("OptionsPhoto/photoGeometry");

// The path ends with a slash: a program folder /opt/app gives /opt/app/Sound/. Both parts go in
// through one arg call, so a %2 in the folder's own name is not replaced.
QString soundFolder()
{
    return QStringLiteral("%1/%2/").arg(programFolder(), QStringLiteral("Sound"));
}
} // namespace

MainWindowMedia::MainWindowMedia(MainWindow *mainWindow)
    : QObject(mainWindow),
      photoWindow(mainWindow),
      soundPanel(&player, &speech, mainWindow->options),
      speechPanel(&speech, mainWindow->options,
                  {mainWindow->form()->btnAlarmSpeech, mainWindow->form()->labelSpeech1,
                   mainWindow->form()->comboBoxLangSpeech, mainWindow->form()->labelSpeech2,
                   mainWindow->form()->comboBoxVoiceSpeech}),
      photoPanel(&mainWindow->photoModel, &mainWindow->photoReaders, &photoWindow,
                 mainWindow->options,
                 {mainWindow->form()->cBoxPhotoWindow, mainWindow->form()->gBoxPhoto,
                  mainWindow->form()->treeViewVPhoto}),
      window(mainWindow)
{
    Ui::MainWindow *ui = window->form();
    // The mask keeps the low byte of the count: 255 stays 255, but 256 would become 0.
    player.setRepeatCount(quint8(ui->spinBoxAlarmCount->value() & 0xFF));
    player.setSoundFolder(soundFolder());
    soundPanel.setSoundOn(window->soundAlarmOn);
    // The panel gets a pointer to the window's own exclusions, not a copy; readersShown relies on
    // this when it passes them to the links.
    photoPanel.setSharedExclusions(&window->photoVerification);
    buildSoundTable();
    placePhotoWindow();
    connectForm();
    window->installEventFilter(this);
    // A window that starts hidden in the tray is not shown until the operator asks: alarms
    // before that are spoken all the same.
    if (window->minimizeToTray)
        startSpeechSoon();
}

void MainWindowMedia::startSpeechSoon()
{
    // Speech starts once the event loop runs, after the window is up when it is shown: a
    // speech service that hangs must never keep the window from appearing.
    if (speechStarting)
        return;
    speechStarting = true;
    // With this as context the call is dropped if the object is destroyed first. The check box is
    // read when the call runs, not when it is queued, and an engine that already exists is left
    // alone.
    QTimer::singleShot(0, this, [this] {
        if (window->form()->cBoxAlarmSpeech->isChecked() && !speech.engine())
            speechPanel.setSpeechEnabled(true);
    });
}

// soundList is created without a parent, so it is freed here.
MainWindowMedia::~MainWindowMedia()
{
    window->removeEventFilter(this);
    delete soundList;
}

// Fills names and files from the stored options and offers the contents of the sound folder as
// choices. The view works on the proxy, so sorting does not reorder soundList itself.
void MainWindowMedia::buildSoundTable()
{
    QSettings *options = window->options;
    QMap<quint8, QString> names;
    QMap<quint8, QString> files;
    soundtable::fill(soundtable::readStored(*options), names, files);
    soundList = new mSoundList(names, files, soundtable::choices(soundFolder()));
    soundProxy.setSourceModel(soundList);
    Ui::MainWindow *ui = window->form();
    ui->tViewSoundList->setModel(&soundProxy);
    // The view does not take ownership of a delegate, so fileChooser has to live as long as the
    // view uses it.
    ui->tViewSoundList->setItemDelegateForColumn(2, &fileChooser);
    ui->tViewSoundList->setSortingEnabled(true);
    ui->tViewSoundList->sortByColumn(1, Qt::AscendingOrder);
    // Switching sorting on shows the indicator; the table sorts on a header click without it.
    ui->tViewSoundList->horizontalHeader()->setSortIndicatorShown(false);
    ui->tViewSoundList->setColumnWidth(0, 45);
    ui->tViewSoundList->setColumnWidth(1, 250);
    soundPanel.setTable(soundList, &soundProxy, ui->tViewSoundList);
}

void MainWindowMedia::placePhotoWindow()
{
    // The flags come before the geometry because changing them can recreate the native window.
    // CustomizeWindowHint with just the title hint leaves a title bar without system buttons.
    photoWindow.setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QListView *list = photoWindow.listViewPhoto;
    list->setViewMode(QListView::IconMode);
    list->setResizeMode(QListView::Adjust);
    list->setWrapping(true);
    list->setWordWrap(true);
    // Setting the model gives the list a new selection model, so the connection to
    // currentRowChanged below has to come after it.
    list->setModel(&window->photoModel);
    QSettings *gui = window->guiSettings;
    if (gui->contains(photoPosKey))
        photoWindow.move(gui->value(photoPosKey).toPoint());
    // Saved geometry, when valid, overrides the position set above; when there is none,
    // restoreGeometry changes nothing and that position stands.
    photoWindow.restoreGeometry(gui->value(photoGeometryKey).toByteArray());
    connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, &photoPanel,
            &PhotoPanel::changedPhoto);
}

void MainWindowMedia::connectForm()
{
    Ui::MainWindow *ui = window->form();
    // clicked is emitted for the operator's clicks but not for setChecked, so setting the box from
    // code does not come through here. soundAlarmOn is kept in step with the panel.
    connect(ui->soundAlarm, &QAbstractButton::clicked, this, [this](bool checked) {
        soundPanel.soundAlarmClicked(checked);
        window->soundAlarmOn = checked;
    });
    // Unlike clicked, valueChanged also fires when code sets the spin box.
    connect(ui->spinBoxAlarmCount, &QSpinBox::valueChanged, &soundPanel, &SoundPanel::alarmCountChanged);
    connect(ui->btnSpeak, &QAbstractButton::clicked, &soundPanel, &SoundPanel::testClicked);
    connect(ui->pBtnStopSound, &QAbstractButton::clicked, this, &MainWindowMedia::stopSound);
    connect(window, &MainWindow::soundRequested, this, &MainWindowMedia::playCode);
    // The script host outlives every rebuild of the links: connected once, here.
    connect(&window->scriptHost, &ZuvivScript::signalPlayWav, &player, &PlaySound::addSound);
    connect(&window->scriptHost, &ZuvivScript::signalTextToSpech, &speech, &TextToSpeech::speak);

    connect(ui->cBoxAlarmSpeech, &QAbstractButton::clicked, &speechPanel, &SpeechPanel::enableClicked);
    connect(ui->btnAlarmSpeech, &QAbstractButton::clicked, &speechPanel, &SpeechPanel::testClicked);
    connect(ui->comboBoxLangSpeech, &QComboBox::currentIndexChanged, &speechPanel,
            &SpeechPanel::languageChanged);
    connect(ui->comboBoxVoiceSpeech, &QComboBox::currentIndexChanged, &speechPanel,
            &SpeechPanel::voiceChanged);

    connect(ui->cBoxPhotoWindow, &QAbstractButton::clicked, &photoPanel,
            &PhotoPanel::windowOptionClicked);
    connect(ui->spinBoxCountPhoto, &QSpinBox::valueChanged, &photoPanel, &PhotoPanel::countChanged);
    connect(ui->spinBoxHeightPhoto, &QSpinBox::valueChanged, &photoPanel, &PhotoPanel::heightChanged);
    connect(ui->btnVPhotoYes, &QAbstractButton::clicked, this, [this] { readersShown(true); });
    connect(ui->btnVPhotoNo, &QAbstractButton::clicked, this, [this] { readersShown(false); });
    // The chosen photo's reader blinks on the plan that holds it, if any.
    connect(&photoPanel, &PhotoPanel::showReader, this, [this](ushort numPKU, ushort reader) {
        if (!window->plans)
            return;
        // The earlier reader is stopped first, so that the blinking moves to the new one.
        window->plans->stopShowObject();
        window->plans->showObject(numPKU, reader, unitReader);
    });
}

void MainWindowMedia::readersShown(bool shown)
{
    // The panel goes first, since the loop below hands the shared exclusions to the links as they
    // stand at that moment.
    photoPanel.readersShown(shown);
    // Each link holds its own copy of the excluded readers: the change reaches it now, not at
    // the next rebuild of the links.
    for (ZuvivClient *link : std::as_const(window->clients))
        link->setPhotoExclusions(window->photoVerification);
}

// Only looks on: the result of QObject::eventFilter is false, so the window still handles its
// events.
bool MainWindowMedia::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window) {
        if (event->type() == QEvent::Show) {
            photoPanel.mainWindowShown();
            // Runs on every show, but speechStarting is never cleared here, so later shows do
            // nothing.
            startSpeechSoon();
        } else if (event->type() == QEvent::Close) {
            // The photo window is a top-level window of its own, so it is closed explicitly along
            // with the main one.
            photoWindow.close();
        }
    }
    return QObject::eventFilter(watched, event);
}

void MainWindowMedia::playCode(quint8 eventCode)
{
    soundPanel.playCode(eventCode);
}

void MainWindowMedia::stopSound()
{
    soundPanel.stopClicked();
}

// Saves the position and the full geometry under the keys that placePhotoWindow reads at the next
// start.
void MainWindowMedia::writeWindowState(QSettings &gui) const
{
    gui.setValue(photoPosKey, photoWindow.pos());
    gui.setValue(photoGeometryKey, photoWindow.saveGeometry());
}

void MainWindowMedia::writeOptions(QSettings &options) const
{
    // An unedited table is not written, so the stored sound settings stay exactly as they were.
    if (soundList && soundList->isEdited())
        soundtable::writeStored(options, soundtable::toStore(*soundList));
}
