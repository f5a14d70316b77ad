// The bus music module on a LocalBoard: its record created from a logic-file
// entry, served by the bus engine on UART3 with the test's own music module
// on the wire, or its callbacks called one at a time.
#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <vector>

#include "Drive/Logging/logging.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/bus_music.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/log_records.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/wire_peer.h"
#include "tests/support/bus_music_peer.h"

namespace {

using board::kMs;
using test_music::Bytes;

constexpr uint32_t kRec = SRAM_Device_List_Start_Addr;
constexpr uint32_t kScratch = 0x700000;  // a received frame, as a ring slot would hold it
constexpr uint32_t kInfo = kRec + Dev_Privately;

class BusMusic : public test_module::BoardTest {
protected:
    test_music::MusicModule peer;
    std::optional<test_wire::LocalWirePeer> wire;
    uint32_t log_from = 0;

    void SetUp() override {
        Dbg_Switch = 0;
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        start_time_base();
        start_sram();
        start_flash();
        BUS485_Info = {};
        set_cell(SRAM_DevFault_Write_Addr, SRAM_DevFault_Ring_Start);
        set_cell(SRAM_DevFault_Read_Addr, SRAM_DevFault_Ring_Start);
        set_cell(SRAM_DevFault_Sent_Addr, SRAM_DevFault_Ring_Start);
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr})
            set_cell(c, SRAM_Device_List_Start_Addr);
        log_from = Get_Log_Current_Address();
    }
    void TearDown() override { Dbg_Switch = 0; }

    // The record from a file entry at address 7, protocol 1.
    void create(uint8_t version = 1) {
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = 21;
        e.addr = 7;
        e.port = Bus_port;
        e.baud = 9600;
        e.version = version;
        e.retry = 1;
        e.writ_time = 500;
        ZUK_BUS_N4MUSIC_For_Logic_Init(&e, nullptr, 0);
        USART_INIT(3, 115200);
        ASSERT_EQ(BUS485_Info.device_num, 1);
        ASSERT_EQ(u32(SRAM_BUS_Device_List_Addr), kRec + SRAM_Device_List_Size);
    }
    // ... and the engine and UART3 as the start-up opens them, the peer on the wire.
    void start() {
        create();
        ZUK_Bus_Port_Setup(1);
        wire.emplace(board, 3, 115200);
        wire->complete = [](const Bytes &b) { return test_music::MusicModule::complete(b); };
        wire->answer = [this](const test_wire::Frame &f) { return peer.on_frame(f.bytes); };
    }
    // Started, with the start-up commands done and answered.
    void settle() {
        start();
        ASSERT_TRUE(run_until([&] { return peer.count(0x20) >= 1; }, 1000 * kMs));
        run_for(15 * kMs);
    }
    static void pass() {
        UART3_RECEIVE();
        ZUK_BUS485Port_ModeTask();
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
    // The next frame other than a status query the peer gets, within limit.
    std::optional<Bytes> next_command(uint64_t limit = 300 * kMs) {
        const size_t from = peer.frames.size();
        auto other = [&] {
            for (size_t i = from; i < peer.frames.size(); ++i)
                if (peer.frames[i][7] != 0x20) return true;
            return false;
        };
        if (!run_until(other, limit)) return std::nullopt;
        for (size_t i = from; i < peer.frames.size(); ++i)
            if (peer.frames[i][7] != 0x20) return peer.frames[i];
        return std::nullopt;
    }

    BUS_N4MUSIC_INFO info() {
        BUS_N4MUSIC_INFO i;
        memcpy(&i, sram() + kInfo, sizeof i);
        return i;
    }
    void put(const BUS_N4MUSIC_INFO &i) {
        memcpy(sram() + kInfo, &i, sizeof i);
        poked(kInfo, sizeof i);
        reseal(kRec);
    }
    uint8_t offer(const Bytes &f) {
        memcpy(sram() + kScratch, f.data(), f.size());
        poked(kScratch, static_cast<uint32_t>(f.size()));
        return ZUK_BUS_N4MUSIC_Data_Processing(kRec, kScratch, static_cast<uint16_t>(f.size()));
    }
    // One send turn called directly: the frame it put on UART3.
    Bytes turn() {
        board.clear_events();
        EXPECT_EQ(ZUK_BUS_N4MUSIC_Cycle_Call(kRec), 1);
        const std::vector<uint8_t> b = take_sent_on(3);
        return Bytes(b.begin(), b.end());
    }
    std::vector<Bytes> faults() {
        std::vector<Bytes> out;
        for (uint32_t a = SRAM_DevFault_Ring_Start; a < u32(SRAM_DevFault_Write_Addr); a += 6)
            out.emplace_back(sram() + a, sram() + a + 6);
        return out;
    }
    std::vector<Bytes> online_records() { return test_log::payloads(sram(), log_from, LOG_TYPE_DEVICE_ONLINE); }
};

