// The host half of the raw SSL sessions (kAPI_SslHandShake and the calls on
// its session): one OpenSSL client connection on a copy (dup) of the host
// descriptor of the application's socket.  Neutral header: std types only.
// Every call is non-blocking: the module side waits for the descriptor
// (host_poll) in an OutsideWait.  A session serialises its own calls (a
// task may send while another waits to receive).
#ifndef KAVRON_SIM_SSL_SESSION_H
#define KAVRON_SIM_SSL_SESSION_H

#include "tls_contexts.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kavron::sim::tls {

struct HostSession;

// A client session on a dup() of `hfd`; `host` is the server's name (or
// dotted address) to send and check, empty for none.  null with `error` and
// `why` (kOther when the settings are not usable).
std::shared_ptr<HostSession> open_session(
    int hfd, const Settings &s, std::int64_t now_ms, const std::string &host, std::string &error);

enum class Io { kDone, kWantRead, kWantWrite, kClosed, kFailed };

// One step of the handshake; kFailed with `why` set.
Io handshake_step(HostSession &h, Failure &why, std::string &detail);
// At most n bytes; kDone with got > 0, kClosed when the peer closed.
Io session_read(HostSession &h, void *buf, std::size_t n, std::size_t &got);
// Bytes decrypted and waiting in the session (readable without the socket).
bool session_pending(HostSession &h);
Io session_write(HostSession &h, const void *buf, std::size_t n, std::size_t &put);
// The descriptor to poll.
int session_descriptor(const HostSession &h);
// Packet data went down: the connection dies at once (no close_notify).
void session_cut(HostSession &h);
// An orderly end: close_notify if the connection is alive (not waited for),
// then the copy of the descriptor closes.  Also done when the last
// reference goes.
void session_close(HostSession &h);

}  // namespace kavron::sim::tls

#endif
