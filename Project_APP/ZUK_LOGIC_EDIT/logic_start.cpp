/*
 * Turns the stored logic file into device lists in external SRAM and starts the serial ports that
 * serve them. ZUK_DevAction_AllData_Init clears the global state, lets LOGIC_FILE_Check verify the
 * header, scan the frames and build the lists, and then numbers the devices and ties them to their
 * scenes. The lists lie back to back and each begins where the one before ends, so they have to be
 * filled in the order bus, polling, active, host. Record addresses and counts are final only after
 * the host list, which is why numbering and the stored look-ups come last.
 */
#include "Project_APP/ZUK_LOGIC_EDIT/logic_start.h"

#include <string.h>

#include "Drive/Logging/power_on_para.h"
#include "Drive/PC_TEST/pc_test_device.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/card_state.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_Nor_Dev/colour_temp.h"
#include "Drive/ZUK_Nor_Dev/nor_dev_fun.h"
#include "Drive/ZUK_Nor_Dev/virtual_time.h"
#include "Drive/ZUK_Nor_Dev/zone.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"
#include "Logic_Scheduling/ZUK_Dev_Action/temp_prompt.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_device_add.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_info.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_scan.h"

namespace {

// These speeds are fixed: the baud rate in a device frame does not change what USART_INIT is given
// here.
constexpr uint32_t BUS_PORT_BAUD = 115200;
constexpr uint32_t POLL_PORT_BAUD = 9600;
constexpr uint32_t ACTIVE_PORT_BAUD = 9600;

// Lists in their order; each begins where the one before ends.
enum List : uint8_t { L_BUS, L_POLL, L_ACT, L_HOST, L_COUNT };
// Each cell holds the end address of its list, not the list itself. The entries have to stand in
// the order of the List values that index them.
constexpr uint32_t kCell[L_COUNT] = {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr,
                                     SRAM_ACTIVE_Device_List_Addr, SRAM_NORMAL_Device_List_Addr};
constexpr uint32_t kFirst = SRAM_Device_List_Start_Addr;
constexpr uint32_t kSlot = SRAM_Device_List_Size;

// High-voltage output record (type 1): the bus IO module's record address
// at private offset 146.
constexpr uint32_t kHVoutN4IOAddr = Dev_Privately + 146;
// The link takes four bytes from private offset 146 on; a shorter record has no room for it and is
// left unlinked.
constexpr uint16_t kHVoutMinLen = kHVoutN4IOAddr + 4;
// Only an output with protocol 1 and address 0 is linked, and the module looked for is the one
// with address 0.
constexpr uint8_t kHVoutLinkedVersion = 1;
constexpr uint8_t kHVoutLinkedAddr = 0;
constexpr uint8_t kN4IOAddr = 0;

constexpr uint8_t kDoorLockType = 20;

// Clears the three RS-485 engines only; the host devices' counter in NorDevInfoGlobal is cleared
// separately.
void zero_engines() {
    memset(&BUS485_Info, 0, sizeof BUS485_Info);
    memset(&Poll485_Info, 0, sizeof Poll485_Info);
    memset(&Act485_Info, 0, sizeof Act485_Info);
}

uint32_t list_end(List l) { return Dev_List_End(kCell[l], kFirst); }
void set_cell(List l, uint32_t end) { SRAM_Write_DW(end, kCell[l]); }

// Every list behind l ends where l ends, so the look-ups, which stop at the
// host list's end, see the records made so far and nothing of an earlier run.
void close_after(List l) {
    // If the polling list ends at 0x900, the active and host cells are set to 0x900 too and both
    // lists are empty. For the host list there is nothing behind, and the loop does not run.
    const uint32_t e = list_end(l);
    for (uint8_t n = l + 1; n < L_COUNT; ++n) set_cell(static_cast<List>(n), e);
}

void lists_empty() {
    for (uint8_t n = 0; n < L_COUNT; ++n) set_cell(static_cast<List>(n), kFirst);
}

// From 0x100 to 0x700 with 512-byte slots gives 0x600 / 0x200 = 3 records. An end at or before the
// start counts as 0, where the plain subtraction would wrap to a huge number.
uint8_t records(uint32_t from, uint32_t to) {
    return static_cast<uint8_t>(to > from ? (to - from) / kSlot : 0);
}

// A list's count is what the list holds; a driver that counted otherwise
// is named, and the list wins.
uint8_t settle_count(const char *name, uint8_t counted, uint32_t from, uint32_t to) {
    // With 5 counted and 4 held, the difference is printed and 4 returned. The driver's own
    // counter is not touched; the caller decides whether to overwrite it.
    const uint8_t held = records(from, to);
    if (held != counted) Dbg_Println_Sys("%s:%d 与列表记录数不符:%d", name, counted, held);
    return held;
}

// Reads a listed frame again and checks it; its payload stays in buf.
bool reread(uint32_t addr, uint32_t file_size, uint8_t want_type, uint8_t *buf, uint16_t cap, LogicFile_Frame *f) {
    // The first test keeps the subtraction in the second from wrapping. A file size of 0 refuses
    // every address.
    if (addr < FLASH_LOGIC_DataStart_ADDRESS || addr - FLASH_LOGIC_DataStart_ADDRESS >= file_size) return false;
    // At least 1 here, and it stops a frame from being taken beyond the end of the file.
    const uint32_t left = file_size - (addr - FLASH_LOGIC_DataStart_ADDRESS);
    if (LogicFile_Frame_Probe(addr, left, LOGIC_Frame_MaxLen, f) != LOGIC_FRAME_OK) return false;
    memset(buf, 0, cap);
    if (LogicFile_Frame_Load(addr, buf, cap, f) != LOGIC_FRAME_OK) return false;
    Dbg_Println_Logic("CRC校验成功");
    Dbg_Println_Logic("Logic Data SN:%d,NUM:%d", f->sn, f->frame_num);
    // A sound frame of another type is refused as well, since the caller reads the payload by the
    // layout of the type it asked for. f is filled even then, so only the return value tells
    // whether it may be used.
    return f->type == want_type;
}

// Borrows the statistics record and the frame buffer and owns neither. All steps read into the
// same buf, so a payload is good only until the next reread.
struct Builder {
    const LOGICFILE_Content_Of_Statistical *stat;
    uint32_t size;
    uint8_t *buf;
    uint16_t cap;

