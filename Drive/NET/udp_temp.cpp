// What the server's reports and device control take from the thermostats'
// records: the periodic report's thermostat blocks, and the mark a server
// command leaves on a thermostat so that its driver knows the change came
// from the server.
#include <string.h>

#include "Drive/NET/udp_devctrl.h"
#include "Drive/NET/udp_reports.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/thermostat.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"

uint32_t Find_TempDevice_List_Information(uint8_t *buff, uint8_t dev_num_max) {
    if (buff == nullptr) return 0;
    const uint32_t end = Dev_List_End(SRAM_NORMAL_Device_List_Addr, SRAM_Device_End_Addr + 1);
    uint32_t n = 0;
    for (uint32_t a = SRAM_Device_List_Start_Addr; a < end && n < dev_num_max; a += SRAM_Device_List_Size) {
        if (SRAM_Read_Byte(a + Dev_Type) != DEV_RS485_TEMP || !Dev_Record_Valid(a)) continue;
        RS485_TEMP_INFO t;
        Dev_Private_Read(a, t);
        const uint16_t w = Dev_Temp_State_Data(t.TemStateLast);
        const uint8_t addr = SRAM_Read_Byte(a + Dev_Addr);
        uint8_t *b = buff + 8 * n;
        b[0] = DEV_RS485_TEMP;
        b[1] = addr;
        b[2] = 0;
        b[3] = 0;
        b[4] = 3;
        b[5] = static_cast<uint8_t>(w);
        b[6] = static_cast<uint8_t>(w >> 8);
        b[7] = t.indoor_dec_temp;
        Dbg_Println_Net("%s Type:%d Addr:%d", "Find_TempDevice_List_Information", DEV_RS485_TEMP, addr);
        ++n;
    }
    return n;
}

uint32_t Find_TempDevice_Set_NetCtrlFlag(const uint8_t *buff) {
    const uint32_t dev = Find_AllDevice_List_Information(buff[0], buff[1]);
    if (dev == 0) return 1;
    RS485_TEMP_INFO t;
    Dev_Private_Read(dev, t);
    t.TemStateNetFlag = 1;
    t.TemStateNetCnt = 0;
    t.TemStateNetState = static_cast<uint16_t>(buff[4] | buff[5] << 8);
    Dbg_Println_Net("%s %04x", "Find_TempDevice_Set_NetCtrlFlag", t.TemStateNetState);
    Dev_Private_Write(dev, t);
    return 0;
}
