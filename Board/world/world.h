// The world around the unit: power, the launcher, the wires on the UARTs,
// the pins outside circuits drive, and the memories that survive a reset.
// Each boot of the unit is a process of its own (tessel_unit), run in
// lock-step with the world in virtual time. Used by the scenario tests and by
// the tessel program. Host only.
#pragma once
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Board/datagram.h"
#include "Board/protocol.h"
#include "Board/rs485_wire.h"
#include "Board/sram_fault.h"
#include "Board/wire_fault.h"
#include "Board/world/nor_power.h"

namespace board {

// One character on a line: when its start bit began, when its stop bit ended.
struct WireByte {
    uint64_t t_start;
    uint64_t t_end;
    uint32_t baud;
    uint8_t byte;
    bool garbled = false;  // hit on the wire: byte is the garbage every listener takes
};

// What a listener at listener_baud makes of a byte on the line: the byte
// itself when the two bauds are within 3 %, else garbage with a framing
// error (returns false), the same rule as the unit's own receivers. A
// garbled byte is garbage with a framing error at any baud.
bool hear_at(const WireByte &b, uint32_t listener_baud, uint8_t &heard);

// Bytes on a line with no gap longer than the splitter's.
struct Frame {
    uint64_t t_start;
    uint64_t t_end;
    uint32_t baud;
    std::vector<uint8_t> bytes;
};

struct PinChange {
    uint64_t t;
    uint8_t port;  // 0 A, 1 B
    uint8_t pin;
    uint8_t level;
    uint8_t mode;  // GPIOModeTypeDef
};

enum class ResetCause : uint8_t { PowerOn, Software, Watchdog, Pin };

// The word the firmware leaves for the launcher before a reset for a serial
// upgrade (u16 in the SRAM), and its value.
constexpr uint32_t kLauncherHandOff = 0x9001E;
constexpr uint16_t kLauncherBootMode = 0xBBC1;

struct Boot {
    uint64_t t;
    ResetCause cause;
    bool boot_mode = false;  // the launcher stayed in its boot mode: the firmware did not start
};

// A firmware image the launcher found flagged in the flash's image header
// (flag 0x66 at byte 2) before a boot: installed when the header's own CRC and
// every 2048-byte chunk CRC of the image match the flash, refused otherwise.
// Either way the launcher clears the flag to 0x44, so it looks once.
struct Install {
    uint64_t t;
    bool accepted;
    std::vector<uint8_t> header;  // the 512 bytes as found
    uint32_t end_addr;            // F_App_End_Addr
};
// The launcher's check of a flagged header in flash (2 MB image). Host only.
bool launcher_image_ok(const uint8_t *flash);

class World;

// A device or tool on one of the unit's lines.
class Peer {
public:
    virtual ~Peer() = default;
    // A byte the unit put on the line, seen when its stop bit ends.
    virtual void on_unit_byte(World &world, int uart, const WireByte &b) = 0;
};

struct WorldOptions {
    std::string unit_path;   // the tessel_unit program
    std::string sram_file;   // empty: memory of this process only
    std::string flash_file;
    BoardConfig config = default_config();
    std::string launcher_text = "Launcher_H7R_V04.8";
    uint64_t seed = 1;       // power-loss contents of the SRAM
    NorTear nor_tear;        // how a power loss leaves a flash program or erase
};

class PcapWriter;

class World : public Net {
public:
    explicit World(const WorldOptions &options);
    ~World();
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    // Memories. Safe to read and write whenever run_for is not running: the
    // unit is then waiting at a sync point, or not started.
    uint8_t *sram() { return sram_; }
    uint8_t *flash() { return flash_; }
    Control &control() { return *control_; }
    BoardConfig &config() { return control_->config; }
    void set_launcher_text(std::string_view text);  // 20 bytes, NUL-padded
    // Overrides the reset flags the launcher leaves for the next boot only.
    void set_next_launcher_flags(uint8_t a, uint8_t b);
    void set_nor_tear(const NorTear &t) { options_.nor_tear = t; }
    // Changes SRAM bytes as a fault would, behind the unit's driver and its
    // write watch (Board/sram_fault.h); between runs. False, changing
    // nothing, when they do not fit the window.
    bool damage_sram(uint32_t addr, const std::vector<uint8_t> &bytes) {
        return damage_sram_bytes(sram_, addr, bytes.data(), bytes.size());
    }

