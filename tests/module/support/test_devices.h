// Fake devices for module tests: their callbacks are functions a test sets.
// Their handles follow the system's callbacks in the test callback table.
#pragma once
#include <stdint.h>

#include <functional>
#include <vector>

#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"

namespace test_dev {

constexpr int kFakes = 16;

struct Fake {
    std::function<uint8_t(uint32_t dev_addr)> polling;  // unset: returns 0
    std::function<uint8_t(uint32_t dev_addr, uint32_t data_addr, uint16_t len)> processing;  // unset: 1
    std::function<void(uint32_t dev_addr)> data_process;
};

Fake &fake(int i);
void reset_all();  // every fake's functions unset

uint32_t polling_handle(int i);
uint32_t processing_handle(int i);
uint32_t data_process_handle(int i);

// Fakes for the logic slots (input, output, loop state, group output, group
// state), handles after the transport fakes'.
constexpr int kLogicFakes = 8;
struct LogicFake {
    std::function<uint8_t(uint32_t dev_addr, uint16_t loop, uint16_t type)> input;  // unset: 0
    std::function<void(uint32_t in, uint16_t in_loop, uint32_t dev_addr, uint16_t loop, uint16_t word)> output;
    std::function<uint16_t(uint32_t dev_addr, uint16_t loop)> loop_state;  // unset: 0
    std::function<void(uint32_t in, uint16_t in_loop, uint32_t dev_addr, uint32_t loops, uint8_t num,
                       uint16_t *words)>
        group;
    std::function<uint16_t(uint32_t dev_addr, uint8_t scene_type, uint32_t loops, uint8_t num, uint16_t *words)>
        group_state;  // unset: 0
};
LogicFake &logic_fake(int i);
// Fake i's handle for each of the five logic slots, in slot order.
uint32_t logic_handle(int i, int slot);
// Fake i in every logic slot of h (i < 0: all five empty).
void set_logic_slots(Device_Public_Information_G &h, int i);

// A head with fake i's transport callbacks (i < 0: none), data_process for
// host records, every other slot 0.
Device_Public_Information_G make_head(uint8_t type, uint8_t addr, uint8_t port, uint32_t baud,
                                      uint8_t retry_num, uint16_t wait_ms, uint8_t protocol, int fake_index);

// The line code the polling-port tests' devices speak:
// {kind, addr, 1, seq, sum of the bytes before}.
inline std::vector<uint8_t> sum_frame(uint8_t kind, uint8_t addr, uint8_t seq) {
    std::vector<uint8_t> f{kind, addr, 1, seq};
    uint8_t s = 0;
    for (uint8_t b : f) s = static_cast<uint8_t>(s + b);
    f.push_back(s);
    return f;
}

}  // namespace test_dev
