// Key panels, the switch-relay back-end and the high-voltage outputs on a
// LocalBoard: a panel and its relays at one address on the active port,
// created from their logic-file entries and served by the active engine,
// with the test's own panel and relay module on the wire.
#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <vector>

#include "Drive/Logging/logging.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Drive/ZUK_485_Protocol/swi_relay.h"
#include "Drive/ZUK_485_Protocol/touch_switch.h"
#include "Drive/ZUK_Nor_Dev/hv_out.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_ctrl.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/log_records.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/wire_peer.h"
#include "tests/support/rs485_device_peers.h"

namespace {

using board::kMs;
using test_rs485::Bytes;
using test_rs485::compact;

constexpr uint32_t kBaud = 9600;
constexpr uint8_t kAddr = 5;
// The Check functions take an SRAM address rather than a pointer, so offer() has to place its
// frame inside the SRAM first.
constexpr uint32_t kScratch = 0x700000;  // a received frame, as a ring slot would hold it

// Builds a logic-file entry for the creation functions. The memset leaves each field not set below
// at zero, and writ_time is 100 for every entry, so a record with another wait time got it from
// the creation code and not from here.
LOGICFILE_DEVICE_INFO entry(uint8_t type, uint8_t addr, uint8_t port, uint8_t version, uint8_t retry,
                            uint16_t inputs, uint16_t outputs) {
    LOGICFILE_DEVICE_INFO e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.addr = addr;
    e.port = port;
    e.baud = kBaud;
    e.version = version;
    e.retry = retry;
    e.writ_time = 100;
    e.input_num = inputs;
    e.output_num = outputs;
    return e;
}

class SwiPanel : public test_module::BoardTest {
protected:
    test_rs485::KeyPanel panel{kAddr, 6, 8};
    test_rs485::RelayModule relays{kAddr};
    test_rs485::LineDevices line;
    // Optional because it is built in SetUp(), once the board is started. It is declared after the
    // devices and the line, so it is destroyed before the objects its callbacks reach through
    // this.
    std::optional<test_wire::LocalWirePeer> wire;
    uint32_t panel_rec = 0, hv_rec = 0;
    uint32_t log_from = 0;

    void SetUp() override {
        Dbg_Switch = 0;
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        start_time_base();
        start_sram();
        start_flash();
        // The reset comes before the power condition is set, so that the condition is what the
        // test starts with. With room power off the panel's last indicator would be kept dark and
        // the expected indicator maps would differ.
        DevActionGlobal_Reset();
        Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::EleState, ELE_STATE_ON);
        // These are globals that outlive a test. create() asserts a device count of exactly 2,
        // which a count left by an earlier test would break.
        Poll485_Info = {};
        Act485_Info = {};
        // Write, read and sent address all at the ring start make the ring empty, and ring() reads
        // from that same start up to the write address.
        set_cell(SRAM_RoomState_Write_Addr, SRAM_RoomState_Ring_Start);
        set_cell(SRAM_RoomState_Read_Addr, SRAM_RoomState_Ring_Start);
        set_cell(SRAM_RoomState_Sent_Addr, SRAM_RoomState_Ring_Start);
        set_cell(SRAM_DevFault_Write_Addr, SRAM_DevFault_Ring_Start);
        set_cell(SRAM_DevFault_Read_Addr, SRAM_DevFault_Ring_Start);
        set_cell(SRAM_DevFault_Sent_Addr, SRAM_DevFault_Ring_Start);
        // All three port lists begin at the same address, so whichever port a test creates its
        // first device on, the record lands at SRAM_Device_List_Start_Addr.
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr})
            set_cell(c, SRAM_Device_List_Start_Addr);
        line.panels = {&panel};
        line.relays = {&relays};
        wire.emplace(board, 2, kBaud);
        wire->complete = [this](const Bytes &b) { return line.complete(b); };
        wire->answer = [this](const test_wire::Frame &f) { return line.answer(f.bytes); };
        // Taken last, so that online_records() leaves out whatever was logged while the board was
        // being set up.
        log_from = Get_Log_Current_Address();
    }
    void TearDown() override { Dbg_Switch = 0; }

    // The panel and its six relays, then the engine and UART2 as the start-up opens them.
    void create(uint8_t retry = 3, uint16_t keys = 6, uint16_t outs = 8, uint16_t relays_n = 6) {
        LOGICFILE_DEVICE_INFO p = entry(DEV_RS485_SWT, kAddr, Active_Port, 1, retry, keys, outs);
        QEM_RS485_Switch_For_Logic_Init(&p, nullptr, 0);
        panel_rec = SRAM_Device_List_Start_Addr;
        LOGICFILE_DEVICE_INFO h = entry(Dev_Host_HVout, kAddr, Active_Port, 3, 0, 0, relays_n);
        ZUK_Nor_Dev_HVout_For_Logic_Init(&h, nullptr, 0);
        // Records lie back to back in creation order, so the second starts one record size after
        // the first. The check of the list end below confirms both were added.
        hv_rec = panel_rec + SRAM_Device_List_Size;
        ASSERT_EQ(Act485_Info.device_num, 2);
        const uint32_t end = u32(SRAM_ACTIVE_Device_List_Addr);
        ASSERT_EQ(end, hv_rec + SRAM_Device_List_Size);
        // The engine gets the list bounds and the device count as they stand now, so the records
        // have to exist before this call.
        ZUK_Active_Port_Setup(SRAM_Device_List_Start_Addr, end, 2);
        USART_INIT(2, kBaud);
    }

    static void pass() {
        UART2_RECEIVE();
        ZUK_ActivePort_ModeTask();
        Platform_LoopPass();
    }
    void run_for(uint64_t ns) {
        const uint64_t end = board.now() + ns;
        while (board.now() < end) pass();
    }
    template <typename P>
    bool run_until(P done, uint64_t limit) {
        const uint64_t end = board.now() + limit;
        while (!done()) {
            if (board.now() >= end) return false;
            pass();
        }
        return true;
    }
    void say(const Bytes &f) { wire->send(f, board.now()); }
    // The same once the unit's frame has left: it does not hear while it
    // drives the line.
    void say_when_quiet(const Bytes &f) {
        EXPECT_TRUE(run_until([] { return !MCU485_Sending(Active_Port); }, 100 * kMs));
        say(f);
    }

    // Returns a copy of the private part of a record as it is at this moment, so call it again
    // after each pass. Zero selects the panel made by create(); another panel needs its own record
    // address.
    RS485_SWI_INFO swi(uint32_t rec = 0) {
        RS485_SWI_INFO i;
        memcpy(&i, sram() + (rec ? rec : panel_rec) + Dev_Privately, sizeof i);
        return i;
    }
    NOR_HVOUT_INFO hv() {
        NOR_HVOUT_INFO i;
        memcpy(&i, sram() + hv_rec + Dev_Privately, sizeof i);
        return i;
    }
    // Cuts the ring into six-byte entries from its start to the write address. This gives the full
    // history only while the write address has not wrapped back, which holds for the few entries a
    // test makes.
    std::vector<Bytes> ring(uint32_t start, uint32_t write_cell) {
        std::vector<Bytes> out;
        for (uint32_t a = start; a < u32(write_cell); a += 6) out.emplace_back(sram() + a, sram() + a + 6);
        return out;
    }
    std::vector<Bytes> roomstate() { return ring(SRAM_RoomState_Ring_Start, SRAM_RoomState_Write_Addr); }
    std::vector<Bytes> faults() { return ring(SRAM_DevFault_Ring_Start, SRAM_DevFault_Write_Addr); }
    std::vector<Bytes> online_records() { return test_log::payloads(sram(), log_from, LOG_TYPE_DEVICE_ONLINE); }

    // A frame as the engine offers it: from a ring slot in the SRAM.
    uint8_t offer(uint8_t (*check)(uint32_t, uint32_t, uint16_t), uint32_t rec, const Bytes &f) {
        memcpy(sram() + kScratch, f.data(), f.size());
        poked(kScratch, static_cast<uint32_t>(f.size()));
        return check(rec, kScratch, static_cast<uint16_t>(f.size()));
    }
    void control(uint16_t loop, uint16_t cmd) { QEM_HVout_Control_State(0, 0, hv_rec, loop, cmd); }
};

