// The ports lent to the server on a LocalBoard: in passthrough the frames
// the server queued go out as they are, everything the port receives is
// uploaded, a missed reply is told, and the mode ends unrefreshed with the
// port back at its own rate. The uploads are recorded at their seam.
#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <vector>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/passthrough.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/wire_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One call of either upload function, kept in the order the calls came. The defaulted comparison
// lets a test check port, rate, bytes and order at once.
struct Upload {
    uint8_t port;
    uint32_t baud;
    Bytes frame;  // empty: a time-out notice
    bool operator==(const Upload &) const = default;
};
// While this is null, both wrappers pass their calls on to the real functions, so tests outside
// this fixture are not affected. It points at a member of the running fixture and must be cleared
// before that object goes.
std::vector<Upload> *recording = nullptr;

}  // namespace

// These names serve the linker's wrap option, which sends calls of a symbol to __wrap_ plus its
// name and keeps the original under __real_. The rest is the mangled C++ name, in which "hjj"
// stands for one unsigned char and two unsigned ints. A change to the function's name or
// parameters changes that symbol, and these strings must follow. The declarations stand outside
// the unnamed namespace because the linker has to see them.
uint8_t real_upload(uint8_t, uint32_t, uint32_t) __asm__("__real__Z31Udp_Internal_SeriaNet_Uploadinghjj");
uint8_t wrap_upload(uint8_t, uint32_t, uint32_t) __asm__("__wrap__Z31Udp_Internal_SeriaNet_Uploadinghjj");
uint8_t real_timeout() __asm__("__real__Z38Udp_Internal_SeriaNet_Response_Timeoutv");
uint8_t wrap_timeout() __asm__("__wrap__Z38Udp_Internal_SeriaNet_Response_Timeoutv");

uint8_t wrap_upload(uint8_t port, uint32_t baud, uint32_t slot) {
    if (!recording) return real_upload(port, baud, slot);
    // A slot holds the frame's length as a word, then its bytes from offset 2. The copy is made
    // during the call, so later use of the slot cannot alter the record.
    const uint16_t len = SRAM_Read_Word(slot);
    Bytes f(len);
    SRAM_Read_Buff(f.data(), len, slot + 2);
    recording->push_back({port, baud, f});
    return 0;
}
uint8_t wrap_timeout() {
    if (!recording) return real_timeout();
    // The notice takes no arguments, so the record cannot name a port and holds zeros.
    recording->push_back({0, 0, {}});
    return 0;
}

namespace {

class Passthrough : public test_module::BoardTest {
protected:
    std::vector<Upload> uploads;
    // Empty until lend() runs, as the peer needs the UART and the rate chosen there.
    std::optional<test_wire::LocalWirePeer> wire;
    // Set by lend() and read by queue() and run_for(), so lend() has to come first in a test.
    uint8_t uart = 2;

    void SetUp() override {
        start_time_base();
        start_sram();
        recording = &uploads;
    }
    void TearDown() override { recording = nullptr; }
    // A port in passthrough at a rate, for mode_s seconds.
    void lend(uint8_t port, uint32_t baud, uint32_t mode_s) {
        uart = port == Polling_Port ? 0 : 2;
        USART_INIT(uart, 9600);
        if (port == Polling_Port) ZUK_Poll_Port_Setup(SRAM_Device_List_Start_Addr);
        else ZUK_Active_Port_Setup(SRAM_Device_List_Start_Addr, SRAM_Device_List_Start_Addr, 0);
        ZUK_Port_Mode_G &m = *ZUK_Port_Mode_Of(port);
        m.port_mode = Port_Passthrough_mode;
        m.mode_outtime = mode_s;
        // The mode's time counts from here in whole seconds, and a test that does not renew this
        // tick lets it run out.
        m.mode_tick = SysTick_1s;
        m.baud = baud;
        // The baud field only records the rate, and this call is what programs the UART. The peer
        // below is given the same rate.
        m.BaudRateCfg(baud);
        wire.emplace(board, uart, baud);
        // The peer takes a frame as complete once its last byte is 0x7E, so the test frames end
        // with that byte.
        wire->complete = [](const Bytes &b) { return !b.empty() && b.back() == 0x7E; };
    }
    void queue(const Bytes &f, uint8_t timeout_s) { ASSERT_EQ(Write_Uart_SendBuff(uart, timeout_s, f.data(), uint16_t(f.size())), 0); }
    // Runs the port's part of the main loop in board time: first take in what was received, then
    // let the passthrough task act on it.
    void run_for(uint64_t ns) {
        const uint64_t end = board.now() + ns;
        while (board.now() < end) {
            if (uart == 0) {
                UART0_RECEIVE();
                Poll485Port_Passthrough_Task();
            } else {
                UART2_RECEIVE();
                Act485Port_Passthrough_Task();
            }
            Platform_LoopPass();
        }
    }
    std::vector<Bytes> heard() {
        std::vector<Bytes> v;
        for (auto &f : wire->heard) v.push_back(f.bytes);
        return v;
    }
    // Lists the rates programmed into one UART since the events were last cleared, which shows
    // both the values and how often it was reprogrammed.
    std::vector<uint32_t> bauds(uint8_t u) {
        std::vector<uint32_t> v;
        for (const board::Event &e : board.events_of(board::EventKind::Baud))
            if (e.unit == u) v.push_back(e.value);
        return v;
    }
};

const Bytes kA = {1, 2, 3, 0x7E}, kB = {4, 5, 0x7E}, kReply = {9, 9, 0x7E};

}  // namespace

