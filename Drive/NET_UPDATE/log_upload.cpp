#include "Drive/NET_UPDATE/log_upload.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/FLASH/register_block.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/environment.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/net_task.h"
#include "Drive/NET/server_info.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET/udp_server.h"
#include "Drive/NET_UPDATE/tftp_iap.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/fmt.h"
#include "Platform/heap.h"


namespace {

constexpr int NET = DBG_BIT_NET_STATUS;

// The upload's ring: SRAM_LOG_Data_Start..LOG_RING_LAST.
constexpr uint32_t kRingStart = SRAM_LOG_Data_Start;
// LOG_RING_LAST is itself a byte of the ring, hence the + 1.
constexpr uint32_t kRingSize = LOG_RING_LAST + 1 - kRingStart;
constexpr uint16_t kBlock = 512;

constexpr uint32_t kSwitchSync = 15;       // s
constexpr uint32_t kDay = 86400;           // s
constexpr uint32_t kDueCheck = 300;        // s
constexpr uint32_t kSettle = 5;            // 10 ms ticks
constexpr uint32_t kWarmUpGap = 2;         // 10 ms ticks
constexpr uint8_t kWarmUps = 10;
constexpr uint32_t kRequestWait = 500;     // 10 ms ticks
// Counts requests, not repeats: the third unanswered one closes the upload, after about 3 x 5 s.
constexpr uint8_t kRequestTries = 3;
constexpr uint32_t kDataWait = 10000;      // ms
// Counts repeats of one block: the timeout after the twelfth repeat closes the upload, about 13 x
// 10 s after the block was first sent. An accepted ACK starts the count afresh.
constexpr uint8_t kDataResends = 12;

constexpr uint8_t kOpWrq = 2, kOpData = 3, kOpAck = 4, kOpError = 5, kOpOack = 6;

// The settings frames: the longest taken, and where the payload lies.
constexpr uint16_t kSetMaxLen = 276;
// The settings payload is the switch at 15, the port at 16, the hours at 18, the name's length at
// 20 and the name from 21, the numbers low byte first.
constexpr uint16_t kSetNameAt = 21;

// Set when an upload is due; Log_upload_state holds the preparation back by one pass of the task.
uint8_t Log_upload_flag = 0;
uint8_t Log_upload_state = 0;
uint32_t test_tick = 0;
// Time at which the last upload got its record, from which the longest gap between uploads is
// measured.
uint32_t log_upload_tick = 0;
uint32_t Log_switch_tick = 0;
uint32_t Log_close_tick = 0;
// Hours the log has been running since the last settings command, counted in steps of 24 and
// mirrored in a register.
uint32_t close_hour = 0;
uint8_t log_retry = 0;  // warm-ups sent, then write requests unanswered

uint32_t reg_dw(uint32_t offset) { return SRAM_Read_DW(SRAM_Register_Start_ADDRESS + offset); }
void set_reg_dw(uint32_t offset, uint32_t v) { SRAM_Write_DW(v, SRAM_Register_Start_ADDRESS + offset); }

// Equal pointers mean an empty ring, not a full one. With a ring of 1000 bytes, r at 900 and w at
// 100 give 100 - 900 + 1000 = 200 bytes, 100 at the end and 100 at the start.
uint32_t ring_distance(uint32_t r, uint32_t w) { return w >= r ? w - r : w - r + kRingSize; }

// The peer has been learnt from its first answer.
bool peer_known() { return IAPVarTypeStruct_Ptr != nullptr && IAPVarTypeStruct_Ptr->TftpStart == TFTPWRITEJOURNAL; }

uint8_t send_to(const uint8_t *buf, uint32_t len, const uint8_t *ip, uint16_t port) {
    // The call gets the address of this function's own copy of len, so the caller's stored length
    // stays as it was for a repeat.
    return CH57xNET_SocketUdpSendTo(net_info.SocketId[NET_SOCK_TFTP_CTRL], buf, &len, ip, port);
}

// A fresh, cleared work area; false when the heap has none.
bool take_args() {
    if (tftp_args == nullptr) tftp_args = static_cast<tftp_connection_args *>(Heap_Malloc(sizeof(tftp_connection_args)));
    if (tftp_args == nullptr) return false;
    // Clearing also sets the block number and the repeat count to 0, where a new upload has to
    // begin.
    memset(tftp_args, 0, sizeof(tftp_connection_args));
    return true;
}

void close_upload() {
    Dbg_Println_Net("关闭套接字，释放申请空间...");
    if (net_info.SocketId[NET_SOCK_TFTP_CTRL] != NET_NO_SOCKET)
        mStopIfError(CH57xNET_SocketClose(net_info.SocketId[NET_SOCK_TFTP_CTRL], 0));
    net_info.SocketId[NET_SOCK_TFTP_CTRL] = NET_NO_SOCKET;
    if (IAPVarTypeStruct_Ptr != nullptr) IAPVarTypeStruct_Ptr->IapState = IAPFINISH;
    Heap_Free(IAPVarTypeStruct_Ptr);
    Heap_Free(tftp_args);
    IAPVarTypeStruct_Ptr = nullptr;
    tftp_args = nullptr;
    TFTP_LOG_sta = 0;
}

// Prepares the transfer record with the window from the read pointer to the
// write pointer; false when a transfer runs or no record can be had.
bool prepare_upload() {
    const uint32_t r = SRAM_Get_TFTP_READ_Log_Address();
    const uint32_t w = Get_Log_Current_Address();
    IAPVarTypeStruct *t = IAPVarTypeStruct_Ptr;
    if (t != nullptr && t->IapState == IAPSTART) {
        Dbg_Println_Net("IAP Busy:%d", t->IapType);
        return false;
    }
    if (t != nullptr) {
        Dbg_Println_Net("IAP参数空间未释放...");
    } else {
        log_upload_tick = SysTick_1s;
        Dbg_Println_Net("分配升级参数空间!");
        t = static_cast<IAPVarTypeStruct *>(Heap_Malloc(sizeof(IAPVarTypeStruct)));
        if (t == nullptr) return false;
        memset(t, 0, sizeof(IAPVarTypeStruct));
        IAPVarTypeStruct_Ptr = t;
    }
    t->IapType = IAPTFTPLOG;
    t->IapState = IAPSTART;
    t->FlashWriteAddress = w;
    // Whatever a transfer before it left, this one starts from its socket.
    TFTP_LOG_sta = 0;
    Dbg_Println_Net("log_addrs:%08X log_addrs1:%08X", r, w);
    SRAM_Set_SD_LOG_READ_Start_Address(r);
    SRAM_Set_SD_LOG_READ_End_Address(w);
    return true;
}

// The settings frame's reply: cmd, the frame number, the payload.
void settings_reply(const uint8_t *data, const uint8_t *payload, uint16_t n, const uint8_t *ip, uint16_t port) {
    // Sized for the longest reply: the fixed fields up to the name, the longest name and the two
    // CRC bytes.
    uint8_t f[kSetNameAt + Register_TFTPDmName_SIZE + 2];
    const uint16_t len = static_cast<uint16_t>(HEAD_LEN + n + 2);
    UDP_Add_Header(f, data[CMD_OFFSET], len, static_cast<uint16_t>(data[FRAME_NO_OFFSET] | data[FRAME_NO_OFFSET + 1] << 8));
    memcpy(f + HEAD_LEN, payload, n);
    NetCRC16(f, len);
    UDP_Send_Frame(f, len, ip, port);
}

void print_settings(uint32_t gate, uint16_t hours) {
    Dbg_Println_Net("tftp log swicth state:%4X port:%d time:%d", gate, tftp_log.Port, hours);
    Dbg_Print_Buff(NET, "Tftp DomainName:", reinterpret_cast<const uint8_t *>(tftp_log.DomainName), tftp_log.DN_Lens);
}

}  // namespace

