// The bus music module (record type 0x15) on the bus port: a player with
// background music, prompt tones, a doorbell, greetings and help-to-sleep
// tracks in numbered directories. It talks the long bus packet (device type
// 0x01, address 0x01). Whoever wants something of the module stages it in
// the record and sets a bit of control_flag; each send turn sends the
// command of the lowest pending bit, or a status query when none is pending.
//
//   unit -> module  00 TYPE 01 01 LEN(u16) CHK cmd para..      cmd 0x20..0x2C
//   module -> unit  01 TYPE 01 00 LEN(u16) CHK cmd+0x10 result  result E0 taken
//   status reply    .. 30 E0 status mode dir idx(u16) - vol|mute<<7 global music tone door helpsleep
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

// Record head.
constexpr uint8_t N4MUSIC_Addr = 1;  // whatever the logic file gives
constexpr uint32_t N4MUSIC_Baud = 115200;
constexpr uint8_t N4MUSIC_REPEATSENDTIMEMAX = 4;
constexpr uint16_t N4MUSIC_SEND_WAIT_TIME = 32;  // ms
// Protocol byte of the record the thermostat's voice prompts serve.
constexpr uint8_t N4MUSIC_Protocol_Prompt = 1;

// Replies taken: 9 bytes at least (the result is byte 8), 32 at most.
constexpr uint8_t N4MUSIC_Recv_Min = 9;
constexpr uint8_t N4MUSIC_Recv_Max = 32;

// Commands; a reply carries the command plus 0x10.
enum : uint8_t {
    ZUK_N4MUSIC_Playback_Status_CMD = 0x20,
    ZUK_N4MUSIC_Set_Default_Volume_CMD = 0x21,
    ZUK_N4MUSIC_Specify_Play_CMD = 0x22,
    ZUK_N4MUSIC_Set_Volume_CMD = 0x23,
    ZUK_N4MUSIC_Query_Default_Volume_CMD = 0x24,
    ZUK_N4MUSIC_Query_Volume_CMD = 0x26,
    ZUK_N4MUSIC_Set_Loop_Mode_CMD = 0x29,
    ZUK_N4MUSIC_Query_Loop_Mode_CMD = 0x2A,
    ZUK_N4MUSIC_Query_Filenum_CMD = 0x2B,
    ZUK_N4MUSIC_Query_Versions_CMD = 0x2C,
};
constexpr uint8_t ZUK_N4MUSIC_Reply_Offset = 0x10;

// Results.
enum : uint8_t {
    ZUK_N4MUSIC_Relay_SUCC = 0xE0,
    ZUK_N4MUSIC_Relay_Check_Error = 0xE1,
    ZUK_N4MUSIC_Relay_CMD_Error = 0xE2,
    ZUK_N4MUSIC_Relay_Para_Error = 0xE3,
    ZUK_N4MUSIC_Relay_Other_Error = 0xE4,
};

// Pending commands in control_flag, served lowest bit first.
enum : uint32_t {
    N4MUSIC_Set_Default_Volume_Flag = 0x0001,
    N4MUSIC_Set_Volume_Flag = 0x0002,
    N4MUSIC_Set_Loop_Mode_Flag = 0x0004,
    N4MUSIC_Specify_Play_Flag = 0x0008,
    N4MUSIC_Query_Default_Volume_Flag = 0x0010,
    N4MUSIC_Query_Volume_Flag = 0x0020,
    N4MUSIC_Query_Loop_Mode_Flag = 0x0040,
    N4MUSIC_Query_Filenum_Flag = 0x0080,
    N4MUSIC_Query_Versions_Flag = 0x0100,
};
constexpr uint8_t N4MUSIC_Control_Num = 13;
// What a newly started module is sent: default volume, volumes, loop mode, version.
constexpr uint32_t N4MUSIC_Start_Flags = 0x0107;
constexpr uint8_t N4MUSIC_Start_Volume_Type = 0x12;

