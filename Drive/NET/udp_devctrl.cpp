#include "Drive/NET/udp_devctrl.h"

#include "Drive/FLASH/register_block.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_ctrl.h"

namespace {

constexpr uint16_t kEntriesAt = 16;  // after the header and the count byte
constexpr uint16_t kCountAt = 15;
constexpr uint8_t kSingleTempDone = 1;

// The frame number of the last device-control frame queued; a repetition
// of it is acknowledged and not run again.
uint16_t last_frame_id = 0;
uint8_t last_frame_taken = 0;  // nothing taken yet: any number is new
uint32_t queue_tick = 0;

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

uint8_t Udp_Internal_Device_Control_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    // Entries lie between the count byte and the CRC. Only whole entries
    // the datagram carries are queued, whatever the count byte claims.
    const uint16_t bytes = len > kEntriesAt + 2 ? static_cast<uint16_t>(len - kEntriesAt - 2) : 0;
    const uint8_t claimed = len > kCountAt + 2 ? data[kCountAt] : 0;
    uint16_t n = bytes / DevCtrl_Entry_Len;
    if (n > claimed) n = claimed;
    if (n > DevCtrl_Entries_Max) n = DevCtrl_Entries_Max;
    Dbg_Println_Net("服务器下发设备控制数：%d,数据长度：%d", claimed, bytes);
    const uint16_t frame_no = get16(data + FRAME_NO_OFFSET);
    if (!last_frame_taken || frame_no != last_frame_id) {
        last_frame_id = frame_no;
        last_frame_taken = 1;
        SRAM_Write_Byte(static_cast<uint8_t>(n), SRAM_DevCtrl_Queue_Count);
        if (n) SRAM_Write_Buff(data + kEntriesAt, static_cast<uint16_t>(n * DevCtrl_Entry_Len), SRAM_DevCtrl_Queue_Data_Start);
        SRAM_Write_DW(SRAM_DevCtrl_Queue_Data_Start + n * DevCtrl_Entry_Len, SRAM_DevCtrl_Queue);
    }
    Udp_Internal_Process_Ack(In_DevCtr_Cmd, frame_no, ip, port);
    return 0;
}

void Udp_Internal_Dev_Control_Processing(void) {
    const uint32_t now = SysTick_1ms;
    if (now - queue_tick <= DevCtrl_Queue_Task_MS) return;
    queue_tick = now;
    const uint32_t end = SRAM_Read_DW(SRAM_DevCtrl_Queue);
    if (end == SRAM_DevCtrl_Queue_Data_Start) return;
    // Only entries the end pointer covers run: the count byte alone may
    // name entries the frame never carried.
    uint32_t n = 0;
    if (end > SRAM_DevCtrl_Queue_Data_Start &&
        end <= SRAM_DevCtrl_Queue_Data_Start + uint32_t{DevCtrl_Entries_Max} * DevCtrl_Entry_Len)
        n = (end - SRAM_DevCtrl_Queue_Data_Start) / DevCtrl_Entry_Len;
    const uint8_t count = SRAM_Read_Byte(SRAM_DevCtrl_Queue_Count);
    if (n > count) n = count;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t e[DevCtrl_Entry_Len];
        SRAM_Read_Buff(e, DevCtrl_Entry_Len, SRAM_DevCtrl_Queue_Data_Start + DevCtrl_Entry_Len * i);
        if (e[0] != 0) {
            if (e[0] == DEV_RS485_TEMP) Find_TempDevice_Set_NetCtrlFlag(e);
            if (e[2] != 0) e[2] = static_cast<uint8_t>(e[2] - 1);  // the server counts loops from 1
        } else {
            LOG_LogicInfo_DebugRecord("UDP Control:%02x-%02x-%02x-%02x-%02x-%02x", e[0], e[1], e[2], e[3], e[4], e[5]);
        }
        DevActionCtrl(e, DevCtrl_Entry_Len);
    }
    SRAM_Write_DW(SRAM_DevCtrl_Queue_Data_Start, SRAM_DevCtrl_Queue);
}

uint8_t Udp_Internal_SingleTempCtrl_dis(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    // Twelve months of two bits each; a frame too short to carry them all,
    // or a value that is no season, would spill into other months.
    if (len >= Season_Frame_Len && data[16] == Season_Set_SubCmd) {
        uint32_t word = 0;
        bool valid = true;
        for (uint8_t m = 1; m <= 12; ++m) {
            const uint8_t s = data[16 + m];
            if (s > 3) valid = false;
            word |= uint32_t{s} << (2 * (m - 1));
        }
        if (valid) {
            SRAM_Write_DW(word, SRAM_Register_Start_ADDRESS + Register_SeasonStatus_OFFSET);
            Dbg_Println_Net("服务器下发季节2：%4x", static_cast<unsigned>(word));
            Retain_Flash_Register_Data();
        } else {
            Dbg_Println_Net("服务器下发季节无效");
        }
    }
    Udp_Internal_Process_Ack(In_SingleAirCtrl_Cmd, get16(data + FRAME_NO_OFFSET), ip, port);
    return kSingleTempDone;
}
