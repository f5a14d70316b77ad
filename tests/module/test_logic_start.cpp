// Start-up from the logic file on a LocalBoard: the registry the built-in
// devices and a file's entries make, the ports opened, the refusals and what
// they leave reachable, the legality table, the creation dispatch with its
// reserve for the built-in records, and the numbering pass. Records and
// cells are read back from the SRAM array.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/Logging/logging.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_Nor_Dev/nor_dev_fun.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_device_add.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_start.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/test_devices.h"
#include "tests/support/logic_file_builder.h"

using namespace board;
using logic_test::Bytes;
using logic_test::Device;
using logic_test::LogicFileBuilder;

namespace {

// Record i of the registry sits at kFirst + kSlot * i, so record 1 is at 0x300 and record 4 at
// 0x900. The lists share this one run of slots without gaps, which lets the tests work out an
// address from nothing but the number of records in front of it.
constexpr uint32_t kFirst = 0x100, kSlot = 0x200;
// The cells hold the ends of the bus, polling, active and host lists, in that order. A list begins
// where the one before it ends and the bus list begins at kFirst, so two equal neighbouring cells
// mean an empty list.
constexpr uint32_t kCells[] = {0x0, 0x4, 0x8, 0xC};

// Mirrors the first three bytes of a record in SRAM, at offsets 0, 1 and 2.
struct Rec {
    uint8_t type, addr, port;
};
// With no file: the polling broadcaster, the PC-test record, the active
// broadcaster, the day/night device, one slot each from the first.
const Rec kBuiltins[] = {{0x27, 1, 1}, {0xF2, 0xFC, 2}, {0x27, 0, 2}, {0x2F, 1, 0}};
// List ends: bus, polling, active, host.
constexpr uint32_t kBuiltinEnds[] = {0x100, 0x300, 0x700, 0x900};

class LogicStart : public test_module::BoardTest {
protected:
    // The events are cleared last, so that the rates read by bauds() come from the start-up under
    // test and not from bringing up the time base and the memories.
    void SetUp() override {
        debug_on(0x1F);  // every start-up channel, as at boot
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        start_time_base();
        start_sram();
        start_flash();
        Set_Log_Current_Address(SRAM_LOG_Data_Start);
        board.clear_events();
    }
    // The debug switch is a global that outlives the fixture; a later test would otherwise inherit
    // the channels opened here.
    void TearDown() override { Dbg_Switch = 0; }

