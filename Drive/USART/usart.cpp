// UART set-up, the receive interrupts and the frame-close tasks.
#include "Drive/USART/usart.h"

#include <string.h>

#include <atomic>

#include "Drive/FLASH/flash.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/uart_port.h"
#include "Platform/gpio.h"
#include "Platform/irq.h"
#include "Platform/sys.h"
#include "Platform/uart.h"

UART_t g_Uart[4];

namespace {

// A closed frame is copied into the shared scratch buffer with its UART's
// interrupt masked, so that the SRAM write, which takes about 1 us a byte,
// runs with the interrupt on and the next frame's first bytes are not lost.
// The receive tasks run in the main loop, where nothing keeps the scratch
// buffer across calls.
uint8_t *const g_frame_stage = Temp_Flash_Buff;
static_assert(TEMP_FLASH_BUFF_SIZE >= UART_RecvFrame_Max);

// The interrupt shares recvBuffer with the main loop; the fences keep the
// compiler from moving the main loop's accesses out of the masked section.
void uart_mask(IRQn_Type irq) {
    IRQ_Disable(irq);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}
void uart_unmask(IRQn_Type irq) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    IRQ_Enable(irq);
}

void uart_pins(uint8_t n) {
    switch (n) {
    case 0:
        GPIOB_SetBits(UART0_TX_PIN);
        GPIOB_ModeCfg(UART0_RX_PIN, GPIO_ModeIN_PU);
        GPIOB_ModeCfg(UART0_TX_PIN, GPIO_ModeOut_PP_5mA);
        break;
    case 1:
        GPIOA_SetBits(UART1_TX_PIN);
        GPIOA_ModeCfg(UART1_RX_PIN, GPIO_ModeIN_PU);
        GPIOA_ModeCfg(UART1_TX_PIN, GPIO_ModeOut_PP_5mA);
        break;
    case 2:
        GPIOB_SetBits(UART2_TX_PIN);
        GPIOB_ModeCfg(UART2_RX_PIN, GPIO_ModeIN_PU);
        GPIOB_ModeCfg(UART2_TX_PIN, GPIO_ModeOut_PP_5mA);
        GPIOPinRemap(ENABLE, RB_PIN_UART2);
        break;
    default:
        GPIOA_SetBits(UART3_TX_PIN);
        GPIOA_ModeCfg(UART3_RX_PIN, GPIO_ModeIN_PU);
        GPIOA_ModeCfg(UART3_TX_PIN, GPIO_ModeOut_PP_5mA);
        break;
    }
}

// Rate, 8N1 with both FIFOs on and cleared, the 7-byte trigger, and the
// receive and line-status interrupts.
void uart_program(uint8_t n, uint32_t baudrate) {
    const UartLib &lib = Uart_Lib(n);
    lib.baud_cfg(baudrate);
    UART_FrameCfg(n);
    lib.trig_cfg(UART_7BYTE_TRIG);
    lib.int_cfg(ENABLE, RB_IER_RECV_RDY | RB_IER_LINE_STAT);
    IRQ_Enable(lib.irq);
}

void uart_record_reset(uint8_t n, uint32_t baudrate) {
    UART_t &u = g_Uart[n];
    u.sendFlag = 0;
    u.sendStatus = 0;
    u.recvFlag = 0;
    memset(u.recvBuffer, 0, sizeof u.recvBuffer);
    u.recvLen = 0;
    u.recvIdleTiming = 0;
    Set_Uart_recvTimeout(&u, baudrate);
    u.RX_Buffer_WriteAddr = u.RX_Buffer_ReadAddr = SRAM_UART0_RecvBuffer_Start_Addr + n * 2 * SRAM_UART_Area_Size;
    u.TX_Buffer_WriteAddr = u.TX_Buffer_ReadAddr = SRAM_UART0_SendBuffer_Start_Addr + n * 2 * SRAM_UART_Area_Size;
    u.RX_Drop_Full = u.RX_Drop_Long = 0;
    u.TX_Drop_Full = u.TX_Drop_Long = 0;
    u.RX_Overrun = 0;
    u.RX_Framing = 0;
}

// In the interrupt, or with it masked.
void count_line_errors(uint8_t n, uint8_t lsr) {
    UART_t &u = g_Uart[n];
    if (lsr & RB_LSR_OVER_ERR) u.RX_Overrun = static_cast<uint16_t>(u.RX_Overrun + 1);
    if (lsr & RB_LSR_FRAME_ERR) u.RX_Framing = static_cast<uint16_t>(u.RX_Framing + 1);
}

// Appends what the receive FIFO holds to the frame. A frame that outgrows
// recvBuffer is no longer stored, only its length counted on (up to 0xFFFF),
// so that the close drops all of it rather than pass its tail on as a frame.
void uart_collect(uint8_t n) {
    UART_t &u = g_Uart[n];
    // The library takes every byte waiting: at most the FIFO's eight, plus
    // one that may land while it reads (a character takes 19 us or more,
    // the read well under one).
    uint8_t burst[2 * UART_FIFO_SIZE];
    const uint16_t got = Uart_Lib(n).recv_string(burst);
    const uint32_t len = u.recvLen;
    const uint32_t total = len + got;
    if (total <= USART_RecvBuff_Size) memcpy(u.recvBuffer + len, burst, got);
    u.recvLen = static_cast<uint16_t>(total < 0xFFFF ? total : 0xFFFF);
    u.recvIdleTiming = SysTick_1ms;
    u.recvFlag = 1;
}

