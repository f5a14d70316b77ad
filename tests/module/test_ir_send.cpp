// The IR sender on a LocalBoard: its output callback mirroring a thermostat
// or taking a TV command, and its send turns on UART0 with the test's own
// IR sender on the wire.
#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <vector>

#include "Drive/Logging/logging.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/ir_send.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Drive/ZUK_485_Protocol/thermostat.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/wire_peer.h"
#include "tests/support/ir_peer.h"

namespace {

using board::kMs;
using test_ir::Air;
using test_ir::Bytes;

// Stages IR commands in a sender's SRAM record and follows them to the wire and back.
// Ir_Control_State sets a flag and its data in the record, the polling task turns the pending flag
// into frames, the wire peer hands each complete frame to the test's IrSender, and its
// acknowledgement, received on UART0, clears the flag. The tests watch both ends: the record
// through info() and the lists kept by peer. SetUp has to create the sender before the thermostat,
// because the record addresses are fixed here.
constexpr uint32_t kIr = SRAM_Device_List_Start_Addr;
// Records are 0x200 bytes apart, so the second device created in SetUp lands here.
constexpr uint32_t kTemp = kIr + 0x200;
constexpr uint32_t kScratch = 0x700000;
constexpr uint8_t kAddr = 4;

class IrSend : public test_module::BoardTest {
protected:
    test_ir::IrSender peer{kAddr};
    // Declared after peer so that it is destroyed first; its answer callback uses peer.
    std::optional<test_wire::LocalWirePeer> wire;

    void SetUp() override {
        Dbg_Switch = 0;
        start_time_base();
        start_sram();
        start_flash();
        Poll485_Info = {};
        // Write, read and sent cursors start equal, which leaves the fault ring empty before a
        // test takes the sender offline.
        set_cell(SRAM_DevFault_Write_Addr, SRAM_DevFault_Ring_Start);
        set_cell(SRAM_DevFault_Read_Addr, SRAM_DevFault_Ring_Start);
        set_cell(SRAM_DevFault_Sent_Addr, SRAM_DevFault_Ring_Start);
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                           SRAM_NORMAL_Device_List_Addr})
            set_cell(c, SRAM_Device_List_Start_Addr);
        USART_INIT(0, 9600);
        ZUK_Poll_Port_Setup(kIr);
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = DEV_RS485_IR_SEND, e.addr = kAddr, e.port = Polling_Port, e.baud = 9600, e.version = 1;
        RS485_IrSend_Data_For_Logic_Init(&e, nullptr, 0);
        // A thermostat without a transport beside it, as the scene's input.
        e.type = DEV_RS485_TEMP, e.addr = 7, e.version = 1;
        // The entry is reused, so port and baud carry over and the thermostat joins the polling
        // port as the second of the two devices counted below.
        QEM_RS485_TempFun_For_Logic_Init(&e, nullptr, 0);
        ASSERT_EQ(Poll485_Info.device_num, 2);
        wire.emplace(board, 0, 9600);
        wire->complete = [](const Bytes &b) { return test_ir::crc_complete(b); };
        wire->answer = [this](const test_wire::Frame &f) { return peer.on_frame(f.bytes); };
    }

    // Returns a copy: a change to it reaches the record only through Dev_Private_Write.
    RS485_IR_INFO info() {
        RS485_IR_INFO i;
        Dev_Private_Read(kIr, i);
        return i;
    }
    void thermostat(uint8_t on, uint8_t mode, uint8_t set, uint8_t fan) {
        RS485_TEMP_INFO t;
        // Read first, so the fields not set here keep their values when the whole structure is
        // written back.
        Dev_Private_Read(kTemp, t);
        t.TemState.on_off = on, t.TemState.mode = mode, t.TemState.set_t = set, t.TemState.fan = fan;
        Dev_Private_Write(kTemp, t);
    }
    static void pass() {
        ZUK_PollPort_ModeTask();
        UART0_RECEIVE();
        Platform_LoopPass();
    }
    void run_for(uint64_t ns) {
        // The loop ends because the passes themselves move the board's clock.
        const uint64_t end = board.now() + ns;
        while (board.now() < end) pass();
    }
};

TEST_F(IrSend, ItMirrorsAThermostatOnceAndSendsUntilAcknowledged) {
    thermostat(1, 2, 0, 0);  // on, heating, 32, automatic
    Ir_Control_State(kTemp, 0, kIr, 0, 0x1234);
    const RS485_IR_INFO i = info();
    // Set value 0 is stored as 32, fan 0 as 2 and mode 2 as 1; the frame below carries the same
    // four values as 32, 1, 2, 1.
    EXPECT_EQ(Bytes(i.AirInfo, i.AirInfo + 4), (Bytes{1, 1, 32, 2}));
    EXPECT_EQ(i.IrCtrlTvFlag, 0) << "the word is not read";
    run_for(1000 * kMs);
    ASSERT_EQ(peer.frames.size(), 1u);
    EXPECT_EQ(peer.frames[0], test_ir::crc_frame(4, 0x01, kAddr, {32, 1, 2, 1}));
    EXPECT_EQ(peer.frames[0].size(), 13u);
    EXPECT_EQ(peer.air, (std::vector<Air>{{32, 1, 2, 1}}));

    Ir_Control_State(kTemp, 0, kIr, 0, 0);
    run_for(1000 * kMs);
    EXPECT_EQ(peer.frames.size(), 1u) << "the same state sends nothing";

    thermostat(0, 1, 25, 3);
    Ir_Control_State(kTemp, 0, kIr, 0, 0);
    run_for(1000 * kMs);
    EXPECT_EQ(peer.air.back(), (Air{25, 0, 3, 0}));
    EXPECT_TRUE(peer.faults.empty());
}

