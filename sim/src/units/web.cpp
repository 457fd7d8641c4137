// The web unit: the HTTP(S), FTP(S), NTP, HTP and ping clients against real
// servers, on libcurl and the host's sockets (web_host.h).
//
// Module side: this file speaks the application's records (api.h).  Every
// operation that waits on the network runs on a host worker thread of its
// own (one per service at a time), which touches no simulator state: it
// works on a copy of the request and post()s its result, which is handed to
// the application in platform context, as a message to the service's queue
// (the ping callback for ping).  While a worker runs, simulated time keeps to
// the wall clock.  Packet data going down (the network timeline, a
// deactivation) stops every worker with the outage's result; a restart or
// the end of the run stops them and drops their results.
//
// What each service posts is the one table below (kMsg...), and the README
// ("Internet services in the simulator") shows it.
#include "api.h"
#include "frame.h"
#include "net_units.h"
#include "tls_contexts.h"
#include "web_host.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kavron::sim {
namespace web {
namespace {

// ---------------------------------------------------------------------------
// The messages posted to the application's queues (KAV_MSG_T: msg_id, arg1,
// arg2, arg3).  A buffer in arg3 comes from the platform heap: the
// application owns it and frees it with kAPI_Free (OsaMemFree).
// ---------------------------------------------------------------------------
enum : UINT32 {
    // HTTP: arg1 status code (0: no response), arg2 body bytes held,
    // arg3 the KV_HTTP_RETURNCODE, as (void *)(intptr_t)code.
    kMsgHttpAction = 0x4801,
    // HTTP: arg1 status code, arg2 length, arg3 the header lines (heap, NUL-terminated).
    kMsgHttpHead = 0x4802,
    // HTTP: arg1 offset in the body, arg2 length, arg3 the bytes (heap).
    kMsgHttpData = 0x4803,
    // HTTP: arg1 bytes delivered by this read, arg2 body bytes after them, arg3 null.
    kMsgHttpReadDone = 0x4804,
    // FTP, one id per operation: arg1 KV_FTPS_ERROR_CODE, arg2 the server's
    // last reply code unless said otherwise, arg3 null unless said otherwise.
    kMsgFtpLogin = 0x4601,
    kMsgFtpLogout = 0x4602,
    kMsgFtpDownload = 0x4603,        // arg2 bytes written to the file
    kMsgFtpDownloadBuffer = 0x4604,  // arg2 length, arg3 the bytes (heap)
    kMsgFtpUpload = 0x4605,          // arg2 bytes sent
    kMsgFtpDelete = 0x4606,
    kMsgFtpMkdir = 0x4607,
    kMsgFtpRmdir = 0x4608,
    kMsgFtpCd = 0x4609,    // arg2 length, arg3 the new directory (heap, NUL-terminated)
    kMsgFtpPwd = 0x460A,   // arg2 length, arg3 the directory (heap, NUL-terminated)
    kMsgFtpList = 0x460B,  // arg2 length, arg3 the listing (heap, NUL-terminated)
    kMsgFtpSize = 0x460C,  // arg2 the size in bytes
    kMsgFtpType = 0x460D,  // arg2 'A' or 'I'
    // NTP: arg1 KVntpResultType, arg2 how far the clock moved (ms, clipped to int), arg3 null.
    kMsgNtp = 0x4E01,
    // HTP: arg1 KVhtpResultType, arg2 how far the clock moved (ms, clipped to int), arg3 null.
    kMsgHtp = 0x5401,
};

// Limits.
constexpr std::size_t kMaxHttpBody = 64u << 20;  // what one response may hold
// Caps both the body stored by kAPI_HttpData and any file read from the simulated file system by
// fs_read, which covers kAPI_HttpPostfile and FTP uploads; 16u << 20 is 16777216 bytes.
constexpr std::size_t kMaxHttpData = 16u << 20;  // kAPI_HttpData, kAPI_HttpPostfile
// Example: a 2500-byte read with piece 0 goes to the queue as pieces of 1024, 1024 and 452 bytes.
constexpr int kDefaultReadPiece = 1024;          // kAPI_HttpRead's third argument 0
// Passed to ntp_query as the number of tries and the wait per try in milliseconds.
constexpr int kNtpTries = 3, kNtpWaitMs = 2000;
// kPingMinWaitMs goes to ping_run as its shortest wait; kPingMaxCount is the largest req->count
// that ping accepts.
constexpr int kPingMinWaitMs = 1000, kPingMaxCount = 1000;

// A worker and its stop flag.
struct Job {
    // Must not be joinable when a new thread is assigned to it (that would call std::terminate),
    // which is why start_job reaps first and every reset stops the job before overwriting the
    // struct.
    std::thread thread;
    // Shared with the worker's lambda, so the flag stays valid even after the Job is reset; 0
    // means run on, and stop_job or on_data_path_down store the reason (kStopQuit or
    // kStopNetwork).
    std::shared_ptr<std::atomic<int>> stop;
    // Set by start_job; cleared by the worker's posted result (in platform context) or by stop_job
    // after the join.
    bool busy = false;  // started, its result not handed over yet
};

// Changes with every session and every boot: results of workers of an
// earlier one are dropped.  Never reset.
std::atomic<std::uint64_t> g_generation{1};

// The state of one kAPI_HttpRead: offsets into Http::body with start <= at <= end <= body.size(),
// the piece size, and the id of the scheduled pump tick (0 when none is pending).
struct HttpReading {
    bool active = false;
    std::size_t start = 0, at = 0, end = 0, step = 0;
    std::uint64_t tick_id = 0;
};

// Configuration set by kAPI_HttpPara and kAPI_HttpData, plus the last response and the read in
// progress; reset to a fresh Http by init, term and every unit reset.
struct Http {
    // Set only by http_init; every other HTTP call returns KV_HTTPS_FAIL while it is false.
    bool init = false;
    kMsgQRef queue = nullptr;
    int ssl_ctx = 0;
    std::string url, content_type, user_agent, proxy;
    std::vector<std::string> headers;
    bool redirects = true;
    // Seconds; CONNECTTO and RECVTO accept 1 to 3600.
    long connect_s = 30, receive_s = 30;
    // The body given by kAPI_HttpData; each kAPI_HttpAction sends it again until it is replaced.
    std::string data;
    // True only when the server answered with a status code, and only this lets http_head and
    // http_read work.
    bool have_response = false;
    long status = 0;
    std::string response_headers, body;
    HttpReading reading;
    Job job;
};

struct Ftp {
    bool init = false;
    kMsgQRef queue = nullptr;
    // tls_mode is 0 to 2 (0: plain FTP, no TLS set-up at login) and ssl_ctx is below
    // tls::kContexts; both are checked by ftp_ssl_config and take effect at the next login.
    int tls_mode = 0, ssl_ctx = 0;
    bool ascii = false;
    // Follows the session: set by a successful login and cleared by logout or whenever a result
    // shows the session is no longer logged in.
    bool logged_in = false;
    // A shared pointer so that a running worker keeps its own reference even when ftp_init or a
    // reset replaces it.
    std::shared_ptr<FtpSession> session;
    Job job;
};

struct Ntp {
    std::string host;
    int port = 123;
    // Checked against kTzMin..kTzMax; 4 means one hour ahead of UTC.
    int tz = 0;  // quarters of an hour
    Job job;
};

// Set by htp_config; a port of 0 given there is stored as 80.
struct Htp {
    std::string host, path = "/", proxy;
    int port = 80, tz = 0;
    Job job;
};

struct Ping {
    Job job;
};

// All of the unit's state in one place, so that defaults, end and on_reset can clear it with one
// assignment once the workers are stopped.
struct State {
    Http http;
    Ftp ftp;
    Ntp ntp;
    Htp htp;
    Ping ping;
};

// A function-local static, created on first use and never destroyed before exit; it is reset only
// by assigning State{}.
State &st() {
    static State s;
    return s;
}

// --- Workers -----------------------------------------------------------------

void reap(Job &j) {
    // Joins a worker that has already finished so that its std::thread can be assigned again
    // without terminating.
    if (j.thread.joinable()) j.thread.join();
}

// Stops a worker and waits for it (from a task the wait is outside: other
// tasks run meanwhile).
void stop_job(Job &j, int why) {
    // The flag is stored before the join so that the worker sees the request and returns early
    // instead of running its operation to the end.
    if (j.stop) j.stop->store(why);
    if (!j.thread.joinable()) return;
    // Inside a task the join happens within an OutsideWait, so other tasks run while the host
    // thread is finishing.
    if (in_task()) {
        OutsideWait outside("an internet service stopping");
        j.thread.join();
        outside.back();
    } else {
        j.thread.join();
    }
    // The worker's own posted result may still arrive, but current() or the init and kStopQuit
    // checks there make it do nothing.
    j.busy = false;
}

template <class Body>
void start_job(Job &j, Body body) {
    // A previous worker of this service has already posted and ended (callers refuse while busy),
    // so this join does not wait long.
    reap(j);
    // A fresh flag per run: a reset value from the previous run can never leak into this one.
    j.stop = std::make_shared<std::atomic<int>>(0);
    j.busy = true;
    // Balanced by the -1 at the end of the worker thread, so simulated time follows the wall clock
    // for exactly as long as any worker runs.
    hold_to_wall_clock(+1);
    std::shared_ptr<std::atomic<int>> stop = j.stop;
    // The generation at start; the worker hands it to its posted result, which current() compares
    // after any reset in between.
    const std::uint64_t gen = g_generation.load();
    // The body and the flag are captured by value, so the thread touches no Job or State memory.
    j.thread = std::thread([stop, gen, body]() mutable {
        body(*stop, gen);
        hold_to_wall_clock(-1);
    });
}

// False once defaults, end or on_reset have incremented g_generation since the worker started, so
// its result is dropped.
bool current(std::uint64_t gen) { return gen == g_generation.load(); }

// Applies fn to the jobs of all five services.
void each_job(void (*fn)(Job &, int), int why) {
    State &s = st();
    for (Job *j : {&s.http.job, &s.ftp.job, &s.ntp.job, &s.htp.job, &s.ping.job}) fn(*j, why);
}

// Packet data went down: every transfer in flight ends with the outage's result.
void on_data_path_down() {
    // Only sets flags and does not join: each worker ends on its own and posts a result that
    // reports the outage.
    each_job(
        [](Job &j, int) {
        // Idle jobs are skipped, so a later job starts with a clean flag from start_job anyway.
        if (j.busy && j.stop) j.stop->store(kStopNetwork);
        },
        0);
}

// --- Messages ----------------------------------------------------------------

void send(kMsgQRef queue, UINT32 id, int arg1, int arg2, void *arg3, const char *service) {
    // Zero-initialised so fields not set here go to the queue as zeros.
    KAV_MSG_T m{};
    m.msg_id = id;
    m.arg1 = arg1;
    m.arg2 = arg2;
    m.arg3 = arg3;
    // On failure the buffer never reaches the application, so it is freed here to keep its
    // ownership from being lost.
    if (queue_send(queue, &m) != 0) {
        say("%s: the application's queue took no message 0x%X (full or gone); dropped", service,
            static_cast<unsigned>(id));
        if (arg3) heap_free(arg3);
    }
}

// A copy in the platform heap (NUL-terminated); null when the heap is full.
void *heap_copy(const std::string &s) {
    // One extra byte for the terminating NUL; an empty string still gets a one-byte buffer holding
    // only the NUL.
    void *p = heap_alloc(s.size() + 1);
    if (!p) return nullptr;
    std::memcpy(p, s.data(), s.size());
    static_cast<char *>(p)[s.size()] = '\0';
    return p;
}

// Example: 5000000000 becomes 2147483647 and -5000000000 becomes INT_MIN.
int clip_int(long long v) { return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v))); }

