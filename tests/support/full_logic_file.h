// The full logic file the start-up cost test and the benchmarks boot: every
// list full of legal entries (79 devices) and 960 scenes of eight outputs
// each, inputs shared by four scenes, every eighth group of four a
// multi-press group, two delayed outputs per scene.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>

#include "tests/support/logic_file_builder.h"

namespace logic_test {

// A variant's changes: each device and each scene (by its index) as built,
// before it goes into the file.
struct FullFileEdits {
    std::function<void(Device &)> device;
    std::function<void(int, Scene &)> scene;
};

inline LogicFileBuilder full_logic_file(const FullFileEdits &edits = {}) {
    LogicFileBuilder file;
    file.info();
    auto add = [&](uint8_t type, uint8_t addr, uint8_t port, uint8_t version) {
        Device d(type, addr, port, version);
        d.aliases = {"one", "two", "three", "four"};
        if (edits.device) edits.device(d);
        file.device(d);
    };
    add(38, 0, kBusPort, 1);
    add(21, 1, kBusPort, 1);
    for (uint8_t a = 1; a <= 8; ++a) add(24, a, kBusPort, 5);
    for (uint8_t a = 1; a <= 10; ++a) add(7, a, kPollPort, 1);
    for (uint8_t a = 1; a <= 5; ++a) add(24, static_cast<uint8_t>(10 + a), kPollPort, 1);
    add(10, 1, kPollPort, 1);
    for (uint8_t a = 1; a <= 4; ++a) add(15, a, kPollPort, 1);
    for (uint8_t a = 1; a <= 30; ++a) add(6, a, kActivePort, 1);
    for (uint8_t a = 1; a <= 4; ++a) add(37, a, kActivePort, 1);
    for (uint8_t type : {4, 2, 3, 46, 52, 54, 56}) add(type, 1, kHostPort, 1);
    for (uint8_t a = 1; a <= 8; ++a) add(59, a, kHostPort, 1);
    for (int i = 0; i < 960; ++i) {
        const int group = i / 4;
        Scene s;
        s.in_type = 6;
        s.in_addr = static_cast<uint8_t>(1 + group % 30);
        s.in_loop = static_cast<uint16_t>(1 + (group / 30) % 8);
        s.in_event = 1;
        s.kind = group % 8 == 0 ? 11 : 1;
        s.number = static_cast<uint16_t>(i + 1);
        s.name = "scene " + std::to_string(i + 1);
        for (int k = 0; k < 6; ++k) {
            const bool delayed = k == 2 || k == 5;
            s.outputs.push_back({24, static_cast<uint8_t>(1 + (i + k) % 8), static_cast<uint16_t>(1 + k), 1, 80,
                                 static_cast<uint8_t>(delayed ? 5 : 0), static_cast<uint8_t>(delayed ? 2 : 0)});
        }
        s.outputs.push_back({0x2F, 1, 1, 1, 0, 0, 0});
        s.outputs.push_back({0, 0, static_cast<uint16_t>((i + 1) % 960 + 1), 1, 0, 0, 0});
        if (edits.scene) edits.scene(i, s);
        file.scene(s);
    }
    return file;
}

}  // namespace logic_test
