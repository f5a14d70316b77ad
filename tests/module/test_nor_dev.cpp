// Host-device polling: the 5 ms period (at the millisecond counter's wrap
// too), one call per record and pass in list order, and which records are
// never called: damaged ones, other types, empty or foreign handles, and
// those behind the host end whatever NorDeviceNum claims.
#include <gtest/gtest.h>
#include <string.h>

#include <utility>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_Nor_Dev/nor_dev_fun.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/test_devices.h"

using namespace board;

namespace {

constexpr uint32_t kHostStart = 0x500;  // behind two active records

class HostPolling : public test_module::BoardTest {
protected:
    std::vector<std::pair<int, uint32_t>> calls;  // fake, SysTick_1ms
    std::vector<uint32_t> call_addr;
    int transport_calls = 0;

    void SetUp() override {
        start_sram();
        test_dev::reset_all();
        for (int i = 0; i < test_dev::kFakes; ++i) {
            test_dev::fake(i).data_process = [this, i](uint32_t a) {
                calls.push_back({i, SysTick_1ms});
                call_addr.push_back(a);
            };
            test_dev::fake(i).polling = [this](uint32_t) { return ++transport_calls, uint8_t{0}; };
            test_dev::fake(i).processing = [this](uint32_t, uint32_t, uint16_t) { return ++transport_calls, uint8_t{1}; };
        }
        memset(sram(), 0, 0xA000);
        SRAM_Watch_Written(0, 0xA000);
        set_cell(SRAM_BUS_Device_List_Addr, 0x100);
        set_cell(SRAM_POLL_Device_List_Addr, 0x100);
        set_cell(SRAM_ACTIVE_Device_List_Addr, 0x100);
        set_cell(SRAM_NORMAL_Device_List_Addr, 0x100);
        add_act(DEV_PCTEST_TYPE, DEV_PCTEST_Addr, 14);
        add_act(Dev_RS485_CardState, 0, 15);
        set_cell(SRAM_NORMAL_Device_List_Addr, kHostStart);
        NorDevInfoGlobal.NorDeviceNum = 0;
    }
    void TearDown() override {
        test_dev::reset_all();
        NorDevInfoGlobal.NorDeviceNum = 0;
    }

    // Active records with a fake's handles: the polling task must not call them.
    void add_act(uint8_t type, uint8_t addr, int fake) {
        const Device_Public_Information_G h = test_dev::make_head(type, addr, Active_Port, 9600, 0, 50, 1, fake);
        ASSERT_EQ(Add_ACT_Device_To_List2(&h, nullptr, 0), DEV_ADD_OK);
    }
    // A host record whose Dev_Data_Process is fake i's (or the given handle).
    uint32_t add_host(uint8_t type, uint8_t addr, int fake, uint32_t handle = 0) {
        Device_Public_Information_G h = test_dev::make_head(type, addr, Host_Port, 0, 0, 0, 1, fake);
        if (handle) {
            Struct_Dev_Fun_Info f = h.DevFunInfo;
            f.Dev_Data_Process = handle;
            h.DevFunInfo = f;
        }
        const uint8_t priv[20] = {1, 2, 3};
        EXPECT_EQ(Add_Nor_Device_To_List2(&h, priv, sizeof priv), DEV_ADD_OK);
        ++NorDevInfoGlobal.NorDeviceNum;
        return kHostStart + 0x200 * (NorDevInfoGlobal.NorDeviceNum - 1u);
    }
    // Sets the counter from ms upwards until a pass runs; returns its ms.
    uint32_t sync_from(uint32_t ms) {
        for (;; ++ms) {
            const size_t n = calls.size();
            SysTick_1ms = ms;
            ZUK_Nor_Dev_ModeTask();
            if (calls.size() > n) return ms;
        }
    }
};

TEST_F(HostPolling, EveryFiveMillisecondsAcrossTheWrap) {
    add_host(Dev_Host_LVinput, 1, 0);
    add_host(DEV_Virtual_Card, 1, 1);
    add_host(DEV_Virtual_Time, 1, 2);
    for (uint32_t from : {0u, 1000u, 0xFFFFFFF0u, 0xFFFFFFFBu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << std::hex << from);
        const uint32_t t = sync_from(from);
        ASSERT_EQ(calls.size() % 3, 0u);
        calls.clear();
        for (uint32_t d = 1; d < 5; ++d) {
            SysTick_1ms = t + d;
            ZUK_Nor_Dev_ModeTask();
        }
        EXPECT_TRUE(calls.empty()) << "nothing before 5 ms";
        SysTick_1ms = t + 5;
        ZUK_Nor_Dev_ModeTask();
        ZUK_Nor_Dev_ModeTask();
        const uint32_t at = t + 5;
        EXPECT_EQ(calls, (std::vector<std::pair<int, uint32_t>>{{0, at}, {1, at}, {2, at}})) << "once each, in order";
        calls.clear();
    }
}

TEST_F(HostPolling, RunningLoopCallsEachRecordOncePerPeriod) {
    const uint32_t a0 = add_host(Dev_Host_Service, 1, 0);
    const uint32_t a1 = add_host(Dev_NOR_ZoneControl, 2, 1);
    SysTick_1ms = 0xFFFFFF00u;
    SysTick_Start(3199);  // 100 us
    const uint64_t sram0 = board.control().bus_stats.sram_bytes;
    ZUK_Nor_Dev_Polling_Task();
    const uint64_t per_pass = board.control().bus_stats.sram_bytes - sram0;
    RecordProperty("sram_bytes_per_pass_2_records", static_cast<int>(per_pass));
    printf("host polling, 2 records of 70 bytes: %llu SRAM bytes per pass\n", (unsigned long long)per_pass);
    calls.clear();
    call_addr.clear();

    const uint64_t end = board.now() + 600 * kMs;
    while (board.now() < end) {
        // Calls are stamped with the counter the task saw on entry.
        const uint32_t ms = SysTick_1ms;
        const size_t n = calls.size();
        ZUK_Nor_Dev_ModeTask();
        for (size_t i = n; i < calls.size(); ++i) calls[i].second = ms;
        board.advance(300 * kUs);  // the rest of a super-loop pass
    }
    EXPECT_LT(SysTick_1ms, 0x1000u) << "the counter wrapped";
    ASSERT_GE(calls.size(), 2u * 100);
    ASSERT_EQ(calls.size() % 2, 0u);
    for (size_t i = 0; i < calls.size(); i += 2) {
        ASSERT_EQ(calls[i].first, 0);
        ASSERT_EQ(calls[i + 1].first, 1);
        ASSERT_EQ(call_addr[i], a0);
        ASSERT_EQ(call_addr[i + 1], a1);
        if (i >= 2) {
            const uint32_t gap = calls[i].second - calls[i - 2].second;
            ASSERT_GE(gap, 5u) << "pass " << i / 2;
            ASSERT_LE(gap, 6u) << "pass " << i / 2;
        }
    }
    EXPECT_EQ(transport_calls, 0);
}

TEST_F(HostPolling, OnlyHostRecordsWithTheirOwnHandleAreCalled) {
    add_host(Dev_Host_LVoutput, 1, 0);  // called
    add_host(Dev_NodeCurtain, 1, -1);   // empty slot
    add_host(DEV_Carbon_Saved, 1, -1);  // empty slot
    add_host(DEV_RS485_SWT, 1, 3);                                        // not a host type
    add_host(DEV_Virtual_ColorTemp, 1, -1);                               // empty slot
    add_host(Dev_Virtual_GlobalSet, 1, -1, test_dev::polling_handle(4));  // a handle of another kind
    add_host(DEV_Virtual_Card, 1, -1, 0x7FFF);                            // unknown handle
    add_host(DEV_Virtual_Card, 2, -1, 0xFFFFFFFF);                        // erased
    add_host(DEV_Virtual_Time, 1, 5);                                     // called
    add_host(DEV_Virtual_Time, 2, 6);                                     // behind the host end:
    set_cell(SRAM_NORMAL_Device_List_Addr, kHostStart + 0x200 * 9);       // the count claims it
    ASSERT_EQ(NorDevInfoGlobal.NorDeviceNum, 10);

    ZUK_Nor_Dev_Polling_Task();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, 0);
    EXPECT_EQ(calls[1].first, 5);
    EXPECT_EQ(transport_calls, 0) << "the polling handle in a process slot is never called";

