#include "server/service/zuvivmain.h"

#include "server/journal/dictionaries.h"
#include "server/journal/zuvivevent.h"
#include "server/model/bindata.h"
#include "server/model/sidefiles.h"
#include "server/model/zuvivpku.h"
#include "server/polling/zuvivcom.h"
#include "server/service/openfileslimit.h"
#include "server/scripts/scriptthread.h"
#include "server/requests/tcpthread.h"
#include "server/requests/webthread.h"
#include "server/requests/zuvivserver.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "server/service/quitonsignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QSettings>
#include <QThread>
#include <QTranslator>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Consoles of one start-up sorted by the port they are reached through, in file order.
struct ZuvivMain::Groups
{
    QMap<QString, QList<ZuvivPKU *>> serial;    // port type 0, by serial port name
    QMap<QString, QList<ZuvivPKU *>> tcpClient; // port type 3, by "address:port"
    QMap<quint16, QList<ZuvivPKU *>> tcpServer; // port type 5, by TCP port
    QMap<quint16, QList<quint8>> udp;           // port types 1 and 2, by UDP port
    QMap<quint16, QList<quint8>> tcpPeer;       // port type 4, by TCP port
};

namespace {

const QString translationsFolder = QStringLiteral("/usr/share/qt6/translations");
// How long the shutdown waits for the script thread after interrupting its scripts.
constexpr int scriptStopWaitMs = ScriptThread::stopWaitMs;

} // namespace

namespace {

// The text of an option as the file has it: a value with commas reads as a list.
QString optionText(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

void reportOption(const QString &key, const QString &text, const QString &expected,
                  const QString &used)
{
    qCritical("[ZuvivMain] config.ini: параметр Options/%s = \"%s\" не %s, принято %s",
              qUtf8Printable(key), qUtf8Printable(logExcerpt(text)), qUtf8Printable(expected),
              qUtf8Printable(used));
}

// A whole decimal number within [low, high]; anything else is said once and gives the default.
int numberOption(QSettings &settings, const QString &key, int low, int high, int fallback)
{
    const QVariant value = settings.value(QStringLiteral("Options/") + key);
    if (!value.isValid())
        return fallback;
    const QString text = optionText(value);
    bool ok = false;
    const qlonglong number = text.trimmed().toLongLong(&ok, 10);
    if (ok && number >= low && number <= high)
        return int(number);
    reportOption(key, text, QStringLiteral("целое число от %1 до %2").arg(low).arg(high),
                 QString::number(fallback));
    return fallback;
}

bool flagOption(QSettings &settings, const QString &key, bool fallback)
{
    const QVariant value = settings.value(QStringLiteral("Options/") + key);
    if (!value.isValid())
        return fallback;
    const QString text = optionText(value);
    const QString word = text.trimmed().toLower();
    for (const char *yes : {"true", "1", "yes", "on"}) {
        if (word == QLatin1String(yes))
            return true;
    }
    for (const char *no : {"false", "0", "no", "off"}) {
        if (word == QLatin1String(no))
            return false;
    }
    reportOption(key, text, QStringLiteral("true или false"),
                 fallback ? QStringLiteral("true") : QStringLiteral("false"));
    return fallback;
}

} // namespace

ZuvivMain::Options ZuvivMain::readOptions(QSettings &settings)
{
    const Options d;
    Options o;
    o.onlyShInPart = flagOption(settings, QStringLiteral("onlyShInPart"), d.onlyShInPart);
    // Kept in 8 bits by the consoles; 0 unanswered requests would lose every link at once.
    o.nonResponse = numberOption(settings, QStringLiteral("nonResponse"), 1, 255, d.nonResponse);
    o.hysteresisADC =
        numberOption(settings, QStringLiteral("hysteresisADC"), 0, 255, d.hysteresisADC);
    // 0 names no console.
    o.pkuSKUD = numberOption(settings, QStringLiteral("pkuSKUD"), 0, 255, d.pkuSKUD);
    o.webTls = flagOption(settings, QStringLiteral("webTls"), d.webTls);
    o.webPort = numberOption(settings, QStringLiteral("webPort"), 0, 65535, d.webPort);
    o.serverPort = numberOption(settings, QStringLiteral("serverPort"), 1, 65535, d.serverPort);
    return o;
}

// Said once: a server on its defaults without knowing why is the fault to avoid.
void ZuvivMain::checkSettingsFile(const QString &path, const QSettings &settings)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (!QFileInfo::exists(path)) {
        qCritical("[ZuvivMain] Файл настроек %s не найден: приняты значения по умолчанию",
                  qUtf8Printable(shown));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("[ZuvivMain] Файл настроек %s не читается (%s): приняты значения по умолчанию",
                  qUtf8Printable(shown), qUtf8Printable(file.errorString()));
        return;
    }
    if (settings.status() == QSettings::FormatError)
        qCritical("[ZuvivMain] Файл настроек %s поврежден: приняты значения по умолчанию",
                  qUtf8Printable(shown));
}