// A room-state entry: type, address, then loop and state with the low byte first. Relay entries
// count loops from 1, so loop 0 is reported as 1, while key entries count from 0.
Bytes entry6(uint8_t type, uint8_t addr, uint16_t loop, uint16_t state) {
    return {type, addr, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8), static_cast<uint8_t>(state),
            static_cast<uint8_t>(state >> 8)};
}

// ---- the test's own codec ----

TEST(SwiPeerCodec, HandWorkedFrames) {
    test_rs485::KeyPanel p{5, 6, 8};
    // Two bits per key, lowest key in the lowest bits: key 0 with 1 gives 0x01, key 1 with 2 gives
    // 0x08, together 0x09. The last byte is the sum of those before it: 5 + 3 + 9 = 0x11.
    EXPECT_EQ(p.report({{0, 1}, {1, 2}}), (Bytes{5, 3, 0x09, 0x00, 0x11}));
    test_rs485::KeyPanel big{7, 20, 20};
    // Key 17 sits in data byte 17 / 4 = 4 at bits 2 and 3, so code 3 becomes 0x0C, and the sum is
    // 7 + 3 + 12 = 0x16.
    EXPECT_EQ(big.hold(17), (Bytes{7, 3, 0, 0, 0, 0, 0x0C, 0x16}));
    // Twenty indicators at one bit each need three data bytes; address, command and sum make it
    // six.
    EXPECT_EQ(big.map_frame_len(), 6u);
}

// ---- switch-relay back-end and high-voltage outputs ----

TEST_F(SwiPanel, RelayTargetsLeaveAsTwoBitCodesAndTheAckReportsEachChangeOnce) {
    create();
    for (uint16_t l = 0; l < 5; ++l) control(l, HVOUT_CMD_ON);
    ASSERT_TRUE(run_until([&] { return relays.controls >= 1; }, 500 * kMs));
    // Relays 0 to 3 on are four codes 01, which is 0x55. In the second byte relay 4 is 01 and
    // relay 5, not switched, is sent as off with 10, giving 0x09. The top four bits stay 00
    // because relays 6 and 7 do not exist here.
    EXPECT_EQ(relays.frames[0], compact(kAddr, 0x76, {0x55, 0x09}));
    run_for(50 * kMs);
    EXPECT_EQ(relays.controls, 1u) << "acknowledged: no resend";
    EXPECT_EQ(roomstate(), (std::vector<Bytes>{entry6(1, kAddr, 1, 1), entry6(1, kAddr, 2, 1), entry6(1, kAddr, 3, 1),
                                               entry6(1, kAddr, 4, 1), entry6(1, kAddr, 5, 1)}));
    // All six off: every relay carried, with code 10.
    for (uint16_t l = 0; l < 6; ++l) control(l, HVOUT_CMD_OFF);
    ASSERT_TRUE(run_until([&] { return relays.controls >= 2; }, 500 * kMs));
    EXPECT_EQ(relays.frames.back(), compact(kAddr, 0x76, {0xAA, 0x0A}));
    run_for(50 * kMs);
    // Five entries from switching on and five from switching off. Relay 5 was off all along, so it
    // adds none although it was commanded.
    EXPECT_EQ(roomstate().size(), 10u);
    // An ack nobody asked for reports nothing new.
    say(compact(kAddr, 0x76, {0, 0}));
    run_for(50 * kMs);
    EXPECT_EQ(roomstate().size(), 10u);
    EXPECT_EQ(relays.relay[0], 0);
}

