#include "Drive/NET/net_task.h"

#include <string.h>

#include "Drive/FLASH/register_block.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/build_settings.h"
#include "Drive/MAIN/environment.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/net_dns.h"
#include "Drive/NET/net_settings.h"
#include "Drive/NET/server_info.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_server.h"
#include "Drive/NET_UPDATE/tftp_iap.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Platform/heap.h"
#include "Platform/irq.h"
#include "Platform/sys.h"

TFTP_LOG tftp_log;
// Both functions here that create sockets hand out this one buffer, so received data must be used
// or copied before the next datagram arrives.
uint8_t SocketRecvBuf[RECE_BUF_LEN];
uint8_t DNS_SERVER_IP[4];
// Shared by the look-ups. It returns to 0 in state_init and when a name is given up, not after a
// success, so failures of one name count towards the next.
uint8_t DNS_num = 0;
volatile uint32_t SysTick_10ms = 0;

namespace {

constexpr int NET = DBG_BIT_NET_STATUS;

// Library configuration word.
constexpr uint32_t kLibConfig = 4u                // sockets
                                | 4u << 5         // receive queue
                                | 2u << 10        // send queue
                                | 1u << 15        // answer pings
                                | 10u << 16       // TCP retry count
                                | 10u << 21       // TCP retry period
                                | 1u << 26;       // MAC interrupt on IRQ; no socket send retry
constexpr CH57xNET_CFG kLibCfg = {600, 536, 1024, 10, 0x2B};
constexpr CH57xNET_KEEPLIVE_CFG kKeepLive = {20000, 10000, 5};

// 320000 clocks at 32 MHz are 10 ms. The step of SysTick_10ms and the 10 passed to
// CH57xNET_TimeIsr both depend on this period.
constexpr uint32_t TMR0_10MS_CLOCKS = 320000;  // at 32 MHz

// Times of the states.
constexpr uint32_t kPhyWait = 3000;        // 10 ms ticks: 30 s
constexpr uint32_t kConWait = 20;          // 10 ms ticks
constexpr uint32_t kDhcpWait = 10000;      // ms
constexpr uint8_t kDhcpTries = 3;
constexpr uint32_t kSocketWait = 200;      // ms after the DHCP lease
constexpr uint32_t kMacRestart = 100;      // 10 ms ticks: 1 s
constexpr uint32_t kDirectWindow = 10;     // s
constexpr uint8_t kDnsTries = 5;           // failures allowed before a name is given up
constexpr uint8_t kTimeSyncServer = 0x01;  // TimeSyncFlag: the server's time is in use

constexpr uint8_t kSocketCloseNormal = 0;

// Settings are loaded once each time NET_INIT is entered; the library's
// start is retried on every pass after that.
bool settings_loaded = false;
// Stays set across restarts, so addresses resolved earlier are not replaced by the defaults when
// the network starts again.
bool addresses_defaulted = false;

uint16_t reg_word(uint32_t offset) { return SRAM_Read_Word(SRAM_Register_Start_ADDRESS + offset); }
uint8_t reg_byte(uint32_t offset) { return SRAM_Read_Byte(SRAM_Register_Start_ADDRESS + offset); }
void reg_bytes(uint8_t *to, uint16_t n, uint32_t offset) { SRAM_Read_Buff(to, n, SRAM_Register_Start_ADDRESS + offset); }

void close_main_socket() { mStopIfError(CH57xNET_SocketClose(net_info.SocketId[NET_SOCK_MAIN], kSocketCloseNormal)); }
void create_main_socket() {
    UDPSocketParamInit2(&net_info.SocketId[NET_SOCK_MAIN], server_info.local_port, UDPSocket1_AppCallBack);
}

void print_ip(const char *fmt, const uint8_t *ip) { Dbg_Println_Net(fmt, ip[0], ip[1], ip[2], ip[3]); }

void load_addresses(uint8_t use_stored) {
    if (use_stored == 1) {
        Dbg_Println_Net("NET 网络参数使用PC设置参数!");
        reg_bytes(net_info.local_ip, 4, Register_NetIP_OFFSET);
        reg_bytes(net_info.gwip_addr, 4, Register_NetGateway_OFFSET);
        reg_bytes(net_info.mask, 4, Register_NetMask_OFFSET);
        reg_bytes(DNS_SERVER_IP, 4, Register_DNSServerIP_OFFSET);
    } else {
        Dbg_Println_Net("NET 网络参数使用本机默认参数!");
        const uint8_t ip[4] = {NET_DEFAULT_PREFIX[0], NET_DEFAULT_PREFIX[1], MACAddr[4], MACAddr[5]};
        const uint8_t gw[4] = {NET_DEFAULT_PREFIX[0], NET_DEFAULT_PREFIX[1], MACAddr[4], 1};
        memcpy(net_info.local_ip, ip, 4);
        memcpy(net_info.gwip_addr, gw, 4);
        memcpy(net_info.mask, NET_DEFAULT_MASK, 4);
        memcpy(DNS_SERVER_IP, NET_DEFAULT_DNS_SERVER, 4);
    }
    print_ip("IP:%d.%d.%d.%d", net_info.local_ip);
    print_ip("GWIP:%d.%d.%d.%d", net_info.gwip_addr);
    print_ip("IPMask:%d.%d.%d.%d", net_info.mask);
    print_ip("DNS:%d.%d.%d.%d", DNS_SERVER_IP);
}

void load_log_settings() {
    memset(&tftp_log, 0, sizeof tftp_log);
    tftp_log.Time = reg_word(Register_TFTPLOGTime_OFFSET);
    tftp_log.Port = reg_word(Register_TFTPLOGPort_OFFSET);
    Dbg_Println_Net("tftp log port:%d time:%dh", tftp_log.Port, tftp_log.Time);
    if (tftp_log.Port == 0 || tftp_log.Port == 0xFFFF) {
        tftp_log.Port = REGISTER_DEFAULT_TFTP_LOG_PORT;
        Dbg_Println_Net("tftp log default port:%d", tftp_log.Port);
    }
    if (tftp_log.Time == 0 || tftp_log.Time > REGISTER_DEFAULT_TFTP_LOG_HOURS) {
        tftp_log.Time = REGISTER_DEFAULT_TFTP_LOG_HOURS;
        Dbg_Println_Net("tftp log default time:%dh", tftp_log.Time);
    }
    tftp_log.DN_Lens = reg_byte(Register_TFTPDmLens_OFFSET);
    if (tftp_log.DN_Lens < sizeof tftp_log.DomainName) {
        reg_bytes(reinterpret_cast<uint8_t *>(tftp_log.DomainName), tftp_log.DN_Lens, Register_TFTPDmName_OFFSET);
        tftp_log.DomainName[tftp_log.DN_Lens] = '\0';
    }
    if (tftp_log.DN_Lens == 0 || !is_valid_domain(tftp_log.DomainName)) {
        static_assert(sizeof NET_DEFAULT_LOG_SERVER_NAME <= sizeof tftp_log.DomainName);
        memcpy(tftp_log.DomainName, NET_DEFAULT_LOG_SERVER_NAME, sizeof NET_DEFAULT_LOG_SERVER_NAME);
        tftp_log.DN_Lens = sizeof NET_DEFAULT_LOG_SERVER_NAME - 1;
        Dbg_Println_Net("tftp domain name err,use default:%s", tftp_log.DomainName);
    }
}

void load_server_name() {
    const uint8_t len = reg_byte(Register_ZUKServerDmLen_OFFSET);
    if (len < sizeof net_info.ServerDename) {
        memset(net_info.ServerDename, 0, sizeof net_info.ServerDename);
        reg_bytes(reinterpret_cast<uint8_t *>(net_info.ServerDename), len, Register_ZUKServerDmName_OFFSET);
        net_info.ServerDename[len] = '\0';
    }
    // A length of 64 or more keeps the name held, checked the same way.
    if (len == 0 || !is_valid_domain(net_info.ServerDename)) {
        static_assert(sizeof NET_DEFAULT_SERVER_NAME <= sizeof net_info.ServerDename);
        memcpy(net_info.ServerDename, NET_DEFAULT_SERVER_NAME, sizeof NET_DEFAULT_SERVER_NAME);
        Dbg_Println_Net("ZUKServerDmName err,use default:%s", net_info.ServerDename);
    }
}

// Moves on by one port each time the settings are loaded, from LOCAL_COMM_Port_Max back to
// LOCAL_COMM_Port_Min. A value outside the range starts at the minimum.
void next_local_port() {
    uint16_t p = server_info.local_port;
    if (p >= LOCAL_COMM_Port_Min && p <= LOCAL_COMM_Port_Max) {
        ++p;
        if (p > LOCAL_COMM_Port_Max) p = LOCAL_COMM_Port_Min;
    } else {
        p = LOCAL_COMM_Port_Min;
    }
    server_info.local_port = p;
}

// A failed look-up (or an unusable answer): the shared count, and the name
// given up after the sixth.
void lookup_failed(uint8_t next) {
    ++DNS_num;
    if (DNS_num <= kDnsTries) return;
    DNS_num = 0;
    Dbg_Println_Net("DNS失败");
    Heap_Free(dns_buf);
    dns_buf = nullptr;
    server_info.net_sta = next;
}

// One pass of the look-up of name into target; next is the state after it.
// Returns true when the name resolved to a usable address.
bool lookup(const char *name, uint8_t *target, uint8_t next) {
    const uint8_t r = DnsQuery_Task(&net_info.SocketId[NET_SOCK_DNS], name, target);
    if (r == 0) return false;
    server_info.dns_sta = 0;
    if (r != 1) {
        Dbg_Println_Net("DNS超时");
        lookup_failed(next);
        return false;
    }
    Dbg_Println_Net("Domain name:%s", name);
    print_ip("IP:%d.%d.%d.%d", target);
    if (target[0] == 0 && target[1] == 0) {
        Dbg_Println_Net("DNS 无效地址");
        lookup_failed(next);
        return false;
    }
    Heap_Free(dns_buf);
    dns_buf = nullptr;
    server_info.net_sta = next;
    return true;
}

void release_on_restart() {
    Dbg_Println_Net("网络重新初始化，关闭MAC");
    server_info.online_state = 0;
    DevActionGlobal.TimeSyncFlag = static_cast<uint8_t>(DevActionGlobal.TimeSyncFlag & ~kTimeSyncServer);
    Dbg_Println_Net("释放套接字");
    close_main_socket();
    if (TFTP_Transfer_Release()) {
        Dbg_Println_Net("TFTP 释放套接字");
        mStopIfError(CH57xNET_SocketClose(net_info.SocketId[NET_SOCK_TFTP_CTRL], kSocketCloseNormal));
        mStopIfError(CH57xNET_SocketClose(net_info.SocketId[NET_SOCK_TFTP_DATA], kSocketCloseNormal));
        CH57xNET_CloseMac();
    }
    server_info.net_sta = NET_START_TO_INIT;
}

void state_init() {
    if (!addresses_defaulted) {
        memcpy(server_info.dis_ip, NET_DEFAULT_SERVER_IP, 4);
        memcpy(server_info.tftp_ip, NET_DEFAULT_LOG_SERVER_IP, 4);
        memcpy(server_info.goal_ip, NET_DEFAULT_TFTP_PEER_IP, 4);
        addresses_defaulted = true;
    }
    if (!settings_loaded) {
        DNS_num = 0;
        server_info.init_flag = 0;
        server_info.register_num = 0;
        server_info.dhcp_flg = 0;
        server_info.Udp_Internal_sta = 0;
        server_info.server_dns_flag = 0;
        server_info.tftp_dns_flag = 0;
        server_info.mqtt_dns_flag = 0;
        server_info.online_state = 0;
        server_info.udp_sta = 1;
        NetWork_Parameter_Get();
        settings_loaded = true;
    }
    CH57xNET_OpenMac();
    Dbg_Println_Net("MACAddr : %02X.%02X.%02X.%02X.%02X.%02X", MACAddr[0], MACAddr[1], MACAddr[2], MACAddr[3],
                    MACAddr[4], MACAddr[5]);
    const uint8_t st = CH57xNET_LibInit(net_info.local_ip, net_info.gwip_addr, net_info.mask, MACAddr);
    if (st != CH57xNET_ERR_SUCCESS) {
        mStopIfError(st);
        return;
    }
    Dbg_Println_Net("CH57xNETLibInit Success");
    settings_loaded = false;
    // The library's start closed every socket.
    net_info.SocketId[NET_SOCK_DNS] = NET_NO_SOCKET;
    net_info.SocketId[NET_SOCK_TFTP_CTRL] = net_info.SocketId[NET_SOCK_TFTP_DATA] = NET_NO_SOCKET;
    TMR0_TimerInit(TMR0_10MS_CLOCKS);
    TMR0_ITCfg(ENABLE);
    IRQ_Enable(IRQn_TMR0);
    IRQ_Enable(IRQn_ETH);
    server_info.wait_cot = SysTick_10ms;
    server_info.con_tick = SysTick_1s;
    server_info.udp_sta = 1;
    server_info.register_num = 0;
    server_info.udp_timesync_cnt = 0;
    server_info.udp_periodic_cnt = 0;
    server_info.udp_send_flag = 0;
    server_info.udp_idle_tick = SysTick_1ms;
    server_info.net_sta = NET_PHY_WAIT;
}

void state_phy_wait() {
    if (CH57xInf.PHYStat >= PHY_10M_FLL) {
        Dbg_Println_Net("网线插入已插入，创建直连套接字");
        create_main_socket();
        server_info.online_state = 1;
        server_info.wait_cot = SysTick_10ms;
        LOG_SYS_PHY_Change_Record(1);
        server_info.net_sta = NET_CON_WAIT;
    } else if (SysTick_10ms - server_info.wait_cot > kPhyWait) {
        Dbg_Println_Net("网络PHY协商失败，准备重新初始化网络");
        server_info.net_sta = NET_START_TO_INIT;
    }
}

void state_dhcp_wait() {
    const uint32_t spent = SysTick_1ms - server_info.wait_cot;
    if (spent < kDhcpWait) return;
    Dbg_Println_Net("DHCP 耗时：%dms", static_cast<int>(spent));
    Dbg_Println_Net("DHCP获取失败!");
    server_info.wait_cot = SysTick_1ms;
    CH57xNET_DHCPStop();
    server_info.net_retry_num = static_cast<uint8_t>(server_info.net_retry_num + 1);
    if (server_info.net_retry_num >= kDhcpTries) {
        server_info.net_retry_num = 0;
        Dbg_Println_Net("DHCP重试次数已达上限!");
        close_main_socket();
        server_info.net_sta = NET_START_TO_INIT;
    } else {
        server_info.net_sta = NET_DHCP;
    }
}

void state_complete() {
    Udp_Internal_Task();
    if (server_info.con_flag && SysTick_1s - server_info.con_tick >= kDirectWindow) {
        server_info.con_flag = 0;
        server_info.init_flag = 0;
        server_info.con_tick = SysTick_1s;
        Dbg_Println_Net("直连超时，重启网络");
    }
    if (!server_info.init_flag) release_on_restart();
}

}  // namespace

