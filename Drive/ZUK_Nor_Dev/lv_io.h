// The low-voltage inputs (type 2) and outputs (type 3): host devices that
// give scenes the bus IO module's digital inputs and outputs. Neither talks
// on a port: both work on the module's record (type 0xF1, address 0), whose
// driver exchanges the frames.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

constexpr uint8_t LVINPUT_Loop_Max = 20;
constexpr uint8_t LVOUTPUT_Loop_Num = 20;
constexpr uint8_t LVOUTPUT_Loop_Slots = 32;

// Input events (DevReadBuf) and levels (DevReadBufLast).
constexpr uint8_t LVINPUT_Press = 1;
constexpr uint8_t LVINPUT_Release = 2;
constexpr uint8_t LVINPUT_Hold = 3;

struct __attribute__((packed)) NOR_LVINPUT_INFO {
    ZUK_COMM_RECORD_G comm_record;
    uint8_t DevReadBuf[LVINPUT_Loop_Max];      // pending event; key inputs: the module's key code
    uint8_t DevReadBufLast[LVINPUT_Loop_Max];  // last level: 1 active, 2 released; keys: last code
    uint32_t DevN4IOAddr;
    uint8_t LVinputValidNum;
    uint8_t DevSendCnt;
    uint8_t DevOffline;
    uint8_t DevOfflineLast;
    uint8_t DevSn;
    uint8_t Dev_Init_Flag;  // 1 after the first pass that saw the module's inputs
    uint8_t Reserved[53];   // fields of the stored layout this device does not use
    uint32_t HoldTick[LVINPUT_Loop_Max];  // SysTick_1s at the press or the last hold event
};
static_assert(sizeof(NOR_LVINPUT_INFO) == 219);
static_assert(offsetof(NOR_LVINPUT_INFO, DevReadBuf) == 36);
static_assert(offsetof(NOR_LVINPUT_INFO, DevReadBufLast) == 56);
static_assert(offsetof(NOR_LVINPUT_INFO, DevN4IOAddr) == 76);
static_assert(offsetof(NOR_LVINPUT_INFO, LVinputValidNum) == 80);
static_assert(offsetof(NOR_LVINPUT_INFO, DevSendCnt) == 81);
static_assert(offsetof(NOR_LVINPUT_INFO, Dev_Init_Flag) == 85);
static_assert(offsetof(NOR_LVINPUT_INFO, Reserved) == 86);
static_assert(offsetof(NOR_LVINPUT_INFO, HoldTick) == 139);

struct __attribute__((packed)) NOR_LVOUTPUT_INFO {
    uint8_t DevLVoutputState[LVOUTPUT_Loop_Slots];      // targets: 1 on, 0 off
    uint8_t DevLVoutputStateLast[LVOUTPUT_Loop_Slots];  // targets last passed on
    uint8_t LVoutputLoopValidNum;
    uint32_t DevN4IOAddr;
    uint8_t init_flag;  // 1 once the start states were taken from the module
};
static_assert(sizeof(NOR_LVOUTPUT_INFO) == 70);
static_assert(offsetof(NOR_LVOUTPUT_INFO, DevLVoutputStateLast) == 32);
static_assert(offsetof(NOR_LVOUTPUT_INFO, LVoutputLoopValidNum) == 64);
static_assert(offsetof(NOR_LVOUTPUT_INFO, DevN4IOAddr) == 65);
static_assert(offsetof(NOR_LVOUTPUT_INFO, init_flag) == 69);

// Creates the input device with min(LoopMax, 20) inputs.
void ZUK_Nor_Dev_LVinput_Init(uint8_t devaddr, uint16_t LoopMax);
// Dev_Data_Process, every 5 ms: module inputs into events.
void Dev_LVinput_Dis(uint32_t DevAddr);
// Dev_Input_Type_Get: 1 (and the event taken) when the input's pending
// event is DevInputType.
uint8_t Dev_LVinput_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType);

// Creates the output device with 20 loops.
void ZUK_Nor_Dev_LVoutput_Init(uint8_t devaddr);
// The creation table's form: the entry's address only.
void ZUK_Nor_Dev_LVoutput_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t len);
// Dev_Data_Process, every 5 ms: changed targets into the module's record.
void Dev_LVoutput_Dis(uint32_t DevAddr);
// Dev_Output_Ctrl: low byte of DevOutputType 1 on, 2 off, 4 toggle.
void QEM_LVoutput_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr, uint16_t DevOutputLoop,
                                uint16_t DevOutputType);
// Dev_Output_Loop_State_Get: 1 on, 2 off, 0 for no record or a loop beyond.
uint16_t LVoutput_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop);
