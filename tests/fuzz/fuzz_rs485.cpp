// Input: frames from the devices on the three RS-485 ports.
// Where they go: a receive-ring slot of UART0 (polling port), UART2
// (active port) or UART3 (bus port), as the UART's receive task leaves a
// frame. The input is a run of records: selector byte, length byte, frame.
// Selector bits 0-1: 0 polling, 1 active, 2 bus, 3 the active port without
// running its engine. Bit 2: the harness mends the frame as bits 5-6 say (0
// CRC frame: head, LEN and CRC; 1 compact frame: sum; 2 short bus packet,
// 3 long bus packet: LEN and check byte), so that inputs pass the shells.
// Entry: the frame checks a driver makes on the slot (the CRC-frame rules
// of the thermostat, card reader and IR sender, the compact frame, both
// bus-packet forms: receive, length and sum), then the port's engine for
// up to 64 steps, which offers the frame to the records of its list (the
// broadcasters and the PC-test record of a start-up without a logic file).
// The key panel's and the switch relays' receivers also get each frame,
// with a panel and its relays planted in the last two record slots at
// the selector's address (bits 3-7), and the panel's input callback and
// both send turns run after it. The music module's receiver gets it too,
// from a music record planted in the slot before them; a mended long bus
// packet on the bus port is made the module's (its addresses, device type
// and the record's sequence number). Then the music record's send turn,
// its state getter and its output function with the frame's first two
// bytes as the output word.
// Owns: own_frame_handler_areas.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/bus_music.h"
#include "Drive/ZUK_485_Protocol/bus_packet.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"
#include "Drive/ZUK_485_Protocol/swi_relay.h"
#include "Drive/ZUK_485_Protocol/touch_switch.h"
#include "Drive/ZUK_Nor_Dev/hv_out.h"
#include "tests/fuzz/fuzz_board.h"
#include "tests/support/ref_checks.h"

