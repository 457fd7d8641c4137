// The HTTP(S), FTP(S), NTP, HTP and ping clients in whole simulated
// sessions, against real servers this test starts on the loopback address
// (web_servers.py: Python's http.server, pyftpdlib, a small SNTP answerer)
// and stops again.
#include "api.h"
#include "kavron_sim.h"
#include "session_run.h"
#include "web_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The messages the services post (README, "Internet services in the simulator").
constexpr UINT32 HTTP_ACTION = 0x4801, HTTP_HEAD = 0x4802, HTTP_DATA = 0x4803, HTTP_READ_DONE = 0x4804;
constexpr UINT32 FTP_LOGIN = 0x4601, FTP_LOGOUT = 0x4602, FTP_DOWNLOAD = 0x4603, FTP_DOWNLOAD_BUFFER = 0x4604,
                 FTP_UPLOAD = 0x4605, FTP_DELETE = 0x4606, FTP_MKDIR = 0x4607, FTP_RMDIR = 0x4608, FTP_CD = 0x4609,
                 FTP_PWD = 0x460A, FTP_LIST = 0x460B, FTP_SIZE = 0x460C, FTP_TYPE = 0x460D;
constexpr UINT32 NTP_DONE = 0x4E01, HTP_DONE = 0x5401;

// Directory in which the web_servers.py and testca.py scripts are looked up.
const std::string kHere = KAVRON_WEB_TEST_DIR;

// A server of web_servers.py, from start to the end of the test.
class Server : public inettest::WebServer {
public:
    // Only fixes the script directory. port() stays 0 when the script's first output line is not
    // "PORT n", so tests that need a live server check port() against 0 first.
    explicit Server(std::vector<std::string> args) : WebServer(kHere, std::move(args)) {}
};

// The test CA (testca.py), made once for the whole program.
std::string ca_dir() {
    // Function-local static: the CA is generated at most once per process, and every later call
    // returns the same directory.
    static std::string dir;
    if (dir.empty()) {
        // The process id in the name keeps test programs running at the same time from sharing or
        // clobbering one CA directory.
        dir = testing::TempDir() + "webca" + std::to_string(getpid());
        const std::string cmd = "/usr/bin/python3 " + kHere + "/testca.py " + dir + " >/dev/null";
        // A failing script is only recorded as a test failure. dir is already set, so the script
        // is not retried, and later reads of ca.pem from it yield empty text.
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    return dir;
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string rather than an
// error.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Byte i is (i*7+3) mod 256. For example, bytes 0, 1, 2 are 3, 10, 17, and byte 37 is 262&0xFF =
// 6. Because 7 is odd the sequence repeats only every 256 bytes. The tests compare server bodies
// and downloads against pattern(n), so the server side must produce this same sequence.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

// Session options shared by every test here, with the test's own simulator arguments such as
// --start-time or --network-script appended. A return value of 0 is what each test expects.
int run(void (*entry)(void *), std::vector<std::string> args = {}) {
    return simtest::run_session({"sim-web-test", "--time-limit", "120"}, entry, args);
}

// Writes a network script or similar text under the gtest temporary directory and returns its path
// for --network-script.
std::string write_temp(const char *name, const std::string &text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// --- In the application ----------------------------------------------------------

kMsgQRef new_queue(UINT32 size = 64) {
    // Queue of up to `size` KAV_MSG_T messages. A failed create is reported through EXPECT and
    // leaves q null.
    kMsgQRef q = nullptr;
    EXPECT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&q, const_cast<char *>("web"), sizeof(KAV_MSG_T), size, 0));
    return q;
}

// The next message (60 s of simulated time at most: a test failure, not a hang).
KAV_MSG_T next(kMsgQRef q) {
    KAV_MSG_T m{};
    // The receive limit is given as 60000/5 = 12000 ticks, which at the 5 ms tick is the 60 s in
    // the comment above. A missing message yields a zeroed m, so callers then fail on msg_id
    // rather than hang.
    if (kAPI_MsgQRecv(q, &m, 60000 / 5) != KV_SUCCESS) ADD_FAILURE() << "no message";
    return m;
}

// The action result travels as an integer packed into the pointer field arg3; it is cast back
// through intptr_t.
int result_of(const KAV_MSG_T &m) { return static_cast<int>(reinterpret_cast<intptr_t>(m.arg3)); }

// The services take non-const char *. A temporary such as cs(base + "/echo") stays valid only
// until the end of the full expression, which covers the call.
char *cs(const std::string &s) { return const_cast<char *>(s.c_str()); }

// Reads the whole held body through kAPI_HttpRead, in pieces of `piece`.
std::string read_body(kMsgQRef q, int piece) {
    std::string body;
    EXPECT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpRead(0, 0, piece));
    for (;;) {
        KAV_MSG_T m = next(q);
        if (m.msg_id == HTTP_DATA) {
            // Pieces must arrive in order: each offset equals the bytes gathered so far.
            EXPECT_EQ(static_cast<int>(body.size()), m.arg1);
            EXPECT_LE(m.arg2, piece);
            body.append(static_cast<char *>(m.arg3), static_cast<std::size_t>(m.arg2));
            kAPI_Free(m.arg3);
        } else {
            // Any message other than HTTP_DATA ends the loop, so it must be the done message with
            // nothing left.
            EXPECT_EQ(HTTP_READ_DONE, m.msg_id);
            EXPECT_EQ(static_cast<int>(body.size()), m.arg1);
            EXPECT_EQ(0, m.arg2);
            return body;
        }
    }
}

// --- HTTP --------------------------------------------------------------------------

int g_port = 0;

