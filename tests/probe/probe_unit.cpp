// Board probe: a tiny program for the chip model, used only by the world's
// own tests, independent of the firmware.
//
// UART3 at 115200 echoes every byte it receives with 1 added (the tessel
// program's tests carry bytes through it).
//
// UART1 at 115200 takes one-byte commands (a few take argument bytes) and
// answers each with one text line. At every boot it first prints
//   "boot a=<flag A> b=<flag B> g=<g> z=<z> text=<launcher text>"
// where g (initialised to 7) and z (zero-initialised) are RAM globals that a
// fresh boot must show at their initial values.
//
// UART0 at 9600 is an RS-485 port with its direction line on PA10. Its
// receive interrupt (1-byte trigger) stamps every byte with the virtual time
// it arrived; 'r' reports them.
//
// Commands:
//   'S'  send kFrame on UART0 with PA10 high for the whole frame
//   's'  the same with PA10 left low
//   'L'  the first byte starts 100 us before PA10 goes high
//   'h' / 'l'  PA10 high / low
//   'b' + 4 bytes (little-endian)  program UART0's baud
//   'r'  "rx n=<count> lsr=<errors seen> first=<ns> last=<ns> data=<hex>", then forget them
//   'p'  "pb11=<level>" (PB11 is an input with pull-up at boot)
//   'o' / 'O'  PB11 as a 20 mA output, low / high;  'i'  back to input with pull-up
//   't'  "ticks=<SysTick count> now=<ns>"
//   'g'  increment g and z, print them
//   'n'  "pid=<process id>"
//   'W'  "wdg at=<ns>": watchdog loaded with 125 and enabled, then never fed
//   'c'  PA12 (the SPI memories' select) as an output, then 10 level edges 5 us
//        apart, ending low: "cs at=<ns of the first edge>"
//   'X'  UART3's receive interrupt enabled with no handler that clears it: "x"
//   'N'  the network library started at 127.0.0.2 (the 10 ms timer and the
//        Ethernet interrupt feeding it), a UDP socket with a callback on port
//        3341: "net=<Init result> ver=<GetVer>"; each datagram it receives
//        prints "udp from=<a.b.c.d>:<port> data=<hex> at=<ns>"
//   'u'  "ping" to 127.0.0.1:3339 from that socket: "send=<result>"
//   'U' + 4 address bytes + 2 port bytes (little-endian)  "ping" there: "send=<result>"
//   'F'  60 datagrams of 1400 bytes (byte i: seq + i) to 127.0.0.1:3339 at once:
//        "flood sent=<sends the library took>"
//   'B'  "big n=<count> bytes=<sum> bad=<count>" of the received datagrams longer
//        than 64 bytes (counted, not printed; bad: not the flood's pattern)
//   'd'  DHCP started: "dhcp=<result>"; its answer prints "dhcp status=<s> ip=<a.b.c.d>"
//   'P'  "phy=<GetPHYStatus> stat=<PHYStat> gint=<GetGlobalInt, clearing it>"
//   'R'  software reset
//   'A'  crash (abort): the process ends, as no reset does
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Board/chip/chip.h"
#include "Platform/gpio.h"
#include "Platform/irq.h"
#include "Platform/net.h"
#include "Platform/sys.h"
#include "Platform/uart.h"

namespace {

constexpr uint8_t kFrame[] = {0x55, 0xAA, 0x01, 0x02, 0x03};
constexpr uint32_t kDirPin = GPIO_Pin(10);
constexpr uint32_t kStatusPin = GPIO_Pin(11);
constexpr uint32_t kSelectPin = GPIO_Pin(12);

unsigned g = 7;
unsigned z;
volatile unsigned ticks;

struct Received {
    uint8_t data[64];
    uint64_t first, last;
    unsigned count;
    uint8_t lsr;
};
Received rx0;

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
    char line[200];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0) n = 0;
    if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
    line[n++] = '\n';
    UART1_SendString(reinterpret_cast<const uint8_t *>(line), static_cast<uint16_t>(n));
}

