// A child process for the tests that run a program in wall-clock time
// (tessel with real sockets, a real peer): its standard input kept open and
// its output collected until a condition holds or a time runs out; the
// wall clock; a UDP socket of the test on loopback.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace test_child {

inline double wall_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A child process with its standard input kept open and its output collected.
class Child {
public:
    Child(const std::string &path, const std::vector<std::string> &args) {
        int o[2], in[2];
        if (pipe(o) != 0 || pipe(in) != 0) abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(o[1], 1);
            dup2(o[1], 2);
            for (int fd : {in[0], in[1], o[0], o[1]}) close(fd);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(path.c_str()));
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(o[1]);
        in_fd_ = in[1];
        out_fd_ = o[0];
    }
    ~Child() {
        stop();
        close(in_fd_);
        close(out_fd_);
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool running() {
        if (pid_ <= 0) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            exit_code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return false;
        }
        return true;
    }
    // The exit status once running() said the program ended (a signal: 128 +
    // its number), -1 before.
    int exit_code() const { return exit_code_; }
    void write_bytes(const std::vector<uint8_t> &b) {
        if (write(in_fd_, b.data(), b.size()) != static_cast<ssize_t>(b.size())) ADD_FAILURE() << "stdin";
    }
    // Collects output until pred holds or timeout_s pass.
    bool collect(const std::function<bool()> &pred, double timeout_s) {
        const double limit = wall_s() + timeout_s;
        while (!pred()) {
            const double left = limit - wall_s();
            if (left <= 0) return false;
            struct pollfd p = {out_fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(out_fd_, buf, sizeof buf);
            if (n <= 0) return pred();
            out.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    bool saw(const std::string &s, size_t from = 0) const { return out.find(s, from) != std::string::npos; }

    std::string out;

private:
    pid_t pid_ = -1;
    int in_fd_ = -1, out_fd_ = -1;
    int exit_code_ = -1;
};

// A fresh directory under /tmp, removed with all it holds when it goes out
// of scope: also when a failed assertion ends the test early.
class TempDir {
public:
    explicit TempDir(const std::string &prefix) {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A whole file as text ("" when it cannot be read).
inline std::string read_text(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs a program to its end (killed after timeout_s): its exit status and
// everything it printed on stdout and stderr.
struct Ran {
    int code = -1;
    std::string out;
};
inline Ran run_to_end(const std::string &path, const std::vector<std::string> &args, double timeout_s = 10) {
    Child c(path, args);
    const double limit = wall_s() + timeout_s;
    while (c.running() && wall_s() < limit) c.collect([] { return false; }, 0.02);
    c.collect([] { return false; }, 0.05);
    return Ran{c.exit_code(), c.out};
}


// A UDP socket of the test on 127.0.0.1 at a port of the system's choice.
struct UdpSocket {
    UdpSocket() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000001);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            abort();
        port = ntohs(a.sin_port);
    }
    ~UdpSocket() { close(fd); }
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
    bool take(std::vector<uint8_t> &data, sockaddr_in &from) {
        uint8_t buf[2048];
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) return false;
        data.assign(buf, buf + n);
        return true;
    }
    void send(const std::vector<uint8_t> &data, const sockaddr_in &to) {
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
    int fd;
    uint16_t port;
};

}  // namespace test_child
