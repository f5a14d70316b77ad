#include "Drive/NET/udp_reports.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/FLASH/register_block.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/shared_buffers.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/NET/server_info.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET/udp_server.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_Nor_Dev/service.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

constexpr uint8_t kLogSocket = 1;
constexpr uint8_t kStaleAck = 1;

// One of the two rings the device-state report carries.
struct Ring {
    uint32_t pointers;  // write +0, read +4, sent-up-to +8
    uint32_t start;
    uint32_t end;       // a pointer here reads like start
};
constexpr Ring kRoomRing = {SRAM_RoomState_Write_Addr, SRAM_RoomState_Ring_Start, SRAM_RoomState_Ring_End};
constexpr Ring kFaultRing = {SRAM_DevFault_Write_Addr, SRAM_DevFault_Ring_Start, SRAM_DevFault_Ring_End};

// A pointer equal to end is accepted because the window functions fold it to start. An address
// further out would make their unsigned subtractions wrap, so callers reset the pointers when this
// is false.
bool in_ring(const Ring &r, uint32_t p) { return p >= r.start && p <= r.end; }

// Write, read and sent-up-to go to start together, which leaves the ring empty; moving only one of
// them could open a window over old bytes.
void reset_ring(const Ring &r) {
    for (uint32_t i = 0; i < 3; ++i) SRAM_Write_DW(r.start, r.pointers + 4 * i);
}

// Bytes from read up to end, in ring order.
uint32_t window_bytes(const Ring &r, uint32_t read, uint32_t end) {
    // Folding both pointers first makes end and start compare equal. In a ring from 100 to 160,
    // read 150 and end 110 give (160 - 150) + (110 - 100) = 20 bytes. Equal pointers mean empty,
    // so a ring filled to its last byte would also read as 0.
    if (read == r.end) read = r.start;
    if (end == r.end) end = r.start;
    if (end >= read) return end - read;
    return (r.end - read) + (end - r.start);
}

// Copies len bytes of the ring from read on into out; the end of the copy.
uint32_t copy_window(const Ring &r, uint32_t read, uint32_t len, uint8_t *out) {
    if (read == r.end) read = r.start;
    // The copy is split where the ring ends: with start 100, end 160, read 150 and len 20, ten
    // bytes come from 150 and ten from 100, and the result is 100 + (170 - 160) = 110. It wraps
    // once at most, so len must not exceed the ring.
    const uint32_t first = read + len <= r.end ? len : r.end - read;
    if (first) SRAM_Read_Buff(out, static_cast<uint16_t>(first), read);
    if (len > first) SRAM_Read_Buff(out + first, static_cast<uint16_t>(len - first), r.start);
    uint32_t after = read + len;
    if (after >= r.end) after = r.start + (after - r.end);
    return after;
}

// Low byte first: the bytes 0x34, 0x12 give 0x1234.
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The frame number a report takes: a new one on a first send, its own on a resend.
uint16_t report_frame_no() {
    // The count is 0 when idle_step picks a report and is raised by wait_ack_step before a repeat.
    // Keeping the number lets a late acknowledgement of an earlier copy still match.
    return server_info.udp_retry_cnt == 0 ? UDP_Next_Frame_No() : server_info.frame_no;
}

uint8_t send_to_server(const uint8_t *frame, uint16_t len) {
    const uint8_t rev = UDP_Send_Frame(frame, len, server_info.dis_ip, server_info.dis_port);
    // Logged whatever the send returned. The reports here ignore the result; for an awaited one
    // the acknowledgement timeout brings the repeat.
    LOG_NET_COMM_Send_Record(kLogSocket, server_info.dis_ip, server_info.dis_port, frame, len);
    return rev;
}

// The checks every acknowledgement makes: 0 when it is the one awaited
// for the report of this pending bit.
uint8_t check_ack(const uint8_t *data, uint16_t len, uint8_t bit) {
    // The CRC is checked before the frame number is read, so a damaged frame gives UDP_CRC_ERROR
    // and not a stale acknowledgement. A bit of 0 skips the comparison with the report in flight.
    if (!UDP_Frame_CRC_Ok(data, len)) return UDP_CRC_ERROR;
    if (get16(data + FRAME_NO_OFFSET) != server_info.frame_no) return kStaleAck;
    return bit == 0 || server_info.udp_send_flag == bit ? 0 : kStaleAck;
}

