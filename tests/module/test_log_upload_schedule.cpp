// The log-upload scheduler on its own, with the clock set by hand: the due
// check's size and time thresholds, the prepared window, the gate taken from
// the register block and the logging hours counted down day by day.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "Drive/Logging/logging.h"
#include "Drive/MAIN/environment.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/net_task.h"
#include "Drive/NET_UPDATE/log_upload.h"
#include "Drive/NET_UPDATE/tftp_iap.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "tests/module/support/module_fixture.h"

namespace {

constexpr uint32_t kReg = SRAM_Register_Start_ADDRESS;
constexpr uint32_t kWrite = 0x90000, kRead = 0x90004, kWinStart = 0x9000C, kWinEnd = 0x90010;

class LogSchedule : public test_module::BoardTest {
protected:
    LogSchedule() {
        start_time_base();
        start_sram();
        set_cell(kReg + 0x54, SYS_Log_Switch);  // stored gate as in use
        set_cell(kReg + 0x58, 0);
        poked(kReg, 0x60);
    }
    void pointers(uint32_t r, uint32_t w) {
        set_cell(kRead, r);
        set_cell(kWrite, w);
        poked(kRead - 4, 8);
    }
    // The task's passes at second s: the check, then the preparation.
    void at(uint32_t s) {
        SysTick_1s = s;
        for (int i = 0; i < 3; ++i) ZUK_NETUpload_Logging_Task();
    }
};

TEST_F(LogSchedule, UnreadBytesOrTimeMakeTheUploadDue) {
    pointers(0x100000, 0x100000 + 4095);
    at(300);
    EXPECT_EQ(IAPVarTypeStruct_Ptr, nullptr) << "4095 bytes, 300 s: not due";
    pointers(0x100000, 0x100000 + 4096);
    at(599);
    EXPECT_EQ(IAPVarTypeStruct_Ptr, nullptr) << "not before the next check";
    at(600);
    ASSERT_NE(IAPVarTypeStruct_Ptr, nullptr);
    EXPECT_EQ(IAPVarTypeStruct_Ptr->IapType, IAPTFTPLOG);
    EXPECT_EQ(IAPVarTypeStruct_Ptr->IapState, IAPSTART);
    EXPECT_EQ(IAPVarTypeStruct_Ptr->FlashWriteAddress, 0x100000u + 4096);
    EXPECT_EQ(u32(kWinStart), 0x100000u);
    EXPECT_EQ(u32(kWinEnd), 0x100000u + 4096);
}

TEST_F(LogSchedule, TenBytesAreDueAfterTwoHoursAndAWrappedWindowCountsAcrossTheEnd) {
    pointers(0x100000, 0x100000 + 10);
    at(7200);
    EXPECT_EQ(IAPVarTypeStruct_Ptr, nullptr);
    at(7500);
    ASSERT_NE(IAPVarTypeStruct_Ptr, nullptr);
    IAPVarTypeStruct_Ptr->IapState = IAPFINISH;  // as the branch leaves it, unfreed

    // 100 bytes before the ring's end and 50 after: 150, not due by size.
    pointers(0x2FFFFF - 100, 0x90100 + 50);
    at(7800);
    EXPECT_EQ(IAPVarTypeStruct_Ptr->IapState, IAPFINISH) << "150 bytes, the last upload 300 s ago";
    pointers(0x2FFFFF - 100, 0x90100 + 4000);
    at(8100);
    EXPECT_EQ(IAPVarTypeStruct_Ptr->IapState, IAPSTART) << "the record left behind is reused";
    static const uint8_t kTo[4] = {127, 0, 0, 1};
    TFTP_LOG_Write_Requests(kTo, 69);  // no socket here: only the counts matter
    EXPECT_EQ(IAPVarTypeStruct_Ptr->TotalCount, 4100u);
    EXPECT_EQ(IAPVarTypeStruct_Ptr->BlockSize, 9);
}

TEST_F(LogSchedule, TheStoredGateIsAdoptedAndTheHoursRunOutDayByDay) {
    set_cell(kReg + 0x54, 0x40);
    at(16);
    EXPECT_EQ(SYS_Log_Switch, 0x40u);
    tftp_log.Time = 48;
    at(86401);
    EXPECT_EQ(u32(kReg + 0x58), 24u);
    EXPECT_EQ(SYS_Log_Switch, 0x40u);
    at(2 * 86401);
    EXPECT_EQ(u32(kReg + 0x58), 48u);
    EXPECT_EQ(SYS_Log_Switch, 0u);
    EXPECT_EQ(u32(kReg + 0x54), 0u);
}

}  // namespace

namespace {
// The write request's file name, as built for project code and room number.
std::string request_name(LogSchedule &, uint32_t project, uint32_t room) {
    ProjectCode = project;
    SRAM_Write_DW(room, SRAM_Register_Start_ADDRESS + 0x44);
    static const uint8_t kTo[4] = {127, 0, 0, 1};
    TFTP_LOG_Write_Requests(kTo, 69);
    return reinterpret_cast<const char *>(tftp_args->data + 2);
}
}  // namespace

class LogRequestName : public LogSchedule {};

TEST_F(LogRequestName, WideProjectCodesAndRoomNumbersKeepTheWholeName) {
    pointers(0x100000, 0x100000 + 5000);
    at(300);
    ASSERT_NE(IAPVarTypeStruct_Ptr, nullptr);
    struct Case {
        uint32_t project, room;
        const char *middle;
    } cases[] = {
        {1182, 1203, "_1182_1203_"},
        {7, 12, "_0007_0012_"},
        {123456789, 2000000000, "_123456789_2000000000_"},
        {0xFFFFFFFF, 0x80000000, "_-001_-2147483648_"},
    };
    for (const Case &c : cases) {
        const std::string name = request_name(*this, c.project, c.room);
        EXPECT_EQ(name.substr(8, strlen(c.middle)), c.middle) << name;
        EXPECT_EQ(name.size(), 8 + strlen(c.middle) + 12 + 4) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".dat") << name;
    }
    // The options follow the name's NUL.
    const uint8_t *p = tftp_args->data + 2 + strlen(reinterpret_cast<const char *>(tftp_args->data + 2)) + 1;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 29), std::string("octet\0blksize\0" "512\0tsize\0" "5000", 29));
}
