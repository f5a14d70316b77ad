// The bus IO module as a test meets it on the bus port (UART3, 115200),
// written from its wire protocol and independent of the firmware's codecs.
//
//   unit -> module  00 TYPE F1 01 LEN SUM cmd para..    (short bus packet)
//   module -> unit  01 TYPE F1 00 LEN SUM A0 result status..
//
// LEN is the whole frame; the bytes of a frame sum to 0xFF. TYPE: bits 0-3
// the sequence number, bit 6 on a repeated frame; the reply echoes bits 0-3.
//
// The module keeps its own relays (24), outputs (5), inputs (13: a kind, a
// trigger level and a debounce each, as configured by the unit; key inputs
// report one-shot codes, PIR and dry contacts levels) and a BCD clock that
// runs with the line's time. It answers every frame with its full status:
// 17 bytes as the seven-input module, 23 to 32 bytes (version, clock, AC
// period) as the thirteen-input module. It checks every frame it gets and
// notes what is wrong in `faults`; it can go silent, refuse, restart (its
// inputs forget their configuration and its relays drop) or switch variant.
// Frames of other device types on the port are not its own: it ignores them.
#pragma once
#include <stdint.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Board/world/world.h"

namespace test_busio {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kDevType = 0xF1;

inline uint8_t sum8(const Bytes &b) {
    uint8_t s = 0;
    for (uint8_t x : b) s = static_cast<uint8_t>(s + x);
    return s;
}
// A short bus packet with its LEN and check byte.
inline Bytes packet(uint8_t from, uint8_t type, uint8_t dev, uint8_t to, uint8_t cmd, const Bytes &para) {
    Bytes f{from, type, dev, to, 0, 0, cmd};
    f.insert(f.end(), para.begin(), para.end());
    f[4] = static_cast<uint8_t>(f.size());
    f[5] = static_cast<uint8_t>(0xFF - sum8(f));
    return f;
}
// The check byte again, after a test changed a frame.
inline void reseal(Bytes &f) {
    f[5] = 0;
    f[5] = static_cast<uint8_t>(0xFF - sum8(f));
}

// Whether the bytes so far make one whole frame of this module's kind.
inline bool complete(const Bytes &b) { return b.size() >= 5 && b[2] == kDevType && b.size() == b[4]; }

inline uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }
inline int unbcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// Calendar of the module's clock: seconds since 2000-01-01 00:00 (a Saturday).
struct Civil {
    int year, month, day, hour, minute, second, weekday;  // weekday 0 Sunday
};
inline bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
inline int month_days(int y, int m) {
    static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return d[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}
inline int64_t to_seconds(const Civil &c) {
    int64_t days = 0;
    for (int y = 2000; y < c.year; ++y) days += leap(y) ? 366 : 365;
    for (int m = 1; m < c.month; ++m) days += month_days(c.year, m);
    days += c.day - 1;
    return days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}
inline Civil from_seconds(int64_t s) {
    Civil c{};
    int64_t days = s / 86400, rem = s % 86400;
    c.weekday = static_cast<int>((days + 6) % 7);
    c.year = 2000;
    while (days >= (leap(c.year) ? 366 : 365)) days -= leap(c.year++) ? 366 : 365;
    c.month = 1;
    while (days >= month_days(c.year, c.month)) days -= month_days(c.year, c.month++);
    c.day = static_cast<int>(days) + 1;
    c.hour = static_cast<int>(rem / 3600);
    c.minute = static_cast<int>(rem / 60 % 60);
    c.second = static_cast<int>(rem % 60);
    return c;
}

class BusIoModule {
public:
    enum class Variant { Seven, Thirteen };
    enum class Clock { Running, Frozen, Invalid, Zero };

    Variant variant = Variant::Thirteen;
    // Reply length of the thirteen-input module: 23 (no version), 24, 31 (clock), 32 (AC period).
    size_t reply_len13 = 32;
    uint8_t comm_version = 0x12, ac_period = 50;
    bool silent = false;
    bool refuse = false;  // answer with result F0
    // Applied to each reply before it is sent, with the frame it answers
    // (a test's bad replies).
    std::function<void(const Bytes &frame, Bytes &reply)> mangle;

    // State.
    std::array<int, 24> relay{};   // 1 on
    std::array<int, 5> out{};      // 1 high
    std::array<uint8_t, 13> kind{};       // 0 unconfigured, 1 key, 2 PIR, 3 dry contact
    std::array<uint8_t, 13> level_cfg{};  // 1 low, 2 high
    std::array<uint8_t, 13> debounce{};   // 10 ms units
    std::array<uint8_t, 13> level{};      // PIR and dry contact: 0 released, 1 active
    std::array<uint8_t, 13> key_code{};   // key inputs: the code of the next reply, then 0
    uint16_t input_levels = 0;            // the reply's raw level word
    Clock clock_mode = Clock::Running;
    int64_t clock_at = 0;     // module clock, seconds since 2000, at clock_set_ns
    uint64_t clock_set_ns = 0;
    uint32_t power_off_ms = 0;  // the last music power-off asked
    size_t power_offs = 0;

    // What it heard: every frame of its kind, and the faults found in them.
    std::vector<Bytes> frames;
    std::vector<std::string> faults;
    std::vector<uint8_t> commands() const {
        std::vector<uint8_t> c;
        for (const Bytes &f : frames) c.push_back(f.size() > 6 ? f[6] : 0);
        return c;
    }

    // Configured as the unit's defaults: inputs 1-6 and 8-13 dry contacts,
    // input 7 a key, all low.
    BusIoModule() {
        for (int i = 0; i < 13; ++i) {
            kind[i] = i == 6 ? 1 : 3;
            level_cfg[i] = 1;
            debounce[i] = 2;
        }
        set_clock({2025, 6, 1, 12, 0, 0, 0}, 0);
    }

    int inputs() const { return variant == Variant::Seven ? 7 : 13; }
    int relays() const { return variant == Variant::Seven ? 20 : 24; }

    // A restart: the inputs forget their configuration and the relays drop.
    void restart() {
        kind.fill(0);
        relay.fill(0);
        out.fill(0);
    }
    void set_clock(const Civil &c, uint64_t now_ns) {
        clock_at = to_seconds(c);
        clock_set_ns = now_ns;
    }
    Civil clock(uint64_t now_ns) const {
        const int64_t run = clock_mode == Clock::Frozen ? 0 : static_cast<int64_t>((now_ns - clock_set_ns) / 1000000000ull);
        return from_seconds(clock_at + run);
    }
    void press_key(int input, uint8_t code) { key_code[input] = code; }

    std::optional<Bytes> on_frame(const Bytes &f, uint64_t now_ns) {
        if (!complete(f)) return std::nullopt;
        frames.push_back(f);
        check_shell(f);
        // A silent module hears nothing: its state stays.
        if (f.size() < 7 || silent) return std::nullopt;
        std::optional<uint8_t> result = apply(f, now_ns);
        if (!result) return std::nullopt;
        Bytes r = reply(f[1], refuse ? 0xF0 : *result, now_ns);
        if (mangle) mangle(f, r);
        return r;
    }

    // The status reply to a frame of this TYPE.
    Bytes reply(uint8_t type, uint8_t result, uint64_t now_ns) {
        Bytes s;
        const int n = inputs();
        const size_t map = n == 7 ? 2 : 4;
        Bytes kinds(map, 0), states(map, 0);
        for (int i = 0; i < n; ++i) {
            uint8_t st = kind[i] == 1 ? key_code[i] : level[i];
            if (kind[i] == 1) key_code[i] = 0;
            kinds[i / 4] = static_cast<uint8_t>(kinds[i / 4] | (kind[i] & 3) << (2 * (i % 4)));
            states[i / 4] = static_cast<uint8_t>(states[i / 4] | (st & 3) << (2 * (i % 4)));
        }
        s.push_back(result);
        s.insert(s.end(), kinds.begin(), kinds.end());
        s.insert(s.end(), states.begin(), states.end());
        uint16_t outs = 0;
        for (int i = 0; i < 5; ++i) outs = static_cast<uint16_t>(outs | (out[i] ? 1 : 0) << i);
        uint32_t rel = 0;
        for (int i = 0; i < 24; ++i) rel |= (relay[i] ? 1u : 0u) << i;
        if (n == 7) {
            s.push_back(static_cast<uint8_t>(input_levels));
            s.push_back(static_cast<uint8_t>(outs));
        } else {
            s.push_back(static_cast<uint8_t>(input_levels));
            s.push_back(static_cast<uint8_t>(input_levels >> 8));
            s.push_back(static_cast<uint8_t>(outs));
            s.push_back(static_cast<uint8_t>(outs >> 8));
        }
        s.push_back(static_cast<uint8_t>(rel));
        s.push_back(static_cast<uint8_t>(rel >> 8));
        s.push_back(static_cast<uint8_t>(rel >> 16));
        if (n == 13) {
            s.push_back(comm_version);
            const Civil c = clock(now_ns);
            Bytes clk{bcd(c.year % 100), bcd(c.month), bcd(c.day), bcd(c.hour), bcd(c.minute), bcd(c.second),
                      static_cast<uint8_t>(c.weekday)};
            if (clock_mode == Clock::Invalid) clk[0] = 0x51;
            if (clock_mode == Clock::Zero) clk = Bytes(7, 0);
            s.insert(s.end(), clk.begin(), clk.end());
            s.push_back(ac_period);
            s.resize(reply_len13 - 7);
        }
        return packet(0x01, type & 0x0F, kDevType, 0x00, 0xA0, s);
    }

private:
    bool have_last_ = false;
    uint8_t last_sn_ = 0;

    void fault(const std::string &what) { faults.push_back(what); }

    void check_shell(const Bytes &f) {
        if (f.size() < 7) return fault("frame of " + std::to_string(f.size()) + " bytes");
        if (sum8(f) != 0xFF) fault("check byte");
        if (f[0] != 0x00) fault("ADD_FM " + std::to_string(f[0]));
        if (f[3] != 0x01) fault("ADD_TO " + std::to_string(f[3]));
        if (f[1] & ~0x4F) fault("TYPE bits " + std::to_string(f[1]));
        const uint8_t sn = f[1] & 0x0F;
        if (have_last_) {
            if ((f[1] & 0x40) && sn != last_sn_) fault("repeat with another number");
            if (!(f[1] & 0x40) && sn != ((last_sn_ + 1) & 0x0F)) fault("sequence " + std::to_string(sn));
        }
        have_last_ = true;
        last_sn_ = sn;
    }
    bool len_is(const Bytes &f, std::initializer_list<size_t> ok) {
        for (size_t n : ok)
            if (f.size() == n) return true;
        fault("LEN " + std::to_string(f.size()) + " of command " + std::to_string(f[6]));
        return false;
    }
    static uint8_t code(const Bytes &f, size_t at, int i) { return (f[at + i / 4] >> (2 * (i % 4))) & 3; }
    static void take(int &v, uint8_t c) {
        if (c == 1) v = 0;
        if (c == 2) v = 1;
        if (c == 3) v = !v;
    }

    std::optional<uint8_t> apply(const Bytes &f, uint64_t now_ns) {
        switch (f[6]) {
        case 0x20:
            len_is(f, {7});
            return 0x00;
        case 0x21: {
            // 20 relays (12 bytes) from a unit that has not yet told the variants apart.
            if (!len_is(f, variant == Variant::Seven ? std::initializer_list<size_t>{12}
                                                     : std::initializer_list<size_t>{12, 13}))
                return std::nullopt;
            const int n = f.size() == 12 ? 20 : 24;
            for (int i = 0; i < n; ++i) take(relay[i], code(f, 7, i));
            return 0x01;
        }
        case 0x22:
            if (!len_is(f, {52, 61})) return std::nullopt;
            return 0x02;
        case 0x23: {
            if (!len_is(f, {9, 11})) return std::nullopt;
            for (int i = 0; i < static_cast<int>(f.size() - 7) * 4; ++i) {
                const uint8_t c = code(f, 7, i);
                if (i < 5) take(out[i], c);
                else if (c) fault("code for output " + std::to_string(i + 1));
            }
            return 0x03;
        }
        case 0x24:
            if (!len_is(f, {25, 43})) return std::nullopt;
            return 0x04;
        case 0x25: {
            if (!len_is(f, {23, 35})) return std::nullopt;
            const bool small = f.size() == 23;
            const int n = small ? 8 : 13;
            const size_t kinds = 7, levels = small ? 9 : 11, times = small ? 11 : 15, fixed = small ? 19 : 31;
            if (Bytes(f.begin() + fixed, f.begin() + fixed + 4) != Bytes{0x03, 0xE8, 0x0B, 0xB8})
                fault("fixed input values");
            for (size_t k = times + n; k < fixed; ++k)
                if (f[k]) fault("spare input byte " + std::to_string(k));
            for (int i = 0; i < n && i < 13; ++i) {
                const uint8_t k = code(f, kinds, i);
                if (k == 0) continue;  // not carried
                kind[i] = k;
                level_cfg[i] = code(f, levels, i);
                debounce[i] = f[times + i];
            }
            return 0x05;
        }
        case 0x27: {
            if (!len_is(f, {14})) return std::nullopt;
            set_clock({2000 + unbcd(f[7]), unbcd(f[8]), unbcd(f[9]), unbcd(f[10]), unbcd(f[11]), unbcd(f[12]), 0},
                      now_ns);
            return 0x07;
        }
        case 0x28:
            if (!len_is(f, variant == Variant::Seven ? std::initializer_list<size_t>{7}
                                                     : std::initializer_list<size_t>{7, 9}))
                return std::nullopt;
            power_off_ms = f.size() == 9 ? static_cast<uint32_t>(f[7] | f[8] << 8) : 0;
            ++power_offs;
            return 0x08;
        default:
            fault("command " + std::to_string(f[6]));
            return std::nullopt;
        }
    }
};

// The module on UART3 of a World: the unit's bytes heard at 115200 (others
// are garbage and dropped), split into frames by LEN or a gap, and each
// answer sent after a pause. Frames of other device types are skipped.
class BusIoWorldPeer : public board::Peer {
public:
    explicit BusIoWorldPeer(BusIoModule &m) : module(m) {}
    BusIoModule &module;
    uint64_t reply_delay_ns = 2 * board::kMs;
    static constexpr uint32_t kBaud = 115200;

    void on_unit_byte(board::World &w, int uart, const board::WireByte &b) override {
        uint8_t heard = 0;
        const uint64_t gap = 35ull * board::kSec / kBaud;
        if (!partial_.empty() && b.t_start > last_end_ + gap) partial_.clear();
        last_end_ = b.t_end;
        if (!board::hear_at(b, kBaud, heard)) {
            partial_.clear();
            return;
        }
        partial_.push_back(heard);
        if (!complete(partial_)) return;
        const Bytes f = partial_;
        partial_.clear();
        if (auto r = module.on_frame(f, b.t_end)) w.send(uart, *r, kBaud, b.t_end + reply_delay_ns);
    }

private:
    Bytes partial_;
    uint64_t last_end_ = 0;
};

}  // namespace test_busio
