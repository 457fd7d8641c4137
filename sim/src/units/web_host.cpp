// The host half of the web unit: libcurl for HTTP(S) and FTP(S), a UDP
// socket for SNTP, an ICMP datagram socket for ping.  See web_host.h.
#include "web_host.h"

#include "tls_host.h"

#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace kavron::sim::web {
namespace {

// Longest single poll or sleep in the NTP and ping waits, so a set stop flag is noticed within
// about 20 ms even during a long wait.
constexpr int kSliceMs = 20;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so round trips and time-outs are unaffected by changes to the wall clock.
long long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// libcurl calls this during every transfer; a nonzero return aborts it with
// CURLE_ABORTED_BY_CALLBACK. Any nonzero value in the stop flag therefore cancels the transfer,
// and outcome_of then reports Stopped.
int progress_cb(void *p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<int> *>(p)->load() != 0 ? 1 : 0;
}

// What came, capped.
struct Sink {
    // Body text is appended to this string, which belongs to the caller's result and must outlive
    // the transfer.
    std::string *out;
    std::size_t max;  // 0: no limit
    // Set when a chunk would pass the limit, so outcome_of reports TooBig rather than a generic
    // write failure.
    bool over = false;
};

// The check is made per chunk before appending. With max 100, 90 bytes held and a 20-byte chunk,
// 110 > 100, so the whole chunk is refused and the body keeps only its 90 bytes. A body of exactly
// max bytes still fits.
size_t write_cb(char *data, size_t size, size_t n, void *p) {
    auto *s = static_cast<Sink *>(p);
    const std::size_t len = size * n;
    if (s->max != 0 && s->out->size() + len > s->max) {
        s->over = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    s->out->append(data, len);
    return len;
}

// Headers of the last response only (a redirect or a 100 Continue starts over).
size_t header_cb(char *data, size_t size, size_t n, void *p) {
    auto *h = static_cast<std::string *>(p);
    const std::size_t len = size * n;
    // Each status line starts a new block. After a 301 and then a 200, only the 200's headers
    // remain.
    if (len >= 5 && std::memcmp(data, "HTTP/", 5) == 0) h->clear();
    h->append(data, len);
    return len;
}

// Upload bytes and the read position within them; the string must stay alive until the transfer
// ends.
struct Source {
    const std::string *data;
    std::size_t pos = 0;
};

// Copies as much as the buffer holds and returns 0 once pos reaches the end, which libcurl takes
// as the end of the upload. Example: 10000 bytes into 4096-byte buffers gives 4096, 4096, 1808,
// then 0.
size_t read_cb(char *buf, size_t size, size_t n, void *p) {
    auto *s = static_cast<Source *>(p);
    const std::size_t len = std::min(size * n, s->data->size() - s->pos);
    std::memcpy(buf, s->data->data() + s->pos, len);
    s->pos += len;
    return len;
}

// The one table from libcurl's results to ours.
Outcome outcome_of(CURLcode c, const std::atomic<int> &stop, bool over) {
    // Order matters. A cancelled transfer reports Stopped even if the limit was also hit. The over
    // flag comes next because a refused chunk surfaces only as a write error.
    if (c == CURLE_OK) return Outcome::Ok;
    if (stop.load() != 0) return Outcome::Stopped;
    if (over) return Outcome::TooBig;
    switch (c) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_BAD_FUNCTION_ARGUMENT: return Outcome::Invalid;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return Outcome::Dns;
        case CURLE_COULDNT_CONNECT: return Outcome::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED: return Outcome::Tls;
        case CURLE_OPERATION_TIMEDOUT: return Outcome::Timeout;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_WEIRD_SERVER_REPLY: return Outcome::Closed;
        case CURLE_LOGIN_DENIED:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_QUOTE_ERROR:
        case CURLE_FTP_COULDNT_RETR_FILE:
        case CURLE_UPLOAD_FAILED:
        case CURLE_REMOTE_DISK_FULL:
        case CURLE_REMOTE_FILE_EXISTS:
        case CURLE_FTP_COULDNT_SET_TYPE:
        case CURLE_FTP_COULDNT_USE_REST: return Outcome::Rejected;
        // Any code not listed above, including too many redirects, is a plain failure.
        default: return Outcome::Failed;
    }
}

// Shared by the HTTP handle and the FTP session handle. It wires the stop flag into the progress
// callback and sets the time-outs in seconds.
void common_options(CURL *c, const std::atomic<int> &stop, long connect_s, long receive_s) {
    // Keeps libcurl from using signals for its time-outs, which a multithreaded process needs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Without this, libcurl never calls the transfer-info callback and the stop flag would have no
    // effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress_cb);
    // The cast only fits libcurl's void pointer; progress_cb just loads the value.
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<int> *>(&stop));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_s);
    // A server that sends nothing for receive_s seconds has stopped answering.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // A transfer averaging under 1 byte per second over receive_s seconds ends with
    // CURLE_OPERATION_TIMEDOUT, which maps to Timeout.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, receive_s);
    // IPv4, as the sockets unit.
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
}