Bytes para(const Bytes &f) { return Bytes(f.begin() + 8, f.end()); }

// ---- the test's own codec ----

TEST(MusicPeerCodec, HandWorkedFrames) {
    // Status query, sequence 1: the other bytes sum to 0x2B, so the check is 0xD4.
    EXPECT_EQ(test_music::request(0x01, 0x20), (Bytes{0x00, 0x01, 0x01, 0x01, 0x08, 0x00, 0xD4, 0x20}));
    // Loop-mode reply 2, sequence 3: the other bytes sum to 0x12B.
    EXPECT_EQ(test_music::reply(3, 0x3A, 0xE0, {0x02}), (Bytes{0x01, 0x03, 0x01, 0x00, 0x0A, 0x00, 0xD4, 0x3A, 0xE0, 0x02}));
}

// ---- creation and start-up ----

TEST_F(BusMusic, TheRecordIsCreatedAtAddressOneWithItsStartValues) {
    create(6);
    Device_Public_Information_G h;
    memcpy(&h, sram() + kRec, sizeof h);
    EXPECT_EQ(h.type, DEV_RS485_MUSIC);
    EXPECT_EQ(h.addr, 1) << "whatever the file gives";
    EXPECT_EQ(h.port, Bus_port);
    EXPECT_EQ(h.baud, 115200u);
    EXPECT_EQ(h.retry_num, 4);
    EXPECT_EQ(h.wait_time, 32);
    EXPECT_EQ(h.Protocol, 6);
    EXPECT_EQ(h.data_len, Dev_Privately + sizeof(BUS_N4MUSIC_INFO));
    EXPECT_EQ(h.polling_cf, uint32_t{DEV_CB_ZUK_BUS_N4MUSIC_Cycle_Call});
    EXPECT_EQ(h.processing_cf, uint32_t{DEV_CB_ZUK_BUS_N4MUSIC_Data_Processing});
    const Struct_Dev_Fun_Info f = h.DevFunInfo;
    EXPECT_EQ(f.Dev_Output_Ctrl, uint32_t{DEV_CB_Logic_Music_Ctrl});
    EXPECT_EQ(f.Dev_Output_Loop_State_Get, uint32_t{DEV_CB_Dev_Music_Loop_State});
    EXPECT_EQ(f.Dev_Data_Process + f.Dev_Input_Type_Get + f.Dev_Output_Group_Ctrl + f.Dev_Output_Loop_Group_State_Get_ptr,
              0u);
    EXPECT_TRUE(intact(kRec));
    const BUS_N4MUSIC_INFO i = info();
    EXPECT_EQ(i.control_flag, 0x107u);
    EXPECT_EQ(i.adjust_volume_type, 0x12);
    EXPECT_EQ(i.default_volume, 25);
    EXPECT_EQ(i.playback_mode, 2);
    EXPECT_EQ(i.set_global_volume, 60);
    EXPECT_EQ(i.helpsleep_volume, 9);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(i.BackMusicState[k].CtrlVoice, 3) << k;
    EXPECT_EQ(Get_BUS_N4MUSIC_Online_Status(kRec), 1);
    EXPECT_EQ(Get_BUS_N4MUSIC_Online_Status(0), 2);
}

