#include "client/mainwindow/mainwindow.h"

#include "client/app/clientconstants.h"
#include "client/app/privatefiles.h"
#include "client/link/zuvivclient.h"
#include "ui_mainwindow.h"

#include <QCryptographicHash>

// Neither password is kept or shown: a typed text leaves its field as soon as it is used, and
// only its SHA-1 digest goes on (to the links, or Base64 into the owner-only options file).

namespace {

QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

} // namespace

void MainWindow::authorizeOperator()
{
    const QByteArray credential = sha1(ui->operatorPwd->text());
    ui->operatorPwd->clear();
    ui->operatorPwd->setEnabled(false);
    if (!operatorPwdLock.isSingleShot()) {
        operatorPwdLock.setSingleShot(true);
        operatorPwdLock.setTimerType(Qt::CoarseTimer);
        connect(&operatorPwdLock, &QTimer::timeout, this, &MainWindow::slotEnableOperatorPwd);
    }
    // A second attempt within the lock starts it again: the field opens after the last one.
    operatorPwdLock.start(operatorPwdLockMs);
    // A link that is not logged in keeps the credential and proves it after its next login.
    for (ZuvivClient *link : std::as_const(clients))
        link->setOperator(credential);
}

void MainWindow::slotEnableOperatorPwd()
{
    ui->operatorPwd->setEnabled(true);
    ui->operatorPwd->setFocus(Qt::OtherFocusReason);
}

void MainWindow::on_Authorize_clicked()
{
    authorizeOperator();
}

void MainWindow::on_operatorPwd_returnPressed()
{
    authorizeOperator();
}

void MainWindow::on_autoLogin_textChanged(const QString &arg1)
{
    // Reaches the disk only with the server list ("Сохранить", "Перезапустить").
    if (arg1.isEmpty())
        autoLoginDigest.clear();
    else
        autoLoginDigest = sha1(arg1);
}

void MainWindow::on_btnSetConfigPwd_clicked()
{
    const QString text = ui->configPassword->text();
    if (text.isEmpty())
        configPwdDigest.clear();
    else
        configPwdDigest = sha1(text).toBase64();
    options->setValue(optionkeys::configPwd, configPwdDigest);
    options->syncPrivate();
}

void MainWindow::on_checkConfigPassword_returnPressed()
{
    QString entry = ui->checkConfigPassword->text();
    ui->checkConfigPassword->clear();
    if (!entry.isEmpty())
        entry = QString::fromLatin1(sha1(entry).toBase64());
    if (entry == QString::fromLatin1(configPwdDigest))
        ui->stackedConfig->setCurrentIndex(1);
}

void MainWindow::on_btnExitConfig_clicked()
{
    ui->stackedConfig->setCurrentIndex(0);
}
