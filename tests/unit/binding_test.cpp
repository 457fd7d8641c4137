// get_kAPI: the table pointer, rebinding, copies that do not follow the
// table, and null slots.
#include "bind_fixture.h"

namespace {

using kavron_test::BoundTable;
using kavron_test::kSlots;
using kavron_test::slot_value;

TEST_F(BoundTable, RemembersTheTable) { EXPECT_EQ(static_cast<void *>(pUserApi), static_cast<void *>(table_)); }

TEST_F(BoundTable, CopiedEntryPointsDoNotFollowLaterTableChanges) {
    // Without bind(), slot 16 changes to 0x701080 in the table, but kAPI_MsgQSend keeps 0x101080
    // (0x100000 + 0x1000 + 8 × 16), the value copied when SetUp bound the table.
    table_[16] = slot_value(16, 7);
    EXPECT_EQ(reinterpret_cast<void *>(kAPI_MsgQSend), slot_value(16));
}

TEST_F(BoundTable, SecondBindingRebindsFromTheNewTable) {
    void *other[kSlots];
    for (unsigned s = 0; s < kSlots; ++s) other[s] = slot_value(s, 2);
    // keep_heap leaves the platform's heap slots live, so the test framework can still allocate
    // while this table is bound.
    keep_heap(other);
    get_kAPI(other);
    EXPECT_EQ(static_cast<void *>(pUserApi), static_cast<void *>(other));
    EXPECT_EQ(reinterpret_cast<void *>(kAPI_Debug), slot_value(0, 2));
    EXPECT_EQ(reinterpret_cast<void *>(kAPI_MsgQSend), slot_value(16, 2));
    EXPECT_EQ(reinterpret_cast<void *>(kAPI_GetTaskInfo), slot_value(53, 2));
}

TEST_F(BoundTable, NullSlotsBindAsNull) {
    void *empty[kSlots] = {};
    keep_heap(empty);
    get_kAPI(empty);
    EXPECT_EQ(kAPI_Debug, nullptr);
    EXPECT_EQ(kAPI_TaskCreate, nullptr);
    EXPECT_EQ(kAPI_GetTaskInfo, nullptr);
}

// Calls go straight to the platform function with the arguments and result
// unchanged.
kMsgQRef g_sent_queue;
KAV_MSG_T *g_sent_msg;

// Returns KV_QUEUE_FULL rather than success, so a status passed back unchanged can be told apart
// from one made up on the way.
KV_STATUS fake_send(kMsgQRef q, KAV_MSG_T *m) {
    g_sent_queue = q;
    g_sent_msg = m;
    return KV_QUEUE_FULL;
}

TEST_F(BoundTable, CallsReachThePlatformFunctionUnchanged) {
    table_[16] = reinterpret_cast<void *>(&fake_send);
    // The entry point copied its slot at the earlier binding, so the table must be bound again
    // before the call reaches fake_send.
    bind();
    KAV_MSG_T msg = {1, 2, 3, nullptr};
    int queue_object;
    EXPECT_EQ(kAPI_MsgQSend(&queue_object, &msg), KV_QUEUE_FULL);
    EXPECT_EQ(g_sent_queue, &queue_object);
    EXPECT_EQ(g_sent_msg, &msg);
}

}  // namespace