void mStopIfError(uint8_t iError) {
    if (iError == CH57xNET_ERR_SUCCESS) return;
    Dbg_Println_Net("mStopIfError: %02X", iError);
}

void NetWork_Parameter_Get(void) {
    uint8_t en[4];
    reg_bytes(en, sizeof en, Register_NetInfo_EN_OFFSET);
    load_addresses(en[1]);

    if (en[0] == 2) {
        server_info.dhcp_en = 0;
        Dbg_Println_Net("不启用DHCP功能!");
    } else {
        server_info.dhcp_en = 1;
        Dbg_Println_Net("DHCP功能使能!");
    }
    if (en[2] == 1) {
        server_info.server_select = 1;
        Dbg_Println_Net("使用本地端服务器");
    } else {
        server_info.server_select = 0;
        Dbg_Println_Net("使用云端端服务器");
    }

    load_log_settings();
    server_info.udp_online_time = Register_Get_NetOfflineTime();
    server_info.udp_periodic_time = static_cast<uint16_t>(Register_Get_UDPPeriodicTime() / 1000);
    server_info.dis_port = Register_Get_WebServerPort();
    next_local_port();
    load_server_name();

    Dbg_Println_Net("local port:%d", server_info.local_port);
    Dbg_Println_Net("server port:%d name:%s", server_info.dis_port, net_info.ServerDename);
    Dbg_Println_Net("offline time:%dms periodic:%d", static_cast<int>(server_info.udp_online_time),
                    server_info.udp_periodic_time);
    LOG_SYS_NET_Argc_Init_Record(net_info.local_ip, net_info.gwip_addr, net_info.mask, DNS_SERVER_IP, en[1],
                                 server_info.dhcp_en, server_info.server_select);
    LOG_LogicInfo_DebugRecord("local port:%d", server_info.local_port);
    LOG_LogicInfo_DebugRecord("server port:%d name:%s", server_info.dis_port, net_info.ServerDename);
    LOG_LogicInfo_DebugRecord("offline time:%dms periodic:%d", static_cast<int>(server_info.udp_online_time),
                              server_info.udp_periodic_time);
}

