/*
 * Shows the script menu folder as a one-column tree of folders and .js files, named without their
 * extension and given a picture when a matching .png exists, and maps chosen indexes back to
 * script paths.
 */
#include "client/scripts/bmtreescript.h"

#include "client/scripts/zuvivscript.h"

#include <QFileInfo>
#include <QIcon>

BmTreeScript::BmTreeScript(QObject *parent)
    : QFileSystemModel(parent), rootFolder(ZuvivScript::menuFolder())
{
    setRootPath(rootFolder);
    setNameFilters({QStringLiteral("*.js")});
    // Hides files that do not match; by default they would stay visible but disabled.
    setNameFilterDisables(false);
}

int BmTreeScript::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant BmTreeScript::data(const QModelIndex &index, int role) const
{
    if (index.isValid() && index.column() == 0) {
        if (role == Qt::DisplayRole && !isDir(index)) {
            // fileName() asks this very role: the name comes from the base class.
            const QString name = QFileSystemModel::data(index, FileNameRole).toString();
            // Cuts ".js"; qMin() keeps the count within a shorter name.
            return name.chopped(qMin(qsizetype(3), name.size()));
        }
        if (role == Qt::DecorationRole) {
            const QString path = filePath(index);
            // Folder "a" looks for "a/image.png", script "b.js" for "b.png"; without one the base
            // class supplies the icon.
            const QString picture = isDir(index) ? path + QStringLiteral("/image.png")
                                                 : path.chopped(qMin(qsizetype(3), path.size()))
                                                       + QStringLiteral(".png");
            if (QFileInfo::exists(picture))
                return QIcon(picture);
        }
    }
    return QFileSystemModel::data(index, role);
}

QString BmTreeScript::scriptPath(const QModelIndex &index) const
{
    // filePath() and isDir() understand only this model's own indexes, so a proxy's index yields
    // an empty path.
    if (!index.isValid() || index.model() != this || isDir(index))
        return {};
    return filePath(index);
}

QStringList BmTreeScript::scriptPaths(const QModelIndexList &indexes) const
{
    QStringList paths;
    for (const QModelIndex &index : indexes) {
        const QString path = scriptPath(index);
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}
