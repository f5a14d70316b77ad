#include "Drive/NET/udp_query.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/FLASH/flash.h"
#include "Drive/FLASH/register_block.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/environment.h"
#include "Drive/MAIN/shared_buffers.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/net_task.h"
#include "Drive/NET/server_info.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET/udp_server.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_Nor_Dev/service.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Platform/net.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_info.h"

namespace {

constexpr uint8_t kLogSocket = 1;
constexpr uint32_t kRentRegister = SRAM_Register_Start_ADDRESS + Register_RoomRent_OFFSET;
constexpr char kRegisterLine[] = "temp_offset:%08X data:%08X";
constexpr char kOutOfRange[] = "Not In The Right Range";

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is cast before the shift: as a signed int, 0x80 shifted by 24 would overflow.
uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
// Low byte first: 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The length field names the datagram's own length.
bool length_agrees(const uint8_t *data, uint16_t len) { return get16(data + LEN_OFFSET) == len; }

// The register's SRAM address, or 0 when the word would not lie wholly
// inside the register area (checked before adding, so no offset wraps).
uint32_t register_address(uint32_t offset) {
    // The limit itself is still a valid offset.
    return offset <= UDP_REGISTER_OFFSET_MAX ? SRAM_Register_Start_ADDRESS + offset : 0;
}

// A query of the unit to the server: new number on a first send.
void send_query(uint8_t cmd) {
    // A resend keeps its number, so a late answer to the first send is still accepted by
    // check_answer.
    if (server_info.udp_retry_cnt == 0) UDP_Next_Frame_No();
    uint8_t f[UDP_FRAME_MIN_LEN];
    UDP_Add_Header(f, cmd, UDP_FRAME_MIN_LEN, server_info.frame_no);
    NetCRC16(f, UDP_FRAME_MIN_LEN);
    UDP_Send_Frame(f, UDP_FRAME_MIN_LEN, server_info.dis_ip, server_info.dis_port);
    LOG_NET_COMM_Send_Record(kLogSocket, server_info.dis_ip, server_info.dis_port, f, UDP_FRAME_MIN_LEN);
}

// An answer to one of the unit's queries: the query it answers is done.
void query_answered(uint8_t bit) {
    // Only the given bit is cleared; another query that is waiting stays pending.
    server_info.udp_send_flag = 0;
    server_info.active_cmd_flag &= static_cast<uint8_t>(~bit);
    server_info.udp_online_tick = SysTick_1ms;
}

// 0 taken, else what the handler returns.
uint8_t check_answer(const uint8_t *data, uint16_t len) {
    // The CRC comes first, because a frame number from a damaged frame means nothing. A wrong
    // number gives 1, which the dispatcher counts as handled while the query stays pending.
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    return get16(data + FRAME_NO_OFFSET) == server_info.frame_no ? 0 : 1;
}

// Ties the code on the wire to the state number used inside the unit. The third field matters just
// for the answer to the unit's own query.
struct Rent {
    uint8_t code, room_state, arms_first_power_on;
    const char *text;
};
constexpr Rent kRents[] = {
    {UDP_RENT_RENTED, 1, 1, "房间出租"},
    {UDP_RENT_WAITING, 3, 0, "房间待租"},
    {UDP_RENT_CHECKED_OUT, 2, 1, "房间退房"},
    {UDP_RENT_VACANT, 4, 0, "空房"},
};
// Null for an unknown code; both callers then leave register and room state alone.
const Rent *rent_of(uint8_t code) {
    for (const Rent &r : kRents)
        if (r.code == code) return &r;
    return nullptr;
}

// The rent register takes the code when it differs (SRAM only); 1 when it changed.
bool store_rent(uint8_t code) {
    // Reporting a change, not just storing, is what keeps a repeated answer with the same code
    // from arming the first power-on again.
    if (SRAM_Read_DW(kRentRegister) == code) return false;
    SRAM_Write_DW(code, kRentRegister);
    return true;
}

void set_room_state(const Rent &r) {
    Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::RoomState, r.room_state);
    Dbg_Println_Net("%s", r.text);
}