void ZUK_NETUpload_Logging_Task(void) {
    const uint32_t now = SysTick_1s;
    if (now - Log_switch_tick > kSwitchSync) {
        Log_switch_tick = now;
        const uint32_t stored = reg_dw(Register_TFTPStatus_OFFSET);
        if (stored != SYS_Log_Switch) {
            Dbg_Println_Sys("TFTP LOG Change,SRAM:%08X--SYS_Log_Switch:%08X", stored, SYS_Log_Switch);
            SYS_Log_Switch = stored;
            LOG_LogicInfo_DebugRecord("TFTP LOG Change,SRAM:%08X--SYS_Log_Switch:%08X", stored, SYS_Log_Switch);
        }
    }
    if (now - Log_close_tick > kDay) {
        Log_close_tick = now;
        close_hour = reg_dw(Register_TFTPUploadTime_OFFSET) + 24;
        set_reg_dw(Register_TFTPUploadTime_OFFSET, close_hour);
        if (tftp_log.Time <= close_hour) {
            SYS_Log_Switch = 0;
            Dbg_Println_Sys("TFTP LOG OverTime Stop Report!!!!");
            set_reg_dw(Register_TFTPStatus_OFFSET, 0);
        }
    }
    if (now - test_tick >= kDueCheck) {
        test_tick = now;
        Dbg_Println_Net("TFTP Log start....\r\n");
        const uint32_t r = SRAM_Get_TFTP_READ_Log_Address();
        const uint32_t w = Get_Log_Current_Address();
        if (w == r) return;
        // The log server's address was resolved at the network start; a new
        // look-up here would reopen the resolver's socket under a running one.
        if (ring_distance(r, w) >= TFTP_LOG_Exceed_Size || now - log_upload_tick > TFTP_LOG_Exceed_Time) {
            Log_upload_flag = 1;
            Log_upload_state = 1;
        }
    }
    if (Log_upload_flag == 0) return;
    if (Log_upload_state == 1) {
        Log_upload_state = 2;
        return;
    }
    prepare_upload();
    Log_upload_flag = 0;
    Log_upload_state = 0;
}

