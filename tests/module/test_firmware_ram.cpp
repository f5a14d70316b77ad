// Each module test starts with the firmware's RAM as a reset leaves it: the
// initialised globals at their values, the rest zero, the heap empty, the
// test devices unset. The two tests below change it all; whichever runs
// second finds it restored, in either order.
#include <gtest/gtest.h>
#include <string.h>

#include "Drive/Logging/logging.h"
#include "Drive/RTC/rtc.h"
#include "Drive/USART/dbg.h"
#include "Platform/heap.h"
#include "tests/module/support/firmware_ram.h"
#include "tests/module/support/test_devices.h"

namespace {

void expect_reset_image_then_change_it() {
    EXPECT_EQ(SYS_Log_Switch, SYS_LOG_SWITCH_DEFAULT) << "initialised data";
    const S_RTC first_clock = {0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x24};
    EXPECT_EQ(memcmp(&MCU_RTC_Data, &first_clock, sizeof first_clock), 0);
    EXPECT_EQ(Dbg_Switch, 0u) << "zeroed data";
    EXPECT_EQ(Dbg_Buffer[0], 0);
    EXPECT_EQ(Heap_FreeBytes(), HEAP_SIZE - 4u) << "one free block: nothing allocated";
    EXPECT_FALSE(test_dev::fake(3).polling) << "no test device set";

    SYS_Log_Switch = 0;
    MCU_RTC_Data = S_RTC{0x59, 0x59, 0x23, 0x06, 0x31, 0x12, 0x99};
    Dbg_Switch = 0xFFFFFFFF;
    memset(Dbg_Buffer, 'x', sizeof Dbg_Buffer);
    EXPECT_NE(Heap_Malloc(100), nullptr);  // never freed
    test_dev::fake(3).polling = [](uint32_t) { return uint8_t{1}; };
}

}  // namespace

TEST(FirmwareRam, IsTheResetImageWhenOneTestChangesIt) { expect_reset_image_then_change_it(); }
TEST(FirmwareRam, IsTheResetImageWhenTheOtherTestChangesIt) { expect_reset_image_then_change_it(); }

TEST(FirmwareRam, HoldsTheFirmwaresGlobalsOnly) {
    EXPECT_TRUE(test_ram::in_data(&SYS_Log_Switch));
    EXPECT_TRUE(test_ram::in_bss(&Dbg_Switch));
    static int test_own = 0;
    EXPECT_FALSE(test_ram::in_data(&test_own) || test_ram::in_bss(&test_own)) << "the tests' own state is kept";
}
