/*
 * Handles the scene, virtual-card, colour-map and zone frames the scan has already checked. Every
 * handler reads its fields from a zero-padded local copy of the payload's start, prints them and
 * leaves its result in one of three places: the scene list, the external SRAM or the statistics
 * record. The next free port or condition record follows from counters in DevActionGlobal, which
 * grow only after a write. Nothing here resets those counters, so they have to be zero before a
 * scan or its records are appended to the old ones.
 */
#include "Project_APP/ZUK_LOGIC_EDIT/logic_frames.h"

#include <string.h>

#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"

namespace {

// Gives a handler a block of fixed size from a payload of any length. With want 8 and len 3, three
// bytes are copied and five cleared; with len 20, eight are copied and the rest is ignored.
void copy_padded(uint8_t *dst, uint16_t want, const uint8_t *data, uint16_t len) {
    const uint16_t have = len < want ? len : want;
    if (have != 0) memcpy(dst, data, have);
    memset(dst + have, 0, want - have);
}

// The bytes may lack a terminator, so a print needs a limit such as %.32s.
const char *text(const uint8_t *p) { return reinterpret_cast<const char *>(p); }

struct TypeName {
    uint8_t type;
    const char *name;
};

// Names of the device types a file may carry; the type comes from the file,
// so an unknown one gets a name too.
constexpr TypeName kTypeNames[] = {
    {0, "Dev_Host_Invalid"},          {1, "Dev_Host_HVout"},           {2, "Dev_Host_LVinput"},
    {3, "Dev_Host_LVoutput"},         {4, "Dev_Host_Service"},         {5, "Dev_NodeCurtain"},
    {6, "DEV_RS485_SWT"},             {7, "DEV_RS485_TEMP"},           {9, "DEV_RS485_AirDetect"},
    {10, "DEV_RS485_CARD"},           {11, "DEV_RS485_HEATER"},        {13, "DEV_RS485_CURTAIN"},
    {15, "DEV_RS485_IR_SEND"},        {19, "DEV_RS485_CoreCtrl"},      {20, "DEV_RS485_DoorLock"},
    {21, "DEV_RS485_MUSIC"},          {24, "DEV_RS485_PWM"},           {31, "DEV_RS485_RFGatewayHost"},
    {33, "DEV_RS485_AirReveal"},      {35, "Dev_Host_TimeCtrl"},       {37, "Dev_Rs458_RotaryCtrl"},
    {38, "Dev_BUS_N4IO"},             {39, "Dev_RS485_CardState"},     {40, "DEV_RS485_FreshAir"},
    {44, "DEV_RS485_LCD"},            {45, "DEV_Virtual_NoCard"},      {46, "DEV_Virtual_Card"},
    {47, "DEV_Virtual_Time"},         {48, "Dev_Rs485_WQ35"},          {49, "Dev_Rs485_WQ35_LD"},
    {50, "Dev_Rs485_WQ35_LS"},        {51, "Dev_Rs485_WQ35_Relay"},    {52, "DEV_Virtual_ColorTemp"},
    {54, "DEV_Carbon_Saved"},         {56, "Dev_Virtual_GlobalSet"},   {59, "Dev_NOR_ZoneControl"},
};

// Searched and not indexed, because the type numbers have gaps: 8 and 12, for instance, have no
// row. The result is never null, so it can go straight into a %s.
const char *type_name(uint8_t type) {
    for (const TypeName &t : kTypeNames)
        if (t.type == type) return t.name;
    return "未知设备";
}

// Ten hours at most, in whichever unit.
bool detect_time_valid(uint16_t time, uint8_t unit) {
    // 36000, 600 and 10 are the same ten hours in seconds, minutes and hours. With unit 2 a time
    // of 600 passes and 601 does not; 0 passes in each of the three units.
    switch (unit) {
    case 1:
        return time <= 36000;
    case 2:
        return time <= 600;
    case 3:
        return time <= 10;
    // Also reached by a payload too short to hold the unit, since padding makes it 0.
    default:
        return false;
    }
}

}  // namespace