uint8_t CH57xNET_LibInit(const uint8_t *ip, const uint8_t *gwip, const uint8_t *mask, const uint8_t *macaddr) {
    // Refuses to go on when the linked library differs from the version its header declares.
    if (CH57xNET_GetVer() != CH57xNET_LIB_VER) return CH57xNET_ERR_LIB_VER;
    CH57xNETConfig = kLibConfig;
    CH57xNET_ConfigLIB(&kLibCfg);
    // The status of the start is kept and returned after the keep-alive settings, so state_init
    // sees a failed start and tries again on its next pass.
    const uint8_t st = CH57xNET_Init(ip, gwip, mask, macaddr);
    CH57xNET_ConfigKeepLive(&kKeepLive);
    return st;
}

void NetWork_Task(void) {
    switch (server_info.net_sta) {
    case NET_INIT:
        state_init();
        break;
    case NET_PHY_WAIT:
        state_phy_wait();
        break;
    case NET_CON_WAIT:
        if (SysTick_10ms - server_info.wait_cot > kConWait) {
            server_info.wait_cot = SysTick_10ms;
            server_info.net_sta = server_info.dhcp_en ? NET_DHCP : NET_DNS;
        }
        break;
    case NET_DHCP:
        Dbg_Println_Net("启动DHCP分配...");
        CH57xNET_DHCPStart(CH57xNET_DHCPCallBack);
        server_info.wait_cot = SysTick_1ms;
        server_info.net_sta = NET_DHCP_WAIT;
        break;
    case NET_DHCP_WAIT:
        state_dhcp_wait();
        break;
    case NET_SOCKET_WAIT:
        if (SysTick_1ms - server_info.wait_cot >= kSocketWait) {
            Dbg_Println_Net("DHCP成功，重新创建通讯套接字");
            create_main_socket();
            server_info.net_sta = NET_DNS;
        }
        break;
    case NET_DNS:
        if (server_info.server_select) {
            reg_bytes(server_info.dis_ip, 4, Register_WebServerIP_OFFSET);
            print_ip("采用本地服务器:%d.%d.%d.%d", server_info.dis_ip);
            server_info.net_sta = NET_DNS2;
        } else if (lookup(net_info.ServerDename, server_info.dis_ip, NET_DNS2)) {
            server_info.server_dns_flag = 1;
        }
        break;
    case NET_DNS2:
        if (lookup(NET_UDP_SERVER_NAME, server_info.udp_ip, NET_TFTP)) server_info.mqtt_dns_flag = 1;
        break;
    case NET_TFTP:
        if (lookup(tftp_log.DomainName, server_info.tftp_ip, NET_COMPLETE)) server_info.tftp_dns_flag = 1;
        break;
    case NET_COMPLETE:
        state_complete();
        break;
    case NET_START_TO_INIT:
        CH57xNET_CloseMac();
        server_info.wait_cot = SysTick_10ms;
        Dbg_Println_Net("关闭MAC,准备重启网络");
        server_info.net_sta = NET_WAIT_MAC_RESTART;
        break;
    case NET_WAIT_MAC_RESTART:
        if (SysTick_10ms - server_info.wait_cot > kMacRestart) {
            server_info.wait_cot = SysTick_10ms;
            Dbg_Println_Net("重启网络中");
            server_info.net_sta = NET_INIT;
        }
        break;
    default:
        break;
    }
}

