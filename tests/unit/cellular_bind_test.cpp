// Cellular services (network, SIM, SMS, calls, unsolicited reports, version
// queries): every entry point holds its slot, under both names where a slot
// has two, and has the pointer type and function type the platform expects.
#include <type_traits>

#include "bind_fixture.h"
#include "entry_types.h"

namespace {

using kavron_test::BoundTable;
using kavron_test::SlotCase;

// The pointer type of each entry point, under its own name (the irregular
// one included), and the function type behind it: argument and result
// types in order.

// network
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkInit, _kAPI_NetworkInit, void, (void));
// Get queries report through a pointer argument and return unsigned int, and the pointee type is
// part of the checked type: an int * where UINT8 * is expected fails to compile here.
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCsq, _kAPI_NetworkGetCsq, unsigned int, (UINT8 *));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCreg, _kAPI_NetworkGetCreg, unsigned int, (int *));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCpsi, _kAPI_NetworkGetCpsi, unsigned int, (KVcpsiParm *));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCgreg, _kAPI_NetworkGetCgreg, unsigned int, (int *));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCnmp, _kAPI_NetworkGetCnmp, unsigned int, (int *));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkSetCnmp, _kAPI_NetworkSetCnmp, unsigned int, (int));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCops, _kAPI_NetworkGetCops, unsigned int, (char *));
// Four arguments with the operator name third and an int on each side of it; the order is part of
// the function type, so moving the char * fails here.
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkSetCops, _kAPI_NetworkSetCops, unsigned int, (int, int, char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCgdcont, _kAPI_NetworkGetCgdcont, unsigned int, (KVApnParm *));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkSetCgdcont, _kAPI_NetworkSetCgdcont, unsigned int, (int, char *, char *));
// The upper-case and mixed-case names each have their own pointer type, and both must name the
// same function type, because the slot table below gives both names slot 66.
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCGAUTH, _kAPI_NetworkGetCGAUTH, unsigned int, (KVCGAUTHParm *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCgauth, _kAPI_NetworkGetCgauth, unsigned int, (KVCGAUTHParm *, int));
// The set pair also shares a slot, 67. Its second parameter is BOOL, not the int of the get pair,
// so the two pairs cannot share one pointer type.
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkSetCGAUTH, _kAPI_NetworkSetCGAUTH, unsigned int, (KVCGAUTHParm *, BOOL));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkSetCgauth, _kAPI_NetworkSetCgauth, unsigned int, (KVCGAUTHParm *, BOOL));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCgact, _kAPI_NetworkGetCgact, unsigned int, (KVAPNact *));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkSetCgact, _kAPI_NetworkSetCgact, unsigned int, (int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCgatt, _kAPI_NetworkGetCgatt, unsigned int, (int *));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkSetCgatt, _kAPI_NetworkSetCgatt, unsigned int, (int));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkSetCfun, _kAPI_NetworkSetCfun, unsigned int, (int));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCfun, _kAPI_NetworkGetCfun, unsigned int, (UINT8 *));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkSetCtzu, _kAPI_NetworkSetCtzu, unsigned int, (int));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCgpaddr, _kAPI_NetworkGetCgpaddr, unsigned int, (int, KVcgpaddrParm *));
// The lower-case variable is matched against the mixed-case pointer type _kAPI_NetworkGetCnetci.
// In this group it is the only double name whose two variables share one pointer type name.
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetcnetci, _kAPI_NetworkGetCnetci, unsigned int, (KVcnetciParm *));
KV_EXPECT_ENTRY_TYPE(kAPI_NetworkGetCnetci, _kAPI_NetworkGetCnetci, unsigned int, (KVcnetciParm *));

