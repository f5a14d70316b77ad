// The chip's network library as the board plays it: the MAC and its PHY,
// DHCP, four UDP sockets, and the global and socket events, behind the calls
// of Platform/net.h. Host only.
//
// A datagram the unit sends leaves the wire after its frame time at the
// link's rate and goes to the world as an event, like a UART byte; one from
// the world arrives at the MAC at its own time, raises the Ethernet
// interrupt, is taken by CH57xNET_ETHIsr (or, without the MAC interrupt in
// the configuration word, by the main task) and handed to its socket by
// CH57xNET_MainTask: into the socket's receive buffer and its callback, or,
// for a socket without one, held there with the receive event raised until
// CH57xNET_SocketRecv takes it. The library's own time (the DHCP answer)
// moves only by CH57xNET_TimeIsr. Faults and the DHCP server's answers come
// from the control block (NetConfig), PHY changes and the IP conflict and
// unreachable events from Net injections.
#include "Platform/net.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

#include "Board/chip/chip.h"
#include "Platform/irq.h"

extern "C" {
CH57xNET_SYS CH57xInf;
uint32_t CH57xNETConfig;
}

namespace board::chip {
namespace {

constexpr uint32_t kMacInterruptBit = 1u << 26;  // of CH57xNETConfig
constexpr size_t kSocketQueue = 4;  // datagrams a socket without callback holds
constexpr size_t kMacQueue = 16;    // frames waiting in the MAC and in the library's input
constexpr uint8_t kDhcpRefused = 1; // the callback's status for a refusal
constexpr uint32_t kDefaultDhcpMs = 200;

struct Input {
    NetRecord r;
    std::vector<uint8_t> bytes;
};

struct Sock {
    bool open = false;
    SOCK_INF inf{};
    std::deque<Input> held;  // without callback: the front is in the receive buffer
    uint8_t status = 0;      // SINT_STAT_*
};

struct Out {
    Event e;
    NetRecord r;
    std::vector<uint8_t> bytes;
};

struct Model {
    bool started = false;
    bool mac_open = false;
    uint8_t phy = PHY_100M_FLL;  // the PHY itself; CH57xInf.PHYStat is the library's view
    bool phy_changed = false;    // for the Ethernet interrupt to report
    uint8_t max_sockets = CH57xNET_MAX_SOCKET_NUM;
    uint64_t lib_ms = 0;         // the library's time, from CH57xNET_TimeIsr
    bool dhcp_running = false;
    bool dhcp_answered = false;
    DhcpStep dhcp_step{};
    uint64_t dhcp_since = 0;
    CH57xNET_DHCPCallBackFn dhcp_cb = nullptr;
    uint8_t dhcp_arg[20] = {};
    std::deque<Input> mac;    // arrived; the Ethernet interrupt takes them
    std::deque<Input> input;  // taken; the main task hands them out
    std::deque<Out> wire;     // leaving, in order
    uint64_t wire_free = 0;
    Sock sock[CH57xNET_MAX_SOCKET_NUM];
    uint32_t held_mask = 0;  // bit i: sock[i] holds datagrams (the main task's pass looks only then)
};
// Made at first use: the unit process attaches the chip before the static
// constructors of this file would run. Plain pointers (zero before any
// constructor runs), tested inline: the main task asks on every pass.
Model *g_model = nullptr;
std::map<uint32_t, Input> *g_stash = nullptr;
__attribute__((noinline)) Model &make_model() {
    g_model = new Model();
    return *g_model;
}
__attribute__((always_inline)) inline Model &M() { return __builtin_expect(g_model != nullptr, 1) ? *g_model : make_model(); }
std::map<uint32_t, Input> &stash() {  // Net injections not yet at their time
    if (!g_stash) g_stash = new std::map<uint32_t, Input>();
    return *g_stash;
}

NetStats &stats() { return mem().control->net_stats; }
const NetConfig &cfg() { return mem().control->net; }

// A call counted n is among the count from at (0: none).
bool within(uint64_t n, uint64_t at, uint64_t count) { return at != 0 && n >= at && n - at < std::max<uint64_t>(count, 1); }

bool link_up() { return M().phy >= PHY_10M_FLL && M().phy <= PHY_100M_HALF; }

// A frame's time on the wire: Ethernet, IPv4 and UDP headers and the check
// sequence around the payload (64 bytes at least), preamble and gap.
uint64_t wire_ns(uint32_t len) {
    const uint64_t frame = std::max<uint64_t>(14 + 20 + 8 + len + 4, 64) + 8 + 12;
    const uint64_t bps = M().phy >= PHY_100M_FLL ? 100'000'000 : 10'000'000;
    return frame * 8 * kSec / bps;
}

void copy_cost(uint32_t len) { spend(uint64_t{config().register_access_ns} * (len / 4 + 4)); }

bool ours(const uint8_t *dst) {
    bool bcast = true, subnet = true, own = true;
    for (int i = 0; i < 4; ++i) {
        bcast &= dst[i] == 0xFF;
        own &= dst[i] == CH57xInf.IPAddr[i];
        subnet &= dst[i] == static_cast<uint8_t>(CH57xInf.IPAddr[i] | ~CH57xInf.MASKAddr[i]);
    }
    return own || bcast || subnet;
}

void close_all() {
    for (Sock &s : M().sock) s = Sock{};
    M().held_mask = 0;
}

void clear_sock(int id) {
    M().sock[id] = Sock{};
    M().held_mask &= ~(1u << id);
}

// Frames from the MAC into the library's input. Out of line, as is the
// delivery: their locals cost the sanitizers' stack set-up on every call.
__attribute__((noinline)) void take_mac() {
    while (!M().mac.empty()) {
        M().input.push_back(std::move(M().mac.front()));
        M().mac.pop_front();
    }
}

void put_in_buffer(Sock &s, const Input &in) {
    if (s.inf.RecvStartPoint && in.r.len) memcpy(s.inf.RecvStartPoint, in.bytes.data(), in.r.len);
}

void deliver(Input in) {
    NetStats &st = stats();
    switch (in.r.kind) {
    case NetKind::IpConflict: CH57xInf.IntStatus |= GINT_STAT_IP_CONFLI; return;
    case NetKind::Unreachable:
        memcpy(CH57xInf.UnreachIPAddr, in.r.dst, 4);
        CH57xInf.UnreachPort = in.r.dst_port;
        CH57xInf.UnreachCode = in.r.code;
        CH57xInf.UnreachProto = in.r.proto;
        CH57xInf.IntStatus |= GINT_STAT_UNREACH;
        return;
    case NetKind::Link: return;
    case NetKind::Datagram: break;
    }
    if (!ours(in.r.dst)) {
        ++st.dropped_not_ours;
        return;
    }
    int id = -1;
    for (int i = 0; i < CH57xNET_MAX_SOCKET_NUM; ++i)
        if (M().sock[i].open && M().sock[i].inf.SourPort == in.r.dst_port) id = i;
    if (id < 0) {
        ++st.dropped_no_socket;
        return;
    }
    Sock &s = M().sock[id];
    if (in.r.len > s.inf.RecvBufLen) {
        ++st.dropped_too_long;
        return;
    }
    if (!s.inf.AppCallBack) {
        if (s.held.size() >= kSocketQueue) {
            ++st.dropped_queue_full;
            return;
        }
        ++st.received;
        s.held.push_back(std::move(in));
        M().held_mask |= 1u << id;
        if (s.held.size() == 1) put_in_buffer(s, s.held.front());
        return;
    }
    ++st.received;
    copy_cost(in.r.len);
    put_in_buffer(s, in);
    const uint32_t ip = in.r.src[0] | uint32_t{in.r.src[1]} << 8 | uint32_t{in.r.src[2]} << 16 |
                        uint32_t{in.r.src[3]} << 24;
    // The callback may close the socket or start the library again: nothing
    // of the socket is used after it.
    s.inf.AppCallBack(&s.inf, ip, in.r.src_port, s.inf.RecvStartPoint, in.r.len);
}

void run_dhcp() {
    if (!M().dhcp_running || M().dhcp_answered || !M().dhcp_cb) return;
    const DhcpOutcome how = static_cast<DhcpOutcome>(M().dhcp_step.outcome);
    if (how == DhcpOutcome::Silent || !link_up() || M().lib_ms - M().dhcp_since < M().dhcp_step.delay_ms) return;
    M().dhcp_answered = true;
    uint8_t status = 0;
    if (how == DhcpOutcome::Lease) {
        memcpy(M().dhcp_arg, cfg().lease, sizeof M().dhcp_arg);
        memcpy(CH57xInf.IPAddr, M().dhcp_arg, 4);
        memcpy(CH57xInf.GWIPAddr, M().dhcp_arg + 4, 4);
        memcpy(CH57xInf.MASKAddr, M().dhcp_arg + 8, 4);
    } else {
        memset(M().dhcp_arg, 0, sizeof M().dhcp_arg);
        status = kDhcpRefused;
        M().dhcp_running = false;
    }
    M().dhcp_cb(status, M().dhcp_arg);
}

uint8_t send(uint8_t id, const uint8_t *buf, uint32_t *len, const uint8_t *ip, uint16_t port) {
    reg_access();
    if (!M().started) return CH57xNET_ERR_NOT_INIT;
    if (id >= CH57xNET_MAX_SOCKET_NUM || !len || !ip || (!buf && *len)) return CH57xNET_ERR_ARG;
    Sock &s = M().sock[id];
    if (!s.open) {
        *len = 0;
        return CH57xNET_ERR_CLOSED;
    }
    if (*len > kMaxDatagram) {
        *len = 0;
        return CH57xNET_ERR_BUF;
    }
    if (port == 0 || (ip[0] | ip[1] | ip[2] | ip[3]) == 0) {
        *len = 0;
        return CH57xNET_ERR_ARG;
    }
    NetStats &st = stats();
    const uint64_t call = ++st.send_calls;
    uint8_t err = CH57xNET_ERR_SUCCESS;
    if (!M().mac_open) err = CH57xNET_ERR_CLOSED;
    else if (!link_up()) err = CH57xNET_ERR_LINK;
    else if (cfg().fail_all_sends || within(call, cfg().fail_send_at, cfg().fail_send_count)) err = CH57xNET_ERR_SEND;
    if (err) {
        ++st.send_refused;
        *len = 0;
        return err;
    }
    copy_cost(*len);
    Out o{};
    memcpy(o.r.src, CH57xInf.IPAddr, 4);
    memcpy(o.r.dst, ip, 4);
    o.r.src_port = s.inf.SourPort;
    o.r.dst_port = port;
    o.r.len = static_cast<uint16_t>(*len);
    o.r.kind = NetKind::Datagram;
    o.bytes.assign(buf, buf + *len);
    o.e.kind = EventKind::Datagram;
    o.e.unit = id;
    o.e.value = *len;
    o.e.t_ns = std::max(now(), M().wire_free);
    o.e.t_end_ns = o.e.t_ns + wire_ns(*len);
    M().wire_free = o.e.t_end_ns;
    net_schedule(o.e.t_end_ns);
    M().wire.push_back(std::move(o));
    return CH57xNET_ERR_SUCCESS;
}

// What is there now; a frame the interrupt adds meanwhile waits for the next pass.
__attribute__((noinline)) void deliver_input() {
    for (size_t n = M().input.size(); n > 0 && !M().input.empty() && M().started; --n) {
        Input in = std::move(M().input.front());
        M().input.pop_front();
        deliver(std::move(in));
    }
}

}  // namespace

void net_reset() {
    M() = Model{};
    stash().clear();
    const uint8_t p = cfg().phy_at_boot;
    M().phy = p ? p : uint8_t{PHY_100M_FLL};
    CH57xInf = CH57xNET_SYS{};
    CH57xNETConfig = 0;
}

uint64_t net_next_event() { return M().wire.empty() ? kNever : M().wire.front().e.t_end_ns; }

void net_fire(uint64_t t) {
    while (!M().wire.empty() && M().wire.front().e.t_end_ns <= t) {
        Out o = std::move(M().wire.front());
        M().wire.pop_front();
        ++stats().sent;
        post_datagram(o.e, o.r, o.bytes.data());
    }
}

void net_stash(uint32_t id, const NetRecord &r, const uint8_t *bytes) {
    Input in{r, {}};
    in.r.len = static_cast<uint16_t>(std::min<uint32_t>(r.len, kMaxDatagram));
    in.bytes.assign(bytes, bytes + in.r.len);
    stash()[id] = std::move(in);
}

void net_apply(uint32_t id) {
    auto it = stash().find(id);
    if (it == stash().end()) return;
    Input in = std::move(it->second);
    stash().erase(it);
    if (in.r.kind != NetKind::Datagram && in.r.kind != NetKind::IpConflict && in.r.kind != NetKind::Unreachable &&
        in.r.kind != NetKind::Link)
        return;
    if (in.r.kind == NetKind::Link) {
        M().phy = in.r.code;
        if (M().started) {
            M().phy_changed = true;
            if (M().mac_open) raise(IRQn_ETH);
        }
        return;
    }
    NetStats &st = stats();
    if (!M().started || !M().mac_open || !link_up()) {
        ++st.dropped_mac_closed;
        return;
    }
    if (M().mac.size() + M().input.size() >= kMacQueue) {
        ++st.dropped_queue_full;
        return;
    }
    M().mac.push_back(std::move(in));
    raise(IRQn_ETH);
}

uint8_t net_phy() { return M().phy; }

}  // namespace board::chip

