// Real servers for the internet services' tests, from Debian's packages
// (openssl s_server, mosquitto), started and stopped by the test, with the
// test CA (testca.py) made once per test program.  Neutral header: std
// types only, so that tests of the simulated application can use it.
#ifndef KAVRON_SIM_TEST_INET_SERVERS_H
#define KAVRON_SIM_TEST_INET_SERVERS_H

#include <cstdint>
#include <string>
#include <vector>

namespace inettest {

// The test CA's files by name ("ca.pem", "server.key"...: testca.py's list),
// made at the first call; empty with the reason on standard error when
// they cannot be made.
std::string ca_file(const std::string &name);
std::string read_text(const std::string &path);
// A directory of this test program's own (made at the first call).
std::string work_dir();

// A loopback TCP port free at the time of the call.
std::uint16_t free_port();
// Whether something accepts connections on 127.0.0.1:port, within `ms`.
bool wait_port(std::uint16_t port, int ms);

// A program run in the background, its standard output and error in one
// file; stopped (SIGTERM, then SIGKILL) when the object goes.
class Process {
public:
    explicit Process(std::vector<std::string> argv);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    bool started() const { return pid_ > 0; }
    // Everything it has written so far.
    std::string output() const;
    // Waits up to `ms` for it to end by itself; true when it did.
    bool wait_exit(int ms);
    void stop();

private:
    int pid_ = -1;
    std::string log_;
};

// A mosquitto broker on a free loopback port, configured by a file the test
// writes: anonymous clients (or a password file), plain or TLS with the test
// CA's server certificate (and client certificates required).  The
// benchmarks start theirs here too, without its log.
struct BrokerOptions {
    bool tls = false;
    bool require_certificate = false;
    std::string certificate = "server";  // the test CA's certificate and key it serves TLS with
    std::string password_file;           // empty: anonymous clients allowed
    bool log = true;                     // false: the broker logs nothing (log() has its output only)
};
class Broker {
public:
    explicit Broker(const BrokerOptions &o = BrokerOptions());
    std::uint16_t port() const { return port_; }
    bool ready() const { return ready_; }
    // Its log, and what it wrote on its standard output and error.
    std::string log() const;
    // Waits up to `ms` for `text` to show in the broker's log.
    bool wait_log(const std::string &text, int ms) const;

private:
    std::uint16_t port_ = 0;
    bool ready_ = false;
    Process *process_ = nullptr;
    std::string log_;

public:
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;
};

// Runs a program to its end (at most `ms`, then kills it); its standard output.
std::string run_capture(const std::vector<std::string> &argv, int ms);

}  // namespace inettest

#endif