// A server's time field in binary, or 0xFF when it is out of range.
uint8_t bcd_field(uint8_t v, uint8_t lo, uint8_t hi) { return v >= lo && v <= hi ? DEV_Conversion_To_HEX(v) : 0xFF; }

void print_date(const char *what, const S_RTC &t) {
    Dbg_Println_Net("%s20%02X-%02X-%02X %02X %02X:%02X:%02X", what, t.year, t.month, t.day, t.week,
                    t.hour, t.minute, t.second);
}

}  // namespace

void Udp_Internal_GetTime_CMD(void) { send_query(In_QueryTime_Cmd); }

void Udp_Internal_GetRoomRent_CMD(void) { send_query(In_Get_RoomRent_Cmd); }

uint8_t Udp_Internal_GetTime_Process(uint8_t *data, uint16_t len, const uint8_t *, uint16_t) {
    const uint8_t rev = check_answer(data, len);
    if (rev != 0) return rev;
    // A short answer would set the clock from whatever follows its CRC, and
    // a field out of range from an impossible date: the query stays pending
    // and is asked again.
    if (len < UDP_TIME_ANSWER_LEN) return 1;
    const uint16_t year = get16(data + 15);
    S_RTC t;
    t.year = bcd_field(static_cast<uint8_t>(year - 2000), 0, 99);
    t.month = bcd_field(data[17], 1, 12);
    t.day = bcd_field(data[18], 1, 31);
    t.week = bcd_field(data[19], 0, 7);
    t.hour = bcd_field(data[20], 0, 23);
    t.minute = bcd_field(data[21], 0, 59);
    t.second = bcd_field(data[22], 0, 59);
    if (year < 2000 || year > 2099) return 1;
    const uint8_t *fields = reinterpret_cast<const uint8_t *>(&t);
    for (unsigned i = 0; i < sizeof t; ++i)
        if (fields[i] == 0xFF) return 1;

    ZUK_DevAction_Manage_G &g = DevActionGlobal;
    if (len >= UDP_TIME_ANSWER_LEN + 2) {
        g.DayStart = data[23];
        g.DayEnd = data[24];
    }
    ++g.TimeGetFlag;
    print_date("同步时间：", t);
    Dbg_Println_Logic("白天时间:%d ~ %d 偏移:%d", g.DayStart, g.DayEnd, g_time_info.timezone);
    if (g_time_info.timezone != 0) {
        Unix_Conversion_To_RTC(&t, RTC_Conversion_To_Unix(&t) + static_cast<uint32_t>(g_time_info.timezone * 3600));
        print_date("加上时区 时间：", t);
    }
    NetRTC_WriteDate(t);
    server_info.sync_tick = 1;
    g.TimeSyncFlag = 3;
    query_answered(UDP_ActSend_TimeSync_Flag);
    return 0;
}

// A correct answer ends the query even when its code is missing or unknown; the rent state then
// stays unchanged.
uint8_t Udp_Internal_GetRoomRent_Process(uint8_t *data, uint16_t len, const uint8_t *, uint16_t) {
    const uint8_t rev = check_answer(data, len);
    if (rev != 0) return rev;
    // The code is the byte after the header: a 17-byte answer carries none.
    const Rent *r = len > UDP_FRAME_MIN_LEN ? rent_of(data[15]) : nullptr;
    if (r != nullptr) {
        // store_rent has to stand first: with the operands swapped, the codes that do not arm
        // would never reach the register.
        if (store_rent(r->code) && r->arms_first_power_on) ServiceInfo_Set_first_power_on(1);
        set_room_state(*r);
    }
    query_answered(UDP_ActSend_RoomState_Flag);
    return 0;
}

uint8_t Udp_Internal_RoomRent_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len) || !length_agrees(data, len) || len <= 18) return UDP_CRC_ERROR;
    Dbg_Println_Net("%s 房态:%d", "Udp_Internal_RoomRent_Process", data[15]);
    if (const Rent *r = rent_of(data[15])) {
        if (data[16] == 1) ServiceInfo_Set_RoomState(r->room_state);
        store_rent(r->code);
        set_room_state(*r);
    }
    Udp_Internal_Process_Ack(In_Set_RoomRent_Cmd, get16(data + FRAME_NO_OFFSET), ip, port);
    return 0;
}