    // Counts matches that do not overlap, resuming behind each one. The searched text must not be
    // empty: the position would then stay where it is and the loop would not end.
    static size_t count(const std::string &t, const std::string &what) {
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + what.size())) ++n;
        return n;
    }
    // Rates the UARTs were programmed to, in order, per UART.
    std::vector<uint32_t> bauds(uint8_t uart) {
        std::vector<uint32_t> v;
        for (const Event &e : board.events_of(EventKind::Baud))
            if (e.unit == uart) v.push_back(e.value);
        return v;
    }
    // The built-in records behind `bus` records of the bus list, `poll`
    // records of the polling list and `act` of the active list.
    void expect_builtins_only(uint32_t bus = 0, uint32_t poll = 0, uint32_t act = 0) {
        // Number of records in front of each built-in one. Bus and polling entries of a file push
        // back all four, while active entries come behind the polling broadcaster and push back
        // the last three. With one active entry the result is 0, 2, 3, 4.
        const uint32_t before[4] = {bus + poll, bus + poll + 1 + act, bus + poll + 2 + act, bus + poll + 3 + act};
        // A record moves the end of its own list and of every list behind it. One bus record alone
        // gives 0x300, 0x500, 0x900 and 0xB00.
        const uint32_t ends[4] = {kBuiltinEnds[0] + kSlot * bus, kBuiltinEnds[1] + kSlot * (bus + poll),
                                  kBuiltinEnds[2] + kSlot * (bus + poll + act),
                                  kBuiltinEnds[3] + kSlot * (bus + poll + act)};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(u32(kCells[i]), ends[i]) << "cell " << i;
        for (int i = 0; i < 4; ++i) {
            const uint32_t r = kFirst + kSlot * before[i];
            EXPECT_EQ(sram()[r], kBuiltins[i].type) << i;
            EXPECT_EQ(sram()[r + 1], kBuiltins[i].addr) << i;
            EXPECT_EQ(sram()[r + 2], kBuiltins[i].port) << i;
            // The number is written into a record that already exists, so its check has to be
            // renewed afterwards. A numbering pass that forgot this would leave a right number in
            // a record that no longer verifies.
            EXPECT_TRUE(intact(r)) << i;
            EXPECT_EQ(u16(r + Dev_Coord), before[i]) << "numbered in list order";
            EXPECT_EQ(u16(r + Dev_ActionCoord), 0) << "no scene names it";
        }
        EXPECT_EQ(BUS485_Info.device_num, bus);
        // The drivers count their own built-in records as well: one on the polling list, two on
        // the active list (PC test and broadcaster), none on the bus. Together with the day/night
        // device this gives the 4 in DevNum.
        EXPECT_EQ(Poll485_Info.device_num, 1 + poll);
        EXPECT_EQ(Act485_Info.device_num, 2 + act);
        EXPECT_EQ(NorDevInfoGlobal.NorDeviceNum, 1);
        EXPECT_EQ(DevActionGlobal.DevNum, 4 + bus + poll + act);
        // The PC-test record moves with the entries in front of it, so its remembered address must
        // follow: 0x300 with no entries, 0x500 behind one bus record.
        EXPECT_EQ(DevActionGlobal.pc_addr, kFirst + kSlot * before[1]);
    }
    // Comparing whole vectors demands exactly one rate per UART; a port opened twice, even at the
    // same rate, fails here.
    void expect_ports_open(uint32_t bus = 0, uint32_t poll = 0) {
        EXPECT_EQ(bauds(3), std::vector<uint32_t>{115200});
        EXPECT_EQ(bauds(0), std::vector<uint32_t>{9600});
        EXPECT_EQ(bauds(2), std::vector<uint32_t>{9600});
        EXPECT_EQ(BUS485_Info.port_mode, Port_Normal_Mode);
        EXPECT_EQ(Poll485_Info.port_mode, Port_Normal_Mode);
        EXPECT_EQ(Act485_Info.port_mode, Port_Normal_Mode);
        EXPECT_EQ(Poll485_Info.Last_list_addr, 0x100u + kSlot * bus) << "the polling list begins behind the bus list";
        // The active list starts one slot further on than the file's entries alone would put it,
        // because the polling broadcaster closes the polling list. With no entries that is 0x100 +
        // 0x200 = 0x300.
        EXPECT_EQ(Act485_Info.Last_list_addr, 0x300u + kSlot * (bus + poll));
    }
};

TEST_F(LogicStart, NoFileGivesTheFourBuiltInDevicesInTheirOrderAndOpensThePorts) {
    // What an earlier run left: cells that are no list ends, a stale valid
    // record beyond where the lists will end, and counts.
    set_cell(0x0, 0x12345);
    set_cell(0x4, 0x3F00);
    set_cell(0x8, 0xFFFFFFFF);
    set_cell(0xC, 0x3F00);
    // 0x2100 is slot 16, a proper record boundary below the stale end 0x3F00. A search that still
    // went by the old cells could therefore reach this record, which makes the lookup after
    // start-up a real test.
    plant(0x2100, 0x06, 9);
    g_pc_test.link_port = 1;

    ZUK_DevAction_AllData_Init();

    expect_builtins_only();
    expect_ports_open();
    EXPECT_EQ(Find_Device_List_Information(0x06, 9), 0u) << "nothing of the earlier run is reachable";
    EXPECT_EQ(g_pc_test.link_port, PC_TEST_Link_None);

    // The PC-test record as a whole: head and a zeroed 13-byte private part.
    const uint32_t pc = 0x300;
    EXPECT_EQ(u32(pc + Dev_baud), 115200u);
    EXPECT_EQ(sram()[pc + Dev_Retrynum], 4);
    EXPECT_EQ(u16(pc + Dev_WaitTime), 500);
    EXPECT_EQ(sram()[pc + Dev_Protocol], 0);
    // 63 is the 50-byte head plus the 13 private bytes.
    EXPECT_EQ(u16(pc + Dev_DataLen), 63);
    EXPECT_EQ(u32(pc + Dev_Polling_CF), uint32_t{DEV_CB_ZUK_PC_DEVICE_TEST_Cycle_Call});
    EXPECT_EQ(u32(pc + Dev_Processing_CF), uint32_t{DEV_CB_ZUK_PC_DEVICE_TEST_Data_Processing});
    for (uint32_t o = Dev_Data_Process_0; o < Dev_Privately + 13; ++o) EXPECT_EQ(sram()[pc + o], 0) << "offset " << o;

    const std::string t = debug_text();
    // Erased flash reads as ones, hence the flag FFFFFFFF in the log. A missing file is not an
    // error: start-up goes on with the built-in devices.
    EXPECT_NE(t.find("逻辑文件标志位不符，不作处理:FFFFFFFF"), std::string::npos) << t;
    EXPECT_NE(t.find("默认添加PC调试接口 "), std::string::npos);
    EXPECT_NE(t.find("NorDevInfoGlobal.NorDeviceNum:1"), std::string::npos);
    EXPECT_EQ(t.find("与列表记录数不符"), std::string::npos) << "every driver counted what it made";

    // A count that does not match its list gives way to the list.
    board.clear_events();
    // The check builds the records again, and creating the day/night device raises the planted 9
    // to the 10 seen in the log. The host list holds one record, so the counter is set to 1.
    NorDevInfoGlobal.NorDeviceNum = 9;
    EXPECT_EQ(LOGIC_FILE_Check(), 0);
    EXPECT_EQ(NorDevInfoGlobal.NorDeviceNum, 1);
    EXPECT_EQ(DevActionGlobal.DevNum, 4);
    EXPECT_NE(debug_text().find("NorDevInfoGlobal.NorDeviceNum:10 与列表记录数不符:1"), std::string::npos);
}

