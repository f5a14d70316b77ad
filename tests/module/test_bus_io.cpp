// The bus IO module driver on a LocalBoard: its record created from its
// logic-file entry and served by the bus-port engine, with the test's own
// module (tests/support/bus_io_peer.h) on UART3; the relay back-end of the
// high-voltage outputs and the low-voltage inputs and outputs working on
// its record.
#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/bus_io.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Drive/ZUK_Nor_Dev/hv_out.h"
#include "Drive/ZUK_Nor_Dev/lv_io.h"
#include "Drive/ZUK_Nor_Dev/nor_dev_fun.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/log_records.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/wire_peer.h"
#include "tests/support/bus_io_peer.h"

namespace {

using board::kMs;
using board::kSec;
using test_busio::Bytes;
using test_busio::BusIoModule;

constexpr uint32_t kBaud = 115200;
constexpr uint32_t kScratch = 0x700000;  // a received frame, as a ring slot would hold it
constexpr uint32_t kIo = SRAM_Device_List_Start_Addr;

LOGICFILE_DEVICE_INFO entry(uint8_t type, uint8_t addr, uint8_t port, uint8_t version, uint16_t inputs,
                            uint16_t outputs) {
    LOGICFILE_DEVICE_INFO e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.addr = addr;
    e.port = port;
    e.baud = kBaud;
    e.version = version;
    e.input_num = inputs;
    e.output_num = outputs;
    return e;
}

class BusIo : public test_module::BoardTest {
protected:
    BusIoModule module;
    std::optional<test_wire::LocalWirePeer> wire;
    uint32_t log_from = 0;

    void SetUp() override {
        Dbg_Switch = 0;
        start_time_base();
        start_sram();
        start_flash();
        DevActionGlobal_Reset();
        BUS485_Info = {};
        NorDevInfoGlobal = {};
        set_cell(SRAM_DevFault_Write_Addr, SRAM_DevFault_Ring_Start);
        set_cell(SRAM_DevFault_Read_Addr, SRAM_DevFault_Ring_Start);
        set_cell(SRAM_DevFault_Sent_Addr, SRAM_DevFault_Ring_Start);
        set_cell(SRAM_BUS_Device_List_Addr, SRAM_Device_List_Start_Addr);
        for (uint32_t a = N4IO_Mirror_Relay; a < N4IO_Mirror_Relay + 10; ++a) sram()[a] = 0;
        poked(N4IO_Mirror_Relay, 10);
        LOGICFILE_DEVICE_INFO e = entry(38, 0, Bus_port, 1, 0, 0);
        ZUK_BUS_VRIO_For_Logic_Init(&e, nullptr, 0);
        ASSERT_EQ(BUS485_Info.device_num, 1);
        // The other lists behind the bus list.
        for (uint32_t c : {SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr, SRAM_NORMAL_Device_List_Addr})
            set_cell(c, u32(SRAM_BUS_Device_List_Addr));
        log_from = Get_Log_Current_Address();
    }
    void TearDown() override { Dbg_Switch = 0; }

