// Handlers of the scene, virtual-card, colour-map and zone frames. Scenes and
// virtual-card data are stored during the scan; the colour map and the zones
// need their devices, so only their frames' addresses are remembered and the
// start-up binds them once the lists exist.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/SPI_SRAM/memory_map.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_scan.h"

// ---- scene frame ----
constexpr uint16_t LogicFile_Scene_Head_Len = 116;  // the outputs follow
constexpr uint16_t LogicFile_Scene_OutNum_Offset = 115;
constexpr uint16_t LogicFile_Scene_Output_Len = 8;

// ---- virtual-card areas of the external SRAM ----
constexpr uint32_t SRAM_VCard_PortInf_Start_Addr = 0x03D000;
constexpr uint32_t SRAM_VCard_ConNToS_Start_Addr = 0x03D800;  // no one -> someone
constexpr uint32_t SRAM_VCard_ConSToN_Start_Addr = 0x03DC00;  // someone -> no one
constexpr uint32_t SRAM_VCard_DetectWin_Start_Addr = 0x03E000;
constexpr uint32_t SRAM_VCard_Property_Start_Addr = 0x04D000;
constexpr uint16_t SRAM_VCard_Property_Max = 1024;  // a block must be shorter
static_assert(SRAM_VCard_PortInf_Start_Addr == SRAM_VirtualCard_Start_Addr);
static_assert(SRAM_VCard_Property_Start_Addr + SRAM_VCard_Property_Max - 1 == SRAM_VirtualCard_End_Addr);

constexpr uint8_t VIRTUAL_PORT_MAX = 11;
constexpr uint8_t VC_CONDGROUP_MAX = 10;
// Each condition list has 1024 bytes before the next area begins: 40 whole
// 25-byte records, not the 50 the tool may send.
constexpr uint8_t VC_Condition_NumMax = 40;

// Exist_Flag of a condition.
constexpr uint8_t VC_CONDGROUP_SomeOne_Type = 1;
constexpr uint8_t VC_CONDGROUP_NoOne_Type = 2;
constexpr uint8_t VC_CONDGROUP_BrieflyLeaving_Type = 3;
constexpr uint8_t VC_CONDGROUP_LongTermLeaving_Type = 4;

// Port mapping record, as stored.
struct __attribute__((packed)) VPORT_INFO_STRUCT {
    uint8_t HPort_Type;
    uint8_t HPort_Addr;
    uint16_t HPort_Loop;  // from 1
    uint8_t Release_Thres;
    uint8_t PortIndex;    // 1..11
    uint8_t PortEnFlag;
    uint16_t Judgment_Time;
    uint8_t Judgment_Unit;
    uint8_t Trigger_Thres;
};
static_assert(sizeof(VPORT_INFO_STRUCT) == 11);
static_assert(offsetof(VPORT_INFO_STRUCT, HPort_Loop) == 2);
static_assert(offsetof(VPORT_INFO_STRUCT, Release_Thres) == 4);
static_assert(offsetof(VPORT_INFO_STRUCT, PortIndex) == 5);
static_assert(offsetof(VPORT_INFO_STRUCT, PortEnFlag) == 6);
static_assert(offsetof(VPORT_INFO_STRUCT, Judgment_Time) == 7);
static_assert(offsetof(VPORT_INFO_STRUCT, Judgment_Unit) == 9);
static_assert(offsetof(VPORT_INFO_STRUCT, Trigger_Thres) == 10);

// Condition record, as stored; the last two fields are the virtual card's
// run-time state.
struct __attribute__((packed)) CONDITION_STRUCT {
    uint8_t Exist_Flag;
    uint8_t Condi_Gruop;
    uint8_t Condi_Subset;
    uint16_t Judgment_Time;
    uint8_t Judgment_Unit;
    uint8_t Port_State[VIRTUAL_PORT_MAX];
    uint16_t Timeout_Time;
    uint8_t Timeout_Unit;
    uint8_t Trigger_Flag;
    uint32_t Trigger_Tick;
};
static_assert(sizeof(CONDITION_STRUCT) == 25);
static_assert(offsetof(CONDITION_STRUCT, Judgment_Time) == 3);
static_assert(offsetof(CONDITION_STRUCT, Judgment_Unit) == 5);
static_assert(offsetof(CONDITION_STRUCT, Port_State) == 6);
static_assert(offsetof(CONDITION_STRUCT, Timeout_Time) == 17);
static_assert(offsetof(CONDITION_STRUCT, Timeout_Unit) == 19);
static_assert(offsetof(CONDITION_STRUCT, Trigger_Flag) == 20);
static_assert(offsetof(CONDITION_STRUCT, Trigger_Tick) == 21);
static_assert(SRAM_VCard_ConNToS_Start_Addr + VC_Condition_NumMax * sizeof(CONDITION_STRUCT) <=
              SRAM_VCard_ConSToN_Start_Addr);
static_assert(SRAM_VCard_ConSToN_Start_Addr + VC_Condition_NumMax * sizeof(CONDITION_STRUCT) <=
              SRAM_VCard_DetectWin_Start_Addr);
static_assert(SRAM_VCard_PortInf_Start_Addr + VIRTUAL_PORT_MAX * sizeof(VPORT_INFO_STRUCT) <=
              SRAM_VCard_ConNToS_Start_Addr);

// All take the frame's flash address, the statistics record, the payload
// and its length; a payload shorter than a handler reads counts as zeros
// beyond its end.
void Logic_FrameType_DeviceAction_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                                 const uint8_t *data, uint16_t len);
void Logic_FrameType_VCCondition_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                                const uint8_t *data, uint16_t len);
void Logic_FrameType_VCPortInfor_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                                const uint8_t *data, uint16_t len);
void Logic_FrameType_VCProperty_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                               const uint8_t *data, uint16_t len);
void Logic_FrameType_ColorTempMap_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                                 const uint8_t *data, uint16_t len);
void Logic_FrameType_ZoneControl_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                                const uint8_t *data, uint16_t len);
