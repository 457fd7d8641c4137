// The MQTT client's host half (mqtt_host.h): libmosquitto on a host thread
// per connection.  No simulator state.
#include "mqtt_host.h"
#include "tls_host.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kavron::sim::mqtt {

// Shared state between the owning HostClient and its host thread. The client and the thread each
// hold it by shared_ptr, so it outlives a destructor that detaches the thread. Every libmosquitto
// callback receives it as its userdata pointer.
struct HostClient::Impl {
    std::mutex mu;
    std::condition_variable cv;
    // Called from push only when the event list goes from empty to non-empty. The destructor
    // clears it under mu, so a detached thread stops calling back into the module.
    std::function<void()> notify;
    mosquitto *mosq = nullptr;
    std::thread thread;
    ConnectParams p;
    // Set by the client side and read by the run loop without taking mu. stop ends the loop,
    // want_cut asks the thread to shut the socket, and want_disconnect asks for one DISCONNECT.
    std::atomic<bool> stop{false}, want_cut{false}, want_disconnect{false};
    // Under mu:
    ConnectEnd end = ConnectEnd::kPending;
    // The libmosquitto or CONNACK value recorded together with end; 0 for the local failures that
    // start settles.
    int code = 0;
    tls::Failure failure = tls::Failure::kNone;
    std::string detail;
    bool connected = false;
    bool finished = false;
    bool orphaned = false;  // the client went while the thread was stuck: it destroys mosq itself
    // Set once the thread has shut the socket for a cut; copied into the dropped field of a kLost
    // event.
    bool cut_done = false;
    // Keyed by packet id. on_subscribe stores the granted codes, on_unsubscribe stores an empty
    // list, and answer() removes the entry when it reads it.
    std::map<int, std::vector<int>> answers;
    std::vector<Event> events;
    // TLS: what the certificate check and the server's alerts said.
    std::atomic<long> verify_error{0};
    std::atomic<int> alert{0};

    // notify is captured only when the list was empty, so a burst of events between two
    // take_events calls gives one notification. It is called after the lock is released, so the
    // callback runs without mu held.
    void push(Event e) {
        std::function<void()> tell;
        {
            std::lock_guard<std::mutex> lk(mu);
            if (events.empty()) tell = notify;
            events.push_back(std::move(e));
        }
        cv.notify_all();
        if (tell) tell();
    }
    // The first outcome wins: once end leaves kPending, later calls change nothing. For example, a
    // refused CONNACK settles kRefused, and the settle_failure from the disconnect that follows
    // leaves it as it is.
    void settle(ConnectEnd e, int c, const std::string &why) {
        std::lock_guard<std::mutex> lk(mu);
        if (end != ConnectEnd::kPending) return;
        end = e;
        code = c;
        detail = why;
        cv.notify_all();
    }
    // How an attempt that has not been answered ended: libmosquitto's code,
    // or what the TLS layer saw.
    void settle_failure(int rc, ConnectEnd otherwise) {
        if (p.tls && (rc == MOSQ_ERR_TLS || verify_error != 0 || alert != 0)) {
            const tls::Failure f = tls_class();
            {
                std::lock_guard<std::mutex> lk(mu);
                // failure is written only while the attempt is still pending, so it never
                // contradicts an end that was already settled.
                if (end == ConnectEnd::kPending) failure = f;
            }
            settle(ConnectEnd::kTls, rc, tls::failure_name(f));
        } else if (rc == MOSQ_ERR_EAI) {
            settle(ConnectEnd::kDns, rc, "the name did not resolve");
        } else if (rc == MOSQ_ERR_INVAL) {
            settle(ConnectEnd::kBadParameter, rc, mosquitto_strerror(rc));
        } else {
            // kClosed gets fixed text; every other fallback takes libmosquitto's text for rc.
            settle(otherwise, rc,
                otherwise == ConnectEnd::kClosed ? "the connection closed before the broker answered"
                                                 : mosquitto_strerror(rc));
        }
    }
    // A recorded verify error is checked first, so it wins over any alert. With neither, or with
    // an alert number that is not listed, the result is kOther.
    tls::Failure tls_class() const {
        const long v = verify_error.load();
        if (v != 0) return tls::classify_verify(v);
        switch (alert.load()) {
            case 42:
            case 43:
            case 46:
            case 48:
            case 116: return tls::Failure::kBadCertificate;
            case 45: return tls::Failure::kExpired;
            default: return tls::Failure::kOther;
        }
    }
    void run();
};

