// The unit process's side of the lock-step: maps the memories the world
// shares, attaches the chip model before the firmware's main runs, and
// exchanges event batches and grants over the inherited socket. A reset ends
// the process: the next boot is a new process with fresh RAM, as on the chip.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "Board/chip/chip.h"

namespace board::chip {
namespace {

// Queues the unit's events and datagram bytes, and sends them when a batch is full or the unit
// must stop. sync() sends a final batch and blocks until the world's grant comes back; fail() and
// reset() send one too, but end the process instead of waiting. batch_ and net_ are filled and
// emptied together, so a datagram's record travels in the same message as its event.
class UnitLink final : public Link {
public:
    explicit UnitLink(int sock) : sock_(sock) { batch_.reserve(kMaxEventsPerBatch); }

    void post(const Event &e) override {
        batch_.push_back(e);
        // Flushing as soon as the batch is full leaves a free slot on every entry, which sync(),
        // fail() and reset() use for their closing event without a check.
        if (batch_.size() == kMaxEventsPerBatch) flush(false);
    }

    void post_datagram(const Event &e, const NetRecord &r, const uint8_t *bytes) override {
        // Flush before adding either half, so event and record are not split. With 1472-byte
        // payloads a record takes 1492 bytes: 43 fit in 65536, and the 44th starts a new batch.
        if (batch_.size() + 1 >= kMaxEventsPerBatch || net_.size() + sizeof r + r.len > kMaxNetBytes) flush(false);
        batch_.push_back(e);
        const auto *rec = reinterpret_cast<const uint8_t *>(&r);
        net_.insert(net_.end(), rec, rec + sizeof r);
        net_.insert(net_.end(), bytes, bytes + r.len);
    }

    void sync(uint64_t now_ns, uint64_t &horizon_ns, uint32_t &sync_mask, std::vector<Injection> &injections,
              std::vector<uint8_t> &net_bytes) override {
        Event e{};
        e.kind = EventKind::Sync;
        e.t_ns = e.t_end_ns = now_ns;
        batch_.push_back(e);
        flush(true);
        static uint8_t buf[sizeof(GrantHeader) + kMaxInjectionsPerGrant * sizeof(Injection) + kMaxNetBytes];
        const ssize_t n = recv(sock_, buf, sizeof buf, 0);
        // The cast keeps the comparison signed: a recv error of -1 would otherwise pass as a huge
        // size. A closed socket gives 0 and ends here too.
        if (n < static_cast<ssize_t>(sizeof(GrantHeader))) _exit(0);  // the world has gone
        GrantHeader h;
        memcpy(&h, buf, sizeof h);
        const size_t inj = size_t{h.injection_count} * sizeof(Injection);
        // Both counts are checked before anything is copied, and their sum against n, because the
        // static buffer still holds bytes of earlier grants.
        if (h.injection_count > kMaxInjectionsPerGrant || h.net_bytes > kMaxNetBytes ||
            sizeof h + inj + h.net_bytes > static_cast<size_t>(n))
            _exit(2);  // not a grant of this build
        horizon_ns = h.horizon_ns;
        sync_mask = h.sync_mask;
        injections.resize(h.injection_count);
        if (h.injection_count) memcpy(injections.data(), buf + sizeof h, inj);
        net_bytes.assign(buf + sizeof h + inj, buf + sizeof h + inj + h.net_bytes);
    }

    [[noreturn]] void fail(FailureKind kind, uint8_t detail, const char *why) override {
        fprintf(stderr, "tessel_unit: %s\n", why);
        Event e{};
        e.kind = EventKind::Failure;
        e.t_ns = e.t_end_ns = now();
        e.a = static_cast<uint8_t>(kind);
        e.b = detail;
        batch_.push_back(e);
        flush(true);
        _exit(3);
    }

    [[noreturn]] void reset(ResetKind kind) override {
        Event e{};
        e.kind = EventKind::Reset;
        e.t_ns = e.t_end_ns = now();
        e.a = static_cast<uint8_t>(kind);
        batch_.push_back(e);
        flush(true);
        _exit(0);
    }

private:
    // One message: header, events, then network bytes. Two events and one 10-byte datagram make 12
    // + 48 + 30 = 90 bytes.
    void flush(bool final) {
        const size_t events = batch_.size() * sizeof(Event);
        std::vector<uint8_t> msg(sizeof(BatchHeader) + events + net_.size());
        BatchHeader h{static_cast<uint32_t>(batch_.size()), final ? 1u : 0u, static_cast<uint32_t>(net_.size())};
        memcpy(msg.data(), &h, sizeof h);
        if (!batch_.empty()) memcpy(msg.data() + sizeof h, batch_.data(), events);
        if (!net_.empty()) memcpy(msg.data() + sizeof h + events, net_.data(), net_.size());
        // MSG_NOSIGNAL turns a vanished world into an error return instead of a SIGPIPE.
        if (send(sock_, msg.data(), msg.size(), MSG_NOSIGNAL) < 0) _exit(0);
        batch_.clear();
        net_.clear();
    }

    int sock_;
    std::vector<Event> batch_;
    std::vector<uint8_t> net_;  // the records and bytes of the batch's datagrams
};

void *map_fd(int fd, size_t size) {
    // MAP_SHARED makes writes visible to the world and lets them outlive this process.
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        perror("tessel_unit: mmap");
        _exit(2);
    }
    return p;
}

// Runs before the firmware's main.
__attribute__((constructor)) void attach_to_world() {
    const char *fds = getenv("TESSEL_UNIT_FDS");
    int ctl, sram, flash, sock;
    if (!fds || sscanf(fds, "%d,%d,%d,%d", &ctl, &sram, &flash, &sock) != 4) {
        fprintf(stderr, "tessel_unit: one boot of the unit; started by the tessel program or the tests\n");
        _exit(2);
    }
    Memories m{};
    m.control = static_cast<Control *>(map_fd(ctl, sizeof(Control)));
    m.sram = static_cast<uint8_t *>(map_fd(sram, kSramSize));
    m.flash = static_cast<uint8_t *>(map_fd(flash, kFlashSize));
    if (m.control->magic != kControlMagic || m.control->version != kControlVersion) {
        fprintf(stderr, "tessel_unit: control block does not match this build\n");
        _exit(2);
    }
    // Static, because the chip model is handed its address and main runs after this function
    // returns.
    static UnitLink link(sock);
    attach(&link, m);
}

}  // namespace
}  // namespace board::chip
