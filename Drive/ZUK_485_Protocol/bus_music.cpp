/*
 * Drives the music module on the bus through one record in the external SRAM. Scene outputs and
 * play requests only stage fields and pending bits in that record; the send turn later turns the
 * lowest pending bit into one frame, or polls the status when nothing is pending. A good reply
 * clears the bit of its command or refreshes the playback state, and six sends in a row without
 * one take the module offline and drop what was pending. Most functions work on a local copy of
 * the private part and write it back whole, so two copies must not be changed side by side.
 */
#include "Drive/ZUK_485_Protocol/bus_music.h"

#include <string.h>

#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/bus_packet.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"

namespace {

// Least data length at which the private part can be read and written back whole without leaving
// the record.
constexpr uint16_t kRecordLen = Dev_Privately + sizeof(BUS_N4MUSIC_INFO);
// Pending bits that have a command; the others are never served.
constexpr uint32_t kServedFlags = 0x01FF;
// The longest frames are play and volume: 8 bytes ahead of the parameters plus 11 parameter bytes
// give 19.
constexpr uint8_t kFrameMax = 19;
// Five unanswered frames in a row: the next send takes the module offline.
constexpr uint8_t kSendCntMax = 4;
constexpr uint8_t kLevelStep = 3;  // volume per level

// Reply layout.
constexpr uint8_t kResult = PKT2_PARA;  // 8
constexpr uint8_t kData = PKT2_PARA + 1;  // 9

// A record this driver may read whole and write back with a fresh check
// byte: sound, a music record, long enough for the private part.
bool music_record(uint32_t dev, Device_Public_Information_G &head) {
    // Address 0 stands for no device and is refused before the SRAM is read. The type and length
    // are then compared before the record's validity check, which reuses the head just read.
    if (dev == 0) return false;
    Dev_Head_Read(dev, &head);
    return head.type == DEV_RS485_MUSIC && head.data_len >= kRecordLen && Dev_Record_Valid_With_Head(dev, head);
}

// Builds and sends one frame under a new sequence number. The number is kept only in the caller's
// copy, so the caller must write the record back; otherwise the reply would be compared with the
// number of an earlier frame.
void send_frame(uint32_t dev_addr, BUS_N4MUSIC_INFO &info, uint8_t cmd, const uint8_t *para, uint8_t para_len,
                bool log) {
    const uint8_t type = BUS_Pkt_Next_Type(info.DevSendSN, info.DevSendCnt);
    info.DevSendSN = static_cast<uint8_t>(type & BUS_SN_Mask);
    uint8_t frame[kFrameMax];
    const uint16_t len = BUS_Pkt2_Build(frame, sizeof frame, BUS_Host_Addr, type, BUS_N4MUSIC_DevType,
                                        BUS_Module_Addr, cmd, para, para_len);
    // A length of 0 means no frame was built, so nothing reaches the port or the log.
    if (len == 0) return;
    MCU485_SendString(SRAM_Read_Byte(dev_addr + Dev_port), frame, len);
    // The status poll passes log as false, so the log holds the commands and not every idle turn.
    if (log) LOG_Device_COMM_Send_Control_Record2(dev_addr + Dev_port, dev_addr + Dev_baud, frame, len);
}

void query(uint32_t dev_addr, BUS_N4MUSIC_INFO &info, uint8_t cmd) { send_frame(dev_addr, info, cmd, nullptr, 0, true); }

// Isolates the lowest set bit by ANDing with the two's complement: 0x0C gives 0x04, and 0 gives 0.
// The position of a pending bit is therefore its priority.
uint32_t lowest_bit(uint32_t flags) { return flags & (~flags + 1); }

// Shortest reply each code is read from.
uint8_t reply_min(uint8_t code) {
    // Each minimum is the highest byte index read for that code plus one: the status is read up to
    // byte 20, the default volume up to byte 11, the three single values from byte 9. A code that
    // gains a field needs its minimum raised here.
    switch (code) {
    case ZUK_N4MUSIC_Playback_Status_CMD + ZUK_N4MUSIC_Reply_Offset: return 21;
    case ZUK_N4MUSIC_Query_Default_Volume_CMD + ZUK_N4MUSIC_Reply_Offset: return 12;
    case ZUK_N4MUSIC_Query_Volume_CMD + ZUK_N4MUSIC_Reply_Offset:
    case ZUK_N4MUSIC_Query_Loop_Mode_CMD + ZUK_N4MUSIC_Reply_Offset:
    case ZUK_N4MUSIC_Query_Versions_CMD + ZUK_N4MUSIC_Reply_Offset: return 10;
    default: return N4MUSIC_Recv_Min;
    }
}

// The first fault of a received frame, in the module's order, or nullptr.
const char *reply_fault(const uint8_t *f, uint16_t len, uint8_t sn) {
    // The header and result bytes are read without a length test, so the caller must have refused
    // short frames first.
    if (f[PKT2_ADD_FM] != BUS_Module_Addr) return "N4MUSIC PKT_ADD_FM Fail:";
    if (f[PKT2_DevType] != BUS_N4MUSIC_DevType) return "N4MUSIC PKT_DevType Fail:";
    if (f[PKT2_ADD_TO] != BUS_Host_Addr) return "N4MUSIC PKT_ADD_TO Fail:";
    if (f[PKT2_LEN] != static_cast<uint8_t>(len)) return "N4MUSIC PKT_LEN Fail:";
    if (!BUS_Pkt_Sum_OK(f, len)) return "N4MUSIC Check Fail:";
    if (!BUS_Pkt_SN_OK(f[PKT2_TYPE], sn)) return "N4MUSIC PKT_TYPE Fail:";
    // A command the module did not carry out counts as a fault: the record stays untouched, the
    // pending bit remains set and the command goes out again on a later turn.
    if (f[kResult] != ZUK_N4MUSIC_Relay_SUCC) return "ZUK_N4MUSIC_Relay_Fail:";
    // The fields a code is read from must be there.
    if (len < reply_min(f[PKT2_CMD])) return "N4MUSIC Reply_Len Fail:";
    return nullptr;
}

// Copies the status fields into the now_ values and compares four of them with the last_ values.
// The IO state mirror and the log are touched only on a difference, so the constant polling of an
// idle module leaves both alone.
void take_status(const Device_Public_Information_G &head, BUS_N4MUSIC_INFO &info, const uint8_t *f, uint16_t len) {
    info.now_playback_status = f[9];
    info.now_playback_mode = f[10];
    info.now_playback_dir = f[11];
    // The index arrives low byte first: bytes 0x2C 0x01 give 300.
    info.now_playback_idx = static_cast<uint16_t>(f[12] | f[13] << 8);
    // One byte carries two values, the volume in the low seven bits and the mute state in the top
    // bit: 0x89 is volume 9 with mute 1.
    info.now_playback_volume = static_cast<uint8_t>(f[15] & 0x7F);
    info.now_mute_status = static_cast<uint8_t>(f[15] >> 7);
    info.now_global_volume = f[16];
    info.now_music_volume = f[17];
    info.now_tone_volume = f[18];
    info.now_door_volume = f[19];
    info.now_helpsleep_volume = f[20];
    bool changed = false;
    if (info.now_playback_status != info.last_playback_status) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4MUSIC_Playback_Status Change:%d", info.now_playback_status);
        info.last_playback_status = info.now_playback_status;
        SRAM_Write_Byte(info.now_playback_status, SRAM_IOState_Music_Status);
        changed = true;
    }
    if (info.now_playback_volume != info.last_playback_volume) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4MUSIC_Volume_Status Change");
        info.last_playback_volume = info.now_playback_volume;
        SRAM_Write_Byte(info.now_playback_volume, SRAM_IOState_Music_Volume);
        changed = true;
    }
    // The directory has no place in the mirror; a change of it is only remembered and logged.
    if (info.now_playback_dir != info.last_playback_dir) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4MUSIC_Playback_Dir Change");
        info.last_playback_dir = info.now_playback_dir;
        changed = true;
    }
    const uint16_t idx = info.now_playback_idx;
    if (idx != info.last_playback_idx) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4MUSIC_idx_Status Change");
        info.last_playback_idx = idx;
        SRAM_Write_Word(idx, SRAM_IOState_Music_Idx);
        changed = true;
    }
    // One entry covers all changes of this reply; the time given is the one since the send turn
    // stored inquire_tick.
    if (changed) LOG_Device_COMM_ASK_TO_Reply_Record(head.port, head.baud, SysTick_1ms - info.inquire_tick, f, len);
}