namespace {

// Library init and the allocation of the ex-data index happen once per process, however many
// clients start.
std::once_flag g_init;
int g_ctx_index = -1;  // the Impl of an SSL_CTX

HostClient::Impl *impl_of(void *obj) { return static_cast<HostClient::Impl *>(obj); }

// rc 0 marks the client connected before settling kAccepted. A nonzero CONNACK settles kRefused
// and sets stop, so run leaves its loop on its next pass.
void on_connect(mosquitto *, void *obj, int rc) {
    HostClient::Impl *c = impl_of(obj);
    if (rc == 0) {
        {
            std::lock_guard<std::mutex> lk(c->mu);
            c->connected = true;
        }
        c->settle(ConnectEnd::kAccepted, 0, "");
    } else {
        c->settle(ConnectEnd::kRefused, rc, mosquitto_connack_string(rc));
        c->stop = true;
    }
}

// Clearing connected here means run's own loss path then reads false and does not push a second
// kLost. kLost is pushed only when the connection had been accepted and the client did not ask for
// the disconnect.
void on_disconnect(mosquitto *, void *obj, int rc) {
    HostClient::Impl *c = impl_of(obj);
    bool was;
    {
        std::lock_guard<std::mutex> lk(c->mu);
        was = c->connected;
        c->connected = false;
    }
    c->settle_failure(rc, ConnectEnd::kClosed);
    if (was && !c->want_disconnect) {
        Event e{Event::kLost, {}, {}, 0, false, 0, false};
        {
            std::lock_guard<std::mutex> lk(c->mu);
            e.dropped = c->cut_done;
        }
        c->push(std::move(e));
    }
    // Set after every disconnect, so the thread never reconnects.
    c->stop = true;
}

void on_message(mosquitto *, void *obj, const mosquitto_message *m) {
    // A null topic becomes an empty string.
    Event e{Event::kMessage, m->topic ? m->topic : "", {}, m->qos, m->retain, m->mid, false};
    // assign copies the bytes; a null or zero-length payload leaves payload empty.
    if (m->payload && m->payloadlen > 0) e.payload.assign(static_cast<const char *>(m->payload), m->payloadlen);
    impl_of(obj)->push(std::move(e));
}

void on_publish(mosquitto *, void *obj, int mid) {
    impl_of(obj)->push(Event{Event::kPublished, {}, {}, 0, false, mid, false});
}

// Not an event: the granted codes wait under their mid until answer() fetches them. notify_all
// wakes any wait_a_while.
void on_subscribe(mosquitto *, void *obj, int mid, int count, const int *granted) {
    HostClient::Impl *c = impl_of(obj);
    {
        std::lock_guard<std::mutex> lk(c->mu);
        c->answers[mid] = std::vector<int>(granted, granted + count);
    }
    c->cv.notify_all();
}

// An UNSUBACK carries no codes, so an empty vector is enough to mark the answer as present.
void on_unsubscribe(mosquitto *, void *obj, int mid) {
    HostClient::Impl *c = impl_of(obj);
    {
        std::lock_guard<std::mutex> lk(c->mu);
        c->answers[mid] = {};
    }
    c->cv.notify_all();
}

// Returns ok unchanged, so verification keeps its own verdict. On failure it records the error on
// the Impl found through the SSL_CTX ex-data slot set in start. If either lookup yields null,
// nothing is recorded.
int on_verify(int ok, X509_STORE_CTX *x) {
    if (!ok) {
        SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(x, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (ssl) {
            auto *c = static_cast<HostClient::Impl *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), g_ctx_index));
            if (c) c->verify_error = X509_STORE_CTX_get_error(x);
        }
    }
    return ok;
}

// Only received records (write_p 0) of the alert type, at least two bytes long, with 2 as their
// first byte count. The second byte is kept, and a later alert overwrites an earlier one.
void on_tls_message(int write_p, int, int content_type, const void *buf, size_t len, SSL *, void *arg) {
    const auto *b = static_cast<const unsigned char *>(buf);
    if (!write_p && content_type == SSL3_RT_ALERT && len >= 2 && b[0] == 2)
        static_cast<HostClient::Impl *>(arg)->alert = b[1];
}

}  // namespace