uint8_t CH57xNET_DHCPCallBack(uint8_t status, void *arg) {
    if (status != 0 || arg == nullptr) {
        Dbg_Println_Net("DHCP Fail %02x", status);
        return 1;
    }
    const uint8_t *p = static_cast<const uint8_t *>(arg);
    Dbg_Println_Net("DHCP Success");
    memcpy(net_info.local_ip, p, 4);
    memcpy(net_info.gwip_addr, p + 4, 4);
    memcpy(net_info.mask, p + 8, 4);
    print_ip("IPAddr = %d.%d.%d.%d", p);
    print_ip("GWIPAddr = %d.%d.%d.%d", p + 4);
    print_ip("IPMask = %d.%d.%d.%d", p + 8);
    print_ip("DNS1: %d.%d.%d.%d", p + 12);
    print_ip("DNS2: %d.%d.%d.%d", p + 16);
    CH57xNET_DHCPStop();
    server_info.net_retry_num = 0;
    close_main_socket();
    server_info.net_sta = NET_SOCKET_WAIT;
    server_info.wait_cot = SysTick_1ms;
    return 0;
}

void CH57xNET_HandleGlobalInt(void) {
    const uint8_t g = CH57xNET_GetGlobalInt();
    if (g & GINT_STAT_UNREACH) {
        Dbg_Println_Net("UnreachCode ：%ld", static_cast<long>(CH57xInf.UnreachCode));
        Dbg_Println_Net("UnreachProto ：%ld", static_cast<long>(CH57xInf.UnreachProto));
        Dbg_Println_Net("UnreachPort ：%ld", static_cast<long>(CH57xInf.UnreachPort));
    }
    if (g & GINT_STAT_IP_CONFLI) {
        server_info.init_flag = 0;
        Dbg_Println_Net("IP冲突中断");
    }
    if (g & GINT_STAT_PHY_CHANGE) {
        const uint8_t phy = CH57xNET_GetPHYStatus();
        if (phy == PHY_DISCONN) {
            Dbg_Println_Net("PHY断开,需重新初始化网络");
            server_info.init_flag = 0;
            LOG_SYS_PHY_Change_Record(0);
        }
        Dbg_Println_Net("GINT_STAT_PHY_CHANGE %02x", phy);
    }
    if (g & GINT_STAT_SOCKET) {
        for (uint8_t i = 0; i < CH57xNET_MAX_SOCKET_NUM; ++i) {
            const uint8_t s = CH57xNET_GetSocketInt(i);
            if (s != 0) CH57xNET_HandleSockInt(i, s);
        }
    }
}