// A control reply: logged, then its pending bit is done.
void take_reply(const Device_Public_Information_G &head, BUS_N4MUSIC_INFO &info, const uint8_t *f, uint16_t len) {
    // A reply code is the command plus a fixed offset. Each case clears only its own pending bit,
    // so other waiting commands keep their turn.
    const uint8_t code = f[PKT2_CMD];
    switch (code) {
    case ZUK_N4MUSIC_Set_Default_Volume_CMD + ZUK_N4MUSIC_Reply_Offset:
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_N4MUSIC_Set_Default_Volume_Reply");
        info.control_flag &= ~N4MUSIC_Set_Default_Volume_Flag;
        break;
    case ZUK_N4MUSIC_Specify_Play_CMD + ZUK_N4MUSIC_Reply_Offset:
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_N4MUSIC_Specify_Play_Reply");
        info.control_flag &= ~N4MUSIC_Specify_Play_Flag;
        break;
    case ZUK_N4MUSIC_Set_Volume_CMD + ZUK_N4MUSIC_Reply_Offset:
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_N4MUSIC_Set_Volume_Reply");
        info.control_flag &= ~N4MUSIC_Set_Volume_Flag;
        // Requests add their bits to this mask; clearing it after the acknowledgement keeps the
        // next volume frame from repeating parts already set.
        info.adjust_volume_type = 0;
        break;
    case ZUK_N4MUSIC_Query_Default_Volume_CMD + ZUK_N4MUSIC_Reply_Offset:
        info.default_volume = f[kData];
        info.playback_volume_max = f[11];
        info.control_flag &= ~N4MUSIC_Query_Default_Volume_Flag;
        break;
    case ZUK_N4MUSIC_Query_Volume_CMD + ZUK_N4MUSIC_Reply_Offset:
        info.now_playback_volume = f[kData];
        info.control_flag &= ~N4MUSIC_Query_Volume_Flag;
        break;
    case ZUK_N4MUSIC_Set_Loop_Mode_CMD + ZUK_N4MUSIC_Reply_Offset:
        info.control_flag &= ~N4MUSIC_Set_Loop_Mode_Flag;
        // The mode is read back after it was set, so playback_mode ends up holding what the module
        // reports and not just what was asked for.
        info.control_flag |= N4MUSIC_Query_Loop_Mode_Flag;
        break;
    case ZUK_N4MUSIC_Query_Loop_Mode_CMD + ZUK_N4MUSIC_Reply_Offset:
        info.playback_mode = f[kData];
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_N4MUSIC playback_mode:%d", info.playback_mode);
        info.control_flag &= ~N4MUSIC_Query_Loop_Mode_Flag;
        break;
    case ZUK_N4MUSIC_Query_Versions_CMD + ZUK_N4MUSIC_Reply_Offset:
        info.dev_versions = f[kData];
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_N4MUSIC dev_versions : %04X", info.dev_versions);
        info.control_flag &= ~N4MUSIC_Query_Versions_Flag;
        break;
    default: return;  // taken without effect
    }
    LOG_Device_COMM_Control_Reply_Record(head.port, head.baud, f, len);
}