// Play functions, also the reported status (0 to 2).
enum : uint8_t {
    ZUK_N4MUSIC_Playing = 0,
    ZUK_N4MUSIC_Halted = 1,
    ZUK_N4MUSIC_Stopped = 2,
    ZUK_N4MUSIC_Next_Song = 3,
    ZUK_N4MUSIC_Prev_Song = 4,
    ZUK_N4MUSIC_Fast_Forward = 5,
    ZUK_N4MUSIC_Rewind = 6,
    ZUK_N4MUSIC_Single_Play = 7,
    ZUK_N4MUSIC_Forestall = 8,
};
// Loop modes.
enum : uint8_t {
    ZUK_N4MUSIC_Full_Loop = 0,
    ZUK_N4MUSIC_Single_Cycle = 1,
    ZUK_N4MUSIC_Folder_Loop = 2,
    ZUK_N4MUSIC_Random_Cycle = 3,
    ZUK_N4MUSIC_Order_CyCle = 5,
};
// Directories.
enum : uint8_t {
    ZUK_N4MUSIC_Music_Dir = 0,
    ZUK_N4MUSIC_Warning_Dir = 1,
    ZUK_N4MUSIC_Helpsleep_Dir = 2,
    ZUK_N4MUSIC_Doorbell_Dir = 3,
    ZUK_N4MUSIC_Greet_Dir = 4,
    ZUK_N4MUSIC_Helpsleep1_Dir = 5,
    ZUK_N4MUSIC_Helpsleep2_Dir = 6,
    ZUK_N4MUSIC_Helpsleep3_Dir = 7,
};
constexpr uint8_t ZUK_N4MUSIC_Volume_MAX = 30;
constexpr uint8_t ZUK_N4MUSIC_Default_Volume = 25;
constexpr uint8_t ZUK_N4MUSIC_HelpSleep_Start_Volume = 10;
constexpr uint16_t ZUK_N4MUSIC_HelpSleep_Time = 600;
// Outputs of the music record.
constexpr uint16_t MUSICLOOPMAX = 5;

// Where the status reply's state is mirrored for the server.
constexpr uint32_t SRAM_IOState_Music_Status = 0x00B006;
constexpr uint32_t SRAM_IOState_Music_Volume = 0x00B007;
constexpr uint32_t SRAM_IOState_Music_Idx = 0x00B008;  // u16

// An output word split up: kind (bits 0-3), sub-command (4-7), value (8-15).
struct __attribute__((packed)) DEV_MUSIC_CTRLSTATE {
    uint8_t CtrlDirect;
    uint8_t CtrlDir;
    uint8_t CtrlMode;
    uint8_t CtrlVoice;
};
static_assert(sizeof(DEV_MUSIC_CTRLSTATE) == 4);

// Levels 0..10 in BackMusicState[].CtrlVoice.
enum : uint8_t { N4MUSIC_Level_Music = 0, N4MUSIC_Level_Tone = 1, N4MUSIC_Level_Door = 2 };
constexpr uint8_t N4MUSIC_Level_Max = 10;

