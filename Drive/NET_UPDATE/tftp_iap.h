// Firmware and logic-file downloads over TFTP: the start commands, the TFTP
// server (control socket, port 69) and client (data socket, port 65535),
// staging in the external SRAM, progress reports, and the transfer record
// the log upload shares.
#pragma once
#include <stdint.h>

// IapFileType
enum : uint8_t { DATATYPE_IAP = 0, DATATYPE_CONFIG = 1 };
// TftpStart
enum : uint8_t { TFTPWRITESTART = 1, TFTPREADSTART = 2, TFTPWRITEJOURNAL = 3 };
// IapState
enum : uint8_t { IAPSTART = 1, IAPFINISH = 2 };
// IapType
enum : uint8_t { IAPTFTPWRITE = 1, IAPTFTPREAD = 2, IAPTFTPLOG = 3 };
// Status codes of the status frames.
enum : uint8_t { IAP_Ready = 0, IAP_Error = 2, IAP_Error_Block = 3, IAP_Error_File = 4, IAP_Error_MD5 = 5 };
// Progress states of the 0xB6 frame.
enum : uint8_t {
    IAPPlan_State_Starting = 1,
    IAPPlan_State_Underway = 2,
    IAPPlan_State_Checking = 3,
    IAPPlan_State_CheckSucc = 4,
    IAPPlan_State_IAPTimeout = 5,
};

constexpr uint32_t SRAM_IAP_APP_FILE_ADDRESS = 0x50000;
constexpr uint32_t SRAM_IAP_LOGIC_DataStart_ADDRESS = 0x390200;
constexpr uint16_t RUN_MAX_BLOCK = 460;
constexpr uint16_t CFG_MAX_BLOCK = 850;
constexpr uint16_t TFTP_BLOCK_LEN = 512;
constexpr uint16_t TFTP_DATA_LEN_MAX = 517;
constexpr uint32_t TFTP_IAP_Timeout = 30000;  // ms without data
constexpr uint16_t TFTP_SERVER_PORT = 69;
constexpr uint16_t TFTP_DATA_PORT = 65535;

// The transfer record (heap). Only one transfer exists at a time.
struct IAPVarTypeStruct {
    uint8_t IapFileType : 2;
    uint8_t TftpStart : 2;
    uint8_t IapState : 2;
    uint8_t IapType : 2;
    uint8_t NewIapFlag;       // 1: checked and installed on command 0xB3
    uint8_t IapErrFlag;       // the transfer failed: data are answered with an error
    uint8_t IapPercent;       // data packets received
    uint8_t FtpFileNameLen;
    uint8_t FtpFileName[128]; // not terminated
    uint8_t Md5[16];
    uint16_t TFTP_Port;
    uint16_t BlockSize;       // 512-byte blocks announced
    uint16_t Write_Block;
    uint32_t FlashWriteAddress;  // next staging address (SRAM); the log upload's window end
    uint32_t TotalCount;
    uint32_t WriteCount;
    uint32_t processing_tick;
};

// The TFTP work area (heap).
struct tftp_connection_args {
    uint8_t op;
    uint8_t data[TFTP_DATA_LEN_MAX];  // block buffer; the log upload's packet
    uint32_t data_len;
    uint8_t to_ip[4];
    int to_port;                      // 0: the peer's port is not known yet
    int block;                        // last block received and acknowledged
    int tot_bytes;
    uint32_t last_time;               // SysTick_1ms of the log upload's last send (the heap aligns to 4)
    uint8_t retry_num;
};

extern IAPVarTypeStruct *IAPVarTypeStruct_Ptr;
extern tftp_connection_args *tftp_args;
extern uint8_t TFTP_LOG_sta;  // step of the log upload

// A datagram of the TFTP control socket (port 69) or the data socket; ip:
// the sender, 4 bytes.
void TFTP_CMD_Analysis(uint8_t *buff, uint32_t len, const uint8_t *ip, uint16_t port);
void TFTP_FILE_Analysis(uint8_t *buff, uint32_t len, const uint8_t *ip, uint16_t port);
// The network restarts: a running transfer is marked finished and its
// record freed. 1 when there was one (its sockets are the caller's to close).
uint8_t TFTP_Transfer_Release(void);
// The log upload's branch of the transfer task, run while a log record runs.
void TFTP_LOG_Branch(void);

// Closes the download sockets (when open), frees the record and the work
// area, and resets the socket steps. Every end of a transfer comes here.
void IAP_Transfer_Abort(void);
// The progress frame to the server; 0 and nothing sent without a record.
uint8_t Cloud_IAP_Plan_SendPack(tftp_connection_args *args, IAPVarTypeStruct *rec, uint8_t state);
// The status frames of a download.
void IAP_AckState(uint8_t state, const uint8_t *ip, uint16_t port);
void LOGIC_Config_AckState(uint8_t state, const uint8_t *ip, uint16_t port);
void CLOUD_IAP_AckState(uint8_t cmd, uint8_t state, const uint8_t *ip, uint16_t port, uint8_t file_type);
// The status frame a failed step sends, of the transfer's kind, to ip:port.
void IAP_Fail_State(uint8_t state, const uint8_t *ip, uint16_t port);
// The staging start of the transfer's file type.
uint32_t IAP_Staging_Start(uint8_t file_type);

// Check and install (install.cpp). One-step completion after the last block.
void IAP_Transfer_Complete(const uint8_t *last_ip);
