#pragma once

#include <QDialog>

class QListView;

// "Фотографии": the latest key holders presented at readers, with their photos. The main
// window owns it as a tool window and gives the list its model.
class PhotoWindow : public QDialog
{
    Q_OBJECT

public:
    explicit PhotoWindow(QWidget *parent = nullptr);

    QListView *listViewPhoto = nullptr;
};
