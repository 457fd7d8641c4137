// The host side of the benchmark: the broker, the client written with
// libmosquitto directly (its own network thread, the same window of 512
// publications in flight as the simulated client), and the two measurements.
#include "speed.h"

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "inet_servers.h"

namespace {

constexpr int kBytes = 1024;
constexpr long kBatch = 10000;  // publications per simulated session
constexpr long kWindow = 512;   // in flight at most

// mosquitto on a free loopback port for the whole run (the simulator
// tests' broker, logging nothing).
inettest::Broker &broker() {
    static inettest::Broker b([] {
        inettest::BrokerOptions o;
        o.log = false;
        return o;
    }());
    return b;
}

struct Direct {
    std::mutex mu;
    std::condition_variable cv;
    long acked = 0;
};

void BM_DirectLibmosquitto(benchmark::State &state) {
    mosquitto_lib_init();
    Direct d;
    mosquitto *m = mosquitto_new("kavron-bench-direct", true, &d);
    mosquitto_max_inflight_messages_set(m, 0);
    mosquitto_publish_callback_set(m, [](mosquitto *, void *obj, int) {
        auto *d = static_cast<Direct *>(obj);
        {
            std::lock_guard<std::mutex> lk(d->mu);
            ++d->acked;
        }
        d->cv.notify_one();
    });
    if (mosquitto_connect(m, "127.0.0.1", broker().port(), 60) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(m) != 0) {
        state.SkipWithError("connect");
        return;
    }
    const std::string payload(kBytes, 'k');
    long sent = 0;
    for (auto _ : state) {
        {
            std::unique_lock<std::mutex> lk(d.mu);
            d.cv.wait(lk, [&] { return sent - d.acked < kWindow; });
        }
        if (mosquitto_publish(m, nullptr, "bench/kavron", kBytes, payload.data(), 1, false) != MOSQ_ERR_SUCCESS) {
            state.SkipWithError("publish");
            break;
        }
        ++sent;
    }
    {
        std::unique_lock<std::mutex> lk(d.mu);
        d.cv.wait(lk, [&] { return d.acked == sent; });
    }
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    state.SetItemsProcessed(state.iterations());
}

void BM_SimulatedApplication(benchmark::State &state) {
    while (state.KeepRunningBatch(kBatch)) {
        if (!simulated_publications(broker().port(), kBatch, kBytes)) {
            state.SkipWithError("simulated session failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_DirectLibmosquitto)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SimulatedApplication)->UseRealTime()->MinTime(1.0);
BENCHMARK_MAIN();
