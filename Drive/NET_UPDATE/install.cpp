#include "Drive/NET_UPDATE/install.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/DWG/dwg.h"
#include "Drive/FLASH/flash.h"
#include "Drive/Logging/logging.h"
#include "Drive/MD5/md5.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET/udp_server.h"
#include "Drive/NET_UPDATE/tftp_iap.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Platform/sys.h"

namespace {

constexpr int NET = DBG_BIT_NET_STATUS;
uint8_t App_Check = 0;  // last result of 0xB3: 16 mode, 17 installed, 18 digest, 19 missing

// Low byte first whatever the processor's own order: 0x00005000 becomes 00 50 00 00.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies size staged bytes (whole blocks) to the flash and checks the copy
// by its digest: a write that failed or a cell that did not take keeps the
// header (and the report of success) away. 1 when the copy is good.
bool copy_checked(uint32_t sram, uint32_t flash, uint32_t size, const uint8_t *md5) {
    // The packet buffer doubles as the copy buffer, so tftp_args must still be held here, and the
    // last received packet is overwritten.
    uint8_t *buf = tftp_args->data;
    bool ok = true;
    // The length is rounded up to whole blocks: 1000 bytes are copied as two blocks, 1024 bytes,
    // while the digest below covers exactly the 1000.
    for (uint32_t at = 0; at < size; at += TFTP_BLOCK_LEN) {
        WDT_Feed();
        SRAM_Read_Buff(buf, TFTP_BLOCK_LEN, sram + at);
        // A failed write does not end the loop, but it is remembered and makes the result false
        // even if the digest matches.
        if (Flash_Write(buf, TFTP_BLOCK_LEN, flash + at) != FLASH_OK) ok = false;
    }
    uint8_t got[16];
    MD5Digest_FLASH(flash, size, got);
    return ok && memcmp(got, md5, 16) == 0;
}

bool install_firmware(const IAPVarTypeStruct *rec, uint32_t size) {
    Dbg_Println_Net("将APP写入Flash中..");
    if (Flash_APPDATA_Erase() != FLASH_OK) return false;
    if (!copy_checked(SRAM_IAP_APP_FILE_ADDRESS, IAP_RUN_START_PAGE_ADDRESS_FALSH, size, rec->Md5)) return false;
    uint8_t *h = tftp_args->data;
    memset(h, 0, TFTP_BLOCK_LEN);
    const uint16_t chunks = static_cast<uint16_t>((size + App_CRC_Size - 1) / App_CRC_Size);
    for (uint16_t k = 0; k < chunks; ++k) {
        WDT_Feed();
        const uint16_t crc = FlashData_NetCRC16(IAP_RUN_START_PAGE_ADDRESS_FALSH + uint32_t(App_CRC_Size) * k, App_CRC_Size);
        h[F_App_CRC + 2 * k] = static_cast<uint8_t>(crc >> 8);
        h[F_App_CRC + 2 * k + 1] = static_cast<uint8_t>(crc);
    }
    h[F_App_CRC_Len] = static_cast<uint8_t>(2 * chunks);
    h[F_App_CRC_Len + 1] = static_cast<uint8_t>((2 * chunks) >> 8);
    put32(h + F_App_Start_Addr, IAP_RUN_START_PAGE_ADDRESS_FALSH);
    put32(h + F_App_End_Addr, IAP_RUN_START_PAGE_ADDRESS_FALSH + size);
    h[F_App_Flag] = App_Procedure_Ready;
    const uint16_t check = NetCRC16_2(h + 2, TFTP_BLOCK_LEN - 2);
    h[F_App_Check] = static_cast<uint8_t>(check);
    h[F_App_Check + 1] = static_cast<uint8_t>(check >> 8);
    Dbg_Println_Net("APP CRC:%02X%02X", h[0], h[1]);
    if (Flash_Write(h, TFTP_BLOCK_LEN, Flash_IAP_FEATURE_ADDRESS) != FLASH_OK) return false;
    Dbg_Println_Net("NET UPdate SUCC..");
    mDelaymS(10);
    return true;
}

bool install_logic(const IAPVarTypeStruct *rec, uint32_t size) {
    if (Flash_LOGICDATA_Erase() != FLASH_OK) return false;
    if (!copy_checked(SRAM_IAP_LOGIC_DataStart_ADDRESS, FLASH_LOGIC_DataStart_ADDRESS, size, rec->Md5)) return false;
    uint8_t h[24];
    put32(h, LOGIC_DataFlag);
    put32(h + 4, size);
    memcpy(h + 8, rec->Md5, 16);
    if (Flash_Write(h, sizeof h, FLASH_LOGIC_Header_ADDRESS) != FLASH_OK) return false;
    Dbg_Println_Net("将逻辑文件写入到Flash中");
    return true;
}

void reset_after(const char *text) {
    WDT_Feed();
    Dbg_Println_Device("%s!", text);
    LOG_LogicInfo_DebugRecord("%s", text);
    MCU485_Flush();  // a device frame going out leaves whole
    SYS_ResetExecute();
}

}  // namespace

