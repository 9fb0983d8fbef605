// The desktop's autostart entry of the operator program, in a configuration folder of the test's
// own (XDG_CONFIG_HOME points into a temporary folder).

#include "client/app/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The desktop-entry reading of an Exec value holding one quoted argument: the string escapes
// first, then the quoting, then "%%" as the field code of a literal "%".
QString readExecArgument(const QString &value)
{
    // First pass, undoing the string escapes of the whole value. A "$" in the path stands in the
    // file as \\$: this pass leaves \$, and the second pass leaves $. A backslash in the path
    // needs four in the file, which become two and then one.
    QString unescaped;
    for (int i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end is copied as it is; the value then does not end with a
        // quote and is reported as not quoted.
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            if (next == QLatin1Char('s'))
                unescaped += QLatin1Char(' ');
            else if (next == QLatin1Char('n'))
                unescaped += QLatin1Char('\n');
            else if (next == QLatin1Char('t'))
                unescaped += QLatin1Char('\t');
            else if (next == QLatin1Char('r'))
                unescaped += QLatin1Char('\r');
            else if (next == QLatin1Char('\\'))
                unescaped += QLatin1Char('\\');
            else
                return QStringLiteral("<bad string escape>");
            continue;
        }
        unescaped += value[i];
    }
    // The size check matters for a value of one quote, which both starts and ends with it and
    // would otherwise read as an empty argument.
    if (unescaped.size() < 2 || !unescaped.startsWith(QLatin1Char('"')) ||
        !unescaped.endsWith(QLatin1Char('"')))
        return QStringLiteral("<not quoted>");
    QString argument;
    const QString inner = unescaped.mid(1, unescaped.size() - 2);
    for (int i = 0; i < inner.size(); ++i) {
        const QChar c = inner[i];
        if (c == QLatin1Char('\\')) {
            // Inside the quotes a backslash may stand only before one of these four characters; a
            // backslash as the last character has nothing to escape.
            if (i + 1 >= inner.size() || !QStringLiteral("\"`$\\").contains(inner[i + 1]))
                return QStringLiteral("<bad quoting>");
            argument += inner[++i];
        } else if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')) {
            return QStringLiteral("<reserved character unescaped>");
        } else if (c == QLatin1Char('%')) {
            // The path part 100%f has to be written 100%%f; a single % would be taken as the start
            // of a field code such as %f.
            if (i + 1 >= inner.size() || inner[i + 1] != QLatin1Char('%'))
                return QStringLiteral("<field code>");
            argument += QLatin1Char('%');
            ++i;
        } else {
            argument += c;
        }
    }
    return argument;
}

// A file that does not open gives an empty list, and one without a final line feed gives a single
// marker line, so either fails the callers' comparisons with ten lines.
QStringList entryLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    if (!text.endsWith('\n'))
        return {QStringLiteral("<last line without its line feed>")};
    // The final line feed is cut off before splitting, else the list would end with an empty extra
    // item: "a\nb\n" gives two lines, not three.
    return QString::fromUtf8(text.chopped(1)).split(QLatin1Char('\n'));
}

} // namespace

// Qt Test runs init() before and cleanup() after every test slot and every data row, so no entry
// written by one test is seen by the next.
class TestAutoStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void entryLiesInTheConfigurationFolder();
    void writesTheTenLinesInAMissingFolderWithMode0711();
    void execLineReadsBackToTheProgramPath_data();
    void execLineReadsBackToTheProgramPath();
    void removingTakesTheEntryAway();
    void folderThatCannotBeMadeWritesNothing();
    void entryThatCannotBeWrittenWholeIsRemoved();
    void rewritingReplacesAnOlderEntry();

private:
    std::unique_ptr<QTemporaryDir> config;
    // Value of the variable before the test, put back by cleanup() even when a test has pointed it
    // elsewhere.
    QByteArray savedConfigHome;
};

void TestAutoStart::init()
{
    config = std::make_unique<QTemporaryDir>();
    QVERIFY(config->isValid());
    savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
}

