#include "Board/world/world.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace board {
namespace {

int open_memory(const std::string &path, size_t size, uint8_t fill, const char *name) {
    int fd;
    bool fresh = true;
    if (path.empty()) {
        fd = memfd_create(name, MFD_CLOEXEC);
    } else {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct stat st{};
        if (fd >= 0 && fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == size) fresh = false;
    }
    if (fd < 0) {
        fprintf(stderr, "board: cannot open %s memory %s: %s\n", name, path.c_str(), strerror(errno));
        abort();
    }
    if (fresh) {
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) abort();
        if (fill) {
            void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            memset(p, fill, size);
            munmap(p, size);
        }
    }
    return fd;
}

void *map(int fd, size_t size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) abort();
    return p;
}

constexpr int kDirPin[4] = {10, -1, 11, -1};  // PA10, PA11

}  // namespace

World::World(const WorldOptions &options) : options_(options), rng_(options.seed * 0x9E3779B97F4A7C15ull + 1) {
    control_fd_ = open_memory("", sizeof(Control), 0, "tessel-control");
    sram_fd_ = open_memory(options_.sram_file, kSramSize, 0, "tessel-sram");
    flash_fd_ = open_memory(options_.flash_file, kFlashSize, 0xFF, "tessel-flash");
    control_ = static_cast<Control *>(map(control_fd_, sizeof(Control)));
    sram_ = static_cast<uint8_t *>(map(sram_fd_, kSramSize));
    flash_ = static_cast<uint8_t *>(map(flash_fd_, kFlashSize));
    control_->magic = kControlMagic;
    control_->version = kControlVersion;
    control_->config = options_.config;
    memset(control_->mcu_flash, 0xFF, sizeof control_->mcu_flash);
    set_launcher_text(options_.launcher_text);
}

World::~World() {
    stop();
    munmap(control_, sizeof(Control));
    munmap(sram_, kSramSize);
    munmap(flash_, kFlashSize);
    close(control_fd_);
    close(sram_fd_);
    close(flash_fd_);
}

void World::set_launcher_text(std::string_view text) {
    uint8_t *p = control_->mcu_flash + kLauncherTextAddr;
    memset(p, 0, 20);
    memcpy(p, text.data(), std::min<size_t>(text.size(), 20));
}

void World::set_next_launcher_flags(uint8_t a, uint8_t b) {
    flags_overridden_ = true;
    next_flag_a_ = a;
    next_flag_b_ = b;
}

void World::launcher_flags(ResetCause cause) {
    uint8_t a = 0, b = 0;
    switch (cause) {
    case ResetCause::PowerOn: a = 1; break;
    case ResetCause::Software: a = 0; break;
    case ResetCause::Pin: a = 3; break;
    case ResetCause::Watchdog: a = 2; b = 2; break;
    }
    if (flags_overridden_) {
        a = next_flag_a_;
        b = next_flag_b_;
        flags_overridden_ = false;
    }
    sram_[kLauncherFlagA] = a;
    sram_[kLauncherFlagB] = b;
}

void World::power_on(bool keep_sram) {
    stop();
    if (!keep_sram) {
        for (uint32_t i = 0; i < kSramSize; i += 8) {  // xorshift64: the same garbage every run
            rng_ ^= rng_ << 13;
            rng_ ^= rng_ >> 7;
            rng_ ^= rng_ << 17;
            memcpy(sram_ + i, &rng_, 8);
        }
    }
    start(ResetCause::PowerOn);
}

void World::power_cycle() { power_on(false); }

void World::reset_pin() {
    stop();
    start(ResetCause::Pin);
}

