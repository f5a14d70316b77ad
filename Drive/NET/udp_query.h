// The server's queries and settings: the time and rent queries the unit
// sends and their answers, the rent the server sets, register reads and
// writes, the unit-information reply and the day hours. The handlers and
// senders are declared in udp_handlers.h; this holds what they share.
#pragma once
#include <stdint.h>

// Registers are words of SRAM from the register block's start up to this
// address; a word must lie wholly inside.
constexpr uint32_t UDP_REGISTER_AREA_END = 0x08EFFF;
constexpr uint32_t UDP_REGISTER_OFFSET_MAX = 0x6FC;
constexpr uint8_t UDP_REGISTER_ENTRIES_MAX = 35;

constexpr uint16_t UDP_TIME_ANSWER_LEN = 25;        // 27 with the day hours
constexpr uint16_t UDP_MCU_SYSTEM_REPLY_LEN = 466;

// Rent codes of the server, and the register write's results.
enum : uint8_t { UDP_RENT_RENTED = 2, UDP_RENT_WAITING = 4, UDP_RENT_CHECKED_OUT = 8, UDP_RENT_VACANT = 16 };
enum : uint8_t { UDP_REGISTER_WRITTEN = 1, UDP_REGISTER_FAILED = 2 };