// A play request staged in the record; keep_fun leaves playback_fun as it is.
void stage_play(uint32_t devaddr, uint8_t dir, uint8_t fun, bool keep_fun, uint16_t idx, bool helpsleep = false) {
    // Stages a play request without sending it. The record has room for one request, so a newer
    // one replaces an older one that has not gone out yet.
    Device_Public_Information_G head;
    if (!music_record(devaddr, head)) return;
    BUS_N4MUSIC_INFO info;
    Dev_Private_Read(devaddr, info);
    info.assign_dir = dir;
    // The doorbell leaves this field alone because its frame chooses the play function from the
    // playback status at the time of sending.
    if (!keep_fun) info.playback_fun = fun;
    info.assign_playback_idx = idx;
    if (helpsleep) {
        info.helpsleep_time = ZUK_N4MUSIC_HelpSleep_Time;
        info.helpsleep_tick = SysTick_1s;
        // Quiet mode is ended along with a help-to-sleep request: the mode is cleared in the
        // record, and bit 0x04 makes the volume frame carry set_quiet_status.
        if (info.quiet_mode == 1) {
            info.quiet_mode = 0;
            info.set_quiet_status = 1;
            info.adjust_volume_type = static_cast<uint8_t>(info.adjust_volume_type | 0x04);
            info.control_flag |= N4MUSIC_Set_Volume_Flag;
        }
    }
    info.control_flag |= N4MUSIC_Specify_Play_Flag;
    Dev_Private_Write(devaddr, info);
}

// Prompts that interrupt whatever plays.
bool prompt_at_once(uint8_t n) {
    // The number 166 lies between the last two ranges and belongs to neither, so directory() plays
    // it as a single play.
    return n == 1 || n == 6 || n == 9 || n == 11 || n == 12 || (n >= 18 && n <= 24) || (n >= 160 && n <= 165) ||
           (n >= 167 && n <= 169);
}

// A level set from a volume command; true when it changed.
bool set_level(BUS_N4MUSIC_INFO &info, uint8_t which, uint8_t level) {
    // An unchanged level returns false, which lets direct() skip both the SRAM write and the
    // volume command. Otherwise the level and its volume are stored together and must stay in
    // step: level 3 gives volume 9. The caller checks the upper limit.
    if (info.BackMusicState[which].CtrlVoice == level) return false;
    info.BackMusicState[which].CtrlVoice = level;
    const uint8_t v = static_cast<uint8_t>(level * kLevelStep);
    if (which == N4MUSIC_Level_Music) info.set_music_volume = v;
    else if (which == N4MUSIC_Level_Tone) info.set_tone_volume = v;
    else info.set_door_volume = v;
    return true;
}