bool starts_with_ci(const std::string &s, const char *prefix) {
    const std::size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

}  // namespace

namespace {

// Kept by shared pointer because libcurl only holds a raw pointer to it. error receives whatever
// text tls::configure writes, but nothing here copies it into a response.
struct TlsData {
    std::shared_ptr<const tls::Settings> settings;
    std::int64_t now_ms;
    std::string error;
};

// libcurl calls this with the OpenSSL context before the handshake. A false from tls::configure
// becomes CURLE_SSL_CERTPROBLEM, which outcome_of turns into Tls.
CURLcode ssl_ctx_cb(CURL *, void *ctx, void *p) {
    auto *d = static_cast<TlsData *>(p);
    return tls::configure(static_cast<SSL_CTX *>(ctx), *d->settings, d->now_ms, d->error) ? CURLE_OK
                                                                                          : CURLE_SSL_CERTPROBLEM;
}

}  // namespace

// The returned closure owns a copy of the shared pointer, so TlsData lives as long as any copy of
// the closure does. That covers the transfer, since the request holds the closure.
TlsSetup make_tls_setup(std::shared_ptr<const tls::Settings> settings, std::int64_t now_ms) {
    // The data lives as long as the set-up (held by the request).
    auto data = std::make_shared<TlsData>(TlsData{std::move(settings), now_ms, {}});
    // This set-up never fails and never writes to the error string.
    return [data](void *curl, std::string &) {
        CURL *c = static_cast<CURL *>(curl);
        // Below kAuthServer, both the peer certificate and the host name go unchecked.
        const bool check = data->settings->auth >= tls::kAuthServer;
        // Only the context's CA: not the host's.
        curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, check ? 1L : 0L);
        // 2 makes libcurl require the certificate to match the host name.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, check ? 2L : 0L);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, ssl_ctx_cb);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, data.get());
        return true;
    };
}

// Adds a named certificate failure to the error text. It returns an empty string when the verify
// result is 0 or cannot be read.
static std::string tls_failure_text(CURL *c) {
    long verify = 0;
    if (curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK && verify != 0)
        return std::string(" (certificate: ") + tls::failure_name(tls::classify_verify(verify)) + ")";
    return "";
}

// call_once runs the global libcurl initialisation at most once per process, even with concurrent
// first callers.
void curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// --- HTTP --------------------------------------------------------------------