// One GET and what it must produce. status 0 means no response was received, and then no body can
// be read.
struct HttpCase {
    const char *path;
    int result;  // KV_HTTP_RETURNCODE of the action
    long status;
    std::string body;  // what HttpRead gives
};
std::vector<HttpCase> g_http_cases;

// The cases run in order on one HTTP instance, so each action replaces the held response of the
// one before.
void http_cases_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    kMsgQRef q = new_queue();
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpInit(0, q));
    for (const HttpCase &c : g_http_cases) {
        SCOPED_TRACE(c.path);
        // Paths starting with '/' are joined to the loopback server's port. Anything else is used
        // as a full URL, as in the unresolvable-host case.
        const std::string url = c.path[0] == '/' ? "http://127.0.0.1:" + std::to_string(g_port) + c.path : c.path;
        ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPara(cs("URL"), cs(url)));
        ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpAction(0));
        // The action's message carries the HTTP status in arg1 and the body length in arg2.
        const KAV_MSG_T m = next(q);
        ASSERT_EQ(HTTP_ACTION, m.msg_id);
        EXPECT_EQ(c.result, result_of(m));
        EXPECT_EQ(c.status, m.arg1);
        EXPECT_EQ(static_cast<int>(c.body.size()), m.arg2);
        // A body is read only when a response arrived, even on a transfer error; the /close case
        // keeps its 5000 bytes.
        if (c.status != 0) {
            EXPECT_TRUE(read_body(q, 4096) == c.body);
        } else {
            EXPECT_EQ(KV_HTTPS_FAIL, kAPI_HttpRead(0, 0, 0));  // nothing to read
        }
    }
    EXPECT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpTerm());
}

TEST(SimWeb, HttpGetCases) {
    // Server starts on construction and is stopped by its destructor when the test body ends.
    Server http({"http"});
    ASSERT_NE(0, http.port());
    g_port = http.port();
    // /close is expected to report a transfer error while still giving status 200 and the 5000
    // bytes received. The .invalid host fails at name lookup with status 0.
    g_http_cases = {
        {"/bytes?n=300000", KV_HTTPS_SUCCESS, 200, pattern(300000)},
        {"/chunked", KV_HTTPS_SUCCESS, 200, pattern(70000)},
        {"/redirect", KV_HTTPS_SUCCESS, 200, pattern(1000)},
        {"/status?code=404", KV_HTTPS_SUCCESS, 404, ""},
        {"/close", KV_HTTPS_TRANSFER_ERROR, 200, pattern(5000)},
        {"http://no-such-host.invalid/", KV_HTTPS_DNS_PARSE_FAIL, 0, ""},
    };
    EXPECT_EQ(0, run(http_cases_app));
}

void http_connect_fail_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    kMsgQRef q = new_queue();
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpInit(0, q));
    const std::string url = "http://127.0.0.1:" + std::to_string(g_port) + "/";
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPara(cs("URL"), cs(url)));
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpAction(0));
    const KAV_MSG_T m = next(q);
    EXPECT_EQ(HTTP_ACTION, m.msg_id);
    EXPECT_EQ(KV_HTTPS_CONNECT_FAIL, result_of(m));
    EXPECT_EQ(0, m.arg1);
    kAPI_HttpTerm();
}

TEST(SimWeb, HttpConnectionRefused) {
    {
        // The server lives only inside this block. Its port is taken while it listens, and the
        // connection attempt comes after it is gone.
        Server gone({"http"});
        g_port = gone.port();
    }  // stopped: nobody listens on its port now
    EXPECT_EQ(0, run(http_connect_fail_app));
}

