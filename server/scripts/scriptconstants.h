#pragma once

#include <QMetaType>
#include <QtGlobal>

// The constants every armMorv script sees, the same on the server and in the operator program:
// device types, event groups and the programs of readers, relays and beepers, as read-only
// properties and as enums of the class the macro is written in. Written right after Q_OBJECT;
// it leaves the class in its public section. A macro, not a base class: each host's own
// meta-object keeps the properties, as the scripts and the hosts' callers have always seen them.
#define MORV_SCRIPT_CONSTANTS \
    Q_PROPERTY(quint8 DT_SIGNAL_20 READ get_DT_SIGNAL_20 CONSTANT)               \
    Q_PROPERTY(quint8 DT_SIGNAL_20P READ get_DT_SIGNAL_20P CONSTANT)             \
    Q_PROPERTY(quint8 DT_S2000_SP1 READ get_DT_S2000_SP1 CONSTANT)               \
    Q_PROPERTY(quint8 DT_S2000_4 READ get_DT_S2000_4 CONSTANT)                   \
    Q_PROPERTY(quint8 DT_S2000_K READ get_DT_S2000_K CONSTANT)                   \
    Q_PROPERTY(quint8 DT_S2000_IT READ get_DT_S2000_IT CONSTANT)                 \
    Q_PROPERTY(quint8 DT_S2000_KDL READ get_DT_S2000_KDL CONSTANT)               \
    Q_PROPERTY(quint8 DT_S2000_BI READ get_DT_S2000_BI CONSTANT)                 \
    Q_PROPERTY(quint8 DT_SIGNAL_20_02 READ get_DT_SIGNAL_20_02 CONSTANT)         \
    Q_PROPERTY(quint8 DT_S2000_KS READ get_DT_S2000_KS CONSTANT)                 \
    Q_PROPERTY(quint8 DT_S2000_ASPT READ get_DT_S2000_ASPT CONSTANT)             \
    Q_PROPERTY(quint8 DT_S2000_KPB READ get_DT_S2000_KPB CONSTANT)               \
    Q_PROPERTY(quint8 DT_S2000_2 READ get_DT_S2000_2 CONSTANT)                   \
    Q_PROPERTY(quint8 DT_UO_ORION READ get_DT_UO_ORION CONSTANT)                 \
    Q_PROPERTY(quint8 DT_RUPOR READ get_DT_RUPOR CONSTANT)                       \
    Q_PROPERTY(quint8 RD_RUPOR_DISPATCHER READ get_RD_RUPOR_DISPATCHER CONSTANT) \
    Q_PROPERTY(quint8 DT_S2000_PT READ get_DT_S2000_PT CONSTANT)                 \
    Q_PROPERTY(quint8 DT_UO_4S READ get_DT_UO_4S CONSTANT)                       \
    Q_PROPERTY(quint8 DT_POTOK_3N READ get_DT_POTOK_3N CONSTANT)                 \
    Q_PROPERTY(quint8 DT_SIGNAL_20M READ get_DT_SIGNAL_20M CONSTANT)             \
    Q_PROPERTY(quint8 DT_S2000_BI_01 READ get_DT_S2000_BI_01 CONSTANT)           \
    Q_PROPERTY(quint8 DT_RUPOR_01 READ get_DT_RUPOR_01 CONSTANT)                 \
    Q_PROPERTY(quint8 DT_S2000_ADEM READ get_DT_S2000_ADEM CONSTANT)             \
    Q_PROPERTY(quint8 DT_RIP_12RS READ get_DT_RIP_12RS CONSTANT)                 \
    Q_PROPERTY(quint8 DT_SIGNAL_10 READ get_DT_SIGNAL_10 CONSTANT)               \
    Q_PROPERTY(quint8 DT_S2000_PP READ get_DT_S2000_PP CONSTANT)                 \
    Q_PROPERTY(quint8 DT_RIP_12_2A_RS READ get_DT_RIP_12_2A_RS CONSTANT)         \
    Q_PROPERTY(quint8 DT_RIP_24_2A_RS READ get_DT_RIP_24_2A_RS CONSTANT)         \
    Q_PROPERTY(quint8 DT_S2000_KDL_2I READ get_DT_S2000_KDL_2I CONSTANT)         \
    Q_PROPERTY(quint8 DT_S2000_PGE READ get_DT_S2000_PGE CONSTANT)               \
    Q_PROPERTY(quint8 DT_S2000_BKI READ get_DT_S2000_BKI CONSTANT)               \
    Q_PROPERTY(quint8 DT_POTOK_BKI READ get_DT_POTOK_BKI CONSTANT)               \
    Q_PROPERTY(quint8 DT_RUPOR_200 READ get_DT_RUPOR_200 CONSTANT)               \
    Q_PROPERTY(quint8 DT_S2000_PERIMETER READ get_DT_S2000_PERIMETER CONSTANT)   \
    Q_PROPERTY(quint8 DT_MIP_12 READ get_DT_MIP_12 CONSTANT)                     \
    Q_PROPERTY(quint8 DT_MIP_24 READ get_DT_MIP_24 CONSTANT)                     \
    Q_PROPERTY(quint8 DT_RIP_48 READ get_DT_RIP_48 CONSTANT)                     \
    Q_PROPERTY(quint8 DT_RIP_12_56 READ get_DT_RIP_12_56 CONSTANT)               \
    Q_PROPERTY(quint8 DT_RIP_24_56 READ get_DT_RIP_24_56 CONSTANT)               \
    Q_PROPERTY(quint8 DT_RUPOR_02 READ get_DT_RUPOR_02 CONSTANT)                 \
    Q_PROPERTY(quint8 DT_S2000_KDL_MODBUS READ get_DT_S2000_KDL_MODBUS CONSTANT) \
    Q_PROPERTY(quint8 DT_RUPOR_03 READ get_DT_RUPOR_03 CONSTANT)                 \
    Q_PROPERTY(quint8 DT_RUPOR_300 READ get_DT_RUPOR_300 CONSTANT)               \
    Q_PROPERTY(quint8 RD_S2000_PGE_01 READ get_RD_S2000_PGE_01 CONSTANT)         \
    Q_PROPERTY(quint8 RD_PKV_RIP_12_56 READ get_RD_PKV_RIP_12_56 CONSTANT)       \
    Q_PROPERTY(quint8 RD_PKV_RIP_24_56 READ get_RD_PKV_RIP_24_56 CONSTANT)       \
    Q_PROPERTY(quint8 RD_S2000_KDL_2I_01 READ get_RD_S2000_KDL_2I_01 CONSTANT)   \
    Q_PROPERTY(quint8 RD_SCHKP_RS READ get_RD_SCHKP_RS CONSTANT)                 \
    Q_PROPERTY(quint8 EG_FIRES READ get_EG_FIRES CONSTANT)                       \
    Q_PROPERTY(quint8 EG_ALARMS READ get_EG_ALARMS CONSTANT)                     \
    Q_PROPERTY(quint8 EG_FAULT READ get_EG_FAULT CONSTANT)                       \
    Q_PROPERTY(quint8 EG_PARM READ get_EG_PARM CONSTANT)                         \
    Q_PROPERTY(quint8 EG_SARM READ get_EG_SARM CONSTANT)                         \
    Q_PROPERTY(quint8 EG_SERVICE READ get_EG_SERVICE CONSTANT)                   \
    Q_PROPERTY(quint8 EG_TECHNO READ get_EG_TECHNO CONSTANT)                     \
    Q_PROPERTY(quint8 EG_ACCESS READ get_EG_ACCESS CONSTANT)                     \
    Q_PROPERTY(quint8 EG_RELAY READ get_EG_RELAY CONSTANT)                       \
    Q_PROPERTY(controlRD RD_OPEN READ get_RD_OPEN CONSTANT)                      \
    Q_PROPERTY(controlRD RD_NORMAL READ get_RD_NORMAL CONSTANT)                  \
    Q_PROPERTY(controlRD RD_UNLOCK_RD READ get_RD_UNLOCK_RD CONSTANT)            \
    Q_PROPERTY(controlRD RD_UNLOCK_BTN READ get_RD_UNLOCK_BTN CONSTANT)          \
    Q_PROPERTY(controlRD RD_LOCK READ get_RD_LOCK CONSTANT)                      \
    Q_PROPERTY(controlRD RD_LOCK_RD READ get_RD_LOCK_RD CONSTANT)                \
    Q_PROPERTY(controlRD RD_LOCK_BTN READ get_RD_LOCK_BTN CONSTANT)              \
    Q_PROPERTY(controlRD RD_UNLOCK READ get_RD_UNLOCK CONSTANT)                  \
    Q_PROPERTY(controlRL RL_RESET READ get_RL_RESET CONSTANT)                    \
    Q_PROPERTY(controlRL RL_ON READ get_RL_ON CONSTANT)                          \
    Q_PROPERTY(controlRL RL_OFF READ get_RL_OFF CONSTANT)                        \
    Q_PROPERTY(controlRL RL_ON_TIME READ get_RL_ON_TIME CONSTANT)                \
    Q_PROPERTY(controlRL RL_OF_TIME READ get_RL_OF_TIME CONSTANT)                \
    Q_PROPERTY(controlRL RL_BLINK_OFF READ get_RL_BLINK_OFF CONSTANT)            \
    Q_PROPERTY(controlRL RL_BLINK_ON READ get_RL_BLINK_ON CONSTANT)              \
    Q_PROPERTY(controlRL RL_BLINK_OFF_TIME READ get_RL_BLINK_OFF_TIME CONSTANT)  \
    Q_PROPERTY(controlRL RL_BLINK_ON_TIME READ get_RL_BLINK_ON_TIME CONSTANT)    \
    Q_PROPERTY(controlBP BP_BEEP_OFF READ get_BP_BEEP_OFF CONSTANT)              \
    Q_PROPERTY(controlBP BP_BEEP READ get_BP_BEEP CONSTANT)                      \
    Q_PROPERTY(controlBP BP_BEEP2 READ get_BP_BEEP2 CONSTANT)                    \
    Q_PROPERTY(controlBP BP_BEEP3 READ get_BP_BEEP3 CONSTANT)                    \
    Q_PROPERTY(controlBP BP_BEEP_BEEP READ get_BP_BEEP_BEEP CONSTANT)            \
                                                                                 \
