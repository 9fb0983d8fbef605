// ConsoleEmulator: С2000М consoles (and the devices behind them) on one line, answering a
// server in computer mode.
//
// Transport (one of):
//   --pty [--link PATH]        new pseudo-terminal; its slave path is the first line printed;
//                              --link: also a symlink PATH to it (replacing an older symlink,
//                              removed at exit), so a restarted emulator keeps the server's path
//   --device PATH [--baud N]   an existing tty (raw, default 9600)
//   --udp ADDR:PORT [--head] [--peer ADDR:PORT]
//                              UDP sent to ADDR:PORT (use 127.0.0.2 and the server's port),
//                              taken through a raw socket (root) so the port stays the
//                              program's alone;
//                              --head: С2000-Ethernet converter head on every datagram;
//                              --peer: serve that sender only (answers go to the sender)
//   --tcp-client HOST:PORT [--bind ADDR]
//                              connect to a listening server (port types 4, 5), from ADDR if
//                              given; connects again one second after a loss
//   --tcp-server PORT [--listen ADDR]
//                              serial device server for a connecting server (port type 3),
//                              on ADDR (default 127.0.0.1)
// Site:
//   --config FILE              consoles and devices, JSON (format in emulatorformats.h);
//                              default: console 1, version 205, no devices
//   --script FILE              steps: events, waits, silences, busy, corrupt ... (same header)
//   --stdin                    also read script lines from standard input while running, each
//                              appended to the running script as it arrives (a test plays an
//                              event at the moment it chooses); a bad line goes to standard error
//   --verbose                  also print "CMD <console> <hex data>" per command received
//   --line                     no console: the devices of the first console of --config form
//                              a bare Orion line answering device frames (the key tool's
//                              controllers); with --verbose "REQ <hex frame>" per request
//   --lose-every N             with --line: every Nth answer is lost (the request carried out)
//   --corrupt-every M          with --line: every Mth answer has a broken checksum
//   --silent-after-writes N    with --line: nothing answers once N key records were written
//
// Output: the first line is the pty's slave path, or "READY" for the other transports; then
// "ACK <console> <hex record>" for every event record the server acknowledged, one line each,
// flushed at once. SIGTERM and SIGINT end the program cleanly (exit code 0). Bad options or
// files: a message on standard error and exit code 2; a transport that does not open: 3.

#include "tests/support/emulator/consolesite.h"
#include "tests/support/emulator/controllerline.h"
#include "tests/support/emulator/emulatorformats.h"
#include "tests/support/emulator/emulatorlink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

void printLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(const QString &text, int code)
{
    std::fprintf(stderr, "ConsoleEmulator: %s\n", qPrintable(text));
    return code;
}

bool splitHostPort(const QString &text, QString *host, quint16 *port)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint p = colon > 0 ? text.mid(colon + 1).toUInt(&ok) : 0;
    if (!ok || p > 65535)
        return false;
    *host = text.left(colon);
    *port = quint16(p);
    return true;
}

