// The room power-state broadcaster on a LocalBoard, its two records served
// by the polling and the active engine as the start-up sets them up, with a
// device on each wire: the exact bytes of the short and long frames, the
// burst and its repeats with their timing, what starts a burst, and what
// the broadcaster takes when it is offered a frame.
#include <gtest/gtest.h>

#include "tests/module/support/log_records.h"
#include <stdio.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/FLASH/register_block.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/card_state.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/test_devices.h"
#include "tests/module/support/wire_peer.h"

namespace {

using board::EventKind;
using board::kMs;
using board::kSec;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBaud = 9600;
constexpr uint64_t kIdle = 5 * kMs;  // see run_for

// ---- the test's own codec of the broadcast ----

uint16_t ref_crc16(const Bytes &b) {
    uint16_t c = 0xFFFF;
    for (uint8_t x : b) {
        c ^= x;
        for (int i = 0; i < 8; ++i)
            c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
    }
    return c;
}
Bytes short_frame(uint8_t s) {
    Bytes f{0xFF, 0x08, s, 0x00};
    uint8_t sum = 0;
    for (uint8_t x : f) sum = static_cast<uint8_t>(sum + x);
    f.push_back(sum);
    return f;
}
Bytes long_frame(uint8_t s, uint8_t r, uint8_t l) {
    Bytes f{0xFF, 0x08, 0x0A, s, r, 0x00, 0x00, l};
    const uint16_t c = ref_crc16(f);
    f.push_back(static_cast<uint8_t>(c));
    f.push_back(static_cast<uint8_t>(c >> 8));
    return f;
}
// Byte 2 tells the forms apart: S is 0 or 1, the long form has 0x0A there.
bool broadcast_complete(const Bytes &b) { return b.size() >= 3 && b.size() == (b[2] == 0x0A ? 10u : 5u); }

std::string hex(const Bytes &b) {
    std::string s;
    char t[4];
    for (uint8_t x : b) snprintf(t, sizeof t, "%02X ", x), s += t;
    return s;
}

// The codec itself against frames worked out by hand.
TEST(CardStateCodec, MatchesHandWorkedFrames) {
    EXPECT_EQ(short_frame(1), (Bytes{0xFF, 0x08, 0x01, 0x00, 0x08}));
    EXPECT_EQ(short_frame(0), (Bytes{0xFF, 0x08, 0x00, 0x00, 0x07}));
    EXPECT_EQ(long_frame(1, 0x08, 0), (Bytes{0xFF, 0x08, 0x0A, 0x01, 0x08, 0x00, 0x00, 0x00, 0xB9, 0xC5}));
    EXPECT_EQ(long_frame(1, 0x02, 4), (Bytes{0xFF, 0x08, 0x0A, 0x01, 0x02, 0x00, 0x00, 0x04, 0xBB, 0xDE}));
}

class CardState : public test_module::BoardTest {
protected:
    test_wire::LocalWirePeer poll_peer{board, 0, kBaud};
    test_wire::LocalWirePeer act_peer{board, 2, kBaud};
    uint32_t poll_rec = 0;
    uint32_t act_rec = 0;

    void SetUp() override {
        Dbg_Switch = 0;
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        test_dev::reset_all();
        g_pc_test = PC_TEST_FLAG_G{};
        g_pc_test.link_port = PC_TEST_Link_None;
        start_time_base();
        start_sram();
        start_flash();
        DevActionGlobal_Reset();
        // The start-up zeroes the engines before any device counts itself.
        Poll485_Info = {};
        Act485_Info = {};
        set_rent(0x00000208);  // only the low byte goes out

        // As the start-up builds the lists: empty bus list, the polling
        // broadcaster, then the PC-test record and the active broadcaster.
        SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_Addr);
        SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_POLL_Device_List_Addr);
        ZUK_Poll_Port_Setup(SRAM_Device_List_Start_Addr);
        poll_rec = SRAM_Read_DW(SRAM_POLL_Device_List_Addr);
        ASSERT_EQ(QEM_RS485_CardState_AddTo_PollingPort(), DEV_ADD_OK);
        ASSERT_EQ(Poll485_Info.device_num, 1);
        USART_INIT(0, kBaud);

