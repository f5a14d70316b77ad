/*
 * Runs the chip model inside the calling process. The board owns the control block and both
 * memories, passes itself to the chip as its link, and logs events and datagrams for a test to
 * query. Outside stimuli become timed injections, which take effect only as virtual time moves, so
 * firmware handlers and peers run on the caller's stack. The chip's state is global: it talks to
 * the board attached last.
 */
#include "Board/chip/local_board.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace board {

LocalBoard::LocalBoard(const BoardConfig &cfg)
    : control_(new Control{}), sram_(new uint8_t[kSramSize]), flash_(new uint8_t[kFlashSize]) {
    control_->magic = kControlMagic;
    control_->version = kControlVersion;
    control_->config = cfg;
    memset(control_->mcu_flash, 0xFF, sizeof control_->mcu_flash);
    memset(sram_, 0, kSramSize);
    memset(flash_, 0xFF, kFlashSize);
    net().default_lease();
    // Last, because attach reads the boot time from the config and resets the models.
    chip::attach(this, chip::Memories{control_, sram_, flash_});
}

LocalBoard::~LocalBoard() {
    // A test that expects a failure must collect it with take_failure() before the board is
    // destroyed.
    if (!failure_.empty()) {
        fprintf(stderr, "board: the run failed: %s\n", failure_.c_str());
        abort();
    }
    // A test's own handlers must not leak into the next test's board.
    for (int n = 0; n < IRQn_Count; ++n) chip::set_handler(static_cast<IRQn_Type>(n), nullptr);
    delete control_;
    delete[] sram_;
    delete[] flash_;
}

uint64_t LocalBoard::now() const { return chip::now(); }
// Handlers that run on the way spend time of their own, so now() may end later than the start plus
// ns.
void LocalBoard::advance(uint64_t ns) { chip::spend(ns); }
void LocalBoard::inject(const Injection &i) { chip::inject(i); }

// Level 2 releases the pin. A time already past counts as now, and the pin still moves only at the
// next time step.
void LocalBoard::drive_pin(uint8_t port, uint8_t pin, uint8_t level, uint64_t at_ns) {
    Injection i{};
    i.kind = InjectKind::PinDrive;
    i.t_ns = at_ns;
    i.unit = port;
    i.a = pin;
    i.b = level;
    inject(i);
}

std::vector<Event> LocalBoard::events_of(EventKind kind) const {
    std::vector<Event> out;
    for (const auto &e : events_)
        if (e.kind == kind) out.push_back(e);
    return out;
}

std::vector<uint8_t> LocalBoard::sent_bytes(uint8_t uart) const {
    std::vector<uint8_t> out;
    for (const auto &e : events_)
        if (e.kind == EventKind::TxByte && e.unit == uart) out.push_back(e.a);
    return out;
}

std::string LocalBoard::sent_text(uint8_t uart) const {
    const std::vector<uint8_t> b = sent_bytes(uart);
    return std::string(b.begin(), b.end());
}

void LocalBoard::post_datagram(const Event &e, const NetRecord &r, const uint8_t *bytes) {
    events_.push_back(e);
    net_log_.push_back(datagram_of(r, bytes, e.t_end_ns, true));
    // Peers run inside the unit's send. An answer through send_datagram() is only queued, so the
    // firmware meets it at a later time step.
    const Datagram d = net_log_.back();  // a peer's answer may grow the log
    if (on_event) on_event(e);
    const std::vector<NetPeer *> to = routes_.route(d.dst, d.dst_port);
    if (to.empty()) ++net_dropped_;
    for (NetPeer *p : to) p->on_datagram(*this, d);
}

void LocalBoard::send_datagram(const Datagram &d) {
    Datagram in = d;
    // Clamped before logging so that log and injection agree: with now() at 2000, a datagram for
    // 500 is entered at 2000 in both.
    in.t = std::max(d.t, now());
    in.from_unit = false;
    if (in.data.size() > kMaxDatagram) in.data.resize(kMaxDatagram);
    net_log_.push_back(in);
    const NetRecord r = net_record(in);
    chip::net_inject(r, in.data.data(), in.t);
}

std::vector<Datagram> LocalBoard::unit_datagrams() const {
    std::vector<Datagram> out;
    for (const Datagram &d : net_log_)
        if (d.from_unit) out.push_back(d);
    return out;
}

namespace {
// The zeroed record has length 0, which matches the null bytes its callers pass.
NetRecord event_record(NetKind kind) {
    NetRecord r{};
    r.kind = kind;
    return r;
}
}  // namespace

void LocalBoard::set_phy(uint8_t state, uint64_t at_ns) {
    NetRecord r = event_record(NetKind::Link);
    r.code = state;
    chip::net_inject(r, nullptr, std::max(at_ns, now()));
}

void LocalBoard::ip_conflict(uint64_t at_ns) {
    chip::net_inject(event_record(NetKind::IpConflict), nullptr, std::max(at_ns, now()));
}

void LocalBoard::unreachable(uint64_t at_ns, Ip4 addr, uint16_t port, uint8_t code, uint8_t proto) {
    NetRecord r = event_record(NetKind::Unreachable);
    std::copy(addr.o, addr.o + 4, r.dst);
    r.dst_port = port;
    r.code = code;
    r.proto = proto;
    chip::net_inject(r, nullptr, std::max(at_ns, now()));
}

void LocalBoard::sync(uint64_t, uint64_t &horizon_ns, uint32_t &sync_mask, std::vector<Injection> &,
                      std::vector<uint8_t> &) {
    // No outside world to wait for: with an endless horizon the chip asks for one grant per boot.
    horizon_ns = kNever;
    sync_mask = log_select_ ? uint32_t{kLogSelectEdges} : 0u;
}

void LocalBoard::log_select_edges(bool on) {
    // Kept for the grant after a reset, which clears the chip's own setting; the call below covers
    // the current boot.
    log_select_ = on;
    chip::gpio_report_select(on);
}

void LocalBoard::fail(FailureKind, uint8_t, const char *why) {
    fprintf(stderr, "board: %s\n", why);
    // The first reason is kept, later ones are only printed.
    if (failure_.empty()) failure_ = why;
}

std::string LocalBoard::take_failure() {
    std::string f;
    f.swap(failure_);
    return f;
}

std::optional<ResetKind> LocalBoard::run_until_reset(const std::function<void()> &body) {
    catching_ = true;
    // A reset in body lands here a second time; longjmp runs no destructors for the frames it
    // drops.
    if (setjmp(reset_jump_) == 0) {
        body();
        catching_ = false;
        return std::nullopt;
    }
    catching_ = false;
    // The chip comes out of reset with every model in its reset state (no
    // handler still running, interrupts unmasked), time going on.
    control_->config.boot_time_ns = chip::now();
    control_->net.phy_at_boot = chip::net_phy();  // the cable stays as it was
    // SRAM and flash keep their contents, but injections still waiting are discarded.
    chip::attach(this, chip::Memories{control_, sram_, flash_});
    return last_reset_;
}

void LocalBoard::reset(ResetKind kind) {
    last_reset_ = kind;
    if (catching_) longjmp(reset_jump_, 1);
    fprintf(stderr, "board: unexpected %s reset at %llu ns\n",
            kind == ResetKind::Watchdog ? "watchdog" : "software",
            static_cast<unsigned long long>(chip::now()));
    abort();
}

}  // namespace board