ZuvivMain::ZuvivMain(QObject *parent, const QString &folder) : QObject(parent)
{
    if (!prepareProcess(folder))
        return;
    // Thousands of client connections need as many descriptors as the system grants.
    raiseOpenFilesLimit();

    const QString settingsPath = programFolder() + QStringLiteral("/Base/config.ini");
    QSettings settings(settingsPath, QSettings::IniFormat);
    checkSettingsFile(settingsPath, settings);
    opts = readOptions(settings);
    Groups groups;
    loadConsoles(groups);
    if (failure != 0)
        return;
    startPollers(groups);
    startScriptThread();
    startRequestServer();
    qInfo("[ZuvivMain] Сервер %s запущен в %s: пультов %d, опросчиков %d",
          qUtf8Printable(QCoreApplication::applicationVersion()), qUtf8Printable(programFolder()),
          int(consoles.size()),
          int(serialPollers.size() + tcpClientPollers.size() + tcpServerPollers.size() +
              udpPollers.size() + tcpPeerPollers.size()));
}

QString ZuvivMain::linkText(const PkuConfig &c)
{
    switch (c.portType) {
    case ZuvivCOM::LinkSerial:
        return QStringLiteral("COM %1, %2 бод").arg(c.comPort).arg(c.comSpeed);
    case ZuvivCOM::LinkUdpConverter:
    case ZuvivCOM::LinkUdpBare:
        return QStringLiteral("UDP %1, адрес %2").arg(quint16(c.ipPort)).arg(c.ipAddress);
    case ZuvivCOM::LinkTcpClient:
        return QStringLiteral("TCP %1:%2").arg(c.ipAddress).arg(quint16(c.ipPort));
    case ZuvivCOM::LinkTcpServerPerPeer:
    case ZuvivCOM::LinkTcpServerAnyPeer:
        return QStringLiteral("TCP-сервер %1").arg(quint16(c.ipPort));
    default:
        return QStringLiteral("без опроса");
    }
}

// Makes the folder with its missing parents and writes a probe into it: the start-up gives up
// naming the folder that refuses, rather than failing later on a file of it.
bool ZuvivMain::folderWritable(const QString &path)
{
    QString refusing;
    int refusal = 0;
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'));
    QString at;
    for (qsizetype i = 0; i < parts.size() && refusal == 0; ++i) {
        at += (i > 0 ? QStringLiteral("/") : QString()) + parts.at(i);
        if (at.isEmpty() || QFileInfo(at).isDir())
            continue;
        if (::mkdir(QFile::encodeName(at).constData(), 0777) != 0 && errno != EEXIST) {
            refusal = errno;
            refusing = i > 0 ? QFileInfo(at).absolutePath() : at;
        }
    }
    if (refusal == 0) {
        const QByteArray probe = QFile::encodeName(
            QStringLiteral("%1/.ServerMorv-probe-%2").arg(path).arg(qint64(::getpid())));
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
            return true;
        }
        refusal = errno;
        refusing = path;
    }
    refuseFolder(refusing, QString::fromLocal8Bit(std::strerror(refusal)));
    return false;
}

