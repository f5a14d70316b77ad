#include "Drive/PC_TEST/pc_test.h"

#include <string.h>

#include "Drive/DWG/dwg.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/build_settings.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/PC_TEST/pc_cloud.h"
#include "Drive/PC_TEST/pc_device_test.h"
#include "Drive/PC_TEST/pc_selftest.h"
#include "Drive/PC_TEST/pc_test_data.h"
#include "Drive/PC_TEST/pc_test_device.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/PC_TEST/pc_test_protocol.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/fmt.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/bus_packet.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Platform/sys.h"

namespace {

// Receive rings of the two lines the PC may use; a frame starts past the
// slot's length word.
constexpr uint32_t kUart1RingFirst = SRAM_UART1_RecvBuffer_Start_Addr + 1;
constexpr uint32_t kUart1RingLast = SRAM_UART1_RecvBuffer_Start_Addr + SRAM_UART_Area_Size - 2;
constexpr uint32_t kUart2RingFirst = SRAM_UART2_RecvBuffer_Start_Addr + 1;
constexpr uint32_t kUart2RingLast = SRAM_UART2_RecvBuffer_Start_Addr + SRAM_UART_Area_Size - 2;

// Shortest frames a command reads all its bytes from.
constexpr uint16_t kStartTestMin = PKT2_PARA + 1;
// Test kind, device type, device address and minutes.
constexpr uint16_t kInputTestMin = PKT2_PARA + 4;
constexpr uint16_t kSetDebugMin = PKT2_PARA + 1;

// The request, copied out of the ring. The super-loop serves one frame at a
// time and the self-test reads its own frames, so one buffer serves both lines.
uint8_t g_req[PC_TEST_FRAME_MAX];

// The pseudo-device's private part, read at the start of a call and written
// back at its end. Only a valid PC-test record is written: a stale address
// must not have 63 bytes of SRAM overwritten.
struct Record {
    uint32_t addr;
    // Tells whether addr held a whole PC-test record when read; record_write does nothing without
    // it.
    bool own;
    PC_TEST_DEVICE_INFO info;
};

// When the record is not the PC test's own, info stays all zero. A command can still run on it,
// and only the write-back is dropped.
void record_read(uint32_t dev_addr, Record &r) {
    r.addr = dev_addr;
    memset(&r.info, 0, sizeof r.info);
    Device_Public_Information_G head;
    Dev_Head_Read(dev_addr, &head);
    // The length condition proves that the private part lies inside the record before it is read
    // or written there.
    r.own = Dev_Record_Valid(dev_addr) && head.type == DEV_PCTEST_TYPE && head.addr == DEV_PCTEST_Addr &&
            head.data_len >= Dev_Privately + sizeof(PC_TEST_DEVICE_INFO);
    if (r.own) SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&r.info), sizeof r.info, dev_addr + Dev_Privately);
}

void record_write(const Record &r) {
    if (!r.own) return;
    Dev_Private_Write(r.addr, r.info);
}

void send_text(const char *a, const char *b) {
    char text[40];
    const size_t na = strlen(a), nb = strlen(b);
    // Two bytes are kept for CR and LF, so texts of more than 38 characters together are dropped
    // whole, not cut. The search prefix takes 10, which leaves 28 for the identity text.
    if (na + nb + 2 > sizeof text) return;
    memcpy(text, a, na);
    memcpy(text + na, b, nb);
    text[na + nb] = '\r';
    text[na + nb + 1] = '\n';
    ZUK_PC_TEST_Send(reinterpret_cast<const uint8_t *>(text), static_cast<uint16_t>(na + nb + 2));
}

void search_cmd(void) {
    // Masked debug output stays off after a search until a command sets the mask again.
    Dbg_Switch = 0;
    send_text("Search:1\r\n", APP_IDENTITY_TEXT);
}

[[noreturn]] void jump_cmd(void) {
    WDT_Feed();
    send_text("Jump:1\r\n", APP_IDENTITY_TEXT);
    if (g_pc_test.link_port == PC_TEST_Link_UART1) Uart1_Flush(UART_DrainRounds);
    Dbg_Println_Device("SYS_ResetExecute!");
    SRAM_Write_Word(PC_TEST_Jump_HandOff, SRAM_Launcher_JumpWord);
    WWDG_ResetCfg(DISABLE);
    mDelaymS(100);
    Dbg_Println_Device("串口升级复位!");
    LOG_LogicInfo_DebugRecord("串口升级复位");
    MCU485_Flush();
    SYS_ResetExecute();
}

