// The raw SSL sessions' host half (ssl_session.h): OpenSSL on a dup() of the
// socket's host descriptor.  No simulator state.
#include "ssl_session.h"
#include "tls_host.h"

#include <openssl/err.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

namespace kavron::sim::tls {

// State of one client connection, shared by every call on it and by the OpenSSL callbacks, which
// find it through the SSL's ex-data slot; mu serialises every call except session_descriptor, and
// the destructor frees the SSL before its context and closes the copied descriptor last.
struct HostSession {
    std::mutex mu;
    int fd = -1;
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    std::string psk, psk_id;
    bool cut = false;
    // TLS 1.3: the server asked for our certificate, so its verdict comes
    // after the handshake; the session waits for its first record (a ticket
    // or the refusal), up to kVerdictMs.
    bool cert_requested = false;
    bool ticket_seen = false;
    // confirming and confirm_until make the verdict wait start on the first step that finds the
    // handshake done, so later steps keep that deadline instead of pushing it back.
    bool confirming = false;
    std::chrono::steady_clock::time_point confirm_until;
    ~HostSession() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) ::close(fd);
    }
};

namespace {

constexpr int kVerdictMs = 2000;

int g_psk_index = -1;  // the HostSession of an SSL
std::once_flag g_psk_once;

HostSession *of(SSL *ssl) { return static_cast<HostSession *>(SSL_get_ex_data(ssl, g_psk_index)); }

int on_cert_request(SSL *ssl, void *) {
    if (HostSession *h = of(ssl)) h->cert_requested = true;
    return 1;
}

// In TLS 1.3 a ticket comes after the server has read the client's certificate and Finished, so
// handshake_step takes its arrival as the server's acceptance.
int on_new_session(SSL *ssl, SSL_SESSION *) {
    if (HostSession *h = of(ssl)) h->ticket_seen = true;
    return 0;  // not kept
}

// Hands OpenSSL the identity with its terminating zero and the raw key, and returns the key
// length; 0 (no PSK) when either does not fit, e.g. identity "dev1" needs max_identity of at least
// 5.
unsigned psk_callback(
    SSL *ssl, const char *, char *identity, unsigned max_identity, unsigned char *psk, unsigned max_psk) {
    HostSession *h = of(ssl);
    if (!h || h->psk_id.size() + 1 > max_identity || h->psk.size() > max_psk) return 0;
    std::memcpy(identity, h->psk_id.c_str(), h->psk_id.size() + 1);
    std::memcpy(psk, h->psk.data(), h->psk.size());
    return static_cast<unsigned>(h->psk.size());
}

Io io_result(SSL *ssl, int r) {
    switch (SSL_get_error(ssl, r)) {
        case SSL_ERROR_WANT_READ: return Io::kWantRead;
        case SSL_ERROR_WANT_WRITE: return Io::kWantWrite;
        case SSL_ERROR_ZERO_RETURN: return Io::kClosed;
        case SSL_ERROR_SYSCALL:
            // EOF without close_notify: the peer went away; OpenSSL 3 reports it
            // as an error, and so do we when the network cut the connection.
            ERR_clear_error();
            return Io::kFailed;
        default: ERR_clear_error(); return Io::kFailed;
    }
}

}  // namespace

