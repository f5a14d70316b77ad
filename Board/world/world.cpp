/*
 * Runs the unit's firmware as a child process and simulates what surrounds it: power, resets, the
 * launcher, the wires and the network. The two sides share mapped memories and a socket.
 * exchange() grants simulated time up to a horizon together with injections, then takes back
 * batches of events, which handle() and unit_datagram() turn into logs and calls to peers.
 * Requests from tests and peers wait in pending_ and move to inflight_ once granted; carry_over()
 * sorts out what an ended boot left there. Runs loop over step(), which grants time, starts the
 * next boot, or lets time pass without firmware.
 */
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

#include "Board/world/pcap.h"

namespace board {
namespace {

// An empty path gives an anonymous memory that dies with its last user. A named file keeps its
// contents between worlds, but only if its size is exactly right; with another size it is emptied
// and filled anew.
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
        // Cutting to zero first drops old contents, so that the file grown again reads as zeros;
        // only a non-zero fill then has to be written.
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) abort();
        if (fill) {
            void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            memset(p, fill, size);
            munmap(p, size);
        }
    }
    return fd;
}

// The mapping is shared, so the unit process and the world see each other's writes at once.
void *map(int fd, size_t size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) abort();
    return p;
}

// Numbers past the table give "an", so that the failure text still reads as a sentence: "an
// interrupt stays asserted".
const char *irq_name(uint8_t n) {
    static const char *const names[] = {"SysTick", "TMR0", "UART0", "UART1", "UART2", "UART3", "ETH"};
    return n < sizeof names / sizeof names[0] ? names[n] : "an";
}

}  // namespace

bool hear_at(const WireByte &b, uint32_t listener_baud, uint8_t &heard) {
    // A garbled byte already holds its garbage, which the listener gets with a framing error
    // whatever its baud rate.
    if (b.garbled) {
        heard = b.byte;
        return false;
    }
    return receive_at(b.byte, b.baud, listener_baud, heard);
}

// The + 1 gives seed 0 a non-zero generator state; xorshift would stay at zero for good if it
// started there.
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
    // 2 marks a pin that no outside circuit drives; 0 and 1 are driven levels.
    memset(outside_, 2, sizeof outside_);
    net().default_lease();
}

void (*World::on_crashed)(const World &w) = nullptr;

World::~World() {
    // The hook runs before stop() and the unmapping, so it can still read the memories of the
    // crashed world.
    if (crashed_ && on_crashed) on_crashed(*this);
    stop();
    munmap(control_, sizeof(Control));
    munmap(sram_, kSramSize);
    munmap(flash_, kFlashSize);
    close(control_fd_);
    close(sram_fd_);
    close(flash_fd_);
}

// The field is 20 bytes: a shorter text is padded with zeros, and one of 20 or more fills it with
// no zero at its end.
void World::set_launcher_text(std::string_view text) {
    uint8_t *p = control_->mcu_flash + kLauncherTextAddr;
    memset(p, 0, 20);
    memcpy(p, text.data(), std::min<size_t>(text.size(), 20));
}

// Good for one firmware start: launcher_flags() uses the pair in place of the cause's own and
// drops it. A boot that stays in the launcher's boot mode does not use it up.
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

