// The form class is generated from mainwindow.ui. Compiling it here once makes a form that the
// compiler rejects fail in this library rather than in each of its users.
#include "ui_mainwindow.h"
