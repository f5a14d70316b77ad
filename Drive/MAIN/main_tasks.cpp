/*
 * Takes frames from UART1's ring in the external SRAM for the PC test, and handles the hard fault.
 * A ring slot holds a 16-bit length followed by the frame, and equal read and write addresses mean
 * the ring is empty.
 */
#include "Drive/MAIN/main_tasks.h"

#include "Drive/Logging/logging.h"
#include "Drive/PC_TEST/pc_test.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Platform/irq.h"
#include "Platform/sys.h"

void Data_Receiving_Process(void) {
    UART_t &u = g_Uart[1];
    if (u.RX_Buffer_WriteAddr == u.RX_Buffer_ReadAddr) return;
    const uint32_t slot = u.RX_Buffer_ReadAddr;
    const uint16_t len = SRAM_Read_Word(slot);
    Dbg_Println(DBG_BIT_SYS_STATUS, "USART_1 Revice Len:%d", len);
    if (DevActionGlobal.pc_addr != 0)
        (void)ZUK_PC_DEVICE_TEST_Data_Processing(DevActionGlobal.pc_addr, slot + 2, len);  // refused: dropped
    else
        Dbg_Println(DBG_BIT_SYS_STATUS, "UART1 Data Len Fail");
    // Slots have a fixed size whatever the frame length, and the address wraps to the start at the
    // area's end. The read address moves on only after processing, also for dropped frames, so a
    // refused frame cannot block the ring.
    uint32_t next = slot + UART_BUFFER_SIZE;
    if (next >= SRAM_UART1_RecvBuffer_Start_Addr + SRAM_UART_Area_Size) next = SRAM_UART1_RecvBuffer_Start_Addr;
    u.RX_Buffer_ReadAddr = next;
}

// A fault leaves one line and one log record, then waits for the watchdog.
extern "C" void HardFault_Handler(void) {
    SPI_Bus_Reset();  // the fault may have cut a transfer short
    Dbg_Println(DBG_BIT_SYS_STATUS, "HardFault_Handler...\r\n");
    LOG_LogicInfo_DebugRecord("HardFault_Handler");
    for (;;) mDelayuS(100);
}