// --- The simulated file system, through the files unit's own slots -----------

template <class F>
F slot(const char *name) {
    // Looks up the named API entry and casts it to its function pointer type; the callers treat a
    // null pointer as failure.
    return reinterpret_cast<F>(get_entry(name));
}

// `missing` is true only when the open fails; a missing slot, a size over kMaxHttpData or a short
// read return false with `missing` false.
bool fs_read(const char *path, std::string &out, bool &missing) {
    missing = false;
    auto fopen_ = slot<_kAPI_fopen>("kAPI_fopen");
    auto fread_ = slot<_kAPI_fread>("kAPI_fread");
    auto fclose_ = slot<_kAPI_fclose>("kAPI_fclose");
    auto fsize_ = slot<_kAPI_fsize>("kAPI_fsize");
    if (!fopen_ || !fread_ || !fclose_ || !fsize_) return false;
    KVFILE *f = fopen_(path, "rb");
    if (!f) {
        missing = true;
        return false;
    }
    const int size = fsize_(f);
    // A negative size from kAPI_fsize is refused as well.
    bool ok = size >= 0 && static_cast<std::size_t>(size) <= kMaxHttpData;
    if (ok) {
        out.assign(static_cast<std::size_t>(size), '\0');
        // An empty file skips the read entirely.
        ok = size == 0 || fread_(&out[0], 1, static_cast<size_t>(size), f) == size;
    }
    fclose_(f);
    return ok;
}

// Creates or truncates `path` in the simulated file system.
bool fs_write(const std::string &path, const std::string &data) {
    auto fopen_ = slot<_kAPI_fopen>("kAPI_fopen");
    auto fwrite_ = slot<_kAPI_fwrite>("kAPI_fwrite");
    auto fclose_ = slot<_kAPI_fclose>("kAPI_fclose");
    if (!fopen_ || !fwrite_ || !fclose_) return false;
    KVFILE *f = fopen_(path.c_str(), "wb");
    if (!f) return false;
    // An empty string writes nothing and still gives an empty file.
    bool ok = data.empty() || fwrite_(data.data(), 1, data.size(), f) == static_cast<int>(data.size());
    // The close result counts too, so a failure on close also reports the write as failed.
    return fclose_(f) == 0 && ok;
}