TEST_F(SwiPanel, AnUnansweredChangeIsSentFourTimesThenTheNextSendTakesTheRelaysOffline) {
    create();
    relays.acknowledge = false;
    control(2, HVOUT_CMD_ON);
    run_for(1000 * kMs);
    // One first send and three repeats. The relays still count as online at this point, and going
    // offline takes one more send.
    EXPECT_EQ(relays.controls, 4u);
    EXPECT_EQ(hv().DevSendCnt, 4);
    EXPECT_EQ(hv().DevOffline, 0);
    EXPECT_TRUE(faults().empty());
    // The target is already on, so this command changes no state and only asks for another send,
    // which is the one that finds the four tries used up.
    control(2, HVOUT_CMD_ON);  // unchanged: a resend request
    run_for(300 * kMs);
    EXPECT_EQ(relays.controls, 5u);
    EXPECT_EQ(hv().DevOffline, 1);
    // The third byte of an online record is 2 for offline and 1 for online again. In the fault
    // entry the last byte is 1 when the fault comes and 0 when it clears.
    EXPECT_EQ(online_records(), (std::vector<Bytes>{{1, kAddr, 2}}));
    EXPECT_EQ(faults(), (std::vector<Bytes>{{1, kAddr, 0, 0, 1, 1}}));
    EXPECT_TRUE(roomstate().empty()) << "nothing acknowledged, nothing reported";
    // The next acknowledgement brings them back and reports relay 2.
    say(compact(kAddr, 0x76, {0, 0}));
    run_for(50 * kMs);
    EXPECT_EQ(hv().DevOffline, 0);
    EXPECT_EQ(online_records().back(), (Bytes{1, kAddr, 1}));
    EXPECT_EQ(faults().back(), (Bytes{1, kAddr, 0, 0, 1, 0}));
    // The acknowledgement carries only zeros, so the reported state comes from the frame that was
    // sent: loop 2 on, counted from 1 as 3.
    EXPECT_EQ(roomstate(), (std::vector<Bytes>{entry6(1, kAddr, 3, 1)}));
}

// What an acknowledgement reports is what the frame it answers carried: a
// target staged after the frame went out is reported once its own frame is
// acknowledged.
TEST_F(SwiPanel, AnAckReportsTheAcknowledgedFrameNotATargetStagedSince) {
    create();
    relays.acknowledge = false;
    control(0, HVOUT_CMD_ON);
    ASSERT_TRUE(run_until([&] { return relays.controls >= 1; }, 500 * kMs));
    run_for(2 * kMs);  // the unit's receiver is back on
    // Staged while the acknowledgement is on its way (no hand-over, as on
    // the polling port: the engine waits out the reply window).
    sram()[hv_rec + Dev_Privately + offsetof(NOR_HVOUT_INFO, DevHVoutState) + 1] = 1;
    reseal(hv_rec);
    say(compact(kAddr, 0x76, {0, 0}));
    ASSERT_TRUE(run_until([&] { return !roomstate().empty(); }, 50 * kMs));
    // Only relay 0 was on in the frame that went out, so only loop 1 is reported, although relay 1
    // is already staged as on.
    EXPECT_EQ(roomstate(), (std::vector<Bytes>{entry6(1, kAddr, 1, 1)}));
    relays.acknowledge = true;
    ASSERT_TRUE(run_until([&] { return roomstate().size() >= 2; }, 500 * kMs));
    EXPECT_EQ(roomstate()[1], entry6(1, kAddr, 2, 1));
    // Relays 0 and 1 on and 2 and 3 off give 1 + 4 + 32 + 128 = 0xA5; relays 4 and 5 off give
    // 0x0A.
    EXPECT_EQ(relays.frames.back(), compact(kAddr, 0x76, {0xA5, 0x0A}));
}

// The control frame carries relays 0..7 only: a loop beyond them is neither
// sent nor reported as switched.
TEST_F(SwiPanel, LoopsTheRelayFrameDoesNotCarryAreNeitherSentNorReported) {
    create(3, 6, 8, 12);
    control(9, HVOUT_CMD_ON);
    run_for(300 * kMs);
    EXPECT_EQ(relays.controls, 0u);
    EXPECT_EQ(HVout_Loop_State(hv_rec, 9), 1) << "still the staged target";
    control(7, HVOUT_CMD_ON);
    run_for(300 * kMs);
    ASSERT_EQ(relays.controls, 1u);
    // With twelve relays created, all eight places of the frame are used. Relays 4 to 6 off give
    // 0x2A and relay 7 on adds 0x40, making 0x6A. Relay 9 has no place in it and stays out of the
    // report as well.
    EXPECT_EQ(relays.frames.back(), compact(kAddr, 0x76, {0xAA, 0x6A}));
    EXPECT_EQ(roomstate(), (std::vector<Bytes>{entry6(1, kAddr, 8, 1)}));
}

