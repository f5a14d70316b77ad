// LED dimmers on a LocalBoard: the record created from its logic-file
// entry, the output word on single loops and groups, the group read and its
// level report, and both protocols' send turns and replies called directly,
// the frames taken from the UART they leave on.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "Drive/Logging/power_on_para.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/led_dim.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "tests/module/support/module_fixture.h"
#include "tests/support/dimmer_peers.h"

namespace {

using test_dimmer::Bytes;
using test_dimmer::packet;

// First address of the device list. SetUp points the list cells here, so the one record a test
// creates lands at this address.
constexpr uint32_t kRec = SRAM_Device_List_Start_Addr;
// Working area where offer() lays a reply before the protocol's check reads it.
constexpr uint32_t kScratch = 0x700000;
constexpr uint8_t kAddr = 7;

// Packs an output word with the mode in the low byte and the value in the high byte: mode 1 with
// 60 is 0x3C01.
uint16_t word(uint8_t mode, uint8_t value) { return static_cast<uint16_t>(value << 8 | mode); }

// Drives the dimmer code directly against one record in the board's SRAM. Tests stage levels or
// commands, take single send turns, hand back replies and then look at the record through info().
class LedDim : public test_module::BoardTest {
protected:
    void SetUp() override {
        Dbg_Switch = 0;
        start_time_base();
        start_sram();
        DevActionGlobal_Reset();
        Poll485_Info = {};
        Act485_Info = {};
        BUS485_Info = {};
        // Write, read and sent cursors on the ring's start mean an empty ring. roomstate() relies
        // on this, as it walks from the start up to the write cursor.
        for (uint32_t c : {SRAM_RoomState_Write_Addr, SRAM_RoomState_Read_Addr, SRAM_RoomState_Sent_Addr})
            set_cell(c, SRAM_RoomState_Ring_Start);
        for (uint32_t c : {SRAM_DevFault_Write_Addr, SRAM_DevFault_Read_Addr, SRAM_DevFault_Sent_Addr})
            set_cell(c, SRAM_DevFault_Ring_Start);
        // The lists share one start address, so the record is found at kRec whichever port
        // create() chooses.
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                           SRAM_NORMAL_Device_List_Addr})
            set_cell(c, SRAM_Device_List_Start_Addr);
        // UART 0 carries the four-channel protocol and UART 3 the twelve-channel one. e6ld_turn()
        // and n20_turn() read from these same numbers.
        USART_INIT(0, 9600);
        USART_INIT(3, 115200);
    }
    void TearDown() override { Dbg_Switch = 0; }

    // A dimmer of that protocol and loop count: the four-channel one on the
    // polling port, any other on the bus.
    void create(uint8_t protocol, uint16_t loops) {
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = DEV_RS485_PWM;
        e.addr = kAddr;
        e.port = protocol == LED_Protocol_E6LD ? Polling_Port : Bus_port;
        e.baud = protocol == LED_Protocol_E6LD ? 9600 : 115200;
        e.version = protocol;
        e.output_num = loops;
        QEM_RS485_LED_For_Logic_Init(&e, nullptr, 0);
    }
    // Returns a copy of the record's private part, so changing the result does not touch SRAM. Use
    // edit() to write something back.
    RS485_LED_INFO info() {
        RS485_LED_INFO i;
        memcpy(&i, sram() + kRec + Dev_Privately, sizeof i);
        return i;
    }
    // Read, change, write back through Dev_Private_Write. The record still passes intact()
    // afterwards, which a plain poke into sram() would not ensure.
    void edit(const std::function<void(RS485_LED_INFO &)> &f) {
        RS485_LED_INFO i = info();
        f(i);
        Dev_Private_Write(kRec, i);
    }
    // Sets the current, last and next level alike, so the new levels do not count as a change
    // waiting to be sent. Loops past the end of v keep what they had.
    void levels(std::vector<uint8_t> v) {
        edit([&](RS485_LED_INFO &i) {
            for (size_t k = 0; k < v.size(); ++k) i.DevSendBuf[k] = i.DevSendBuf_last[k] = i.DevSendBufNext[k] = v[k];
        });
    }
    uint8_t level(int loop) { return info().DevSendBuf[loop]; }
    void single(uint16_t loop, uint16_t w) { QEM_LED_Control_State(0, 0, kRec, loop, w); }
    // Bit k of the mask selects loop k, and words[k] is its output word. The list is padded to 32
    // because the call is told there are 32 entries.
    void group(uint32_t mask, std::vector<uint16_t> words) {
        words.resize(32, 0);
        QEM_LED_Group_Ctrl(0, 0, kRec, mask, 32, words.data());
    }
    // Puts a frame into SRAM as if received and returns the check's verdict: 0 for a reply taken,
    // 1 for one refused. The bytes are copied past the driver, so poked() is told of the range
    // before the check runs.
    uint8_t offer(uint8_t (*check)(uint32_t, uint32_t, uint16_t), const Bytes &f) {
        memcpy(sram() + kScratch, f.data(), f.size());
        poked(kScratch, static_cast<uint32_t>(f.size()));
        return check(kRec, kScratch, static_cast<uint16_t>(f.size()));
    }
    // One send turn of the record: the frame it put on its UART (empty: none).
    Bytes turn(uint8_t (*poll)(uint32_t), uint8_t uart) {
        // Drops what earlier turns left on the UART, so the frame returned belongs to this turn
        // alone.
        take_sent_on(uart);
        const uint8_t r = poll(kRec);
        Bytes f = take_sent_on(uart);
        // The poll's return value must agree with the wire: nonzero exactly when a frame went out.
        EXPECT_EQ(r != 0, !f.empty());
        return f;
    }
    Bytes e6ld_turn() { return turn(QEM_E6LDCycleCtrl, 0); }
    Bytes n20_turn() { return turn(QEM_N20DimCycleCtrl, 3); }
    // Each turn's frame answered as the module would.
    Bytes e6ld_answered() {
        Bytes f = e6ld_turn();
        if (!f.empty()) EXPECT_EQ(offer(QEM_Rs485_E6LD_Check, packet(kAddr, f[1], 3, 0, f[6] + 0x10)), 0);
        return f;
    }
    // As for the four-channel module, but the reply comes from address 1, not kAddr, and a version
    // query (0x26) must carry a version byte, here 0x21.
    Bytes n20_answered() {
        Bytes f = n20_turn();
        if (f.empty()) return f;
        Bytes para;
        if (f[6] == 0x26) para = {0x21};
        EXPECT_EQ(offer(QEM_Rs485_N20Dim_Check, packet(1, f[1], 3, 0, f[6] + 0x10, para)), 0);
        return f;
    }
    // Splits the ring into its six-byte entries, oldest first. It does not follow a wrap, so tests
    // that compare entries put the write cursor back to the start beforehand.
    std::vector<Bytes> roomstate() {
        std::vector<Bytes> out;
        for (uint32_t a = SRAM_RoomState_Ring_Start; a < u32(SRAM_RoomState_Write_Addr); a += 6)
            out.emplace_back(sram() + a, sram() + a + 6);
        return out;
    }
};

