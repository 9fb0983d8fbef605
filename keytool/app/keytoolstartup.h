#pragma once

#include <QString>

// The key tool's start-up: application object, version, program folder, locale and
// translations, message logs and handler, the single-instance test, then the main window shown
// maximised until the event loop ends. Returns the loop's exit code, or -1 when another copy of
// the same program file runs.
int runKeyTool(int &argc, char **argv);

// The window title: "<application> <version> - запись ключей в контроллеры доступа С2000-2".
QString keyToolWindowTitle();