HttpResponse http_perform(const HttpRequest &req, const std::atomic<int> &stop) {
    HttpResponse r;
    // Rejected before libcurl starts. Note that the check is case-insensitive, while the protocol
    // list below also restricts the schemes.
    if (!starts_with_ci(req.url, "http://") && !starts_with_ci(req.url, "https://")) {
        r.outcome = Outcome::Invalid;
        r.error = "not an http:// or https:// URL";
        return r;
    }
    CURL *c = curl_easy_init();
    // The outcome keeps HttpResponse's default here.
    if (c == nullptr) {
        r.error = "libcurl could not start";
        return r;
    }
    // The error buffer lives on the stack and is read at the end of this function, after the
    // transfer.
    char errbuf[CURL_ERROR_SIZE] = "";
    common_options(c, stop, req.connect_timeout_s, req.receive_timeout_s);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    // An eleventh redirect ends the transfer with an error that maps to Failed.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    if (!req.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, req.user_agent.c_str());
    // Only the proxy the application names: never the PC's (http_proxy...).
    curl_easy_setopt(c, CURLOPT_PROXY, req.proxy.c_str());
    // The sink lives only for this call; write_cb reaches it during curl_easy_perform.
    Sink sink{&r.body, req.max_body};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);

    curl_slist *headers = nullptr;
    for (const auto &h : req.headers) headers = curl_slist_append(headers, h.c_str());
    // No "Expect: 100-continue" round: the body goes at once.
    headers = curl_slist_append(headers, "Expect:");
    curl_mime *mime = nullptr;
    // Method 1 sends the body as a POST, 2 asks for headers only (HEAD), and any other value keeps
    // libcurl's default GET.
    if (req.method == 1) {
        if (req.multipart) {
            // A multipart body is one part named "file", carrying the request's file name and
            // content type.
            mime = curl_mime_init(c);
            curl_mimepart *part = curl_mime_addpart(mime);
            curl_mime_name(part, "file");
            curl_mime_filename(part, req.file_name.c_str());
            curl_mime_data(part, req.body.data(), req.body.size());
            if (!req.content_type.empty()) curl_mime_type(part, req.content_type.c_str());
            curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
        } else {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            // POSTFIELDS points into req.body without taking it, so req must stay unchanged until
            // the transfer ends, which it does since it is only read here.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
            // An explicit size keeps libcurl from using strlen, so binary bodies containing zero
            // bytes are sent whole.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
            // Without a content type, the raw body is labelled application/octet-stream.
            const std::string ct =
                "Content-Type: " +
                (req.content_type.empty() ? std::string("application/octet-stream") : req.content_type);
            headers = curl_slist_append(headers, ct.c_str());
        }
    } else if (req.method == 2) {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    }
    // Set once the list is complete; the list must stay alive until curl_easy_perform returns and
    // is freed afterwards.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    bool tls_ok = true;
    // The TLS set-up is applied only when the request carries one and the URL is https. If it
    // fails, nothing is sent and the outcome is Tls.
    if (req.tls && starts_with_ci(req.url, "https://")) tls_ok = req.tls(c, r.error);
    if (tls_ok) {
        const CURLcode code = curl_easy_perform(c);
        r.outcome = outcome_of(code, stop, sink.over);
        // Text already set, for example by the TLS set-up, is kept. Otherwise libcurl's detailed
        // buffer is preferred over the generic text for the code.
        if (code != CURLE_OK && r.error.empty()) r.error = errbuf[0] ? errbuf : curl_easy_strerror(code);
        if (r.outcome == Outcome::Tls) r.error += tls_failure_text(c);
        curl_off_t connected_us = 0;
        // A connect time of 0 means the connection never completed, so a time-out there is
        // reported as Connect rather than Timeout.
        if (r.outcome == Outcome::Timeout && curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected_us) == CURLE_OK &&
            connected_us == 0)
            r.outcome = Outcome::Connect;  // the time-out was the connect's
        long status = 0;
        // Stays 0 when no response arrived.
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        r.status = status;
    } else {
        r.outcome = Outcome::Tls;
    }
    curl_slist_free_all(headers);
    if (mime) curl_mime_free(mime);
    curl_easy_cleanup(c);
    return r;
}

// Scans the header block line by line and parses only the first Date header with curl_getdate. The
// result is whole seconds times 1000, so its resolution is one second.
bool http_date_ms(const std::string &headers, std::int64_t &ms) {
    std::size_t pos = 0;
    while (pos < headers.size()) {
        std::size_t end = headers.find('\n', pos);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(pos, end - pos);
        // A last line without a newline is still read, because a missing newline counts as the end
        // of the string.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!starts_with_ci(line, "date:")) continue;
        const time_t t = curl_getdate(line.c_str() + 5, nullptr);
        // An unparseable first Date header gives false, without looking at later ones.
        if (t == static_cast<time_t>(-1)) return false;
        ms = static_cast<std::int64_t>(t) * 1000;
        return true;
    }
    return false;
}

// --- FTP ---------------------------------------------------------------------