TEST_F(SwiPanel, BadRelayFramesChangeNothingAndLeaveTheExchangeUnanswered) {
    create();
    relays.acknowledge = false;
    control(0, HVOUT_CMD_ON);
    ASSERT_TRUE(run_until([&] { return relays.controls >= 1; }, 500 * kMs));
    const Bytes ack = compact(kAddr, 0x76, {0, 0});
    Bytes bad_sum = ack;
    bad_sum.back() = static_cast<uint8_t>(bad_sum.back() + 1);
    const std::vector<Bytes> bad = {
        Bytes(ack.begin(), ack.begin() + 4),  // short
        bad_sum,
        compact(kAddr + 1, 0x76, {0, 0}),     // another address
        compact(kAddr, 0x76, {0, 0, 0}),      // 6 bytes
        compact(kAddr, 0x75, {0, 0}),         // no such command
        Bytes(25, 0x76),                      // beyond the receive limit
    };
    // Taken after the control frame went out, so the record already counts one failed exchange.
    // Comparing the whole record after each frame shows that a bad frame neither adds to that
    // count nor clears it.
    const Bytes before = sram_at(hv_rec, SRAM_Device_List_Size);
    for (const Bytes &f : bad) {
        SCOPED_TRACE(::testing::PrintToString(f));
        EXPECT_EQ(offer(QEM_Rs485_SwiRELAY_Check, hv_rec, f), 1);
        EXPECT_EQ(sram_at(hv_rec, SRAM_Device_List_Size), before);
    }
    EXPECT_EQ(hv().comm_record.continue_fail_num, 1);
    EXPECT_TRUE(roomstate().empty());
    // A status frame is a good exchange, yet offered on.
    EXPECT_EQ(offer(QEM_Rs485_SwiRELAY_Check, hv_rec, compact(kAddr, 0x73, {0, 0})), 1);
    EXPECT_EQ(hv().comm_record.continue_fail_num, 0);
    EXPECT_EQ(hv().DevChangeFlag, 1u) << "not an acknowledgement";
    EXPECT_TRUE(intact(hv_rec));
}

TEST_F(SwiPanel, HighVoltageCreationControlsAndReads) {
    struct Case {
        uint8_t version, port;
        uint16_t outputs;
        uint8_t loops, retry;
        uint16_t wait;
        bool transport;
    };
    for (const Case &c : {Case{3, Active_Port, 30, 24, 3, 100, true}, Case{3, Active_Port, 0, 1, 3, 100, true},
                          Case{1, Bus_port, 4, 4, 2, 40, true}, Case{2, Polling_Port, 4, 4, 3, 100, false}}) {
        for (uint32_t cell : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr})
            set_cell(cell, SRAM_Device_List_Start_Addr);
        LOGICFILE_DEVICE_INFO e = entry(Dev_Host_HVout, 9, c.port, c.version, 0, 0, c.outputs);
        ZUK_Nor_Dev_HVout_For_Logic_Init(&e, nullptr, 0);
        const uint32_t r = SRAM_Device_List_Start_Addr;
        Device_Public_Information_G h;
        memcpy(&h, sram() + r, sizeof h);
        EXPECT_EQ(h.port, c.port);
        EXPECT_EQ(h.retry_num, c.retry);
        EXPECT_EQ(h.wait_time, c.wait);
        EXPECT_EQ(h.data_len, 200);
        EXPECT_EQ(h.polling_cf != 0, c.transport);
        EXPECT_EQ(sram()[r + Dev_Privately + offsetof(NOR_HVOUT_INFO, HVoutLoopValidNum)], c.loops);
        EXPECT_TRUE(intact(r));
    }
    LOGICFILE_DEVICE_INFO none = entry(Dev_Host_HVout, 9, 4, 3, 0, 0, 4);
    const uint32_t end = u32(SRAM_ACTIVE_Device_List_Addr);
    ZUK_Nor_Dev_HVout_For_Logic_Init(&none, nullptr, 0);
    EXPECT_EQ(u32(SRAM_ACTIVE_Device_List_Addr), end) << "no such port: no record";

    for (uint32_t cell : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr})
        set_cell(cell, SRAM_Device_List_Start_Addr);
    Poll485_Info = {};
    Act485_Info = {};
    BUS485_Info = {};
    create();
    uint16_t start[3] = {1, 1, 2};
    control(2, HVOUT_CMD_ON);
    QEM_HVout_Group_Ctrl(0, 0, hv_rec, 0b101, 3, start);
    EXPECT_EQ(HVout_Loop_State(hv_rec, 0), 1);
    EXPECT_EQ(HVout_Loop_State(hv_rec, 1), 2);
    EXPECT_EQ(HVout_Loop_State(hv_rec, 2), 2);
    EXPECT_EQ(HVout_Loop_State(hv_rec, 6), 0);
    EXPECT_EQ(HVout_Loop_State(0, 0), 0);
    uint16_t want[3] = {1, 0, 2};
    EXPECT_EQ(QEM_HVout_Group_Read(hv_rec, 1, 0b111, 3, want), 1);
    want[2] = 1;
    EXPECT_EQ(QEM_HVout_Group_Read(hv_rec, 1, 0b111, 3, want), 2);
    EXPECT_EQ(QEM_HVout_Group_Read(hv_rec, 2, 0b111, 3, want), 1);
    EXPECT_EQ(QEM_HVout_Group_Read(hv_rec, 2, 0b011, 3, want), 2);
    EXPECT_EQ(QEM_HVout_Group_Read(hv_rec, 3, 0b011, 3, want), 0);
    // Commands are whole words; out-of-range loops are ignored.
    const Bytes before = sram_at(hv_rec, SRAM_Device_List_Size);
    control(1, 0x0101);
    control(6, HVOUT_CMD_ON);
    EXPECT_EQ(sram_at(hv_rec, SRAM_Device_List_Size), before);
    // An unchanged command asks the back-end to send it again, and the
    // active engine serves the record next.
    Act485_Info.list_read_addr = 0;
    control(0, HVOUT_CMD_ON);
    EXPECT_EQ(hv().HVSwitchCtrlFlag, 1);
    EXPECT_EQ(Act485_Info.list_read_addr, hv_rec);
}

