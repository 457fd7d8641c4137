// The host half of the web unit (HTTP(S), FTP(S), NTP, HTP and ping):
// libcurl, the host's UDP and ICMP sockets and its resolver, behind plain
// std types.  Neutral header: no kit header, no host socket header.
//
// Every function here runs on a host worker thread of the web unit and
// touches nothing of the simulator: it takes a copy of what it needs and
// gives back a result, which the unit hands to the application in platform
// context.  `stop` is polled while the function waits on the network: a
// non-zero value (kStopNetwork: packet data went down; kStopQuit: the
// session or the boot ends) makes it give up promptly with Outcome::Stopped.
#ifndef KAVRON_SIM_WEB_HOST_H
#define KAVRON_SIM_WEB_HOST_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kavron::sim::web {

constexpr int kStopNetwork = 1;
constexpr int kStopQuit = 2;

// How an operation ended, in the host's terms; the unit maps these onto each
// service's result codes (one table per service in web.cpp).
enum class Outcome {
    Ok,
    Invalid,   // the URL or a parameter cannot be used
    Dns,       // the name does not resolve
    Connect,   // no connection (refused, unreachable, connect time-out)
    Tls,       // the TLS handshake failed or the certificate did not verify
    Timeout,   // the server stopped answering
    Closed,    // the server closed the connection before the end
    Rejected,  // the server answered with an error (FTP 4xx/5xx, login refused)
    TooBig,    // more data than the caller accepts
    Stopped,   // `stop` was set
    Failed,    // anything else
};

// Sets up TLS on a libcurl handle before a transfer (certificates, the
// verification, client keys); null for curl's defaults (the host's CAs).
// Takes the CURL* as void* so that this header needs no curl header.
// Returns false (and `error`) when the settings cannot be used.
using TlsSetup = std::function<bool(void *curl, std::string &error)>;

}  // namespace kavron::sim::web
namespace kavron::sim::tls {
struct Settings;
}
namespace kavron::sim::web {

// The TLS set-up of an SSL context's settings (tls_contexts.h) for
// libcurl: OpenSSL configured by the context store's host half, the
// certificates checked at `now_ms` (the simulated time of day), the server's
// name checked when the context checks the server.
TlsSetup make_tls_setup(std::shared_ptr<const tls::Settings> settings, std::int64_t now_ms);

// Process-wide set-up of libcurl: once, before the first worker starts.
void curl_once();

// --- HTTP --------------------------------------------------------------------

struct HttpRequest {
    int method = 0;  // 0 GET, 1 POST, 2 HEAD
    std::string url;
    std::vector<std::string> headers;  // "Name: value" lines
    std::string content_type;          // POST
    std::string user_agent;
    std::string body;        // POST body (or the file's content)
    bool multipart = false;  // POST the body as a multipart/form-data file part
    std::string file_name;   // its name in the form
    bool follow_redirects = true;
    long connect_timeout_s = 30;
    long receive_timeout_s = 30;  // no byte for this long: Timeout
    std::size_t max_body = 0;     // 0: no limit
    std::string proxy;            // "host:port", empty for none
    TlsSetup tls;
};

struct HttpResponse {
    Outcome outcome = Outcome::Failed;
    long status = 0;      // of the last response, 0 when none came
    std::string headers;  // of the last response, as received
    std::string body;     // what came, also when the transfer broke
    std::string error;    // for the diagnostics
};

HttpResponse http_perform(const HttpRequest &req, const std::atomic<int> &stop);

// The time a Date header gives (RFC 7231 forms), ms since the epoch; false
// when there is none or it does not parse.
bool http_date_ms(const std::string &headers, std::int64_t &ms);

// --- FTP ---------------------------------------------------------------------

struct FtpServer {
    std::string host;
    int port = 21;
    std::string user, password;
    int tls_mode = 0;  // 0 plain, 1 explicit (AUTH TLS), 2 implicit
    TlsSetup tls;
    long timeout_s = 30;
};

struct FtpResult {
    Outcome outcome = Outcome::Failed;
    int reply = 0;                     // the server's last reply code
    std::vector<std::string> replies;  // every reply line of the operation
    std::string data;                  // downloaded bytes, listing, directory
    std::int64_t number = 0;           // a size, bytes moved
    std::string dir;                   // the directory of the last 257 reply
    std::string error;
};

// One logged-in FTP session (libcurl keeps the control connection between
// operations).  Used by one worker at a time.
class FtpSession {
public:
    FtpSession();
    ~FtpSession();
    FtpSession(const FtpSession &) = delete;
    FtpSession &operator=(const FtpSession &) = delete;

    FtpResult login(const FtpServer &server, const std::atomic<int> &stop);
    FtpResult logout(const std::atomic<int> &stop);
    // Paths are the server's: relative to the current directory, or absolute.
    FtpResult download(const std::string &path, std::size_t max, const std::atomic<int> &stop);
    FtpResult upload(const std::string &path, const std::string &content, bool append, const std::atomic<int> &stop);
    // One command whose reply is all that matters (DELE, MKD, RMD).
    FtpResult command(const std::string &line, const std::atomic<int> &stop);
    FtpResult change_directory(const std::string &path, const std::atomic<int> &stop);
    FtpResult current_directory(const std::atomic<int> &stop);
    FtpResult list(const std::string &path, const std::atomic<int> &stop);
    FtpResult size(const std::string &path, const std::atomic<int> &stop);
    void set_ascii(bool ascii) { ascii_ = ascii; }
    bool logged_in() const { return curl_ != nullptr; }
    const std::string &cwd() const { return cwd_; }

private:
    FtpResult run(const std::string &url, const std::vector<std::string> &quote, bool nobody,
        const std::atomic<int> &stop, std::size_t max = 0, const std::string *upload = nullptr, bool append = false);
    std::string url_of(const std::string &path, bool dir) const;
    void *curl_ = nullptr;
    FtpServer server_;
    std::string cwd_ = "/";
    bool ascii_ = false;
};

// --- NTP ---------------------------------------------------------------------

struct NtpResult {
    Outcome outcome = Outcome::Failed;  // Dns, Timeout (no answer), Rejected (a bad answer), Stopped
    std::int64_t utc_ms = 0;            // the server's time when the answer came, corrected for the round trip
    std::string error;
};

// One SNTP exchange over UDP: up to `tries` requests, `wait_ms` apart.
NtpResult ntp_query(const std::string &host, int port, int tries, int wait_ms, const std::atomic<int> &stop);

// --- Ping --------------------------------------------------------------------

// Whether the host lets this process open ICMP datagram sockets
// (net.ipv4.ping_group_range).
bool ping_allowed();

struct PingEvent {
    enum Kind { Reply, NoReply, SendError, Unknown, Done } kind = Done;
    int seq = 0;
    std::string text;
};

// Echo requests to `host`: `count` of them, `interval_ms` apart, each
// waited for until the next is due (at least `min_wait_ms`).  Calls `event`
// for each reply or loss, then once with Done (or Unknown when the name does
// not resolve, then nothing else).
void ping_run(const std::string &host, int count, int interval_ms, int min_wait_ms, const std::atomic<int> &stop,
    const std::function<void(const PingEvent &)> &event);

}  // namespace kavron::sim::web

#endif