// ---- the test's own peers ----

TEST(DimmerPeer, HandWorkedFramesAndTheChecksItMakes) {
    // The bytes of a frame add up to 0xFF modulo 256: 0 + 1 + 3 + 7 + 7 + 0x20 is 0x32, and the
    // check byte 0xCD completes it. The fifth byte is the whole frame's length, 7.
    EXPECT_EQ(packet(0, 1, 3, 7, 0x20), (Bytes{0x00, 0x01, 0x03, 0x07, 0x07, 0xCD, 0x20}));
    test_dimmer::FourChannelDimmer four{7, 2};
    // Levels travel highest channel first, so the last byte, 60, belongs to loop 0. The two
    // channels this dimmer does not use carry 80.
    EXPECT_EQ(four.on_frame(packet(0, 1, 3, 7, 0x21, {0x0F, 30, 0, 80, 80, 5, 60})), packet(7, 1, 3, 0, 0x31));
    EXPECT_EQ(four.level[0], 60);
    EXPECT_TRUE(four.faults.empty());
    four.on_frame(packet(0, 3, 3, 7, 0x21, {0x0F, 30, 0, 0, 80, 5, 101}));  // sequence skipped, bad levels
    EXPECT_EQ(four.faults, (std::vector<std::string>{"sequence 3 after 1", "level above 100", "unused channel 4 not 80"}));
    test_dimmer::TwelveChannelDimmer twelve{12};
    Bytes levels(12, 0);
    levels[11] = 50;
    Bytes p = {0xFF, 0x0F, 30};
    p.insert(p.end(), levels.begin(), levels.end());
    // A brightness of 40 percent on loop 0's level of 50 gives the effective 20 checked below.
    // Loop 0 is the last of the twelve levels, hence levels[11].
    twelve.on_frame(packet(0, 4, 3, 1, 0x23, {0x80, 40, 0, 0}));
    twelve.on_frame(packet(0, 5, 3, 1, 0x21, p));
    EXPECT_EQ(twelve.effective(0), 20);
    EXPECT_EQ(twelve.on_frame(packet(0, 6, 3, 1, 0x26)), packet(1, 6, 3, 0, 0x36, {twelve.version}));
    EXPECT_TRUE(twelve.faults.empty()) << twelve.faults.front();
}