TEST_F(SwiPanel, ADirectCommandForALoopTheRelaysDoNotHaveChangesNothing) {
    create();  // six relays
    const Bytes before = sram_at(hv_rec, SRAM_Device_List_Size);
    // The first loop past the six, one far beyond, and the largest 16-bit value, each sent low
    // byte first in the command.
    for (uint16_t loop : {6, 31, 0xFFFF}) {
        Bytes cmd = {Dev_Host_HVout, kAddr, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8), HVOUT_CMD_ON, 0};
        DevActionCtrl(cmd.data(), 6);
    }
    run_for(300 * kMs);
    EXPECT_EQ(sram_at(hv_rec, SRAM_Device_List_Size), before);
    EXPECT_EQ(relays.controls, 0u);
    EXPECT_TRUE(roomstate().empty());
    // The last loop it has switches.
    Bytes last = {Dev_Host_HVout, kAddr, 5, 0, HVOUT_CMD_ON, 0};
    EXPECT_EQ(DevActionCtrl(last.data(), 6), 1);
    ASSERT_TRUE(run_until([&] { return relays.controls >= 1; }, 500 * kMs));
    run_for(50 * kMs);
    EXPECT_EQ(relays.relay[5], 1);
    // Loop 5 in the command, counted from 0, is loop 6 in the room-state entry.
    EXPECT_EQ(roomstate(), std::vector<Bytes>{entry6(1, kAddr, 6, 1)});
}

// ---- key panel ----

TEST_F(SwiPanel, PanelCreationCapsItsCountsAndGivesOnlyProtocolOneATransport) {
    struct Case {
        uint8_t port, version;
        uint16_t keys, outputs;
        uint8_t key_num, out_num;
        int lit;  // the indicator on from the start, -1 none
        bool transport;
    };
    // Key and output counts are capped at 32. The indicator right behind the keys starts lit,
    // number 6 for 6 keys, unless there is none or it is the last output: with 7 keys and 8
    // outputs, number 7 is the last and starts dark.
    for (const Case &c : {Case{Active_Port, 1, 6, 8, 6, 8, 6, true}, Case{Active_Port, 1, 40, 33, 32, 32, -1, true},
                          Case{Active_Port, 1, 25, 30, 25, 30, 25, true}, Case{Active_Port, 1, 7, 8, 7, 8, -1, true},
                          Case{Polling_Port, 3, 5, 8, 5, 8, 5, false}}) {
        SCOPED_TRACE(c.keys);
        for (uint32_t cell : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr})
            set_cell(cell, SRAM_Device_List_Start_Addr);
        LOGICFILE_DEVICE_INFO e = entry(DEV_RS485_SWT, 3, c.port, c.version, 4, c.keys, c.outputs);
        QEM_RS485_Switch_For_Logic_Init(&e, nullptr, 0);
        const uint32_t r = SRAM_Device_List_Start_Addr;
        Device_Public_Information_G h;
        memcpy(&h, sram() + r, sizeof h);
        EXPECT_EQ(h.data_len, 323);
        EXPECT_EQ(h.retry_num, 4);
        EXPECT_EQ(h.wait_time, 100);
        EXPECT_EQ(h.polling_cf != 0 && h.processing_cf != 0, c.transport);
        EXPECT_NE(h.DevFunInfo.Dev_Input_Type_Get, 0u);
        EXPECT_EQ(h.DevFunInfo.Dev_Output_Group_Ctrl, 0u);
        const RS485_SWI_INFO i = swi(r);
        EXPECT_EQ(i.SwtInputValidNum, c.key_num);
        EXPECT_EQ(i.SwtOutputValidNum, c.out_num);
        // The number of sends for the start-up map comes from the retry value of the entry, 4
        // here. Without a transport nothing is queued for sending.
        EXPECT_EQ(i.SwtRelayLedCtrlCnt, c.transport ? 4 : 0);
        for (int k = 0; k < 32; ++k) EXPECT_EQ(i.DevSendBuf[k], k == c.lit ? 1 : 0) << k;
        EXPECT_TRUE(intact(r));
    }
    const uint32_t end = u32(SRAM_ACTIVE_Device_List_Addr);
    LOGICFILE_DEVICE_INFO none = entry(DEV_RS485_SWT, 3, Bus_port, 1, 4, 6, 8);
    QEM_RS485_Switch_For_Logic_Init(&none, nullptr, 0);
    EXPECT_EQ(u32(SRAM_ACTIVE_Device_List_Addr), end) << "no record on another port";
}