using namespace board;
using namespace board::chip;

extern "C" {

uint8_t CH57xNET_GetVer(void) {
    reg_access();
    return cfg().lib_version ? cfg().lib_version : uint8_t{CH57xNET_LIB_VER};
}

uint8_t CH57xNET_ConfigLIB(const CH57xNET_CFG *c) {
    reg_access();
    const uint32_t sockets = CH57xNETConfig & 0x1F;
    if (!c || sockets == 0 || sockets > CH57xNET_MAX_SOCKET_NUM) return CH57xNET_ERR_ARG;
    M().max_sockets = static_cast<uint8_t>(sockets);
    return CH57xNET_ERR_SUCCESS;
}

uint8_t CH57xNET_Init(const uint8_t *ip, const uint8_t *gwip, const uint8_t *mask, const uint8_t *macaddr) {
    reg_access();
    if (!ip || !gwip || !mask || !macaddr) return CH57xNET_ERR_ARG;
    close_all();
    M().dhcp_running = false;
    M().mac.clear();
    M().input.clear();
    M().started = false;
    if (cfg().init_error) return cfg().init_error;
    CH57xInf = CH57xNET_SYS{};
    memcpy(CH57xInf.IPAddr, ip, 4);
    memcpy(CH57xInf.GWIPAddr, gwip, 4);
    memcpy(CH57xInf.MASKAddr, mask, 4);
    memcpy(CH57xInf.MacAddr, macaddr, 6);
    CH57xInf.PHYStat = M().phy;
    M().phy_changed = false;
    M().started = true;
    return CH57xNET_ERR_SUCCESS;
}

void CH57xNET_ConfigKeepLive(const CH57xNET_KEEPLIVE_CFG *) { reg_access(); }

void CH57xNET_OpenMac(void) {
    reg_access();
    M().mac_open = true;
    if (M().started && M().phy_changed) raise(IRQn_ETH);
}

uint8_t CH57xNET_CloseMac(void) {
    reg_access();
    if (!M().mac_open) return CH57xNET_ERR_CLOSED;
    M().mac_open = false;
    M().mac.clear();
    return CH57xNET_ERR_SUCCESS;
}

uint8_t CH57xNET_GetPHYStatus(void) {
    reg_access();
    return M().phy;
}

uint8_t CH57xNET_DHCPStart(CH57xNET_DHCPCallBackFn cb) {
    reg_access();
    if (!M().started) return CH57xNET_ERR_NOT_INIT;
    if (!cb) return CH57xNET_ERR_ARG;
    if (!M().mac_open || M().dhcp_running) return CH57xNET_ERR_BUSY;
    const uint64_t n = stats().dhcp_starts++;
    const NetConfig &c = cfg();
    if (c.dhcp_steps == 0) {
        M().dhcp_step = DhcpStep{static_cast<uint8_t>(DhcpOutcome::Lease), {}, kDefaultDhcpMs};
    } else {
        const size_t steps = std::min<size_t>(c.dhcp_steps, kDhcpSteps);
        M().dhcp_step = c.dhcp[std::min<uint64_t>(n - std::min(n, c.dhcp_base), steps - 1)];
    }
    M().dhcp_cb = cb;
    M().dhcp_since = M().lib_ms;
    M().dhcp_running = true;
    M().dhcp_answered = false;
    return CH57xNET_ERR_SUCCESS;
}

uint8_t CH57xNET_DHCPStop(void) {
    reg_access();
    if (!M().started) return CH57xNET_ERR_NOT_INIT;
    M().dhcp_running = false;
    return CH57xNET_ERR_SUCCESS;
}

uint8_t CH57xNET_SocketCreat(uint8_t *sockid, const SOCK_INF *inf) {
    reg_access();
    if (!M().started) return CH57xNET_ERR_NOT_INIT;
    if (!sockid || !inf || inf->ProtoType != PROTO_TYPE_UDP || inf->SourPort == 0 || !inf->RecvStartPoint ||
        inf->RecvBufLen == 0)
        return CH57xNET_ERR_ARG;
    NetStats &st = stats();
    const uint64_t call = ++st.create_calls;
    if (cfg().fail_all_creates || within(call, cfg().fail_create_at, cfg().fail_create_count))
        return cfg().create_error ? cfg().create_error : uint8_t{CH57xNET_ERR_MEM};
    int free_slot = -1, open = 0;
    for (int i = 0; i < CH57xNET_MAX_SOCKET_NUM; ++i) {
        if (!M().sock[i].open) {
            if (free_slot < 0) free_slot = i;
            continue;
        }
        ++open;
        if (M().sock[i].inf.SourPort == inf->SourPort) return CH57xNET_ERR_ISCONN;
    }
    if (free_slot < 0 || open >= M().max_sockets) return CH57xNET_ERR_MEM;
    clear_sock(free_slot);
    Sock &s = M().sock[free_slot];
    s.open = true;
    s.inf = *inf;
    *sockid = static_cast<uint8_t>(free_slot);
    return CH57xNET_ERR_SUCCESS;
}

uint8_t CH57xNET_SocketClose(uint8_t sockid, uint8_t) {
    reg_access();
    if (sockid >= CH57xNET_MAX_SOCKET_NUM) return CH57xNET_ERR_ARG;
    if (!M().sock[sockid].open) return CH57xNET_ERR_CLOSED;
    clear_sock(sockid);
    return CH57xNET_ERR_SUCCESS;
}

uint8_t CH57xNET_SocketUdpSendTo(uint8_t sockid, const uint8_t *buf, uint32_t *len, const uint8_t *ip,
                                 uint16_t port) {
    return send(sockid, buf, len, ip, port);
}

uint8_t CH57xNET_SocketSend(uint8_t sockid, const uint8_t *buf, uint32_t *len) {
    if (sockid >= CH57xNET_MAX_SOCKET_NUM) {
        reg_access();
        return CH57xNET_ERR_ARG;
    }
    const Sock &s = M().sock[sockid];
    return send(sockid, buf, len, s.inf.IPAddr, s.inf.DesPort);
}

uint32_t CH57xNET_SocketRecvLen(uint8_t sockid, uint32_t *bufaddr) {
    reg_access();
    if (sockid >= CH57xNET_MAX_SOCKET_NUM || !M().sock[sockid].open) return 0;
    const Sock &s = M().sock[sockid];
    // The chip's 32-bit address; on the host only its low half.
    if (bufaddr) *bufaddr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.inf.RecvStartPoint));
    return s.held.empty() ? 0 : s.held.front().r.len;
}