namespace {

// Control-connection replies, as libcurl passes them to the header function.
struct Replies {
    // Every reply line of the whole run, in arrival order, covering all quote commands and the
    // transfer.
    std::vector<std::string> lines;
};

// Trailing CR and LF are stripped so lines compare cleanly, e.g. "257 "/" ...".
size_t reply_cb(char *data, size_t size, size_t n, void *p) {
    auto *r = static_cast<Replies *>(p);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    r->lines.push_back(line);
    return size * n;
}

// The last reply line that carries a code ("213 1234").
const std::string *last_reply(const Replies &r) {
    // Searches from the end. For the lines "150 Opening" and "226 Done", this gives "226 Done".
    for (auto it = r.lines.rbegin(); it != r.lines.rend(); ++it) {
        if (it->size() >= 3 && isdigit(static_cast<unsigned char>((*it)[0])) &&
            isdigit(static_cast<unsigned char>((*it)[1])) && isdigit(static_cast<unsigned char>((*it)[2])))
            return &*it;
    }
    return nullptr;
}

// The directory of the last 257 reply ("257 "/a/b" is the current directory").
bool quoted_dir(const Replies &r, std::string &dir) {
    // Uses the newest 257 reply and undoes doubled quotes: 257 "/a""b" gives /a"b. A 257 with no
    // quote, or with no closing quote, gives false without checking older 257 lines.
    for (auto it = r.lines.rbegin(); it != r.lines.rend(); ++it) {
        if (it->compare(0, 4, "257 ") != 0) continue;
        const std::size_t a = it->find('"');
        if (a == std::string::npos) return false;
        std::string out;
        for (std::size_t i = a + 1; i < it->size(); ++i) {
            if ((*it)[i] == '"') {
                if (i + 1 < it->size() && (*it)[i + 1] == '"') {
                    out += '"';
                    ++i;
                    continue;
                }
                dir = out;
                return true;
            }
            out += (*it)[i];
        }
        return false;
    }
    return false;
}

// Percent-encodes every byte except letters, digits, '/', '-', '_', '.' and '~'. For example, "a
// b" becomes "a%20b". buf holds "%XX" plus its terminator.
std::string escape_path(const std::string &path) {
    std::string out;
    char buf[4];
    for (unsigned char ch : path) {
        if (isalnum(ch) || ch == '/' || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            std::snprintf(buf, sizeof buf, "%%%02X", ch);
            out += buf;
        }
    }
    return out;
}

}  // namespace

FtpSession::FtpSession() = default;

FtpSession::~FtpSession() {
    // Cleaning up the handle also closes the FTP connection.
    if (curl_) curl_easy_cleanup(static_cast<CURL *>(curl_));
}

// An absolute path on the server as a URL: "%2F" makes the first directory
// the root, and libcurl changes directory once (CURLFTPMETHOD_SINGLECWD).
std::string FtpSession::url_of(const std::string &path, bool dir) const {
    // Resolves path against cwd_. With cwd_ "/pub", "x.txt" gives "/pub/x.txt" and "/etc" stays
    // "/etc". With cwd_ "/", "x.txt" gives "/x.txt", and an empty path gives cwd_ itself.
    std::string abs = path.empty() ? cwd_ : (path[0] == '/' ? path : (cwd_ == "/" ? "/" : cwd_ + "/") + path);
    if (dir && (abs.empty() || abs.back() != '/')) abs += '/';
    const std::string scheme = server_.tls_mode == 2 ? "ftps://" : "ftp://";
    return scheme + server_.host + ":" + std::to_string(server_.port) + "/%2F" + escape_path(abs.substr(1));
}

// Every call reuses the session's single handle. NOBODY, UPLOAD, APPEND and the text mode are
// therefore set each time, so one call's settings cannot carry into the next.
FtpResult FtpSession::run(const std::string &url, const std::vector<std::string> &quote, bool nobody,
    const std::atomic<int> &stop, std::size_t max, const std::string *upload, bool append) {
    FtpResult r;
    CURL *c = static_cast<CURL *>(curl_);
    char errbuf[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOBODY, nobody ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_UPLOAD, upload ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_APPEND, append ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, ascii_ ? 1L : 0L);
    Sink sink{&r.data, max};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // With no upload, data is null; read_cb is then never installed, so the null is never read.
    Source src{upload};
    if (upload) {
        curl_easy_setopt(c, CURLOPT_READFUNCTION, read_cb);
        curl_easy_setopt(c, CURLOPT_READDATA, &src);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload->size()));
    }
    Replies replies;
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, reply_cb);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &replies);
    // The stop flag is re-pointed per call, since each call may pass a different one; the callback
    // itself was installed at login.
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<int> *>(&stop));
    curl_slist *q = nullptr;
    for (const auto &line : quote) q = curl_slist_append(q, line.c_str());
    // Quote commands run before the transfer; with nobody set, only the commands run.
    curl_easy_setopt(c, CURLOPT_QUOTE, q);
    const CURLcode code = curl_easy_perform(c);
    // The handle must drop the list before it is freed, or the next call would see a dangling
    // list.
    curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(q);
    r.outcome = outcome_of(code, stop, sink.over);
    if (const std::string *last = last_reply(replies)) {
        // For example, "226 Transfer complete" gives 226; reply keeps its default when no line
        // carries a code.
        r.reply = std::atoi(last->substr(0, 3).c_str());
    }
    r.replies = replies.lines;
    if (code != CURLE_OK) r.error = errbuf[0] ? errbuf : curl_easy_strerror(code);
    if (r.outcome == Outcome::Tls) r.error += tls_failure_text(c);
    // For uploads, this is the bytes handed to libcurl so far; for downloads and listings, the
    // bytes received.
    if (upload)
        r.number = static_cast<std::int64_t>(src.pos);
    else
        r.number = static_cast<std::int64_t>(r.data.size());
    // The directory is taken only from a successful run, so a failed CWD/PWD pair leaves dir
    // empty.
    if (code == CURLE_OK) quoted_dir(replies, r.dir);
    return r;
}