// Carries out a direct scene command on the caller's copy of the record. The three flags gather
// what changed, and the common end turns them into volume mask bits and one write.
void direct(uint32_t addr, BUS_N4MUSIC_INFO &info, const DEV_MUSIC_CTRLSTATE &w) {
    const uint8_t v = w.CtrlVoice;
    bool channels = false, global = false, stored = false;
    switch (w.CtrlDir) {
    // The four transport commands read and write the record themselves. They return at once,
    // because writing this older copy afterwards would wipe out the request just staged.
    case 1: BUS_N4MUSIC_Play_Playback(addr); return;
    case 2: BUS_N4MUSIC_Stop_Playback(addr); return;
    case 3: BUS_N4MUSIC_Play_Playback_Last(addr); return;
    case 4: BUS_N4MUSIC_Play_Playback_Next(addr); return;
    case 5: {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "执行背景音乐控制，音量加");
        const uint8_t m = info.BackMusicState[N4MUSIC_Level_Music].CtrlVoice;
        const uint8_t t = info.BackMusicState[N4MUSIC_Level_Tone].CtrlVoice;
        // Music and tone step separately, so one already at its limit does not hold back the
        // other.
        if (m < N4MUSIC_Level_Max) channels |= set_level(info, N4MUSIC_Level_Music, static_cast<uint8_t>(m + 1));
        if (t < N4MUSIC_Level_Max) channels |= set_level(info, N4MUSIC_Level_Tone, static_cast<uint8_t>(t + 1));
        break;
    }
    case 6: {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "执行背景音乐控制，音量减");
        const uint8_t m = info.BackMusicState[N4MUSIC_Level_Music].CtrlVoice;
        const uint8_t t = info.BackMusicState[N4MUSIC_Level_Tone].CtrlVoice;
        // Stepping down ends at level 1; level 0 can be reached only by setting a level outright.
        if (m > 1) channels |= set_level(info, N4MUSIC_Level_Music, static_cast<uint8_t>(m - 1));
        if (t > 1) channels |= set_level(info, N4MUSIC_Level_Tone, static_cast<uint8_t>(t - 1));
        break;
    }
    case 7:
    case 8:
    case 9:
        // Directions 7, 8 and 9 become the level indexes 0, 1 and 2. A level above the maximum
        // changes nothing.
        if (v <= N4MUSIC_Level_Max) channels = set_level(info, static_cast<uint8_t>(w.CtrlDir - 7), v);
        break;
    case 10:
        if (v > N4MUSIC_Level_Max) break;
        info.set_global_volume = static_cast<uint8_t>(v * 10);
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "设定全局百分比音量：%d", info.set_global_volume);
        global = true;
        break;
    case 12:
        if (v > N4MUSIC_Level_Max) break;
        // Only stored, with no command of its own: the volume travels in the next help-to-sleep
        // play frame.
        info.helpsleep_volume = static_cast<uint8_t>(v * kLevelStep);
        stored = true;
        break;
    default: return;
    }
    if (channels) {
        info.set_playback_volume = 0;
        // The bit is added to the mask, so a global or quiet change still waiting goes out in the
        // same volume frame.
        info.adjust_volume_type = static_cast<uint8_t>(info.adjust_volume_type | 0x10);
        info.control_flag |= N4MUSIC_Set_Volume_Flag;
    }
    if (global) {
        info.adjust_volume_type = static_cast<uint8_t>(info.adjust_volume_type | 0x02);
        info.control_flag |= N4MUSIC_Set_Volume_Flag;
    }
    // Setting a level to the value it already has ends here, without a write or a bus command.
    if (!channels && !global && !stored) return;
    Dev_Private_Write(addr, info);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK背景音乐音量:%d", info.BackMusicState[N4MUSIC_Level_Music].CtrlVoice);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK提示音乐音量:%d", info.BackMusicState[N4MUSIC_Level_Tone].CtrlVoice);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK门铃音乐音量:%d", info.BackMusicState[N4MUSIC_Level_Door].CtrlVoice);
}

// Starts a sound from one of the module's directories. The loop and the whole word serve only the
// debug line, and the play functions called here load the record afresh.
void directory(uint32_t addr, uint16_t loop, uint16_t word, const DEV_MUSIC_CTRLSTATE &w) {
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "执行背景音乐控制，回路:%d 状态: %04X", loop, word);
    const uint8_t v = w.CtrlVoice;
    switch (w.CtrlDir) {
    case 1:
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Tone Index:%d", v);
        BUS_N4MUSIC_Warning_Dir(addr, v, prompt_at_once(v) ? ZUK_N4MUSIC_Forestall : ZUK_N4MUSIC_Single_Play);
        break;
    case 2: BUS_N4MUSIC_Helpsleep_Dir(addr, ZUK_N4MUSIC_Helpsleep_Dir, 1); break;
    // The doorbell takes a fixed index; the upper byte of the word has no effect on it.
    case 3: BUS_N4MUSIC_Doorbell_Dir(addr, 5); break;
    case 4: BUS_N4MUSIC_Greet_Dir(addr, v, ZUK_N4MUSIC_Single_Play); break;
    case 5:
    case 6:
    // For 5 to 7 the direction is itself the directory number and is passed on as it is.
    case 7: BUS_N4MUSIC_Helpsleep_Dir(addr, w.CtrlDir, 1); break;
    default: break;
    }
}

}  // namespace