uint8_t IAP_Check_Install(uint8_t two_step, const uint8_t *last_ip) {
    IAPVarTypeStruct *rec = IAPVarTypeStruct_Ptr;
    const uint8_t firmware = rec->IapFileType == DATATYPE_IAP;
    const uint32_t size = rec->FlashWriteAddress - IAP_Staging_Start(rec->IapFileType);
    uint8_t peer[4];
    SRAM_Read_Buff(peer, 4, SRAM_IAP_Peer_IP);
    uint8_t got[16];
    if (firmware) Dbg_Println_Net("falsh写入总长度：%dByte", static_cast<int>(size));
    MD5Digest_SRAM(IAP_Staging_Start(rec->IapFileType), size, got);
    const bool md5_ok = memcmp(got, rec->Md5, 16) == 0;
    if (!md5_ok) {
        Dbg_Print_Buff(NET, firmware ? "升级失败，Md5错误:" : "升级配置失败，Md5错误:", got, 16);
        Dbg_Print_Buff(NET, "UDP Md5:", rec->Md5, 16);
        if (!two_step) IAP_Fail_State(IAP_Error_MD5, rec->IapType == IAPTFTPREAD ? peer : last_ip, sever_port);
        App_Check = 18;
        Dbg_Println_Net(two_step ? "升级错误 - IapErrFlag" : "升级错误，Md5错误");
        IAP_Transfer_Abort();
        return IAP_CHECK_MD5;
    }
    Dbg_Println_Net("升级成功，Md5正确 Len:%08X", static_cast<unsigned>(size));
    if (!two_step) Cloud_IAP_Plan_SendPack(tftp_args, rec, IAPPlan_State_CheckSucc);
    const bool ok = firmware ? install_firmware(rec, size) : install_logic(rec, size);
    if (!ok) {
        // The copy did not take: no header, no success, the upgrade flag untouched.
        Dbg_Println_Net("升级错误，Flash写入失败");
        IAP_Fail_State(IAP_Error, two_step ? last_ip : peer, sever_port);
        App_Check = 18;
        IAP_Transfer_Abort();
        return IAP_CHECK_MD5;
    }
    // Success is told only once the flash holds the checked copy.
    const uint8_t cloud = rec->IapType == IAPTFTPREAD;
    if (firmware || two_step) SRAM_Write_Byte(cloud ? IAP_DONE_CLOUD : IAP_DONE_LAN, SRAM_IAP_Done_Flag);
    if (!firmware) {
        const uint8_t *to = two_step ? last_ip : peer;
        if (cloud) CLOUD_IAP_AckState(CLOUD_IAP_Cmd, IAP_Finish, to, sever_port, DATATYPE_CONFIG);
        else LOGIC_Config_AckState(IAP_Finish, to, sever_port);
    }
    if (!two_step && firmware) LOG_LogicInfo_DebugRecord("%s", cloud ? "记录云端升级成功状态.." : "记录局域网升级成功状态..");
    rec->IapState = IAPFINISH;
    IAP_Transfer_Abort();
    App_Check = 17;
    if (!two_step) reset_after(firmware ? "固件网络升级复位" : "配置网络升级复位");
    return IAP_CHECK_DONE;
}

void IAP_Transfer_Complete(const uint8_t *last_ip) {
    const IAPVarTypeStruct *rec = IAPVarTypeStruct_Ptr;
    if (rec->IapErrFlag || rec->IapFileType > DATATYPE_CONFIG) {
        Dbg_Println_Net("升级错误 - IapErrFlag");
        IAP_Transfer_Abort();
        return;
    }
    IAP_Check_Install(0, last_ip);
}

uint8_t Udp_Internal_ZUKIAPCheck_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    IAPVarTypeStruct *rec = IAPVarTypeStruct_Ptr;
    uint8_t result;
    if (rec == nullptr) {
        static const uint8_t kFromCheck[4] = {IAP_CHECK_MODE, IAP_CHECK_DONE, IAP_CHECK_MD5, IAP_CHECK_MISSING};
        result = App_Check >= 16 && App_Check <= 19 ? kFromCheck[App_Check - 16] : uint8_t{IAP_CHECK_NONE};
    } else if (rec->NewIapFlag != 1) {
        result = IAP_CHECK_MODE;
        if (rec->IapErrFlag) IAP_Transfer_Abort();
    } else if (tftp_args != nullptr && tftp_args->block >= rec->BlockSize) {
        // A transfer that failed on the way (not an image, too many blocks)
        // is never installed, whatever its digest.
        if (rec->IapErrFlag || rec->IapFileType > DATATYPE_CONFIG) {
            App_Check = 16;
            result = IAP_CHECK_MODE;
            IAP_Transfer_Abort();
        } else {
            result = IAP_Check_Install(1, ip);
        }
    } else {
        App_Check = 19;
        result = IAP_CHECK_MISSING;
    }
    uint8_t f[18] = {};
    UDP_Add_Header(f, In_ZUKIAPCheck_Cmd, sizeof f, static_cast<uint16_t>(data[FRAME_NO_OFFSET] | data[FRAME_NO_OFFSET + 1] << 8));
    f[15] = result;
    NetCRC16(f, sizeof f);
    Dbg_Println_Net("%s --------", "Udp_Internal_ZUKIAPCheck_Process");
    return UDP_Send_Frame(f, sizeof f, ip, port);
}

uint8_t Udp_Internal_ZUKIAPJUMP_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    const uint8_t how = len > UDP_FRAME_MIN_LEN ? data[15] : 0;
    uint8_t f[18] = {};
    UDP_Add_Header(f, In_ZUKIAPJump_Cmd, sizeof f, static_cast<uint16_t>(data[FRAME_NO_OFFSET] | data[FRAME_NO_OFFSET + 1] << 8));
    f[15] = how == 1 || how == 2 ? 1 : 2;
    NetCRC16(f, sizeof f);
    Dbg_Println_Net("%s -------", "Udp_Internal_ZUKIAPJUMP_Process");
    LOG_LogicInfo_DebugRecord("%s", "网络升级跳转命令回复");
    const uint8_t rev = UDP_Send_Frame(f, sizeof f, ip, port);
    mDelaymS(20);
    WDT_Feed();
    if (how == 1) {
        WWDG_ResetCfg(0);
        mDelaymS(100);
        MCU485_Flush();
        SYS_ResetExecute();
    }
    if (how == 2) mDelaymS(1000);
    return rev;
}