void ZuvivMain::refuseFolder(const QString &folder, const QString &reason)
{
    qCritical("[ZuvivMain] Папка %s недоступна для записи: %s; сервер не запущен",
              qUtf8Printable(QDir::toNativeSeparators(QDir::cleanPath(folder))),
              qUtf8Printable(reason));
    failure = exitFolderRefused;
}

// Before anything of the folder is touched: a second server would poll the same consoles,
// run the same scripts and take the first one's canal socket.
bool ZuvivMain::claimFolder()
{
    qint64 holder = 0;
    QString error;
    switch (folderLock.take(programFolder(), &holder, &error)) {
    case ServerFolderLock::Result::Taken:
        break;
    case ServerFolderLock::Result::HeldByAnother:
        qCritical("%s", qUtf8Printable(ServerFolderLock::takenText(programFolder(), holder)));
        failure = exitFolderTaken;
        return false;
    case ServerFolderLock::Result::Failed:
        refuseFolder(programFolder(), error);
        return false;
    }
    for (const QString &sub : {pathEvents, pathADC, pathNote}) {
        if (!folderWritable(programFolder() + QLatin1Char('/') + sub))
            return false;
    }
    return folderWritable(logPath());
}

bool ZuvivMain::prepareProcess(const QString &folder)
{
    qRegisterMetaType<qintptr>("qintptr");
    qRegisterMetaType<QVector<quint8>>("QVector<quint8>");
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    setProgramFolder(folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder);
    quitOnTerminationSignals();

    makeFolder(logPath());
    openMessageLogs();
    qInstallMessageHandler(messageHandler);
    if (!claimFolder())
        return false;

    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    for (const char *base : {"qtbase", "qtserialport", "qtscript", "qtwebsockets"}) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        // A translation that does not load stays a child of the application, unused.
        if (translator->load(russian, QString::fromLatin1(base), QStringLiteral("_"),
                             translationsFolder))
            QCoreApplication::installTranslator(translator);
    }

    // The console link's checksum tables are compile-time constants (orionproframe.h).
    bindata::initTypeVersions();

    QDir().mkpath(programFolder() + QLatin1Char('/') + pathNote);
    const QString base = programFolder() + QLatin1Char('/') + pathBase;
    QDir().mkpath(base);
    if (!QFileInfo(base).isDir())
        qFatal("Ошибка инициализации инфраструктуры ZuvivPKU: не создаётся папка %s",
               qUtf8Printable(QDir::toNativeSeparators(base)));
    if (!loadDictionaries())
        qFatal("%s", qUtf8Printable(dictionariesFailure()));
    return true;
}

void ZuvivMain::loadConsoles(Groups &groups)
{
    const QDir base(programFolder() + QLatin1Char('/') + pathBase);
    const QStringList files =
        base.entryList({QStringLiteral("PKU[0-2][0-9][0-9].bin")}, QDir::Files | QDir::Hidden);

    for (const QString &fileName : files) {
        const quint8 number = quint8(fileName.mid(3, 3).toUShort());
        if (number == 0)
            continue;
        // Two objects of one number would write the same journals and side files.
        if (consoles.contains(number)) {
            qCritical("[ZuvivMain] %s: пульт %d уже загружен из другого файла, файл пропущен",
                      qUtf8Printable(fileName), int(number));
            continue;
        }
        ZuvivPKU *pku = loadConsole(base.filePath(fileName), number);
        if (failure != 0)
            return;
        if (!pku)
            continue;

        const PkuConfig &c = pku->config;
        switch (c.portType) {
        case ZuvivCOM::LinkSerial:
            groups.serial[c.comPort].append(pku);
            break;
        case ZuvivCOM::LinkUdpConverter:
        case ZuvivCOM::LinkUdpBare:
            groups.udp[quint16(c.ipPort)].append(number);
            break;
        case ZuvivCOM::LinkTcpClient:
            groups.tcpClient[c.ipAddress + QLatin1Char(':') + QString::number(quint16(c.ipPort))]
                .append(pku);
            break;
        case ZuvivCOM::LinkTcpServerPerPeer:
            groups.tcpPeer[quint16(c.ipPort)].append(number);
            break;
        case ZuvivCOM::LinkTcpServerAnyPeer:
            groups.tcpServer[quint16(c.ipPort)].append(pku);
            break;
        default: // served to clients, polled by nobody
            break;
        }
        consoles.insert(number, pku);
        qInfo("[ZuvivMain] Пульт %d: %s, %s", int(number), qUtf8Printable(fileName),
              qUtf8Printable(linkText(c)));
    }
}