// Entries on all lists that create nothing: legal ones with no row in the
// creation table, and those whose row's driver is still to come (taken
// from the table, so that each driver that lands leaves the test as it is).
TEST_F(LogicStart, AFileOnAllListsCreatesOnlyWhatHasAnInitialiserAndCountsNothingElse) {
    // The fields are type, address, port and version. Each type, version and port here must be a
    // row of the legality table, or the entry would drop out of the per-port totals expected
    // below.
    const std::vector<Device> candidates = {
        {38, 0, logic_test::kBusPort, 1},    {21, 2, logic_test::kBusPort, 1},   {24, 0, logic_test::kBusPort, 5},
        {24, 1, logic_test::kBusPort, 5},    {15, 3, logic_test::kPollPort, 1},  {7, 4, logic_test::kPollPort, 1},
        {10, 5, logic_test::kPollPort, 1},   {9, 5, logic_test::kPollPort, 1},
        {9, 6, logic_test::kPollPort, 1},  // legal, creates nothing
        {7, 7, logic_test::kActivePort, 2},  {13, 8, logic_test::kActivePort, 1},  // legal, creates nothing
        {10, 9, logic_test::kActivePort, 2},  // legal, creates nothing
        {4, 1, logic_test::kHostPort, 1},    {5, 1, logic_test::kHostPort, 0},   {54, 1, logic_test::kHostPort, 1},
        {46, 1, logic_test::kHostPort, 1},   {3, 1, logic_test::kHostPort, 1},   {45, 1, logic_test::kHostPort, 1},
        {52, 2, logic_test::kHostPort, 1},   {59, 5, logic_test::kHostPort, 1},
    };
    LogicFileBuilder f;
    f.info();
    std::vector<Device> listed;
    std::vector<std::string> lines;
    unsigned per_port[4] = {}, waiting = 0;
    for (const Device &d : candidates) {
        const Logic_Dev_Create_Row *row = Logic_Dev_Create_Find(d.port, d.type);
        // Three outcomes are told apart. A row with an initialiser would create a record and is
        // left out; a row without one is listed and must log that it is waiting; no row at all is
        // listed and creates nothing.
        if (row && row->init) continue;
        listed.push_back(d);
        ++per_port[d.port];
        if (!row) continue;
        ++waiting;
        lines.push_back(std::string(row->init_name) + " 未实现,设备未创建 类型:" + std::to_string(d.type) +
                        " 地址:" + std::to_string(d.addr));
        // Some rows carry a second message, a printf format that takes the device address. It is
        // expected in addition to the general line.
        if (row->line) {
            char text[80];
            snprintf(text, sizeof text, row->line, d.addr);
            lines.push_back(text);
        }
    }
    for (const Device &d : listed) f.device(d.payload());
    // Type 6 is legal on the polling port with version 3, not with version 1. The entry still
    // counts in the file's total, which is why that is expected as listed.size() + 1, but in no
    // per-port total.
    f.device(Device(6, 10, logic_test::kPollPort, 1).payload());  // illegal: never listed
    // The binding frames refer to devices by address: colour temperature 2 and zones 5 and 6. They
    // are read and counted even though the devices they name were not created.
    f.frame(logic_test::kColourMapFrame, Bytes{2, 0});
    f.frame(logic_test::kZoneFrame, Bytes{5, 0});
    f.frame(logic_test::kZoneFrame, Bytes{6, 0});
    f.load_into(board.flash());

    ZUK_DevAction_AllData_Init();

    expect_builtins_only();
    expect_ports_open();
    const std::string t = debug_text();
    EXPECT_NE(t.find("MD5校验成功!"), std::string::npos) << t;
    EXPECT_NE(t.find("设备存在总数：" + std::to_string(listed.size() + 1)), std::string::npos);
    EXPECT_NE(t.find("--BUS设备存在：" + std::to_string(per_port[logic_test::kBusPort])), std::string::npos);
    EXPECT_NE(t.find("--Polling设备存在：" + std::to_string(per_port[logic_test::kPollPort])), std::string::npos);
    EXPECT_NE(t.find("--Active设备存在：" + std::to_string(per_port[logic_test::kActivePort])), std::string::npos);
    EXPECT_NE(t.find("--普通设备存在：" + std::to_string(per_port[logic_test::kHostPort])), std::string::npos);
    // Each listed entry read again and handed to its list, under its header.
    EXPECT_EQ(count(t, "-------Bus总线---------"), per_port[logic_test::kBusPort]);
    EXPECT_EQ(count(t, "-------轮询总线---------"), per_port[logic_test::kPollPort]);
    EXPECT_EQ(count(t, "-------主动总线---------"), per_port[logic_test::kActivePort]);
    EXPECT_EQ(count(t, "-------普通设备总线---------"), per_port[logic_test::kHostPort]);
    // This line ends in an ASCII colon, while the statistics line checked above uses the
    // full-width one. The two do not match each other, so the count holds the per-entry lines
    // alone.
    EXPECT_EQ(count(t, "普通设备存在:"), per_port[logic_test::kHostPort]);
    // Every row with an initialiser still to come says so, and nothing else does.
    EXPECT_EQ(count(t, "未实现,设备未创建"), waiting);
    for (const std::string &s : lines) EXPECT_NE(t.find(s), std::string::npos) << s;
    // The bindings find no device to bind, unless the colour-temperature and
    // zone devices themselves are built.
    if (!Logic_Dev_Create_Find(logic_test::kHostPort, 52)->init) EXPECT_NE(t.find("没找到色温设备"), std::string::npos);
    // The lookup result is used without a null test, so a row for type 59 on the host port must
    // stay in the creation table, with or without an initialiser. The same goes for type 52.
    if (!Logic_Dev_Create_Find(logic_test::kHostPort, 59)->init) {
        EXPECT_NE(t.find("Lfile_stat.ZoneControl_bind_num:2"), std::string::npos);
        EXPECT_NE(t.find("没找到区域控制设备 5"), std::string::npos);
        EXPECT_NE(t.find("没找到区域控制设备 6"), std::string::npos);
    }
}

