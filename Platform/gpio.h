// GPIO ports A and B: mode, levels and the UART2 pin remap.
#pragma once
#include <stdint.h>

extern "C" {

enum GPIOModeTypeDef : uint8_t {
    GPIO_ModeIN_Floating = 0,
    GPIO_ModeIN_PU,
    GPIO_ModeIN_PD,
    GPIO_ModeOut_PP_5mA,
    GPIO_ModeOut_PP_20mA,
};

#define GPIO_Pin(n) (1u << (n))

void GPIOA_ModeCfg(uint32_t pins, GPIOModeTypeDef mode);
void GPIOB_ModeCfg(uint32_t pins, GPIOModeTypeDef mode);
void GPIOA_SetBits(uint32_t pins);
void GPIOB_SetBits(uint32_t pins);
void GPIOA_ResetBits(uint32_t pins);
void GPIOB_ResetBits(uint32_t pins);
uint32_t GPIOA_ReadPortPin(uint32_t pins);  // input levels of those pins
uint32_t GPIOB_ReadPortPin(uint32_t pins);

// Pin remap: UART2 on PB23 (TX) / PB22 (RX) instead of its default pins.
enum : uint16_t { RB_PIN_UART2 = 0x0001 };
void GPIOPinRemap(uint8_t enable, uint16_t remap);

}  // extern "C"
