#include "Drive/ZUK_485_Protocol/card_state.h"

#include "Drive/FLASH/register_block.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

constexpr uint32_t kBaud = 9600;
constexpr uint16_t kWaitMs = 200;
constexpr uint8_t kPollAddr = 1;
constexpr uint8_t kPollProtocol = 2;
constexpr uint8_t kActAddr = 0;
constexpr uint8_t kActProtocol = 1;

typedef uint8_t (*Add_Fn)(const Device_Public_Information_G *, const uint8_t *, uint16_t);

uint8_t add_record(Add_Fn add, uint8_t addr, uint8_t port, uint8_t protocol) {
    Device_Public_Information_G head = Dev_Head_Init(Dev_RS485_CardState, addr, port, kBaud, 0, kWaitMs, protocol);
    head.polling_cf = DEV_CB_QEM_CardState_CycleDis;
    head.processing_cf = DEV_CB_QEM_Rs485_CardState_Check;
    RS485_CARDSTATE_INFO info{};
    info.CardState_SN = TIME_MAX;
    return add(&head, reinterpret_cast<const uint8_t *>(&info), sizeof info);
}


// A power field of neither 1 nor 2 leaves CardState as last broadcast, so
// S repeats what the devices were last told (0 while nothing is known).
uint8_t state_byte(uint8_t card_state) { return card_state == CARDSTATE_POWER_ON ? 1 : 0; }

enum class Form : uint8_t { None, Short, Long };

// A send turn decides from the record, the room power field, sleep mode and
// the second counter alone. A turn that sent nothing (and so wrote nothing)
// is remembered with those inputs: while they and the record stay the same
// (no write into its slot, by the SRAM driver's watch), the next turn would
// decide the same and need not read the record.
struct Quiet_Turn {
    uint32_t dev;     // 0: none
    uint32_t second;  // SysTick_1s
    uint8_t power;
    uint8_t sleep;
};
Quiet_Turn quiet[2];  // one per broadcaster record
uint8_t quiet_next = 0;

bool quiet_again(uint32_t dev, uint32_t second, uint8_t power, uint8_t sleep) {
    if (!SRAM_Watch_Marked(SRAM_Watch_Card_State, SRAM_Watch_Region(dev))) return false;
    for (const Quiet_Turn &q : quiet)
        if (q.dev == dev) return q.second == second && q.power == power && q.sleep == sleep;
    return false;
}

void remember_quiet(uint32_t dev, uint32_t second, uint8_t power, uint8_t sleep) {
    Quiet_Turn *slot = nullptr;
    for (Quiet_Turn &q : quiet)
        if (q.dev == dev) slot = &q;
    if (!slot) {
        slot = &quiet[quiet_next];
        quiet_next = static_cast<uint8_t>((quiet_next + 1) % 2);
    }
    *slot = Quiet_Turn{dev, second, power, sleep};
}

}  // namespace

uint8_t QEM_RS485_CardState_AddTo_PollingPort(void) {
    const uint8_t r = add_record(Add_POLL_Device_To_List2, kPollAddr, Polling_Port, kPollProtocol);
    if (r == DEV_ADD_OK) Poll485_Info.device_num = static_cast<uint8_t>(Poll485_Info.device_num + 1);
    return r;
}

uint8_t QEM_RS485_CardState_AddTo_ActivePort(void) {
    const uint8_t r = add_record(Add_ACT_Device_To_List2, kActAddr, Active_Port, kActProtocol);
    if (r == DEV_ADD_OK) Act485_Info.device_num = static_cast<uint8_t>(Act485_Info.device_num + 1);
    return r;
}

void QEM_CardState_Send(uint8_t port, uint8_t card_state) {
    const uint8_t data[2] = {state_byte(card_state), 0x00};
    uint8_t frame[CARDSTATE_SHORT_LEN];
    const uint16_t len =
        RS485_Compact_Frame_Build(frame, sizeof frame, CARDSTATE_ADDR, CARDSTATE_CMD, data, sizeof data);
    if (len != 0) MCU485_SendString(port, frame, len);
}

void QEM_CardState_New_Send(uint8_t port, uint8_t card_state) {
    uint8_t frame[RS485_Broadcast_Len] = {};
    frame[0] = CARDSTATE_ADDR;
    frame[1] = CARDSTATE_CMD;
    frame[2] = CARDSTATE_LONG_MARK;
    frame[3] = state_byte(card_state);
    frame[4] = SRAM_Read_Byte(SRAM_Register_Start_ADDRESS + Register_RoomRent_OFFSET);
    frame[7] = DevActionGlobal.SleepMode_State == 1 ? CARDSTATE_SLEEP_BIT : 0;
    RS485_Broadcast_Seal(frame);
    MCU485_SendString(port, frame, sizeof frame);
}