    // Boots. power_on: power applied (SRAM random unless kept in a file that
    // survives, as the tessel program does); reset_pin and power_cycle stop
    // the running boot at the current time and start the next.
    void power_on(bool keep_sram = false);
    void power_cycle();
    void reset_pin();
    const std::vector<Boot> &boots() const { return boots_; }
    const std::vector<Install> &installs() const { return installs_; }
    bool running() const { return pid_ > 0; }
    // The launcher's boot mode for a serial upgrade: after a software reset
    // with the hand-off word 0xBBC1 at SRAM 0x9001E the launcher does not
    // start the firmware; time passes with no unit until the next reset_pin
    // or power_on, which clears the word and starts the firmware. The launcher
    // also clears the word whenever it starts the firmware.
    bool in_boot_mode() const { return boot_mode_; }
    // The unit process ended other than by a reset (a crash): a test failure.
    bool crashed() const { return crashed_; }
    const std::string &crash_reason() const { return crash_reason_; }
    // Called, when set, as a world whose unit crashed is destroyed: the
    // scenario tests fail the running test with it, looked at or not.
    static void (*on_crashed)(const World &w);

    uint64_t now() const { return now_; }
    // One grant to now() + ns: the unit stops on the way only at the bytes of
    // lines with a peer.
    void run_for(uint64_t ns);
    // Runs until done() holds or max_ns pass. done() is checked at every sync,
    // and every byte, pin change and baud change of the unit is one, so the
    // run stops at the moment of the event it waits for. PA12's level edges
    // are not among them unless log_select_edges(true).
    bool run_until(const std::function<bool()> &done, uint64_t max_ns);
    // The same for a done() that only the peers' handlers change (a frame a
    // peer got, a count of datagrams): the unit stops only where run_for
    // stops it, at the bytes of lines with a peer and the datagrams to UDP
    // peers, so a long wait costs what run_for costs, and the run still ends
    // at the event that made done() hold.
    bool run_until_peers(const std::function<bool()> &done, uint64_t max_ns);

    // Lines: UART0 (PA10 direction), UART1 (debug), UART2 (PA11), UART3.
    void attach(int uart, Peer *peer);
    void detach(int uart, Peer *peer);
    // A peer sends bytes back to back from start_ns (not before now()).
    void send(int uart, const uint8_t *data, size_t len, uint32_t baud, uint64_t start_ns);
    void send(int uart, const std::vector<uint8_t> &data, uint32_t baud, uint64_t start_ns) {
        send(uart, data.data(), data.size(), baud, start_ns);
    }
    // What the unit put on each line, and the same split at gaps.
    const std::vector<WireByte> &unit_tx(int uart) const { return tx_[uart]; }
    std::vector<Frame> unit_frames(int uart, uint64_t gap_ns) const;
    std::string unit_text(int uart) const;  // the bytes as text
    void clear_unit_tx(int uart) { tx_[uart].clear(); }
    uint32_t baud_of(int uart) const { return baud_[uart]; }
    // Bytes the unit sent while its direction line was low: they never reached the wire.
    size_t bytes_lost_to_direction(int uart) const { return lost_dir_[uart]; }

    // Faults on a line, each for one byte: the index-th byte from now on (0:
    // the next) that the unit puts on the wire (what peers hear, and what
    // unit_tx keeps), or that a peer sends to the unit (send). Replaced: it
    // carries value instead; garbled: its receiver takes garbage with a
    // framing error.
    void corrupt_unit_byte(int uart, size_t index, uint8_t value) { unit_faults_[uart & 3].replace(index, value); }
    void garble_unit_byte(int uart, size_t index) { unit_faults_[uart & 3].garble(index); }
    void corrupt_peer_byte(int uart, size_t index, uint8_t value) { peer_faults_[uart & 3].replace(index, value); }
    void garble_peer_byte(int uart, size_t index) { peer_faults_[uart & 3].garble(index); }

    // Pins driven from outside: level 0, 1, or 2 to release. A drive holds
    // through resets of the unit until released.
    void drive_pin(uint8_t port, uint8_t pin, uint8_t level, uint64_t at_ns);
    bool pin_level(uint8_t port, uint8_t pin) const;
    uint8_t pin_mode(uint8_t port, uint8_t pin) const;  // GPIOModeTypeDef; floating after a reset
    // Every change of mode or level, but the level edges of PA12 (the SPI
    // memories' select, tens of thousands a second): those are counted, and
    // logged (and run_until syncs at them) only while log_select_edges(true).
    const std::vector<PinChange> &pin_log() const { return pins_; }
    void clear_pin_log() { pins_.clear(); }
    void log_select_edges(bool on) { log_select_ = on; }
    uint64_t select_edges() const { return select_edges_; }  // PA12 level edges, all boots
    // Grants and unit batches exchanged so far (the lock-step's cost).
    uint64_t syncs() const { return syncs_; }
    void inject_hard_fault(uint64_t at_ns);

