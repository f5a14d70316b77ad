// What the unit process (firmware + chip model) and the world (wires, peers,
// power, launcher; the test or the tessel program) share: the memories that
// survive a reset, the board settings, and the messages of their lock-step.
//
// Lock-step: the world grants the unit a horizon in virtual time; the unit
// runs until the horizon or until it emits an event the world asked to see at
// once (sync mask), then sends its batch of events and waits for the next
// grant. Injections in a grant carry their own times, never before the time
// of the sync that returned them, so a run is the same on every repetition.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace board {

constexpr uint32_t kSramSize = 8u << 20;   // the SRAM's address window
constexpr uint32_t kFlashSize = 2u << 20;  // NOR flash
constexpr uint32_t kMcuFlashSize = 0x2000; // the launcher's part of the MCU flash we model
constexpr uint32_t kLauncherTextAddr = 0x1000;
constexpr uint32_t kLauncherFlagA = 0x90018;  // SRAM
constexpr uint32_t kLauncherFlagB = 0x90019;

constexpr uint64_t kNs = 1;
constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;
constexpr uint64_t kSec = 1000 * kMs;
constexpr uint64_t kNever = ~uint64_t{0};

// NOR flash timing, ns.
struct FlashTiming {
    uint32_t page_program_ns;
    uint32_t page_erase_ns;
    uint32_t sector_erase_ns;
    uint32_t block_erase_ns;
};

// Counters the flash model keeps for tests.
struct FlashStats {
    uint32_t page_programs;       // 0x02 commands that programmed
    uint32_t bytes_programmed;
    uint32_t page_erases;         // 0x81
    uint32_t sector_erases;       // 0x20
    uint32_t block_erases;        // 0xD8
    uint32_t refused_no_wel;      // program or erase without write enable
    uint32_t refused_busy;        // commands other than status while busy
    uint32_t reads;               // 0x03 transactions
};

// Bytes clocked on the SPI bus, by the memory selected: what the firmware's
// SRAM and flash traffic would cost on the chip.
struct BusStats {
    uint64_t sram_bytes;
    uint64_t flash_bytes;
    uint64_t sram_transactions;   // selections of a memory in which a byte moved
    uint64_t flash_transactions;
};

// SRAM transactions by the area their address falls in, for the traffic
// benchmark: the list-end cells, each record slot's head (its first 50
// bytes) and the rest of the slot, the scene records, anything else. A
// transaction counts whole (command and address bytes included) where it
// starts.
constexpr uint32_t kSramAreaSlots = 79;
enum : uint32_t {
    kSramAreaCells = 0,
    kSramAreaHead = 1,                              // + slot
    kSramAreaBody = kSramAreaHead + kSramAreaSlots, // + slot
    kSramAreaScenes = kSramAreaBody + kSramAreaSlots,
    kSramAreaOther,
    kSramAreas,
};
struct SramAreaStats {
    uint64_t read_bytes[kSramAreas];
    uint64_t read_transactions[kSramAreas];
    uint64_t write_bytes[kSramAreas];
};

// Settings of the board, written by the world before a boot.
struct BoardConfig {
    uint64_t boot_time_ns;        // virtual time at which this boot starts
    uint32_t watchdog_count_ns;   // one count of the watchdog's counter
    uint32_t loop_pass_ns;        // fixed cost of one super-loop pass
    uint32_t register_access_ns;  // cost of one peripheral register access
    uint32_t uart_rx_timeout_chars;  // receive time-out after this many idle character times
    FlashTiming flash;
    uint8_t flash_stuck_busy;     // fault: the flash never leaves busy
    uint8_t spi_stalled;          // fault: SPI0 never moves a byte
    uint8_t reserved[2];
};

// The NOR flash is a part of its own beside the microcontroller: a reset of
// the unit leaves its write-enable latch, its busy time and the operation in
// progress as they are, and the operation completes at its busy end. Only a
// power loss ends it, with the part of the operation not yet done left as it
// was (Board/world/nor_power.h). Kept by the chip model (Board/chip/nor.cpp).
constexpr uint32_t kNorSectorSize = 4096;
constexpr uint32_t kNorMaxOpSize = 65536;  // a block erase

struct NorStats {
    // Erases of each 4 KB sector: every erase counts once for each sector it
    // touches (a block erase for its 16, a page erase for the sector holding it).
    uint32_t sector_erases[kFlashSize / kNorSectorSize];
    uint32_t programs_over_zero;  // page programs that asked to clear a bit already 0: an erase was missed
    uint32_t ops_cut;             // operations a power loss ended before their busy end
};