// Body of the host thread. If mosquitto_connect_async fails, the attempt is settled through
// settle_failure with kSocket as the fallback, and the loop is skipped.
void HostClient::Impl::run() {
    int rc = mosquitto_connect_async(mosq, p.host.c_str(), p.port, p.keepalive_s);
    if (rc != MOSQ_ERR_SUCCESS) {
        settle_failure(rc, ConnectEnd::kSocket);
    } else {
        bool disconnect_sent = false;
        for (;;) {
            // exchange clears the request, so each cut is acted on once. shutdown leaves the
            // descriptor to libmosquitto, and the following mosquitto_loop sees the socket fail;
            // cut_done makes the resulting kLost report dropped.
            if (want_cut.exchange(false)) {
                const int fd = mosquitto_socket(mosq);
                if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
                std::lock_guard<std::mutex> lk(mu);
                cut_done = true;
            }
            // stop comes from the destructor, from a refused CONNACK, or from on_disconnect.
            if (stop) break;
            // DISCONNECT is sent only once. The loop keeps running until on_disconnect sets stop,
            // and it ends at once if the send fails.
            if (want_disconnect && !disconnect_sent) {
                disconnect_sent = true;
                if (mosquitto_disconnect(mosq) != MOSQ_ERR_SUCCESS) break;
            }
            // Each slice waits at most 20 ms, which bounds how long the flags above go unseen.
            rc = mosquitto_loop(mosq, 20, 1);
            if (rc == MOSQ_ERR_SUCCESS) continue;
            // Ignored when the attempt is already accepted or settled. Otherwise this reports why
            // connecting failed, with kSocket as the fallback.
            settle_failure(rc, ConnectEnd::kSocket);
            // A loss the disconnect callback did not report (the socket failed
            // under libmosquitto's feet).
            bool was;
            {
                std::lock_guard<std::mutex> lk(mu);
                was = connected;
                connected = false;
            }
            if (was && !want_disconnect) {
                Event e{Event::kLost, {}, {}, 0, false, 0, false};
                {
                    std::lock_guard<std::mutex> lk(mu);
                    e.dropped = cut_done;
                }
                push(std::move(e));
            }
            break;
        }
    }
    // The orphaned check and the finished flag share one lock with the destructor's decision. So
    // exactly one side destroys mosq: the client if it saw finished, otherwise this thread.
    bool alone;
    {
        std::lock_guard<std::mutex> lk(mu);
        finished = true;
        connected = false;
        alone = orphaned;
    }
    if (alone) {
        mosquitto_destroy(mosq);
        mosq = nullptr;
    }
    // Applies only if nothing else settled, for example when the destructor stops a still-pending
    // attempt. The notify_all wakes the destructor's wait for finished.
    settle(ConnectEnd::kClosed, 0, "stopped");
    cv.notify_all();
}

HostClient::HostClient(std::function<void()> notify) : impl_(std::make_shared<Impl>()) {
    impl_->notify = std::move(notify);
}

// Without a thread (start not called, or start failed before spawning it), mosq is destroyed here
// if mosquitto_new made one. Otherwise the destructor waits up to 2 s for finished.
HostClient::~HostClient() {
    impl_->stop = true;  // after a cut() asked for, the thread still shuts the socket down first
    if (!impl_->thread.joinable()) {
        if (impl_->mosq) mosquitto_destroy(impl_->mosq);
        return;
    }
    {
        // The thread ends within a loop slice, unless it is stuck in the host's
        // resolver: then it finishes alone.
        std::unique_lock<std::mutex> lk(impl_->mu);
        impl_->cv.wait_for(lk, std::chrono::seconds(2), [&] { return impl_->finished; });
    }
    // finished is read and orphaned written under one lock, so the thread's final block sees a
    // consistent choice. notify is cleared so a detached thread never calls back.
    bool done;
    {
        std::lock_guard<std::mutex> lk(impl_->mu);
        done = impl_->finished;
        impl_->orphaned = !done;
        impl_->notify = nullptr;
    }
    if (done) {
        impl_->thread.join();
        mosquitto_destroy(impl_->mosq);
        impl_->mosq = nullptr;
    } else {
        // The detached thread keeps Impl alive through its own shared_ptr and destroys mosq itself
        // when it ends.
        impl_->thread.detach();
    }
}