uint8_t Udp_Internal_ReadRegister_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len) || !length_agrees(data, len) || len < 18) return UDP_CRC_ERROR;
    const uint8_t n = data[15];
    if (len != 18 + 4 * n) return UDP_CRC_ERROR;
    // The reply carries the entries its count names, no more.
    const uint8_t m = n < UDP_REGISTER_ENTRIES_MAX ? n : UDP_REGISTER_ENTRIES_MAX;
    const uint16_t reply_len = static_cast<uint16_t>(18 + 8 * m);
    uint8_t *f = Global_Large_Buff;
    memset(f, 0, reply_len);
    UDP_Add_Header(f, In_ReadRegister_Cmd, reply_len, get16(data + FRAME_NO_OFFSET));
    f[15] = m;
    for (uint8_t i = 0; i < m; ++i) {
        const uint32_t offset = get32(data + 16 + 4 * i);
        const uint32_t addr = register_address(offset);
        uint32_t value = 0;
        if (addr == 0)
            Dbg_Println_Net(kOutOfRange);
        else
            value = SRAM_Read_DW(addr);
        Dbg_Println_Net(kRegisterLine, static_cast<unsigned>(offset), static_cast<unsigned>(value));
        put32(f + 16 + 8 * i, offset);
        put32(f + 20 + 8 * i, value);
    }
    NetCRC16(f, reply_len);
    UDP_Send_Frame(f, reply_len, ip, port);
    return 0;
}

uint8_t Udp_Internal_WriteRegister_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    uint8_t result = UDP_REGISTER_WRITTEN;
    // Only the pairs the datagram carries are applied; naming more is a failure.
    const uint8_t carried = len >= 18 ? static_cast<uint8_t>((len - 18) / 8) : 0;
    uint8_t n = len >= 18 ? data[15] : 0;
    if (n > UDP_REGISTER_ENTRIES_MAX) n = UDP_REGISTER_ENTRIES_MAX;
    if (n > carried) {
        n = carried;
        result = UDP_REGISTER_FAILED;
    }
    for (uint8_t i = 0; i < n; ++i) {
        const uint8_t *pair = data + 16 + 8 * i;
        const uint32_t offset = get32(pair), value = get32(pair + 4);
        const uint32_t addr = register_address(offset);
        Dbg_Println_Net(kRegisterLine, static_cast<unsigned>(offset), static_cast<unsigned>(value));
        if (addr == 0) {
            Dbg_Println_Net(kOutOfRange);
            result = UDP_REGISTER_FAILED;
            continue;
        }
        SRAM_Write_DW(value, addr);
        if (SRAM_Read_DW(addr) != value) result = UDP_REGISTER_FAILED;
    }
    Retain_Flash_Register_Data();
    uint8_t f[18];
    UDP_Add_Header(f, In_WriteRegister_Cmd, sizeof f, get16(data + FRAME_NO_OFFSET));
    f[15] = result;
    NetCRC16(f, sizeof f);
    UDP_Send_Frame(f, sizeof f, ip, port);
    return 0;
}

uint8_t Udp_Internal_Read_MCU_System_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    NET_SERVER_INFO &s = server_info;
    // A search form opens the direct-connection window when the network is
    // not up yet; the request then keeps the window open for its full time.
    if (len > UDP_FRAME_MIN_LEN && data[15] == 1) {
        CH57xNET_DHCPStop();
        s.register_tick = SysTick_1s;
        s.register_num = 0;
        Dbg_Println_Net("搜索命令，init_flag:%d", s.init_flag);
        if (!s.init_flag) {
            Dbg_Println_Net("直连模式，跳过DHCP和DNS");
            s.net_sta = NET_COMPLETE;
            s.con_flag = 1;
        }
        s.con_tick = SysTick_1s;
    }
    s.ack_frame = get16(data + FRAME_NO_OFFSET);
    memcpy(s.udp_ip, ip, 4);
    s.udp_port = port;
    s.search_ack_tick = SysTick_1ms;
    s.search_ack_flag = 1;
    return 0;
}