// Default volume, volumes, loop mode, the loop-mode query the loop-mode
// acknowledgement arms, the version; then the status on every free turn.
TEST_F(BusMusic, ANewModuleGetsItsSettingsLowestBitFirstThenStatusQueries) {
    start();
    ASSERT_TRUE(run_until([&] { return peer.count(0x20) >= 3; }, 1000 * kMs));
    run_for(15 * kMs);  // the last reply taken
    EXPECT_EQ(peer.commands_since(0), (std::vector<uint8_t>{0x21, 0x23, 0x29, 0x2A, 0x2C, 0x20, 0x20, 0x20}));
    EXPECT_TRUE(peer.faults.empty()) << peer.faults[0];
    // All 12 bytes of the default volume go out.
    EXPECT_EQ(para(peer.frames[0]), (Bytes{25, 30, 0, 0}));
    // Global volume and the four channel volumes.
    EXPECT_EQ(para(peer.frames[1]), (Bytes{1, 0x12, 0, 60, 0, 0, 0, 9, 9, 9, 0}));
    EXPECT_EQ(para(peer.frames[2]), (Bytes{1, 2}));
    const BUS_N4MUSIC_INFO i = info();
    EXPECT_EQ(i.control_flag, 0u);
    EXPECT_EQ(i.adjust_volume_type, 0);
    EXPECT_EQ(i.dev_versions, 0x12);
    EXPECT_EQ(i.playback_mode, 2) << "as the module reported it";
    EXPECT_EQ(peer.player.default_volume, 25);
    EXPECT_EQ(peer.player.global, 60);
    EXPECT_EQ(peer.player.music, 9);
    EXPECT_EQ(i.DevSendCnt, 0);
    EXPECT_TRUE(intact(kRec));
}

// ---- status ----

TEST_F(BusMusic, TheStatusReplyIsStoredAndMirroredOnlyWhenItChanges) {
    settle();
    peer.player.status = 0;
    peer.player.dir = 1;
    peer.player.track = 0x0123;
    peer.player.volume = 21;
    peer.player.mute = true;  // volume byte 0x95
    peer.player.music = 12;
    const size_t n = peer.count(0x20);
    ASSERT_TRUE(run_until([&] { return peer.count(0x20) >= n + 2; }, 300 * kMs));
    BUS_N4MUSIC_INFO i = info();
    EXPECT_EQ(i.now_playback_status, 0);
    EXPECT_EQ(i.now_playback_volume, 21);
    EXPECT_EQ(i.now_mute_status, 1);
    EXPECT_EQ(i.now_playback_dir, 1);
    EXPECT_EQ(i.now_playback_idx, 0x0123);
    EXPECT_EQ(i.now_music_volume, 12);
    EXPECT_EQ(sram_at(SRAM_IOState_Music_Status, 4), (Bytes{0, 21, 0x23, 0x01}));
    EXPECT_EQ(Dev_Music_Loop_State(kRec, 0), 1);
    // The same status again writes nothing.
    sram()[SRAM_IOState_Music_Volume] = 0xEE;
    poked(SRAM_IOState_Music_Volume, 1);
    const size_t m = peer.count(0x20);
    ASSERT_TRUE(run_until([&] { return peer.count(0x20) >= m + 2; }, 300 * kMs));
    EXPECT_EQ(sram()[SRAM_IOState_Music_Volume], 0xEE);
    peer.player.status = 1;
    ASSERT_TRUE(run_until([&] { return sram()[SRAM_IOState_Music_Status] == 1; }, 300 * kMs));
    EXPECT_EQ(Dev_Music_Loop_State(kRec, 0), 2);
    peer.player.status = 2;
    ASSERT_TRUE(run_until([&] { return sram()[SRAM_IOState_Music_Status] == 2; }, 300 * kMs));
    EXPECT_EQ(Dev_Music_Loop_State(kRec, 0), 0);
    EXPECT_TRUE(peer.faults.empty()) << peer.faults[0];
}