// One way to spoil an otherwise good file: a size written into its header, or a digest that does
// not belong to its contents.
struct Refusal {
    const char *what;
    uint32_t size;      // 0: the file's own
    bool bad_digest;
};
// Found by GoogleTest through argument-dependent lookup; a failing case then shows its description
// instead of the raw bytes of the struct.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.what; }

class LogicStartRefused : public LogicStart, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LogicStartRefused, LeavesNoDeviceClosedPortsAndNothingOfTheLastRunReachable) {
    // A first run with no file builds the built-in devices.
    ZUK_DevAction_AllData_Init();
    // Without this the test could pass for the wrong reason: the zero counts and failed lookups
    // below prove something only if the first run really built records.
    ASSERT_EQ(DevActionGlobal.pc_addr, 0x300u);

    LogicFileBuilder f;
    f.info();
    f.device(Device(4, 1, logic_test::kHostPort, 1).payload());
    if (GetParam().size) f.size(GetParam().size);
    if (GetParam().bad_digest) f.md5(logic_test::Digest{1, 2, 3});
    f.load_into(board.flash());
    // The first run opened the ports. Its rates must go, or the check that the UARTs stay closed
    // would see them.
    board.clear_events();

    ZUK_DevAction_AllData_Init();

    // With all four cells at 0x100 each list ends where it begins. The records of the first run
    // may still lie in SRAM, but no walk over the lists gets to them.
    for (uint32_t c : kCells) EXPECT_EQ(u32(c), 0x100u) << "cell " << c;
    EXPECT_EQ(DevActionGlobal.pc_addr, 0u);
    EXPECT_EQ(Find_Device_List_Information(0x27, 1), 0u);
    EXPECT_EQ(Find_Device_List_Information(0x2F, 1), 0u);
    EXPECT_EQ(DevActionGlobal.DevNum, 0);
    EXPECT_EQ(NorDevInfoGlobal.NorDeviceNum, 0);
    for (uint8_t uart : {0, 2, 3}) EXPECT_TRUE(bauds(uart).empty()) << "UART" << int{uart} << " stays closed";
    // The first run left these modes set, so a zero here shows that start-up resets the ports
    // before it judges the file.
    EXPECT_EQ(BUS485_Info.port_mode, 0);
    EXPECT_EQ(Poll485_Info.port_mode, 0);
    EXPECT_EQ(Act485_Info.port_mode, 0);
    const std::string t = debug_text();
    EXPECT_EQ(t.find("设备存在总数"), std::string::npos) << "refused before the statistics";
    EXPECT_EQ(t.find("默认添加"), std::string::npos);
    // 1 reports a refused file. A missing file or a wrong flag gives 0, since start-up then
    // carries on.
    EXPECT_EQ(LOGIC_FILE_Check(), 1);
    // The file's flag 0xCC060001 in little-endian order, at the start of the file in flash. The
    // refused file stays in place, so the same refusal comes again at the next start.
    EXPECT_EQ(memcmp(board.flash() + 0x90000, "\x01\x00\x06\xCC", 4), 0) << "the header is not erased here";
}