bool readFile(const QString &path, QByteArray *out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *out = file.readAll();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ConsoleEmulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("С2000М console emulator"));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("pty"), QStringLiteral("Create a pseudo-terminal pair.")},
        {QStringLiteral("link"), QStringLiteral("Symlink to the pty's slave."),
         QStringLiteral("path")},
        {QStringLiteral("device"), QStringLiteral("Open a tty."), QStringLiteral("path")},
        {QStringLiteral("baud"), QStringLiteral("Speed of --device."), QStringLiteral("n"),
         QStringLiteral("9600")},
        {QStringLiteral("udp"), QStringLiteral("Bind UDP."), QStringLiteral("addr:port")},
        {QStringLiteral("head"), QStringLiteral("Converter head on UDP datagrams.")},
        {QStringLiteral("peer"), QStringLiteral("Only this UDP sender."),
         QStringLiteral("addr:port")},
        {QStringLiteral("tcp-client"), QStringLiteral("Connect to a server."),
         QStringLiteral("host:port")},
        {QStringLiteral("bind"), QStringLiteral("Local address of --tcp-client."),
         QStringLiteral("addr")},
        {QStringLiteral("tcp-server"), QStringLiteral("Listen for a server."),
         QStringLiteral("port")},
        {QStringLiteral("listen"), QStringLiteral("Address of --tcp-server."),
         QStringLiteral("addr"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("config"), QStringLiteral("Site description (JSON)."),
         QStringLiteral("file")},
        {QStringLiteral("script"), QStringLiteral("Script of steps."), QStringLiteral("file")},
        {QStringLiteral("stdin"), QStringLiteral("Script lines from standard input.")},
        {QStringLiteral("verbose"), QStringLiteral("Print every command received.")},
        {QStringLiteral("line"), QStringLiteral("A bare line of controllers, no console.")},
        {QStringLiteral("lose-every"), QStringLiteral("Every Nth answer lost (--line)."),
         QStringLiteral("n")},
        {QStringLiteral("corrupt-every"), QStringLiteral("Every Mth answer damaged (--line)."),
         QStringLiteral("m")},
        {QStringLiteral("silent-after-writes"),
         QStringLiteral("Silent after N key record writes (--line)."), QStringLiteral("n")},
    });
    parser.process(app);

    ConsoleSite site;
    ControllerLine line;
    const bool bareLine = parser.isSet(QStringLiteral("line"));
    ControllerLine::Faults faults;
    const struct
    {
        const char *option;
        int *value;
        int least;
    } faultOptions[] = {{"lose-every", &faults.loseEvery, 1},
                        {"corrupt-every", &faults.corruptEvery, 1},
                        {"silent-after-writes", &faults.silentAfterWrites, 0}};
    for (const auto &fault : faultOptions) {
        const QString name = QString::fromLatin1(fault.option);
        if (!parser.isSet(name))
            continue;
        bool ok = false;
        const int value = parser.value(name).toInt(&ok);
        if (!ok || value < fault.least || !bareLine)
            return fail(
                QStringLiteral("--%1 needs --line and a number from %2").arg(name).arg(fault.least),
                2);
        *fault.value = value;
    }
    line.setFaults(faults);
    if (parser.isSet(QStringLiteral("config"))) {
        QByteArray json;
        if (!readFile(parser.value(QStringLiteral("config")), &json))
            return fail(
                QStringLiteral("cannot read %1").arg(parser.value(QStringLiteral("config"))), 2);
        QString error;
        const QList<EmuConsole> consoles = parseSiteDescription(json, &error);
        if (consoles.isEmpty())
            return fail(QStringLiteral("bad site description: %1").arg(error), 2);
        for (const EmuConsole &console : consoles)
            site.addConsole(console);
        for (const EmuDevice &device : consoles.first().devices)
            line.addDevice(device);
    } else {
        site.addConsole(EmuConsole{});
    }
    if (parser.isSet(QStringLiteral("script"))) {
        QByteArray text;
        if (!readFile(parser.value(QStringLiteral("script")), &text))
            return fail(
                QStringLiteral("cannot read %1").arg(parser.value(QStringLiteral("script"))), 2);
        QList<EmuStep> steps;
        QString error;
        if (!parseScript(QString::fromUtf8(text), &steps, &error))
            return fail(QStringLiteral("bad script: %1").arg(error), 2);
        site.setScript(steps);
        line.setScript(steps);
    }
    QObject::connect(&site, &ConsoleSite::eventAcknowledged, &site,
                     [](quint8 console, const QByteArray &record) {
                         printLine("ACK " + QByteArray::number(console) + ' ' + record.toHex());
                     });
    if (parser.isSet(QStringLiteral("verbose"))) {
        QObject::connect(&site, &ConsoleSite::commandReceived, &site,
                         [](const EmuCommand &command) {
                             printLine("CMD " + QByteArray::number(command.console) + ' ' +
                                       command.data.toHex());
                         });
        QObject::connect(&line, &ControllerLine::frameReceived, &line,
                         [](const EmuFrame &frame) { printLine("REQ " + frame.data.toHex()); });
    }

    EmulatorLink link(bareLine ? static_cast<EmulatorSite *>(&line) : &site);
    bool opened = false;
    QString host;
    quint16 port = 0;
    if (parser.isSet(QStringLiteral("pty"))) {
        opened = link.openPty();
    } else if (parser.isSet(QStringLiteral("device"))) {
        opened = link.openDevice(parser.value(QStringLiteral("device")),
                                 parser.value(QStringLiteral("baud")).toInt());
    } else if (parser.isSet(QStringLiteral("udp"))) {
        if (!splitHostPort(parser.value(QStringLiteral("udp")), &host, &port))
            return fail(QStringLiteral("--udp needs addr:port"), 2);
        QString peerHost;
        quint16 peerPort = 0;
        if (parser.isSet(QStringLiteral("peer")) &&
            !splitHostPort(parser.value(QStringLiteral("peer")), &peerHost, &peerPort))
            return fail(QStringLiteral("--peer needs addr:port"), 2);
        opened =
            link.openUdp(QHostAddress(host), port, parser.isSet(QStringLiteral("head")),
                         peerHost.isEmpty() ? QHostAddress() : QHostAddress(peerHost), peerPort);
    } else if (parser.isSet(QStringLiteral("tcp-client"))) {
        if (!splitHostPort(parser.value(QStringLiteral("tcp-client")), &host, &port))
            return fail(QStringLiteral("--tcp-client needs host:port"), 2);
        const QString bind = parser.value(QStringLiteral("bind"));
        opened = link.connectTcp(host, port, bind.isEmpty() ? QHostAddress() : QHostAddress(bind));
    } else if (parser.isSet(QStringLiteral("tcp-server"))) {
        bool ok = false;
        port = quint16(parser.value(QStringLiteral("tcp-server")).toUInt(&ok));
        if (!ok)
            return fail(QStringLiteral("--tcp-server needs a port"), 2);
        opened = link.listenTcp(QHostAddress(parser.value(QStringLiteral("listen"))), port);
    } else {
        return fail(QStringLiteral("no transport given (--pty, --device, --udp, --tcp-client, "
                                   "--tcp-server)"),
                    2);
    }
    if (!opened)
        return fail(QStringLiteral("cannot open the transport: %1").arg(link.errorString()), 3);

    const QString linkPath = parser.value(QStringLiteral("link"));
    if (parser.isSet(QStringLiteral("pty")) && !linkPath.isEmpty()) {
        // Only a symlink is replaced: a file of another kind at that path stays untouched.
        const QFileInfo existing(linkPath);
        if (existing.isSymLink())
            QFile::remove(linkPath);
        if (!QFile::link(link.slavePath(), linkPath))
            return fail(QStringLiteral("cannot create the link %1").arg(linkPath), 3);
    }

    std::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return fail(QStringLiteral("socketpair failed"), 3);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char c;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // Script lines from standard input, one step or more per line, for the addressed console.
    std::unique_ptr<QSocketNotifier> stdinNotifier;
    QByteArray stdinPending;
    // A "console" line addresses the lines after it, as in a script file.
    QString stdinConsole;
    if (parser.isSet(QStringLiteral("stdin")) && !bareLine) {
        stdinNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(stdinNotifier.get(), &QSocketNotifier::activated, &site, [&] {
            char buffer[4096];
            const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                stdinNotifier->setEnabled(false); // end of input: keep running
                return;
            }
            stdinPending.append(buffer, qsizetype(n));
            qsizetype end;
            while ((end = stdinPending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(stdinPending.left(end));
                stdinPending.remove(0, end + 1);
                if (line.simplified().startsWith(QLatin1String("console "), Qt::CaseInsensitive))
                    stdinConsole = line;
                QList<EmuStep> steps;
                QString error;
                if (!parseScript(stdinConsole + QLatin1Char('\n') + line, &steps, &error)) {
                    std::fprintf(stderr, "ConsoleEmulator: bad line: %s\n", qPrintable(error));
                    continue;
                }
                for (const EmuStep &step : std::as_const(steps))
                    site.addStep(step);
            }
        });
    }

    printLine(parser.isSet(QStringLiteral("pty")) ? link.slavePath().toLocal8Bit()
                                                  : QByteArray("READY"));
    const int code = app.exec();
    if (!linkPath.isEmpty() && QFileInfo(linkPath).symLinkTarget() == link.slavePath())
        QFile::remove(linkPath);
    link.close();
    return code;
}
