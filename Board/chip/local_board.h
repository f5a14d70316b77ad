// An in-process board for module tests: the chip model with its own memories
// and no world behind it. Firmware functions are called directly by the test;
// time moves only by what they cost or by advance(). Host only.
#pragma once
#include <stdint.h>

#include <csetjmp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Board/chip/chip.h"
#include "Board/datagram.h"
#include "Board/sram_fault.h"

namespace board {

class LocalBoard final : public chip::Link, public Net {
public:
    explicit LocalBoard(const BoardConfig &cfg = default_config());
    ~LocalBoard() override;
    LocalBoard(const LocalBoard &) = delete;
    LocalBoard &operator=(const LocalBoard &) = delete;

    uint8_t *sram() { return sram_; }
    uint8_t *flash() { return flash_; }
    // Changes SRAM bytes as a fault would: behind the driver, its write
    // watch not told (Board/sram_fault.h).
    bool damage_sram(uint32_t addr, const std::vector<uint8_t> &bytes) {
        return damage_sram_bytes(sram_, addr, bytes.data(), bytes.size());
    }
    Control &control() { return *control_; }
    FlashStats &flash_stats() { return control_->flash_stats; }
    // Fault switches and timings take effect at once.
    BoardConfig &config() { return control_->config; }

    uint64_t now() const;
    void advance(uint64_t ns);
    void inject(const Injection &i);
    void drive_pin(uint8_t port, uint8_t pin, uint8_t level, uint64_t at_ns);

    // Everything the chip reported, in order.
    const std::vector<Event> &events() const { return events_; }
    std::vector<Event> events_of(EventKind kind) const;
    // What a UART sent, in order, from the events kept so far.
    std::vector<uint8_t> sent_bytes(uint8_t uart) const;
    std::string sent_text(uint8_t uart) const;
    void clear_events() { events_.clear(); }

    // Runs body; returns the kind of reset it ended in, if any. After a reset
    // the chip's models are in their reset state and time goes on from the
    // reset; the firmware's RAM is the test's business.
    std::optional<ResetKind> run_until_reset(const std::function<void()> &body);

    // PA12's level edges (the SPI memories' select) as pin events: on by
    // default here; off, they are only counted as in a world.
    void log_select_edges(bool on);

    // Why the run could not go on as the chip would (an interrupt that stays
    // asserted though its handler ran), empty if it could. The chip masks the
    // line and goes on so that the test can end; a board destroyed with a
    // failure nobody took aborts with it. take_failure() returns it and clears it.
    const std::string &failure() const { return failure_; }
    std::string take_failure();

    // Called with every event as the chip reports it; a test's peer may
    // inject() its answer from here (not before now()).
    std::function<void(const Event &e)> on_event;

    // ---- the network (as a World has it) ----
    // UDP peers claim an address and a port (0: any) and see each datagram
    // the unit sends there when its frame ends; they answer with
    // send_datagram. A datagram nobody claims is dropped and counted.
    void attach_net(NetPeer *peer, Ip4 addr, uint16_t port = 0) { routes_.attach(peer, addr, port); }
    void detach_net(NetPeer *peer) { routes_.detach(peer); }
    // Net: d reaches the unit's MAC at d.t (not before now()).
    uint64_t net_now() const override { return now(); }
    void send_datagram(const Datagram &d) override;
    // Every datagram both ways, in the order they were carried.
    const std::vector<Datagram> &net_log() const { return net_log_; }
    std::vector<Datagram> unit_datagrams() const;  // those the unit sent
    void clear_net_log() { net_log_.clear(); }
    uint64_t net_dropped() const { return net_dropped_; }  // of the unit's, claimed by no peer
    // The PHY (1 no link, 2..5 a link), an IP conflict, an ICMP unreachable, at their times.
    void set_phy(uint8_t state, uint64_t at_ns);
    void ip_conflict(uint64_t at_ns);
    void unreachable(uint64_t at_ns, Ip4 addr, uint16_t port, uint8_t code, uint8_t proto = 17);
    // Faults, the DHCP server's answers, the library's counters.
    NetControls net() { return NetControls(*control_); }
    const NetStats &net_stats() const { return control_->net_stats; }

    // chip::Link
    void post(const Event &e) override {
        events_.push_back(e);
        if (on_event) on_event(e);
    }
    void post_datagram(const Event &e, const NetRecord &r, const uint8_t *bytes) override;
    void sync(uint64_t now_ns, uint64_t &horizon_ns, uint32_t &sync_mask, std::vector<Injection> &injections,
              std::vector<uint8_t> &net_bytes) override;
    [[noreturn]] void reset(ResetKind kind) override;
    void fail(FailureKind kind, uint8_t detail, const char *why) override;

private:
    Control *control_;
    uint8_t *sram_;
    uint8_t *flash_;
    std::vector<Event> events_;
    std::jmp_buf reset_jump_{};
    bool catching_ = false;
    bool log_select_ = true;
    std::string failure_;
    ResetKind last_reset_ = ResetKind::Software;
    NetRoutes routes_;
    std::vector<Datagram> net_log_;
    uint64_t net_dropped_ = 0;
};

}  // namespace board
