/*
 * Carries a prompt from event to music module in two steps that share PlayList: queuing stores a
 * number and a time stamp, and the periodic task later turns that number into a play request in
 * the module's record. Init must run first, since the task does nothing while DevAddr is 0. It
 * also waits for EnFlag to be 1, which nothing here sets.
 */
#include "Logic_Scheduling/ZUK_Dev_Action/temp_prompt.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/bus_music.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"

MusicList_Struct PlayList = {};

namespace {

// Indexed by event, so event 6 gives 11; no entry is 0, because 0 stands for no prompt.
constexpr uint8_t kPromptOf[TEMP_PROMPT_Event_Max + 1] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 11, 12};
constexpr uint16_t kMusicRecordLen = Dev_Privately + sizeof(BUS_N4MUSIC_INFO);
// Any list but the polling or the active one: the search starts at the first record.
constexpr uint8_t kAllLists = 3;

// Unsigned subtraction stays right across the counter's wrap: from 0xFFFFFFFB to 5 is 10 ms.
uint32_t since(uint32_t t) { return static_cast<uint32_t>(SysTick_1ms - t); }

}  // namespace

uint8_t TempPrompt_Number(uint8_t event) { return event <= TEMP_PROMPT_Event_Max ? kPromptOf[event] : 0; }

void TempPrompt_Fun_Init(void) {
    memset(&PlayList, 0, sizeof PlayList);
    PlayList.DevAddr = Find_AllDevice_List_Information2(kAllLists, DEV_RS485_MUSIC, TempPrompt_Music_Addr);
}

void AddPrompt_ToList(uint8_t event) {
    const uint8_t n = TempPrompt_Number(event);
    if (n == 0) return;
    PlayList.PlayIdnex = n;
    // Restarts the drop time, so a replacement gets its full 3 s.
    PlayList.play_delay_tick = SysTick_1ms;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "空调提示音加入:%d", n);
}

void TempPrompt_Fun_Task(void) {
    if (PlayList.DevAddr == 0 || PlayList.EnFlag != 1 || since(PlayList.scan_tick) < TempPrompt_Scan_ms) return;
    PlayList.scan_tick = SysTick_1ms;
    // Queued at 1000, a prompt can still be staged at 3999 but is dropped from 4000 on.
    if (since(PlayList.play_delay_tick) >= TempPrompt_Drop_ms) {
        PlayList.play_delay_tick = SysTick_1ms;
        if (PlayList.PlayIdnex != 0) Dbg_Println(DBG_BIT_DEVICE_STATUS, "空调提示音超时丢弃:%d", PlayList.PlayIdnex);
        PlayList.PlayIdnex = 0;
        return;
    }
    if (PlayList.PlayIdnex == 0) return;
    const uint32_t dev = PlayList.DevAddr;
    // Returning here keeps the prompt pending, so later scans retry until it expires.
    if (Device_Data_Check(dev) != 0) return;
    Device_Public_Information_G head;
    Dev_Head_Read(dev, &head);
    // The private part is written back whole: only a record that holds one.
    if (head.type != DEV_RS485_MUSIC || head.Protocol != TempPrompt_Music_Protocol || head.data_len < kMusicRecordLen)
        return;
    BUS_N4MUSIC_INFO info;
    Dev_Private_Read(dev, info);
    // A prompt still playing, or a request not yet sent: the next run.
    if (info.now_playback_status == ZUK_N4MUSIC_Playing && info.now_playback_dir == TempPrompt_Dir) return;
    // A pending request for another directory does not hold the prompt back; its fields are
    // overwritten below.
    if ((info.control_flag & N4MUSIC_Specify_Play_Flag) != 0 && info.assign_dir == TempPrompt_Dir) return;
    info.playback_fun = TempPrompt_Play_Fun;
    info.assign_dir = TempPrompt_Dir;
    info.assign_playback_idx = PlayList.PlayIdnex;
    // OR keeps the record's other control flags.
    info.control_flag |= N4MUSIC_Specify_Play_Flag;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "空调提示音播放:%d", PlayList.PlayIdnex);
    PlayList.PlayIdnex = 0;
    Dev_Private_Write(dev, info);
}
