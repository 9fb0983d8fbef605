/*
 * Runs the key tool from start to exit code. It sets up the application, program folder, language
 * and logs, makes sure no other copy is running, then shows the main window and runs the event
 * loop. The steps build on each other, and the end undoes them in reverse: window, instance,
 * message handler, logs.
 */
#include "keytool/app/keytoolstartup.h"

#include "keytool/app/keytoolmessages.h"
#include "keytool/app/mainwindow.h"
#include "keytool/app/singleinstance.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "server/service/quitonsignals.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace {

const QString translationsFolder = QStringLiteral("/usr/share/qt6/translations");

void installTranslations()
{
    // A default QLocale takes the locale given to setDefault, so that call must come first.
    const QLocale locale;
    for (const char *name : {"qtbase", "qtserialport"}) {
        // The application owns the translator; one whose file fails to load is simply not
        // installed.
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(locale, QString::fromLatin1(name), QStringLiteral("_"),
                             translationsFolder))
            QCoreApplication::installTranslator(translator);
    }
}

} // namespace

QString keyToolWindowTitle()
{
    return QStringLiteral("%1 %2 - запись ключей в контроллеры доступа С2000-2")
        .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
}

int runKeyTool(int &argc, char **argv)
{
    qRegisterMetaType<qintptr>("qintptr");
    QApplication app(argc, argv);
    // No path or setting depends on these; the application name stays the program file's.
    QCoreApplication::setOrganizationName(QStringLiteral("ArmMorv"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("armmorv.local"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.2.3"));
    // Needs the QApplication for the directory, and must precede the window, since the tool's
    // paths are relative to this folder.
    setProgramFolder(QCoreApplication::applicationDirPath());
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    installTranslations();

    // The folder comes before the logs in it, and the handler last, because it writes to the open
    // logs.
    makeFolder(logPath());
    openMessageLogs();
    qInstallMessageHandler(keyToolMessageHandler);

    SingleInstance instance;
    // Asked before the window is made, so a second copy ends with -1 without building one.
    if (!instance.acquire(QCoreApplication::applicationFilePath())) {
        showMessageBox(QMessageBox::Information, nullptr, QCoreApplication::applicationName(),
                       QStringLiteral("Программа уже выполняется."));
        qInstallMessageHandler(nullptr);
        closeMessageLogs();
        return -1;
    }

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
    auto window = std::make_unique<MainWindow>();
    window->setWindowTitle(keyToolWindowTitle());
    // A shutdown or a closed terminal keeps the settings, as closing the window does. Edits not
    // saved stay unsaved: nobody is there to answer the window's question.
    quitOnTerminationSignals(true, [w = window.get()] { w->storeSettings(); });
    window->showMaximized();
    const int code = QApplication::exec();
    // The window goes while the handler and logs still work, so messages from its destruction are
    // recorded, and before the instance is released, so a new copy cannot start beside it.
    window.reset();
    instance.release();
    // Taken out before the logs close, so that no later message is written to a closed log.
    qInstallMessageHandler(nullptr);
    closeMessageLogs();
    return code;
}
