#include "Drive/ZUK_Nor_Dev/nor_dev_fun.h"

#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"

ZUK_NORDEV_Manage_G NorDevInfoGlobal;

namespace {

uint32_t dev_Nor_processing_tick = 0;

constexpr uint16_t kHeadUsed = Dev_Data_Process_0 + 4;

// What the walk uses of each slot's head, good while the slot's mark in
// SRAM_Watch_Nor_Head stands. Handles are small: a slot holding one of 0xFF
// or more is read again each pass.
uint8_t head_handle[Device_Record_Max];
uint8_t head_type[Device_Record_Max];

bool is_host_type(uint8_t type) {
    switch (type) {
    case 2: case 3: case 4: case 5: case 45: case 46: case 47: case 49:
    case 50: case 51: case 52: case 54: case 55: case 56: case 59: return true;
    default: return false;
    }
}

}  // namespace

void ZUK_Nor_Dev_ModeTask(void) {
    const uint32_t now = SysTick_1ms;
    if (static_cast<uint32_t>(now - dev_Nor_processing_tick) < ZUK_NOR_DEV_PERIOD_MS) return;
    dev_Nor_processing_tick = now;
    ZUK_Nor_Dev_Polling_Task();
}

void ZUK_Nor_Dev_Polling_Task(void) {
    // The host list runs from the active end to the host end; without both
    // cells there is no list to walk.
    const uint32_t start = Dev_List_End(SRAM_ACTIVE_Device_List_Addr, 0);
    const uint32_t end = Dev_List_End(SRAM_NORMAL_Device_List_Addr, 0);
    if (start == 0 || end == 0) return;
    uint32_t a = start;
    // The count may claim more than the list holds: the end bounds the walk.
    for (uint8_t i = 0; i < NorDevInfoGlobal.NorDeviceNum && a < end; ++i, a += SRAM_Device_List_Size) {
        // The head up to the slot it calls, no further, and only after a
        // write into the slot: this runs every 5 ms for every host record.
        const uint8_t region = SRAM_Watch_Region(a);
        const uint8_t n = static_cast<uint8_t>(region - 1);
        uint32_t handle = head_handle[n];
        if (!SRAM_Watch_Marked(SRAM_Watch_Nor_Head, region)) {
            uint8_t head[kHeadUsed];
            SRAM_Read_Buff(head, kHeadUsed, a);
            const uint8_t *h = head + Dev_Data_Process_0;
            head_type[n] = head[Dev_Type];
            handle = uint32_t{h[0]} | uint32_t{h[1]} << 8 | uint32_t{h[2]} << 16 | uint32_t{h[3]} << 24;
            if (handle < 0xFF) {
                head_handle[n] = static_cast<uint8_t>(handle);
                SRAM_Watch_Mark(SRAM_Watch_Nor_Head, region);
            }
        }
        if (!is_host_type(head_type[n])) continue;
        // Not the whole record's check every 5 ms: the handle is checked
        // before anything is called, and the callback checks its record.
        Dev_Call_DataProcess(handle, a);
    }
}
