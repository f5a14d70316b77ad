#include "Drive/NET/serial_net.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/MAIN/shared_buffers.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET/udp_server.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/zuk_485_manage.h"

namespace {

constexpr uint8_t kQuery = 1, kSet = 2, kSend = 3;
constexpr uint8_t kSetDone = 1, kSetUnknownPort = 2;
constexpr uint16_t kReplyLen = 19;        // header, two payload bytes, CRC
constexpr uint16_t kSendHead = 18;        // a send command's frame starts here
constexpr uint16_t kUploadMax = 480;      // bytes of the UDP frame an upload may fill
constexpr uint16_t kUploadHead = 17;      // header, port, baud code

constexpr uint32_t kRates[] = {9600, 14400, 19200, 38400, 56000, 57600, 115200};

// A copy that may overlap, as a frame already in the shared buffer moves
// to its payload's place.
void move_bytes(uint8_t *dst, const uint8_t *src, uint16_t n) {
    if (dst < src)
        for (uint16_t i = 0; i < n; ++i) dst[i] = src[i];
    else
        while (n--) dst[n] = src[n];
}

// The passthrough peer, shared with the LAN download.
void peer(uint8_t ip[4], uint16_t &port) {
    SRAM_Read_Buff(ip, 4, SRAM_IAP_Peer_IP);
    port = SRAM_Read_Word(SRAM_IAP_Peer_Port);
}

// Each port's own rate, which it takes back when a mode ends.
uint32_t own_rate(uint8_t port) {
    return port == Bus_port ? ZUK_BUS485_DefaultBaud : port == Active_Port ? Act485_Port_Baud : ZUK_POLL485_Default_Baud;
}

// The 0x71 frame: port, baud code, then n frame bytes already at byte 17.
uint8_t upload(uint8_t port, uint32_t baud, uint16_t n) {
    uint8_t ip[4];
    uint16_t to;
    peer(ip, to);
    Global_Large_Buff[HEAD_LEN] = port;
    Global_Large_Buff[HEAD_LEN + 1] = UDP_Baud_Conversion_Data(baud);
    UDP_Send_Payload(In_SeriaNetReported_Cmd, UDP_Next_Frame_No(), Global_Large_Buff + HEAD_LEN,
                     static_cast<uint16_t>(n + 2), ip, to);
    return 0;
}

// Sub-command 2. Returns the reply byte.
uint8_t set_mode(const uint8_t *data) {
    const uint8_t port = data[16];
    ZUK_Port_Mode_G *m = ZUK_Port_Mode_Of(port);
    if (m == nullptr) return kSetUnknownPort;
    uint8_t mode = data[19];
    // An unknown mode would leave the port served by neither its engine nor
    // its passthrough task, with nothing to end it.
    if (mode != Port_Passthrough_mode && mode != Port_Monitoring_mode) mode = Port_Normal_Mode;
    // Back in normal mode the port speaks its own rate; a code outside the
    // table keeps the rate the port has.
    uint32_t rate = mode == Port_Normal_Mode ? own_rate(port) : UDP_Conversion_Baud(data[17]);
    if (rate == 0) rate = m->baud;
    // The bus engine reprograms UART3 itself; the other two only when the
    // UART runs at another rate, so the 0x71 frames never claim a rate the
    // port does not have.
    if (port != Bus_port && rate != m->baud && m->BaudRateCfg) m->BaudRateCfg(rate);
    m->baud = rate;
    m->mode_outtime = data[18] * 2u;
    m->port_mode = mode;
    m->mode_tick = SysTick_1s;
    if (port == Active_Port) {
        Dbg_Println_Net("Act485_Info.baud:%d pass_outtime:%d port_mode:%d", static_cast<int>(m->baud),
                        static_cast<int>(m->mode_outtime), m->port_mode);
    }
    return kSetDone;
}

}  // namespace

uint32_t UDP_Conversion_Baud(uint8_t code) {
    return code >= 1 && code <= sizeof kRates / sizeof kRates[0] ? kRates[code - 1] : 0;
}

