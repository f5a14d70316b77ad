// Thermostats on a LocalBoard: the record from its logic-file entry, the
// control words applied to it, the events and prompts a status raises, the
// automatic fan, the scene condition matching, and the wire: the polling
// engine on UART0 with the test's own thermostat, or frames handed to the
// receive callback one at a time.
#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <vector>

#include "Drive/NET/udp_devctrl.h"
#include "Drive/NET/udp_reports.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Drive/ZUK_485_Protocol/thermostat.h"
#include "Logic_Scheduling/ZUK_Dev_Action/temp_prompt.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/log_records.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/wire_peer.h"
#include "tests/support/thermostat_peer.h"

// The comparison covers the whole structure, so the room temperature and the valve count as much
// as the fields a control word can change.
inline bool operator==(const TemState_Struct &a, const TemState_Struct &b) { return memcmp(&a, &b, sizeof a) == 0; }
// The test framework prints failed comparisons through this; the casts make the small fields
// appear as numbers and not as characters.
inline std::ostream &operator<<(std::ostream &o, const TemState_Struct &s) {
    return o << "{on " << int(s.on_off) << " mode " << int(s.mode) << " set " << int(s.set_t) << " fan " << int(s.fan)
             << " room " << int(s.indoor_t) << " valve " << int(s.valve) << "}";
}

namespace {

using board::kMs;
using test_therm::Bytes;
using test_therm::Climate;

// The first record created lands here once the list cells are reset; a second one follows 0x200
// bytes later.
constexpr uint32_t kRec = SRAM_Device_List_Start_Addr;
// Frames for the receive callback are placed here, away from the records whose bytes the tests
// compare.
constexpr uint32_t kScratch = 0x700000;
constexpr uint8_t kAddr = 9;

// The arguments run power, mode, set temperature, fan, which is not the order of the fields. A set
// temperature of 32 is passed as 0, because that is how the record stores it.
TemState_Struct st(uint8_t on, uint8_t mode, uint8_t set, uint8_t fan, uint8_t room = 26, uint8_t valve = 0) {
    TemState_Struct s;
    s.indoor_t = room, s.set_t = set, s.valve = valve, s.fan = fan, s.mode = mode, s.on_off = on;
    return s;
}

class Thermostat : public test_module::BoardTest {
protected:
    test_therm::Thermostat peer{kAddr};
    // Empty until start() builds it, so tests that use offer() have no peer on the wire. It is
    // declared after peer and so destroyed first, since its answer callback uses peer.
    std::optional<test_wire::LocalWirePeer> wire;
    uint32_t log_from = 0;

    void SetUp() override {
        Dbg_Switch = 0;
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        start_time_base();
        start_sram();
        start_flash();
        Poll485_Info = {};
        PlayList = {};
        last_auto_fan = TEMP_LOW;
        RTC_Raw_Data = {};
        // Write, read and sent cursors all at the ring's start mean an empty fault ring; the room
        // state ring gets the same below.
        set_cell(SRAM_DevFault_Write_Addr, SRAM_DevFault_Ring_Start);
        set_cell(SRAM_DevFault_Read_Addr, SRAM_DevFault_Ring_Start);
        set_cell(SRAM_DevFault_Sent_Addr, SRAM_DevFault_Ring_Start);
        for (uint32_t a = SRAM_RoomState_Write_Addr; a <= SRAM_RoomState_Sent_Addr; a += 4)
            set_cell(a, SRAM_RoomState_Ring_Start);
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                           SRAM_NORMAL_Device_List_Addr})
            set_cell(c, SRAM_Device_List_Start_Addr);
        // Taken last, so that log records written while the board starts are not counted as a
        // test's own.
        log_from = Get_Log_Current_Address();
    }
    void TearDown() override { Dbg_Switch = 0; }

    // A thermostat record from a file entry on the polling port.
    void create(uint8_t version = TEMP_Protocol_U9, uint8_t p0 = 0, uint8_t p1 = 0, uint8_t p2 = 0,
                uint8_t addr = kAddr) {
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = DEV_RS485_TEMP;
        e.addr = addr;
        e.port = Polling_Port;
        // Differs on purpose from the 9600 that creation must put in the header, so a copied value
        // would be noticed.
        e.baud = 115200;
        e.version = version;
        e.priproperty[0] = p0, e.priproperty[1] = p1, e.priproperty[2] = p2;
        QEM_RS485_TempFun_For_Logic_Init(&e, nullptr, 0);
    }
    // Returns a copy; a change to it reaches the record when put() writes it back.
    RS485_TEMP_INFO info(uint32_t rec = kRec) {
        RS485_TEMP_INFO i;
        Dev_Private_Read(rec, i);
        return i;
    }
    // Writes the whole private part, so a copy taken before a control word or a status would undo
    // what that changed.
    void put(const RS485_TEMP_INFO &i, uint32_t rec = kRec) { Dev_Private_Write(rec, i); }
    // The thermostat as if it had reported s (and nothing pending).
    void reported(const TemState_Struct &s) {
        // Report, target and last target all get the same state, so that what a later control word
        // changes stands out against it.
        RS485_TEMP_INFO i = info();
        i.TemState = s;
        i.TemStateCtrl = s;
        i.TemStateCtrlLast = s;
        put(i);
    }
    // A nonzero input is the address of the record that triggered the action, which matters when
    // that record is another thermostat.
    void ctrl(uint16_t w, uint32_t in = 0) { Dev_TEMPCTRL_Ctrl(in, 0, kRec, 0, w); }

    // A frame offered to the receive callback as a ring slot holds it.
    uint8_t offer(const Bytes &f) {
        // The callback reads the frame from SRAM, so it is copied there first. The result is 0 for
        // a frame taken as this thermostat's answer and 1 for one refused.
        SRAM_Write_Buff(f.data(), static_cast<uint16_t>(f.size()), kScratch);
        return QEMOut_Rs485_TempU9_Check(kRec, kScratch, static_cast<uint16_t>(f.size()));
    }
    std::vector<Bytes> roomstate() {
        // Walks six-byte entries from the ring's start to the write cursor, which holds as long as
        // a test writes too few entries to wrap.
        std::vector<Bytes> out;
        for (uint32_t a = SRAM_RoomState_Ring_Start; a < u32(SRAM_RoomState_Write_Addr); a += 6)
            out.push_back(sram_at(a, 6));
        return out;
    }

    // The polling engine on UART0 with the peer on the wire.
    void start() {
        USART_INIT(0, 9600);
        ZUK_Poll_Port_Setup(kRec);
        create();
        wire.emplace(board, 0, 9600);
        // The wire needs to know where a frame ends before it can ask the peer for an answer; the
        // length and CRC of the bytes so far decide it.
        wire->complete = [](const Bytes &b) { return test_therm::crc_complete(b); };
        wire->answer = [this](const test_wire::Frame &f) { return peer.on_frame(f.bytes); };
    }
    // One turn of the main loop in miniature: the polling task may send, the receiver then takes
    // what has arrived, and the platform pass follows.
    static void pass() {
        ZUK_PollPort_ModeTask();
        UART0_RECEIVE();
        Platform_LoopPass();
    }
    void run_for(uint64_t ns) {
        const uint64_t end = board.now() + ns;
        while (board.now() < end) pass();
    }
    template <typename Pred>
    bool run_until(Pred done, uint64_t limit_ns) {
        // The condition is tested before the deadline, so one that already holds succeeds without
        // a pass, and one that comes true in the last pass still counts.
        const uint64_t end = board.now() + limit_ns;
        while (!done()) {
            if (board.now() >= end) return false;
            pass();
        }
        return true;
    }
};

