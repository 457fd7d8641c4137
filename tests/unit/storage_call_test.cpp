// Calls through bound storage entry points reach a typed platform function
// with every argument unchanged, and its result comes back unchanged: 64-bit
// results (r0 and r1 on the module), records passed by address, a one-byte
// enumeration as the result.
#include <cstring>

#include "bind_fixture.h"

namespace {

using kavron_test::BoundTable;

// --- The file-size queries return 64-bit values -----------------------------

// Beyond 2^32, with different high and low words, so that a result cut to
// 32 bits or with its words swapped shows.
constexpr long long kFsSize = 0x00000012345678ABLL;
constexpr long long kFsFreeSize = 0x0000000300000001LL;
constexpr long long kSize = 0x7FFFFFFF00000005LL;
constexpr long long kFreeSize = 0x0000000180000000LL;
constexpr long long kUsedSize = -0x0000000200000003LL;

char *g_size_path;

template <long long Value>
long long fake_size_query(char *path) {
    g_size_path = path;
    return Value;
}

struct SizeQuery {
    const char *name;
    unsigned slot;
    long long (**entry)(char *);
    long long (*fake)(char *);
    long long expected;
};

TEST_F(BoundTable, FileSizeQueriesReturnAll64Bits) {
    const SizeQuery queries[] = {
        {"kAPI_GetSize", 254, &kAPI_GetSize, &fake_size_query<kSize>, kSize},
        {"kAPI_GetFreeSize", 255, &kAPI_GetFreeSize, &fake_size_query<kFreeSize>, kFreeSize},
        {"kAPI_GetUsedSize", 256, &kAPI_GetUsedSize, &fake_size_query<kUsedSize>, kUsedSize},
        {"kAPI_GetFsSize", 258, &kAPI_GetFsSize, &fake_size_query<kFsSize>, kFsSize},
        {"kAPI_GetFsFreeSize", 259, &kAPI_GetFsFreeSize, &fake_size_query<kFsFreeSize>, kFsFreeSize},
    };
    // kAPI_GetFsFreeSize among them: free space on a file system larger than
    // 4 GiB.
    for (const SizeQuery &q : queries) table_[q.slot] = reinterpret_cast<void *>(q.fake);
    bind();

    char path[] = "/user";
    for (const SizeQuery &q : queries) {
        g_size_path = nullptr;
        EXPECT_EQ((*q.entry)(path), q.expected) << q.name;
        EXPECT_EQ(g_size_path, path) << q.name;
    }
}

// --- Records by address --------------------------------------------------------

const KVAppDownloadPram *g_download_param;
KVAppDownloadMod g_download_mod;
const INT8 *g_download_url;
UINT32 g_download_timeout;

KVAppDwonLoadReturnCode fake_app_download(KVAppDownloadPram *param) {
    g_download_param = param;
    g_download_mod = param->mod;
    g_download_url = param->url;
    g_download_timeout = param->recvtimeout;
    return KV_APP_DOWNLOAD_WRITE_PARTITION_FAIL;
}

TEST_F(BoundTable, AppDownloadReadsTheRecordAndReturnsItsCode) {
    table_[459] = reinterpret_cast<void *>(&fake_app_download);
    bind();
    INT8 url[] = "ftp://host/app.bin";
    KVAppDownloadPram param;
    param.mod = KV_APP_DOWNLOAD_FTP_MOD;
    param.url = url;
    param.recvtimeout = 0xA5C3F00Du;
    EXPECT_EQ(kAPI_AppDownload(&param), KV_APP_DOWNLOAD_WRITE_PARTITION_FAIL);
    EXPECT_EQ(g_download_param, &param);
    EXPECT_EQ(g_download_mod, KV_APP_DOWNLOAD_FTP_MOD);
    EXPECT_EQ(g_download_url, url);
    EXPECT_EQ(g_download_timeout, 0xA5C3F00Du);
}

int fake_package_crc(KVAppPackageInfo *info) {
    info->hasPackage = 1;
    info->binSize = 0x0012F3A4u;
    info->crcValue = 0xCBF43926u;
    return -2;
}

TEST_F(BoundTable, AppPackageCrcFillsTheCallersRecord) {
    table_[461] = reinterpret_cast<void *>(&fake_package_crc);
    bind();
    KVAppPackageInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(kAPI_AppPackageCrc(&info), -2);
    EXPECT_EQ(info.hasPackage, 1);
    EXPECT_EQ(info.binSize, 0x0012F3A4u);
    EXPECT_EQ(info.crcValue, 0xCBF43926u);
}

}  // namespace
