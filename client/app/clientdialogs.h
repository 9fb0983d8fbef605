#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// Every box and file dialog of the operator program goes through one hook, so that tests answer
// them and a child process started with MORV_ANSWER_DIALOGS=1 answers them at once (the box is
// written to standard error as "[box] title: text"; a question takes its default button; a file
// dialog gives no name).
namespace clientdialogs {

struct Request
{
    enum Kind { Box, Question, SaveFile, OpenFile };
    Kind kind = Box;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *parent = nullptr;
    QString title;
    QString text; // the box's text, or the file dialog's starting folder or file
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QString filter;         // file dialogs: the name filters, ";;"-separated
    QString selectedFilter; // file dialogs: the filter chosen at first
};

struct Answer
{
    QMessageBox::StandardButton button = QMessageBox::NoButton;
    QString fileName;       // empty: cancelled
    QString selectedFilter; // the filter the name was chosen with
};

using Hook = std::function<Answer(const Request &request)>;

// An empty hook restores the real dialogs.
void setHook(Hook hook);
bool hasHook();

Answer run(const Request &request);

// A modal box with one OK button.
void showBox(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text);
QMessageBox::StandardButton ask(QWidget *parent, const QString &title, const QString &text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton);
// The chosen file name (empty when cancelled); selectedFilter in and out.
QString saveFileName(QWidget *parent, const QString &title, const QString &start,
                     const QString &filter, QString *selectedFilter = nullptr);
QString openFileName(QWidget *parent, const QString &title, const QString &start,
                     const QString &filter, QString *selectedFilter = nullptr);

} // namespace clientdialogs