void ack_taken(uint8_t bit) {
    // Clearing udp_send_flag ends the wait, since wait_ack_step and send_step go back to idle when
    // they find 0. It is left alone if another report is in flight. The tick is what idle_step
    // measures the server's silence from.
    if (server_info.udp_send_flag == bit) server_info.udp_send_flag = 0;
    server_info.active_cmd_flag &= static_cast<uint8_t>(~bit);
    server_info.udp_online_tick = SysTick_1ms;
}

// Entries the room-state ring can still take.
uint32_t room_ring_free() {
    const uint32_t w = SRAM_Read_DW(SRAM_RoomState_Write_Addr);
    const uint32_t r = SRAM_Read_DW(SRAM_RoomState_Read_Addr);
    // Counts whole entries. The comparison keeps a ring at or over its capacity from giving a huge
    // unsigned difference.
    const uint32_t used = window_bytes(kRoomRing, r, w) / RoomState_Entry_Len;
    return used >= RoomState_Ring_Capacity ? 0 : RoomState_Ring_Capacity - used;
}

// The channels the power-change report in flight carries, and their values.
uint8_t power_change_carried = 0;
// Snapshot taken by the sender and compared at the acknowledgement, to notice a value that changed
// in between.
uint8_t power_change_values[PowerChange_Channels] = {};

uint32_t power_time_at(uint8_t k) { return SRAM_PowerChange_Times + 4u * k; }
// Value and last-reported value alternate after the flags byte: channel 2 has its value at block +
// 5 and the reported copy at block + 6.
uint32_t power_value_at(uint8_t k) { return SRAM_PowerChange_Block + 1u + 2u * k; }

}  // namespace

// ---- device-state report ----

void Udp_Scan_Roomstate(void) {
    uint32_t w = SRAM_Read_DW(SRAM_RoomState_Write_Addr);
    uint32_t r = SRAM_Read_DW(SRAM_RoomState_Read_Addr);
    // Checked before anything is queued, because room_ring_free measures with these pointers.
    if (!in_ring(kRoomRing, w) || !in_ring(kRoomRing, r)) {
        SRAM_Write_DW(kRoomRing.start, SRAM_RoomState_Write_Addr);
        SRAM_Write_DW(kRoomRing.start, SRAM_RoomState_Read_Addr);
    }
    for (uint8_t i = 0; i < Relay_Bytes; ++i) {
        const uint8_t now = SRAM_Read_Byte(SRAM_IOState_Mirror + i);
        uint8_t last = SRAM_Read_Byte(SRAM_Relay_Last_Reported + i);
        if (now == last) continue;
        for (uint8_t j = 0; j < 8; ++j) {
            const uint8_t bit = static_cast<uint8_t>(1u << j);
            if (!((now ^ last) & bit)) continue;
            // A full ring keeps the relay's change for a later scan.
            if (room_ring_free() == 0) break;
            // Relays are numbered from 1 across the bytes: byte 1, bit 2 is 8 + 2 + 1 = 11. The
            // state is 1 for a set bit and 2 for a cleared one.
            Udp_Addtion_Roomstate(1, 0, static_cast<uint16_t>(8 * i + j + 1), (now & bit) ? 1 : 2);
            // Flipped only for a queued change, so the byte written back below still differs from
            // the mirror in the bits that found no room.
            last = static_cast<uint8_t>(last ^ bit);
        }
        SRAM_Write_Byte(last, SRAM_Relay_Last_Reported + i);
    }
    w = SRAM_Read_DW(SRAM_RoomState_Write_Addr);
    r = SRAM_Read_DW(SRAM_RoomState_Read_Addr);
    // Waiting room-state entries are enough to raise the flag; the fault ring needs no look then,
    // as the report carries both rings.
    if (w != r) {
        server_info.active_cmd_flag |= UDP_ActSend_DevState_Flag;
        return;
    }
    const uint32_t fw = SRAM_Read_DW(SRAM_DevFault_Write_Addr);
    const uint32_t fr = SRAM_Read_DW(SRAM_DevFault_Read_Addr);
    if (!in_ring(kFaultRing, fw) || !in_ring(kFaultRing, fr)) {
        SRAM_Write_DW(kFaultRing.start, SRAM_DevFault_Write_Addr);
        SRAM_Write_DW(kFaultRing.start, SRAM_DevFault_Read_Addr);
        return;
    }
    if (fw != fr) server_info.active_cmd_flag |= UDP_ActSend_DevState_Flag;
}

