#include "Project_APP/ZUK_LOGIC_EDIT/logic_start.h"

#include <string.h>

#include "Drive/Logging/power_on_para.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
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

void open_port(ZUK_Port_Mode_G &engine, uint8_t uart, uint32_t baud, fun_prt change_baud) {
    engine.port_mode = Port_Normal_Mode;
    engine.baud = baud;
    engine.BaudRateCfg = change_baud;
    USART_INIT(uart, baud);
}

}  // namespace

void ZUK_DevAction_AllData_Init(void) {
    zero_engines();
    DevActionGlobal_Reset();  // zeroed, brightness 100
    SRAM_PowerOn_Restore_ParaInfo();
    LOGIC_FILE_Check();
}

// Sets up the three port engines and opens their UARTs.
uint8_t LOGIC_FILE_Check(void) {
    zero_engines();
    open_port(BUS485_Info, 3, BUS_PORT_BAUD, UART3_ChangeBaud);
    open_port(Poll485_Info, 0, POLL_PORT_BAUD, UART0_ChangeBaud);
    open_port(Act485_Info, 2, ACTIVE_PORT_BAUD, UART2_ChangeBaud);
    return 0;
}