// Every failure settles an end (kBadParameter or kTlsSettings) so that connect_end reports it, and
// returns false with no thread started. All callbacks are set before the thread exists.
bool HostClient::start(const ConnectParams &p, std::string &error) {
    std::call_once(g_init, [] {
        mosquitto_lib_init();
        g_ctx_index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    });
    Impl &c = *impl_;
    c.p = p;
    // &c becomes the userdata that every callback receives as obj.
    c.mosq = mosquitto_new(p.client_id.c_str(), p.clean_session, &c);
    if (!c.mosq) {
        error = "libmosquitto refused the client";
        c.settle(ConnectEnd::kBadParameter, 0, error);
        return false;
    }
    // publish, subscribe and unsubscribe are called from the client's thread while run drives the
    // loop on another.
    mosquitto_threaded_set(c.mosq, true);
    mosquitto_int_option(c.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(c.mosq, on_connect);
    mosquitto_disconnect_callback_set(c.mosq, on_disconnect);
    mosquitto_message_callback_set(c.mosq, on_message);
    mosquitto_publish_callback_set(c.mosq, on_publish);
    mosquitto_subscribe_callback_set(c.mosq, on_subscribe);
    mosquitto_unsubscribe_callback_set(c.mosq, on_unsubscribe);
    // Messages in flight are not limited by the library: the unit limits them.
    mosquitto_max_inflight_messages_set(c.mosq, 0);
    // If only one of the user name and password is given, null is passed for the other.
    if ((p.has_user || p.has_password) && mosquitto_username_pw_set(c.mosq, p.has_user ? p.user.c_str() : nullptr,
                                              p.has_password ? p.password.c_str() : nullptr) != MOSQ_ERR_SUCCESS) {
        error = "user name or password refused";
        c.settle(ConnectEnd::kBadParameter, 0, error);
        return false;
    }
    // The will's length comes from the string size, so a payload may hold any bytes.
    if (p.has_will && mosquitto_will_set(c.mosq, p.will_topic.c_str(), static_cast<int>(p.will_message.size()),
                          p.will_message.data(), p.will_qos, p.will_retain) != MOSQ_ERR_SUCCESS) {
        error = "will refused";
        c.settle(ConnectEnd::kBadParameter, 0, error);
        return false;
    }
    if (p.tls) {
        SSL_CTX *ctx = tls::new_client_ctx(p.tls_settings, p.now_ms, error);
        if (!ctx) {
            c.settle(ConnectEnd::kTlsSettings, 0, error);
            return false;
        }
        // on_verify finds this Impl through this slot; the context's existing verify mode is kept
        // and only the callback is added.
        SSL_CTX_set_ex_data(ctx, g_ctx_index, &c);
        SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), on_verify);
        SSL_CTX_set_msg_callback(ctx, on_tls_message);
        SSL_CTX_set_msg_callback_arg(ctx, &c);
        // A name or address check is added only from kAuthServer upward. A string that parses as
        // an IPv4 literal is matched as an IP address; anything else is matched as a host name.
        if (p.tls_settings.auth >= tls::kAuthServer) {
            X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
            unsigned char ip[16];
            const bool is_ip = inet_pton(AF_INET, p.host.c_str(), ip) == 1;
            if (is_ip)
                X509_VERIFY_PARAM_set1_ip_asc(param, p.host.c_str());
            else
                X509_VERIFY_PARAM_set1_host(param, p.host.c_str(), 0);
        }
        // 0 makes libmosquitto use the context as built instead of applying its own defaults to
        // it.
        mosquitto_int_option(c.mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        const int rc = mosquitto_void_option(c.mosq, MOSQ_OPT_SSL_CTX, ctx);
        SSL_CTX_free(ctx);  // libmosquitto holds its own reference
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "libmosquitto refused the TLS context";
            c.settle(ConnectEnd::kTlsSettings, 0, error);
            return false;
        }
    }
    // The thread's own reference, which lets Impl outlive a destructor that detaches it.
    std::shared_ptr<Impl> keep = impl_;
    c.thread = std::thread([keep] { keep->run(); });
    return true;
}