void TestAutoStart::cleanup()
{
    // An unset variable and an empty one both read as empty here; the XDG rules treat the two
    // alike, so unsetting serves both.
    if (savedConfigHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    config.reset();
}

void TestAutoStart::entryLiesInTheConfigurationFolder()
{
    const QString program = QStringLiteral("/opt/morv/ClientMorv");
    QCOMPARE(autoStartFolder(), config->filePath(QStringLiteral("autostart")));
    QCOMPARE(autoStartEntryPath(program),
             config->filePath(QStringLiteral("autostart/ClientMorv.desktop")));
    QVERIFY(!autoStartExists(program));
    // Asking makes nothing.
    QVERIFY(!QFileInfo::exists(autoStartFolder()));
}

void TestAutoStart::writesTheTenLinesInAMissingFolderWithMode0711()
{
    // The configuration folder itself is missing too: every parent is made.
    const QString home = config->filePath(QStringLiteral("deeper/config"));
    qputenv("XDG_CONFIG_HOME", home.toUtf8());
    const QString program = QStringLiteral("/opt/morv/ClientMorv");
    QVERIFY(writeAutoStart(program));
    const QString entry = home + QStringLiteral("/autostart/ClientMorv.desktop");
    QVERIFY(autoStartExists(program));
    // Compared as a whole list, so the order and the number of lines count as well as their text.
    const QStringList expected = {
        "[Desktop Entry]",           "Hidden=false",
        "NoDisplay=false",           "Terminal=false",
        "Type=Application",          "StartupNotify=true",
        "X-KDE-SubstituteUID=false", "X-GNOME-Autostart-enabled=true",
        "Name=ClientMorv",           "Exec=\"/opt/morv/ClientMorv\"",
    };
    QCOMPARE(entryLines(entry), expected);
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(entry).constData(), &info), 0);
    // The mask drops the file type bits but keeps set-user-ID, set-group-ID and sticky, which must
    // therefore be clear too.
    QCOMPARE(info.st_mode & 07777, mode_t(0711));
}

// Each row holds characters that need a different treatment in the Exec line: quoting escapes, a
// backslash that passes both levels, a doubled percent sign, and control characters with string
// escapes of their own.
void TestAutoStart::execLineReadsBackToTheProgramPath_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("blank and dollar") << QStringLiteral("/home/оператор/АРМ Морв/$bin/ClientMorv");
    QTest::newRow("double quote and backtick") << QStringLiteral("/srv/a\"b`c/ClientMorv");
    QTest::newRow("backslash") << QStringLiteral("/srv/back\\slash/ClientMorv");
    QTest::newRow("percent") << QStringLiteral("/srv/100%f/ClientMorv");
    QTest::newRow("tab and line feed") << QStringLiteral("/srv/a\tb\nc/ClientMorv");
}

void TestAutoStart::execLineReadsBackToTheProgramPath()
{
    QFETCH(QString, program);
    QVERIFY(writeAutoStart(program));
    const QStringList lines = entryLines(autoStartEntryPath(program));
    // Checked before any line is indexed. It also catches a line feed of the path written raw,
    // which would split the Exec line and give eleven lines.
    QCOMPARE(lines.size(), 10);
    QVERIFY(lines.at(9).startsWith(QStringLiteral("Exec=")));
    // The five characters dropped are "Exec=".
    QCOMPARE(readExecArgument(lines.at(9).mid(5)), program);
    QVERIFY(lines.at(8).startsWith(QStringLiteral("Name=ClientMorv")));
}

void TestAutoStart::removingTakesTheEntryAway()
{
    const QString program = QStringLiteral("/opt/morv/ClientMorv");
    QVERIFY(removeAutoStart(program)); // none there: nothing to do
    QVERIFY(writeAutoStart(program));
    QVERIFY(autoStartExists(program));
    QVERIFY(removeAutoStart(program));
    QVERIFY(!autoStartExists(program));
    // Removal takes only the entry; the folder stays.
    QVERIFY(QFileInfo(autoStartFolder()).isDir());
}

void TestAutoStart::folderThatCannotBeMadeWritesNothing()
{
    // A file where the folder should be: no folder can be made, whoever runs the test.
    QFile blocker(config->filePath(QStringLiteral("autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString program = QStringLiteral("/opt/morv/ClientMorv");
    QVERIFY(!writeAutoStart(program));
    QVERIFY(!autoStartExists(program));
}

void TestAutoStart::entryThatCannotBeWrittenWholeIsRemoved()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("needs /dev/full");
    // The entry's name leads to a device that takes no byte.
    QVERIFY(QDir().mkpath(autoStartFolder()));
    const QString program = QStringLiteral("/opt/morv/ClientMorv");
    // Opening the entry for writing follows the link, and the device then answers every write with
    // "no space left". With buffered output that error may show only when the data is flushed.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), autoStartEntryPath(program)));
    QVERIFY(!writeAutoStart(program));
    // Looks at the link itself: a plain existence check would follow it to the device, which
    // exists either way.
    QVERIFY(!QFileInfo(autoStartEntryPath(program)).isSymLink());
    QVERIFY(!autoStartExists(program));
}

void TestAutoStart::rewritingReplacesAnOlderEntry()
{
    const QString program = QStringLiteral("/opt/morv/ClientMorv");
    QVERIFY(QDir().mkpath(autoStartFolder()));
    QFile old(autoStartEntryPath(program));
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Longer than the new entry, so that a rewrite without truncation would leave a tail of x with
    // no line feed at the end; entryLines() would then return its one marker line instead of ten.
    old.write(QByteArray(4096, 'x'));
    old.close();
    QVERIFY(writeAutoStart(program));
    QCOMPARE(entryLines(autoStartEntryPath(program)).size(), 10);
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAutoStart)
#include "tst_autostart.moc"