// simcard
KV_EXPECT_ENTRY_TYPE(kAPI_SimPinGet, _kAPI_SimPinGet, KV_simcard_err_e, (UINT8 *));
// SimPinGet and SimcardPinGet fill one slot (95) under two names, each with its own pointer type
// of the same function type; the PIN set pair at slot 99 and the IMSI pair at slot 100 work the
// same way.
KV_EXPECT_ENTRY_TYPE(kAPI_SimcardPinGet, _kAPI_SimcardPinGet, KV_simcard_err_e, (UINT8 *));
KV_EXPECT_ENTRY_TYPE(kAPI_SysGetIccid, _kAPI_SysGetIccid, KV_simcard_err_e, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_SimcardSwitchMsg, _kAPI_SimcardSwitchMsg, KV_simcard_err_e, (UINT8, kMsgQRef));
KV_EXPECT_ENTRY_TYPE(
    kAPI_SimcardHotSwapMsg, _kAPI_SimcardHotSwapMsg, KV_simcard_err_e, (KV_HotSwapCmdType_e, UINT8, kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_SimPinSet, _kAPI_SimPinSet, KV_simcard_err_e, (char *, char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_SimcardPinSet, _kAPI_SimcardPinSet, KV_simcard_err_e, (char *, char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_SysGetimsi, _kAPI_SysGetimsi, KV_simcard_err_e, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_SysGetImsi, _kAPI_SysGetImsi, KV_simcard_err_e, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_SysGetHplmn, _kAPI_SysGetHplmn, KV_simcard_err_e, (char *));

// sms
KV_EXPECT_ENTRY_TYPE(kAPI_SmsWriteMsg, _kAPI_SmsWriteMsg, KV_SMSReturnCode,
    (KVsmsFormatMode, UINT8 *, UINT16, UINT8 *, UINT8, kMsgQRef));
// SmsSendMsg is SmsWriteMsg without the UINT8 fifth parameter; the other parameters, including the
// UINT16 length and the trailing queue, keep the same order.
KV_EXPECT_ENTRY_TYPE(
    kAPI_SmsSendMsg, _kAPI_SmsSendMsg, KV_SMSReturnCode, (KVsmsFormatMode, UINT8 *, UINT16, UINT8 *, kMsgQRef));
// kAPI_SmsSendStrogeMsg and kAPI_SmsSendStorageMsg fill slot 107 together, each with its own
// pointer type; both must be (INT32, UINT8 *, kMsgQRef), with a signed index first.
KV_EXPECT_ENTRY_TYPE(kAPI_SmsSendStrogeMsg, _kAPI_SmsSendStrogeMsg, KV_SMSReturnCode, (INT32, UINT8 *, kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_SmsSendStorageMsg, _kAPI_SmsSendStorageMsg, KV_SMSReturnCode, (INT32, UINT8 *, kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_SmsSendLongMsg, _kAPI_SmsSendLongMsg, KV_SMSReturnCode, (UINT8 *, UINT16, UINT8 *, kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_SmsReadMsg, _kAPI_SmsReadMsg, KV_SMSReturnCode, (KVsmsFormatMode, INT32, kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_SmsDelAllMsg, _kAPI_SmsDelAllMsg, KV_SMSReturnCode, (kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_SmsDelOneMsg, _kAPI_SmsDelOneMsg, KV_SMSReturnCode, (INT32, kMsgQRef));
KV_EXPECT_ENTRY_TYPE(
    kAPI_SmsSetNewMsgInd, _kAPI_SmsSetNewMsgInd, KV_SMSReturnCode, (INT32, INT32, INT32, INT32, INT32, INT32));

// call
KV_EXPECT_ENTRY_TYPE(kAPI_CallDialMsg, _kAPI_CallDialMsg, KV_CALLReturnCode, (UINT8 *, kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_CallAnswerMsg, _kAPI_CallAnswerMsg, KV_CALLReturnCode, (kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_CallEndMsg, _kAPI_CallEndMsg, KV_CALLReturnCode, (kMsgQRef));
// The only call entry point with no queue argument, and the only one that returns a plain UINT8
// instead of KV_CALLReturnCode.
KV_EXPECT_ENTRY_TYPE(kAPI_CallStateMsg, _kAPI_CallStateMsg, UINT8, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_CallAutoAnswer, _kAPI_CallAutoAnswer, KV_CALLReturnCode, (INT32, kMsgQRef));

// urc
KV_EXPECT_ENTRY_TYPE(kAPI_UrcRefRegister, _kAPI_UrcRefRegister, int, (kMsgQRef, UINT32));
// Registering takes a queue and a UINT32 and releasing takes only the queue; both return a plain
// int rather than a group-specific code.
KV_EXPECT_ENTRY_TYPE(kAPI_UrcRefRelease, _kAPI_UrcRefRelease, int, (kMsgQRef));

// version
KV_EXPECT_ENTRY_TYPE(kAPI_SysGetVersion, _kAPI_SysGetVersion, void, (KavronVersion *));
// Version queries fill a record owned by the caller and return nothing; each record has its own
// type, so the wrong record pointer fails to compile here.
KV_EXPECT_ENTRY_TYPE(kAPI_SysGetRFVersion, _kAPI_SysGetRFVersion, void, (RFVersion *));
KV_EXPECT_ENTRY_TYPE(kAPI_SysGetCusVersion, _kAPI_SysGetCusVersion, void, (CUSVersion *));
// Unlike its neighbours, SysGetImei returns unsigned int and writes into a char buffer instead of
// a record.
KV_EXPECT_ENTRY_TYPE(kAPI_SysGetImei, _kAPI_SysGetImei, unsigned int, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_SysGetBuildTime, _kAPI_SysGetBuildTime, void, (char *));

#undef KV_CHECK_ENTRY

// Each row pairs an entry point with its slot index in the bound table. Rows are grouped by
// service, not sorted by slot: network 55 to 77, simcard 95 to 101, sms 105 to 112, call 535 to
// 539, urc 445 and 446, version 435 to 439. A slot with two names appears in two rows with the
// same index (66, 67, 77, 95, 99, 100, 107), so a row for a further name must repeat the slot of
// the name it doubles.
const SlotCase kCellular[] = {
    // network
    KV_SLOT_CASE(kAPI_NetworkInit, 55),
    KV_SLOT_CASE(kAPI_NetworkGetCsq, 56),
    KV_SLOT_CASE(kAPI_NetworkGetCreg, 57),
    KV_SLOT_CASE(kAPI_NetworkGetCpsi, 58),
    KV_SLOT_CASE(kAPI_NetworkGetCgreg, 59),
    KV_SLOT_CASE(kAPI_NetworkGetCnmp, 60),
    KV_SLOT_CASE(kAPI_NetworkSetCnmp, 61),
    KV_SLOT_CASE(kAPI_NetworkGetCops, 62),
    KV_SLOT_CASE(kAPI_NetworkSetCops, 63),
    KV_SLOT_CASE(kAPI_NetworkGetCgdcont, 64),
    KV_SLOT_CASE(kAPI_NetworkSetCgdcont, 65),
    KV_SLOT_CASE(kAPI_NetworkGetCGAUTH, 66),
    KV_SLOT_CASE(kAPI_NetworkGetCgauth, 66),
    KV_SLOT_CASE(kAPI_NetworkSetCGAUTH, 67),
    KV_SLOT_CASE(kAPI_NetworkSetCgauth, 67),
    KV_SLOT_CASE(kAPI_NetworkGetCgact, 68),
    KV_SLOT_CASE(kAPI_NetworkSetCgact, 69),
    KV_SLOT_CASE(kAPI_NetworkGetCgatt, 70),
    KV_SLOT_CASE(kAPI_NetworkSetCgatt, 71),
    KV_SLOT_CASE(kAPI_NetworkSetCfun, 72),
    KV_SLOT_CASE(kAPI_NetworkGetCfun, 73),
    KV_SLOT_CASE(kAPI_NetworkSetCtzu, 75),
    KV_SLOT_CASE(kAPI_NetworkGetCgpaddr, 76),
    KV_SLOT_CASE(kAPI_NetworkGetcnetci, 77),
    KV_SLOT_CASE(kAPI_NetworkGetCnetci, 77),
    // simcard
    KV_SLOT_CASE(kAPI_SimPinGet, 95),
    KV_SLOT_CASE(kAPI_SimcardPinGet, 95),
    KV_SLOT_CASE(kAPI_SysGetIccid, 96),
    KV_SLOT_CASE(kAPI_SimcardSwitchMsg, 97),
    KV_SLOT_CASE(kAPI_SimcardHotSwapMsg, 98),
    KV_SLOT_CASE(kAPI_SimPinSet, 99),
    KV_SLOT_CASE(kAPI_SimcardPinSet, 99),
    KV_SLOT_CASE(kAPI_SysGetimsi, 100),
    KV_SLOT_CASE(kAPI_SysGetImsi, 100),
    KV_SLOT_CASE(kAPI_SysGetHplmn, 101),
    // sms
    KV_SLOT_CASE(kAPI_SmsWriteMsg, 105),
    KV_SLOT_CASE(kAPI_SmsSendMsg, 106),
    KV_SLOT_CASE(kAPI_SmsSendStrogeMsg, 107),
    KV_SLOT_CASE(kAPI_SmsSendStorageMsg, 107),
    KV_SLOT_CASE(kAPI_SmsSendLongMsg, 108),
    KV_SLOT_CASE(kAPI_SmsReadMsg, 109),
    KV_SLOT_CASE(kAPI_SmsDelAllMsg, 110),
    KV_SLOT_CASE(kAPI_SmsDelOneMsg, 111),
    KV_SLOT_CASE(kAPI_SmsSetNewMsgInd, 112),
    // call
    KV_SLOT_CASE(kAPI_CallDialMsg, 535),
    KV_SLOT_CASE(kAPI_CallAnswerMsg, 536),
    KV_SLOT_CASE(kAPI_CallEndMsg, 537),
    KV_SLOT_CASE(kAPI_CallStateMsg, 538),
    KV_SLOT_CASE(kAPI_CallAutoAnswer, 539),
    // urc
    KV_SLOT_CASE(kAPI_UrcRefRegister, 445),
    KV_SLOT_CASE(kAPI_UrcRefRelease, 446),
    // version
    KV_SLOT_CASE(kAPI_SysGetVersion, 435),
    KV_SLOT_CASE(kAPI_SysGetRFVersion, 436),
    KV_SLOT_CASE(kAPI_SysGetCusVersion, 437),
    KV_SLOT_CASE(kAPI_SysGetImei, 438),
    KV_SLOT_CASE(kAPI_SysGetBuildTime, 439),
};

// Every row of kCellular goes through the fixture's expect_slots in this one test. A new entry
// point needs both a row in kCellular and its own KV_EXPECT_ENTRY_TYPE line above: one checks the
// slot, the other the type.
TEST_F(BoundTable, CellularEntryPointsHoldTheirSlots) { expect_slots(kCellular); }

}  // namespace
