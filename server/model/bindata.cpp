#include "server/model/bindata.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>

namespace {

QMap<quint8, quint8> knownTypeVersions()
{
    QMap<quint8, quint8> table;
    for (quint8 type : {0x01, 0x02, 0x03, 0x80, 0x81, 0x82, 0x83, 0x85, 0x86, 0x87, 0x88, 0x89,
                        0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F})
        table.insert(type, 1);
    return table;
}

constexpr uchar magic0 = 0xA8;
constexpr uchar magic1 = 0xD5;
constexpr int headerSize = 12;

// qUncompress allocates the length that the block announces before it inflates anything.
// Deflate cannot expand beyond about 1032:1, so a larger announcement is damage (or a trap)
// and is refused before it can claim gigabytes.
bool plausibleLength(const QByteArray &block)
{
    if (block.size() < 4)
        return true; // qUncompress refuses it itself
    const quint32 announced = qFromBigEndian<quint32>(block.constData());
    return qint64(announced) <= qint64(block.size() - 4) * 1100 + 1024;
}

} // namespace

// Filled already here, so that a reader or writer that runs before the start-up's call (a tool,
// a test) sees the same versions.
QMap<quint8, quint8> bindataTypeVersions = knownTypeVersions();

void bindata::initTypeVersions()
{
    bindataTypeVersions = knownTypeVersions();
}

int bindata::saveBinFile(const QString &fileName, quint8 type, const QByteArray &payload,
                         qint64 stamp)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qCritical("[bindata::saveBinFile] %s: %s", file.errorString().toUtf8().constData(),
                  fileName.toUtf8().constData());
        return 0;
    }
    const quint8 version = bindataTypeVersions.value(type, 0);
    if (stamp == 0)
        stamp = QDateTime::currentMSecsSinceEpoch();

    QByteArray header(headerSize, Qt::Uninitialized);
    header[0] = char(magic0);
    header[1] = char(magic1);
    header[2] = char(type);
    header[3] = char(version);
    qToLittleEndian<qint64>(stamp, header.data() + 4);
    const QByteArray body = qCompress(payload, -1);

    // A short write (full disk, size limit) is not always flagged as an error by the file
    // class, so the counts are checked; cancelling keeps the previous file as it was.
    if (file.write(header) != header.size() || file.write(body) != body.size())
        file.cancelWriting();
    if (!file.commit()) {
        qCritical("[bindata::saveBinFile] %s: %s", file.errorString().toUtf8().constData(),
                  fileName.toUtf8().constData());
        return 0;
    }
    return int(header.size() + body.size());
}

int bindata::loadBinFile(const QString &fileName, quint8 type, QByteArray &payload, qint64 &stamp)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("[bindata::loadBinFile] %s: %s", file.errorString().toUtf8().constData(),
                  fileName.toUtf8().constData());
        return 0;
    }
    const QByteArray name = fileName.toUtf8();
    const quint8 version = bindataTypeVersions.value(type, 0);

    const QByteArray head = file.read(headerSize);
    const auto byteAt = [&head](int i) { return i < head.size() ? quint8(head[i]) : quint8(0); };
    const quint16 magic = quint16(byteAt(0) | (byteAt(1) << 8));
    if (magic != 0xD5A8) {
        qCritical("[bindata::loadBinFile] Неверный файл: %s", name.constData());
        return 0;
    }
    if (byteAt(2) != type) {
        qCritical("[bindata::loadBinFile] Неверный тип файла: %s", name.constData());
        return 0;
    }
    if (byteAt(3) != version) {
        qCritical("[bindata::loadBinFile] Неверная версия файла: %s", name.constData());
        return 0;
    }
    // A header cut short inside the stamp reads the missing bytes as 0.
    QByteArray stampBytes = head.mid(4);
    stampBytes.resize(8, '\0');
    stamp = qFromLittleEndian<qint64>(stampBytes.constData());

    const QByteArray compressed = file.readAll();
    payload = plausibleLength(compressed) ? qUncompress(compressed) : QByteArray();
    if (payload.isEmpty()) {
        qCritical("[bindata::loadBinFile] Ошибка загрузки данных из: %s", name.constData());
        return 0;
    }
    return int(file.size());
}
