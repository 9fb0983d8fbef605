// KeyToolFolder <folder> --port N: writes a key tool program folder for a trial run without
// controllers. Its settings choose the С2000-Ethernet converter at 127.0.0.2:N; its device list
// holds the two С2000-2 controllers at addresses 5 and 7; a few key holders and a level name
// are there to look at. "emulator/controllers.json" describes the line for
// `ConsoleEmulator --line --udp 127.0.0.2:N --head --config controllers.json`: both С2000-2
// (5 with firmware 1.20, 7 with 1.02) holding keys, and a Сигнал-20П at address 10.

#include "tests/support/keytoolfolderwriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

const char *controllersJson = R"({"consoles": [{"address": 1, "version": 205, "devices": [
  {"address": 5, "type": 16, "version": 120, "keyCapacity": 4096, "keys": [
    {"code": "3a00000012345601", "type": 0, "level": 1},
    {"code": "c100000abcdef002", "type": 3, "level": 2, "from": "2026-01-01", "to": "2026-12-31"},
    {"code": "5b0000000000a103", "type": 0, "level": 0}]},
  {"address": 7, "type": 16, "version": 102, "keyCapacity": 4096, "keys": [
    {"code": "3a00000012345601", "type": 0, "level": 2},
    {"code": "9d00000000777704", "type": 0, "level": 1}]},
  {"address": 10, "type": 2, "version": 203}]}]}
)";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Program folder."));
    parser.addOption({QStringLiteral("port"), QStringLiteral("UDP port of the converter."),
                      QStringLiteral("n"), QStringLiteral("40000")});
    parser.addHelpOption();
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "usage: KeyToolFolder <folder> [--port N]\n");
        return 2;
    }
    bool ok = false;
    const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(stderr, "--port needs a number from 1 to 65535\n");
        return 2;
    }
    const QString folder = QDir(parser.positionalArguments().constFirst()).absolutePath();

    KeyToolFolderWriter writer(folder);
    writer.setSetting(QStringLiteral("Options/portType"), 1);
    writer.setSetting(QStringLiteral("Options/ethIP1"), QStringLiteral("127.0.0.2"));
    writer.setSetting(QStringLiteral("Options/ethPort1"), port);
    writer.addDevice(5, 16, QStringLiteral("Проходная"));
    writer.addDevice(7, 16, QStringLiteral("Склад"));
    writer.addKeyHolder({"3a00000012345601", QStringLiteral("Иванов Иван Иванович"), QString(),
                         QStringLiteral("Охрана"), QStringLiteral("Начальник смены"),
                         QStringLiteral("101")});
    writer.addKeyHolder({"c100000abcdef002", QStringLiteral("Петрова Анна Сергеевна"),
                         QStringLiteral("временный пропуск"), QStringLiteral("Склад"), QString(),
                         QStringLiteral("102")});
    writer.addKeyHolder({"9d00000000777704", QStringLiteral("Сидоров Пётр"), QString(), QString(),
                         QStringLiteral("Водитель"), QString()});
    writer.setLevel(3, QStringLiteral("Склад, днём"));
    if (!writer.writeAll()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(folder));
        return 1;
    }
    QDir().mkpath(folder + QStringLiteral("/emulator"));
    QFile json(folder + QStringLiteral("/emulator/controllers.json"));
    if (!json.open(QIODevice::WriteOnly) || json.write(controllersJson) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(json.fileName()));
        return 1;
    }
    return 0;
}
