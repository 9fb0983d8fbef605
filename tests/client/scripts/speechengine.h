/*
 * Lets a test read and steer the speech engine without linking to it: the plugin object names its
 * last engine, and that engine's methods are called by name. Each call looks the engine up afresh,
 * so a test follows whichever was made last. Without a plugin or an engine, queries give an empty
 * value or -1 and setState does nothing.
 */
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>
#include <QStringList>
#include <QTextToSpeech>

// The test speech engine of tests/support/speechengine, reached through its plugin object.
namespace speechtest {

inline const QString engineName = QStringLiteral("morvtest");

// Makes Qt's plugin search see the test engine; call before the first speech engine is made.
inline void addPluginPath()
{
    QCoreApplication::addLibraryPath(QStringLiteral(MORV_TEST_PLUGIN_DIR));
}

inline QObject *plugin()
{
    // Static, so one loader serves all calls; instance loads the library on first use and then
    // returns the same root object.
    static QPluginLoader loader(
        QDir(QStringLiteral(MORV_TEST_PLUGIN_DIR)).filePath("texttospeech/libqtexttospeech_morvtest.so"));
    return loader.instance();
}

inline QObject *engine()
{
    QObject *last = nullptr;
    if (QObject *p = plugin())
        QMetaObject::invokeMethod(p, "lastEngine", Q_RETURN_ARG(QObject *, last));
    return last;
}

inline QStringList spoken()
{
    QStringList list;
    if (QObject *e = engine())
        QMetaObject::invokeMethod(e, "spoken", Q_RETURN_ARG(QStringList, list));
    return list;
}

inline int stops()
{
    // -1 tells a missing engine from one that was stopped zero times.
    int n = -1;
    if (QObject *e = engine())
        QMetaObject::invokeMethod(e, "stops", Q_RETURN_ARG(int, n));
    return n;
}

inline QString voiceName()
{
    QString name;
    if (QObject *e = engine())
        QMetaObject::invokeMethod(e, "voiceName", Q_RETURN_ARG(QString, name));
    return name;
}

inline QString localeName()
{
    QString name;
    if (QObject *e = engine())
        QMetaObject::invokeMethod(e, "localeName", Q_RETURN_ARG(QString, name));
    return name;
}

inline void setState(QTextToSpeech::State state)
{
    // Passed as a plain int, so the call by name needs no enum type to match.
    if (QObject *e = engine())
        QMetaObject::invokeMethod(e, "setEngineState", Q_ARG(int, int(state)));
}

} // namespace speechtest