// The private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) BUS_N4MUSIC_INFO {
    ZUK_COMM_RECORD_G comm_record;
    uint8_t DevSendCnt;
    uint8_t DevOffline;
    uint8_t DevOfflineLast;
    uint8_t DevSendSN;
    uint8_t now_playback_status_num;
    uint8_t now_playback_type;
    uint8_t now_playback_status;
    uint8_t last_playback_status;
    uint8_t now_playback_volume;
    uint8_t last_playback_volume;
    uint8_t now_mute_status;
    uint8_t now_global_volume;
    uint8_t now_music_volume;
    uint8_t now_tone_volume;
    uint8_t now_door_volume;
    uint8_t now_helpsleep_volume;
    uint8_t now_playback_mode;
    uint8_t now_playback_dir;
    uint8_t last_playback_dir;
    uint16_t now_playback_idx;
    uint16_t last_playback_idx;
    uint8_t assign_dir;
    uint16_t assign_playback_path;
    uint16_t assign_playback_idx;
    uint8_t adjust_volume_type;
    uint8_t adjust_volume_operate;
    uint8_t adjust_volume_loop;
    uint8_t set_playback_volume;
    uint8_t set_music_volume;
    uint8_t set_tone_volume;
    uint8_t set_door_volume;
    uint8_t set_helpsleep_volume;
    uint8_t set_global_volume;
    uint16_t fade_time;
    uint16_t helpsleep_time;
    uint32_t helpsleep_tick;
    uint8_t playback_type;
    uint8_t playback_fun;
    uint8_t playback_mode;
    uint8_t quiet_mode;
    uint8_t set_quiet_status;
    uint8_t quite_flag;
    uint8_t global_volume;
    uint8_t default_volume;
    uint8_t helpsleep_volume;
    uint8_t playback_volume_max;
    uint8_t playback_volume_min;
    DEV_MUSIC_CTRLSTATE BackMusicState[5];
    DEV_MUSIC_CTRLSTATE BackMusicStateLast[5];
    uint16_t file_block;
    uint16_t file_block_num;
    uint16_t file_size;
    uint32_t file_start_addr;
    uint32_t file_end_addr;
    uint16_t playback_num;
    uint16_t dev_versions;
    uint32_t control_flag;
    uint32_t inquire_tick;
};
static_assert(sizeof(BUS_N4MUSIC_INFO) == 158);
static_assert(offsetof(BUS_N4MUSIC_INFO, DevSendCnt) == 36);
static_assert(offsetof(BUS_N4MUSIC_INFO, DevSendSN) == 39);
static_assert(offsetof(BUS_N4MUSIC_INFO, now_playback_type) == 41);
static_assert(offsetof(BUS_N4MUSIC_INFO, now_playback_status) == 42);
static_assert(offsetof(BUS_N4MUSIC_INFO, now_playback_volume) == 44);
static_assert(offsetof(BUS_N4MUSIC_INFO, now_mute_status) == 46);
static_assert(offsetof(BUS_N4MUSIC_INFO, now_helpsleep_volume) == 51);
static_assert(offsetof(BUS_N4MUSIC_INFO, now_playback_dir) == 53);
static_assert(offsetof(BUS_N4MUSIC_INFO, now_playback_idx) == 55);
static_assert(offsetof(BUS_N4MUSIC_INFO, last_playback_idx) == 57);
static_assert(offsetof(BUS_N4MUSIC_INFO, assign_dir) == 59);
static_assert(offsetof(BUS_N4MUSIC_INFO, assign_playback_idx) == 62);
static_assert(offsetof(BUS_N4MUSIC_INFO, adjust_volume_type) == 64);
static_assert(offsetof(BUS_N4MUSIC_INFO, set_playback_volume) == 67);
static_assert(offsetof(BUS_N4MUSIC_INFO, set_global_volume) == 72);
static_assert(offsetof(BUS_N4MUSIC_INFO, fade_time) == 73);
static_assert(offsetof(BUS_N4MUSIC_INFO, helpsleep_time) == 75);
static_assert(offsetof(BUS_N4MUSIC_INFO, helpsleep_tick) == 77);
static_assert(offsetof(BUS_N4MUSIC_INFO, playback_type) == 81);
static_assert(offsetof(BUS_N4MUSIC_INFO, playback_fun) == 82);
static_assert(offsetof(BUS_N4MUSIC_INFO, quiet_mode) == 84);
static_assert(offsetof(BUS_N4MUSIC_INFO, default_volume) == 88);
static_assert(offsetof(BUS_N4MUSIC_INFO, playback_volume_min) == 91);
static_assert(offsetof(BUS_N4MUSIC_INFO, BackMusicState) == 92);
static_assert(offsetof(BUS_N4MUSIC_INFO, BackMusicStateLast) == 112);
static_assert(offsetof(BUS_N4MUSIC_INFO, file_block) == 132);
static_assert(offsetof(BUS_N4MUSIC_INFO, file_start_addr) == 138);
static_assert(offsetof(BUS_N4MUSIC_INFO, playback_num) == 146);
static_assert(offsetof(BUS_N4MUSIC_INFO, dev_versions) == 148);
static_assert(offsetof(BUS_N4MUSIC_INFO, control_flag) == 150);
static_assert(offsetof(BUS_N4MUSIC_INFO, inquire_tick) == 154);