        const uint32_t poll_end = SRAM_Read_DW(SRAM_POLL_Device_List_Addr);
        SRAM_Write_DW(poll_end, SRAM_ACTIVE_Device_List_Addr);
        const Device_Public_Information_G pc =
            test_dev::make_head(DEV_PCTEST_TYPE, DEV_PCTEST_Addr, Active_Port, 115200, 4, 500, 0, -1);
        ASSERT_EQ(Add_ACT_Device_To_List2(&pc, nullptr, 0), DEV_ADD_OK);
        Act485_Info.device_num = static_cast<uint8_t>(Act485_Info.device_num + 1);
        act_rec = SRAM_Read_DW(SRAM_ACTIVE_Device_List_Addr);
        ASSERT_EQ(QEM_RS485_CardState_AddTo_ActivePort(), DEV_ADD_OK);
        ASSERT_EQ(Act485_Info.device_num, 2);
        const uint32_t act_end = SRAM_Read_DW(SRAM_ACTIVE_Device_List_Addr);
        ZUK_Active_Port_Setup(poll_end, act_end, Act485_Info.device_num);
        USART_INIT(2, kBaud);
        SRAM_Write_DW(act_end, SRAM_NORMAL_Device_List_Addr);

        poll_peer.complete = broadcast_complete;
        act_peer.complete = broadcast_complete;
    }
    void TearDown() override {
        Dbg_Switch = 0;
        g_pc_test = PC_TEST_FLAG_G{};
        g_pc_test.link_port = PC_TEST_Link_None;
    }

    static void set_power(uint8_t v) { Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::EleState, v); }
    static void set_sleep(uint8_t v) { DevActionGlobal.SleepMode_State = v; }
    static void set_rent(uint32_t v) { SRAM_Write_DW(v, SRAM_Register_Start_ADDRESS + Register_RoomRent_OFFSET); }

    static void pass() {
        UART0_RECEIVE();
        UART2_RECEIVE();
        ZUK_PollPort_ModeTask();
        ZUK_ActivePort_ModeTask();
        Platform_LoopPass();
    }
    // idle_ns: time let pass after each round of the loop. The waits for a
    // repeat span 20 s, in which nothing is due but the repeat; a round
    // every few milliseconds serves the engines as well as a busy loop
    // would, at a fraction of the cost.
    void run_for(uint64_t ns, uint64_t idle_ns = 0) {
        const uint64_t end = board.now() + ns;
        while (board.now() < end) {
            pass();
            if (idle_ns) board.advance(idle_ns);
        }
    }
    template <typename Pred>
    bool run_until(Pred done, uint64_t limit_ns, uint64_t idle_ns = 0) {
        const uint64_t end = board.now() + limit_ns;
        while (!done()) {
            if (board.now() >= end) return false;
            pass();
            if (idle_ns) board.advance(idle_ns);
        }
        return true;
    }
    // Runs until both peers heard n frames in all.
    bool until_heard(size_t n, uint64_t limit_ns, uint64_t idle_ns = 0) {
        return run_until([&] { return poll_peer.heard.size() >= n && act_peer.heard.size() >= n; }, limit_ns,
                         idle_ns);
    }

    static std::vector<Bytes> bytes_of(const test_wire::LocalWirePeer &p, size_t from = 0) {
        std::vector<Bytes> v;
        for (size_t i = from; i < p.heard.size(); ++i) v.push_back(p.heard[i].bytes);
        return v;
    }

    RS485_CARDSTATE_INFO info(uint32_t rec) {
        RS485_CARDSTATE_INFO i;
        memcpy(&i, board.sram() + rec + Dev_Privately, sizeof i);
        return i;
    }

    // Event-log records written since from (their payloads).
    std::vector<Bytes> log_payloads(uint32_t from, uint8_t type) { return test_log::payloads(board.sram(), from, type); }
};