// UART1's bytes, taken by its receive interrupt so that none is lost while
// the probe prints (commands may come back to back, as from a pipe).
struct Ring {
    uint8_t data[256];
    volatile uint8_t head, tail;
};
Ring cmd;

bool have_byte() { return cmd.head != cmd.tail; }
uint8_t take_byte() {
    const uint8_t b = cmd.data[cmd.tail];
    cmd.tail = static_cast<uint8_t>(cmd.tail + 1);
    return b;
}
uint8_t next_byte() {
    while (!have_byte()) Platform_LoopPass();
    return take_byte();
}

void wait_sent(uint8_t uart) {
    while (!(UART_GetLSR(uart) & RB_LSR_TX_ALL_EMP)) {
    }
}

void send_frame(bool dir_high, bool late) {
    if (late) {
        UART_WriteByte(0, kFrame[0]);
        mDelayuS(100);
        GPIOA_SetBits(kDirPin);
        UART0_SendString(kFrame + 1, sizeof kFrame - 1);
    } else {
        if (dir_high) GPIOA_SetBits(kDirPin);
        UART0_SendString(kFrame, sizeof kFrame);
    }
    wait_sent(0);
    GPIOA_ResetBits(kDirPin);
    say("sent");
}

void report_rx() {
    char hex[2 * sizeof rx0.data + 1] = {};
    IRQ_DisableAll();
    const Received r = rx0;
    rx0 = Received{};
    IRQ_EnableAll();
    for (unsigned i = 0; i < r.count && i < sizeof r.data; ++i) snprintf(hex + 2 * i, 3, "%02x", r.data[i]);
    say("rx n=%u lsr=%02x first=%llu last=%llu data=%s", r.count, r.lsr,
        static_cast<unsigned long long>(r.first), static_cast<unsigned long long>(r.last), hex);
}

uint8_t net_buf[536];
uint8_t net_sock = 0xFF;

unsigned big_n, big_bytes, big_bad;

void on_udp(SOCK_INF *, uint32_t ip, uint16_t port, uint8_t *buff, uint32_t len) {
    if (len > 64) {
        ++big_n;
        big_bytes += len;
        for (uint32_t i = 0; i < len; ++i)
            if (buff[i] != static_cast<uint8_t>(buff[0] + i)) {
                ++big_bad;
                break;
            }
        return;
    }
    char hex[2 * 64 + 1] = {};
    for (uint32_t i = 0; i < len && i < 64; ++i) snprintf(hex + 2 * i, 3, "%02x", buff[i]);
    say("udp from=%u.%u.%u.%u:%u data=%s at=%llu", static_cast<unsigned>(ip & 0xFF), static_cast<unsigned>(ip >> 8 & 0xFF),
        static_cast<unsigned>(ip >> 16 & 0xFF), static_cast<unsigned>(ip >> 24), static_cast<unsigned>(port), hex,
        static_cast<unsigned long long>(board::chip::now()));
}

uint8_t on_dhcp(uint8_t status, void *arg) {
    const auto *a = static_cast<const uint8_t *>(arg);
    say("dhcp status=%u ip=%u.%u.%u.%u", status, a[0], a[1], a[2], a[3]);
    return 0;
}

void net_start() {
    static const uint8_t ip[4] = {127, 0, 0, 2}, gw[4] = {127, 0, 0, 1}, mask[4] = {255, 0, 0, 0};
    static const uint8_t mac[6] = {0x84, 0xC2, 0xE4, 1, 2, 3};
    CH57xNETConfig = 4u | 4u << 5 | 2u << 10 | 1u << 26;
    const CH57xNET_CFG cfg{600, 536, 1024, 10, 0x2B};
    CH57xNET_ConfigLIB(&cfg);
    CH57xNET_OpenMac();
    const uint8_t r = CH57xNET_Init(ip, gw, mask, mac);
    TMR0_TimerInit(320000);
    TMR0_ITCfg(ENABLE);
    IRQ_Enable(IRQn_TMR0);
    IRQ_Enable(IRQn_ETH);
    SOCK_INF s{};
    memset(s.IPAddr, 0xFF, 4);
    s.SourPort = s.DesPort = 3341;
    s.ProtoType = PROTO_TYPE_UDP;
    s.RecvStartPoint = net_buf;
    s.RecvBufLen = sizeof net_buf;
    s.AppCallBack = on_udp;
    if (r == CH57xNET_ERR_SUCCESS) CH57xNET_SocketCreat(&net_sock, &s);
    say("net=%u ver=%u", r, CH57xNET_GetVer());
}

