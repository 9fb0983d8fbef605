/*
 * Ties the photo settings to the models and the photo window: a changed setting is written to the
 * options and applied at once, and key presentations reach the photo model only while the window
 * option is checked. The exclusions are recomputed from the reader tree into a set that others
 * read through a pointer, so its contents are replaced here, not the pointer.
 */
#include "client/scripts/photopanel.h"

#include "client/models/bmphoto.h"
#include "client/models/bmshowphotord.h"
#include "client/scripts/photowindow.h"

#include <QAbstractButton>
#include <QItemSelectionModel>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QTreeView>

PhotoPanel::PhotoPanel(bmPhoto *photoModel, BmShowPhotoRD *readers, PhotoWindow *photoWindow,
                       QSettings *settings, const Widgets &widgets, QObject *parent)
    : QObject(parent),
      photos(photoModel),
      readerTree(readers),
      window(photoWindow),
      options(settings),
      w(widgets)
{
}

void PhotoPanel::loadOptions(int photoCount, int photoHeight)
{
    photos->setPhotoCount(quint16(photoCount));
    photos->setPhotoHeight(quint16(photoHeight));
    // The tree is restored first because the exclusions on the next line are read from it.
    readerTree->fromByteArray(options->value(QStringLiteral("Options/photoAccess")).toByteArray());
    *excluded = readerTree->excludedReaders();
    const bool on = options->value(QStringLiteral("Options/photoWindow"), false).toBool();
    w.windowOption->setChecked(on);
    w.group->setEnabled(on);
}

void PhotoPanel::mainWindowShown()
{
    if (!w.windowOption->isChecked())
        return;
    // Window and option may be destroyed during the delay, hence the guarded pointers; the option
    // is looked at again because it may be unchecked meanwhile.
    QPointer<PhotoWindow> target = window;
    QPointer<QAbstractButton> option = w.windowOption;
    QTimer::singleShot(showDelayMs, this, [target, option] {
        if (target && option && option->isChecked())
            target->show();
    });
}

void PhotoPanel::windowOptionClicked(bool checked)
{
    options->setValue(QStringLiteral("Options/photoWindow"), checked);
    if (checked)
        window->show();
    else
        window->close();
    w.group->setEnabled(checked);
}

void PhotoPanel::countChanged(int count)
{
    options->setValue(QStringLiteral("Options/photoCount"), count);
    photos->setPhotoCount(quint16(count));
}

void PhotoPanel::heightChanged(int height)
{
    options->setValue(QStringLiteral("Options/photoHeight"), height);
    photos->setPhotoHeight(quint16(height));
}

void PhotoPanel::readersShown(bool shown)
{
    QModelIndexList rows;
    // A view without a model has no selection model; the list then stays empty.
    if (QItemSelectionModel *selection = w.readers->selectionModel())
        rows = selection->selectedRows(0);
    readerTree->setVerify(rows, shown);
    *excluded = readerTree->excludedReaders();
    options->setValue(QStringLiteral("Options/photoAccess"), readerTree->toByteArray());
}

void PhotoPanel::slotKey(ushort numPKU, ushort frd, QByteArray key, QString name, QString sNote,
                         QString sSubdivision, QString sPosition)
{
    // A key presented while the option is off is dropped, not kept for later.
    if (!w.windowOption->isChecked())
        return;
    photos->slotKey(numPKU, frd, key, name, sNote, sSubdivision, sPosition);
}

void PhotoPanel::changedPhoto(const QModelIndex &current, const QModelIndex &)
{
    // No photo is current, as after a model reset, so there is no row to look up.
    if (!current.isValid())
        return;
    emit showReader(photos->consoleAt(current.row()), photos->readerAt(current.row()));
}
