#include "client/app/clientstartup.h"

#include "client/app/clientdialogs.h"
#include "client/app/clientmessages.h"
#include "client/app/privatefiles.h"
#include "client/app/singleinstance.h"
#include "client/link/cachewriter.h"
#include "client/mainwindow/mainwindow.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "server/service/openfileslimit.h"
#include "server/service/quitonsignals.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

void startClientMessages()
{
    makePrivateFolder(logPath());
    openMessageLogs();
    qInstallMessageHandler(client::messageHandler);
    // The configuration copies and counts already queued reach the disk before a fatal end.
    client::setFatalCleanup([] { CacheWriter::shared().drain(); });
}

int runClient(int &argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    setProgramFolder(QCoreApplication::applicationDirPath());

    // A shutdown or a closed terminal ends the program as its exit button does: the window
    // state and settings are written, the journals' counts saved and the cache writer drained.
    quitOnTerminationSignals(true);

    startClientMessages();
    // Hundreds of consoles keep their journal files open. Raised once the logs are open, so
    // that its line reaches Info.log.
    raiseOpenFilesLimitOnce("ClientMorv");

    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    for (const char *name : {"qtbase", "qtserialport", "qtscript", "qtmultimedia"}) {
        auto *translator = new QTranslator(&app);
        if (translator->load(QLocale(), QLatin1String(name), QStringLiteral("_"),
                             QStringLiteral("/usr/share/qt6/translations")))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));

    SingleInstance instance;
    if (!instance.acquire(QCoreApplication::applicationFilePath())) {
        clientdialogs::showBox(QMessageBox::Information, nullptr,
                               QCoreApplication::applicationName(),
                               QStringLiteral("Программа уже выполняется."));
        return 0;
    }

    QFile style(QStringLiteral("%1/QSS/ClientMorv.qss").arg(programFolder()));
    if (style.open(QIODevice::ReadOnly)) {
        app.setStyleSheet(QString::fromLatin1(style.readAll()));
        style.close();
    }

    int code = 0;
    {
        auto window = std::make_unique<MainWindow>();
        if (!window->minimizeToTray)
            window->showMaximized();
        code = QApplication::exec();
    }
    instance.release();
    return code;
}
