// Debug text output on UART1, gated per channel by Dbg_Switch, and the
// serial text commands.
#pragma once
#include <stdint.h>

// Bit n enables channel n. Build setting; 0 = silent.
extern uint32_t Dbg_Switch;

constexpr int DBG_BIT_SYS_STATUS = 0;
constexpr int DBG_BIT_NET_STATUS = 1;
constexpr int DBG_BIT_DEVICE_STATUS = 2;
constexpr int DBG_BIT_LOGIC_STATUS = 3;
constexpr int DBG_BIT_COLOR_STATUS = 4;
constexpr int DBG_BIT_CONDITION = 6;

// Only the low 8 bits of DbgOptBit name the channel; channel 32 or more
// never prints.
void Dbg_Println(int DbgOptBit, const char *cmd, ...);
// Dbg_Println on one channel. The firmware prints hundreds of lines; a call
// without the channel argument is two bytes shorter on the M0.
void Dbg_Println_Sys(const char *cmd, ...);
void Dbg_Println_Net(const char *cmd, ...);
void Dbg_Println_Device(const char *cmd, ...);
void Dbg_Println_Logic(const char *cmd, ...);
void Dbg_Print(int DbgOptBit, const char *cmd, ...);
void Dbg_Print_Buff(int DbgOptBit, const char *cmd, const uint8_t *buff, uint32_t len);

// Text commands of the PC test tool ("Search:1", "Jump:1", each ended by
// CR LF), checked against a received frame of len bytes at SRAM addr.
// Returns 0 the frame is the command, 1 it is not, 0xFF the frame is longer
// than the command or no heap buffer was free.
uint8_t Uart_Search_Cmd_from_SRAM(uint32_t addr, uint16_t len);
uint8_t Uart_Jump_Cmd_from_SRAM(uint32_t addr, uint16_t len);

// Stamps of the line prefix ("%8.lld [%6.lld]: "): SysTick_1ms at this
// print, at the previous one, and the difference.
extern int64_t SysTick_Now;
extern int64_t SysTick_Last;
extern int64_t SysTick_Diff;
extern char Dbg_Buffer[100];