namespace {

// CRC-16 as Modbus RTU has it: start value 0xFFFF, the reflected polynomial 0xA001, no final
// inversion. The ASCII digits "123456789" give 0x4B37.
uint16_t modbus_crc(const uint8_t *p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>(crc >> 1 ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// The top byte is widened before its shift, since shifting it as an int could run into the sign
// bit.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// The 512-byte header holds its own CRC in bytes 0 and 1, low byte first, over the other 510;
// start and end (exclusive) at 31 and 35; the length of the CRC table in bytes at 39; and from 41
// one CRC per 2048-byte chunk, high byte first. The image lies in the flash at the offset equal to
// its start address.
bool launcher_image_ok(const uint8_t *flash) {
    constexpr uint32_t kStart = 0x5000, kEnd = 0x3E800, kChunk = 2048;
    const uint8_t *h = flash;
    if (modbus_crc(h + 2, 510) != (h[0] | h[1] << 8)) return false;
    const uint32_t start = le32(h + 31), end = le32(h + 35);
    if (start != kStart || end <= start || end > kEnd) return false;
    // Rounds up: an end of 0x5801 makes 2049 bytes, so 2 chunks and a table of 4 bytes. The last
    // chunk's CRC covers all its 2048 bytes, also those past end.
    const uint32_t chunks = (end - start + kChunk - 1) / kChunk;
    if (static_cast<uint32_t>(h[39] | h[40] << 8) != 2 * chunks || 41 + 2 * chunks > 512) return false;
    for (uint32_t k = 0; k < chunks; ++k) {
        const uint16_t crc = modbus_crc(flash + start + k * kChunk, kChunk);
        if (h[41 + 2 * k] != (crc >> 8) || h[42 + 2 * k] != (crc & 0xFF)) return false;
    }
    return true;
}

// The launcher installs a flagged image into the microcontroller's flash; the
// unit process stays the same program, so the install is recorded.
void World::launcher_install() {
    if (flash_[2] != 0x66) return;
    // The check and the header copy come before the flag is rewritten, because byte 2 lies under
    // the header's CRC. An image that fails the check is recorded too, with a false result.
    installs_.push_back(Install{now_, launcher_image_ok(flash_), std::vector<uint8_t>(flash_, flash_ + 512), le32(flash_ + 35)});
    flash_[2] = 0x44;
}

void World::power_on(bool keep_sram) {
    stop();
    // The unit must be stopped by now, and the flash is torn before start() lets the launcher look
    // at it. An operation counts as cut only if now_ is before its busy end.
    nor_power_loss(*control_, flash_, now_, options_.nor_tear);
    if (!keep_sram) {
        // The generator runs on from one power-up to the next, so each fills the memory from a new
        // state, yet the whole sequence repeats with the seed.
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

// Unlike a power loss, this leaves both the SRAM and a running flash operation alone.
void World::reset_pin() {
    stop();
    start(ResetCause::Pin);
}

// The launcher's look at the hand-off word: it stays in its boot mode after
// a software reset with the word set, and leaves the word for as long as it
// stays; whenever it starts the firmware it clears a word it finds set.
bool World::launcher_stays(ResetCause cause) {
    const uint16_t word = static_cast<uint16_t>(sram_[kLauncherHandOff] | sram_[kLauncherHandOff + 1] << 8);
    if (word != kLauncherBootMode) return false;
    if (cause == ResetCause::Software) return true;
    sram_[kLauncherHandOff] = sram_[kLauncherHandOff + 1] = 0;
    return false;
}

// Prepares the memories and the pins as the new boot finds them, then starts the process. The
// launcher's part comes first because it changes SRAM and flash that on_boot and the firmware will
// see. No unit process may be running when this is called.
void World::start(ResetCause cause) {
    restart_pending_ = false;
    boot_mode_ = launcher_stays(cause);
    if (!boot_mode_) {
        launcher_flags(cause);
        launcher_install();
    }
    control_->config.boot_time_ns = now_;
    for (auto &p : level_) std::fill(std::begin(p), std::end(p), 0);
    for (auto &p : mode_) std::fill(std::begin(p), std::end(p), 0);
    dir_lines_.reset(now_);
    // Outside circuits keep driving their pins through a reset of the unit:
    // the new boot starts with them.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Injection &a, const Injection &b) { return a.t_ns < b.t_ns; });
    std::vector<Injection> later;
    for (const Injection &i : pending_) {
        // A drive already due only updates the pin's held level; thanks to the sort the latest one
        // wins. All else waits in later.
        if (i.kind == InjectKind::PinDrive && i.t_ns <= now_) outside_[i.unit & 1][i.a & 31] = i.b;
        else later.push_back(i);
    }
    pending_.clear();
    // Each held level is posted again at now_, ahead of the rest, so that the fresh process learns
    // of it. If the launcher stays in its boot mode, these drives remain queued and the next
    // start() folds them in again.
    for (uint8_t port = 0; port < 2; ++port)
        for (uint8_t pin = 0; pin < 32; ++pin)
            if (outside_[port][pin] != 2) {
                Injection in{};
                in.kind = InjectKind::PinDrive;
                in.t_ns = now_;
                in.unit = port;
                in.a = pin;
                in.b = outside_[port][pin];
                pending_.push_back(in);
            }
    pending_.insert(pending_.end(), later.begin(), later.end());
    // The cable holds through resets: the PHY as the last change left it.
    for (const auto &[t, state] : phy_changes_)
        if (t <= now_) control_->net.phy_at_boot = state;
    boots_.push_back(Boot{now_, cause, boot_mode_});
    if (on_boot) on_boot(boots_.back());  // the memories as the boot finds them
    if (boot_mode_) return;               // no firmware until the next reset
    int sv[2];
    // SEQPACKET keeps message boundaries, so one recv() gives one batch, and the end of the unit
    // shows as an empty read.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) abort();
    // Room for a whole batch or grant with its datagrams.
    const int room = 1 << 20;
    for (int fd : sv) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    const int pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        // The descriptors are opened close-on-exec; only these four are let through to the unit,
        // which finds their numbers in the environment variable.
        for (int fd : {control_fd_, sram_fd_, flash_fd_, sv[1]}) fcntl(fd, F_SETFD, 0);
        char fds[64];
        snprintf(fds, sizeof fds, "%d,%d,%d,%d", control_fd_, sram_fd_, flash_fd_, sv[1]);
        setenv("TESSEL_UNIT_FDS", fds, 1);
        execl(options_.unit_path.c_str(), options_.unit_path.c_str(), static_cast<char *>(nullptr));
        fprintf(stderr, "board: cannot start %s: %s\n", options_.unit_path.c_str(), strerror(errno));
        // _exit() leaves the parent's buffered output and exit handlers alone. exchange() then
        // reports the failed start as an exit with 127.
        _exit(127);
    }
    // With the world's copy of the unit's end still open, recv() would not notice that the process
    // has gone.
    close(sv[1]);
    sock_ = sv[0];
    pid_ = pid;
    exchange(kNever);  // its first sync, at the boot's start
}

// Kills the unit wherever it is; with no process running it does no harm. Waiting for the child
// matters: after it nobody else writes to the shared memories.
void World::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (sock_ >= 0) close(sock_);
    pid_ = -1;
    sock_ = -1;
    carry_over(true);  // the unit waits at a sync at now_: nothing at now_ has happened yet
}

// The boot has ended: what it was granted but had not reached yet still
// happens, for the next boot; the pin drives it reached stay in force.
void World::carry_over(bool at_now_too) {
    std::stable_sort(inflight_.begin(), inflight_.end(),
                     [](const Injection &a, const Injection &b) { return a.t_ns < b.t_ns; });
    // For a stop at now_ = 1000 an injection due at 1000 goes back to pending_; after the unit
    // ended by itself at 1000, it counts as reached. A reached Net injection gives up its record,
    // while one put back keeps it for the next grant.
    for (const Injection &i : inflight_) {
        if (i.t_ns > now_ || (at_now_too && i.t_ns == now_)) pending_.push_back(i);
        else if (i.kind == InjectKind::PinDrive) outside_[i.unit & 1][i.a & 31] = i.b;
        else if (i.kind == InjectKind::Net) net_inputs_.erase(i.value);
    }
    inflight_.clear();
    net_granted_.clear();
}

// Waits for the ended unit process; returns its wait status.
int World::reap() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(sock_);
    sock_ = -1;
    carry_over(false);
    return status;
}

// Sends a grant up to horizon (kNever: none, only collect) and takes the
// unit's batches until it waits again or has ended.
void World::exchange(uint64_t horizon) {
    if (pid_ <= 0) return;
    if (horizon != kNever) {
        uint32_t mask = sync_all_ ? uint32_t{kSyncAll} : 0u;
        // With a peer on a UART each byte sent there becomes a sync, so that the peer can answer
        // before the unit runs on.
        for (int u = 0; u < 4; ++u)
            if (!peers_[u].empty()) mask |= kSyncTxUart0 << u;
        if (log_select_) mask |= kLogSelectEdges;
        ++syncs_;
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const Injection &a, const Injection &b) { return a.t_ns < b.t_ns; });
        if (!routes_.empty()) mask |= kSyncNet;
        size_t n = std::min(pending_.size(), kMaxInjectionsPerGrant);
        std::vector<uint8_t> net_bytes;
        for (size_t k = 0; k < n; ++k) {
            if (pending_[k].kind != InjectKind::Net) continue;
            auto it = net_inputs_.find(pending_[k].value);
            if (it == net_inputs_.end()) {  // never: but every Net injection has its record, in order
                it = net_inputs_.emplace(pending_[k].value, std::vector<uint8_t>(sizeof(NetRecord), 0)).first;
            }
            // A record that would overflow the grant ends it at this injection, even if later ones
            // were small enough: injections must go out in time order.
            if (net_bytes.size() + it->second.size() > kMaxNetBytes) {
                n = k;
                break;
            }
            net_bytes.insert(net_bytes.end(), it->second.begin(), it->second.end());
            net_granted_.emplace_back(pending_[k].t_ns, pending_[k].value);
        }
        // What does not fit in one grant goes with the next; stop the unit before it is due.
        if (n < pending_.size()) horizon = std::min(horizon, std::max(pending_[n].t_ns, now_ + 1));
        // The message is the header, then the injections, then the net records in the order of
        // their injections. If something was left over, the horizon is already shortened: left
        // over at 5000, it is at most 5000; left over at now_ = 1000, it is 1001, so that time
        // still moves on.
        GrantHeader h{horizon, mask, static_cast<uint32_t>(n), static_cast<uint32_t>(net_bytes.size()), 0};
        std::vector<uint8_t> msg(sizeof h + n * sizeof(Injection) + net_bytes.size());
        memcpy(msg.data(), &h, sizeof h);
        if (n) memcpy(msg.data() + sizeof h, pending_.data(), n * sizeof(Injection));
        if (!net_bytes.empty()) memcpy(msg.data() + sizeof h + n * sizeof(Injection), net_bytes.data(), net_bytes.size());
        // Kept until the boot ends, because the unit may stop before it reaches them.
        inflight_.insert(inflight_.end(), pending_.begin(), pending_.begin() + static_cast<long>(n));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
        // A failed send raises no SIGPIPE here. The loop below still runs and reaps the process,
        // and the reason set here is not overwritten.
        if (::send(sock_, msg.data(), msg.size(), MSG_NOSIGNAL) < 0) {
            crashed_ = true;
            crash_reason_ = "unit closed its link";
        }
    }
    // One buffer serves all worlds and is still being read while the callbacks of handle() and
    // unit_datagram() run, so those must not step a world.
    static std::vector<uint8_t> buf(sizeof(BatchHeader) + kMaxEventsPerBatch * sizeof(Event) + kMaxNetBytes);
    for (;;) {
        const ssize_t n = recv(sock_, buf.data(), buf.size(), 0);
        // A read too short for a header means that the unit has ended. After a Reset event that is
        // expected; otherwise it is a crash, described from the wait status.
        if (n < static_cast<ssize_t>(sizeof(BatchHeader))) {
            const int status = reap();
            if (!restart_pending_ && !crashed_) {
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
        const size_t events_end = sizeof h + size_t{h.event_count} * sizeof(Event);
        const size_t net_end = std::min(events_end + h.net_bytes, static_cast<size_t>(n));
        size_t net_at = events_end;
        for (uint32_t i = 0; i < h.event_count && sizeof h + (i + 1) * sizeof(Event) <= static_cast<size_t>(n); ++i) {
            Event e;
            memcpy(&e, buf.data() + sizeof h + i * sizeof(Event), sizeof e);
            // Each Datagram event takes the next record from the area behind the events, so events
            // and records must be walked together. The bounds use the bytes really received, not
            // just the header's counts.
            if (e.kind != EventKind::Datagram) {
                handle(e);
                continue;
            }
            NetRecord r;
            if (net_at + sizeof r > net_end) continue;
            memcpy(&r, buf.data() + net_at, sizeof r);
            net_at += sizeof r;
            if (net_at + r.len > net_end) continue;
            unit_datagram(e, r, buf.data() + net_at);
            net_at += r.len;
        }
        forget_net_before(now_);
        // final marks the batch after which the unit waits for a grant. After a reset it will not
        // take one, so its end is awaited here and step() starts the next boot.
        if (h.final) {
            if (restart_pending_) reap();  // the unit ends after a reset
            return;
        }
    }
}

// Events may carry times behind now_, so time moves only through max() and cannot run backwards.
// Pin changes keep their own stamps and do not move it.
void World::handle(const Event &e) {
    switch (e.kind) {
    case EventKind::Sync: now_ = std::max(now_, e.t_ns); break;
    case EventKind::TxByte: {
        const int u = e.unit & 3;
        now_ = std::max(now_, e.t_end_ns);
        // A byte sent with the direction line wrong is only counted: no log, no peer, and it does
        // not use up an index of the armed faults.
        if (!dir_lines_.reaches_wire(u, e.t_ns)) {
            ++lost_dir_[u];
            break;
        }
        WireByte b{e.t_ns, e.t_end_ns, e.value, e.a};
        b.garbled = unit_faults_[u].pass(b.byte);
        tx_[u].push_back(b);
        if (on_unit_byte) on_unit_byte(u, b);
        // Walks a copy of the list, since a peer may attach or detach peers while it handles the
        // byte.
        for (Peer *p : std::vector<Peer *>(peers_[u])) p->on_unit_byte(*this, u, b);
        break;
    }
    case EventKind::Pin: {
        const int port = e.unit & 1, pin = e.a & 31;
        // Compared before level_ is updated, or no edge would ever show.
        if (port == 0 && pin == 12 && level_[port][pin] != e.b) ++select_edges_;
        level_[port][pin] = e.b;
        mode_[port][pin] = static_cast<uint8_t>(e.value);
        dir_lines_.on_pin(port, pin, e.b != 0, e.t_ns);
        pins_.push_back(PinChange{e.t_ns, static_cast<uint8_t>(port), static_cast<uint8_t>(pin), e.b,
                                  static_cast<uint8_t>(e.value)});
        break;
    }
    case EventKind::PinCount: {
        // Edges the unit counted and did not post: only the level now is known.
        const int port = e.unit & 1, pin = e.a & 31;
        select_edges_ += e.value;
        level_[port][pin] = e.b;
        break;
    }
    case EventKind::Baud: baud_[e.unit & 3] = e.value; break;
    case EventKind::Datagram: break;  // taken with its record by exchange()
    case EventKind::Failure: {
        crashed_ = true;
        char why[128];
        snprintf(why, sizeof why, "%s interrupt stays asserted though its handler ran, at %llu ns",
                 irq_name(e.b), static_cast<unsigned long long>(e.t_ns));
        crash_reason_ = why;
        fprintf(stderr, "board: %s\n", why);
        break;
    }
    case EventKind::Reset:
        now_ = std::max(now_, e.t_ns);
        // Only noted here: the process has yet to end, and the rest of the batch still belongs to
        // the old boot.
        restart_pending_ = true;
        restart_cause_ = static_cast<ResetKind>(e.a) == ResetKind::Watchdog ? ResetCause::Watchdog
                                                                             : ResetCause::Software;
        break;
    }
}

// One exchange with the unit towards target, or the next boot after a reset.
void World::step(uint64_t target) {
    if (pid_ <= 0) {
        if (restart_pending_) {
            start(restart_cause_);
        } else {
            // Time jumps to the target in one go. Pin drives stay queued for the next start(),
            // which takes over their levels.
            now_ = target;  // no power, or the launcher's boot mode: no firmware
            // Bytes that arrive meanwhile find nobody to take them.
            // Nor do datagrams.
            pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                          [&](const Injection &i) {
                                              if (i.t_ns > now_) return false;
                                              if (i.kind == InjectKind::Net) net_inputs_.erase(i.value);
                                              return i.kind == InjectKind::RxByte || i.kind == InjectKind::Net;
                                          }),
                           pending_.end());
        }
        return;
    }
    exchange(target);
}