// The records as created: heads, private parts, check bytes.
TEST_F(CardState, RecordsOnBothLists) {
    struct Want {
        uint32_t rec;
        uint8_t addr, port, protocol;
    };
    for (const Want &w : {Want{poll_rec, 1, Polling_Port, 2}, Want{act_rec, 0, Active_Port, 1}}) {
        SCOPED_TRACE(w.port);
        EXPECT_TRUE(Dev_Record_Valid(w.rec));
        Device_Public_Information_G h;
        Dev_Head_Read(w.rec, &h);
        EXPECT_EQ(h.type, Dev_RS485_CardState);
        EXPECT_EQ(h.addr, w.addr);
        EXPECT_EQ(h.port, w.port);
        EXPECT_EQ(h.baud, kBaud);
        EXPECT_EQ(h.retry_num, 0);
        EXPECT_EQ(h.wait_time, 200);
        EXPECT_EQ(h.Protocol, w.protocol);
        EXPECT_EQ(h.data_len, 59);
        EXPECT_EQ(h.polling_cf, uint32_t{DEV_CB_QEM_CardState_CycleDis});
        EXPECT_EQ(h.processing_cf, uint32_t{DEV_CB_QEM_Rs485_CardState_Check});
        const Struct_Dev_Fun_Info f = h.DevFunInfo;
        EXPECT_EQ(f.Dev_Data_Process, 0u);
        EXPECT_EQ(f.Dev_Input_Type_Get, 0u);
        EXPECT_EQ(f.Dev_Output_Ctrl, 0u);
        EXPECT_EQ(f.Dev_Output_Loop_State_Get, 0u);
        EXPECT_EQ(f.Dev_Output_Group_Ctrl, 0u);
        EXPECT_EQ(f.Dev_Output_Loop_Group_State_Get_ptr, 0u);
        const uint8_t *p = board.sram() + w.rec + Dev_Privately;
        EXPECT_EQ(Bytes(p, p + 9), (Bytes{0, 0, 0, 2, 0, 0, 0, 0, 0}));
    }
    EXPECT_EQ(Find_Device_List_Information(Dev_RS485_CardState, 1), poll_rec);
    EXPECT_EQ(Find_Device_List_Information(Dev_RS485_CardState, 0), act_rec);
}

// A full list refuses the record, and it is not counted.
TEST_F(CardState, RefusedRecordIsNotCounted) {
    SRAM_Write_DW(SRAM_Device_List_Last_Slot + SRAM_Device_List_Size, SRAM_ACTIVE_Device_List_Addr);
    const uint8_t before = Act485_Info.device_num;
    EXPECT_NE(QEM_RS485_CardState_AddTo_ActivePort(), DEV_ADD_OK);
    EXPECT_EQ(Act485_Info.device_num, before);
}

// Power goes off, then on: on each port two short frames, two long ones,
// one send turn apart (the 200 ms reply window), then one frame every
// 20 s or a little more, short and long by turns. The long frame carries
// the low byte of RoomRent as it is when the frame goes out.
TEST_F(CardState, BurstThenRepeatsOnBothPorts) {
    set_power(ELE_STATE_OFF);
    ASSERT_TRUE(until_heard(4, 3 * kSec));
    ASSERT_TRUE(until_heard(5, 25 * kSec, kIdle));
    set_rent(0x00000104);
    ASSERT_TRUE(until_heard(6, 25 * kSec, kIdle));
    const std::vector<Bytes> off = {short_frame(0), short_frame(0), long_frame(0, 0x08, 0), long_frame(0, 0x08, 0),
                                    short_frame(0), long_frame(0, 0x04, 0)};

    for (test_wire::LocalWirePeer *p : {&poll_peer, &act_peer}) {
        SCOPED_TRACE(p == &poll_peer ? "polling" : "active");
        EXPECT_EQ(bytes_of(*p), off);
        const auto &h = p->heard;
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(h[i].baud, kBaud);
            const uint64_t gap = h[i + 1].t_start - h[i].t_end;
            EXPECT_GE(gap, 200 * kMs);
            EXPECT_LE(gap, 210 * kMs);
        }
        for (size_t i = 3; i < 5; ++i) {
            SCOPED_TRACE(i);
            const uint64_t gap = h[i + 1].t_start - h[i].t_end;
            EXPECT_GE(gap, 20 * kSec);
            EXPECT_LE(gap, 22 * kSec);
        }
    }

    // Power on: a new burst at once, with S = 1.
    const size_t from = poll_peer.heard.size();
    set_power(ELE_STATE_ON);
    const uint64_t at = board.now();
    ASSERT_TRUE(until_heard(from + 4, 3 * kSec));
    EXPECT_LE(poll_peer.heard[from].t_start - at, 220 * kMs);
    EXPECT_LE(act_peer.heard[from].t_start - at, 220 * kMs);
    const std::vector<Bytes> on = {short_frame(1), short_frame(1), long_frame(1, 0x04, 0), long_frame(1, 0x04, 0)};
    EXPECT_EQ(bytes_of(poll_peer, from), on);
    EXPECT_EQ(bytes_of(act_peer, from), on);
    EXPECT_TRUE(Dev_Record_Valid(poll_rec));
    EXPECT_TRUE(Dev_Record_Valid(act_rec));
}