void Logic_FrameType_DeviceAction_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                                 const uint8_t *data, uint16_t len) {
    // Counted before the length test, so active_num can be higher than the number of scenes passed
    // on.
    Lfile_info->active_num = static_cast<uint16_t>(Lfile_info->active_num + 1);
    uint8_t h[LogicFile_Scene_Head_Len];
    copy_padded(h, sizeof h, data, len);
    Dbg_Println_Logic("设备类型:%d - %s", h[0], type_name(h[0]));
    Dbg_Println_Logic("设备地址:%d", h[1]);
    Dbg_Println_Logic("事件编号:%d", LogicFile_Get_U16(h + 2));
    Dbg_Println_Logic("输入回路:%d", LogicFile_Get_U16(h + 4));
    Dbg_Println_Logic("输入事件:0x%04x", LogicFile_Get_U16(h + 6));
    // Shows bytes 8 to 15 of the head. Bytes 16 to 47 are not printed, but still go on with the
    // payload.
    for (int i = 0; i < 8; ++i) Dbg_Println_Logic("动作执行条件%d:%02X", i + 1, h[8 + i]);
    Dbg_Println_Logic("动作执行方式:%02X", h[48]);
    Dbg_Println_Logic("动作别名:%.32s", text(h + 49));
    Dbg_Print_Buff(DBG_BIT_LOGIC_STATUS, "动作别名数据", h + 49, 32);
    Dbg_Println_Logic("场景编号:%d", LogicFile_Get_U16(h + 81));
    // This is the last byte of the 116-byte head. A shorter payload reads as 0 outputs, yet need
    // is then still 116, so it is refused below.
    const uint8_t outputs = h[LogicFile_Scene_OutNum_Offset];
    Dbg_Println_Logic("输出动作数:%02X", outputs);

    // Three outputs need 116 + 24 = 140 bytes. The largest count, 255, gives 2156, so the 16-bit
    // cast loses nothing.
    const uint16_t need = static_cast<uint16_t>(LogicFile_Scene_Head_Len + LogicFile_Scene_Output_Len * outputs);
    if (len < need) {
        Dbg_Println_Logic("输出动作数长度不对:%d - %d", need, len);
        return;
    }
    // Passes the payload itself and not the padded head, because the outputs begin at byte 116.
    // Only the test above assures that the announced outputs are really there; surplus bytes go
    // along.
    Logic_DevAction_Add(data, len);
}

void Logic_FrameType_VCPortInfor_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                                const uint8_t *data, uint16_t len) {
    // All 11 bytes are stored, including bytes 7 to 10, which the trace leaves out.
    uint8_t rec[sizeof(VPORT_INFO_STRUCT)];
    copy_padded(rec, sizeof rec, data, len);
    Dbg_Println_Logic("Logic_FrameType_VCPortInfor_TempProcessing");
    Dbg_Println_Logic("无卡取电 映射端口类型:%d", rec[0]);
    Dbg_Println_Logic("无卡取电 映射端口地址:%d", rec[1]);
    Dbg_Println_Logic("无卡取电 映射端口回路:%d", LogicFile_Get_U16(rec + 2));
    Dbg_Println_Logic("无卡取电 触发阈值:%d", rec[4]);
    Dbg_Println_Logic("无卡取电 虚拟端口号:%d", rec[5]);
    Dbg_Println_Logic("无卡取电 统计使能标记:%d", rec[6]);

    // Has to come before the write: a twelfth record would lie outside the 121 bytes that the
    // header's size check allows for.
    if (DevActionGlobal.VC_PortNum >= VIRTUAL_PORT_MAX) {
        Dbg_Println_Logic("无卡取电映射端口超过数量上限: %d", VIRTUAL_PORT_MAX);
        return;
    }
    // Records are packed in order of arrival, not by the port number in rec[5]. With two already
    // stored the third goes to 0x03D000 + 22 = 0x03D016.
    const uint32_t at = SRAM_VCard_PortInf_Start_Addr + sizeof rec * DevActionGlobal.VC_PortNum;
    SRAM_Write_Buff(rec, sizeof rec, at);
    DevActionGlobal.VC_PortNum = static_cast<uint8_t>(DevActionGlobal.VC_PortNum + 1);
    Dbg_Println_Logic("无卡取电 映射添加成功,当前端口地址:%08X 当前端口计数:%d ",
                      static_cast<unsigned>(at), DevActionGlobal.VC_PortNum);
}

