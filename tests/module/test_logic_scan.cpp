// The frame scan of the logic file (resynchronisation, frame bounds, SN and
// FrameNum bookkeeping) and its information and device frame handlers, on
// files written straight into the board's flash.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Platform/uart.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_scan.h"
#include "tests/module/support/module_fixture.h"
#include "tests/support/logic_file_builder.h"

namespace {

using logic_test::Bytes;
using logic_test::Info;
using logic_test::LogicFileBuilder;

// A device entry with nothing after it but its tables.
Bytes entry(uint8_t type, uint8_t version, uint8_t port, uint8_t addr = 1, uint16_t inputs = 0,
            uint16_t outputs = 0) {
    // 79 fixed bytes, then 4 for each input and 32 for each output. With two inputs and three
    // outputs that is 79 + 8 + 96 = 183. The two counts stand in the last four fixed bytes, at 75
    // and 77.
    Bytes e(79 + 4u * inputs + 32u * outputs, 0);
    e[0] = type;
    e[1] = addr;
    e[2] = port;
    logic_test::put_u32(e, 3, 9600);
    e[7] = version;
    e[8] = 2;
    logic_test::put_u16(e, 9, 100);
    logic_test::put_u16(e, 75, inputs);
    logic_test::put_u16(e, 77, outputs);
    return e;
}

// One legal entry per port, as the legality table has them.
struct PortCase {
    const char *what;
    // cap is how many devices the port's list holds. The capacity test sends one more than that.
    uint8_t type, version, port, cap;
};
constexpr PortCase kPorts[] = {
    {"host: services", 4, 1, 0, 15},
    {"polling: thermostat", 7, 1, 1, 20},
    {"active: key panel", 6, 1, 2, 34},
    {"bus: IO module", 38, 1, 3, 10},
};

// Puts a built file into flash, runs the scan over it and reads the outcome from st and the debug
// lines. The scan adds to st and does not clear it, so a test that scans more than once must reset
// st in between.
class LogicScan : public test_module::BoardTest {
protected:
    LOGICFILE_Content_Of_Statistical st{};

    void SetUp() override {
        start_time_base();
        start_sram();
        start_flash();
        debug_on(1u << DBG_BIT_LOGIC_STATUS);
        // The information frame writes this global, so it is set to a known value before each
        // test.
        g_time_info.timezone = 0;
    }
    void TearDown() override { Dbg_Switch = 0; }

    // Loads the file and scans it over its own size.
    void scan(const LogicFileBuilder &b) {
        b.load_into(board.flash());
        board.clear_events();
        // Lines from starting the board or from an earlier scan are dropped, so the counts belong
        // to this scan alone.
        debug_log.clear();
        // The scan gets the size as an argument and is called without the header check before it,
        // so these tests depend on the frames alone.
        LOGIC_FILE_Analysis(&st, static_cast<uint32_t>(b.data().size()));
    }