void Udp_Internal_Read_MCU_System_SendAck(const uint8_t *ip, uint16_t port, uint16_t frame_no) {
    constexpr uint16_t kLen = UDP_MCU_SYSTEM_REPLY_LEN;
    constexpr char kLauncher[] = "Launcher_";
    constexpr uint32_t kReg = SRAM_Register_Start_ADDRESS;
    uint8_t *f = Global_Large_Buff;
    memset(f, 0, kLen);
    UDP_Add_Header(f, In_Read_MCUSystem_Cmd, kLen, frame_no);
    f[15] = SRAM_Read_Byte(kReg + Register_NetInfo_EN_OFFSET);
    memcpy(f + 16, "ZUK-H7R", 7);
    memcpy(f + 32, net_info.local_ip, 4);
    memcpy(f + 36, server_info.dis_ip, 4);
    memcpy(f + 40, net_info.mask, 4);
    memcpy(f + 44, net_info.gwip_addr, 4);
    UDP_Add_Port(f + 48);
    memcpy(f + 52, DNS_SERVER_IP, 4);
    UDP_ADD_SoftwareVer(f + 56);
    S_RTC now;
    RTC_ReadDate(&now);
    const uint8_t date[6] = {now.year, now.month, now.day, now.hour, now.minute, now.second};
    for (int i = 0; i < 6; ++i) f[76 + i] = HEX_Conversion_To_DEC(date[i]);
    SRAM_Read_Buff(f + 82, 20, SRAM_Launcher_Version_Addr);
    if (memcmp(f + 82, kLauncher, sizeof kLauncher - 1) != 0) {
        memset(f + 82, 0, 20);
        memcpy(f + 82, "Launcher_H7R_V02 ", 17);
    }
    UDP_Add_Mac(f + 102);
    static const uint8_t kWords[] = {Register_ProjectCode_OFFSET, Register_RoomNumber_OFFSET,
                                     Register_HouseType_OFFSET, Register_ConfigVersion_OFFSET,
                                     Register_RoomRent_OFFSET, Register_SeasonStatus_OFFSET};
    for (unsigned i = 0; i < sizeof kWords; ++i) SRAM_Read_Buff(f + 108 + 4 * i, 4, kReg + kWords[i]);
    SRAM_Read_Buff(f + 144, 128, kReg + Register_RoomNumNote_OFFSET);
    Flash_Read(f + 272, 64, FLASH_Model_Revision_ADDRESS);
    Flash_Read(f + 336, 64, FLASH_Board_Revision_ADDRESS);
    // A reader on a peer's behalf: a damaged file is left as it is.
    if (Read_LogicFile_Information_NoErase(4, f + 400) != 0) memset(f + 400, 0, 32);
    if (Read_LogicFile_Information_NoErase(7, f + 432) != 0) memset(f + 432, 0, 32);
    NetCRC16(f, kLen);
    Dbg_Println_Net("%s ip:%d:%d:%d:%d Port:%d", "Udp_Internal_Read_MCU_System_SendAck", ip[0], ip[1],
                    ip[2], ip[3], port);
    UDP_Send_Frame(f, kLen, ip, port);
    LOG_NET_COMM_Send_Record(kLogSocket, ip, port, f, kLen);
}

uint8_t Udp_Internal_DayTimeSet_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    // Both hours are bytes of the payload: a frame without them sets nothing.
    if (len >= 19) {
        DevActionGlobal.DayStart = data[15];
        DevActionGlobal.DayEnd = data[16];
        Dbg_Println_Net("服务器设置白天起始时间:%d 结束时间:%d", data[15], data[16]);
    }
    uint8_t f[18];
    UDP_Add_Header(f, In_ZUKDayNightTimeSet_Cmd, sizeof f, get16(data + FRAME_NO_OFFSET));
    f[15] = 0;
    NetCRC16(f, sizeof f);
    UDP_Send_Frame(f, sizeof f, ip, port);
    return 0;
}
