// Real servers for the internet services' tests (inet_servers.h).
#include "inet_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#ifndef KAVRON_TESTCA
#error "KAVRON_TESTCA names testca.py"
#endif

namespace inettest {
namespace {

std::mutex g_mu;

// Runs argv in a child whose standard output and error both go to `out`, truncated first, and
// whose standard input is /dev/null. The argument array is built before fork so the child only
// opens, duplicates and execs. If exec fails the child exits with 127, so the caller sees an ended
// process and not a second copy of the test.
pid_t spawn(const std::vector<std::string> &argv, const std::string &out) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        if (null >= 0) dup2(null, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Polls without blocking every 10 ms until `ms` has passed. A waitpid error, such as a pid that is
// no longer a child, counts as ended, so callers never wait on a pid that cannot be reaped.
bool wait_pid(pid_t pid, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || r < 0) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::string work_dir() {
    // The lock guards the static name, so concurrent first calls make only one directory.
    std::lock_guard<std::mutex> lk(g_mu);
    static std::string dir;
    if (dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the trailing XXXXXX in
        // place, hence the writable &t[0].
        std::string t = (tmp && *tmp ? tmp : "/tmp") + std::string("/kavron-inet-XXXXXX");
        // On failure `dir` stays empty and the next call tries again.
        if (mkdtemp(&t[0])) dir = t;
    }
    return dir;
}

std::string ca_file(const std::string &name) {
    static std::once_flag once;
    static bool made = false;
    const std::string dir = work_dir() + "/ca";
    // The script runs once per program; when it fails, `made` stays false and every later call
    // returns an empty name without running it again.
    std::call_once(once, [&] {
        const std::string cmd = "/usr/bin/python3 " KAVRON_TESTCA " " + dir;
        made = std::system(cmd.c_str()) == 0;
        if (!made) std::fprintf(stderr, "cannot make the test CA: %s\n", cmd.c_str());
    });
    return made ? dir + "/" + name : std::string();
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::uint16_t free_port() {
    // Binding port 0 lets the kernel choose a port, and getsockname reads it back. The socket is
    // closed at once, so the port is free only as of this call. The result is 0 when bind or
    // getsockname fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool wait_port(std::uint16_t port, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        // Each try uses a fresh socket and closes it straight away; a connect that succeeds only
        // proves a listener exists. Failed tries are repeated every 20 ms.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Process::Process(std::vector<std::string> argv) {
    // The counter gives each Process its own log file: process-1.log, process-2.log and so on.
    static std::atomic<int> n{0};
    log_ = work_dir() + "/process-" + std::to_string(++n) + ".log";
    pid_ = spawn(argv, log_);
}

Process::~Process() { stop(); }

std::string Process::output() const { return read_text(log_); }

bool Process::wait_exit(int ms) {
    if (pid_ <= 0) return true;
    if (!wait_pid(pid_, ms)) return false;
    // Cleared once reaped, so stop() and the destructor do not signal a pid that may since have
    // been reused.
    pid_ = -1;
    return true;
}

void Process::stop() {
    if (pid_ <= 0) return;
    // SIGTERM gets 5 s, then SIGKILL another 5 s. pid_ is cleared either way.
    kill(pid_, SIGTERM);
    if (!wait_pid(pid_, 5000)) {
        kill(pid_, SIGKILL);
        wait_pid(pid_, 5000);
    }
    pid_ = -1;
}

Broker::Broker(const BrokerOptions &o) {
    static std::atomic<int> n{0};
    port_ = free_port();
    const std::string conf = work_dir() + "/broker-" + std::to_string(++n) + ".conf";
    {
        std::ofstream f(conf);
        f << "per_listener_settings false\n"
          << "allow_anonymous " << (o.password_file.empty() ? "true" : "false") << "\n"
          << "persistence false\n"
          << (o.log ? "log_dest file " + conf + ".log\nlog_type all\n" : std::string("log_type none\n")) << "listener "
          << port_ << " 127.0.0.1\n";
        // Started as root, the broker would become the user `mosquitto`, who
        // cannot read this test's private directory.
        if (geteuid() == 0) f << "user root\n";
        if (!o.password_file.empty()) f << "password_file " << o.password_file << "\n";
        if (o.tls) {
            f << "cafile " << ca_file("ca.pem") << "\ncertfile " << ca_file(o.certificate + ".pem") << "\nkeyfile "
              << ca_file(o.certificate + ".key") << "\n";
            if (o.require_certificate) f << "require_certificate true\n";
        }
    }
    // Set even when logging is off; log() then holds only the process output.
    log_ = conf + ".log";
    process_ = new Process({"mosquitto", "-c", conf});
    // False when nothing accepts on the port within 10 s; tests check ready() before use.
    ready_ = wait_port(port_, 10000);
}

// Deleting the Process stops the broker (SIGTERM, then SIGKILL).
Broker::~Broker() { delete process_; }

std::string Broker::log() const { return read_text(log_) + (process_ ? process_->output() : std::string()); }

bool Broker::wait_log(const std::string &text, int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        // Each try rereads the whole log file and process output.
        if (log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string run_capture(const std::vector<std::string> &argv, int ms) {
    Process p(argv);
    // Output is read after the program ends or is stopped, so a killed program still returns what
    // it wrote.
    if (!p.wait_exit(ms)) p.stop();
    return p.output();
}

}  // namespace inettest