TEST_F(IrSend, TvWordsQueueKeysPowerAndChannels) {
    // The low byte of the word is the way and the high byte its value: 0x0C04 is way 4 with 12, a
    // channel, so flag 2 and data 12. Keys get flag 1. The rows share one record and depend on
    // their order: the state 2 set by 0x0002 stays to the end, and the last row repeats the key of
    // the row before.
    struct Case {
        uint16_t word;
        uint8_t flag, data, tv_state;
    } cases[] = {
        {0x0501, 1, IR_ChannelInc, 0}, {0x0001, 1, IR_Power, 1}, {0x0002, 1, IR_Power, 2},
        {0x0C04, 2, 12, 2},            {0x0700, 1, IR_Up, 2},    {0x0003, 1, IR_Up, 2},  // way 3: the last key again
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        Ir_Control_State(0, 0, kIr, 0, c.word);
        const RS485_IR_INFO i = info();
        EXPECT_EQ(i.IrCtrlTvFlag, c.flag);
        EXPECT_EQ(i.IrCtrlTvData, c.data);
        EXPECT_EQ(i.IrCtrlTvCnt, 3);
        EXPECT_EQ(i.IrTvState, c.tv_state);
    }
    RS485_IR_INFO i = info();
    i.IrCtrlTvFlag = 0;
    Dev_Private_Write(kIr, i);
    Ir_Control_State(0, 0, kIr, 0, 0x0000);
    EXPECT_EQ(info().IrCtrlTvFlag, 0) << "word 0 does nothing";
    // After a channel the repeat is that channel again, not a key of its number.
    Ir_Control_State(0, 0, kIr, 0, 0x0C04);
    Ir_Control_State(0, 0, kIr, 0, 0x0003);
    EXPECT_EQ(info().IrCtrlTvFlag, 2);
    EXPECT_EQ(info().IrCtrlTvData, 12);
}

TEST_F(IrSend, ARepeatBeforeAnyCommandSendsNothing) {
    Ir_Control_State(0, 0, kIr, 0, 0x0003);
    EXPECT_EQ(info().IrCtrlTvFlag, 0);
    run_for(500 * kMs);
    EXPECT_TRUE(peer.frames.empty());
}

TEST_F(IrSend, ACommandGoesOutFourTimesUnansweredAndTheFifthSendTakesItOffline) {
    peer.acknowledge = false;
    Ir_Control_State(0, 0, kIr, 0, 0x0C04);  // channel 12
    run_for(3000 * kMs);
    // Round brackets: four elements of value 12.
    EXPECT_EQ(peer.channels, (std::vector<uint8_t>(4, 12)));
    EXPECT_EQ(info().DevOffline, 0) << "four sends";
    Ir_Control_State(0, 0, kIr, 0, 0x0301);
    run_for(3000 * kMs);
    EXPECT_EQ(peer.keys.size(), 4u);
    // Unanswered sends add up across commands: four for the channel, and the first for this key is
    // the fifth.
    EXPECT_EQ(info().DevOffline, 1);

    peer.acknowledge = true;
    Ir_Control_State(0, 0, kIr, 0, 0x0401);
    run_for(1000 * kMs);
    EXPECT_EQ(peer.keys.size(), 5u) << "acknowledged at once";
    EXPECT_EQ(info().DevOffline, 0);
    EXPECT_EQ(info().IrCtrlTvFlag, 0);
    EXPECT_TRUE(peer.faults.empty());
}

TEST_F(IrSend, AcknowledgementsAndRefusedFrames) {
    auto offer = [&](const Bytes &f) {
        // The check reads its frame from SRAM; it returns 0 for a frame it takes and 1 for one it
        // refuses.
        SRAM_Write_Buff(f.data(), static_cast<uint16_t>(f.size()), kScratch);
        return App_Rs485_Ir_Check(kIr, kScratch, static_cast<uint16_t>(f.size()));
    };
    RS485_IR_INFO i = info();
    // Both commands are pending, so a wrongly taken acknowledgement would show in the record.
    i.IrCtrlTvFlag = 1;
    i.IrCtrlAirFlag = 1;
    Dev_Private_Write(kIr, i);
    const std::vector<uint8_t> before = sram_at(kIr, IR_Record_Len);
    Bytes crc = peer.ack(0x04);
    crc.back() ^= 1;
    Bytes len = peer.ack(0x04);
    len[3] = 8;
    for (const Bytes &f : {crc, len, test_ir::IrSender{5}.ack(0x04), Bytes(25, 0x55), Bytes{0x55, 0x55, 0xEE}}) {
        EXPECT_EQ(offer(f), 1);
        EXPECT_EQ(sram_at(kIr, IR_Record_Len), before);
    }
    EXPECT_EQ(offer(peer.ack(0x04)), 0);
    EXPECT_EQ(info().IrCtrlTvFlag, 0) << "a channel acknowledgement also ends a key";
    EXPECT_EQ(info().IrCtrlAirFlag, 1);
    EXPECT_EQ(offer(peer.ack(0x01)), 0);
    EXPECT_EQ(info().IrCtrlAirFlag, 0);
}

}  // namespace