ZuvivPKU *ZuvivMain::loadConsole(const QString &fileName, quint8 number)
{
    auto *pku = new ZuvivPKU;
    if (number == quint8(opts.pkuSKUD))
        pku->keyFlag = 1;
    if (!pku->loadConfig(fileName) || pku->configSize <= 0 || !loadPaswd(*pku, pwdPath(number))) {
        delete pku;
        return nullptr;
    }
    const QString adcFolder = QStringLiteral("%1/%2/P%3")
                                  .arg(programFolder(), pathADC)
                                  .arg(number, 3, 10, QLatin1Char('0'));
    if (!folderWritable(ZuvivEvent::journalDir(number)) || !folderWritable(adcFolder)) {
        delete pku;
        return nullptr;
    }
    pku->openBase(number);
    pku->onlyShInPart = opts.onlyShInPart ? 1 : 0;
    pku->missLimit = quint8(opts.nonResponse);
    pku->missedAnswers = pku->missLimit;
    pku->hysteresisADC = quint8(opts.hysteresisADC);
    const QString notes = notesPath(number);
    if (QFileInfo::exists(notes))
        loadNotes(pku->notes, notes);
    return pku;
}

void ZuvivMain::startPollers(Groups &groups)
{
    auto start = [](ZuvivCOM *poller) {
        poller->running = true;
        poller->start();
    };
    auto serveKeys = [this](ZuvivCOM *poller, const QList<ZuvivPKU *> &list) {
        for (ZuvivPKU *pku : list) {
            if (pku->keyFlag)
                poller->keyService = &skd;
        }
    };
    auto byPeer = [this](const QList<quint8> &numbers) {
        QHash<QHostAddress, QList<ZuvivPKU *>> peers;
        for (quint8 number : numbers) {
            ZuvivPKU *pku = consoles.value(number);
            peers[QHostAddress(pku->config.ipAddress)].append(pku);
        }
        return peers;
    };
    auto consolesOf = [this](const QList<quint8> &numbers) {
        QList<ZuvivPKU *> list;
        for (quint8 number : numbers)
            list.append(consoles.value(number));
        return list;
    };

    for (auto it = groups.serial.cbegin(); it != groups.serial.cend(); ++it) {
        auto *poller = new ZuvivCOM;
        serveKeys(poller, it.value());
        poller->setPKU(it.value(), 0);
        poller->linkType = ZuvivCOM::LinkSerial;
        poller->portName = it.value().first()->config.comPort;
        poller->baudRate = it.value().first()->config.comSpeed;
        start(poller);
        serialPollers.insert(it.key(), poller);
    }
    for (auto it = groups.tcpClient.cbegin(); it != groups.tcpClient.cend(); ++it) {
        auto *poller = new ZuvivCOM;
        serveKeys(poller, it.value());
        poller->setPKU(it.value(), quint16(it.value().first()->config.ipPort));
        start(poller);
        tcpClientPollers.insert(it.key(), poller);
    }
    for (auto it = groups.tcpServer.cbegin(); it != groups.tcpServer.cend(); ++it) {
        auto *poller = new ZuvivCOM;
        serveKeys(poller, it.value());
        poller->setPKU(it.value(), quint16(it.value().first()->config.ipPort));
        start(poller);
        tcpServerPollers.insert(it.key(), poller);
    }
    for (auto it = groups.udp.cbegin(); it != groups.udp.cend(); ++it) {
        auto *poller = new ZuvivCOM;
        serveKeys(poller, consolesOf(it.value()));
        poller->addPKU(byPeer(it.value()), it.key());
        start(poller);
        udpPollers.insert(it.key(), poller);
    }
    for (auto it = groups.tcpPeer.cbegin(); it != groups.tcpPeer.cend(); ++it) {
        auto *poller = new ZuvivCOM;
        serveKeys(poller, consolesOf(it.value()));
        poller->addPKU(byPeer(it.value()), it.key());
        start(poller);
        tcpPeerPollers.insert(it.key(), poller);
    }
}