TEST_F(SwiPanel, AKeyReportIsLatchedQueuedAndEchoedToTheRelays) {
    create();
    // A recognisable coordinate in the record, so that finding 7 in DevActionGlobal.Devi later
    // shows it was copied from this panel on the key event.
    sram()[panel_rec + Dev_Coord] = 7;
    reseal(panel_rec);
    run_for(100 * kMs);  // the start-up indicator map, acknowledged
    ASSERT_EQ(panel.maps.size(), 1u);
    say(panel.report({{0, 1}, {1, 2}}));
    ASSERT_TRUE(run_until([&] { return roomstate().size() >= 2; }, 100 * kMs));
    EXPECT_EQ(swi().DevReadBuf[0], 1);
    EXPECT_EQ(swi().DevReadBuf[1], 2);
    EXPECT_EQ(swi().DevReadBuf[2], 0);
    EXPECT_EQ(roomstate(), (std::vector<Bytes>{entry6(6, kAddr, 0, 1), entry6(6, kAddr, 1, 2)}));
    EXPECT_EQ(DevActionGlobal.People_Flag, 1);
    EXPECT_EQ(DevActionGlobal.Devi, 7);
    ASSERT_TRUE(run_until([&] { return !relays.echoes.empty(); }, 50 * kMs));
    // The relays get the same key bits, 0x09 and 0x00, under command 0x04 instead of 0x03.
    EXPECT_EQ(relays.echoes[0], compact(kAddr, 0x04, {0x09, 0x00}));
    EXPECT_TRUE(intact(panel_rec));
    // Keys beyond the panel's are not latched: a 6-byte report on 4 keys.
    LOGICFILE_DEVICE_INFO four = entry(DEV_RS485_SWT, 7, Active_Port, 1, 3, 4, 4);
    QEM_RS485_Switch_For_Logic_Init(&four, nullptr, 0);
    const uint32_t four_rec = hv_rec + SRAM_Device_List_Size;
    // The frame is offered with the record of the panel at address 5 but carries address 7. The
    // address in the frame decides which panel latches it. The second data byte sets key 4, just
    // past the last of four.
    EXPECT_EQ(offer(QEM_Rs485_Touch_Swi_Check, panel_rec, compact(7, 0x03, {0xFF, 0x03, 0x03})), 0)
        << "filed under the panel of address 7";
    const RS485_SWI_INFO f = swi(four_rec);
    EXPECT_EQ(Bytes(f.DevReadBuf, f.DevReadBuf + 6), (Bytes{3, 3, 3, 3, 0, 0}));
    EXPECT_EQ(swi().DevReadBuf[0], 1) << "not the offered record's";
    EXPECT_EQ(offer(QEM_Rs485_Touch_Swi_Check, panel_rec, compact(8, 0x03, {0x01, 0x00})), 1) << "no such panel";
}

TEST_F(SwiPanel, BadPanelFramesChangeNothing) {
    create();
    const Bytes good = panel.press(0);
    Bytes bad_sum = good;
    bad_sum.back() = static_cast<uint8_t>(bad_sum.back() + 1);
    const std::vector<Bytes> bad = {
        Bytes(good.begin(), good.begin() + 4),      // short
        bad_sum,
        compact(9, 0x03, {0x01, 0x00}),             // no panel of that address
        compact(kAddr, 0x07, {0x01, 0x00}),         // no such command
        compact(kAddr, 0x03, Bytes(9, 0x01)),       // beyond 10 bytes
        panel.report({{6, 1}, {7, 3}}),             // keys beyond the panel's six
    };
    const Bytes before = sram_at(panel_rec, SRAM_Device_List_Size);
    // Stops before the last frame, which is well formed and is expected to be accepted, unlike the
    // others.
    for (size_t i = 0; i + 1 < bad.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(bad[i]));
        EXPECT_EQ(offer(QEM_Rs485_Touch_Swi_Check, panel_rec, bad[i]), 1);
        EXPECT_EQ(sram_at(panel_rec, SRAM_Device_List_Size), before);
    }
    // A sound report from the panel whose keys are all beyond its own: a
    // reply from the panel, but no key event, no entry and no presence.
    EXPECT_EQ(offer(QEM_Rs485_Touch_Swi_Check, panel_rec, bad.back()), 0);
    const RS485_SWI_INFO now = swi();
    EXPECT_EQ(Bytes(now.DevReadBuf, now.DevReadBuf + 32), Bytes(32, 0));
    EXPECT_TRUE(roomstate().empty());
    EXPECT_EQ(DevActionGlobal.People_Flag, 0);
    // A damaged owner is never written back looking sound.
    sram()[panel_rec + Dev_Privately + 40] ^= 0x10;
    poked(panel_rec + Dev_Privately + 40, 1);
    EXPECT_EQ(offer(QEM_Rs485_Touch_Swi_Check, panel_rec, good), 1);
    EXPECT_FALSE(intact(panel_rec));
}

