/*
 * Reads and writes the tool's files so that a broken one is told from a missing one and a failed
 * write does not replace the old file. Reading goes through readCompressed to uncompress, which
 * works within a size cap; writing goes through saveCompressed to save. A payload is handed over
 * only after the whole stream has been read, so the caller's array stays unchanged on failure.
 */
#include "keytool/app/keytoolfiles.h"

#include "keytool/app/keytoolconstants.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

#include <zlib.h>

namespace keytoolfiles {

namespace {

// Built on first use and empty until a factory is set; save() then makes a plain QSaveFile.
SaveFileFactory &saveFileFactory()
{
    static SaveFileFactory factory;
    return factory;
}

constexpr qsizetype sizeHead = 4;

} // namespace

bool uncompress(const QByteArray &compressed, QByteArray *payload, qsizetype cap)
{
    if (compressed.size() < sizeHead)
        return false;
    const quint32 declared = qFromBigEndian<quint32>(compressed.constData());
    if (compressed.size() == sizeHead) {
        // qCompress gives an empty payload as its size alone.
        if (declared != 0)
            return false;
        payload->clear();
        return true;
    }
    if (qint64(declared) > qint64(cap))
        return false;

    // Zeroed so that zlib sees no input yet and uses its own allocator.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    // Grows from the declared size, as Qt's reader does, but never past the cap.
    QByteArray out(qMax<qsizetype>(declared, 1), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData())) + sizeHead;
    stream.avail_in = uInt(compressed.size() - sizeHead);
    qsizetype produced = 0;
    int result = Z_OK;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef *>(out.data()) + produced;
        // Offers all the room that is left, so a call that leaves some of it unused has run out of
        // input or met the end of the stream.
        stream.avail_out = uInt(out.size() - produced);
        result = inflate(&stream, Z_NO_FLUSH);
        produced = out.size() - qsizetype(stream.avail_out);
        if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR))
            break;
        if (stream.avail_out > 0) {
            result = Z_DATA_ERROR; // input ended inside the stream
            break;
        }
        if (out.size() >= cap) {
            result = Z_MEM_ERROR; // more than the cap
            break;
        }
        // The declared size is only a first guess: if it says 1,000 and the data is 5,000 bytes,
        // the buffer grows to 2,000, 4,000 and 8,000 and is cut to 5,000 at the end.
        out.resize(qMin<qsizetype>(out.size() * 2, cap));
    }
    // Reached from every way out of the loop, so zlib's state is freed on errors too.
    inflateEnd(&stream);
    if (result != Z_STREAM_END)
        return false;
    out.resize(produced);
    *payload = std::move(out);
    return true;
}

// With the default cap, a file over 8,913,920 bytes counts as damaged before any of it is read
// into memory.
Read readCompressed(const QString &path, QByteArray *payload, qsizetype cap)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Read::Missing;
    // zlib never makes data much larger, so a bigger file cannot hold a payload under the cap.
    if (file.size() > cap + cap / 16 + 1024)
        return Read::Damaged;
    const QByteArray compressed = file.readAll();
    return uncompress(compressed, payload, cap) ? Read::Ok : Read::Damaged;
}

bool save(const QString &path, const QByteArray &bytes)
{
    std::unique_ptr<QSaveFile> file =
        saveFileFactory() ? saveFileFactory()(path) : std::make_unique<QSaveFile>(path);
    bool ok = file && file->open(QIODevice::WriteOnly);
    if (ok)
        ok = file->write(bytes) == bytes.size();
    if (ok) {
        // Only here does the new content take the place of the old file, so its result decides
        // success.
        ok = file->commit();
    } else if (file && file->isOpen()) {
        file->cancelWriting();
    }
    if (!ok)
        qCritical("%s", qUtf8Printable(keytool::fileSaveErrorText.arg(path)));
    return ok;
}

bool saveCompressed(const QString &path, const QByteArray &payload)
{
    return save(path, qCompress(payload));
}

bool isText(const QByteArray &bytes)
{
    for (const char c : bytes) {
        // Where char is signed, the bytes of Cyrillic letters are negative and would pass for
        // control characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\v' && c != '\f') ||
            u == 0x7F)
            return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder(bytes);
    Q_UNUSED(decoded) // decoding is what sets the error
    return !decoder.hasError();
}

bool ensureFolder(const QString &path)
{
    return QDir().mkpath(path);
}

void setSaveFileFactory(SaveFileFactory factory)
{
    saveFileFactory() = std::move(factory);
}

} // namespace keytoolfiles
