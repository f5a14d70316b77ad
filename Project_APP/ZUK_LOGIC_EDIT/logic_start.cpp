#include "Project_APP/ZUK_LOGIC_EDIT/logic_start.h"

#include <string.h>

#include "Drive/Logging/power_on_para.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_Nor_Dev/nor_dev_fun.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

constexpr uint32_t BUS_PORT_BAUD = 115200;
constexpr uint32_t POLL_PORT_BAUD = 9600;
constexpr uint32_t ACTIVE_PORT_BAUD = 9600;

void zero_engines() {
    memset(&BUS485_Info, 0, sizeof BUS485_Info);
    memset(&Poll485_Info, 0, sizeof Poll485_Info);
    memset(&Act485_Info, 0, sizeof Act485_Info);
}

uint32_t cell(uint32_t at) { return SRAM_Read_DW(at); }
void set_cell(uint32_t at, uint32_t end) { SRAM_Write_DW(end, at); }

}  // namespace

void ZUK_DevAction_AllData_Init(void) {
    zero_engines();
    memset(&NorDevInfoGlobal, 0, sizeof NorDevInfoGlobal);
    DevActionGlobal_Reset();  // zeroed, brightness 100
    SRAM_PowerOn_Restore_ParaInfo();
    LOGIC_FILE_Check();
}

// Builds the four device lists in their order, each behind the one before,
// sets up the port engines and opens their UARTs.
uint8_t LOGIC_FILE_Check(void) {
    zero_engines();
    set_cell(SRAM_BUS_Device_List_Addr, SRAM_Device_List_Start_Addr);  // the bus list is empty

    ZUK_Bus_Port_Setup(BUS485_Info.device_num);
    USART_INIT(3, BUS_PORT_BAUD);

    const uint32_t bus_end = cell(SRAM_BUS_Device_List_Addr);
    set_cell(SRAM_POLL_Device_List_Addr, bus_end);
    ZUK_Poll_Port_Setup(bus_end);
    USART_INIT(0, POLL_PORT_BAUD);

    const uint32_t poll_end = cell(SRAM_POLL_Device_List_Addr);
    set_cell(SRAM_ACTIVE_Device_List_Addr, poll_end);
    ZUK_Active_Port_Setup(poll_end, cell(SRAM_ACTIVE_Device_List_Addr), Act485_Info.device_num);
    USART_INIT(2, ACTIVE_PORT_BAUD);

    set_cell(SRAM_NORMAL_Device_List_Addr, cell(SRAM_ACTIVE_Device_List_Addr));

    DevActionGlobal.DevNum = static_cast<uint8_t>(BUS485_Info.device_num + Poll485_Info.device_num +
                                                  Act485_Info.device_num + NorDevInfoGlobal.NorDeviceNum);
    return 0;
}