void CH57xNET_HandleSockInt(uint8_t sockeid, uint8_t initstat) {
    if (initstat & SINT_STAT_RECV) {
        const uint32_t len = CH57xNET_SocketRecvLen(sockeid, nullptr);
        Dbg_Println_Net("Receive Len = %ld,sockeid : %d", static_cast<long>(len), sockeid);
        // Only the DNS socket's data are taken here; the others have their callbacks.
        if (len != 0 && sockeid == net_info.SocketId[NET_SOCK_DNS]) {
            if (server_info.dns_sta == 3 && dns_buf != nullptr) {
                DNS_Take_Answer(sockeid, len);
            } else {
                // Nothing awaits it: released, and counted.
                uint32_t n = RECE_BUF_LEN;
                CH57xNET_SocketRecv(sockeid, SocketRecvBuf, &n);
                memset(SocketRecvBuf, 0, n);
                ++DNS_Dropped;
            }
        }
    }
    if (initstat & SINT_STAT_CONNECT) Dbg_Println_Net("TCP Connect Success");
    if (initstat & SINT_STAT_DISCONNECT) Dbg_Println_Net("TCP Disconnect");
    if (initstat & SINT_STAT_TIM_OUT) Dbg_Println_Net("sockeid %d TCP Timout", sockeid);
}

