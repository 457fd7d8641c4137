// Cellular services, version records and the sleep setting: every record's
// size, field offsets and field types, every enumeration's width and values,
// as the module has them.
#include <type_traits>

#include "layout_check.h"
#include "network.h"
#include "simcard.h"
#include "sms.h"
#include "call.h"
#include "system.h"

// network.h

KV_CHECK_SIZE(KVcpsiParm, 128);
// KV_CHECK_MEMBER also compares each field's declared type, so a field of the same size but
// another signedness or element count fails here. The two strings end at 60, a multiple of four,
// so the int fields follow with no padding: 60 and 64, then 68 + 20 + 20 = 108, and the last int
// ends at 124 + 4 = 128.
KV_CHECK_MEMBER(KVcpsiParm, networkmode, 0, char[40]);
KV_CHECK_MEMBER(KVcpsiParm, Mnc_Mcc, 40, char[20]);
KV_CHECK_MEMBER(KVcpsiParm, LAC, 60, int);
KV_CHECK_MEMBER(KVcpsiParm, CellID, 64, int);
KV_CHECK_MEMBER(KVcpsiParm, GSMBandStr, 68, char[20]);
KV_CHECK_MEMBER(KVcpsiParm, LTEBandStr, 88, char[20]);
KV_CHECK_MEMBER(KVcpsiParm, TAC, 108, int);
KV_CHECK_MEMBER(KVcpsiParm, Rsrp, 112, int);
KV_CHECK_MEMBER(KVcpsiParm, RXLEV, 116, int);
KV_CHECK_MEMBER(KVcpsiParm, TA, 120, int);
KV_CHECK_MEMBER(KVcpsiParm, SINR, 124, int);

KV_CHECK_SIZE(KVcnetciParm, 40);
// A 20-byte string then five ints: 20 + 5 × 4 = 40, with no padding before CellID.
KV_CHECK_MEMBER(KVcnetciParm, Mnc_Mcc, 0, char[20]);
KV_CHECK_MEMBER(KVcnetciParm, CellID, 20, int);
KV_CHECK_MEMBER(KVcnetciParm, TAC, 24, int);
KV_CHECK_MEMBER(KVcnetciParm, Rsrp, 28, int);
KV_CHECK_MEMBER(KVcnetciParm, Rsrq, 32, int);
KV_CHECK_MEMBER(KVcnetciParm, RXSIGLEVEL, 36, int);

KV_CHECK_SIZE(KVcgpaddrParm, 82);
// Every field is one byte or a char array, so the record has no padding: 1 + 1 + 16 + 64 = 82, a
// size that four-byte alignment would round up to 84.
KV_CHECK_MEMBER(KVcgpaddrParm, cid, 0, UINT8);
KV_CHECK_MEMBER(KVcgpaddrParm, iptype, 1, UINT8);
KV_CHECK_MEMBER(KVcgpaddrParm, ipv4addr, 2, char[16]);
KV_CHECK_MEMBER(KVcgpaddrParm, ipv6addr, 18, char[64]);

KV_CHECK_SIZE(KVApnParm, 42);
KV_CHECK_MEMBER(KVApnParm, cid, 0, UINT8);
KV_CHECK_MEMBER(KVApnParm, iptype, 1, UINT8);
KV_CHECK_MEMBER(KVApnParm, ApnStr, 2, char[40]);

KV_CHECK_SIZE(KVCGAUTHParm, 102);
// Two single bytes then two 50-byte strings: passwd starts at 2 + 50 = 52 and ends at 102.
KV_CHECK_MEMBER(KVCGAUTHParm, cid, 0, UINT8);
KV_CHECK_MEMBER(KVCGAUTHParm, authtype, 1, UINT8);
KV_CHECK_MEMBER(KVCGAUTHParm, user, 2, char[50]);
KV_CHECK_MEMBER(KVCGAUTHParm, passwd, 52, char[50]);

KV_CHECK_SIZE(KVAPNact, 3);
KV_CHECK_MEMBER(KVAPNact, cid, 0, UINT8);
KV_CHECK_MEMBER(KVAPNact, isActived, 1, UINT8);
KV_CHECK_MEMBER(KVAPNact, isdefine, 2, UINT8);

KV_CHECK_SIZE(KVstatisticsData, 32);
// The size holds only where unsigned long is four bytes, as main.cpp asserts: 8 + 8 + 4 × 4 = 32.
// With eight-byte longs the record would be 48.
KV_CHECK_MEMBER(KVstatisticsData, Rx_Bytes, 0, unsigned long long);
KV_CHECK_MEMBER(KVstatisticsData, Tx_Bytes, 8, unsigned long long);
KV_CHECK_MEMBER(KVstatisticsData, TX_Packets, 16, unsigned long);
KV_CHECK_MEMBER(KVstatisticsData, RX_Packets, 20, unsigned long);
KV_CHECK_MEMBER(KVstatisticsData, Rx_Dropped_Packets, 24, unsigned long);
KV_CHECK_MEMBER(KVstatisticsData, Tx_Dropped_Packets, 28, unsigned long);

