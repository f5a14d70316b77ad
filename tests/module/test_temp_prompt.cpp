// The thermostats' voice prompts on a LocalBoard: the pending prompt, its
// play request staged in the music module's record, and its drop.
#include <gtest/gtest.h>
#include <string.h>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/bus_music.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/temp_prompt.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"

namespace {

using board::kMs;

// With all list cells reset to this address, the first record a test creates lands here.
constexpr uint32_t kMusic = SRAM_Device_List_Start_Addr;

class TempPrompt : public test_module::BoardTest {
protected:
    // Prompts are off and no list holds a record after this, so each test says itself whether a
    // module exists and whether EnFlag is set.
    void SetUp() override {
        Dbg_Switch = 0;
        start_time_base();
        start_sram();
        BUS485_Info = {};
        PlayList = {};
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                           SRAM_NORMAL_Device_List_Addr})
            set_cell(c, SRAM_Device_List_Start_Addr);
    }
    // The record goes in through the bus list, and the three later lists are then moved to that
    // list's new end so that they stay empty and do not overlap it.
    void music(uint8_t version = 1) {
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = DEV_RS485_MUSIC, e.addr = 1, e.port = Bus_port, e.version = version;
        ZUK_BUS_N4MUSIC_For_Logic_Init(&e, nullptr, 0);
        for (uint32_t c : {SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr, SRAM_NORMAL_Device_List_Addr})
            set_cell(c, u32(SRAM_BUS_Device_List_Addr));
    }
    BUS_N4MUSIC_INFO info() {
        BUS_N4MUSIC_INFO i;
        Dev_Private_Read(kMusic, i);
        return i;
    }
    void put(const BUS_N4MUSIC_INFO &i) { Dev_Private_Write(kMusic, i); }
    // The prompt task runs before the platform pass in each turn, and the end is checked between
    // turns, so a run may overshoot by one pass.
    void run_for(uint64_t ns) {
        const uint64_t end = board.now() + ns;
        while (board.now() < end) {
            TempPrompt_Fun_Task();
            Platform_LoopPass();
        }
    }
    // The module has sent the request and plays it.
    void played() {
        BUS_N4MUSIC_INFO i = info();
        i.control_flag &= ~N4MUSIC_Specify_Play_Flag;
        i.now_playback_status = ZUK_N4MUSIC_Playing;
        i.now_playback_dir = 1;
        put(i);
    }
};

TEST_F(TempPrompt, APromptIsStagedAsAPlayRequestAndALaterOneReplacesAPendingOne) {
    music();
    TempPrompt_Fun_Init();
    EXPECT_EQ(PlayList.DevAddr, kMusic);
    const uint32_t flags = info().control_flag;
    // EnFlag is still 0 here, so the event must leave the record's flags as they were.
    AddPrompt_ToList(2);
    run_for(100 * kMs);
    EXPECT_EQ(info().control_flag, flags) << "no thermostat announces its changes";
    PlayList.EnFlag = 1;

    AddPrompt_ToList(0);
    AddPrompt_ToList(8);  // no such event: the pending one stays
    EXPECT_EQ(PlayList.PlayIdnex, 0xA0);
    // Event 6 gives index 11, while event 0 gave 0xA0; a single prompt is held, so the later one
    // overwrites the earlier.
    AddPrompt_ToList(6);
    EXPECT_EQ(PlayList.PlayIdnex, 11);
    run_for(60 * kMs);
    BUS_N4MUSIC_INFO i = info();
    EXPECT_EQ(i.playback_fun, 8);
    EXPECT_EQ(i.assign_dir, 1);
    EXPECT_EQ(i.assign_playback_idx, 11);
    EXPECT_EQ(i.control_flag, flags | N4MUSIC_Specify_Play_Flag);
    EXPECT_EQ(PlayList.PlayIdnex, 0);
    EXPECT_TRUE(intact(kMusic));

    // While that request is unsent, or the prompt plays, the next waits;
    // once the module is free it is staged.
    AddPrompt_ToList(5);
    // The play flag from index 11 is still set, so the prompt of event 5 may not overwrite the
    // assigned index.
    run_for(500 * kMs);
    EXPECT_EQ(info().assign_playback_idx, 11);
    played();
    run_for(500 * kMs);
    // The flag is clear by now, but the status says playing, which blocks the staging just as
    // well.
    EXPECT_EQ(info().assign_playback_idx, 11);
    i = info();
    i.now_playback_status = ZUK_N4MUSIC_Stopped;
    put(i);
    run_for(100 * kMs);
    EXPECT_EQ(info().assign_playback_idx, 0xA5);
}

TEST_F(TempPrompt, APromptThatCannotPlayWithinThreeSecondsIsDropped) {
    music();
    TempPrompt_Fun_Init();
    PlayList.EnFlag = 1;
    played();
    AddPrompt_ToList(7);
    // The two runs straddle the limit: 2900 ms still holds index 12, and 3100 ms has dropped it.
    run_for(2900 * kMs);
    EXPECT_EQ(PlayList.PlayIdnex, 12);
    run_for(200 * kMs);
    EXPECT_EQ(PlayList.PlayIdnex, 0) << "dropped";
    BUS_N4MUSIC_INFO i = info();
    i.now_playback_status = ZUK_N4MUSIC_Stopped;
    put(i);
    run_for(200 * kMs);
    // Stopping the module afterwards frees it, and the index staying 0 shows that the dropped
    // prompt does not come back.
    EXPECT_EQ(info().assign_playback_idx, 0);
}

TEST_F(TempPrompt, NothingIsStagedWithoutAMusicModuleOrPromptsOrWithAnotherProtocol) {
    TempPrompt_Fun_Init();
    PlayList.EnFlag = 1;
    AddPrompt_ToList(1);
    run_for(200 * kMs);
    EXPECT_EQ(PlayList.PlayIdnex, 0xA1) << "queued, never staged";

    music(2);
    TempPrompt_Fun_Init();
    PlayList.EnFlag = 1;
    AddPrompt_ToList(1);
    // Comparing raw bytes from the record's start catches a write to any field there, not just to
    // the ones a play request uses.
    const std::vector<uint8_t> before = sram_at(kMusic, 0x200);
    run_for(200 * kMs);
    EXPECT_EQ(sram_at(kMusic, 0x200), before);
}

}  // namespace
