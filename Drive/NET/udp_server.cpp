#include "Drive/NET/udp_server.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/FLASH/register_block.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/environment.h"
#include "Drive/MAIN/shared_buffers.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/net_task.h"
#include "Drive/NET/server_info.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Platform/net.h"

// Counts in 10 ms ticks and paces the upgrade reply; udp_state_tick counts in milliseconds and
// paces the protocol steps.
uint32_t Udp_Internal_tick = 0;
uint32_t udp_state_tick = 0;

namespace {

constexpr uint8_t kLogSocket = 1;
// 15 header bytes and two CRC bytes without a body. The length alone tells a registration reply
// from a search, which share one command.
constexpr uint16_t kRegisterReplyLen = 17;
constexpr uint16_t kSearchLen = 28;
constexpr uint8_t kSearchTaken = 1, kSearchOwnNumber = 2, kSearchBadLength = 3;

// The room-state and fault rings' read and sent-up-to pointers.
constexpr uint32_t kRoomStateRead = SRAM_RoomState_Ring + 4, kRoomStateSent = SRAM_RoomState_Ring + 8;
// The offsets must agree with the pointer layout in udp_reports.cpp, because giving up a report
// moves the same pointers as its acknowledgement.
constexpr uint32_t kFaultRead = SRAM_DevFault_Ring + 4, kFaultSent = SRAM_DevFault_Ring + 8;

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void print_peer(const uint8_t *ip, uint16_t port) {
    Dbg_Println_Net("SocketId:%d , IP:%d.%d.%d.%d , port:%d", net_info.SocketId[NET_SOCK_MAIN], ip[0],
                    ip[1], ip[2], ip[3], port);
}

// Sends a frame the unit starts to the server and logs it.
uint8_t send_to_server(const uint8_t *frame, uint16_t len) {
    const uint8_t rev = UDP_Send_Frame(frame, len, server_info.dis_ip, server_info.dis_port);
    LOG_NET_COMM_Send_Record(kLogSocket, server_info.dis_ip, server_info.dis_port, frame, len);
    return rev;
}

// Where a search may point the unit: a host address and a port. The
// unspecified and broadcast addresses and port 0 would leave the unit
// reporting to nobody (or to everybody) until the next network start.
bool usable_server(const uint8_t *ip, uint16_t port) {
    static const uint8_t kNone[4] = {0, 0, 0, 0};
    static const uint8_t kAll[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    return port != 0 && memcmp(ip, kNone, 4) != 0 && memcmp(ip, kAll, 4) != 0;
}

// The addresses, port, MAC, version and configuration version that the
// registration frame and the search reply share, from byte 19 on.
void add_identity(uint8_t *f) {
    // The mask takes bytes 19 to 22, the gateway 23 to 26, the port 27 and 28, the MAC 29 to 34,
    // the version 35 to 54 and the configuration version 55 to 57. Bytes 15 to 18 are the
    // caller's: the search reply puts the server address there, the registration leaves them 0.
    memcpy(f + 19, net_info.mask, 4);
    memcpy(f + 23, net_info.gwip_addr, 4);
    UDP_Add_Port(f + 27);
    UDP_Add_Mac(f + 29);
    UDP_ADD_SoftwareVer(f + 35);
    memcpy(f + 55, Versions, 3);
}

// Goes to the address that asked, which need not be the server's, and so does not pass through
// send_to_server.
uint8_t send_search_reply(const uint8_t *ip, uint16_t port) {
    uint8_t *f = Global_Large_Buff;
    memset(f, 0, UDP_SEARCH_REPLY_LEN);
    UDP_Add_Header(f, Search_Cmd, UDP_SEARCH_REPLY_LEN, UDP_FRAME_NO_FIXED);
    memcpy(f + 15, server_info.dis_ip, 4);
    add_identity(f);
    NetCRC16(f, UDP_SEARCH_REPLY_LEN);
    return UDP_Send_Frame(f, UDP_SEARCH_REPLY_LEN, ip, port);
}

// The upgrade-finished reply of either kind to the download peer.
uint8_t send_iap_reply(uint8_t cmd, uint16_t len) {
    uint8_t ip[4];
    SRAM_Read_Buff(ip, sizeof ip, SRAM_IAP_Peer_IP);
    sever_port = SRAM_Read_Word(SRAM_IAP_Peer_Port);
    uint8_t *f = Global_Large_Buff;
    memset(f, 0, len);
    UDP_Add_Header(f, cmd, len, UDP_FRAME_NO_IAP_DONE);
    f[15] = IAP_Finish;
    UDP_ADD_SoftwareVer(f + 16);
    // The cloud reply's file type (byte 36) stays 0.
    NetCRC16(f, len);
    print_peer(ip, sever_port);
    return UDP_Send_Frame(f, len, ip, sever_port);
}

void link_socket_step() {
    if (CH57xNET_GetPHYStatus() < PHY_10M_FLL) return;
    Dbg_Println_Net("网络初始化完毕 ， 开始创建套接字...");
    server_info.init_flag = 1;
    static const uint8_t kZero[4] = {0, 0, 0, 0};
    LOG_SYS_NET_Argc_Record(net_info.local_ip, MACAddr, server_info.dis_ip, server_info.tftp_ip, kZero);
    mStopIfError(CH57xNET_SocketClose(net_info.SocketId[NET_SOCK_MAIN], 0));
    UDPSocketParamInit2(&net_info.SocketId[NET_SOCK_MAIN], server_info.local_port, UDPSocket1_AppCallBack);
    Udp_Internal_tick = SysTick_10ms;
    Udp_IAP_sta = 0;
    SRAM_Write_Byte(0, SRAM_IAP_Reply_Count);
    server_info.Udp_Internal_sta = UDP_LINK_IAP_REPLY;
}

void link_iap_reply_step() {
    if (SysTick_10ms - Udp_Internal_tick < UDP_IAP_REPLY_TICKS) return;
    Udp_Internal_tick = SysTick_10ms;
    const uint8_t flag = SRAM_Read_Byte(SRAM_IAP_Done_Flag);
    uint8_t rev;
    if (flag == IAP_DONE_LAN) {
        Dbg_Println_Net("回复-网络升级成功..");
        rev = Udp_Internal_ReplyIAP();
    } else if (flag == IAP_DONE_CLOUD) {
        Dbg_Println_Net("回复-云端网络升级成功..");
        rev = Cloud_Internal_ReplyIAP();
    } else {
        server_info.Udp_Internal_sta = UDP_LINK_PASS;
        return;
    }
    if (rev == 0) {
        Dbg_Println_Net("回复成功！");
        SRAM_Write_Byte(IAP_DONE_NONE, SRAM_IAP_Done_Flag);
        server_info.Udp_Internal_sta = UDP_LINK_PASS;
        return;
    }
    Dbg_Println_Net("回复失败！");
    const uint8_t count = SRAM_Read_Byte(SRAM_IAP_Reply_Count);
    if (count >= UDP_IAP_REPLY_TRIES) server_info.Udp_Internal_sta = UDP_LINK_PASS;
    SRAM_Write_Byte(static_cast<uint8_t>(count + 1), SRAM_IAP_Reply_Count);
}

// Every ninth step: the counters, the restart-reason report and the scans.
void scan_step() {
    NET_SERVER_INFO &s = server_info;
    s.udp_scan_cnt = static_cast<uint8_t>(s.udp_scan_cnt + 1);
    if (s.udp_scan_cnt < UDP_SCAN_STEPS) return;
    s.udp_scan_cnt = 0;
    // Both counters count scans, not milliseconds, so changing UDP_SCAN_STEPS or UDP_STEP_MS also
    // stretches the time-sync and periodic intervals.
    ++s.udp_timesync_cnt;
    ++s.udp_periodic_cnt;
    if (s.udp_timesync_cnt >= UDP_TIMESYNC_SCANS) {
        s.udp_timesync_cnt = 0;
        s.active_cmd_flag |= UDP_ActSend_TimeSync_Flag;
    }
    if (s.udp_periodic_cnt >= s.udp_periodic_time) {
        s.udp_periodic_cnt = 0;
        s.active_cmd_flag |= UDP_ActSend_Periodic_Flag;
    }
    // Taken once: the request moves into active_cmd_flag and stays there until it is acknowledged
    // or given up.
    if (s.rcu_reboot_flag) {
        s.rcu_reboot_flag = 0;
        s.active_cmd_flag |= UDP_ActSend_Reboot_Flag;
    }
    // The scans run before the state switch of the same step, so a power change that puts the
    // state back to idle can be picked up at once.
    UDP_ActSend_PowerChange_Scan_State();
    Udp_Scan_Roomstate();
}

void register_step(uint32_t now) {
    NET_SERVER_INFO &s = server_info;
    if (!s.register_flag) {
        Dbg_Println_Net("UDP注册数据发送");
        UDP_Search_Ack();
        s.udp_idle_tick = now;
        s.register_flag = 1;
        s.register_tick = SysTick_1s;
    } else if (SysTick_1s - s.register_tick > UDP_REGISTER_TIMEOUT_S) {
        Dbg_Println_Net("UDP注册数据发送超时 %d", s.register_num);
        s.register_tick = SysTick_1s;
        s.register_num = static_cast<uint8_t>(s.register_num + 1);
        s.register_flag = 0;
        if (s.register_num >= UDP_REGISTER_TRIES) s.init_flag = 0;
    }
}

// False when the server was declared lost.
bool idle_step(uint32_t now) {
    NET_SERVER_INFO &s = server_info;
    // send_step moves udp_idle_tick on with each send, so a heartbeat falls due only after a
    // stretch without one.
    if (now - s.udp_idle_tick >= UDP_HEART_IDLE_MS) {
        s.udp_idle_tick = now;
        s.active_cmd_flag |= UDP_ActSend_Heart_Flag;
    }
    // Acknowledgements and the registration reply refresh this tick, sends do not. It is tested
    // only in idle, so a report being retried is finished first.
    if (now - s.udp_online_tick >= s.udp_online_time) {
        s.udp_online_tick = now;
        s.init_flag = 0;
        LOG_SYS_Server_Comm_State_Record(0);
        return false;
    }
    // The lowest set bit wins: with 0x06 pending, 0x02 goes first and 0x04 in a later round. The
    // heartbeat flag has to be the highest and stay below 0x80, because shifting 0x80 in a uint8_t
    // gives 0 and the loop would not end.
    for (uint8_t bit = 0x01; bit <= UDP_ActSend_Heart_Flag; bit = static_cast<uint8_t>(bit << 1)) {
        if (s.active_cmd_flag & bit) {
            s.udp_send_flag = bit;
            s.udp_sta = UDP_STA_SEND;
            // Zero marks a first send, for which the reports take a new frame number instead of
            // repeating the last one.
            s.udp_retry_cnt = 0;
            s.udp_retry_time = UDP_RETRY_TIME_MS;
            break;
        }
    }
    return true;
}

void send_step(uint32_t now) {
    NET_SERVER_INFO &s = server_info;
    bool acknowledged = true;
    switch (s.udp_send_flag) {
    case UDP_ActSend_PowerChange_Flag: Udp_Internal_Power_Change_Report_CMD(); break;
    case UDP_ActSend_DevState_Flag: Udp_Internal_RoomState(); break;
    case UDP_ActSend_Reboot_Flag: Udp_Internal_Reboot_Reason_Report_CMD(); break;
    case UDP_ActSend_RoomState_Flag: Udp_Internal_GetRoomRent_CMD(); break;
    case UDP_ActSend_TimeSync_Flag: Udp_Internal_GetTime_CMD(); break;
    case UDP_ActSend_Periodic_Flag:
        Udp_Internal_Periodic_Report_PackSend();
        acknowledged = false;
        break;
    case UDP_ActSend_Heart_Flag:
        UDP_Heart_Send();
        acknowledged = false;
        break;
    // Reached with a flag of 0 when the acknowledgement arrives after a repeat was scheduled but
    // before it went out.
    default: s.udp_sta = UDP_STA_IDLE; return;
    }
    s.udp_idle_tick = now;
    if (acknowledged) {
        s.udp_retry_num = UDP_RETRY_NUM;
        s.udp_retry_tick = now;
        s.udp_sta = UDP_STA_WAIT_ACK;
    } else {
        // Nobody waits for these two, so the request ends with the send, whatever its result.
        s.active_cmd_flag &= static_cast<uint8_t>(~s.udp_send_flag);
        s.udp_send_flag = 0;
        s.udp_sta = UDP_STA_IDLE;
    }
}

// A device-state report given up: both rings are committed as its
// acknowledgement would, so that its entries are not sent again.
void commit_report_rings() {
    SRAM_Write_DW(SRAM_Read_DW(kRoomStateSent), kRoomStateRead);
    Dbg_Println_Net("上报设备状态失败 读:%8X", static_cast<unsigned>(SRAM_Read_DW(kRoomStateRead)));
    SRAM_Write_DW(SRAM_Read_DW(kFaultSent), kFaultRead);
    Dbg_Println_Net("上报设备故障失败 读:%8X", static_cast<unsigned>(SRAM_Read_DW(kFaultRead)));
}

void wait_ack_step(uint32_t now) {
    NET_SERVER_INFO &s = server_info;
    if (s.udp_send_flag == 0) {
        s.udp_sta = UDP_STA_IDLE;
        return;
    }
    if (now - s.udp_retry_tick < s.udp_retry_time) return;
    s.udp_retry_tick = now;
    ++s.udp_retry_cnt;
    if (s.udp_retry_cnt <= s.udp_retry_num) {
        s.udp_sta = UDP_STA_SEND;
        s.udp_retry_time += UDP_RETRY_TIME_MS;
    } else {
        if (s.udp_send_flag == UDP_ActSend_DevState_Flag) commit_report_rings();
        s.active_cmd_flag &= static_cast<uint8_t>(~s.udp_send_flag);
        s.udp_sta = UDP_STA_IDLE;
    }
    Dbg_Println_Net("udp_retry:%02x - %d - %d", s.udp_send_flag, s.udp_retry_cnt,
                    static_cast<int>(s.udp_retry_time));
}

// The unit-information reply, 2 ms per unit of the MAC's last byte after
// the request, so that many units answering one broadcast spread out.
void search_answer_step() {
    NET_SERVER_INFO &s = server_info;
    if (!s.search_ack_flag) return;
    const uint32_t now = SysTick_1ms;
    // A last MAC byte of 100 gives a delay of 200 ms, and 255 gives the longest, 510 ms.
    if (now - s.search_ack_tick < 2u * MACAddr[5]) return;
    s.search_ack_tick = now;
    s.search_ack_flag = 0;
    Udp_Internal_Read_MCU_System_SendAck(s.udp_ip, s.udp_port, s.ack_frame);
}

}  // namespace

void Udp_Internal_Task(void) {
    switch (server_info.Udp_Internal_sta) {
    case UDP_LINK_SOCKET: link_socket_step(); break;
    case UDP_LINK_IAP_REPLY: link_iap_reply_step(); break;
    case UDP_LINK_PASS: server_info.Udp_Internal_sta = UDP_LINK_RUN; break;
    case UDP_LINK_RUN:
        Internal_TFTP_Task();
        ZUK_UDP_Comm_Task();
        Udp_Internal_Dev_Control_Processing();
        break;
    // A state outside the list starts again from the socket step.
    default: server_info.Udp_Internal_sta = UDP_LINK_SOCKET; break;
    }
}

void ZUK_UDP_Comm_Task(void) {
    NET_SERVER_INFO &s = server_info;
    const uint32_t now = SysTick_1ms;
    if (now - udp_state_tick < UDP_STEP_MS) {
        search_answer_step();
        return;
    }
    udp_state_tick = now;
    if (!s.init_flag) return;
    if (IAP_Transfer_Running()) {
        Dbg_Println_Net("RoomState_Cmd暂停,IAP任务中..");
        return;
    }
    scan_step();
    switch (s.udp_sta) {
    case UDP_STA_REGISTER: register_step(now); break;
    case UDP_STA_IDLE:
        if (!idle_step(now)) return;
        break;
    case UDP_STA_SEND: send_step(now); return;
    case UDP_STA_WAIT_ACK: wait_ack_step(now); break;
    default: s.udp_sta = UDP_STA_IDLE; return;
    }
    search_answer_step();
}

void UDP_Search_Ack(void) {
    uint8_t *f = Global_Large_Buff;
    memset(f, 0, UDP_REGISTER_LEN);
    UDP_Add_Header(f, Search_Cmd, UDP_REGISTER_LEN, UDP_FRAME_NO_FIXED);
    add_identity(f);
    memcpy(f + 58, DNS_SERVER_IP, 4);
    SRAM_Read_Buff(f + 62, 16, SRAM_Register_Start_ADDRESS + Register_RoomTypeNote_OFFSET);
    SRAM_Read_Buff(f + 78, 16, SRAM_Register_Start_ADDRESS + Register_RoomNumNote_OFFSET);
    SRAM_Read_Buff(f + 94, 4, SRAM_Register_Start_ADDRESS + Register_HouseType_OFFSET);
    SRAM_Read_Buff(f + 98, 4, SRAM_Register_Start_ADDRESS + Register_RoomNumber_OFFSET);
    NetCRC16(f, UDP_REGISTER_LEN);
    print_peer(server_info.dis_ip, server_info.dis_port);
    const uint8_t rev = send_to_server(f, UDP_REGISTER_LEN);
    Dbg_Println_Net("%s rev:%d", "UDP_Search_Ack", rev);
}

void UDP_Heart_Send(void) {
    uint8_t *f = Global_Large_Buff;
    memset(f, 0, UDP_HEART_LEN);
    UDP_Add_Header(f, Heart_Cmd, UDP_HEART_LEN, UDP_Next_Frame_No());
    UDP_Add_Mac(f + 15);
    NetCRC16(f, UDP_HEART_LEN);
    send_to_server(f, UDP_HEART_LEN);
    Dbg_Println_Net("%s..", "UDP_Heart_Send");
}

uint8_t Udp_Internal_Search(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    NET_SERVER_INFO &s = server_info;
    if (len == kRegisterReplyLen) {
        Dbg_Println_Net("注册命令回复！");
        s.udp_sta = UDP_STA_IDLE;
        s.active_cmd_flag |= UDP_ActSend_RoomState_Flag | UDP_ActSend_TimeSync_Flag;
        s.register_flag = 0;
        s.register_num = 0;
        s.register_tick = SysTick_1s;
        s.udp_timesync_cnt = 0;
        s.udp_periodic_cnt = 0;
        s.udp_online_tick = SysTick_1ms;
        if (get16(data + FRAME_NO_OFFSET) == UDP_FRAME_NO_FIXED) {
            LOG_SYS_Server_Comm_State_Record(2);
            s.online_state = 3;
        } else {
            LOG_SYS_Server_Comm_State_Record(1);
            s.online_state = 2;
        }
        return kSearchTaken;
    }
    if (len != kSearchLen) return kSearchBadLength;
    if (get16(data + FRAME_NO_OFFSET) >= UDP_FRAME_NO_OWN_MIN) return kSearchOwnNumber;
    const uint8_t *server_ip = data + 20;
    const uint16_t server_port = get16(data + 24);
    if (data[19] == 1 && (memcmp(server_ip, s.dis_ip, 4) != 0 || server_port != s.dis_port)) {
        if (usable_server(server_ip, server_port)) {
            memcpy(s.dis_ip, server_ip, 4);
            s.dis_port = server_port;
        } else {
            Dbg_Println_Net("搜索命令服务器无效 %d.%d.%d.%d:%d", server_ip[0], server_ip[1],
                            server_ip[2], server_ip[3], server_port);
        }
    }
    Dbg_Println_Net("收到搜索命令！");
    send_search_reply(ip, port);
    return kSearchTaken;
}

// Returns the send result; link_iap_reply_step takes 0 as delivered and clears the done flag.
uint8_t Udp_Internal_ReplyIAP(void) { return send_iap_reply(IAP_Cmd, UDP_IAP_REPLY_LEN); }

uint8_t Cloud_Internal_ReplyIAP(void) { return send_iap_reply(CLOUD_IAP_Cmd, UDP_CLOUD_IAP_REPLY_LEN); }
