#pragma once

#include <QString>

// Why a socket path cannot be taken over by this process: empty when nothing is there or the
// file there is a socket owned by the real user. Anything else (a plain file, a link, another
// user's socket) is left alone: removing it could hit a file that is not ours.
QString foreignSocketFileReason(const QString &path);