void net_ping(const uint8_t *to, uint16_t port) {
    static const uint8_t ping[] = {'p', 'i', 'n', 'g'};
    uint32_t len = sizeof ping;
    say("send=%u", CH57xNET_SocketUdpSendTo(net_sock, ping, &len, to, port));
}

}  // namespace

extern "C" void SysTick_Handler(void) { ticks = ticks + 1; }
extern "C" void UART1_IRQHandler(void) {
    while (UART_RxFifoCount(1)) {
        const uint8_t b = UART_ReadByte(1);
        if (static_cast<uint8_t>(cmd.head + 1) != cmd.tail) {
            cmd.data[cmd.head] = b;
            cmd.head = static_cast<uint8_t>(cmd.head + 1);
        }
    }
}
extern "C" void TMR0_IRQHandler(void) {
    CH57xNET_TimeIsr(10);
    TMR0_ClearITFlag();
}
extern "C" void ETH_IRQHandler(void) { CH57xNET_ETHIsr(); }

extern "C" void UART0_IRQHandler(void) {
    const uint64_t t = board::chip::now();
    for (;;) {
        const uint8_t iir = UART_GetIIR(0);
        if (iir == UART_II_NO_INTER) break;
        if (iir == UART_II_LINE_STAT) {
            rx0.lsr |= UART_GetLSR(0) & (RB_LSR_OVER_ERR | RB_LSR_FRAME_ERR);
            continue;
        }
        while (UART_RxFifoCount(0)) {
            const uint8_t b = UART_ReadByte(0);
            if (rx0.count == 0) rx0.first = t;
            rx0.last = t;
            if (rx0.count < sizeof rx0.data) rx0.data[rx0.count] = b;
            ++rx0.count;
        }
    }
}