TEST_F(SwiPanel, IndicatorMapLengthsFollowTheOutputCount) {
    struct Case {
        uint8_t outputs;
        size_t len;
    };
    USART_INIT(2, kBaud);
    // The length is address, command and sum plus one byte per eight indicators, with at least two
    // map bytes: 8 and 16 outputs both give 5, 17 gives 6 and 25 gives 7.
    for (const Case &c : {Case{8, 5}, Case{16, 5}, Case{17, 6}, Case{24, 6}, Case{25, 7}, Case{32, 7}}) {
        SCOPED_TRACE(c.outputs);
        Device_Public_Information_G h = Dev_Head_Init(DEV_RS485_SWT, kAddr, Active_Port, kBaud, 3, 100, 1);
        RS485_SWI_INFO info;
        memset(&info, 0, sizeof info);
        info.SwtOutputValidNum = c.outputs;
        memset(info.DevSendBuf, 1, sizeof info.DevSendBuf);  // behind the outputs too
        test_rs485::KeyPanel p{kAddr, 4, c.outputs};
        // Drops earlier events so that only this frame is collected. Twenty milliseconds are
        // enough for the longest one: seven bytes at ten bits each take about 7.3 ms at 9600 baud.
        board.clear_events();
        QEM_Touch_Switch_ctrl(h, info);
        const Bytes sent = sent_on(2, 20 * kMs);
        ASSERT_EQ(sent.size(), c.len);
        p.on_map(sent);
        EXPECT_TRUE(p.faults.empty()) << ::testing::PrintToString(p.faults);
        for (uint8_t i = 0; i < c.outputs; ++i) EXPECT_TRUE(p.lit[i]);
    }
}

TEST_F(SwiPanel, AnUnacknowledgedMapIsTriedRetryTimesThenThePanelIsOfflineUntilItSpeaks) {
    // Set before any pass runs, because creation already stages a map and the engine sends it as
    // soon as it is served.
    panel.acknowledge = false;
    create(3);
    run_for(1000 * kMs);
    // Unlike the relays, the panel goes offline without a further send once its three tries are
    // used up.
    EXPECT_EQ(panel.maps.size(), 3u);
    // One bit per indicator: bit 6 for the one behind the keys and bit 7 for the last, which is
    // lit because room power is on, together 0xC0.
    EXPECT_EQ(panel.maps[0], compact(kAddr, 0x06, {0xC0, 0x00})) << "the indicator behind 6 keys and the room's";
    EXPECT_EQ(swi().DevOffline, 1);
    EXPECT_EQ(DevActionGlobal.OffLineDevType, DEV_RS485_SWT);
    EXPECT_EQ(DevActionGlobal.OffLineDevAddr, kAddr);
    EXPECT_EQ(online_records(), (std::vector<Bytes>{{6, kAddr, 2}}));
    EXPECT_EQ(faults(), (std::vector<Bytes>{{6, kAddr, 0, 0, 1, 1}}));
    EXPECT_EQ(Get_Switch_Online_Status(panel_rec), 2);
    // Three bytes for each of the two devices: type, address and online state. The panel comes
    // first because it was created first.
    uint8_t list[6] = {};
    ASSERT_EQ(Gets_the_state_of_all_devices(list, 2), 0);
    EXPECT_EQ(Bytes(list, list + 3), (Bytes{6, kAddr, 2})) << "the device list";
    // A key report is enough to bring the panel back; it need not be an acknowledgement of the
    // map.
    say(panel.press(2));
    run_for(50 * kMs);
    EXPECT_EQ(Get_Switch_Online_Status(panel_rec), 1);
    EXPECT_EQ(DevActionGlobal.OffLineDevType, 0xFF);
    EXPECT_EQ(online_records().back(), (Bytes{6, kAddr, 1}));
    EXPECT_EQ(faults().back(), (Bytes{6, kAddr, 0, 0, 1, 0}));
}

TEST_F(SwiPanel, WithNoTriesAChangeIsNeverSentAndThePanelGoesOffline) {
    // With a retry value of 0 even the start-up map has no try to spend, so the panel goes offline
    // with nothing sent to it.
    create(0);
    run_for(300 * kMs);
    EXPECT_TRUE(panel.maps.empty());
    EXPECT_EQ(swi().DevOffline, 1);
}

TEST_F(SwiPanel, IndicatorOutputsAndTheLastOneFollowingTheRoom) {
    create();
    run_for(100 * kMs);
    Dev_Swi_Output_Ctrl(0, 0, panel_rec, 0, 1);
    // Checked before any pass, since the engine moves this address on as it works through the
    // list.
    EXPECT_EQ(Act485_Info.list_read_addr, panel_rec) << "served next";
    ASSERT_TRUE(run_until([&] { return panel.maps.size() >= 2; }, 100 * kMs));
    EXPECT_TRUE(panel.lit[0]);
    // Way 4 toggles: the indicator was on, so its state becomes 2, off. Ways 1 and 2 set it on and
    // off directly.
    Dev_Swi_Output_Ctrl(0, 0, panel_rec, 0, 4);
    EXPECT_EQ(Dev_Swi_Loop_State(panel_rec, 0), 2);
    EXPECT_EQ(Dev_Swi_Loop_State(panel_rec, 8), 0);
    // The last indicator: sleep follows it, and room power off keeps it dark.
    Dev_Swi_Output_Ctrl(0, 0, panel_rec, 7, 2);
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 1);
    EXPECT_EQ(DevActionGlobal.SleepLight_State, 0);
    Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::EleState, ELE_STATE_OFF);
    Dev_Swi_Output_Ctrl(0, 0, panel_rec, 7, 1);
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 0);
    EXPECT_EQ(Dev_Swi_Loop_State(panel_rec, 7), 1) << "staged";
    run_for(200 * kMs);
    EXPECT_FALSE(panel.lit[7]);
    EXPECT_FALSE(panel.lit[0]);
    // The staged 1 has become 2: serving the panel with room power off also overwrites the stored
    // state, not just the bit that is sent.
    EXPECT_EQ(Dev_Swi_Loop_State(panel_rec, 7), 2);
    const Bytes before = sram_at(panel_rec, SRAM_Device_List_Size);
    Dev_Swi_Output_Ctrl(0, 0, panel_rec, 1, 3);  // no such way
    Dev_Swi_Output_Ctrl(0, 0, panel_rec, 8, 1);  // beyond the outputs
    EXPECT_EQ(sram_at(panel_rec, SRAM_Device_List_Size), before);
    EXPECT_TRUE(panel.faults.empty());
}

