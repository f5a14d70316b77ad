// Chip core: clock, SysTick, TMR0, watchdog, interrupt controller, reset and
// the launcher's flash, and the operations of Platform/sys.h.
#include "Board/chip/chip.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "Platform/irq.h"
#include "Platform/uart.h"

// Handlers a build may leave out.
extern "C" {
__attribute__((weak)) void SysTick_Handler(void) {}
__attribute__((weak)) void TMR0_IRQHandler(void) { TMR0_ClearITFlag(); }
__attribute__((weak)) void UART0_IRQHandler(void) {}
__attribute__((weak)) void UART1_IRQHandler(void) {}
__attribute__((weak)) void UART2_IRQHandler(void) {}
__attribute__((weak)) void UART3_IRQHandler(void) {}
__attribute__((weak)) void ETH_IRQHandler(void) {}
__attribute__((weak)) void HardFault_Handler(void) {
    for (;;) mDelayuS(100);
}
}

namespace board::chip {
namespace {

constexpr uint64_t kCpuHz = 32'000'000;
constexpr uint32_t kLevelLines =
    (1u << IRQn_UART0) | (1u << IRQn_UART1) | (1u << IRQn_UART2) | (1u << IRQn_UART3);
// A level line taken again straight after its handler returned, this many
// times in a row with the interrupted code never running in between: the
// handler does not clear it, and on the chip the unit would hang there.
constexpr int kStuckRounds = 1000;

detail::Clock &clk = detail::g_clock;

struct State {
    Link *link = nullptr;
    uint64_t horizon = 0;
    uint32_t sync_mask = 0;
    std::vector<Injection> injections;  // sorted by time, consumed from the front
    size_t next_injection = 0;

    // The earliest model event (timers, UARTs, watchdog, injections); clk.due
    // is that or the horizon: a time step that ends before it only adds.
    uint64_t next_event = 0;

    // Interrupt controller, one bit per IRQn.
    uint32_t enabled = 0;
    uint32_t pending = 0;  // edge lines raised and not yet taken
    uint32_t level = 0;    // level lines (the UARTs) asserted
    uint8_t priority[IRQn_Count] = {};
    bool global_mask = false;
    int running = kThreadPriority;  // priority of the innermost running handler
    bool hard_fault = false;
    bool in_fault = false;

    // The UARTs' next event and lines, looked at again after they change.
    bool uart_dirty = true;
    uint64_t uart_next = kNever;

    // SysTick.
    uint64_t systick_period = 0;  // 0: stopped
    uint64_t systick_next = kNever;

    // TMR0.
    uint64_t tmr0_period = 0;
    uint64_t tmr0_next = kNever;
    bool tmr0_it = false;