void World::start(ResetCause cause) {
    restart_pending_ = false;
    launcher_flags(cause);
    control_->config.boot_time_ns = now_;
    for (auto &p : level_) std::fill(std::begin(p), std::end(p), 0);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) abort();
    const int pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        for (int fd : {control_fd_, sram_fd_, flash_fd_, sv[1]}) fcntl(fd, F_SETFD, 0);
        char fds[64];
        snprintf(fds, sizeof fds, "%d,%d,%d,%d", control_fd_, sram_fd_, flash_fd_, sv[1]);
        setenv("TESSEL_UNIT_FDS", fds, 1);
        execl(options_.unit_path.c_str(), options_.unit_path.c_str(), static_cast<char *>(nullptr));
        fprintf(stderr, "board: cannot start %s: %s\n", options_.unit_path.c_str(), strerror(errno));
        _exit(127);
    }
    close(sv[1]);
    sock_ = sv[0];
    pid_ = pid;
    boots_.push_back(Boot{now_, cause});
    if (on_boot) on_boot(boots_.back());
    exchange(kNever);  // its first sync, at the boot's start
}

void World::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (sock_ >= 0) close(sock_);
    pid_ = -1;
    sock_ = -1;
}

// Sends a grant up to horizon (kNever: none, only collect) and takes the
// unit's batches until it waits again or has ended.
void World::exchange(uint64_t horizon) {
    if (pid_ <= 0) return;
    if (horizon != kNever) {
        uint32_t mask = 0;
        for (int u = 0; u < 4; ++u)
            if (!peers_[u].empty()) mask |= kSyncTxUart0 << u;
        std::sort(pending_.begin(), pending_.end(),
                  [](const Injection &a, const Injection &b) { return a.t_ns < b.t_ns; });
        const size_t n = std::min(pending_.size(), kMaxInjectionsPerGrant);
        // What does not fit in one grant goes with the next; stop the unit before it is due.
        if (n < pending_.size()) horizon = std::min(horizon, std::max(pending_[n].t_ns, now_ + 1));
        GrantHeader h{horizon, mask, static_cast<uint32_t>(n)};
        std::vector<uint8_t> msg(sizeof h + n * sizeof(Injection));
        memcpy(msg.data(), &h, sizeof h);
        if (n) memcpy(msg.data() + sizeof h, pending_.data(), n * sizeof(Injection));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
        if (::send(sock_, msg.data(), msg.size(), MSG_NOSIGNAL) < 0) {
            crashed_ = true;
            crash_reason_ = "unit closed its link";
        }
    }
    static std::vector<uint8_t> buf(sizeof(BatchHeader) + kMaxEventsPerBatch * sizeof(Event));
    for (;;) {
        const ssize_t n = recv(sock_, buf.data(), buf.size(), 0);
        if (n < static_cast<ssize_t>(sizeof(BatchHeader))) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            close(sock_);
            sock_ = -1;
            if (!restart_pending_) {
                crashed_ = true;
                char why[96];
                if (WIFSIGNALED(status))
                    snprintf(why, sizeof why, "unit killed by signal %d at %llu ns", WTERMSIG(status),
                             static_cast<unsigned long long>(now_));
                else
                    snprintf(why, sizeof why, "unit exited with %d at %llu ns", WEXITSTATUS(status),
                             static_cast<unsigned long long>(now_));
                crash_reason_ = why;
                fprintf(stderr, "board: %s\n", why);
            }
            return;
        }
        BatchHeader h;
        memcpy(&h, buf.data(), sizeof h);
        for (uint32_t i = 0; i < h.event_count; ++i) {
            Event e;
            memcpy(&e, buf.data() + sizeof h + i * sizeof(Event), sizeof e);
            handle(e);
        }
        if (h.final) {
            if (restart_pending_) {  // the unit ends after a reset; reap it
                int status = 0;
                waitpid(pid_, &status, 0);
                pid_ = -1;
                close(sock_);
                sock_ = -1;
            }
            return;
        }
    }
}

bool World::dir_high(int uart) const {
    const int pin = kDirPin[uart];
    return pin < 0 || level_[0][pin] != 0;
}

