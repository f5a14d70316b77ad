#include "Drive/Logging/logging.h"

#include <stdarg.h>
#include <string.h>

#include "Drive/FLASH/flash.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/fmt.h"

uint32_t SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;

namespace {

constexpr uint32_t kRingFirst = SRAM_LOG_Data_Start;
constexpr uint32_t kRingSize = LOG_RING_LAST - kRingFirst + 1;  // 0x26FEFF
constexpr uint16_t kDevCommFixed = 6;  // subtype, port, baud
constexpr uint16_t kUdpFixed = 8;      // direction, socket, ip, port
constexpr uint16_t kTextRoom = LOG_PAYLOAD_MAX;  // 511 characters and the NUL
constexpr uint8_t kFillChunk = 32;

static_assert(kDevCommFixed + LOG_PAYLOAD_MAX <= TEMP_FLASH_BUFF_SIZE);
static_assert(kUdpFixed + LOG_PAYLOAD_MAX <= TEMP_FLASH_BUFF_SIZE);

// A pointer word that holds garbage becomes the ring's start instead of an address outside the
// ring. get_ptr and set_ptr both pass through here, so this holds for reading and for storing.
uint32_t clamp_ptr(uint32_t a) {
    return (a < SRAM_LOG_Data_Start || a > SRAM_LOG_Data_End) ? SRAM_LOG_Data_Start : a;
}

uint32_t get_ptr(uint32_t at) { return clamp_ptr(SRAM_Read_DW(at)); }
void set_ptr(uint32_t at, uint32_t v) { SRAM_Write_DW(clamp_ptr(v), at); }

// Types count from 1: type 1 is bit 0, type 3 is bit 2. A type of 0 would shift by a negative
// count, so it must not be passed.
bool gate_open(uint8_t type) { return (SYS_Log_Switch & (1u << (type - 1))) != 0; }

// Position within the upload's ring; SRAM_LOG_Data_End counts as its start.
uint32_t ring_pos(uint32_t a) {
    const uint32_t p = a - kRingFirst;
    return p >= kRingSize ? p - kRingSize : p;
}

// Bytes from `from` forward to `to`, around the ring.
uint32_t ring_dist(uint32_t from, uint32_t to) {
    // In a ring of 100 bytes, from 90 to 10 gives 10 + 100 - 90 = 20. Equal positions give 0, so a
    // full ring would look like an empty one.
    const uint32_t f = ring_pos(from), t = ring_pos(to);
    return t >= f ? t - f : t + kRingSize - f;
}

// Length of the intact record at a, or 0.
uint16_t intact_len(uint32_t a) {
    if (a < kRingFirst || a + LOG_RECORD_OVERHEAD > LOG_RING_LAST) return 0;
    uint8_t head[LOG_REC_OFS_CHECK];
    SRAM_Read_Buff(head, sizeof head, a);
    if (head[0] != LOG_RECORD_HEAD) return 0;
    const uint16_t len = static_cast<uint16_t>(head[LOG_REC_OFS_LEN] | (head[LOG_REC_OFS_LEN + 1] << 8));
    // The record must end at or before LOG_RING_LAST, the same limit Log_write_sram keeps. Head,
    // length and tail are tested but the check byte is not, so this finds record borders and does
    // not prove the content.
    if (len < LOG_RECORD_OVERHEAD || len > LOG_RECORD_MAX || a + len > LOG_RING_LAST) return 0;
    if (SRAM_Read_Byte(a + len - 1) != LOG_RECORD_TAIL) return 0;
    return len;
}

// A record of rec_len bytes is about to go to `at`, the writer being at w
// (at != w after a wrap). Everything from w up to the record's end is
// consumed. When that reaches the upload read pointer, the records it points
// at are gone: move it to the oldest intact record beyond, or to the new
// record itself when none is left. Runs before anything is overwritten.
void keep_upload_pointer(uint32_t w, uint32_t at, uint16_t rec_len) {
    const uint32_t r = SRAM_Get_TFTP_READ_Log_Address();
    const uint32_t dr = ring_dist(w, r);
    if (dr == 0) {
        // Nothing unread; after a wrap skip the filled end.
        if (at != w) SRAM_Set_TFTP_READ_LOG_Address(at);
        return;
    }
    const uint32_t span = ring_dist(w, at) + rec_len;
    if (dr > span) return;

    // A record ending exactly at the new writer is passed as well: a read
    // pointer equal to the write pointer means an empty log.
    uint32_t p = r, dp = dr, to = at;
    for (;;) {
        const uint16_t len = intact_len(p);
        if (len == 0) {
            // The end a wrap left: the older records go on from the ring's start.
            const uint32_t dn = ring_dist(w, kRingFirst);
            if (p == kRingFirst || dn <= dp) break;
            p = kRingFirst;
            dp = dn;
            continue;
        }
        if (dp > span) {
            to = p;
            break;
        }
        const uint32_t dn = ring_dist(w, p + len);
        if (dn <= dp) break;  // walked onto the writer
        p += len;
        dp = dn;
    }
    SRAM_Set_TFTP_READ_LOG_Address(to);
    Dbg_Println_Sys("LOG upload addr moved : %08X", static_cast<unsigned>(to));
}

// The bytes from the last record to the ring's end are old; fill them so
// that nothing reading the ring takes them for records.
void fill_wrap_end(uint32_t from) {
    uint8_t fill[kFillChunk];
    memset(fill, LOG_WRAP_FILL, sizeof fill);
    while (from <= LOG_RING_LAST) {
        const uint32_t left = LOG_RING_LAST + 1 - from;
        const uint16_t n = static_cast<uint16_t>(left < kFillChunk ? left : kFillChunk);
        SRAM_Write_Buff(fill, n, from);
        from += n;
    }
}

// A BCD field as a number, 0 when it is not BCD or above max.
uint8_t bcd_field(uint8_t bcd, uint8_t max) {
    if (RTC_TimeDate_Correct_Figure(bcd)) return 0;
    const uint8_t v = HEX_Conversion_To_DEC(bcd);
    return v > max ? 0 : v;
}

// The field has 6 bits of year: keep them, as the u16 sum always did for a
// valid date, and never let a bad byte spill into the other fields.
uint16_t log_date(const S_RTC &t) {
    // Year sits from bit 10 up, month in bits 5 to 9, day in bits 0 to 4: 24-03-15 gives 24576 +
    // 96 + 15 = 24687, or 0x606F. A year of 64 or more loses its top bit, so 65 is stored as 1.
    const uint16_t year = bcd_field(t.year, 99) & 0x3F;
    const uint16_t month = bcd_field(t.month, 12);
    const uint16_t day = bcd_field(t.day, 31);
    return static_cast<uint16_t>(year * 1024 + month * 32 + day);
}

uint8_t sum8(uint8_t s, const uint8_t *p, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
    return s;
}

void put_le32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// A null source gives zeros rather than a shorter payload, so the fields after it keep their
// offsets.
void put_bytes(uint8_t *dst, const uint8_t *src, uint16_t n) {
    if (src)
        memcpy(dst, src, n);
    else
        memset(dst, 0, n);
}

uint16_t frame_len(uint16_t len) { return len > LOG_PAYLOAD_MAX ? LOG_PAYLOAD_MAX : len; }

void device_comm_head(uint8_t subtype, uint8_t port, uint32_t baud) {
    // Clears the payload area as well, so this has to run before frame bytes are put there, and a
    // caller's frame must not lie in Temp_Flash_Buff itself.
    memset(Temp_Flash_Buff, 0, kDevCommFixed + LOG_PAYLOAD_MAX);
    Temp_Flash_Buff[0] = subtype;
    Temp_Flash_Buff[1] = port;
    put_le32(Temp_Flash_Buff + 2, baud);
}

void device_comm(uint8_t subtype, uint8_t port, uint32_t baud, const uint8_t *buff, uint16_t len) {
    device_comm_head(subtype, port, baud);
    const uint16_t n = buff ? frame_len(len) : 0;
    put_bytes(Temp_Flash_Buff + kDevCommFixed, buff, n);
    // The fixed fields count against the payload limit in Log_write_sram too, so a frame of
    // LOG_PAYLOAD_MAX bytes is logged without its last 6.
    Log_write_sram(LOG_TYPE_DEVICE_COMM, Temp_Flash_Buff, static_cast<uint16_t>(kDevCommFixed + n));
}

void device_comm2(uint8_t subtype, uint32_t port_addr, uint32_t baud_addr, const uint8_t *buff,
                  uint16_t len) {
    // Port and baud rate are read from SRAM when the record is made, so it carries their values of
    // that moment.
    device_comm(subtype, SRAM_Read_Byte(port_addr), SRAM_Read_DW(baud_addr), buff, len);
}

void udp_comm(uint8_t dir, uint8_t socket, const uint8_t *ip, uint16_t port, const uint8_t *buff,
              uint16_t len) {
    memset(Temp_Flash_Buff, 0, kUdpFixed + LOG_PAYLOAD_MAX);
    Temp_Flash_Buff[0] = dir;
    Temp_Flash_Buff[1] = socket;
    put_bytes(Temp_Flash_Buff + 2, ip, 4);
    Temp_Flash_Buff[6] = static_cast<uint8_t>(port);
    Temp_Flash_Buff[7] = static_cast<uint8_t>(port >> 8);
    const uint16_t n = buff ? frame_len(len) : 0;
    put_bytes(Temp_Flash_Buff + kUdpFixed, buff, n);
    Log_write_sram(LOG_TYPE_UDP, Temp_Flash_Buff, static_cast<uint16_t>(kUdpFixed + n));
}

}  // namespace