// Ranges, the headers, POST with headers and a body, a file posted.
void http_post_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    kMsgQRef q = new_queue();
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpInit(0, q));
    const std::string base = "http://127.0.0.1:" + std::to_string(g_port);

    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPara(cs("URL"), cs(base + "/bytes?n=5000")));
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpAction(0));
    // HTTP_ACTION must come with status 200 before HttpRead is allowed; the 5000-byte body is then
    // held for the range read below.
    ASSERT_EQ(200, next(q).arg1);
    // A range in pieces of 7: 20 bytes from offset 1000, 3980 left after them.
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpRead(1000, 20, 7));
    std::string got;
    for (int i = 0; i < 3; ++i) {
        KAV_MSG_T m = next(q);
        ASSERT_EQ(HTTP_DATA, m.msg_id);
        // Pieces of 7 from offset 1000 arrive at offsets 1000, 1007 and 1014, with lengths 7, 7
        // and 6, making the 20 bytes asked for.
        EXPECT_EQ(1000 + static_cast<int>(got.size()), m.arg1);
        got.append(static_cast<char *>(m.arg3), static_cast<std::size_t>(m.arg2));
        kAPI_Free(m.arg3);
    }
    KAV_MSG_T done = next(q);
    EXPECT_EQ(HTTP_READ_DONE, done.msg_id);
    EXPECT_EQ(20, done.arg1);
    // 3980 = 5000 − 1000 − 20: the bytes of the held body after the range.
    EXPECT_EQ(3980, done.arg2);
    EXPECT_TRUE(got == pattern(5000).substr(1000, 20));
    // An offset of 5001 lies past the 5000-byte body, so the read is refused synchronously with no
    // messages.
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpRead(5001, 1, 0));  // past the end
    // HEAD reports through HTTP_HEAD: arg1 the status, arg3 the header text, which the application
    // must free.
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpHead());
    KAV_MSG_T head = next(q);
    EXPECT_EQ(HTTP_HEAD, head.msg_id);
    EXPECT_EQ(200, head.arg1);
    // The held headers are those of the last action, the 5000-byte GET.
    EXPECT_NE(nullptr, std::strstr(static_cast<char *>(head.arg3), "Content-Length: 5000"));
    kAPI_Free(head.arg3);

    // POST: the body, the content type and an extra header reach the server.
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPara(cs("URL"), cs(base + "/echo")));
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPara(cs("CONTENT"), cs("text/plain")));
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPara(cs("USERDATA"), cs("X-Test: yes")));
    char body[] = "hello\0server";  // binary: the length counts, not the zero
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpData(body, 12));
    // Action 1 sends the body set by HttpData with the CONTENT and USERDATA parameters. The /echo
    // server returns the body, and reports the type and extra header in its response headers.
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpAction(1));
    KAV_MSG_T m = next(q);
    EXPECT_EQ(KV_HTTPS_SUCCESS, result_of(m));
    // arg2 is the response body length: all 12 bytes echoed, including the zero in the middle.
    EXPECT_EQ(12, m.arg2);
    EXPECT_TRUE(read_body(q, 100) == std::string(body, 12));
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpHead());
    head = next(q);
    EXPECT_NE(nullptr, std::strstr(static_cast<char *>(head.arg3), "X-Got-Type: text/plain"));
    EXPECT_NE(nullptr, std::strstr(static_cast<char *>(head.arg3), "X-Got-Header: yes"));
    kAPI_Free(head.arg3);

    // A file of the module's file system, posted as the body.
    KVFILE *f = kAPI_fopen("/post.bin", "wb");
    ASSERT_NE(nullptr, f);
    const std::string content = pattern(20000);
    ASSERT_EQ(20000, kAPI_fwrite(content.data(), 1, content.size(), f));
    kAPI_fclose(f);
    // Posts the file's bytes as the body. The result arrives as an action message, and the echoed
    // body must match all 20000 bytes.
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPostfile(cs("/post.bin"), 0));
    m = next(q);
    EXPECT_EQ(KV_HTTPS_SUCCESS, result_of(m));
    EXPECT_TRUE(read_body(q, 8192) == content);
    // A missing file is refused at call time, with no message posted.
    EXPECT_EQ(KV_HTTPS_FILE_NOT_EXIST, kAPI_HttpPostfile(cs("/missing.bin"), 0));

    // Through a proxy (the test server answers absolute URLs too): a name that
    // does not resolve here reaches it.
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPara(cs("PROXY"), cs("127.0.0.1:" + std::to_string(g_port))));
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPara(cs("URL"), cs("http://no-such-host.invalid/bytes?n=3000")));
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpAction(0));
    m = next(q);
    EXPECT_EQ(KV_HTTPS_SUCCESS, result_of(m));
    EXPECT_EQ(200, m.arg1);
    EXPECT_TRUE(read_body(q, 4096) == pattern(3000));
    EXPECT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpTerm());
}

TEST(SimWeb, HttpRangesHeadersAndPost) {
    Server http({"http"});
    g_port = http.port();
    EXPECT_EQ(0, run(http_post_app));
}

// Calls out of order and arguments that do not fit: results, never a crash.
void http_faults_app(void *table) {
    get_kAPI(table);
    // State rules: before HttpInit, action, read and term all fail with KV_HTTPS_FAIL.
    EXPECT_EQ(KV_HTTPS_FAIL, kAPI_HttpAction(0));  // before init
    EXPECT_EQ(KV_HTTPS_FAIL, kAPI_HttpRead(0, 0, 0));
    EXPECT_EQ(KV_HTTPS_FAIL, kAPI_HttpTerm());
    // A null queue is an invalid parameter, not a state error.
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpInit(0, nullptr));
    kMsgQRef q = new_queue();
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpInit(10, q));  // no such SSL context
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpInit(0, q));
    EXPECT_EQ(KV_HTTPS_FAIL, kAPI_HttpInit(0, q));              // twice
    // After init but before any URL is set, the action is an invalid parameter.
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpAction(0));  // no URL yet
    // Only http and https URLs are accepted.
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpPara(cs("URL"), cs("ftp://127.0.0.1/")));
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpPara(cs("URL"), nullptr));
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpPara(nullptr, cs("x")));
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpPara(cs("NOSUCH"), cs("x")));
    // A USERDATA header must contain a colon, as in "X-Test: yes" above.
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpPara(cs("USERDATA"), cs("no colon")));
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpPara(cs("REDIR"), cs("2")));
    // A proxy port of 0 is refused.
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpPara(cs("PROXY"), cs("host:0")));
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpData(nullptr, 5));
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpData(cs("x"), -1));
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpPostfile(nullptr, 0));
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPara(cs("URL"), cs("http://127.0.0.1:1/")));
    // The action code 3 is refused; 0 (GET) and 1 (POST) are the ones used above.
    EXPECT_EQ(KV_HTTPS_INVALID_PARAMETER, kAPI_HttpAction(3));
    // With a URL but no completed action, there is nothing to read and no headers.
    EXPECT_EQ(KV_HTTPS_FAIL, kAPI_HttpRead(0, 0, 0));  // before an action
    EXPECT_EQ(KV_HTTPS_FAIL, kAPI_HttpHead());
    // Packet data is not up: the service is not available.
    EXPECT_EQ(KV_HTTPS_SERVICE_NOT_AVAILABLE, kAPI_HttpAction(0));
    EXPECT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpTerm());
}

TEST(SimWeb, HttpFaults) { EXPECT_EQ(0, run(http_faults_app)); }

