// The raw SSL sessions: kAPI_SslHandShake runs a TLS client on a TCP socket
// the application connected with the socket services, and kAPI_SslRead,
// kAPI_SslSend and kAPI_SslClose work on the session it returns.  The host
// half (ssl_session.h) runs OpenSSL on a copy of the socket's host
// descriptor; this file waits for it in an OutsideWait, as the sockets do
// (other tasks run, simulated time keeps to the wall clock).
//
// The handshake takes its settings from the record: the CA, client
// certificate and key as PEM text in memory, a pre-shared key and its
// identity, the server's name (ipstr: sent when enable_SNI, checked when
// auth_mode is 1 or 2), the version, and ignore_local_time (0: certificates'
// dates are checked against the platform's clock).  It lasts at most
// negotiate_time seconds (0: 300); timeout_ms (0: none) bounds each
// kAPI_SslRead and kAPI_SslSend of the session.  Session ids are 0 to 7,
// lowest free first.  Packet data going down cuts every session, as it does
// the sockets.  The return values are the table below (README: "Internet
// services in the simulator").
#include "api.h"
#include "frame.h"
#include "net_host.h"
#include "net_units.h"
#include "ssl_session.h"
#include "tls_contexts.h"
#include "trace.h"

#include <cstring>
#include <memory>
#include <string>