void World::handle(const Event &e) {
    switch (e.kind) {
    case EventKind::Sync: now_ = std::max(now_, e.t_ns); break;
    case EventKind::TxByte: {
        const int u = e.unit & 3;
        now_ = std::max(now_, e.t_end_ns);
        const int pin = kDirPin[u];
        // On RS-485 a byte reaches the wire only if the driver was on throughout.
        if (pin >= 0 && (!dir_high(u) || level_since_[0][pin] > e.t_ns)) {
            ++lost_dir_[u];
            break;
        }
        WireByte b{e.t_ns, e.t_end_ns, e.value, e.a};
        tx_[u].push_back(b);
        if (on_unit_byte) on_unit_byte(u, b);
        for (Peer *p : std::vector<Peer *>(peers_[u])) p->on_unit_byte(*this, u, b);
        break;
    }
    case EventKind::Pin: {
        const int port = e.unit & 1, pin = e.a & 31;
        level_[port][pin] = e.b;
        level_since_[port][pin] = e.t_ns;
        pins_.push_back(PinChange{e.t_ns, static_cast<uint8_t>(port), static_cast<uint8_t>(pin), e.b,
                                  static_cast<uint8_t>(e.value)});
        break;
    }
    case EventKind::Baud: baud_[e.unit & 3] = e.value; break;
    case EventKind::Reset:
        now_ = std::max(now_, e.t_ns);
        restart_pending_ = true;
        restart_cause_ = static_cast<ResetKind>(e.a) == ResetKind::Watchdog ? ResetCause::Watchdog
                                                                             : ResetCause::Software;
        break;
    case EventKind::Halted: break;
    }
}

void World::run_for(uint64_t ns) {
    const uint64_t target = now_ + ns;
    while (now_ < target && !crashed_) {
        if (pid_ <= 0) {
            if (!restart_pending_) {
                now_ = target;
                break;
            }
            start(restart_cause_);
            continue;
        }
        exchange(target);
    }
}

bool World::run_until(const std::function<bool()> &done, uint64_t max_ns) {
    const uint64_t limit = now_ + max_ns;
    while (!done()) {
        if (now_ >= limit || crashed_) return false;
        run_for(std::min<uint64_t>(kMs, limit - now_));
    }
    return true;
}

void World::attach(int uart, Peer *peer) { peers_[uart & 3].push_back(peer); }

void World::detach(int uart, Peer *peer) {
    auto &v = peers_[uart & 3];
    v.erase(std::remove(v.begin(), v.end(), peer), v.end());
}

void World::send(int uart, const uint8_t *data, size_t len, uint32_t baud, uint64_t start_ns) {
    uint64_t t = std::max(start_ns, now_);
    const uint64_t char_ns = 10ull * kSec / baud;
    for (size_t i = 0; i < len; ++i) {
        t += char_ns;
        Injection in{};
        in.kind = InjectKind::RxByte;
        in.t_ns = t;
        in.unit = static_cast<uint8_t>(uart);
        in.a = data[i];
        in.value = baud;
        pending_.push_back(in);
    }
}

std::vector<Frame> World::unit_frames(int uart, uint64_t gap_ns) const {
    std::vector<Frame> out;
    for (const WireByte &b : tx_[uart & 3]) {
        if (out.empty() || b.t_start > out.back().t_end + gap_ns || b.baud != out.back().baud)
            out.push_back(Frame{b.t_start, b.t_end, b.baud, {}});
        out.back().bytes.push_back(b.byte);
        out.back().t_end = b.t_end;
    }
    return out;
}

std::string World::unit_text(int uart) const {
    std::string s;
    for (const WireByte &b : tx_[uart & 3]) s.push_back(static_cast<char>(b.byte));
    return s;
}

void World::drive_pin(uint8_t port, uint8_t pin, uint8_t level, uint64_t at_ns) {
    Injection in{};
    in.kind = InjectKind::PinDrive;
    in.t_ns = std::max(at_ns, now_);
    in.unit = port;
    in.a = pin;
    in.b = level;
    pending_.push_back(in);
}

bool World::pin_level(uint8_t port, uint8_t pin) const { return level_[port & 1][pin & 31] != 0; }

void World::inject_hard_fault(uint64_t at_ns) {
    Injection in{};
    in.kind = InjectKind::HardFault;
    in.t_ns = std::max(at_ns, now_);
    pending_.push_back(in);
}

}  // namespace board
