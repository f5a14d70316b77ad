// Entry point: the start-up order, then the super-loop. Every task in the loop
// decides from its own stamp whether it is due; nothing blocks beyond its
// bounded waits.
#include "Drive/DWG/dwg.h"
#include "Drive/FLASH/flash.h"
#include "Drive/KEY/mult_io.h"
#include "Drive/Logging/power_on_para.h"
#include "Drive/MAIN/build_settings.h"
#include "Drive/MAIN/environment.h"
#include "Drive/MAIN/main_tasks.h"
#include "Drive/MAIN/sram_scrub.h"
#include "Drive/NET/net_task.h"
#include "Drive/NET_UPDATE/log_upload.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Drive/ZUK_Nor_Dev/nor_dev_fun.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_task.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_task.h"
#include "Logic_Scheduling/ZUK_Dev_Action/temp_prompt.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_start.h"

namespace {

constexpr uint32_t SYSTICK_RELOAD_100US = 3199;  // 32 MHz / 10 kHz - 1
constexpr uint8_t IRQ_PRIORITY_LOWEST = 3;
constexpr uint32_t DEBUG_PORT_BAUD = 512000;
constexpr uint32_t DBG_ALL_STARTUP_CHANNELS = 0x1F;

void uarts_hold_in_reset(uint8_t held) {
    for (uint8_t n = 0; n < 4; ++n) UART_SetResetBit(n, held);
}

}  // namespace

int main() {
    SystemInit();
    PWR_UnitModCfg(ENABLE, UNIT_SYS_PLL);
    mDelaymS(3);
    SetSysClock(CLK_SOURCE_HSE_32MHz);

    IRQ_SetPriority(IRQn_SysTick, IRQ_PRIORITY_LOWEST);
    SysTick_Start(SYSTICK_RELOAD_100US);

    uarts_hold_in_reset(1);
    SPI_SRAM_Init();
    Flash_Init();
    uarts_hold_in_reset(0);

    USART_INIT(1, DEBUG_PORT_BAUD);
    Multipexing_IO_Init();
    Dbg_Println_Sys("JOQ_Hx_APP Start %s...\r\n", APP_VERSION_TEXT);

    Dbg_Switch = DBG_ALL_STARTUP_CHANNELS;
    Environment_Variable_Init();
    ZUK_DevAction_AllData_Init();
    Dbg_Switch = 0;

    WDT_Init();

    for (;;) {
        WDT_Feed();
        NetWork_Task();
        CH57xNET_MainTask();
        if (CH57xNET_QueryGlobalInt()) CH57xNET_HandleGlobalInt();
        RTC_TASK();
        Multipexing_IO_Task();
        UART0_RECEIVE();
        UART1_RECEIVE();
        UART2_RECEIVE();
        UART3_RECEIVE();
        ZUK_BUS485Port_ModeTask();
        ZUK_PollPort_ModeTask();
        ZUK_ActivePort_ModeTask();
        ZUK_Nor_Dev_ModeTask();
        Data_Receiving_Process();
        ZUK_DevAction_Task();
        ZUK_DevDly_Task();
        SRAM_Scrub_Task();
        ZUK_NETUpload_Logging_Task();
        TempPrompt_Fun_Task();
        LOG_Save_Global_Parameters();
        Platform_LoopPass();
    }
}