void UDPSocketParamInit2(uint8_t *sockid, uint16_t port, CH57xNET_AppCallBack cb) {
    SOCK_INF inf;
    // Fields not assigned below would otherwise hold whatever was on the stack.
    memset(&inf, 0, sizeof inf);
    memset(inf.IPAddr, 0xFF, sizeof inf.IPAddr);
    inf.DesPort = port;
    inf.SourPort = port;
    inf.ProtoType = PROTO_TYPE_UDP;
    inf.RecvStartPoint = SocketRecvBuf;
    inf.RecvBufLen = RECE_BUF_LEN;
    inf.AppCallBack = cb;
    mStopIfError(CH57xNET_SocketCreat(sockid, &inf));
}

uint8_t DNS_SocketParamInit(uint8_t *sockid, const uint8_t *ip, uint16_t srcport, uint16_t desport) {
    SOCK_INF inf;
    memset(&inf, 0, sizeof inf);
    memcpy(inf.IPAddr, ip, sizeof inf.IPAddr);
    inf.DesPort = desport;
    inf.SourPort = srcport;
    inf.ProtoType = PROTO_TYPE_UDP;
    inf.RecvStartPoint = SocketRecvBuf;
    inf.RecvBufLen = RECE_BUF_LEN;
    // Without a callback the data wait in the library until CH57xNET_HandleSockInt fetches them,
    // which lets DNS_Take_Answer receive straight into dns_buf.
    inf.AppCallBack = nullptr;
    const uint8_t st = CH57xNET_SocketCreat(sockid, &inf);
    mStopIfError(st);
    // Keeps the resolver's later close calls from acting on a number that was never opened.
    if (st != CH57xNET_ERR_SUCCESS) *sockid = NET_NO_SOCKET;
    return st;
}