std::shared_ptr<HostSession> open_session(
    int hfd, const Settings &s, std::int64_t now_ms, const std::string &host, std::string &error) {
    // The ex-data index is made once per process and shared by every session; call_once keeps
    // concurrent first opens from making two.
    std::call_once(g_psk_once, [] { g_psk_index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    auto h = std::make_shared<HostSession>();
    // A copy, so the session closes its own descriptor and never the application's, while a
    // shutdown through it still reaches the shared socket.
    h->fd = ::dup(hfd);
    if (h->fd < 0) {
        error = std::string("cannot copy the socket: ") + std::strerror(errno);
        return nullptr;
    }
    h->ctx = new_client_ctx(s, now_ms, error);
    if (!h->ctx) return nullptr;
    h->ssl = SSL_new(h->ctx);
    if (!h->ssl || SSL_set_fd(h->ssl, h->fd) != 1) {
        error = "cannot make the session";
        ERR_clear_error();
        return nullptr;
    }
    SSL_set_ex_data(h->ssl, g_psk_index, h.get());
    SSL_set_cert_cb(h->ssl, on_cert_request, nullptr);
    // Client caching must be on for the new-session callback to fire; with no internal store the
    // context keeps no tickets itself.
    SSL_CTX_set_session_cache_mode(h->ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(h->ctx, on_new_session);
    if (!s.psk.empty()) {
        h->psk = s.psk;
        h->psk_id = s.psk_id;
        SSL_set_psk_client_callback(h->ssl, psk_callback);
    }
    if (!expect_peer(h->ssl, s, host, error)) return nullptr;
    SSL_set_connect_state(h->ssl);
    return h;
}

Io handshake_step(HostSession &h, Failure &why, std::string &detail) {
    std::lock_guard<std::mutex> lk(h.mu);
    if (h.cut) {
        why = Failure::kOther;
        detail = "the connection was dropped";
        return Io::kFailed;
    }
    ERR_clear_error();
    int r = SSL_do_handshake(h.ssl);
    // Under TLS 1.3 the client finishes before the server has judged our certificate, so success
    // is held back until a ticket, application data, a refusal or the deadline settles it.
    if (r == 1 && SSL_version(h.ssl) == TLS1_3_VERSION && h.cert_requested && !h.ticket_seen) {
        if (!h.confirming) {
            h.confirming = true;
            h.confirm_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kVerdictMs);
        }
        char byte;
        // The peek reads the next record without consuming data: a ticket fires on_new_session,
        // data gives r > 0 and stays for session_read, and a refusal alert fails the peek and
        // falls through to the classification below.
        r = SSL_peek(h.ssl, &byte, 1);
        if (r > 0 || h.ticket_seen || std::chrono::steady_clock::now() >= h.confirm_until) return Io::kDone;
        if (SSL_get_error(h.ssl, r) == SSL_ERROR_WANT_READ) return Io::kWantRead;
    } else if (r == 1) {
        return Io::kDone;
    }
    const int e = SSL_get_error(h.ssl, r);
    if (e == SSL_ERROR_WANT_READ) return Io::kWantRead;
    if (e == SSL_ERROR_WANT_WRITE) return Io::kWantWrite;
    // A failed certificate check gives the most exact detail; otherwise an EOF is reported as the
    // server closing, and anything else by its class's name.
    const long verify = SSL_get_verify_result(h.ssl);
    why = classify_handshake(h.ssl);
    detail = verify != X509_V_OK      ? X509_verify_cert_error_string(verify)
             : e == SSL_ERROR_SYSCALL ? "the server closed the connection"
                                      : failure_name(why);
    return Io::kFailed;
}

Io session_read(HostSession &h, void *buf, std::size_t n, std::size_t &got) {
    std::lock_guard<std::mutex> lk(h.mu);
    got = 0;
    if (h.cut) return Io::kFailed;
    ERR_clear_error();
    // SSL_read takes an int, so a request above INT_MAX asks for INT_MAX bytes; got tells how many
    // came.
    const int r = SSL_read(h.ssl, buf, static_cast<int>(std::min<std::size_t>(n, INT_MAX)));
    if (r > 0) {
        got = static_cast<std::size_t>(r);
        return Io::kDone;
    }
    return io_result(h.ssl, r);
}

bool session_pending(HostSession &h) {
    std::lock_guard<std::mutex> lk(h.mu);
    return !h.cut && SSL_pending(h.ssl) > 0;
}

Io session_write(HostSession &h, const void *buf, std::size_t n, std::size_t &put) {
    std::lock_guard<std::mutex> lk(h.mu);
    put = 0;
    if (h.cut) return Io::kFailed;
    ERR_clear_error();
    const int r = SSL_write(h.ssl, buf, static_cast<int>(std::min<std::size_t>(n, INT_MAX)));
    if (r > 0) {
        put = static_cast<std::size_t>(r);
        return Io::kDone;
    }
    return io_result(h.ssl, r);
}

int session_descriptor(const HostSession &h) { return h.fd; }

void session_cut(HostSession &h) {
    std::lock_guard<std::mutex> lk(h.mu);
    h.cut = true;
    // shutdown acts on the socket behind both descriptors, so the peer sees the connection end and
    // a poll waiting on it returns at once.
    if (h.fd >= 0) ::shutdown(h.fd, SHUT_RDWR);
}

void session_close(HostSession &h) {
    std::lock_guard<std::mutex> lk(h.mu);
    // close_notify is sent only over a finished handshake on a live connection; cut is then set so
    // later calls fail, and the descriptor closes when the last reference drops.
    if (!h.cut && h.ssl && SSL_is_init_finished(h.ssl)) {
        ERR_clear_error();
        SSL_shutdown(h.ssl);  // sends close_notify; the answer is not waited for
        ERR_clear_error();
    }
    h.cut = true;
}

}  // namespace kavron::sim::tls
