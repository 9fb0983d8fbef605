// Every log call of the server that can name a client (its address, its user) goes through the
// clients' budget (ClientLog): the test reads the server's sources, finds every log call, and
// fails on one that names a client and writes straight to a log. It also lists the budgeted
// calls and checks that the known client lines are among them, so that the scan is seen to
// find what it must.

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QtTest>

#ifndef MORV_SOURCE_DIR
#define MORV_SOURCE_DIR ""
#endif

namespace {

struct Call
{
    QString file;
    int line = 0;
    QString callee;
    QString text; // the whole call, arguments included
};

// From the opening parenthesis at `open`, the text up to its matching one (string and
// character literals skipped).
QString callText(const QString &source, qsizetype open)
{
    int depth = 0;
    for (qsizetype i = open; i < source.size(); ++i) {
        const QChar c = source.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            for (++i; i < source.size() && source.at(i) != c; ++i) {
                if (source.at(i) == QLatin1Char('\\'))
                    ++i;
            }
            continue;
        }
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && --depth == 0)
            return source.mid(open, i - open + 1);
    }
    return source.mid(open);
}

QList<Call> callsIn(const QString &file, const QString &source, const QRegularExpression &re)
{
    QList<Call> out;
    QRegularExpressionMatchIterator it = re.globalMatch(source);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        Call c;
        c.file = file;
        c.line = int(source.left(m.capturedStart()).count(QLatin1Char('\n'))) + 1;
        c.callee = m.captured(1);
        c.text = callText(source, m.capturedEnd() - 1);
        // A local text the call writes ("line" and the like) is named by what built it.
        const QString before = source.mid(qMax<qsizetype>(0, m.capturedStart() - 3000),
                                          qMin<qsizetype>(3000, m.capturedStart()));
        static const QRegularExpression word(QStringLiteral("\\b([a-z]\\w*)\\b"));
        QRegularExpressionMatchIterator w = word.globalMatch(c.text);
        while (w.hasNext()) {
            const QString name = w.next().captured(1);
            const QRegularExpression definition(
                QStringLiteral("\\b(?:QString|QByteArray|auto)\\s+%1\\s*=([^;]*);").arg(name));
            QRegularExpressionMatchIterator d = definition.globalMatch(before);
            QString last;
            while (d.hasNext())
                last = d.next().captured(1);
            if (!last.isEmpty())
                c.text += QLatin1Char(' ') + last;
        }
        out.append(c);
    }
    return out;
}

// The text constants of a file ("const QString textX = QStringLiteral(...)") with their texts.
QHash<QString, QString> textConstants(const QString &source)
{
    static const QRegularExpression re(QStringLiteral(
        "const QString (\\w+)\\s*=\\s*QStringLiteral\\(\\s*((?:\"[^\"]*\"\\s*)+)\\)"));
    QHash<QString, QString> out;
    QRegularExpressionMatchIterator it = re.globalMatch(source);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.insert(m.captured(1), m.captured(2));
    }
    return out;
}

// The call with the texts of the constants it uses put in.
QString expanded(const Call &c, const QHash<QString, QString> &constants)
{
    QString text = c.text;
    for (auto it = constants.cbegin(); it != constants.cend(); ++it) {
        if (text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(it.key()))))
            text += QLatin1Char(' ') + it.value();
    }
    return text;
}

// What names a client in a log line: its address or its user.
bool namesClient(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        "\\bIP\\b|\\bpeer\\w*|[Aa]ddress|\\bwho\\b|\\buid\\b|socketDescriptor|<%1>"));
    return re.match(text).hasMatch();
}

// Raw log calls that name an address that is not a client's: the consoles' own device servers
// and lines the server itself chose, each with why.
const QList<QPair<QString, QString>> notClients = {
    // The poller's outgoing connection to a console's device server: the server's own peer.
    {QStringLiteral("Ошибка при установлении TCP подключения"), QStringLiteral("console link")},
};

} // namespace

class TestClientLogCalls : public QObject
{
    Q_OBJECT

private slots:
    void noLogCallNamesAClientOutsideTheBudget();
};

