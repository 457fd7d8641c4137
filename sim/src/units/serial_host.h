// The outside end of a simulated serial port (neutral header: std types only).
//
//   "pty"       a pseudo-terminal in raw mode; its path is in describe()
//   "tcp:PORT"  a listening socket on 127.0.0.1 (PORT 0: any free port),
//               one client at a time: a second client is closed at once
//   "stdio"     the simulator's standard input and output
//
// or, with open_script(), to a script of the simulator's own (serial_script.h):
// no host party and no reader thread; feed() puts the script's bytes in the
// buffer at their simulated time, and what the application writes goes
// nowhere (the caller records it) and is not counted as dropped.
//
// A reader thread moves received bytes into a buffer (at most kBufferSize;
// when it is full the port stops reading, so a TCP client is slowed down
// instead of losing bytes) and calls the `received` hook; the hooks run on
// that host thread, so they may only hand the news on (the frame's post).
//
// Writing never waits for the outside party, as a UART without flow
// control: what it does not take at once (a terminal program that does not
// read, a TCP client that does not read, nobody there) is dropped and
// counted.
#ifndef KAVRON_SIM_SERIAL_HOST_H
#define KAVRON_SIM_SERIAL_HOST_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kavron::sim {

class SerialLink {
public:
    static constexpr std::size_t kBufferSize = 65536;
    struct Hooks {
        std::function<void()> received;                 // new bytes are buffered
        std::function<void(bool)> connected;            // an outside party came or went
        std::function<void(const std::string &)> note;  // a line for the simulator's log
    };

    SerialLink() = default;
    ~SerialLink();
    SerialLink(const SerialLink &) = delete;
    SerialLink &operator=(const SerialLink &) = delete;

    // Checks the text of an attachment without opening anything.
    static bool valid_attachment(const std::string &attachment, std::string &error);
    bool open(const std::string &attachment, Hooks hooks, std::string &error);
    // The port's far side is a script: feed() brings its bytes.
    void open_script(Hooks hooks);
    // A script's bytes arrive (platform context): buffered, whatever the
    // buffer holds already, and announced through the `received` hook.
    void feed(const std::string &bytes);
    void close();
    // A restart of the program as a new image of itself: hand_over stops the
    // reader and leaves the host descriptors open across exec, returning the
    // text that take_over (in the new image) continues from: the same
    // terminal, listener and client, the bytes not read yet.
    std::string hand_over();
    bool take_over(const std::string &text, Hooks hooks, std::string &error);
    bool is_open() const { return kind_ != Kind::None; }

    // Sends to the outside party what it takes at once, never waiting; the
    // rest is dropped (and counted in dropped()).  Returns n.
    std::size_t write(const void *data, std::size_t n);
    // Bytes written since open() that the outside party did not take.
    std::uint64_t dropped();
    // Takes up to n buffered bytes.
    std::size_t read(void *data, std::size_t n);
    std::size_t available();
    bool connected();
    std::string describe() const { return description_; }
    std::uint16_t tcp_port() const { return tcp_port_; }

private:
    enum class Kind { None, Pty, Tcp, Stdio, Script };
    void run();
    void set_peer(int fd);
    void wake();

    Kind kind_ = Kind::None;
    Hooks hooks_;
    std::string description_;
    std::uint16_t tcp_port_ = 0;
    int listen_fd_ = -1;  // tcp
    int in_fd_ = -1;      // where bytes come from (-1: no party)
    int out_fd_ = -1;     // where bytes go
    int keep_fd_ = -1;    // pty: the terminal side, held open
    int wake_[2] = {-1, -1};
    bool stopping_ = false;
    std::mutex mutex_;  // guards the buffer, the peer descriptors and stopping_
    std::deque<unsigned char> buffer_;
    std::uint64_t dropped_ = 0;
    std::thread reader_;
};

// The file of --uart-record and --usb-record: what the application wrote,
// one write a line (serial_record_line), each line written whole so that a
// run that is killed leaves whole lines.
class SerialRecord {
public:
    SerialRecord() = default;
    ~SerialRecord();
    SerialRecord(const SerialRecord &) = delete;
    SerialRecord &operator=(const SerialRecord &) = delete;

    // A new record (the file emptied) or, for a run that goes on in a new
    // image of the program, the same one continued.  false: `error` says why.
    bool open(const std::string &path, bool continue_it, std::string &error);
    // false: the file did not take the whole line (`error` says why).
    bool write(std::uint64_t ms, const void *data, std::size_t n, std::string &error);
    void close();
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace kavron::sim

#endif