    // Watchdog: value = load + (now - load_time) / count_ns, from 0 at the boot.
    bool wdg_reset_enabled = false;
    uint8_t wdg_load = 0;
    uint64_t wdg_load_time = 0;
    uint64_t wdg_enabled_time = 0;
    uint64_t wdg_overflow = kNever;
    // The overflow moves only with the watchdog's calls and its count rate
    // (a module test may change the rate at any time): kept, and worked out
    // again when either changed.
    bool wdg_stale = true;
    uint32_t wdg_count_ns = 0;
};
State s;

uint64_t watchdog_count_ns() { return std::max<uint64_t>(1, clk.mem.control->config.watchdog_count_ns); }

// The first overflow past 255 at or after the reset was enabled: a counter
// that had already wrapped resets the unit at its next wrap, not at once.
uint64_t watchdog_overflow() {
    if (!s.wdg_reset_enabled) return kNever;
    const uint64_t count = watchdog_count_ns();
    uint64_t t = s.wdg_load_time + uint64_t{256u - s.wdg_load} * count;
    if (t < s.wdg_enabled_time) t += ((s.wdg_enabled_time - t + 256 * count - 1) / (256 * count)) * 256 * count;
    return t;
}

void reattend() {
    clk.attention = s.uart_dirty || s.hard_fault || ((s.pending | s.level) & s.enabled) != 0;
}

uint32_t uart_levels() {
    uint32_t v = 0;
    for (uint8_t n = 0; n < 4; ++n)
        if (uart_irq_active(n)) v |= 1u << (IRQn_UART0 + n);
    return v;
}

void refresh_uarts() {
    s.uart_dirty = false;
    s.uart_next = uart_next_event();
    s.level = uart_levels();
    reattend();
}

// Called wherever a model's timing or the horizon may have moved: at every
// event and every watchdog feed, so it is kept to plain compares.
void retime() {
    if (s.uart_dirty) refresh_uarts();
    const uint32_t count_ns = clk.mem.control->config.watchdog_count_ns;
    if (s.wdg_stale || count_ns != s.wdg_count_ns) {
        s.wdg_overflow = watchdog_overflow();
        s.wdg_count_ns = count_ns;
        s.wdg_stale = false;
    }
    uint64_t t = s.systick_next < s.tmr0_next ? s.systick_next : s.tmr0_next;
    if (s.uart_next < t) t = s.uart_next;
    if (s.wdg_overflow < t) t = s.wdg_overflow;
    const uint64_t net = net_next_event();
    if (net < t) t = net;
    if (s.next_injection < s.injections.size() && s.injections[s.next_injection].t_ns < t)
        t = s.injections[s.next_injection].t_ns;
    s.next_event = t;
    clk.due = t < s.horizon ? t : s.horizon;
}

#ifndef NDEBUG
// A UART change that did not call uart_changed() would leave the kept time
// or line stale, and the board would quietly drift from the chip.
void check_uarts_kept() {
    if (s.uart_dirty) return;
    if (s.uart_next != uart_next_event() || s.level != uart_levels()) {
        fprintf(stderr, "board: a UART's state changed without uart_changed() (at %llu ns)\n",
                static_cast<unsigned long long>(clk.now));
        abort();
    }
}
#endif

void take_grant() {
    gpio_flush_select();
    std::vector<Injection> fresh;
    std::vector<uint8_t> net_bytes;
    s.link->sync(clk.now, s.horizon, s.sync_mask, fresh, net_bytes);
    size_t at = 0;
    for (const Injection &i : fresh) {
        if (i.kind != InjectKind::Net) continue;
        NetRecord r{};
        if (at + sizeof r > net_bytes.size()) break;  // a grant without its records: nothing to stash
        memcpy(&r, net_bytes.data() + at, sizeof r);
        at += sizeof r;
        if (at + r.len > net_bytes.size()) break;
        net_stash(i.value, r, net_bytes.data() + at);
        at += r.len;
    }
    gpio_report_select((s.sync_mask & kLogSelectEdges) != 0);
    // Keep what is still to come, add the new, in time order.
    std::vector<Injection> rest(s.injections.begin() + static_cast<long>(s.next_injection),
                                s.injections.end());
    for (auto &i : fresh) {
        if (i.t_ns < clk.now) i.t_ns = clk.now;
        rest.push_back(i);
    }
    std::stable_sort(rest.begin(), rest.end(),
                     [](const Injection &a, const Injection &b) { return a.t_ns < b.t_ns; });
    s.injections = std::move(rest);
    s.next_injection = 0;
}

void apply(const Injection &i) {
    switch (i.kind) {
    case InjectKind::RxByte: uart_rx_arrive(i.unit, i.a, i.value, i.b != 0); s.uart_dirty = true; break;
    case InjectKind::PinDrive: gpio_drive(i.unit, i.a, i.b); break;
    case InjectKind::HardFault: s.hard_fault = true; reattend(); break;
    case InjectKind::Net: net_apply(i.value); break;
    }
}

void (*g_override[IRQn_Count])(void) = {};

const char *irq_name(int n) {
    static const char *const names[IRQn_Count] = {"SysTick", "TMR0", "UART0", "UART1", "UART2", "UART3", "ETH"};
    return n >= 0 && n < IRQn_Count ? names[n] : "?";
}

void call_handler(int n) {
    s.pending &= ~(1u << n);
    reattend();
    const int outer = s.running;
    s.running = s.priority[n];
    if (g_override[n]) {
        g_override[n]();
    } else {
        switch (n) {
        case IRQn_SysTick: SysTick_Handler(); break;
        case IRQn_TMR0: TMR0_IRQHandler(); break;
        case IRQn_UART0: UART0_IRQHandler(); break;
        case IRQn_UART1: UART1_IRQHandler(); break;
        case IRQn_UART2: UART2_IRQHandler(); break;
        case IRQn_UART3: UART3_IRQHandler(); break;
        case IRQn_ETH: ETH_IRQHandler(); break;
        default: break;
        }
    }
    s.running = outer;
}

void stuck(int n) {
    char why[160];
    snprintf(why, sizeof why,
             "%s interrupt stays asserted: its handler returned %d times in a row without clearing it (at %llu ns)",
             irq_name(n), kStuckRounds, static_cast<unsigned long long>(clk.now));
    gpio_flush_select();
    s.link->fail(FailureKind::StuckInterrupt, static_cast<uint8_t>(n), why);
    s.enabled &= ~(1u << n);  // an in-process board goes on, without the line
    reattend();
}

// Run the wanted handlers that may preempt what runs now, most urgent first
// (the lower line number among equals), until none is left.
void dispatch() {
    if (s.hard_fault && !s.in_fault) {
        // Above every configurable priority; nothing preempts it.
        s.hard_fault = false;
        reattend();
        s.in_fault = true;
        const int outer = s.running;
        s.running = -1;
        HardFault_Handler();
        s.running = outer;
        s.in_fault = false;
    }
    if (s.global_mask) return;
    int last = -1, rounds = 0;
    for (;;) {
        if (s.uart_dirty) retime();
        const uint32_t wanted = (s.pending | s.level) & s.enabled;
        if (!wanted) return;
        int best = -1;
        for (int n = 0; n < IRQn_Count; ++n)
            if (((wanted >> n) & 1u) && (best < 0 || s.priority[n] < s.priority[best])) best = n;
        if (s.priority[best] >= s.running) return;
        if (best == last && ((kLevelLines >> best) & 1u)) {
            if (++rounds >= kStuckRounds) {
                stuck(best);
                last = -1;
                continue;
            }
        } else {
            last = best;
            rounds = 0;
        }
        call_handler(best);
    }
}

// Time up to target, firing every model event on the way.
void advance_to(uint64_t target) {
#ifndef NDEBUG
    check_uarts_kept();
#endif
    for (;;) {
        if (clk.now >= s.horizon) take_grant();
        retime();
        const uint64_t next = s.next_event;
        if (next > target && s.horizon > target) {
            clk.now = std::max(clk.now, target);
            return;
        }
        if (s.horizon <= std::min(next, target)) {
            clk.now = std::max(clk.now, s.horizon);
            continue;  // sync first, then look again
        }
        clk.now = std::max(clk.now, next);
        if (clk.now >= s.wdg_overflow) reset(ResetKind::Watchdog);
        if (s.systick_next <= clk.now) {
            s.systick_next += s.systick_period;
            raise(IRQn_SysTick);
        }
        if (s.tmr0_next <= clk.now) {
            s.tmr0_next += s.tmr0_period;
            if (s.tmr0_it) raise(IRQn_TMR0);
        }
        while (s.next_injection < s.injections.size() && s.injections[s.next_injection].t_ns <= clk.now)
            apply(s.injections[s.next_injection++]);
        if (s.uart_next <= clk.now) {
            uart_fire(clk.now);
            s.uart_dirty = true;
        }
        if (net_next_event() <= clk.now) net_fire(clk.now);
        retime();
        dispatch();
    }
}

}  // namespace

void attach(Link *link, const Memories &m) {
    s.~State();
    new (&s) State();
    clk = detail::Clock{};
    s.link = link;
    clk.mem = m;
    clk.now = m.control->config.boot_time_ns;
    s.horizon = clk.now;  // the first spend asks for a grant
    s.wdg_load_time = clk.now;
    gpio_reset();
    uart_reset_all();
    spi_reset();
    net_reset();
    s.uart_dirty = true;
    retime();
}

bool in_handler() { return s.running < kThreadPriority; }
int running_priority() { return s.running; }
uint8_t irq_priority(IRQn_Type irq) { return irq < IRQn_Count ? s.priority[irq] : 0; }
void raise(IRQn_Type irq) {
    s.pending |= 1u << irq;
    reattend();
}
void uart_changed() {
    s.uart_dirty = true;
    clk.attention = true;
}

void post(const Event &e) {
    s.link->post(e);
    bool urgent = false;
    if (e.kind == EventKind::TxByte) urgent = (s.sync_mask & (kSyncTxUart0 << e.unit)) != 0;
    if (e.kind == EventKind::Pin) urgent = (s.sync_mask & kSyncPins) != 0;
    if (e.kind == EventKind::Baud) urgent = (s.sync_mask & kSyncBaud) != 0;
    if (urgent) {
        // The world must see it before the unit runs past the moment it happened.
        uint64_t at = e.kind == EventKind::TxByte ? e.t_end_ns : e.t_ns;
        s.horizon = std::min(s.horizon, std::max(at, clk.now));
        clk.due = std::min(clk.due, s.horizon);
    }
}

void post_datagram(const Event &e, const NetRecord &r, const uint8_t *bytes) {
    s.link->post_datagram(e, r, bytes);
    if (s.sync_mask & kSyncNet) {
        s.horizon = std::min(s.horizon, std::max(e.t_end_ns, clk.now));
        clk.due = std::min(clk.due, s.horizon);
    }
}

void net_schedule(uint64_t t) {
    s.next_event = std::min(s.next_event, t);
    clk.due = std::min(clk.due, t);
}

namespace detail {
Clock g_clock{};

void step(uint64_t target) {
    if (s.uart_dirty) retime();
    if (target < clk.due) clk.now = target;
    else advance_to(target);
    if (s.hard_fault || ((s.pending | s.level) & s.enabled)) dispatch();
    reattend();
}
}  // namespace detail

void set_handler(IRQn_Type irq, void (*handler)(void)) {
    if (irq < IRQn_Count) g_override[irq] = handler;
}

void inject(const Injection &i) {
    std::vector<Injection> rest(s.injections.begin() + static_cast<long>(s.next_injection),
                                s.injections.end());
    Injection copy = i;
    if (copy.t_ns < clk.now) copy.t_ns = clk.now;
    rest.push_back(copy);
    std::stable_sort(rest.begin(), rest.end(),
                     [](const Injection &a, const Injection &b) { return a.t_ns < b.t_ns; });
    s.injections = std::move(rest);
    s.next_injection = 0;
    retime();
}

void net_inject(const NetRecord &r, const uint8_t *bytes, uint64_t t_ns) {
    static uint32_t next_id = 0x80000000u;  // apart from a world's ids
    const uint32_t id = next_id++;
    net_stash(id, r, bytes);
    Injection i{};
    i.kind = InjectKind::Net;
    i.t_ns = t_ns;
    i.value = id;
    inject(i);
}

void reset(ResetKind kind) {
    gpio_flush_select();
    s.link->reset(kind);
    __builtin_unreachable();
}

}  // namespace board::chip

