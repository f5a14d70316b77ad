// Debug lines go character by character to UART1; each waits for room in
// the FIFO, so a 100-character line costs about 2 ms at 512000 baud. Only
// the main loop (and the fault handler) prints: the prefix state is shared.
#include "Drive/USART/dbg.h"

#include <stdarg.h>
#include <string.h>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/fmt.h"
#include "Platform/heap.h"
#include "Platform/sys.h"

uint32_t Dbg_Switch = 0;

int64_t SysTick_Now = 0;
int64_t SysTick_Last = 0;
int64_t SysTick_Diff = 0;
char Dbg_Buffer[100];

namespace {

void put_char(char c) { Platform_PutChar(static_cast<uint8_t>(c)); }

void put_text(const char *t)
{
    if (!t) return;
    for (; *t; ++t) put_char(*t);
}

bool channel_on(int DbgOptBit)
{
    const unsigned ch = static_cast<unsigned>(DbgOptBit) & 0xFFu;
    return ch < 32 && (Dbg_Switch & (1ul << ch)) != 0;
}

void print_prefix(void)
{
    const uint32_t now = SysTick_1ms;
    // The difference is taken in 32 bits so that it stays right across the
    // wrap of the millisecond counter (after 49 days).
    const uint32_t last = static_cast<uint32_t>(SysTick_Last);
    SysTick_Now = now;
    SysTick_Diff = static_cast<uint32_t>(now - last);
    SysTick_Last = SysTick_Now;
    Fmt_Snprintf(Dbg_Buffer, sizeof Dbg_Buffer, "%8.lld [%6.lld]: ", static_cast<long long>(SysTick_Now),
                 static_cast<long long>(SysTick_Diff));
    put_text(Dbg_Buffer);
}

void put_hex_byte(uint8_t b)
{
    static const char hex[] = "0123456789ABCDEF";
    put_char(hex[b >> 4]);
    put_char(hex[b & 0x0F]);
    put_char(' ');
}

// A received frame is the command when it is exactly cmd followed by CR LF.
// Returns 0 it is, 1 it is not, 0xFF too long for it or no buffer.
uint8_t match_text_cmd(uint32_t addr, uint16_t len, const char *cmd)
{
    const size_t want = strlen(cmd) + 2;
    if (len > want) return 0xFF;
    // Any other length cannot match; deciding it here also keeps short
    // frames from being read before their start.
    if (len != want) return 1;
    uint8_t *buf = static_cast<uint8_t *>(Heap_Malloc(len));
    if (!buf) return 0xFF;
    SRAM_Read_Buff(buf, len, addr);
    const uint8_t r =
        (buf[len - 2] == '\r' && buf[len - 1] == '\n' && memcmp(buf, cmd, len - 2) == 0) ? 0 : 1;
    Heap_Free(buf);
    return r;
}

// The prefix, then the formatted text.
void print_line(const char *cmd, va_list ap) {
    print_prefix();
    Fmt_Vprint(put_char, cmd, ap);
}

void println(int DbgOptBit, const char *cmd, va_list ap)
{
    if (!channel_on(DbgOptBit)) return;
    print_line(cmd, ap);
    put_char('\n');
    put_char('\r');
}

}  // namespace

void Dbg_Println(int DbgOptBit, const char *cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    println(DbgOptBit, cmd, ap);
    va_end(ap);
}

#define DBG_PRINTLN_ON(name, channel)       \
    void name(const char *cmd, ...)         \
    {                                       \
        va_list ap;                         \
        va_start(ap, cmd);                  \
        println(channel, cmd, ap);          \
        va_end(ap);                         \
    }
DBG_PRINTLN_ON(Dbg_Println_Sys, DBG_BIT_SYS_STATUS)
DBG_PRINTLN_ON(Dbg_Println_Net, DBG_BIT_NET_STATUS)
DBG_PRINTLN_ON(Dbg_Println_Device, DBG_BIT_DEVICE_STATUS)
DBG_PRINTLN_ON(Dbg_Println_Logic, DBG_BIT_LOGIC_STATUS)
#undef DBG_PRINTLN_ON

void Dbg_Print(int DbgOptBit, const char *cmd, ...)
{
    if (!channel_on(DbgOptBit)) return;
    va_list ap;
    va_start(ap, cmd);
    print_line(cmd, ap);
    va_end(ap);
}

void Dbg_Print_Buff(int DbgOptBit, const char *cmd, const uint8_t *buff, uint32_t len)
{
    if (!channel_on(DbgOptBit)) return;
    print_prefix();
    put_text(cmd);
    if (buff) {
        for (uint32_t i = 0; i < len; ++i) put_hex_byte(buff[i]);
    }
    put_char('\n');
    put_char('\r');
}

uint8_t Uart_Search_Cmd_from_SRAM(uint32_t addr, uint16_t len) { return match_text_cmd(addr, len, "Search:1"); }

uint8_t Uart_Jump_Cmd_from_SRAM(uint32_t addr, uint16_t len) { return match_text_cmd(addr, len, "Jump:1"); }
