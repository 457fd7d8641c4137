// Debug output and kernel services: every entry point holds its slot.
#include "bind_fixture.h"

// The heap services are declared by no public header.
extern "C" {
// Slots 5 and 6 are among kHeapSlots, so on a simulated platform the fixture leaves the platform's
// own allocator there, and this check compares against those live functions rather than
// slot_value. On the host home_ is null and they get slot_value like every other slot.
extern void *(*OsaMemAlloc)(void *, UINT32);
extern void *(*OsaMemFree)(void *);
}

namespace {

using kavron_test::BoundTable;
using kavron_test::SlotCase;

// Past the two debug slots, each slot is the os index plus 5: kAPI_ContextLock is os 40, slot 45,
// and kAPI_RestoreInterrupts is os 47, slot 52. expect_slots first asserts that every variable is
// pointer-sized and that its slot is below 885.
const SlotCase kDebugAndOs[] = {
    KV_SLOT_CASE(kAPI_Debug, 0),
    KV_SLOT_CASE(kAPI_Printf, 1),
    KV_SLOT_CASE(OsaMemAlloc, 5),
    KV_SLOT_CASE(OsaMemFree, 6),
    KV_SLOT_CASE(kAPI_TaskCreate, 7),
    KV_SLOT_CASE(kAPI_TaskDelete, 8),
    KV_SLOT_CASE(kAPI_TaskSuspend, 9),
    KV_SLOT_CASE(kAPI_TaskResume, 10),
    KV_SLOT_CASE(kAPI_TaskSleep, 11),
    KV_SLOT_CASE(kAPI_TaskGetCurrentRef, 12),
    KV_SLOT_CASE(kAPI_TaskTerminate, 13),
    KV_SLOT_CASE(kAPI_MsgQCreate, 14),
    KV_SLOT_CASE(kAPI_MsgQDelete, 15),
    KV_SLOT_CASE(kAPI_MsgQSend, 16),
    KV_SLOT_CASE(kAPI_MsgQSendSuspend, 17),
    KV_SLOT_CASE(kAPI_MsgQRecv, 18),
    KV_SLOT_CASE(kAPI_MsgQPoll, 19),
    KV_SLOT_CASE(kAPI_SemaphoreCreate, 20),
    KV_SLOT_CASE(kAPI_SemaphoreDelete, 21),
    KV_SLOT_CASE(kAPI_SemaphoreAcquire, 22),
    KV_SLOT_CASE(kAPI_SemaphoreRelease, 23),
    KV_SLOT_CASE(kAPI_SemaphorePoll, 24),
    KV_SLOT_CASE(kAPI_MutexCreate, 25),
    KV_SLOT_CASE(kAPI_MutexDelete, 26),
    KV_SLOT_CASE(kAPI_MutexLock, 27),
    KV_SLOT_CASE(kAPI_MutexUnLock, 28),
    KV_SLOT_CASE(kAPI_FlagCreate, 29),
    KV_SLOT_CASE(kAPI_FlagDelete, 30),
    KV_SLOT_CASE(kAPI_FlagSet, 31),
    KV_SLOT_CASE(kAPI_FlagWait, 32),
    KV_SLOT_CASE(kAPI_TimerCreate, 33),
    KV_SLOT_CASE(kAPI_TimerDelete, 34),
    KV_SLOT_CASE(kAPI_TimerStart, 35),
    KV_SLOT_CASE(kAPI_TimerStop, 36),
    KV_SLOT_CASE(kAPI_TimerGetStatus, 37),
    KV_SLOT_CASE(kAPI_GetTicks, 38),
    KV_SLOT_CASE(kAPI_GetSystemInfo, 39),
    KV_SLOT_CASE(kAPI_ForceDownload, 40),
    KV_SLOT_CASE(kAPI_Gettimeofday, 41),
    KV_SLOT_CASE(kAPI_GettimeofdaySyncRtc, 42),
    KV_SLOT_CASE(kAPI_Time, 43),
    KV_SLOT_CASE(kAPI_DelayUs, 44),
    KV_SLOT_CASE(kAPI_ContextLock, 45),
    KV_SLOT_CASE(kAPI_ContextUnlock, 46),
    KV_SLOT_CASE(kAPI_GetCpuUid, 47),
    KV_SLOT_CASE(kAPI_Realloc, 48),
    KV_SLOT_CASE(kAPI_Calloc, 49),
    KV_SLOT_CASE(kAPI_DisableInterrupts, 50),
    KV_SLOT_CASE(kAPI_EnableInterrupts, 51),
    KV_SLOT_CASE(kAPI_RestoreInterrupts, 52),
    KV_SLOT_CASE(kAPI_GetTaskInfo, 53),
};

// SetUp has already filled and bound generation 1, so the body only compares, and TearDown binds
// the platform's table again.
TEST_F(BoundTable, DebugAndOsEntryPointsHoldTheirSlots) { expect_slots(kDebugAndOs); }

}  // namespace