// ---- creation ----

void ZUK_BUS_N4MUSIC_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    Device_Public_Information_G head = Dev_Head_Init(DEV_RS485_MUSIC, N4MUSIC_Addr, Bus_port, N4MUSIC_Baud,
                                                     N4MUSIC_REPEATSENDTIMEMAX, N4MUSIC_SEND_WAIT_TIME, e.version);
    head.polling_cf = DEV_CB_ZUK_BUS_N4MUSIC_Cycle_Call;
    head.processing_cf = DEV_CB_ZUK_BUS_N4MUSIC_Data_Processing;
    head.DevFunInfo.Dev_Output_Ctrl = DEV_CB_Logic_Music_Ctrl;
    head.DevFunInfo.Dev_Output_Loop_State_Get = DEV_CB_Dev_Music_Loop_State;

    BUS_N4MUSIC_INFO info;
    // Clearing the whole struct also zeroes the last_ values, the sequence number and the send
    // count, so only fields that start at something else are set below.
    memset(&info, 0, sizeof info);
    info.now_playback_type = 1;
    // Volume 9 is level 3 times 3 and matches the CtrlVoice start value of 3 below. Change both
    // together, or the first volume step would start from a level the module is not playing at.
    info.set_music_volume = 9;
    info.set_tone_volume = 9;
    info.set_door_volume = 9;
    info.set_global_volume = 60;
    info.adjust_volume_type = N4MUSIC_Start_Volume_Type;
    info.fade_time = 1;
    info.playback_mode = ZUK_N4MUSIC_Folder_Loop;
    info.quite_flag = 2;
    info.default_volume = ZUK_N4MUSIC_Default_Volume;
    info.helpsleep_volume = 9;
    for (uint8_t i = 0; i < 4; ++i) info.BackMusicState[i].CtrlVoice = 3;
    // The module's settings start out as pending commands, so the first send turns deliver them
    // before any plain status poll.
    info.control_flag = N4MUSIC_Start_Flags;
    // The bus device count goes up only when the record was really added to the list.
    if (Add_BUS_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&info), sizeof info) == DEV_ADD_OK)
        BUS485_Info.device_num = static_cast<uint8_t>(BUS485_Info.device_num + 1);
}

// ---- frame builders ----

void BUS_N4MUSIC_Playback_Status_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info) {
    send_frame(dev_addr, info, ZUK_N4MUSIC_Playback_Status_CMD, nullptr, 0, false);
}

void BUS_N4MUSIC_Set_Default_Volume_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info) {
    const uint8_t p[4] = {info.default_volume, ZUK_N4MUSIC_Volume_MAX, 0, 0};
    send_frame(dev_addr, info, ZUK_N4MUSIC_Set_Default_Volume_CMD, p, sizeof p, true);
}

void BUS_N4MUSIC_Specify_Play_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info) {
    // All parameters start at 0, so bytes that a directory does not use go out as 0.
    uint8_t p[11] = {};  // frame bytes 8..18
    const uint8_t dir = info.assign_dir;
    // The frame has a single byte for the index, so only the low byte of assign_playback_idx is
    // sent.
    const uint8_t idx = static_cast<uint8_t>(info.assign_playback_idx);
    p[0] = info.now_playback_type;
    if (dir == ZUK_N4MUSIC_Music_Dir || dir == ZUK_N4MUSIC_Warning_Dir || dir == ZUK_N4MUSIC_Greet_Dir) {
        p[1] = info.playback_fun;
        p[2] = dir;
        p[3] = idx;
        p[4] = info.set_playback_volume;
    } else if (dir == ZUK_N4MUSIC_Doorbell_Dir) {
        // The bell interrupts a module that is playing and otherwise runs as a single play. The
        // decision rests on the status from the last poll reply.
        p[1] = info.now_playback_status != ZUK_N4MUSIC_Playing ? ZUK_N4MUSIC_Single_Play : ZUK_N4MUSIC_Forestall;
        p[2] = ZUK_N4MUSIC_Doorbell_Dir;
        p[3] = idx;
        p[4] = info.set_door_volume;
    } else if (dir <= ZUK_N4MUSIC_Helpsleep3_Dir) {  // 2, 5, 6, 7: help to sleep
        p[1] = info.playback_fun;
        p[2] = dir;
        p[3] = idx;
        p[4] = ZUK_N4MUSIC_HelpSleep_Start_Volume;
        p[5] = 2;
        // The sleep time is split low byte first over two parameters; the one before them stays 0.
        p[7] = static_cast<uint8_t>(info.helpsleep_time);
        p[8] = static_cast<uint8_t>(info.helpsleep_time >> 8);
        p[9] = info.helpsleep_volume;
    }
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "指定播放文件夹：%d", dir);
    Dbg_Print_Buff(DBG_BIT_DEVICE_STATUS, "指定播放数据：", p, sizeof p);
    send_frame(dev_addr, info, ZUK_N4MUSIC_Specify_Play_CMD, p, sizeof p, true);
}

