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
// bytes as the output word. The bus IO module's reply parser gets it
// too, on a module record planted two slots before them: selector bits
// 3-4 of the first frame choose its state (0 variant not told yet, 1 seven
// inputs, 2 a further module read in the thirteen-input layout, 3 thirteen
// inputs with clock), the frame's length the command it last sent, and bit
// 7 makes the record's sequence number the frame's so that the reply
// reaches the status; its send turn, the relay back-end and the
// low-voltage devices on it follow. So do the two LED dimmers' reply
// parsers, a four-channel dimmer at the selector's address and a
// twelve-channel one planted below the bus IO module's devices, with their
// send turns and group read after it. And the rotary knob's receiver,
// with a knob in the slot below the dimmers at the selector's address
// (outside the active list, where its receiver looks for the frame's
// owner, so a frame of the knob's own shape is also applied to it
// directly), its input callback and send turn. So do a thermostat's and
// an IR sender's, planted below the knob at the same address: their
// receivers, send turns and input callback, a control word from the
// frame's first bytes, and the IR sender following the thermostat.
// Owns: own_frame_handler_areas.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/bus_music.h"
#include "Drive/ZUK_485_Protocol/bus_io.h"
#include "Drive/ZUK_485_Protocol/bus_packet.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/knob.h"
#include "Drive/ZUK_485_Protocol/led_dim.h"
#include "Drive/ZUK_485_Protocol/ir_send.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Drive/CHECK/check.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"
#include "Drive/ZUK_485_Protocol/swi_relay.h"
#include "Drive/ZUK_485_Protocol/thermostat.h"
#include "Drive/ZUK_485_Protocol/touch_switch.h"
#include "Drive/ZUK_Nor_Dev/hv_out.h"
#include "Drive/ZUK_Nor_Dev/lv_io.h"
#include "tests/fuzz/fuzz_board.h"
#include "tests/support/ref_checks.h"

namespace {

// The check byte summed again over the record as it stands in the SRAM,
// after the harness planted or changed it.
void reseal(uint32_t slot) {
    SRAM_Write_Byte(0, slot + Dev_Check);
    SRAM_Write_Byte(Dev_CheckSum(slot, SRAM_Read_Word(slot + Dev_DataLen)), slot + Dev_Check);
}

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

// A record as its initialiser would leave it, outside the lists.
template <typename Info>
void plant(uint32_t slot, Device_Public_Information_G h, const Info &info) {
    h.data_len = static_cast<uint16_t>(Dev_Privately + sizeof info);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&h), sizeof h, slot);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&info), sizeof info, slot + Dev_Privately);
    reseal(slot);
}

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
    reseal(kPanelSlot);
    Device_Public_Information_G r = Dev_Head_Init(Dev_Host_HVout, addr, Active_Port, 9600, 3, 100, 3);
    r.data_len = Dev_Privately + sizeof(NOR_HVOUT_INFO);
    NOR_HVOUT_INFO v{};
    v.HVoutLoopValidNum = 10;
    v.DevHVoutState[2] = 1;
    QEM_RS485_SwiRELAY_Data_Init(&r, &v);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&r), sizeof r, kRelaySlot);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&v), sizeof v, kRelaySlot + Dev_Privately);
    reseal(kRelaySlot);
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
    reseal(kMusicSlot);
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

// Below the bus IO module's devices.
constexpr uint32_t kFourSlot = kRelaySlot - 7 * SRAM_Device_List_Size;
constexpr uint32_t kTwelveSlot = kFourSlot - SRAM_Device_List_Size;

// Both dimmers as their initialisers make them, with levels staged.
void plant_dimmers(uint8_t addr) {
    const struct {
        uint32_t slot;
        uint8_t port, protocol, loops;
    } dims[] = {{kFourSlot, Polling_Port, LED_Protocol_E6LD, 4}, {kTwelveSlot, Bus_port, LED_Protocol_N20, 12}};
    for (const auto &d : dims) {
        Device_Public_Information_G h = Dev_Head_Init(DEV_RS485_PWM, addr, d.port, 9600, 3, 100, d.protocol);
        h.data_len = Dev_Privately + sizeof(RS485_LED_INFO);
        RS485_LED_INFO v{};
        v.Dim_Global_Value = 100;
        v.E6LD_Set_Time = v.N20_Set_Time = 30;
        if (d.protocol == LED_Protocol_E6LD) QEM_RS485_E6LD_Data_Init(&h, &v, d.loops);
        else QEM_RS485_N20Dim_Data_Init(&h, &v, d.loops);
        v.DevSendBuf[1] = 60;
        v.DevCtrlWayBuf[2] = 7;
        v.LEDLightnessReadFlag = 1;
        SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&h), sizeof h, d.slot);
        SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&v), sizeof v, d.slot + Dev_Privately);
        reseal(d.slot);
    }
}