// A coverage outage breaks the transfer in flight.
void http_outage_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    kMsgQRef q = new_queue();
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpInit(0, q));
    // /slow keeps the transfer going past the 2 s coverage loss set in the script of this test.
    const std::string url = "http://127.0.0.1:" + std::to_string(g_port) + "/slow";
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPara(cs("URL"), cs(url)));
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpAction(0));
    const KAV_MSG_T m = next(q);
    EXPECT_EQ(HTTP_ACTION, m.msg_id);
    // The outage is reported as the action's result, not as a separate message.
    EXPECT_EQ(KV_HTTPS_SERVICE_NOT_AVAILABLE, result_of(m));
    EXPECT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpTerm());
}

TEST(SimWeb, HttpOutageBreaksTransfer) {
    Server http({"http"});
    g_port = http.port();
    const std::string script = write_temp("web_outage.net", "at 0s registered\nat 2s coverage lost\n");
    EXPECT_EQ(0, run(http_outage_app, {"--network-script", script}));
}

// --- HTTPS -----------------------------------------------------------------------

std::string g_ca_pem;

void https_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    kMsgQRef q = new_queue();
    // SSL context 2 gets the test CA and security level 1. ignorelocaltime 0 makes certificate
    // dates count, so the expired certificate fails. HttpInit(2, q) then ties HTTP to that
    // context.
    ASSERT_EQ(0, kAPI_SslSetContextIdMsg(cs("cacert"), 2, cs(g_ca_pem)));
    ASSERT_EQ(0, kAPI_SslSetContextIdMsg(cs("seclevel"), 2, cs("1")));
    ASSERT_EQ(0, kAPI_SslSetContextIdMsg(cs("ignorelocaltime"), 2, cs("0")));
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpInit(2, q));
    // The host is "localhost", so the certificate name must match it; the wrongname certificate
    // then fails.
    const std::string url = "https://localhost:" + std::to_string(g_port) + "/bytes?n=100000";
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPara(cs("URL"), cs(url)));
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpAction(0));
    const KAV_MSG_T m = next(q);
    // The expected result and status come from the single case the test stores in g_http_cases for
    // this server.
    EXPECT_EQ(g_http_cases.at(0).result, result_of(m));
    EXPECT_EQ(g_http_cases.at(0).status, m.arg1);
    // A failed handshake gives status 0 and no body, so reading is skipped.
    if (m.arg1 == 200) {
        EXPECT_TRUE(read_body(q, 65536) == pattern(100000));
    }
    EXPECT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpTerm());
}

TEST(SimWeb, HttpsVerifiesTheServer) {
    const std::string ca = ca_dir();
    g_ca_pem = read_file(ca + "/ca.pem");
    struct Case {
        const char *cert;
        int result;
        long status;
    } cases[] = {
        {"server", KV_HTTPS_SUCCESS, 200},
        {"stranger", KV_HTTPS_HANDSHAKE_FAILED, 0},
        {"wrongname", KV_HTTPS_HANDSHAKE_FAILED, 0},
        {"expired", KV_HTTPS_HANDSHAKE_FAILED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cert);
        // A fresh HTTPS server per certificate. Its destructor stops it at the end of each loop
        // iteration, before the next one starts.
        Server https({"http", "--cert", ca + "/" + c.cert + ".pem", "--key", ca + "/" + c.cert + ".key"});
        g_port = https.port();
        // Only result and status of this case are used by https_app.
        g_http_cases = {{"", c.result, c.status, ""}};
        EXPECT_EQ(0, run(https_app));
    }
}

// --- NTP and HTP -----------------------------------------------------------------

constexpr long long k2030 = 1893456000;  // 2030-01-01T00:00:00Z
// The app entry only gets the API table, so each test passes its expected result and HTP path to
// it through these globals.
int g_expect = 0;
const char *g_host_path = "";

void ntp_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    kMsgQRef q = new_queue();
    const std::string server = "127.0.0.1:" + std::to_string(g_port);
    // The zone value 57 is refused. The value 8 gives UTC+2 and, below, a clock 7200 s ahead of
    // the server's time, so one unit here is a quarter hour.
    EXPECT_EQ(KV_NTP_ERROR_TIME_ZONE, kAPI_NtpUpdate(KV_NTP_OP_SET, cs(server), 57, nullptr));
    EXPECT_EQ(KV_NTP_ERROR_INVALID_PARAM, kAPI_NtpUpdate(KV_NTP_OP_SET, nullptr, 0, nullptr));
    // 99999 is above the largest TCP/UDP port, 65535.
    EXPECT_EQ(KV_NTP_ERROR_INVALID_PARAM, kAPI_NtpUpdate(KV_NTP_OP_SET, cs("host:99999"), 0, nullptr));
    ASSERT_EQ(KV_NTP_OK, kAPI_NtpUpdate(KV_NTP_OP_SET, cs(server), 8, nullptr));  // UTC+2
    char text[64];
    ASSERT_EQ(KV_NTP_OK, kAPI_NtpUpdate(KV_NTP_OP_GET, text, sizeof text, nullptr));
    // GET writes "host:port,zone" back as text.
    EXPECT_EQ(server + ",8", std::string(text));
    // A 4-byte buffer cannot hold the text, so GET is refused rather than truncated.
    EXPECT_EQ(KV_NTP_ERROR_INVALID_PARAM, kAPI_NtpUpdate(KV_NTP_OP_GET, text, 4, nullptr));
    // An exchange needs a queue for its completion message.
    EXPECT_EQ(KV_NTP_ERROR_INVALID_PARAM, kAPI_NtpUpdate(KV_NTP_OP_EXC, nullptr, 0, nullptr));
    ASSERT_EQ(KV_NTP_OK, kAPI_NtpUpdate(KV_NTP_OP_EXC, nullptr, 0, q));
    // One at a time. Only a server that never answers keeps the first exchange
    // surely in flight: a quick answer may already have come in.
    if (g_expect == KV_NTP_ERROR_TIME_OUT || g_expect == KV_NTP_ERROR_NETWORK_FAIL) {
        EXPECT_EQ(KV_NTP_ERROR, kAPI_NtpUpdate(KV_NTP_OP_EXC, nullptr, 0, q));
    }
    const KAV_MSG_T m = next(q);
    EXPECT_EQ(NTP_DONE, m.msg_id);
    EXPECT_EQ(g_expect, m.arg1);
    // On success the clock is expected to read k2030 plus the 7200 s zone offset, within 30 s of
    // simulated time.
    const long long now = static_cast<long long>(kAPI_Time(nullptr));
    if (g_expect == KV_NTP_OK) {
        EXPECT_GE(now, k2030 + 7200);
        EXPECT_LT(now, k2030 + 7200 + 30);
    } else {
        // The session starts in 2026, far below k2030 − 86400, so any clock change by a failed
        // exchange would show here.
        EXPECT_LT(now, k2030 - 86400);  // unchanged
    }
}