    size_t count(const std::string &start) {
        size_t n = 0;
        for (const auto &l : debug_lines()) n += l.rfind(start, 0) == 0;
        return n;
    }
    // Compares the whole line, where count() looks at its beginning.
    bool has(const std::string &line) {
        for (const auto &l : debug_lines())
            if (l == line) return true;
        return false;
    }
};

// Eight upper-case digits, as the length message prints an address. The missing-head message uses
// lower case, so its expected lines are written out by hand.
std::string hex8(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08X", v);
    return b;
}

// ---- resynchronisation ----

TEST_F(LogicScan, AnEmptyFileHoldsNoFrame) {
    scan(LogicFileBuilder());
    // The opening line and nothing else: with size 0 not even one missing-head message appears.
    EXPECT_EQ(debug_lines(), std::vector<std::string>{"LOGIC_FILE_Analysis Len:0"});
    EXPECT_EQ(st.device_num, 0);
}

TEST_F(LogicScan, GarbageBetweenGoodFramesCostsOneLinePerByte) {
    Info info;
    info.timezone = -5;
    LogicFileBuilder b;
    b.info(info);
    // A lone head byte, and the head's bytes the wrong way round.
    b.raw({0x00, 0xCC, 0x11, 0xC0, 0xCC, 0xFF});
    // The device frame starts at 223 + 6 = 229 bytes into the data. The scan has to meet it
    // exactly after stepping over the garbage byte by byte.
    b.device(entry(6, 1, 2));
    scan(b);

    EXPECT_EQ(g_time_info.timezone, -5);
    EXPECT_EQ(st.device_num, 1);
    ASSERT_EQ(st.Active_device_num, 1);
    // The lists hold the flash address of the frame's head, not of its payload.
    EXPECT_EQ(st.Active_device_addr[0], b.frame_addr(1));
    EXPECT_EQ(count("不是逻辑文件数据包头!"), 6u);
    // The data starts at 0x90200 and the information frame takes 223 bytes, 0xDF, so the first
    // garbage byte is at 0x902DF. The sixth is at offset 228, address 0x902E4.
    EXPECT_TRUE(has("不是逻辑文件数据包头! 223 - 000902df")) << "bytes passed, then the address";
    EXPECT_TRUE(has("不是逻辑文件数据包头! 228 - 000902e4"));
    EXPECT_EQ(count("CRC校验成功"), 2u);
    // The garbage does not disturb the sequence check, which compares good frames with each other.
    EXPECT_EQ(count("当前Frame SN不对"), 0u);
}

TEST_F(LogicScan, AFrameInsideABadFrameIsFound) {
    logic_test::Frame inner;
    inner.type = 3;
    inner.payload = entry(6, 1, 2, 9);
    Bytes outer = {0x01, 0x02, 0x03};
    // A complete frame with its own CRC, placed inside the payload of another one.
    const Bytes in = inner.encode(1, 3);
    outer.insert(outer.end(), in.begin(), in.end());
    outer.insert(outer.end(), {0x04, 0x05, 0x06, 0x07});

    LogicFileBuilder b;
    // After a CRC failure the scan moves on by one byte and not by Len. If it jumped the whole
    // damaged frame, the good frame inside would be lost.
    b.frame(5, outer).bad_crc = true;
    b.frame(12, {3, 1});  // the scan goes on after the damaged stretch
    scan(b);

    ASSERT_EQ(st.Active_device_num, 1);
    // 11 shell bytes of the outer frame and 3 bytes of junk come before the inner head.
    EXPECT_EQ(st.Active_device_addr[0], b.frame_addr(0) + 11 + 3);
    ASSERT_EQ(st.ZoneControl_bind_num, 1);
    EXPECT_EQ(st.ZoneControl_Map_Addr[0], b.frame_addr(1));
    EXPECT_EQ(count("CRC校验失败!"), 1u);
    // The outer frame's shell but its first byte and the junk before the
    // inner frame, then the junk after it.
    EXPECT_EQ(count("不是逻辑文件数据包头!"), 10u + 3 + 4);
}

TEST_F(LogicScan, LengthsOutsideTheFrameBoundsAreSkippedByOneByte) {
    struct Case {
        const char *what;
        uint16_t len;
    } const cases[] = {
        {"Len 0", 0},    {"Len 5", 5},           {"Len 10, shell less one", 10},
        {"Len 1537", 1537}, {"Len past the size", 600},  // the file is 212 bytes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Results of the case before would otherwise add to the counts expected here.
        st = {};
        LogicFileBuilder b;
        // The frame itself is whole and just its Len is replaced, so nothing but the bounds can
        // reject it.
        b.device(entry(6, 1, 2, 1, 0, 1)).len = c.len;  // 122 bytes
        b.device(entry(6, 1, 2, 2));
        scan(b);

        EXPECT_EQ(st.device_num, 1) << "the spoiled frame is never handed on";
        ASSERT_EQ(st.Active_device_num, 1);
        // The second frame is found at its own address, which shows that a refused Len is not used
        // to move forward.
        EXPECT_EQ(st.Active_device_addr[0], b.frame_addr(1));
        EXPECT_TRUE(has("读取数据长度不在范围内:" + hex8(b.frame_addr(0)) + " - " + std::to_string(c.len)));
    }
}

TEST_F(LogicScan, AFrameOfTheMostBytesAndOneEndingAtTheSizeAreTaken) {
    LogicFileBuilder b;
    // 45 outputs make an entry of 79 + 1440 = 1519 bytes, and the resize adds 6 to reach 1525.
    // With the shell the frame has exactly 1536 bytes, the largest Len accepted.
    b.device(entry(6, 1, 2, 1, 0, (1536 - 11 - 79) / 32)).payload.resize(1536 - 11);
    // This frame ends on the last byte of the size, so "ends at the size" must count as inside.
    b.device(entry(6, 1, 2, 2));
    scan(b);
    EXPECT_EQ(st.device_num, 2);
    EXPECT_EQ(st.Active_device_num, 2);
    EXPECT_EQ(count("读取数据长度不在范围内"), 0u);
}

TEST_F(LogicScan, SnGapsAndFrameNumMismatchesOnlyPrint) {
    LogicFileBuilder b;
    b.device(entry(6, 1, 2, 1)).sn = 100;  // the first good frame is compared with nothing
    b.device(entry(6, 1, 2, 2)).sn = 101;
    // The sequence check runs 100, 101, 105, 106 with this frame left out. The step from 101 to
    // 105 gives the single sequence message.
    b.device(entry(6, 1, 2, 3)).bad_crc = true;  // a bad frame is not remembered
    b.device(entry(6, 1, 2, 4)).sn = 105;
    logic_test::Frame &last = b.device(entry(6, 1, 2, 5));
    last.sn = 106;
    last.frame_num = 9;
    scan(b);

    // The gap and the wrong total are reported, but the frames concerned are still listed. Only
    // the one with the bad CRC is missing.
    EXPECT_EQ(st.Active_device_num, 4);
    EXPECT_EQ(count("当前Frame SN不对"), 1u);
    EXPECT_EQ(count("Frame总数不对"), 1u);
}

TEST_F(LogicScan, SkippedFrameTypesAreHandedNowhere) {
    LogicFileBuilder b;
    // The payload is a legal device entry, so a type passed to the device handler by mistake would
    // show up in the counters.
    for (uint8_t type : {0, 2, 5, 6, 7, 13, 255}) b.frame(type, entry(6, 1, 2));
    scan(b);
    EXPECT_EQ(st.device_num, 0);
    EXPECT_EQ(st.Active_device_num, 0);
    EXPECT_EQ(count("CRC校验成功"), 7u);
    EXPECT_EQ(count("Logic_FrameType_Global_TempProcessing"), 1u);
}

TEST_F(LogicScan, NothingPastTheLogicAreaIsRead) {
    // Frames filling the area exactly, and a device frame just behind it.
    LogicFileBuilder b;
    const uint32_t area = logic_test::kAreaEnd - logic_test::kDataAddr;
    // The area of 458240 bytes takes 298 frames of 1536, which leaves 512 for the last one. With
    // no gap anywhere, the scan arrives exactly at the area's end.
    for (uint32_t i = 0; i < area / 1536; ++i) b.frame(7, Bytes(1536 - 11, 0x5A));
    b.frame(7, Bytes(area % 1536 - 11, 0x5A));
    ASSERT_EQ(b.data().size(), area);
    b.load_into(board.flash());
    logic_test::Frame beyond;
    beyond.type = 3;
    beyond.payload = entry(6, 1, 2);
    const Bytes f = beyond.encode(1, 1);
    memcpy(board.flash() + logic_test::kAreaEnd, f.data(), f.size());

    Dbg_Switch = 0;
    // The size given is 512 bytes more than the area holds, enough to take in the 90-byte device
    // frame behind it. The scan has to stop at the area's end whatever size it is given.
    LOGIC_FILE_Analysis(&st, 0x70000);
    EXPECT_EQ(st.device_num, 0);
}

// ---- device frames ----

TEST_F(LogicScan, DeviceEntriesAreListedByLegalityAndPort) {
    // The values double as indexes into the two arrays below, so their order must match. Entry 0
    // stands for "no list".
    enum List { None, Host, Poll, Active, Bus };
    struct Case {
        uint8_t type, version, port;
        List list;
    } const cases[] = {
        {6, 1, 2, Active}, {6, 1, 1, None},    {6, 3, 1, Poll},  {38, 1, 3, Bus}, {4, 1, 0, Host},
        {10, 2, 2, Active},  // legal although it creates nothing
        {0, 0, 0, Host},     {46, 1, 0, Host}, {6, 1, 4, None},  // a port that does not exist
        {99, 1, 2, None},    {24, 5, 3, Bus},  {24, 5, 2, None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " v" << int{c.version} << " port " << int{c.port});
        st = {};
        LogicFileBuilder b;
        b.device(entry(c.type, c.version, c.port));
        scan(b);
        // A device is counted before its legality is judged, so illegal entries are in this number
        // too.
        EXPECT_EQ(st.device_num, 1);
        const uint8_t counts[] = {0, st.Nor_device_num, st.Polling_device_num, st.Active_device_num,
                                  st.Bus_device_num};
        const uint32_t firsts[] = {0, st.Nor_device_addr[0], st.Polling_device_addr[0], st.Active_device_addr[0],
                                   st.Bus_device_addr[0]};
        // All four lists are looked at for each case. This also catches an entry that lands in a
        // second list besides the right one.
        for (int l = Host; l <= Bus; ++l) {
            EXPECT_EQ(counts[l], l == c.list ? 1 : 0) << "list " << l;
            EXPECT_EQ(firsts[l], l == c.list ? b.frame_addr(0) : 0u) << "list " << l;
        }
        EXPECT_EQ(count("该设备有对应处理协议--"), c.list == None ? 0u : 1u);
    }
}

TEST_F(LogicScan, EachPortsListStopsAtItsCapacity) {
    Dbg_Switch = 0;
    for (const PortCase &p : kPorts) {
        SCOPED_TRACE(p.what);
        st = {};
        LogicFileBuilder b;
        // Runs to cap inclusive, which gives one device too many: 16 frames for a list of 15.
        for (int i = 0; i <= p.cap; ++i) b.device(entry(p.type, p.version, p.port, static_cast<uint8_t>(i)));
        scan(b);
        // The total goes on counting past the capacity, so device_num must not be used as the
        // length of a list.
        EXPECT_EQ(st.device_num, p.cap + 1);
        const uint8_t *n = nullptr;
        const uint32_t *list = nullptr;
        switch (p.port) {
        case 0: n = &st.Nor_device_num, list = st.Nor_device_addr; break;
        case 1: n = &st.Polling_device_num, list = st.Polling_device_addr; break;
        case 2: n = &st.Active_device_num, list = st.Active_device_addr; break;
        default: n = &st.Bus_device_num, list = st.Bus_device_addr; break;
        }
        // Stops here on a wrong count, so the loop below does not compare slots that were not
        // filled.
        ASSERT_EQ(*n, p.cap);
        for (int i = 0; i < p.cap; ++i) EXPECT_EQ(list[i], b.frame_addr(i)) << i;
        // The sum covers all four lists. It would also be off if the extra device had been written
        // over a neighbouring counter.
        EXPECT_EQ(st.Nor_device_num + st.Polling_device_num + st.Active_device_num + st.Bus_device_num, p.cap)
            << "the one beyond goes to no other list";
    }
}

TEST_F(LogicScan, AnEntryTheFrameDoesNotHoldIsCountedButNotListed) {
    // All below the 79 fixed bytes. At 3 the type, address and port are present, yet the entry is
    // still not listed.
    for (size_t len : {size_t{0}, size_t{3}, size_t{78}}) {
        SCOPED_TRACE(len);
        st = {};
        Bytes e = entry(4, 1, 0);
        e.resize(len);
        Logic_FrameType_DeviceExist_TempProcessing(0x90200, &st, e.data(), static_cast<uint16_t>(e.size()));
        EXPECT_EQ(st.device_num, 1);
        EXPECT_EQ(st.Nor_device_num, 0);
    }
    st = {};
    // The same entry at its full 79 bytes, without input or output tables, is the shortest one
    // that gets listed.
    Bytes e = entry(4, 1, 0);
    Logic_FrameType_DeviceExist_TempProcessing(0x90200, &st, e.data(), static_cast<uint16_t>(e.size()));
    EXPECT_EQ(st.Nor_device_num, 1);
}

TEST_F(LogicScan, OutputAliasesArePrintedOnlyFromThePayload) {
    Bytes e = entry(1, 1, 3, 1, 2, 3);  // two inputs, three aliases
    // The aliases follow the inputs, so their offset depends on the input count: 79 + 2 * 4 = 87.
    const size_t aliases = 79 + 8;
    memset(e.data() + aliases, 'K', 32);  // fills its field: no terminator
    memcpy(e.data() + aliases + 32, "Lamp", 4);
    // The payload ends at 87 + 32 + 10 = 129 of the 183 bytes that the counts call for. Both
    // numbers appear in the message.
    e.resize(aliases + 32 + 10);  // the second alias cut short, the third missing
    // Fills the shortened alias up to the payload's last byte. No terminator is left, so the print
    // has to stop at the payload's end.
    memcpy(e.data() + aliases + 32 + 4, "ABCDEF", 6);
    Logic_FrameType_DeviceExist_TempProcessing(0x90400, &st, e.data(), static_cast<uint16_t>(e.size()));

    EXPECT_TRUE(has("设备输出回路别名长度不对:183 - 129"));
    EXPECT_TRUE(has("设备输出回路:1 - " + std::string(32, 'K')));
    EXPECT_TRUE(has("设备输出回路:2 - LampABCDEF"));
    // An alias that starts past the payload is skipped and not printed as an empty name.
    EXPECT_EQ(count("设备输出回路:3"), 0u);
    ASSERT_EQ(st.Bus_device_num, 1) << "a short alias table changes nothing else";
    EXPECT_EQ(st.Bus_device_addr[0], 0x90400u);
}

// ---- information frame ----

TEST_F(LogicScan, InformationTextsStopAtTheirWidthAndTheTimeZoneIsTaken) {
    Info info;
    // No terminator in the file, so the print must be held to 32 characters or the version bytes
    // would run into the name.
    info.author = std::string(32, 'A');  // followed by the tool version bytes
    info.home_name = std::string(32, 'H');  // followed by the data version bytes
    info.timezone = -7;
    const Bytes p = info.payload();
    Logic_FrameType_LogicInfo_TempProcessing(p.data(), static_cast<uint16_t>(p.size()));
    EXPECT_EQ(g_time_info.timezone, -7);
    // Taken once after the call and searched several times. The lookup wants the whole line, so
    // surplus characters after a text fail the test.
    const auto l = debug_lines();
    auto present = [&](const std::string &s) { return std::find(l.begin(), l.end(), s) != l.end(); };
    EXPECT_TRUE(present("逻辑发布作者:" + std::string(32, 'A')));
    EXPECT_TRUE(present("房型别名:" + std::string(32, 'H')));
    EXPECT_TRUE(present("配置软件版本:2-1-0-9"));
    EXPECT_TRUE(present("逻辑发布时间: 2024-05-17 09:30:45 \r\n"));
    EXPECT_TRUE(present("项目编号:74565"));
    EXPECT_TRUE(present("逻辑数据版本:3-0-7"));
    EXPECT_TRUE(present("时区偏移量:-7"));

    // A short block: what it lacks reads as zero.
    const Bytes shortp(p.begin(), p.begin() + 100);
    Logic_FrameType_LogicInfo_TempProcessing(shortp.data(), static_cast<uint16_t>(shortp.size()));
    // The time zone lies past the first 100 bytes, so it reads as 0 and is still stored. It
    // replaces the -7 of the call before and does not keep it.
    EXPECT_EQ(g_time_info.timezone, 0);
    EXPECT_TRUE(has("逻辑数据版本:0-0-0"));
}

}  // namespace
