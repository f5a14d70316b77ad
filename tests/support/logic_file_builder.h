// Test-side builder of logic-file images: frames back to back, the 24-byte
// header over them, and loading both into a flash image. Frames can be
// spoiled one by one (Len, CRC, SN, FrameNum) and raw bytes put between them.
#pragma once
#include <stdint.h>
#include <string.h>

#include <array>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Drive/CHECK/check.h"
#include "Drive/MD5/md5.h"

namespace logic_test {

constexpr uint32_t kHeaderAddr = 0x90000;
constexpr uint32_t kDataAddr = 0x90200;
constexpr uint32_t kAreaEnd = 0x100000;  // exclusive
constexpr uint32_t kFlag = 0xCC060001;
constexpr uint16_t kShellLen = 11;

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 16>;

inline void put_u16(Bytes &b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
// A zero-padded text field; a text of the full width has no terminator.
inline void put_text(Bytes &b, size_t at, const std::string &s, size_t width) {
    for (size_t i = 0; i < width; ++i) b.at(at + i) = i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
}

inline Digest md5_of(const Bytes &b) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, b.data(), static_cast<uint32_t>(b.size()));
    Digest d{};
    MD5Final(&ctx, d.data());
    return d;
}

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

struct Frame {
    uint8_t type = 0;
    Bytes payload;
    // Spoilers; unset means the right value.
    std::optional<uint16_t> len;        // stored Len (the bytes written stay 11 + payload)
    std::optional<uint16_t> sn;
    std::optional<uint16_t> frame_num;
    bool bad_crc = false;

    // Fills the shell; the CRC is computed last, over the frame as stored.
    Bytes encode(uint16_t default_sn, uint16_t default_num) const {
        Bytes b(kShellLen + payload.size(), 0);
        b[0] = 0xCC;
        b[1] = 0xC0;
        put_u16(b, 2, len.value_or(static_cast<uint16_t>(b.size())));
        put_u16(b, 6, sn.value_or(default_sn));
        put_u16(b, 8, frame_num.value_or(default_num));
        b[10] = type;
        if (!payload.empty()) memcpy(b.data() + kShellLen, payload.data(), payload.size());
        uint16_t crc = NetCRC16_Data(b.data(), static_cast<uint16_t>(b.size()), 4);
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
        it.is_frame = true;
        it.frame.type = type;
        it.frame.payload = std::move(payload);
        items_.push_back(std::move(it));
        return items_.back().frame;
    }
    Frame &info(const Info &i = Info{}) { return frame(1, i.payload()); }
    Frame &device(Bytes entry) { return frame(3, std::move(entry)); }
    Frame &scene(Bytes payload) { return frame(4, std::move(payload)); }
    // Bytes that belong to no frame.
    LogicFileBuilder &raw(Bytes bytes) {
        Item it;
        it.raw = std::move(bytes);
        items_.push_back(std::move(it));
        return *this;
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

    size_t frame_count() const {
        size_t n = 0;
        for (const auto &it : items_) n += it.is_frame;
        return n;
    }

    Bytes data() const {
        Bytes out;
        const uint16_t num = static_cast<uint16_t>(frame_count());
        uint16_t sn = first_sn_;
        for (const auto &it : items_) {
            const Bytes b = it.is_frame ? it.frame.encode(sn++, num) : it.raw;
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
    Digest md5() const { return md5_of(data()); }

    // Flash address of the index-th frame (0-based, raw items not counted).
    uint32_t frame_addr(size_t index) const {
        uint32_t at = kDataAddr;
        for (const auto &it : items_) {
            if (it.is_frame) {
                if (index == 0) return at;
                --index;
                at += static_cast<uint32_t>(kShellLen + it.frame.payload.size());
            } else {
                at += static_cast<uint32_t>(it.raw.size());
            }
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

    // The logic area erased, the header at 0x90000 (the rest of its sector
    // left erased), the frames from 0x90200.
    void load_into(uint8_t *flash) const {
        const Bytes d = data();
        if (d.size() > kAreaEnd - kDataAddr) throw std::length_error("logic file too large");
        memset(flash + kHeaderAddr, 0xFF, kAreaEnd - kHeaderAddr);
        const auto h = header();
        memcpy(flash + kHeaderAddr, h.data(), h.size());
        if (!d.empty()) memcpy(flash + kDataAddr, d.data(), d.size());
    }

private:
    struct Item {
        bool is_frame = false;
        Frame frame;
        Bytes raw;
    };
    std::deque<Item> items_;
    uint16_t first_sn_ = 1;
    uint32_t flag_ = kFlag;
    std::optional<uint32_t> size_;
    std::optional<Digest> md5_;
};

}  // namespace logic_test