using namespace board;
using namespace board::chip;

extern "C" {

void SystemInit(void) { reg_access(); }
void SetSysClock(uint8_t) { reg_access(); }
void PWR_UnitModCfg(uint8_t, uint8_t) { reg_access(); }
void mDelayuS(uint16_t us) { spend(uint64_t{us} * kUs); }
void mDelaymS(uint16_t ms) { spend(uint64_t{ms} * kMs); }

void SysTick_Start(uint32_t reload) {
    reg_access();
    s.systick_period = (uint64_t{reload} + 1) * kSec / kCpuHz;
    s.systick_next = clk.now + s.systick_period;
    s.enabled |= 1u << IRQn_SysTick;
    reattend();
    retime();
}

void IRQ_Enable(IRQn_Type irq) {
    reg_access();
    if (irq < IRQn_Count) s.enabled |= 1u << irq;
    reattend();
}
void IRQ_Disable(IRQn_Type irq) {
    reg_access();
    if (irq < IRQn_Count) s.enabled &= ~(1u << irq);
    reattend();
}
void IRQ_SetPriority(IRQn_Type irq, uint8_t priority) {
    reg_access();
    if (irq < IRQn_Count) s.priority[irq] = priority & 3u;  // the Cortex-M0 keeps two bits
}
void IRQ_DisableAll(void) { s.global_mask = true; reg_access(); }
void IRQ_EnableAll(void) { s.global_mask = false; reg_access(); }

void TMR0_TimerInit(uint32_t count) {
    reg_access();
    s.tmr0_period = uint64_t{count} * kSec / kCpuHz;
    s.tmr0_next = s.tmr0_period ? clk.now + s.tmr0_period : kNever;
    retime();
}
void TMR0_ITCfg(uint8_t enable) { reg_access(); s.tmr0_it = enable != 0; }
void TMR0_ClearITFlag(void) {
    reg_access();
    s.pending &= ~(1u << IRQn_TMR0);
    reattend();
}

void WWDG_ResetCfg(uint8_t enable) {
    reg_access();
    if (enable && !s.wdg_reset_enabled) s.wdg_enabled_time = clk.now;
    s.wdg_reset_enabled = enable != 0;
    s.wdg_stale = true;
    retime();
}
void WWDG_SetCounter(uint8_t value) {
    reg_access();
    s.wdg_load = value;
    s.wdg_load_time = clk.now;
    // A feed comes on every pass of the super-loop: the overflow moves, and
    // the other events need a look only when it was or becomes the earliest.
    const uint64_t before = s.wdg_overflow;
    s.wdg_overflow = watchdog_overflow();
    s.wdg_count_ns = clk.mem.control->config.watchdog_count_ns;
    s.wdg_stale = false;
    if (s.wdg_overflow != before && (before <= s.next_event || s.wdg_overflow < s.next_event)) retime();
}
uint8_t WWDG_GetCounter(void) {
    reg_access();
    const uint64_t counts = (clk.now - s.wdg_load_time) / watchdog_count_ns();
    return static_cast<uint8_t>(s.wdg_load + counts);
}

void SYS_ResetExecute(void) {
    reg_access();
    reset(ResetKind::Software);
}

void MCUFlash_Read(uint32_t addr, void *buf, uint32_t len) {
    auto *out = static_cast<uint8_t *>(buf);
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t a = addr + i;
        out[i] = a < kMcuFlashSize ? clk.mem.control->mcu_flash[a] : 0xFF;
    }
    spend(uint64_t{len} * 2 * clk.mem.control->config.register_access_ns);
}

void Platform_PutChar(uint8_t ch) {
    uart_wait_tx_room(1);
    UART_WriteByte(1, ch);
}

void Platform_LoopPass(void) { spend(clk.mem.control->config.loop_pass_ns); }

}  // extern "C"