void dimmers(uint32_t slot, uint16_t len) {
    (void)QEM_Rs485_E6LD_Check(kFourSlot, slot + 2, len);
    (void)QEM_Rs485_N20Dim_Check(kTwelveSlot, slot + 2, len);
    (void)QEM_E6LDCycleCtrl(kFourSlot);
    (void)QEM_N20DimCycleCtrl(kTwelveSlot);
    uint16_t want[LED_Loop_Max] = {0x3C01, 0x0001, 0x000C};
    for (uint32_t rec : {kFourSlot, kTwelveSlot}) (void)QEM_LED_Group_Read(rec, 1, 0x7, LED_Loop_Max, want);
}

constexpr uint32_t kKnobSlot = kTwelveSlot - SRAM_Device_List_Size;

// A knob in the display mode of the address's low bits, with limits.
void plant_knob(uint8_t addr) {
    Device_Public_Information_G h = Dev_Head_Init(Dev_Rs458_RotaryCtrl, addr, Active_Port, 9600, 0, 100, 2);
    h.data_len = Dev_Privately + sizeof(RS485_SWI_INFO);
    RS485_SWI_INFO k{};
    k.RotaryDisplayLight = static_cast<uint8_t>(addr & 3);
    k.RL_Lower_limit = 20;
    k.RL_Upper_limit = 80;
    ZUKG2_485_Dev_Rotary_Switch_Init(&h, &k);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&h), sizeof h, kKnobSlot);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&k), sizeof k, kKnobSlot + Dev_Privately);
    reseal(kKnobSlot);
}

void knob(uint32_t slot, uint16_t len) {
    (void)ZUKG2_Rs485_Rotary_Swi_Check(kKnobSlot, slot + 2, len);
    uint8_t f[KNOB_Recv_Max] = {};
    if (RS485_Compact_Frame_Receive(slot + 2, len, KNOB_Recv_Min, KNOB_Recv_Max, f, sizeof f) == RS485_FRAME_OK &&
        f[CPT_FRM_CMD] == KNOB_CMD_TURNED && len == KNOB_Turned_Len) {
        Device_Public_Information_G h;
        Dev_Head_Read(kKnobSlot, &h);
        RS485_SWI_INFO k;
        Dev_Private_Read(kKnobSlot, k);
        ZUKG2_Rotary_Rs485_Swi_Pro(h, f, k);
        Dev_Private_Write(kKnobSlot, k);
    }
    (void)Dev_Rotary_InType_Get(kKnobSlot, KNOB_Event_Loop, KNOB_EVENT_BRIGHT);
    (void)ZUKG2_Rotary_SwitchCycleDis(kKnobSlot);
}

constexpr uint32_t kThermSlot = kKnobSlot - SRAM_Device_List_Size;  // below the knob
constexpr uint32_t kIrSlot = kThermSlot - SRAM_Device_List_Size;


// A protocol-3 thermostat with prompts on and an IR sender, as their
// initialisers make them, outside the lists.
void plant_climate(uint8_t addr) {
    Device_Public_Information_G h = Dev_Head_Init(DEV_RS485_TEMP, addr, Polling_Port, 9600, 5, 400, 3);
    RS485_TEMP_INFO t{};
    t.TemState.indoor_t = 26;
    t.TemState.set_t = 25;
    t.TemState.on_off = 1;
    t.fan_en_flag = 1;
    t.switch_en_flag = 1;
    QEMOut_RS485_TempU9D_Data_Init(&h, &t);
    plant(kThermSlot, h, t);
    Device_Public_Information_G i = Dev_Head_Init(DEV_RS485_IR_SEND, addr, Polling_Port, 9600, 5, 400, 1);
    plant(kIrSlot, i, RS485_IR_INFO{});
}

void climate(uint32_t slot, uint16_t len, const std::vector<uint8_t> &f) {
    (void)QEMOut_Rs485_TempU9_Check(kThermSlot, slot + 2, len);
    (void)App_Rs485_Ir_Check(kIrSlot, slot + 2, len);
    const uint16_t w = f.size() >= 2 ? static_cast<uint16_t>(f[0] | f[1] << 8) : 0;
    Dev_TEMPCTRL_Ctrl(0, 0, kThermSlot, 0, w);
    Ir_Control_State(0, 0, kIrSlot, 0, w);
    Ir_Control_State(kThermSlot, 0, kIrSlot, 0, 0);
    (void)Dev_TEMPCTRL_InType_Get(kThermSlot, 0, static_cast<uint16_t>(~w));
    (void)QEMOut_TempU9CycleCtrl(kThermSlot);
    (void)app_rs485IrDis(kIrSlot);
}

void panel_and_relays(uint32_t slot, uint16_t len) {
    (void)QEM_Rs485_Touch_Swi_Check(kPanelSlot, slot + 2, len);
    (void)QEM_Rs485_SwiRELAY_Check(kRelaySlot, slot + 2, len);
    for (uint16_t key = 0; key < 3; ++key) (void)Dev_Swi_InType_Get(kPanelSlot, key, 1);
    (void)QEM_Touch_SwitchCycleDis(kPanelSlot);
    (void)QEM_SwiRELAYCycleCtrl(kRelaySlot);
}