uint8_t UDP_Baud_Conversion_Data(uint32_t rate) {
    for (uint8_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i)
        if (kRates[i] == rate) return static_cast<uint8_t>(i + 1);
    return 0;
}

uint8_t UDP_Send_Payload(uint8_t cmd, uint16_t frame_no, const uint8_t *payload, uint16_t n, const uint8_t *ip,
                         uint16_t port) {
    const uint16_t len = static_cast<uint16_t>(UDP_FRAME_MIN_LEN + n);
    if (len > GLOBAL_LARGE_BUFF_SIZE) return 1;
    uint8_t *f = Global_Large_Buff;
    move_bytes(f + HEAD_LEN, payload, n);
    UDP_Add_Header(f, cmd, len, frame_no);
    NetCRC16(f, len);
    return UDP_Send_Frame(f, len, ip, port);
}

uint8_t Udp_Internal_SeriaNet_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    SRAM_Write_Buff(ip, 4, SRAM_IAP_Peer_IP);
    SRAM_Write_Word(port, SRAM_IAP_Peer_Port);
    Dbg_Println_Net("%s IP:%02X.%02X.%02X.%02X Port:%d\r\n", "Udp_Internal_SeriaNet_Process", ip[0], ip[1],
                    ip[2], ip[3], port);
    // Every sub-command names its port at byte 16 and the set reads to 19:
    // a shorter frame would take the bytes from its own CRC or beyond.
    const uint8_t sub = len > 18 ? data[15] : 0;
    ZUK_Port_Mode_G *m = sub ? ZUK_Port_Mode_Of(data[16]) : nullptr;
    uint8_t reply[2] = {sub, 0};
    switch (sub) {
    case kQuery:
        if (m) {
            reply[1] = m->port_mode;
            m->mode_tick = SysTick_1s;
        }
        break;
    case kSet:
        if (len < kReplyLen + 3) return 0;
        reply[1] = set_mode(data);
        break;
    case kSend:
        // A frame must follow the time-out byte: an empty or negative length
        // would queue nothing useful or everything after the ring's base.
        if (m == nullptr || len <= kSendHead + 2) return 0;
        m->mode_tick = SysTick_1s;
        Write_Uart_SendBuff(data[16], data[17], data + kSendHead, static_cast<uint16_t>(len - kSendHead - 2));
        return 0;
    default: return 0;
    }
    uint8_t f[kReplyLen];
    UDP_Add_Header(f, In_SeriaNet_Cmd, kReplyLen, static_cast<uint16_t>(data[FRAME_NO_OFFSET] | data[FRAME_NO_OFFSET + 1] << 8));
    f[15] = reply[0];
    f[16] = reply[1];
    NetCRC16(f, kReplyLen);
    UDP_Send_Frame(f, kReplyLen, ip, port);
    return 0;
}

uint8_t Udp_Internal_SeriaNet_Uploading(uint8_t port, uint32_t baud, uint32_t data_addr) {
    uint16_t n = SRAM_Read_Word(data_addr);
    if (n > kUploadMax) n = kUploadMax;
    Dbg_Println_Net("Udp_Internal_SeriaNet_Uploading Len:%d", n);
    SRAM_Read_Buff(Global_Large_Buff + kUploadHead, n, data_addr + 2);
    return upload(port, baud, n);
}

uint8_t Udp_Internal_SeriaNet_Uploading2(uint8_t port, uint32_t baud, const uint8_t *buff, uint16_t len) {
    // The whole frame stays within kUploadMax: its length field and CRC
    // then describe what is sent.
    constexpr uint16_t most = kUploadMax - kUploadHead - 2;
    const uint16_t n = len > most ? most : len;
    move_bytes(Global_Large_Buff + kUploadHead, buff, n);
    return upload(port, baud, n);
}

uint8_t Udp_Internal_SeriaNet_Response_Timeout(void) {
    uint8_t ip[4];
    uint16_t to;
    peer(ip, to);
    const uint8_t p[2] = {kSend, kSend};
    UDP_Send_Payload(In_SeriaNet_Cmd, UDP_Next_Frame_No(), p, sizeof p, ip, to);
    return 0;
}