TEST(SimWeb, NtpSetsTheClock) {
    // Coverage is lost at 1 s, while the exchange with the silent server is still waiting.
    const std::string outage = write_temp("ntp_outage.net", "at 0s registered\nat 1s coverage lost\n");
    const struct {
        const char *mode;
        int result;
        bool outage;
    } cases[] = {
        {"good", KV_NTP_OK, false}, {"kod", KV_NTP_ERROR_TIME_CALCULATED, false},
        {"silent", KV_NTP_ERROR_TIME_OUT, false},
        {"silent", KV_NTP_ERROR_NETWORK_FAIL, true},  // packet data goes down while it waits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        Server ntp({"ntp", c.mode});
        g_port = ntp.port();
        g_expect = c.result;
        // A fixed start time keeps the unchanged-clock check independent of the host's clock.
        std::vector<std::string> args{"--start-time", "2026-03-01T12:00:00Z"};
        if (c.outage) args.insert(args.end(), {"--network-script", outage});
        EXPECT_EQ(0, run(ntp_app, args));
    }
}

void htp_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    kMsgQRef q = new_queue();
    // HtpUpdate needs a configured server first.
    EXPECT_EQ(KV_HTP_INVALID_PARAM, kAPI_HtpUpdate(q));  // no server yet
    EXPECT_EQ(KV_HTP_INVALID_PARAM,
        kAPI_HtpSrvConfig(KV_HTP_OP_SET, cs("bad/host"), nullptr, nullptr, g_port, 0, nullptr, 0));
    ASSERT_EQ(
        KV_HTP_OK, kAPI_HtpSrvConfig(KV_HTP_OP_SET, cs("127.0.0.1"), cs(g_host_path), nullptr, g_port, -4, nullptr, 0));
    char text[128];
    ASSERT_EQ(KV_HTP_OK, kAPI_HtpSrvConfig(KV_HTP_OP_GET, nullptr, nullptr, nullptr, 0, 0, text, sizeof text));
    // GET reports the configuration as a URL built from host, port and path, followed by the zone.
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(g_port) + g_host_path + ",-4", std::string(text));
    ASSERT_EQ(KV_HTP_OK, kAPI_HtpUpdate(q));
    const KAV_MSG_T m = next(q);
    EXPECT_EQ(HTP_DONE, m.msg_id);
    EXPECT_EQ(g_expect, m.arg1);
    const long long now = static_cast<long long>(kAPI_Time(nullptr));
    if (g_expect == KV_HTP_OK) {
        EXPECT_GE(now, k2030 - 3600);  // UTC-1
        EXPECT_LT(now, k2030 - 3600 + 30);
    } else {
        EXPECT_LT(now, k2030 - 86400);
    }
}

TEST(SimWeb, HtpSetsTheClockFromDate) {
    Server http({"http"});
    const struct {
        const char *path;
        int result;
        bool refused;
    } cases[] = {
        {"/date", KV_HTP_OK, false},
        {"/baddate", KV_HTP_BAD_DATETIME_GOT, false},
        {"/date", KV_HTP_NETWORK_ERROR, true},
    };
    // Same stopped-server trick as HttpConnectionRefused: a port nobody listens on, for the
    // network-error case.
    int refused_port = 0;
    {
        Server gone({"http"});
        refused_port = gone.port();
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // All cases but the refused one share the one http server started above.
        g_port = c.refused ? refused_port : http.port();
        g_host_path = c.path;
        g_expect = c.result;
        EXPECT_EQ(0, run(htp_app, {"--start-time", "2026-03-01T12:00:00Z"}));
    }
}

// --- Ping ------------------------------------------------------------------------

std::vector<std::pair<UINT32, std::string>> g_ping_results;
bool g_ping_allowed = false;

// The text is copied at once, and the callback's results are what PingLoopback counts afterwards.
void ping_cb(UINT32 code, INT8 *text) { g_ping_results.emplace_back(code, reinterpret_cast<char *>(text)); }