// A send turn with nothing to send is not read again while the record is
// not written and the room stays as lit as it was; the room going dark or
// lit again is sent at the next turn without any write into the record.
TEST_F(SwiPanel, AnIdleSendTurnReadsTheRecordAgainOnlyAfterAWriteOrARoomChange) {
    create();
    run_for(300 * kMs);
    ASSERT_FALSE(panel.maps.empty());
    const size_t maps = panel.maps.size();
    const uint32_t area = board::kSramAreaBody + (panel_rec - SRAM_Device_List_Start_Addr) / SRAM_Device_List_Size;
    const uint64_t before = board.control().sram_areas.read_bytes[area];
    run_for(200 * kMs);
    EXPECT_EQ(board.control().sram_areas.read_bytes[area], before) << "idle turns read nothing of the record";
    EXPECT_EQ(panel.maps.size(), maps);

    Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::EleState, ELE_STATE_OFF);
    ASSERT_TRUE(run_until([&] { return panel.maps.size() > maps; }, 100 * kMs));
    EXPECT_FALSE(panel.lit[7]);
    Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::EleState, ELE_STATE_ON);
    ASSERT_TRUE(run_until([&] { return panel.maps.size() > maps + 1; }, 100 * kMs));
    EXPECT_TRUE(panel.lit[7]);
    run_for(100 * kMs);
    Dev_Swi_Output_Ctrl(0, 0, panel_rec, 0, 1);
    ASSERT_TRUE(run_until([&] { return panel.lit[0]; }, 100 * kMs));
    EXPECT_TRUE(panel.faults.empty());
}

TEST_F(SwiPanel, TheInputCallbackConsumesMatchingEventsAndCyclesSharedKeys) {
    create();
    run_for(100 * kMs);  // the start-up indicator map
    say(panel.report({{0, 1}, {1, 3}}));
    ASSERT_TRUE(run_until([&] { return swi().DevReadBuf[1] == 3; }, 100 * kMs));
    const Bytes before = sram_at(panel_rec, SRAM_Device_List_Size);
    EXPECT_EQ(Dev_Swi_InType_Get(panel_rec, 0, 2), 0);
    EXPECT_EQ(Dev_Swi_InType_Get(panel_rec, 30, 0), 0);
    EXPECT_EQ(sram_at(panel_rec, SRAM_Device_List_Size), before) << "a mismatch writes nothing";
    EXPECT_EQ(Dev_Swi_InType_Get(panel_rec, 0, 1), 1);
    EXPECT_EQ(swi().DevReadBuf[0], 0);
    EXPECT_EQ(Dev_Swi_InType_Get(panel_rec, 0, 1), 0) << "consumed";
    EXPECT_EQ(Dev_Swi_InType_Get(panel_rec, 0, 0), 1) << "type 0 matches no event";
    // Key 1 shared by three scenes in turn.
    sram()[panel_rec + Dev_Privately + offsetof(RS485_SWI_INFO, MultiValidNo) + 1] = 3;
    reseal(panel_rec);
    std::vector<int> got;
    for (int i = 0; i < 4; ++i) {
        if (i) {
            say_when_quiet(panel.hold(1));
            ASSERT_TRUE(run_until([&] { return swi().DevReadBuf[1] == 3; }, 100 * kMs));
        }
        got.push_back(Dev_Swi_InType_Get(panel_rec, 1, 3));
    }
    EXPECT_EQ(got, (std::vector<int>{3, 5, 7, 3}));
    EXPECT_TRUE(intact(panel_rec));
}

// The scene task asks for each scene's key: the panel's latched keys are
// read once and held until something writes the record, whoever writes it.
TEST_F(SwiPanel, KeyAsksReadThePanelOnceUntilAWrite) {
    create();
    run_for(100 * kMs);
    const uint32_t area = board::kSramAreaBody + (panel_rec - SRAM_Device_List_Start_Addr) / SRAM_Device_List_Size;
    auto reads = [&] { return board.control().sram_areas.read_bytes[area]; };
    EXPECT_EQ(Dev_Swi_InType_Get(panel_rec, 0, 1), 0);
    const uint64_t before = reads();
    for (uint16_t k = 0; k < 8; ++k) EXPECT_EQ(Dev_Swi_InType_Get(panel_rec, k, 1), 0);
    EXPECT_EQ(reads(), before) << "held";

    say(panel.report({{3, 1}}));  // the panel's own callback writes the record
    ASSERT_TRUE(run_until([&] { return swi().DevReadBuf[3] == 1; }, 100 * kMs));
    EXPECT_EQ(Dev_Swi_InType_Get(panel_rec, 3, 1), 1);
    EXPECT_EQ(Dev_Swi_InType_Get(panel_rec, 3, 1), 0) << "consumed, and so written";

    SRAM_Write_Byte(2, panel_rec + Dev_Privately + offsetof(RS485_SWI_INFO, DevReadBuf) + 5);  // another writer
    reseal(panel_rec);
    EXPECT_EQ(Dev_Swi_InType_Get(panel_rec, 5, 2), 1);
    EXPECT_TRUE(intact(panel_rec));
}

}  // namespace