// 0x6FE01 lies 0x1FF below 0x70000, so a test against 0x70000 alone would let it through; the two
// sizes check separate limits.
INSTANTIATE_TEST_SUITE_P(Table, LogicStartRefused,
                         ::testing::Values(Refusal{"0x70000", 0x70000, false},
                                           Refusal{"past the logic area", 0x6FE01, false},
                                           Refusal{"digest", 0, true}),
                         [](const auto &i) {
                             // GoogleTest allows letters, digits and underscores in these names,
                             // so the descriptions with their spaces cannot serve. The case is
                             // told from its size: 0x70000, another value, or 0 for the digest.
                             return std::string(i.param.size == 0x70000 ? "SizeAtLimit"
                                                : i.param.size          ? "SizePastTheArea"
                                                                        : "DigestMismatch");
                         });

TEST_F(LogicStart, AWrongFlagIgnoresTheFileAndStartsWithTheBuiltInDevices) {
    LogicFileBuilder f;
    f.info();
    // A legal entry on purpose: had the file been read, its list header would appear in the log,
    // which the test rules out below.
    f.device(Device(6, 7, logic_test::kActivePort, 1).payload());
    // One more than the flag of a good file. The result is that of an empty flash, not of a
    // refused file: built-in devices, open ports and a check that returns 0.
    f.flag(0xCC060002);
    f.load_into(board.flash());

    ZUK_DevAction_AllData_Init();

    expect_builtins_only();
    expect_ports_open();
    const std::string t = debug_text();
    EXPECT_NE(t.find("逻辑文件标志位不符，不作处理:CC060002"), std::string::npos) << t;
    EXPECT_NE(t.find("设备存在总数：0"), std::string::npos);
    EXPECT_EQ(t.find("-------主动总线---------"), std::string::npos) << "no entry was read";
    EXPECT_EQ(LOGIC_FILE_Check(), 0);
}

// ---- legality table ----

