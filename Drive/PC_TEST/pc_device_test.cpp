#include "Drive/PC_TEST/pc_device_test.h"

#include <string.h>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/PC_TEST/pc_test.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/PC_TEST/pc_test_protocol.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/bus_io.h"
#include "Drive/ZUK_485_Protocol/bus_music.h"
#include "Drive/ZUK_485_Protocol/bus_packet.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_ctrl.h"

namespace {

constexpr uint8_t kAck = 1;
constexpr uint8_t kRelayBytesMax = 6;
constexpr uint8_t kReportDataMax = 41;
// Request offsets of a control test.
constexpr uint8_t kType = PKT2_PARA + 1, kAddr = PKT2_PARA + 2, kCmd = PKT2_PARA + 3, kPara = PKT2_PARA + 4;
// Longer requests are cut to this, not refused. It must also cover the control command that starts
// at kType.
constexpr uint16_t kReqMax = kPara + kRelayBytesMax;

// Over-long data is cut to 41 bytes, not refused, so p cannot overflow.
uint8_t report(uint8_t type, uint8_t dev_type, uint8_t dev_addr, const uint8_t *data, uint8_t n) {
    if (n > kReportDataMax) n = kReportDataMax;
    uint8_t p[3 + kReportDataMax] = {type, dev_type, dev_addr};
    memcpy(p + 3, data, n);
    return ZUK_PC_TEST_Reply(PC_TEST_Report_Code, p, static_cast<uint16_t>(3 + n), false);
}

}  // namespace

void PC_Test_Ctrl(uint8_t type, uint8_t loop, uint8_t way, uint8_t content) {
    // The address and the high loop byte are fixed at 0, so loops 0 to 255 can be reached.
    uint8_t c[DevCtrl_Cmd_Len] = {type, 0, loop, 0, way, content};
    DevActionCtrl(c, DevCtrl_Cmd_Len);
}

// Values are unpacked lowest bits first, and 0 leaves a channel alone. With para[0] = 0x09 channel
// 0 gets 1, channel 1 gets 2, and channels 2 and 3 are skipped.
void PC_Test_N4IO_Control(uint32_t dev, uint8_t cmd, const uint8_t *para, uint16_t n, bool direct) {
    // Outputs need both bytes; with fewer, none is driven.
    if (cmd == PC_TEST_Ctrl_Do) n = n < 2 ? 0 : 2;
    else if (cmd != PC_TEST_Ctrl_Relay) return;
    if (n > kRelayBytesMax) n = kRelayBytesMax;
    for (uint8_t i = 0; i < n * 4; ++i) {
        const uint8_t v = (para[i / 4] >> (2 * (i % 4))) & 3;
        if (v == 0) continue;
        if (cmd == PC_TEST_Ctrl_Do) {
            BUS_N4IO_Control_Do(dev, i, v);
            continue;
        }
        PC_Test_Ctrl(Dev_Host_HVout, i, v, 0);
        if (direct) BUS_N4IO_Control_Relay(dev, i, v);
    }
}

