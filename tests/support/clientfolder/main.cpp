// ClientFolder --workstation-id
//     Prints the identifier this machine's operator program logs in with.
// ClientFolder FOLDER --port PORT --dictionaries DIR [--password TEXT]
//     Writes an operator program's folder: server 1 on loopback PORT with the workstation
//     password's digest, two generated sounds (alarms and the lost-link sound), and an autorun
//     script that writes a line when it starts.

#include "client/link/linkidentity.h"
#include "tests/support/clientfolderwriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

// Returns 0 on success, 1 when the folder cannot be written and 2 for unusable arguments. Standard
// output carries just the result, the identifier or the absolute folder; complaints go to stderr.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("program folder"));
    parser.addOption({QStringLiteral("workstation-id"),
                      QStringLiteral("print this machine's workstation identifier")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("server TCP port"),
                      QStringLiteral("port"), QStringLiteral("54321")});
    parser.addOption({QStringLiteral("dictionaries"), QStringLiteral("folder of Events.bin"),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("password"), QStringLiteral("workstation password"),
                      QStringLiteral("text"), QStringLiteral("arm-password")});
    parser.addHelpOption();
    // process() ends the program itself for --help, an unknown option or an option without its
    // value, so the code below sees only well-formed options.
    parser.process(app);

    // Handled before the argument check because this mode needs neither a folder nor a port.
    if (parser.isSet(QStringLiteral("workstation-id"))) {
        std::printf("%s\n", qPrintable(idToHex(workstationId())));
        return 0;
    }
    bool ok = false;
    // ok turns false for text that is no number. The range check must come before the cast to
    // quint16 below, which would turn 65537 into 1.
    const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
    if (parser.positionalArguments().size() != 1 || !ok || port == 0 || port > 65535 ||
        !parser.isSet(QStringLiteral("dictionaries"))) {
        std::fprintf(stderr,
                     "ClientFolder FOLDER --port PORT --dictionaries DIR [--password TEXT]\n"
                     "ClientFolder --workstation-id\n");
        return 2;
    }
    const QString folder = QDir(parser.positionalArguments().first()).absolutePath();
    ClientFolderWriter writer(folder);
    // server, wav and sound only record what is wanted, and writeAll puts it on disk; reasons and
    // measures write their files at once.
    writer.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), quint16(port),
                  parser.value(QStringLiteral("password")));
    // At 8000 one-byte samples a second these become 3200 and 6400 samples.
    writer.wav(QStringLiteral("alarm.wav"), 400).wav(QStringLiteral("disconnect.wav"), 800);
    writer.sound(0, QStringLiteral("disconnect.wav"));
    writer.reasons({QStringLiteral("Ложная тревога"), QStringLiteral("Проверка"),
                    QStringLiteral("Проникновение")});
    writer.measures({QStringLiteral("Вызван наряд"), QStringLiteral("Проверено на месте")});
    const QByteArray autorun = "// Runs when the operator program builds its links.\n"
                               "armMorv.writeLog('Пример: сценарий автозапуска работает');\n";
    // writeAll runs first, and the script is written only if it succeeded. writeFile makes the
    // script's folders itself.
    if (!writer.writeAll(parser.value(QStringLiteral("dictionaries"))) ||
        !writer.writeFile(QStringLiteral("Scripts/ScriptsClientAutoRun/sample.js"), autorun)) {
        std::fprintf(stderr, "ClientFolder: cannot write %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("%s\n", qPrintable(folder));
    return 0;
}
