// UART0..3: set-up, the receive interrupts that collect a frame, the tasks
// that close a frame after a silent gap into the UART's receive ring in the
// external SRAM, the RS-485 senders and the passthrough send ring.
//
// Roles: UART0 polling port (direction line PA10), UART1 debug and PC test,
// UART2 active port (PA11), UART3 bus port. Port ids of the senders:
// 1 = UART0, 2 = UART2, 3 = UART3.
//
// Rings: four UART_BUFFER_SIZE slots per area; a slot holds a u16 LE length
// and the frame (a send slot: u16 length, u8 reply time-out in seconds, the
// frame). Empty when write == read; a ring holds at most three unread
// frames, and a frame that finds it full is refused and counted. A frame
// longer than a slot takes is dropped whole and counted, however long it
// grows; the next frame after a gap is received as usual.
//
// Receive errors the line status reports (overrun: a byte lost to a full
// FIFO; framing: a garbled byte, kept in the frame) are counted per UART
// wherever the line status is read. The frame checks of the protocols
// refuse what they garble.
#pragma once
#include <stdint.h>

#include "Drive/SPI_SRAM/memory_map.h"

constexpr uint16_t USART_RecvBuff_Size = 1024;
// What fits a slot beside its header.
constexpr uint16_t UART_RecvFrame_Max = UART_BUFFER_SIZE - 2;  // 1022
constexpr uint16_t UART_SendFrame_Max = UART_BUFFER_SIZE - 3;  // 1021

// Silent gap that closes a frame, ms.
constexpr uint32_t UART_RecvTimeout_Fast = 6;   // 115200 and 512000 baud
constexpr uint32_t UART_RecvTimeout_Slow = 10;  // every other rate

// The longest frame an RS-485 port sends from its transmit buffer, behind
// the super-loop's back; every device frame fits.
constexpr uint16_t UART_TxFrame_Max = 64;

// Rounds of the drain wait after a send, 100 us each.
constexpr uint16_t UART_DrainRounds = 501;

// One per UART. The interrupt writes recvBuffer, recvLen, recvIdleTiming and
// recvFlag; the main loop touches them only with that UART's interrupt
// masked, apart from the single-word reads of the gap test. recvBuffer alone
// is not volatile: it is read only under that mask (with a compiler fence),
// and copied word-wise there, since a byte-wise volatile copy of a full
// frame would hold the interrupt off longer than the 8-byte FIFO lasts at
// 512000 baud.
struct UART_t {
    uint8_t sendFlag;    // not used
    uint8_t sendStatus;  // not used
    volatile uint8_t recvFlag;  // 1 while a frame is being collected
    alignas(4) uint8_t recvBuffer[USART_RecvBuff_Size];
    volatile uint16_t recvLen;
    uint32_t recvTimeout;              // ms of silence that close a frame
    volatile uint32_t recvIdleTiming;  // SysTick_1ms when bytes last arrived
    uint32_t TX_Buffer_WriteAddr;      // next send slot to fill
    uint32_t TX_Buffer_ReadAddr;       // next send slot to send
    uint32_t RX_Buffer_WriteAddr;      // next receive slot to fill
    uint32_t RX_Buffer_ReadAddr;       // next receive slot to read
    // Frames refused, since USART_INIT.
    uint16_t RX_Drop_Full;  // closed while the receive ring held three
    uint16_t RX_Drop_Long;  // longer than UART_RecvFrame_Max
    uint16_t TX_Drop_Full;  // queued while the send ring held three
    uint16_t TX_Drop_Long;  // longer than UART_SendFrame_Max
    // Receive errors reported by the line status, since USART_INIT. Written
    // in the interrupt, or with it masked.
    volatile uint16_t RX_Overrun;
    volatile uint16_t RX_Framing;
};

extern UART_t g_Uart[4];

// The slot after addr in its ring (areas are 4 KB aligned).
inline uint32_t Uart_Ring_Next(uint32_t addr) {
    const uint32_t area = addr & ~(SRAM_UART_Area_Size - 1);
    return area + ((addr - area + UART_BUFFER_SIZE) & (SRAM_UART_Area_Size - 1));
}

// usart 0..3; other numbers do nothing. Clears the UART's record and its
// ring pointers.
void USART_INIT(uint8_t usart, uint32_t baudrate);
// Reprogram the rate with every interrupt masked; the record, the ring
// pointers and the direction line are kept.
void UART0_ChangeBaud(uint32_t baudrate);
void UART2_ChangeBaud(uint32_t baudrate);
void UART3_ChangeBaud(uint32_t baudrate);
void Set_Uart_recvTimeout(UART_t *set_uart, uint32_t baud);

// Super-loop tasks: close a frame once its gap has passed.
void UART0_RECEIVE(void);
void UART1_RECEIVE(void);
void UART2_RECEIVE(void);
void UART3_RECEIVE(void);

// Send on port 1..3 with the direction line, copying the frame to the server
// first when the port is in monitoring mode; other ids send nothing. A frame
// still going out on the port is waited for first. A frame of up to
// UART_TxFrame_Max bytes is handed to the transmit interrupt and the call
// returns at once; a longer one returns when the transmitter is empty, or
// after the drain wait.
void MCU485_SendString(uint8_t uart_id, const uint8_t *buff, uint16_t len);
// 1 while a frame of port uart_id (1..3) is still going out.
uint8_t MCU485_Sending(uint8_t uart_id);
// SysTick_1ms when the port's last frame had left (its direction line dropped).
uint32_t MCU485_Sent_Tick(uint8_t uart_id);
// Waits until no RS-485 port has a frame going out, as before a reset.
void MCU485_Flush(void);
// The same for len bytes of the external SRAM, through a heap buffer; with no
// heap block free nothing is sent (a debug line says so).
void MCU485_SendSRAMData(uint8_t uart_id, uint32_t data_addr, uint16_t len);
// Direct sends on UART0 (PA10), UART1 and UART2 (PA11), no monitoring copy.
void MCU485_SendString_0(const uint8_t *buf, uint16_t l);
void MCU485_SendString_1(const uint8_t *buf, uint16_t l);
void MCU485_SendString_2(const uint8_t *buf, uint16_t l);
// Waits, at most UART_DrainRounds x 100 us, for UART1 to send its last byte.
void Uart1_Flush(uint16_t over_time);

// Inside the driver: the transmit buffer of UART n, with no frame in hand,
// takes the rate its characters are timed by (at set-up and at every rate
// change, each of which waits for the frame in hand first);
// USART_Tx_Wait waits for its frame to leave; USART_Tx_Irq tops its FIFO up
// (its transmit interrupt); USART_Tx_Tick ends the frames whose last stop
// bit has gone (every SysTick).
void USART_Tx_Reset(uint8_t n, uint32_t baud);
void USART_Tx_Wait(uint8_t n);
void USART_Tx_Irq(uint8_t n);
void USART_Tx_Tick(void);

// Queue a frame for port uart_id (0 or 1 = UART0, 2 = UART2, 3 = UART3).
// Returns 0 queued; 1 refused: unknown port, longer than UART_SendFrame_Max,
// or the ring full.
uint8_t Write_Uart_SendBuff(uint8_t uart_id, uint8_t uart_outime, const uint8_t *buff, uint16_t len);

// Rates a port may be programmed to for a device. 0 above all would divide
// by zero in the UART's divisor.
bool USART_Baud_Supported(uint32_t baud);