TEST_F(Thermostat, CreationTakesThePropertiesAndGivesOnlyProtocolThreeATransport) {
    // Property 1 holds two pairs of bits: 0x05 is 0101, so both pairs are 1 and the fan and switch
    // prompts are on; 0x0A below is 1010, both pairs 2, and both are off.
    create(TEMP_Protocol_U9, 1, 0x05, 1);
    Device_Public_Information_G h;
    Dev_Head_Read(kRec, &h);
    EXPECT_EQ(h.baud, 9600u) << "whatever the entry says";
    EXPECT_EQ(h.retry_num, 5);
    EXPECT_EQ(h.wait_time, 400);
    EXPECT_EQ(h.polling_cf, uint32_t{DEV_CB_QEMOut_TempU9CycleCtrl});
    EXPECT_EQ(h.processing_cf, uint32_t{DEV_CB_QEMOut_Rs485_TempU9_Check});
    EXPECT_EQ(h.DevFunInfo.Dev_Output_Ctrl, uint32_t{DEV_CB_Dev_TEMPCTRL_Ctrl});
    EXPECT_EQ(h.DevFunInfo.Dev_Output_Group_Ctrl, 0u);
    const RS485_TEMP_INFO i = info();
    // Until the first status arrives the record holds this assumed state: on, no mode, 25 degrees,
    // automatic fan, room 26.
    EXPECT_EQ(i.TemState, st(1, 0, 25, 0, 26));
    EXPECT_EQ(i.ValveSameFlag, 2);
    EXPECT_EQ(i.DevPort, 1);
    EXPECT_EQ(i.ValveNoExist, 1);
    EXPECT_EQ(i.fan_en_flag, 1);
    EXPECT_EQ(i.switch_en_flag, 1);
    EXPECT_EQ(i.FanStop_Flag, 0) << "property 2 of 1 turns the stop off";
    EXPECT_EQ(PlayList.EnFlag, 1);
    EXPECT_EQ(Poll485_Info.device_num, 1);
    EXPECT_TRUE(intact(kRec));

    // Another protocol version still gets a record, 0x200 after the first, but no polling or
    // processing callback, so the engine has nothing to call for it.
    create(1, 0, 0x0A, 0, 10);
    Device_Public_Information_G h2;
    Dev_Head_Read(kRec + 0x200, &h2);
    EXPECT_EQ(h2.polling_cf, 0u);
    EXPECT_EQ(h2.processing_cf, 0u);
    RS485_TEMP_INFO i2 = info(kRec + 0x200);
    EXPECT_EQ(i2.fan_en_flag, 0) << "bits 0-1 are 2";
    EXPECT_EQ(i2.switch_en_flag, 0);
    EXPECT_EQ(i2.FanStop_Flag, 1);
}

