// Key panels and switch-relay modules as a test meets them on an RS-485
// line, written from their wire protocol and independent of the firmware's
// codecs: compact frames ADDR CMD data.. SUM (SUM the plain 8-bit sum).
//
// A KeyPanel presses, holds and releases keys (key reports, 2 bits a key)
// and checks each indicator map it is sent, acknowledging it unless told
// not to. A RelayModule decodes relay control frames (2 bits a relay: 01 on,
// 10 off, 00 leave) onto its relays, records every frame it gets and
// acknowledges the control frames; it hears the panel's key echoes and
// answers nothing to them. A LineDevices splits what the unit sends on a
// line into frames and hands each to the device of its address and command.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace test_rs485 {

using Bytes = std::vector<uint8_t>;

inline uint8_t sum8(const Bytes &b, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + b[i]);
    return s;
}
inline Bytes compact(uint8_t addr, uint8_t cmd, const Bytes &data) {
    Bytes f{addr, cmd};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(sum8(f, f.size()));
    return f;
}
inline bool sum_ok(const Bytes &f) { return f.size() >= 3 && f.back() == sum8(f, f.size() - 1); }

enum Key : uint8_t { kNothing = 0, kPress = 1, kRelease = 2, kHold = 3 };

class KeyPanel {
public:
    KeyPanel(uint8_t addr, uint8_t keys, uint8_t outputs) : addr(addr), keys(keys), outputs(outputs) {}

    const uint8_t addr, keys, outputs;
    bool acknowledge = true;

    // A key report with these (key, code) pairs: as many map bytes as the
    // panel's keys take, at least 2 and at most 8.
    Bytes report(const std::vector<std::pair<int, uint8_t>> &codes) const {
        size_t n = (keys + 3) / 4;
        if (n < 2) n = 2;
        if (n > 8) n = 8;
        Bytes map(n, 0);
        for (auto [k, c] : codes) map[k / 4] = static_cast<uint8_t>(map[k / 4] | ((c & 3) << (2 * (k % 4))));
        return compact(addr, 0x03, map);
    }
    Bytes press(int key) const { return report({{key, kPress}}); }
    Bytes hold(int key) const { return report({{key, kHold}}); }
    Bytes release(int key) const { return report({{key, kRelease}}); }

    // Map bytes an indicator frame to this panel carries.
    size_t map_len() const { return outputs <= 16 ? 2 : (outputs + 7u) / 8u; }
    size_t map_frame_len() const { return map_len() + 3; }

    // Indicator frames heard, whole; the indicators as the last one set them.
    std::vector<Bytes> maps;
    std::vector<bool> lit = std::vector<bool>(32, false);
    // Checks the last map had: its length, sum and no bit behind the outputs.
    std::vector<std::string> faults;

    std::optional<Bytes> on_map(const Bytes &f) {
        maps.push_back(f);
        if (f.size() != map_frame_len()) faults.push_back("map length " + std::to_string(f.size()));
        if (!sum_ok(f)) faults.push_back("map sum");
        for (size_t i = 0; i < map_len() * 8; ++i) {
            const bool on = (f[2 + i / 8] >> (i % 8)) & 1;
            if (i < outputs) lit[i] = on;
            else if (on) faults.push_back("bit behind the outputs " + std::to_string(i));
        }
        if (!acknowledge) return std::nullopt;
        return compact(addr, 0x06, {0x00, 0x00});
    }
};

class RelayModule {
public:
    explicit RelayModule(uint8_t addr) : addr(addr) {}
    const uint8_t addr;
    bool acknowledge = true;

    std::vector<Bytes> frames;  // every frame it got: control frames and key echoes
    std::vector<Bytes> echoes;  // the key echoes among them
    int relay[8] = {};          // 1 on, 0 off (as left by the control frames)
    size_t controls = 0;

    std::optional<Bytes> on_frame(const Bytes &f) {
        frames.push_back(f);
        if (f.size() != 5 || !sum_ok(f)) return std::nullopt;
        if (f[1] == 0x04) {
            echoes.push_back(f);
            return std::nullopt;
        }
        if (f[1] != 0x76) return std::nullopt;
        ++controls;
        for (int i = 0; i < 8; ++i) {
            const int code = (f[2 + i / 4] >> (2 * (i % 4))) & 3;
            if (code == 1) relay[i] = 1;
            if (code == 2) relay[i] = 0;
        }
        if (!acknowledge) return std::nullopt;
        return compact(addr, 0x76, {0x00, 0x00});
    }
};

// The devices on one line: a panel and a relay module may share an address.
class LineDevices {
public:
    std::vector<KeyPanel *> panels;
    std::vector<RelayModule *> relays;
    std::vector<Bytes> others;  // whole frames no device here takes (the broadcasts)

    // Whether the bytes so far make one whole frame the unit sends.
    bool complete(const Bytes &b) const {
        if (b.size() < 2) return false;
        if (b[0] == 0xFF && b[1] == 0x08) return b.size() >= 3 && b.size() == (b[2] == 0x0A ? 10u : 5u);
        if (b[1] == 0x06)
            for (KeyPanel *p : panels)
                if (p->addr == b[0]) return b.size() == p->map_frame_len();
        return b.size() == 5;
    }
    std::optional<Bytes> answer(const Bytes &f) {
        if (f.size() >= 2 && f[1] == 0x06)
            for (KeyPanel *p : panels)
                if (p->addr == f[0]) return p->on_map(f);
        if (f.size() >= 2 && (f[1] == 0x76 || f[1] == 0x04))
            for (RelayModule *r : relays)
                if (r->addr == f[0]) return r->on_frame(f);
        others.push_back(f);
        return std::nullopt;
    }
};

}  // namespace test_rs485
