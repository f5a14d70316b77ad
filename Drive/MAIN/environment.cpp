#include "Drive/MAIN/environment.h"

#include <string.h>

#include "Drive/FLASH/register_block.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/build_settings.h"
#include "Drive/NET/udp_reports.h"
#include "Drive/NET/udp_server.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Platform/sys.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_info.h"

uint32_t ProjectCode = 0;
uint8_t Versions[4] = {0, 0, 0, 0};
uint8_t MACAddr[6] = {APP_MAC_DEFAULT[0], APP_MAC_DEFAULT[1], APP_MAC_DEFAULT[2],
                      APP_MAC_DEFAULT[3], APP_MAC_DEFAULT[4], APP_MAC_DEFAULT[5]};

namespace {

constexpr char LAUNCHER_V047[] = "Launcher_H7R_V04.7";
constexpr char LAUNCHER_V048[] = "Launcher_H7R_V04.8";
constexpr size_t LAUNCHER_COMPARE_LEN = 18;

// Logic-file information items.
enum : uint8_t {
    INFO_AUTHOR = 1,
    INFO_SW_VERSION = 2,
    INFO_RELEASE_DATE = 3,
    INFO_HOTEL_NAME = 4,
    INFO_HOTEL_CODE = 5,
    INFO_HOTEL_GROUP = 6,
    INFO_HOME_NAME = 7,
    INFO_VERSION = 8,
};
constexpr size_t INFO_TEXT_LEN = 32;

// Power-change block: flags and values, the energy-saving byte, four u32 change times.
constexpr uint32_t POWER_CHANGE_VALUES_END = SRAM_PowerChange_Block + 9;  // 0xC01A
constexpr uint32_t POWER_CHANGE_TIMES = 0x00C01C;
constexpr uint32_t POWER_CHANGE_TIME_COUNT = 4;

uint32_t reg_dw(uint32_t offset) { return SRAM_Read_DW(SRAM_Register_Start_ADDRESS + offset); }

void print_and_log_text(const char *fmt, const char *text) {
    Dbg_Println_Sys(fmt, text);
    LOG_LogicInfo_DebugRecord(fmt, text);
}

// Items 1, 2, 3, 4, 6 and 7 of the logic file, printed and logged; an item
// that cannot be read is passed over.
void report_logic_file_information() {
    uint8_t buf[INFO_TEXT_LEN + 1];  // the texts need not end with a NUL
    static const uint8_t kTextItems[] = {INFO_HOTEL_NAME, INFO_HOTEL_GROUP, INFO_HOME_NAME};
    static const char *const kTextFormats[] = {"酒店名称:%s", "酒店分组:%s", "房型别名:%s"};

    memset(buf, 0, sizeof buf);
    if (Read_LogicFile_Information(INFO_AUTHOR, buf) == 0)
        print_and_log_text("配置文件发布作者:%s", reinterpret_cast<const char *>(buf));

    memset(buf, 0, sizeof buf);
    if (Read_LogicFile_Information(INFO_SW_VERSION, buf) == 0) {
        const char *fmt = "配置软件版本:%d-%d-%d-%d";
        Dbg_Println_Sys(fmt, buf[0], buf[1], buf[2], buf[3]);
        LOG_LogicInfo_DebugRecord(fmt, buf[0], buf[1], buf[2], buf[3]);
    }

    memset(buf, 0, sizeof buf);
    if (Read_LogicFile_Information(INFO_RELEASE_DATE, buf) == 0) {
        const char *fmt = "逻辑发布时间: %04d-%02d-%02d %02d:%02d:%02d \r\n";
        const int year = buf[0] * 256 + buf[1];
        Dbg_Println_Sys(fmt, year, buf[2], buf[3], buf[4], buf[5], buf[6]);
        LOG_LogicInfo_DebugRecord(fmt, year, buf[2], buf[3], buf[4], buf[5], buf[6]);
    }

    for (size_t i = 0; i < sizeof kTextItems; ++i) {
        memset(buf, 0, sizeof buf);
        if (Read_LogicFile_Information(kTextItems[i], buf) == 0)
            print_and_log_text(kTextFormats[i], reinterpret_cast<const char *>(buf));
    }
}

// Project code: the register's, replaced by the logic file's when it has one.
bool reconcile_project_code() {
    ProjectCode = reg_dw(Register_ProjectCode_OFFSET);
    uint8_t item[4];
    if (Read_LogicFile_Information(INFO_HOTEL_CODE, item) != 0) {
        if (ProjectCode == 0xFFFFFFFF) {  // an erased register
            Dbg_Println_Sys("项目编码采用默认值");
            ProjectCode = APP_PROJECT_CODE_DEFAULT;  // RAM only
        }
        return false;
    }
    const uint32_t code = uint32_t{item[0]} | uint32_t{item[1]} << 8 | uint32_t{item[2]} << 16 |
                          uint32_t{item[3]} << 24;
    if (code == ProjectCode) return false;
    Dbg_Println_Sys("逻辑文件项目编码与程序保存项目编码不同");
    ProjectCode = code;
    SRAM_Write_DW(code, SRAM_Register_Start_ADDRESS + Register_ProjectCode_OFFSET);
    return true;
}

// Configuration version: taken from the logic file, kept in the register.
bool reconcile_config_version() {
    const uint32_t at = SRAM_Register_Start_ADDRESS + Register_ConfigVersion_OFFSET;
    uint8_t reg[4];
    SRAM_Read_Buff(reg, sizeof reg, at);
    uint8_t item[3];
    if (Read_LogicFile_Information(INFO_VERSION, item) != 0) return false;
    memcpy(Versions, item, 3);
    if (memcmp(reg, item, 3) == 0) return false;
    Dbg_Println_Sys("逻辑文件版本号不同");
    const uint8_t stored[4] = {item[0], item[1], item[2], 0};
    SRAM_Write_Buff(stored, sizeof stored, at);
    return true;
}

}  // namespace