void Logic_FrameType_VCCondition_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                                const uint8_t *data, uint16_t len) {
    // The record's own size: a longer payload is not copied whole.
    uint8_t rec[sizeof(CONDITION_STRUCT)];
    // A payload that ends after the first 20 bytes leaves the run-time fields at offsets 20 to 24
    // zero.
    copy_padded(rec, sizeof rec, data, len);
    // A second copy for reading fields by name; rec remains the image that is written to the SRAM.
    CONDITION_STRUCT c;
    memcpy(&c, rec, sizeof c);
    const uint8_t flag = c.Exist_Flag;
    const uint8_t group = c.Condi_Gruop;
    Dbg_Println_Logic("无卡取电条件 有人无人标记:%d", flag);
    Dbg_Println_Logic("无卡取电条件 条件组:%d", group);
    Dbg_Println_Logic("无卡取电条件 条件编号:%d", c.Condi_Subset);
    Dbg_Println_Logic("无卡取电条件 判定时间:%d 单位:%d", static_cast<int>(c.Judgment_Time),
                      c.Judgment_Unit);
    for (uint8_t i = 0; i < VIRTUAL_PORT_MAX; ++i)
        Dbg_Println_Logic("无卡取电条件 端口%02d状态:%d", i,
                          rec[offsetof(CONDITION_STRUCT, Port_State) + i]);
    Dbg_Println_Logic("无卡取电条件 超时时间:%d 单位:%d", static_cast<int>(c.Timeout_Time),
                      c.Timeout_Unit);

    // The branches below only choose the counter, highest group, area and texts, so the limit test
    // and the write exist once for both lists.
    uint8_t *subset = nullptr;
    uint8_t *highest = nullptr;
    uint32_t base = 0;
    const char *full = nullptr;
    const char *added = nullptr;
    // Flag 1 fills the first list, while 2, 3 and 4 share the second together with its counter and
    // highest group. Any other flag, such as the 0 of an empty payload, is dropped after the
    // trace.
    if (flag == VC_CONDGROUP_SomeOne_Type) {
        subset = &DevActionGlobal.VC_ConNToSSubset;
        highest = &DevActionGlobal.VC_ConNToSGruop;
        base = SRAM_VCard_ConNToS_Start_Addr;
        full = "无卡取电 无人至有人条件超过数量上限";
        added = "无卡取电 无人至有人条件添加成功,当前条件地址:%08X 当前条件计数:%d ";
    } else if (flag == VC_CONDGROUP_NoOne_Type || flag == VC_CONDGROUP_BrieflyLeaving_Type ||
               flag == VC_CONDGROUP_LongTermLeaving_Type) {
        subset = &DevActionGlobal.VC_ConSToNSubset;
        highest = &DevActionGlobal.VC_ConSToNGruop;
        base = SRAM_VCard_ConSToN_Start_Addr;
        full = "无卡取电 有人至无人条件超过数量上限";
        added = "无卡取电 有人至无人条件添加成功,当前条件地址:%08X 当前条件计数:%d ";
    } else {
        return;
    }
    // Forty records take 1000 of the 1024 bytes; one record more would reach into the next area.
    if (*subset >= VC_Condition_NumMax) {
        Dbg_Println_Logic(full);
        return;
    }
    // With three conditions in the second list, the next goes to 0x03DC00 + 75 = 0x03DC4B.
    const uint32_t at = base + sizeof rec * *subset;
    SRAM_Write_Buff(rec, sizeof rec, at);
    *subset = static_cast<uint8_t>(*subset + 1);
    // A group beyond the last one is kept with its condition but never ends a chain.
    if (group > *highest && group <= VC_CONDGROUP_MAX) *highest = group;
    // The address is that of the record just written, while the count already includes it.
    Dbg_Println_Logic(added, static_cast<unsigned>(at), *subset);
}

void Logic_FrameType_VCProperty_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                               const uint8_t *data, uint16_t len) {
    uint8_t p[8];
    copy_padded(p, sizeof p, data, len);
    const uint16_t time = LogicFile_Get_U16(p + 1);
    const uint8_t unit = p[3];
    Dbg_Println_Logic("无卡取电 窗口检测启用标记:%d", p[0]);
    Dbg_Println_Logic("无卡取电 窗口检测时间:%d", time);
    Dbg_Println_Logic("无卡取电 窗口检测时间单位:%d", unit);
    Dbg_Println_Logic("无卡取电 按键有人启用标记:%d", p[4]);
    Dbg_Println_Logic("无卡取电 最后一步超时时间:%d", LogicFile_Get_U16(p + 5));
    Dbg_Println_Logic("无卡取电 最后一步超时单位:%d", p[7]);

    // A refused time or unit drops the whole block, and the property area keeps what it held.
    if (!detect_time_valid(time, unit)) {
        Dbg_Println_Logic("无卡取电检测时间超过上限");
        return;
    }
    // Stored at its own length, without padding. There is one place for it, so a later frame is
    // written over an earlier one; a block of 1024 bytes or more is left out without a message.
    if (len < SRAM_VCard_Property_Max) SRAM_Write_Buff(data, len, SRAM_VCard_Property_Start_Addr);
}

void Logic_FrameType_ColorTempMap_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                                 const uint8_t *data, uint16_t len) {
    uint8_t p[2];
    copy_padded(p, sizeof p, data, len);
    // The payload is gone from the shared buffer when the next frame is loaded, so the binding
    // step has to read it again from this address.
    Lfile_info->ColorTemp_Map_Addr = data_addr;  // a later map replaces an earlier one
    Dbg_Println_Logic("色温设备地址:%d", p[0]);
    Dbg_Println_Logic("色温回路映射数量:%d", p[1]);
}

void Logic_FrameType_ZoneControl_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                                const uint8_t *data, uint16_t len) {
    // The first five zone frames are kept and later ones dropped without a trace, the reverse of
    // the colour map, where the last one counts.
    if (Lfile_info->ZoneControl_bind_num >= ZoneControl_NumMax) return;
    uint8_t p[2];
    copy_padded(p, sizeof p, data, len);
    Lfile_info->ZoneControl_Map_Addr[Lfile_info->ZoneControl_bind_num] = data_addr;
    Lfile_info->ZoneControl_bind_num = static_cast<uint8_t>(Lfile_info->ZoneControl_bind_num + 1);
    Dbg_Println_Logic("区域控制 设备地址:%d", p[0]);
    Dbg_Println_Logic("区域控制 绑定数量:%d", p[1]);
}