uint32_t Get_Log_Current_Address(void) { return get_ptr(SRAM_LOG_Start_Address); }
void Set_Log_Current_Address(uint32_t W_addr) { set_ptr(SRAM_LOG_Start_Address, W_addr); }
uint32_t SRAM_Get_TFTP_READ_Log_Address(void) { return get_ptr(SRAM_TFTP_LOG_READ_Address); }
void SRAM_Set_TFTP_READ_LOG_Address(uint32_t log_address) { set_ptr(SRAM_TFTP_LOG_READ_Address, log_address); }
uint32_t SRAM_Get_FLASH_READ_LOG_Address(void) { return get_ptr(SRAM_FLASH_LOG_READ_Address); }
void SRAM_Set_FLASH_READ_LOG_Address(uint32_t r_addr) { set_ptr(SRAM_FLASH_LOG_READ_Address, r_addr); }
uint32_t SRAM_Get_SD_LOG_READ_Start_Address(void) { return get_ptr(SRAM_LOG_Window_Start_Address); }
void SRAM_Set_SD_LOG_READ_Start_Address(uint32_t start_address) {
    set_ptr(SRAM_LOG_Window_Start_Address, start_address);
}
uint32_t SRAM_Get_SD_LOG_READ_End_Address(void) { return get_ptr(SRAM_LOG_Window_End_Address); }
void SRAM_Set_SD_LOG_READ_End_Address(uint32_t end_address) {
    set_ptr(SRAM_LOG_Window_End_Address, end_address);
}