namespace {

// The sender and the bytes of a datagram on channel 1; ipaddr holds the
// first octet in its low byte.
void print_datagram(const char *which, uint32_t ipaddr, uint16_t port, const uint8_t *buff, uint32_t len) {
    Dbg_Println_Net("ip:%d.%d.%d.%d, port:%d", static_cast<int>(ipaddr & 0xFF), static_cast<int>(ipaddr >> 8 & 0xFF),
                    static_cast<int>(ipaddr >> 16 & 0xFF), static_cast<int>(ipaddr >> 24), port);
    Dbg_Println_Net(which, static_cast<long>(len));
    Dbg_Print_Buff(NET, "data :", buff, len);
}

// Takes the octets from the low byte upwards: 0x1401A8C0 becomes 192.168.1.20.
void sender(uint32_t ipaddr, uint8_t ip[4]) {
    for (int i = 0; i < 4; ++i) ip[i] = static_cast<uint8_t>(ipaddr >> (8 * i));
}

}  // namespace

void UDPSocket1_AppCallBack(SOCK_INF *, uint32_t ipaddr, uint16_t port, uint8_t *buff, uint32_t len) {
    print_datagram("Socket1 len:%ld", ipaddr, port, buff, len);
    // Frames have to begin with AA 55, and the length test keeps both reads inside the data.
    // Anything else has been printed above and goes no further.
    if (buff == nullptr || len < 2 || len > RECE_BUF_LEN || buff[0] != 0xAA || buff[1] != 0x55) return;
    uint8_t ip[4];
    sender(ipaddr, ip);
    Udp_Internal_Analysis(buff, static_cast<uint16_t>(len), ip, port);
}

void UDPSocket2_AppCallBack(SOCK_INF *, uint32_t ipaddr, uint16_t port, uint8_t *buff, uint32_t len) {
    print_datagram("Socket2 len:%ld", ipaddr, port, buff, len);
    uint8_t ip[4];
    sender(ipaddr, ip);
    // Handed on as it came, without a start-byte test like the one on socket 1.
    TFTP_CMD_Analysis(buff, len, ip, port);
}

void UDPSocket3_AppCallBack(SOCK_INF *, uint32_t ipaddr, uint16_t port, uint8_t *buff, uint32_t len) {
    print_datagram("Socket3 len:%ld", ipaddr, port, buff, len);
    uint8_t ip[4];
    sender(ipaddr, ip);
    TFTP_FILE_Analysis(buff, len, ip, port);
}

void TMR0_IRQHandler(void) {
    // The argument is the time since the last call in milliseconds and has to agree with
    // TMR0_10MS_CLOCKS.
    CH57xNET_TimeIsr(10);
    TMR0_ClearITFlag();
    // This handler is the only writer, so the separate read and write cannot lose a step.
    SysTick_10ms = SysTick_10ms + 1;
}

void ETH_IRQHandler(void) { CH57xNET_ETHIsr(); }