// ---- the record ----

TEST_F(LedDim, CreationSetsTheHeadTheLoopsAndTheRoomsBrightnessAndLimits) {
    // Values unlike the defaults, so that the 100 and 0 expected at the end prove creation
    // overwrote them.
    DevActionGlobal.DimGlobalValue = 40;
    DevActionGlobal.Dim_Lower_limit = 9;
    create(LED_Protocol_N20, 12);
    const Device_Public_Information_G h = [&] {
        Device_Public_Information_G x;
        memcpy(&x, sram() + kRec, sizeof x);
        return x;
    }();
    EXPECT_EQ(h.type, DEV_RS485_PWM);
    EXPECT_EQ(h.port, Bus_port);
    EXPECT_EQ(h.retry_num, 3);
    EXPECT_EQ(h.wait_time, 100);
    EXPECT_EQ(h.Protocol, 5);
    EXPECT_EQ(h.data_len, 505);
    EXPECT_EQ(h.polling_cf, DEV_CB_QEM_N20DimCycleCtrl);
    EXPECT_EQ(h.processing_cf, DEV_CB_QEM_Rs485_N20Dim_Check);
    EXPECT_EQ(h.DevFunInfo.Dev_Output_Group_Ctrl, DEV_CB_QEM_LED_Group_Ctrl);
    EXPECT_EQ(h.DevFunInfo.Dev_Data_Process, 0u);
    EXPECT_TRUE(intact(kRec));
    EXPECT_EQ(BUS485_Info.device_num, 1);
    const RS485_LED_INFO i = info();
    EXPECT_EQ(i.Dim_Global_Value, 100);
    EXPECT_EQ(i.N20_Set_Time, 30);
    EXPECT_EQ(i.E6LD_Set_Time, 30);
    EXPECT_EQ(i.Read_N20_Dim_Ver_Cnt, 10);
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 100);
    EXPECT_EQ(DevActionGlobal.Dim_Upper_limit, 100);
    EXPECT_EQ(DevActionGlobal.Dim_Lower_limit, 0);
}

TEST_F(LedDim, AWarmRestartKeepsTheRestoredBrightness) {
    DevActionGlobal.DimGlobalValue = 40;
    // Staged together with the reset reason below, before creation. The brightness of 40 then
    // survives, while the upper limit is still set to 100.
    DevActionGlobal.sram_save_flag = SRAM_SAVE_FLAG_RESTORED;
    SRAM_Write_DW(3, SRAM_Reset_Reason);  // the reset pin
    create(LED_Protocol_E6LD, 4);
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 40);
    EXPECT_EQ(DevActionGlobal.Dim_Upper_limit, 100);
}

// The file's loop count, bounded by the protocol, and by the record's
// arrays for a protocol without a transport.
TEST_F(LedDim, TheLoopCountIsBoundedByTheProtocolAndTheArrays) {
    struct Case {
        uint8_t protocol;
        uint16_t file, want;
    };
    // Protocol 2 holds the count to 1..4, protocol 5 to at most 12, and protocols 1 and 6 show the
    // array bound and the minimum: 200 becomes 32, 0 becomes 1.
    for (const Case c : {Case{2, 0, 1}, Case{2, 3, 3}, Case{2, 9, 4}, Case{5, 12, 12}, Case{5, 300, 12},
                         Case{1, 200, 32}, Case{6, 0, 1}}) {
        // Rewinds the lists so that the next record overwrites the last one at kRec. Otherwise
        // info() would keep reading the first case's record.
        for (uint32_t cell : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr})
            set_cell(cell, SRAM_Device_List_Start_Addr);
        create(c.protocol, c.file);
        EXPECT_EQ(info().LEDLoopValidNum, c.want) << int(c.protocol) << " " << c.file;
    }
    // A loop beyond them is not a loop of the dimmer.
    single(32, word(1, 50));
    // The last case left a dimmer with one loop, so loop 1 is already out of range here and reads
    // as dark. Loop 0 shows that the write to loop 32 did not spill into it.
    EXPECT_EQ(QEM_LED_Read_State(kRec, 1), 0);
    EXPECT_EQ(QEM_LED_Read_State(kRec, 0), 0);
}

TEST_F(LedDim, APortOtherThanTheThreeCreatesNothing) {
    LOGICFILE_DEVICE_INFO e;
    memset(&e, 0, sizeof e);
    e.type = DEV_RS485_PWM;
    e.port = 0;
    e.version = 2;
    QEM_RS485_LED_For_Logic_Init(&e, nullptr, 0);
    // Neither the list cell nor the first byte at the list's start has changed, so no record was
    // begun.
    EXPECT_EQ(u32(SRAM_NORMAL_Device_List_Addr), SRAM_Device_List_Start_Addr);
    EXPECT_EQ(sram()[kRec], 0);
}