// simcard.h

KV_CHECK_SIZE(KV_simcard_err_e, 1);
// A width of one byte is what a packed enumeration gives. KV_CHECK_VALUE converts each enumerator
// to long long before comparing it.
KV_CHECK_VALUE(KV_SIM_RETURN_SUCCESS, 0);
KV_CHECK_VALUE(KV_SIM_RETURN_FAIL, 1);
KV_CHECK_VALUE(KV_SIM_RTEURN_UNKNOW, 2);

KV_CHECK_SIZE(KV_HotSwapCmdType_e, 1);
KV_CHECK_VALUE(KV_HOTSWAP_INVALID, 0);
KV_CHECK_VALUE(KV_HOTSWAP_QUERY_STATE, 1);
KV_CHECK_VALUE(KV_HOTSWAP_QUERY_LEVEL, 2);
KV_CHECK_VALUE(KV_HOTSWAP_SET_SWITCH, 3);
KV_CHECK_VALUE(KV_HOTSWAP_SET_LEVEL, 4);
KV_CHECK_VALUE(KV_HOTSWAP_TYPE_MAX, 5);

// sms.h

KV_CHECK_SIZE(KV_SMSReturnCode, 1);
KV_CHECK_VALUE(KV_SMS_SUCESS, 0);
KV_CHECK_VALUE(KV_SMS_TIMEOUT, 1);
KV_CHECK_VALUE(KV_SMS_PARAM_INVALID, 2);
KV_CHECK_VALUE(KV_SMS_UNKNOWN_ERR, 3);
KV_CHECK_VALUE(KV_SMS_OS_ERR, 4);
KV_CHECK_VALUE(KV_SMS_OPERATE_NOTSUPPORT, 5);
KV_CHECK_VALUE(KV_SMS_BUSY, 6);
KV_CHECK_VALUE(KV_SMS_INVALID_INDEX, 7);
KV_CHECK_VALUE(KV_SMS_MEMORY_FULL, 8);
KV_CHECK_VALUE(KV_SMS_UNREADY, 9);
KV_CHECK_VALUE(KV_SMS_FAIL, 10);

// This is a type alias, not an enumeration, so its width is the width of UINT8 and it has no
// enumerators to check.
static_assert(std::is_same<KVsmsFormatMode, UINT8>::value, "KVsmsFormatMode is an alias of UINT8");

// call.h

KV_CHECK_SIZE(KV_CALLReturnCode, 1);
KV_CHECK_VALUE(KV_CALL_SUCESS, 0);
KV_CHECK_VALUE(KV_CALL_FAIL, 1);

// system.h

KV_CHECK_SIZE(KavronVersion, 32);
// Eight char pointers, each four bytes on the 32-bit target: the last starts at 7 × 4 = 28 and the
// record ends at 32.
KV_CHECK_MEMBER(KavronVersion, manufacture_namestr, 0, char *);
KV_CHECK_MEMBER(KavronVersion, Module_modelstr, 4, char *);
KV_CHECK_MEMBER(KavronVersion, Revision, 8, char *);
KV_CHECK_MEMBER(KavronVersion, GCAP, 12, char *);
KV_CHECK_MEMBER(KavronVersion, cgmr, 16, char *);
KV_CHECK_MEMBER(KavronVersion, internal_verstr, 20, char *);
KV_CHECK_MEMBER(KavronVersion, version_tagstr, 24, char *);
KV_CHECK_MEMBER(KavronVersion, SDK_Version, 28, char *);

KV_CHECK_SIZE(RFVersion, 100);
KV_CHECK_MEMBER(RFVersion, rfversion1, 0, char[50]);
KV_CHECK_MEMBER(RFVersion, rfversion2, 50, char[50]);

KV_CHECK_SIZE(CUSVersion, 50);
KV_CHECK_MEMBER(CUSVersion, cusversion, 0, char[50]);

KV_CHECK_SIZE(KV_SYSTEM_SLEEP_FLAG, 1);
KV_CHECK_VALUE(KV_SYSTEM_SLEEP_DISABLE, 0);
KV_CHECK_VALUE(KV_SYSTEM_SLEEP_ENABLE, 1);

KV_CHECK_SIZE(KV_SleepEx_str, 2);
// The one-byte flag enumeration lets time sit at offset 1 and keeps the record at 2 bytes. A
// four-byte enumeration would move time to 4 and make the record 8.
KV_CHECK_MEMBER(KV_SleepEx_str, sleep_flag, 0, KV_SYSTEM_SLEEP_FLAG);
KV_CHECK_MEMBER(KV_SleepEx_str, time, 1, unsigned char);