FtpResult FtpSession::login(const FtpServer &server, const std::atomic<int> &stop) {
    // A new login always drops any earlier connection and resets the working directory to "/".
    if (curl_) curl_easy_cleanup(static_cast<CURL *>(curl_));
    server_ = server;
    cwd_ = "/";
    CURL *c = curl_easy_init();
    curl_ = c;
    FtpResult r;
    // If libcurl cannot start, the result keeps its default outcome and the session has no handle.
    if (!c) return r;
    // The server's single time-out serves for both the connect limit and the silence limit.
    common_options(c, stop, server.timeout_s, server.timeout_s);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // never the PC's proxy (ftp_proxy...)
    curl_easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
    // libcurl sends one CWD to the whole directory and then acts on the file name.
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    // Missing directories are not created, so an upload into an absent directory is refused by the
    // server.
    curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, 0L);
    if (server.tls_mode == 1) curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (server.tls_mode != 0 && server.tls) {
        if (!server.tls(c, r.error)) {
            r.outcome = Outcome::Tls;
            curl_easy_cleanup(c);
            curl_ = nullptr;
            return r;
        }
    }
    const std::string scheme = server.tls_mode == 2 ? "ftps://" : "ftp://";
    // Connecting to the root with just PWD logs in and learns the server's start directory, which
    // then becomes cwd_.
    r = run(scheme + server.host + ":" + std::to_string(server.port) + "/", {"PWD"}, true, stop);
    if (r.outcome == Outcome::Ok) {
        if (!r.dir.empty()) cwd_ = r.dir;
    } else {
        curl_easy_cleanup(c);
        curl_ = nullptr;
    }
    return r;
}

// Always reports Ok, whether or not a session was open; the stop flag is not consulted.
FtpResult FtpSession::logout(const std::atomic<int> &) {
    FtpResult r;
    if (curl_) curl_easy_cleanup(static_cast<CURL *>(curl_));  // sends QUIT
    curl_ = nullptr;
    r.outcome = Outcome::Ok;
    return r;
}

FtpResult FtpSession::download(const std::string &path, std::size_t max, const std::atomic<int> &stop) {
    // The max limit applies, so a larger file ends as TooBig with the bytes received so far.
    return run(url_of(path, false), {}, false, stop, max);
}

FtpResult FtpSession::upload(
    const std::string &path, const std::string &content, bool append, const std::atomic<int> &stop) {
    // Uploads have no size cap; append makes libcurl send APPE instead of STOR.
    return run(url_of(path, false), {}, false, stop, 0, &content, append);
}

FtpResult FtpSession::command(const std::string &line, const std::atomic<int> &stop) {
    // A raw command against the current directory with no transfer. Its replies and last code come
    // back in the result.
    return run(url_of("", true), {line}, true, stop);
}

FtpResult FtpSession::change_directory(const std::string &path, const std::atomic<int> &stop) {
    // PWD after CWD lets the server's own path become cwd_, e.g. "CWD .." from "/a/b" gives "/a".
    // A refused CWD stops the quote list with CURLE_QUOTE_ERROR, which maps to Rejected, and cwd_
    // is kept.
    FtpResult r = run(url_of("", true), {"CWD " + path, "PWD"}, true, stop);
    if (r.outcome == Outcome::Ok) {
        if (!r.dir.empty()) cwd_ = r.dir;
        r.data = cwd_;
    }
    return r;
}

