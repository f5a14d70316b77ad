// UART model, four of them: 8-byte FIFOs both ways, the receive trigger, the
// receive time-out (a few idle character times with bytes waiting), line
// status, and transmission at the programmed baud, one character (10 bits,
// 8N1) after the other. Each sent byte is reported to the world when its stop
// bit ends.
//
// Line status as the chip keeps it: a byte sent at another baud than the one
// programmed, or garbled on the wire, arrives as garbage with a framing
// error; a byte that finds the receive FIFO full is lost with an overrun.
// Either raises the line-status interrupt until the line status is read,
// which clears both.
#include <stdint.h>

#include "Board/chip/chip.h"
#include "Board/rs485_wire.h"
#include "Platform/uart.h"

namespace board::chip {
namespace {

struct Fifo {
    uint8_t data[UART_FIFO_SIZE];
    uint8_t head, count;
    bool push(uint8_t b) {
        if (count == UART_FIFO_SIZE) return false;
        data[(head + count) % UART_FIFO_SIZE] = b;
        ++count;
        return true;
    }
    uint8_t pop() {
        if (count == 0) return 0;
        uint8_t b = data[head];
        head = static_cast<uint8_t>((head + 1) % UART_FIFO_SIZE);
        --count;
        return b;
    }
};

struct Uart {
    uint32_t baud;       // 0: not programmed
    bool framed;         // FIFOs, 8N1 and transmitter set up
    bool reset_held;
    uint8_t ier;
    uint8_t trigger;     // bytes
    Fifo rx, tx;
    uint8_t lsr_errors;  // overrun, framing
    uint64_t rx_timeout_at;  // kNever: not armed
    bool rx_timeout;     // time-out condition raised
    bool shifting;
    uint8_t shift_byte;
    uint32_t shift_baud;  // the baud the byte leaves at, whatever is programmed later
    uint64_t shift_start, shift_end;
    bool thr_empty_flag;
};
Uart uarts[4];

uint64_t char_ns(const Uart &u) { return u.baud ? 10ull * kSec / u.baud : kMs; }

void arm_timeout(Uart &u) {
    u.rx_timeout = false;
    u.rx_timeout_at = u.rx.count ? now() + config().uart_rx_timeout_chars * char_ns(u) : kNever;
    uart_changed();
}

void clear(Uart &u) {
    u.rx = Fifo{};
    u.tx = Fifo{};
    u.lsr_errors = 0;
    u.rx_timeout_at = kNever;
    u.rx_timeout = false;
    u.shifting = false;
    u.thr_empty_flag = false;
    uart_changed();
}

void start_shift(Uart &u, uint64_t at) {
    if (u.shifting || u.tx.count == 0) return;
    u.shifting = true;
    u.shift_byte = u.tx.pop();
    u.shift_baud = u.baud;
    u.shift_start = at;
    u.shift_end = at + char_ns(u);
    if (u.tx.count == 0) u.thr_empty_flag = true;
    uart_changed();
}

uint8_t trigger_bytes(uint8_t trig) {
    switch (trig) {
    case UART_1BYTE_TRIG: return 1;
    case UART_2BYTE_TRIG: return 2;
    case UART_4BYTE_TRIG: return 4;
    default: return 7;
    }
}

Uart *get(uint8_t n) { return n < 4 ? &uarts[n] : nullptr; }

}  // namespace

uint64_t uart_tx_room_wait(uint8_t n) {
    const Uart *u = get(n);
    if (!u || u->tx.count < UART_FIFO_SIZE || !u->shifting) return 0;
    return u->shift_end > now() ? u->shift_end - now() : 0;
}

void uart_reset_all() {
    for (auto &u : uarts) {
        u = Uart{};
        clear(u);
        u.trigger = 1;
    }
}

uint64_t uart_next_event() {
    uint64_t t = kNever;
    for (auto &u : uarts) {
        if (u.shifting && u.shift_end < t) t = u.shift_end;
        if (!u.rx_timeout && u.rx_timeout_at < t) t = u.rx_timeout_at;
    }
    return t;
}

void uart_fire(uint64_t t) {
    for (uint8_t n = 0; n < 4; ++n) {
        Uart &u = uarts[n];
        while (u.shifting && u.shift_end <= t) {
            Event e{};
            e.kind = EventKind::TxByte;
            e.unit = n;
            e.a = u.shift_byte;
            e.value = u.shift_baud;
            e.t_ns = u.shift_start;
            e.t_end_ns = u.shift_end;
            u.shifting = false;
            const uint64_t end = u.shift_end;
            post(e);
            start_shift(u, end);
        }
        if (!u.rx_timeout && u.rx_timeout_at <= t) {
            u.rx_timeout = true;
            u.rx_timeout_at = kNever;
        }
    }
}

bool uart_irq_active(uint8_t n) {
    const Uart &u = uarts[n];
    if (u.reset_held) return false;
    if ((u.ier & RB_IER_LINE_STAT) && u.lsr_errors) return true;
    if ((u.ier & RB_IER_RECV_RDY) && (u.rx.count >= u.trigger || (u.rx_timeout && u.rx.count)))
        return true;
    if ((u.ier & RB_IER_THR_EMPTY) && u.thr_empty_flag) return true;
    return false;
}

void uart_rx_arrive(uint8_t n, uint8_t byte, uint32_t baud, bool garbled) {
    Uart *u = get(n);
    if (!u || u->reset_held || u->baud == 0 || !u->framed) return;
    const int dir = rs485::dir_pin(n);
    if (!rs485::receiver_on(n, dir >= 0 && gpio_level(0, static_cast<uint8_t>(dir)))) return;
    uint8_t heard = byte;
    const bool clean = !garbled && receive_at(byte, baud, u->baud, heard);
    if (!u->rx.push(heard)) {
        u->lsr_errors |= RB_LSR_OVER_ERR;  // the arriving byte is lost, its own error with it
        return;
    }
    if (!clean) u->lsr_errors |= RB_LSR_FRAME_ERR;
    arm_timeout(*u);
}

void uart_wait_tx_room(uint8_t n) {
    // The library's wait for FIFO room: polled on the chip, one step here,
    // at the same virtual moment the room appears.
    while (UART_TxFifoCount(n) >= UART_FIFO_SIZE) {
        const uint64_t wait = uart_tx_room_wait(n);
        spend(wait > config().register_access_ns ? wait : config().register_access_ns);
    }
}

}  // namespace board::chip