uint32_t Reset_Reason_From_Flags(uint8_t flag_a, uint8_t flag_b, const char *launcher_text) {
    if (flag_a == 0) return RESET_REASON_SOFTWARE;
    if (flag_a == 1) return RESET_REASON_POWER_ON;
    if (flag_a == 3) return RESET_REASON_PIN;
    if (flag_a == 5) return RESET_REASON_WAKE;
    if (flag_b == 3 || (flag_a == 2 && flag_b == 2)) {
        const bool known = memcmp(launcher_text, LAUNCHER_V047, LAUNCHER_COMPARE_LEN) == 0 ||
                           memcmp(launcher_text, LAUNCHER_V048, LAUNCHER_COMPARE_LEN) == 0;
        return known ? RESET_REASON_WATCHDOG_KNOWN : RESET_REASON_WATCHDOG_OTHER;
    }
    return RESET_REASON_FLAG_ERROR;
}

void Environment_Variable_Init(void) {
    // 1. The launcher's version text, kept for the version reports. One byte
    // more than the text, so it ends with a NUL even when all 20 are set.
    char launcher[Launcher_SoftwareVer_Len + 1];
    memset(launcher, 0, sizeof launcher);
    MCUFlash_Read(Launcher_SoftwareVer_Addr, launcher, Launcher_SoftwareVer_Len);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(launcher), Launcher_SoftwareVer_Len,
                    SRAM_Launcher_Version_Addr);
    print_and_log_text("Launcher Version:%s", launcher);
    LOG_LogicInfo_DebugRecord("APP Version:%s", APP_VERSION_TEXT);

    // 2. The event log's pointers as they stand.
    Dbg_Println_Sys("SRAM_LOG_Start_Address:%08X", SRAM_Read_DW(SRAM_LOG_Start_Address));
    Dbg_Println_Sys("SRAM_TFTP_LOG_READ_Address:%08X", SRAM_Read_DW(SRAM_TFTP_LOG_READ_Address));
    Dbg_Println_Sys("SRAM_FLASH_LOG_READ_Address:%08X", SRAM_Read_DW(SRAM_FLASH_LOG_READ_Address));

    // 3, 4. Why the unit restarted, from the flags the launcher left.
    const uint8_t flag_a = SRAM_Read_Byte(SRAM_Launcher_FlagA);
    const uint8_t flag_b = SRAM_Read_Byte(SRAM_Launcher_FlagB);
    Dbg_Println_Sys("Debug Switch:%08X", SRAM_Read_DW(SRAM_Launcher_DebugWord));
    const uint32_t reason = Reset_Reason_From_Flags(flag_a, flag_b, launcher);
    SRAM_Write_DW(reason, SRAM_Reset_Reason);
    // After a power-on the SRAM holds noise: no download finished before it,
    // so no upgrade-finished reply may go to whatever peer the noise names.
    if (reason == RESET_REASON_POWER_ON) {
        SRAM_Write_Byte(IAP_DONE_NONE, SRAM_IAP_Done_Flag);
        // Nor is any relay on yet: noise in the mirror's relay bytes or in
        // their last reported copy would be reported as relay changes.
        for (uint32_t i = 0; i < 3; ++i) {
            SRAM_Write_Byte(0, SRAM_IOState_Mirror + i);
            SRAM_Write_Byte(0, SRAM_Relay_Last_Reported + i);
        }
    }
    switch (reason) {
    case RESET_REASON_SOFTWARE: Dbg_Println_Sys("软件复位!"); break;
    case RESET_REASON_POWER_ON: Dbg_Println_Sys("上电复位RPOR!"); break;
    case RESET_REASON_PIN: Dbg_Println_Sys("外部手动复位!"); break;
    case RESET_REASON_WAKE: Dbg_Println_Sys("从下电模式唤醒时的复位GRWSM!"); break;
    case RESET_REASON_WATCHDOG_KNOWN:
    case RESET_REASON_WATCHDOG_OTHER: Dbg_Println_Sys("看门狗超时复位!"); break;
    default:
        // Flags that make no sense: the log cannot be trusted either.
        Set_Log_Current_Address(SRAM_LOG_Data_Start);
        SRAM_Set_TFTP_READ_LOG_Address(SRAM_LOG_Data_Start);
        SRAM_Set_FLASH_READ_LOG_Address(SRAM_LOG_Data_Start);
        SRAM_Write_DW(0, SRAM_Launcher_DebugWord);
        Dbg_Println_Sys("LOG Flag Error!%02x %02x", flag_a, flag_b);
        break;
    }

    // 5.
    SRAM_Write_Byte(0, SRAM_Launcher_FlagA);
    SRAM_Write_Byte(0, SRAM_Launcher_FlagB);

    // 6, 7.
    Read_Flash_Register_Data();
    report_logic_file_information();

    // 8, 9. Project code and configuration version from the logic file.
    bool save = reconcile_project_code();
    save = reconcile_config_version() || save;

    // 10. Every record type is logged until the server's setting is adopted.
    SRAM_Write_DW(SYS_Log_Switch, SRAM_Register_Start_ADDRESS + Register_TFTPStatus_OFFSET);

    // 11. The server's device-control queue starts empty.
    SRAM_Write_DW(SRAM_DevCtrl_Queue_Data_Start, SRAM_DevCtrl_Queue);

    // 12. MAC address bytes 2..5 from the register, unless erased.
    uint8_t mac[4];
    SRAM_Read_Buff(mac, sizeof mac, SRAM_Register_Start_ADDRESS + Register_NETMACKADDR_OFFSET);
    if (!(mac[0] == 0xFF && mac[1] == 0xFF && mac[2] == 0xFF && mac[3] == 0xFF)) memcpy(&MACAddr[2], mac, 4);

    // 13.
    if (save && Retain_Flash_Register_Data() != 0)
        Dbg_Println_Sys("Register block save failed");

    // 14.
    Dbg_Println_Sys("ProjectCode:%d", static_cast<int>(ProjectCode));
    Dbg_Println_Sys("Versions:%02X.%02X.%02X.%02X", Versions[3], Versions[2], Versions[1],
                    Versions[0]);
    Dbg_Println_Sys("MACAddr:%02X.%02X.%02X.%02X.%02X.%02X", MACAddr[0], MACAddr[1],
                    MACAddr[2], MACAddr[3], MACAddr[4], MACAddr[5]);

    // 15. The report rings start empty.
    // The sent-up-to pointers too: an acknowledgement commits them.
    for (uint32_t i = 0; i < 3; ++i) {
        SRAM_Write_DW(SRAM_RoomState_Data_Start, SRAM_RoomState_Ring + 4 * i);
        SRAM_Write_DW(SRAM_DevFault_Data_Start, SRAM_DevFault_Ring + 4 * i);
    }

    // 16. The power-change block: flags and values, then the four change times
    // (the byte at 0xC01B is the energy-saving state's and stays).
    for (uint32_t a = SRAM_PowerChange_Block; a <= POWER_CHANGE_VALUES_END; ++a) SRAM_Write_Byte(0, a);
    for (uint32_t i = 0; i < POWER_CHANGE_TIME_COUNT; ++i) SRAM_Write_DW(0, POWER_CHANGE_TIMES + 4 * i);
}