// Copied under mu; the result stays kPending until settle first runs.
ConnectEnd HostClient::connect_end(int &code, tls::Failure &failure, std::string &detail) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    code = impl_->code;
    failure = impl_->failure;
    detail = impl_->detail;
    return impl_->end;
}

// Before start, or once the thread has finished, this returns MOSQ_ERR_NO_CONN without calling
// libmosquitto. An empty payload is passed as null with length 0.
int HostClient::publish(const std::string &topic, const std::string &payload, int qos, bool retain, int &mid) {
    if (!impl_->mosq || finished()) return MOSQ_ERR_NO_CONN;
    return mosquitto_publish(impl_->mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
        payload.empty() ? nullptr : payload.data(), qos, retain);
}

// An empty topic list is also answered with MOSQ_ERR_NO_CONN. The pointers point into the caller's
// strings, which live for the call.
int HostClient::subscribe(const std::vector<std::string> &topics, const std::vector<int> &qos, int &mid) {
    if (!impl_->mosq || finished() || topics.empty()) return MOSQ_ERR_NO_CONN;
    std::vector<char *> list;
    for (const std::string &t : topics) list.push_back(const_cast<char *>(t.c_str()));
    // One request for all: libmosquitto takes one QoS for the list, so
    // topics of different QoS go as requests of their own (the last mid wins).
    bool same = true;
    // Example: qos {1,1,1} gives one SUBSCRIBE and its mid. qos {0,1} gives two requests, and mid
    // is the second one's. The loop stops at the first failure, and requests sent before it stay
    // sent.
    for (int q : qos) same = same && q == qos[0];
    if (same)
        return mosquitto_subscribe_multiple(
            impl_->mosq, &mid, static_cast<int>(list.size()), list.data(), qos[0], 0, nullptr);
    int rc = MOSQ_ERR_SUCCESS;
    for (std::size_t i = 0; i < topics.size() && rc == MOSQ_ERR_SUCCESS; ++i)
        rc = mosquitto_subscribe(impl_->mosq, &mid, topics[i].c_str(), qos[i]);
    return rc;
}

// All topics go in one UNSUBSCRIBE.
int HostClient::unsubscribe(const std::vector<std::string> &topics, int &mid) {
    if (!impl_->mosq || finished() || topics.empty()) return MOSQ_ERR_NO_CONN;
    std::vector<char *> list;
    for (const std::string &t : topics) list.push_back(const_cast<char *>(t.c_str()));
    return mosquitto_unsubscribe_multiple(impl_->mosq, &mid, static_cast<int>(list.size()), list.data(), nullptr);
}

// Consumes the answer: a second call for the same mid returns false.
bool HostClient::answer(int mid, std::vector<int> &granted) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    auto it = impl_->answers.find(mid);
    if (it == impl_->answers.end()) return false;
    granted = it->second;
    impl_->answers.erase(it);
    return true;
}

// These only set flags; run acts on them within one loop slice.
void HostClient::disconnect() { impl_->want_disconnect = true; }
void HostClient::cut() { impl_->want_cut = true; }

bool HostClient::finished() {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->finished;
}

// Returns on any notify_all (an event, an answer, a settle, the end) or after slice, and also on a
// spurious wakeup, so the caller must check again.
void HostClient::wait_a_while(std::chrono::milliseconds slice) {
    std::unique_lock<std::mutex> lk(impl_->mu);
    impl_->cv.wait_for(lk, slice);
}

// Swapping empties the list, so the next push calls notify again.
std::vector<Event> HostClient::take_events() {
    std::lock_guard<std::mutex> lk(impl_->mu);
    std::vector<Event> out;
    out.swap(impl_->events);
    return out;
}

bool valid_utf8(const std::string &s) {
    return mosquitto_validate_utf8(s.data(), static_cast<int>(s.size())) == MOSQ_ERR_SUCCESS;
}
// The empty topic is refused before the library is asked.
bool valid_pub_topic(const std::string &s) {
    return !s.empty() && mosquitto_pub_topic_check2(s.data(), s.size()) == MOSQ_ERR_SUCCESS;
}
bool valid_sub_topic(const std::string &s) {
    return !s.empty() && mosquitto_sub_topic_check2(s.data(), s.size()) == MOSQ_ERR_SUCCESS;
}

}  // namespace kavron::sim::mqtt