// Nothing is ever sent before the first change: not with the power field 0,
// nor with a value that is neither on nor off; a RoomRent change is no change.
TEST_F(CardState, NothingBeforeAChange) {
    run_for(5 * kSec, kIdle);
    set_power(3);
    set_rent(0x10);
    run_for(20 * kSec, kIdle);
    set_power(0);
    run_for(3 * kSec, kIdle);
    EXPECT_TRUE(poll_peer.heard.empty());
    EXPECT_TRUE(act_peer.heard.empty());
    EXPECT_EQ(info(poll_rec).CardAction, CARDSTATE_ACTION_IDLE);
}

// The inputs that start a burst, one after the other on the same unit,
// and the state byte when the power field is neither on nor off.
TEST_F(CardState, WhatStartsABurst) {
    struct Step {
        const char *what;
        int power;  // -1 unchanged
        int sleep;  // -1 unchanged
        std::vector<Bytes> frames;  // within the next 1.5 s
    };
    const Bytes S0 = short_frame(0), S1 = short_frame(1);
    const std::vector<Step> steps = {
        {"sleep on, power unknown: S 0", -1, 1, {S0, S0, long_frame(0, 8, 4), long_frame(0, 8, 4)}},
        {"power on", 1, -1, {S1, S1, long_frame(1, 8, 4), long_frame(1, 8, 4)}},
        {"the same power again", 1, -1, {}},
        {"power field back to 0: no change", 0, -1, {}},
        {"sleep off, power field 0: the last state", -1, 0, {S1, S1, long_frame(1, 8, 0), long_frame(1, 8, 0)}},
        {"power field 5: no change", 5, -1, {}},
        {"power off", 2, -1, {S0, S0, long_frame(0, 8, 0), long_frame(0, 8, 0)}},
        {"power on and sleep on together: one burst", 1, 1, {S1, S1, long_frame(1, 8, 4), long_frame(1, 8, 4)}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        const size_t p0 = poll_peer.heard.size(), a0 = act_peer.heard.size();
        if (s.power >= 0) set_power(static_cast<uint8_t>(s.power));
        if (s.sleep >= 0) set_sleep(static_cast<uint8_t>(s.sleep));
        run_for(1500 * kMs, kIdle);
        EXPECT_EQ(bytes_of(poll_peer, p0), s.frames);
        EXPECT_EQ(bytes_of(act_peer, a0), s.frames);
    }
}

// A change in the middle of a burst starts a whole new one.
TEST_F(CardState, ChangeMidBurstRestartsIt) {
    set_power(ELE_STATE_OFF);
    ASSERT_TRUE(until_heard(1, 2 * kSec));
    set_power(ELE_STATE_ON);
    ASSERT_TRUE(until_heard(5, 3 * kSec));
    run_for(2 * kSec, kIdle);
    const std::vector<Bytes> want = {short_frame(0), short_frame(1), short_frame(1), long_frame(1, 8, 0),
                                     long_frame(1, 8, 0)};
    EXPECT_EQ(bytes_of(poll_peer), want);
    EXPECT_EQ(bytes_of(act_peer), want);

    // Once the first long frame of a burst is out, too (the polling port;
    // the active port runs at its own phase).
    const size_t from = poll_peer.heard.size();
    set_sleep(1);
    ASSERT_TRUE(run_until([&] { return poll_peer.heard.size() == from + 3; }, 3 * kSec));
    set_power(ELE_STATE_OFF);
    run_for(2 * kSec, kIdle);
    const std::vector<Bytes> off = {short_frame(0), short_frame(0), long_frame(0, 8, 4), long_frame(0, 8, 4)};
    std::vector<Bytes> want2 = {short_frame(1), short_frame(1), long_frame(1, 8, 4)};
    want2.insert(want2.end(), off.begin(), off.end());
    EXPECT_EQ(bytes_of(poll_peer, from), want2);
    const std::vector<Bytes> act = bytes_of(act_peer, from);
    ASSERT_GE(act.size(), 4u);
    EXPECT_EQ(std::vector<Bytes>(act.end() - 4, act.end()), off);
}

// Sleep mode entered while the repeats run: the burst starts again at the
// next send turn, the long frames with L = 4, and the repeats follow it.
TEST_F(CardState, SleepChangeDuringRepeats) {
    set_power(ELE_STATE_ON);
    ASSERT_TRUE(until_heard(5, 25 * kSec, kIdle));  // the burst and the first repeat
    set_sleep(1);
    const uint64_t at = board.now();
    ASSERT_TRUE(until_heard(9, 2 * kSec));
    for (test_wire::LocalWirePeer *p : {&poll_peer, &act_peer}) {
        SCOPED_TRACE(p == &poll_peer ? "polling" : "active");
        EXPECT_EQ(bytes_of(*p, 5),
                  (std::vector<Bytes>{short_frame(1), short_frame(1), long_frame(1, 8, 4), long_frame(1, 8, 4)}));
        EXPECT_LE(p->heard[5].t_start - at, 220 * kMs);
    }
    ASSERT_TRUE(until_heard(10, 23 * kSec, kIdle));
    EXPECT_EQ(poll_peer.heard[9].bytes, short_frame(1));
    EXPECT_GE(poll_peer.heard[9].t_start - poll_peer.heard[8].t_end, 20 * kSec);
}

// ---- receiving ----

// The frames offered to the broadcaster through its record's handle: a
// short broadcast (another unit's) is taken and logged as a control reply
// with the record's port and baud; nothing else is, and nothing is read
// from a frame too short to hold a command and a sum.
TEST_F(CardState, OfferedFrames) {
    struct Case {
        const char *what;
        Bytes frame;
        uint8_t result;
    };
    const std::vector<Case> cases = {
        {"short broadcast, off", {0xFF, 0x08, 0x00, 0x00, 0x07}, 0},
        {"short broadcast, on", {0xFF, 0x08, 0x01, 0x00, 0x08}, 0},
        {"any address", {0x12, 0x08, 0x1A}, 0},
        {"six bytes", {0xFF, 0x08, 0x01, 0x02, 0x03, 0x0D}, 0},
        {"sum off by one", {0xFF, 0x08, 0x00, 0x00, 0x08}, 1},
        {"another command", {0xFF, 0x09, 0x00, 0x00, 0x08}, 1},
        {"seven bytes", {0xFF, 0x08, 0x00, 0x00, 0x00, 0x00, 0x07}, 1},
        {"the long form", long_frame(1, 8, 0), 1},
        {"two bytes", {0x08, 0x08}, 1},
        {"one byte", {0x08}, 1},
        {"empty", {}, 1},
    };
    for (uint32_t rec : {poll_rec, act_rec}) {
        Device_Public_Information_G h;
        Dev_Head_Read(rec, &h);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " port " + std::to_string(h.port));
            // Where the receive task leaves a frame: behind its length word.
            const uint32_t slot = g_Uart[0].RX_Buffer_WriteAddr;
            memset(board.sram() + slot, 0x08, 16);  // what a read past a short frame would take for CMD and SUM
            if (!c.frame.empty()) memcpy(board.sram() + slot + 2, c.frame.data(), c.frame.size());
            const Bytes record(board.sram() + rec, board.sram() + rec + 59);
            const uint32_t log_from = Get_Log_Current_Address();
            uint8_t r = 0xEE;
            ASSERT_TRUE(Dev_Call_Processing(h.processing_cf, rec, slot + 2, static_cast<uint16_t>(c.frame.size()), &r));
            EXPECT_EQ(r, c.result) << hex(c.frame);
            EXPECT_EQ(Bytes(board.sram() + rec, board.sram() + rec + 59), record);
            const std::vector<Bytes> logged = log_payloads(log_from, LOG_TYPE_DEVICE_COMM);
            if (c.result == 0) {
                Bytes want = {LOG_DEV_COMM_CONTROL_REPLY, h.port, 0x80, 0x25, 0, 0};
                want.insert(want.end(), c.frame.begin(), c.frame.end());
                ASSERT_EQ(logged.size(), 1u);
                EXPECT_EQ(logged[0], want);
            } else {
                EXPECT_TRUE(logged.empty());
            }
        }
    }
}

