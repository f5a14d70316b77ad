// The bus music module as a test meets it on the bus port, written from its
// wire protocol and independent of the firmware's codecs: long bus packets
//   ADD_FM TYPE DevType ADD_TO LEN(u16 LE) CHK CMD PARA..
// whose bytes sum to 0xFF, device type 0x01, the unit at 0x00 and the
// module at 0x01. A MusicModule keeps its own player (status, loop mode,
// directory, track, volumes), answers each command with its code plus 0x10
// and a result byte, can go silent or lose its settings to a power cut, and
// checks every frame it gets: shell, addresses, the length of each command,
// the fields that must be zero, and the sequence rule (a new number after an
// answered frame, the same one with 0x40 on a repeat). Frames of other
// device types (the bus IO module shares the port) are left alone.
#pragma once
#include <stdint.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_music {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kDevType = 0x01;
constexpr uint8_t kUnit = 0x00, kModule = 0x01;
constexpr uint8_t kOk = 0xE0;

inline uint8_t check_byte(const Bytes &f) {
    uint8_t s = 0;
    for (size_t i = 0; i < f.size(); ++i)
        if (i != 6) s = static_cast<uint8_t>(s + f[i]);
    return static_cast<uint8_t>(~s);
}
inline bool sums_ok(const Bytes &f) {
    uint8_t s = 0;
    for (uint8_t b : f) s = static_cast<uint8_t>(s + b);
    return s == 0xFF;
}
// A whole long packet with its LEN and check byte.
inline Bytes packet(uint8_t from, uint8_t type, uint8_t to, uint8_t cmd, const Bytes &para,
                    uint8_t dev_type = kDevType) {
    Bytes f{from, type, dev_type, to, 0, 0, 0, cmd};
    f.insert(f.end(), para.begin(), para.end());
    f[4] = static_cast<uint8_t>(f.size());
    f[5] = static_cast<uint8_t>(f.size() >> 8);
    f[6] = check_byte(f);
    return f;
}
// A frame as the unit sends it (for tests that play the unit).
inline Bytes request(uint8_t type, uint8_t cmd, const Bytes &para = {}) { return packet(kUnit, type, kModule, cmd, para); }
// A reply as the module sends it: result, then data.
inline Bytes reply(uint8_t sn, uint8_t code, uint8_t result, const Bytes &data = {}) {
    Bytes p{result};
    p.insert(p.end(), data.begin(), data.end());
    return packet(kModule, sn, kUnit, code, p);
}

// The player's state, as a module starts up with it.
struct Player {
    uint8_t status = 2;  // 0 playing, 1 halted, 2 stopped
    uint8_t mode = 0;    // loop mode
    uint8_t dir = 0;
    uint16_t track = 0;
    uint8_t volume = 20;
    bool mute = false;
    uint8_t global = 100;
    uint8_t music = 15, tone = 15, door = 15, helpsleep = 15;
    uint8_t quiet = 0;
    uint8_t default_volume = 20, max_volume = 30;
    uint8_t version = 0x12;
    uint8_t files = 40;
};

class MusicModule {
public:
    Player player;
    bool silent = false;
    uint8_t result = kOk;  // the result every answer carries
    // Applied to the next answer only (then cleared): a test's spoiled reply.
    std::function<void(Bytes &)> spoil;

    std::vector<Bytes> frames;       // every frame of ours heard, whole
    std::vector<uint8_t> commands;   // their command bytes
    std::vector<std::string> faults;  // what a frame broke
    size_t foreign = 0;              // frames of other device types, not ours to check

    static bool ours(const Bytes &b) { return b.size() >= 3 && b[2] == kDevType; }
    // Whether the bytes gathered so far are one whole frame of ours.
    static bool complete(const Bytes &b) { return b.size() >= 6 && b.size() == size_t(b[4] | b[5] << 8); }

    // A power cut: nothing heard is answered until power_on.
    void power_off() { silent = true; }
    // Power back after a cut: the player as it starts.
    void power_on() {
        player = Player{};
        silent = false;
    }

    std::vector<uint8_t> commands_since(size_t from) const {
        return std::vector<uint8_t>(commands.begin() + static_cast<long>(from), commands.end());
    }
    size_t count(uint8_t cmd) const {
        size_t n = 0;
        for (uint8_t c : commands) n += c == cmd;
        return n;
    }
    const Bytes *last(uint8_t cmd) const {
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if ((*it)[7] == cmd) return &*it;
        return nullptr;
    }

    std::optional<Bytes> on_frame(const Bytes &f) {
        if (!ours(f)) {
            ++foreign;
            return std::nullopt;
        }
        frames.push_back(f);
        const bool shell_ok = check_shell(f);
        const uint8_t cmd = f.size() > 7 ? f[7] : 0;
        commands.push_back(cmd);
        check_sequence(f);
        if (!shell_ok) return std::nullopt;  // a module drops what it cannot read
        check_fields(f);
        if (silent) return std::nullopt;
        const uint8_t sn = f[1] & 0x0F;
        Bytes out;
        if (result != kOk) {
            out = reply(sn, static_cast<uint8_t>(cmd + 0x10), result);
        } else {
            out = reply(sn, static_cast<uint8_t>(cmd + 0x10), kOk, apply(f));
        }
        if (spoil) {
            spoil(out);
            spoil = nullptr;
            spoiled_ = true;
        } else {
            spoiled_ = result != kOk;
        }
        // The unit counts a frame answered only when it takes the answer.
        answered_ = !spoiled_;
        if (answered_) sends_ = 0;
        return out;
    }

private:
    // Unit-side count of unanswered sends, as the sequence rule keeps it.
    uint8_t sends_ = 0;
    bool answered_ = true;
    bool spoiled_ = false;
    std::optional<uint8_t> last_sn_;

