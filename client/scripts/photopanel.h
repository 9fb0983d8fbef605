#pragma once

#include <QModelIndex>
#include <QObject>
#include <QSet>

class bmPhoto;
class BmShowPhotoRD;
class PhotoWindow;
class QAbstractButton;
class QSettings;
class QTreeView;
class QWidget;

// The photo part of the main window: collecting key presentations while the photo window is
// switched on, the photo count and height, and the readers whose keys are shown. The window's
// handlers of the settings page call these; the server links read exclusions().
class PhotoPanel : public QObject
{
    Q_OBJECT

public:
    struct Widgets
    {
        QAbstractButton *windowOption = nullptr; // cBoxPhotoWindow
        QWidget *group = nullptr; // gBoxPhoto
        QTreeView *readers = nullptr; // treeViewVPhoto
    };

    PhotoPanel(bmPhoto *photos, BmShowPhotoRD *readers, PhotoWindow *window, QSettings *options,
               const Widgets &widgets, QObject *parent = nullptr);

    // The photo window is shown this long after the main window (default 200 ms).
    void setShowDelay(int ms) { showDelayMs = ms; }
    int showDelay() const { return showDelayMs; }

    // The readers excluded from photo display, as the server links read them: the panel's own
    // set, or the one given here (the main window's copy).
    const QSet<quint32> *exclusions() const { return excluded; }
    void setSharedExclusions(QSet<quint32> *set) { excluded = set ? set : &ownExcluded; }
    // Start: count, height, readers and the window option from the options file.
    void loadOptions(int photoCount, int photoHeight);
    // The main window was shown: the photo window follows after the delay when switched on.
    void mainWindowShown();

    void windowOptionClicked(bool checked);
    void countChanged(int count);
    void heightChanged(int height);
    void readersShown(bool shown); // "Да" (true) and "Нет" (false)

public slots:
    void slotKey(ushort numPKU, ushort frd, QByteArray key, QString name, QString sNote,
                 QString sSubdivision, QString sPosition);
    void changedPhoto(const QModelIndex &current, const QModelIndex &previous);

signals:
    // A photo was chosen: its reader (unit type 2) is to be pointed out on the plans.
    void showReader(ushort numPKU, ushort reader);

private:
    bmPhoto *photos;
    BmShowPhotoRD *readerTree;
    PhotoWindow *window;
    QSettings *options;
    Widgets w;
    QSet<quint32> ownExcluded;
    QSet<quint32> *excluded = &ownExcluded;
    int showDelayMs = 200;
};