int main() {
    SystemInit();
    SysTick_Start(3199);

    GPIOA_ResetBits(kDirPin);
    GPIOA_ModeCfg(kDirPin, GPIO_ModeOut_PP_20mA);
    GPIOB_ModeCfg(kStatusPin, GPIO_ModeIN_PU);

    UART3_BaudRateCfg(115200);
    UART_FrameCfg(3);
    UART1_BaudRateCfg(115200);
    UART_FrameCfg(1);
    UART1_ByteTrigCfg(UART_1BYTE_TRIG);
    UART1_INTCfg(ENABLE, RB_IER_RECV_RDY);
    IRQ_Enable(IRQn_UART1);
    UART0_BaudRateCfg(9600);
    UART_FrameCfg(0);
    UART0_ByteTrigCfg(UART_1BYTE_TRIG);
    UART0_INTCfg(ENABLE, RB_IER_RECV_RDY | RB_IER_LINE_STAT);
    IRQ_Enable(IRQn_UART0);

    char text[21] = {};
    MCUFlash_Read(board::kLauncherTextAddr, text, 20);
    const uint8_t *sram = board::chip::mem().sram;
    say("boot a=%u b=%u g=%u z=%u text=%s", sram[board::kLauncherFlagA], sram[board::kLauncherFlagB], g, z,
        text);

    for (;;) {
        if (UART_RxFifoCount(3)) {
            const uint8_t b = static_cast<uint8_t>(UART_ReadByte(3) + 1);
            UART3_SendString(&b, 1);
        }
        if (have_byte()) {
            switch (take_byte()) {
            case 'S': send_frame(true, false); break;
            case 's': send_frame(false, false); break;
            case 'L': send_frame(true, true); break;
            case 'h': GPIOA_SetBits(kDirPin); say("dir=1"); break;
            case 'l': GPIOA_ResetBits(kDirPin); say("dir=0"); break;
            case 'b': {
                uint32_t baud = 0;
                for (int i = 0; i < 4; ++i) baud |= uint32_t{next_byte()} << (8 * i);
                UART0_BaudRateCfg(baud);
                say("baud=%u", static_cast<unsigned>(baud));
                break;
            }
            case 'r': report_rx(); break;
            case 'p': say("pb11=%u", GPIOB_ReadPortPin(kStatusPin) ? 1u : 0u); break;
            case 'o':
                GPIOB_ResetBits(kStatusPin);
                GPIOB_ModeCfg(kStatusPin, GPIO_ModeOut_PP_20mA);
                say("pb11 out=0");
                break;
            case 'O':
                GPIOB_SetBits(kStatusPin);
                GPIOB_ModeCfg(kStatusPin, GPIO_ModeOut_PP_20mA);
                say("pb11 out=1");
                break;
            case 'i': GPIOB_ModeCfg(kStatusPin, GPIO_ModeIN_PU); say("pb11 in"); break;
            case 't':
                say("ticks=%u now=%llu", static_cast<unsigned>(ticks),
                    static_cast<unsigned long long>(board::chip::now()));
                break;
            case 'g': ++g; ++z; say("g=%u z=%u", g, z); break;
            case 'n': say("pid=%d", static_cast<int>(getpid())); break;
            case 'W': {
                WWDG_SetCounter(125);
                const uint64_t loaded = board::chip::now();
                WWDG_ResetCfg(ENABLE);
                say("wdg at=%llu", static_cast<unsigned long long>(loaded));
                break;
            }
            case 'c': {
                GPIOA_ModeCfg(kSelectPin, GPIO_ModeOut_PP_20mA);
                uint64_t first = 0;
                for (int i = 0; i < 10; ++i) {
                    mDelayuS(5);
                    if (i % 2) GPIOA_ResetBits(kSelectPin);
                    else GPIOA_SetBits(kSelectPin);
                    if (i == 0) first = board::chip::now();
                }
                say("cs at=%llu", static_cast<unsigned long long>(first));
                break;
            }
            case 'X':
                UART3_INTCfg(ENABLE, RB_IER_RECV_RDY);
                IRQ_Enable(IRQn_UART3);
                say("x");
                break;
            case 'N': net_start(); break;
            case 'u': {
                static const uint8_t server[4] = {127, 0, 0, 1};
                net_ping(server, 3339);
                break;
            }
            case 'U': {
                uint8_t to[4];
                for (uint8_t &b : to) b = next_byte();
                const uint8_t lo = next_byte();
                net_ping(to, static_cast<uint16_t>(lo | next_byte() << 8));
                break;
            }
            case 'F': {
                static const uint8_t server[4] = {127, 0, 0, 1};
                static uint8_t big[1400];
                unsigned ok = 0;
                for (unsigned n = 0; n < 60; ++n) {
                    for (unsigned i = 0; i < sizeof big; ++i) big[i] = static_cast<uint8_t>(n + i);
                    uint32_t len = sizeof big;
                    ok += CH57xNET_SocketUdpSendTo(net_sock, big, &len, server, 3339) == 0;
                }
                say("flood sent=%u", ok);
                break;
            }
            case 'B': say("big n=%u bytes=%u bad=%u", big_n, big_bytes, big_bad); break;
            case 'd': say("dhcp=%u", CH57xNET_DHCPStart(on_dhcp)); break;
            case 'P': {
                const uint8_t phy = CH57xNET_GetPHYStatus();
                say("phy=%u stat=%u gint=%u", phy, CH57xInf.PHYStat, CH57xNET_GetGlobalInt());
                break;
            }
            case 'A': abort();
            case 'R': SYS_ResetExecute();
            default: say("?"); break;
            }
        }
        CH57xNET_MainTask();
        Platform_LoopPass();
    }
}
