#pragma once

#include <QString>
#include <QtGlobal>

// The operator program's message handler. The three message logs and their writer are the
// shared ones of morvlog (infoLog, criticalLog, fatalLog, writeMessageLog).
namespace client {

// Info, critical and fatal go to standard error ("Info: ...") and their message log; debug and
// warning leave no trace. Critical and fatal are also shown in a box (clientdialogs), one at a
// time and only in the GUI thread: a critical message raised while a box is open or waiting
// reaches standard error and Critical.log only, since damaged files could otherwise stack modal
// boxes, each with its own event loop. A critical box opens from the event loop (a handler
// never nests); a fatal box opens at once, then the fatal cleanup runs, the event loop is told to
// exit with -1 and Qt ends the process.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

// True while a critical box is open or waiting to open.
bool messageBoxPending();

// Run by a fatal message after its box, before the process ends: what must reach the disk
// even then (the cache writer's queue). Any thread may raise the message.
void setFatalCleanup(void (*cleanup)());

} // namespace client
