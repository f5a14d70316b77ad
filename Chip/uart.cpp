// The chip side of Platform/uart.h: UART0..3 set-up, byte transfer and the
// registers the firmware reads itself.
#include "Platform/uart.h"

#include "Chip/registers.h"

using namespace chipreg;

namespace {

// Indexes UART_BASE without a range check. The public functions that take a UART number reject
// values above 3 first, and the generated ones pass constants 0 to 3.
volatile uint8_t &ureg(uint8_t uart, uint32_t offset) { return reg<uint8_t>(UART_BASE[uart] + offset); }

// Adding half the denominator rounds to the nearest divisor. At 32 MHz, 115200 baud gives 32921600
// / 1843200 = 17. A baud of 0 leaves the divisor unchanged, and results are held within 1 to
// 65535.
void baud_cfg(uint8_t n, uint32_t baud) {
    if (baud == 0) return;
    uint32_t dl = (SYS_CLK_HZ + 8 * baud) / (16 * baud);  // nearest divisor
    if (dl == 0) dl = 1;
    if (dl > 0xFFFF) dl = 0xFFFF;
    reg<uint16_t>(UART_BASE[n] + UART_DL) = static_cast<uint16_t>(dl);
}

void byte_trig_cfg(uint8_t n, uint8_t trig) {
    // The two FIFO clear bits are masked out of the value written back, so changing the trigger
    // level does not also request a FIFO clear.
    const uint8_t fcr = ureg(n, UART_FCR);
    ureg(n, UART_FCR) = static_cast<uint8_t>((fcr & ~UART_FCR_TRIG_MASK & ~(UART_FCR_RX_CLR | UART_FCR_TX_CLR)) |
                                             ((trig & 0x3u) << UART_FCR_TRIG_SHIFT));
}

void int_cfg(uint8_t n, uint8_t enable, uint8_t bits) {
    if (enable)
        ureg(n, UART_IER) |= bits;
    else
        ureg(n, UART_IER) &= static_cast<uint8_t>(~bits);
}

// Waits for FIFO room before each byte. It returns once the last byte is queued, which can be
// before it has left the pin.
void send_string(uint8_t n, const uint8_t *buf, uint16_t len) {
    for (uint16_t i = 0; i < len; ++i) {
        while (ureg(n, UART_TFC) >= UART_FIFO_SIZE) {
        }
        ureg(n, UART_DATA) = buf[i];
    }
}

// Drains until the FIFO count reads zero, so bytes that arrive during the loop are included. The
// caller provides room for all of them; an empty FIFO returns 0 and leaves buf untouched.
uint16_t recv_string(uint8_t n, uint8_t *buf) {
    uint16_t got = 0;
    while (ureg(n, UART_RFC)) buf[got++] = ureg(n, UART_DATA);
    return got;
}

// A reset pulse, leaving the reset bit as it was.
void uart_reset(uint8_t n) {
    const uint8_t held = ureg(n, UART_IER) & RB_IER_RESET;
    // Both stores replace the whole register, so the interrupt enables and the transmit enable end
    // up cleared. UART_FrameCfg and the INTCfg function have to run again after a reset.
    ureg(n, UART_IER) = RB_IER_RESET;
    ureg(n, UART_IER) = held;
}

}  // namespace

#define TESSEL_UART_CHIP(n)                                                                     \
    void UART##n##_BaudRateCfg(uint32_t baudrate) { baud_cfg(n, baudrate); }                   \
    void UART##n##_ByteTrigCfg(uint8_t trig) { byte_trig_cfg(n, trig); }                       \
    void UART##n##_INTCfg(uint8_t enable, uint8_t bits) { int_cfg(n, enable, bits); }          \
    void UART##n##_SendString(const uint8_t *buf, uint16_t len) { send_string(n, buf, len); }  \
    uint16_t UART##n##_RecvString(uint8_t *buf) { return recv_string(n, buf); }               \
    void UART##n##_Reset(void) { uart_reset(n); }

extern "C" {

TESSEL_UART_CHIP(0)
TESSEL_UART_CHIP(1)
TESSEL_UART_CHIP(2)
TESSEL_UART_CHIP(3)

void UART_FrameCfg(uint8_t uart) {
    if (uart > 3) return;
    // Keeps the trigger level set by ByteTrigCfg while enabling and emptying both FIFOs. The
    // transmit enable is then ORed in, so interrupt enables already set survive.
    const uint8_t trig = ureg(uart, UART_FCR) & UART_FCR_TRIG_MASK;
    ureg(uart, UART_FCR) = static_cast<uint8_t>(trig | UART_FCR_FIFO_EN | UART_FCR_RX_CLR | UART_FCR_TX_CLR);
    ureg(uart, UART_LCR) = UART_LCR_8N1;
    ureg(uart, UART_IER) |= UART_IER_TXD_EN;
}

void UART_ClearFifos(uint8_t uart) {
    if (uart > 3) return;
    const uint8_t fcr = ureg(uart, UART_FCR);
    ureg(uart, UART_FCR) = static_cast<uint8_t>(fcr | UART_FCR_RX_CLR | UART_FCR_TX_CLR);
}

void UART_SetResetBit(uint8_t uart, uint8_t held) {
    if (uart > 3) return;
    if (held)
        ureg(uart, UART_IER) |= RB_IER_RESET;
    else
        ureg(uart, UART_IER) &= static_cast<uint8_t>(~RB_IER_RESET);
}

uint8_t UART_GetIIR(uint8_t uart) {
    // An invalid number reports that no interrupt is pending, so a caller dispatching on the
    // result finds nothing to serve.
    if (uart > 3) return UART_II_NO_INTER;
    return ureg(uart, UART_IIR) & UART_IIR_ID_MASK;
}

uint8_t UART_GetLSR(uint8_t uart) { return uart > 3 ? 0 : ureg(uart, UART_LSR); }
uint8_t UART_RxFifoCount(uint8_t uart) { return uart > 3 ? 0 : ureg(uart, UART_RFC); }
uint8_t UART_TxFifoCount(uint8_t uart) { return uart > 3 ? 0 : ureg(uart, UART_TFC); }
uint8_t UART_ReadByte(uint8_t uart) { return uart > 3 ? 0 : ureg(uart, UART_DATA); }

void UART_WriteByte(uint8_t uart, uint8_t byte) {
    // Bytes for an invalid UART are dropped. For a valid one the caller checks for FIFO room, as
    // Platform_PutChar does.
    if (uart > 3) return;
    ureg(uart, UART_DATA) = byte;
}

}  // extern "C"