// After a baud change the engine's wake-up turn is a status query, whatever is pending.
TEST_F(BusMusic, TheWakeUpTurnAfterABaudChangeIsAStatusQuery) {
    create();
    BUS485_Info.BUS_Start = Baud_Wait;
    const Bytes f = turn();
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[7], 0x20);
    EXPECT_EQ(info().control_flag, 0x107u);
    EXPECT_EQ(info().DevSendCnt, 0) << "the wake-up is not counted";
    EXPECT_EQ(info().comm_record.num, 0);
    BUS485_Info.BUS_Start = B_Send;
    EXPECT_EQ(turn()[7], 0x21);
}

// ---- output words ----

struct WordCase {
    const char *what;
    uint16_t word;
    uint8_t music_level, tone_level;  // before
    uint8_t status;                   // reported before
    uint8_t cmd;                      // of the frame sent next
    Bytes frame;                      // its parameters; empty for a status query
};

// Each from a record with nothing pending; the frame its next turn sends.
TEST_F(BusMusic, EachOutputWordStagesItsCommand) {
    const WordCase cases[] = {
        {"play", 0x0010, 3, 3, 2, 0x22, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"stop halts", 0x0020, 3, 3, 0, 0x22, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"previous", 0x0030, 3, 3, 0, 0x22, {1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"next", 0x0040, 3, 3, 0, 0x22, {1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"prompt 6 at once", 0x0613, 3, 3, 0, 0x22, {1, 8, 1, 6, 0, 0, 0, 0, 0, 0, 0}},
        {"prompt 7 once", 0x0714, 3, 3, 0, 0x22, {1, 7, 1, 7, 0, 0, 0, 0, 0, 0, 0}},
        {"prompt 166 once", 0xA613, 3, 3, 0, 0x22, {1, 7, 1, 166, 0, 0, 0, 0, 0, 0, 0}},
        {"prompt 169 at once", 0xA913, 3, 3, 0, 0x22, {1, 8, 1, 169, 0, 0, 0, 0, 0, 0, 0}},
        {"help to sleep", 0x0023, 3, 3, 2, 0x22, {1, 0, 2, 1, 10, 2, 0, 0x58, 0x02, 9, 0}},
        {"help to sleep 3", 0x0073, 3, 3, 2, 0x22, {1, 0, 7, 1, 10, 2, 0, 0x58, 0x02, 9, 0}},
        {"doorbell while stopped", 0x0033, 3, 3, 2, 0x22, {1, 7, 3, 5, 9, 0, 0, 0, 0, 0, 0}},
        {"doorbell while playing", 0x0033, 3, 3, 0, 0x22, {1, 8, 3, 5, 9, 0, 0, 0, 0, 0, 0}},
        {"greeting 5", 0x0544, 3, 3, 0, 0x22, {1, 7, 4, 5, 0, 0, 0, 0, 0, 0, 0}},
        {"music level 5", 0x0570, 3, 3, 0, 0x23, {1, 0x10, 0, 0, 0, 0, 0, 15, 9, 9, 0}},
        {"music level 0", 0x0070, 3, 3, 0, 0x23, {1, 0x10, 0, 0, 0, 0, 0, 0, 9, 9, 0}},
        {"music level 11 is ignored", 0x0B70, 3, 3, 0, 0x20, {}},
        {"the same level sends nothing", 0x0370, 3, 3, 0, 0x20, {}},
        {"prompt level 9", 0x0980, 3, 3, 0, 0x23, {1, 0x10, 0, 0, 0, 0, 0, 9, 27, 9, 0}},
        {"doorbell level 2", 0x0290, 3, 3, 0, 0x23, {1, 0x10, 0, 0, 0, 0, 0, 9, 9, 6, 0}},
        {"global 70 percent", 0x07A0, 3, 3, 0, 0x23, {1, 0x02, 0, 70, 0, 0, 0, 0, 0, 0, 0}},
        {"global 11 is ignored", 0x0BA0, 3, 3, 0, 0x20, {}},
        {"up", 0x0050, 3, 3, 0, 0x23, {1, 0x10, 0, 0, 0, 0, 0, 12, 12, 9, 0}},
        {"up from 10 and 9 raises the prompt only", 0x0050, 10, 9, 0, 0x23, {1, 0x10, 0, 0, 0, 0, 0, 30, 30, 9, 0}},
        {"up from 10 and 10 does nothing", 0x0050, 10, 10, 0, 0x20, {}},
        {"down", 0x0060, 3, 2, 0, 0x23, {1, 0x10, 0, 0, 0, 0, 0, 6, 3, 9, 0}},
        {"down from 1 and 1 does nothing", 0x0060, 1, 1, 0, 0x20, {}},
        {"sub-command 11", 0x05B0, 3, 3, 0, 0x20, {}},
        {"help-to-sleep volume is only stored", 0x04C0, 3, 3, 0, 0x20, {}},
        {"kind 1", 0x0011, 3, 3, 0, 0x20, {}},
        {"kind 15: the bus IO module cuts the power", 0x050F, 3, 3, 0, 0x20, {}},
        {"directory play 8", 0x0083, 3, 3, 0, 0x20, {}},
    };
    create();
    BUS_N4MUSIC_INFO base = info();
    base.control_flag = 0;
    base.adjust_volume_type = 0;  // as the start-up's acknowledgement leaves it
    for (const WordCase &c : cases) {
        SCOPED_TRACE(c.what);
        BUS_N4MUSIC_INFO i = base;
        i.BackMusicState[0].CtrlVoice = c.music_level;
        i.BackMusicState[1].CtrlVoice = c.tone_level;
        i.set_music_volume = static_cast<uint8_t>(3 * c.music_level);
        i.set_tone_volume = static_cast<uint8_t>(3 * c.tone_level);
        i.now_playback_status = c.status;
        put(i);
        const Bytes before = sram_at(kRec, Dev_Privately + sizeof i);
        Logic_Music_Ctrl(0, 0, kRec, 0, c.word);
        EXPECT_TRUE(intact(kRec));
        if (c.frame.empty() && c.word != 0x04C0) EXPECT_EQ(sram_at(kRec, Dev_Privately + sizeof i), before) << "nothing written";
        const Bytes f = turn();
        ASSERT_GE(f.size(), 8u);
        EXPECT_EQ(f[7], c.cmd);
        if (!c.frame.empty()) EXPECT_EQ(para(f), c.frame);
    }
    // The help-to-sleep volume goes with the next help-to-sleep play.
    BUS_N4MUSIC_INFO i = base;
    put(i);
    Logic_Music_Ctrl(0, 0, kRec, 0, 0x04C0);
    Logic_Music_Ctrl(0, 0, kRec, 0, 0x0023);
    EXPECT_EQ(para(turn())[9], 12);
    // Loop 5 and record 0 do nothing.
    put(base);
    Logic_Music_Ctrl(0, 0, kRec, 5, 0x0010);
    Logic_Music_Ctrl(0, 0, 0, 0, 0x0010);
    EXPECT_EQ(info().control_flag, 0u);
}

// ---- play requests ----

TEST_F(BusMusic, PlayRequestsStageTheirFileAndSendItsLowByte) {
    create();
    BUS_N4MUSIC_INFO i = info();
    i.control_flag = 0;
    put(i);
    BUS_N4MUSIC_Playback(kRec, 4, 7, 0x1234);
    EXPECT_EQ(info().control_flag, uint32_t{N4MUSIC_Specify_Play_Flag});
    EXPECT_EQ(para(turn()), (Bytes{1, 7, 4, 0x34, 0, 0, 0, 0, 0, 0, 0}));
    // A doorbell keeps the play function staged before it.
    BUS_N4MUSIC_Greet_Dir(kRec, 2, 8);
    BUS_N4MUSIC_Doorbell_Dir(kRec, 3);
    EXPECT_EQ(info().playback_fun, 8);
    EXPECT_EQ(info().assign_dir, 3);
    // Help to sleep lifts the quiet state first: the volume command, then the play.
    i = info();
    i.control_flag = 0;
    i.quiet_mode = 1;
    i.adjust_volume_type = 0;
    put(i);
    BUS_N4MUSIC_Helpsleep_Dir(kRec, 6, 2);
    EXPECT_EQ(info().quiet_mode, 0);
    EXPECT_EQ(info().helpsleep_time, 600);
    EXPECT_EQ(info().control_flag, uint32_t{N4MUSIC_Set_Volume_Flag | N4MUSIC_Specify_Play_Flag});
    EXPECT_EQ(para(turn()), (Bytes{1, 0x04, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    // No music record there: nothing anywhere.
    plant(kRec + SRAM_Device_List_Size, DEV_RS485_SWT, 1, 300);
    const Bytes other = sram_at(kRec + SRAM_Device_List_Size, 300);
    BUS_N4MUSIC_Play_Playback(kRec + SRAM_Device_List_Size);
    Logic_Music_Ctrl(0, 0, kRec + SRAM_Device_List_Size, 0, 0x0570);
    BUS_N4MUSIC_Play_Playback(0);
    EXPECT_EQ(sram_at(kRec + SRAM_Device_List_Size, 300), other);
}

TEST(MusicCtrlState, SplitsTheWordAndKeepsTheMode) {
    DEV_MUSIC_CTRLSTATE s{9, 9, 7, 9};
    ZUK_Music_CtrlState_Get(&s, 0xA5C3);
    EXPECT_EQ(s.CtrlDirect, 3);
    EXPECT_EQ(s.CtrlDir, 0xC);
    EXPECT_EQ(s.CtrlMode, 7);
    EXPECT_EQ(s.CtrlVoice, 0xA5);
    ZUK_Music_CtrlState_Get(nullptr, 0x10);
}

// ---- replies ----

// Replies the module must not take. Each leaves the record as it was and
// the exchange unanswered in the history; the command stays pending.
TEST_F(BusMusic, BadRepliesChangeNothing) {
    create();
    const Bytes sent = turn();  // the default volume, sequence 1
    ASSERT_EQ(sent.size(), 12u);
    ASSERT_EQ(sent[7], 0x21);
    const uint8_t sn = sent[1] & 0x0F;
    auto resealed = [](Bytes f) {
        f[6] = test_music::check_byte(f);
        return f;
    };
    const Bytes good = test_music::reply(sn, 0x31, 0xE0);
    Bytes bad_sum = good;
    bad_sum[6] ^= 1;
    Bytes from = good;
    from[0] = 2;
    Bytes type = good;
    type[2] = 0xF1;
    Bytes to = good;
    to[3] = 1;
    Bytes len = good;
    len[4] = 10;
    Bytes status_short = test_music::reply(sn, 0x30, 0xE0, Bytes(11, 1));  // 20 bytes
    Bytes mode_short = test_music::reply(sn, 0x3A, 0xE0);                  // no mode byte
    Bytes long_one = test_music::reply(sn, 0x30, 0xE0, Bytes(24, 1));      // 33 bytes
    Bytes cut = Bytes(good.begin(), good.begin() + 8);
    cut[4] = 8;
    const std::vector<std::pair<const char *, Bytes>> bad = {
        {"check byte", bad_sum},
        {"source address", resealed(from)},
        {"device type", resealed(type)},
        {"destination", resealed(to)},
        {"LEN", resealed(len)},
        {"sequence", test_music::reply(static_cast<uint8_t>((sn + 1) & 0x0F), 0x31, 0xE0)},
        {"error result", test_music::reply(sn, 0x31, 0xE2)},
        {"status reply too short for its fields", status_short},
        {"loop-mode reply without its mode", mode_short},
        {"33 bytes", long_one},
        {"no result byte", resealed(cut)},
    };
    const Bytes before = sram_at(kRec, 512);
    const Bytes mirror = sram_at(SRAM_IOState_Mirror, 10);
    for (const auto &[what, f] : bad) {
        EXPECT_EQ(offer(f), 1) << what;
        EXPECT_EQ(sram_at(kRec, 512), before) << what;
    }
    EXPECT_EQ(sram_at(SRAM_IOState_Mirror, 10), mirror);
    const BUS_N4MUSIC_INFO i = info();
    EXPECT_EQ(i.comm_record.num, 1);
    EXPECT_EQ(i.comm_record.continue_fail_num, 1);
    EXPECT_EQ(i.comm_record.record[0], 0) << "the exchange counts as unanswered";
    // The repeat carries the same number; its good reply is taken.
    const Bytes again = turn();
    EXPECT_EQ(again[1], 0x40 | sn);
    EXPECT_EQ(again[7], 0x21);
    EXPECT_EQ(offer(good), 0);
    EXPECT_EQ(info().control_flag, 0x106u);
    EXPECT_EQ(info().comm_record.record[0], 0x02);
    EXPECT_EQ(info().comm_record.continue_fail_num, 0);
    // A result other than success leaves the command pending for the next turn.
    const Bytes third = turn();
    EXPECT_EQ(third[7], 0x23);
    EXPECT_EQ(offer(test_music::reply(third[1] & 0x0F, 0x33, 0xE3)), 1);
    EXPECT_EQ(turn()[7], 0x23);
}

// ---- offline ----

// Five unanswered frames; the sixth send takes the module offline and drops
// what was pending. The first good reply brings it back and sends its
// settings again, since a module back from a power cut has lost them.
TEST_F(BusMusic, AModuleThatFallsSilentGoesOfflineAndGetsItsSettingsAgainWhenBack) {
    settle();
    peer.silent = true;
    BUS_N4MUSIC_Play_Playback(kRec);
    const size_t from = peer.frames.size();
    ASSERT_TRUE(run_until([&] { return info().DevOffline == 1; }, 1000 * kMs));
    MCU485_Flush();  // the sixth send is still going out
    EXPECT_EQ(peer.frames.size() - from, 6u);
    EXPECT_EQ(peer.commands_since(from), std::vector<uint8_t>(6, 0x22));
    EXPECT_EQ(info().control_flag, 0u) << "the play request is dropped";
    EXPECT_EQ(online_records(), (std::vector<Bytes>{{0x15, 1, 2}}));
    EXPECT_EQ(faults(), (std::vector<Bytes>{{0x15, 1, 0, 0, 1, 1}}));
    EXPECT_EQ(Get_BUS_N4MUSIC_Online_Status(kRec), 2);
    // Offline and silent: status queries, no second offline record.
    run_for(500 * kMs);
    EXPECT_EQ(peer.count(0x22), 6u);
    EXPECT_EQ(online_records().size(), 1u);
    EXPECT_EQ(faults().size(), 1u);
    // Back with its own defaults.
    peer.power_on();
    const size_t back = peer.frames.size();
    ASSERT_TRUE(run_until([&] { return info().DevOffline == 0; }, 500 * kMs));
    EXPECT_EQ(online_records().back(), (Bytes{0x15, 1, 1}));
    EXPECT_EQ(faults().back(), (Bytes{0x15, 1, 0, 0, 1, 0}));
    ASSERT_TRUE(run_until([&] { return peer.count(0x2C) >= 2; }, 500 * kMs));
    const std::vector<uint8_t> seen = peer.commands_since(back);
    const std::vector<uint8_t> settings = {0x21, 0x23, 0x29, 0x2A, 0x2C};
    ASSERT_GE(seen.size(), settings.size() + 1);
    EXPECT_EQ(std::vector<uint8_t>(seen.end() - 5, seen.end()), settings);
    EXPECT_EQ(peer.player.global, 60);
    EXPECT_EQ(peer.player.music, 9);
    EXPECT_EQ(peer.player.mode, 2);
    EXPECT_TRUE(peer.faults.empty()) << peer.faults[0];
}

}  // namespace