    // The listed entries of one list, in file order. Addresses are taken by
    // value, one at a time.
    void entries(uint8_t port, List l) const {
        // The count is held to the length of the matching array, so 80 bytes of polling addresses
        // allow 20 entries at most. The default branches serve the host list.
        uint8_t n = 0, cap_n = 0;
        switch (l) {
        case L_BUS: n = stat->Bus_device_num, cap_n = sizeof stat->Bus_device_addr / sizeof(uint32_t); break;
        case L_POLL: n = stat->Polling_device_num, cap_n = sizeof stat->Polling_device_addr / sizeof(uint32_t); break;
        case L_ACT: n = stat->Active_device_num, cap_n = sizeof stat->Active_device_addr / sizeof(uint32_t); break;
        default: n = stat->Nor_device_num, cap_n = sizeof stat->Nor_device_addr / sizeof(uint32_t); break;
        }
        if (n > cap_n) n = cap_n;
        for (uint8_t i = 0; i < n; ++i) {
            uint32_t addr = 0;
            switch (l) {
            case L_BUS: addr = stat->Bus_device_addr[i]; break;
            case L_POLL: addr = stat->Polling_device_addr[i]; break;
            case L_ACT: addr = stat->Active_device_addr[i]; break;
            default: addr = stat->Nor_device_addr[i]; break;
            }
            if (port == Host_Port) Dbg_Println_Logic("普通设备存在:%08X", static_cast<unsigned>(addr));
            LogicFile_Frame f;
            // A frame that no longer checks costs only its own device. The list then holds fewer
            // records than the scan listed, which is why counts are later taken from the list.
            if (!reread(addr, size, Logic_FrameType_DeviceExist, buf, cap, &f)) continue;
            Logic_Device_Add_To_List(port, f.payload, f.payload_len);
            // Done after each device and not once at the end, so a look-up made while the next one
            // is created already reaches this record.
            close_after(l);
        }
    }

