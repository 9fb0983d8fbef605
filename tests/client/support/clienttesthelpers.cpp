/*
 * Renders a widget to a PNG in the test artifacts folder; a second save under the same name
 * replaces the first picture.
 */
#include "tests/client/support/clienttesthelpers.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = QStringLiteral(MORV_TEST_ARTIFACTS_DIR);
    if (!QDir().mkpath(folder))
        return {};
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(file, "PNG") ? file : QString();
}
