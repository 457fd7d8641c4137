// Cellular services: calls through the bound entry points reach the platform
// function with every argument and the result unchanged.  The fakes are typed
// as the platform has them; an entry point typed differently passes or reads
// something else (on the module: narrow arguments, arguments on the stack,
// 1-byte results, records by address).
#include <climits>
#include <cstring>

#include "bind_fixture.h"

namespace {

using kavron_test::BoundTable;

int g_queue_object;
kMsgQRef const kQueue = &g_queue_object;

// sms 0: six arguments, the last two on the stack; 1- and 2-byte ones among
// them.
struct {
    KVsmsFormatMode mode;
    UINT8 *number;
    UINT16 length;
    UINT8 *data;
    UINT8 storage;
    kMsgQRef queue;
} g_write;

KV_SMSReturnCode fake_sms_write(
    KVsmsFormatMode mode, UINT8 *number, UINT16 length, UINT8 *data, UINT8 storage, kMsgQRef queue) {
    g_write = {mode, number, length, data, storage, queue};
    return KV_SMS_MEMORY_FULL;
}

TEST_F(BoundTable, SmsWriteMsgPassesNarrowAndStackArguments) {
    table_[105] = reinterpret_cast<void *>(&fake_sms_write);
    bind();
    UINT8 number[12] = {'1', '3', '8'};
    UINT8 data[4] = {0xde, 0xad};
    EXPECT_EQ(kAPI_SmsWriteMsg(0xc3, number, 0xbeef, data, 0xa5, kQueue), KV_SMS_MEMORY_FULL);
    EXPECT_EQ(g_write.mode, 0xc3);
    EXPECT_EQ(g_write.number, number);
    EXPECT_EQ(g_write.length, 0xbeef);
    EXPECT_EQ(g_write.data, data);
    EXPECT_EQ(g_write.storage, 0xa5);
    EXPECT_EQ(g_write.queue, kQueue);
}

// sms 7: six INT32, two of them on the stack, negative ones included.
INT32 g_ind[6];

KV_SMSReturnCode fake_sms_new_msg_ind(INT32 a, INT32 b, INT32 c, INT32 d, INT32 e, INT32 f) {
    const INT32 seen[6] = {a, b, c, d, e, f};
    std::memcpy(g_ind, seen, sizeof g_ind);
    return KV_SMS_UNREADY;
}

TEST_F(BoundTable, SmsSetNewMsgIndPassesSixSignedWords) {
    table_[112] = reinterpret_cast<void *>(&fake_sms_new_msg_ind);
    bind();
    EXPECT_EQ(kAPI_SmsSetNewMsgInd(-1, 2, INT_MIN, INT_MAX, -5, 0x12345678), KV_SMS_UNREADY);
    const INT32 expected[6] = {-1, 2, INT_MIN, INT_MAX, -5, 0x12345678};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g_ind[i], expected[i]) << "argument " << i;
}

// sms 2, both names: a signed index, a buffer and a queue.
INT32 g_storage_index;
UINT8 *g_storage_number;
kMsgQRef g_storage_queue;

KV_SMSReturnCode fake_sms_send_storage(INT32 index, UINT8 *number, kMsgQRef queue) {
    g_storage_index = index;
    g_storage_number = number;
    g_storage_queue = queue;
    return KV_SMS_INVALID_INDEX;
}

TEST_F(BoundTable, SmsSendStorageMsgReachesTheSameFunctionUnderBothNames) {
    table_[107] = reinterpret_cast<void *>(&fake_sms_send_storage);
    bind();
    UINT8 number[12] = {'1', '0', '0', '8', '6'};
    EXPECT_EQ(kAPI_SmsSendStrogeMsg(-3, number, kQueue), KV_SMS_INVALID_INDEX);
    EXPECT_EQ(g_storage_index, -3);
    EXPECT_EQ(g_storage_number, number);
    EXPECT_EQ(g_storage_queue, kQueue);
    g_storage_index = 0;
    EXPECT_EQ(kAPI_SmsSendStorageMsg(250, number, kQueue), KV_SMS_INVALID_INDEX);
    EXPECT_EQ(g_storage_index, 250);
}

// simcard 3: a 1-byte enumeration and a UINT8 in, a 1-byte enumeration out.
KV_HotSwapCmdType_e g_hotswap_cmd;
UINT8 g_hotswap_value;
kMsgQRef g_hotswap_queue;

KV_simcard_err_e fake_sim_hot_swap(KV_HotSwapCmdType_e cmd, UINT8 value, kMsgQRef queue) {
    g_hotswap_cmd = cmd;
    g_hotswap_value = value;
    g_hotswap_queue = queue;
    return KV_SIM_RTEURN_UNKNOW;
}

TEST_F(BoundTable, SimcardHotSwapMsgPassesItsCommandAndLevel) {
    table_[98] = reinterpret_cast<void *>(&fake_sim_hot_swap);
    bind();
    EXPECT_EQ(kAPI_SimcardHotSwapMsg(KV_HOTSWAP_SET_LEVEL, 0xff, kQueue), KV_SIM_RTEURN_UNKNOW);
    EXPECT_EQ(g_hotswap_cmd, KV_HOTSWAP_SET_LEVEL);
    EXPECT_EQ(g_hotswap_value, 0xff);
    EXPECT_EQ(g_hotswap_queue, kQueue);
}

