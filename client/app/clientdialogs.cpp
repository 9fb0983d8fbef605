/*
 * Turns message boxes, questions and file choices into a Request and passes it to run, which
 * returns an Answer. run tries the installed hook first, then the MORV_ANSWER_DIALOGS setting, and
 * opens a real modal dialog when neither applies. The helpers further down only fill a Request and
 * unpack the Answer, so a hook installed through setHook sees their requests too. That hook is the
 * one state kept between calls.
 */
#include "client/app/clientdialogs.h"

#include <QFileDialog>

#include <cstdio>

namespace clientdialogs {

namespace {

Hook &hookSlot()
{
    // Built on first use, so setHook works even during static initialisation; the returned
    // reference lets setHook replace the stored hook in place.
    static Hook hook;
    return hook;
}

bool answerAtOnce()
{
    // An unset or non-numeric variable reads as 0, which leaves the real dialogs in use.
    return qEnvironmentVariableIntValue("MORV_ANSWER_DIALOGS") == 1;
}

Answer answerNow(const Request &request)
{
    const char *kind = request.kind == Request::Box        ? "box"
                       : request.kind == Request::Question ? "question"
                                                           : "file";
    std::fprintf(stderr, "[%s] %s: %s\n", kind, request.title.toLocal8Bit().constData(),
                 request.text.toLocal8Bit().constData());
    std::fflush(stderr);
    // A file request matches neither branch below and keeps its empty name, which callers read as
    // cancelled.
    Answer answer;
    if (request.kind == Request::Box)
        answer.button = QMessageBox::Ok;
    else if (request.kind == Request::Question)
        answer.button = request.defaultButton;
    return answer;
}

} // namespace

void setHook(Hook hook)
{
    hookSlot() = std::move(hook);
}

bool hasHook()
{
    return bool(hookSlot());
}

Answer run(const Request &request)
{
    // The hook is tested before the environment, so it wins when both are set.
    if (hookSlot())
        return hookSlot()(request);
    if (answerAtOnce())
        return answerNow(request);
    Answer answer;
    switch (request.kind) {
    case Request::Box: {
        QMessageBox box(request.icon, request.title, request.text, QMessageBox::Ok, request.parent);
        box.exec();
        // However the box is closed, the answer is OK: the result of exec is not used.
        answer.button = QMessageBox::Ok;
        break;
    }
    case Request::Question: {
        QMessageBox box(request.icon, request.title, request.text, request.buttons, request.parent);
        box.setDefaultButton(request.defaultButton);
        answer.button = QMessageBox::StandardButton(box.exec());
        break;
    }
    case Request::SaveFile:
    case Request::OpenFile: {
        // Seeding the filter makes the dialog open with the caller's choice; Qt then overwrites it
        // with the one picked.
        answer.selectedFilter = request.selectedFilter;
        answer.fileName =
            request.kind == Request::SaveFile
                ? QFileDialog::getSaveFileName(request.parent, request.title, request.text,
                                               request.filter, &answer.selectedFilter)
                : QFileDialog::getOpenFileName(request.parent, request.title, request.text,
                                               request.filter, &answer.selectedFilter);
        break;
    }
    }
    return answer;
}

void showBox(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text)
{
    Request request;
    request.kind = Request::Box;
    request.icon = icon;
    request.parent = parent;
    request.title = title;
    request.text = text;
    run(request);
}

QMessageBox::StandardButton ask(QWidget *parent, const QString &title, const QString &text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton)
{
    Request request;
    request.kind = Request::Question;
    request.icon = QMessageBox::Question;
    request.parent = parent;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    request.defaultButton = defaultButton;
    return run(request).button;
}

static QString fileName(Request::Kind kind, QWidget *parent, const QString &title,
                        const QString &start, const QString &filter, QString *selectedFilter)
{
    Request request;
    request.kind = kind;
    request.parent = parent;
    request.title = title;
    request.text = start;
    request.filter = filter;
    if (selectedFilter)
        request.selectedFilter = *selectedFilter;
    const Answer answer = run(request);
    // On cancel the caller's filter stays as it was. With a name it is overwritten, so a hook that
    // returns a name must fill selectedFilter too, or the caller's filter becomes empty.
    if (selectedFilter && !answer.fileName.isEmpty())
        *selectedFilter = answer.selectedFilter;
    return answer.fileName;
}

QString saveFileName(QWidget *parent, const QString &title, const QString &start,
                     const QString &filter, QString *selectedFilter)
{
    return fileName(Request::SaveFile, parent, title, start, filter, selectedFilter);
}

QString openFileName(QWidget *parent, const QString &title, const QString &start,
                     const QString &filter, QString *selectedFilter)
{
    return fileName(Request::OpenFile, parent, title, start, filter, selectedFilter);
}

} // namespace clientdialogs