// On the active port another unit's broadcast is taken by the broadcaster
// and not dropped as nobody's; a bad one goes round both records and is.
TEST_F(CardState, ForeignBroadcastOnTheActivePort) {
    UART1_BaudRateCfg(512000);
    UART_FrameCfg(1);
    run_for(50 * kMs);
    struct Case {
        Bytes frame;
        bool taken;
    };
    for (const Case &c : {Case{short_frame(1), true}, Case{{0xFF, 0x08, 0x01, 0x00, 0x09}, false}}) {
        SCOPED_TRACE(hex(c.frame));
        Dbg_Switch = 1u << DBG_BIT_DEVICE_STATUS;
        board.clear_events();
        const uint32_t log_from = Get_Log_Current_Address();
        act_peer.send(c.frame, board.now());
        run_for(100 * kMs);
        Dbg_Switch = 0;
        board.advance(5 * kMs);
        std::string text;
        { const std::vector<uint8_t> sent = board.sent_bytes(1); text.insert(text.end(), sent.begin(), sent.end()); }
        EXPECT_EQ(text.find("wipe cache partition") == std::string::npos, c.taken) << text;
        const std::vector<Bytes> logged = log_payloads(log_from, LOG_TYPE_DEVICE_COMM);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(Bytes(logged[0].begin() + 6, logged[0].end()), c.frame);
        EXPECT_EQ(g_Uart[2].RX_Buffer_ReadAddr, g_Uart[2].RX_Buffer_WriteAddr);
    }
    EXPECT_TRUE(act_peer.heard.empty());
}