// The target a word leaves, from a reported state.
TEST_F(Thermostat, ControlWordsSetTheTargetFromTheReportedState) {
    create();
    // In a word, bits 14-15 are the power (1 on, 2 off), bits 12-13 the mode, bits 10-11 the fan
    // and the low byte the set temperature or a step. 0x5A19 is 01 01 10 10 and 0x19: on, cooling,
    // mid, 25. A word with one of these parts is single and leaves the others alone; with more it
    // is full.
    struct Case {
        uint16_t word;
        TemState_Struct reported;
        // Two bits per month, January lowest: June is at bits 10-11, so 0x2 << 10 makes it summer,
        // and 0x1 << 2 makes February spring. A month outside 1 to 12 gives the autumn preset
        // whatever the register holds.
        uint32_t season;  // the season register
        uint8_t month;    // BCD
        // The whole expected target, including the fields the word must leave alone; room 26 and
        // valve 0 come from the defaults of st().
        TemState_Struct target;
    } cases[] = {
        {0x4000, st(0, 1, 24, 3), 0, 0x05, st(1, 1, 24, 3)},   // power alone
        {0x5A19, st(0, 2, 20, 1), 0, 0x05, st(1, 1, 25, 2)},   // full: on, cooling, mid, 25
        {0x0019, st(1, 2, 20, 1), 0, 0x05, st(1, 2, 25, 1)},   // set temperature alone
        {0x5019, st(0, 2, 20, 1), 0, 0x05, st(1, 1, 25, 0)},   // full without fan: automatic
        {0x4000, st(0, 1, 24, 3), 0xFFFFFFFF, 0x01, st(1, 1, 24, 3)},  // single: no preset in winter
        {0x4400, st(0, 1, 20, 3), 0xFFFFFFFF, 0x01, st(1, 2, 26, 1)},  // full, mode 0: winter preset
        {0x4400, st(0, 1, 20, 3), 0x2 << 10, 0x06, st(1, 1, 24, 1)},   // June in summer
        {0x8400, st(1, 1, 20, 3), 0x1 << 2, 0x02, st(0, 3, 25, 1)},    // off, February in spring
        {0x4400, st(0, 1, 20, 3), 0xFFFFFFFF, 0x13, st(1, 3, 25, 1)},  // no month 13: autumn
        {0x4400, st(0, 1, 20, 3), 0xFFFFFFFF, 0x00, st(1, 3, 25, 1)},  // nor month 0
        {0x000F, st(1, 1, 16, 1), 0, 0x05, st(1, 1, 16, 1)},   // one down stops at 16
        {0x000F, st(1, 1, 0, 1), 0, 0x05, st(1, 1, 31, 1)},    // 32 down is 31
        {0x0021, st(1, 1, 31, 1), 0, 0x05, st(1, 1, 0, 1)},    // 31 up is 32, stored 0
        {0x0021, st(1, 1, 0, 1), 0, 0x05, st(1, 1, 0, 1)},     // 32 stays
        {0x0020, st(1, 1, 24, 1), 0, 0x05, st(1, 1, 0, 1)},    // set 32
        {0x000E, st(1, 1, 24, 3), 0, 0x05, st(1, 1, 24, 2)},   // fan one down
        {0x000E, st(1, 1, 24, 1), 0, 0x05, st(1, 1, 24, 1)},   // low stays low
        {0x0022, st(1, 1, 24, 2), 0, 0x05, st(1, 1, 24, 3)},   // fan one up
        {0x0023, st(1, 1, 24, 2), 0, 0x05, st(1, 1, 24, 0)},   // automatic fan
        {0x0024, st(1, 1, 24, 2), 0, 0x05, st(1, 1, 24, 2)},   // 36 does nothing
        {0x0827, st(1, 1, 24, 3), 0, 0x05, st(1, 1, 24, 2)},   // full: the step is single-only
        {0x2000, st(1, 1, 24, 2), 0, 0x05, st(1, 2, 24, 2)},   // mode alone
        {0x0C00, st(1, 1, 24, 2), 0, 0x05, st(1, 1, 24, 3)},   // fan alone
        {0x000A, st(1, 1, 24, 2), 0, 0x05, st(1, 1, 24, 2)},   // a low byte of no meaning
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word << " month 0x" << int(c.month));
        // Season and month are written before the word is applied, because a full word without a
        // mode takes its preset from them at that moment.
        SRAM_Write_DW(c.season, SRAM_Register_Start_ADDRESS + 0x50);
        RTC_Raw_Data.month = c.month;
        // Each case starts from its own report, so a target left by the case before cannot help it
        // pass.
        reported(c.reported);
        ctrl(c.word);
        EXPECT_EQ(info().TemStateCtrl, c.target);
        EXPECT_TRUE(intact(kRec));
    }
    // 0x4000 carries the power alone and 0x0019 the temperature alone, while 0x4400 carries power
    // and fan and is therefore full. 0x4100 differs from 0x4000 in bit 8, which does not count.
    EXPECT_TRUE(Temp_Word_Is_Single(0x4000));
    EXPECT_FALSE(Temp_Word_Is_Single(0x5A19));
    EXPECT_TRUE(Temp_Word_Is_Single(0x0019));
    EXPECT_FALSE(Temp_Word_Is_Single(0x4400));
    EXPECT_TRUE(Temp_Word_Is_Single(0x4100)) << "bits 8-9 are not read";
}

TEST_F(Thermostat, KeepRestoreConfigurationAndLoopAndOfflineRules) {
    create();
    reported(st(1, 2, 22, 1));
    // The power pair 3 stores the current state; the word 0x0000 further down brings it back after
    // a different report has replaced it.
    ctrl(0xC000);
    EXPECT_EQ(info().TemKeepState, st(1, 2, 22, 1));
    EXPECT_EQ(info().TemStateCtrl, st(1, 2, 22, 1)) << "keep changes nothing else";
    reported(st(0, 1, 27, 3));
    ctrl(0x0000);
    EXPECT_EQ(info().TemStateCtrl, st(1, 2, 22, 1)) << "restored";

    // Without a power part, mode and fan together form a setting: the mode pair picks it (1 card,
    // 2 fan prompts, 3 switch prompts) and the fan pair turns it on with 1 or off with 2. So
    // 0x1400 is card on and 0x2800 is fan prompts off.
    ctrl(0x1400);
    EXPECT_EQ(info().CardEn, 1);
    EXPECT_EQ(info().CardFlag, 1);
    // The card state is pending with three tries, which the polling turns use up.
    EXPECT_EQ(info().CardCnt, 3);
    ctrl(0x1800);
    EXPECT_EQ(info().CardEn, 0);
    // Prompts are still off at this point, which shows that the 1 after the next word comes from
    // that word.
    EXPECT_EQ(PlayList.EnFlag, 0);
    ctrl(0x3400);
    EXPECT_EQ(info().switch_en_flag, 1);
    EXPECT_EQ(PlayList.EnFlag, 1);
    ctrl(0x2400);
    EXPECT_EQ(info().fan_en_flag, 1);
    ctrl(0x2800);
    EXPECT_EQ(info().fan_en_flag, 0);

    // A loop other than 0, or an offline target that keeps its target.
    reported(st(0, 1, 24, 3));
    // The thermostat has one loop, number 0; a power-on word for loop 1 must not touch the target.
    Dev_TEMPCTRL_Ctrl(0, 0, kRec, 1, 0x4000);
    EXPECT_EQ(info().TemStateCtrl, st(0, 1, 24, 3));
    RS485_TEMP_INFO i = info();
    i.DevOffline = 1;
    // Report and target differ in mode, temperature and fan, so the result shows which was the
    // base: 25 comes from the word, mode 2 and fan 2 from the old target.
    i.TemStateCtrl = st(0, 2, 20, 2);
    put(i);
    ctrl(0x0019);
    EXPECT_EQ(info().TemStateCtrl, st(0, 2, 25, 2)) << "offline: from the last target, not the report";
    EXPECT_EQ(info().Carbon_Set_Temp, 25);
}