// ---- the output word ----

struct WordCase {
    const char *what;
    // Chooses the group call or the single-loop call. The two treat some modes differently, so a
    // case holds for its own path.
    bool group;
    uint8_t before;
    uint16_t w;
    uint8_t after;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's description instead of
// its raw bytes.
void PrintTo(const WordCase &c, std::ostream *os) { *os << c.what; }

class LedDimWord : public LedDim, public ::testing::WithParamInterface<WordCase> {};

TEST_P(LedDimWord, OnOneLoop) {
    const WordCase c = GetParam();
    create(LED_Protocol_E6LD, 4);
    // The level under test sits on loop 1, with loop 0 dark beside it, so a write to the wrong
    // loop shows up.
    levels({0, c.before});
    if (c.group) group(0x2, {0, c.w});
    else single(1, c.w);
    EXPECT_EQ(level(1), c.after);
    EXPECT_EQ(QEM_LED_Read_State(kRec, 1), c.after);
    EXPECT_EQ(level(0), 0) << "the other loop";
    EXPECT_TRUE(intact(kRec));
}

// Sums must be clamped before they are narrowed to a byte: 80 + 200 is 280, which would wrap to 24
// instead of stopping at 100. Mode 27 differs by path: 30 down from 20 leaves a single loop at 20
// but takes a group to 1, and a dark loop stays dark. Mode 15 steps in a group and does nothing on
// one loop.
INSTANTIATE_TEST_SUITE_P(
    Modes, LedDimWord,
    ::testing::Values(WordCase{"on", false, 0, word(1, 60), 60}, WordCase{"close with a value", false, 50, word(2, 0), 0},
                      WordCase{"up 30 from 80", false, 80, word(10, 30), 100},
                      WordCase{"down 30 from 20", false, 20, word(11, 30), 0},
                      WordCase{"up 200 from 80, not wrapped", false, 80, word(10, 200), 100},
                      WordCase{"group up 200 from 80", true, 80, word(10, 200), 100},
                      WordCase{"down limit 30 from 20", false, 20, word(27, 30), 20},
                      WordCase{"group down limit 30 from 20", true, 20, word(27, 30), 1},
                      WordCase{"group down limit on a dark loop", true, 0, word(27, 30), 0},
                      WordCase{"down limit from 50", false, 50, word(27, 30), 20},
                      WordCase{"light only on a dark loop", false, 0, word(16, 70), 0},
                      WordCase{"light only at 40", false, 40, word(16, 70), 70},
                      WordCase{"dim open without a value", false, 30, word(12, 0), 100},
                      WordCase{"dim open 60", true, 30, word(12, 60), 60},
                      WordCase{"up limit on a dark loop", false, 0, word(26, 20), 0},
                      WordCase{"up limit at 90", true, 90, word(26, 20), 100},
                      WordCase{"level 255 is full", false, 0, word(1, 255), 100},
                      WordCase{"group level 200 is full", true, 0, word(1, 200), 100},
                      WordCase{"light only 150 is full", false, 40, word(16, 150), 100},
                      WordCase{"an unknown mode", true, 40, word(99, 10), 40},
                      WordCase{"a ramp step on one loop", false, 40, word(15, 10), 40}));

TEST_F(LedDim, AGroupRampClimbsToFullThenGoesDark) {
    create(LED_Protocol_E6LD, 4);
    std::vector<int> seen;
    // Steps of 40: 40, 80, then 120 held at 100. The step taken from 100 turns the loop off and so
    // restarts the ramp.
    for (int k = 0; k < 4; ++k) {
        group(0x1, {word(15, 40)});
        seen.push_back(level(0));
    }
    EXPECT_EQ(seen, (std::vector<int>{40, 80, 100, 0}));
}

TEST_F(LedDim, GroupSettingsReachTheRoomWithinTheirBounds) {
    create(LED_Protocol_E6LD, 4);
    group(0x1, {word(48, 50)});
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 50);
    group(0x1, {word(49, 200)});
    EXPECT_EQ(DevActionGlobal.Dim_Upper_limit, 100) << "a limit is a percent";
    group(0x1, {word(49, 60)});
    group(0x1, {word(50, 20)});
    // With limits of 20 and 60 in force, a request for 90 ends at 60, and the 5 further down ends
    // at 20.
    group(0x1, {word(48, 90)});
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 60);
    group(0x1, {word(48, 5)});
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 20);
    group(0x1, {word(35, 12)});
    EXPECT_EQ(info().N20_Set_Time, 12);
    // Single loops take none of them.
    single(0, word(48, 70));
    single(0, word(33, 9));
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 20);
    EXPECT_EQ(info().E6LD_Set_Time, 30);
}

