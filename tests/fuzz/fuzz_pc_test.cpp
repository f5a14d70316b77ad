// Input: PC-test frames from the test tool, on both of its lines, and the
// frames of the production self-test.
// Where they go: a receive-ring slot of UART1 (the debug port) or UART2
// (the active RS-485 port), as the UART's receive task leaves a frame.
// The input is a run of records: selector byte, length byte, frame bytes.
// Selector bits 0-1: 0 UART1 through the debug-port dispatcher
// (Data_Receiving_Process), 1 UART2 through the active-port engine (the
// PC-test record and the broadcaster are offered the frame), 2 UART1
// through the self-test's frame reader (ZUK_H7R_TestData_Process), 3 UART2.
// Bit 2: the harness fills the header (00, sequence, F2, 00) and bit 3 the
// length and check byte, so that inputs reach the commands; bit 4 adds 256
// to the length. Command 0x0F on the two normal lines is served as 0x01
// (fuzz::no_self_test); the self-test's own frames come through selector 2.
// Entry: the unit after a start-up without a logic file, watchdog running;
// the harness feeds it between frames as the super-loop does. A music
// module (address 1), a dimmer and the bus IO module (address 0) are on the
// normal list, so that control tests reach their families' branches.
// Owns: own_frame_handler_areas (records, rings, fault ring, register
// block, event log and launcher words, the settings sectors of the flash).
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "Drive/MAIN/main_tasks.h"
#include "Drive/PC_TEST/pc_selftest.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/bus_io.h"
#include "Drive/ZUK_485_Protocol/bus_music.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/led_dim.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "tests/fuzz/fuzz_board.h"

namespace {

template <typename Info>
void add_device(uint8_t type, uint8_t addr, uint8_t port, uint32_t baud) {
    const Info info{};
    Device_Public_Information_G h = Dev_Head_Init(type, addr, port, baud, 3, 100, 1);
    Add_Nor_Device_To_List2(&h, reinterpret_cast<const uint8_t *>(&info), sizeof info);
}

fuzz::Bench &bench() {
    static fuzz::Bench &b = []() -> fuzz::Bench & {
        fuzz::Bench &x = fuzz::running_unit_bench();
        add_device<BUS_N4MUSIC_INFO>(DEV_RS485_MUSIC, 1, Bus_port, 115200);
        add_device<RS485_LED_INFO>(DEV_RS485_PWM, 0, Polling_Port, 9600);
        add_device<BUS_N4IO_INFO>(DEV_N4IO_Type, 0, Bus_port, 115200);
        x.snapshot();
        return x;
    }();
    return b;
}

bool ring_empty(uint8_t uart) { return g_Uart[uart].RX_Buffer_WriteAddr == g_Uart[uart].RX_Buffer_ReadAddr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bench &b = bench();
    // Read and mended before the run: "Jump:1" leaves it by a reset (a long
    // jump), so nothing inside may own memory.
    fuzz::Reader in(data, size);
    struct Frame {
        uint8_t line;
        std::vector<uint8_t> bytes;
    };
    std::vector<Frame> frames;
    while (!in.empty()) {
        const uint8_t sel = in.u8();
        const size_t len = in.u8() + ((sel & 0x10) ? 256u : 0u);
        std::vector<uint8_t> f = in.bytes(len);
        const uint8_t line = sel & 3;
        if ((sel & 4) && f.size() >= 4) {
            f[0] = 0x00;
            f[1] &= 0x4F;
            f[2] = 0xF2;
            f[3] = 0x00;
        }
        if ((sel & 8) && f.size() >= 7) {
            f[4] = static_cast<uint8_t>(f.size());
            f[5] = static_cast<uint8_t>(f.size() >> 8);
            fuzz::seal_sum(f, 6);
        }
        if (line != 2) fuzz::no_self_test(f);
        frames.push_back(Frame{line, std::move(f)});
    }
    b.run([&] {
        fuzz::resume_unit();
        for (const Frame &fr : frames) {
            const uint8_t line = fr.line;
            const uint8_t uart = (line == 1 || line == 3) ? 2 : 1;
            if (!b.put_in_ring(uart, fr.bytes)) continue;
            fuzz::loop_pass();
            if (line == 0) {
                Data_Receiving_Process();
            } else if (line == 2) {
                ZUK_H7R_TestData_Process();
            } else {
                for (int step = 0; step < 64 && !ring_empty(2); ++step) {
                    ZUK_ActivePort_ModeTask();
                    fuzz::loop_pass();
                }
            }
        }
    });
    return 0;
}