TEST_F(Thermostat, TheServersMarkerFollowsItsWord) {
    create();
    reported(st(0, 1, 24, 3));
    RS485_TEMP_INFO i = info();
    // Marker 1 means a server command has been announced but its word has not been applied yet.
    i.TemStateNetFlag = 1;
    i.TemStateNetState = 0x4000;
    put(i);
    ctrl(0x4000);
    EXPECT_EQ(info().TemStateNetFlag, 2) << "the server's own word";
    i = info();
    i.TemStateNetFlag = 1;
    i.TemStateNetState = 0x4000;
    // A nonzero count is set so that the reset to 0 can be seen when a different word arrives and
    // the whole marker is cleared.
    i.TemStateNetCnt = 2;
    put(i);
    ctrl(0x8000);
    EXPECT_EQ(info().TemStateNetFlag, 0) << "another word";
    EXPECT_EQ(info().TemStateNetState, 0);
    EXPECT_EQ(info().TemStateNetCnt, 0);
}

// The server's side: its command marks the record, and the periodic report
// carries each thermostat's last reported state.
TEST_F(Thermostat, TheServerMarksItsCommandAndReadsTheReportedState) {
    create();
    create(TEMP_Protocol_U9, 0, 0, 0, kAddr + 1);
    // The lists after the polling one end where it does.
    for (uint32_t c : {SRAM_ACTIVE_Device_List_Addr, SRAM_NORMAL_Device_List_Addr}) set_cell(c, u32(SRAM_POLL_Device_List_Addr));
    reported(st(1, 2, 26, 1));
    // Type and address come first, and the word sits in the last two bytes with the low byte
    // first, so 0x34, 0x12 is stored as 0x1234.
    const uint8_t cmd[6] = {DEV_RS485_TEMP, kAddr, 0, 0, 0x34, 0x12};
    EXPECT_EQ(Find_TempDevice_Set_NetCtrlFlag(cmd), 0u);
    EXPECT_EQ(info().TemStateNetFlag, 1);
    EXPECT_EQ(info().TemStateNetCnt, 0);
    EXPECT_EQ(info().TemStateNetState, 0x1234);
    EXPECT_TRUE(intact(kRec));
    const uint8_t none[6] = {DEV_RS485_TEMP, 0x33, 0, 0, 1, 0};
    // The result is 1 when no record has this type and address, and 0 when one was marked.
    EXPECT_EQ(Find_TempDevice_Set_NetCtrlFlag(none), 1u);

    uint8_t blocks[8 * 5];
    // The fill value shows where writing stopped: two blocks of eight bytes take indexes 0 to 15,
    // so index 16 must still hold it.
    memset(blocks, 0xEE, sizeof blocks);
    ASSERT_EQ(Find_TempDevice_List_Information(blocks, 5), 2u);
    // The expected word is built from TemStateLast, the state the report uses, and not from
    // TemState, which reported() has just changed.
    const uint16_t w = Dev_Temp_State_Data(info().TemStateLast);
    EXPECT_EQ(std::vector<uint8_t>(blocks, blocks + 8),
              (std::vector<uint8_t>{DEV_RS485_TEMP, kAddr, 0, 0, 3, uint8_t(w), uint8_t(w >> 8), info().indoor_dec_temp}));
    EXPECT_EQ(blocks[9], kAddr + 1);
    EXPECT_EQ(blocks[16], 0xEE) << "two thermostats, two blocks";
    EXPECT_EQ(Find_TempDevice_List_Information(blocks, 1), 1u) << "at most as many as asked";
}

TEST_F(Thermostat, AnotherThermostatsSceneMakesItFollowThatOne) {
    create();
    create(TEMP_Protocol_U9, 0, 0, 0, 10);
    const uint32_t other = kRec + 0x200;
    reported(st(0, 1, 24, 3));
    RS485_TEMP_INFO o = info(other);
    // It differs from the follower in every field that a control word can set and in the room
    // temperature, so a partial copy would be caught.
    o.TemState = st(1, 2, 28, 1, 20);
    o.DevOffline = 1;
    put(o, other);
    ctrl(0x4000, other);
    EXPECT_EQ(info().TemStateCtrl, st(0, 1, 24, 3)) << "nothing from an offline one";
    o.DevOffline = 0;
    put(o, other);
    ctrl(0x4000, other);
    // On its own 0x4000 would give power on with mode 1, 24 degrees and fan 3; with another
    // thermostat as input the word is not used and the whole state is taken, room 20 included.
    EXPECT_EQ(info().TemStateCtrl, st(1, 2, 28, 1, 20)) << "its state, whatever the word";
}