uint8_t Log_write_sram(uint8_t data_type, const uint8_t *buff, uint16_t len) {
    const uint32_t now_ms = SysTick_1ms;
    const uint32_t minute_ms = Log_Time_ms;
    const S_RTC clock = RTC_Raw_Data;
    if (buff == nullptr) len = 0;
    if (len > LOG_PAYLOAD_MAX) len = LOG_PAYLOAD_MAX;
    const uint16_t rec_len = static_cast<uint16_t>(len + LOG_RECORD_OVERHEAD);

    const uint32_t w = Get_Log_Current_Address();
    uint32_t at = w;
    if (at + rec_len > LOG_RING_LAST) {
        Dbg_Println_Sys(" SRAM Space is not enough");
        at = kRingFirst;
    }
    keep_upload_pointer(w, at, rec_len);
    if (at != w) fill_wrap_end(w);

    const uint8_t serial = SRAM_Read_Byte(SRAM_LOG_Serial_Address);
    SRAM_Write_Byte(static_cast<uint8_t>(serial + 1), SRAM_LOG_Serial_Address);

    const uint16_t date = log_date(clock);
    const uint32_t time_of_day = bcd_field(clock.hour, 23) * 3600000u + bcd_field(clock.minute, 59) * 60000u +
                                 (now_ms - minute_ms);
    uint8_t head[LOG_REC_OFS_PAYLOAD];
    head[0] = LOG_RECORD_HEAD;
    head[LOG_REC_OFS_SERIAL] = serial;
    head[LOG_REC_OFS_LEN] = static_cast<uint8_t>(rec_len);
    head[LOG_REC_OFS_LEN + 1] = static_cast<uint8_t>(rec_len >> 8);
    head[LOG_REC_OFS_CHECK] = 0;
    head[LOG_REC_OFS_DATE] = static_cast<uint8_t>(date >> 8);
    head[LOG_REC_OFS_DATE + 1] = static_cast<uint8_t>(date);
    head[LOG_REC_OFS_TYPE] = data_type;
    put_le32(head + LOG_REC_OFS_TIME, time_of_day);

    // The check covers only the first (length mod 256) bytes; the server
    // checks it that way.
    const uint16_t covered = rec_len % 256;
    uint8_t s = sum8(0, head, covered < sizeof head ? covered : sizeof head);
    if (covered > sizeof head) {
        const uint16_t in_payload = static_cast<uint16_t>(covered - sizeof head);
        s = sum8(s, buff, in_payload < len ? in_payload : len);
        if (covered == rec_len) s = static_cast<uint8_t>(s + LOG_RECORD_TAIL);
    }
    head[LOG_REC_OFS_CHECK] = static_cast<uint8_t>(~s);

    SRAM_Write_Buff(head, sizeof head, at);
    SRAM_DMA_Write_Buff(buff, len, at + LOG_REC_OFS_PAYLOAD);
    SRAM_Write_Byte(LOG_RECORD_TAIL, at + LOG_REC_OFS_PAYLOAD + len);

    const uint32_t next = at + rec_len;
    Set_Log_Current_Address(next);
    Dbg_Println_Sys("SRAM LOG Addr : %08X", static_cast<unsigned>(next));
    return 0;
}