void Udp_Internal_RoomState(void) {
    const bool resend = server_info.udp_retry_cnt != 0;
    const uint16_t frame_no = report_frame_no();
    const Ring *rings[2] = {&kRoomRing, &kFaultRing};
    uint32_t read[2], len[2];
    for (int k = 0; k < 2; ++k) {
        const Ring &g = *rings[k];
        // A first send goes up to the write pointer, a resend only up to where the first one
        // ended. Entries added meanwhile therefore cannot slip out under the old frame number.
        uint32_t end = SRAM_Read_DW(g.pointers + (resend ? 8 : 0));
        read[k] = SRAM_Read_DW(g.pointers + 4);
        if (!in_ring(g, end) || !in_ring(g, read[k])) {
            reset_ring(g);
            end = read[k] = g.start;
        }
        len[k] = window_bytes(g, read[k], end);
        // Capped, then cut to whole entries so that the count byte and the data agree. With 30
        // entries waiting, 26 go now; the other 4 stay behind the sent-up-to pointer, and a scan
        // after the commit raises the flag for them.
        if (len[k] > DevState_Entries_Max * RoomState_Entry_Len) len[k] = DevState_Entries_Max * RoomState_Entry_Len;
        len[k] -= len[k] % RoomState_Entry_Len;
    }
    if (len[0] == 0 && len[1] == 0) {
        // Nothing to carry: an acknowledgement then commits nothing.
        for (int k = 0; k < 2; ++k) SRAM_Write_DW(read[k], rings[k]->pointers + 8);
        return;
    }
    uint8_t *f = Global_Large_Buff;
    memset(f, 0, GLOBAL_LARGE_BUFF_SIZE);
    // 22 bytes before the first count, one count byte per ring and two CRC bytes make the 26.
    const uint16_t total = static_cast<uint16_t>(26 + len[0] + len[1]);
    UDP_Add_Header(f, In_DevState_Cmd, total, frame_no);
    uint32_t at = 22;
    for (int k = 0; k < 2; ++k) {
        f[at++] = static_cast<uint8_t>(len[k] / RoomState_Entry_Len);
        const uint32_t sent = copy_window(*rings[k], read[k], len[k], f + at);
        // The read pointer stays put until the acknowledgement, or the last failed retry, copies
        // this value into it.
        SRAM_Write_DW(sent, rings[k]->pointers + 8);
        at += len[k];
    }
    NetCRC16(f, total);
    Dbg_Print_Buff(DBG_BIT_NET_STATUS, "房间设备动作上报数据：", f, total);
    send_to_server(f, total);
}

uint8_t Udp_Internal_RoomState_Process(uint8_t *data, uint16_t len, const uint8_t *, uint16_t) {
    // Only the report in flight is committed: its sent-up-to pointers are
    // what this frame number carried.
    const uint8_t rev = check_ack(data, len, UDP_ActSend_DevState_Flag);
    if (rev != 0) return rev;
    SRAM_Write_DW(SRAM_Read_DW(SRAM_RoomState_Sent_Addr), SRAM_RoomState_Read_Addr);
    Dbg_Println_Net("%s Dev 读:%8X", "Udp_Internal_RoomState_Process",
                    static_cast<unsigned>(SRAM_Read_DW(SRAM_RoomState_Read_Addr)));
    SRAM_Write_DW(SRAM_Read_DW(SRAM_DevFault_Sent_Addr), SRAM_DevFault_Read_Addr);
    Dbg_Println_Net("%s Dev Err 读:%8X", "Udp_Internal_RoomState_Process",
                    static_cast<unsigned>(SRAM_Read_DW(SRAM_DevFault_Read_Addr)));
    ack_taken(UDP_ActSend_DevState_Flag);
    return 0;
}

// ---- power-change report ----