uint8_t ZUK_PC_Testing_DataDeal(uint32_t data_addr, uint16_t len) {
    uint8_t r[kReqMax] = {};
    if (len < kCmd + 1) return 0xF0;
    const uint16_t n = len < kReqMax ? len : kReqMax;
    SRAM_Read_Buff(r, n, data_addr);
    Dbg_Println_Sys("PC Test DevType:%08x DevAddr:%08x", r[kType], r[kAddr]);
    g_pc_test.test_dev = r[kType];
    g_pc_test.test_addr = r[kAddr];
    const uint32_t dev = Find_Device_List_Information(r[kType], r[kAddr]);
    if (dev == 0) {
        Dbg_Println_Sys("PC Test Find Dev Error:%08x", r[kType]);
        return 0xF0;
    }
    // Each branch reads only bytes the frame holds: past its end the ring
    // slot keeps an older frame's bytes.
    switch (r[kType]) {
    case DEV_RS485_MUSIC:
        if (len < kPara + 3) return 0;
        if (r[kCmd] == PC_TEST_Ctrl_Play) BUS_N4MUSIC_Playback(dev, r[kPara + 1], r[kPara], r[kPara + 2]);
        break;
    case DEV_RS485_PWM:
        if (len < kPara + 2 || r[kCmd] != PC_TEST_Ctrl_Dim) return 0;
        Dbg_Println_Sys("PC Test N20Dimming:%d light:%d fade:%d", r[kPara], r[kPara + 1], r[kPara + 2]);
        if (r[kPara] != 0) PC_Test_Ctrl(DEV_RS485_PWM, static_cast<uint8_t>(r[kPara] - 1), 1, r[kPara + 1]);
        return 0;
    case DEV_N4IO_Type:
        if (r[kCmd] == PC_TEST_Ctrl_MusicClose) {
            if (len < kPara + 2) return 0;
            const uint16_t ms = static_cast<uint16_t>(r[kPara] | r[kPara + 1] << 8);
            Dbg_Println_Sys("PC Test N4IO_Music_Close_Control:%dms", ms);
            BUS_N4IO_Music_Close_Control(ms);
        } else {
            PC_Test_N4IO_Control(dev, r[kCmd], r + kPara, len > kPara ? static_cast<uint16_t>(len - kPara) : 0, true);
        }
        return 0;
    default:
        if (len < kType + DevCtrl_Cmd_Len) return 0;
        Dbg_Print_Buff(DBG_BIT_NET_STATUS, "PC Test Control Data:", r + kType, DevCtrl_Cmd_Len);
        DevActionCtrl(r + kType, DevCtrl_Cmd_Len);
        break;
    }
    return ZUK_PC_TEST_Reply(PC_TEST_Report_Code, &kAck, 1, true);
}

uint8_t ZUK_PC_Testing_Data_Reported(uint8_t type, uint8_t dev_type, uint8_t dev_addr, uint32_t data_addr,
                                     uint8_t data_len) {
    uint8_t d[kReportDataMax];
    if (data_len > kReportDataMax) data_len = kReportDataMax;
    SRAM_Read_Buff(d, data_len, data_addr);
    Dbg_Println_Sys("ZUK_PC_Testing_Data_Reported");
    return report(type, dev_type, dev_addr, d, data_len);
}

uint8_t ZUK_PC_Testing_Data_Reported2(uint8_t type, uint8_t dev_type, uint8_t dev_addr, const uint8_t *data_buff,
                                      uint8_t data_len) {
    Dbg_Println_Sys("ZUK_PC_Testing_Data_Reported2");
    return report(type, dev_type, dev_addr, data_buff, data_len);
}

uint8_t ZUK_PC_TEST_TOUR_ACKSend(uint8_t ack_data) {
    const uint8_t p[2] = {PC_TEST_Tour, ack_data};
    return ZUK_PC_TEST_Reply(PC_TEST_Report_Code, p, sizeof p, false);
}

uint8_t ZUK_PC_TEST_TOUR_Step(void) {
    PC_TEST_FLAG_G &t = g_pc_test;
    if (static_cast<uint32_t>(SysTick_1ms - t.tour_tick) <= PC_TEST_Tour_Gap_ms) return 0;
    t.tour_tick = SysTick_1ms;
    Dbg_Println_Sys("PC Test TOUR_DATASEND:%d num:%d", t.test_flag, t.tour_num);
    if (t.tour_num < PC_TEST_Tour_Count) {
        static const uint8_t pattern[ZUK_PC_TEST_TOUR_DataLen] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        ++t.tour_num;
        MCU485_SendString_0(pattern, sizeof pattern);
        return 1;
    }
    if (t.test_flag == PC_TEST_UDP_Tour) {
        const uint8_t p[2] = {PC_TEST_UDP_Tour, t.tour_succ};
        Udp_Internal_PC_Testing_Reported(p, sizeof p, t.pc_ip, t.pc_port);
    } else {
        ZUK_PC_TEST_TOUR_ACKSend(t.tour_succ);
    }
    t.test_flag = PC_TEST_None;
    Dbg_Println_Sys("PC Test TOUR DATAS END:%d num:%d SUCC:%d", t.test_flag, t.tour_num, t.tour_succ);
    return 0;
}
