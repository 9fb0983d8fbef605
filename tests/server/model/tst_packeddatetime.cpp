/*
 * Checks the conversion between a date with time and one packed 32-bit number, the texts made from
 * that number, the reading of clock bytes and the copying of fixed-width fields. Expected numbers
 * come from pack(), a second and separate statement of the bit layout. One moment, 2024-03-05
 * 14:07:09, is also given as a literal, so a mistake shared by pack() and the tested code would
 * still show.
 */
#include "server/model/packeddatetime.h"

#include <QtTest>

namespace {

// From the top: six bits of year since 2000, four of month, five of day, five of hour, six of
// minute, six of second. For 2024-03-05 14:07:09 the parts are 0x60000000, 0xC00000, 0xA0000,
// 0xE000, 0x1C0 and 9, together 0x60CAE1C9. Nothing is masked or checked, so month 13 or second 60
// can be packed on purpose, while a year outside 2000 to 2063 does not fit.
constexpr quint32 pack(int y, int mo, int d, int h, int mi, int s)
{
    return (quint32(y - 2000) << 26) | (quint32(mo) << 22) | (quint32(d) << 17) |
           (quint32(h) << 12) | (quint32(mi) << 6) | quint32(s);
}

} // namespace

class tst_PackedDateTime : public QObject
{
    Q_OBJECT

private slots:
    void packsAndUnpacks_data();
    void packsAndUnpacks();
    void emptyAndImpossibleValuesGiveInvalidDates_data();
    void emptyAndImpossibleValuesGiveInvalidDates();
    void readsClockBytesOfAnAnswer_data();
    void readsClockBytesOfAnAnswer();
    void showsDateAndTimeTexts_data();
    void showsDateAndTimeTexts();
    void copiesFixedWidthFields_data();
    void copiesFixedWidthFields();
};

void tst_PackedDateTime::packsAndUnpacks_data()
{
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<quint32>("packed");
    // Kept apart from the input because packing loses information: years outside the range and
    // milliseconds do not come back.
    QTest::addColumn<QDateTime>("back");

    const QDateTime example(QDate(2024, 3, 5), QTime(14, 7, 9));
    QTest::newRow("2024-03-05 14:07:09") << example << quint32(0x60CAE1C9) << example;
    const QDateTime first(QDate(2000, 1, 1), QTime(0, 0, 0));
    QTest::newRow("first moment") << first << pack(2000, 1, 1, 0, 0, 0) << first;
    // 2063 is 63 years after 2000, the largest value six bits hold.
    const QDateTime last(QDate(2063, 12, 31), QTime(23, 59, 59));
    QTest::newRow("last moment") << last << pack(2063, 12, 31, 23, 59, 59) << last;
    // Years before 2000 are raised to 2000 instead of wrapping; the rest of the date is kept.
    QTest::newRow("1999 packs as year 2000")
        << QDateTime(QDate(1999, 6, 7), QTime(8, 9, 10)) << pack(2000, 6, 7, 8, 9, 10)
        << QDateTime(QDate(2000, 6, 7), QTime(8, 9, 10));
    // 64 needs a seventh bit, which falls off the top and leaves year 0. The upper end wraps while
    // the lower end is clamped.
    QTest::newRow("2064 wraps to 2000")
        << QDateTime(QDate(2064, 2, 3), QTime(4, 5, 6)) << pack(2000, 2, 3, 4, 5, 6)
        << QDateTime(QDate(2000, 2, 3), QTime(4, 5, 6));
    QTest::newRow("milliseconds are dropped")
        << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 999)) << quint32(0x60CAE1C9) << example;
}

void tst_PackedDateTime::packsAndUnpacks()
{
    QFETCH(QDateTime, dateTime);
    QFETCH(quint32, packed);
    QFETCH(QDateTime, back);

    // Compared as hex text, so a failure shows which fields differ.
    QCOMPARE(QString::number(dateTimeToPacked(dateTime), 16), QString::number(packed, 16));
    QCOMPARE(packedToDateTime(packed), back);
    QCOMPARE(packedToDateTime(packed).timeSpec(), Qt::LocalTime);
}

void tst_PackedDateTime::emptyAndImpossibleValuesGiveInvalidDates_data()
{
    QTest::addColumn<quint32>("packed");
    QTest::addColumn<bool>("valid");

    // Zero has month 0 and day 0, so it can stand for "no date" without clashing with a real
    // moment; the earliest real one is 1 January 2000.
    QTest::newRow("0 is no date") << quint32(0) << false;
    QTest::newRow("month 13") << pack(2024, 13, 1, 0, 0, 0) << false;
    QTest::newRow("day 0") << pack(2024, 1, 0, 0, 0, 0) << false;
    QTest::newRow("31 April") << pack(2024, 4, 31, 0, 0, 0) << false;
    QTest::newRow("hour 24") << pack(2024, 4, 1, 24, 0, 0) << false;
    QTest::newRow("second 60") << pack(2024, 4, 1, 0, 0, 60) << false;
    QTest::newRow("29 February of a leap year") << pack(2024, 2, 29, 0, 0, 0) << true;
    QTest::newRow("29 February of another year") << pack(2023, 2, 29, 0, 0, 0) << false;
}