namespace kavron::sim {
namespace ssl {
namespace {

// What the services return: one table.
enum : INT32 {
    kErrParam = -1,      // null record or buffer, a length that does not fit, a socket that is not a connected
                         // TCP socket, a session id that is not open
    kErrBadCert = -2,    // the server's certificate is not signed by the CA (or the server refused ours)
    kErrName = -3,       // the certificate is signed but names another server than ipstr
    kErrExpired = -4,    // the certificate is expired or not yet valid at the platform's time
    kErrTimeout = -5,    // the handshake (negotiate_time) or a read or send (timeout_ms) ran out of time
    kErrBroken = -6,     // the handshake failed otherwise, or the connection broke (peer gone, packet data down)
    kErrNoSession = -7,  // all 8 sessions are in use
    kErrConfig = -8,     // the record's certificates, key or version cannot be used (auth_mode 1 or 2 without a
                         // CA, 2 without certificate and key, a certificate that is not PEM, version 0)
};

constexpr int kSessions = 8;
constexpr std::size_t kPemMax = 64 * 1024;
constexpr int kSliceMs = 20;
constexpr std::uint32_t kDefaultNegotiateS = 300;

struct Session {
    std::shared_ptr<tls::HostSession> host;
    std::uint32_t timeout_ms = 0;
    int socket = -1;
};

Session g_sessions[kSessions];

INT32 from_failure(tls::Failure f) {
    switch (f) {
        case tls::Failure::kBadCertificate: return kErrBadCert;
        case tls::Failure::kNameMismatch: return kErrName;
        case tls::Failure::kExpired: return kErrExpired;
        case tls::Failure::kTimedOut: return kErrTimeout;
        default: return kErrBroken;
    }
}

bool take_text(const INT8 *p, UINT32 len, std::string &out) {
    out.clear();
    if (len == 0) return true;
    if (!p || len > kPemMax) return false;
    out.assign(reinterpret_cast<const char *>(p), len);
    while (!out.empty() && out.back() == '\0') out.pop_back();  // a length that counts the terminating zero
    return true;
}

// Runs `step` (host calls only) until it is done, waiting for the session's
// descriptor in between, outside, up to `limit_ms` (0: no limit; whole
// ticks, as every time-out of a wait on the host: HostWait).
// Returns 0 when done, kErrTimeout, or what step said.
template <typename Step>
INT32 outside(tls::HostSession &h, const char *what, std::uint32_t limit_ms, Step step) {
    INT32 result = 0;
    HostWait wait(what, limit_ms, "an SSL time-out");
    for (;;) {
        tls::Io io = tls::Io::kDone;
        const INT32 r = step(io);
        if (io == tls::Io::kDone || (io != tls::Io::kWantRead && io != tls::Io::kWantWrite)) {
            result = r;
            break;
        }
        if (wait.released()) {
            result = kErrBroken;
            break;
        }
        int slice = 0;
        if (!wait.next_slice(kSliceMs, slice)) break;
        net::PollItem item;
        item.hfd = tls::session_descriptor(h);
        item.want_read = io == tls::Io::kWantRead;
        item.want_write = io == tls::Io::kWantWrite;
        int err = 0;
        if (net::host_poll(&item, 1, &wait, slice, err) < 0) {
            result = kErrBroken;
            break;
        }
    }
    wait.back();  // a task deleted meanwhile ends here
    if (!wait.timed_out()) return result;
    wait.finish();
    return kErrTimeout;
}

INT32 handshake(KVSslCtx_t *ctx) {
    if (!ctx) return kErrParam;
    bool connected = false;
    const int hfd = net::host_descriptor(static_cast<int>(ctx->fd), connected);
    if (hfd < 0 || !connected) {
        trace_note("ssl", "ssl: socket %u is not a connected TCP socket", static_cast<unsigned>(ctx->fd));
        return kErrParam;
    }
    tls::Settings s;
    s.version = ctx->ssl_version;
    s.auth = ctx->auth_mode;
    s.sni = ctx->enable_SNI != 0;
    s.ignore_local_time = ctx->ignore_local_time != 0;
    if (!take_text(ctx->root_ca, ctx->root_ca_len, s.ca_pem) ||
        !take_text(ctx->client_cert, ctx->client_cert_len, s.cert_pem) ||
        !take_text(ctx->client_key, ctx->client_key_len, s.key_pem) || !take_text(ctx->psk, ctx->psk_len, s.psk) ||
        !take_text(ctx->psk_id, ctx->psk_id_len, s.psk_id))
        return kErrParam;
    if (ctx->psk_len && ctx->psk) s.psk.assign(reinterpret_cast<const char *>(ctx->psk), ctx->psk_len);  // binary
    if (s.auth > tls::kAuthMutual) return kErrConfig;
    std::string host;
    if (ctx->ipstr) {
        const char *p = reinterpret_cast<const char *>(ctx->ipstr);
        const std::size_t n = strnlen(p, 256);
        if (n > 255) return kErrParam;
        host.assign(p, n);
    }
    int id = -1;
    for (int i = 0; i < kSessions && id < 0; ++i)
        if (!g_sessions[i].host) id = i;
    if (id < 0) return kErrNoSession;
    std::string error;
    std::shared_ptr<tls::HostSession> h = tls::open_session(hfd, s, time_of_day_ms(), host, error);
    if (!h) {
        trace_note("ssl", "ssl: %s", error.c_str());
        return kErrConfig;
    }
    if (!net::data_path_up()) return kErrBroken;
    const std::uint32_t limit_s = ctx->negotiate_time ? ctx->negotiate_time : kDefaultNegotiateS;
    g_sessions[id].host = h;  // taken while the handshake runs: an outage cuts it
    g_sessions[id].socket = static_cast<int>(ctx->fd);
    tls::Failure why = tls::Failure::kNone;
    std::string detail;
    const INT32 r = outside(*h, "SSL handshake", limit_s * 1000u, [&](tls::Io &io) -> INT32 {
        io = tls::handshake_step(*h, why, detail);
        return io == tls::Io::kDone ? 0 : from_failure(why);
    });
    if (r != 0) {
        if (g_sessions[id].host == h) g_sessions[id] = Session{};
        tls::session_close(*h);
        trace_note("ssl", "ssl: handshake on socket %u failed: %s", static_cast<unsigned>(ctx->fd),
            r == kErrTimeout ? "timed out" : detail.c_str());
        return r;
    }
    if (g_sessions[id].host != h) return kErrBroken;  // closed by another task meanwhile
    g_sessions[id].timeout_ms = ctx->timeout_ms;
    return id;
}

std::shared_ptr<tls::HostSession> session(UINT32 id, std::uint32_t &timeout_ms) {
    if (id >= kSessions) return nullptr;
    timeout_ms = g_sessions[id].timeout_ms;
    return g_sessions[id].host;
}

INT32 ssl_read(UINT32 id, INT8 *buf, INT32 len) {
    std::uint32_t limit = 0;
    auto h = session(id, limit);
    if (!h || !buf || len <= 0) return kErrParam;
    std::size_t got = 0;
    bool closed = false;
    const INT32 r = outside(*h, "SSL read", limit, [&](tls::Io &io) -> INT32 {
        io = tls::session_read(*h, buf, static_cast<std::size_t>(len), got);
        if (io == tls::Io::kClosed) {
            closed = true;
            io = tls::Io::kDone;
        }
        return io == tls::Io::kDone ? 0 : kErrBroken;
    });
    if (r != 0) return r;
    return closed ? 0 : static_cast<INT32>(got);
}

INT32 ssl_send(UINT32 id, INT8 *buf, INT32 len) {
    std::uint32_t limit = 0;
    auto h = session(id, limit);
    if (!h || !buf || len <= 0) return kErrParam;
    std::size_t done = 0;
    const INT32 r = outside(*h, "SSL send", limit, [&](tls::Io &io) -> INT32 {
        std::size_t put = 0;
        io = tls::session_write(*h, buf + done, static_cast<std::size_t>(len) - done, put);
        done += put;
        if (io == tls::Io::kDone && done < static_cast<std::size_t>(len)) io = tls::Io::kWantWrite;
        return io == tls::Io::kDone ? 0 : kErrBroken;
    });
    return r != 0 ? r : static_cast<INT32>(done);
}

void ssl_close(UINT32 id) {
    if (id >= kSessions || !g_sessions[id].host) return;
    std::shared_ptr<tls::HostSession> h = std::move(g_sessions[id].host);
    g_sessions[id] = Session{};
    tls::session_close(*h);  // the copy of the descriptor closes with the last user
}

void cut_all() {
    for (Session &s : g_sessions)
        if (s.host) tls::session_cut(*s.host);
}

void close_all(const char *why) {
    int n = 0;
    for (Session &s : g_sessions) {
        if (s.host) {
            tls::session_cut(*s.host);
            ++n;
        }
        s = Session{};
    }
    if (n) say("closed %d SSL session%s %s", n, n == 1 ? "" : "s", why);
}

void install() {
    SIM_SET(kAPI_SslHandShake, handshake);
    SIM_SET(kAPI_SslRead, ssl_read);
    SIM_SET(kAPI_SslSend, ssl_send);
    SIM_SET(kAPI_SslClose, ssl_close);
    net::on_data_path_down(cut_all);
}

void defaults() {
    for (Session &s : g_sessions) s = Session{};
}

void end() { close_all("that the application left open"); }
void on_reset() { close_all("of the previous boot"); }

}  // namespace
}  // namespace ssl

extern const Unit unit_ssl;
const Unit unit_ssl = {
    .name = "ssl",
    .defaults = ssl::defaults,
    .install = ssl::install,
    .end = ssl::end,
    .on_reset = ssl::on_reset,
};

}  // namespace kavron::sim