    // The engine and UART3 as the start-up opens them, the module on the wire.
    void open_bus() {
        ZUK_Bus_Port_Setup(BUS485_Info.device_num);
        USART_INIT(3, kBaud);
        wire.emplace(board, 3, kBaud);
        wire->complete = [](const Bytes &b) { return test_busio::complete(b); };
        wire->answer = [this](const test_wire::Frame &f) { return module.on_frame(f.bytes, f.t_end); };
    }
    static void pass() {
        UART3_RECEIVE();
        ZUK_BUS485Port_ModeTask();
        ZUK_Nor_Dev_ModeTask();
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
    // Until the module has taken n more frames.
    bool frames(size_t n, uint64_t limit = 2 * kSec) {
        const size_t want = module.frames.size() + n;
        return run_until([&] { return module.frames.size() >= want; }, limit);
    }

    BUS_N4IO_INFO io(uint32_t rec = kIo) {
        BUS_N4IO_INFO i;
        memcpy(&i, sram() + rec + Dev_Privately, sizeof i);
        return i;
    }
    template <typename F>
    void change(F f, uint32_t rec = kIo) {
        BUS_N4IO_INFO i = io(rec);
        f(i);
        memcpy(sram() + rec + Dev_Privately, &i, sizeof i);
        poked(rec + Dev_Privately, sizeof i);
        reseal(rec);
    }
    // The record as after a first good reply of the thirteen-input module
    // and an acknowledged input configuration.
    void detected(uint8_t variant = N4IO_Var_VRIO) {
        DI_Init_flg = 1;
        change([&](BUS_N4IO_INFO &i) {
            i.N4IO_Version = variant;
            i.HxIO_DI_Control_Flag = variant == N4IO_Var_N4IO ? 0x7F : 0x1FFF;
        });
        module.variant = variant == N4IO_Var_N4IO ? BusIoModule::Variant::Seven : BusIoModule::Variant::Thirteen;
    }
    uint8_t offer(const Bytes &f, uint32_t rec = kIo) {
        memcpy(sram() + kScratch, f.data(), f.size());
        poked(kScratch, static_cast<uint32_t>(f.size()));
        return ZUK_BUS_N4IO_Data_Processing(rec, kScratch, static_cast<uint16_t>(f.size()));
    }
    // A reply to the last frame sent (its sequence number), as the module makes it.
    Bytes reply(uint8_t result) { return module.reply(io().DevSendSN, result, board.now()); }

    std::vector<Bytes> faults() {
        std::vector<Bytes> out;
        for (uint32_t a = SRAM_DevFault_Ring_Start; a < u32(SRAM_DevFault_Write_Addr); a += 6)
            out.emplace_back(sram() + a, sram() + a + 6);
        return out;
    }
    std::vector<Bytes> online_records() { return test_log::payloads(sram(), log_from, LOG_TYPE_DEVICE_ONLINE); }
    std::vector<uint8_t> sent_commands(size_t from = 0) {
        std::vector<uint8_t> c = module.commands();
        return std::vector<uint8_t>(c.begin() + static_cast<long>(from), c.end());
    }
};

// ---- the peer's own codec ----

TEST(BusIoPeerCodec, HandWorkedFrames) {
    // An inquiry with sequence 1: 00 01 F1 01 07 SUM 20 sums to FF.
    EXPECT_EQ(test_busio::packet(0, 1, 0xF1, 1, 0x20, {}), (Bytes{0x00, 0x01, 0xF1, 0x01, 0x07, 0xE5, 0x20}));
    BusIoModule m;
    m.variant = BusIoModule::Variant::Seven;
    m.relay[0] = m.relay[17] = 1;
    const Bytes r = m.reply(3, 0, 0);
    ASSERT_EQ(r.size(), 17u);
    EXPECT_EQ(r[8], 0xFF) << "inputs 1-4 dry contacts";
    EXPECT_EQ(r[9], 0x1F) << "5, 6 dry, 7 a key";
    EXPECT_EQ(Bytes(r.begin() + 14, r.end()), (Bytes{0x01, 0x00, 0x02}));
    EXPECT_EQ(test_busio::from_seconds(test_busio::to_seconds({2024, 2, 29, 23, 59, 59, 0})).weekday, 4);
}

// ---- the send turn ----

// Several requests staged before the module first answered: the first
// reply only tells the variant, so the music power-off goes again, then
// one frame a turn by priority, each until acknowledged. The module reports
// the input kinds the unit wants, so no input configuration is sent.
TEST_F(BusIo, PendingWorkGoesOutOneFrameATurnByPriority) {
    BUS_N4IO_Control_Do(kIo, 1, 1);
    BUS_N4IO_Control_Relay(kIo, 0, 1);
    BUS_VRIO_Set_RTC_Time(kIo);
    BUS_N4IO_Music_Close_Control(1500);
    open_bus();
    ASSERT_TRUE(frames(7, 10 * kSec));
    EXPECT_EQ(sent_commands(), (std::vector<uint8_t>{0x28, 0x28, 0x21, 0x23, 0x27, 0x20, 0x20}));
    EXPECT_EQ(module.frames[0].size(), 9u) << "music power-off with its time, before the variant is known";
    EXPECT_EQ(module.power_off_ms, 2000u) << "1500 ms is raised to the shortest power-off";
    EXPECT_EQ(module.frames[2].size(), 13u) << "24 relays once the module is known to have them";
    EXPECT_EQ(module.relay[0], 1);
    EXPECT_EQ(module.out[1], 1);
    EXPECT_TRUE(module.faults.empty()) << module.faults[0];
    // The acknowledged power-off held the bus for its time plus 400 ms.
    EXPECT_GE(wire->heard[2].t_start - wire->heard[1].t_end, 2400 * kMs);
    EXPECT_LT(wire->heard[2].t_start - wire->heard[1].t_end, 2500 * kMs);
    const BUS_N4IO_INFO i = io();
    EXPECT_EQ(i.Relay_Control_Flag | i.DO_Control_Flag | i.DI_Control_Flag | i.rtc_set_flag, 0u);
    EXPECT_EQ(i.Music_Power_Off_Enable_Flag, 0);
}

// Before the first reply the thirteen-input layouts with 20 relays; the
// seven-input module then gets its own (its input 1 reports another kind,
// so its inputs are configured).
TEST_F(BusIo, FrameLayoutsFollowTheVariant) {
    module.variant = BusIoModule::Variant::Seven;
    module.kind[0] = 2;
    module.silent = true;
    BUS_N4IO_Control_Relay(kIo, 19, 1);
    open_bus();
    ASSERT_TRUE(frames(1));
    EXPECT_EQ(module.frames[0].size(), 12u);
    module.silent = false;
    BUS_N4IO_Control_Do(kIo, 4, 2);
    ASSERT_TRUE(frames(5, 3 * kSec));
    // Detection reply, then relays, inputs (23 bytes: 8 inputs; the first
    // reply after a kind mismatch tells the variant again) and outputs (2
    // code bytes).
    const size_t from = module.frames.size() - 5;
    EXPECT_EQ(sent_commands(from), (std::vector<uint8_t>{0x21, 0x21, 0x25, 0x25, 0x23}));
    ASSERT_EQ(module.frames.back().size(), 9u);
    EXPECT_EQ(module.frames.back()[8], 0x01) << "output 5 low: code 1 in bits 0-1 of the second byte";
    EXPECT_EQ(module.frames[from + 2].size(), 23u);
    EXPECT_EQ(module.relay[19], 1);
    EXPECT_EQ(io().HxIO_DI_Control_Flag, 0x7F);
    EXPECT_TRUE(module.faults.empty());
}

// The pulse frames: modes as 2-bit codes, then one time a relay or output,
// high byte first; only the pending ones filled.
TEST_F(BusIo, PulseFramesCarryModesAndTimes) {
    detected();
    change([](BUS_N4IO_INFO &i) {
        i.Relay_Mode[1] = 3;
        i.Relay_Inching_Time[1] = 0x1234;
        i.Relay_Mode[23] = 1;
        i.Relay_Inching_Time[23] = 500;
        i.Relay_Mode[4] = 2;  // not pending
        i.Relay_Inching_Control_Flag = (1u << 1) | (1u << 23);
        i.DO_Mode[4] = 2;
        i.DO_Inching_Time[4] = 0x0102;
        i.DO_Inching_Control_Flag = 1u << 4;
    });
    open_bus();
    ASSERT_TRUE(frames(3));
    EXPECT_EQ(sent_commands(), (std::vector<uint8_t>{0x22, 0x24, 0x20}));
    const Bytes &r = module.frames[0];
    ASSERT_EQ(r.size(), 61u);
    EXPECT_EQ(Bytes(r.begin() + 7, r.begin() + 13), (Bytes{0x0C, 0, 0, 0, 0, 0x40}));
    EXPECT_EQ(Bytes(r.begin() + 15, r.begin() + 17), (Bytes{0x12, 0x34}));
    EXPECT_EQ(Bytes(r.begin() + 59, r.end()), (Bytes{0x01, 0xF4}));
    EXPECT_EQ(r[13 + 2 * 4], 0) << "relay 5 not pending";
    const Bytes &d = module.frames[1];
    ASSERT_EQ(d.size(), 43u);
    EXPECT_EQ(d[8], 0x02) << "output 5's mode in bits 0-1 of the second code byte";
    EXPECT_EQ(Bytes(d.begin() + 19, d.begin() + 21), (Bytes{0x01, 0x02}));
    EXPECT_EQ(io().Relay_Inching_Control_Flag | io().DO_Inching_Control_Flag, 0u) << "acknowledged";
}

TEST_F(BusIo, RequestsOutsideTheModuleChangeNothing) {
    const Bytes before = sram_at(kIo, 396);
    BUS_N4IO_Control_Relay(kIo, 24, 1);
    BUS_N4IO_Control_Relay(kIo, 0, 4);
    BUS_N4IO_Control_Do(kIo, 5, 1);
    BUS_N4IO_Control_Do(kIo, 0, 0);
    BUS_N4IO_Control_Relay(0, 0, 1);
    BUS_N4IO_Music_Close_Control(0);
    BUS_N4IO_Music_Close_Control(30000);
    EXPECT_EQ(sram_at(kIo, 396), before);
    BUS_N4IO_Music_Close_Control(29999);
    EXPECT_EQ(io().Music_Power_Off_Time, 29999u);
    EXPECT_TRUE(intact(kIo));
}

// A power-off never acknowledged is given up after its time plus 400 ms.
TEST_F(BusIo, AnUnacknowledgedMusicPowerOffIsDroppedAfterItsTime) {
    detected();
    module.refuse = true;
    BUS_N4IO_Music_Close_Control(2000);
    open_bus();
    ASSERT_TRUE(frames(1));
    const uint64_t first = wire->heard[0].t_start;
    ASSERT_TRUE(run_until([&] { return module.commands().back() != 0x28; }, 5 * kSec));
    const uint64_t last = wire->heard[wire->heard.size() - 2].t_start;
    EXPECT_GE(last - first, 2300 * kMs);
    EXPECT_LE(last - first, 2400 * kMs);
    EXPECT_EQ(io().Music_Power_Off_Enable_Flag, 0);
}

// The clock frame carries the server time as it runs on; the stored server
// time stays as it was.
TEST_F(BusIo, TheClockFrameCarriesTheRunningServerTime) {
    detected();
    DevActionGlobal.TimeSyncFlag = 0x01;
    Net_RTC_Data = {0x58, 0x59, 0x23, 0x03, 0x31, 0x12, 0x25};  // 2025-12-31 23:59:58
    g_time_info.Mcu_GetTime_tick = SysTick_1s;
    const S_RTC stored = Net_RTC_Data;
    open_bus();
    BUS_VRIO_Set_RTC_Time(kIo);
    ASSERT_TRUE(run_until([&] { return !module.frames.empty() && module.frames.back()[6] == 0x27; }, 1 * kSec));
    const Bytes a = module.frames.back();
    run_for(3 * kSec);
    BUS_VRIO_Set_RTC_Time(kIo);
    ASSERT_TRUE(run_until([&] { return module.frames.back()[6] == 0x27 && module.frames.back() != a; }, 1 * kSec));
    const Bytes b = module.frames.back();
    auto at = [](const Bytes &f) {
        using test_busio::unbcd;
        return test_busio::to_seconds({2000 + unbcd(f[7]), unbcd(f[8]), unbcd(f[9]), unbcd(f[10]), unbcd(f[11]),
                                       unbcd(f[12]), 0});
    };
    EXPECT_EQ(Bytes(a.begin() + 7, a.begin() + 12), (Bytes{0x25, 0x12, 0x31, 0x23, 0x59}));
    EXPECT_LE(a[12], 0x59);
    EXPECT_EQ(a[13], 0x03) << "a Wednesday";
    EXPECT_GE(at(b) - at(a), 3);
    EXPECT_LE(at(b) - at(a), 4);
    EXPECT_EQ(Bytes(b.begin() + 7, b.begin() + 10), (Bytes{0x26, 0x01, 0x01})) << "over the new year";
    EXPECT_EQ(memcmp(&Net_RTC_Data, &stored, sizeof stored), 0);
    EXPECT_EQ(DevActionGlobal.TimeSyncFlag, 0x01);
}

// ---- replies ----

// Bad replies are refused and leave the record as it was, but for the
// exchange history of those whose check byte holds.
TEST_F(BusIo, BadRepliesChangeNothingButTheHistory) {
    detected();
    change([](BUS_N4IO_INFO &i) {
        i.DevSendSN = 5;
        i.DevOffline = 1;
        i.DevOfflineLast = 1;
        i.DevSendCnt = 2;
        i.Send_Type = 0x21;
        i.Relay_Control[0] = 2;
        i.Relay_Control_Flag = 1;
        i.Last_Relay_Control_Flag = 1;
        i.comm_record.num = 3;
        i.comm_record.continue_fail_num = 2;
    });
    module.relay[0] = 1;
    struct Case {
        const char *name;
        std::function<void(Bytes &)> spoil;
        bool heard;  // counted in the exchange history
    };
    auto at = [](size_t i, uint8_t v) { return [=](Bytes &f) { f[i] = v, test_busio::reseal(f); }; };
    const Case cases[] = {
        {"41 bytes", [](Bytes &f) { f.resize(41), f[4] = 41, test_busio::reseal(f); }, false},
        {"LEN not the length", [](Bytes &f) { f[4] = static_cast<uint8_t>(f[4] - 1), test_busio::reseal(f); }, false},
        {"check byte", [](Bytes &f) { f[5] ^= 1; }, false},
        {"from another address", at(0, 0x02), true},
        {"another sequence", at(1, 6), true},
        {"another device type", at(2, 0x01), true},
        {"to another address", at(3, 0x01), true},
        {"another command", at(6, 0xA1), true},
        {"refused", at(7, 0xF0), true},
        {"too short for its status", [](Bytes &f) { f.resize(22), f[4] = 22, test_busio::reseal(f); }, true},
        {"no status at all", [](Bytes &f) { f.resize(8), f[4] = 8, test_busio::reseal(f); }, true},
    };
    for (const Case &c : cases) {
        Bytes f = reply(1);
        c.spoil(f);
        const Bytes before = sram_at(kIo, 396);
        const Bytes mirror = sram_at(N4IO_Mirror_Relay, 6);
        EXPECT_EQ(offer(f), 1) << c.name;
        BUS_N4IO_INFO i = io();
        EXPECT_EQ(i.comm_record.continue_fail_num, c.heard ? 0 : 2) << c.name;
        // All else as it was.
        BUS_N4IO_INFO was;
        memcpy(&was, before.data() + Dev_Privately, sizeof was);
        i.comm_record = was.comm_record;
        EXPECT_EQ(memcmp(&i, &was, sizeof i), 0) << c.name;
        EXPECT_EQ(sram_at(N4IO_Mirror_Relay, 6), mirror) << c.name;
        EXPECT_TRUE(intact(kIo)) << c.name;
        change([](BUS_N4IO_INFO &x) { x.comm_record.continue_fail_num = 2; });
    }
    EXPECT_TRUE(online_records().empty());
    EXPECT_TRUE(faults().empty());
    // The good one: online again, the relay acknowledged and mirrored.
    EXPECT_EQ(offer(reply(1)), 0);
    const BUS_N4IO_INFO i = io();
    EXPECT_EQ(i.DevOffline, 0);
    EXPECT_EQ(i.Relay_Control_Flag, 0u);
    EXPECT_EQ(sram()[N4IO_Mirror_Relay], 0x01);
    EXPECT_EQ(online_records(), (std::vector<Bytes>{{DEV_N4IO_Type, 0, 1}}));
    EXPECT_EQ(faults(), (std::vector<Bytes>{{DEV_N4IO_Type, 0, 0, 0, 1, 0}}));
}

// The first good reply fixes the variant by its length, applies none of its
// status and arms the whole input configuration.
TEST_F(BusIo, TheFirstReplyTellsTheVariantByItsLength) {
    struct Case {
        size_t len;
        uint8_t variant;
        uint16_t mask;
    };
    for (const Case &c : {Case{17, N4IO_Var_N4IO, 0x7F}, Case{18, N4IO_Var_N4IO, 0x7F}, Case{19, N4IO_Var_VRIO, 0x1FFF},
                          Case{32, N4IO_Var_VRIO, 0x1FFF}}) {
        DI_Init_flg = 0;
        change([](BUS_N4IO_INFO &i) {
            i.N4IO_Version = N4IO_Var_Unknown;
            i.DI_Control_Flag = 0;
            i.comm_version = 0;
        });
        module.relay[3] = 1;
        Bytes f = module.reply(io().DevSendSN, 0, 0);
        f.resize(c.len);
        f[4] = static_cast<uint8_t>(c.len);
        test_busio::reseal(f);
        EXPECT_EQ(offer(f), 0) << c.len;
        const BUS_N4IO_INFO i = io();
        EXPECT_EQ(i.N4IO_Version, c.variant) << c.len;
        EXPECT_EQ(i.DI_Control_Flag, c.mask) << c.len;
        EXPECT_EQ(i.HxIO_DI_Control_Flag, c.mask) << c.len;
        EXPECT_EQ(i.Relay_Level_Actual_Start, 0u) << "status not applied";
        EXPECT_EQ(i.comm_version, c.len >= 24 ? module.comm_version : 0) << c.len;
        EXPECT_EQ(DI_Init_flg, 1);
    }
    // Shorter than any status: not a reply to tell a variant from.
    DI_Init_flg = 0;
    Bytes f = test_busio::packet(1, io().DevSendSN, 0xF1, 0, 0xA0, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(offer(f), 1);
    EXPECT_EQ(DI_Init_flg, 0);
}

// The acknowledgement clears what the acknowledged frame carried; a relay
// asked for after that frame was built stays pending.
TEST_F(BusIo, AnAcknowledgementClearsExactlyTheBitsItsFrameCarried) {
    detected();
    module.silent = true;
    BUS_N4IO_Control_Relay(kIo, 2, 1);
    open_bus();
    ASSERT_TRUE(frames(1));
    BUS_N4IO_Control_Relay(kIo, 5, 1);
    module.relay[2] = 1;
    EXPECT_EQ(offer(reply(1)), 0);
    EXPECT_EQ(io().Relay_Control_Flag, 1u << 5);
    // A result that belongs to another command acknowledges nothing.
    change([](BUS_N4IO_INFO &i) { i.Last_Relay_Control_Flag = 1u << 5; });
    EXPECT_EQ(offer(module.reply(io().DevSendSN, 3, 0)), 0);
    EXPECT_EQ(io().Relay_Control_Flag, 1u << 5);
}

// Mirror and state words from each layout's own offsets.
TEST_F(BusIo, StatusIsReadFromEachLayoutsOffsets) {
    for (uint8_t v : {N4IO_Var_N4IO, N4IO_Var_VRIO}) {
        detected(v);
        change([](BUS_N4IO_INFO &i) {
            i.Send_Type = 0x20;
            i.DI_Start[0] = 0;
            i.DI_Perfect_State = 0;
            i.DO_Level_Perfect_Start = 0;
            i.Relay_Level_Perfect_Start = 0;
            i.DI_Reset_Tick = SysTick_1ms - 2000;
        });
        module.out = {0, 1, 0, 0, 1};
        module.relay = {};
        module.relay[0] = module.relay[9] = module.relay[19] = 1;
        module.level[0] = 1;
        module.input_levels = 0x0101;
        EXPECT_EQ(offer(reply(0)), 0) << int(v);
        const BUS_N4IO_INFO i = io();
        EXPECT_EQ(i.DO_Level_Actual_Start, 0x12) << int(v);
        EXPECT_EQ(i.DI_Level_Actual_Start, v == N4IO_Var_N4IO ? 0x01 : 0x0101) << int(v);
        EXPECT_EQ(i.Relay_Level_Actual_Start, 0x80201u) << int(v);
        EXPECT_EQ(i.DI_Start[0], 1) << int(v);
        EXPECT_EQ(sram_at(N4IO_Mirror_Relay, 6), (Bytes{0x01, 0x02, 0x08, 0x12, 0x01, 0x00})) << int(v);
        EXPECT_EQ(i.AC_period, v == N4IO_Var_VRIO ? module.ac_period : 0);
    }
}

// ---- inputs ----

// A key latches its code in every reply that carries one; a PIR or dry
// contact only a change of its level.
TEST_F(BusIo, KeysLatchEveryCodeLevelsOnlyTheirChanges) {
    detected();
    change([](BUS_N4IO_INFO &i) {
        i.DI_Type[0] = BUS_N4IO_DI_Key_Type | BUS_N4IO_DI_Level_LOW;
        i.DI_Type[1] = BUS_N4IO_DI_Pir_Type | BUS_N4IO_DI_Level_LOW;
        i.DI_Reset_Tick = SysTick_1ms - 2000;
    });
    module.kind[0] = 1;
    module.kind[1] = 2;
    module.level[1] = 1;
    for (int k = 0; k < 2; ++k) {
        module.press_key(0, 1);
        EXPECT_EQ(offer(reply(0)), 0);
        EXPECT_EQ(io().DI_Start[0], 1) << k;
        change([](BUS_N4IO_INFO &i) { i.DI_Start[0] = 0; });
    }
    change([](BUS_N4IO_INFO &i) { i.DI_Start[1] = 1; });
    const uint32_t perfect = io().DI_Perfect_State;
    EXPECT_EQ(offer(reply(0)), 0);
    EXPECT_EQ(io().DI_Perfect_State, perfect) << "the same level twice: no event";
}

// A module reporting other input kinds (it restarted) is configured again
// whole, its relays are set again, and its inputs are ignored for 1000 ms.
TEST_F(BusIo, AnotherKindReportedMeansFullReconfigurationAndASettleTime) {
    detected();
    BUS_N4IO_Control_Relay(kIo, 0, 1);
    BUS_N4IO_Control_Relay(kIo, 1, 3);
    open_bus();
    ASSERT_TRUE(frames(2));
    ASSERT_EQ(module.relay[0], 1);
    ASSERT_EQ(module.relay[1], 1);
    module.restart();
    module.level[2] = 1;
    const size_t from = module.frames.size();
    ASSERT_TRUE(frames(4, 3 * kSec));
    // A reply showing kind 0; the input configuration, whose reply tells
    // the variant again and so arms it again; the relay reset.
    EXPECT_EQ(sent_commands(from), (std::vector<uint8_t>{0x20, 0x25, 0x25, 0x21}));
    EXPECT_EQ(module.kind[12], 3) << "every input configured again";
    EXPECT_EQ(module.relay[0], 1) << "stored codes sent again";
    EXPECT_EQ(module.relay[1], 0) << "a toggle is not sent again: the relay is left as it is";
    const uint64_t configured = wire->heard[from + 2].t_end;
    // Inside the window the active input is not taken.
    ASSERT_TRUE(run_until([&] { return board.now() > configured + 900 * kMs; }, 2 * kSec));
    EXPECT_EQ(io().DI_Start[2], 0);
    EXPECT_EQ(io().DI_Init_flag, 0);
    ASSERT_TRUE(run_until([&] { return io().DI_Start[2] == 1; }, 500 * kMs));
    EXPECT_GT(board.now(), configured + 990 * kMs);
    EXPECT_EQ(io().DI_Init_flag, 1);
    EXPECT_EQ(DI_Init_flg, 1);
    EXPECT_TRUE(module.faults.empty());
}

// ---- online and offline ----

TEST_F(BusIo, AModuleThatStopsAnsweringGoesOfflineAtItsFourthFrameAndBackAtItsFirstReply) {
    detected();
    open_bus();
    ASSERT_TRUE(frames(2));
    module.silent = true;
    const size_t from = module.frames.size();
    ASSERT_TRUE(frames(3));
    EXPECT_TRUE(online_records().empty());
    EXPECT_EQ(io().DevOffline, 0);
    ASSERT_TRUE(frames(1));
    EXPECT_EQ(io().DevOffline, 1);
    EXPECT_EQ(Get_BUS_N4IO_Online_Status(kIo), 2);
    EXPECT_EQ(online_records(), (std::vector<Bytes>{{DEV_N4IO_Type, 0, 2}}));
    EXPECT_EQ(faults(), (std::vector<Bytes>{{DEV_N4IO_Type, 0, 0, 0, 1, 1}}));
    // Repeats keep their number and carry the repeat bit.
    EXPECT_EQ(module.frames[from + 1][1], module.frames[from][1] | 0x40);
    ASSERT_TRUE(frames(8, 4 * kSec));
    EXPECT_EQ(online_records().size(), 1u);
    EXPECT_EQ(faults().size(), 1u);
    // A relay asked for meanwhile goes out once it answers.
    BUS_N4IO_Control_Relay(kIo, 7, 1);
    module.silent = false;
    ASSERT_TRUE(run_until([&] { return module.relay[7] == 1; }, 2 * kSec));
    run_for(100 * kMs);
    EXPECT_EQ(Get_BUS_N4IO_Online_Status(kIo), 1);
    EXPECT_EQ(online_records(), (std::vector<Bytes>{{DEV_N4IO_Type, 0, 2}, {DEV_N4IO_Type, 0, 1}}));
    EXPECT_EQ(faults(), (std::vector<Bytes>{{DEV_N4IO_Type, 0, 0, 0, 1, 1}, {DEV_N4IO_Type, 0, 0, 0, 1, 0}}));
    EXPECT_TRUE(module.faults.empty()) << module.faults[0];
    // Each send is an exchange of the history; the answered ones are marked.
    const ZUK_COMM_RECORD_G h = io().comm_record;
    EXPECT_EQ(h.num, module.frames.size());
    EXPECT_EQ(h.continue_fail_num, 0);
}

// ---- clock ----

TEST_F(BusIo, ClockValidity) {
    struct Case {
        Bytes d;
        uint8_t valid;
    };
    for (const Case &c : {Case{{0x24, 0x01, 0x01, 0x00, 0x00, 0x00, 0}, 0}, Case{{0x50, 0x12, 0x31, 0x23, 0x59, 0x59, 6}, 0},
                          Case{{0x51, 0x01, 0x01, 0, 0, 0, 0}, 1}, Case{{0x23, 0x01, 0x01, 0, 0, 0, 0}, 1},
                          Case{{0x2A, 0x01, 0x01, 0, 0, 0, 0}, 1}, Case{{0x25, 0x13, 0x01, 0, 0, 0, 0}, 1},
                          Case{{0x25, 0x00, 0x01, 0, 0, 0, 0}, 1}, Case{{0x25, 0x01, 0x32, 0, 0, 0, 0}, 1},
                          Case{{0x25, 0x01, 0x01, 0x24, 0, 0, 0}, 1}, Case{{0x25, 0x01, 0x01, 0, 0x60, 0, 0}, 1},
                          Case{{0x25, 0x01, 0x01, 0, 0, 0x5A, 0}, 1}, Case{{0x25, 0x01, 0x01, 0, 0, 0, 7}, 1}})
        EXPECT_EQ(ZUK_VRIO_RTC_TimeValid(c.d.data()), c.valid) << int(c.d[0]) << "-" << int(c.d[1]);
    Dbg_Switch = 1u << DBG_BIT_DEVICE_STATUS;
    debug_on(Dbg_Switch);
    const uint8_t y51[7] = {0x51, 1, 1, 0, 0, 0, 0};
    ZUK_VRIO_RTC_TimeValid(y51);
    EXPECT_NE(debug_text().find("N4IO year error:51"), std::string::npos);
}

// The module's clock is the unit's time while it runs; an invalid one is
// replaced by the unit's own; one standing still for 200 replies, or ten
// replies without a clock, give the time back to the server clock.
TEST_F(BusIo, TheModulesClockIsTheTimeSourceWhileItIsGood) {
    detected();
    g_time_info.time_select = 1;
    module.set_clock({2025, 3, 4, 5, 6, 7, 2}, 0);
    EXPECT_EQ(offer(reply(0)), 0);
    EXPECT_EQ(g_time_info.time_select, RTC_SELECT_MCU);
    const S_RTC want = {0x07, 0x06, 0x05, 0x02, 0x04, 0x03, 0x25};
    EXPECT_EQ(memcmp(&MCU_RTC_Data, &want, sizeof want), 0);
    EXPECT_EQ(memcmp(&RTC_Raw_Data, &want, sizeof want), 0);
    // Standing still.
    module.clock_mode = BusIoModule::Clock::Frozen;
    for (int k = 0; k < 200; ++k) ASSERT_EQ(offer(reply(0)), 0);
    EXPECT_EQ(g_time_info.time_select, RTC_SELECT_MCU);
    EXPECT_EQ(rtc_err, 200);
    EXPECT_EQ(offer(reply(0)), 0);
    EXPECT_EQ(g_time_info.time_select, 1);
    // Running again, then without a clock.
    module.clock_mode = BusIoModule::Clock::Running;
    module.set_clock({2025, 3, 4, 5, 6, 9, 2}, 0);
    EXPECT_EQ(offer(reply(0)), 0);
    EXPECT_EQ(g_time_info.time_select, RTC_SELECT_MCU);
    EXPECT_EQ(rtc_err, 0);
    // Counted from the reply of the last good clock.
    module.reply_len13 = 24;
    for (int k = 0; k < 8; ++k) ASSERT_EQ(offer(reply(0)), 0);
    EXPECT_EQ(g_time_info.time_select, RTC_SELECT_MCU);
    EXPECT_EQ(offer(reply(0)), 0);
    EXPECT_EQ(g_time_info.time_select, 1);
    EXPECT_EQ(io().AC_period, 0xFF) << "shorter than 32 bytes";
    // An invalid clock: the unit sends its own on the next free turn.
    module.reply_len13 = 32;
    module.clock_mode = BusIoModule::Clock::Invalid;
    EXPECT_EQ(offer(reply(0)), 0);
    EXPECT_EQ(io().rtc_set_flag, 1);
    EXPECT_EQ(MCU_RTC_Data.second, 0x09) << "the last good one kept";
}

// ---- input configuration from the logic file ----

TEST_F(BusIo, InputConfigurationFromTheLogicFile) {
    struct Case {
        Bytes in;  // kind, level, debounce, spare
        uint8_t type, debounce;
    };
    const Case cases[] = {
        {{2, 1, 7, 0}, 0x22, 7}, {{1, 2, 5, 0}, 0x11, 5}, {{3, 1, 9, 0}, 0x23, 9},
        {{4, 1, 7, 0}, 0x13, 2}, {{2, 0, 7, 0}, 0x13, 2}, {{0, 3, 7, 0}, 0x13, 2},
    };
    Bytes data(LogicFile_DeviceInfo_InputSet, 0);
    for (const Case &c : cases) data.insert(data.end(), c.in.begin(), c.in.end());
    // Two inputs more than the frame holds: they take the default, nothing past the frame.
    data.resize(data.size() + 8, 0x21);
    LOGICFILE_DEVICE_INFO e = entry(Dev_Host_LVinput, 4, Host_Port, 1, 8, 0);
    change([](BUS_N4IO_INFO &i) { i.DI_Type[6] = 0x55, i.DI_Type[7] = 0x55, i.DI_Type[8] = 0x55; });
    ZUK_BUS_VRIO_DI_For_Logic_Init(&e, data.data(), static_cast<uint16_t>(data.size() - 8));
    const BUS_N4IO_INFO i = io();
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(i.DI_Type[k], cases[k].type) << k;
        EXPECT_EQ(i.DI_Detection_Time[k], cases[k].debounce) << k;
    }
    EXPECT_EQ(i.DI_Type[6], 0x13);
    EXPECT_EQ(i.DI_Type[7], 0x13);
    EXPECT_EQ(i.DI_Type[8], 0x55) << "beyond the count: untouched";
    EXPECT_TRUE(intact(kIo));
    // The low-voltage input device behind the IO record, linked to it.
    const uint32_t lv = u32(SRAM_NORMAL_Device_List_Addr) - SRAM_Device_List_Size;
    EXPECT_EQ(sram()[lv], Dev_Host_LVinput);
    EXPECT_EQ(sram()[lv + 1], 4);
    NOR_LVINPUT_INFO in;
    memcpy(&in, sram() + lv + Dev_Privately, sizeof in);
    EXPECT_EQ(in.DevN4IOAddr, kIo);
    EXPECT_EQ(in.LVinputValidNum, 8);
}

// ---- relay back-end of the high-voltage outputs ----

class N4Relay : public BusIo {
protected:
    uint32_t hv_rec = 0;
    void create(uint16_t loops) {
        LOGICFILE_DEVICE_INFO h = entry(Dev_Host_HVout, 0, Bus_port, 1, 0, loops);
        ZUK_Nor_Dev_HVout_For_Logic_Init(&h, nullptr, 0);
        hv_rec = kIo + SRAM_Device_List_Size;
        NOR_HVOUT_INFO i = hv();
        i.DevN4IOAddr = kIo;
        HVout_Info_Write(hv_rec, i);
    }
    NOR_HVOUT_INFO hv() {
        NOR_HVOUT_INFO i;
        memcpy(&i, sram() + hv_rec + Dev_Privately, sizeof i);
        return i;
    }
};

TEST_F(N4Relay, ChangedLoopsBecomeRelayCodesOfTheModule) {
    create(24);
    EXPECT_EQ(QEM_N4RELAYCycleCtrl(hv_rec), 0);
    EXPECT_EQ(io().Relay_Control_Flag, 0u) << "nothing changed";
    QEM_HVout_Control_State(0, 0, hv_rec, 0, HVOUT_CMD_ON);
    QEM_HVout_Control_State(0, 0, hv_rec, 23, HVOUT_CMD_ON);
    EXPECT_EQ(QEM_N4RELAYCycleCtrl(hv_rec), 0);
    EXPECT_EQ(io().Relay_Control[0], 2);
    EXPECT_EQ(io().Relay_Control[23], 2);
    EXPECT_EQ(io().Relay_Control_Flag, 0x800001u);
    EXPECT_EQ(hv().DevChangeFlag, 0u);
    QEM_HVout_Control_State(0, 0, hv_rec, 0, HVOUT_CMD_OFF);
    QEM_N4RELAYCycleCtrl(hv_rec);
    EXPECT_EQ(io().Relay_Control[0], 1);
    EXPECT_TRUE(intact(kIo));
    EXPECT_TRUE(intact(hv_rec));
    EXPECT_EQ(QEM_Rs485_N4RELAY_Check(hv_rec, kScratch, 5), 1);
}

// The thirteen-input module reports relays 1 and 3 on: after its inputs
// settled, loops 0 and 2 read on and nothing is sent for them.
TEST_F(N4Relay, TheFirstSyncTakesTheModulesRelays) {
    create(4);
    change([](BUS_N4IO_INFO &i) {
        i.Relay_Level_Actual_Start = 0x5;
        i.DI_Init_flag = 1;
    });
    QEM_N4RELAYCycleCtrl(hv_rec);
    EXPECT_EQ(HVout_Loop_State(hv_rec, 0), 1);
    EXPECT_EQ(HVout_Loop_State(hv_rec, 1), 2);
    EXPECT_EQ(HVout_Loop_State(hv_rec, 2), 1);
    EXPECT_EQ(io().Relay_Control_Flag, 0u);
    EXPECT_EQ(hv().init_flag, 1);
}

TEST_F(N4Relay, WithoutAModuleRecordNothingHappens) {
    create(4);
    NOR_HVOUT_INFO i = hv();
    i.DevN4IOAddr = 0;
    HVout_Info_Write(hv_rec, i);
    QEM_HVout_Control_State(0, 0, hv_rec, 1, HVOUT_CMD_ON);
    const Bytes before = sram_at(hv_rec, 200);
    EXPECT_EQ(QEM_N4RELAYCycleCtrl(hv_rec), 0);
    EXPECT_EQ(sram_at(hv_rec, 200), before);
    EXPECT_EQ(io().Relay_Control_Flag, 0u);
}

// ---- low-voltage inputs and outputs ----

class LowVoltage : public BusIo {
protected:
    uint32_t lv_in = 0, lv_out = 0;
    void create() {
        Bytes data(LogicFile_DeviceInfo_InputSet, 0);
        for (Bytes in : {Bytes{1, 2, 2, 0}, Bytes{2, 2, 2, 0}, Bytes{3, 2, 2, 0}})
            data.insert(data.end(), in.begin(), in.end());
        LOGICFILE_DEVICE_INFO e = entry(Dev_Host_LVinput, 1, Host_Port, 1, 3, 0);
        ZUK_BUS_VRIO_DI_For_Logic_Init(&e, data.data(), static_cast<uint16_t>(data.size()));
        ZUK_Nor_Dev_LVoutput_Init(1);
        NorDevInfoGlobal.NorDeviceNum = 2;
        lv_in = kIo + SRAM_Device_List_Size;
        lv_out = lv_in + SRAM_Device_List_Size;
        ASSERT_EQ(sram()[lv_out], Dev_Host_LVoutput);
    }
    NOR_LVINPUT_INFO in() {
        NOR_LVINPUT_INFO i;
        memcpy(&i, sram() + lv_in + Dev_Privately, sizeof i);
        return i;
    }
    // The module's latched state of an input, as the driver leaves it.
    void latch(uint8_t k, uint8_t s) {
        change([=](BUS_N4IO_INFO &i) { i.DI_Start[k] = s; });
    }
    void tick() {
        Dev_LVinput_Dis(lv_in);
        Dev_LVoutput_Dis(lv_out);
    }
    bool take(uint16_t loop, uint16_t event) { return Dev_LVinput_InType_Get(lv_in, loop, event) == 1; }
};

// A dry contact held for five seconds: press, a hold about 2 s later and
// another about 2 s after the first was taken, then the release. The first
// pass only took the levels as they were.
TEST_F(LowVoltage, ADryContactPressesHoldsAndReleases) {
    create();
    change([](BUS_N4IO_INFO &i) { i.DI_Init_flag = 1, i.DI_Start[1] = 1, i.DI_LastStart[1] = 0; });
    tick();
    EXPECT_EQ(in().Dev_Init_Flag, 1);
    EXPECT_EQ(in().DevReadBuf[1], 0) << "already active at start: no event";
    latch(1, 0);
    tick();
    EXPECT_TRUE(take(1, LVINPUT_Release)) << "a PIR input releases";
    latch(2, 1);
    tick();
    EXPECT_TRUE(take(2, LVINPUT_Press));
    EXPECT_EQ(DevActionGlobal.InputType, Dev_Host_LVinput);
    EXPECT_EQ(DevActionGlobal.InputLoop, 2);
    std::vector<uint32_t> holds;
    const uint32_t pressed = SysTick_1s;
    while (SysTick_1s - pressed < 5) {
        board.advance(100 * kMs);
        tick();
        if (take(2, LVINPUT_Hold)) holds.push_back(SysTick_1s - pressed);
    }
    EXPECT_EQ(holds, (std::vector<uint32_t>{2, 4}));
    latch(2, 0);
    tick();
    EXPECT_TRUE(take(2, LVINPUT_Release));
    EXPECT_EQ(DevActionGlobal.InputType, 255);
    // A PIR input held as long raises no hold.
    latch(1, 1);
    tick();
    EXPECT_TRUE(take(1, LVINPUT_Press));
    board.advance(3 * kSec);
    tick();
    EXPECT_FALSE(take(1, LVINPUT_Hold));
    EXPECT_TRUE(intact(lv_in));
    EXPECT_TRUE(intact(kIo));
}

TEST_F(LowVoltage, AKeyCodeIsTakenOnce) {
    create();
    latch(0, 2);
    tick();
    EXPECT_EQ(io().DI_Start[0], 0) << "taken from the module's record";
    EXPECT_EQ(DevActionGlobal.InputType, Dev_Host_LVinput);
    EXPECT_FALSE(take(0, 1));
    EXPECT_TRUE(take(0, 2));
    EXPECT_FALSE(take(0, 2));
    latch(0, 3);
    tick();
    EXPECT_EQ(DevActionGlobal.InputType, 255);
    EXPECT_EQ(DevActionGlobal.InputAddr, 0);
    EXPECT_FALSE(take(3, 0)) << "beyond the device's inputs";
}

// Targets of loops 0..4 become the module's output codes; loops beyond the
// module's five outputs stay targets and write nothing into its record.
TEST_F(LowVoltage, OutputTargetsReachTheModulesFiveOutputsOnly) {
    create();
    QEM_LVoutput_Control_State(0, 0, lv_out, 1, 0x0401);
    QEM_LVoutput_Control_State(0, 0, lv_out, 4, 1);
    for (uint16_t l = 5; l < 20; ++l) QEM_LVoutput_Control_State(0, 0, lv_out, l, 1);
    // Behind the five output codes: the output and relay fields up to the relay modes.
    const uint32_t behind = kIo + Dev_Privately + offsetof(BUS_N4IO_INFO, Last_DO_Level_Start);
    const Bytes before = sram_at(behind, 26);
    tick();
    const BUS_N4IO_INFO i = io();
    EXPECT_EQ(i.DO_Control[1], 2);
    EXPECT_EQ(i.DO_Control[4], 2);
    EXPECT_EQ(i.DO_Control_Flag, 0x12);
    EXPECT_EQ(sram_at(behind, 26), before);
    EXPECT_EQ(LVoutput_Loop_State(lv_out, 7), 1);
    QEM_LVoutput_Control_State(0, 0, lv_out, 1, 4);
    EXPECT_EQ(LVoutput_Loop_State(lv_out, 1), 2) << "toggled off";
    QEM_LVoutput_Control_State(0, 0, lv_out, 20, 1);
    EXPECT_EQ(LVoutput_Loop_State(lv_out, 20), 0);
    tick();
    EXPECT_EQ(io().DO_Control[1], 1);
    EXPECT_TRUE(intact(kIo));
    EXPECT_TRUE(intact(lv_out));
}

// Passes with nothing to do read neither record again until one of them is
// written: the module's first status, a latched key, a staged target.
TEST_F(LowVoltage, IdlePassesReadNothingUntilTheirOrTheModulesRecordIsWritten) {
    create();
    tick();
    const uint64_t before = board.control().bus_stats.sram_bytes;
    tick();
    tick();
    EXPECT_EQ(board.control().bus_stats.sram_bytes, before) << "idle before the module's first status";
    change([](BUS_N4IO_INFO &i) { i.DI_Init_flag = 1, i.DO_Level_Actual_Start = 0x01; });
    tick();
    EXPECT_EQ(in().Dev_Init_Flag, 1);
    EXPECT_EQ(LVoutput_Loop_State(lv_out, 0), 1) << "the first sync, after idle passes";
    tick();
    const uint64_t idle = board.control().bus_stats.sram_bytes;
    tick();
    EXPECT_EQ(board.control().bus_stats.sram_bytes, idle);
    latch(0, 2);
    tick();
    EXPECT_TRUE(take(0, 2));
    QEM_LVoutput_Control_State(0, 0, lv_out, 3, 1);
    tick();
    EXPECT_EQ(io().DO_Control[3], 2);
    EXPECT_TRUE(intact(kIo));
    EXPECT_TRUE(intact(lv_out));
}

TEST_F(LowVoltage, TheFirstSyncTakesTheModulesOutputs) {
    create();
    change([](BUS_N4IO_INFO &i) { i.DI_Init_flag = 1, i.DO_Level_Actual_Start = 0x05; });
    tick();
    EXPECT_EQ(LVoutput_Loop_State(lv_out, 0), 1);
    EXPECT_EQ(LVoutput_Loop_State(lv_out, 1), 2);
    EXPECT_EQ(LVoutput_Loop_State(lv_out, 2), 1);
    EXPECT_EQ(io().DO_Control_Flag, 0);
}

}  // namespace