FtpResult FtpSession::current_directory(const std::atomic<int> &stop) {
    FtpResult r = run(url_of("", true), {"PWD"}, true, stop);
    // Falls back to the remembered directory when the server's reply held no quoted path.
    if (r.outcome == Outcome::Ok) r.data = r.dir.empty() ? cwd_ : r.dir;
    return r;
}

FtpResult FtpSession::list(const std::string &path, const std::atomic<int> &stop) {
    return run(url_of(path, true), {}, false, stop);
}

FtpResult FtpSession::size(const std::string &path, const std::atomic<int> &stop) {
    // SIZE is only meaningful in binary mode (servers refuse it in ASCII).
    std::vector<std::string> quote{"TYPE I", "SIZE " + path};
    // Switches back to ASCII afterwards so the session's mode is unchanged for later transfers.
    if (ascii_) quote.push_back("TYPE A");
    FtpResult r = run(url_of("", true), quote, true, stop);
    if (r.outcome == Outcome::Ok) {
        // "213 <size>": the SIZE reply comes before the TYPE A one, if any.
        r.number = -1;
        for (const auto &line : r.replies) {
            // The last "213 " line wins; "213 1234" gives 1234. If there is none, number stays -1
            // and the outcome becomes Rejected.
            if (line.compare(0, 4, "213 ") == 0) r.number = std::atoll(line.c_str() + 4);
        }
        if (r.number < 0) r.outcome = Outcome::Rejected;
    }
    return r;
}

// --- NTP ---------------------------------------------------------------------