uint8_t CH57xNET_SocketRecv(uint8_t sockid, uint8_t *buf, uint32_t *len) {
    reg_access();
    if (sockid >= CH57xNET_MAX_SOCKET_NUM || !len || (!buf && *len)) return CH57xNET_ERR_ARG;
    Sock &s = M().sock[sockid];
    if (!s.open) {
        *len = 0;
        return CH57xNET_ERR_CLOSED;
    }
    if (s.held.empty()) {
        *len = 0;
        return CH57xNET_ERR_SUCCESS;
    }
    const Input &in = s.held.front();
    const uint32_t n = std::min<uint32_t>(*len, in.r.len);
    copy_cost(n);
    if (n) memcpy(buf, in.bytes.data(), n);
    *len = n;
    s.held.pop_front();
    if (!s.held.empty()) put_in_buffer(s, s.held.front());
    else M().held_mask &= ~(1u << sockid);
    return CH57xNET_ERR_SUCCESS;
}

uint8_t CH57xNET_QueryGlobalInt(void) {
    reg_access();
    return CH57xInf.IntStatus;
}

uint8_t CH57xNET_GetGlobalInt(void) {
    reg_access();
    const uint8_t v = CH57xInf.IntStatus;
    CH57xInf.IntStatus = 0;
    return v;
}