// Creates the record on the bus list from a logic-file entry of type 21.
void ZUK_BUS_N4MUSIC_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t data_len);
// polling_cf: sends one frame, 1.
uint8_t ZUK_BUS_N4MUSIC_Cycle_Call(uint32_t dev_addr);
// processing_cf: 0 for a valid reply of this module, 1 otherwise (nothing changed).
uint8_t ZUK_BUS_N4MUSIC_Data_Processing(uint32_t dev_addr, uint32_t data_addr, uint16_t len);
// Dev_Output_Ctrl: applies an output word (kind, sub-command, value).
void Logic_Music_Ctrl(uint32_t DevAddrIn, uint16_t DevInputLoop, uint32_t DevAddrOut, uint16_t DevOutputLoop,
                      uint16_t DevOutputType);
// Dev_Output_Loop_State_Get: 1 playing, 2 halted, 0 otherwise.
uint16_t Dev_Music_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop);
// Splits an output word; CtrlMode is left as it was.
void ZUK_Music_CtrlState_Get(DEV_MUSIC_CTRLSTATE *music_state, uint16_t Output_state);
// 2 while offline (or for no record), else 1.
uint8_t Get_BUS_N4MUSIC_Online_Status(uint32_t devaddr);

// Play requests: each stages its request in the record and sets
// N4MUSIC_Specify_Play_Flag. A record address that holds no sound music
// record does nothing.
void BUS_N4MUSIC_Play_Playback(uint32_t devaddr);
void BUS_N4MUSIC_Stop_Playback(uint32_t devaddr);
void BUS_N4MUSIC_Play_Playback_Last(uint32_t devaddr);
void BUS_N4MUSIC_Play_Playback_Next(uint32_t devaddr);
void BUS_N4MUSIC_Warning_Dir(uint32_t devaddr, uint16_t id, uint8_t start);
void BUS_N4MUSIC_Doorbell_Dir(uint32_t devaddr, uint16_t id);
void BUS_N4MUSIC_Greet_Dir(uint32_t devaddr, uint16_t id, uint8_t start);
// Also ends the quiet state before the track plays.
void BUS_N4MUSIC_Helpsleep_Dir(uint32_t devaddr, uint8_t dir, uint16_t id);
void BUS_N4MUSIC_Playback(uint32_t devaddr, uint8_t play_dir, uint8_t playback, uint16_t play_id);

// Frame builders: each sends its frame on the record's port, applying the
// sequence rule to info (DevSendSN).
void BUS_N4MUSIC_Playback_Status_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info);
void BUS_N4MUSIC_Set_Default_Volume_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info);
void BUS_N4MUSIC_Specify_Play_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info);
void BUS_N4MUSIC_Set_Volume_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info);
void BUS_N4MUSIC_Query_Default_Volume_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info);
void BUS_N4MUSIC_Query_Volume_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info);
void BUS_N4MUSIC_Set_Loop_Mode_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info);
void BUS_N4MUSIC_Query_Loop_Mode_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info);
void BUS_N4MUSIC_Query_Filenum_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info);
void BUS_N4MUSIC_Query_Versions_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info);

// The bus IO module cuts the music module's power for Low_Time ms.
void BUS_N4IO_Music_Close_Control(uint32_t Low_Time);
