// The simulated application of the benchmark: connects client 0 to the
// broker and publishes through the kit's MQTT services, keeping as many
// publications in flight as the client takes.
#include "api.h"
#include "kavron_sim.h"
#include "speed.h"

#include <string>
#include <vector>

namespace {

constexpr UINT32 kMsgPublished = 0x4D510002u;  // the README's table
constexpr UINT32 kForever = 0xFFFFFFFFu;

std::uint16_t g_port;
long g_count;
int g_bytes;
bool g_ok;

char *s(const char *t) { return const_cast<char *>(t); }

// One outcome from the queue; false if it is not a success.
bool one_done(kMsgQRef q) {
    KAV_MSG_T m{};
    return kAPI_MsgQRecv(q, &m, kForever) == KV_SUCCESS && m.msg_id == kMsgPublished &&
           m.arg2 == KV_MQTT_RESULT_SUCCESS;
}

void app(void *table) {
    get_kAPI(table);
    g_ok = false;
    if (kAPI_TcpipPdpActive(1, 0) != 0 || kAPI_MqttStart(1) != KV_MQTT_RESULT_SUCCESS) return;
    kMsgQRef q = nullptr;
    if (kAPI_MsgQCreate(&q, s("mqtt"), sizeof(KAV_MSG_T), 1024, 0) != KV_SUCCESS) return;
    const std::string url = "tcp://127.0.0.1:" + std::to_string(g_port);
    if (kAPI_MqttAccq(KV_MQTT_OP_SET, nullptr, 0, s("kavron-bench"), 0, q) != KV_MQTT_RESULT_SUCCESS ||
        kAPI_MqttConnect(KV_MQTT_OP_SET, nullptr, 0, s(url.c_str()), 60, 1, nullptr, nullptr) != KV_MQTT_RESULT_SUCCESS)
        return;
    std::string payload(static_cast<std::size_t>(g_bytes), 'k');
    long done = 0;
    for (long i = 0; i < g_count; ++i) {
        kAPI_MqttTopic(0, s("bench/kavron"), 12);
        kAPI_MqttPayload(0, &payload[0], g_bytes);
        KVmqttReturnCode r;
        while ((r = kAPI_MqttPub(0, 1, 60, 0, 0)) == KV_MQTT_RESULT_BUSY) {
            if (!one_done(q)) return;
            ++done;
        }
        if (r != KV_MQTT_RESULT_SUCCESS) return;
    }
    for (; done < g_count; ++done)
        if (!one_done(q)) return;
    kAPI_MqttDisConnect(KV_MQTT_OP_SET, nullptr, 0, 5);
    kAPI_MqttRel(0);
    kAPI_MqttStop();
    kAPI_MsgQDelete(q);
    g_ok = true;
}

}  // namespace

bool simulated_publications(std::uint16_t port, long count, int bytes) {
    g_port = port;
    g_count = count;
    g_bytes = bytes;
    std::vector<std::string> args{"sim_mqtt_speed", "--modem", "pdp-delay-ms=0"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return kavron_sim_run(static_cast<int>(args.size()), argv.data(), app) == 0 && g_ok;
}
