#pragma once

#include <QMessageBox>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>

class QWidget;

// The key tool's message handler and its message boxes. The three message logs and their writer
// are morvlog's (infoLog, criticalLog, fatalLog, writeMessageLog).

// Whether the handler may show boxes: false while the SQL mode drives the tool, so that nobody
// has to answer them.
extern std::atomic<bool> messageBoxesEnabled;

// Every box of the key tool goes through one hook: the handler's boxes and start-up's
// "Программа уже выполняется.". Tests set their own to answer them; an empty hook restores the
// real boxes.
using MessageBoxHook = std::function<void(QMessageBox::Icon icon, QWidget *parent,
                                          const QString &title, const QString &text)>;
void setMessageBoxHook(MessageBoxHook hook);
// Shows a modal box with an OK button through the hook. On a platform that shows nothing
// (offscreen, minimal) nobody could close it, so it is written to standard error as
// "[box] title: text" and taken as answered.
void showMessageBox(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                    const QString &text);

// Questions go through a hook of their own, which tests set to answer them. Without a hook a
// modal box asks; on a platform that shows nothing the question is written to standard error
// and answered Cancel (nothing changes).
using QuestionHook = std::function<QMessageBox::StandardButton(
    QWidget *parent, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)>;
void setQuestionHook(QuestionHook hook);
QMessageBox::StandardButton askQuestion(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton);

// Critical, fatal and info go to standard error ("Critical: ..."), to their message log and,
// while boxes are allowed, to a box over the active window, opened from the event loop; debug
// and warning are dropped. A fatal message shows its box at once, then makes the event loop
// exit with -1.
void keyToolMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