uint8_t UDP_ActSend_PowerChange_Scan_State(void) {
    const uint8_t before = SRAM_Read_Byte(SRAM_PowerChange_Flags);
    uint8_t flags = before;
    bool changed = false;
    const uint32_t now = SysTick_1ms;
    for (uint8_t k = 0; k < PowerChange_Channels; ++k) {
        const uint8_t bit = static_cast<uint8_t>(1u << k);
        // A fresh channel gets its time renewed, so it stays fresh while scans follow within the
        // limit. A change stamped 1000 and met at 4500 is 3500 ms old and is restamped 4500; if
        // the next scan came only at 8600, the age of 4100 would drop its flag.
        if (now - SRAM_Read_DW(power_time_at(k)) <= PowerChange_Fresh_MS) {
            SRAM_Write_DW(now, power_time_at(k));
            const uint8_t value = SRAM_Read_Byte(power_value_at(k));
            if (value != SRAM_Read_Byte(power_value_at(k) + 1)) {
                // This copy is what the frame sends. It is written when the change is seen, not
                // when the server confirms it, so the same value raises nothing at the next scan.
                SRAM_Write_Byte(value, power_value_at(k) + 1);
                flags |= bit;
                changed = true;
            }
        } else if (flags & bit) {
            flags = static_cast<uint8_t>(flags & ~bit);
        }
    }
    if (flags != before) SRAM_Write_Byte(flags, SRAM_PowerChange_Flags);
    // Going back to idle leaves the active bit set, so idle_step can pick the report again with a
    // retry count of 0. Once it is rebuilt, an acknowledgement of the old frame no longer matches.
    if (changed) {
        NET_SERVER_INFO &s = server_info;
        // A report waiting for its acknowledgement is rebuilt with the new
        // values under a new number.
        if ((s.active_cmd_flag & UDP_ActSend_PowerChange_Flag) && s.udp_send_flag == UDP_ActSend_PowerChange_Flag &&
            (s.udp_sta == UDP_STA_SEND || s.udp_sta == UDP_STA_WAIT_ACK))
            s.udp_sta = UDP_STA_IDLE;
        else
            s.active_cmd_flag |= UDP_ActSend_PowerChange_Flag;
    }
    return flags;
}

void Udp_Internal_Power_Change_Report_CMD(void) {
    uint8_t f[UDP_POWER_CHANGE_LEN];
    memset(f, 0, sizeof f);
    UDP_Add_Header(f, In_Power_Change_Cmd, UDP_POWER_CHANGE_LEN, report_frame_no());
    const uint8_t flags = SRAM_Read_Byte(SRAM_PowerChange_Flags);
    for (uint8_t k = 0; k < PowerChange_Channels; ++k) {
        power_change_values[k] = SRAM_Read_Byte(power_value_at(k) + 1);
        // A channel without its flag is sent as 0. The carried mask below keeps the
        // acknowledgement from clearing a flag raised after this point.
        if (flags & (1u << k)) f[15 + k] = power_change_values[k];
    }
    power_change_carried = static_cast<uint8_t>(flags & 0x0F);
    NetCRC16(f, UDP_POWER_CHANGE_LEN);
    Dbg_Print_Buff(DBG_BIT_NET_STATUS, "取电变化上报: ", f, UDP_POWER_CHANGE_LEN);
    send_to_server(f, UDP_POWER_CHANGE_LEN);
}

uint8_t Udp_Internal_Power_Change_Report_Process(uint8_t *data, uint16_t len, const uint8_t *, uint16_t) {
    const uint8_t rev = check_ack(data, len, UDP_ActSend_PowerChange_Flag);
    if (rev != 0) return rev;
    // Only the channels this frame carried, with the values it carried, are
    // done; a change that came after it was built is still to be reported.
    uint8_t left = SRAM_Read_Byte(SRAM_PowerChange_Flags);
    for (uint8_t k = 0; k < PowerChange_Channels; ++k) {
        const uint8_t bit = static_cast<uint8_t>(1u << k);
        if ((power_change_carried & bit) && SRAM_Read_Byte(power_value_at(k) + 1) == power_change_values[k])
            left = static_cast<uint8_t>(left & ~bit);
    }
    SRAM_Write_Byte(left, SRAM_PowerChange_Flags);
    power_change_carried = 0;
    ack_taken(UDP_ActSend_PowerChange_Flag);
    // Has to follow ack_taken, which clears this same bit; set earlier, the request for the
    // remaining channels would be lost.
    if (left & 0x0F) server_info.active_cmd_flag |= UDP_ActSend_PowerChange_Flag;
    return 0;
}

