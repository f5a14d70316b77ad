// Test-side builder of logic-file images: frames back to back, the 24-byte
// header over them, and loading both into a flash image or a file as a
// download stores it. It writes every frame type the reader takes (the
// information block, device entries, scenes, the three virtual-card frames,
// the colour map, zones, global settings) and spoils files on request: a
// frame's Len, CRC, SN and FrameNum, raw bytes between frames, a frame
// nested inside another, and the header's flag, size and digest. Its CRC and
// MD5 are the tests' own (ref_checks.h), not the firmware's.
#pragma once
#include <stdint.h>
#include <string.h>

#include <array>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ref_checks.h"

namespace logic_test {

constexpr uint32_t kHeaderAddr = 0x90000;
constexpr uint32_t kDataAddr = 0x90200;
constexpr uint32_t kAreaEnd = 0x100000;  // exclusive
constexpr uint32_t kDataRoom = kAreaEnd - kDataAddr;
constexpr uint32_t kHeaderArea = kDataAddr - kHeaderAddr;  // header and its padding
constexpr uint32_t kFlag = 0xCC060001;
constexpr uint16_t kShellLen = 11;
constexpr uint16_t kFrameMax = 1536;

// Frame types.
constexpr uint8_t kInfoFrame = 1, kGlobalFrame = 2, kDeviceFrame = 3, kSceneFrame = 4, kVoiceMapFrame = 5,
                  kCheckMapFrame = 7, kVcConditionFrame = 8, kVcPortFrame = 9, kColourMapFrame = 10,
                  kVcPropertyFrame = 11, kZoneFrame = 12;

// Ports of a device entry.
constexpr uint8_t kHostPort = 0, kPollPort = 1, kActivePort = 2, kBusPort = 3;

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 16>;

inline void put_u16(Bytes &b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_u64(Bytes &b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
// A zero-padded text field; a text of the full width has no terminator.
inline void put_text(Bytes &b, size_t at, const std::string &s, size_t width) {
    for (size_t i = 0; i < width; ++i) b.at(at + i) = i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
}
inline void append(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }

inline Digest md5_of(const Bytes &b) { return ref::md5(b); }

// Information block of a type-1 frame.
struct Info {
    std::string author = "designer";
    std::array<uint8_t, 4> sw_version{2, 1, 0, 9};
    uint16_t year = 2024;
    uint8_t month = 5, day = 17, hour = 9, minute = 30, second = 45;
    std::string hotel_name = "Lakeside";
    uint32_t hotel_code = 0x00012345;
    std::string group = "North";
    std::string home_name = "Suite A";
    std::array<uint8_t, 3> version{3, 0, 7};
    int16_t timezone = 8;

    static constexpr size_t kAuthor = 0, kSwVersion = 32, kReleaseDate = 36, kHotelName = 43,
                            kHotelCode = 75, kGroup = 79, kHomeName = 111, kVersion = 143,
                            kBlockLen = 146, kTimeZone = 210, kPayloadLen = 212;

    Bytes payload() const {
        Bytes p(kPayloadLen, 0);
        put_text(p, kAuthor, author, 32);
        for (size_t i = 0; i < 4; ++i) p[kSwVersion + i] = sw_version[i];
        p[kReleaseDate] = static_cast<uint8_t>(year >> 8);  // big-endian year
        p[kReleaseDate + 1] = static_cast<uint8_t>(year);
        p[kReleaseDate + 2] = month;
        p[kReleaseDate + 3] = day;
        p[kReleaseDate + 4] = hour;
        p[kReleaseDate + 5] = minute;
        p[kReleaseDate + 6] = second;
        put_text(p, kHotelName, hotel_name, 32);
        put_u32(p, kHotelCode, hotel_code);
        put_text(p, kGroup, group, 32);
        put_text(p, kHomeName, home_name, 32);
        for (size_t i = 0; i < 3; ++i) p[kVersion + i] = version[i];
        put_u16(p, kTimeZone, static_cast<uint16_t>(timezone));
        return p;
    }
};

// Device entry of a type-3 frame: the 79-byte fixed part, then one 4-byte
// descriptor per input loop and one 32-byte alias per output loop.
struct Device {
    uint8_t type = 0;
    uint8_t addr = 0;
    uint8_t port = kHostPort;
    uint32_t baud = 9600;
    uint8_t version = 1;
    uint8_t retry = 0;
    uint16_t wait_ms = 100;
    std::array<uint8_t, 4> ip{};
    uint8_t parent_type = 0, parent_addr = 0, parent_port = 0;
    std::array<uint8_t, 5> lin{};
    std::array<uint8_t, 10> priproperty{};
    std::vector<std::array<uint8_t, 4>> inputs;
    std::vector<std::string> aliases;
    // Stored counts; unset means the sizes of the two tables.
    std::optional<uint16_t> input_num, output_num;

    static constexpr size_t kType = 0, kAddr = 1, kPort = 2, kBaud = 3, kVersion = 7, kRetry = 8, kWait = 9,
                            kIp = 11, kParent = 15, kLin = 18, kPriProperty = 23, kRemain = 33, kInputNum = 75,
                            kOutputNum = 77, kFixedLen = 79, kInputLen = 4, kAliasLen = 32;

    Device() = default;
    Device(uint8_t t, uint8_t a, uint8_t p, uint8_t v) : type(t), addr(a), port(p), version(v) {}

    Bytes payload() const {
        Bytes b(kFixedLen, 0);
        b[kType] = type;
        b[kAddr] = addr;
        b[kPort] = port;
        put_u32(b, kBaud, baud);
        b[kVersion] = version;
        b[kRetry] = retry;
        put_u16(b, kWait, wait_ms);
        for (size_t i = 0; i < 4; ++i) b[kIp + i] = ip[i];
        b[kParent] = parent_type;
        b[kParent + 1] = parent_addr;
        b[kParent + 2] = parent_port;
        for (size_t i = 0; i < 5; ++i) b[kLin + i] = lin[i];
        for (size_t i = 0; i < 10; ++i) b[kPriProperty + i] = priproperty[i];
        put_u16(b, kInputNum, input_num.value_or(static_cast<uint16_t>(inputs.size())));
        put_u16(b, kOutputNum, output_num.value_or(static_cast<uint16_t>(aliases.size())));
        for (const auto &in : inputs) b.insert(b.end(), in.begin(), in.end());
        for (const auto &name : aliases) {
            Bytes a(kAliasLen, 0);
            put_text(a, 0, name, kAliasLen);
            append(b, a);
        }
        return b;
    }
};

// Fields of the 64-bit condition word of a scene (bit 0 is bit 0 of its first byte).
namespace cond {
struct Field {
    int lo;
    int width;
};
constexpr Field DevActionOutFlag{0, 1}, RoomState{1, 3}, EleCtrlFlag{4, 1}, EleState{5, 3}, DndState{8, 3},
    CleanState{11, 3}, CallState{14, 3}, WashState{17, 3}, CheckOutState{20, 3}, WaitState{23, 3},
    SosState{26, 3}, RentState{29, 3}, LockState{32, 3}, LuggageState{35, 3}, StrongState{38, 3},
    DoorState{41, 3}, WarningState{44, 3}, BacklightState{47, 3}, SeasonState{50, 3}, TimeState{53, 3},
    NeightFlag{56, 1}, NeightState{57, 2};
inline uint64_t set(uint64_t word, Field f, unsigned value) {
    const uint64_t mask = ((uint64_t{1} << f.width) - 1) << f.lo;
    return (word & ~mask) | ((uint64_t{value} << f.lo) & mask);
}
inline unsigned get(uint64_t word, Field f) {
    return static_cast<unsigned>((word >> f.lo) & ((uint64_t{1} << f.width) - 1));
}
}  // namespace cond

// Output of a scene as the file carries it (8 bytes).
struct Output {
    uint8_t type = 0;
    uint8_t addr = 0;
    uint16_t loop = 0;  // 1-based; for type 0 the number of another scene
    uint8_t way = 1;    // control way
    uint8_t content = 0;
    uint8_t delay = 0;  // count, 0 = undelayed
    uint8_t unit = 0;   // 1 ms, 2 s, 3 min, 4 h
};

// The two devices most scenarios key: a panel on the active port (version
// 1, three tries) and a relay module there (version 3).
inline Device active_panel(uint8_t addr, uint16_t keys, uint16_t outputs) {
    Device p(6, addr, kActivePort, 1);
    p.retry = 3;
    p.input_num = keys;
    p.output_num = outputs;
    return p;
}
inline Device active_relays(uint8_t addr, uint16_t outputs) {
    Device h(1, addr, kActivePort, 3);
    h.output_num = outputs;
    return h;
}

// Scene of a type-4 frame: 116 bytes, then 8 per output.
struct Scene {
    uint8_t in_type = 0;
    uint8_t in_addr = 0;
    uint16_t event_no = 0;
    uint16_t in_loop = 0;  // 1-based, 0 none
    uint16_t in_event = 0;
    uint64_t cond = 0;
    uint8_t kind = 1;
    std::string name;
    uint16_t number = 0;
    std::vector<Output> outputs;
    std::optional<uint8_t> output_count;  // stored n; unset means outputs.size()
    uint8_t unread_fill = 0;              // bytes 16..47 and 83..114, which no one reads

    static constexpr size_t kInType = 0, kInAddr = 1, kEventNo = 2, kInLoop = 4, kInEvent = 6, kCond = 8,
                            kKind = 48, kName = 49, kNumber = 81, kCount = 115, kOutputs = 116, kOutputLen = 8;

    Bytes payload() const {
        Bytes b(kOutputs, 0);
        for (size_t i = 16; i < 48; ++i) b[i] = unread_fill;
        for (size_t i = 83; i < 115; ++i) b[i] = unread_fill;
        b[kInType] = in_type;
        b[kInAddr] = in_addr;
        put_u16(b, kEventNo, event_no);
        put_u16(b, kInLoop, in_loop);
        put_u16(b, kInEvent, in_event);
        put_u64(b, kCond, cond);
        b[kKind] = kind;
        put_text(b, kName, name, 32);
        put_u16(b, kNumber, number);
        b[kCount] = output_count.value_or(static_cast<uint8_t>(outputs.size()));
        for (const Output &o : outputs) {
            b.push_back(o.type);
            b.push_back(o.addr);
            b.push_back(static_cast<uint8_t>(o.loop));
            b.push_back(static_cast<uint8_t>(o.loop >> 8));
            b.push_back(o.way);
            b.push_back(o.content);
            b.push_back(o.delay);
            b.push_back(o.unit);
        }
        return b;
    }
};

// A scene run by a press of key (0-based) of the panel of in_type at
// in_addr, named "scene NUMBER".
inline Scene key_scene(uint8_t in_type, uint8_t in_addr, uint16_t number, uint16_t key, std::vector<Output> outs) {
    Scene s;
    s.in_type = in_type;
    s.in_addr = in_addr;
    s.in_loop = static_cast<uint16_t>(key + 1);
    s.in_event = 1;  // a press
    s.kind = 1;
    s.number = number;
    s.name = "scene " + std::to_string(number);
    s.outputs = std::move(outs);
    return s;
}

// Virtual-card port mapping (type 9), 11 bytes.
struct VcPort {
    uint8_t type = 2;  // 2 low-voltage inputs, 6 key panel, 10 card reader
    uint8_t addr = 0;
    uint16_t loop = 1;           // 1-based
    uint8_t release_thres = 0;   // byte 4
    uint8_t index = 1;           // virtual port 1..11
    uint8_t enable = 0;          // takes part in the window statistics
    uint16_t window = 0;         // window length
    uint8_t window_unit = 1;     // 1 s, 2 min, 3 h
    uint8_t trigger_thres = 0;   // byte 10

    Bytes payload() const {
        Bytes b(11, 0);
        b[0] = type;
        b[1] = addr;
        put_u16(b, 2, loop);
        b[4] = release_thres;
        b[5] = index;
        b[6] = enable;
        put_u16(b, 7, window);
        b[9] = window_unit;
        b[10] = trigger_thres;
        return b;
    }
};

// Virtual-card condition (type 8): the 20 configured bytes, then extra.
struct VcCondition {
    uint8_t exist = 1;  // 1 to someone, 2 to no one, 3 brief leave, 4 long leave
    uint8_t group = 1;
    uint8_t subset = 1;
    uint16_t time = 0;
    uint8_t unit = 1;
    std::array<uint8_t, 11> ports{};
    uint16_t timeout = 0;
    uint8_t timeout_unit = 1;
    Bytes extra;  // bytes past the 20 the tool sends

    Bytes payload() const {
        Bytes b(20, 0);
        b[0] = exist;
        b[1] = group;
        b[2] = subset;
        put_u16(b, 3, time);
        b[5] = unit;
        for (size_t i = 0; i < 11; ++i) b[6 + i] = ports[i];
        put_u16(b, 17, timeout);
        b[19] = timeout_unit;
        append(b, extra);
        return b;
    }
};

// Virtual-card properties (type 11): 8 bytes, then extra.
struct VcProperty {
    uint8_t window_enable = 0;
    uint16_t window_time = 0;
    uint8_t window_unit = 1;  // 1 s, 2 min, 3 h
    uint8_t key_enable = 0;
    uint16_t last_timeout = 0;
    uint8_t last_unit = 1;
    Bytes extra;

    Bytes payload() const {
        Bytes b(8, 0);
        b[0] = window_enable;
        put_u16(b, 1, window_time);
        b[3] = window_unit;
        b[4] = key_enable;
        put_u16(b, 5, last_timeout);
        b[7] = last_unit;
        append(b, extra);
        return b;
    }
};

// Colour-temperature map (type 10): the device's address, N, then 16 bytes
// per virtual loop: the map type and five channels {type, addr, loop}.
struct ColourChannel {
    uint8_t type = 0, addr = 0, loop = 0;  // loop 1-based
};
struct ColourLoop {
    uint8_t map_type = 1;
    std::array<ColourChannel, 5> channels{};
};
struct ColourMap {
    uint8_t addr = 0;
    std::vector<ColourLoop> loops;
    std::optional<uint8_t> count;  // stored N; unset means loops.size()

    Bytes payload() const {
        Bytes b{addr, count.value_or(static_cast<uint8_t>(loops.size()))};
        for (const ColourLoop &l : loops) {
            b.push_back(l.map_type);
            for (const ColourChannel &c : l.channels) {
                b.push_back(c.type);
                b.push_back(c.addr);
                b.push_back(c.loop);
            }
        }
        return b;
    }
};

// Lighting zone (type 12): the zone's address, N, then 4 bytes per entry.
struct ZoneEntry {
    uint8_t type = 0, addr = 0, loop_a = 0, loop_b = 0;  // the loop is loop_a | loop_b
};
struct Zone {
    uint8_t addr = 0;
    std::vector<ZoneEntry> entries;
    std::optional<uint8_t> count;

    Bytes payload() const {
        Bytes b{addr, count.value_or(static_cast<uint8_t>(entries.size()))};
        for (const ZoneEntry &e : entries) b.insert(b.end(), {e.type, e.addr, e.loop_a, e.loop_b});
        return b;
    }
};

struct Frame {
    uint8_t type = 0;
    Bytes payload;
    // Spoilers; unset means the right value.
    std::optional<uint16_t> len;        // stored Len (the bytes written stay 11 + payload)
    std::optional<uint16_t> sn;
    std::optional<uint16_t> frame_num;
    bool bad_crc = false;

    size_t size() const { return kShellLen + payload.size(); }

    // Fills the shell; the CRC is computed last, over the frame as stored
    // with its own two bytes zero.
    Bytes encode(uint16_t default_sn, uint16_t default_num) const {
        Bytes b(size(), 0);
        b[0] = 0xCC;
        b[1] = 0xC0;
        put_u16(b, 2, len.value_or(static_cast<uint16_t>(b.size())));
        put_u16(b, 6, sn.value_or(default_sn));
        put_u16(b, 8, frame_num.value_or(default_num));
        b[10] = type;
        if (!payload.empty()) memcpy(b.data() + kShellLen, payload.data(), payload.size());
        uint16_t crc = ref::crc16_modbus(b);
        if (bad_crc) crc ^= 0x5A5A;
        put_u16(b, 4, crc);
        return b;
    }
};

class LogicFileBuilder {
public:
    // Appends a frame; the reference stays valid for spoiling it.
    Frame &frame(uint8_t type, Bytes payload) {
        Item it;
        it.kind = Kind::Frame;
        it.frame.type = type;
        it.frame.payload = std::move(payload);
        items_.push_back(std::move(it));
        return items_.back().frame;
    }
    Frame &info(const Info &i = Info{}) { return frame(kInfoFrame, i.payload()); }
    Frame &global(Bytes payload = {}) { return frame(kGlobalFrame, std::move(payload)); }
    Frame &device(Bytes entry) { return frame(kDeviceFrame, std::move(entry)); }
    Frame &device(const Device &d) { return frame(kDeviceFrame, d.payload()); }
    Frame &scene(Bytes payload) { return frame(kSceneFrame, std::move(payload)); }
    Frame &scene(const Scene &s) { return frame(kSceneFrame, s.payload()); }
    Frame &vc_condition(const VcCondition &c) { return frame(kVcConditionFrame, c.payload()); }
    Frame &vc_port(const VcPort &p) { return frame(kVcPortFrame, p.payload()); }
    Frame &vc_property(const VcProperty &p) { return frame(kVcPropertyFrame, p.payload()); }
    Frame &colour_map(const ColourMap &m) { return frame(kColourMapFrame, m.payload()); }
    Frame &zone(const Zone &z) { return frame(kZoneFrame, z.payload()); }

    // Bytes that belong to no frame.
    LogicFileBuilder &raw(Bytes bytes) {
        Item it;
        it.kind = Kind::Raw;
        it.raw = std::move(bytes);
        items_.push_back(std::move(it));
        return *this;
    }
    // A frame of outer_type whose payload is `before`, the whole inner frame
    // and `after`; the outer CRC is spoiled unless outer_good, so that a
    // reader that resynchronises finds the inner one. The inner frame counts
    // as the file's frame (SN, FrameNum, frame_addr); the reference is to it.
    Frame &nested(uint8_t outer_type, uint8_t type, Bytes payload, Bytes before = Bytes(4, 0x11),
                  Bytes after = Bytes(4, 0x22), bool outer_good = false) {
        Item it;
        it.kind = Kind::Nest;
        it.frame.type = type;
        it.frame.payload = std::move(payload);
        it.outer_type = outer_type;
        it.raw = std::move(before);
        it.after = std::move(after);
        it.outer_good = outer_good;
        items_.push_back(std::move(it));
        return items_.back().frame;
    }
    LogicFileBuilder &first_sn(uint16_t sn) {
        first_sn_ = sn;
        return *this;
    }

    // Header spoilers.
    LogicFileBuilder &flag(uint32_t f) {
        flag_ = f;
        return *this;
    }
    LogicFileBuilder &size(uint32_t s) {
        size_ = s;
        return *this;
    }
    LogicFileBuilder &md5(const Digest &d) {
        md5_ = d;
        return *this;
    }
    // The right digest with one bit flipped.
    LogicFileBuilder &spoil_md5() {
        Digest d = md5_of(data());
        d[5] ^= 0x10;
        return md5(d);
    }

    size_t frame_count() const { return items_.size() - raw_count(); }

    Bytes data() const {
        Bytes out;
        const uint16_t num = static_cast<uint16_t>(frame_count());
        uint16_t sn = first_sn_;
        for (const auto &it : items_) {
            switch (it.kind) {
            case Kind::Raw: append(out, it.raw); break;
            case Kind::Frame: append(out, it.frame.encode(sn++, num)); break;
            case Kind::Nest: {
                Frame outer;
                outer.type = it.outer_type;
                outer.payload = it.raw;
                append(outer.payload, it.frame.encode(sn, num));
                append(outer.payload, it.after);
                outer.bad_crc = !it.outer_good;
                append(out, outer.encode(sn++, num));
                break;
            }
            }
        }
        return out;
    }
    Digest md5() const { return md5_of(data()); }

    // Flash address of the index-th frame (0-based, raw items not counted;
    // for a nested one the inner frame's).
    uint32_t frame_addr(size_t index) const {
        uint32_t at = kDataAddr;
        for (const auto &it : items_) {
            if (it.kind != Kind::Raw && index-- == 0)
                return it.kind == Kind::Nest ? at + kShellLen + static_cast<uint32_t>(it.raw.size()) : at;
            at += static_cast<uint32_t>(item_size(it));
        }
        throw std::out_of_range("no such frame");
    }

    std::array<uint8_t, 24> header() const {
        const Bytes d = data();
        Bytes h(24, 0);
        put_u32(h, 0, flag_);
        put_u32(h, 4, size_.value_or(static_cast<uint32_t>(d.size())));
        const Digest m = md5_.value_or(md5_of(d));
        memcpy(h.data() + 8, m.data(), 16);
        std::array<uint8_t, 24> out{};
        memcpy(out.data(), h.data(), 24);
        return out;
    }

    // The file as a download stores it: the header area (the 24 header
    // bytes, erased padding to 0x200), then the frames.
    Bytes file_image() const {
        const Bytes d = data();
        if (d.size() > kDataRoom) throw std::length_error("logic file too large");
        Bytes out(kHeaderArea, 0xFF);
        const auto h = header();
        memcpy(out.data(), h.data(), h.size());
        append(out, d);
        return out;
    }

    // The logic area erased, the header at 0x90000 (the rest of its sector
    // left erased), the frames from 0x90200.
    void load_into(uint8_t *flash) const {
        const Bytes img = file_image();
        memset(flash + kHeaderAddr, 0xFF, kAreaEnd - kHeaderAddr);
        memcpy(flash + kHeaderAddr, img.data(), img.size());
    }

private:
    enum class Kind { Frame, Raw, Nest };
    struct Item {
        Kind kind = Kind::Frame;
        Frame frame;      // Frame, and the inner frame of Nest
        Bytes raw;        // Raw, and the bytes before the inner frame of Nest
        Bytes after;      // Nest
        uint8_t outer_type = 0;
        bool outer_good = false;
    };
    static size_t item_size(const Item &it) {
        switch (it.kind) {
        case Kind::Raw: return it.raw.size();
        case Kind::Frame: return it.frame.size();
        case Kind::Nest: return kShellLen + it.raw.size() + it.frame.size() + it.after.size();
        }
        return 0;
    }
    size_t raw_count() const {
        size_t n = 0;
        for (const auto &it : items_) n += it.kind == Kind::Raw;
        return n;
    }

    std::deque<Item> items_;
    uint16_t first_sn_ = 1;
    uint32_t flag_ = kFlag;
    std::optional<uint32_t> size_;
    std::optional<Digest> md5_;
};

}  // namespace logic_test
