#pragma once

#include <QtGlobal>

// Item 1 of every client-link message: a request code, its reply (request + 1, except that
// requests 57 and 58 are both answered with 59), or a code that exists only as a push.
namespace ClientCode {

enum : quint8 {
    RQ_CHALLENGE = 1,
    RQ_LOGIN = 3,
    RQ_VERSION = 5,
    RQ_LIST_PKU = 7,
    RQ_PKU_INFO = 9,
    PS_JOURNAL = 11,
    PS_TABLE = 12,
    RQ_PKU_CONFIG = 13,
    RQ_EVENT_COUNT = 15,
    RQ_FILE = 17,
    RQ_JOURNAL = 19,
    RQ_LIST_DEVICES = 21,
    RQ_DEVICE_STATE = 23,
    RQ_LIST_DEVICE_STATE = 25,
    RQ_SH_STATE = 27,
    RQ_LIST_SH_STATE = 29,
    RQ_RELAY_STATE = 31,
    RQ_LIST_RELAY_STATE = 33,
    RQ_EXIT_STATE = 35,
    RQ_LIST_EXIT_STATE = 37,
    RQ_SYNC_HASH = 39,
    RQ_ADC_HISTORY = 41,
    PS_ADC_RECORD = 42,
    RQ_REQUEST_ADC = 43,
    PS_ADC = 44,
    RQ_RS_SPEED = 45,
    RQ_ALARM_REASON = 47,
    RQ_ALARM_MEASURE = 49,
    RQ_ALARM_TREATED = 51,
    RQ_POLL_STATE = 53,
    RQ_INFO = 55,
    RQ_ADD_NOTE = 57,
    RQ_NOTE = 58,
    RP_NOTE = 59,
    PS_ADC_VALUE = 60,
    RQ_READER_STATE = 61,
    RQ_LIST_READER_STATE = 63,
    PS_KEY = 65,
    PS_ZONE = 66,
    RQ_PKU_TABLE = 67,
    RQ_TIME = 76,
    RQ_ACCESS = 80,
    RQ_CONTROL_SH = 82,
    RQ_CONTROL_RELAY = 83,
    RQ_CONTROL_READER = 84,
    RQ_DEVICE_BEEP = 85,
    RQ_DEVICE_TEXT = 86,
};

// Codes above this one have no handler.
constexpr quint8 lastRequest = RQ_DEVICE_TEXT;

// The reply code of a request that has one.
constexpr quint8 replyOf(quint8 request)
{
    return request == RQ_ADD_NOTE || request == RQ_NOTE ? quint8(RP_NOTE) : quint8(request + 1);
}

} // namespace ClientCode