// A reset at the very end of a run starts its boot at once, so that the
// memories and boots() show it between runs.
void World::settle() {
    if (pid_ <= 0 && restart_pending_ && !crashed_) start(restart_cause_);
}

void World::run_for(uint64_t ns) {
    const uint64_t target = now_ + ns;
    while (now_ < target && !crashed_) step(target);
    settle();
}

bool World::run_until(const std::function<bool()> &done, uint64_t max_ns) { return wait_for(done, max_ns, true); }

// done() is asked only at the syncs that peers, routes and the horizon cause, so there are fewer
// stops than with run_until(), but a condition that hangs on something else may be seen late.
bool World::run_until_peers(const std::function<bool()> &done, uint64_t max_ns) {
    return wait_for(done, max_ns, false);
}

bool World::wait_for(const std::function<bool()> &done, uint64_t max_ns, bool every_event) {
    const uint64_t limit = now_ + max_ns;
    sync_all_ = every_event;  // then every unit event is a sync, so done() sees it when it happens
    bool met = false;
    for (;;) {
        // Asked before the limit is checked, so a condition that comes true exactly at the limit
        // still counts as met.
        if (done()) {
            met = true;
            break;
        }
        if (now_ >= limit || crashed_) break;
        step(limit);
    }
    sync_all_ = false;
    settle();
    return met;
}