TEST_F(LedDim, AGroupRaisesTheHighestLoopBrightness) {
    create(LED_Protocol_E6LD, 4);
    group(0x3, {word(1, 30), word(1, 70)});
    EXPECT_EQ(DevActionGlobal.DimLoopLightMax, 70);
    // The highest brightness is a running maximum: a later, dimmer group command does not lower
    // it.
    group(0x1, {word(1, 20)});
    EXPECT_EQ(DevActionGlobal.DimLoopLightMax, 70);
}

TEST_F(LedDim, AGroupCommandOnRecordZeroWritesNothing) {
    create(LED_Protocol_E6LD, 4);
    // Snapshot of the low SRAM that a record at address 0 would occupy, compared after both
    // commands.
    const std::vector<uint8_t> before = sram_at(0, 0x300);
    std::vector<uint16_t> w(32, word(1, 50));
    QEM_LED_Group_Ctrl(0, 0, 0, 0xFFFFFFFF, 32, w.data());
    QEM_LED_Control_State(0, 0, 0, 0, word(1, 50));
    EXPECT_EQ(sram_at(0, 0x300), before);
    EXPECT_EQ(QEM_LED_Group_Read(0, 1, 1, 32, w.data()), 0);
}

TEST_F(LedDim, ContinuousAndStopWordsStageTheWayAndARead) {
    create(LED_Protocol_E6LD, 4);
    single(2, word(7, 5));
    EXPECT_EQ(info().DevCtrlWayBuf[2], 7);
    EXPECT_EQ(info().DevCtrlWayContect[2], 5);
    EXPECT_EQ(info().LEDLightnessReadFlag, 0);
    // Mode 9 stages its way like mode 7 but also asks for a level read, with a count of 3. The
    // continuous word before it left that flag clear.
    single(2, word(9, 0));
    EXPECT_EQ(info().DevCtrlWayBuf[2], 9);
    EXPECT_EQ(info().LEDLightnessReadFlag, 1);
    EXPECT_EQ(info().LEDLightnessReadCnt, 3);
}

// ---- the group read ----

TEST_F(LedDim, AScenesStateAndTheLevelReport) {
    create(LED_Protocol_E6LD, 4);
    std::vector<uint16_t> w(32, 0);
    w[0] = w[1] = word(1, 60);
    levels({10, 80, 0, 0});
    // Mode 1 compares lit against dark, so 10 and 80 both match a wanted 60 and the answer is 1.
    // Once loop 1 goes dark the answer is 2.
    EXPECT_EQ(QEM_LED_Group_Read(kRec, 1, 0x3, 32, w.data()), 1) << "both lit, at any level";
    levels({10, 0, 0, 0});
    EXPECT_EQ(QEM_LED_Group_Read(kRec, 1, 0x3, 32, w.data()), 2);
    // Mode 2 turns the answer round: 1 while a loop that should be lit is dark, 2 once both are
    // lit.
    EXPECT_EQ(QEM_LED_Group_Read(kRec, 2, 0x3, 32, w.data()), 1) << "light mode: a loop to be lit is dark";
    levels({10, 60, 0, 0});
    EXPECT_EQ(QEM_LED_Group_Read(kRec, 2, 0x3, 32, w.data()), 2);
    EXPECT_EQ(QEM_LED_Group_Read(kRec, 3, 0x3, 32, w.data()), 0);
    // Reported once per change, selected or not: 60 as 0x3C01, 0 as 2.
    single(0, word(1, 0));
    set_cell(SRAM_RoomState_Write_Addr, SRAM_RoomState_Ring_Start);
    // Saved levels of 10, 0, 0, 0 against current ones of 0, 60, 0, 0 leave loops 0 and 1 to
    // report. The mask below selects loop 1 alone, yet loop 0 is reported too.
    edit([](RS485_LED_INFO &i) { memset(i.DevSaveBuf, 0, sizeof i.DevSaveBuf); i.DevSaveBuf[0] = 10; });
    QEM_LED_Group_Read(kRec, 1, 0x2, 32, w.data());
    QEM_LED_Group_Read(kRec, 1, 0x2, 32, w.data());
    // An entry holds type, address, loop number from 1 and state word, low bytes first. The second
    // read adds nothing because the first brought the saved levels up to date.
    EXPECT_EQ(roomstate(), (std::vector<Bytes>{{24, kAddr, 1, 0, 2, 0}, {24, kAddr, 2, 0, 0x01, 0x3C}}));
    EXPECT_TRUE(intact(kRec));
}

