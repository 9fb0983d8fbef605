/*
 * Builds the paths of three client files from one base name, each with its own ending, and defines
 * the shared icon array.
 */
#include "client/app/clientconstants.h"

namespace {

QString configFile(QLatin1String suffix)
{
    return programFolder() + QLatin1Char('/') + pathClientConfig + suffix;
}

} // namespace

QString clientOptionsFile()
{
    return configFile(QLatin1String(".ini"));
}

QString clientGuiFile()
{
    return configFile(QLatin1String("GUI.ini"));
}

QString clientServerListFile()
{
    return configFile(QLatin1String(".bin"));
}

QIcon deviceIcons[deviceIconCount];