void LOG_SYS_PHY_Change_Record(uint8_t state) {
    if (!gate_open(LOG_TYPE_SYSTEM)) return;
    const uint8_t p[2] = {LOG_SYS_PHY_CHANGE, state};
    Log_write_sram(LOG_TYPE_SYSTEM, p, sizeof p);
}

void LOG_SYS_NET_Argc_Record(const uint8_t *IP, const uint8_t *MAC, const uint8_t *DNS_IP1,
                             const uint8_t *DNS_IP2, const uint8_t *DNS_IP3) {
    if (!gate_open(LOG_TYPE_SYSTEM)) return;
    // One subtype byte, 4 of IP, 6 of MAC and three DNS addresses of 4 make 23; a null pointer
    // leaves its field zero.
    uint8_t p[23];
    p[0] = LOG_SYS_NET_ARGC;
    put_bytes(p + 1, IP, 4);
    put_bytes(p + 5, MAC, 6);
    put_bytes(p + 11, DNS_IP1, 4);
    put_bytes(p + 15, DNS_IP2, 4);
    put_bytes(p + 19, DNS_IP3, 4);
    Log_write_sram(LOG_TYPE_SYSTEM, p, sizeof p);
}

void LOG_SYS_Server_Comm_State_Record(uint8_t state) {
    if (!gate_open(LOG_TYPE_SYSTEM)) return;
    const uint8_t p[2] = {LOG_SYS_SERVER_COMM_STATE, state};
    Log_write_sram(LOG_TYPE_SYSTEM, p, sizeof p);
}

void LOG_SYS_NET_Argc_Init_Record(const uint8_t *IP, const uint8_t *Gateway, const uint8_t *IP_Mask,
                                  const uint8_t *DNS_Add, uint8_t ArgcFlag, uint8_t DHCPFlag,
                                  uint8_t ServerFlag) {
    if (!gate_open(LOG_TYPE_SYSTEM)) return;
    uint8_t p[20];
    p[0] = LOG_SYS_NET_ARGC_INIT;
    put_bytes(p + 1, IP, 4);
    put_bytes(p + 5, Gateway, 4);
    put_bytes(p + 9, IP_Mask, 4);
    put_bytes(p + 13, DNS_Add, 4);
    p[17] = ArgcFlag;
    p[18] = DHCPFlag;
    p[19] = ServerFlag;
    Log_write_sram(LOG_TYPE_SYSTEM, p, sizeof p);
}

void LOG_Device_COMM_ASK_TO_Reply_Record(uint8_t port, uint32_t baud, uint32_t data_tick,
                                         const uint8_t *buff, uint16_t len) {
    if (!gate_open(LOG_TYPE_DEVICE_COMM)) return;
    device_comm(LOG_DEV_COMM_ASK_REPLY, port, baud, buff, len);
}