// The scene task asks at every visit: an unchanged record is answered from
// what was read, and any write into it, through the driver or told to the
// watch, is read again.
TEST_F(LedDim, StateReadsOfAnUnchangedRecordAreAnsweredWithoutTheBus) {
    create(LED_Protocol_E6LD, 4);
    std::vector<uint16_t> w(32, 0);
    w[0] = w[1] = word(1, 60);
    levels({10, 80, 0, 0});
    // Saved levels equal to the current ones leave nothing to report, so the first read writes no
    // report that would change the record.
    edit([](RS485_LED_INFO &i) { memcpy(i.DevSaveBuf, i.DevSendBuf, sizeof i.DevSaveBuf); });
    EXPECT_EQ(QEM_LED_Group_Read(kRec, 1, 0x3, 32, w.data()), 1);
    // The bus byte count is the proof: the same reads give the same answers without moving it.
    const uint64_t before = board.control().bus_stats.sram_bytes;
    EXPECT_EQ(QEM_LED_Group_Read(kRec, 1, 0x3, 32, w.data()), 1);
    EXPECT_EQ(QEM_LED_Read_State(kRec, 1), 80);
    EXPECT_EQ(QEM_LED_Read_State(kRec, 7), 0) << "beyond the loops";
    EXPECT_EQ(board.control().bus_stats.sram_bytes, before);

    sram()[kRec + Dev_Privately + offsetof(RS485_LED_INFO, DevSendBuf) + 1] = 0;
    // The line above changed SRAM past the driver. Without this call the level read before could
    // be returned again, 80 instead of 0.
    SRAM_Watch_Written(kRec + Dev_Privately + offsetof(RS485_LED_INFO, DevSendBuf) + 1, 1);
    EXPECT_EQ(QEM_LED_Read_State(kRec, 1), 0);
    // The direct write left the record's check out of step with its contents, so it is sealed
    // again before the group read uses it.
    reseal(kRec);
    set_cell(SRAM_RoomState_Write_Addr, SRAM_RoomState_Ring_Start);
    EXPECT_EQ(QEM_LED_Group_Read(kRec, 1, 0x3, 32, w.data()), 2);
    EXPECT_EQ(roomstate(), (std::vector<Bytes>{{24, kAddr, 2, 0, 2, 0}})) << "the changed level reported";
    // Loop 0 still as reported: a read of it alone needs no saved levels.
    EXPECT_EQ(QEM_LED_Group_Read(kRec, 1, 0x1, 1, w.data()), 1);
    levels({10, 80, 30, 0});
    EXPECT_EQ(QEM_LED_Read_State(kRec, 2), 30);
    EXPECT_TRUE(intact(kRec));
}

// ---- four-channel protocol ----

TEST_F(LedDim, FourChannelStartsWithTheSettingsThenStaysSilent) {
    create(LED_Protocol_E6LD, 2);
    // The first frame hands over the settings, here a brightness of 100. With it answered and no
    // level changed, the next turn sends nothing.
    EXPECT_EQ(e6ld_answered(), packet(0, 1, 3, kAddr, 0x23, {0x80, 100, 0, 0, 1}));
    EXPECT_TRUE(e6ld_turn().empty());
    // Two configured loops: channels 4 and 3 carry 80.
    single(0, word(1, 25));
    EXPECT_EQ(e6ld_answered(), packet(0, 2, 3, kAddr, 0x21, {0x0F, 30, 0, 80, 80, 0, 25}));
    EXPECT_TRUE(e6ld_turn().empty());
}

TEST_F(LedDim, FourChannelScalesByTheGlobalBrightnessOnce) {
    create(LED_Protocol_E6LD, 2);
    e6ld_answered();
    levels({80, 30});
    DevActionGlobal.DimGlobalValue = 50;
    // Half of 80 and of 30 gives 40 and 15, sent highest channel first. The scaling is done here,
    // in the level frame, not by the module.
    EXPECT_EQ(e6ld_answered(), packet(0, 2, 3, kAddr, 0x21, {0x0F, 30, 0, 80, 80, 15, 40}));
    EXPECT_TRUE(e6ld_turn().empty()) << "applied once";
    single(0, word(1, 60));
    // The record kept the unscaled targets, so the next level command sends loop 1 as 30 again,
    // not 15.
    EXPECT_EQ(e6ld_answered(), packet(0, 3, 3, kAddr, 0x21, {0x0F, 30, 0, 80, 80, 30, 60}));
}

