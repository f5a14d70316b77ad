// The card reader (type 0x0A): the room's key-card switch on the polling
// port. It is told its port type until it acknowledges, then asked for its
// state in every send turn; a change of card or card type becomes the room's
// card state, the card channels of the power-change block, a room-state
// entry and a latched scene event (1 card in without a type, 2 card out,
// type + 2 card in with a type). The first status only sets the baseline.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

enum : uint8_t {
    CARDIDNOBODY = 0,
    CARDIDGUEST = 1,
    CARDIDWAITER = 2,
    CARDIDMANAGER = 3,
    CARDIDENGINEER = 4,
    CARDIDHEADER = 5,
    CARDIDM1 = 6,
};

constexpr uint8_t CARD_Protocol_1 = 1;
constexpr uint8_t CARD_CMD_STATUS = 0x01;
constexpr uint8_t CARD_CMD_PORT_TYPE = 0x07;
constexpr uint8_t CARD_EVENT_IN = 1;   // card in, no type
constexpr uint8_t CARD_EVENT_OUT = 2;

// The record's private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) RS485_CARD_INFO {
    ZUK_COMM_RECORD_G comm_record;
    uint8_t DevSendCnt;
    uint8_t DevOffline;
    uint8_t DevOfflineLast;
    uint8_t Rs485CardAction;     // latched scene event, 0 none
    uint8_t Rs485CardFlag;       // 1 card in
    uint8_t Rs485CardFlagLast;   // as last reported
    uint8_t Rs485CardTypeLast;
    uint8_t Rs485CardType;
    uint8_t Rs485CardoffFlag;
    uint32_t Rs485CardoffTick;
    uint32_t inquire_tick;       // when the last status query went out
    uint8_t DevPort;             // port type told to the reader
    uint8_t DevPort_Last;
    uint8_t DevPort_Flag;        // 1 while the port-type frame is unacknowledged
    uint8_t DevInitFlag;         // 1 once the first status set the baseline
    uint32_t inquire_state_tick;
};
static_assert(sizeof(RS485_CARD_INFO) == 61);
static_assert(offsetof(RS485_CARD_INFO, DevSendCnt) == 36);
static_assert(offsetof(RS485_CARD_INFO, Rs485CardAction) == 39);
static_assert(offsetof(RS485_CARD_INFO, Rs485CardType) == 43);
static_assert(offsetof(RS485_CARD_INFO, Rs485CardoffTick) == 45);
static_assert(offsetof(RS485_CARD_INFO, inquire_tick) == 49);
static_assert(offsetof(RS485_CARD_INFO, DevPort) == 53);
static_assert(offsetof(RS485_CARD_INFO, DevInitFlag) == 56);
static_assert(offsetof(RS485_CARD_INFO, inquire_state_tick) == 57);

void ZUK_RS485_Card_Data_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t len);
// polling_cf: 1 when a frame was sent.
uint8_t ZUK_RS485_Card_Cycle_Dis(uint32_t dev_addr);
void ZUK_RS485_Card_Polling_Send(const Device_Public_Information_G &head, RS485_CARD_INFO &info);
void ZUK_RS485_Card_PortType_Send(const Device_Public_Information_G &head, const RS485_CARD_INFO &info);
// processing_cf: 0 when the frame was taken.
uint8_t ZUK_Rs485_Card_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len);
// Dev_Input_Type_Get: 1 (and the event consumed) when the latched event is DevInputType.
uint8_t Dev_Rs485_Card_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType);
// 2 while offline, else 1.
uint8_t Get_ZUK485_CARD_Online_Status(uint32_t devaddr);
