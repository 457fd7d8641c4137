// File system, flash, application download and package records.
#include "app_download.h"
#include "app_updater.h"
#include "file_system.h"
#include "layout_check.h"
#include "lfs.h"

// Each is four bytes and unsigned, as asserted below, so values range from 0 to 4294967295.
KV_CHECK_SIZE(lfs_size_t, 4);
KV_CHECK_SIZE(lfs_off_t, 4);
KV_CHECK_SIZE(lfs_block_t, 4);
static_assert(
    std::is_unsigned<lfs_size_t>::value && std::is_unsigned<lfs_off_t>::value && std::is_unsigned<lfs_block_t>::value,
    "the lfs sizes, offsets and block numbers are unsigned");

KV_CHECK_SIZE(struct lfs_file_config, 4);
KV_CHECK_OFFSET(struct lfs_file_config, buffer, 0);

KV_CHECK_SIZE(struct lfs_info, 264);
// A 256-character name after two four-byte fields: 8 + 256 = 264. sizeof can take the member
// through its qualified name because C++ allows this in an unevaluated operand.
KV_CHECK_OFFSET(struct lfs_info, type, 0);
KV_CHECK_OFFSET(struct lfs_info, size, 4);
KV_CHECK_OFFSET(struct lfs_info, name, 8);
KV_CHECK_SIZE(lfs_info::name, 256);

KV_CHECK_SIZE(struct lfs_cache, 12);
KV_CHECK_OFFSET(struct lfs_cache, block, 0);
KV_CHECK_OFFSET(struct lfs_cache, off, 4);
KV_CHECK_OFFSET(struct lfs_cache, buffer, 8);
static_assert(std::is_same<lfs_cache_t, struct lfs_cache>::value, "lfs_cache_t is struct lfs_cache");

KV_CHECK_SIZE(struct lfs_file, 56);
KV_CHECK_OFFSET(struct lfs_file, next, 0);
// pair takes the eight bytes from 4 to 12, and head and cksum take two bytes each at 16 and 18.
// cache takes the last twelve: 44 + 12 = 56, the size of struct lfs_cache.
KV_CHECK_OFFSET(struct lfs_file, pair, 4);
KV_CHECK_OFFSET(struct lfs_file, poff, 12);
KV_CHECK_OFFSET(struct lfs_file, head, 16);
KV_CHECK_OFFSET(struct lfs_file, cksum, 18);
KV_CHECK_OFFSET(struct lfs_file, size, 20);
KV_CHECK_OFFSET(struct lfs_file, cfg, 24);
KV_CHECK_OFFSET(struct lfs_file, flags, 28);
KV_CHECK_OFFSET(struct lfs_file, pos, 32);
KV_CHECK_OFFSET(struct lfs_file, block, 36);
KV_CHECK_OFFSET(struct lfs_file, off, 40);
KV_CHECK_OFFSET(struct lfs_file, cache, 44);
KV_CHECK_SIZE(lfs_file::pair, 8);
static_assert(std::is_same<lfs_file_t, struct lfs_file>::value, "lfs_file_t is struct lfs_file");

KV_CHECK_SIZE(struct lfs_disk_dir, 16);
KV_CHECK_OFFSET(struct lfs_disk_dir, rev, 0);
KV_CHECK_OFFSET(struct lfs_disk_dir, size, 4);
KV_CHECK_OFFSET(struct lfs_disk_dir, tail, 8);

KV_CHECK_SIZE(struct lfs_dir, 44);
// head takes the eight bytes from 16 to 24, and d takes the last sixteen: 28 + 16 = 44, the size
// of struct lfs_disk_dir.
KV_CHECK_OFFSET(struct lfs_dir, next, 0);
KV_CHECK_OFFSET(struct lfs_dir, pair, 4);
KV_CHECK_OFFSET(struct lfs_dir, off, 12);
KV_CHECK_OFFSET(struct lfs_dir, head, 16);
KV_CHECK_OFFSET(struct lfs_dir, pos, 24);
KV_CHECK_OFFSET(struct lfs_dir, d, 28);
static_assert(std::is_same<lfs_dir_t, struct lfs_dir>::value, "lfs_dir_t is struct lfs_dir");

KV_CHECK_SIZE(struct dirent, 264);
// The name here is 255 characters, one fewer than in struct lfs_info: 8 + 255 = 263, which one
// byte of tail padding rounds up to 264.
KV_CHECK_OFFSET(struct dirent, type, 0);
KV_CHECK_OFFSET(struct dirent, size, 4);
KV_CHECK_OFFSET(struct dirent, name, 8);
KV_CHECK_SIZE(dirent::name, 255);

KV_CHECK_SIZE(KVFILE, 60);
// A four-byte disk field then the embedded file: 4 + 56 = 60.
KV_CHECK_OFFSET(KVFILE, disk, 0);
KV_CHECK_OFFSET(KVFILE, file, 4);
static_assert(std::is_same<decltype(KVFILE::file), lfs_file_t>::value, "KVFILE embeds an lfs_file_t");

KV_CHECK_SIZE(KVDIR, 312);
// disk comes first, then the 44-byte directory ending at 48, then the 264-byte info: 48 + 264 =
// 312.
KV_CHECK_OFFSET(KVDIR, disk, 0);
KV_CHECK_OFFSET(KVDIR, dir, 4);
KV_CHECK_OFFSET(KVDIR, info, 48);
static_assert(std::is_same<decltype(KVDIR::dir), lfs_dir_t>::value, "KVDIR embeds an lfs_dir_t");
static_assert(std::is_same<decltype(KVDIR::info), struct lfs_info>::value, "KVDIR embeds a struct lfs_info");

KV_CHECK_SIZE(KVAppDownloadMod, 1);
// Values 0 and 1, with the _MAX enumerator counting them.
KV_CHECK_VALUE(KV_APP_DOWNLOAD_HTTP_MOD, 0);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_FTP_MOD, 1);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_MAX, 2);

KV_CHECK_SIZE(KVAppDwonLoadReturnCode, 1);
// Codes run from 0 to 13 with no gaps, and success is 0.
KV_CHECK_VALUE(KV_APP_DOWNLOAD_SUCESSED, 0);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_PDP_ACTIVE_FAIL, 1);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_OPERATION_BUSY, 2);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_CONN_REJECT, 3);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_DOMAIN_UNKNOWN, 4);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_SEND_ERR, 5);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_RECV_ERR, 6);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_PARAM_INVALID, 7);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_UNKNOWN_ERR, 8);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_OPEN_PARTITION_FAIL, 9);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_WRITE_PARTITION_FAIL, 10);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_NO_MEMORY, 11);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_FILE_NOT_EXIST, 12);
KV_CHECK_VALUE(KV_APP_DOWNLOAD_FAIL, 13);

KV_CHECK_SIZE(KVAppDownloadPram, 12);
// url starts at 4, so mod and any padding after it fill the first four bytes.
KV_CHECK_OFFSET(KVAppDownloadPram, mod, 0);
KV_CHECK_OFFSET(KVAppDownloadPram, url, 4);
KV_CHECK_OFFSET(KVAppDownloadPram, recvtimeout, 8);

KV_CHECK_SIZE(KVAppPackageInfo, 12);
KV_CHECK_OFFSET(KVAppPackageInfo, hasPackage, 0);
KV_CHECK_OFFSET(KVAppPackageInfo, binSize, 4);
KV_CHECK_OFFSET(KVAppPackageInfo, crcValue, 8);