TEST_F(LedDim, FourChannelRepeatsAndRunsOutItsCounters) {
    create(LED_Protocol_E6LD, 4);
    e6ld_answered();
    single(0, word(1, 50));
    // Turns are left unanswered on purpose, so the repeat counter runs down until a turn stays
    // silent.
    int levels_sent = 0;
    while (!e6ld_turn().empty()) ++levels_sent;
    EXPECT_EQ(levels_sent, 4) << "three repeats and the last";
    single(1, word(8, 3));
    std::vector<Bytes> ways;
    // The turn that ends this loop is the fourth. It sends nothing but clears the control flag, so
    // the number of turns is one more than the number of frames.
    for (Bytes f; !(f = e6ld_turn()).empty();) ways.push_back(f);
    ASSERT_EQ(ways.size(), 3u);
    EXPECT_EQ(Bytes(ways[0].begin() + 6, ways[0].end()), (Bytes{0x22, 0x02, 1, 1, 3}));
    EXPECT_EQ(info().LEDWayCtrlFlag, 0) << "cleared on the fourth turn, without a frame";
    // Four level frames and three control frames went unanswered, past the limit of five.
    EXPECT_EQ(info().DevOffline, 1) << "seven frames unanswered";
}

TEST_F(LedDim, FourChannelRefusesForeignAndMalformedReplies) {
    create(LED_Protocol_E6LD, 4);
    // Two unanswered sends leave counters running and a level pending, so a reply wrongly accepted
    // would show as a change in the record.
    e6ld_turn();
    single(0, word(1, 50));
    e6ld_turn();
    const std::vector<uint8_t> before = sram_at(kRec, 512);
    Bytes bad_sum = packet(kAddr, 1, 3, 0, 0x31);
    bad_sum.back() ^= 1;
    Bytes bad_len = packet(kAddr, 1, 3, 0, 0x31, {0});
    // The frame is eight bytes long, but its length byte now says seven.
    bad_len[4] = 7;
    // In order: another address, a wrong third byte, a bad sum, a bad length, an unknown command,
    // a frame without a command and one that is too long. The six-byte frame has a valid sum, 7 +
    // 1 + 3 + 0 + 6 + 0xEE = 0xFF, so its shortness alone must get it refused.
    for (const Bytes &f : {packet(kAddr + 1, 1, 3, 0, 0x31), packet(kAddr, 1, 0xF1, 0, 0x31), bad_sum, bad_len,
                           packet(kAddr, 1, 3, 0, 0x35), Bytes{kAddr, 1, 3, 0, 6, 0xEE},
                           packet(kAddr, 1, 3, 0, 0x31, Bytes(20, 0))}) {
        EXPECT_EQ(offer(QEM_Rs485_E6LD_Check, f), 1);
        EXPECT_EQ(sram_at(kRec, 512), before);
    }
    // The read-back's levels are not taken.
    EXPECT_EQ(offer(QEM_Rs485_E6LD_Check, packet(kAddr, 1, 3, 0, 0x30, {9, 9, 9, 9})), 0);
    EXPECT_EQ(level(0), 50);
}

TEST_F(LedDim, FourChannelOfflineAtTheFifthUnansweredSendAndLevelsAgainWhenBack) {
    create(LED_Protocol_E6LD, 4);
    for (int k = 0; k < 4; ++k) e6ld_turn();
    EXPECT_EQ(info().DevOffline, 0);
    e6ld_turn();
    EXPECT_EQ(info().DevOffline, 1);
    EXPECT_EQ(info().Dim_GV_Flag, 0) << "pending settings dropped";
    single(0, word(1, 70));
    // Lets the level frame run out of repeats unanswered, so that what is sent after the reply can
    // come only from the dimmer's return.
    while (!e6ld_turn().empty()) {}
    EXPECT_EQ(offer(QEM_Rs485_E6LD_Check, packet(kAddr, 1, 3, 0, 0x30)), 0);
    EXPECT_EQ(info().DevOffline, 0);
    const Bytes again = e6ld_answered();
    // The number of turns above is not fixed, so the expected sequence number is taken from the
    // record.
    EXPECT_EQ(again, packet(0, info().LEDSn, 3, kAddr, 0x21, {0x0F, 30, 0, 0, 0, 0, 70}));
}

// ---- twelve-channel protocol ----