uint8_t TFTP_LOG_Write_Requests(const uint8_t *to_ip, uint16_t to_port) {
    IAPVarTypeStruct *t = IAPVarTypeStruct_Ptr;
    if (t == nullptr) return 1;
    if (tftp_args == nullptr && !take_args()) return 1;
    const uint32_t r = SRAM_Get_TFTP_READ_Log_Address();
    const uint32_t w = t->FlashWriteAddress;
    if (w == r) return TFTP_LOG_NOTHING;
    t->TotalCount = ring_distance(r, w);
    // One block more than whole blocks: a size that is a multiple of 512
    // ends with an empty block, or the server never sees the end.
    t->BlockSize = static_cast<uint16_t>(t->TotalCount / kBlock + 1);
    t->WriteCount = 0;
    tftp_args->block = 0;
    Dbg_Println_Net("SRAM : %08X , TFTP GET LOG SIZE:%d , Block:%d", r, t->TotalCount, t->BlockSize);

    uint8_t *p = tftp_args->data;
    p[0] = 0;
    p[1] = kOpWrq;
    // The numbers print as signed, as the log server knows them (an unset
    // room number is -001); there is room for every digit they can have, so
    // the name always ends in ".dat".
    const S_RTC &c = RTC_Raw_Data;
    int n = Fmt_Snprintf(reinterpret_cast<char *>(p + 2), 60, "%02X%02X%02X%02X_%04ld_%04ld_%02X%02X%02X%02X%02X%02X.dat",
                     MACAddr[2], MACAddr[3], MACAddr[4], MACAddr[5], static_cast<long>(static_cast<int32_t>(ProjectCode)),
                     static_cast<long>(static_cast<int32_t>(reg_dw(Register_RoomNumber_OFFSET))), c.year, c.month,
                     c.day, c.hour, c.minute, c.second);
    Dbg_Println_Net("File:%s", reinterpret_cast<const char *>(p + 2));
    uint32_t len = 2 + static_cast<uint32_t>(n) + 1;
    static const char kOptions[] = "octet\0blksize\0" "512\0tsize";
    memcpy(p + len, kOptions, sizeof kOptions);
    len += sizeof kOptions;
    n = Fmt_Snprintf(reinterpret_cast<char *>(p + len), 12, "%lu", static_cast<unsigned long>(t->TotalCount));
    len += static_cast<uint32_t>(n) + 1;
    tftp_args->data_len = len;
    return send_to(p, len, to_ip, to_port);
}