    void colour_map() const {
        if (stat->ColorTemp_Map_Addr == 0) return;
        LogicFile_Frame f;
        if (!reread(stat->ColorTemp_Map_Addr, size, Logic_FrameType_ColorTempMap, buf, cap, &f)) return;
        // The first payload byte is the address of the device to bind, so an empty payload names
        // none.
        if (f.payload_len == 0) return;
        const uint32_t dev = Find_Device_List_Information(DEV_Virtual_ColorTemp, f.payload[0]);
        if (dev == 0) {
            Dbg_Println_Logic("没找到色温设备");
            return;
        }
        Dev_ColorTemp_LoopBound(dev, f.payload, f.payload_len);
    }

    void zones() const {
        uint8_t n = stat->ZoneControl_bind_num;
        if (n == 0) return;
        Dbg_Println_Logic("Lfile_stat.ZoneControl_bind_num:%d", n);
        const uint8_t cap_n = sizeof stat->ZoneControl_Map_Addr / sizeof(uint32_t);
        // Keeps the index inside the address array whatever the counter says.
        if (n > cap_n) n = cap_n;
        for (uint8_t i = 0; i < n; ++i) {
            LogicFile_Frame f;
            // A bad zone frame or a missing device skips this zone only; the remaining ones are
            // still bound.
            if (!reread(stat->ZoneControl_Map_Addr[i], size, Logic_FrameType_ZoneControl, buf, cap, &f)) continue;
            if (f.payload_len == 0) continue;
            const uint32_t dev = Find_Device_List_Information(Dev_NOR_ZoneControl, f.payload[0]);
            if (dev == 0) {
                Dbg_Println_Logic("没找到区域控制设备 %d", f.payload[0]);
                continue;
            }
            ZUK_Nor_Dev_ZoneControl_Device_Binding(dev, f.payload, f.payload_len);
        }
    }
};


// Shows what the scan found, not what the lists will hold: a failed second read makes a list
// shorter, and the default devices make it longer.
void print_statistics(const LOGICFILE_Content_Of_Statistical &stat) {
    Dbg_Println_Logic("--------------------");
    Dbg_Println_Logic("设备存在总数：%d", stat.device_num);
    Dbg_Println_Logic("--BUS设备存在：%d", stat.Bus_device_num);
    Dbg_Println_Logic("--Polling设备存在：%d", stat.Polling_device_num);
    Dbg_Println_Logic("--Active设备存在：%d", stat.Active_device_num);
    Dbg_Println_Logic("--普通设备存在：%d", stat.Nor_device_num);
    Dbg_Println_Logic("设备动作总数：%d", stat.active_num);
    Dbg_Println_Logic("映射表总数：%d", stat.voicemap_num);
    Dbg_Println_Logic("巡检表总数：%d", stat.devcheckmap_num);
    Dbg_Println_Logic("--------------------");
}

// The steps after the scan: the lists, the engines and their ports, the
// bindings. Apart from LOGIC_FILE_Check so that the frame buffer is not on
// the stack while the scan runs. The buffer is this function's own: the
// shared flash scratch is also the log writers', and an initialiser may log.
__attribute__((noinline)) void build_registry(const LOGICFILE_Content_Of_Statistical &stat, uint32_t size) {
    uint8_t buf[LOGIC_Frame_MaxLen];
    const Builder b{&stat, size, buf, sizeof buf};

    // 5, 6. The bus list from the first slot, the others empty behind it.
    zero_engines();
    lists_empty();
    b.entries(Bus_port, L_BUS);
    // Kept because it is also where the polling list begins; the polling setup and the polling
    // count both start from it.
    const uint32_t bus_end = list_end(L_BUS);
    // Only the local number is corrected here; it reaches the engine through ZUK_Bus_Port_Setup.
    const uint8_t bus_num = settle_count("BUS485_Info.device_num", BUS485_Info.device_num, kFirst, bus_end);
    Dbg_Println_Sys("BUS总线设备个数:%d", bus_num);

    // 7.
    ZUK_Bus_Port_Setup(bus_num);
    USART_INIT(3, BUS_PORT_BAUD);
    Dbg_Println_Sys("BUS485 Device Info Endaddr:%08X ---", static_cast<unsigned>(bus_end));

    // 8. The polling engine counts its devices as they are made.
    close_after(L_BUS);
    // Called before the first polling device is made, unlike the bus and active setups, which are
    // given a finished count.
    ZUK_Poll_Port_Setup(bus_end);
    TempPrompt_Fun_Init();

    // 9.
    b.entries(Polling_Port, L_POLL);
    Dbg_Println_Sys("默认添加轮询插卡状态同步设备");
    // This device has no frame in the file. It is added after the file's entries, so it takes a
    // slot behind them, and the list has to be closed again afterwards.
    QEM_RS485_CardState_AddTo_PollingPort();
    close_after(L_POLL);
    const uint32_t poll_end = list_end(L_POLL);
    // Written back to the engine because the total device number is later summed from this field.
    Poll485_Info.device_num = settle_count("Poll485_Info.device_num", Poll485_Info.device_num, bus_end, poll_end);
    Dbg_Println_Sys("轮询总线设备个数:%d", Poll485_Info.device_num);
    Dbg_Println_Sys("ZUK_POLL_dev END:%08X", static_cast<unsigned>(poll_end));

    // 10.
    USART_INIT(0, POLL_PORT_BAUD);

    // 11, 12.
    Act485_Info.Last_list_addr = poll_end;
    b.entries(Active_Port, L_ACT);
    Dbg_Println_Logic("默认添加PC调试接口 ");
    // Counted here only when the device was really added, so a refusal does not raise the number.
    if (ZUK_PC_DEVICE_TEST_Init() == DEV_ADD_OK) Act485_Info.device_num++;
    // Moves the host list's end past the debugging device before another one is added, so that a
    // look-up can reach it.
    close_after(L_ACT);
    Dbg_Println_Sys("默认添加主动插卡状态同步设备");
    QEM_RS485_CardState_AddTo_ActivePort();
    close_after(L_ACT);
    const uint32_t act_end = list_end(L_ACT);
    // Both ends are needed: the active list has no start of its own and begins at poll_end.
    const uint8_t act_num = settle_count("Act485_Info.device_num", Act485_Info.device_num, poll_end, act_end);
    Dbg_Println_Sys("主动总线设备个数:%d", act_num);
    Dbg_Println_Sys("Active Device End List:%08X", static_cast<unsigned>(act_end));

    // 13.
    ZUK_Active_Port_Setup(poll_end, act_end, act_num);
    // Opened only after the active list is complete and the engine knows its bounds and count.
    USART_INIT(2, ACTIVE_PORT_BAUD);

    // 14.
    b.entries(Host_Port, L_HOST);
    Dbg_Println_Sys("默认添加白天黑夜虚拟时间设备");
    // Made after the file's host entries, so it stands behind them in the list.
    if (ZUK_Nor_Dev_VirtualTime_Default_Init() == DEV_ADD_OK) NorDevInfoGlobal.NorDeviceNum++;
    const uint32_t host_end = list_end(L_HOST);
    // The records between the active list's end and the host list's end decide the number, and
    // this value goes into the total.
    NorDevInfoGlobal.NorDeviceNum =
        settle_count("NorDevInfoGlobal.NorDeviceNum", NorDevInfoGlobal.NorDeviceNum, act_end, host_end);
    Dbg_Println_Sys("Nor Device Info Endaddr:%08X ----", static_cast<unsigned>(host_end));

    // 15, 16.
    b.colour_map();
    // Has to follow the host entries, because a zone is bound to a device that the look-up must
    // already find.
    b.zones();
}

}  // namespace

