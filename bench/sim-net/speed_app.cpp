// The simulated application of the benchmark: connects to the echo server and
// makes its round trips through the kit's socket services.
#include "api.h"
#include "kavron_sim.h"
#include "speed.h"

#include <string>
#include <vector>

namespace {

// Set by simulated_round_trips before the session starts and read by app inside it; g_ok stays
// false unless the connection and every round trip succeeded.
std::uint16_t g_port;
long g_count;
int g_bytes;
bool g_ok;

void app(void *table) {
    get_kAPI(table);
    g_ok = false;
    if (kAPI_TcpipPdpActive(1, 0) != 0) return;
    const INT32 fd = kAPI_TcpipSocket(2, 1, 0);  // AF_INET, SOCK_STREAM
    const int one = 1;
    kAPI_TcpipSetsockopt(fd, 6, 1, &one, sizeof one);  // IPPROTO_TCP, TCP_NODELAY
    KVsockAddr to{};
    // The address record holds the port in network order in sa_data[0..1] and the IPv4 address in
    // sa_data[2..5]: port 8080 gives 0x1F, 0x90, and 127, 0, 0, 1 is loopback (bytes 3 and 4 stay
    // zero from the value-initialisation).
    to.sa_len = 16;
    to.sa_family = 2;
    to.sa_data[0] = static_cast<UINT8>(g_port >> 8);
    to.sa_data[1] = static_cast<UINT8>(g_port);
    to.sa_data[2] = 127;
    to.sa_data[5] = 1;
    if (kAPI_TcpipConnect(fd, &to, sizeof to) != 0) return;
    // Only the first g_bytes of these 256 are sent and read, so g_bytes must not exceed 256.
    char out[256] = {'x'}, in[256];
    for (long i = 0; i < g_count; ++i) {
        if (kAPI_TcpipSend(fd, out, g_bytes, 0) != g_bytes) return;
        // TCP may hand the echo back in pieces, so reading goes on until all g_bytes have come.
        for (int got = 0; got < g_bytes;) {
            const INT32 n = kAPI_TcpipRecv(fd, in + got, g_bytes - got, 0);
            if (n <= 0) return;
            got += n;
        }
    }
    kAPI_TcpipClose(fd);
    g_ok = true;
}

}  // namespace

bool simulated_round_trips(std::uint16_t port, long round_trips, int bytes) {
    g_port = port;
    g_count = round_trips;
    g_bytes = bytes;
    std::vector<std::string> args{"sim_net_speed", "--modem", "pdp-delay-ms=0"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return kavron_sim_run(static_cast<int>(args.size()), argv.data(), app) == 0 && g_ok;
}
