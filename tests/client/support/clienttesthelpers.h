#pragma once

#include <QString>

class QWidget;

// "<build folder>/test-artifacts/<name>.png": GUI tests leave a picture of what they checked.
// Grabs the widget (shown or not) and returns the file written, empty when it could not be.
QString saveScreenshot(QWidget *widget, const QString &name);