struct NorState {
    uint64_t busy_until;   // absolute virtual time
    uint64_t op_start;     // the last program or erase: when it began
    uint32_t op_base;      // the unit it works on
    uint32_t op_size;      // 0: none since the power came on
    uint32_t op_count;     // programs and erases begun
    uint8_t op_cmd;
    uint8_t wel;           // write-enable latch
    uint8_t reserved[2];
    NorStats stats;
    uint8_t before[kNorMaxOpSize];  // the unit's bytes as they were before the operation
};

// The network: the PHY, the DHCP server and the faults a test sets for the
// chip's network library (Board/chip/net.cpp), and what it counted. Written
// by the world before a boot and between runs; the model reads them live.
constexpr uint32_t kMaxDatagram = 1472;  // UDP payload in one Ethernet frame
constexpr size_t kDhcpSteps = 8;

enum class DhcpOutcome : uint8_t {
    Lease = 0,   // the callback gets status 0 and the lease
    Refuse = 1,  // the callback gets a nonzero status
    Silent = 2,  // no answer: the callback never runs
};
struct DhcpStep {
    uint8_t outcome;    // DhcpOutcome
    uint8_t reserved[3];
    uint32_t delay_ms;  // of the library's time (CH57xNET_TimeIsr) after DHCPStart
};

struct NetConfig {
    uint8_t phy_at_boot;     // the PHY as a boot finds it: 1 no link, 2..5 a link (0: 4, 100M full)
    uint8_t lib_version;     // what CH57xNET_GetVer answers (0: the version the firmware wants, 1)
    uint8_t init_error;      // CH57xNET_Init returns it and starts nothing (0: none)
    uint8_t create_error;    // the code of an injected socket-create failure (0: CH57xNET_ERR_MEM)
    uint8_t fail_all_sends;  // every send refused with CH57xNET_ERR_SEND
    uint8_t fail_all_creates;
    uint8_t dhcp_steps;      // entries of dhcp in use; 0: a lease after 200 ms
    uint8_t reserved;
    // The sends whose NetStats::send_calls count is fail_send_at and the
    // fail_send_count - 1 after it fail (0: none; a count of 0 is 1).
    uint64_t fail_send_at;
    uint64_t fail_send_count;
    uint64_t fail_create_at; // the same for NetStats::create_calls
    uint64_t fail_create_count;
    // The n-th DHCPStart since the script was set (NetStats::dhcp_starts
    // - dhcp_base before it, from 0) plays dhcp[min(n, dhcp_steps - 1)].
    DhcpStep dhcp[kDhcpSteps];
    uint8_t lease[20];       // address, gateway, mask, two resolvers
    uint8_t reserved2[4];
    uint64_t dhcp_base;      // NetStats::dhcp_starts when the script was set
};

// Counted by the library's model over all boots.
struct NetStats {
    uint64_t send_calls;       // sends past the socket and argument checks
    uint64_t sent;             // datagrams that left
    uint64_t send_refused;     // MAC closed, no link, or an injected failure
    uint64_t create_calls;     // SocketCreat past the argument checks
    uint64_t dhcp_starts;
    uint64_t received;         // datagrams handed to a socket
    uint64_t dropped_mac_closed;  // arrived while the MAC was closed or the library not started
    uint64_t dropped_not_ours;    // to another address than the library's
    uint64_t dropped_no_socket;   // to a port no socket holds
    uint64_t dropped_too_long;    // longer than the socket's receive buffer
    uint64_t dropped_queue_full;  // a socket's queue was full
};

// A datagram or a network event on its way between the world and the unit:
// the record, then len bytes. Carried after the events of a batch and after
// the injections of a grant, one for each Datagram event or Net injection,
// in their order.
enum class NetKind : uint8_t {
    Datagram = 1,     // src -> dst, len bytes
    Link = 2,         // the PHY changes to code (1 no link, 2..5 a link)
    IpConflict = 3,   // another host answers for the library's address
    Unreachable = 4,  // an ICMP unreachable about dst:dst_port; code, proto in proto
};
struct NetRecord {
    uint8_t src[4];
    uint8_t dst[4];
    uint16_t src_port;
    uint16_t dst_port;
    uint16_t len;
    NetKind kind;
    uint8_t code;
    uint8_t proto;
    uint8_t reserved[3];
};
static_assert(sizeof(NetRecord) == 20);

// The control block, shared by mapping. The SRAM and the flash are mapped
// separately (files for the tessel program, anonymous memory for tests).
struct Control {
    uint32_t magic;
    uint32_t version;
    BoardConfig config;
    FlashStats flash_stats;
    BusStats bus_stats;
    uint8_t mcu_flash[kMcuFlashSize];
    NorState nor;
    NetConfig net;
    NetStats net_stats;
    SramAreaStats sram_areas;
};
constexpr uint32_t kControlMagic = 0x54455353;  // "TESS"
constexpr uint32_t kControlVersion = 5;

