// The host half of the MQTT client: one libmosquitto connection, driven by a
// host thread of its own.  Neutral header: std types only (no kit header, no
// libmosquitto, no OpenSSL).
//
// The thread never touches simulator state.  What happens on the connection
// is kept here under a lock: the outcome of the connection and of
// subscribe/unsubscribe requests (which a task waits for, outside, with
// wait_for), and a list of events (messages received, publications done,
// the connection lost) that the thread hands over by calling `notify`, which
// the module side makes a post() to platform context, where take_events()
// collects them.
#ifndef KAVRON_SIM_MQTT_HOST_H
#define KAVRON_SIM_MQTT_HOST_H

#include "tls_contexts.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kavron::sim::mqtt {

struct ConnectParams {
    std::string client_id;
    std::string host;
    int port = 1883;
    int keepalive_s = 60;
    bool clean_session = true;
    bool has_user = false, has_password = false;
    std::string user, password;
    bool has_will = false;
    std::string will_topic, will_message;
    int will_qos = 0;
    bool will_retain = false;
    bool tls = false;
    tls::Settings tls_settings;
    std::int64_t now_ms = 0;  // the platform's time of day, for certificate dates
};

// How a connection attempt ended.
enum class ConnectEnd {
    kPending,
    kAccepted,
    kRefused,       // the broker's CONNACK code in `code` (1 to 5)
    kDns,           // the name did not resolve
    kSocket,        // no TCP connection (refused, unreachable)
    kTls,           // the TLS handshake failed (`failure` says why)
    kTlsSettings,   // the context's settings cannot be used
    kBadParameter,  // libmosquitto refused a parameter (keep-alive, id...)
    kClosed,        // the connection closed before the broker answered
};

struct Event {
    enum Kind { kMessage, kPublished, kLost } kind;
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
    int mid = 0;           // kPublished: the packet id libmosquitto gave
    bool dropped = false;  // kLost: cut because packet data went down
};

class HostClient {
public:
    explicit HostClient(std::function<void()> notify);
    ~HostClient();  // stops the thread; the connection goes without goodbye
    HostClient(const HostClient &) = delete;
    HostClient &operator=(const HostClient &) = delete;

    // Starts the thread, which connects.  false with `error` when it cannot start.
    bool start(const ConnectParams &p, std::string &error);
    // The state of the attempt (kPending until the broker answers or it fails).
    ConnectEnd connect_end(int &code, tls::Failure &failure, std::string &detail);

    // libmosquitto's MOSQ_ERR_ value (0 success); `mid` the packet id.
    int publish(const std::string &topic, const std::string &payload, int qos, bool retain, int &mid);
    // Subscribe to / unsubscribe from `topics`; `mid` the request's packet id.
    int subscribe(const std::vector<std::string> &topics, const std::vector<int> &qos, int &mid);
    int unsubscribe(const std::vector<std::string> &topics, int &mid);
    // The answer to a request: false while none came; `granted` (subscribe)
    // the broker's codes (0x80: refused).
    bool answer(int mid, std::vector<int> &granted);

    // An orderly end: DISCONNECT sent, then the thread ends.
    void disconnect();
    // The connection dies at once (packet data down): the socket is shut
    // down by the thread, with no DISCONNECT.
    void cut();
    // Whether the thread has ended (after disconnect, cut, or a loss).
    bool finished();

    // Waits (blocking this host thread) until something changes or `slice`
    // passes; the caller looks again.
    void wait_a_while(std::chrono::milliseconds slice);

    std::vector<Event> take_events();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// A UTF-8 check, as the broker makes it (no NUL, no overlong forms, no surrogates).
bool valid_utf8(const std::string &s);
// Topic checks: for publishing (no wildcards) and for subscribing (wildcards
// in their places).  Both refuse the empty topic.
bool valid_pub_topic(const std::string &s);
bool valid_sub_topic(const std::string &s);

}  // namespace kavron::sim::mqtt

#endif