TEST(LogicLegality, ExactlyTheTableRowsAreLegal) {
    // (type, version, port), port 0 host, 1 polling, 2 active, 3 bus.
    const std::set<std::tuple<int, int, int>> legal = {
        {0, 0, 0},  {1, 1, 3},  {1, 2, 1},  {1, 3, 2},  {2, 1, 0},  {2, 2, 1},  {2, 3, 2},  {3, 1, 0},
        {4, 1, 0},  {5, 0, 0},  {6, 1, 2},  {6, 2, 2},  {6, 3, 1},  {7, 1, 1},  {7, 2, 2},  {7, 3, 1},
        {7, 4, 2},  {9, 1, 1},  {10, 1, 1}, {10, 2, 2}, {11, 1, 1}, {11, 2, 2}, {13, 1, 2}, {13, 2, 2},
        {15, 1, 1}, {15, 2, 2}, {15, 3, 1}, {15, 4, 2}, {19, 1, 2}, {20, 1, 2}, {20, 2, 1}, {20, 3, 1},
        {20, 4, 2}, {21, 1, 3}, {21, 2, 2}, {21, 6, 1}, {24, 1, 1}, {24, 2, 1}, {24, 3, 2}, {24, 4, 1},
        {24, 5, 3}, {24, 6, 1}, {31, 1, 2}, {33, 1, 2}, {35, 1, 2}, {37, 1, 2}, {37, 2, 2}, {38, 1, 3},
        {39, 1, 2}, {39, 2, 1}, {40, 1, 1}, {40, 2, 2}, {44, 1, 3}, {45, 1, 0}, {46, 1, 0}, {48, 1, 3},
        {49, 1, 0}, {50, 1, 0}, {51, 1, 0}, {52, 1, 0}, {54, 1, 0}, {56, 1, 0}, {59, 1, 0},
    };
    LOGICFILE_DEVICE_INFO e;
    memset(&e, 0xA5, sizeof e);  // the other fields play no part
    size_t found = 0;
    // The sweep covers 256 types, 9 versions and 6 ports, 13824 combinations. Port 4 and the value
    // 255 probe beyond the known ports, version 0 and 7 the edges of the versions in use.
    for (int type = 0; type < 256; ++type)
        for (int version : {0, 1, 2, 3, 4, 5, 6, 7, 255})
            for (int port : {0, 1, 2, 3, 4, 255}) {
                e.type = static_cast<uint8_t>(type);
                e.version = static_cast<uint8_t>(version);
                e.port = static_cast<uint8_t>(port);
                const bool want = legal.count({type, version, port}) != 0;
                found += want;
                // The function returns 0 for a legal entry and 1 for an illegal one, the reverse
                // of a usual truth value.
                ASSERT_EQ(Logic_DeviceType_Legal_Judgment(e), want ? 0 : 1)
                    << "type " << type << " version " << version << " port " << port;
            }
    // Guards the sweep itself: a row added with, say, version 8 would lie outside the ranges above
    // and go untested, and the two numbers would then differ.
    EXPECT_EQ(found, legal.size());
}

// ---- creation dispatch ----

TEST_F(LogicStart, CreationRefusesWhatItCannotMakeAndCountsNothing) {
    // Equal cells make four empty lists, so any record created by mistake shows as a moved list
    // end.
    for (uint32_t c : kCells) set_cell(c, kFirst);
    struct Case {
        uint8_t list;
        Device dev;
        uint16_t cut;  // bytes of the payload handed on, 0: all
        uint8_t want;
        const char *line;
    };
    // Type, version and port of each entry form a legal pair, so the refusal comes from the
    // creation step and not from legality. Cases one and four hand an entry to a list other than
    // its own port; three and five have no row in the creation table.
    const Case cases[] = {
        {logic_test::kPollPort, Device(6, 3, logic_test::kActivePort, 1), 0, LOGIC_DEV_PORT_MISMATCH,
         "端口类型与数据端口类型不符!"},
        {logic_test::kPollPort, Device(6, 3, logic_test::kPollPort, 3), 78, LOGIC_DEV_SHORT, "设备数据长度不对:78"},
        {logic_test::kPollPort, Device(9, 3, logic_test::kPollPort, 1), 0, LOGIC_DEV_NOTHING, "-------轮询总线---------"},
        {logic_test::kHostPort, Device(2, 1, logic_test::kPollPort, 2), 0, LOGIC_DEV_PORT_MISMATCH, "不符"},
        {logic_test::kActivePort, Device(10, 9, logic_test::kActivePort, 2), 0, LOGIC_DEV_NOTHING, "主动总线"},
    };
    for (const Case &c : cases) {
        board.clear_events();
        // The counter is global and is reset for each case, so that one wrong count does not make
        // the following cases fail too.
        NorDevInfoGlobal.NorDeviceNum = 0;
        const Bytes p = c.dev.payload();
        const uint16_t len = c.cut ? c.cut : static_cast<uint16_t>(p.size());
        EXPECT_EQ(Logic_Device_Add_To_List(c.list, p.data(), len), c.want) << c.line;
        EXPECT_NE(debug_text().find(c.line), std::string::npos) << c.line;
        EXPECT_EQ(NorDevInfoGlobal.NorDeviceNum, 0) << c.line;
        for (uint32_t cell : kCells) EXPECT_EQ(u32(cell), kFirst) << c.line;
    }
}