inline BoardConfig default_config() {
    BoardConfig c{};
    c.watchdog_count_ns = 4096 * 1000;  // 131 counts from a feed: about 0.54 s
    c.loop_pass_ns = 10 * 1000;
    c.register_access_ns = 62;          // two cycles at 32 MHz
    c.uart_rx_timeout_chars = 4;
    c.flash = FlashTiming{700 * 1000, 10 * 1000 * 1000, 50 * 1000 * 1000, 200 * 1000 * 1000};
    return c;
}

// Unit -> world.
enum class EventKind : uint8_t {
    TxByte = 1,   // unit: uart, a: byte, value: baud, t..t_end on the line
    Pin = 2,      // unit: port (0 A, 1 B), a: pin, b: level, value: mode
    Baud = 3,     // unit: uart, value: programmed baud
    Sync = 4,     // the unit reached its horizon or a sync event
    Reset = 5,    // a: ResetKind; the unit process ends after it
    PinCount = 6, // unit: port, a: pin, b: level now, value: level edges not posted since the last
    Failure = 7,  // a: FailureKind, b: detail; the run cannot go on, the unit process ends after it
    Datagram = 8, // a datagram left the unit: t..t_end on the wire; its NetRecord follows the events
};
enum class ResetKind : uint8_t { Software = 1, Watchdog = 2 };
enum class FailureKind : uint8_t {
    StuckInterrupt = 1,  // b: the IRQn whose line stays asserted though its handler ran
};

struct Event {
    uint64_t t_ns;
    uint64_t t_end_ns;
    uint32_t value;
    EventKind kind;
    uint8_t unit;
    uint8_t a;
    uint8_t b;
};
static_assert(sizeof(Event) == 24);

// A character sent at sent_baud as a receiver at listen_baud takes it: more
// than 3 % apart and the receiver samples the wrong bits. Returns whether it
// came through intact; heard is what the receiver got either way.
inline bool receive_at(uint8_t byte, uint32_t sent_baud, uint32_t listen_baud, uint8_t &heard) {
    const uint64_t lo = uint64_t{listen_baud} * 97, hi = uint64_t{listen_baud} * 103,
                   at = uint64_t{sent_baud} * 100;
    if (at >= lo && at <= hi) {
        heard = byte;
        return true;
    }
    heard = static_cast<uint8_t>((byte * 0x9Du) ^ (sent_baud >> 3) ^ 0x5A);
    return false;
}

// World -> unit.
enum class InjectKind : uint8_t {
    RxByte = 1,    // unit: uart, a: byte, value: sender's baud; t_ns: end of its stop bit;
                   // b: 1 garbled on the wire (taken as it is, with a framing error)
    PinDrive = 2,  // unit: port, a: pin, b: 0 low, 1 high, 2 released
    HardFault = 3, // enter the hard-fault handler at t_ns
    Net = 4,       // value: the world's id of it; its NetRecord follows the injections.
                   // A datagram arrives at the MAC at t_ns (its frame's end).
};
struct Injection {
    uint64_t t_ns;
    uint32_t value;
    InjectKind kind;
    uint8_t unit;
    uint8_t a;
    uint8_t b;
};
static_assert(sizeof(Injection) == 16);

// Sync mask bits: which events make the unit stop and wait at once.
enum : uint32_t {
    kSyncTxUart0 = 1u << 0,  // ... kSyncTxUart0 << n for UART n
    kSyncPins = 1u << 4,
    kSyncBaud = 1u << 5,
    kSyncNet = 1u << 7,      // datagrams the unit sends
    kSyncAll = 0x3F | kSyncNet,
    // Not a sync: post every level edge of PA12 (the SPI memories' select) as
    // a pin event. Without it they are counted (EventKind::PinCount at each sync).
    kLogSelectEdges = 1u << 6,
};

struct GrantHeader {
    uint64_t horizon_ns;
    uint32_t sync_mask;
    uint32_t injection_count;  // Injection records follow
    uint32_t net_bytes;        // then the NetRecords of the Net injections, with their bytes
    uint32_t reserved;
};

struct BatchHeader {
    uint32_t event_count;      // Event records follow
    uint32_t final;            // 1: the unit now waits for a grant (or has ended)
    uint32_t net_bytes;        // then the NetRecords of the Datagram events, with their bytes
};

constexpr size_t kMaxEventsPerBatch = 2048;
constexpr size_t kMaxInjectionsPerGrant = 2048;
constexpr size_t kMaxNetBytes = 64 * 1024;  // of one batch or grant

}  // namespace board