    // ---- the network ----
    // UDP peers claim an address and a port (0: every port; 0.0.0.0: every
    // address) and see each datagram the unit sends there when its frame
    // ends; they answer with send_datagram at a time they choose. The unit's
    // address is its firmware's (a DHCP lease or its stored addresses); the
    // world routes only by destination. A datagram no peer claims is dropped
    // and counted.
    void attach_net(NetPeer *peer, Ip4 addr, uint16_t port = 0) { routes_.attach(peer, addr, port); }
    void detach_net(NetPeer *peer) { routes_.detach(peer); }
    // Net: d reaches the unit's MAC at d.t (not before now()).
    uint64_t net_now() const override { return now_; }
    void send_datagram(const Datagram &d) override;
    // Every datagram both ways, in the order they were carried.
    const std::vector<Datagram> &net_log() const { return net_log_; }
    std::vector<Datagram> unit_datagrams() const;  // those the unit sent
    void clear_net_log() { net_log_.clear(); }
    uint64_t net_dropped() const { return net_dropped_; }  // of the unit's, claimed by no peer
    // The PHY (1 no link, 2..5 a link; the cable holds through resets), an
    // IP conflict, an ICMP unreachable about addr:port, at their times.
    void set_phy(uint8_t state, uint64_t at_ns);
    void ip_conflict(uint64_t at_ns);
    void unreachable(uint64_t at_ns, Ip4 addr, uint16_t port, uint8_t code, uint8_t proto = 17);
    // Faults, the DHCP server's answers and the library's counters (the
    // control block): set before a boot or between runs.
    NetControls net() { return NetControls(*control_); }
    const NetStats &net_stats() const { return control_->net_stats; }
    // Every datagram from now on, both ways, into a pcap file (IPv4 and UDP
    // headers, raw IP link type), stamped epoch_ns + its virtual time.
    bool write_pcap(const std::string &path, uint64_t epoch_ns, std::string &error);

    // Every unit byte on every line, as it is seen (the tessel program's hook).
    std::function<void(int uart, const WireByte &b)> on_unit_byte;
    // Called at each start of a boot, before the unit runs: the memories and
    // the launcher's flags are as the boot will find them. Also for a reset
    // into the launcher's boot mode (Boot::boot_mode), with the hand-off word
    // still set and the flags untouched.
    std::function<void(const Boot &b)> on_boot;

private:
    void start(ResetCause cause);
    void stop();
    int reap();
    void exchange(uint64_t horizon);
    void handle(const Event &e);
    void launcher_flags(ResetCause cause);
    void launcher_install();
    bool launcher_stays(ResetCause cause);
    void carry_over(bool at_now_too);
    void step(uint64_t target);
    bool wait_for(const std::function<bool()> &done, uint64_t max_ns, bool every_event);
    void settle();
    void unit_datagram(const Event &e, const NetRecord &r, const uint8_t *bytes);
    void net_inject(const NetRecord &r, const uint8_t *bytes, uint64_t at_ns);
    void forget_net_before(uint64_t t);

    WorldOptions options_;
    int control_fd_ = -1, sram_fd_ = -1, flash_fd_ = -1;
    Control *control_ = nullptr;
    uint8_t *sram_ = nullptr;
    uint8_t *flash_ = nullptr;
    int sock_ = -1;
    int pid_ = -1;
    bool crashed_ = false;
    std::string crash_reason_;
    uint64_t now_ = 0;
    uint64_t rng_;
    bool flags_overridden_ = false;
    uint8_t next_flag_a_ = 0, next_flag_b_ = 0;
    std::vector<Boot> boots_;
    std::vector<Install> installs_;
    std::vector<Injection> pending_;   // not yet granted
    std::vector<Injection> inflight_;  // granted to the running boot
    uint8_t outside_[2][32];           // outside drive of each pin: 0, 1, 2 released
    bool sync_all_ = false;
    bool log_select_ = false;
    uint64_t select_edges_ = 0;
    uint64_t syncs_ = 0;
    std::vector<Peer *> peers_[4];
    std::vector<WireByte> tx_[4];
    uint32_t baud_[4] = {};
    size_t lost_dir_[4] = {};
    std::vector<PinChange> pins_;
    uint8_t level_[2][32] = {};
    uint8_t mode_[2][32] = {};
    rs485::DirLines dir_lines_;
    ByteFaults unit_faults_[4], peer_faults_[4];
    bool boot_mode_ = false;
    bool restart_pending_ = false;
    ResetCause restart_cause_ = ResetCause::Software;
    NetRoutes routes_;
    std::vector<Datagram> net_log_;
    uint64_t net_dropped_ = 0;
    uint32_t next_net_id_ = 1;
    std::map<uint32_t, std::vector<uint8_t>> net_inputs_;  // a Net injection's record and bytes
    std::vector<std::pair<uint64_t, uint32_t>> net_granted_;  // time, id: granted to the running boot
    std::vector<std::pair<uint64_t, uint8_t>> phy_changes_;  // time, state
    std::unique_ptr<PcapWriter> pcap_;
};

}  // namespace board