// Each changed field goes out in order, once acknowledged; unanswered, each
// is tried three times.
TEST_F(Thermostat, ChangedFieldsGoOutPowerModeSetFanWithTheirTries) {
    start();
    // Set before the first poll, so the first status already carries it and the word below changes
    // all four fields.
    peer.climate = Climate{0, 2, 20, 1};
    ASSERT_TRUE(run_until([&] { return info().inif_flag == 1; }, 2000 * kMs));
    // The port type frame, 0x12, must have gone out before counting starts, or it would turn up
    // among the control frames.
    ASSERT_TRUE(run_until([&] { return peer.count(0x12) == 1 && peer.count(0x0A) >= 2; }, 2000 * kMs));
    EXPECT_EQ(peer.port_type, 1);
    EXPECT_EQ(info().TemState, st(0, 2, 20, 1, 26));
    const size_t from = peer.frames.size();

    ctrl(0x5A19);  // on, cooling, mid, 25
    // The fan frame is the last of the four, so its arrival means the others have gone; the extra
    // time below lets a fresh status come back.
    ASSERT_TRUE(run_until([&] { return peer.count(0x04) == 1; }, 3000 * kMs));
    run_for(600 * kMs);
    std::vector<Bytes> controls;
    // Byte 6 of a frame is its command. The status queries, 0x0A, run between the control frames
    // and are left out, so the order of the rest can be compared.
    for (size_t k = from; k < peer.frames.size(); ++k)
        if (peer.frames[k][6] != 0x0A) controls.push_back(peer.frames[k]);
    using test_therm::crc_frame;
    // One frame for each field: an acknowledged field is not sent again.
    EXPECT_EQ(controls, (std::vector<Bytes>{crc_frame(3, kAddr, 0x01, {1}), crc_frame(3, kAddr, 0x02, {1}),
                                            crc_frame(3, kAddr, 0x03, {25}), crc_frame(3, kAddr, 0x04, {2})}));
    EXPECT_EQ(peer.climate, (Climate{1, 1, 25, 2}));
    EXPECT_EQ(info().TemState, st(1, 1, 25, 2, 26)) << "the next status";
    EXPECT_EQ(peer.frames.back(), crc_frame(3, kAddr, 0x0A, {})) << "then the query";

    // Silent: the power frame three times, then the mode frame, and on the
    // fifth unanswered turn the thermostat is offline.
    peer.silent = true;
    // Lets a turn already under way finish, so that its command is not counted among the
    // unanswered tries.
    run_for(100 * kMs);
    const size_t quiet = peer.commands.size();
    ctrl(0xA000);  // off, heating
    run_for(3000 * kMs);
    // Checked first, because the iterators below would run past the end if fewer than six commands
    // had come.
    ASSERT_GE(peer.commands.size(), quiet + 6);
    const std::vector<uint8_t> tries(peer.commands.begin() + long(quiet), peer.commands.begin() + long(quiet) + 6);
    EXPECT_EQ(tries, (std::vector<uint8_t>{0x01, 0x01, 0x01, 0x02, 0x02, 0x02}));
    EXPECT_EQ(info().DevOffline, 1);
    EXPECT_TRUE(peer.faults.empty());
    EXPECT_EQ(Get_ZUK485_TEMP_Online_Status(kRec), 2);
    uint8_t states[3] = {};
    // The active list is empty in this test, so its end is moved to the polling list's end before
    // the device lists are read.
    set_cell(SRAM_ACTIVE_Device_List_Addr, u32(SRAM_POLL_Device_List_Addr));
    ASSERT_EQ(Gets_the_state_of_all_devices(states, 1), 0);
    EXPECT_EQ(Bytes(states, states + 3), (Bytes{DEV_RS485_TEMP, kAddr, 2})) << "in the device list";
    // Each payload is type, address and state, where 1 is online and 2 offline. The last one is
    // compared because coming online earlier may have left its own record.
    const auto online = test_log::payloads(sram(), log_from, LOG_TYPE_DEVICE_ONLINE);
    ASSERT_FALSE(online.empty());
    EXPECT_EQ(online.back(), (Bytes{DEV_RS485_TEMP, kAddr, 2}));

    peer.silent = false;
    // An offline thermostat is still polled, so one answer is enough to bring it back.
    ASSERT_TRUE(run_until([&] { return info().DevOffline == 0; }, 3000 * kMs));
}

TEST_F(Thermostat, TheCardStateGoesOutAfterTheFieldsAndIsDroppedAfterThreeTries) {
    start();
    ASSERT_TRUE(run_until([&] { return peer.count(0x12) == 1 && peer.count(0x0A) >= 1; }, 2000 * kMs));
    // The peer still takes in the card state but does not confirm it, so every try is used up:
    // three frames 0x11, then the pending flag is cleared although no acknowledgement came.
    peer.acknowledge = false;
    ctrl(0x1400);
    run_for(3000 * kMs);
    EXPECT_EQ(peer.count(0x11), 3u);
    EXPECT_EQ(peer.card, 1);
    EXPECT_EQ(info().CardFlag, 0);
}

TEST_F(Thermostat, StatusFramesAreDecodedAndImpossibleOnesChangeNothing) {
    create();
    test_therm::Thermostat t{kAddr};
    t.climate = Climate{1, 2, 32, 1, 1, 0, 23, 4};  // low fan is 3 on the wire
    // 32 does not fit the record's set temperature field and becomes 0, while the tenths of the
    // room temperature are kept apart from the state.
    EXPECT_EQ(offer(t.status()), 0);
    RS485_TEMP_INFO i = info();
    EXPECT_EQ(i.TemState, st(1, 2, 0, 1, 23, 1)) << "32 stored as 0";
    EXPECT_EQ(i.indoor_dec_temp, 4);
    EXPECT_EQ(Get_ZUK485_TEMP_Status(kRec, 7), Dev_Temp_State_Data(i.TemState));
    // Pinned as a literal, since the line before compares the function with itself; the low byte
    // 0x17 is the room temperature, 23.
    EXPECT_EQ(Dev_Temp_State_Data(st(1, 2, 0, 1, 23, 1)), 0xCC17);

    struct Bad {
        const char *what;
        int at;  // frame byte, or -1
        uint8_t v;
    } bad[] = {{"power 2", 7, 2},  {"mode 0", 9, 0},  {"mode 4", 9, 4},   {"fan 4", 13, 4},
               {"set 15", 10, 15}, {"set 33", 10, 33}, {"room 51", 20, 51}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        Bytes f = t.status();
        f[b.at] = b.v;
        // The CRC is computed again over bytes 3 to 21 and stored low byte first in 22 and 23, so
        // that the impossible value is the reason for the result and not a broken checksum.
        const uint16_t c = ref::crc16_modbus(f.data() + 3, f.size() - 5);
        f[22] = static_cast<uint8_t>(c), f[23] = static_cast<uint8_t>(c >> 8);
        // A frame with a good CRC proves that the thermostat is there, so it counts as an answer
        // even when its values are not used.
        EXPECT_EQ(offer(f), 0) << "the thermostat answered";
        const RS485_TEMP_INFO now = info();
        EXPECT_EQ(now.TemState, i.TemState);
        // No event may come from such a frame either, or a scene could start on a state that was
        // never taken over.
        EXPECT_EQ(now.TemCondRec, i.TemCondRec);
    }
    // Refused and changing nothing at all: CRC, address, type, length.
    Bytes crc = t.status();
    crc[23] ^= 1;
    Bytes other = test_therm::Thermostat{8}.status();
    Bytes type = t.status();
    type[4] = 4;
    Bytes cut = t.status();
    cut.pop_back();
    Bytes longer = t.status();
    longer.push_back(0);
    // Taken after the frames above, since those were accepted as answers and may have changed
    // bookkeeping in the record; a refused frame may not change one byte.
    const std::vector<uint8_t> settled = sram_at(kRec, TEMP_Record_Len);
    for (const Bytes &f : {crc, other, type, cut, longer, Bytes{0x55, 0x55, 0xEE, 0x02, 0x03}}) {
        EXPECT_EQ(offer(f), 1);
        EXPECT_EQ(sram_at(kRec, TEMP_Record_Len), settled);
    }
}

