// Settings of this firmware build.
#pragma once
#include <stdint.h>

// The build's version text: 18 ASCII characters.
constexpr char APP_VERSION_TEXT[] = "RCU_H7R_APP_V01.00";
static_assert(sizeof APP_VERSION_TEXT == 19, "the version text is 18 characters");

// The application's identity, as the PC test tool searches for it.
constexpr char APP_IDENTITY_TEXT[] = "App_Y6_H7R_46";

// Built-in MAC address: bytes 0..1 fixed, 2..5 a default the register block can replace.
constexpr uint8_t APP_MAC_DEFAULT[6] = {0x02, 0x52, 0x43, 0x55, 0x00, 0x01};

// Project code used when neither the register block nor the logic file gives one.
constexpr uint32_t APP_PROJECT_CODE_DEFAULT = 1182;
