// The host side of the benchmark: the broker, the client written with
// libmosquitto directly (its own network thread, the same window of 512
// publications in flight as the simulated client), and the two measurements.
#include "speed.h"

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kBytes = 1024;
constexpr long kBatch = 10000;  // publications per simulated session
constexpr long kWindow = 512;   // in flight at most

std::uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// mosquitto on a free loopback port for the whole run.
class Broker {
public:
    Broker() {
        port_ = free_port();
        char dir[] = "/tmp/kavron-bench-mqtt-XXXXXX";
        conf_ = std::string(mkdtemp(dir)) + "/broker.conf";
        FILE *f = std::fopen(conf_.c_str(), "w");
        std::fprintf(f,
            "allow_anonymous true\npersistence false\nlog_type none\n"
            "listener %u 127.0.0.1\n%s",
            port_, geteuid() == 0 ? "user root\n" : "");
        std::fclose(f);
        pid_ = fork();
        if (pid_ == 0) {
            execlp("mosquitto", "mosquitto", "-c", conf_.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Broker() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    std::string conf_;
    pid_t pid_;
};

Broker &broker() {
    static Broker b;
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