TEST_F(Thermostat, OnTheActivePortEachStatusIsAnsweredWithAQueryAndNothingPendingSendsNothing) {
    LOGICFILE_DEVICE_INFO e;
    memset(&e, 0, sizeof e);
    e.type = DEV_RS485_TEMP, e.addr = kAddr, e.port = Active_Port, e.version = TEMP_Protocol_U9;
    QEM_RS485_TempFun_For_Logic_Init(&e, nullptr, 0);
    USART_INIT(2, 9600);
    RS485_TEMP_INFO i = info();
    // Marks the port type as already told; otherwise the cycle below would have that frame to send
    // and would not be idle.
    i.DevPort_Last = i.DevPort;  // the port type told
    put(i);
    // Clears earlier traffic, so that what is read from UART2 below was sent by the calls under
    // test.
    board.clear_events();
    test_therm::Thermostat t{kAddr};
    EXPECT_EQ(offer(t.status()), 0);
    EXPECT_EQ(take_sent_on(2), test_therm::crc_frame(3, kAddr, 0x0A, {}));
    // The result tells whether a frame was sent: 0 with nothing pending, then 1 once the fan word
    // has left a field to send.
    EXPECT_EQ(QEMOut_TempU9CycleCtrl(kRec), 0);
    EXPECT_TRUE(take_sent_on(2).empty());
    ctrl(0x0400);  // fan low, 3 on the wire
    EXPECT_EQ(QEMOut_TempU9CycleCtrl(kRec), 1);
    EXPECT_EQ(take_sent_on(2), test_therm::crc_frame(3, kAddr, 0x04, {3}));
}

TEST_F(Thermostat, AFrameOfAnotherLengthIsTakenButNeitherBringsItOnlineNorLogsIt) {
    create();
    RS485_TEMP_INFO i = info();
    // Both the current and the last flag say offline, so the later change to online is a real
    // transition and gets logged once.
    i.DevOffline = 1;
    i.DevOfflineLast = 1;
    i.DevSendCnt = 4;
    put(i);
    const uint32_t from = Get_Log_Current_Address();
    // Three data bytes fit neither an acknowledgement, which has one, nor a status. The frame
    // still resets the count of unanswered sends, but the thermostat stays offline.
    EXPECT_EQ(offer(test_therm::crc_frame(3, kAddr, 0x05, {0, 0, 0})), 0);
    EXPECT_EQ(info().DevOffline, 1);
    EXPECT_EQ(info().DevSendCnt, 0);
    EXPECT_TRUE(test_log::payloads(sram(), from, LOG_TYPE_DEVICE_ONLINE).empty());
    // With one data byte it has the length of an acknowledgement, and that brings the thermostat
    // online.
    EXPECT_EQ(offer(test_therm::crc_frame(3, kAddr, 0x01, {0})), 0);
    EXPECT_EQ(info().DevOffline, 0);
    EXPECT_EQ(test_log::payloads(sram(), from, LOG_TYPE_DEVICE_ONLINE),
              (std::vector<Bytes>{{DEV_RS485_TEMP, kAddr, 1}}));
}

TEST_F(Thermostat, AnAcknowledgementClearsOnlyItsField) {
    create();
    RS485_TEMP_INFO i = info();
    // Several fields are made pending at once, so that clearing more than the acknowledged one
    // would show.
    i.TemStateCtrlFlag = {0, 1, 0, 1, 1, 1};
    i.CardFlag = 1;
    put(i);
    offer(test_therm::crc_frame(3, kAddr, 0x04, {0}));
    const TemStateCtrlVar_Struct f = info().TemStateCtrlFlag;
    EXPECT_EQ(f.TemFanCtrlVar, 0);
    EXPECT_EQ(f.TemSetTCtrlVar, 1);
    EXPECT_EQ(f.TemModeCtrlVar, 1);
    EXPECT_EQ(f.TemOnOffCtrlVar, 1);
    offer(test_therm::crc_frame(3, kAddr, 0x09, {0}));
    EXPECT_EQ(info().TemStateCtrlFlag.TemOnOffCtrlVar, 1) << "an unknown command clears nothing";
    offer(test_therm::crc_frame(3, kAddr, 0x11, {0}));
    EXPECT_EQ(info().CardFlag, 0);
}

TEST_F(Thermostat, AChangeReachesTheServerAtTheFirstStatusTwoSecondsAfterIt) {
    create();
    test_therm::Thermostat t{kAddr};
    t.climate = Climate{1, 1, 24, 2, 0, 0, 25, 0};
    // The first status starts the two-second wait, and the one 2100 ms later is what sends it: a
    // report goes out while a status is handled, not by a timer alone.
    offer(t.status());
    board.advance(2100 * kMs);
    offer(t.status());
    ASSERT_EQ(roomstate().size(), 1u) << "the first state";
    t.climate.set = 22;
    offer(t.status());
    board.advance(1000 * kMs);
    t.climate.room = 24;
    offer(t.status());
    EXPECT_EQ(roomstate().size(), 1u) << "held back";
    // This makes 2500 ms since the set temperature changed but 1500 ms since the room did, so a
    // room change does not restart the wait.
    board.advance(1500 * kMs);
    offer(t.status());
    ASSERT_EQ(roomstate().size(), 2u);
    // The report carries the state at the time it goes out, so it has room 24 and not the 25
    // measured when the set temperature changed.
    const uint16_t w = Dev_Temp_State_Data(st(1, 1, 22, 2, 24));
    EXPECT_EQ(roomstate()[1], (Bytes{DEV_RS485_TEMP, kAddr, 0, 0, uint8_t(w), uint8_t(w >> 8)}));

    // The room temperature alone is no report.
    t.climate.room = 21;
    offer(t.status());
    board.advance(2500 * kMs);
    offer(t.status());
    EXPECT_EQ(roomstate().size(), 2u);
    // The last state still follows the room temperature, so the next periodic report has it
    // although no report of its own was sent.
    EXPECT_EQ(info().TemStateLast.indoor_t, 21);
}

// ---- events ----