// The five packet checks, and a length that covers the header and command.
// The length is decided before any byte is read: the slot holds an older
// frame's bytes past this one's end.
bool packet_ok(uint32_t data_addr, uint16_t len) {
    if (len < BUS_PKT2_Min_Len || len > PC_TEST_FRAME_MAX) {
        Dbg_Println_Device("PC PKT_LEN Fail!");
        return false;
    }
    SRAM_Read_Buff(g_req, len, data_addr);
    if (g_req[PKT2_ADD_FM] != BUS_Host_Addr) {
        Dbg_Println_Device("PC PKT_ADD_FM Fail!");
        return false;
    }
    if (g_req[PKT2_DevType] != BUS_PCTEST_DevType) {
        Dbg_Println_Device("PC PKT_DevType Fail!");
        return false;
    }
    if (g_req[PKT2_ADD_TO] != BUS_Host_Addr) {
        Dbg_Println_Device("PC PKT_ADD_TO Fail!");
        return false;
    }
    // The PC tools fill only the low length byte.
    if (g_req[PKT2_LEN] != len) {
        Dbg_Println_Device("PC PKT_LEN Fail!");
        return false;
    }
    if (!BUS_Pkt_Sum_OK(g_req, len)) {
        Dbg_Println_Device("PC Check Fail!");
        return false;
    }
    return true;
}

// Sets the test in both g_pc_test and r.info; the caller writes the latter back to SRAM. A short
// request or an unknown kind returns with any running test unchanged.
void start_test(Record &r, uint32_t data_addr, uint16_t len) {
    if (len < kStartTestMin) return;
    switch (g_req[PKT2_PARA]) {
    case PC_TEST_Input:
        if (len < kInputTestMin) return;
        g_pc_test.test_flag = PC_TEST_Input;
        r.info.test_flag = PC_TEST_Input;
        g_pc_test.test_dev = g_req[PKT2_PARA + 1];
        g_pc_test.test_addr = g_req[PKT2_PARA + 2];
        // The limit that ZUK_PC_DEVICE_TEST_Cycle_Call compares with the time passed. With 0
        // minutes the test ends once the tick has moved on.
        r.info.test_time = g_req[PKT2_PARA + 3] * PC_TEST_Input_Minute;
        r.info.test_tick = SysTick_1ms;
        break;
    case PC_TEST_Control:
        g_pc_test.test_flag = PC_TEST_Control;
        r.info.test_flag = PC_TEST_Control;
        r.info.test_time = PC_TEST_Control_Time;
        r.info.test_tick = SysTick_1ms;
        // Takes the SRAM address because it makes its own copy, and sets test_dev and test_addr
        // itself. Its result is not used, so the test time runs even if the device is not found.
        ZUK_PC_Testing_DataDeal(data_addr, len);
        break;
    case PC_TEST_Tour:
        g_pc_test.test_flag = PC_TEST_Tour;
        r.info.test_flag = PC_TEST_Tour;
        // ZUK_PC_TEST_TOUR_Step sends until tour_num reaches 100, so a count left from an earlier
        // test would end this one without a pattern.
        g_pc_test.tour_num = 0;
        g_pc_test.tour_succ = 0;
        break;
    default:
        break;
    }
}

// The new mask is the command's answer, so it is printed whatever the mask.
void set_debug(uint16_t len) {
    if (len < kSetDebugMin) return;
    // A single byte sets the whole mask, so bits 8 and up are cleared.
    Dbg_Switch = g_req[PKT2_PARA];
    char text[24];
    const int n = Fmt_Snprintf(text, sizeof text, "Dbg_Switch:%08X\r\n", static_cast<unsigned>(Dbg_Switch));
    for (int i = 0; i < n && text[i] != 0; ++i) Platform_PutChar(static_cast<uint8_t>(text[i]));
}