    NorDevInfoGlobal.NorDeviceNum = 0;
    calls.clear();
    ZUK_Nor_Dev_Polling_Task();
    EXPECT_TRUE(calls.empty()) << "NorDeviceNum 0";

    // Without valid list cells there is no host list.
    NorDevInfoGlobal.NorDeviceNum = 10;
    for (auto cells : {std::pair<uint32_t, uint32_t>{0, kHostStart + 0x1200}, {kHostStart, 0x9FFF},
                       {0xFFFFFFFF, 0xFFFFFFFF}}) {
        set_cell(SRAM_ACTIVE_Device_List_Addr, cells.first);
        set_cell(SRAM_NORMAL_Device_List_Addr, cells.second);
        ZUK_Nor_Dev_Polling_Task();
        EXPECT_TRUE(calls.empty()) << std::hex << cells.first << " " << cells.second;
    }
}

// The walk keeps what it uses of each head until something writes into the
// slot: a pass over unchanged records reads nothing, and a write through
// the driver or one told to the watch is seen at the next pass.
TEST_F(HostPolling, HeadsAreReadAgainOnlyAfterAWriteIntoTheirSlot) {
    const uint32_t a0 = add_host(Dev_Host_LVinput, 1, 0);
    const uint32_t a1 = add_host(DEV_Virtual_Time, 1, 1);
    ZUK_Nor_Dev_Polling_Task();
    ASSERT_EQ(calls.size(), 2u);
    const uint64_t before = board.control().bus_stats.sram_bytes;
    ZUK_Nor_Dev_Polling_Task();
    EXPECT_EQ(board.control().bus_stats.sram_bytes, before) << "unchanged heads are not read";
    ASSERT_EQ(calls.size(), 4u);

    auto handle_bytes = [](uint32_t h) {
        return std::vector<uint8_t>{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)};
    };
    struct Case {
        const char *what;
        bool driver;  // through the driver, else behind its back and told
        uint32_t at;
        std::vector<uint8_t> bytes;
        std::vector<int> called;
    };
    const Case cases[] = {
        {"another handle", true, a0 + Dev_Data_Process_0, handle_bytes(test_dev::data_process_handle(2)), {2, 1}},
        {"a type that is no host device", true, a1 + Dev_Type, {DEV_RS485_SWT}, {2}},
        {"the host type back, told", false, a1 + Dev_Type, {DEV_Virtual_Time}, {2, 1}},
        {"an unknown handle, told", false, a0 + Dev_Data_Process_0, handle_bytes(0x7FFF), {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.driver) {
            SRAM_Write_Buff(c.bytes.data(), static_cast<uint16_t>(c.bytes.size()), c.at);
        } else {
            memcpy(sram() + c.at, c.bytes.data(), c.bytes.size());
            SRAM_Watch_Written(c.at, static_cast<uint32_t>(c.bytes.size()));
        }
        calls.clear();
        ZUK_Nor_Dev_Polling_Task();
        std::vector<int> got;
        for (const auto &call : calls) got.push_back(call.first);
        EXPECT_EQ(got, c.called);
    }
}

}  // namespace
