#pragma once

#include "tests/client/models/journalfixture.h"

namespace journalfixture {

// Alarms of two consoles: console 1/3 first (nine records, record 4 with code 0, never merged),
// then console 1/2 (eight records). Merged alarm 15 is record 7 of console 1/2: a fire with a
// reason and a measure recorded by two operators, the reason's time known, the measure's not.
inline void fillAlarms(Journals &journals)
{
    QList<AlarmEntry> third;
    for (int i = 0; i < 9; ++i) {
        AlarmEntry a;
        a.record = {packed(3, 8, i), i == 4 ? quint8(Hidden) : quint8(Alarm), 0, quint8(2 + i),
                    1, quint16(10 + i), 0, 0};
        third << a;
    }
    third[2].record.flags = JournalFlag::Part;
    third[2].record.event = PartArmed;
    third[2].record.unit = 0;
    third[2].record.other1 = 6;
    journals.appendAlarms(console13, third);

    QList<AlarmEntry> second;
    for (int i = 0; i < 8; ++i) {
        AlarmEntry a;
        a.record = {packed(4, 9, i), Alarm, 0, 7, quint8(i + 1), quint16(20 + i), 0, 0};
        second << a;
    }
    AlarmEntry &fire = second[7];
    fire.record.event = Fire;
    fire.mark = AlarmColumns::markReason | AlarmColumns::markMeasure |
                AlarmColumns::markReasonOperator | AlarmColumns::markMeasureOperator;
    fire.reason = 10;
    fire.measure = 20;
    fire.dateR = packed(12, 10, 30);
    fire.dateM = 0;
    fire.operatorR = 1;
    fire.operatorM = 2;
    // A reason without the mark is not shown.
    second[6].reason = 11;
    journals.appendAlarms(console12, second);
}

} // namespace journalfixture
