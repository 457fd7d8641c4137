// The MQTT client (group `mqtt`): clients 0 and 1, each acquired with a
// client id and the application's queue, connected to a broker over TCP or
// TLS (an SSL context, tls_contexts.h), publishing the topic and payload set
// beforehand, subscribing, and posting what arrives to the queue.  The host
// half (mqtt_host.h) runs libmosquitto on a thread per connection; its
// events come here through post(), in platform context.
//
// Calls that wait for the broker (connect, subscribe, unsubscribe,
// disconnect) wait outside (other tasks run, simulated time keeps to the
// wall clock), at most the client's operation time-out.  A publication
// returns once handed to the connection; its outcome comes as a message.
// Packet data going down cuts every connection at once (no DISCONNECT: the
// broker sends the will).  The messages and the choices are described in
// the README ("Internet services in the simulator").
#include "api.h"
#include "frame.h"
#include "mqtt_host.h"
#include "net_units.h"
#include "tls_contexts.h"
#include "trace.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kavron::sim {
namespace mqtt {
namespace {

// What the client posts to the application's queue: one table.
//   msg_id              arg1                               arg2                  arg3
//   kMsgReceived        client | qos << 8 | retain << 16   payload length        heap block: topic, 0, payload, 0
//                                                                                (the application frees it: OsaMemFree)
//   kMsgPublished       client                             KVmqttResultType      the publication's number (1, 2...
//                                                                                per client since it was acquired)
//   kMsgConnectionLost  client                             kLostBroker/kLostNetwork   null
constexpr UINT32 kMsgReceived = 0x4D510001u;
constexpr UINT32 kMsgPublished = 0x4D510002u;
constexpr UINT32 kMsgConnectionLost = 0x4D510003u;
// kLostBroker and kLostNetwork travel as arg2 of kMsgConnectionLost and as the second argument of
// the connection-lost callback; drain picks kLostNetwork when the host event is marked dropped.
constexpr int kLostBroker = 1;   // the broker closed, or the connection broke
constexpr int kLostNetwork = 2;  // packet data went down

// Client slots; every service checks an index against this count, and it also sizes g_clients.
constexpr int kClients = 2;
// Byte limits checked before a text is kept. A longer topic, will text or payload gives
// KV_MQTT_RESULT_EXCEED_MAX_VAL through text_of, and so does a longer client id in mqtt_accq; a
// longer URL, user or password gives KV_MQTT_RESULT_INVALID_PARAMETER in mqtt_connect.
constexpr std::size_t kMaxClientId = 128;
constexpr std::size_t kMaxTopic = 1024;
constexpr std::size_t kMaxPayload = 10240;
constexpr std::size_t kMaxWillMessage = 1024;
constexpr std::size_t kMaxUrl = 256;
constexpr std::size_t kMaxUserPass = 256;
// Caps the subscribe list and the unsubscribe list separately, 10 topics each; one more gives
// KV_MQTT_RESULT_EXCEED_MAX_VAL.
constexpr std::size_t kMaxSubTopics = 10;
// Publications whose outcome is not yet posted, per client; at this count mqtt_pub answers
// KV_MQTT_RESULT_BUSY.
constexpr std::size_t kMaxInFlight = 512;
constexpr std::size_t kGetText = 256;  // what a KV_MQTT_OP_GET writes at most, with its zero
// The per-client wait for connect, subscribe, unsubscribe and a disconnect with time-out 0;
// mqtt_cfg item kCfgOpTimeout sets it to 1..180 s.
constexpr int kDefaultOpTimeoutS = 30;
// The item numbers mqtt_cfg accepts; any other item gives KV_MQTT_RESULT_INVALID_PARAMETER.
constexpr int kCfgCheckUtf8 = 0, kCfgOpTimeout = 1;

// One publication handed to the connection whose kMsgPublished is not yet posted; seq is what that
// message carries in arg3.
struct Pending {
    std::uint32_t seq = 0;
    std::uint64_t timer = 0;  // at_tick of its time-out, 0 none
};

// One client slot. Assigning Client{} returns it to not acquired with every setting at its
// default; mqtt_accq, mqtt_rel, mqtt_stop and forget reset a slot this way.
struct Client {
    bool acquired = false;
    std::string client_id;
    int server_type = 0;  // 0 TCP, 1 TLS
    kMsgQRef queue = nullptr;
    int ssl_ctx = 0;
    bool check_utf8 = true;
    int op_timeout_s = kDefaultOpTimeoutS;
    bool will_topic_set = false, will_message_set = false;
    std::string will_topic, will_message;
    bool topic_set = false;
    std::string topic, payload;
    std::vector<std::pair<std::string, int>> sub_topics;
    std::vector<std::string> unsub_topics;
    // kConnecting lasts only while mqtt_connect waits; kConnected lasts from an accepted connect
    // until lost() or end_connection.
    enum State { kIdle, kConnecting, kConnected } state = kIdle;
    // Set around each wait_outside, so a second task calling in meanwhile gets KV_MQTT_RESULT_BUSY
    // instead of starting another exchange on the same host.
    bool busy = false;  // a task waits for this client's broker
    std::shared_ptr<HostClient> host;
    // Bumped whenever a connection starts or ends. Drain posts and publication timers capture it
    // and do nothing once it has moved on, so late events of an old host are ignored.
    unsigned generation = 0;
    bool held = false;  // hold_to_wall_clock while connected
    // url, keepalive and clean are recorded only on a successful connect, for the KV_MQTT_OP_GET
    // of mqtt_connect.
    std::string url;
    int keepalive = 0, clean = 0;
    std::map<int, Pending> pending;  // packet id -> publication
    // Counts publications since the slot was acquired, since Client{} sets it back to 0; the first
    // publication gets 1.
    std::uint32_t seq = 0;
};

Client g_clients[kClients];
// Set by mqtt_start; cleared by mqtt_stop and forget. Until it is set, client_of and mqtt_accq
// refuse with KV_MQTT_RESULT_NETWORK_NO_OPEN.
bool g_started = false;
// Read only when a posted loss call runs, so after forget clears it a call still queued does
// nothing.
mqtt_connlost_cb g_lost_cb = nullptr;

using R = KVmqttResultType;

// A client acquired with a null queue gets no messages at all. drain checks the same before
// allocating, so no block is made for it. When the queue refuses, the block of a received message
// is freed here because the application never sees it; the other messages carry no block.
void post_message(Client &c, UINT32 id, int arg1, int arg2, void *arg3) {
    if (!c.queue) return;
    KAV_MSG_T m{};
    m.msg_id = id;
    m.arg1 = arg1;
    m.arg2 = arg2;
    m.arg3 = arg3;
    const int r = queue_send(c.queue, &m);
    if (r != KV_SUCCESS) {
        if (id == kMsgReceived) heap_free(arg3);
        trace_note("mqtt", "mqtt: the client's queue refused message 0x%08X (status %d)", static_cast<unsigned>(id), r);
    }
}

// held records whether this client holds one count of hold_to_wall_clock. Repeating a call with
// the same value changes nothing, so each +1 is matched by exactly one -1.
void hold(Client &c, bool on) {
    if (c.held == on) return;
    c.held = on;
    hold_to_wall_clock(on ? +1 : -1);
}

// Every publication not yet done ends with `why`.
void end_pending(int index, R why) {
    Client &c = g_clients[index];
    // The map is emptied before any message goes out, so the client has no pending entry left by
    // the time the application reads of these ends.
    std::map<int, Pending> left;
    left.swap(c.pending);
    for (auto &p : left) {
        // Once its entry is gone, the time-out has nothing to report, and publish_timed_out would
        // find no entry anyway.
        if (p.second.timer) cancel(p.second.timer);
        post_message(c, kMsgPublished, index, why, reinterpret_cast<void *>(static_cast<std::uintptr_t>(p.second.seq)));
    }
}

// The connection is gone (the broker, or packet data): the client goes back
// to acquired, and the application hears of it.
void lost(int index, int cause) {
    Client &c = g_clients[index];
    // Only a connected client is lost. A connect still waiting reports its failure through
    // mqtt_connect's own result, and a second kLost event does nothing.
    if (c.state != Client::kConnected) return;
    c.state = Client::kIdle;
    hold(c, false);
    // From here on, events still queued from this host and any drain already posted for it return
    // early.
    ++c.generation;
    // Moving the host out leaves c.host null, so mqtt_pub and request see no connection from now
    // on. cut ends the host side without a DISCONNECT.
    std::shared_ptr<HostClient> h = std::move(c.host);
    if (h) h->cut();
    // Publication outcomes are queued before the connection-lost message, so the application reads
    // them first.
    end_pending(index, KV_MQTT_RESULT_NO_CONNECTION);
    say("mqtt: client %d lost its connection (%s)", index, cause == kLostNetwork ? "packet data down" : "broker");
    post_message(c, kMsgConnectionLost, index, cause, nullptr);
    // In platform context, also when a task took packet data down.
    post([index, cause] {
        if (g_lost_cb) g_lost_cb(index, cause);
    });
}

// In platform context: what the host thread of client `index` reported.
void drain(int index, unsigned generation) {
    Client &c = g_clients[index];
    if (!c.host || c.generation != generation) return;
    // The local copy keeps the host alive through the loop, even if lost() moves c.host away and
    // cuts it.
    std::shared_ptr<HostClient> h = c.host;
    for (Event &e : h->take_events()) {
        // lost() bumps the generation, so the rest of this batch is dropped once the connection
        // has ended.
        if (c.generation != generation) return;
        switch (e.kind) {
            case Event::kMessage: {
                if (!c.queue) break;
                // Example: topic "a/b" (3 bytes) and a 5-byte payload give 3+1+5+1 = 10 bytes. The
                // topic sits at 0..2 with its zero at 3, the payload at 4..8, and the last zero at
                // 9.
                const std::size_t size = e.topic.size() + 1 + e.payload.size() + 1;
                char *b = static_cast<char *>(heap_alloc(size));
                if (!b) {
                    say("mqtt: client %d: no room on the heap for a message of %zu bytes: dropped", index, size);
                    break;
                }
                std::memcpy(b, e.topic.c_str(), e.topic.size() + 1);
                // With an empty payload, nothing is copied and the zero written at size-1 lands
                // right after the topic's own zero, so the payload reads as empty text.
                if (!e.payload.empty()) std::memcpy(b + e.topic.size() + 1, e.payload.data(), e.payload.size());
                // The payload may hold zeros itself, so arg2 gives its true length; the final zero
                // only helps text payloads.
                b[size - 1] = '\0';
                // Example: client 1, QoS 2, retained gives 1 | 2<<8 | 1<<16 = 0x10201.
                post_message(c, kMsgReceived, index | e.qos << 8 | (e.retain ? 1 : 0) << 16,
                    static_cast<int>(e.payload.size()), b);
                break;
            }
            case Event::kPublished: {
                // An id not found here was already ended by its time-out or by end_pending, and it
                // gets no second message.
                auto it = c.pending.find(e.mid);
                if (it == c.pending.end()) break;
                // The entry is copied before erase, since `it` is invalid afterwards.
                const Pending p = it->second;
                c.pending.erase(it);
                if (p.timer) cancel(p.timer);
                post_message(c, kMsgPublished, index, KV_MQTT_RESULT_SUCCESS,
                    reinterpret_cast<void *>(static_cast<std::uintptr_t>(p.seq)));
                break;
            }
            case Event::kLost: lost(index, e.dropped ? kLostNetwork : kLostBroker); break;
        }
    }
}

// From a task: waits outside until `done()` (host calls only) or `ms` ran out.
template <typename Done>
bool wait_outside(HostClient &h, const char *what, int ms, Done done) {
    // Polls done() after each host wait of 10 ms. It returns true only if done() held. A time-out,
    // or the OutsideWait being released, returns false. With ms 0, done() is checked exactly once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool ok = false;
    OutsideWait w(what);
    for (;;) {
        if (done()) {
            ok = true;
            break;
        }
        if (w.released() || std::chrono::steady_clock::now() >= until) break;
        h.wait_a_while(std::chrono::milliseconds(10));
    }
    w.back();  // a task deleted meanwhile ends here
    return ok;
}

// Takes a length-counted text, which may hold zeros. A null pointer or a negative length is
// refused before the size check. Example: len 1025 against kMaxTopic gives
// KV_MQTT_RESULT_EXCEED_MAX_VAL.
bool text_of(const char *p, int len, std::size_t max, std::string &out, R &why) {
    if (!p || len < 0) {
        why = KV_MQTT_RESULT_INVALID_PARAMETER;
        return false;
    }
    if (static_cast<std::size_t>(len) > max) {
        why = KV_MQTT_RESULT_EXCEED_MAX_VAL;
        return false;
    }
    out.assign(p, static_cast<std::size_t>(len));
    return true;
}

// A zero-terminated text of at most `max` bytes.
bool c_text(const char *p, std::size_t max, std::string &out) {
    if (!p) return false;
    // strnlen reads at most max+1 bytes, so it never scans past the limit; a result of max+1 means
    // too long. Example: with max 128, 128 characters pass and 129 fail.
    const std::size_t n = strnlen(p, max + 1);
    if (n > max) return false;
    out.assign(p, n);
    return true;
}

// Writes at most kGetText-1 = 255 characters plus the zero, cutting longer answers; a null out
// writes nothing.
void put_text(char *out, const std::string &s) {
    if (out) std::snprintf(out, kGetText, "%s", s.c_str());
}

// Common checks: the service started, the index, the client acquired.
R client_of(int index, Client *&c) {
    if (!g_started) return KV_MQTT_RESULT_NETWORK_NO_OPEN;
    if (index < 0 || index >= kClients) return KV_MQTT_RESULT_CLINET_INDEX_ERR;
    c = &g_clients[index];
    if (!c->acquired) return KV_MQTT_RESULT_CLIENT_NOT_ACCQ;
    return KV_MQTT_RESULT_SUCCESS;
}

// "tcp://host:port" or "ssl://host:port" (the port may be left out: 1883,
// 8883).  false for anything else.
bool parse_url(const std::string &url, bool &tls, std::string &host, int &port) {
    std::string rest;
    if (url.compare(0, 6, "tcp://") == 0) {
        tls = false;
        rest = url.substr(6);
    } else if (url.compare(0, 6, "ssl://") == 0) {
        tls = true;
        rest = url.substr(6);
    } else {
        return false;
    }
    port = tls ? 8883 : 1883;
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        const std::string p = rest.substr(colon + 1);
        // At most five digits are allowed before std::stoi, so it cannot overflow; "99999" passes
        // here and fails the range check below.
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
        port = std::stoi(p);
        if (port < 1 || port > 65535) return false;
        rest.resize(colon);
    }
    // An empty host is refused, and so is one with '/', '@' or a space, which rules out paths and
    // user@host forms.
    if (rest.empty() || rest.find_first_of("/@ ") != std::string::npos) return false;
    host = rest;
    return true;
}

// ---------------------------------------------------------------------------
// The services
// ---------------------------------------------------------------------------

KVmqttReturnCode mqtt_start(int cid) {
    // cid is only range-checked here; packet data must already be up for the service to open.
    if (cid < 1 || cid > 15) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (g_started) return KV_MQTT_RESULT_NETWORK_HAVE_OPENED;
    if (!net::data_path_up()) return KV_MQTT_RESULT_NETWORK_OPEN_FAIL;
    g_started = true;
    return KV_MQTT_RESULT_SUCCESS;
}

// Orderly end of client `index`'s connection, waiting up to `ms`.
bool end_connection(int index, int ms) {
    Client &c = g_clients[index];
    std::shared_ptr<HostClient> h = c.host;
    bool ok = true;
    if (h && c.state == Client::kConnected) {
        h->disconnect();
        c.busy = true;
        // Waits until the host reports finished, at most ms.
        ok = in_task() && wait_outside(*h, "MQTT disconnect", ms, [&] { return h->finished(); });
        c.busy = false;
    }
    c.state = Client::kIdle;
    hold(c, false);
    // Late events of the closed host are dropped.
    ++c.generation;
    c.host.reset();
    end_pending(index, KV_MQTT_RESULT_NO_CONNECTION);
    return ok;
}

KVmqttReturnCode mqtt_stop() {
    if (!g_started) return KV_MQTT_RESULT_NETWORK_NO_OPEN;
    // Refuses while any task waits on a broker, so no wait is left holding a host that is about to
    // be dropped.
    for (Client &c : g_clients)
        if (c.busy) return KV_MQTT_RESULT_BUSY;
    for (int i = 0; i < kClients; ++i) {
        // Each connection gets up to 2 s to close in order; the return value is not used, and
        // every slot is reset to not acquired.
        end_connection(i, 2000);
        g_clients[i] = Client{};
    }
    g_started = false;
    return KV_MQTT_RESULT_SUCCESS;
}

// GET writes "client id,server type", e.g. "dev1,0". SET needs a free slot and a valid id, and it
// resets every per-client setting (SSL context, UTF-8 check, time-out, lists) to its default.
KVmqttReturnCode mqtt_accq(
    KVmqttOperationType op_in, char *text, int index, char *client_id, int server_type, kMsgQRef queue) {
    const int op = static_cast<int>(op_in);
    if (!g_started) return KV_MQTT_RESULT_NETWORK_NO_OPEN;
    if (index < 0 || index >= kClients) return KV_MQTT_RESULT_CLINET_INDEX_ERR;
    Client &c = g_clients[index];
    if (op == KV_MQTT_OP_GET) {
        if (!text) return KV_MQTT_RESULT_INVALID_PARAMETER;
        if (!c.acquired) return KV_MQTT_RESULT_CLIENT_NOT_ACCQ;
        put_text(text, c.client_id + "," + std::to_string(c.server_type));
        return KV_MQTT_RESULT_SUCCESS;
    }
    if (op != KV_MQTT_OP_SET) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (c.acquired) return KV_MQTT_RESULT_CLIENT_IN_USE;
    std::string id;
    if (!client_id) return KV_MQTT_RESULT_INVALID_PARAMETER;
    // Null was ruled out just above, so a false result here can only mean the id is over 128
    // bytes.
    if (!c_text(client_id, kMaxClientId, id)) return KV_MQTT_RESULT_EXCEED_MAX_VAL;
    if (id.empty()) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (!valid_utf8(id)) return KV_MQTT_RESULT_BAD_UTF8_STR;
    if (server_type != 0 && server_type != 1) return KV_MQTT_RESULT_INVALID_PARAMETER;
    c = Client{};
    c.acquired = true;
    c.client_id = id;
    c.server_type = server_type;
    c.queue = queue;
    return KV_MQTT_RESULT_SUCCESS;
}

KVmqttReturnCode mqtt_rel(int index) {
    Client *c = nullptr;
    const R r = client_of(index, c);
    if (r != KV_MQTT_RESULT_SUCCESS) return r;
    if (c->busy) return KV_MQTT_RESULT_BUSY;
    // A connecting client is already caught by busy; this refuses one that is still connected.
    if (c->state != Client::kIdle) return KV_MQTT_RESULT_CLIENT_NOT_REL;
    *c = Client{};
    return KV_MQTT_RESULT_SUCCESS;
}

// Refusal codes 1..5 are the MQTT 3.1.1 CONNACK return codes. kPending means the wait ran out,
// which gives KV_MQTT_RESULT_TIMOUT.
R connect_result(ConnectEnd end, int code) {
    switch (end) {
        case ConnectEnd::kAccepted: return KV_MQTT_RESULT_SUCCESS;
        case ConnectEnd::kRefused:
            switch (code) {
                case 1: return KV_MQTT_RESULT_UNACCEPTED_PROTOCOL_VER;
                case 2: return KV_MQTT_RESULT_ID_REJECTED;
                case 3: return KV_MQTT_RESULT_SER_UNVAILBLE;
                case 4: return KV_MQTT_RESULT_BAD_USRNAME_PWD;
                case 5: return KV_MQTT_RESULT_NOT_AUTHORIZED;
                default: return KV_MQTT_RESULT_REQ_CONNECTION_FAIL;
            }
        case ConnectEnd::kDns: return KV_MQTT_RESULT_DNS_ERROR;
        case ConnectEnd::kTls: return KV_MQTT_RESULT_SSL_HANDSHAKE_ERR;
        case ConnectEnd::kTlsSettings: return KV_MQTT_RESULT_NOT_SET_CERTS;
        case ConnectEnd::kBadParameter: return KV_MQTT_RESULT_INVALID_PARAMETER;
        case ConnectEnd::kPending: return KV_MQTT_RESULT_TIMOUT;
        default: return KV_MQTT_RESULT_SOCK_CONN_FAIL;
    }
}

KVmqttReturnCode mqtt_connect(KVmqttOperationType op_in, char *text, int index, char *url_in, int keepalive, int clean,
    char *user, char *password) {
    const int op = static_cast<int>(op_in);
    Client *cp = nullptr;
    const R r = client_of(index, cp);
    if (r != KV_MQTT_RESULT_SUCCESS) return r;
    Client &c = *cp;
    if (op == KV_MQTT_OP_GET) {
        if (!text) return KV_MQTT_RESULT_INVALID_PARAMETER;
        put_text(text, c.state == Client::kConnected
                           ? c.url + "," + std::to_string(c.keepalive) + "," + std::to_string(c.clean)
                           : std::string());
        return KV_MQTT_RESULT_SUCCESS;
    }
    if (op != KV_MQTT_OP_SET) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (c.busy) return KV_MQTT_RESULT_BUSY;
    if (c.state != Client::kIdle) return KV_MQTT_RESULT_CLIENT_IN_USE;
    std::string url;
    if (!c_text(url_in, kMaxUrl, url)) return KV_MQTT_RESULT_INVALID_PARAMETER;
    ConnectParams p;
    bool tls_url = false;
    if (!parse_url(url, tls_url, p.host, p.port)) return KV_MQTT_RESULT_INVALID_PARAMETER;
    // keepalive is in seconds, 0..64800; clean must be 0 or 1.
    if (keepalive < 0 || keepalive > 64800 || (clean != 0 && clean != 1)) return KV_MQTT_RESULT_INVALID_PARAMETER;
    // An empty user or password counts as absent; a password without a user is refused below.
    p.has_user = user != nullptr && user[0] != '\0';
    p.has_password = password != nullptr && password[0] != '\0';
    if ((p.has_user && !c_text(user, kMaxUserPass, p.user)) ||
        (p.has_password && !c_text(password, kMaxUserPass, p.password)))
        return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (p.has_password && !p.has_user) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (!net::data_path_up()) return KV_MQTT_RESULT_SOCK_CONN_FAIL;
    p.client_id = c.client_id;
    p.keepalive_s = keepalive;
    p.clean_session = clean == 1;
    // The will is sent only when both parts are set. They stay set across connects, unlike the
    // topic and payload, which mqtt_pub clears.
    if (c.will_topic_set && c.will_message_set) {
        p.has_will = true;
        p.will_topic = c.will_topic;
        p.will_message = c.will_message;
    }
    p.tls = tls_url || c.server_type == 1;
    if (p.tls) {
        std::string error;
        if (!tls::context(c.ssl_ctx, p.tls_settings, error)) {
            trace_note("mqtt", "mqtt: client %d: SSL context %d: %s", index, c.ssl_ctx, error.c_str());
            return KV_MQTT_RESULT_NOT_SET_CERTS;
        }
        p.now_ms = time_of_day_ms();
    }
    // The generation is bumped before the host exists, so drains still posted for an earlier host
    // find a different one and return.
    const unsigned generation = ++c.generation;
    auto h =
        std::make_shared<HostClient>([index, generation] { post([index, generation] { drain(index, generation); }); });
    std::string error;
    // When start fails, the slot is left untouched and the error comes from the host's
    // connect_end.
    if (!h->start(p, error)) {
        trace_note("mqtt", "mqtt: client %d: %s", index, error.c_str());
        int code = 0;
        tls::Failure f = tls::Failure::kNone;
        std::string d;
        return connect_result(h->connect_end(code, f, d), code);
    }
    c.host = h;
    c.state = Client::kConnecting;
    c.busy = true;
    ConnectEnd end = ConnectEnd::kPending;
    int code = 0;
    tls::Failure failure = tls::Failure::kNone;
    std::string detail;
    // The return value is not needed: a time-out leaves end at kPending, which maps to
    // KV_MQTT_RESULT_TIMOUT.
    wait_outside(*h, "MQTT connect", c.op_timeout_s * 1000, [&] {
        end = h->connect_end(code, failure, detail);
        return end != ConnectEnd::kPending;
    });
    c.busy = false;
    const R result = connect_result(end, code);
    // Acceptance counts only if the slot still holds this host in kConnecting; forget can reset it
    // during the wait.
    if (result == KV_MQTT_RESULT_SUCCESS && c.host == h && c.state == Client::kConnecting) {
        c.state = Client::kConnected;
        c.url = url;
        c.keepalive = keepalive;
        c.clean = clean;
        hold(c, true);
        return KV_MQTT_RESULT_SUCCESS;
    }
    // The host is cleared only if it is still this slot's own, so a slot reset meanwhile is not
    // touched.
    if (c.host == h) {
        c.host.reset();
        c.state = Client::kIdle;
        ++c.generation;
    }
    if (end == ConnectEnd::kTls)
        trace_note("mqtt", "mqtt: client %d: TLS handshake failed: %s", index, tls::failure_name(failure));
    else if (end != ConnectEnd::kAccepted)
        trace_note("mqtt", "mqtt: client %d: connect failed: %s", index,
            end == ConnectEnd::kPending ? "timed out" : detail.c_str());
    // An accepted connect whose slot changed during the wait reports KV_MQTT_RESULT_SOCK_CONN_FAIL
    // instead of success.
    return result == KV_MQTT_RESULT_SUCCESS ? KV_MQTT_RESULT_SOCK_CONN_FAIL : result;
}

KVmqttReturnCode mqtt_disconnect(KVmqttOperationType op_in, char *text, int index, int timeout_s) {
    const int op = static_cast<int>(op_in);
    Client *cp = nullptr;
    const R r = client_of(index, cp);
    if (r != KV_MQTT_RESULT_SUCCESS) return r;
    Client &c = *cp;
    if (op == KV_MQTT_OP_GET) {
        if (!text) return KV_MQTT_RESULT_INVALID_PARAMETER;
        // GET writes "1" while connected, else "0".
        put_text(text, c.state == Client::kConnected ? "1" : "0");
        return KV_MQTT_RESULT_SUCCESS;
    }
    if (op != KV_MQTT_OP_SET) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (timeout_s < 0 || timeout_s > 180) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (c.busy) return KV_MQTT_RESULT_BUSY;
    if (c.state != Client::kConnected) return KV_MQTT_RESULT_NO_CONNECTION;
    // A time-out of 0 takes the client's operation time-out: with the default, 30 * 1000 = 30000
    // ms.
    const int ms = (timeout_s ? timeout_s : c.op_timeout_s) * 1000;
    return end_connection(index, ms) ? KV_MQTT_RESULT_SUCCESS : KV_MQTT_RESULT_DISCONN_FAIL;
}

// Will topic, will message, topic, payload: kept until used.
KVmqttReturnCode set_text(int index, char *p, int len, int which) {
    Client *c = nullptr;
    R r = client_of(index, c);
    if (r != KV_MQTT_RESULT_SUCCESS) return r;
    std::string s;
    if ((which == 0 || which == 2) && len == 0) return KV_MQTT_RESULT_TOPIC_EMPTY;
    const std::size_t max = which == 3 ? kMaxPayload : which == 1 ? kMaxWillMessage : kMaxTopic;
    // An empty payload clears the stored one, even with a null pointer.
    if (which == 3 && len == 0) {
        c->payload.clear();
        return KV_MQTT_RESULT_SUCCESS;
    }
    if (!text_of(p, len, max, s, r)) return r;
    // Only topics are checked: for UTF-8 when check_utf8 is set, and as publish topics. The will
    // message and payload are kept as raw bytes.
    if (which == 0 || which == 2) {
        if (c->check_utf8 && !valid_utf8(s)) return KV_MQTT_RESULT_BAD_UTF8_STR;
        if (!valid_pub_topic(s)) return KV_MQTT_RESULT_INVALID_PARAMETER;
    }
    switch (which) {
        case 0:
            c->will_topic = s;
            c->will_topic_set = true;
            break;
        case 1:
            c->will_message = s;
            c->will_message_set = true;
            break;
        case 2:
            c->topic = s;
            c->topic_set = true;
            break;
        default: c->payload = s; break;
    }
    return KV_MQTT_RESULT_SUCCESS;
}

KVmqttReturnCode mqtt_will_topic(int index, char *p, int len) { return set_text(index, p, len, 0); }
KVmqttReturnCode mqtt_will_msg(int index, char *p, int len) { return set_text(index, p, len, 1); }
KVmqttReturnCode mqtt_topic(int index, char *p, int len) { return set_text(index, p, len, 2); }
KVmqttReturnCode mqtt_payload(int index, char *p, int len) { return set_text(index, p, len, 3); }

// Runs at the publication's tick. A generation mismatch means the connection has ended and
// end_pending already reported; a missing id means kPublished came first.
void publish_timed_out(int index, unsigned generation, int mid) {
    Client &c = g_clients[index];
    if (c.generation != generation) return;
    auto it = c.pending.find(mid);
    if (it == c.pending.end()) return;
    const std::uint32_t seq = it->second.seq;
    c.pending.erase(it);
    post_message(
        c, kMsgPublished, index, KV_MQTT_RESULT_TIMOUT, reinterpret_cast<void *>(static_cast<std::uintptr_t>(seq)));
}

KVmqttReturnCode mqtt_pub(int index, int qos, int pub_timeout_s, int retained, int dup) {
    Client *cp = nullptr;
    const R r = client_of(index, cp);
    if (r != KV_MQTT_RESULT_SUCCESS) return r;
    Client &c = *cp;
    // pub_timeout_s must be 1..180 even for QoS 0, which gets no timer.
    if (qos < 0 || qos > 2 || pub_timeout_s < 1 || pub_timeout_s > 180 || (retained != 0 && retained != 1) ||
        (dup != 0 && dup != 1))
        return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (c.state != Client::kConnected || !c.host) return KV_MQTT_RESULT_NO_CONNECTION;
    if (!c.topic_set) return KV_MQTT_RESULT_TOPIC_EMPTY;
    if (c.pending.size() >= kMaxInFlight) return KV_MQTT_RESULT_BUSY;
    int mid = 0;
    // On failure, the topic and payload stay set, so the same publication can be tried again.
    const int rc = c.host->publish(c.topic, c.payload, qos, retained == 1, mid);
    if (rc != 0) return KV_MQTT_RESULT_NO_CONNECTION;
    Pending p;
    p.seq = ++c.seq;
    // A QoS 0 entry has no timer; it waits for kPublished or end_pending.
    if (qos > 0) {
        const unsigned generation = c.generation;
        // Rounds up to whole ticks. With tick_ms 10, 30 s gives (30000+9)/10 = 3000 ticks; with
        // tick_ms 7 it gives 30006/7 = 4286, where plain division would give 4285.
        const std::uint64_t ticks = (static_cast<std::uint64_t>(pub_timeout_s) * 1000 + tick_ms() - 1) / tick_ms();
        p.timer = at_tick(now_ticks() + ticks, [index, generation, mid] { publish_timed_out(index, generation, mid); });
    }
    c.pending[mid] = p;
    // The topic is cleared once the publication is handed over, so each publication needs
    // mqtt_topic again; the payload goes back to empty.
    c.topic.clear();
    c.topic_set = false;
    c.payload.clear();
    return KV_MQTT_RESULT_SUCCESS;
}

// Adds a topic to the list that mqtt_sub uses when called without a topic. An empty length is
// caught before the pointer, and qos only after the length.
KVmqttReturnCode mqtt_sub_topic(int index, char *p, int len, int qos) {
    Client *c = nullptr;
    R r = client_of(index, c);
    if (r != KV_MQTT_RESULT_SUCCESS) return r;
    if (len == 0) return KV_MQTT_RESULT_TOPIC_EMPTY;
    std::string s;
    if (!text_of(p, len, kMaxTopic, s, r)) return r;
    if (qos < 0 || qos > 2) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (c->check_utf8 && !valid_utf8(s)) return KV_MQTT_RESULT_BAD_UTF8_STR;
    if (!valid_sub_topic(s)) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (c->sub_topics.size() >= kMaxSubTopics) return KV_MQTT_RESULT_EXCEED_MAX_VAL;
    c->sub_topics.emplace_back(s, qos);
    return KV_MQTT_RESULT_SUCCESS;
}

// Same as mqtt_sub_topic for the list that mqtt_unsub uses; this list is also capped at
// kMaxSubTopics.
KVmqttReturnCode mqtt_unsub_topic(int index, char *p, int len) {
    Client *c = nullptr;
    R r = client_of(index, c);
    if (r != KV_MQTT_RESULT_SUCCESS) return r;
    if (len == 0) return KV_MQTT_RESULT_TOPIC_EMPTY;
    std::string s;
    if (!text_of(p, len, kMaxTopic, s, r)) return r;
    if (c->check_utf8 && !valid_utf8(s)) return KV_MQTT_RESULT_BAD_UTF8_STR;
    if (!valid_sub_topic(s)) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (c->unsub_topics.size() >= kMaxSubTopics) return KV_MQTT_RESULT_EXCEED_MAX_VAL;
    c->unsub_topics.push_back(s);
    return KV_MQTT_RESULT_SUCCESS;
}

// Subscribe (unsub false) or unsubscribe: one topic given, or the list set
// beforehand; waits for the broker's answer.
KVmqttReturnCode request(int index, char *p, int len, int qos, int dup, bool unsub) {
    Client *cp = nullptr;
    R r = client_of(index, cp);
    if (r != KV_MQTT_RESULT_SUCCESS) return r;
    Client &c = *cp;
    // For an unsubscribe, qos is not checked.
    if ((dup != 0 && dup != 1) || (!unsub && (qos < 0 || qos > 2))) return KV_MQTT_RESULT_INVALID_PARAMETER;
    std::vector<std::string> topics;
    std::vector<int> levels;
    // A null pointer or a zero length selects the stored list; a single topic leaves both lists
    // untouched.
    const bool from_list = p == nullptr || len == 0;
    if (!from_list) {
        std::string s;
        if (!text_of(p, len, kMaxTopic, s, r)) return r;
        if (c.check_utf8 && !valid_utf8(s)) return KV_MQTT_RESULT_BAD_UTF8_STR;
        if (!valid_sub_topic(s)) return KV_MQTT_RESULT_INVALID_PARAMETER;
        topics.push_back(s);
        levels.push_back(qos);
    } else if (unsub) {
        topics = c.unsub_topics;
    } else {
        for (auto &t : c.sub_topics) {
            topics.push_back(t.first);
            levels.push_back(t.second);
        }
    }
    if (topics.empty()) return KV_MQTT_RESULT_TOPIC_EMPTY;
    // Topic checks come before busy and connection checks, so a bad topic reports its own error
    // even while busy or disconnected.
    if (c.busy) return KV_MQTT_RESULT_BUSY;
    if (c.state != Client::kConnected || !c.host) return KV_MQTT_RESULT_NO_CONNECTION;
    std::shared_ptr<HostClient> h = c.host;
    int mid = 0;
    const int rc = unsub ? h->unsubscribe(topics, mid) : h->subscribe(topics, levels, mid);
    if (rc != 0) return KV_MQTT_RESULT_NO_CONNECTION;
    std::vector<int> granted;
    c.busy = true;
    const bool answered = wait_outside(*h, unsub ? "MQTT unsubscribe" : "MQTT subscribe", c.op_timeout_s * 1000,
        [&] { return h->answer(mid, granted) || h->finished(); });
    c.busy = false;
    if (!answered) return KV_MQTT_RESULT_TIMOUT;
    // The connection ended or changed during the wait, so there is no answer to report.
    if (c.host != h || c.state != Client::kConnected) return KV_MQTT_RESULT_NO_CONNECTION;
    if (h->finished()) return KV_MQTT_RESULT_NO_CONNECTION;
    // 0x80 is the MQTT SUBACK failure code. One such level fails the whole request, and the stored
    // list is then kept.
    for (int g : granted)
        if (g == 0x80) return KV_MQTT_RESULT_FAIL;
    // A list is cleared only after a successful answer, so a failed or timed-out request can be
    // repeated as is.
    if (from_list) {
        if (unsub)
            c.unsub_topics.clear();
        else
            c.sub_topics.clear();
    }
    return KV_MQTT_RESULT_SUCCESS;
}

KVmqttReturnCode mqtt_sub(int index, char *p, int len, int qos, int dup) {
    return request(index, p, len, qos, dup, false);
}
// qos 0 is only a placeholder here, since request does not check it when unsubscribing.
KVmqttReturnCode mqtt_unsub(int index, char *p, int len, int dup) { return request(index, p, len, 0, dup, true); }

// GET writes the context number. SET takes 0..tls::kContexts-1 and only while idle; the context is
// read again at each TLS connect.
KVmqttReturnCode mqtt_ssl_cfg(KVmqttOperationType op_in, char *text, int index, int ctx_id) {
    const int op = static_cast<int>(op_in);
    Client *c = nullptr;
    const R r = client_of(index, c);
    if (r != KV_MQTT_RESULT_SUCCESS) return r;
    if (op == KV_MQTT_OP_GET) {
        if (!text) return KV_MQTT_RESULT_INVALID_PARAMETER;
        put_text(text, std::to_string(c->ssl_ctx));
        return KV_MQTT_RESULT_SUCCESS;
    }
    if (op != KV_MQTT_OP_SET || ctx_id < 0 || ctx_id >= tls::kContexts) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (c->state != Client::kIdle) return KV_MQTT_RESULT_CLIENT_IN_USE;
    c->ssl_ctx = ctx_id;
    return KV_MQTT_RESULT_SUCCESS;
}

// Item 0 turns UTF-8 checking on or off (0/1); item 1 sets the operation time-out (1..180 s).
// Texts already stored are not checked again.
KVmqttReturnCode mqtt_cfg(KVmqttOperationType op_in, char *text, int index, int item, int value) {
    const int op = static_cast<int>(op_in);
    Client *c = nullptr;
    const R r = client_of(index, c);
    if (r != KV_MQTT_RESULT_SUCCESS) return r;
    if (item != kCfgCheckUtf8 && item != kCfgOpTimeout) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (op == KV_MQTT_OP_GET) {
        if (!text) return KV_MQTT_RESULT_INVALID_PARAMETER;
        put_text(text, std::to_string(item == kCfgCheckUtf8 ? (c->check_utf8 ? 1 : 0) : c->op_timeout_s));
        return KV_MQTT_RESULT_SUCCESS;
    }
    if (op != KV_MQTT_OP_SET) return KV_MQTT_RESULT_INVALID_PARAMETER;
    if (item == kCfgCheckUtf8) {
        if (value != 0 && value != 1) return KV_MQTT_RESULT_INVALID_PARAMETER;
        c->check_utf8 = value == 1;
    } else {
        if (value < 1 || value > 180) return KV_MQTT_RESULT_INVALID_PARAMETER;
        c->op_timeout_s = value;
    }
    return KV_MQTT_RESULT_SUCCESS;
}

// A null callback turns the notification off.
void mqtt_connlost_cb_set(mqtt_connlost_cb cb) { g_lost_cb = cb; }

// Packet data went down: every connection dies at once.
void data_path_down() {
    for (int i = 0; i < kClients; ++i) {
        Client &c = g_clients[i];
        if (c.state == Client::kConnected)
            lost(i, kLostNetwork);
        else if (c.state == Client::kConnecting && c.host)
            c.host->cut();
    }
}

// Ends everything without waiting: each host is cut, any wall-clock hold is released, and every
// slot and the service are reset. Example message: "mqtt: 1 connection of the previous boot was
// closed".
void forget(const char *why) {
    int n = 0;
    for (Client &c : g_clients) {
        if (c.host) {
            c.host->cut();
            ++n;
        }
        hold(c, false);
        c = Client{};
    }
    g_started = false;
    g_lost_cb = nullptr;
    if (n && why) say("mqtt: %d connection%s %s %s closed", n, n == 1 ? "" : "s", why, n == 1 ? "was" : "were");
}

// Registers each service under its API slot, and data_path_down with the packet-data unit.
void install() {
    SIM_SET(kAPI_MqttStart, mqtt_start);
    SIM_SET(kAPI_MqttStop, mqtt_stop);
    SIM_SET(kAPI_MqttAccq, mqtt_accq);
    SIM_SET(kAPI_MqttRel, mqtt_rel);
    SIM_SET(kAPI_MqttConnect, mqtt_connect);
    SIM_SET(kAPI_MqttDisConnect, mqtt_disconnect);
    SIM_SET(kAPI_MqttWillTopic, mqtt_will_topic);
    SIM_SET(kAPI_MqttWillMsg, mqtt_will_msg);
    SIM_SET(kAPI_MqttTopic, mqtt_topic);
    SIM_SET(kAPI_MqttPayload, mqtt_payload);
    SIM_SET(kAPI_MqttPub, mqtt_pub);
    SIM_SET(kAPI_MqttSubTopic, mqtt_sub_topic);
    SIM_SET(kAPI_MqttSub, mqtt_sub);
    SIM_SET(kAPI_MqttUNSubTopic, mqtt_unsub_topic);
    SIM_SET(kAPI_MqttUnsub, mqtt_unsub);
    SIM_SET(kAPI_MqttSslCfg, mqtt_ssl_cfg);
    SIM_SET(kAPI_MqttCfg, mqtt_cfg);
    SIM_SET(kAPI_MqttConnLostCb, mqtt_connlost_cb_set);
    net::on_data_path_down(data_path_down);
}

// With a null reason, forget says nothing.
void defaults() { forget(nullptr); }
void end() { forget("that the application left open"); }
void on_reset() { forget("of the previous boot"); }

}  // namespace
}  // namespace mqtt

// The unit's record: its name, plus the hooks for defaults, installation, end and reset, all going
// to the functions above.
extern const Unit unit_mqtt;
const Unit unit_mqtt = {
    .name = "mqtt",
    .defaults = mqtt::defaults,
    .install = mqtt::install,
    .end = mqtt::end,
    .on_reset = mqtt::on_reset,
};

}  // namespace kavron::sim
