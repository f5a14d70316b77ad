// LED dimmer modules as a test meets them on an RS-485 line, written from
// their wire protocol and independent of the firmware's codecs.
//
// Short bus packet: ADD_FM TYPE DevType ADD_TO LEN SUM CMD PARA..; LEN the
// whole frame, SUM such that all bytes add up to 0xFF; TYPE bits 0-3 the
// sequence number (advanced on every frame the unit sends), bit 6 a repeat.
// Dimmers are device type 0x03; they answer ADD_FM = their address, ADD_TO
// 0x00, CODE = command + 0x10.
//
// A FourChannelDimmer (address of its own) and a TwelveChannelDimmer
// (always 0x01) keep their channels' levels, the fade time and the
// settings they were sent, check every frame they get against the protocol
// (faults), and answer unless told not to; a read-back answer carries the
// levels, the last channel first. The twelve-channel one applies
// the global brightness itself (effective()). A DimmerLine puts dimmers on
// a line of a World: it splits what the unit sends into frames and ignores
// frames of other device types (the bus IO and music modules share the bus).
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "Board/world/world.h"

namespace test_dimmer {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kDevType = 0x03;

inline uint8_t sum_of(const Bytes &b) {
    uint8_t s = 0;
    for (uint8_t v : b) s = static_cast<uint8_t>(s + v);
    return s;
}
// A short bus packet with LEN and the check byte filled in.
inline Bytes packet(uint8_t add_fm, uint8_t type, uint8_t dev_type, uint8_t add_to, uint8_t cmd,
                    const Bytes &para = {}) {
    Bytes f{add_fm, type, dev_type, add_to, 0, 0, cmd};
    f.insert(f.end(), para.begin(), para.end());
    f[4] = static_cast<uint8_t>(f.size());
    f[5] = static_cast<uint8_t>(0xFF - sum_of(f));
    return f;
}
inline bool packet_ok(const Bytes &f) { return f.size() >= 7 && f[4] == f.size() && sum_of(f) == 0xFF; }

// What the dimmers share: the frame checks of the shell and the sequence.
class DimmerBase {
public:
    DimmerBase(uint8_t addr, uint8_t loops) : addr(addr), loops(loops) {}
    const uint8_t addr;   // ADD_TO it listens to and ADD_FM it answers with
    const uint8_t loops;  // channels the unit is configured with
    bool answer = true;

    std::vector<Bytes> frames;  // every frame for it, whole
    std::vector<std::string> faults;
    std::vector<int> level = std::vector<int>(12, 0);
    int fade = -1;
    int settings_flags = -1, global = 100, upper = -1, lower = -1;
    int way_mask = 0, way_action = 0, way_dir = 0, way_step = 0;

    // The unit started again: its sequence starts anew.
    void restarted() { last_sn_ = -1; }

    size_t count(uint8_t cmd) const {
        size_t n = 0;
        for (const Bytes &f : frames) n += f[6] == cmd;
        return n;
    }
    std::vector<Bytes> of(uint8_t cmd) const {
        std::vector<Bytes> v;
        for (const Bytes &f : frames)
            if (f[6] == cmd) v.push_back(f);
        return v;
    }

protected:
    int last_sn_ = -1;
    void fault(const std::string &s) { faults.push_back(s); }
    // The shell: length, sum, from the unit, device type, sequence (one up
    // on every frame; bit 0 may be forced on, as the twelve-channel level
    // frame does).
    bool shell(const Bytes &f, bool bit0_forced = false) {
        if (!packet_ok(f)) {
            fault("bad shell or sum");
            return false;
        }
        if (f[0] != 0x00) fault("ADD_FM not the unit");
        if (f[1] & 0x40) fault("repeat flag on a dimmer frame");
        const int sn = f[1] & 0x0F;
        if (last_sn_ < 0) {
            last_sn_ = bit0_forced ? (sn & ~1) : sn;
            return true;
        }
        const int want = (last_sn_ + 1) % 16;
        if (sn == want || (bit0_forced && sn == (want | 1))) {
            last_sn_ = want;
        } else {
            fault("sequence " + std::to_string(sn) + " after " + std::to_string(last_sn_));
            last_sn_ = sn;
        }
        return true;
    }
    void length(const Bytes &f, size_t want) {
        if (f.size() != want)
            fault("command " + std::to_string(f[6]) + " length " + std::to_string(f.size()));
    }
    Bytes reply(const Bytes &f, const Bytes &para = {}) const {
        return packet(addr, f[1], kDevType, 0x00, static_cast<uint8_t>(f[6] + 0x10), para);
    }
};

class FourChannelDimmer : public DimmerBase {
public:
    FourChannelDimmer(uint8_t addr, uint8_t loops) : DimmerBase(addr, loops) {}

