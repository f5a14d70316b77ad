#include "Drive/NET/udp_pctest.h"

#include <string.h>

#include "Drive/MAIN/shared_buffers.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/serial_net.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/PC_TEST/pc_device_test.h"
#include "Drive/PC_TEST/pc_test.h"
#include "Drive/PC_TEST/pc_test_device.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/bus_io.h"
#include "Drive/ZUK_485_Protocol/bus_music.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"

namespace {

// Offsets 15 to 19 of the frame, that is, its first five payload bytes.
constexpr uint8_t kTest = HEAD_LEN, kType = HEAD_LEN + 1, kAddr = HEAD_LEN + 2, kCmd = HEAD_LEN + 3,
                  kPara = HEAD_LEN + 4;
constexpr uint16_t kCrcLen = 2;

// The frame holds byte i of its payload (the CRC follows).
bool has(uint16_t len, uint16_t i) { return len >= i + 1 + kCrcLen; }

// Copies the address, since ip belongs to the caller and is needed beyond this call.
void sender(const uint8_t *ip, uint16_t port) {
    memcpy(g_pc_test.pc_ip, ip, 4);
    g_pc_test.pc_port = port;
}

}  // namespace

// With 4 data bytes the frame has 15 + 4 + 1 + 2 = 22 bytes. Returns 1 and sends nothing when it
// would not fit the buffer.
uint8_t Udp_Internal_PC_Testing_Reply(const uint8_t *reply_data, uint16_t reply_len, uint16_t pack_frame,
                                      const uint8_t *ip, uint16_t port) {
    if (HEAD_LEN + reply_len + 1 + kCrcLen > GLOBAL_LARGE_BUFF_SIZE) return 1;
    uint8_t *f = Global_Large_Buff + HEAD_LEN;
    // Data already built in place is not copied onto itself. Data from elsewhere must not overlap
    // this area, as memcpy does not allow it.
    if (reply_data != f) memcpy(f, reply_data, reply_len);
    f[reply_len] = 0;
    return UDP_Send_Payload(In_ZUKPCTestDevice_Cmd, pack_frame, f, static_cast<uint16_t>(reply_len + 1), ip, port);
}

uint8_t Udp_Internal_PC_Testing_Reported(const uint8_t *reply_data, uint16_t reply_len, const uint8_t *ip,
                                         uint16_t port) {
    Dbg_Println_Sys("Udp_Internal_PC_Testing_Reported Port:%d", port);
    return UDP_Send_Payload(In_ZUKPCTestDevice_Cmd, UDP_Next_Frame_No(), reply_data, reply_len, ip, port);
}

// The frame must reach at least the address byte, which is read before any length check; the
// caller sees to that. Sender, type and address are noted even when no such device is listed.
void Udp_Internal_PC_Testing_DataDeal(const uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    sender(ip, port);
    g_pc_test.test_dev = data[kType];
    g_pc_test.test_addr = data[kAddr];
    const uint32_t dev = Find_Device_List_Information(data[kType], data[kAddr]);
    if (dev == 0 || !has(len, kCmd)) return;
    // Each branch reads only the bytes the datagram holds.
    const uint8_t *p = data + kPara;
    switch (data[kType]) {
    case DEV_RS485_MUSIC: {
        // Three parameter bytes are needed, so a frame of at least 24 bytes.
        if (!has(len, kPara + 2)) return;
        // Another command plays nothing but is still answered below.
        if (data[kCmd] == PC_TEST_Ctrl_Play) BUS_N4MUSIC_Playback(dev, p[1], p[0], p[2]);
        const uint8_t r[4] = {g_pc_test.test_flag, g_pc_test.test_dev, g_pc_test.test_addr, 1};
        Udp_Internal_PC_Testing_Reply(r, sizeof r, static_cast<uint16_t>(data[FRAME_NO_OFFSET] | data[FRAME_NO_OFFSET + 1] << 8),
                                      g_pc_test.pc_ip, g_pc_test.pc_port);
        break;
    }
    case DEV_RS485_PWM:
        if (!has(len, kPara + 1) || data[kCmd] != PC_TEST_Ctrl_Dim) return;
        // The channel arrives counted from 1 and is passed on from 0, so 3 becomes 2; a 0 would
        // turn into 255 and is skipped.
        if (p[0] != 0) PC_Test_Ctrl(DEV_RS485_PWM, static_cast<uint8_t>(p[0] - 1), 1, p[1]);
        break;
    case DEV_N4IO_Type:
        // The length is what lies between the command byte and the CRC: 4 for a 25-byte frame. The
        // check above guarantees at least 21 bytes, so it cannot fall below 0.
        PC_Test_N4IO_Control(dev, data[kCmd], p, static_cast<uint16_t>(len - kPara - kCrcLen), false);
        break;
    default: break;
    }
}

uint8_t Udp_Internal_ZUKPCTest_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    const uint8_t n = Find_The_Number_Of_Device_In_The_List();
    uint8_t *f = Global_Large_Buff + HEAD_LEN;
    // One count byte and three bytes per device: 5 devices make 16.
    const uint16_t body = static_cast<uint16_t>(1 + 3 * n);
    // A damaged record stops the walk: the entries after it stay zero.
    memset(f, 0, body);
    f[0] = n;
    Gets_the_state_of_all_devices(f + 1, n);
    UDP_Send_Payload(In_ZUKPCTest_Cmd, static_cast<uint16_t>(data[FRAME_NO_OFFSET] | data[FRAME_NO_OFFSET + 1] << 8), f,
                     body, ip, port);
    return 0;
}

uint8_t Udp_Internal_ZUKPCTestDevice_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port) {
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    Dbg_Println_Net("Udp_Internal_ZUKPCTestDevice_Process");
    const uint32_t rec = Find_Device_List_Information(DEV_PCTEST_TYPE, DEV_PCTEST_Addr);
    if (rec == 0 || !has(len, kTest)) return 0;
    PC_TEST_DEVICE_INFO info;
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&info), sizeof info, rec + Dev_Privately);
    PC_TEST_FLAG_G &t = g_pc_test;
    switch (data[kTest]) {
    case PC_TEST_Input:
        if (!has(len, kCmd)) return 0;
        t.test_flag = info.test_flag = PC_TEST_UDP_Input;
        t.test_dev = data[kType];
        t.test_addr = data[kAddr];
        info.test_time = data[kCmd] * PC_TEST_Input_Minute;
        info.test_tick = SysTick_1ms;
        sender(ip, port);
        break;
    case PC_TEST_Control:
        t.test_flag = info.test_flag = PC_TEST_UDP_Control;
        info.test_time = PC_TEST_Control_Time;
        info.test_tick = SysTick_1ms;
        if (has(len, kAddr)) Udp_Internal_PC_Testing_DataDeal(data, len, ip, port);
        else sender(ip, port);
        break;
    case PC_TEST_Tour:
        t.test_flag = info.test_flag = PC_TEST_UDP_Tour;
        t.tour_num = 0;
        t.tour_succ = 0;
        sender(ip, port);
        break;
    default: return 0;
    }
    Dev_Private_Write(rec, info);
    return 0;
}