void ping_app(void *table) {
    get_kAPI(table);
    EXPECT_EQ(KV_PING_PRAM_INVALID, kAPI_Ping(nullptr));
    KVping req{};
    // Static storage keeps the destination text in place for the whole session.
    static char loopback[] = "127.0.0.1";
    req.destination = reinterpret_cast<INT8 *>(loopback);
    req.interval = 200;
    req.count = 3;
    req.resultcb = ping_cb;
    // Before packet data is up the request fails outright.
    EXPECT_EQ(KV_PING_FAIL, kAPI_Ping(&req));  // packet data is not up
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    KVping bad = req;
    bad.count = 0;
    // A count of 0 and a missing callback are both parameter errors.
    EXPECT_EQ(KV_PING_PRAM_INVALID, kAPI_Ping(&bad));
    bad = req;
    bad.resultcb = nullptr;
    EXPECT_EQ(KV_PING_PRAM_INVALID, kAPI_Ping(&bad));
    if (!g_ping_allowed) {
        EXPECT_EQ(KV_PING_FAIL, kAPI_Ping(&req));  // the host allows no ICMP sockets
        return;
    }
    ASSERT_EQ(KV_PING_SUCESSED, kAPI_Ping(&req));
    // A second request while the first is running is refused as busy. Three replies plus one
    // summary make the four callbacks the app then waits for.
    EXPECT_EQ(KV_PING_OPERATION_BUSY, kAPI_Ping(&req));
    while (g_ping_results.size() < 4) kAPI_TaskSleep(4);
}

TEST(SimWeb, PingLoopback) {
    // Whether this host lets us open ICMP datagram sockets
    // (net.ipv4.ping_group_range): the documented failure otherwise.
    std::ifstream range("/proc/sys/net/ipv4/ping_group_range");
    // Defaults of 1 and 0 describe an empty group range, so an unreadable file counts as ping not
    // allowed, the same as the range "1 0".
    long lo = 1, hi = 0;
    range >> lo >> hi;
    const long gid = static_cast<long>(getgid());
    g_ping_allowed = lo <= gid && gid <= hi;
    g_ping_results.clear();
    EXPECT_EQ(0, run(ping_app));
    if (!g_ping_allowed) {
        EXPECT_TRUE(g_ping_results.empty());
        return;
    }
    ASSERT_EQ(4u, g_ping_results.size());
    // Replies are checked in order, with sequence numbers 1 to 3 at the start of their text.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<UINT32>(KV_PING_SUCESSED), g_ping_results[i].first);
        EXPECT_EQ(0u, g_ping_results[i].second.find("reply from 127.0.0.1: seq=" + std::to_string(i + 1)));
    }
    // The fourth callback is the summary of the three.
    EXPECT_NE(std::string::npos, g_ping_results[3].second.find("sent 3 received 3 lost 0"));
}

// --- FTP -------------------------------------------------------------------------

std::string g_ftp_root;
int g_tls_mode = 0;

// Login request for the "user" account on the loopback server at g_port; only the password varies
// between calls.
KVftpsLoginMsg login_msg(const char *password) {
    KVftpsLoginMsg m{};
    std::strcpy(m.host, "127.0.0.1");
    std::strcpy(m.username, "user");
    std::strcpy(m.password, password);
    m.port = g_port;
    return m;
}

// An operation's message: its id and result.
KAV_MSG_T ftp_done(kMsgQRef q, UINT32 id) {
    // arg1 carries the operation's result. arg2 and arg3 carry its size, count or text, depending
    // on the operation.
    const KAV_MSG_T m = next(q);
    EXPECT_EQ(id, m.msg_id);
    return m;
}

// Frees arg3, so it must be called at most once per message. A null arg3 gives empty text.
std::string take_text(const KAV_MSG_T &m) {
    if (!m.arg3) return "";
    std::string s(static_cast<char *>(m.arg3), static_cast<std::size_t>(m.arg2));
    kAPI_Free(m.arg3);
    return s;
}

