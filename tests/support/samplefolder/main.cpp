// SampleFolder: writes a small program folder for ServerMorv and the site of a console
// emulator that serves it, so the server can be watched at work:
//
//   SampleFolder FOLDER --port PORT --dictionaries DIR [--rounds N] [--client-port P]
//
// FOLDER/Base: config.ini and two С2000М consoles (1 and 2, line addresses 1 and 2) reached
// through one serial device server over TCP at 127.0.0.1:PORT; FOLDER/Data: the dictionaries
// copied from DIR; FOLDER/emulator/site.json and script.txt: the same two consoles for
//   ConsoleEmulator --tcp-server PORT --config site.json --script script.txt
// whose script raises alarms, arms and disarms zones every few seconds for N rounds.
// FOLDER/Base/armAccess.bin and operators.bin: workstation 1 "Пост охраны" (identifier
// "sample-arm", password "arm-password", consoles 1 and 2) and operator 1 "Дежурный"
// (password "operator", every right); the client port is P (default 54321).

#include "tests/support/accesswriter.h"
#include "tests/support/fixturewriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

ConsoleFixture sampleConsole(quint16 number, quint16 port, const QString &place)
{
    ConsoleFixture console(number);
    console.tcpClient(port)
        .address(quint8(number))
        .description(QStringLiteral("Пульт %1 (%2)").arg(number).arg(place))
        .device(1, 4, 210, QStringLiteral("С2000-4 %1").arg(place), 1)
        .zone(1, 1, QStringLiteral("%1: дверь").arg(place), 1)
        .zone(1, 2, QStringLiteral("%1: окно").arg(place), 1)
        .relay(1, 1, QStringLiteral("%1: сирена").arg(place))
        .partition(1, place)
        .user(1, QStringLiteral("Иванов И. И."));
    return console;
}

QByteArray siteJson()
{
    return R"({"consoles": [
  {"address": 1, "version": 205, "partitions": {"1": [257, 258]},
   "devices": [{"address": 1, "type": 4, "version": 210, "state": [24],
                "zones": {"1": 24, "2": 24}, "relays": {"1": 0}}]},
  {"address": 2, "version": 205, "partitions": {"1": [257, 258]},
   "devices": [{"address": 1, "type": 4, "version": 210, "state": [24],
                "zones": {"1": 24, "2": 24}, "relays": {"1": 0}}]}
]}
)";
}

// Alarm in zone 1, restore and re-arm, then a disarm and arm of zone 2 by user 1, alternating
// between the two consoles.
QByteArray script(int rounds)
{
    QByteArray text = "# Sample site: events every few seconds on both consoles.\nwait 3000\n";
    for (int i = 0; i < rounds; ++i) {
        const QByteArray console = (i % 2) ? "2" : "1";
        text += "console " + console + "\n";
        text += "event dev=1 code=3 unit=1 other1=257\n";
        text += "wait 2000\n";
        text += "event dev=1 code=24 unit=1 other1=257\n";
        text += "wait 2000\n";
        text += "event dev=1 code=109 unit=2 other1=258 other2=1\n";
        text += "wait 2000\n";
        text += "event dev=1 code=24 unit=2 other1=258 other2=1\n";
        text += "wait 2000\n";
    }
    return text;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("program folder"));
    parser.addOption(
        {QStringLiteral("port"), QStringLiteral("emulator TCP port"), QStringLiteral("port")});
    parser.addOption({QStringLiteral("dictionaries"), QStringLiteral("folder of Events.bin"),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("script rounds"),
                      QStringLiteral("n"), QStringLiteral("1000")});
    parser.addOption({QStringLiteral("client-port"), QStringLiteral("client TCP port"),
                      QStringLiteral("port"), QStringLiteral("54321")});
    parser.addOption({QStringLiteral("web-port"), QStringLiteral("WebSocket port"),
                      QStringLiteral("port"), QStringLiteral("54322")});
    parser.addOption({QStringLiteral("workstation-id"),
                      QStringLiteral("also registers this identifier as workstation 2"),
                      QStringLiteral("id")});
    parser.addHelpOption();
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
    if (parser.positionalArguments().size() != 1 || !ok || port == 0 || port > 65535 ||
        !parser.isSet(QStringLiteral("dictionaries"))) {
        std::fprintf(stderr, "SampleFolder FOLDER --port PORT --dictionaries DIR [--rounds N]\n");
        return 2;
    }
    const QString folder = QDir(parser.positionalArguments().first()).absolutePath();
    FixtureWriter writer(folder);
    writer.setOption(QStringLiteral("pkuSKUD"), 1);
    writer.setOption(QStringLiteral("serverPort"),
                     parser.value(QStringLiteral("client-port")).toUInt());
    writer.setOption(QStringLiteral("webPort"), parser.value(QStringLiteral("web-port")).toUInt());
    const QList<ConsoleFixture> consoles = {
        sampleConsole(1, quint16(port), QStringLiteral("Склад")),
        sampleConsole(2, quint16(port), QStringLiteral("Офис"))};
    if (!writer.writeAll(consoles, parser.value(QStringLiteral("dictionaries")))) {
        std::fprintf(stderr, "SampleFolder: cannot write %s\n", qPrintable(folder));
        return 1;
    }
    // A server script: one line in "script.log" for every zone change.
    const QByteArray sampleScript =
        "// Writes every zone change of every console to script.log.\n"
        "armMorv.signalUpdateSh.connect(function(numPKU, fsh) {\n"
        "    armMorv.writeLog('Пульт ' + numPKU + ', зона ' + (fsh >> 8) + '/' + (fsh & 255) +\n"
        "                     ': ' + armMorv.convertStateToDescript(armMorv.getShState(numPKU, "
        "fsh)));\n"
        "});\n";
    const QString scripts = folder + QStringLiteral("/Scripts/ScriptsServer");
    if (!QDir().mkpath(scripts) || !writeFile(scripts + "/sample.js", sampleScript)) {
        std::fprintf(stderr, "SampleFolder: cannot write %s\n", qPrintable(scripts));
        return 1;
    }
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост охраны"))
        .byIdentifier(QStringLiteral("sample-arm"))
        .password(QStringLiteral("arm-password"))
        .consoles({1, 2});
    // The operator program on this machine (its identifier from ClientFolder --workstation-id).
    if (parser.isSet(QStringLiteral("workstation-id")))
        access.workstation(2, QStringLiteral("Этот компьютер"))
            .byIdentifier(parser.value(QStringLiteral("workstation-id")))
            .password(QStringLiteral("arm-password"))
            .consoles({1, 2});
    access.op(1, QStringLiteral("Дежурный")).password(QStringLiteral("operator")).profile(1);
    if (!access.writeAll(folder)) {
        std::fprintf(stderr, "SampleFolder: cannot write the access files of %s\n",
                     qPrintable(folder));
        return 1;
    }
    const QString emulator = folder + QStringLiteral("/emulator");
    const int rounds = qMax(1, parser.value(QStringLiteral("rounds")).toInt());
    if (!QDir().mkpath(emulator) || !writeFile(emulator + "/site.json", siteJson()) ||
        !writeFile(emulator + "/script.txt", script(rounds))) {
        std::fprintf(stderr, "SampleFolder: cannot write %s\n", qPrintable(emulator));
        return 1;
    }
    std::printf("%s\n", qPrintable(folder));
    return 0;
}