void ZUK_DevAction_AllData_Init(void) {
    zero_engines();
    // Must come before the file check: the scan appends by counters in DevActionGlobal and the
    // host devices are counted upwards, so left-over values would shift the records or falsify the
    // counts.
    memset(&NorDevInfoGlobal, 0, sizeof NorDevInfoGlobal);
    DevActionGlobal_Reset();  // zeroed, brightness 100
    // Runs after the reset, so the reset cannot wipe what is restored.
    SRAM_PowerOn_Restore_ParaInfo();
    // The result is not looked at: after a refused header the steps below run over empty lists.
    LOGIC_FILE_Check();

    DevAction_ReuseFlag_Get();
    Expand_DevDly_Get();
    Dev_Coord_Get();

    // Both look-ups yield record addresses in the SRAM, so they are taken when the lists are final
    // and hold only until the lists are built again.
    DevActionGlobal.DevLockAddr = Find_AllDevice_List_Information(kDoorLockType, DevActionGlobal.Lock485Addr);
    DevActionGlobal.pc_addr = Find_Device_List_Information(DEV_PCTEST_TYPE, DEV_PCTEST_Addr);
}

// Returns 1 when the header is refused and 0 otherwise, which includes a header without its flag.
uint8_t LOGIC_FILE_Check(void) {
    // 1 to 3.
    LOGICFILE_Content_Of_Statistical stat;
    memset(&stat, 0, sizeof stat);
    LogicFile_Header hdr;
    const uint8_t st = LogicFile_Header_Check(&hdr, "UDP Md5:");
    // There are three outcomes. A good header is scanned; a bad flag skips the scan but still
    // builds the registry, with only the default devices; every other code empties the lists and
    // ends here.
    if (st == LOGIC_HEADER_OK) {
        LOGIC_FILE_Analysis(&stat, hdr.size);
    } else if (st != LOGIC_HEADER_BAD_FLAG) {
        // Refused: no device, ports closed. Records of an earlier run stay
        // in the SRAM; with empty lists no look-up reaches them.
        zero_engines();
        lists_empty();
        // zero_engines does not cover these two counters. With DevNum at 0 the loops over the
        // devices do not run.
        NorDevInfoGlobal.NorDeviceNum = 0;
        DevActionGlobal.DevNum = 0;
        return 1;
    }

    // 4.
    print_statistics(stat);

    // 5 to 16.
    build_registry(stat, st == LOGIC_HEADER_OK ? hdr.size : 0);

    // 17.
    DevActionGlobal.DevNum = static_cast<uint8_t>(BUS485_Info.device_num + Poll485_Info.device_num +
                                                  Act485_Info.device_num + NorDevInfoGlobal.NorDeviceNum);
    Dbg_Println_Sys("BUS485_Info.device_num:%d", BUS485_Info.device_num);
    Dbg_Println_Sys("Poll485_Info.device_num:%d", Poll485_Info.device_num);
    Dbg_Println_Sys("Act485_Info.device_num:%d", Act485_Info.device_num);
    Dbg_Println_Sys("NorDevInfoGlobal.NorDeviceNum:%d", NorDevInfoGlobal.NorDeviceNum);
    // Walks DevNum slots, so it has to follow the sum above.
    SRAM_Dev_Data_Check();
    return 0;
}