uint8_t CH57xNET_GetSocketInt(uint8_t sockid) {
    reg_access();
    if (sockid >= CH57xNET_MAX_SOCKET_NUM) return 0;
    const uint8_t v = M().sock[sockid].status;
    M().sock[sockid].status = 0;
    return v;
}

void CH57xNET_ETHIsr(void) {
    reg_access();
    if (M().phy_changed && M().started) {
        M().phy_changed = false;
        CH57xInf.PHYStat = M().phy;
        CH57xInf.IntStatus |= GINT_STAT_PHY_CHANGE;
    }
    if (!M().mac.empty()) take_mac();
}

void CH57xNET_TimeIsr(uint16_t timems) {
    reg_access();
    M().lib_ms += timems;
}

void CH57xNET_MainTask(void) {
    reg_access();
    if (!M().started) return;
    if (!(CH57xNETConfig & kMacInterruptBit)) CH57xNET_ETHIsr();  // the MAC is polled
    if (M().dhcp_running) run_dhcp();
    if (!M().input.empty()) deliver_input();
    if (!M().held_mask) return;
    for (Sock &s : M().sock) {
        if (!s.open || s.held.empty()) continue;
        s.status |= SINT_STAT_RECV;
        CH57xInf.IntStatus |= GINT_STAT_SOCKET;
    }
}

}  // extern "C"
