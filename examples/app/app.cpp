// Example application for the module.
//
// The platform starts the image at its first byte, the kit's start routine
// kavron_start, with the address of its service table.  kavron_start zeroes
// .bss, copies .data, binds the table (get_kAPI), runs the static
// constructors and then calls app_main with the same address.  So static
// objects may allocate, and printf reaches the platform's debug output.
// app_main binds the table once more, which changes nothing here and lets
// the same code run where app_main is called directly.

#include <cstdio>
#include <cstdlib>
#include <new>

#include "api.h"
#include "kavron_app.h"

namespace {

enum : UINT32 { MSG_SAMPLE = 1, MSG_STOP = 2 };

struct Sample {
    int index;
    int value;
};

// The values the worker has seen.  A static object whose constructor takes
// its storage from the platform heap, before app_main runs.
class History {
public:
    explicit History(int capacity)
        : values_(static_cast<int *>(std::calloc(static_cast<size_t>(capacity), sizeof(int)))),
          capacity_(values_ != nullptr ? capacity : 0) {}
    ~History() { std::free(values_); }
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    bool add(int value) {
        if (count_ == capacity_) return false;
        values_[count_++] = value;
        return true;
    }
    int count() const { return count_; }
    int capacity() const { return capacity_; }

private:
    int *values_;
    int capacity_;
    int count_ = 0;
};

History history(8);
unsigned samples_dropped;  // zero-initialised (.bss)

// The worker task: receives samples from the queue until told to stop.
void worker(void *arg) {
    kMsgQRef queue = static_cast<kMsgQRef>(arg);
    KAV_MSG_T msg;
    while (kAPI_MsgQRecv(queue, &msg, 0xFFFFFFFFu) == KV_SUCCESS) {
        if (msg.msg_id == MSG_STOP) break;
        Sample *s = static_cast<Sample *>(msg.arg3);
        kAPI_Debug("worker: sample %d = %d\n", s->index, s->value);
        if (!history.add(s->value)) ++samples_dropped;
        delete s;  // allocated with new by app_main: back to the platform heap
    }
    std::printf("worker: done, %d samples kept, %u dropped\n", history.count(), samples_dropped);
}

void on_wifi_event(const KV_WIFI_EVENT_T *event) {
    kAPI_Debug("wifi: event %u, rssi %d\n", static_cast<unsigned>(event->type), event->info.rssi);
}

unsigned char worker_stack[4096];

}  // namespace

void app_main(void *service_table) {
    get_kAPI(service_table);
    std::printf("app: started at tick %u, room for %d samples, %u dropped\n", static_cast<unsigned>(kAPI_GetTicks()),
        history.capacity(), samples_dropped);

    // A queue and a task that reads it.
    kMsgQRef queue = nullptr;
    kTaskRef task = nullptr;
    if (kAPI_MsgQCreate(&queue, const_cast<char *>("samples"), sizeof(KAV_MSG_T), 8, 0) != KV_SUCCESS ||
        kAPI_TaskCreate(&task, worker_stack, sizeof worker_stack, 100, const_cast<char *>("worker"), worker, queue) !=
            KV_SUCCESS) {
        kAPI_Debug("app: cannot start the worker\n");
        return;
    }

    // malloc and new both take their memory from the platform heap.
    int *readings = static_cast<int *>(malloc(4 * sizeof(int)));
    if (readings == nullptr) return;
    for (int i = 0; i < 4; ++i) readings[i] = 10 * (i + 1);
    for (int i = 0; i < 2; ++i) {
        Sample *s = new (std::nothrow) Sample{i, readings[i]};
        if (s == nullptr) break;
        KAV_MSG_T msg = {MSG_SAMPLE, 0, 0, s};
        if (kAPI_MsgQSend(queue, &msg) != KV_SUCCESS) delete s;
    }
    free(readings);
    KAV_MSG_T stop = {MSG_STOP, 0, 0, nullptr};
    kAPI_MsgQSend(queue, &stop);

    // Wi-Fi: scan with our parameters; the platform reports through the handler.
    KV_WIFI_SCANPARAM_T param = {1, 5, 10, 0};
    kAPI_WifiSetHandler(on_wifi_event);
    kAPI_WifiSetScanParam(&param);
    kAPI_WifiScanStart();

    // BLE: a passive scan, interval 0x30, window 0x20.
    int rc = kAPI_BleScan(0, 0x30, 0x20, 0);
    kAPI_Debug("app: ble scan %s (%d)\n", rc == 0 ? "started" : "refused", rc);
}