void ZuvivMain::startScriptThread()
{
    scriptThread = new QThread;
    script = new ScriptThread;
    script->moveToThread(scriptThread);
    connect(scriptThread, &QThread::started, script, &ScriptThread::process);
    connect(scriptThread, &QThread::finished, script, &QObject::deleteLater);
    // The thread itself is deleted by the destructor alone, its only owner.
    script->setConsoles(&consoles);
    scriptThread->start(QThread::InheritPriority);
}

void ZuvivMain::startRequestServer()
{
    server = new ZuvivServer(this);
    server->tcpWorker->listenAddress = QHostAddress(QHostAddress::AnyIPv4);
    server->tcpWorker->listenPort = quint16(opts.serverPort);
    server->webWorker->listenAddress = QHostAddress(QHostAddress::AnyIPv4);
    server->webWorker->port = quint16(opts.webPort);
    server->webWorker->tls = opts.webTls;
    server->webWorker->certificateFolder = programFolder() + QStringLiteral("/Certificates");
    server->start(&consoles, &skd);
}

ZuvivMain::~ZuvivMain()
{
    if (scriptThread) {
        // Interrupting the engines ends a script stuck in a loop within milliseconds; the
        // thread's own teardown cannot be terminated (ScriptThread), so termination only ends
        // a thread still busy outside its scripts' engines.
        script->interruptScripts();
        scriptThread->quit();
        if (scriptThread->wait(scriptStopWaitMs)) {
            // The script object went with the thread's deferred deletions; the thread's own
            // deletion would need an event loop that may not run again.
            delete scriptThread;
        } else {
            qCritical("[ZuvivMain] Поток скриптов не завершился за %d мс и будет прерван",
                      scriptStopWaitMs);
            // Ended before the consoles and the hub it may still be using go: a termination
            // takes effect at the thread's next cancellation point.
            scriptThread->terminate();
            scriptThread->wait();
            delete scriptThread;
        }
        script = nullptr;
        scriptThread = nullptr;
    }
    // The hub stops its listeners and logs its stop now, while the consoles still exist;
    // deleting it directly keeps the order whether or not an event loop runs after this.
    delete server;
    server = nullptr;

    const QList<QList<ZuvivCOM *>> pollers = {tcpPeerPollers.values(), udpPollers.values(),
                                              tcpServerPollers.values(), tcpClientPollers.values(),
                                              serialPollers.values()};
    // All pollers are told at once, so they wind down together and each delete below waits
    // only for what is left of its own loop; terminating stays the destructor's last resort.
    for (const QList<ZuvivCOM *> &list : pollers) {
        for (ZuvivCOM *poller : list)
            poller->running = false;
    }
    for (const QList<ZuvivCOM *> &list : pollers)
        qDeleteAll(list);

    tcpPeerPollers.clear();
    udpPollers.clear();
    tcpServerPollers.clear();
    tcpClientPollers.clear();
    serialPollers.clear();
    consoles.clear();
    // A start that gave up stopped nothing: the server that runs is another one.
    if (failure == 0)
        qInfo("[ZuvivMain] Сервер остановлен");
}
