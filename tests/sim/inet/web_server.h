// A server of web_servers.py (HTTP, FTP, SNTP on the loopback address) from
// its start to the end of the object: the script prints the port it listens
// on, and ends when its standard input closes.  Header only, std and POSIX
// types, so that any simulator test can start one.
#ifndef KAVRON_SIM_TEST_WEB_SERVER_H
#define KAVRON_SIM_TEST_WEB_SERVER_H

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace inettest {

class WebServer {
public:
    // `dir`: the directory of web_servers.py; `args`: what it serves
    // ({"http"}, {"ftp", ROOT}...).
    WebServer(const std::string &dir, std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        std::vector<std::string> all{"/usr/bin/python3", dir + "/web_servers.py"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        std::string line;
        char ch;
        while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
        close(out[0]);
        if (line.compare(0, 5, "PORT ") == 0) port_ = std::atoi(line.c_str() + 5);
    }
    ~WebServer() {
        if (stdin_ >= 0) close(stdin_);  // the server ends when its input closes
        if (pid_ > 0) {
            for (int i = 0; i < 100; ++i) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
                usleep(20000);
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

}  // namespace inettest

#endif