    void fault(const std::string &what) { faults.push_back(what + " in frame " + std::to_string(frames.size())); }

    bool check_shell(const Bytes &f) {
        static const std::map<uint8_t, size_t> kLen = {{0x20, 8}, {0x21, 12}, {0x22, 19}, {0x23, 19}, {0x24, 8},
                                                       {0x26, 8}, {0x29, 10}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}};
        if (f.size() < 8) return fault("short frame"), false;
        if (!sums_ok(f)) return fault("check byte"), false;
        if (f[0] != kUnit) return fault("ADD_FM"), false;
        if (f[3] != kModule) return fault("ADD_TO"), false;
        if ((f[1] & ~0x4F) != 0) return fault("TYPE bits"), false;
        auto it = kLen.find(f[7]);
        if (it == kLen.end()) return fault("unknown command"), false;
        if (f.size() != it->second) return fault("length of command " + std::to_string(f[7])), false;
        return true;
    }

    // A new number after a frame the unit took an answer to, or after the
    // sixth unanswered send (which resets its count); else a repeat.
    void check_sequence(const Bytes &f) {
        if (f.size() < 2) return;
        const uint8_t sn = f[1] & 0x0F;
        const bool repeat = (f[1] & 0x40) != 0;
        if (last_sn_) {
            if (sends_ == 0) {
                if (repeat || sn != ((*last_sn_ + 1) & 0x0F)) fault("sequence: a new frame expected");
            } else if (!repeat || sn != *last_sn_) {
                fault("sequence: a repeat expected");
            }
        }
        last_sn_ = sn;
        sends_ = sends_ <= 4 ? static_cast<uint8_t>(sends_ + 1) : 0;
    }

    void zeros(const Bytes &f, size_t from, size_t to, const char *what) {
        for (size_t i = from; i <= to && i < f.size(); ++i)
            if (f[i] != 0) fault(std::string(what) + " byte " + std::to_string(i) + " not zero");
    }

    void check_fields(const Bytes &f) {
        switch (f[7]) {
        case 0x21:
            if (f[9] != 30) fault("largest volume");
            zeros(f, 10, 11, "default volume");
            break;
        case 0x22: {
            const uint8_t dir = f[10], fun = f[9];
            if (dir == 0 || dir == 1 || dir == 4) zeros(f, 13, 18, "play");
            if (dir == 3) {
                zeros(f, 13, 18, "doorbell");
                if (fun != (player.status == 0 ? 8 : 7)) fault("doorbell play function");
            }
            if (dir == 2 || (dir >= 5 && dir <= 7)) {
                if (f[12] != 10 || f[13] != 2 || f[14] != 0 || f[18] != 0) fault("help-to-sleep fields");
            }
            if (dir > 7) fault("play directory");
            if (fun > 8) fault("play function");
            break;
        }
        case 0x23: {
            const uint8_t t = f[9];
            if (!(t & 0x01)) zeros(f, 10, 10, "volume");
            if (!(t & 0x02)) zeros(f, 11, 11, "volume");
            if (!(t & 0x04)) zeros(f, 12, 12, "volume");
            if (!(t & 0x08)) zeros(f, 13, 14, "volume");
            if (!(t & 0x10)) zeros(f, 15, 18, "volume");
            if (t & ~0x1F) fault("volume type");
            break;
        }
        case 0x29:
            if (f[9] > 5 || f[9] == 4) fault("loop mode");
            break;
        default: break;
        }
    }

    // The command carried out; the data its answer carries after the result.
    Bytes apply(const Bytes &f) {
        Player &p = player;
        switch (f[7]) {
        case 0x20:
            return {p.status, p.mode, p.dir, static_cast<uint8_t>(p.track), static_cast<uint8_t>(p.track >> 8), 0,
                    static_cast<uint8_t>((p.volume & 0x7F) | (p.mute ? 0x80 : 0)), p.global, p.music, p.tone,
                    p.door, p.helpsleep};
        case 0x21:
            p.default_volume = f[8];
            p.max_volume = f[9];
            return {};
        case 0x22: play(f); return {};
        case 0x23: {
            const uint8_t t = f[9];
            if (t & 0x01) p.volume = f[10];
            if (t & 0x02) p.global = f[11];
            if (t & 0x04) p.quiet = f[12];
            if (t & 0x10) p.music = f[15], p.tone = f[16], p.door = f[17], p.helpsleep = f[18];
            return {};
        }
        case 0x24: return {p.default_volume, 0, p.max_volume};
        case 0x26: return {p.volume};
        case 0x29: p.mode = f[9]; return {};
        case 0x2A: return {p.mode};
        case 0x2B: return {};
        case 0x2C: return {p.version};
        default: return {};
        }
    }

    void play(const Bytes &f) {
        Player &p = player;
        const uint8_t fun = f[9], dir = f[10], track = f[11];
        switch (fun) {
        case 0:
        case 7:
        case 8:
            p.status = 0;
            p.dir = dir;
            if (track != 0 || p.track == 0) p.track = track != 0 ? track : 1;
            break;
        case 1: p.status = 1; break;
        case 2: p.status = 2; break;
        case 3: p.status = 0, p.track = static_cast<uint16_t>(p.track + 1); break;
        case 4: p.status = 0, p.track = static_cast<uint16_t>(p.track > 1 ? p.track - 1 : 1); break;
        default: break;
        }
    }
};

}  // namespace test_music