using namespace board;
using namespace board::chip;

namespace {

void baud_cfg(uint8_t n, uint32_t baud) {
    reg_access();
    if (baud == 0) return;
    uarts[n].baud = baud;
    uart_changed();
    Event e{};
    e.kind = EventKind::Baud;
    e.t_ns = e.t_end_ns = now();
    e.unit = n;
    e.value = baud;
    post(e);
}

void send_string(uint8_t n, const uint8_t *buf, uint16_t len) {
    for (uint16_t i = 0; i < len; ++i) {
        uart_wait_tx_room(n);
        UART_WriteByte(n, buf[i]);
    }
}

uint16_t recv_string(uint8_t n, uint8_t *buf) {
    uint16_t got = 0;
    while (UART_RxFifoCount(n)) buf[got++] = UART_ReadByte(n);
    return got;
}

void uart_reset(uint8_t n) {
    reg_access();
    Uart &u = uarts[n];
    const bool held = u.reset_held;
    u = Uart{};
    clear(u);
    u.trigger = 1;
    u.reset_held = held;
}

}  // namespace

#define TESSEL_UART_MODEL(n)                                                                   \
    void UART##n##_BaudRateCfg(uint32_t baudrate) { baud_cfg(n, baudrate); }                  \
    void UART##n##_ByteTrigCfg(uint8_t trig) {                                                \
        reg_access();                                                                         \
        uarts[n].trigger = trigger_bytes(trig);                                               \
        uart_changed();                                                                       \
    }                                                                                         \
    void UART##n##_INTCfg(uint8_t enable, uint8_t bits) {                                     \
        reg_access();                                                                         \
        uarts[n].ier = enable ? (uarts[n].ier | bits) : (uarts[n].ier & ~bits);               \
        uart_changed();                                                                       \
    }                                                                                         \
    void UART##n##_SendString(const uint8_t *buf, uint16_t len) { send_string(n, buf, len); } \
    uint16_t UART##n##_RecvString(uint8_t *buf) { return recv_string(n, buf); }              \
    void UART##n##_Reset(void) { uart_reset(n); }