namespace {

fuzz::Bench &bench() { return fuzz::running_unit_bench(); }

void mend(std::vector<uint8_t> &f, uint8_t form) {
    const size_t n = f.size();
    switch (form) {
    case 0:
        if (n < 9) return;
        f[0] = 0x55;
        f[1] = 0x55;
        f[2] = 0xEE;
        f[3] = static_cast<uint8_t>(n - 3);
        {
            const uint16_t crc = ref::crc16_modbus(f.data() + 3, n - 5);
            f[n - 2] = static_cast<uint8_t>(crc);
            f[n - 1] = static_cast<uint8_t>(crc >> 8);
        }
        break;
    case 1: {
        if (n < 3) return;
        uint8_t s = 0;
        for (size_t i = 0; i + 1 < n; ++i) s = static_cast<uint8_t>(s + f[i]);
        f[n - 1] = s;
        break;
    }
    case 2:
        if (n < 7) return;
        f[4] = static_cast<uint8_t>(n);
        fuzz::seal_sum(f, 5);
        break;
    default:
        if (n < 8) return;
        f[4] = static_cast<uint8_t>(n);
        f[5] = static_cast<uint8_t>(n >> 8);
        fuzz::seal_sum(f, 6);
        break;
    }
}

// The checks the drivers make, on the frame where it lies.
void check_frame(uint32_t slot, uint16_t len, uint8_t addr) {
    const RS485_CRC_Rule_G rules[] = {
        {CRC_FRM_TEMP_Max, 6, CRC_FRM_TYPE_TEMP, CRC_FRM_B5, addr},
        {CRC_FRM_CARD_Max, 7, CRC_FRM_TYPE_CARD, CRC_FRM_B5, CRC_FRM_CARD_Reply_Addr},
        {CRC_FRM_IR_SEND_Max, 7, CRC_FRM_TYPE_IR_SEND, CRC_FRM_B6, addr},
    };
    uint8_t buf[64];
    for (const RS485_CRC_Rule_G &r : rules) (void)RS485_CRC_Frame_Receive(slot + 2, len, &r, buf, sizeof buf);
    (void)RS485_Compact_Frame_Receive(slot + 2, len, 0, 40, buf, sizeof buf);
    uint8_t big[300];
    if (BUS_Pkt_Receive(slot + 2, len, BUS_PKT_Min_Len, 40, big, sizeof big) == BUS_PKT_RX_OK)
        (void)(BUS_Pkt_Len_OK(big, len) && BUS_Pkt_Sum_OK(big, len));
    if (BUS_Pkt_Receive(slot + 2, len, BUS_PKT2_Min_Len, sizeof big, big, sizeof big) == BUS_PKT_RX_OK)
        (void)(BUS_Pkt2_Len_OK(big, len) && BUS_Pkt_Sum_OK(big, len));
}

constexpr uint32_t kPanelSlot = SRAM_Device_List_Last_Slot;
constexpr uint32_t kRelaySlot = SRAM_Device_List_Last_Slot - SRAM_Device_List_Size;

// A panel of 28 keys and 20 indicators and its 10 relays, as their
// initialisers make them, outside the lists.
void plant_panel_and_relays(uint8_t addr) {
    Device_Public_Information_G h = Dev_Head_Init(DEV_RS485_SWT, addr, Active_Port, 9600, 3, 100, 1);
    h.data_len = Dev_Privately + sizeof(RS485_SWI_INFO);
    RS485_SWI_INFO p{};
    p.SwtInputValidNum = 28;
    p.SwtOutputValidNum = 20;
    p.MultiValidNo[1] = 3;
    ZUK_485_Dev_Touch_Switch_Init(&h, &p);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&h), sizeof h, kPanelSlot);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&p), sizeof p, kPanelSlot + Dev_Privately);
    Dev_Record_Recheck(kPanelSlot);
    Device_Public_Information_G r = Dev_Head_Init(Dev_Host_HVout, addr, Active_Port, 9600, 3, 100, 3);
    r.data_len = Dev_Privately + sizeof(NOR_HVOUT_INFO);
    NOR_HVOUT_INFO v{};
    v.HVoutLoopValidNum = 10;
    v.DevHVoutState[2] = 1;
    QEM_RS485_SwiRELAY_Data_Init(&r, &v);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&r), sizeof r, kRelaySlot);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&v), sizeof v, kRelaySlot + Dev_Privately);
    Dev_Record_Recheck(kRelaySlot);
}

constexpr uint32_t kMusicSlot = kRelaySlot - SRAM_Device_List_Size;

// A music record with its start values, outside the lists.
void plant_music() {
    Device_Public_Information_G h = Dev_Head_Init(DEV_RS485_MUSIC, 1, Bus_port, 115200, 4, 32, 1);
    h.data_len = Dev_Privately + sizeof(BUS_N4MUSIC_INFO);
    h.polling_cf = DEV_CB_ZUK_BUS_N4MUSIC_Cycle_Call;
    h.processing_cf = DEV_CB_ZUK_BUS_N4MUSIC_Data_Processing;
    BUS_N4MUSIC_INFO m{};
    m.now_playback_type = 1;
    m.adjust_volume_type = N4MUSIC_Start_Volume_Type;
    m.control_flag = N4MUSIC_Start_Flags;
    m.set_global_volume = 60;
    for (int i = 0; i < 4; ++i) m.BackMusicState[i].CtrlVoice = 3;
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&h), sizeof h, kMusicSlot);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&m), sizeof m, kMusicSlot + Dev_Privately);
    Dev_Record_Recheck(kMusicSlot);
}