void ftp_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    kMsgQRef q = new_queue();
    // Any call before FtpsInit is a state error.
    EXPECT_EQ(KV_FTPS_RESULT_STATE_ERROR, kAPI_FtpsLogin(login_msg("pass")));  // before init
    kAPI_FtpsInit(KV_FTPS_USB, q);
    EXPECT_EQ(KV_FTPS_RESULT_STATE_ERROR, kAPI_FtpsList(cs("")));  // before login
    // FtpSession sets g_tls_mode to 0 before running this app, so there the TLS setup is skipped
    // and the session is plain FTP.
    if (g_tls_mode != 0) {
        ASSERT_EQ(0, kAPI_SslSetContextIdMsg(cs("cacert"), 1, cs(g_ca_pem)));
        ASSERT_EQ(0, kAPI_SslSetContextIdMsg(cs("seclevel"), 1, cs("1")));
        ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsSslConfig(g_tls_mode, 1));
    }

    // A wrong password: refused by the server.
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsLogin(login_msg("wrong")));
    // The login message arrives with the server's refusal, and the session can be logged in again
    // afterwards.
    EXPECT_EQ(KV_FTPS_RESULT_ERROR_REJ_BY_SERVER, ftp_done(q, FTP_LOGIN).arg1);
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsLogin(login_msg("pass")));
    // One operation at a time: while the login is in flight, a listing is refused as busy.
    EXPECT_EQ(KV_FTPS_RESULT_ERROR_BUSY, kAPI_FtpsList(cs("")));
    KAV_MSG_T m = ftp_done(q, FTP_LOGIN);
    ASSERT_EQ(KV_FTPS_RESULT_OK, m.arg1);

    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsGetCurrentDirectory());
    m = ftp_done(q, FTP_PWD);
    EXPECT_EQ(KV_FTPS_RESULT_OK, m.arg1);
    // PWD and CD return the resulting directory as text in arg3.
    EXPECT_EQ("/", take_text(m));
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsCreateDirectory(cs("up")));
    EXPECT_EQ(KV_FTPS_RESULT_OK, ftp_done(q, FTP_MKDIR).arg1);
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsChangeDirectory(cs("up")));
    m = ftp_done(q, FTP_CD);
    EXPECT_EQ(KV_FTPS_RESULT_OK, m.arg1);
    EXPECT_EQ("/up", take_text(m));
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsChangeDirectory(cs("nosuch")));
    // A failed CD leaves the session in /up, where the later upload and relative names resolve.
    EXPECT_EQ(KV_FTPS_RESULT_ERROR_REJ_BY_SERVER, ftp_done(q, FTP_CD).arg1);

    // Upload a file of the module's file system, byte for byte.
    const std::string content = pattern(150000);
    KVFILE *f = kAPI_fopen("/data.bin", "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(150000, kAPI_fwrite(content.data(), 1, content.size(), f));
    kAPI_fclose(f);
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsTransferType(cs("I")));
    // Uploads the module file /data.bin, written just above, as data.bin into the current server
    // directory /up. arg2 reports the 150000 bytes sent.
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsUploadFile(cs("data.bin"), KV_FTPS_FILE_FLASH, 0));
    m = ftp_done(q, FTP_UPLOAD);
    EXPECT_EQ(KV_FTPS_RESULT_OK, m.arg1);
    EXPECT_EQ(150000, m.arg2);
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsGetFileSize(cs("data.bin")));
    m = ftp_done(q, FTP_SIZE);
    EXPECT_EQ(KV_FTPS_RESULT_OK, m.arg1);
    EXPECT_EQ(150000, m.arg2);
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsList(cs("")));
    m = ftp_done(q, FTP_LIST);
    EXPECT_EQ(KV_FTPS_RESULT_OK, m.arg1);
    EXPECT_NE(std::string::npos, take_text(m).find("data.bin"));

    // Download: to a buffer (and one too small), to the file system.
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsDownloadFileToBuffer(cs("/up/data.bin"), 200000));
    m = ftp_done(q, FTP_DOWNLOAD_BUFFER);
    EXPECT_EQ(KV_FTPS_RESULT_OK, m.arg1);
    EXPECT_TRUE(take_text(m) == content);
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsDownloadFileToBuffer(cs("data.bin"), 1000));
    // A 1000-byte limit cannot hold 150000 bytes, so the download fails with a memory error
    // instead of truncating.
    EXPECT_EQ(KV_FTPS_RESULT_ERROR_MEMORY_ERROR, ftp_done(q, FTP_DOWNLOAD_BUFFER).arg1);
    // The local copy is removed first, so the check below proves the download wrote the file.
    ASSERT_EQ(0, kAPI_remove("/data.bin"));
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsDownloadFile(cs("data.bin"), KV_FTPS_FILE_FLASH));
    m = ftp_done(q, FTP_DOWNLOAD);
    EXPECT_EQ(KV_FTPS_RESULT_OK, m.arg1);
    EXPECT_EQ(150000, m.arg2);
    f = kAPI_fopen("/data.bin", "rb");
    ASSERT_NE(nullptr, f);
    std::string back(150000, '\0');
    EXPECT_EQ(150000, kAPI_fread(&back[0], 1, back.size(), f));
    kAPI_fclose(f);
    EXPECT_TRUE(back == content);
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsDownloadFile(cs("missing.bin"), KV_FTPS_FILE_FLASH));
    EXPECT_EQ(KV_FTPS_RESULT_ERROR_REJ_BY_SERVER, ftp_done(q, FTP_DOWNLOAD).arg1);
    // Only the flash file system is accepted as a target here; SD card is refused at call time.
    EXPECT_EQ(KV_FTPS_RESULT_ERROR_INVALID_PARAM, kAPI_FtpsDownloadFile(cs("x"), KV_FTPS_FILE_SDCARD));
    EXPECT_EQ(KV_FTPS_RESULT_ERROR_INVALID_PARAM, kAPI_FtpsDownloadFile(nullptr, KV_FTPS_FILE_FLASH));
    // A name containing CR LF would start a second command line, so it is refused before anything
    // is sent.
    EXPECT_EQ(KV_FTPS_RESULT_ERROR_INVALID_PARAM, kAPI_FtpsDeleteFile(cs("a\r\nDELE b")));

    // The transfer type, reported as a message.
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsGetTransferType());
    // The transfer type set earlier ("I") is reported as a character in arg2.
    EXPECT_EQ('I', ftp_done(q, FTP_TYPE).arg2);
    EXPECT_EQ(KV_FTPS_RESULT_ERROR_INVALID_PARAM, kAPI_FtpsTransferType(cs("X")));

    // Delete, leave, remove the directory, log out.
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsDeleteFile(cs("data.bin")));
    EXPECT_EQ(KV_FTPS_RESULT_OK, ftp_done(q, FTP_DELETE).arg1);
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsChangeDirectory(cs("/")));
    EXPECT_EQ("/", take_text(ftp_done(q, FTP_CD)));
    // The directory must be left and emptied before RMDIR; the test then checks it is gone from
    // the server root.
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsDeleteDirectory(cs("up")));
    EXPECT_EQ(KV_FTPS_RESULT_OK, ftp_done(q, FTP_RMDIR).arg1);
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsLogout());
    EXPECT_EQ(KV_FTPS_RESULT_OK, ftp_done(q, FTP_LOGOUT).arg1);
    // After logout the session is a state error again until the next login.
    EXPECT_EQ(KV_FTPS_RESULT_STATE_ERROR, kAPI_FtpsList(cs("")));
    kAPI_FtpsDeInit(KV_FTPS_USB);
}