TEST_F(LedDim, TwelveChannelStartsWithSettingsLevelsAndVersion) {
    create(LED_Protocol_N20, 12);
    EXPECT_EQ(n20_answered(), packet(0, 1, 3, 1, 0x23, {0x80, 100, 0, 0}));
    // The mask 0xFF, 0x0F covers twelve loops, low byte first. Level frames go out with an odd
    // sequence number, so the 2 due after 1 becomes 3, and the version query that follows is 3 as
    // well.
    EXPECT_EQ(n20_answered(), packet(0, 3, 3, 1, 0x21, {0xFF, 0x0F, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(n20_answered(), packet(0, 3, 3, 1, 0x26));
    EXPECT_EQ(info().N20_Dim_Ver, 0x21);
    EXPECT_EQ(Get_Bus_N20_Dim_COMM_Info(kRec, 1), 0x21);
    EXPECT_EQ(Get_Bus_N20_Dim_COMM_Info(kRec, 2), 0xFF);
    EXPECT_EQ(n20_answered(), packet(0, 4, 3, 1, 0x20)) << "a read-back on every free turn";
    EXPECT_EQ(n20_answered(), packet(0, 5, 3, 1, 0x20));
    // Sequence 6 goes out as 7 (bit 0 set), 7 as 7; a level of 200 as 100.
    single(2, word(1, 200));
    EXPECT_EQ(n20_answered(), packet(0, 7, 3, 1, 0x21, {0xFF, 0x0F, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0}));
    single(11, word(1, 9));
    EXPECT_EQ(n20_answered()[1], 7);
}

TEST_F(LedDim, TwelveChannelHandsOverTheGlobalBrightnessAndSendsLevelsAsSet) {
    create(LED_Protocol_N20, 3);
    // Turns are answered until the first read-back, which means settings, levels and version are
    // behind us.
    while (n20_answered()[6] != 0x20) {}
    levels({80, 30, 0});
    DevActionGlobal.DimGlobalValue = 50;
    const Bytes f = n20_answered();
    // This module gets the brightness itself, 50, and does its own scaling, so the levels are not
    // sent again.
    EXPECT_EQ(Bytes(f.begin() + 6, f.end()), (Bytes{0x23, 0x80, 50, 0, 0}));
    EXPECT_EQ(n20_answered()[6], 0x20) << "no level frame";
    single(0, word(1, 60));
    const Bytes l = n20_answered();
    // Seven header bytes, two of mask and one of time put the twelve levels at bytes 10 to 21. The
    // last three are loops 2, 1 and 0.
    EXPECT_EQ(Bytes(l.begin() + 19, l.end()), (Bytes{0, 30, 60})) << "unscaled";
    // Continuous up on the third loop.
    single(2, word(7, 4));
    const Bytes w = n20_answered();
    EXPECT_EQ(Bytes(w.begin() + 6, w.end()), (Bytes{0x22, 0x04, 0x00, 1, 1, 4}));
}

TEST_F(LedDim, TwelveChannelVersionQueriesDoNotCountAndEndAfterTen) {
    create(LED_Protocol_N20, 12);
    n20_answered();
    n20_answered();
    int queries = 0;
    // The queries go unanswered, and the loop ends at the first frame of another kind. Ten silent
    // turns would pass the offline limit of five if they counted.
    for (Bytes f; (f = n20_turn()).size() && f[6] == 0x26;) ++queries;
    EXPECT_EQ(queries, 10);
    EXPECT_EQ(info().DevOffline, 0) << "the queries restart the count";
    EXPECT_EQ(info().Read_N20_Dim_Ver_Flag, 0);
}

TEST_F(LedDim, TwelveChannelRefusesForeignAndMalformedReplies) {
    create(LED_Protocol_N20, 12);
    n20_turn();
    const std::vector<uint8_t> before = sram_at(kRec, 512);
    Bytes bad_sum = packet(1, 0, 3, 0, 0x33);
    bad_sum[3] ^= 1;
    // The 0x36 is refused because it lacks its version byte. The six-byte frame again has a valid
    // sum, 1 + 0 + 3 + 0 + 6 + 0xF5 = 0xFF, and fails on length alone.
    for (const Bytes &f : {packet(2, 0, 3, 0, 0x33), packet(1, 0, 0xF1, 0, 0x33), bad_sum, packet(1, 0, 3, 0, 0x36),
                           packet(1, 0, 3, 0, 0x34), Bytes{1, 0, 3, 0, 6, 0xF5},
                           packet(1, 0, 3, 0, 0x33, Bytes(26, 0))}) {
        EXPECT_EQ(offer(QEM_Rs485_N20Dim_Check, f), 1);
        EXPECT_EQ(sram_at(kRec, 512), before);
    }
}

TEST_F(LedDim, TwelveChannelsFirstReadBackKeepsTargetsStagedSinceStart) {
    create(LED_Protocol_N20, 4);
    n20_answered();
    // Staged after start but before the first read-back. Taking the module's state over the record
    // at that point would lose this target.
    single(1, word(1, 60));
    EXPECT_EQ(offer(QEM_Rs485_N20Dim_Check, packet(1, 0, 3, 0, 0x30)), 0);
    EXPECT_EQ(info().init_flag, 1);
    EXPECT_EQ(level(1), 60);
    const Bytes l = n20_answered();
    EXPECT_EQ(l[6], 0x21);
    // Loop 0 is byte 21 of the level frame, so loop 1 is byte 20.
    EXPECT_EQ(l[20], 60);
}

}  // namespace