void BUS_N4MUSIC_Set_Volume_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info) {
    uint8_t p[11] = {};  // frame bytes 8..18
    // The mask tells the module which of the following bytes count, and each byte keeps its place
    // whether used or not. With 0x12, a global change plus the channel volumes, p[3] and p[7] to
    // p[10] are filled and the rest stay 0.
    const uint8_t t = info.adjust_volume_type;
    p[0] = info.now_playback_type;
    p[1] = t;
    if (t & 0x01) p[2] = info.set_playback_volume;
    if (t & 0x02) p[3] = info.set_global_volume;
    if (t & 0x04) p[4] = info.set_quiet_status;
    if (t & 0x08) {
        p[5] = info.adjust_volume_operate;
        p[6] = info.adjust_volume_loop;
    }
    if (t & 0x10) {
        p[7] = info.set_music_volume;
        p[8] = info.set_tone_volume;
        p[9] = info.set_door_volume;
        p[10] = info.set_helpsleep_volume;
    }
    send_frame(dev_addr, info, ZUK_N4MUSIC_Set_Volume_CMD, p, sizeof p, true);
}

void BUS_N4MUSIC_Query_Default_Volume_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info) {
    query(dev_addr, info, ZUK_N4MUSIC_Query_Default_Volume_CMD);
}
void BUS_N4MUSIC_Query_Volume_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info) {
    query(dev_addr, info, ZUK_N4MUSIC_Query_Volume_CMD);
}
void BUS_N4MUSIC_Set_Loop_Mode_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info) {
    const uint8_t p[2] = {info.now_playback_type, info.playback_mode};
    send_frame(dev_addr, info, ZUK_N4MUSIC_Set_Loop_Mode_CMD, p, sizeof p, true);
}
void BUS_N4MUSIC_Query_Loop_Mode_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info) {
    query(dev_addr, info, ZUK_N4MUSIC_Query_Loop_Mode_CMD);
}
void BUS_N4MUSIC_Query_Filenum_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info) {
    query(dev_addr, info, ZUK_N4MUSIC_Query_Filenum_CMD);
}
void BUS_N4MUSIC_Query_Versions_Datasend(uint32_t dev_addr, BUS_N4MUSIC_INFO &info) {
    query(dev_addr, info, ZUK_N4MUSIC_Query_Versions_CMD);
}

// ---- the send turn ----

uint8_t ZUK_BUS_N4MUSIC_Cycle_Call(uint32_t dev_addr) {
    // Returns 1 when the turn was used for sending and 0 when the record cannot be served. At most
    // one command goes out per turn.
    Device_Public_Information_G head;
    if (!music_record(dev_addr, head)) return 0;
    BUS_N4MUSIC_INFO info;
    Dev_Private_Read(dev_addr, info);

    // A bit with no command could never be served and would hold the turn.
    info.control_flag &= kServedFlags;
    // The engine's wake-up exchange after a baud change: not counted.
    if (head.port == Bus_port && BUS485_Info.BUS_Start == Baud_Wait) {
        BUS_N4MUSIC_Playback_Status_Datasend(dev_addr, info);
        // The write is needed although nothing is counted, because the frame took a new sequence
        // number.
        Dev_Private_Write(dev_addr, info);
        return 1;
    }
    if (info.control_flag == 0) {
        BUS_N4MUSIC_Playback_Status_Datasend(dev_addr, info);
    } else {
        // The bit is not cleared on sending but by the reply, so an unanswered command is repeated
        // on the next turn.
        switch (lowest_bit(info.control_flag)) {
        case N4MUSIC_Set_Default_Volume_Flag: BUS_N4MUSIC_Set_Default_Volume_Datasend(dev_addr, info); break;
        case N4MUSIC_Set_Volume_Flag: BUS_N4MUSIC_Set_Volume_Datasend(dev_addr, info); break;
        case N4MUSIC_Set_Loop_Mode_Flag: BUS_N4MUSIC_Set_Loop_Mode_Datasend(dev_addr, info); break;
        case N4MUSIC_Specify_Play_Flag: BUS_N4MUSIC_Specify_Play_Datasend(dev_addr, info); break;
        case N4MUSIC_Query_Default_Volume_Flag: BUS_N4MUSIC_Query_Default_Volume_Datasend(dev_addr, info); break;
        case N4MUSIC_Query_Volume_Flag: BUS_N4MUSIC_Query_Volume_Datasend(dev_addr, info); break;
        case N4MUSIC_Query_Loop_Mode_Flag: BUS_N4MUSIC_Query_Loop_Mode_Datasend(dev_addr, info); break;
        case N4MUSIC_Query_Filenum_Flag: BUS_N4MUSIC_Query_Filenum_Datasend(dev_addr, info); break;
        // Of the nine bits left by kServedFlags, eight have a case above; the version query is the
        // ninth.
        default: BUS_N4MUSIC_Query_Versions_Datasend(dev_addr, info); break;
        }
    }

    // Stored for every counted frame, so a status reply can be logged with its response time.
    info.inquire_tick = SysTick_1ms;
    ZUK_Communication_Record(&info.comm_record, ZUK_COMM_SEND, 0);
    // Trace without replies: five sends raise the count from 0 to 5, and the sixth finds it above
    // 4 and takes the offline branch. That sixth frame has already been sent by then.
    if (info.DevSendCnt <= kSendCntMax) {
        info.DevSendCnt = static_cast<uint8_t>(info.DevSendCnt + 1);
    } else {
        RS485_LINK_G link = RS485_Link_Of(info);
        if (RS485_Link_Go_Offline(&link, head.type, head.addr)) Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4MUSIC OFFLINE");
        RS485_Link_Put(info, link);
        // Stale commands are dropped so that they do not run when the module comes back. With
        // nothing pending the following turns poll the status, and a reply to such a poll brings
        // it online again.
        info.control_flag = 0;
        info.DevSendCnt = 0;
    }
    Dev_Private_Write(dev_addr, info);
    return 1;
}