    std::optional<Bytes> on_frame(const Bytes &f) {
        frames.push_back(f);
        if (!shell(f)) return std::nullopt;
        switch (f[6]) {
        case 0x20: length(f, 7); break;
        case 0x21:
            length(f, 14);
            if (f.size() < 14) break;
            if (f[7] != 0x0F || f[9] != 0x00) fault("level frame channel bytes");
            fade = f[8];
            for (int ch = 0; ch < 4; ++ch) {
                const int v = f[13 - ch];
                if (ch >= loops && v != 80) fault("unused channel " + std::to_string(ch + 1) + " not 80");
                if (v > 100) fault("level above 100");
                if (ch < loops) level[ch] = v;
            }
            break;
        case 0x22:
            length(f, 11);
            if (f.size() < 11) break;
            way_mask = f[7], way_action = f[8], way_dir = f[9], way_step = f[10];
            if (f[8] != 1 && f[8] != 2) fault("continuous action");
            if (f[9] > 1) fault("continuous direction");
            break;
        case 0x23:
            length(f, 12);
            if (f.size() < 12) break;
            settings_flags = f[7], upper = f[9], lower = f[10];
            if (f[8] != 100 || f[11] != 1) fault("settings constant bytes");
            break;
        default: fault("unknown command " + std::to_string(f[6])); return std::nullopt;
        }
        if (!answer) return std::nullopt;
        if (f[6] == 0x20) return reply(f, {uint8_t(level[3]), uint8_t(level[2]), uint8_t(level[1]), uint8_t(level[0])});
        return reply(f);
    }
};

class TwelveChannelDimmer : public DimmerBase {
public:
    explicit TwelveChannelDimmer(uint8_t loops, uint8_t version = 0x17)
        : DimmerBase(0x01, loops), version(version) {}
    const uint8_t version;
    bool answer_version = true;

    // A channel's light: its level under the global brightness.
    int effective(int ch) const { return level[ch] * global / 100; }

    std::optional<Bytes> on_frame(const Bytes &f) {
        frames.push_back(f);
        if (!shell(f, f.size() > 6 && f[6] == 0x21)) return std::nullopt;
        switch (f[6]) {
        case 0x20: length(f, 7); break;
        case 0x21:
            length(f, 22);
            if (f.size() < 22) break;
            if ((f[1] & 1) == 0) fault("level frame TYPE without bit 0");
            if (f[7] != 0xFF || f[8] != 0x0F) fault("level frame channel bytes");
            fade = f[9];
            for (int ch = 0; ch < 12; ++ch) {
                const int v = f[21 - ch];
                if (v > 100) fault("level above 100");
                level[ch] = v;
            }
            break;
        case 0x22:
            length(f, 12);
            if (f.size() < 12) break;
            way_mask = f[7] | f[8] << 8, way_action = f[9], way_dir = f[10], way_step = f[11];
            if (f[9] != 1 && f[9] != 2) fault("continuous action");
            if (f[10] > 1) fault("continuous direction");
            break;
        case 0x23:
            length(f, 11);
            if (f.size() < 11) break;
            settings_flags = f[7], upper = f[9], lower = f[10];
            if (f[7] & 0x80) global = f[8];
            if (f[8] > 100) fault("global brightness above 100");
            break;
        case 0x26:
            length(f, 7);
            if (!answer_version) return std::nullopt;
            if (answer) return reply(f, {version});
            return std::nullopt;
        default: fault("unknown command " + std::to_string(f[6])); return std::nullopt;
        }
        if (!answer) return std::nullopt;
        if (f[6] == 0x20) {
            Bytes levels;  // channels 12 down to 1, as the level frame orders them
            for (int ch = 11; ch >= 0; --ch) levels.push_back(static_cast<uint8_t>(level[ch]));
            return reply(f, levels);
        }
        return reply(f);
    }
};

// Dimmers on a line of a World, heard at the line's baud.
class DimmerLine : public board::Peer {
public:
    explicit DimmerLine(uint32_t baud) : baud_(baud) {}
    std::vector<FourChannelDimmer *> four;
    std::vector<TwelveChannelDimmer *> twelve;
    uint64_t reply_delay_ns = 3 * board::kMs;
    std::vector<Bytes> foreign;  // whole dimmer-type frames no dimmer here takes
    struct Heard {
        uint64_t t_end;
        Bytes frame;
    };
    std::vector<Heard> heard;  // every dimmer-type frame, when its last byte ended

    void on_unit_byte(board::World &w, int uart, const board::WireByte &b) override {
        uint8_t byte = 0;
        const uint64_t gap = 35ull * board::kSec / baud_;
        if (!partial_.empty() && b.t_start > last_end_ + gap) partial_.clear();
        last_end_ = b.t_end;
        if (!board::hear_at(b, baud_, byte)) {
            partial_.clear();
            return;
        }
        partial_.push_back(byte);
        // Another device type's frame: left to its own peer; the gap ends it.
        if (partial_.size() < 5 || partial_[2] != kDevType || partial_.size() < partial_[4]) return;
        const Bytes f = partial_;
        partial_.clear();
        heard.push_back({b.t_end, f});
        std::optional<Bytes> r;
        bool taken = false;
        for (FourChannelDimmer *d : four)
            if (d->addr == f[3]) r = d->on_frame(f), taken = true;
        for (TwelveChannelDimmer *d : twelve)
            if (d->addr == f[3]) r = d->on_frame(f), taken = true;
        if (!taken) foreign.push_back(f);
        if (r) w.send(uart, *r, baud_, b.t_end + reply_delay_ns);
    }

private:
    uint32_t baud_;
    Bytes partial_;
    uint64_t last_end_ = 0;
};

}  // namespace test_dimmer
