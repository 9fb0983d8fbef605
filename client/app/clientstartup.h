#pragma once

// The operator program's start-up: application object, version, program folder, message logs
// and handler, locale and translations, window icon, the single-instance guard, the style
// sheet, then the main window until the event loop ends. Returns the loop's exit code, or 0
// when another copy of the same program file runs.
int runClient(int &argc, char **argv);

// The message logs below the program folder and the program's handler; a fatal message drains
// the cache writer before the process ends. Part of runClient's start-up.
void startClientMessages();