// ---- replies ----

uint8_t ZUK_BUS_N4MUSIC_Data_Processing(uint32_t dev_addr, uint32_t data_addr, uint16_t len) {
    // Returns 0 for a reply that was taken and 1 for anything else. The length is checked first
    // because the frame is copied into a buffer of N4MUSIC_Recv_Max bytes.
    if (len > N4MUSIC_Recv_Max) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4MUSIC Check_Len Fail!");
        return 1;
    }
    if (len < N4MUSIC_Recv_Min) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4MUSIC Check_Len Fail %d!", len);
        return 1;
    }
    Device_Public_Information_G head;
    if (!music_record(dev_addr, head)) return 1;
    uint8_t f[N4MUSIC_Recv_Max];
    if (BUS_Pkt_Receive(data_addr, len, N4MUSIC_Recv_Min, N4MUSIC_Recv_Max, f, sizeof f) != BUS_PKT_RX_OK) return 1;
    BUS_N4MUSIC_INFO info;
    Dev_Private_Read(dev_addr, info);
    if (const char *fault = reply_fault(f, len, info.DevSendSN)) {
        Dbg_Print_Buff(DBG_BIT_DEVICE_STATUS, fault, f, len);
        return 1;
    }

    RS485_LINK_G link = RS485_Link_Of(info);
    // Remembered before the link is updated, since the calls below bring it back online and the
    // old state would be lost.
    const bool was_offline = link.DevOffline == 1;
    if (was_offline) Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4MUSIC LogInfo_Device_Online...........");
    RS485_Link_Reply_Taken(&info.comm_record, &link, head.type, head.addr);
    if (f[PKT2_CMD] == ZUK_N4MUSIC_Playback_Status_CMD + ZUK_N4MUSIC_Reply_Offset)
        take_status(head, info, f, len);
    else
        take_reply(head, info, f, len);
    // Going offline dropped every pending command, the module's own
    // settings too, and a module back from a power cut has lost them.
    if (was_offline) {
        // This must follow the reply handling: a volume reply clears its pending bit and the mask,
        // and would undo the settings queued here if it came later.
        info.control_flag |= N4MUSIC_Start_Flags;
        info.adjust_volume_type = static_cast<uint8_t>(info.adjust_volume_type | N4MUSIC_Start_Volume_Type);
    }
    RS485_Link_Online(&link, head.type, head.addr);
    RS485_Link_Put(info, link);
    // The state, the pending bits and the link go back in a single write; the refusals above leave
    // the record as it was.
    Dev_Private_Write(dev_addr, info);
    return 0;
}

// ---- scene side ----

void ZUK_Music_CtrlState_Get(DEV_MUSIC_CTRLSTATE *music_state, uint16_t Output_state) {
    // The output word holds three fields: bits 0-3 the kind of control, bits 4-7 the direction,
    // bits 8-15 the value. 0x0C13 gives kind 3, direction 1 and value 12, which plays prompt 12
    // and interrupts what is playing.
    if (music_state == nullptr) return;
    music_state->CtrlDirect = static_cast<uint8_t>(Output_state & 0x0F);
    music_state->CtrlDir = static_cast<uint8_t>((Output_state >> 4) & 0x0F);
    music_state->CtrlVoice = static_cast<uint8_t>(Output_state >> 8);
}

