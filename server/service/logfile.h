#pragma once

#include <QFile>
#include <QString>

// A component's own text log in the log folder ("Connections.log", "script.log", ...). Lines
// are "[dd.MM.yy, hh:mm:ss] text"; past the owner's limit the file becomes "<name>.bak" and a
// new one is begun. Takes no lock: an owner writing from several threads serialises calls.
class LogFile : public QFile
{
    Q_OBJECT

public:
    explicit LogFile(qint32 limit, QObject *parent = nullptr);

    // Opens "<logPath()>/<fileName>" for appending, creating the folder; nothing when already
    // open. A failure leaves the object closed and every write ignored.
    void open(const QString &fileName);
    using QFile::open;

    // Writes the text simplified to one line, with the date-and-time stamp unless stamp is
    // false (the logs that scripts open).
    void write(const QString &text, bool stamp = true);

    qint32 limit;

private:
    void rotate();
};
