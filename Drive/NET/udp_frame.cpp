#include "Drive/NET/udp_frame.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/build_settings.h"
#include "Drive/MAIN/environment.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/server_info.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET/udp_server.h"
#include "Drive/USART/dbg.h"
#include "Platform/net.h"

UDP_RX_STATS g_udp_rx_stats = {};

namespace {

constexpr uint8_t kMagic[4] = {'D', '3', 'O', 'V'};
// Compared with the datagram's real length, not with its length field.
constexpr uint16_t kIapRequestLen = 41;
constexpr uint8_t kLogSocket = 1;  // what the event log calls the main socket

// Reads byte by byte because fields such as the frame number sit at odd offsets; the bytes 34 12
// give 0x1234.
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// One row per command. Both texts may be null: a refused CRC is then still counted, just not
// printed.
struct Route {
    uint8_t cmd;
    Udp_Cmd_Handler handler;
    const char *crc_message;  // printed when the handler refused the CRC
    const char *text;         // printed and logged as text, whatever the result
};

constexpr const char kNetCrc[] = "Net UDP CRC ERROR!";
constexpr const char kIapCrc[] = "Net Udp_Internal_ZUKIAP CRC ERROR!";

// Returning 0 makes the dispatcher count the frame as handled; its CRC is not checked here.
uint8_t heart_reply(uint8_t *, uint16_t, const uint8_t *, uint16_t) {
    // Any frame of this command is the server's sign of life; nothing in it is read.
    server_info.udp_online_tick = SysTick_1ms;
    return 0;
}

uint8_t serial_reported(uint8_t *, uint16_t, const uint8_t *, uint16_t) {
    Dbg_Println_Net("Net UDP In_SeriaNetReported_Cmd Relay!");
    return 0;
}

// Gives a command a row without an action, so that it counts as handled instead of unknown; the
// dispatcher does the logging.
uint8_t only_logged(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }

uint8_t search(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    return Udp_Internal_Search(data, len, ip, port);
}

// A command without a row here ends in unknown_cmd. The search runs from the top, so with a
// duplicate code the first row would win.
const Route kRoutes[] = {
    {Search_Cmd, search, nullptr, nullptr},
    {Heart_Cmd, heart_reply, nullptr, nullptr},
    {In_QueryTime_Cmd, Udp_Internal_GetTime_Process, nullptr, nullptr},
    {IAP_Cmd, Udp_Internal_IAP, nullptr, nullptr},
    {In_Set_RoomRent_Cmd, Udp_Internal_RoomRent_Process, nullptr, nullptr},
    {In_DevCtr_Cmd, Udp_Internal_Device_Control_Process, nullptr, nullptr},
    {In_SingleAirCtrl_Cmd, Udp_Internal_SingleTempCtrl_dis, nullptr, nullptr},
    {In_ReadRegister_Cmd, Udp_Internal_ReadRegister_Process, kNetCrc, nullptr},
    {In_WriteRegister_Cmd, Udp_Internal_WriteRegister_Process, kNetCrc, nullptr},
    {In_Get_RoomRent_Cmd, Udp_Internal_GetRoomRent_Process, nullptr, nullptr},
    {In_Reboot_Reason_Cmd, Udp_Internal_Reboot_Reason_Report_Process, nullptr, nullptr},
    {In_PeriodicReport_Cmd, Udp_Internal_Periodic_Report_Process, nullptr, nullptr},
    {In_Power_Change_Cmd, Udp_Internal_Power_Change_Report_Process, nullptr, nullptr},
    {In_DevState_Cmd, Udp_Internal_RoomState_Process, nullptr, nullptr},
    {CLOUD_IAP_Cmd, UDP_CLOUD_IAP_Cmd, nullptr, nullptr},
    {In_SeriaNet_Cmd, Udp_Internal_SeriaNet_Process, nullptr, nullptr},
    {In_SeriaNetReported_Cmd, serial_reported, nullptr, nullptr},
    {Subgroup_Cmd, Udp_Internal_Subgroup, nullptr, nullptr},
    {In_Read_MCUSystem_Cmd, Udp_Internal_Read_MCU_System_Process, kNetCrc, nullptr},
    {In_ZUKIAP_Cmd, Udp_Internal_ZUKIAP, kIapCrc, "ZUK_Hx升级命令"},
    {In_ZUKIAPCheck_Cmd, Udp_Internal_ZUKIAPCheck_Process, "Net Udp_Internal_ZUKIAPCheck_Process CRC ERROR!",
     "ZUK_Hx升级校验命令"},
    {In_ZUKIAPJump_Cmd, Udp_Internal_ZUKIAPJUMP_Process, "Net Udp_Internal_ZUKIAPJUMP_Process CRC ERROR!",
     "ZUK_Hx跳转命令"},
    {In_ZUKIAPLogic_Cmd, Udp_Internal_ZUKIAP_Logic, kIapCrc, "ZUK_Hx升级逻辑命令"},
    {In_ZUKIAPPlan_Cmd, only_logged, nullptr, nullptr},
    {In_ZUKPCTest_Cmd, Udp_Internal_ZUKPCTest_Process, kNetCrc, nullptr},
    {In_ZUKPCTestDevice_Cmd, Udp_Internal_ZUKPCTestDevice_Process, nullptr, nullptr},
    {In_ZUKTFTPDomainName_Cmd, Udp_Internal_TFTPDNSet_Process, nullptr, nullptr},
    {In_ZUKTFTPDataRead_Cmd, Udp_Internal_TFTPData_Read_Process, nullptr, nullptr},
    {In_ZUKDayNightTimeSet_Cmd, Udp_Internal_DayTimeSet_Process, nullptr, nullptr},
};

const Route *route_of(uint8_t cmd) {
    for (const Route &r : kRoutes)
        if (r.cmd == cmd) return &r;
    return nullptr;
}

void drop(uint32_t &counter, const char *why, uint16_t len) {
    ++counter;
    Dbg_Println_Net("UDP drop: %s, len %u (%lu)", why, static_cast<unsigned>(len),
                    static_cast<unsigned long>(counter));
}

}  // namespace