uint8_t QEM_CardState_CycleDis(uint32_t DevAdd) {
    if (DevAdd == 0) return 0;
    const uint8_t power = Cond_Get(DevActionGlobal.DevActionU64Cond, CondField::EleState);
    const uint8_t sleep = DevActionGlobal.SleepMode_State;
    const uint32_t second = SysTick_1s;
    if (quiet_again(DevAdd, second, power, sleep)) return 0;
    // Marked before the reads: a write from here on clears it.
    const bool slot_start = DevAdd >= SRAM_Device_List_Start_Addr && DevAdd <= SRAM_Device_List_Last_Slot &&
                            (DevAdd - SRAM_Device_List_Start_Addr) % SRAM_Device_List_Size == 0;
    if (slot_start) SRAM_Watch_Mark(SRAM_Watch_Card_State, SRAM_Watch_Region(DevAdd));
    auto nothing_sent = [&]() -> uint8_t {
        if (slot_start) remember_quiet(DevAdd, second, power, sleep);
        return 0;
    };
    RS485_CARDSTATE_INFO info;
    Dev_Private_Read(DevAdd, info);

    if (power == ELE_STATE_ON) info.CardState = CARDSTATE_POWER_ON;
    if (power == ELE_STATE_OFF) info.CardState = CARDSTATE_POWER_OFF;
    bool changed = false;
    if (info.CardState != info.CardStateLast) {
        info.CardStateLast = info.CardState;
        changed = true;
    }
    if (info.SleepFlag != DevActionGlobal.SleepMode_State) {
        info.SleepFlag = DevActionGlobal.SleepMode_State;
        changed = true;
    }
    // A change always starts a whole burst, also one that comes mid-burst.
    if (changed) {
        info.CardAction = CARDSTATE_ACTION_SHORT;
        info.CardState_SN = TIME_MAX;
    }

    Form form = Form::None;
    if (info.CardAction == CARDSTATE_ACTION_SHORT && info.CardState_SN > 0) {
        form = Form::Short;
        info.CardState_SN = static_cast<uint8_t>(info.CardState_SN - 1);
        if (info.CardState_SN == 0) {
            info.CardState_SN = TIME_MAX;
            info.CardAction = CARDSTATE_ACTION_LONG;
        }
    } else if (info.CardAction == CARDSTATE_ACTION_LONG && info.CardState_SN > 0) {
        form = Form::Long;
        info.CardState_SN = static_cast<uint8_t>(info.CardState_SN - 1);
        if (info.CardState_SN == 0) {
            info.CardState_SN = TIME_MAX;
            info.CardAction = CARDSTATE_ACTION_REPEAT_SHORT;
        }
    } else if (static_cast<uint32_t>(SysTick_1s - info.CardState_Tick) > CARDSTATE_REPEAT_S) {
        if (info.CardAction == CARDSTATE_ACTION_REPEAT_SHORT) {
            form = Form::Short;
            info.CardAction = CARDSTATE_ACTION_REPEAT_LONG;
        } else if (info.CardAction == CARDSTATE_ACTION_REPEAT_LONG) {
            form = Form::Long;
            info.CardAction = CARDSTATE_ACTION_REPEAT_SHORT;
        }
    }
    if (form == Form::None) return nothing_sent();

    // Written back with a fresh check byte below: a damaged record must not
    // come out of that looking sound. Nothing is written, so the change is
    // seen again at the next turn.
    if (!Dev_Record_Valid(DevAdd)) return nothing_sent();
    const uint8_t port = SRAM_Read_Byte(DevAdd + Dev_port);
    if (port != Polling_Port && port != Active_Port) return nothing_sent();

    if (form == Form::Short)
        QEM_CardState_Send(port, info.CardState);
    else
        QEM_CardState_New_Send(port, info.CardState);
    info.CardState_Tick = SysTick_1s;
    Dev_Private_Write(DevAdd, info);
    return 1;
}

uint8_t QEM_Rs485_CardState_Check(uint32_t DevAdd, uint32_t Data_addr, uint16_t DataLen) {
    uint8_t buf[CARDSTATE_RECV_MAX];
    const uint8_t r =
        RS485_Compact_Frame_Receive(Data_addr, DataLen, CPT_FRM_Min_Len, CARDSTATE_RECV_MAX, buf, sizeof buf);
    if (r == RS485_FRAME_TOO_LONG) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "CardState Recv Lens Over Max!!");
        return 1;
    }
    if (r != RS485_FRAME_OK || buf[CPT_FRM_CMD] != CARDSTATE_CMD) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "CardState Recv Data Fail:%d, len:%d", r, DataLen);
        return 1;
    }
    LOG_Device_COMM_Control_Reply_Record2(DevAdd + Dev_port, DevAdd + Dev_baud, buf, DataLen);
    return 0;
}