void Logic_Music_Ctrl(uint32_t, uint16_t, uint32_t DevAddrOut, uint16_t DevOutputLoop, uint16_t DevOutputType) {
    // The loop number is only checked for range and logged; every loop acts on the same module
    // record.
    if (DevAddrOut == 0 || DevOutputLoop >= MUSICLOOPMAX) return;
    Device_Public_Information_G head;
    if (!music_record(DevAddrOut, head)) return;
    BUS_N4MUSIC_INFO info;
    Dev_Private_Read(DevAddrOut, info);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "Music Ctrl State:%04X", DevOutputType);
    DEV_MUSIC_CTRLSTATE w{};
    ZUK_Music_CtrlState_Get(&w, DevOutputType);
    switch (w.CtrlDirect) {
    case 0: direct(DevAddrOut, info, w); break;
    case 3:
    case 4: directory(DevAddrOut, DevOutputLoop, DevOutputType, w); break;
    // The value counts tenths of a second: 0x1E0F has kind 15 and value 30, so 3000 ms are passed
    // to the bus IO module, which switches the power.
    case 15: BUS_N4IO_Music_Close_Control(static_cast<uint32_t>(w.CtrlVoice) * 100); break;
    default: break;
    }
}

// Reads just two bytes of the record and returns 1 for playing, 2 for halted and 0 for any other
// status, for a playback type other than 1 or for no device.
uint16_t Dev_Music_Loop_State(uint32_t devaddr, uint16_t) {
    if (devaddr == 0) return 0;
    const uint32_t info = devaddr + Dev_Privately;
    if (SRAM_Read_Byte(info + offsetof(BUS_N4MUSIC_INFO, now_playback_type)) != 1) return 0;
    switch (SRAM_Read_Byte(info + offsetof(BUS_N4MUSIC_INFO, now_playback_status))) {
    case ZUK_N4MUSIC_Playing: return 1;
    case ZUK_N4MUSIC_Halted: return 2;
    default: return 0;
    }
}

uint8_t Get_BUS_N4MUSIC_Online_Status(uint32_t devaddr) {
    // No device is reported the same way as one that is offline.
    if (devaddr == 0) return 2;
    return SRAM_Read_Byte(devaddr + Dev_Privately + offsetof(BUS_N4MUSIC_INFO, DevOffline)) != 0 ? 2 : 1;
}

// ---- play requests ----

void BUS_N4MUSIC_Play_Playback(uint32_t devaddr) {
    // Play, stop, previous and next are all requests on the music directory with index 0; only the
    // play function tells them apart.
    stage_play(devaddr, ZUK_N4MUSIC_Music_Dir, ZUK_N4MUSIC_Playing, false, 0);
}
void BUS_N4MUSIC_Stop_Playback(uint32_t devaddr) {
    stage_play(devaddr, ZUK_N4MUSIC_Music_Dir, ZUK_N4MUSIC_Halted, false, 0);
}
void BUS_N4MUSIC_Play_Playback_Last(uint32_t devaddr) {
    stage_play(devaddr, ZUK_N4MUSIC_Music_Dir, ZUK_N4MUSIC_Prev_Song, false, 0);
}
void BUS_N4MUSIC_Play_Playback_Next(uint32_t devaddr) {
    stage_play(devaddr, ZUK_N4MUSIC_Music_Dir, ZUK_N4MUSIC_Next_Song, false, 0);
}
void BUS_N4MUSIC_Warning_Dir(uint32_t devaddr, uint16_t id, uint8_t start) {
    stage_play(devaddr, ZUK_N4MUSIC_Warning_Dir, start, false, id);
}
void BUS_N4MUSIC_Doorbell_Dir(uint32_t devaddr, uint16_t id) {
    // The function value 0 is not stored, because keep_fun is set.
    stage_play(devaddr, ZUK_N4MUSIC_Doorbell_Dir, 0, true, id);
}
void BUS_N4MUSIC_Greet_Dir(uint32_t devaddr, uint16_t id, uint8_t start) {
    stage_play(devaddr, ZUK_N4MUSIC_Greet_Dir, start, false, id);
}
void BUS_N4MUSIC_Helpsleep_Dir(uint32_t devaddr, uint8_t dir, uint16_t id) {
    // The last argument also stores the sleep time and its start tick and ends quiet mode, which
    // the other requests do not do.
    stage_play(devaddr, dir, ZUK_N4MUSIC_Playing, false, id, true);
}
void BUS_N4MUSIC_Playback(uint32_t devaddr, uint8_t play_dir, uint8_t playback, uint16_t play_id) {
    // Passes directory, function and index on unchecked by range. It does not set the sleep time,
    // so a help-to-sleep directory requested this way goes out with the time already in the
    // record.
    stage_play(devaddr, play_dir, playback, false, play_id);
}
