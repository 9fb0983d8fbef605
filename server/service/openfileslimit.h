#pragma once

// Raises the soft limit of open files to the hard limit, so that a server with thousands of
// client connections, or an operator program with hundreds of consoles, does not run out of
// descriptors; one info line, naming source, when it changes. Returns the soft limit in force
// afterwards (0 when it could not be read).
unsigned long long raiseOpenFilesLimit(const char *source = "ZuvivServer");

// The same, done once per process; later calls return the limit the first one left.
unsigned long long raiseOpenFilesLimitOnce(const char *source);

// The soft limit of open files in force; 0 when it cannot be read.
unsigned long long openFilesLimit();