TEST_F(LogicStart, EveryCreatingRowIsALegalPair) {
    for (uint8_t i = 0; i < Logic_Dev_Create_Count; ++i) {
        const Logic_Dev_Create_Row &r = Logic_Dev_Create_Table[i];
        bool some_version = false;
        LOGICFILE_DEVICE_INFO e = {};
        e.type = r.type;
        e.port = r.port;
        // Creation looks at port and type alone, while legality also depends on the version. A row
        // is sound if at least one version from 0 to 7 makes its pair legal; otherwise no file
        // entry could reach it.
        for (int v = 0; v < 8 && !some_version; ++v) {
            e.version = static_cast<uint8_t>(v);
            some_version = Logic_DeviceType_Legal_Judgment(e) == 0;
        }
        EXPECT_TRUE(some_version) << r.init_name << " port " << int{r.port};
        // Comparing addresses finds duplicates: if two rows shared a pair, the lookup would return
        // the same row for both, and one of them could not be reached.
        EXPECT_EQ(Logic_Dev_Create_Find(r.port, r.type), &r) << "one row per pair";
    }
    EXPECT_EQ(Logic_Dev_Create_Count, 24);
    EXPECT_EQ(Logic_Dev_Create_Find(Active_Port, DEV_RS485_CARD), nullptr) << "a card reader only on polling";
    EXPECT_EQ(Logic_Dev_Create_Find(Polling_Port, Dev_Host_LVinput), nullptr);
}

// A full file leaves the slots the built-in records take after its list.
TEST_F(LogicStart, AListKeepsRoomForTheBuiltInRecordsBehindIt) {
    // One head serves for all records, so the adders are also shown to take the same type and
    // address repeatedly; what stops them is the space.
    const Device_Public_Information_G h = test_dev::make_head(0x06, 1, 0, 9600, 0, 100, 1, -1);
    struct Case {
        uint8_t port;
        uint8_t (*add)(const Device_Public_Information_G *, const uint8_t *, uint16_t);
        // Built-in records still to be created once the file's entries of this list are in. The
        // list's own ones count too, as they come behind its entries: polling has its broadcaster
        // and the three after it, active has three, host one.
        uint8_t builtins_after;
    };
    const Case cases[] = {{Bus_port, Add_BUS_Device_To_List2, 4},
                          {Polling_Port, Add_POLL_Device_To_List2, 4},
                          {Active_Port, Add_ACT_Device_To_List2, 3},
                          {Host_Port, Add_Nor_Device_To_List2, 1}};
    for (const Case &c : cases) {
        // Each list is measured with the others empty, so the whole area is at its disposal.
        for (uint32_t cell : kCells) set_cell(cell, kFirst);
        EXPECT_EQ(Logic_Device_Builtin_After(c.port), c.builtins_after);
        int added = 0;
        while (Logic_Device_Has_Room(c.port)) {
            ASSERT_EQ(c.add(&h, nullptr, 0), DEV_ADD_OK);
            // Ends the loop should the room check fail to say stop; the area takes 79 records, so
            // 80 is out of reach in a correct run.
            ASSERT_LT(++added, 80);
        }
        // 79 slots in all, from 0x100 up to 0x9F00. That leaves 75 entries for the bus and polling
        // lists, 76 for active and 78 for host.
        EXPECT_EQ(added, 79 - c.builtins_after) << "port " << int{c.port};
        // The built-in records still fit.
        for (int i = 0; i < c.builtins_after; ++i) EXPECT_EQ(c.add(&h, nullptr, 0), DEV_ADD_OK);
        EXPECT_NE(c.add(&h, nullptr, 0), DEV_ADD_OK) << "the area is full";
    }
    // 4 is none of the four ports, and an unknown port has no room rather than unlimited room.
    EXPECT_FALSE(Logic_Device_Has_Room(4));
}

// ---- numbering pass ----