class ThermostatEvents : public Thermostat {
protected:
    // The events are raised on this copy in memory, so these tests need neither a record in SRAM
    // nor frames.
    RS485_TEMP_INFO i{};
    void SetUp() override {
        Thermostat::SetUp();
        memset(&i, 0, sizeof i);
        i.TemState = st(1, 0, 25, 0, 26);
        i.ValveSameFlag = 2;
        // Counts as having had its first status; without this the first call would raise no
        // prompt.
        i.inif_flag = 1;
    }
    uint16_t apply(const TemState_Struct &s, uint8_t own_auto = 0) {
        RS485_TEMP_BASIC b{s, own_auto};
        // Old events are cleared first, so the returned bits belong to this status alone. The
        // state in i is kept, so each call is compared with the one before.
        i.TemCondRec = 0;
        Temp_Action_Set(&b, &i);
        return i.TemCondRec;
    }
};

// Builds the fan event as the record holds it: the flag plus the speed, 0 for stopped up to 3 for
// high, in its two bits.
uint16_t fan_ev(uint8_t speed) { return static_cast<uint16_t>(TEMCOND_FanFlag | speed << TEMCOND_FanState_Shift); }

TEST_F(ThermostatEvents, PowerOnRaisesPowerModeValveAndFanEventsAndOnePrompt) {
    i.TemState = st(0, 0, 25, 0, 26);
    i.switch_en_flag = 1;
    i.fan_en_flag = 1;
    // Power, mode, set temperature and fan-related values change together, yet one prompt is
    // expected: switching on outranks the rest. The valve bit is 0 before and after, so it is not
    // a valve change that raises the heating valve's event.
    const uint16_t e = apply(st(1, 2, 24, 0, 20));  // heating, automatic fan, 4 below the set point
    EXPECT_TRUE(e & TEMCOND_OnOffFlag);
    EXPECT_TRUE(e & TEMCOND_OnOffState);
    EXPECT_TRUE(e & TEMCOND_ModeFlag);
    EXPECT_EQ(TemCond_ModeState(e), 2);
    EXPECT_TRUE(e & TEMCOND_HValveFlag);
    EXPECT_FALSE(e & TEMCOND_ValveFlag);
    EXPECT_TRUE(e & TEMCOND_FanFlag);
    EXPECT_EQ(TemCond_FanState(e), 3) << "the automatic fan: 4 below in heating is high";
    EXPECT_EQ(PlayList.PlayIdnex, 11) << "on, and only that";
    EXPECT_EQ(i.TemState, st(1, 2, 24, 0, 20));
    EXPECT_EQ(i.Carbon_Set_Temp, 24);

    // Cleared so that the next prompt can be told from the one just checked; from here each status
    // changes a single field.
    PlayList.PlayIdnex = 0;
    apply(st(1, 2, 24, 2, 20));
    EXPECT_EQ(PlayList.PlayIdnex, 0xA4) << "fan mid";
    apply(st(1, 3, 24, 2, 20));
    EXPECT_EQ(PlayList.PlayIdnex, 0xA2) << "fan only";
    apply(st(0, 3, 24, 2, 20));
    EXPECT_EQ(PlayList.PlayIdnex, 12) << "off";
}

// Every status here switches the power, which would otherwise give a prompt, so each silence is
// due to the one condition set just before it.
TEST_F(ThermostatEvents, NoPromptOnTheFirstStatusNorUnderTheServerNorWhenSwitchedOff) {
    i.switch_en_flag = 1;
    i.inif_flag = 0;
    i.TemState = st(0, 1, 25, 0);
    apply(st(1, 1, 25, 1));
    EXPECT_EQ(PlayList.PlayIdnex, 0);
    EXPECT_EQ(i.inif_flag, 1);
    // 2 is the marker of a server word that has been applied; the change it causes is not
    // announced, and the marker is used up by that status.
    i.TemStateNetFlag = 2;
    apply(st(0, 1, 25, 1));
    EXPECT_EQ(PlayList.PlayIdnex, 0);
    EXPECT_EQ(i.TemStateNetFlag, 0) << "a status ends the server's marker";
    i.switch_en_flag = 0;
    apply(st(1, 1, 25, 1));
    EXPECT_EQ(PlayList.PlayIdnex, 0);
}

TEST_F(ThermostatEvents, SetAndRoomTemperatureDirections) {
    i.TemState = st(1, 1, 24, 1, 26);
    uint16_t e = apply(st(1, 1, 25, 1, 25));
    EXPECT_TRUE(e & TEMCOND_SetTFlag);
    EXPECT_FALSE(e & TEMCOND_SetTState) << "up";
    EXPECT_TRUE(e & TEMCOND_IndoorFlag);
    EXPECT_TRUE(e & TEMCOND_IndoorState) << "down";
    // As stored numbers 25 to 0 looks like a fall; the 0 has to be read as 32 before the two are
    // compared.
    e = apply(st(1, 1, 0, 1, 25));
    EXPECT_FALSE(e & TEMCOND_SetTState) << "25 to 32 is up";
    e = apply(st(0, 1, 0, 1, 27));
    EXPECT_TRUE(e & TEMCOND_IndoorFlag) << "also when off";
}

TEST_F(ThermostatEvents, WithoutItsOwnValveTheFanFollowsTheValve) {
    i.ValveNoExist = 1;
    // The fan setting stays at mid throughout, so the fan events come from the valve: 2 when it
    // opens, 0 when it closes.
    i.TemState = st(1, 1, 24, 2, 26, 0);
    uint16_t e = apply(st(1, 1, 24, 2, 26, 1));
    EXPECT_TRUE(e & TEMCOND_ValveFlag);
    // The mask keeps the fan bits and drops the valve event, which is raised by the same status.
    EXPECT_EQ(e & (TEMCOND_FanFlag | 3u << TEMCOND_FanState_Shift), fan_ev(2)) << "open: the fan runs";
    e = apply(st(1, 1, 24, 2, 26, 0));
    EXPECT_EQ(e & (TEMCOND_FanFlag | 3u << TEMCOND_FanState_Shift), fan_ev(0)) << "closed: the fan stops";
    i.ValveNoExist = 0;
    e = apply(st(1, 1, 24, 2, 26, 1));
    EXPECT_FALSE(e & TEMCOND_FanFlag);
}

