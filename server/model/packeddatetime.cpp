/*
 * Packs a date and time into 32 bits and turns the packed value back into a QDateTime or display
 * text. The year sits in the top bits and the second in the lowest, so valid packed values compare
 * in time order. The text functions print the bit fields unchecked, while packedToDateTime returns
 * an invalid QDateTime for an impossible date or time.
 */
#include "server/model/packeddatetime.h"

#include <cstring>

quint32 dateTimeToPacked(const QDateTime &dateTime)
{
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    int year = d.year();
    // Only the year is raised: 1999-12-31 is packed as 2000-12-31.
    if (year < 2000)
        year = 2000;
    // Years past 2063 fall off the top of the 6-bit field.
    return (quint32(year % 100) << 26) | (quint32(d.month()) << 22) | (quint32(d.day()) << 17) |
           (quint32(t.hour()) << 12) | (quint32(t.minute()) << 6) | quint32(t.second());
}

QDateTime packedToDateTime(quint32 packed)
{
    // Packed 0 gives month 0 and day 0, an invalid date, so the result is invalid too.
    const QDate date(int(packed >> 26) + 2000, int((packed >> 22) & 0x0F),
                     int((packed >> 17) & 0x1F));
    const QTime time(int((packed >> 12) & 0x1F), int((packed >> 6) & 0x3F), int(packed & 0x3F), 0);
    // QDateTime would quietly take midnight for an impossible time; such a value is no moment.
    if (!time.isValid())
        return QDateTime();
    return QDateTime(date, time);
}

quint32 packedDateTimeFromBytes(const QByteArray &data)
{
    // The length is taken as the answer's 8-bit length byte would give it.
    const quint8 n = quint8(data.size());
    if (n < 6)
        return 0;
    // Counts back from the end: with n = 8, at(0) reads data[2], the hour, and at(5) reads
    // data[7], the year.
    const auto at = [&data, n](int i) { return quint32(quint8(data[n - 6 + i])); };
    const quint32 hour = at(0), minute = at(1), second = at(2), day = at(3), month = at(4),
                  year = at(5);
    // The masks keep an oversized byte out of the neighbouring field; excess year bits simply fall
    // off the top.
    return (year << 26) | ((month & 0x0F) << 22) | ((day & 0x1F) << 17) | ((hour & 0x1F) << 12) |
           ((minute & 0x3F) << 6) | (second & 0x3F);
}

QString dateText(quint32 packed)
{
    static const char *const months[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                         "июл", "авг", "сен", "окт", "ноя", "дек"};
    const int month = int((packed >> 22) & 0x0F);
    // Months 0 and 13 to 15 fit the four bits but have no name, so the text shows none.
    const QString name =
        (month >= 1 && month <= 12) ? QString::fromUtf8(months[month - 1]) : QString();
    return QStringLiteral("%1 %2 %3")
        .arg(int((packed >> 17) & 0x1F), 2, 10, QLatin1Char('0'))
        .arg(name)
        .arg(int(packed >> 26) + 2000);
}

QString timeText(quint32 packed)
{
    return QStringLiteral("%1:%2:%3")
        .arg(int((packed >> 12) & 0x1F), 2, 10, QLatin1Char('0'))
        .arg(int((packed >> 6) & 0x3F), 2, 10, QLatin1Char('0'))
        .arg(int(packed & 0x3F), 2, 10, QLatin1Char('0'));
}

void copyFixed(void *destination, const char *source, int width, int length)
{
    if (width <= 0)
        return;
    // Both cases count as an empty source, so the whole field is zeroed.
    if (length < 0 || source == nullptr)
        length = 0;
    auto *dst = static_cast<char *>(destination);
    if (length < width) {
        if (length > 0)
            std::memcpy(dst, source, size_t(length));
        std::memset(dst + length, 0, size_t(width - length));
    } else {
        // A source that fills the field gets no terminating zero.
        std::memcpy(dst, source, size_t(width));
    }
}