void tst_PackedDateTime::emptyAndImpossibleValuesGiveInvalidDates()
{
    QFETCH(quint32, packed);
    QFETCH(bool, valid);

    const QDateTime dt = packedToDateTime(packed);
    QCOMPARE(dt.isValid(), valid);
    // The date part must be invalid as well. For hour 24 on 1 April the date alone would be fine,
    // so the conversion has to drop the whole value when only the time is impossible.
    QCOMPARE(dt.date().isValid(), valid);
}

void tst_PackedDateTime::readsClockBytesOfAnAnswer_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("packed");

    QTest::newRow("five bytes are too short")
        << QByteArray("\x14\x07\x09\x05\x03", 5) << quint32(0);
    QTest::newRow("empty") << QByteArray() << quint32(0);
    // The order is hour, minute, second, day, month, year since 2000, in plain binary: 0x14 is
    // hour 20 and 0x18 is year 2024.
    QTest::newRow("exactly six bytes")
        << QByteArray("\x14\x07\x09\x05\x03\x18", 6) << pack(2024, 3, 5, 20, 7, 9);
    QTest::newRow("the last six of a longer answer")
        << QByteArray("\x01\x02\x03\x14\x07\x09\x05\x03\x18", 9) << pack(2024, 3, 5, 20, 7, 9);
    // Hour and day keep five bits, minute and second six, month four: 0xF4 becomes 0x14, 0xC7
    // becomes 7 and 0xF3 becomes 3.
    QTest::newRow("fields are masked to their width")
        << QByteArray("\xF4\xC7\xC9\xE5\xF3\x18", 6) << pack(2024, 3, 5, 20, 7, 9);
}

void tst_PackedDateTime::readsClockBytesOfAnAnswer()
{
    QFETCH(QByteArray, data);
    QFETCH(quint32, packed);
    QCOMPARE(QString::number(packedDateTimeFromBytes(data), 16), QString::number(packed, 16));
}

void tst_PackedDateTime::showsDateAndTimeTexts_data()
{
    QTest::addColumn<quint32>("packed");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");

    QTest::newRow("example") << quint32(0x60CAE1C9) << QStringLiteral("05 мар 2024")
                             << QStringLiteral("14:07:09");
    // The text is built from the raw fields without a validity check. Month 0 has no name, which
    // leaves two spaces between day and year.
    QTest::newRow("no date") << quint32(0) << QStringLiteral("00  2000")
                             << QStringLiteral("00:00:00");
    QTest::newRow("month 13 has no name")
        << pack(2031, 13, 12, 1, 2, 3) << QStringLiteral("12  2031") << QStringLiteral("01:02:03");
    const QStringList months{"янв", "фев", "мар", "апр", "май", "июн",
                             "июл", "авг", "сен", "окт", "ноя", "дек"};
    // Day 31 is used for all twelve months, so 31 February is shown as it stands.
    for (int m = 1; m <= 12; ++m) {
        QTest::addRow("month %d", m)
            << pack(2063, m, 31, 23, 59, 59) << QStringLiteral("31 %1 2063").arg(months[m - 1])
            << QStringLiteral("23:59:59");
    }
}

void tst_PackedDateTime::showsDateAndTimeTexts()
{
    QFETCH(quint32, packed);
    QFETCH(QString, date);
    QFETCH(QString, time);
    QCOMPARE(dateText(packed), date);
    QCOMPARE(timeText(packed), time);
}

void tst_PackedDateTime::copiesFixedWidthFields_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("field");

    // The lengths are given explicitly because a zero byte would otherwise end the literal.
    QTest::newRow("8 from 2 pads with zeros")
        << QByteArray("\x34\x12", 2) << 8 << QByteArray("\x34\x12\0\0\0\0\0\0", 8);
    QTest::newRow("4 from 6 takes the first 4")
        << QByteArray("\x01\x02\x03\x04\x05\x06", 6) << 4 << QByteArray("\x01\x02\x03\x04", 4);
    QTest::newRow("1 from nothing is 0") << QByteArray() << 1 << QByteArray(1, '\0');
    QTest::newRow("exact width") << QByteArray("\xAA\xBB\xCC\xDD", 4) << 4
                                 << QByteArray("\xAA\xBB\xCC\xDD", 4);
}

void tst_PackedDateTime::copiesFixedWidthFields()
{
    QFETCH(QByteArray, source);
    QFETCH(int, width);
    QFETCH(QByteArray, field);

    // The widths in the table go up to 8, so at least eight filler bytes remain behind the field
    // to reveal a write that goes too far.
    QByteArray dest(16, char(0x5A)); // the bytes past the field stay untouched
    copyFixed(dest.data(), source.constData(), width, int(source.size()));
    // For width 8 from the source 34 12, the field is 34 12 and six zeros: missing bytes are
    // filled, not left at 5A.
    QCOMPARE(dest.left(width).toHex(' '), field.toHex(' '));
    QCOMPARE(dest.mid(width), QByteArray(16 - width, char(0x5A)));
}

QTEST_GUILESS_MAIN(tst_PackedDateTime)
#include "tst_packeddatetime.moc"