TEST(SimWeb, FtpSession) {
    // A per-process root that is emptied on each run, so files left by an earlier run cannot
    // affect the listing or sizes.
    g_ftp_root = testing::TempDir() + "ftproot" + std::to_string(getpid());
    ASSERT_EQ(0, std::system(("rm -rf " + g_ftp_root + " && mkdir -p " + g_ftp_root).c_str()));
    Server ftp({"ftp", g_ftp_root});
    ASSERT_NE(0, ftp.port());
    g_port = ftp.port();
    g_tls_mode = 0;
    EXPECT_EQ(0, run(ftp_app));
    EXPECT_FALSE(std::ifstream(g_ftp_root + "/up").good());  // removed again
}

// A coverage outage in the middle of a download: the network error, and the
// session is gone (logged out).
void ftp_outage_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    kMsgQRef q = new_queue();
    kAPI_FtpsInit(KV_FTPS_USB, q);
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsLogin(login_msg("pass")));
    ASSERT_EQ(KV_FTPS_RESULT_OK, ftp_done(q, FTP_LOGIN).arg1);
    // 1 << 20 is 1048576 bytes, more than the 500000-byte file. The limit therefore cannot end the
    // download; only the outage at 2 s ends it, while the --slow server is still sending.
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsDownloadFileToBuffer(cs("big.bin"), 1 << 20));
    EXPECT_EQ(KV_FTPS_RESULT_NETWORK_ERROR, ftp_done(q, FTP_DOWNLOAD_BUFFER).arg1);
    // A network error also ends the login, so further operations are state errors.
    EXPECT_EQ(KV_FTPS_RESULT_STATE_ERROR, kAPI_FtpsList(cs("")));  // log in again first
    kAPI_FtpsDeInit(KV_FTPS_USB);
}

TEST(SimWeb, FtpOutageBreaksTransfer) {
    g_ftp_root = testing::TempDir() + "ftpslow" + std::to_string(getpid());
    ASSERT_EQ(0, std::system(("rm -rf " + g_ftp_root + " && mkdir -p " + g_ftp_root).c_str()));
    std::ofstream(g_ftp_root + "/big.bin") << pattern(500000);
    Server ftp({"ftp", g_ftp_root, "--slow"});
    g_port = ftp.port();
    const std::string script = write_temp("ftp_outage.net", "at 0s registered\nat 2s coverage lost\n");
    EXPECT_EQ(0, run(ftp_outage_app, {"--network-script", script}));
}

// Explicit FTPS (AUTH TLS) on the control connection, the server checked
// against the context's CA.  (Data connections over TLS are left out: the
// test server, pyftpdlib 1.5.7, drops them whoever the client is.)
int g_ftps_login = 0;

void ftps_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    kMsgQRef q = new_queue();
    kAPI_FtpsInit(KV_FTPS_USB, q);
    ASSERT_EQ(0, kAPI_SslSetContextIdMsg(cs("cacert"), 1, cs(g_ca_pem)));
    ASSERT_EQ(0, kAPI_SslSetContextIdMsg(cs("seclevel"), 1, cs("1")));
    // Mode 3 and context 10 are refused; mode 1 with context 1 selects explicit TLS on the control
    // connection.
    EXPECT_EQ(KV_FTPS_RESULT_ERROR_INVALID_PARAM, kAPI_FtpsSslConfig(3, 1));
    EXPECT_EQ(KV_FTPS_RESULT_ERROR_INVALID_PARAM, kAPI_FtpsSslConfig(1, 10));
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsSslConfig(1, 1));
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsLogin(login_msg("pass")));
    ASSERT_EQ(g_ftps_login, ftp_done(q, FTP_LOGIN).arg1);
    if (g_ftps_login == KV_FTPS_RESULT_OK) {
        // The TLS mode cannot change while logged in.
        EXPECT_EQ(KV_FTPS_RESULT_STATE_ERROR, kAPI_FtpsSslConfig(0, 0));  // not while logged in
        ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsCreateDirectory(cs("secure")));
        EXPECT_EQ(KV_FTPS_RESULT_OK, ftp_done(q, FTP_MKDIR).arg1);
        ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsChangeDirectory(cs("secure")));
        EXPECT_EQ("/secure", take_text(ftp_done(q, FTP_CD)));
        ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsLogout());
        EXPECT_EQ(KV_FTPS_RESULT_OK, ftp_done(q, FTP_LOGOUT).arg1);
    }
    kAPI_FtpsDeInit(KV_FTPS_USB);
}

TEST(SimWeb, FtpsExplicit) {
    const std::string ca = ca_dir();
    g_ca_pem = read_file(ca + "/ca.pem");
    for (const char *cert : {"server", "stranger"}) {
        SCOPED_TRACE(cert);
        g_ftp_root = testing::TempDir() + "ftpsroot" + std::to_string(getpid());
        ASSERT_EQ(0, std::system(("rm -rf " + g_ftp_root + " && mkdir -p " + g_ftp_root).c_str()));
        Server ftps({"ftp", g_ftp_root, "--cert", ca + "/" + cert + ".pem", "--key", ca + "/" + cert + ".key"});
        ASSERT_NE(0, ftps.port());
        g_port = ftps.port();
        // Only the CA-signed server certificate passes. The stranger fails the login with an SSL
        // alert, so no "secure" directory is created on its server.
        const bool good = std::string(cert) == "server";
        g_ftps_login = good ? KV_FTPS_RESULT_OK : KV_FTPS_RESULT_SSL_ALERT;
        EXPECT_EQ(0, run(ftps_app));
        EXPECT_EQ(good, std::ifstream(g_ftp_root + "/secure").good());
    }
}

}  // namespace
