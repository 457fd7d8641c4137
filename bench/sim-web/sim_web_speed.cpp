// An 8 MiB HTTPS download through the simulator's HTTP client and straight
// with libcurl on the host, from the same server, in one run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api.h"
#include "kavron_sim.h"
#include "web_server.h"

// direct.cpp: libcurl on the host (a unit of its own: curl's headers bring
// the host's socket records, the kit's headers the module's).
void curl_start();
long direct_download(const std::string &url, const std::string &ca_file);

namespace {

// 8 << 20 is 8,388,608 bytes; each download must deliver exactly this many to count.
constexpr int kBytes = 8 << 20;
const std::string kTests = KAVRON_WEB_TEST_DIR;

// The scratch directory, the CA certificate as text for the simulator, and the one URL both
// benchmarks fetch.
std::string g_dir, g_ca_pem, g_url;
std::unique_ptr<inettest::WebServer> g_server;

void start_server() {
    g_dir = "/tmp/sim-web-bench-" + std::to_string(getpid());
    // testca.py is expected to write ca.pem, server.pem and server.key into g_dir; any failure
    // aborts before a benchmark runs.
    if (std::system(("/usr/bin/python3 " + kTests + "/testca.py " + g_dir + " >/dev/null").c_str()) != 0) std::abort();
    std::ifstream ca(g_dir + "/ca.pem");
    std::stringstream s;
    s << ca.rdbuf();
    g_ca_pem = s.str();
    g_server = std::make_unique<inettest::WebServer>(
        kTests, std::vector<std::string>{"http", "--cert", g_dir + "/server.pem", "--key", g_dir + "/server.key"});
    // A port of 0 means the server did not come up.
    if (g_server->port() == 0) std::abort();
    g_url = "https://localhost:" + std::to_string(g_server->port()) + "/bytes?n=" + std::to_string(kBytes);
}

void stop_server() {
    // The server stops before the directory holding its key and certificate is removed.
    g_server.reset();
    std::system(("rm -rf " + g_dir).c_str());
}

// --- Through the simulator ---------------------------------------------------------

long g_got = 0;

void download_app(void *table) {
    get_kAPI(table);
    kAPI_TcpipPdpActive(1, 0);
    kMsgQRef q = nullptr;
    kAPI_MsgQCreate(&q, const_cast<char *>("web"), sizeof(KAV_MSG_T), 64, 0);
    // The simulator takes the CA as PEM text, while libcurl is given the path to the same file.
    kAPI_SslSetContextIdMsg(const_cast<char *>("cacert"), 0, const_cast<char *>(g_ca_pem.c_str()));
    kAPI_SslSetContextIdMsg(const_cast<char *>("seclevel"), 0, const_cast<char *>("1"));
    kAPI_HttpInit(0, q);
    kAPI_HttpPara(const_cast<char *>("URL"), const_cast<char *>(g_url.c_str()));
    kAPI_HttpAction(0);
    KAV_MSG_T m{};
    // The first message is the action's outcome, with the HTTP status in arg1; anything but 200
    // leaves g_got at 0, so the iteration is reported as failed.
    kAPI_MsgQRecv(q, &m, 0xFFFFFFFFu);
    g_got = 0;
    if (m.arg1 != 200) return;
    kAPI_HttpRead(0, 0, 65536);
    for (;;) {
        kAPI_MsgQRecv(q, &m, 0xFFFFFFFFu);
        // Each message with this id carries one chunk, its length in arg2 and a heap block in arg3
        // that the application frees; any other id ends the read.
        if (m.msg_id != 0x4803) break;
        g_got += m.arg2;
        kAPI_Free(m.arg3);
    }
    kAPI_HttpTerm();
}

void BM_Simulator(benchmark::State &state) {
    for (auto _ : state) {
        char a0[] = "bench", a1[] = "--time-limit", a2[] = "600";
        char *argv[] = {a0, a1, a2, nullptr};
        // The session's own status is not checked; only the byte count decides success, and
        // --time-limit 600 bounds a session that hangs.
        kavron_sim_run(3, argv, download_app);
        if (g_got != kBytes) state.SkipWithError("the download through the simulator failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// --- libcurl on the host -----------------------------------------------------------

void BM_Curl(benchmark::State &state) {
    for (auto _ : state) {
        if (direct_download(g_url, g_dir + "/ca.pem") != kBytes) state.SkipWithError("the direct download failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Simulator)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    // curl's global setup comes before any handle, and the server starts before the benchmarks so
    // that g_url is set; it stops only after they are done.
    curl_start();
    start_server();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_server();
    return 0;
}
