/*
 * Builds a non-modal dialog filled by one list view, which gets no model here.
 */
#include "client/scripts/photowindow.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QIcon>
#include <QListView>

PhotoWindow::PhotoWindow(QWidget *parent) : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("PhotoWinow"));
    resize(552, 197);
    setSizeGripEnabled(false);
    setModal(false);
    setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    listViewPhoto = new QListView(this);
    listViewPhoto->setObjectName(QStringLiteral("listViewPhoto"));
    layout->addWidget(listViewPhoto, 0, 0);
    // The context must match the translation's spelling exactly, or the title stays in this source
    // text.
    setWindowTitle(QCoreApplication::translate("PhotoWinow", "Фотографии"));
    QMetaObject::connectSlotsByName(this);
}
