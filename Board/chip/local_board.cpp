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
    chip::attach(this, chip::Memories{control_, sram_, flash_});
}

LocalBoard::~LocalBoard() {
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
void LocalBoard::advance(uint64_t ns) { chip::spend(ns); }
void LocalBoard::inject(const Injection &i) { chip::inject(i); }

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

void LocalBoard::sync(uint64_t, uint64_t &horizon_ns, uint32_t &sync_mask, std::vector<Injection> &) {
    horizon_ns = kNever;
    sync_mask = log_select_ ? uint32_t{kLogSelectEdges} : 0u;
}

void LocalBoard::log_select_edges(bool on) {
    log_select_ = on;
    chip::gpio_report_select(on);
}

void LocalBoard::fail(FailureKind, uint8_t, const char *why) {
    fprintf(stderr, "board: %s\n", why);
    if (failure_.empty()) failure_ = why;
}

std::string LocalBoard::take_failure() {
    std::string f;
    f.swap(failure_);
    return f;
}

std::optional<ResetKind> LocalBoard::run_until_reset(const std::function<void()> &body) {
    catching_ = true;
    if (setjmp(reset_jump_) == 0) {
        body();
        catching_ = false;
        return std::nullopt;
    }
    catching_ = false;
    // The chip comes out of reset with every model in its reset state (no
    // handler still running, interrupts unmasked), time going on.
    control_->config.boot_time_ns = chip::now();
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
