/*
 * Shows the script folder in a tree and runs scripts from it, by double click, by button or
 * automatically when initClients has built the links.
 */
#include "client/mainwindow/mainwindow.h"

#include "ui_mainwindow.h"

#include <QItemSelectionModel>

void MainWindow::showScriptTree()
{
    ui->treeViewScript->setModel(&scriptTree);
    ui->treeViewScript->setRootIndex(scriptTree.index(scriptTree.rootFolder));
}

void MainWindow::startScripts()
{
    // Each restart makes a new registry, so the host gets the current pointer before any script
    // runs.
    scriptHost.setCPKU(registry);
    scriptHost.runAutoRun();
}

void MainWindow::on_treeViewScript_doubleClicked(const QModelIndex &index)
{
    // A folder only opens or closes.
    const QString path = scriptTree.scriptPath(index);
    if (!path.isEmpty())
        scriptHost.runScript(path);
}

void MainWindow::on_btnStartScripts_clicked()
{
    // A view has no selection model until it is given a model.
    QItemSelectionModel *selection = ui->treeViewScript->selectionModel();
    if (!selection)
        return;
    for (const QString &path : scriptTree.scriptPaths(selection->selectedIndexes()))
        scriptHost.runScript(path);
}
