// Runs the example application on the ARM core under qemu-arm, against a
// echo platform (a test fixture): the services the example uses print what they are
// asked on the console, the heap is the echo platform (a test fixture)'s own.
//
// The simulated core is cooperative and single-tasked: app_main runs first,
// like the platform's start routine, and the tasks it creates run after it
// returns, in the order they were created.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api.h"
#include "echo_platform.h"

extern "C" void app_main(void *service_table);

namespace {

// Slots of the services the example calls.
constexpr unsigned kDebugSlot = 0;
constexpr unsigned kTaskCreateSlot = 7;
constexpr unsigned kMsgQCreateSlot = 14;
constexpr unsigned kMsgQSendSlot = 16;
constexpr unsigned kMsgQRecvSlot = 18;
constexpr unsigned kGetTicksSlot = 38;
constexpr unsigned kWifiSetHandlerSlot = 130;
constexpr unsigned kWifiScanStartSlot = 131;
constexpr unsigned kWifiSetScanParamSlot = 133;
constexpr unsigned kBleScanSlot = 637;

void debug(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("debug: ", stdout);
    std::vprintf(format, args);
    va_end(args);
}

UINT32 get_ticks() { return 1000; }

// One queue, a ring of KAV_MSG_T.
struct Queue {
    char name[16];
    KAV_MSG_T msgs[16];
    unsigned head, count, depth;
} g_queue;
bool g_queue_made;

KV_STATUS msgq_create(kMsgQRef *ref, char *name, UINT32 size, UINT32 depth, UINT8) {
    std::printf("platform: MsgQCreate \"%s\", %u-byte messages, depth %u\n", name, static_cast<unsigned>(size),
        static_cast<unsigned>(depth));
    if (g_queue_made || size != sizeof(KAV_MSG_T) || depth > 16) return KV_NO_QUEUES;
    std::snprintf(g_queue.name, sizeof g_queue.name, "%s", name);
    g_queue.depth = depth;
    g_queue_made = true;
    *ref = &g_queue;
    return KV_SUCCESS;
}

KV_STATUS msgq_send(kMsgQRef ref, KAV_MSG_T *msg) {
    Queue *q = static_cast<Queue *>(ref);
    std::printf("platform: MsgQSend \"%s\" message %u\n", q->name, static_cast<unsigned>(msg->msg_id));
    if (q->count == q->depth) return KV_QUEUE_FULL;
    q->msgs[(q->head + q->count++) % 16] = *msg;
    return KV_SUCCESS;
}

KV_STATUS msgq_recv(kMsgQRef ref, KAV_MSG_T *msg, UINT32) {
    Queue *q = static_cast<Queue *>(ref);
    if (q->count == 0) return KV_QUEUE_EMPTY;
    *msg = q->msgs[q->head];
    q->head = (q->head + 1) % 16;
    --q->count;
    return KV_SUCCESS;
}

struct Task {
    char name[16];
    void (*entry)(void *);
    void *arg;
} g_tasks[4];
unsigned g_task_count;

KV_STATUS task_create(
    kTaskRef *ref, void *, UINT32 stack_size, UINT8 priority, char *name, void (*entry)(void *), void *arg) {
    std::printf("platform: TaskCreate \"%s\", %u-byte stack, priority %u\n", name, static_cast<unsigned>(stack_size),
        static_cast<unsigned>(priority));
    if (g_task_count == 4) return KV_NO_TASKS;
    Task &t = g_tasks[g_task_count++];
    std::snprintf(t.name, sizeof t.name, "%s", name);
    t.entry = entry;
    t.arg = arg;
    *ref = &t;
    return KV_SUCCESS;
}

void (*g_wifi_handler)(const KV_WIFI_EVENT_T *);

void wifi_set_handler(void (*handler)(const KV_WIFI_EVENT_T *)) {
    std::printf("platform: WifiSetHandler\n");
    g_wifi_handler = handler;
}

void wifi_set_scan_param(const KV_WIFI_SCANPARAM_T *p) {
    std::printf("platform: WifiSetScanParam %u rounds, %u access points, timeout %u, priority %u\n", p->round_number,
        p->max_bssid_number, p->timeout, p->priority);
}

void wifi_scan_start() {
    std::printf("platform: WifiScanStart\n");
    if (g_wifi_handler == nullptr) return;
    KV_WIFI_EVENT_T event;
    std::memset(&event, 0, sizeof event);
    event.type = 1;
    event.info.rssi = -61;
    event.info.channel_number = 6;
    g_wifi_handler(&event);
}

int ble_scan(unsigned char type, unsigned short interval, unsigned short window, unsigned char own_address_type) {
    std::printf("platform: BleScan type %u, interval 0x%x, window 0x%x, own address type %u\n", type, interval, window,
        own_address_type);
    return 0;
}

template <class F>
void fill(unsigned slot, F *function) {
    kavron_echo_set_slot(slot, reinterpret_cast<void *>(function));
}

}  // namespace

int main() {
    fill(kDebugSlot, &debug);
    fill(kTaskCreateSlot, &task_create);
    fill(kMsgQCreateSlot, &msgq_create);
    fill(kMsgQSendSlot, &msgq_send);
    fill(kMsgQRecvSlot, &msgq_recv);
    fill(kGetTicksSlot, &get_ticks);
    fill(kWifiSetHandlerSlot, &wifi_set_handler);
    fill(kWifiScanStartSlot, &wifi_scan_start);
    fill(kWifiSetScanParamSlot, &wifi_set_scan_param);
    fill(kBleScanSlot, &ble_scan);

    // The first line makes stdout's buffer, so that the heap counts below
    // are the application's alone.
    std::printf("platform: starting the application\n");
    kavron_echo_heap_stats before;
    kavron_echo_get_heap_stats(&before);
    app_main(kavron_echo_table());
    for (unsigned i = 0; i < g_task_count; ++i) {
        std::printf("platform: running task \"%s\"\n", g_tasks[i].name);
        g_tasks[i].entry(g_tasks[i].arg);
    }

    kavron_echo_heap_stats after;
    kavron_echo_get_heap_stats(&after);
    std::printf("platform: the application allocated %lu blocks from the heap, %lu still live\n",
        after.alloc_calls - before.alloc_calls, after.live_blocks - before.live_blocks);
    return 0;
}
