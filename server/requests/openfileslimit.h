#pragma once

// Raises the soft limit of open files to the hard limit, so that a server with thousands of
// client connections does not run out of descriptors; one info line when it changes. Returns
// the soft limit in force afterwards (0 when it could not be read).
unsigned long long raiseOpenFilesLimit();
