// Firmware and logic-file downloads over TFTP: the server side on the
// control socket, the data socket, and the transfer record.
#pragma once
#include <stdint.h>

// A datagram of the TFTP control socket (port 69) or the data socket; ip:
// the sender, 4 bytes.
void TFTP_CMD_Analysis(uint8_t *buff, uint32_t len, const uint8_t *ip, uint16_t port);
void TFTP_FILE_Analysis(uint8_t *buff, uint32_t len, const uint8_t *ip, uint16_t port);
// The network restarts: a running transfer is marked finished and its
// record freed. 1 when there was one (its sockets are the caller's to close).
uint8_t TFTP_Transfer_Release(void);

// The transfer record: one heap block while a download or a log upload
// exists, at most one at a time.
enum : uint8_t { IAPTFTPWRITE = 1, IAPTFTPREAD = 2, IAPTFTPLOG = 3 };
enum : uint8_t { IAPSTART = 1, IAPFINISH = 2 };
enum : uint8_t { TFTPWRITESTART = 1, TFTPREADSTART = 2, TFTPWRITEJOURNAL = 3 };
struct IAPVarTypeStruct {
    uint8_t IapFileType : 2;
    uint8_t TftpStart : 2;
    uint8_t IapState : 2;
    uint8_t IapType : 2;
    uint8_t NewIapFlag;
    uint8_t IapErrFlag;
    uint8_t IapPercent;
    uint8_t FtpFileNameLen;
    uint8_t FtpFileName[128];
    uint8_t Md5[16];
    uint16_t TFTP_Port;
    uint16_t BlockSize;
    uint16_t Write_Block;
    uint32_t FlashWriteAddress;
    uint32_t TotalCount;
    uint32_t WriteCount;
    uint32_t processing_tick;
};

// The TFTP work area: the packet of the log upload and the install's buffer.
constexpr uint16_t TFTP_DATA_LEN_MAX = 517;
struct tftp_connection_args {
    uint8_t op;
    uint8_t data[TFTP_DATA_LEN_MAX];
    uint32_t data_len;
    uint8_t to_ip[4];
    int to_port;
    int block;
    int tot_bytes;
    uint32_t last_time;  // ms; the heap's blocks are not aligned for a u64
    uint8_t retry_num;
};

extern IAPVarTypeStruct *IAPVarTypeStruct_Ptr;
extern tftp_connection_args *tftp_args;
