#pragma once

#include <QIcon>
#include <QPixmap>
#include <QtGlobal>

// Fills the shared device pictures from the resources; once, after the application object
// exists. The pictures are emptied again when the application object goes, before the
// picture plugins can be unloaded.
void initDeviceIcons();

// The picture of a device type code (the default one for types without their own).
QIcon deviceTypeIcon(quint8 type);

// The icon drawn into a transparent square of the size, centred and scaled to fit, also when
// the icon has only smaller pictures.
QPixmap squarePixmap(const QIcon &icon, int size);

// The picture of a console of the version: below 200 the old console, else the new one.
QIcon consoleIcon(quint16 version);