public:                                                                          \
    enum deviceType : quint8 {                                                   \
        DT_SIGNAL_20 = 1,                                                        \
        DT_SIGNAL_20P = 2,                                                       \
        DT_S2000_SP1 = 3,                                                        \
        DT_S2000_4 = 4,                                                          \
        DT_S2000_K = 7,                                                          \
        DT_S2000_IT = 8,                                                         \
        DT_S2000_KDL = 9,                                                        \
        DT_S2000_BI = 10,                                                        \
        DT_SIGNAL_20_02 = 11,                                                    \
        DT_S2000_KS = 13,                                                        \
        DT_S2000_ASPT = 14,                                                      \
        DT_S2000_KPB = 15,                                                       \
        DT_S2000_2 = 16,                                                         \
        DT_UO_ORION = 19,                                                        \
        DT_RUPOR = 20,                                                           \
        RD_RUPOR_DISPATCHER = 21,                                                \
        DT_S2000_PT = 22,                                                        \
        DT_UO_4S = 24,                                                           \
        DT_POTOK_3N = 25,                                                        \
        DT_SIGNAL_20M = 26,                                                      \
        DT_S2000_BI_01 = 28,                                                     \
        DT_RUPOR_01 = 30,                                                        \
        DT_S2000_ADEM = 31,                                                      \
        DT_RIP_12RS = 33,                                                        \
        DT_SIGNAL_10 = 34,                                                       \
        DT_S2000_PP = 36,                                                        \
        DT_RIP_12_2A_RS = 38,                                                    \
        DT_RIP_24_2A_RS = 39,                                                    \
        DT_S2000_KDL_2I = 41,                                                    \
        DT_S2000_PGE = 43,                                                       \
        DT_S2000_BKI = 44,                                                       \
        DT_POTOK_BKI = 45,                                                       \
        DT_RUPOR_200 = 46,                                                       \
        DT_S2000_PERIMETER = 47,                                                 \
        DT_MIP_12 = 48,                                                          \
        DT_MIP_24 = 49,                                                          \
        DT_RIP_48 = 53,                                                          \
        DT_RIP_12_56 = 54,                                                       \
        DT_RIP_24_56 = 55,                                                       \
        DT_RUPOR_02 = 59,                                                        \
        DT_S2000_KDL_MODBUS = 61,                                                \
        DT_RUPOR_03 = 66,                                                        \
        DT_RUPOR_300 = 67,                                                       \
        RD_S2000_PGE_01 = 76,                                                    \
        RD_PKV_RIP_12_56 = 79,                                                   \
        RD_PKV_RIP_24_56 = 80,                                                   \
        RD_S2000_KDL_2I_01 = 81,                                                 \
        RD_SCHKP_RS = 82,                                                        \
    };                                                                           \
    Q_ENUM(deviceType)                                                           \
                                                                                 \
    enum groupEvents : quint8 {                                                  \
        EG_FIRES = 1,                                                            \
        EG_ALARMS = 2,                                                           \
        EG_FAULT = 3,                                                            \
        EG_PARM = 4,                                                             \
        EG_SARM = 5,                                                             \
        EG_SERVICE = 6,                                                          \
        EG_TECHNO = 7,                                                           \
        EG_ACCESS = 8,                                                           \
        EG_RELAY = 9,                                                            \
    };                                                                           \
    Q_ENUM(groupEvents)                                                          \
                                                                                 \
    enum controlRD : quint8 {                                                    \
        RD_OPEN = 0,                                                             \
        RD_NORMAL = 1,                                                           \
        RD_UNLOCK_RD = 2,                                                        \
        RD_UNLOCK_BTN = 3,                                                       \
        RD_LOCK = 4,                                                             \
        RD_LOCK_RD = 5,                                                          \
        RD_LOCK_BTN = 6,                                                         \
        RD_UNLOCK = 7,                                                           \
    };                                                                           \
    Q_ENUM(controlRD)                                                            \
                                                                                 \
    enum controlRL : quint8 {                                                    \
        RL_RESET = 0,                                                            \
        RL_ON = 1,                                                               \
        RL_OFF = 2,                                                              \
        RL_ON_TIME = 3,                                                          \
        RL_OF_TIME = 4,                                                          \
        RL_BLINK_OFF = 5,                                                        \
        RL_BLINK_ON = 6,                                                         \
        RL_BLINK_OFF_TIME = 7,                                                   \
        RL_BLINK_ON_TIME = 8,                                                    \
    };                                                                           \
    Q_ENUM(controlRL)                                                            \
                                                                                 \
    enum controlBP : quint8 {                                                    \
        BP_BEEP_OFF = 0,                                                         \
        BP_BEEP = 1,                                                             \
        BP_BEEP2 = 2,                                                            \
        BP_BEEP3 = 3,                                                            \
        BP_BEEP_BEEP = 5,                                                        \
    };                                                                           \
    Q_ENUM(controlBP)                                                            \
                                                                                 \
    quint8 get_DT_SIGNAL_20() const { return DT_SIGNAL_20; }                     \
    quint8 get_DT_SIGNAL_20P() const { return DT_SIGNAL_20P; }                   \
    quint8 get_DT_S2000_SP1() const { return DT_S2000_SP1; }                     \
    quint8 get_DT_S2000_4() const { return DT_S2000_4; }                         \
    quint8 get_DT_S2000_K() const { return DT_S2000_K; }                         \
    quint8 get_DT_S2000_IT() const { return DT_S2000_IT; }                       \
    quint8 get_DT_S2000_KDL() const { return DT_S2000_KDL; }                     \
    quint8 get_DT_S2000_BI() const { return DT_S2000_BI; }                       \
    quint8 get_DT_SIGNAL_20_02() const { return DT_SIGNAL_20_02; }               \
    quint8 get_DT_S2000_KS() const { return DT_S2000_KS; }                       \
    quint8 get_DT_S2000_ASPT() const { return DT_S2000_ASPT; }                   \
    quint8 get_DT_S2000_KPB() const { return DT_S2000_KPB; }                     \
    quint8 get_DT_S2000_2() const { return DT_S2000_2; }                         \
    quint8 get_DT_UO_ORION() const { return DT_UO_ORION; }                       \
    quint8 get_DT_RUPOR() const { return DT_RUPOR; }                             \
    quint8 get_RD_RUPOR_DISPATCHER() const { return RD_RUPOR_DISPATCHER; }       \
    quint8 get_DT_S2000_PT() const { return DT_S2000_PT; }                       \
    quint8 get_DT_UO_4S() const { return DT_UO_4S; }                             \
    quint8 get_DT_POTOK_3N() const { return DT_POTOK_3N; }                       \
    quint8 get_DT_SIGNAL_20M() const { return DT_SIGNAL_20M; }                   \
    quint8 get_DT_S2000_BI_01() const { return DT_S2000_BI_01; }                 \
    quint8 get_DT_RUPOR_01() const { return DT_RUPOR_01; }                       \
    quint8 get_DT_S2000_ADEM() const { return DT_S2000_ADEM; }                   \
    quint8 get_DT_RIP_12RS() const { return DT_RIP_12RS; }                       \
    quint8 get_DT_SIGNAL_10() const { return DT_SIGNAL_10; }                     \
    quint8 get_DT_S2000_PP() const { return DT_S2000_PP; }                       \
    quint8 get_DT_RIP_12_2A_RS() const { return DT_RIP_12_2A_RS; }               \
    quint8 get_DT_RIP_24_2A_RS() const { return DT_RIP_24_2A_RS; }               \
    quint8 get_DT_S2000_KDL_2I() const { return DT_S2000_KDL_2I; }               \
    quint8 get_DT_S2000_PGE() const { return DT_S2000_PGE; }                     \
    quint8 get_DT_S2000_BKI() const { return DT_S2000_BKI; }                     \
    quint8 get_DT_POTOK_BKI() const { return DT_POTOK_BKI; }                     \
    quint8 get_DT_RUPOR_200() const { return DT_RUPOR_200; }                     \
    quint8 get_DT_S2000_PERIMETER() const { return DT_S2000_PERIMETER; }         \
    quint8 get_DT_MIP_12() const { return DT_MIP_12; }                           \
    quint8 get_DT_MIP_24() const { return DT_MIP_24; }                           \
    quint8 get_DT_RIP_48() const { return DT_RIP_48; }                           \
    quint8 get_DT_RIP_12_56() const { return DT_RIP_12_56; }                     \
    quint8 get_DT_RIP_24_56() const { return DT_RIP_24_56; }                     \
    quint8 get_DT_RUPOR_02() const { return DT_RUPOR_02; }                       \
    quint8 get_DT_S2000_KDL_MODBUS() const { return DT_S2000_KDL_MODBUS; }       \
    quint8 get_DT_RUPOR_03() const { return DT_RUPOR_03; }                       \
    quint8 get_DT_RUPOR_300() const { return DT_RUPOR_300; }                     \
    quint8 get_RD_S2000_PGE_01() const { return RD_S2000_PGE_01; }               \
    quint8 get_RD_PKV_RIP_12_56() const { return RD_PKV_RIP_12_56; }             \
    quint8 get_RD_PKV_RIP_24_56() const { return RD_PKV_RIP_24_56; }             \
    quint8 get_RD_S2000_KDL_2I_01() const { return RD_S2000_KDL_2I_01; }         \
    quint8 get_RD_SCHKP_RS() const { return RD_SCHKP_RS; }                       \
    quint8 get_EG_FIRES() const { return EG_FIRES; }                             \
    quint8 get_EG_ALARMS() const { return EG_ALARMS; }                           \
    quint8 get_EG_FAULT() const { return EG_FAULT; }                             \
    quint8 get_EG_PARM() const { return EG_PARM; }                               \
    quint8 get_EG_SARM() const { return EG_SARM; }                               \
    quint8 get_EG_SERVICE() const { return EG_SERVICE; }                         \
    quint8 get_EG_TECHNO() const { return EG_TECHNO; }                           \
    quint8 get_EG_ACCESS() const { return EG_ACCESS; }                           \
    quint8 get_EG_RELAY() const { return EG_RELAY; }                             \
    controlRD get_RD_OPEN() const { return RD_OPEN; }                            \
    controlRD get_RD_NORMAL() const { return RD_NORMAL; }                        \
    controlRD get_RD_UNLOCK_RD() const { return RD_UNLOCK_RD; }                  \
    controlRD get_RD_UNLOCK_BTN() const { return RD_UNLOCK_BTN; }                \
    controlRD get_RD_LOCK() const { return RD_LOCK; }                            \
    controlRD get_RD_LOCK_RD() const { return RD_LOCK_RD; }                      \
    controlRD get_RD_LOCK_BTN() const { return RD_LOCK_BTN; }                    \
    controlRD get_RD_UNLOCK() const { return RD_UNLOCK; }                        \
    controlRL get_RL_RESET() const { return RL_RESET; }                          \
    controlRL get_RL_ON() const { return RL_ON; }                                \
    controlRL get_RL_OFF() const { return RL_OFF; }                              \
    controlRL get_RL_ON_TIME() const { return RL_ON_TIME; }                      \
    controlRL get_RL_OF_TIME() const { return RL_OF_TIME; }                      \
    controlRL get_RL_BLINK_OFF() const { return RL_BLINK_OFF; }                  \
    controlRL get_RL_BLINK_ON() const { return RL_BLINK_ON; }                    \
    controlRL get_RL_BLINK_OFF_TIME() const { return RL_BLINK_OFF_TIME; }        \
    controlRL get_RL_BLINK_ON_TIME() const { return RL_BLINK_ON_TIME; }          \
    controlBP get_BP_BEEP_OFF() const { return BP_BEEP_OFF; }                    \
    controlBP get_BP_BEEP() const { return BP_BEEP; }                            \
    controlBP get_BP_BEEP2() const { return BP_BEEP2; }                          \
    controlBP get_BP_BEEP3() const { return BP_BEEP3; }                          \
    controlBP get_BP_BEEP_BEEP() const { return BP_BEEP_BEEP; }                  \
                                                                                 \
    static void registerConstantTypes()                                          \
    {                                                                            \
        qRegisterMetaType<deviceType>("deviceType");                             \
        qRegisterMetaType<controlRD>("controlRD");                               \
        qRegisterMetaType<controlRL>("controlRL");                               \
        qRegisterMetaType<controlBP>("controlBP");                               \
        qRegisterMetaType<groupEvents>("groupEvents");                           \
    }