// network 3: a record filled by address; an unsigned result with the top
// bit set.
unsigned int fake_network_get_cpsi(KVcpsiParm *p) {
    std::strcpy(p->networkmode, "LTE,Online");
    std::strcpy(p->LTEBandStr, "EUTRAN-BAND3");
    p->Rsrp = -110;
    p->SINR = -7;
    return 0x80000001u;
}

TEST_F(BoundTable, NetworkGetCpsiFillsTheCallersRecord) {
    table_[58] = reinterpret_cast<void *>(&fake_network_get_cpsi);
    bind();
    KVcpsiParm cpsi;
    std::memset(&cpsi, 0, sizeof cpsi);
    EXPECT_EQ(kAPI_NetworkGetCpsi(&cpsi), 0x80000001u);
    EXPECT_STREQ(cpsi.networkmode, "LTE,Online");
    EXPECT_STREQ(cpsi.LTEBandStr, "EUTRAN-BAND3");
    EXPECT_EQ(cpsi.Rsrp, -110);
    EXPECT_EQ(cpsi.SINR, -7);
}

// network 8: signed words around a pointer.
int g_cops[3];
char *g_cops_name;

unsigned int fake_network_set_cops(int mode, int format, char *oper, int act) {
    g_cops[0] = mode;
    g_cops[1] = format;
    g_cops[2] = act;
    g_cops_name = oper;
    return 4u;
}

TEST_F(BoundTable, NetworkSetCopsPassesItsFourArguments) {
    table_[63] = reinterpret_cast<void *>(&fake_network_set_cops);
    bind();
    char oper[] = "46000";
    EXPECT_EQ(kAPI_NetworkSetCops(-1, 2, oper, 7), 4u);
    EXPECT_EQ(g_cops[0], -1);
    EXPECT_EQ(g_cops[1], 2);
    EXPECT_EQ(g_cops[2], 7);
    EXPECT_EQ(g_cops_name, oper);
}

// network 12, both names: a record by address and a BOOL.
KVCGAUTHParm *g_auth;
BOOL g_auth_flag;

unsigned int fake_network_set_cgauth(KVCGAUTHParm *p, BOOL flag) {
    g_auth = p;
    g_auth_flag = flag;
    return p->authtype;
}

TEST_F(BoundTable, NetworkSetCgauthReachesTheSameFunctionUnderBothNames) {
    table_[67] = reinterpret_cast<void *>(&fake_network_set_cgauth);
    bind();
    KVCGAUTHParm auth;
    std::memset(&auth, 0, sizeof auth);
    auth.cid = 1;
    auth.authtype = 2;
    EXPECT_EQ(kAPI_NetworkSetCGAUTH(&auth, 1), 2u);
    EXPECT_EQ(g_auth, &auth);
    EXPECT_EQ(g_auth_flag, 1);
    g_auth = nullptr;
    EXPECT_EQ(kAPI_NetworkSetCgauth(&auth, 0xfe), 2u);
    EXPECT_EQ(g_auth, &auth);
    EXPECT_EQ(g_auth_flag, 0xfe);
}

// call 3: no arguments, a UINT8 result above 127.
UINT8 fake_call_state() { return 0xfe; }

TEST_F(BoundTable, CallStateMsgReturnsItsByteUnchanged) {
    table_[538] = reinterpret_cast<void *>(&fake_call_state);
    bind();
    EXPECT_EQ(kAPI_CallStateMsg(), 0xfe);
}

// urc 0: the largest UINT32 in, a negative int out.
kMsgQRef g_urc_queue;
UINT32 g_urc_mask;

int fake_urc_register(kMsgQRef queue, UINT32 mask) {
    g_urc_queue = queue;
    g_urc_mask = mask;
    return -22;
}

TEST_F(BoundTable, UrcRefRegisterPassesItsMaskAndReturnsANegativeInt) {
    table_[445] = reinterpret_cast<void *>(&fake_urc_register);
    bind();
    EXPECT_EQ(kAPI_UrcRefRegister(kQueue, 0xffffffffu), -22);
    EXPECT_EQ(g_urc_queue, kQueue);
    EXPECT_EQ(g_urc_mask, 0xffffffffu);
}

// version 0 and 1: records filled by address, no result.
char g_sdk_version[] = "sdk-7";

void fake_sys_get_version(KavronVersion *v) {
    v->SDK_Version = g_sdk_version;
    v->cgmr = nullptr;
}

void fake_sys_get_rf_version(RFVersion *v) {
    std::strcpy(v->rfversion1, "rf-a");
    std::strcpy(v->rfversion2, "rf-b");
}

TEST_F(BoundTable, VersionQueriesFillTheCallersRecords) {
    table_[435] = reinterpret_cast<void *>(&fake_sys_get_version);
    table_[436] = reinterpret_cast<void *>(&fake_sys_get_rf_version);
    bind();
    char other[] = "x";
    KavronVersion version;
    version.cgmr = other;
    version.SDK_Version = other;
    kAPI_SysGetVersion(&version);
    EXPECT_EQ(version.SDK_Version, g_sdk_version);
    EXPECT_EQ(version.cgmr, nullptr);
    RFVersion rf;
    std::memset(&rf, 0x55, sizeof rf);
    kAPI_SysGetRFVersion(&rf);
    EXPECT_STREQ(rf.rfversion1, "rf-a");
    EXPECT_STREQ(rf.rfversion2, "rf-b");
}

}  // namespace