uint8_t IAP_tftp_write_LOG_Data(const uint8_t *to_ip, uint16_t to_port) {
    IAPVarTypeStruct *t = IAPVarTypeStruct_Ptr;
    tftp_connection_args *a = tftp_args;
    if (a == nullptr || t == nullptr) return 0;
    if (a->block >= t->BlockSize) return 1;
    const uint32_t left = t->TotalCount - t->WriteCount;
    uint32_t addr = SRAM_Get_TFTP_READ_Log_Address() + t->WriteCount;
    if (addr > LOG_RING_LAST) addr -= kRingSize;
    Dbg_Println_Net("TFTP read_addr : %08X , surplus_byte :%08X", addr, left);
    a->block += 1;
    const uint16_t n = static_cast<uint16_t>(left < kBlock ? left : kBlock);
    a->data[0] = 0;
    a->data[1] = kOpData;
    a->data[2] = static_cast<uint8_t>(a->block >> 8);
    a->data[3] = static_cast<uint8_t>(a->block);
    const uint32_t first = LOG_RING_LAST + 1 - addr;
    if (n <= first) {
        SRAM_Read_Buff(a->data + 4, n, addr);
    } else {
        SRAM_Read_Buff(a->data + 4, static_cast<uint16_t>(first), addr);
        SRAM_Read_Buff(a->data + 4 + first, static_cast<uint16_t>(n - first), kRingStart);
    }
    t->WriteCount += n;
    a->data_len = n + 4u;
    return send_to(a->data, a->data_len, to_ip, to_port);
}