// Below the slot the music module's record takes in this harness.
constexpr uint32_t kIoSlot = kRelaySlot - 2 * SRAM_Device_List_Size;
constexpr uint32_t kHvSlot = kIoSlot - SRAM_Device_List_Size;
constexpr uint32_t kLvInSlot = kHvSlot - SRAM_Device_List_Size;
constexpr uint32_t kLvOutSlot = kLvInSlot - SRAM_Device_List_Size;


// The bus IO module as its initialiser makes it, in the state the selector
// names, with a relay back-end and low-voltage devices working on it.
void plant_io(uint8_t sel) {
    Device_Public_Information_G h = Dev_Head_Init(DEV_N4IO_Type, 0, Bus_port, 115200, 2, 40, 0);
    h.polling_cf = DEV_CB_ZUK_BUS_N4IO_Cycle_Call;
    h.processing_cf = DEV_CB_ZUK_BUS_N4IO_Data_Processing;
    BUS_N4IO_INFO io{};
    for (uint8_t k = 0; k < N4IO_DI_Num; ++k) {
        io.DI_Type[k] = static_cast<uint8_t>(k % 3 + 1) | BUS_N4IO_DI_Level_LOW;
        io.DI_Detection_Time[k] = 2;
    }
    const uint8_t state = (sel >> 3) & 3;
    static const uint8_t kVariant[4] = {N4IO_Var_Unknown, N4IO_Var_N4IO, N4IO_Var_Unknown, N4IO_Var_VRIO};
    io.N4IO_Version = kVariant[state];
    io.HxIO_DI_Control_Flag = state == 1 ? 0x7F : 0x1FFF;
    io.Relay_Control_Flag = 0x5;
    io.Last_Relay_Control_Flag = 0x1;
    io.DO_Control_Flag = 0x3;
    io.Last_DO_Control_Flag = 0x1;
    io.Relay_Control[0] = 2;
    io.DO_Control[0] = 1;
    DI_Init_flg = state == 0 ? 0 : 1;
    plant(kIoSlot, h, io);

    Device_Public_Information_G r = Dev_Head_Init(Dev_Host_HVout, 0, Bus_port, 115200, 2, 40, 1);
    NOR_HVOUT_INFO v{};
    v.HVoutLoopValidNum = 24;
    v.DevHVoutState[3] = 1;
    v.DevN4IOAddr = kIoSlot;
    QEM_RS485_N4RELAY_Data_Init(&r, &v);
    plant(kHvSlot, r, v);

    Device_Public_Information_G li = Dev_Head_Init(Dev_Host_LVinput, 1, Host_Port, 0, 0, 0, 0);
    NOR_LVINPUT_INFO in{};
    in.LVinputValidNum = 20;
    in.DevN4IOAddr = kIoSlot;
    plant(kLvInSlot, li, in);
    Device_Public_Information_G lo = Dev_Head_Init(Dev_Host_LVoutput, 1, Host_Port, 0, 0, 0, 0);
    NOR_LVOUTPUT_INFO out{};
    out.LVoutputLoopValidNum = 20;
    out.DevN4IOAddr = kIoSlot;
    out.DevLVoutputState[7] = 1;
    plant(kLvOutSlot, lo, out);
}

void bus_io(uint8_t sel, uint32_t slot, const std::vector<uint8_t> &f) {
    uint8_t sn = 0;
    SRAM_Read_Buff(&sn, 1, kIoSlot + Dev_Privately + offsetof(BUS_N4IO_INFO, DevSendSN));
    if ((sel & 0x80) && f.size() > 1) sn = f[1] & 0x0F;
    const uint8_t sent = static_cast<uint8_t>(0x20 + f.size() % 9);
    SRAM_Write_Byte(sn, kIoSlot + Dev_Privately + offsetof(BUS_N4IO_INFO, DevSendSN));
    SRAM_Write_Byte(sent == 0x26 ? 0x28 : sent, kIoSlot + Dev_Privately + offsetof(BUS_N4IO_INFO, Send_Type));
    reseal(kIoSlot);
    (void)ZUK_BUS_N4IO_Data_Processing(kIoSlot, slot + 2, static_cast<uint16_t>(f.size()));
    (void)QEM_N4RELAYCycleCtrl(kHvSlot);
    Dev_LVinput_Dis(kLvInSlot);
    (void)Dev_LVinput_InType_Get(kLvInSlot, 0, 1);
    Dev_LVoutput_Dis(kLvOutSlot);
    (void)ZUK_BUS_N4IO_Cycle_Call(kIoSlot);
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
            if (!planted) {
                plant_panel_and_relays(static_cast<uint8_t>(sel >> 3));
                plant_io(sel);
                plant_dimmers(static_cast<uint8_t>(sel >> 3));
                plant_knob(static_cast<uint8_t>(sel >> 3));
                plant_climate(static_cast<uint8_t>(sel >> 3));
            }
            planted = true;
            panel_and_relays(slot, static_cast<uint16_t>(f.size()));
            music(slot, f);
            bus_io(sel, slot, f);
            dimmers(slot, static_cast<uint16_t>(f.size()));
            knob(slot, static_cast<uint16_t>(f.size()));
            climate(slot, static_cast<uint16_t>(f.size()), f);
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