// Gives every valid device record its position in the lists and the number of its first scene.
// Scenes are gone through first, then devices, so both the scenes and the complete lists must
// exist before the call.
void Dev_Coord_Get(void) {
    // The count is bounded by what the lists hold: record i is at 0x100 + 512 i.
    uint8_t n = DevActionGlobal.DevNum;
    // The host list is the last one, so its end closes all four lists and held is the number of
    // all records.
    const uint8_t held = records(kFirst, Dev_List_End(SRAM_NORMAL_Device_List_Addr, kFirst));
    if (n > held) n = held;

    // One pass over the scenes instead of one per device: each device's
    // first scene, by the input record address it names.
    constexpr uint16_t kNone = 0xFFFF;
    // Indexed by device position. Scene 0 is a valid number, so an unused entry is marked with
    // 0xFFFF instead.
    uint16_t first_scene[Device_Record_Max];
    for (uint16_t &s : first_scene) s = kNone;
    uint16_t scenes = DevActionGlobal.DevActionNum;
    if (scenes > DevActionNumMax) scenes = DevActionNumMax;
    for (uint16_t j = 0; j < scenes; ++j) {
        const uint32_t in = SRAM_Read_DW(DevAction_Slot_Addr(j) + DevAction_DevAddrIn);
        // Accepts only an address that is the start of a slot. With the first slot at 0x100 and
        // 512 bytes each, 0x500 gives index 2, while 0x510 leaves a remainder and is passed over.
        if (in < kFirst || (in - kFirst) % kSlot != 0) continue;
        const uint32_t i = (in - kFirst) / kSlot;
        // Scenes are visited in rising order, so the first hit stays and later scenes of the same
        // device change nothing.
        if (i < n && first_scene[i] == kNone) first_scene[i] = j;
    }

    for (uint8_t i = 0; i < n; ++i) {
        const uint32_t r = kFirst + kSlot * i;
        // A slot that is no record is not made into one by a fresh check byte.
        if (!Dev_Record_Valid(r)) {
            Dbg_Println_Logic("设备记录校验错误,不编号:%08X", static_cast<unsigned>(r));
            continue;
        }
        Device_Public_Information_G head;
        Dev_Head_Read(r, &head);
        // A skipped slot still uses up its number, so the address of a record can always be worked
        // out from it.
        const uint16_t coord = i;
        // A device that no scene names keeps the scene number already in its record.
        const uint16_t action = first_scene[i] != kNone ? first_scene[i] : head.ActionCoord;
        Dbg_Println_Logic("当前设备准备重新保存,地址:%08X，设备类型:%d，设备地址:%d，设备下标:%d，动作下标:%d",
                          static_cast<unsigned>(r), head.type, head.addr, coord, action);

        // Made here, when every list exists: the module may stand after the
        // output in the file.
        if (head.type == Dev_Host_HVout && head.Protocol == kHVoutLinkedVersion && head.addr == kHVoutLinkedAddr &&
            head.data_len >= kHVoutMinLen) {
            const uint32_t n4io = Find_AllDevice_List_Information(DEV_N4IO_Type, kN4IOAddr);
            // Low byte first: a module record at 0x00000300 is stored as 00 03 00 00.
            const uint8_t link[4] = {static_cast<uint8_t>(n4io), static_cast<uint8_t>(n4io >> 8),
                                     static_cast<uint8_t>(n4io >> 16), static_cast<uint8_t>(n4io >> 24)};
            Dev_Record_Write(r, kHVoutN4IOAddr, link, sizeof link);
            Dbg_Println_Device("DevHVoutInfo.DevN4IOAddr:%08X", static_cast<unsigned>(n4io));
        }
        // Both numbers go out in one write, low byte first: position 5 and scene 0x0102 become 05
        // 00 02 01. This needs the scene number to lie directly behind the position, which the
        // assertion below holds fast.
        const uint8_t numbers[4] = {static_cast<uint8_t>(coord), static_cast<uint8_t>(coord >> 8),
                                    static_cast<uint8_t>(action), static_cast<uint8_t>(action >> 8)};
        static_assert(Dev_ActionCoord == Dev_Coord + 2);
        Dev_Record_Write(r, Dev_Coord, numbers, sizeof numbers);
    }
}

// Only reports: a record with a wrong check is printed as such and stays in its list.
void SRAM_Dev_Data_Check(void) {
    uint8_t n = DevActionGlobal.DevNum;
    const uint8_t held = records(kFirst, Dev_List_End(SRAM_NORMAL_Device_List_Addr, kFirst));
    // Keeps the walk inside the lists if the total is higher than the number of slots in use.
    if (n > held) n = held;
    for (uint8_t i = 0; i < n; ++i) {
        const uint32_t r = kFirst + kSlot * i;
        Device_Public_Information_G head;
        // Read before the check is known, so for a record marked as wrong the printed fields may
        // mean nothing.
        Dev_Head_Read(r, &head);
        Dbg_Println_Sys("设备%d 地址:%08X 类型:%d 设备地址:%d 端口:%d 波特率:%d 长度:%d 校验:%s", i,
                        static_cast<unsigned>(r), head.type, head.addr, head.port, static_cast<int>(head.baud),
                        head.data_len, Dev_Record_Valid(r) ? "OK" : "错误");
    }
}