void TFTP_LOG_Task(void) {
    IAPVarTypeStruct *t = IAPVarTypeStruct_Ptr;
    if (t == nullptr || t->IapState != IAPSTART || t->IapType != IAPTFTPLOG) return;
    const uint32_t ticks = SysTick_10ms - Udp_Internal_tick;
    switch (TFTP_LOG_sta) {
    case 0:
        if (CH57xNET_GetPHYStatus() < PHY_10M_FLL || server_info.init_flag == 0) break;
        net_info.SocketId[NET_SOCK_TFTP_CTRL] = NET_NO_SOCKET;
        UDPSocketParamInit2(&net_info.SocketId[NET_SOCK_TFTP_CTRL], TFTP_LOG_Local_Port, TFTP_LOG_CallBack);
        if (net_info.SocketId[NET_SOCK_TFTP_CTRL] == NET_NO_SOCKET) {
            TFTP_LOG_sta = 9;
            break;
        }
        Udp_Internal_tick = SysTick_10ms;
        log_retry = 0;
        TFTP_LOG_sta = 1;
        break;
    case 1:
        if (ticks > kSettle) TFTP_LOG_sta = 4;
        break;
    case 4:
        if (ticks < kWarmUpGap) break;
        Udp_Internal_tick = SysTick_10ms;
        if (log_retry >= kWarmUps) {
            log_retry = 0;
            TFTP_LOG_sta = 5;
        } else {
            static const uint8_t kWarm[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            send_to(kWarm, sizeof kWarm, server_info.tftp_ip, static_cast<uint16_t>(TFTP_LOG_Local_Port + log_retry));
            ++log_retry;
        }
        break;
    case 5:
        if (TFTP_LOG_Write_Requests(server_info.tftp_ip, tftp_log.Port) == TFTP_LOG_NOTHING) {
            TFTP_LOG_sta = 9;
        } else {
            Udp_Internal_tick = SysTick_10ms;
            TFTP_LOG_sta = 6;
        }
        break;
    case 6:
        if (ticks <= kRequestWait) break;
        Udp_Internal_tick = SysTick_10ms;
        if (++log_retry >= kRequestTries) {
            log_retry = 0;
            TFTP_LOG_sta = 9;
        } else {
            TFTP_LOG_sta = 5;
        }
        break;
    case 7:
        if (tftp_args == nullptr) {
            TFTP_LOG_sta = 9;
            break;
        }
        IAP_tftp_write_LOG_Data(server_info.goal_ip, server_info.goal_port);
        tftp_args->last_time = SysTick_1ms;
        TFTP_LOG_sta = 2;
        break;
    case 2:
        if (tftp_args == nullptr) {
            TFTP_LOG_sta = 9;
        } else if (SysTick_1ms - tftp_args->last_time > kDataWait) {
            tftp_args->last_time = SysTick_1ms;
            TFTP_LOG_sta = ++tftp_args->retry_num > kDataResends ? 9 : 8;
        }
        break;
    case 8:
        Dbg_Println_Net("重新发送一次数据...");
        send_to(tftp_args->data, tftp_args->data_len, server_info.goal_ip, server_info.goal_port);
        tftp_args->last_time = SysTick_1ms;
        TFTP_LOG_sta = 2;
        break;
    case 9:
        close_upload();
        break;
    default:
        TFTP_LOG_sta = 0;
        break;
    }
}

void TFTP_LOG_CallBack(SOCK_INF *, uint32_t ipaddr, uint16_t port, uint8_t *buff, uint32_t len) {
    uint8_t ip[4];
    for (int i = 0; i < 4; ++i) ip[i] = static_cast<uint8_t>(ipaddr >> (8 * i));
    Dbg_Println_Net("ip:%d.%d.%d.%d, port:%d", ip[0], ip[1], ip[2], ip[3], port);
    Dbg_Print_Buff(NET, "TFTP LOG:", buff, len);
    IAPVarTypeStruct *t = IAPVarTypeStruct_Ptr;
    if (buff == nullptr || len < 4 || t == nullptr || t->IapType != IAPTFTPLOG || t->IapState != IAPSTART) return;
    // Only the log server speaks here: before its answer from its own
    // address, after it from the port it answered from.
    if (memcmp(ip, peer_known() ? server_info.goal_ip : server_info.tftp_ip, 4) != 0) return;
    if (peer_known() && port != server_info.goal_port) return;
    const bool awaiting_answer = TFTP_LOG_sta == 5 || TFTP_LOG_sta == 6;
    auto learn_peer = [&] {
        t->TftpStart = TFTPWRITEJOURNAL;
        memcpy(server_info.goal_ip, ip, 4);
        server_info.goal_port = port;
    };
    switch (buff[1]) {
    case kOpOack:
        // A repeated one (the server missed block 1) changes nothing: the
        // block's own resend answers it.
        if (!awaiting_answer) return;
        Dbg_Println_Net("接收到写日志请求回复---");
        if (tftp_args == nullptr) return;
        tftp_args->retry_num = 0;
        learn_peer();
        TFTP_LOG_sta = 7;
        break;
    case kOpError:
        Dbg_Println_Net("TFTP_ERROR ---");
        TFTP_LOG_sta = 9;
        break;
    case kOpAck: {
        if (tftp_args == nullptr) return;
        const int block = buff[2] << 8 | buff[3];
        if (block != tftp_args->block || (!awaiting_answer && TFTP_LOG_sta != 2 && TFTP_LOG_sta != 8)) {
            Dbg_Println_Net("TFTP_ACK Block Error:%d - %d - %d", block, tftp_args->block, t->BlockSize);
            return;
        }
        // A server without options answers the request with ACK 0 from its
        // transfer port: that is the peer, as the option answer would be.
        if (awaiting_answer) learn_peer();
        Dbg_Println_Net("TFTP_ACK Block:%d - %d", block, t->BlockSize);
        tftp_args->retry_num = 0;
        TFTP_LOG_sta = 7;
        if (tftp_args->block == t->BlockSize && t->WriteCount == t->TotalCount) {
            SRAM_Set_TFTP_READ_LOG_Address(t->FlashWriteAddress);
            Dbg_Println_Net("LOG Data Send Complete , addr:%08X!!!!", t->FlashWriteAddress);
            TFTP_LOG_sta = 9;
        }
        break;
    }
    default:
        break;
    }
}

uint8_t Udp_Internal_TFTPDNSet_Process(uint8_t *data, uint16_t DataLen, const uint8_t *ip, uint16_t port) {
    if (DataLen > kSetMaxLen || !UDP_Frame_CRC_Ok(data, DataLen)) return UDP_CRC_ERROR;
    // Fields that the frame does not hold read as 0: nothing changes.
    const bool whole = DataLen >= kSetNameAt + 2;
    const uint16_t lens = whole ? data[kSetNameAt - 1] : 0;
    const uint16_t log_port = whole ? static_cast<uint16_t>(data[16] | data[17] << 8) : 0;
    const uint16_t hours = whole ? static_cast<uint16_t>(data[18] | data[19] << 8) : 0;
    // A name that the frame does not hold, or that the settings cannot,
    // changes nothing; the server still gets its answer.
    if (lens != 0 && log_port != 0 && lens < Register_TFTPDmName_SIZE && kSetNameAt + lens + 2u <= DataLen) {
        SYS_Log_Switch = data[15];
        set_reg_dw(Register_TFTPStatus_OFFSET, data[15]);
        tftp_log.Port = log_port;
        tftp_log.Time = hours;
        tftp_log.DN_Lens = static_cast<uint8_t>(lens);
        memcpy(tftp_log.DomainName, data + kSetNameAt, lens);
        // There is room for the NUL because the length was tested to be below the size of the
        // field.
        tftp_log.DomainName[lens] = '\0';
        // Stored as it is held: port, hours, length, the name and its NUL.
        SRAM_Write_Buff(data + 16, 5, SRAM_Register_Start_ADDRESS + Register_TFTPLOGPort_OFFSET);
        SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(tftp_log.DomainName), Register_TFTPDmName_SIZE,
                        SRAM_Register_Start_ADDRESS + Register_TFTPDmName_OFFSET);
        // New settings start the count of hours from 0, so the log gets its full running time
        // again.
        set_reg_dw(Register_TFTPUploadTime_OFFSET, 0);
        // Comes after all the register writes, so that it finds the complete set.
        Retain_Flash_Register_Data();
        print_settings(SYS_Log_Switch, hours);
    }
    static const uint8_t kOk = 0;
    settings_reply(data, &kOk, 1, ip, port);
    return 0;
}

