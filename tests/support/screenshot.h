#pragma once

// Pictures that GUI tests leave of what they checked:
// <build>/test-artifacts/<subfolder>/<name>.png. Header-only, so that no test support library of
// another program has to carry widget code.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace morvtest {

// The build folder holds CMakeCache.txt; a test runs from a folder below it. The build may name
// the artifacts folder itself (MORV_TEST_ARTIFACTS_DIR).
inline QString testArtifactsFolder()
{
#ifdef MORV_TEST_ARTIFACTS_DIR
    return QStringLiteral(MORV_TEST_ARTIFACTS_DIR);
#else
    QDir dir(QCoreApplication::applicationDirPath());
    do {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("CMakeCache.txt"))))
            return dir.filePath(QStringLiteral("test-artifacts"));
    } while (dir.cdUp());
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("test-artifacts"));
#endif
}

// Grabs the widget (shown or not) and returns the file written, empty when it could not be.
inline QString saveScreenshot(QWidget *widget, const QString &subfolder, const QString &name)
{
    const QString folder = testArtifactsFolder() + QLatin1Char('/') + subfolder;
    if (!QDir().mkpath(folder))
        return {};
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(file, "PNG") ? file : QString();
}

} // namespace morvtest