TEST_F(LogicStart, NumberingGivesEachRecordItsIndexAndFirstSceneAndLinksTheBusIoModule) {
    for (uint32_t c : kCells) set_cell(c, kFirst);
    auto add = [&](uint8_t (*fn)(const Device_Public_Information_G *, const uint8_t *, uint16_t), uint8_t type,
                   uint8_t addr, uint8_t protocol, uint16_t priv) {
        const Device_Public_Information_G h = test_dev::make_head(type, addr, 0, 9600, 0, 100, protocol, -1);
        std::vector<uint8_t> d(priv, 0x11);
        ASSERT_EQ(fn(&h, priv ? d.data() : nullptr, priv), DEV_ADD_OK);
    };
    // Bus: a version-1 high-voltage output at address 0 before the bus IO
    // module; a version-2 one, which is not linked. Polling: a panel.
    add(Add_BUS_Device_To_List2, Dev_Host_HVout, 0, 1, 150);  // 0x100
    add(Add_BUS_Device_To_List2, Dev_Host_HVout, 0, 2, 150);  // 0x300
    add(Add_BUS_Device_To_List2, DEV_N4IO_Type, 0, 1, 20);    // 0x500
    set_cell(0x4, u32(0x0));
    add(Add_POLL_Device_To_List2, DEV_RS485_SWT, 4, 1, 10);   // 0x700
    set_cell(0x8, u32(0x4));
    add(Add_ACT_Device_To_List2, DEV_RS485_SWT, 5, 1, 10);    // 0x900
    set_cell(0xC, u32(0x8));
    // The active panel's stored ActionCoord stays where no scene names it.
    sram()[0x900 + Dev_ActionCoord] = 7;
    SRAM_Watch_Written(0x900 + Dev_ActionCoord, 1);
    reseal(0x900);

    // Scenes: 0 and 2 take the panel at 0x700 as input, 1 the module, 3 a
    // slot that is no record boundary.
    const uint32_t inputs[] = {0x700, 0x500, 0x700, 0x701};
    for (uint32_t j = 0; j < 4; ++j) set_cell(0x400000 + 0x400 * j + 56, inputs[j]);
    DevActionGlobal_Reset();
    DevActionGlobal.DevActionNum = 4;
    DevActionGlobal.DevNum = 9;  // more than the lists hold: bounded by them

    Dev_Coord_Get();

    const uint16_t want_action[] = {0, 0, 1, 0, 7};
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t r = kFirst + kSlot * i;
        EXPECT_EQ(u16(r + Dev_Coord), i) << i;
        EXPECT_EQ(u16(r + Dev_ActionCoord), want_action[i]) << i;
        EXPECT_TRUE(intact(r)) << i;
    }
    EXPECT_EQ(u32(0x100 + 50 + 146), 0x500u) << "linked to the module behind it";
    EXPECT_EQ(u32(0x300 + 50 + 146), 0x11111111u) << "version 2 keeps its bytes";
    EXPECT_EQ(sram()[0xB00], 0) << "nothing written past the lists";
    EXPECT_NE(debug_text().find("DevHVoutInfo.DevN4IOAddr:00000500"), std::string::npos);
}

TEST_F(LogicStart, NumberingPassesOverADamagedSlotWithoutMakingItValid) {
    for (uint32_t c : kCells) set_cell(c, kFirst);
    plant(0x100, 0x27, 1);
    plant(0x300, 0x2F, 1);
    sram()[0x300 + 20] ^= 0x40;  // damaged
    SRAM_Watch_Written(0x300 + 20, 1);
    // Found valid, then damaged behind the driver: the numbering still
    // trusts it, and its write leaves it damaged.
    plant(0x500, 0x2F, 2);
    ASSERT_TRUE(Dev_Record_Valid(0x500));
    ASSERT_TRUE(board.damage_sram(0x500 + 30, {0x5A}));
    set_cell(0x0, 0x100);
    set_cell(0x4, 0x300);
    set_cell(0x8, 0x300);
    set_cell(0xC, 0x700);
    DevActionGlobal_Reset();
    DevActionGlobal.DevNum = 3;

    Dev_Coord_Get();

    EXPECT_TRUE(intact(0x100));
    EXPECT_FALSE(intact(0x300));
    EXPECT_FALSE(intact(0x500)) << "no fresh check byte over the damage";
    EXPECT_EQ(u16(0x300 + Dev_Coord), 0);
    EXPECT_NE(debug_text().find("设备记录校验错误,不编号:00000300"), std::string::npos);
}

}  // namespace