// The world keeps the bare pointer and does not delete it: the peer has to stay alive until it is
// detached or the world runs no more. Attached twice, it gets each byte twice; detach() removes
// both entries.
void World::attach(int uart, Peer *peer) { peers_[uart & 3].push_back(peer); }

void World::detach(int uart, Peer *peer) {
    auto &v = peers_[uart & 3];
    v.erase(std::remove(v.begin(), v.end(), peer), v.end());
}

// Bytes go back to back, each arriving when its 10 bits are over: at 9600 baud 1041666 and 2083332
// ns after the start. Calls do not queue behind each other, so two that overlap in time interleave
// their bytes. A baud of 0 sends nothing.
void World::send(int uart, const uint8_t *data, size_t len, uint32_t baud, uint64_t start_ns) {
    if (baud == 0) return;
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
        // The fault may replace in.a, and b tells the unit of a framing error. Armed faults count
        // bytes as they are sent here, not as they arrive.
        in.b = peer_faults_[uart & 3].pass(in.a) ? 1 : 0;
        pending_.push_back(in);
    }
}

std::vector<Frame> World::unit_frames(int uart, uint64_t gap_ns) const {
    std::vector<Frame> out;
    for (const WireByte &b : tx_[uart & 3]) {
        // A silence longer than gap_ns or a new baud rate opens a frame. With a gap of 1000 and a
        // last byte ended at 5000, a start at 6000 still joins and one at 6001 does not.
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

// A time already past becomes now_. Level 2 lets go of the pin: later boots then get no drive for
// it.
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
uint8_t World::pin_mode(uint8_t port, uint8_t pin) const { return mode_[port & 1][pin & 31]; }

void World::unit_datagram(const Event &e, const NetRecord &r, const uint8_t *bytes) {
    now_ = std::max(now_, e.t_end_ns);
    net_log_.push_back(datagram_of(r, bytes, e.t_end_ns, true));
    const Datagram d = net_log_.back();  // a peer's answer may grow the log
    // Written before the peers run, so that the capture shows the unit's datagram ahead of their
    // answers.
    if (pcap_) pcap_->write(d);
    const std::vector<NetPeer *> to = routes_.route(d.dst, d.dst_port);
    if (to.empty()) ++net_dropped_;
    for (NetPeer *p : to) p->on_datagram(*this, d);
}

// The injection carries just an id; the record and its payload wait in net_inputs_ until
// exchange() copies them into a grant. bytes may be null if r.len is 0.
void World::net_inject(const NetRecord &r, const uint8_t *bytes, uint64_t at_ns) {
    const uint32_t id = next_net_id_++;
    if (next_net_id_ >= 0x80000000u) next_net_id_ = 1;  // the ids above are a module test's
    std::vector<uint8_t> &rec = net_inputs_[id];
    rec.resize(sizeof r + r.len);
    memcpy(rec.data(), &r, sizeof r);
    if (r.len) memcpy(rec.data() + sizeof r, bytes, r.len);
    Injection in{};
    in.kind = InjectKind::Net;
    in.t_ns = std::max(at_ns, now_);
    in.value = id;
    pending_.push_back(in);
}

// Net injections the unit has passed: their records are not needed again.
void World::forget_net_before(uint64_t t) {
    auto done = [&](const std::pair<uint64_t, uint32_t> &g) {
        // Strictly before t: stop() puts injections due at now_ back into the queue, and the next
        // grant needs their records again.
        if (g.first >= t) return false;
        net_inputs_.erase(g.second);
        return true;
    };
    net_granted_.erase(std::remove_if(net_granted_.begin(), net_granted_.end(), done), net_granted_.end());
}

// Logged and captured at once with its arrival time, which may lie ahead, so the log is in call
// order. It stays logged even if no firmware runs to take it. Data beyond kMaxDatagram is cut off.
void World::send_datagram(const Datagram &d) {
    Datagram in = d;
    in.t = std::max(d.t, now_);
    in.from_unit = false;
    if (in.data.size() > kMaxDatagram) in.data.resize(kMaxDatagram);
    net_log_.push_back(in);
    if (pcap_) pcap_->write(in);
    net_inject(net_record(in), in.data.data(), in.t);
}

std::vector<Datagram> World::unit_datagrams() const {
    std::vector<Datagram> out;
    for (const Datagram &d : net_log_)
        if (d.from_unit) out.push_back(d);
    return out;
}

// Noted twice at the same time: the injection tells the running firmware, and phy_changes_ lets
// start() give a later boot the state. Of two changes at one time the later call wins.
void World::set_phy(uint8_t state, uint64_t at_ns) {
    const uint64_t at = std::max(at_ns, now_);
    phy_changes_.emplace_back(at, state);
    std::stable_sort(phy_changes_.begin(), phy_changes_.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    NetRecord r{};
    r.kind = NetKind::Link;
    r.code = state;
    net_inject(r, nullptr, at);
}

void World::ip_conflict(uint64_t at_ns) {
    NetRecord r{};
    r.kind = NetKind::IpConflict;
    net_inject(r, nullptr, at_ns);
}

void World::unreachable(uint64_t at_ns, Ip4 addr, uint16_t port, uint8_t code, uint8_t proto) {
    NetRecord r{};
    r.kind = NetKind::Unreachable;
    std::copy(addr.o, addr.o + 4, r.dst);
    r.dst_port = port;
    r.code = code;
    r.proto = proto;
    net_inject(r, nullptr, at_ns);
}

bool World::write_pcap(const std::string &path, uint64_t epoch_ns, std::string &error) {
    // Opened on the side, so that a failure leaves a capture already running untouched.
    auto w = std::make_unique<PcapWriter>();
    if (!w->open(path, epoch_ns, error)) return false;
    pcap_ = std::move(w);
    return true;
}

void World::inject_hard_fault(uint64_t at_ns) {
    Injection in{};
    in.kind = InjectKind::HardFault;
    in.t_ns = std::max(at_ns, now_);
    pending_.push_back(in);
}

}  // namespace board