// ---- periodic report ----

void Udp_Internal_Periodic_Report_PackSend(void) {
    uint8_t *f = Global_Large_Buff;
    memset(f, 0, GLOBAL_LARGE_BUFF_SIZE);
    f[15] = 4;
    uint8_t power = static_cast<uint8_t>(Cond_Get(DevActionGlobal.DevActionU64Cond, CondField::EleState) & 3);
    if (Find_Device_List_Information(DEV_RS485_CARD, 1) != 0)
        power = static_cast<uint8_t>(power | (SRAM_Read_Byte(power_value_at(1)) & 3) << 2);
    f[16] = power;
    f[17] = SRAM_Read_Byte(power_value_at(2));
    f[18] = SRAM_Read_Byte(power_value_at(3));
    ServiceInfo_Get_ALL_Loop_State(f + 19);
    const uint8_t rent = SRAM_Read_Byte(SRAM_Register_Start_ADDRESS + Register_RoomRent_OFFSET);
    f[27] = (rent == 2 || rent == 4 || rent == 8 || rent == 16) ? rent : 0;
    f[28] = SRAM_Read_Byte(SRAM_EnergySaving_State);
    f[29] = static_cast<uint8_t>(DevActionGlobal.DimGlobalValue);
    const uint32_t n = Find_TempDevice_List_Information(f + 34, Periodic_Temp_Blocks_Max);
    f[33] = static_cast<uint8_t>(n);
    const uint16_t total = static_cast<uint16_t>(UDP_PERIODIC_BASE_LEN + 8 * n);
    UDP_Add_Header(f, In_PeriodicReport_Cmd, total, UDP_Next_Frame_No());
    NetCRC16(f, total);
    Dbg_Println_Net("%s Len:%d", "Udp_Internal_Periodic_Report_PackSend", total);
    Dbg_Print_Buff(DBG_BIT_NET_STATUS, "定期上报: ", f, total);
    send_to_server(f, total);
}

uint8_t Udp_Internal_Periodic_Report_Process(uint8_t *data, uint16_t len, const uint8_t *, uint16_t) {
    // Never in flight: the scheduler forgets it once sent.
    const uint8_t rev = check_ack(data, len, 0);
    if (rev != 0) return rev;
    // send_step has already dropped the request, so the useful effect is the refreshed online
    // tick.
    ack_taken(UDP_ActSend_Periodic_Flag);
    return 0;
}

// ---- restart-reason report ----

void Udp_Internal_Reboot_Reason_Report_CMD(void) {
    uint8_t *f = Global_Large_Buff;
    memset(f, 0, UDP_REBOOT_REASON_LEN);
    UDP_Add_Header(f, In_Reboot_Reason_Cmd, UDP_REBOOT_REASON_LEN, report_frame_no());
    SRAM_Read_Buff(f + 15, Launcher_SoftwareVer_Len, SRAM_Launcher_Version_Addr);
    static const char kPrefix[] = "Launcher_";
    // The - 1 leaves out the terminating zero. Stored text without the prefix is replaced by the
    // default, and the field is zeroed first so that no tail of the old text remains behind it.
    if (memcmp(f + 15, kPrefix, sizeof kPrefix - 1) != 0) {
        static const char kDefault[] = "Launcher_H7R_V02 ";
        memset(f + 15, 0, Launcher_SoftwareVer_Len);
        memcpy(f + 15, kDefault, sizeof kDefault - 1);
    }
    f[35] = SRAM_Read_Byte(SRAM_Reset_Reason);
    NetCRC16(f, UDP_REBOOT_REASON_LEN);
    Dbg_Print_Buff(DBG_BIT_NET_STATUS, "重启原因上报: ", f, UDP_REBOOT_REASON_LEN);
    send_to_server(f, UDP_REBOOT_REASON_LEN);
}

uint8_t Udp_Internal_Reboot_Reason_Report_Process(uint8_t *data, uint16_t len, const uint8_t *, uint16_t) {
    const uint8_t rev = check_ack(data, len, UDP_ActSend_Reboot_Flag);
    if (rev != 0) return rev;
    // There is nothing in SRAM to commit: scan_step consumed rcu_reboot_flag when it raised this
    // request, so dropping the bit ends the report.
    ack_taken(UDP_ActSend_Reboot_Flag);
    return 0;
}