TEST_F(Passthrough, QueuedFramesGoOutAtTheServersRateAndTheModeEndsBackAt9600) {
    lend(Active_Port, 19200, 60);
    // Drops the rate changes made by lend(), so the single 9600 expected at the end is the one
    // made when the mode ends.
    board.clear_events();
    queue(kA, 2);
    wire->answer = [](const test_wire::Frame &) { return kReply; };
    run_for(500 * board::kMs);
    EXPECT_EQ(heard(), std::vector<Bytes>{kA});
    EXPECT_EQ(wire->heard[0].baud, 19200u);
    EXPECT_EQ(uploads, (std::vector<Upload>{{Active_Port, 19200, kReply}}));
    // A frame nobody asked for is uploaded too.
    wire->send({7, 7, 0x7E}, board.now());
    run_for(100 * board::kMs);
    EXPECT_EQ(uploads.back(), (Upload{Active_Port, 19200, {7, 7, 0x7E}}));

    // With the 600 ms already run, this reaches about 60.6 s. The whole-second count is then 60,
    // which does not yet exceed the limit, while the next 1.5 s take it past 61.
    run_for(60 * board::kSec);
    EXPECT_EQ(Act485_Info.port_mode, Port_Passthrough_mode) << "60 s: not yet";
    run_for(1500 * board::kMs);
    EXPECT_EQ(Act485_Info.port_mode, Port_Normal_Mode);
    EXPECT_EQ(Act485_Info.baud, 9600u);
    EXPECT_EQ(bauds(2), std::vector<uint32_t>{9600});
}

TEST_F(Passthrough, AMissedReplyIsToldAndALateOneIsUploadedToo) {
    lend(Active_Port, 9600, 600);
    queue(kA, 1);
    queue(kB, 1);
    // The 1 s window is measured in whole seconds and can last almost 2 s, so after 1.5 s the
    // second frame is still held back.
    run_for(1500 * board::kMs);
    EXPECT_EQ(heard(), std::vector<Bytes>{kA}) << "the active port waits for the first one's window";
    run_for(600 * board::kMs);
    ASSERT_EQ(uploads, (std::vector<Upload>{{0, 0, {}}}));
    EXPECT_EQ(heard(), (std::vector<Bytes>{kA, kB}));
    // The reply lands in the step in which the window runs out: both reach the server.
    uploads.clear();
    wire->send(kReply, board.now());
    const uint64_t until = board.now() + 2100 * board::kMs;  // whole seconds: past a 1 s window
    // The passthrough task is left out of this loop on purpose. The reply and the end of the
    // second frame's window both pile up for the single call below, which has to upload the reply
    // first and then tell the time-out.
    while (board.now() < until) {
        UART2_RECEIVE();
        Platform_LoopPass();
    }
    Act485Port_Passthrough_Task();
    EXPECT_EQ(uploads, (std::vector<Upload>{{Active_Port, 9600, kReply}, {0, 0, {}}}));
}

// Both frames go out within 200 ms although each has a 5 s window, so this port does not hold the
// second back for a reply to the first.
TEST_F(Passthrough, ThePollingPortSendsItsNextFrameWithoutWaiting) {
    lend(Polling_Port, 4800, 600);
    queue(kA, 5);
    queue(kB, 5);
    run_for(200 * board::kMs);
    EXPECT_EQ(heard(), (std::vector<Bytes>{kA, kB}));
    wire->send(kReply, board.now());
    run_for(100 * board::kMs);
    EXPECT_EQ(uploads, (std::vector<Upload>{{Polling_Port, 4800, kReply}}));
    // At most 480 bytes of a slot go out.
    Bytes big(600, 0x11);
    // The end mark is byte 600 and lies beyond the 480 that are sent, so the peer cannot complete
    // the frame.
    big.back() = 0x7E;
    queue(big, 5);
    // At 4800 baud and ten bits a byte, 480 bytes take 1 s and all 600 would take 1.25 s. Two
    // seconds are enough for an uncut frame to be heard, so its absence shows the cut.
    run_for(2 * board::kSec);
    ASSERT_EQ(wire->heard.size(), 2u) << "the cut frame has no end mark";
}

TEST_F(Passthrough, TheBusPortsModeEndsAt115200WithoutReprogramming) {
    USART_INIT(3, 115200);
    ZUK_Bus_Port_Setup(0);
    board.clear_events();
    // Set by hand because lend() would also program the UART, and here the rate field has to
    // differ from the rate the UART really has.
    BUS485_Info.port_mode = Port_Passthrough_mode;
    BUS485_Info.mode_outtime = 5;
    BUS485_Info.mode_tick = SysTick_1s;
    BUS485_Info.baud = 19200;  // what the server asked; the UART was left at 115200
    // The 10 s limit makes a mode that does not end fail the check below instead of hanging the
    // test.
    while (BUS485_Info.port_mode == Port_Passthrough_mode && board.now() < 10 * board::kSec) {
        BUS485Port_Passthrough_Task();
        board.advance(1 * board::kMs);
    }
    EXPECT_EQ(BUS485_Info.port_mode, Port_Normal_Mode);
    EXPECT_EQ(BUS485_Info.baud, 115200u);
    // The mode's end puts 115200 back into the field but leaves the UART alone, as it was at that
    // rate all along.
    EXPECT_TRUE(bauds(3).empty());
}