namespace {

constexpr std::uint64_t kNtpEpochOffset = 2208988800ull;  // 1900 to 1970, in seconds

// Example: 1500 ms gives seconds 1 plus the offset and a fraction of (500 << 32) / 1000 =
// 0x80000000, i.e. half a second.
std::uint64_t to_ntp(std::int64_t unix_ms) {
    const std::uint64_t s = static_cast<std::uint64_t>(unix_ms / 1000) + kNtpEpochOffset;
    const std::uint64_t frac = (static_cast<std::uint64_t>(unix_ms % 1000) << 32) / 1000;
    return s << 32 | frac;
}

// The inverse, with the fraction truncated to whole milliseconds; 0x80000000 gives (0x80000000 *
// 1000) >> 32 = 500.
std::int64_t from_ntp(std::uint64_t ts) {
    const std::int64_t s = static_cast<std::int64_t>(ts >> 32) - static_cast<std::int64_t>(kNtpEpochOffset);
    const std::int64_t ms = static_cast<std::int64_t>(((ts & 0xffffffffull) * 1000) >> 32);
    return s * 1000 + ms;
}

// Reads 8 bytes big-endian, the network order of NTP timestamps.
std::uint64_t get64(const unsigned char *p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// Writes v big-endian, lowest byte last.
void put64(unsigned char *p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

// Wall-clock milliseconds since the Unix epoch, used only to build the request's cookie.
std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes only the first IPv4 result with port 0; callers set the port themselves.
bool resolve4(const std::string &host, sockaddr_in &out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
    std::memcpy(&out, res->ai_addr, sizeof out);
    freeaddrinfo(res);
    return true;
}

}  // namespace

// Sends up to tries requests, each waiting wait_ms for an answer that echoes its cookie. The
// result is the server's transmit time advanced by half of the network part of the round trip.
NtpResult ntp_query(const std::string &host, int port, int tries, int wait_ms, const std::atomic<int> &stop) {
    NtpResult r;
    sockaddr_in to{};
    if (!resolve4(host, to)) {
        // A lookup that fails after a stop request is reported as Stopped rather than Dns.
        r.outcome = stop.load() ? Outcome::Stopped : Outcome::Dns;
        r.error = "the name does not resolve";
        return r;
    }
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        r.error = std::strerror(errno);
        return r;
    }
    bool bad_answer = false;
    for (int attempt = 0; attempt < tries && r.outcome != Outcome::Ok; ++attempt) {
        unsigned char req[48] = {0};
        req[0] = 0x23;  // LI 0, version 4, mode 3 (client)
        // The transmit time is a random-looking cookie the answer must echo; the
        // round trip is measured on the host's monotonic clock.
        const std::uint64_t cookie = to_ntp(wall_ms()) ^ static_cast<std::uint64_t>(attempt);
        // Bytes 40..47 are the transmit timestamp; a server copies them into the originate field
        // at bytes 24..31.
        put64(req + 40, cookie);
        const Clock::time_point sent = Clock::now();
        if (sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
            r.outcome = Outcome::Connect;
            r.error = std::strerror(errno);
            break;
        }
        while (ms_since(sent) < wait_ms) {
            if (stop.load() != 0) {
                r.outcome = Outcome::Stopped;
                close(fd);
                return r;
            }
            pollfd p{fd, POLLIN, 0};
            const int left = static_cast<int>(wait_ms - ms_since(sent));
            // Waits at most one 20 ms slice so the stop flag is checked; the minimum of 1 keeps a
            // zero or negative remaining time from busy-looping. With wait_ms 1000 and 995 ms
            // elapsed, the poll lasts 5 ms.
            if (poll(&p, 1, std::max(1, std::min(left, kSliceMs))) <= 0) continue;
            unsigned char ans[512];
            const ssize_t n = recv(fd, ans, sizeof ans, 0);
            if (n < 0) {
                if (errno == ECONNREFUSED) break;  // nobody there: the next try, or no answer
                continue;
            }
            if (n < 48 || get64(ans + 24) != cookie) {
                bad_answer = true;  // not an answer to this request
                continue;
            }
            // Leap indicator in the top two bits, mode in the low three, stratum in byte 1.
            const int li = ans[0] >> 6, mode = ans[0] & 7, stratum = ans[1];
            // t2 is the server's receive time, t3 its transmit time.
            const std::uint64_t t2 = get64(ans + 32), t3 = get64(ans + 40);
            if (mode != 4 || li == 3 || stratum == 0 || stratum > 15 || t3 == 0 || t2 == 0) {
                bad_answer = true;  // kiss-of-death, unsynchronised or not a server
                continue;
            }
            const long long rtt = ms_since(sent);
            const std::int64_t server_ms = from_ntp(t3);
            const std::int64_t held = from_ntp(t3) - from_ntp(t2);
            // Example: a round trip of 100 ms with 20 ms held at the server leaves 80 ms of
            // network time, so 40 ms is added to t3. A hold longer than the round trip adds
            // nothing.
            r.utc_ms = server_ms + std::max<long long>(0, rtt - held) / 2;
            r.outcome = Outcome::Ok;
            break;
        }
    }
    close(fd);
    // Stopped has already returned and a send error keeps Connect. Everything else is Rejected if
    // any unusable packet arrived, else Timeout.
    if (r.outcome != Outcome::Ok && r.outcome != Outcome::Connect) {
        r.outcome = bad_answer ? Outcome::Rejected : Outcome::Timeout;
        r.error = bad_answer ? "the server's answer was not a usable time" : "no answer";
    }
    return r;
}

// --- Ping --------------------------------------------------------------------

bool ping_allowed() {
    // Reports whether this process may create an unprivileged ICMP datagram socket; the socket is
    // closed at once.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Sends count echo requests, one event per sequence, then always ends with a Done event carrying a
// summary. Only one request is outstanding at a time.
void ping_run(const std::string &host, int count, int interval_ms, int min_wait_ms, const std::atomic<int> &stop,
    const std::function<void(const PingEvent &)> &event) {
    PingEvent ev;
    sockaddr_in to{};
    if (!resolve4(host, to)) {
        ev.kind = PingEvent::Unknown;
        ev.text = "unknown host " + host;
        event(ev);
        return;
    }
    char addr[INET_ADDRSTRLEN];
    // Text form of the address for the messages below.
    inet_ntop(AF_INET, &to.sin_addr, addr, sizeof addr);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    int sent = 0, received = 0;
    long long min_ms = -1, max_ms = 0, total_ms = 0;
    bool stopped = false;
    char text[160];
    if (fd < 0) {
        ev.kind = PingEvent::SendError;
        ev.text = std::string("ICMP sockets are not allowed here: ") + std::strerror(errno);
        event(ev);
    } else {
        const int recv_ttl = 1;
        // Asks for the TTL of each received packet as a control message, read back below.
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &recv_ttl, sizeof recv_ttl);
        // Example: with interval 1000 and min_wait 2000, each request waits 2000 ms before
        // NoReply. The next send then follows at once, since the interval has already passed.
        const int window = std::max(interval_ms, min_wait_ms);
        for (int seq = 1; seq <= count && !stopped; ++seq) {
            unsigned char pkt[64] = {0};
            icmphdr *h = reinterpret_cast<icmphdr *>(pkt);
            h->type = ICMP_ECHO;
            // Checksum and identifier stay zero; on this kind of datagram socket the kernel fills
            // them in.
            h->un.echo.sequence = htons(static_cast<std::uint16_t>(seq));
            // Bytes after the header up to 40 hold their own index. With an 8-byte header, that is
            // 32 bytes of payload, which is the figure the reply text reports.
            for (std::size_t i = sizeof(icmphdr); i < 40; ++i) pkt[i] = static_cast<unsigned char>(i);
            const std::size_t payload = 40 - sizeof(icmphdr);
            const Clock::time_point t0 = Clock::now();
            // Counted before sending, so failed sends count as lost in the summary.
            ++sent;
            if (sendto(fd, pkt, 40, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
                std::snprintf(text, sizeof text, "seq=%d send failed: %s", seq, std::strerror(errno));
                event(PingEvent{PingEvent::SendError, seq, text});
            } else {
                bool got = false;
                while (!got && ms_since(t0) < window) {
                    if (stop.load() != 0) {
                        stopped = true;
                        break;
                    }
                    pollfd p{fd, POLLIN, 0};
                    const int left = static_cast<int>(window - ms_since(t0));
                    if (poll(&p, 1, std::max(1, std::min(left, kSliceMs))) <= 0) continue;
                    unsigned char ans[256];
                    char ctl[128];
                    iovec iov{ans, sizeof ans};
                    msghdr m{};
                    m.msg_iov = &iov;
                    m.msg_iovlen = 1;
                    m.msg_control = ctl;
                    m.msg_controllen = sizeof ctl;
                    const ssize_t n = recvmsg(fd, &m, 0);
                    // Anything shorter than an ICMP header is ignored.
                    if (n < static_cast<ssize_t>(sizeof(icmphdr))) continue;
                    const icmphdr *a = reinterpret_cast<const icmphdr *>(ans);
                    // Late replies to earlier sequences are skipped and never counted.
                    if (a->type != ICMP_ECHOREPLY || ntohs(a->un.echo.sequence) != seq) continue;
                    // Stays 0 if no TTL control message came with the packet.
                    int ttl = 0;
                    for (cmsghdr *cm = CMSG_FIRSTHDR(&m); cm; cm = CMSG_NXTHDR(&m, cm)) {
                        if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_TTL)
                            std::memcpy(&ttl, CMSG_DATA(cm), sizeof ttl);
                    }
                    const long long ms = ms_since(t0);
                    got = true;
                    ++received;
                    total_ms += ms;
                    max_ms = std::max(max_ms, ms);
                    // -1 marks "no reply yet"; the summary prints it as 0.
                    min_ms = min_ms < 0 ? ms : std::min(min_ms, ms);
                    std::snprintf(text, sizeof text, "reply from %s: seq=%d bytes=%zu time=%lldms ttl=%d", addr, seq,
                        payload, ms, ttl);
                    event(PingEvent{PingEvent::Reply, seq, text});
                }
                if (!got && !stopped) {
                    std::snprintf(text, sizeof text, "no reply from %s: seq=%d", addr, seq);
                    event(PingEvent{PingEvent::NoReply, seq, text});
                }
            }
            // The rest of the interval.
            while (!stopped && seq < count && ms_since(t0) < interval_ms) {
                // The interval is measured from the send, not from the reply, and the wait is
                // skipped after the last sequence. A reply at 30 ms with interval 1000 leaves
                // about 970 ms, slept in 20 ms slices.
                if (stop.load() != 0)
                    stopped = true;
                else
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(std::min<long long>(kSliceMs, interval_ms - ms_since(t0))));
            }
        }
        close(fd);
    }
    ev.kind = PingEvent::Done;
    // Done carries the received count in seq.
    ev.seq = received;
    // The average uses integer division. Example: 4 sent, 3 received, 90 ms in total gives lost 1
    // and avg 30. If the socket could not be opened, all counts are 0.
    std::snprintf(text, sizeof text, "%s%s: sent %d received %d lost %d min %lld avg %lld max %lld ms",
        stopped ? "stopped, " : "", addr, sent, received, sent - received, min_ms < 0 ? 0 : min_ms,
        received ? total_ms / received : 0, max_ms);
    ev.text = text;
    event(ev);
}

}  // namespace kavron::sim::web