// Example: "pub/data/x.bin" gives "x.bin"; "dir/" gives "", which download and upload refuse.
std::string base_name(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --- HTTP --------------------------------------------------------------------

// The one table from the host's outcomes to HTTP results.
KV_HTTP_RETURNCODE http_code(Outcome o) {
    // The four failures during a transfer share KV_HTTPS_TRANSFER_ERROR; Failed and any value not
    // listed fall through to KV_HTTPS_FAIL.
    switch (o) {
        case Outcome::Ok: return KV_HTTPS_SUCCESS;
        case Outcome::Invalid: return KV_HTTPS_INVALID_PARAMETER;
        case Outcome::Dns: return KV_HTTPS_DNS_PARSE_FAIL;
        case Outcome::Connect: return KV_HTTPS_CONNECT_FAIL;
        case Outcome::Tls: return KV_HTTPS_HANDSHAKE_FAILED;
        case Outcome::Stopped: return KV_HTTPS_SERVICE_NOT_AVAILABLE;
        case Outcome::Timeout:
        case Outcome::Closed:
        case Outcome::TooBig:
        case Outcome::Rejected: return KV_HTTPS_TRANSFER_ERROR;
        case Outcome::Failed: break;
    }
    return KV_HTTPS_FAIL;
}

// Declared here because http_para uses it for PROXY; it is defined with the NTP code below.
bool split_host_port(const std::string &text, std::string &host, int &port, int default_port);

// Compares byte by byte without regard to ASCII case; strings of different length differ, since
// the loop stops at the shorter one and then compares the terminators.
bool iequals(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

// strtol accepts leading white space and a sign, so " 5" and "+5" pass, while "5x" and "" do not;
// an overflow gives LONG_MAX or LONG_MIN, which the range check refuses.
bool parse_long(const char *text, long lo, long hi, long &out) {
    if (!text || !*text) return false;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// The TLS set-up of SSL context `ctx` for libcurl, its PEM text read now
// (with the processor held) and certificates checked at the simulated time
// of day; false with `error` for a context that cannot be used.
bool tls_for(int ctx, TlsSetup &out, std::string &error) {
    // Filled from the SSL context; a context that cannot be used returns false with its error.
    auto settings = std::make_shared<tls::Settings>();
    if (!tls::context(ctx, *settings, error)) return false;
    out = make_tls_setup(settings, time_of_day_ms());
    return true;
}

KV_HTTP_RETURNCODE http_init(int ssl_ctx, kMsgQRef queue) {
    Http &h = st().http;
    // The context number must be below tls::kContexts, and a null queue is refused before any
    // state changes.
    if (!queue || ssl_ctx < 0 || ssl_ctx >= tls::kContexts) return KV_HTTPS_INVALID_PARAMETER;
    // A second init without kAPI_HttpTerm fails and keeps the existing set-up.
    if (h.init) return KV_HTTPS_FAIL;
    // The job is stopped and joined before Http{} overwrites it, because overwriting a joinable
    // std::thread would terminate.
    stop_job(h.job, kStopQuit);
    h = Http{};
    h.init = true;
    h.queue = queue;
    h.ssl_ctx = ssl_ctx;
    return KV_HTTPS_SUCCESS;
}

KV_HTTP_RETURNCODE http_term() {
    Http &h = st().http;
    if (!h.init) return KV_HTTPS_FAIL;
    stop_job(h.job, kStopQuit);
    // Cancels a pump still scheduled, so that no piece of an old read reaches the queue after
    // term.
    if (h.reading.tick_id) cancel(h.reading.tick_id);
    h = Http{};
    return KV_HTTPS_SUCCESS;
}

// Names are matched without regard to case; an unknown name fails with KV_HTTPS_INVALID_PARAMETER.
KV_HTTP_RETURNCODE http_para(char *name, char *value) {
    Http &h = st().http;
    if (!h.init) return KV_HTTPS_FAIL;
    if (!name || !value) return KV_HTTPS_INVALID_PARAMETER;
    long n = 0;
    if (iequals(name, "URL")) {
        const std::string v = value;
        if (v.compare(0, 7, "http://") != 0 && v.compare(0, 8, "https://") != 0) return KV_HTTPS_INVALID_PARAMETER;
        if (v.size() > 2048) return KV_HTTPS_INVALID_PARAMETER;
        h.url = v;
    } else if (iequals(name, "CONTENT")) {
        h.content_type = value;
    } else if (iequals(name, "UA")) {
        h.user_agent = value;
    } else if (iequals(name, "USERDATA")) {
        // Header lines "Name: value", several separated by "\r\n"; replaces the earlier ones.
        h.headers.clear();
        std::string v = value;
        std::size_t pos = 0;
        // Example: "A: 1\r\n\r\nB: 2" gives two headers; the empty segment between the two line
        // ends is skipped.
        while (pos < v.size()) {
            std::size_t end = v.find("\r\n", pos);
            if (end == std::string::npos) end = v.size();
            const std::string line = v.substr(pos, end - pos);
            if (!line.empty()) {
                // A line without a colon, or one with a bare newline, discards every header,
                // including those already taken from this value.
                if (line.find(':') == std::string::npos || line.find('\n') != std::string::npos) {
                    h.headers.clear();
                    return KV_HTTPS_INVALID_PARAMETER;
                }
                h.headers.push_back(line);
            }
            // Steps over the "\r\n"; after the last line end == size, so pos passes the size and
            // the loop ends.
            pos = end + 2;
        }
    } else if (iequals(name, "PROXY")) {
        std::string host;
        int port = 0;
        // An empty value clears the proxy; any other value is checked as host[:port] with a
        // default of 8080 but stored as the text given.
        if (*value && !split_host_port(value, host, port, 8080)) return KV_HTTPS_INVALID_PARAMETER;
        h.proxy = value;
    } else if (iequals(name, "SSLCFG")) {
        if (!parse_long(value, 0, tls::kContexts - 1, n)) return KV_HTTPS_INVALID_PARAMETER;
        h.ssl_ctx = static_cast<int>(n);
    } else if (iequals(name, "REDIR")) {
        if (!parse_long(value, 0, 1, n)) return KV_HTTPS_INVALID_PARAMETER;
        // Only "0" or "1" is accepted; 1 turns redirect following on.
        h.redirects = n == 1;
    } else if (iequals(name, "CONNECTTO")) {
        if (!parse_long(value, 1, 3600, n)) return KV_HTTPS_INVALID_PARAMETER;
        h.connect_s = n;
    } else if (iequals(name, "RECVTO")) {
        if (!parse_long(value, 1, 3600, n)) return KV_HTTPS_INVALID_PARAMETER;
        h.receive_s = n;
    } else {
        return KV_HTTPS_INVALID_PARAMETER;
    }
    return KV_HTTPS_SUCCESS;
}

// Replaces the stored body; a null pointer is allowed only when len is 0, which stores an empty
// body.
KV_HTTP_RETURNCODE http_data(char *data, int len) {
    Http &h = st().http;
    if (!h.init) return KV_HTTPS_FAIL;
    if (len < 0 || static_cast<std::size_t>(len) > kMaxHttpData || (len > 0 && !data))
        return KV_HTTPS_INVALID_PARAMETER;
    h.data.assign(data ? data : "", static_cast<std::size_t>(len));
    return KV_HTTPS_SUCCESS;
}

// The one path that starts an HTTP transfer; http_action and http_postfile differ only in the
// body, the multipart flag and the file name.
KV_HTTP_RETURNCODE http_start(int method, std::string body, bool multipart, const std::string &file_name) {
    Http &h = st().http;
    if (!h.init) return KV_HTTPS_FAIL;
    if (method < 0 || method > 2 || h.url.empty()) return KV_HTTPS_INVALID_PARAMETER;
    // One transfer or read at a time: a new request must wait until the previous result is posted
    // and any read has finished.
    if (h.job.busy || h.reading.active) return KV_HTTPS_FAIL;
    if (!net::data_path_up()) return KV_HTTPS_SERVICE_NOT_AVAILABLE;
    HttpRequest req;
    req.method = method;
    req.url = h.url;
    req.headers = h.headers;
    req.content_type = h.content_type;
    req.user_agent = h.user_agent;
    req.proxy = h.proxy;
    req.body = std::move(body);
    req.multipart = multipart;
    req.file_name = file_name;
    req.follow_redirects = h.redirects;
    req.connect_timeout_s = h.connect_s;
    req.receive_timeout_s = h.receive_s;
    req.max_body = kMaxHttpBody;
    // TLS is set up only for https URLs; a failure is reported here, before the worker starts.
    if (h.url.compare(0, 8, "https://") == 0) {
        std::string error;
        if (!tls_for(h.ssl_ctx, req.tls, error)) {
            say("http: SSL context %d: %s", h.ssl_ctx, error.c_str());
            return KV_HTTPS_INVALID_PARAMETER;
        }
    }
    // The previous response is cleared before the worker starts; until the result arrives, busy
    // makes http_head and http_read fail.
    h.have_response = false;
    h.status = 0;
    h.body.clear();
    h.response_headers.clear();
    // The lambda captures the finished request, so the worker reads no Http state.
    start_job(h.job, [req](std::atomic<int> &stop, std::uint64_t gen) {
        auto res = std::make_shared<HttpResponse>(http_perform(req, stop));
        const int why = stop.load();
        // Runs later in platform context, where touching st() is allowed.
        post([res, why, gen] {
            if (!current(gen)) return;
            Http &h = st().http;
            // Busy is cleared before the other checks, so a result that is dropped still frees the
            // service.
            h.job.busy = false;
            if (!h.init) return;
            // A stop for quit (term, init or reset) produces no message.
            if (why == kStopQuit) return;
            if (res->outcome == Outcome::Stopped && why == kStopNetwork) res->error = "packet data went down";
            // A transfer that failed after the headers still keeps the status code and whatever
            // body arrived.
            h.have_response = res->status != 0;
            h.status = res->status;
            h.response_headers = std::move(res->headers);
            h.body = std::move(res->body);
            if (res->outcome != Outcome::Ok) say("http: %s", res->error.c_str());
            // The KV_HTTP_RETURNCODE travels in arg3 as an integer cast to a pointer, not as a
            // heap buffer, so send never frees it.
            send(h.queue, kMsgHttpAction, static_cast<int>(h.status), static_cast<int>(h.body.size()),
                reinterpret_cast<void *>(static_cast<std::intptr_t>(http_code(res->outcome))), "http");
        });
    });
    return KV_HTTPS_SUCCESS;
}

// Sends the body stored by kAPI_HttpData, not multipart.
KV_HTTP_RETURNCODE http_action(int method) { return http_start(method, st().http.data, false, ""); }

// Always uses method 1; form 1 sends the file as multipart with its base name, and form 0 sends
// the raw content.
KV_HTTP_RETURNCODE http_postfile(char *path, int form) {
    Http &h = st().http;
    if (!h.init) return KV_HTTPS_FAIL;
    if (!path || form < 0 || form > 1) return KV_HTTPS_INVALID_PARAMETER;
    std::string content;
    bool missing = false;
    // A file that cannot be opened gives FILE_NOT_EXIST; any other read failure, including a file
    // over 16 MiB, gives READ_FILE_FAIL.
    if (!fs_read(path, content, missing)) return missing ? KV_HTTPS_FILE_NOT_EXIST : KV_HTTPS_READ_FILE_FAIL;
    return http_start(1, std::move(content), form == 1, base_name(path));
}

// Sends the response headers in a separate message; fails when no response is held or the heap is
// full.
KV_HTTP_RETURNCODE http_head() {
    Http &h = st().http;
    if (!h.init) return KV_HTTPS_FAIL;
    if (h.job.busy || !h.have_response) return KV_HTTPS_FAIL;
    void *text = heap_copy(h.response_headers);
    if (!text) return KV_HTTPS_FAIL;
    send(h.queue, kMsgHttpHead, static_cast<int>(h.status), static_cast<int>(h.response_headers.size()), text, "http");
    return KV_HTTPS_SUCCESS;
}

// A read in progress: its pieces go to the queue from platform context, as
// many each tick as the queue takes (a full queue or heap waits for the
// application to take some).
void http_pump(std::uint64_t gen) {
    // Runs on a simulator tick; the generation check drops pumps scheduled before a reset.
    if (!current(gen)) return;
    Http &h = st().http;
    HttpReading &r = h.reading;
    if (!h.init || !r.active) return;
    // This scheduled tick is now running, so term has nothing to cancel unless a new tick is
    // scheduled below.
    r.tick_id = 0;
    while (r.at < r.end) {
        const std::size_t n = std::min(r.step, r.end - r.at);
        void *buf = heap_alloc(n);
        // A full heap stops this round; the rest goes out on a later tick.
        if (!buf) break;
        std::memcpy(buf, h.body.data() + r.at, n);
        KAV_MSG_T m{};
        m.msg_id = kMsgHttpData;
        m.arg1 = static_cast<int>(r.at);
        m.arg2 = static_cast<int>(n);
        m.arg3 = buf;
        const int sent = queue_send(h.queue, &m);
        if (sent != 0) {
            heap_free(buf);
            // KV_INVALID_REF means the queue no longer exists, so the read ends with no done
            // message.
            if (sent == KV_INVALID_REF) {  // the queue is gone: the read ends
                say("http: the application's queue is gone; the read ends");
                r.active = false;
                return;
            }
            // Any other failure, such as a full queue, keeps `at` where it is and retries the same
            // piece on the next tick.
            break;
        }
        r.at += n;
    }
    // Only the next tick is booked, so the application gets time to drain its queue.
    if (r.at < r.end) {
        r.tick_id = at_tick(now_ticks() + 1, [gen] { http_pump(gen); });
        return;
    }
    // Example: a 5000-byte body read from offset 1000 with length 2000 sends pieces covering 1000
    // to 3000, then done with arg1 2000 and arg2 2000.
    KAV_MSG_T done{};
    done.msg_id = kMsgHttpReadDone;
    done.arg1 = static_cast<int>(r.end - r.start);
    done.arg2 = static_cast<int>(h.body.size() - r.end);
    const int sent = queue_send(h.queue, &done);
    // A full queue retries only the done message on the next tick, since at == end; a queue that
    // is gone ends the read.
    if (sent != 0 && sent != KV_INVALID_REF) {
        r.tick_id = at_tick(now_ticks() + 1, [gen] { http_pump(gen); });
        return;
    }
    r.active = false;
}

// Starts a read of the held body, delivered by http_pump in pieces of `piece` bytes.
KV_HTTP_RETURNCODE http_read(int offset, int length, int piece) {
    Http &h = st().http;
    if (!h.init) return KV_HTTPS_FAIL;
    if (h.job.busy || !h.have_response || h.reading.active) return KV_HTTPS_FAIL;
    if (offset < 0 || length < 0 || piece < 0) return KV_HTTPS_INVALID_PARAMETER;
    const std::size_t size = h.body.size();
    // An offset equal to the body size is allowed: that read sends only the done message, with
    // arg1 0.
    if (static_cast<std::size_t>(offset) > size) return KV_HTTPS_INVALID_PARAMETER;
    HttpReading &r = h.reading;
    r.start = r.at = static_cast<std::size_t>(offset);
    // A length of 0 means up to the end; a longer length is cut at the end of the body.
    r.end = length == 0 ? size : std::min(size, r.at + static_cast<std::size_t>(length));
    r.step = piece == 0 ? kDefaultReadPiece : static_cast<std::size_t>(piece);
    r.active = true;
    const std::uint64_t gen = g_generation.load();
    // The first pump runs at the current tick, not inside this call.
    r.tick_id = at_tick(now_ticks(), [gen] { http_pump(gen); });
    return KV_HTTPS_SUCCESS;
}

// --- FTP ---------------------------------------------------------------------

KV_FTPS_ERROR_CODE ftp_code(Outcome o, bool login) {
    switch (o) {
        case Outcome::Ok: return KV_FTPS_RESULT_OK;
        case Outcome::Invalid: return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
        case Outcome::Dns: return KV_FTPS_RESULT_FAILED_TO_PARSE_SERVER_NAME;
        case Outcome::Connect: return KV_FTPS_RESULT_FAILED_TO_CONNECT_SOCKET;
        case Outcome::Tls: return KV_FTPS_RESULT_SSL_ALERT;
        // A timeout during login gets its own code; a timeout anywhere else is the general
        // timeout.
        case Outcome::Timeout: return login ? KV_FTPS_RESULT_SERVER_CONN_TIMEOUT_ERROR : KV_FTPS_RESULT_ERROR_TIMEOUT;
        case Outcome::Closed: return KV_FTPS_RESULT_SERVER_CLOSED;
        case Outcome::Rejected: return KV_FTPS_RESULT_ERROR_REJ_BY_SERVER;
        case Outcome::TooBig: return KV_FTPS_RESULT_ERROR_MEMORY_ERROR;
        case Outcome::Stopped: return KV_FTPS_RESULT_NETWORK_ERROR;
        case Outcome::Failed: break;
    }
    return KV_FTPS_RESULT_ERROR_TRANSFER_FAILED;
}

// The first argument is not used; a null queue leaves the service uninitialised, so every later
// call fails with STATE_ERROR.
void ftp_init(KV_PDP_ACTIVE_TYPE, kMsgQRef queue) {
    Ftp &f = st().ftp;
    stop_job(f.job, kStopQuit);
    f = Ftp{};
    f.init = queue != nullptr;
    f.queue = queue;
    // A new session each time; a worker of the old one still holds its own pointer to it.
    f.session = std::make_shared<FtpSession>();
}

void ftp_deinit(KV_PDP_ACTIVE_TYPE) {
    Ftp &f = st().ftp;
    stop_job(f.job, kStopQuit);
    f = Ftp{};
}

// Common checks of the operations after login.
KV_FTPS_ERROR_CODE ftp_ready(bool need_login = true) {
    Ftp &f = st().ftp;
    if (!f.init) return KV_FTPS_RESULT_STATE_ERROR;
    if (f.job.busy) return KV_FTPS_RESULT_ERROR_BUSY;
    if (need_login && !f.logged_in) return KV_FTPS_RESULT_STATE_ERROR;
    if (!net::data_path_up()) return KV_FTPS_RESULT_NETWORK_ERROR;
    return KV_FTPS_RESULT_OK;
}

// Runs `op` on the session in a worker; `done` turns its result into the
// message, in platform context.
template <class Op, class Done>
void ftp_start(Op op, Done done) {
    Ftp &f = st().ftp;
    // Copied from f.session at start, so the worker keeps this session even if f is reset.
    std::shared_ptr<FtpSession> session = f.session;
    start_job(f.job, [session, op, done](std::atomic<int> &stop, std::uint64_t gen) {
        auto res = std::make_shared<FtpResult>(op(*session, stop));
        const int why = stop.load();
        // After a stop or a closed connection the session is marked logged out; it is given a
        // fresh zero flag, because the set stop flag would make the logout itself end at once.
        if (res->outcome == Outcome::Stopped || res->outcome == Outcome::Closed) {
            std::atomic<int> none{0};
            session->logout(none);  // the control connection is gone
        }
        post([res, why, gen, done] {
            if (!current(gen)) return;
            Ftp &f = st().ftp;
            f.job.busy = false;
            if (!f.init || why == kStopQuit) return;
            // Reads the session's state after the operation, so a lost control connection also
            // clears the application-side flag.
            if (!f.session->logged_in()) f.logged_in = false;
            if (res->outcome == Outcome::Stopped && why == kStopNetwork) res->error = "packet data went down";
            if (res->outcome != Outcome::Ok && !res->error.empty()) say("ftp: %s", res->error.c_str());
            // Runs only when the service is still initialised and was not stopped for quit.
            done(*res);
        });
    });
}

void ftp_send(UINT32 id, KV_FTPS_ERROR_CODE code, int arg2, void *arg3) {
    send(st().ftp.queue, id, code, arg2, arg3, "ftp");
}

// Text results (directory, listing) as a heap copy, or the memory error.
void ftp_send_text(UINT32 id, const FtpResult &r) {
    // A failure carries the server's last reply code in arg2; on success arg2 is the text length
    // without its NUL.
    if (r.outcome != Outcome::Ok) {
        ftp_send(id, ftp_code(r.outcome, false), r.reply, nullptr);
        return;
    }
    void *text = heap_copy(r.data);
    if (!text) {
        ftp_send(id, KV_FTPS_RESULT_ERROR_MEMORY_ERROR, 0, nullptr);
        return;
    }
    ftp_send(id, KV_FTPS_RESULT_OK, static_cast<int>(r.data.size()), text);
}

// Fixed-size fields must hold a NUL within `cap`; memchr never reads past them.
bool c_string(const char *s, std::size_t cap, std::string &out) {
    const void *end = std::memchr(s, '\0', cap);
    if (!end) return false;
    out.assign(s, static_cast<const char *>(end));
    return true;
}

KV_FTPS_ERROR_CODE ftp_login(KVftpsLoginMsg msg) {
    Ftp &f = st().ftp;
    if (!f.init) return KV_FTPS_RESULT_STATE_ERROR;
    if (f.job.busy) return KV_FTPS_RESULT_ERROR_BUSY;
    if (f.logged_in) return KV_FTPS_RESULT_STATE_ERROR;
    FtpServer server;
    if (!c_string(msg.host, sizeof msg.host, server.host) || server.host.empty() ||
        !c_string(msg.username, sizeof msg.username, server.user) ||
        !c_string(msg.password, sizeof msg.password, server.password) || msg.port < 0 || msg.port > 65535)
        return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    // Refuses hosts with characters that would change the URL they end up in, such as "user@host"
    // or "host:21".
    if (server.host.find_first_of("/@:?# ") != std::string::npos) return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    if (server.user.empty()) server.user = "anonymous";
    // Port 0 selects 990 when tls_mode is 2 and otherwise 21, the standard FTP control port.
    server.port = msg.port != 0 ? msg.port : (f.tls_mode == 2 ? 990 : 21);
    server.tls_mode = f.tls_mode;
    if (f.tls_mode != 0) {
        std::string error;
        if (!tls_for(f.ssl_ctx, server.tls, error)) {
            say("ftp: SSL context %d: %s", f.ssl_ctx, error.c_str());
            return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
        }
    }
    if (!net::data_path_up()) return KV_FTPS_RESULT_NETWORK_ERROR;
    // The transfer type is handed to the session before the login runs.
    f.session->set_ascii(f.ascii);
    ftp_start([server](FtpSession &s, std::atomic<int> &stop) { return s.login(server, stop); },
        [](const FtpResult &r) {
        Ftp &f = st().ftp;
        // logged_in becomes true only on success, and is set before the message goes out.
        f.logged_in = r.outcome == Outcome::Ok;
        ftp_send(kMsgFtpLogin, ftp_code(r.outcome, true), r.reply, nullptr);
    });
    return KV_FTPS_RESULT_OK;
}

KV_FTPS_ERROR_CODE ftp_logout() {
    Ftp &f = st().ftp;
    if (!f.init) return KV_FTPS_RESULT_STATE_ERROR;
    if (f.job.busy) return KV_FTPS_RESULT_ERROR_BUSY;
    if (!f.logged_in) return KV_FTPS_RESULT_STATE_ERROR;
    ftp_start([](FtpSession &s, std::atomic<int> &stop) { return s.logout(stop); },
        [](const FtpResult &r) {
        st().ftp.logged_in = false;
        ftp_send(kMsgFtpLogout, ftp_code(r.outcome, false), r.reply, nullptr);
    });
    // Cleared at once, so operations that need a login are refused even after the logout's result
    // arrives.
    f.logged_in = false;
    return KV_FTPS_RESULT_OK;
}

// A remote name: present, no line breaks (they would end the command).
bool remote_name(const char *s, std::string &out, bool may_be_empty = false) {
    if (!s || std::strlen(s) > 1024) return false;
    out = s;
    if (!may_be_empty && out.empty()) return false;
    return out.find_first_of("\r\n") == std::string::npos;
}

// Only KV_FTPS_FILE_FLASH is accepted; the file goes to the root of the simulated file system
// under its base name.
KV_FTPS_ERROR_CODE ftp_download(char *name, KV_FTPS_FILE_LOCATION where) {
    std::string path;
    if (!remote_name(name, path) || base_name(path).empty()) return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    if (where != KV_FTPS_FILE_FLASH) return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    if (const KV_FTPS_ERROR_CODE e = ftp_ready()) return e;
    // Example: "pub/data/x.bin" is saved as "/x.bin", replacing any file of that name.
    const std::string local = "/" + base_name(path);
    ftp_start([path](FtpSession &s, std::atomic<int> &stop) { return s.download(path, 0, stop); },
        [local](const FtpResult &r) {
        if (r.outcome != Outcome::Ok) {
            ftp_send(kMsgFtpDownload, ftp_code(r.outcome, false), r.reply, nullptr);
        } else if (!fs_write(local, r.data)) {
            ftp_send(kMsgFtpDownload, KV_FTPS_RESULT_ERROR_FILE_ERROR, 0, nullptr);
        } else {
            ftp_send(kMsgFtpDownload, KV_FTPS_RESULT_OK, clip_int(r.number), nullptr);
        }
    });
    return KV_FTPS_RESULT_OK;
}

KV_FTPS_ERROR_CODE ftp_download_buffer(char *name, int max) {
    std::string path;
    if (!remote_name(name, path) || max <= 0) return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    if (const KV_FTPS_ERROR_CODE e = ftp_ready()) return e;
    const std::size_t cap = static_cast<std::size_t>(max);
    ftp_start([path, cap](FtpSession &s, std::atomic<int> &stop) { return s.download(path, cap, stop); },
        [](const FtpResult &r) {
        if (r.outcome != Outcome::Ok) {
            ftp_send(kMsgFtpDownloadBuffer, ftp_code(r.outcome, false), r.reply, nullptr);
            return;
        }
        // At least one byte is allocated, so an empty file still hands the application a buffer
        // with length 0.
        void *buf = heap_alloc(r.data.size() ? r.data.size() : 1);
        if (!buf) {
            ftp_send(kMsgFtpDownloadBuffer, KV_FTPS_RESULT_ERROR_MEMORY_ERROR, 0, nullptr);
            return;
        }
        std::memcpy(buf, r.data.data(), r.data.size());
        ftp_send(kMsgFtpDownloadBuffer, KV_FTPS_RESULT_OK, static_cast<int>(r.data.size()), buf);
    });
    return KV_FTPS_RESULT_OK;
}

// The local file "/" + base name is read before the worker starts, so its content is fixed when
// the upload begins.
KV_FTPS_ERROR_CODE ftp_upload(char *name, KV_FTPS_FILE_LOCATION where, int append) {
    std::string path;
    if (!remote_name(name, path) || base_name(path).empty() || append < 0 || append > 1)
        return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    if (where != KV_FTPS_FILE_FLASH) return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    if (const KV_FTPS_ERROR_CODE e = ftp_ready()) return e;
    std::string content;
    bool missing = false;
    // Unlike the HTTP post, a file that is missing and one that cannot be read both report
    // FILE_ERROR.
    if (!fs_read(("/" + base_name(path)).c_str(), content, missing)) return KV_FTPS_RESULT_ERROR_FILE_ERROR;
    // One shared const string, so every copy of the worker's lambda refers to the same content.
    auto data = std::make_shared<const std::string>(std::move(content));
    const bool app = append == 1;
    ftp_start([path, data, app](FtpSession &s, std::atomic<int> &stop) { return s.upload(path, *data, app, stop); },
        [](const FtpResult &r) {
        // On success arg2 is the byte count, clipped to int; on failure it is the reply code.
        ftp_send(kMsgFtpUpload, ftp_code(r.outcome, false), r.outcome == Outcome::Ok ? clip_int(r.number) : r.reply,
            nullptr);
    });
    return KV_FTPS_RESULT_OK;
}

// Sends a single command line, verb and name separated by one space; the reply code goes to
// message `id`.
KV_FTPS_ERROR_CODE ftp_simple(char *name, const char *verb, UINT32 id) {
    std::string path;
    if (!remote_name(name, path)) return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    if (const KV_FTPS_ERROR_CODE e = ftp_ready()) return e;
    // Example: ftp_delete("old.txt") sends "DELE old.txt".
    const std::string line = std::string(verb) + " " + path;
    ftp_start([line](FtpSession &s, std::atomic<int> &stop) { return s.command(line, stop); },
        [id](const FtpResult &r) { ftp_send(id, ftp_code(r.outcome, false), r.reply, nullptr); });
    return KV_FTPS_RESULT_OK;
}

KV_FTPS_ERROR_CODE ftp_delete(char *name) { return ftp_simple(name, "DELE", kMsgFtpDelete); }
KV_FTPS_ERROR_CODE ftp_mkdir(char *name) { return ftp_simple(name, "MKD", kMsgFtpMkdir); }
KV_FTPS_ERROR_CODE ftp_rmdir(char *name) { return ftp_simple(name, "RMD", kMsgFtpRmdir); }

KV_FTPS_ERROR_CODE ftp_cd(char *name) {
    std::string path;
    if (!remote_name(name, path)) return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    if (const KV_FTPS_ERROR_CODE e = ftp_ready()) return e;
    ftp_start([path](FtpSession &s, std::atomic<int> &stop) { return s.change_directory(path, stop); },
        [](const FtpResult &r) { ftp_send_text(kMsgFtpCd, r); });
    return KV_FTPS_RESULT_OK;
}

KV_FTPS_ERROR_CODE ftp_pwd() {
    if (const KV_FTPS_ERROR_CODE e = ftp_ready()) return e;
    ftp_start([](FtpSession &s, std::atomic<int> &stop) { return s.current_directory(stop); },
        [](const FtpResult &r) { ftp_send_text(kMsgFtpPwd, r); });
    return KV_FTPS_RESULT_OK;
}

// A null name is treated as an empty one, which remote_name accepts here.
KV_FTPS_ERROR_CODE ftp_list(char *name) {
    std::string path;
    if (!remote_name(name ? name : const_cast<char *>(""), path, true)) return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    if (const KV_FTPS_ERROR_CODE e = ftp_ready()) return e;
    ftp_start([path](FtpSession &s, std::atomic<int> &stop) { return s.list(path, stop); },
        [](const FtpResult &r) { ftp_send_text(kMsgFtpList, r); });
    return KV_FTPS_RESULT_OK;
}

KV_FTPS_ERROR_CODE ftp_size(char *name) {
    std::string path;
    if (!remote_name(name, path)) return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    if (const KV_FTPS_ERROR_CODE e = ftp_ready()) return e;
    ftp_start([path](FtpSession &s, std::atomic<int> &stop) { return s.size(path, stop); },
        [](const FtpResult &r) {
        // On success arg2 is the size clipped to int, so a file of more than INT_MAX bytes reports
        // INT_MAX.
        ftp_send(
            kMsgFtpSize, ftp_code(r.outcome, false), r.outcome == Outcome::Ok ? clip_int(r.number) : r.reply, nullptr);
    });
    return KV_FTPS_RESULT_OK;
}

// Allowed before login but not while busy; only exactly "A" or "I" is accepted.
KV_FTPS_ERROR_CODE ftp_set_type(char *type) {
    Ftp &f = st().ftp;
    if (!f.init) return KV_FTPS_RESULT_STATE_ERROR;
    if (f.job.busy) return KV_FTPS_RESULT_ERROR_BUSY;
    if (!type || (std::strcmp(type, "A") != 0 && std::strcmp(type, "I") != 0))
        return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    f.ascii = type[0] == 'A';
    f.session->set_ascii(f.ascii);
    return KV_FTPS_RESULT_OK;
}

// Answers at once through the queue, with no worker, and does not check busy.
KV_FTPS_ERROR_CODE ftp_get_type() {
    Ftp &f = st().ftp;
    if (!f.init) return KV_FTPS_RESULT_STATE_ERROR;
    ftp_send(kMsgFtpType, KV_FTPS_RESULT_OK, f.ascii ? 'A' : 'I', nullptr);
    return KV_FTPS_RESULT_OK;
}

// Only while logged out and idle; the new mode and context apply at the next login.
KV_FTPS_ERROR_CODE ftp_ssl_config(int mode, int ctx) {
    Ftp &f = st().ftp;
    if (!f.init) return KV_FTPS_RESULT_STATE_ERROR;
    if (f.job.busy) return KV_FTPS_RESULT_ERROR_BUSY;
    if (f.logged_in) return KV_FTPS_RESULT_STATE_ERROR;
    if (mode < 0 || mode > 2 || ctx < 0 || ctx >= tls::kContexts) return KV_FTPS_RESULT_ERROR_INVALID_PARAM;
    f.tls_mode = mode;
    f.ssl_ctx = ctx;
    return KV_FTPS_RESULT_OK;
}

// --- Clock setting: NTP and HTP ----------------------------------------------

constexpr int kTzMin = -48, kTzMax = 56;  // quarters of an hour: UTC-12 to UTC+14

// The clock has no time zone: it is set to the local time.
int set_clock_local(std::int64_t utc_ms, int tz_quarters) {
    // Example: tz 4 adds 4 × 15 × 60 × 1000 = 3600000 ms, so 12:00 UTC sets the clock to 13:00.
    const std::int64_t target = utc_ms + static_cast<std::int64_t>(tz_quarters) * 15 * 60 * 1000;
    // The difference from the current simulated time, positive when the clock goes forward.
    const std::int64_t moved = target - time_of_day_ms();
    set_time_of_day_ms(target);
    return clip_int(moved);
}

// Failures not listed here, such as Invalid or Closed, give KV_NTP_ERROR.
KVntpResultType ntp_result(Outcome o) {
    switch (o) {
        case Outcome::Ok: return KV_NTP_OK;
        case Outcome::Dns:
        case Outcome::Connect:
        case Outcome::Stopped: return KV_NTP_ERROR_NETWORK_FAIL;
        case Outcome::Timeout: return KV_NTP_ERROR_TIME_OUT;
        case Outcome::Rejected: return KV_NTP_ERROR_TIME_CALCULATED;
        default: break;
    }
    return KV_NTP_ERROR;
}

// "host" or "host:port".
bool split_host_port(const std::string &text, std::string &host, int &port, int default_port) {
    host = text;
    port = default_port;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        long p = 0;
        if (!parse_long(text.c_str() + colon + 1, 1, 65535, p)) return false;
        host = text.substr(0, colon);
        port = static_cast<int>(p);
    }
    // Hosts longer than 253 bytes, or with a space, slash, colon or '@', are refused.
    return !host.empty() && host.size() <= 253 && host.find_first_of(" /:@") == std::string::npos;
}

KVntpReturnCode ntp_update(KVntpOperationType op, char *text, int value, kMsgQRef queue) {
    Ntp &n = st().ntp;
    switch (op) {
        case KV_NTP_OP_SET: {
            if (!text) return KV_NTP_ERROR_INVALID_PARAM;
            std::string host;
            int port = 0;
            if (!split_host_port(text, host, port, 123)) return KV_NTP_ERROR_INVALID_PARAM;
            // A time zone out of range has its own result, which is checked after the host.
            if (value < kTzMin || value > kTzMax) return KV_NTP_ERROR_TIME_ZONE;
            n.host = host;
            n.port = port;
            n.tz = value;
            return KV_NTP_OK;
        }
        case KV_NTP_OP_GET: {
            if (!text || value <= 0) return KV_NTP_ERROR_INVALID_PARAM;
            const std::string out =
                n.host.empty() ? "" : n.host + ":" + std::to_string(n.port) + "," + std::to_string(n.tz);
            // `value` is the buffer's size and must hold the NUL as well; a short buffer is left
            // untouched.
            if (out.size() + 1 > static_cast<std::size_t>(value)) return KV_NTP_ERROR_INVALID_PARAM;
            std::memcpy(text, out.c_str(), out.size() + 1);
            return KV_NTP_OK;
        }
        case KV_NTP_OP_EXC: {
            if (!queue || n.host.empty()) return KV_NTP_ERROR_INVALID_PARAM;
            if (n.job.busy) return KV_NTP_ERROR;
            if (!net::data_path_up()) return KV_NTP_ERROR_NETWORK_FAIL;
            // The configuration is copied, so a SET while the query runs does not affect it.
            const std::string host = n.host;
            const int port = n.port, tz = n.tz;
            start_job(n.job, [host, port, tz, queue](std::atomic<int> &stop, std::uint64_t gen) {
                const NtpResult r = ntp_query(host, port, kNtpTries, kNtpWaitMs, stop);
                const int why = stop.load();
                post([r, why, gen, tz, queue] {
                    if (!current(gen)) return;
                    st().ntp.job.busy = false;
                    if (why == kStopQuit) return;
                    int moved = 0;
                    if (r.outcome == Outcome::Ok)
                        moved = set_clock_local(r.utc_ms, tz);
                    else
                        say("ntp: %s", why == kStopNetwork ? "packet data went down" : r.error.c_str());
                    // On failure arg2 is 0, because the clock was not touched.
                    send(queue, kMsgNtp, ntp_result(r.outcome), moved, nullptr, "ntp");
                });
            });
            return KV_NTP_OK;
        }
        default: return KV_NTP_ERROR_INVALID_PARAM;
    }
}

KVhtpReturnCode htp_config(
    KVhtpOperationType op, char *host, char *path, char *proxy, int port, int tz, char *out, int out_len) {
    Htp &h = st().htp;
    if (op == KV_HTP_OP_SET) {
        // The host must be present, at most 253 bytes, and free of characters that would change
        // the URL it is placed in.
        if (!host || !*host || std::strlen(host) > 253 || std::strpbrk(host, " /:@?#")) return KV_HTP_INVALID_PARAM;
        if (port < 0 || port > 65535 || tz < kTzMin || tz > kTzMax) return KV_HTP_INVALID_PARAM;
        // A null or empty path becomes "/"; any other path must start with '/' and have no space
        // or line break.
        std::string p = path && *path ? path : "/";
        if (p[0] != '/' || p.find_first_of(" \r\n") != std::string::npos) return KV_HTP_INVALID_PARAM;
        std::string px = proxy ? proxy : "";
        if (!px.empty()) {
            std::string ph;
            int pp = 0;
            // The proxy is only checked here; the text given is what gets stored.
            if (!split_host_port(px, ph, pp, 8080)) return KV_HTP_INVALID_PARAM;
        }
        h.host = host;
        h.path = p;
        h.proxy = px;
        h.port = port != 0 ? port : 80;
        h.tz = tz;
        return KV_HTP_OK;
    }
    if (op == KV_HTP_OP_GET) {
        if (!out || out_len <= 0) return KV_HTP_INVALID_PARAM;
        std::string text;
        if (!h.host.empty()) {
            text = "http://" + h.host + ":" + std::to_string(h.port) + h.path + "," + std::to_string(h.tz);
            if (!h.proxy.empty()) text += "," + h.proxy;
        }
        if (text.size() + 1 > static_cast<std::size_t>(out_len)) return KV_HTP_INVALID_PARAM;
        std::memcpy(out, text.c_str(), text.size() + 1);
        return KV_HTP_OK;
    }
    return KV_HTP_INVALID_PARAM;
}

KVhtpReturnCode htp_update(kMsgQRef queue) {
    Htp &h = st().htp;
    if (!queue || h.host.empty()) return KV_HTP_INVALID_PARAM;
    if (h.job.busy) return KV_HTP_ERROR;
    if (!net::data_path_up()) return KV_HTP_NETWORK_ERROR;
    HttpRequest req;
    // A fixed request with no redirects and 20 s timeouts; only the Date header of the answer is
    // used.
    req.method = 2;
    req.url = "http://" + h.host + ":" + std::to_string(h.port) + h.path;
    req.follow_redirects = false;
    req.connect_timeout_s = 20;
    req.receive_timeout_s = 20;
    req.proxy = h.proxy;
    const int tz = h.tz;
    start_job(h.job, [req, tz, queue](std::atomic<int> &stop, std::uint64_t gen) {
        const HttpResponse res = http_perform(req, stop);
        std::int64_t utc = 0;
        KVhtpResultType code = KV_HTP_OK;
        // The result is worked out on the worker thread: any answer with a status code counts, as
        // long as its date can be read.
        if (res.outcome == Outcome::Invalid)
            code = KV_HTP_INVALID_PARAM;
        else if (res.status == 0)
            code = KV_HTP_NETWORK_ERROR;
        else if (!http_date_ms(res.headers, utc))
            code = KV_HTP_BAD_DATETIME_GOT;
        const int why = stop.load();
        const std::string error = res.error;
        post([code, utc, tz, why, gen, queue, error] {
            if (!current(gen)) return;
            st().htp.job.busy = false;
            if (why == kStopQuit) return;
            int moved = 0;
            // A stop for outage overrides whatever the request gave.
            KVhtpResultType c = why == kStopNetwork ? KV_HTP_NETWORK_ERROR : code;
            if (c == KV_HTP_OK)
                moved = set_clock_local(utc, tz);
            else if (!error.empty())
                say("htp: %s", error.c_str());
            send(queue, kMsgHtp, c, moved, nullptr, "htp");
        });
    });
    return KV_HTP_OK;
}

// --- Ping --------------------------------------------------------------------

KVPingResultCode ping_code(PingEvent::Kind k, int received) {
    switch (k) {
        case PingEvent::Reply: return KV_PING_SUCESSED;
        case PingEvent::NoReply: return KV_PING_RECV_ERR;
        case PingEvent::SendError: return KV_PING_SEND_ERR;
        case PingEvent::Unknown: return KV_PING_DOMAIN_UNKNOW;
        case PingEvent::Done: return received > 0 ? KV_PING_SUCESSED : KV_PING_FAIL;
    }
    return KV_PING_FAIL;
}

// Validates the request, then streams every event to the application's callback from platform
// context.
KVPingResultCode ping(KVping *req) {
    Ping &p = st().ping;
    // count must be 1 to kPingMaxCount and interval at most 60000.
    if (!req || !req->destination || !req->resultcb || req->count == 0 || req->count > kPingMaxCount ||
        req->interval > 60000)
        return KV_PING_PRAM_INVALID;
    const std::string host(reinterpret_cast<const char *>(req->destination));
    if (host.empty() || host.size() > 253) return KV_PING_PRAM_INVALID;
    if (p.job.busy) return KV_PING_OPERATION_BUSY;
    // Returns KV_PING_FAIL straight away, with no callback, when packet data is down or the host
    // forbids ICMP sockets.
    if (!net::data_path_up()) return KV_PING_FAIL;
    if (!ping_allowed()) {
        say("ping: this host allows no ICMP datagram sockets (sysctl net.ipv4.ping_group_range)");
        return KV_PING_FAIL;
    }
    const pingResultCallback cb = req->resultcb;
    const int count = static_cast<int>(req->count);
    // An interval of 0 means 1000 ms.
    const int interval = req->interval == 0 ? 1000 : static_cast<int>(req->interval);
    start_job(p.job, [host, count, interval, cb](std::atomic<int> &stop, std::uint64_t gen) {
        // The event lambda captures by reference and runs inside ping_run on the worker thread;
        // everything it needs afterwards is copied into the posted lambda.
        ping_run(host, count, interval, kPingMinWaitMs, stop, [&](const PingEvent &ev) {
            // Done or Unknown is the last event of a run, and its posted result is the one that
            // clears busy.
            const bool last = ev.kind == PingEvent::Done || ev.kind == PingEvent::Unknown;
            const int why = stop.load();
            const KVPingResultCode code =
                ev.kind == PingEvent::Done && why == kStopNetwork ? KV_PING_FAIL : ping_code(ev.kind, ev.seq);
            const std::string text = ev.text;
            post([cb, code, text, last, gen, why] {
                if (!current(gen)) return;
                if (last) st().ping.job.busy = false;
                if (why == kStopQuit) return;
                // A writable copy, so the callback gets an INT8 pointer to NUL-terminated text it
                // may change.
                std::string copy = text;
                cb(code, reinterpret_cast<INT8 *>(&copy[0]));
            });
        });
    });
    return KV_PING_SUCESSED;
}

// --- The unit ----------------------------------------------------------------

void stop_all(int why) { each_job(stop_job, why); }

// The generation is incremented before the stop, so results already posted by the stopped workers
// are dropped.
void defaults() {
    ++g_generation;
    stop_all(kStopQuit);
    st() = State{};
}

// Binds each API slot to its handler here and subscribes on_data_path_down to packet data going
// down.
void install() {
    SIM_SET(kAPI_HttpInit, http_init);
    SIM_SET(kAPI_HttpTerm, http_term);
    SIM_SET(kAPI_HttpPara, http_para);
    SIM_SET(kAPI_HttpAction, http_action);
    SIM_SET(kAPI_HttpData, http_data);
    SIM_SET(kAPI_HttpHead, http_head);
    SIM_SET(kAPI_HttpRead, http_read);
    SIM_SET(kAPI_HttpPostfile, http_postfile);
    SIM_SET(kAPI_FtpsInit, ftp_init);
    SIM_SET(kAPI_FtpsDeInit, ftp_deinit);
    SIM_SET(kAPI_FtpsLogin, ftp_login);
    SIM_SET(kAPI_FtpsLogout, ftp_logout);
    SIM_SET(kAPI_FtpsDownloadFile, ftp_download);
    SIM_SET(kAPI_FtpsDownloadFileToBuffer, ftp_download_buffer);
    SIM_SET(kAPI_FtpsUploadFile, ftp_upload);
    SIM_SET(kAPI_FtpsDeleteFile, ftp_delete);
    SIM_SET(kAPI_FtpsCreateDirectory, ftp_mkdir);
    SIM_SET(kAPI_FtpsDeleteDirectory, ftp_rmdir);
    SIM_SET(kAPI_FtpsChangeDirectory, ftp_cd);
    SIM_SET(kAPI_FtpsGetCurrentDirectory, ftp_pwd);
    SIM_SET(kAPI_FtpsList, ftp_list);
    SIM_SET(kAPI_FtpsGetFileSize, ftp_size);
    SIM_SET(kAPI_FtpsTransferType, ftp_set_type);
    SIM_SET(kAPI_FtpsGetTransferType, ftp_get_type);
    SIM_SET(kAPI_FtpsSslConfig, ftp_ssl_config);
    SIM_SET(kAPI_NtpUpdate, ntp_update);
    SIM_SET(kAPI_HtpSrvConfig, htp_config);
    SIM_SET(kAPI_HtpUpdate, htp_update);
    SIM_SET(kAPI_Ping, ping);
    net::on_data_path_down(on_data_path_down);
}

// Sets up libcurl once before the first transfer.
void begin() { curl_once(); }

// Same order as defaults: new generation, stop and join every worker, then clear the state.
void end() {
    ++g_generation;
    stop_all(kStopQuit);
    st() = State{};
}

// A restart drops every result in flight: the old generation's posts do nothing.
void on_reset() {
    ++g_generation;
    stop_all(kStopQuit);
    st() = State{};
}

}  // namespace
}  // namespace web

extern const Unit unit_web;
// The unit table through which the simulator calls the five functions above.
const Unit unit_web = {
    .name = "web",
    .defaults = web::defaults,
    .install = web::install,
    .begin = web::begin,
    .end = web::end,
    .on_reset = web::on_reset,
};

}  // namespace kavron::sim