void uart_irq(uint8_t n) {
    switch (UART_GetIIR(n)) {
    case UART_II_RECV_RDY:
    case UART_II_RECV_TOUT:
        uart_collect(n);
        break;
    case UART_II_LINE_STAT:
        count_line_errors(n, UART_GetLSR(n));  // reading clears it
        break;
    case UART_II_THR_EMPTY:
        USART_Tx_Irq(n);
        break;
    default:
        break;
    }
}

// Frame close, once the gap has passed. keep_open_on_fifo: bytes still in
// the FIFO (below the trigger) keep the frame open for another gap instead
// of closing with it.
void uart_receive(uint8_t n, bool keep_open_on_fifo) {
    UART_t &u = g_Uart[n];
    if (u.recvFlag != 1) return;
    const uint32_t now = SysTick_1ms;
    if (static_cast<uint32_t>(now - u.recvIdleTiming) <= u.recvTimeout) return;
    u.recvIdleTiming = now;

    const IRQn_Type irq = Uart_Lib(n).irq;
    uart_mask(irq);
    const uint8_t lsr = UART_GetLSR(n);
    count_line_errors(n, lsr);
    if (lsr & RB_LSR_DATA_RDY) {
        uart_collect(n);
        if (keep_open_on_fifo) {
            uart_unmask(irq);
            return;
        }
    }
    const uint16_t len = u.recvLen;
    if (len <= UART_RecvFrame_Max) memcpy(g_frame_stage, u.recvBuffer, len);
    u.recvLen = 0;
    u.recvFlag = 0;
    uart_unmask(irq);

    if (len == 0) return;
    if (len > UART_RecvFrame_Max) {
        // It would not fit its slot beside the length word (0xFFFF: that many or more).
        u.RX_Drop_Long = static_cast<uint16_t>(u.RX_Drop_Long + 1);
        Dbg_Println_Sys("UART%d frame of %d bytes too long, dropped", n, len);
        return;
    }
    const uint32_t slot = u.RX_Buffer_WriteAddr;
    const uint32_t next = Uart_Ring_Next(slot);
    if (next == u.RX_Buffer_ReadAddr) {
        // Three frames unread: the fourth would make the ring look empty.
        u.RX_Drop_Full = static_cast<uint16_t>(u.RX_Drop_Full + 1);
        Dbg_Println_Sys("UART%d receive ring full, frame of %d bytes dropped", n, len);
        return;
    }
    SRAM_Write_Word(len, slot);
    SRAM_DMA_Write_Buff(g_frame_stage, len, slot + 2);
    u.RX_Buffer_WriteAddr = next;
}

void uart_change_baud(uint8_t n, uint32_t baudrate) {
    USART_Tx_Wait(n);  // a frame in hand leaves at the rate it began at
    IRQ_DisableAll();
    Uart_Lib(n).reset();
    uart_pins(n);
    uart_program(n, baudrate);
    UART_ClearFifos(n);
    Set_Uart_recvTimeout(&g_Uart[n], baudrate);
    USART_Tx_Reset(n, baudrate);
    IRQ_EnableAll();
}

}  // namespace

uint8_t Uart_Read_LSR(uint8_t n) {
    const uint8_t lsr = UART_GetLSR(n);
    if (lsr & (RB_LSR_OVER_ERR | RB_LSR_FRAME_ERR)) {
        const IRQn_Type irq = Uart_Lib(n).irq;
        uart_mask(irq);
        count_line_errors(n, lsr);
        uart_unmask(irq);
    }
    return lsr;
}

void Set_Uart_recvTimeout(UART_t *set_uart, uint32_t baud) {
    if (!set_uart) return;
    set_uart->recvTimeout = (baud == 115200 || baud == 512000) ? UART_RecvTimeout_Fast : UART_RecvTimeout_Slow;
}

void USART_INIT(uint8_t usart, uint32_t baudrate) {
    if (usart > 3) return;
    USART_Tx_Wait(usart);
    uart_pins(usart);
    if (usart == 0 || usart == 2) {
        const uint32_t dir = usart == 0 ? UART0_DIR_PIN : UART2_DIR_PIN;
        GPIOA_ModeCfg(dir, GPIO_ModeOut_PP_5mA);
        GPIOA_ResetBits(dir);
    }
    // The record first: the interrupt may run as soon as it is enabled.
    IRQ_Disable(Uart_Lib(usart).irq);
    USART_Tx_Reset(usart, baudrate);
    uart_record_reset(usart, baudrate);
    uart_program(usart, baudrate);
}

void UART0_ChangeBaud(uint32_t baudrate) { uart_change_baud(0, baudrate); }
void UART2_ChangeBaud(uint32_t baudrate) { uart_change_baud(2, baudrate); }
void UART3_ChangeBaud(uint32_t baudrate) { uart_change_baud(3, baudrate); }

void UART0_RECEIVE(void) { uart_receive(0, true); }
void UART1_RECEIVE(void) { uart_receive(1, true); }
void UART2_RECEIVE(void) { uart_receive(2, true); }
// The bus port closes at once, with what is left in its FIFO.
void UART3_RECEIVE(void) { uart_receive(3, false); }

extern "C" {
void UART0_IRQHandler(void) { uart_irq(0); }
void UART1_IRQHandler(void) { uart_irq(1); }
void UART2_IRQHandler(void) { uart_irq(2); }
void UART3_IRQHandler(void) { uart_irq(3); }
}

bool USART_Baud_Supported(uint32_t baud) {
    static const uint32_t kRates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 512000};
    for (uint32_t r : kRates)
        if (r == baud) return true;
    return false;
}
