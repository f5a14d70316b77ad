#include "Drive/NET_UPDATE/tftp_iap.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/MAIN/shared_buffers.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/net_task.h"
#include "Drive/NET/server_info.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET/udp_server.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Platform/heap.h"
#include "Platform/net.h"

IAPVarTypeStruct *IAPVarTypeStruct_Ptr = nullptr;
tftp_connection_args *tftp_args = nullptr;
uint8_t TFTP_LOG_sta = 0;
// Step of the download sockets: 0 not opened, 1 settling, 2 serving requests. A nonzero value also
// tells IAP_Transfer_Abort that there are sockets to close.
uint8_t Udp_IAP_sta = 0;
// Port the start command came from. Failure reports go there, because server_info.goal_port is
// overwritten when a write request arrives from another port.
uint16_t sever_port = 0;

namespace {

constexpr int NET = DBG_BIT_NET_STATUS;
constexpr uint16_t kStartLen = 41;
constexpr uint16_t kCloudMinLen = 41;
constexpr uint8_t kCloudNameMax = 128;
constexpr uint8_t kTaken = 1, kRefused = 2, kBadLength = 3;
enum : uint8_t { OP_RRQ = 1, OP_WRQ = 2, OP_DATA = 3, OP_ACK = 4, OP_ERROR = 5, OP_OACK = 6 };

// Command frames carry their numbers low byte first, TFTP packets high byte first. The bytes 01 02
// give 0x0201 here and 0x0102 in be16, so the two must not be swapped.
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Marks the slot empty after closing, so a second call for the same slot does nothing.
void close_slot(uint8_t slot) {
    if (net_info.SocketId[slot] == NET_NO_SOCKET) return;
    mStopIfError(CH57xNET_SocketClose(net_info.SocketId[slot], 0));
    net_info.SocketId[slot] = NET_NO_SOCKET;
}

bool same_ip(const uint8_t *a, const uint8_t *b) { return memcmp(a, b, 4) == 0; }

uint8_t send_on_data(const uint8_t *pkt, uint32_t n, const uint8_t *ip, uint16_t port) {
    return CH57xNET_SocketUdpSendTo(net_info.SocketId[NET_SOCK_TFTP_DATA], const_cast<uint8_t *>(pkt), &n, ip, port);
}

// A status frame: version from byte 16 in the 38- and 39-byte forms, the
// file type at byte 36 in the 39-byte one.
void send_status(uint8_t cmd, uint16_t len, uint16_t frame_no, uint8_t state, uint8_t file_type, const uint8_t *ip,
                 uint16_t port) {
    uint8_t *f = Global_Large_Buff;
    memset(f, 0, len);
    UDP_Add_Header(f, cmd, len, frame_no);
    f[15] = state;
    if (len >= 38) UDP_ADD_SoftwareVer(f + 16);
    if (len == 39) f[36] = file_type;
    // The CRC covers the finished frame, so every field has to be in place before this call.
    NetCRC16(f, len);
    UDP_Send_Frame(f, len, ip, port);
}

void starting_peer(uint8_t ip[4]) { SRAM_Read_Buff(ip, 4, SRAM_IAP_Peer_IP); }

// Allocates when the pointer is null and otherwise reuses the block; either way the contents
// restart at zero. Because p is a reference, the global pointer itself is set, and it stays null
// when the heap has no room.
template <class T> T *take(T *&p) {
    if (p == nullptr) p = static_cast<T *>(Heap_Malloc(sizeof(T)));
    if (p != nullptr) memset(p, 0, sizeof(T));
    return p;
}

// The common start: ends a running transfer properly, takes a clean record,
// saves the starting peer. nullptr when the heap has no room.
IAPVarTypeStruct *start_record(const uint8_t *ip, uint16_t port) {
    if (IAPVarTypeStruct_Ptr != nullptr) IAP_Transfer_Abort();
    Dbg_Println_Net("分配TFTP IAP空间");
    IAPVarTypeStruct *rec = take(IAPVarTypeStruct_Ptr);
    if (rec == nullptr) return nullptr;
    SRAM_Write_Buff(ip, 4, SRAM_IAP_Peer_IP);
    SRAM_Write_Word(port, SRAM_IAP_Peer_Port);
    sever_port = port;
    rec->processing_tick = SysTick_1ms;
    return rec;
}

// The digest of the start command: four little-endian words, each holding
// four digest bytes, the first as its most significant.
void take_md5(IAPVarTypeStruct *rec, const uint8_t *w) {
    // Reverses the bytes inside each group of four: Md5[0] to Md5[3] come from w[3], w[2], w[1],
    // w[0], and Md5[4] comes from w[7].
    for (int i = 0; i < 16; ++i) rec->Md5[i] = w[(i & ~3) + 3 - (i & 3)];
    Dbg_Print_Buff(NET, "UDP Md5:", rec->Md5, 16);
}

// 0x0A, 0xB2 and 0xB5: a LAN push of 41 bytes.
uint8_t lan_start(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port, uint8_t type, uint8_t two_step) {
    if (len != kStartLen) {
        Dbg_Println_Net("数据长度不对");
        return kBadLength;
    }
    IAPVarTypeStruct *rec = start_record(ip, port);
    if (rec == nullptr) return kRefused;
    memcpy(server_info.goal_ip, ip, 4);
    server_info.goal_port = port;
    rec->IapFileType = type & 3;
    rec->NewIapFlag = two_step;
    take_md5(rec, data + 21);
    rec->BlockSize = get16(data + 37);
    rec->IapState = IAPSTART;
    rec->IapType = IAPTFTPWRITE;
    send_status(IAP_Cmd, UDP_IAP_REPLY_LEN, get16(data + FRAME_NO_OFFSET), IAP_Ready, 0, ip, port);
    return kTaken;
}

void IAP_tftp_send_ack_packet(const tftp_connection_args *args, uint16_t block, const uint8_t *ip, uint16_t port) {
    const uint8_t err = IAPVarTypeStruct_Ptr != nullptr && IAPVarTypeStruct_Ptr->IapErrFlag;
    const uint8_t pkt[4] = {0, err ? OP_ERROR : OP_ACK, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    (void)args;
    Dbg_Println_Net("TFTP ACK packet -- SocketId:%d , port:%d ,block:%ld", net_info.SocketId[NET_SOCK_TFTP_DATA], port,
                    static_cast<long>(block));
    send_on_data(pkt, sizeof pkt, ip, port);
}

// One data packet (len 4..516) from the transfer's peer.
void IAP_wrq_recv_callback(tftp_connection_args *args, IAPVarTypeStruct *rec, const uint8_t *pkt, uint32_t len, const uint8_t *ip,
              uint16_t port) {
    uint8_t *buf = args->data;
    memset(buf, 0xFF, TFTP_BLOCK_LEN);
    uint8_t peer[4];
    starting_peer(peer);
    rec->processing_tick = SysTick_1ms;
    ++rec->IapPercent;
    const uint16_t num = be16(pkt + 2);
    const uint16_t n = static_cast<uint16_t>(len - 4);
    const uint16_t next = static_cast<uint16_t>(args->block + 1);
    uint16_t ack = static_cast<uint16_t>(args->block);
    bool end = false;
    if (num == next && n > 0) {
        memcpy(buf, pkt + 4, n);
        rec->TotalCount += n;
        const uint16_t limit = rec->IapFileType == DATATYPE_IAP ? RUN_MAX_BLOCK : CFG_MAX_BLOCK;
        const uint32_t sp = static_cast<uint32_t>(buf[0] | buf[1] << 8 | buf[2] << 16) | uint32_t(buf[3]) << 24;
        uint8_t fail = 0;
        if (rec->IapFileType == DATATYPE_IAP && args->block == 0 && (sp & 0x2FFE0000) != 0x20000000) {
            Dbg_Println_Net("升级失败，地址错误 data_buffer[0] & 0x2FFE0000 = %X", static_cast<unsigned>(sp & 0x2FFE0000));
            fail = IAP_Error_File;
        } else if (args->block >= limit) {
            Dbg_Println_Net("升级失败，超出最大块数");
            fail = IAP_Error_Block;
        }
        if (fail != 0) {
            IAP_Fail_State(fail, peer, sever_port);
            rec->IapErrFlag = 1;
        }
        if (args->block < limit) {
            SRAM_Write_Buff(buf, TFTP_BLOCK_LEN, rec->FlashWriteAddress);
            rec->FlashWriteAddress += (n + 3u) & ~3u;
            args->tot_bytes += n;
        }
        args->block = next;
        ack = next;
        end = args->block >= rec->BlockSize && n < TFTP_BLOCK_LEN;
    } else if (num == next) {
        // The empty block that ends a file of whole blocks: acknowledged and
        // counted only where the start command counted it.
        ack = next;
        if (args->block != rec->BlockSize) args->block = next;
        end = args->block >= rec->BlockSize;
    }
    IAP_tftp_send_ack_packet(args, ack, ip, port);
    if (rec->NewIapFlag == 1) return;
    if (args->block != 0 && args->block % 50 == 0 && args->block != rec->BlockSize && num == args->block)
        Cloud_IAP_Plan_SendPack(args, rec, IAPPlan_State_Underway);
    if (!end) return;
    Cloud_IAP_Plan_SendPack(args, rec, IAPPlan_State_Checking);
    close_slot(NET_SOCK_TFTP_DATA);
    close_slot(NET_SOCK_TFTP_CTRL);
    Udp_IAP_sta = 0;
    IAP_Transfer_Complete(ip);
}

void IAP_tftp_process_write(tftp_connection_args *args, IAPVarTypeStruct *rec, const uint8_t *ip, uint16_t port) {
    args->op = OP_WRQ;
    memcpy(args->to_ip, ip, 4);
    args->to_port = port;
    args->block = args->tot_bytes = 0;
    rec->TotalCount = 0;
    rec->IapErrFlag = 0;
    rec->FlashWriteAddress = IAP_Staging_Start(rec->IapFileType);
    IAP_tftp_send_ack_packet(args, 0, ip, port);
}

void IAP_tftp_process_read(tftp_connection_args *args, IAPVarTypeStruct *rec) {
    memcpy(args->to_ip, server_info.goal_ip, 4);
    args->to_port = 0;  // the server answers from a port of its own
    rec->TotalCount = 0;
    rec->IapErrFlag = 0;
    rec->FlashWriteAddress = IAP_Staging_Start(rec->IapFileType);
    uint8_t *p = args->data;
    p[0] = 0;
    p[1] = OP_RRQ;
    memcpy(p + 2, rec->FtpFileName, rec->FtpFileNameLen);
    uint32_t n = 2u + rec->FtpFileNameLen;
    p[n++] = 0;
    memcpy(p + n, "octet", 6);
    n += 6;
    Dbg_Println_Net("TFTP读文件指令发送 port:%d...", rec->TFTP_Port);
    send_on_data(p, n, server_info.goal_ip, rec->TFTP_Port);
}

void TFTP_CMD_ACK() {
    IAPVarTypeStruct *rec = IAPVarTypeStruct_Ptr;
    const uint8_t what = rec->TftpStart;
    rec->TftpStart = 0;
    if (what != TFTPWRITESTART && what != TFTPREADSTART) return;
    if (tftp_args == nullptr && take(tftp_args) == nullptr) return;
    if (what == TFTPWRITESTART) {
        Dbg_Println_Net("TFTP回复写文件指令...");
        IAP_tftp_process_write(tftp_args, rec, server_info.goal_ip, server_info.goal_port);
    } else {
        Cloud_IAP_Plan_SendPack(tftp_args, rec, IAPPlan_State_Starting);
        IAP_tftp_process_read(tftp_args, rec);
    }
}

bool download_running() {
    const IAPVarTypeStruct *rec = IAPVarTypeStruct_Ptr;
    return rec != nullptr && rec->IapState == IAPSTART && (rec->IapType == IAPTFTPWRITE || rec->IapType == IAPTFTPREAD);
}

}  // namespace

uint32_t IAP_Staging_Start(uint8_t file_type) {
    return file_type == DATATYPE_IAP ? SRAM_IAP_APP_FILE_ADDRESS : SRAM_IAP_LOGIC_DataStart_ADDRESS;
}

void IAP_AckState(uint8_t state, const uint8_t *ip, uint16_t port) {
    send_status(IAP_Cmd, UDP_IAP_REPLY_LEN, UDP_FRAME_NO_IAP_STATUS, state, 0, ip, port);
}
void LOGIC_Config_AckState(uint8_t state, const uint8_t *ip, uint16_t port) {
    send_status(IAP_Cmd, 18, UDP_FRAME_NO_FIXED, state, 0, ip, port);
}
void CLOUD_IAP_AckState(uint8_t cmd, uint8_t state, const uint8_t *ip, uint16_t port, uint8_t file_type) {
    send_status(cmd, UDP_CLOUD_IAP_REPLY_LEN, UDP_FRAME_NO_IAP_STATUS, state, file_type, ip, port);
}

// Needs a live record, since it reads the transfer's kind from it. Call it before
// IAP_Transfer_Abort.
void IAP_Fail_State(uint8_t state, const uint8_t *ip, uint16_t port) {
    const IAPVarTypeStruct *rec = IAPVarTypeStruct_Ptr;
    if (rec->IapType == IAPTFTPREAD) CLOUD_IAP_AckState(CLOUD_IAP_Cmd, state, ip, port, rec->IapFileType);
    else if (rec->IapFileType == DATATYPE_IAP) IAP_AckState(state, ip, port);
    else LOGIC_Config_AckState(state, ip, port);
}

uint8_t Cloud_IAP_Plan_SendPack(tftp_connection_args *args, IAPVarTypeStruct *rec, uint8_t state) {
    // The work area can still be missing when a transfer times out before its first request; no
    // frame is sent then.
    if (args == nullptr || rec == nullptr) return 0;
    // 22 bytes stand before the name and two follow it for the CRC, so a 10-byte name makes a
    // 34-byte frame.
    const uint16_t len = static_cast<uint16_t>(24 + rec->FtpFileNameLen);
    uint8_t *f = Global_Large_Buff;
    UDP_Add_Header(f, In_ZUKIAPPlan_Cmd, len, UDP_Next_Frame_No());
    f[15] = state;
    f[16] = rec->IapFileType;
    f[17] = static_cast<uint8_t>(rec->BlockSize);
    f[18] = static_cast<uint8_t>(rec->BlockSize >> 8);
    f[19] = static_cast<uint8_t>(args->block);
    f[20] = static_cast<uint8_t>(args->block >> 8);
    f[21] = rec->FtpFileNameLen;
    memcpy(f + 22, rec->FtpFileName, rec->FtpFileNameLen);
    NetCRC16(f, len);
    return UDP_Send_Frame(f, len, server_info.dis_ip, server_info.dis_port);
}

void IAP_Transfer_Abort(void) {
    if (Udp_IAP_sta != 0 || TFTP_LOG_sta != 0) {
        close_slot(NET_SOCK_TFTP_DATA);
        close_slot(NET_SOCK_TFTP_CTRL);
    }
    Udp_IAP_sta = 0;
    TFTP_LOG_sta = 0;
    // Pointers to the record or work area held by a caller are dead after this. The globals are
    // nulled so that later packets find no transfer and the next start allocates afresh.
    Heap_Free(IAPVarTypeStruct_Ptr);
    IAPVarTypeStruct_Ptr = nullptr;
    Heap_Free(tftp_args);
    tftp_args = nullptr;
}

uint8_t TFTP_Transfer_Release(void) {
    if (IAPVarTypeStruct_Ptr == nullptr) return 0;
    // Read before the steps are cleared. A record still waiting at step 0 has no sockets, so it
    // gives 0 although it is freed.
    const uint8_t open = Udp_IAP_sta != 0 || TFTP_LOG_sta != 0;
    IAPVarTypeStruct_Ptr->IapState = IAPFINISH;
    Udp_IAP_sta = TFTP_LOG_sta = 0;  // the caller closes the sockets
    IAP_Transfer_Abort();
    return open;
}

// True for a log upload too, unlike download_running.
uint8_t IAP_Transfer_Running(void) { return IAPVarTypeStruct_Ptr != nullptr && IAPVarTypeStruct_Ptr->IapState == IAPSTART; }

uint8_t Udp_Internal_IAP(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    return lan_start(data, len, ip, port, DATATYPE_IAP, 0);
}

uint8_t Udp_Internal_ZUKIAP(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    Dbg_Println_Net("文件类型:升级文件");
    return lan_start(data, len, ip, port, DATATYPE_IAP, 1);
}

uint8_t Udp_Internal_ZUKIAP_Logic(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    Dbg_Println_Net("文件类型:项目逻辑文件");
    return lan_start(data, len, ip, port, DATATYPE_CONFIG, 1);
}

// 0xA2: a refused block count is answered before anything is touched, so a
// running transfer goes on.
uint8_t Udp_Internal_Subgroup(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (len != kStartLen) return kRefused;
    const uint16_t blocks = get16(data + 31);
    if (blocks == 0 || blocks > CFG_MAX_BLOCK) {
        send_status(Subgroup_Cmd, 18, UDP_FRAME_NO_FIXED, IAP_Error_Block, 0, ip, port);
        return kRefused;
    }
    IAPVarTypeStruct *rec = start_record(ip, port);
    if (rec == nullptr) return kRefused;
    memcpy(server_info.goal_ip, ip, 4);
    server_info.goal_port = port;
    rec->IapFileType = DATATYPE_CONFIG;
    // In this frame the digest fills bytes 15 to 30, with the block count right behind it at 31.
    // NewIapFlag stays 0 from the zeroed record, so the transfer completes in one step.
    take_md5(rec, data + 15);
    rec->BlockSize = blocks;
    rec->IapState = IAPSTART;
    rec->IapType = IAPTFTPWRITE;
    send_status(Subgroup_Cmd, 18, UDP_FRAME_NO_FIXED, IAP_Ready, 0, ip, port);
    return kTaken;
}

// 0x68: every field is checked before a running transfer is touched; the
// name's length comes from the datagram, not from the length field.
uint8_t UDP_CLOUD_IAP_Cmd(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (len < kCloudMinLen + 1) return kBadLength;
    const uint16_t name_len = static_cast<uint16_t>(len - 42);
    const uint8_t type = data[39];
    if (name_len > kCloudNameMax || type > DATATYPE_CONFIG) return kRefused;
    const uint16_t blocks = get16(data + 37);
    const uint16_t fno = get16(data + FRAME_NO_OFFSET);
    if (blocks == 0 || blocks > RUN_MAX_BLOCK) {
        send_status(CLOUD_IAP_Cmd, UDP_CLOUD_IAP_REPLY_LEN, fno, IAP_Error, type, ip, port);
        return kRefused;
    }
    IAPVarTypeStruct *rec = start_record(ip, port);
    if (rec == nullptr) return kRefused;
    memcpy(server_info.goal_ip, data + 15, 4);
    rec->TFTP_Port = get16(data + 19);
    Dbg_Println_Net("云端TFTP port:%04X , IP:%d.%d.%d.%d", rec->TFTP_Port, data[15], data[16], data[17], data[18]);
    rec->FtpFileNameLen = static_cast<uint8_t>(name_len);
    memcpy(rec->FtpFileName, data + 40, name_len);
    rec->IapFileType = type;
    take_md5(rec, data + 21);
    rec->BlockSize = blocks;
    rec->IapType = IAPTFTPREAD;
    rec->IapState = IAPSTART;
    rec->TftpStart = TFTPREADSTART;
    send_status(CLOUD_IAP_Cmd, UDP_CLOUD_IAP_REPLY_LEN, fno, IAP_Ready, type, ip, port);
    return kTaken;
}

void Internal_TFTP_Task(void) {
    IAPVarTypeStruct *rec = IAPVarTypeStruct_Ptr;
    if (rec == nullptr || rec->IapState != IAPSTART) return;
    if (rec->IapType == IAPTFTPLOG) return TFTP_LOG_Branch();
    if (rec->IapType != IAPTFTPWRITE && rec->IapType != IAPTFTPREAD) return;
    switch (Udp_IAP_sta) {
    case 0:
        if (CH57xNET_GetPHYStatus() < PHY_10M_FLL || !server_info.init_flag) return;
        Dbg_Println_Net("开始创建TFTP服务套接字...");
        UDPSocketParamInit2(&net_info.SocketId[NET_SOCK_TFTP_CTRL], TFTP_SERVER_PORT, UDPSocket2_AppCallBack);
        Dbg_Println_Net("开始创建TFTP文件传输套接字...");
        UDPSocketParamInit2(&net_info.SocketId[NET_SOCK_TFTP_DATA], TFTP_DATA_PORT, UDPSocket3_AppCallBack);
        Udp_Internal_tick = SysTick_10ms;
        rec->processing_tick = SysTick_1ms;
        Udp_IAP_sta = 1;
        break;
    case 1:
        if (SysTick_10ms - Udp_Internal_tick > 5) Udp_IAP_sta = 2;
        break;
    default:
        TFTP_CMD_ACK();
        break;
    }
    if (SysTick_1ms - rec->processing_tick > TFTP_IAP_Timeout) {
        Cloud_IAP_Plan_SendPack(tftp_args, rec, IAPPlan_State_IAPTimeout);
        Dbg_Println_Net("TFTP 升级超时，释放套接字");
        IAP_Transfer_Abort();
    }
}

// Requests on port 69. A write request is taken only for a LAN push that is
// running, from the host that started it.
void TFTP_CMD_Analysis(uint8_t *buff, uint32_t len, const uint8_t *ip, uint16_t port) {
    IAPVarTypeStruct *rec = IAPVarTypeStruct_Ptr;
    if (buff == nullptr || len < 2 || buff[0] != 0 || rec == nullptr || rec->IapState != IAPSTART) return;
    uint8_t peer[4];
    starting_peer(peer);
    if (buff[1] == OP_WRQ) {
        if (rec->IapType != IAPTFTPWRITE || !same_ip(ip, peer)) return;
        if (take(tftp_args) == nullptr) return;
        rec->TftpStart = TFTPWRITESTART;
    } else if (buff[1] == OP_OACK) {
        if (rec->IapType != IAPTFTPLOG) return;
        Dbg_Println_Net("接收到写日志请求回复---");
        if (take(tftp_args) == nullptr) return;
        rec->TftpStart = TFTPWRITEJOURNAL;
    } else {
        return;
    }
    memcpy(server_info.goal_ip, ip, 4);
    server_info.goal_port = port;
}

// Port 65535. Data come only from the transfer's peer: its address, and its
// port once known (a read's server picks its port with its first block).
void TFTP_FILE_Analysis(uint8_t *buff, uint32_t len, const uint8_t *ip, uint16_t port) {
    if (buff == nullptr || len < 4 || len > 4u + TFTP_BLOCK_LEN || buff[0] != 0) return;
    if (buff[1] == OP_ACK) {
        Dbg_Println_Net("TFTP的ACK,此处是写日志");
        return;
    }
    tftp_connection_args *args = tftp_args;
    IAPVarTypeStruct *rec = IAPVarTypeStruct_Ptr;
    if (buff[1] != OP_DATA || args == nullptr || !download_running() || !same_ip(ip, args->to_ip)) return;
    if (args->to_port == 0 && args->block == 0 && be16(buff + 2) == 1) args->to_port = port;
    if (args->to_port != port) return;
    IAP_wrq_recv_callback(args, rec, buff, len, ip, port);
}