TEST_F(ThermostatEvents, TheAutomaticFanAtItsThresholds) {
    // The gap is room minus set in cooling and set minus room in heating: 3 or more is high, 1 is
    // mid, 0 repeats the last choice, -1 is low, -3 stops the fan, and 2 or -2 raises nothing. So
    // 27 against 24 in cooling is high, and 21 against 24 in heating is high too.
    struct Case {
        // With stop at 0 the fan runs low instead of stopping, unless no_valve is set. A nonzero
        // own speed replaces the calculation: 1 is low, 2 mid, 4 high, and 3 raises nothing.
        uint8_t mode, set, room, stop, no_valve, own;
        int state;  // -1: no fan event
    } cases[] = {
        {1, 24, 27, 1, 0, 0, 3}, {1, 24, 28, 1, 0, 0, 3}, {1, 24, 26, 1, 0, 0, -1}, {1, 24, 25, 1, 0, 0, 2},
        {1, 24, 24, 1, 0, 0, 2},  // the last choice (mid)
        {1, 24, 23, 1, 0, 0, 1}, {1, 24, 24, 1, 0, 0, 1}, {1, 24, 22, 1, 0, 0, -1}, {1, 24, 21, 1, 0, 0, 0},
        {1, 24, 21, 0, 0, 0, 1}, {1, 24, 21, 0, 1, 0, 0}, {2, 24, 21, 1, 0, 0, 3}, {2, 24, 25, 1, 0, 0, 1},
        {2, 24, 27, 1, 0, 0, 0}, {3, 24, 30, 1, 0, 0, -1}, {1, 24, 15, 1, 0, 0, -1}, {1, 15, 27, 1, 0, 0, -1},
        {1, 0, 35, 1, 0, 0, 3},  // 32 against 35
        {1, 24, 20, 1, 0, 1, 1}, {1, 24, 20, 1, 0, 2, 2}, {1, 24, 20, 1, 0, 4, 3}, {1, 24, 20, 1, 0, 3, -1},
    };
    // The rows depend on their order: the gap of 0 gives mid after the mid row and low after the
    // low row, because this variable carries over.
    last_auto_fan = TEMP_MID;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " set " << int(c.set) << " room "
                                        << int(c.room) << " own " << int(c.own));
        i.FanStop_Flag = c.stop;
        i.ValveNoExist = c.no_valve;
        i.TemCondRec = 0;
        const RS485_TEMP_BASIC b{st(1, c.mode, c.set, 0, c.room), c.own};
        Temp_FanAuto_Set(&b, &i);
        // A row with -1 checks the flag alone; the others compare the whole event word, so no
        // other event may be raised with the fan's.
        if (c.state < 0) EXPECT_EQ(i.TemCondRec & TEMCOND_FanFlag, 0);
        else EXPECT_EQ(i.TemCondRec, fan_ev(static_cast<uint8_t>(c.state)));
    }
}

// ---- conditions ----

TEST_F(Thermostat, ConditionsMatchTheirEventAndConsumeIt) {
    create();
    // Replaces the pending events as a status would leave them, without having to build one for
    // each.
    auto pend = [&](uint16_t e) {
        RS485_TEMP_INFO i = info();
        i.TemCondRec = e;
        put(i);
    };
    const uint16_t set_down = TEMCOND_SetTFlag | TEMCOND_SetTState;
    // The kind matches but the direction does not: a set temperature going up has the flag without
    // the state bit.
    pend(TEMCOND_SetTFlag);  // up
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 0, set_down), 0);
    pend(set_down);
    // The refused calls must leave the event in place, or the matching call after them would find
    // nothing.
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 1, set_down), 0) << "loop 1 never";
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 0, set_down), 1);
    // A match clears the flag and leaves the state bit, which no longer counts without its flag;
    // that is why asking again gives 0.
    EXPECT_EQ(info().TemCondRec, TEMCOND_SetTState) << "the flag consumed";
    EXPECT_EQ(info().TemCondCfg, set_down);
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 0, set_down), 0) << "once";

    const uint16_t on = TEMCOND_OnOffFlag | TEMCOND_OnOffState;
    pend(on | fan_ev(2));
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 0, fan_ev(3) | TEMCOND_OnOffState), 0) << "another speed";
    // The same pending event matches now that the speed is right, so the try with speed 3 did not
    // consume it.
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 0, fan_ev(2) | TEMCOND_OnOffState), 1);
    // The event lacks the on bit, so the fan speed belongs to a thermostat that is off and the
    // condition may not match, though its flag and speed agree.
    pend(fan_ev(2));
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 0, fan_ev(2)), 0) << "a fan event while off";
    pend(TEMCOND_OnOffFlag);
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 0, on), 0) << "an off event for an on condition";
    // The off event survived the mismatch above and matches here, where the condition has no on
    // bit.
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 0, TEMCOND_OnOffFlag), 1);

    // Several kinds: any shared one matches, states aside.
    pend(TEMCOND_ModeFlag | TEMCOND_IndoorFlag | (2u << TEMCOND_ModeState_Shift));
    // The event's mode is 2 and the condition's is 0, yet it matches: with two kinds asked for,
    // sharing one of them is enough and its state is not compared.
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 0, TEMCOND_ModeFlag | TEMCOND_OnOffFlag), 1);
    // Consuming takes the shared kind alone; the room temperature event stays for another
    // condition.
    EXPECT_EQ(info().TemCondRec & (TEMCOND_ModeFlag | TEMCOND_IndoorFlag), TEMCOND_IndoorFlag);
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 0, 0), 0) << "no kind, no match";
    // The heating valve needs its valve kind.
    RS485_TEMP_INFO i = info();
    // The on bit is set so that the valve kind is what decides: kind 1 refuses the heating valve's
    // event and kind 2 lets the same event through.
    i.TemCondRec = TEMCOND_HValveFlag | TEMCOND_OnOffState;
    i.ValveSameFlag = 1;
    put(i);
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 0, TEMCOND_HValveFlag), 0);
    i.ValveSameFlag = 2;
    put(i);
    EXPECT_EQ(Dev_TEMPCTRL_InType_Get(kRec, 0, TEMCOND_HValveFlag), 1);
}

}  // namespace
