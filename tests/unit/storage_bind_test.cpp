// File system, flash partitions, application update and dump control:
// every entry point holds its slot, under each of its names, and has the
// pointer type the platform calls it with.
#include <type_traits>

#include "bind_fixture.h"
#include "entry_types.h"

namespace {

using kavron_test::BoundTable;
using kavron_test::SlotCase;

// Each case pairs an entry name with the slot it must read. The slots fall inside the groups that
// table_layout_test lays out: fs from 235, ota from 455, dump from 470, flash from 475 and flash2
// from 735. kAPI_disableDUMP and kAPI_DisableDump both name slot 470, and the two enable spellings
// both name 471, so both spellings must read the same slot.
const SlotCase kStorage[] = {
    KV_SLOT_CASE(kAPI_fopen, 235),
    KV_SLOT_CASE(kAPI_fclose, 236),
    KV_SLOT_CASE(kAPI_fread, 237),
    KV_SLOT_CASE(kAPI_fwrite, 238),
    KV_SLOT_CASE(kAPI_fseek, 239),
    KV_SLOT_CASE(kAPI_ftell, 240),
    KV_SLOT_CASE(kAPI_frewind, 241),
    KV_SLOT_CASE(kAPI_fsize, 242),
    KV_SLOT_CASE(kAPI_fsync, 243),
    KV_SLOT_CASE(kAPI_mkdir, 244),
    KV_SLOT_CASE(kAPI_opendir, 245),
    KV_SLOT_CASE(kAPI_closedir, 246),
    KV_SLOT_CASE(kAPI_readdir, 247),
    KV_SLOT_CASE(kAPI_seekdir, 248),
    KV_SLOT_CASE(kAPI_telldir, 249),
    KV_SLOT_CASE(kAPI_remove, 250),
    KV_SLOT_CASE(kAPI_rename, 251),
    KV_SLOT_CASE(kAPI_access, 252),
    KV_SLOT_CASE(kAPI_stat, 253),
    KV_SLOT_CASE(kAPI_GetSize, 254),
    KV_SLOT_CASE(kAPI_GetFreeSize, 255),
    KV_SLOT_CASE(kAPI_GetUsedSize, 256),
    KV_SLOT_CASE(kAPI_ftruncate, 257),
    KV_SLOT_CASE(kAPI_GetFsSize, 258),
    KV_SLOT_CASE(kAPI_GetFsFreeSize, 259),
    KV_SLOT_CASE(kAPI_ReadFlashAppPartition, 475),
    KV_SLOT_CASE(kAPI_ReadFlash, 476),
    KV_SLOT_CASE(kAPI_WriteFlash, 477),
    KV_SLOT_CASE(kAPI_EraseFlashSector, 478),
    KV_SLOT_CASE(kAPI_AppPartitionBinSize, 479),
    KV_SLOT_CASE(kAPI_GetFlashType, 735),
    KV_SLOT_CASE(kAPI_GetCusdataPartitionSize, 736),
    KV_SLOT_CASE(kAPI_GetAppPartitionSize, 737),
    KV_SLOT_CASE(kAPI_ReadFlashNvmPartition, 738),
    KV_SLOT_CASE(kAPI_WriteFlashNvmPartition, 739),
    KV_SLOT_CASE(kAPI_EraseFlashNvmPartition, 740),
    KV_SLOT_CASE(kAPI_AppPackageOpen, 455),
    KV_SLOT_CASE(kAPI_AppPackageWrite, 456),
    KV_SLOT_CASE(kAPI_AppPackageRead, 457),
    KV_SLOT_CASE(kAPI_AppPackageClose, 458),
    KV_SLOT_CASE(kAPI_AppDownload, 459),
    KV_SLOT_CASE(kAPI_FotaServiceBegin, 460),
    KV_SLOT_CASE(kAPI_AppPackageCrc, 461),
    KV_SLOT_CASE(kAPI_FotaImageWrite, 462),
    KV_SLOT_CASE(kAPI_FotaImageVerify, 463),
    KV_SLOT_CASE(kAPI_disableDUMP, 470),
    KV_SLOT_CASE(kAPI_DisableDump, 470),
    KV_SLOT_CASE(kAPI_enableDUMP, 471),
    KV_SLOT_CASE(kAPI_EnableDump, 471),
};

// The whole of kStorage goes to the fixture's expect_slots in one test.
TEST_F(BoundTable, StorageEntryPointsHoldTheirSlots) { expect_slots(kStorage); }

// Each entry point's variable has the pointer type named after it, and that
// type takes the arguments and gives the result the platform uses.

KV_EXPECT_ENTRY_TYPE(kAPI_fopen, _kAPI_fopen, KVFILE *, (const char *, const char *));
// fclose and every later file call take the KVFILE handle that fopen returns.
KV_EXPECT_ENTRY_TYPE(kAPI_fclose, _kAPI_fclose, int, (KVFILE *));
// fread and fwrite return int, not size_t, while their size and count parameters are size_t.
KV_EXPECT_ENTRY_TYPE(kAPI_fread, _kAPI_fread, int, (void *, size_t, size_t, KVFILE *));
KV_EXPECT_ENTRY_TYPE(kAPI_fwrite, _kAPI_fwrite, int, (const void *, size_t, size_t, KVFILE *));
// The fseek offset is long, and ftell returns long.
KV_EXPECT_ENTRY_TYPE(kAPI_fseek, _kAPI_fseek, int, (KVFILE *, long, int));
KV_EXPECT_ENTRY_TYPE(kAPI_ftell, _kAPI_ftell, long, (KVFILE *));
KV_EXPECT_ENTRY_TYPE(kAPI_frewind, _kAPI_frewind, void, (KVFILE *));
KV_EXPECT_ENTRY_TYPE(kAPI_fsize, _kAPI_fsize, int, (KVFILE *));
KV_EXPECT_ENTRY_TYPE(kAPI_fsync, _kAPI_fsync, int, (KVFILE *));
// mkdir takes a path and an unsigned int.
KV_EXPECT_ENTRY_TYPE(kAPI_mkdir, _kAPI_mkdir, int, (const char *, unsigned int));
// Directory calls work on the KVDIR handle that opendir returns.
KV_EXPECT_ENTRY_TYPE(kAPI_opendir, _kAPI_opendir, KVDIR *, (const char *));
KV_EXPECT_ENTRY_TYPE(kAPI_closedir, _kAPI_closedir, int, (KVDIR *));
KV_EXPECT_ENTRY_TYPE(kAPI_readdir, _kAPI_readdir, struct dirent *, (KVDIR *));
// seekdir takes an unsigned long position, while telldir returns int.
KV_EXPECT_ENTRY_TYPE(kAPI_seekdir, _kAPI_seekdir, int, (KVDIR *, unsigned long));
KV_EXPECT_ENTRY_TYPE(kAPI_telldir, _kAPI_telldir, int, (KVDIR *));
KV_EXPECT_ENTRY_TYPE(kAPI_remove, _kAPI_remove, int, (const char *));
KV_EXPECT_ENTRY_TYPE(kAPI_rename, _kAPI_rename, int, (const char *, const char *));
KV_EXPECT_ENTRY_TYPE(kAPI_access, _kAPI_access, int, (const char *, int));
// stat reports through struct dirent, the same record readdir returns, not through struct stat.
KV_EXPECT_ENTRY_TYPE(kAPI_stat, _kAPI_stat, int, (const char *, struct dirent *));
// The size queries return long long. storage_call_test passes values above 2^32 through these same
// entries.
KV_EXPECT_ENTRY_TYPE(kAPI_GetSize, _kAPI_GetSize, long long, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_GetFreeSize, _kAPI_GetFreeSize, long long, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_GetUsedSize, _kAPI_GetUsedSize, long long, (char *));
// ftruncate takes its length as size_t.
KV_EXPECT_ENTRY_TYPE(kAPI_ftruncate, _kAPI_ftruncate, int, (KVFILE *, size_t));
KV_EXPECT_ENTRY_TYPE(kAPI_GetFsSize, _kAPI_GetFsSize, long long, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_GetFsFreeSize, _kAPI_GetFsFreeSize, long long, (char *));
// The app-partition read, the raw flash read and the flash write share (unsigned int, char *,
// unsigned int), so types alone cannot tell them apart; only their slots can.
KV_EXPECT_ENTRY_TYPE(
    kAPI_ReadFlashAppPartition, _kAPI_ReadFlashAppPartition, int, (unsigned int, char *, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_ReadFlash, _kAPI_ReadFlash, int, (unsigned int, char *, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_WriteFlash, _kAPI_WriteFlash, int, (unsigned int, char *, unsigned int));
// Sector erase takes two unsigned ints, the same type as the NVM partition erase below.
KV_EXPECT_ENTRY_TYPE(kAPI_EraseFlashSector, _kAPI_EraseFlashSector, int, (unsigned int, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_AppPartitionBinSize, _kAPI_AppPartitionBinSize, unsigned int, (void));
// The flash type comes back as a char pointer.
KV_EXPECT_ENTRY_TYPE(kAPI_GetFlashType, _kAPI_GetFlashType, char *, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_GetCusdataPartitionSize, _kAPI_GetCusdataPartitionSize, unsigned int, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_GetAppPartitionSize, _kAPI_GetAppPartitionSize, unsigned int, (void));
KV_EXPECT_ENTRY_TYPE(
    kAPI_ReadFlashNvmPartition, _kAPI_ReadFlashNvmPartition, int, (unsigned int, char *, unsigned int));
KV_EXPECT_ENTRY_TYPE(
    kAPI_WriteFlashNvmPartition, _kAPI_WriteFlashNvmPartition, int, (unsigned int, char *, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_EraseFlashNvmPartition, _kAPI_EraseFlashNvmPartition, int, (unsigned int, unsigned int));
// The package calls return int. Write and read both take (char *, unsigned int).
KV_EXPECT_ENTRY_TYPE(kAPI_AppPackageOpen, _kAPI_AppPackageOpen, int, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_AppPackageWrite, _kAPI_AppPackageWrite, int, (char *, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_AppPackageRead, _kAPI_AppPackageRead, int, (char *, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_AppPackageClose, _kAPI_AppPackageClose, int, (void));
// AppDownload takes the download record by address and returns KVAppDwonLoadReturnCode.
KV_EXPECT_ENTRY_TYPE(kAPI_AppDownload, _kAPI_AppDownload, KVAppDwonLoadReturnCode, (KVAppDownloadPram *));
// FotaServiceBegin takes an untyped pointer, so its argument's type is not checked.
KV_EXPECT_ENTRY_TYPE(kAPI_FotaServiceBegin, _kAPI_FotaServiceBegin, int, (void *));
KV_EXPECT_ENTRY_TYPE(kAPI_AppPackageCrc, _kAPI_AppPackageCrc, int, (KVAppPackageInfo *));
KV_EXPECT_ENTRY_TYPE(kAPI_FotaImageWrite, _kAPI_FotaImageWrite, int, (char *, int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_FotaImageVerify, _kAPI_FotaImageVerify, int, (int));
// Each dump control has two spellings. Each spelling has its own variable and its own pointer type
// name, and all four are void(void).
KV_EXPECT_ENTRY_TYPE(kAPI_disableDUMP, _kAPI_disableDUMP, void, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_DisableDump, _kAPI_DisableDump, void, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_enableDUMP, _kAPI_enableDUMP, void, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_EnableDump, _kAPI_EnableDump, void, (void));

#undef KV_EXPECT_TYPE

}  // namespace