// A record damaged in the SRAM is not written back with a fresh check byte
// and sends nothing.
TEST_F(CardState, DamagedRecordIsLeftAlone) {
    board.sram()[poll_rec + Dev_Privately + 8] ^= 0x40;  // SleepFlag, under a stale check byte
    set_power(ELE_STATE_ON);
    uint8_t sent = 1;
    ASSERT_TRUE(Dev_Call_Polling(DEV_CB_QEM_CardState_CycleDis, poll_rec, &sent));
    EXPECT_EQ(sent, 0);
    EXPECT_FALSE(Dev_Record_Valid(poll_rec));
    run_for(2 * kSec, kIdle);
    EXPECT_TRUE(poll_peer.heard.empty());
    EXPECT_EQ(act_peer.heard.size(), 4u);
}


// A turn with nothing to send is not read again while the record, the power
// field, sleep mode and the second stay as they were; a change to any of
// them is acted on at the very next turn.
TEST_F(CardState, AQuietTurnIsReadAgainOnlyAfterAChange) {
    set_power(ELE_STATE_OFF);
    ASSERT_TRUE(until_heard(4, 3 * kSec));
    ASSERT_TRUE(run_until([&] { return info(poll_rec).CardAction == CARDSTATE_ACTION_REPEAT_SHORT; }, kSec));
    auto turn = [&] {
        uint8_t sent = 0xEE;
        EXPECT_TRUE(Dev_Call_Polling(DEV_CB_QEM_CardState_CycleDis, poll_rec, &sent));
        return sent;
    };
    auto spi = [&] { return board.control().bus_stats.sram_bytes; };
    ASSERT_EQ(turn(), 0);
    uint64_t before = spi();
    EXPECT_EQ(turn(), 0);
    EXPECT_EQ(spi(), before) << "the same inputs, the same record: not read";

    // Another module restarts the burst through the driver.
    RS485_CARDSTATE_INFO i = info(poll_rec);
    i.CardAction = CARDSTATE_ACTION_SHORT;
    i.CardState_SN = TIME_MAX;
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&i), sizeof i, poll_rec + Dev_Privately);
    reseal(poll_rec);
    const size_t heard = poll_peer.heard.size();
    EXPECT_EQ(turn(), 1);
    run_for(20 * kMs);
    ASSERT_EQ(poll_peer.heard.size(), heard + 1);
    EXPECT_EQ(poll_peer.heard.back().bytes, short_frame(0));

    // Back to quiet, then a change of an input the record does not hold.
    i.CardAction = CARDSTATE_ACTION_REPEAT_SHORT;
    i.CardState_Tick = SysTick_1s;
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&i), sizeof i, poll_rec + Dev_Privately);
    reseal(poll_rec);
    ASSERT_EQ(turn(), 0);
    set_sleep(1);
    EXPECT_EQ(turn(), 1);

    // Damaged through the driver: read, and nothing sent.
    run_for(20 * kMs);
    ASSERT_TRUE(run_until([&] { return info(poll_rec).CardAction == CARDSTATE_ACTION_REPEAT_SHORT; }, 2 * kSec));
    i = info(poll_rec);
    ASSERT_EQ(turn(), 0);
    SRAM_Write_Byte(CARDSTATE_ACTION_SHORT, poll_rec + Dev_Privately + 2);
    before = spi();
    EXPECT_EQ(turn(), 0);
    EXPECT_GT(spi(), before);
    EXPECT_EQ(info(poll_rec).CardAction, CARDSTATE_ACTION_SHORT) << "left as it was";
}

}  // namespace
