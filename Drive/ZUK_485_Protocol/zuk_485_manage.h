// State of the three RS-485 port engines: bus port (UART3), polling port
// (UART0) and active port (UART2). Each begins with the same mode fields,
// shared with the passthrough and monitoring modes and the RS-485 sender.
#pragma once
#include <stdint.h>

// Reprograms a port's UART to a rate.
typedef void (*fun_prt)(uint32_t baud);

// port_mode values.
constexpr uint8_t Port_Normal_Mode = 1;
constexpr uint8_t Port_Passthrough_mode = 2;
constexpr uint8_t Port_Monitoring_mode = 3;

// The mode fields every engine's state begins with.
struct ZUK_Port_Mode_G {
    uint8_t port_mode;      // Port_Normal_Mode, Port_Passthrough_mode or Port_Monitoring_mode
    uint8_t pass_state;     // passthrough task state
    uint32_t mode_tick;     // SysTick_1s when the mode was set or last refreshed
    uint32_t mode_outtime;  // s a passthrough or monitoring mode lasts unrefreshed
    uint32_t pass_tick;     // SysTick_1s when the last passthrough frame went out
    uint32_t pass_outtime;  // s: the reply window of that frame
    uint32_t baud;          // the rate the port's UART is programmed to
    fun_prt BaudRateCfg;    // reprograms the port's UART
};

// Engine states, shared by the three engines and the passthrough tasks.
enum G_ZUK_BUS : uint8_t {
    B_IDLE = 0,
    B_Polling = 1,
    B_Send = 2,
    Change_Dev = 3,
    Read_Dev = 4,
    B_Retry = 5,
    Wait_Reply = 6,
    B_Wait = 7,
    Baud_Wait = 8,
    Baud_Comm = 9,
    Baud_SendWait = 10,
    B_Stop = 11,
};

// A port's mode fields at start-up: normal mode at its own rate.
inline void ZUK_Port_Mode_Start(ZUK_Port_Mode_G &m, uint32_t baud, fun_prt change_baud) {
    m.port_mode = Port_Normal_Mode;
    m.baud = baud;
    m.BaudRateCfg = change_baud;
}

// The mode fields of a port's engine: 1 polling (UART0), 2 active (UART2),
// 3 bus (UART3); nullptr for any other port.
ZUK_Port_Mode_G *ZUK_Port_Mode_Of(uint8_t port);

// A send turn's stamp (its reply window, a wake-up's gap) counts from the
// end of its frame. Taken while the frame is still going out, it is noted
// in *pending and set again once the frame has left.
void ZUK_Stamp_Sent(uint8_t port, uint32_t *stamp, uint32_t **pending);
// False while the port's frame is going out: its engine takes no step
// meanwhile, as a blocking send kept it. Then a noted stamp is set.
bool ZUK_Port_Free(uint8_t port, uint32_t **pending);
