#pragma once

#include <QFileSystemModel>
#include <QModelIndexList>
#include <QStringList>

// The menu scripts as a tree: the folders below "<program folder>/Scripts/ScriptsClientMenu"
// and their "*.js" files (other files hidden), one column, a script shown without ".js". A
// folder shows its image.png, a script the picture of its own name with ".png".
class BmTreeScript : public QFileSystemModel
{
    Q_OBJECT

public:
    explicit BmTreeScript(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The script file of an index, empty for a folder or an invalid index.
    QString scriptPath(const QModelIndex &index) const;
    // The script files of a selection, in the selection's order; folders are left out.
    QStringList scriptPaths(const QModelIndexList &indexes) const;

    QString rootFolder;
};