// A mended long packet made the music module's reply to its last frame.
void as_music_reply(std::vector<uint8_t> &f) {
    if (f.size() < BUS_PKT2_Min_Len) return;
    f[PKT2_ADD_FM] = BUS_Module_Addr;
    f[PKT2_DevType] = BUS_N4MUSIC_DevType;
    f[PKT2_ADD_TO] = BUS_Host_Addr;
    const uint8_t sn = SRAM_Read_Byte(kMusicSlot + Dev_Privately + offsetof(BUS_N4MUSIC_INFO, DevSendSN));
    f[PKT2_TYPE] = static_cast<uint8_t>((f[PKT2_TYPE] & 0xF0) | (sn & BUS_SN_Mask));
    fuzz::seal_sum(f, PKT2_CHKSUM);
}

void music(uint32_t slot, const std::vector<uint8_t> &f) {
    const uint16_t len = static_cast<uint16_t>(f.size());
    (void)ZUK_BUS_N4MUSIC_Data_Processing(kMusicSlot, slot + 2, len);
    (void)ZUK_BUS_N4MUSIC_Cycle_Call(kMusicSlot);
    (void)Dev_Music_Loop_State(kMusicSlot, 0);
    if (len >= 2) Logic_Music_Ctrl(0, 0, kMusicSlot, 0, static_cast<uint16_t>(f[0] | f[1] << 8));
}

void panel_and_relays(uint32_t slot, uint16_t len) {
    (void)QEM_Rs485_Touch_Swi_Check(kPanelSlot, slot + 2, len);
    (void)QEM_Rs485_SwiRELAY_Check(kRelaySlot, slot + 2, len);
    for (uint16_t key = 0; key < 3; ++key) (void)Dev_Swi_InType_Get(kPanelSlot, key, 1);
    (void)QEM_Touch_SwitchCycleDis(kPanelSlot);
    (void)QEM_SwiRELAYCycleCtrl(kRelaySlot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bench &b = bench();
    // Read and mended before the run: "Jump:1" on the active port leaves it
    // by a reset (a long jump), so nothing inside may own memory.
    fuzz::Reader in(data, size);
    struct Frame {
        uint8_t sel;
        std::vector<uint8_t> bytes;
    };
    std::vector<Frame> frames;
    while (!in.empty()) {
        const uint8_t sel = in.u8();
        std::vector<uint8_t> f = in.bytes(in.u8());
        if (sel & 4) mend(f, static_cast<uint8_t>((sel >> 5) & 3));
        fuzz::no_self_test(f);  // the PC-test record is on the active list
        frames.push_back(Frame{sel, std::move(f)});
    }
    b.run([&] {
        fuzz::resume_unit();
        bool planted = false;
        for (Frame &fr : frames) {
            const uint8_t sel = fr.sel;
            std::vector<uint8_t> &f = fr.bytes;
            if (!planted) plant_music();
            if ((sel & 3) == 2 && (sel & 4) && ((sel >> 5) & 3) == 3) as_music_reply(f);
            const uint8_t port = sel & 3;
            const uint8_t uart = port == 0 ? 0 : port == 2 ? 3 : 2;
            const uint32_t slot = g_Uart[uart].RX_Buffer_WriteAddr;
            if (!b.put_in_ring(uart, f)) {
                g_Uart[uart].RX_Buffer_ReadAddr = g_Uart[uart].RX_Buffer_WriteAddr;  // the engine fell behind
                continue;
            }
            check_frame(slot, static_cast<uint16_t>(f.size()), static_cast<uint8_t>(sel >> 3));
            if (!planted) plant_panel_and_relays(static_cast<uint8_t>(sel >> 3));
            planted = true;
            panel_and_relays(slot, static_cast<uint16_t>(f.size()));
            music(slot, f);
            fuzz::loop_pass();
            if (port == 3) continue;
            for (int step = 0; step < 64; ++step) {
                if (port == 0) ZUK_PollPort_ModeTask();
                if (port == 1) ZUK_ActivePort_ModeTask();
                if (port == 2) ZUK_BUS485Port_ModeTask();
                fuzz::loop_pass();
                if (g_Uart[uart].RX_Buffer_WriteAddr == g_Uart[uart].RX_Buffer_ReadAddr) break;
            }
        }
    });
    return 0;
}
