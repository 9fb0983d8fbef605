/*
 * Keeps the server list: maps keyed by server number, plus the auto-login digest, saved together
 * in one binary file. The add and remove buttons change just the maps; the save and restart
 * buttons write them out. initClients reads the file at each build, so the restart handler has to
 * write first or the edits would be lost.
 */
#include "client/mainwindow/mainwindow.h"

#include "client/app/clientconstants.h"
#include "client/app/privatefiles.h"
#include "server/model/bindata.h"
#include "server/model/checkedstream.h"
#include "ui_mainwindow.h"

#include <QDataStream>
#include <QFileInfo>

namespace {

constexpr qint8 serverListFormat = 12;
// Keeps a free number within quint8: with at most 253 entries taken, the search in
// on_btnAddServer_clicked ends at 254 or below.
constexpr int maxServers = 254;

} // namespace

// The members are cleared first, so a missing or damaged file leaves an empty list. The caller
// must tell the two apart: initClients purges the cache after Missing but not after Damaged.
MainWindow::ServerListRead MainWindow::readServerList()
{
    serverDescriptions.clear();
    serverAddresses.clear();
    serverPorts.clear();
    serverPasswordDigests.clear();
    autoLoginDigest.clear();

    const QString fileName = clientServerListFile();
    if (!QFileInfo::exists(fileName))
        return ServerListRead::Missing;
    // The file holds the servers' password digests and the auto-login digest.
    checkOwnerOnly(fileName, "MainWindow::readServerList");

    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(fileName, bindata::TypeServerList, payload, stamp) <= 0) {
        qCritical("[MainWindow::readServerList] Список серверов не прочитан: %s",
                  qUtf8Printable(fileName));
        return ServerListRead::Damaged;
    }

    QDataStream in(payload);
    // Reading into locals keeps a file that breaks off halfway from leaving some maps filled and
    // others empty.
    QMap<quint8, QString> descriptions;
    QMap<quint8, QString> addresses;
    QMap<quint8, quint16> ports;
    QMap<quint8, QByteArray> digests;
    QByteArray autoLogin;
    // The order must match the one in writeServerList; the chain stops at the first part that
    // fails.
    const bool whole = checkedstream::readFormat12(in) && checkedstream::read(in, descriptions) &&
                       checkedstream::read(in, addresses) && checkedstream::read(in, ports) &&
                       checkedstream::read(in, digests) && checkedstream::read(in, autoLogin) &&
                       in.status() == QDataStream::Ok;
    if (!whole) {
        qCritical("[MainWindow::readServerList] Список серверов повреждён: %s",
                  qUtf8Printable(fileName));
        return ServerListRead::Damaged;
    }
    serverDescriptions = descriptions;
    serverAddresses = addresses;
    serverPorts = ports;
    serverPasswordDigests = digests;
    autoLoginDigest = autoLogin;
    return ServerListRead::Loaded;
}

// True needs both a complete write and a file that passes the owner-only check.
bool MainWindow::writeServerList()
{
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        // A fixed stream version keeps the encoding of the maps the same whichever Qt the program
        // is built with.
        out.setVersion(12);
        out << serverListFormat << serverDescriptions << serverAddresses << serverPorts
            << serverPasswordDigests << autoLoginDigest;
    }
    const QString fileName = clientServerListFile();
    makePrivateFolder(QFileInfo(fileName).path());
    // The writer keeps an existing file's mode: a new file is made owner-only first.
    createOwnerOnly(fileName);
    const bool written = bindata::saveBinFile(fileName, bindata::TypeServerList, payload, 0) > 0;
    const bool private_ = checkOwnerOnly(fileName, "MainWindow::writeServerList");
    return written && private_;
}

void MainWindow::on_btnAddServer_clicked()
{
    if (serverAddresses.size() >= maxServers)
        return;
    // The lowest free number from 1 is taken: with 1, 2 and 4 in use the new server is 3.
    quint8 number = 1;
    while (serverAddresses.contains(number))
        ++number;
    serverDescriptions[number] = QStringLiteral("Сервер%1").arg(number);
    serverAddresses[number] = QStringLiteral("127.0.0.1");
    serverPorts[number] = 54321;
    serverModel.update();
}

void MainWindow::on_btnRemoveServer_clicked()
{
    const QModelIndex current = ui->tableView->currentIndex();
    if (!current.isValid())
        return;
    // Rows follow the map's ascending keys: with servers 1, 3 and 7, row 1 is server 3.
    const QList<quint8> numbers = serverAddresses.keys();
    if (current.row() < 0 || current.row() >= numbers.size())
        return;
    const quint8 number = numbers.at(current.row());
    if (number == 0)
        return;
    serverDescriptions.remove(number);
    serverAddresses.remove(number);
    serverPorts.remove(number);
    serverPasswordDigests.remove(number);
    serverModel.update();
    // The next restart sees this and reorders the merged journals.
    serverRemoved = true;
}

void MainWindow::on_btnSaveServer_clicked()
{
    writeServerList();
}

// Edits not yet saved are replaced by the file's content, or by an empty list if it does not read.
void MainWindow::on_btnLoadServer_clicked()
{
    readServerList();
    serverModel.update();
}