extern "C" {
TESSEL_UART_MODEL(0)
TESSEL_UART_MODEL(1)
TESSEL_UART_MODEL(2)
TESSEL_UART_MODEL(3)

void UART_FrameCfg(uint8_t uart) {
    reg_access();
    if (Uart *u = get(uart)) {
        u->rx = Fifo{};
        u->tx = Fifo{};
        u->framed = true;
        uart_changed();
    }
}
void UART_ClearFifos(uint8_t uart) {
    reg_access();
    if (Uart *u = get(uart)) {
        u->rx = Fifo{};
        u->tx = Fifo{};
        u->rx_timeout_at = kNever;
        u->rx_timeout = false;
        uart_changed();
    }
}
void UART_SetResetBit(uint8_t uart, uint8_t held) {
    reg_access();
    if (Uart *u = get(uart)) {
        u->reset_held = held != 0;
        uart_changed();
        if (held) clear(*u);
    }
}
uint8_t UART_GetIIR(uint8_t uart) {
    reg_access();
    Uart *u = get(uart);
    if (!u || u->reset_held) return UART_II_NO_INTER;
    if (u->lsr_errors && (u->ier & RB_IER_LINE_STAT)) return UART_II_LINE_STAT;
    if (u->rx.count >= u->trigger && (u->ier & RB_IER_RECV_RDY)) return UART_II_RECV_RDY;
    if (u->rx_timeout && u->rx.count && (u->ier & RB_IER_RECV_RDY)) return UART_II_RECV_TOUT;
    if (u->thr_empty_flag && (u->ier & RB_IER_THR_EMPTY)) {
        u->thr_empty_flag = false;
        uart_changed();
        return UART_II_THR_EMPTY;
    }
    return UART_II_NO_INTER;
}
uint8_t UART_GetLSR(uint8_t uart) {
    reg_access();
    Uart *u = get(uart);
    if (!u) return 0;
    uint8_t v = u->lsr_errors;
    if (v) {  // read in every pass of the super-loop: only a change is news
        u->lsr_errors = 0;
        uart_changed();
    }
    if (u->rx.count) v |= RB_LSR_DATA_RDY;
    if (u->tx.count == 0) v |= RB_LSR_TX_FIFO_EMP;
    if (u->tx.count == 0 && !u->shifting) v |= RB_LSR_TX_ALL_EMP;
    return v;
}
uint8_t UART_RxFifoCount(uint8_t uart) {
    reg_access();
    Uart *u = get(uart);
    return u ? u->rx.count : 0;
}
uint8_t UART_TxFifoCount(uint8_t uart) {
    reg_access();
    Uart *u = get(uart);
    return u ? u->tx.count : 0;
}
uint8_t UART_ReadByte(uint8_t uart) {
    reg_access();
    Uart *u = get(uart);
    if (!u) return 0;
    const uint8_t b = u->rx.pop();
    arm_timeout(*u);
    return b;
}
void UART_WriteByte(uint8_t uart, uint8_t byte) {
    reg_access();
    Uart *u = get(uart);
    if (!u || u->reset_held || !u->framed || u->baud == 0) return;
    u->thr_empty_flag = false;
    uart_changed();
    u->tx.push(byte);  // a full FIFO drops the byte, as the chip does
    start_shift(*u, now());
}
}