void run_command(Record &r, uint32_t data_addr, uint16_t len) {
    switch (g_req[PKT2_CMD]) {
    case ZUK_PC_TEST_SyncTime_CMD: SyncTime_DATA_Processing(g_req, len); break;
    case ZUK_PC_TEST_QueryTime_CMD: QueryTime_Relay_DATA_Packaging(g_req, len); break;
    case ZUK_PC_TEST_ReadRegister_CMD: ZUK_PC_ReadRegister_DataDeal(g_req, len); break;
    case ZUK_PC_TEST_WriteRegister_CMD: ZUK_PC_WriteRegister_DataDeal(g_req, len); break;
    case ZUK_PC_TEST_StartTesting_CMD: start_test(r, data_addr, len); break;
    case ZUK_PC_SET_DEBUG_CMD: set_debug(len); break;
    case ZUK_PC_TEST_GPIO_CMD:
        Dbg_Println_Sys("ZUK_PC_TEST_GPIO_CMD");
        TEST_GPIO_Relay_Fail();
        break;
    case ZUK_PC_SET_MCU_Revision_CMD: ZUK_PC_SET_MCU_Revision_Data_Reported(g_req, len); break;
    case ZUK_PC_READ_MCU_Revision_CMD: ZUK_PC_READ_MCU_Revision_Data_Reported(g_req, len); break;
    case ZUK_PC_SET_MQTT_CMD: ZUK_PC_SET_MQTT_Reported(g_req, len); break;
    case ZUK_PC_READ_MQTT_CMD: {
        const uint8_t res = ZUK_PC_READ_MQTT_Reported(g_req, len);
        Dbg_Println_Sys("PC_READ_MQTT:%d", res);
        break;
    }
    case ZUK_PC_CORE_TEST_CMD: ZUK_CORE_TEST_Process();
    case ZUK_PC_READ_RCU_Data_CMD: ZUK_PC_READ_RCU_Data_Reported(g_req, len); break;
    case ZUK_PC_READ_Device_Data_CMD: ZUK_PC_READ_Device_Data_Reported(g_req, len); break;
    case ZUK_PC_READ_RCU_VERSION_CMD: ZUK_PC_READ_RCU_VERSION_Reported(g_req, len); break;
    default: break;  // 0x01, 0x04, 0x08 and unknown: taken, no reply
    }
}

}  // namespace

uint8_t ZUK_PC_DEVICE_TEST_Data_Processing(uint32_t dev_addr, uint32_t data_addr, uint16_t len) {
    Record r;
    record_read(dev_addr, r);

    if (ZUK_PC_TEST_TOUR_DATACheck(data_addr, len) == 0) {
        static const uint8_t pattern[ZUK_PC_TEST_TOUR_DataLen] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        Dbg_Println_Sys("ZUK_PC_TEST_TOUR_DATASEND2------");
        MCU485_SendString_2(pattern, sizeof pattern);
        return 0;
    }

    if (data_addr >= kUart1RingFirst && data_addr <= kUart1RingLast) {
        g_pc_test.link_port = PC_TEST_Link_UART1;
        Dbg_Println_Sys("PC Test UART1------");
    } else if (data_addr >= kUart2RingFirst && data_addr <= kUart2RingLast) {
        g_pc_test.link_port = PC_TEST_Link_UART2;
        Dbg_Println_Sys("PC Test UART2------");
    }

    if (Uart_Search_Cmd_from_SRAM(data_addr, len) == 0) search_cmd();
    if (Uart_Jump_Cmd_from_SRAM(data_addr, len) == 0) jump_cmd();

    if (!packet_ok(data_addr, len)) return 1;

    Dbg_Println_Sys("PC Test Data Addr:%08X Len:%d", static_cast<unsigned>(data_addr), len);
    g_pc_test.DevSendSN = g_req[PKT2_TYPE] & BUS_SN_Mask;
    r.info.DevSendSN = g_pc_test.DevSendSN;

    run_command(r, data_addr, len);
    record_write(r);
    return 0;
}

uint8_t ZUK_PC_DEVICE_TEST_Cycle_Call(uint32_t dev_addr) {
    Record r;
    record_read(dev_addr, r);
    if (!r.own) return 0;
    switch (r.info.test_flag) {
    case PC_TEST_Input:
    case PC_TEST_Control:
    case PC_TEST_UDP_Input:
    case PC_TEST_UDP_Control:
        if (static_cast<uint32_t>(SysTick_1ms - r.info.test_tick) > r.info.test_time) {
            r.info.test_flag = PC_TEST_None;
            g_pc_test.test_flag = PC_TEST_None;
            Dbg_Println_Sys("PC Test - The Input Test END");
            record_write(r);
        }
        return 0;
    case PC_TEST_Tour:
    case PC_TEST_UDP_Tour: {
        const uint8_t sent = ZUK_PC_TEST_TOUR_Step();
        if (g_pc_test.test_flag == PC_TEST_None) {
            r.info.test_flag = PC_TEST_None;
            record_write(r);
        }
        return sent;
    }
    default:
        return 0;
    }
}

// Only the first ten bytes are compared, so longer data that starts with 0 to 9 matches too. A
// match gives 0; too little data or any difference gives 0xF0.
uint8_t ZUK_PC_TEST_TOUR_DATACheck(uint32_t data_addr, uint16_t len) {
    if (len < ZUK_PC_TEST_TOUR_DataLen) return 0xF0;
    uint8_t buf[ZUK_PC_TEST_TOUR_DataLen];
    SRAM_Read_Buff(buf, ZUK_PC_TEST_TOUR_DataLen, data_addr);
    for (uint8_t i = 0; i < ZUK_PC_TEST_TOUR_DataLen; ++i)
        if (buf[i] != i) return 0xF0;
    return 0;
}
