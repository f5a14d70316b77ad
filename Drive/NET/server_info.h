// The interface settings and the state of the network and of the server link.
#pragma once
#include <stdint.h>

// NET_STA: the states of the bring-up machine. 7 and 9..11 are never entered.
enum : uint8_t {
    NET_INIT = 0,
    NET_PHY_WAIT = 1,
    NET_DHCP = 2,
    NET_DHCP_WAIT = 3,
    NET_TFTP = 4,
    NET_DNS = 5,
    NET_DNS2 = 6,
    NET_WAIT = 7,
    NET_COMPLETE = 8,
    NET_MQTT_DNS = 9,
    NET_MQTT_INIT = 10,
    NET_MQTT_WAIT = 11,
    NET_WAIT_MAC_RESTART = 12,
    NET_START_TO_INIT = 13,
    NET_CON_WAIT = 14,
    NET_SOCKET_WAIT = 15,
};

// SocketId slots.
enum : uint8_t { NET_SOCK_MAIN = 0, NET_SOCK_TFTP_CTRL = 1, NET_SOCK_TFTP_DATA = 2, NET_SOCK_DNS = 3 };

struct NET_INFO {
    uint8_t local_ip[4];
    uint8_t gwip_addr[4];
    uint8_t mask[4];
    uint8_t SocketId[4];
    char ServerDename[64];  // NUL-terminated
};

// Initial values are those of every reset; the default server, log-server and
// TFTP-peer addresses are filled in by the bring-up from its build settings.
struct NET_SERVER_INFO {
    // Bit fields, low bit first.
    uint8_t init_flag : 1;        // link ready
    uint8_t register_flag : 1;    // a registration is out and unanswered
    uint8_t search_ack_flag : 1;  // a delayed MCU-information reply is due
    uint8_t dhcp_en : 1 = 1;
    uint8_t dns_sta : 4;          // resolver step
    uint8_t dhcp_flg : 1;
    uint8_t dns_flg : 1;          // a DNS answer has arrived
    uint8_t Udp_Internal_sta : 4; // server-link start-up step
    uint8_t PHY_State : 2;
    uint8_t register_num : 4;     // registration time-outs
    uint8_t dns_fail : 4;
    uint8_t server_dns_flag : 1;
    uint8_t tftp_dns_flag : 1;
    uint8_t mqtt_dns_flag : 1;
    uint8_t online_state : 3;     // 0 no link, 1 cable in, 2 or 3 registered
    uint8_t sync_tick : 2;        // time-sync marker: the clock task turns 1 into 2
    uint8_t udp_dns_flag : 1;
    uint8_t server_select : 1;    // 1: the fixed server address of the register block
    uint8_t net_retry_flag : 1;
    uint8_t net_retry_num : 5;    // DHCP time-outs
    uint8_t con_flag : 1;         // direct-connection window open
    uint8_t rcu_reboot_flag : 1 = 1;  // restart-reason report still to queue
    uint8_t udp_scan_cnt : 6;
    uint8_t active_cmd_flag;      // pending-report bits
    uint8_t net_sta = NET_INIT;   // NET_STA
    uint8_t dis_ip[4];            // server
    uint8_t tftp_ip[4];           // log-upload server
    uint8_t udp_ip[4];
    uint8_t goal_ip[4];           // TFTP peer
    uint16_t udp_port;
    uint16_t local_port = 3341;   // main socket, 3341..3345
    uint16_t goal_port = 8080;
    uint16_t dis_port = 3339;
    uint16_t frame_no = 0x8000;   // frame number of the unit's own reports
    uint32_t wait_cot;            // entry stamp of the current state
    uint32_t register_tick;
    uint32_t search_ack_tick;
    uint8_t udp_sta = 1;
    uint8_t udp_send_flag;
    uint8_t udp_retry_cnt;
    uint8_t udp_retry_num;
    uint16_t ack_frame;
    uint16_t udp_timesync_cnt;
    uint16_t udp_periodic_cnt;
    uint16_t udp_periodic_time;
    uint32_t udp_retry_tick;
    uint32_t udp_retry_time = 2000;
    uint32_t con_tick;
    uint32_t udp_idle_tick;
    uint32_t udp_online_tick;
    uint32_t udp_online_time;     // offline time-out, ms
};

extern NET_INFO net_info;
extern NET_SERVER_INFO server_info;