uint8_t Udp_Internal_TFTPData_Read_Process(uint8_t *data, uint16_t DataLen, const uint8_t *ip, uint16_t port) {
    if (DataLen > kSetMaxLen || !UDP_Frame_CRC_Ok(data, DataLen)) return UDP_CRC_ERROR;
    const uint32_t used = reg_dw(Register_TFTPUploadTime_OFFSET);
    // Hours left, not hours set: 72 set and 24 used give 48. Past the limit it is 0, where the
    // plain subtraction would wrap to a huge number.
    const uint16_t left = static_cast<uint16_t>(used < tftp_log.Time ? tftp_log.Time - used : 0);
    // A stored length that does not fit the field is sent as 0, which keeps the copy below inside
    // both buffers.
    const uint8_t lens = tftp_log.DN_Lens < Register_TFTPDmName_SIZE ? tftp_log.DN_Lens : 0;
    uint8_t p[kSetNameAt - HEAD_LEN + Register_TFTPDmName_SIZE];
    // The same order of fields as in the settings command, so the server reads back what it wrote,
    // apart from the hours.
    p[0] = static_cast<uint8_t>(SYS_Log_Switch);
    p[1] = static_cast<uint8_t>(tftp_log.Port);
    p[2] = static_cast<uint8_t>(tftp_log.Port >> 8);
    p[3] = static_cast<uint8_t>(left);
    p[4] = static_cast<uint8_t>(left >> 8);
    p[5] = lens;
    memcpy(p + 6, tftp_log.DomainName, lens);
    settings_reply(data, p, static_cast<uint16_t>(6 + lens), ip, port);
    print_settings(SYS_Log_Switch, left);
    return 0;
}

void TFTP_LOG_Branch(void) { TFTP_LOG_Task(); }