void LOG_Device_COMM_ASK_TO_Reply_Record2(uint32_t port_addr, uint32_t baud_addr, uint32_t data_tick,
                                          const uint8_t *buff, uint16_t len) {
    if (!gate_open(LOG_TYPE_DEVICE_COMM)) return;
    device_comm2(LOG_DEV_COMM_ASK_REPLY, port_addr, baud_addr, buff, len);
}

void LOG_Device_COMM_Send_Control_Record(uint8_t port, uint32_t baud, const uint8_t *buff, uint16_t len) {
    if (!gate_open(LOG_TYPE_DEVICE_COMM)) return;
    device_comm(LOG_DEV_COMM_SEND_CONTROL, port, baud, buff, len);
}

void LOG_Device_COMM_Send_Control_Record2(uint32_t port_addr, uint32_t baud_addr, const uint8_t *buff,
                                          uint16_t len) {
    if (!gate_open(LOG_TYPE_DEVICE_COMM)) return;
    device_comm2(LOG_DEV_COMM_SEND_CONTROL, port_addr, baud_addr, buff, len);
}

void LOG_Device_COMM_Control_Reply_Record(uint8_t port, uint32_t baud, const uint8_t *buff, uint16_t len) {
    if (!gate_open(LOG_TYPE_DEVICE_COMM)) return;
    device_comm(LOG_DEV_COMM_CONTROL_REPLY, port, baud, buff, len);
}

void LOG_Device_COMM_Control_Reply_Record2(uint32_t port_addr, uint32_t baud_addr, const uint8_t *buff,
                                           uint16_t len) {
    if (!gate_open(LOG_TYPE_DEVICE_COMM)) return;
    device_comm2(LOG_DEV_COMM_CONTROL_REPLY, port_addr, baud_addr, buff, len);
}

void LOG_Device_COMM_Control_Reply_Record3(uint8_t port, uint32_t baud, uint32_t buff_addr, uint16_t len) {
    if (!gate_open(LOG_TYPE_DEVICE_COMM)) return;
    // The head goes first because it clears the area the frame is then read into, straight from
    // SRAM. buff_addr is not tested, so the caller must make sure a frame is there.
    device_comm_head(LOG_DEV_COMM_CONTROL_REPLY, port, baud);
    const uint16_t n = frame_len(len);
    SRAM_Read_Buff(Temp_Flash_Buff + kDevCommFixed, n, buff_addr);
    Log_write_sram(LOG_TYPE_DEVICE_COMM, Temp_Flash_Buff, static_cast<uint16_t>(kDevCommFixed + n));
}

void LOG_Device_Online_Record(uint8_t dev, uint8_t addr, uint8_t state) {
    if (!gate_open(LOG_TYPE_DEVICE_ONLINE)) return;
    const uint8_t p[3] = {dev, addr, state};
    Log_write_sram(LOG_TYPE_DEVICE_ONLINE, p, sizeof p);
}

void LOG_NET_COMM_Send_Record(uint8_t SocketId, const uint8_t *ip, uint16_t port, const uint8_t *buff,
                              uint16_t len) {
    if (!gate_open(LOG_TYPE_UDP)) return;
    udp_comm(LOG_UDP_SEND, SocketId, ip, port, buff, len);
}

void LOG_NET_COMM_Recv_Record(uint8_t SocketId, const uint8_t *ip, uint16_t port, const uint8_t *buff,
                              uint16_t len) {
    if (!gate_open(LOG_TYPE_UDP)) return;
    udp_comm(LOG_UDP_RECV, SocketId, ip, port, buff, len);
}

void LOG_LogicInfo_DebugRecord(const char *fmt, ...) {
    if (!gate_open(LOG_TYPE_TEXT) || fmt == nullptr) return;
    memset(Temp_Flash_Buff, 0, 1 + kTextRoom);
    Temp_Flash_Buff[0] = LOG_TEXT_SUBTYPE;
    va_list ap;
    va_start(ap, fmt);
    int n = Fmt_Vsnprintf(reinterpret_cast<char *>(Temp_Flash_Buff + 1), kTextRoom, fmt, ap);
    va_end(ap);
    if (n < 0) n = 0;
    // A return value larger than the room is cut to the characters that fit. The NUL is not
    // logged: "abc" gives a payload of 4 bytes, the subtype and three characters.
    if (n > kTextRoom - 1) n = kTextRoom - 1;
    Log_write_sram(LOG_TYPE_TEXT, Temp_Flash_Buff, static_cast<uint16_t>(n + 1));
}