void TestClientLogCalls::noLogCallNamesAClientOutsideTheBudget()
{
    // Another tree may be read instead (MORV_SCAN_ROOT), to see what the scan finds there.
    const QString root = qEnvironmentVariable("MORV_SCAN_ROOT", QStringLiteral(MORV_SOURCE_DIR));
    QVERIFY(QFile::exists(root + QStringLiteral("/server/requests/tcpserver.cpp")));

    // Writes that reach a log directly: the message handler's calls and the log files' writes.
    static const QRegularExpression raw(QStringLiteral(
        "\\b(q(?:Critical|Info|Warning|Fatal|Debug)|logConnection|logWeb|(?:\\w*[Ll]og)\\.write|"
        "log\\.write)\\s*\\("));
    // The budget's entry points.
    static const QRegularExpression budgeted(
        QStringLiteral("\\b(clientlog::critical|clientlog::info|log(?:Connection|Web|Critical)Of|"
                       "(?:connectionClients|webClients|clientLines)\\.write)\\s*\\("));

    QStringList bypasses;
    QList<Call> inBudget;
    QStringList budgetedTexts;
    int rawCalls = 0;
    QDirIterator files(root + QStringLiteral("/server"),
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString name = path.mid(root.size() + 1);
        // The budget itself writes what it admitted.
        if (name == QLatin1String("server/service/clientlog.cpp"))
            continue;
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(f.readAll());
        const QHash<QString, QString> constants = textConstants(source);
        for (const Call &c : callsIn(name, source, raw)) {
            ++rawCalls;
            const QString text = expanded(c, constants);
            if (!namesClient(text))
                continue;
            const bool excepted =
                std::any_of(notClients.cbegin(), notClients.cend(),
                            [&](const auto &e) { return text.contains(e.first); });
            if (!excepted)
                bypasses.append(QStringLiteral("%1:%2: %3").arg(c.file).arg(c.line).arg(c.text));
        }
        for (const Call &c : callsIn(name, source, budgeted)) {
            // The declarations and definitions of the entry points, and the log objects'
            // other uses, are no lines.
            if (c.text.contains(QLatin1String("const QString &line")) ||
                c.text == QLatin1String("()"))
                continue;
            inBudget.append(c);
            budgetedTexts.append(expanded(c, constants));
        }
    }
    for (const QString &b : std::as_const(bypasses))
        qInfo("not through the budget: %s", qUtf8Printable(b));
    QVERIFY2(bypasses.isEmpty(), qPrintable(QStringLiteral("%1 log calls name a client outside "
                                                           "the budget")
                                                .arg(bypasses.size())));

    for (const Call &c : std::as_const(inBudget))
        qInfo("%s:%d %s", qUtf8Printable(c.file), c.line, qUtf8Printable(c.callee));
    qInfo("%d log calls read, %lld through the clients' budget", rawCalls, qint64(inBudget.size()));
    // The lines that clients are known to cause are all among them.
    const QStringList known = {
        QStringLiteral("[TcpServer] Bad magic bytes, IP:"),
        QStringLiteral("[TcpServer] Bad data, IP:"),
        QStringLiteral("[TcpServer] Frame too large, IP:"),
        QStringLiteral("[TcpServer] Socket error:"),
        QStringLiteral("[TcpServer] Too much unsent data, IP:"),
        QStringLiteral("[TcpServer] Client does not read, IP:"),
        QStringLiteral("[TcpServer] Bad keep alive, IP:"),
        QStringLiteral("[TcpServer] Too much waiting input, IP:"),
        QStringLiteral("[WebSocket] Too many requests, IP:"),
        QStringLiteral("[WebSocket] Too much waiting input, IP:"),
        QStringLiteral("[WebSocket] Client does not read, IP:"),
        QStringLiteral("[WebSocket] Too much unsent data, IP:"),
        QStringLiteral("[WebServer::sslErrors]"),
        QStringLiteral("[03] Сработала защита от DoS атаки"),
        QStringLiteral("[04] Попытка"),
        QStringLiteral("[05] Отключение"),
        QStringLiteral("[06] Ошибка!"),
        QStringLiteral("[07] Не верный пароль"),
        QStringLiteral("[08] АРМ не идентифицирован"),
        QStringLiteral("[09] Подключение"),
        QStringLiteral("[10] Адрес заблокирован"),
        QStringLiteral("[ZuvivServer::readyRead]"),
        QStringLiteral("[ZuvivCOM] Новое подключение к TCP порту"),
        QStringLiteral("Подключение отклонено:"),
        QStringLiteral("Подключение установлено:"),
        QStringLiteral("Данные повреждены:"),
        QStringLiteral("Отключение:"),
    };
    for (const QString &k : known) {
        const bool found = std::any_of(budgetedTexts.cbegin(), budgetedTexts.cend(),
                                       [&](const QString &t) { return t.contains(k); });
        QVERIFY2(found, qPrintable(k));
    }
}

QTEST_GUILESS_MAIN(TestClientLogCalls)
#include "tst_clientlogcalls.moc"