// Fills 15 bytes and no more: payload and CRC are the caller's. The length must already be that of
// the whole frame, CRC included; 17 is stored as 11 00.
void UDP_Add_Header(uint8_t *data, uint8_t cmd, uint16_t length, uint16_t frame_no) {
    data[0] = UDP_FRAME_HEAD0;
    data[1] = UDP_FRAME_HEAD1;
    put16(data + LEN_OFFSET, length);
    memcpy(data + MAGIC_OFFSET, kMagic, sizeof kMagic);
    data[CMD_OFFSET] = cmd;
    put16(data + FRAME_NO_OFFSET, frame_no);
    put16(data + PROJECT_OFFSET, static_cast<uint16_t>(ProjectCode));
    data[13] = MACAddr[4];
    data[14] = MACAddr[5];
}

void UDP_Add_Mac(uint8_t *data) { memcpy(data, MACAddr, 6); }

void UDP_Add_Port(uint8_t *data) { put16(data, LOCAL_COMM_Port); }

// The minus 1 leaves out the terminating zero of the text.
void UDP_ADD_SoftwareVer(uint8_t *data) { memcpy(data, APP_VERSION_TEXT, sizeof APP_VERSION_TEXT - 1); }

// 0x8000 gives 0x8001 and 0xFFFD gives 0xFFFE; 0xFFFE, 0xFFFF and anything below 0x8000 give
// 0x8000. The fixed number 0xFFFF therefore never comes out.
uint16_t UDP_Frame_No_After(uint16_t n) {
    return (n >= UDP_FRAME_NO_OWN_MIN && n <= 0xFFFD) ? static_cast<uint16_t>(n + 1) : UDP_FRAME_NO_OWN_MIN;
}

// The stored number is also what an answer to one of the unit's queries is compared with, so
// advancing it makes answers to the previous number stale.
uint16_t UDP_Next_Frame_No(void) {
    server_info.frame_no = UDP_Frame_No_After(server_info.frame_no);
    return server_info.frame_no;
}

uint8_t UDP_Frame_CRC_Ok(const uint8_t *data, uint16_t len) {
    // Without this the subtraction below would wrap to a huge length.
    if (len < 2) return 0;
    return NetCRC16_2(data, static_cast<uint16_t>(len - 2)) == get16(data + len - 2) ? 1 : 0;
}

uint8_t UDP_Send_Frame(const uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    // The library call takes the length through a pointer, hence the 32-bit local copy.
    uint32_t n = len;
    return CH57xNET_SocketUdpSendTo(net_info.SocketId[NET_SOCK_MAIN], data, &n, ip, port);
}

uint8_t Udp_Internal_Process_Ack(uint8_t cmd, uint16_t frame_no, const uint8_t *ip, uint16_t port) {
    uint8_t frame[UDP_FRAME_MIN_LEN];
    UDP_Add_Header(frame, cmd, UDP_FRAME_MIN_LEN, frame_no);
    NetCRC16(frame, UDP_FRAME_MIN_LEN);
    const uint8_t rev = UDP_Send_Frame(frame, UDP_FRAME_MIN_LEN, ip, port);
    Dbg_Println_Net("%s\n", "Udp_Internal_Process_Ack");
    return rev;
}

void Udp_Internal_Analysis(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    UDP_RX_STATS &st = g_udp_rx_stats;
    ++st.received;
    // Every handler reads the header and most subtract from the length: a
    // datagram shorter than the smallest frame is nothing to hand on.
    if (data == nullptr || len < UDP_FRAME_MIN_LEN) return drop(st.dropped_short, "short", len);
    const uint16_t field = get16(data + LEN_OFFSET);
    if (data[0] != UDP_FRAME_HEAD0 || data[1] != UDP_FRAME_HEAD1 || field < UDP_FRAME_MIN_LEN ||
        field > NET_REV_LEN || memcmp(data + MAGIC_OFFSET, kMagic, sizeof kMagic) != 0)
        return drop(st.dropped_frame, "frame", len);

    const uint8_t cmd = data[CMD_OFFSET];
    if (cmd == IAP_Cmd) {
        Dbg_Println_Net("TFTP 升级命令 IP:%d.%d.%d.%d , port:%d", ip[0], ip[1], ip[2], ip[3], port);
        if (len != kIapRequestLen) {
            Dbg_Println_Net("数据长度不对");
            return drop(st.dropped_length, "length", len);
        }
    } else if (cmd == CLOUD_IAP_Cmd) {
        Dbg_Println_Net("云端TFTP 升级命令");
    }

    const Route *r = route_of(cmd);
    if (r == nullptr) {
        ++st.unknown_cmd;
    } else {
        const uint8_t rev = r->handler(data, len, ip, port);
        if (rev == UDP_CRC_ERROR) {
            ++st.crc_errors;
            if (r->crc_message != nullptr) Dbg_Println_Net("%s", r->crc_message);
        } else {
            ++st.handled;
        }
        if (r->text != nullptr) {
            Dbg_Println_Net("%s", r->text);
            LOG_LogicInfo_DebugRecord("%s", r->text);
        }
    }
    LOG_NET_COMM_Recv_Record(kLogSocket, ip, port, data, len);
}
