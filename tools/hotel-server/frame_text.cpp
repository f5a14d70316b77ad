/*
 * Turns one frame into a line of text. frame_text checks the envelope, copies the payload out and
 * hands it to from_unit or to_unit, chosen by direction because the same command number can mean
 * different things each way. These walk the payload with one Reader, whose position and bad flag
 * tell afterwards whether the layout fitted. The fields are printed only if the payload was
 * consumed exactly; otherwise its bytes are. Fields must therefore be read or skipped in wire
 * order, down to the last byte.
 */
#include "tools/hotel-server/frame_text.h"

#include <stdarg.h>
#include <stdio.h>

#include "tests/support/hotel_frame.h"

namespace hotel {
namespace {

using Bytes = std::vector<uint8_t>;

// The payload of a frame, read with bounds: a field past the end makes the
// reader bad, and the caller then shows the bytes instead.
struct Reader {
    // A reference, not a copy: the payload must outlive the Reader.
    const Bytes &p;
    size_t at = 0;
    bool bad = false;

    // bad is never cleared: after one field past the end, later reads give 0 or an empty string
    // and at stays put. Decoders can thus read a whole layout without testing each field, and
    // done() reports the failure once.
    bool has(size_t n) {
        if (at + n > p.size()) bad = true;
        return !bad;
    }
    uint8_t u8() { return has(1) ? p[at++] : 0; }
    uint16_t u16() {
        if (!has(2)) return 0;
        const uint16_t v = static_cast<uint16_t>(p[at] | p[at + 1] << 8);
        at += 2;
        return v;
    }
    uint32_t u32() {
        if (!has(4)) return 0;
        // Lowest byte first: 78 56 34 12 gives 0x12345678. The top byte is widened before its
        // shift, since a value of 0x80 or more would not fit a signed int.
        const uint32_t v = p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
        at += 4;
        return v;
    }
    void skip(size_t n) {
        if (has(n)) at += n;
    }
    std::string ip() {
        if (!has(4)) return "";
        char s[20];
        snprintf(s, sizeof s, "%u.%u.%u.%u", p[at], p[at + 1], p[at + 2], p[at + 3]);
        at += 4;
        return s;
    }
    std::string mac() {
        if (!has(6)) return "";
        char s[20];
        snprintf(s, sizeof s, "%02X:%02X:%02X:%02X:%02X:%02X", p[at], p[at + 1], p[at + 2], p[at + 3], p[at + 4],
                 p[at + 5]);
        at += 6;
        return s;
    }
    // A text field of n bytes, up to its first zero, quoted; well-formed
    // UTF-8 (the notes may be Chinese) passes as it is, any other byte
    // outside printable ASCII as \xNN.
    std::string text(size_t n) {
        if (!has(n)) return "";
        size_t end = 0, erased = 0;
        while (erased < n && p[at + erased] == 0xFF) ++erased;
        // Only a field of nothing but 0xFF counts as erased; a 0xFF among other bytes, before the
        // first zero, is shown as \xFF.
        if (n > 0 && erased == n) {
            at += n;
            return "(erased)";
        }
        while (end < n && p[at + end] != 0) ++end;
        std::string s = "\"";
        for (size_t i = 0; i < end;) {
            const uint8_t c = p[at + i];
            // The lead byte gives the length: E4 B8 AD is taken as three bytes and copied through.
            // 0x80..0xC1 and 0xF5 up cannot begin a character, and utf8 stays false for them
            // whatever len says.
            const size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
            // The test against end keeps the look-ahead inside the text, so a character cut off by
            // the field's end, such as E4 B8, comes out as \xE4\xB8.
            bool utf8 = c >= 0xC2 && c < 0xF5 && i + len <= end;
            for (size_t k = 1; utf8 && k < len; ++k) utf8 = (p[at + i + k] & 0xC0) == 0x80;
            if (utf8) {
                s.append(reinterpret_cast<const char *>(&p[at + i]), len);
                i += len;
                continue;
            }
            // Quote and backslash are escaped too, so neither can be mistaken for the closing
            // quote or the start of an escape.
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
                char e[8];
                snprintf(e, sizeof e, "\\x%02X", c);
                s += e;
            } else {
                s += static_cast<char>(c);
            }
            ++i;
        }
        at += n;
        return s + "\"";
    }
    // Bytes left over count as a mismatch just as a short payload does.
    bool done() const { return !bad && at == p.size(); }
};

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    // Longer output is cut to 255 characters. Text fields are appended with + and do not pass
    // through here: 96 bytes can grow to 384 as \xNN escapes.
    char buf[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

std::string hex(const Bytes &p) {
    std::string s;
    for (uint8_t b : p) s += fmt(" %02X", b);
    return s.empty() ? "" : s.substr(1);
}

const char *rent_name(uint32_t code) {
    switch (code) {
    case 2: return "rented";
    case 4: return "waiting";
    case 8: return "checked out";
    case 16: return "vacant";
    default: return "no rent code";
    }
}

const char *reset_name(uint8_t reason) {
    switch (reason) {
    case 1: return "software reset";
    case 2: return "power-on";
    case 3: return "reset pin";
    case 4: return "wake from power-down";
    case 5: case 6: return "watchdog";
    case 7: return "unknown";
    default: return "no reason";
    }
}

const char *device_name(uint8_t type) {
    switch (type) {
    case 0: return "scene";
    case 1: return "relay";
    case 4: return "services";
    case 5: return "curtain";
    case 6: return "panel";
    case 7: return "thermostat";
    case 10: return "card";
    case 24: return "dimmer";
    case 46: return "virtual card";
    case 48: case 52: return "colour";
    case 54: return "energy";
    case 56: return "brightness";
    case 59: return "zone";
    default: return "device";
    }
}

// The caller must give each entry at least six bytes: type, address, then loop at 2 and state at
// 4.
std::string entries(const std::vector<std::vector<uint8_t>> &list) {
    std::string s;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::vector<uint8_t> &e = list[i];
        s += fmt(" %s(%u)/%u loop %u state 0x%04X", device_name(e[0]), e[0], e[1], le16(e, 2), le16(e, 4));
        if (i + 1 < list.size()) s += ",";
    }
    return s;
}

// What a decoder made of a frame. name is a literal, or null for a command it does not know.
struct Named {
    const char *name;
    std::string fields;  // empty: no payload, or one shown as bytes
    // False when the payload is to be shown as bytes anyway, with no remark about a mismatch.
    bool decoded = true;
};

// The unit's frames.
Named from_unit(uint8_t cmd, size_t len, Reader &r) {
    // len is the size of the whole frame, 17 more than the payload: 15 bytes before it and the CRC
    // after it.
    switch (cmd) {
    case 0x01:
        // Registration and search reply share this command and are told apart by size alone. 104
        // leaves 87 payload bytes, which is what the reads below add up to.
        if (len == 104) {
            r.skip(4);
            std::string s = "mask " + r.ip();
            s += " gateway " + r.ip();
            s += fmt(" port %u", r.u16());
            s += " mac " + r.mac();
            s += " version " + r.text(20);
            // Read into locals first: as arguments of one call the reads could run in any order
            // and swap the numbers.
            const uint8_t v0 = r.u8(), v1 = r.u8(), v2 = r.u8();
            s += fmt(" config %u.%u.%u", v0, v1, v2);
            s += " dns " + r.ip();
            s += " room-type " + r.text(16);
            s += " room-note " + r.text(16);
            s += fmt(" house-type %u", r.u32());
            s += fmt(" room-number %u", r.u32());
            return {"registration", s};
        }
        if (len == 60) {
            std::string s = "server " + r.ip();
            s += " mask " + r.ip();
            s += " gateway " + r.ip();
            s += fmt(" port %u", r.u16());
            s += " mac " + r.mac();
            s += " version " + r.text(20);
            const uint8_t v0 = r.u8(), v1 = r.u8(), v2 = r.u8();
            return {"search reply", s + fmt(" config %u.%u.%u", v0, v1, v2)};
        }
        return {"registration", "", false};
    case 0x02: {
        std::string s = "mac " + r.mac();
        r.skip(6);
        return {"heartbeat", s};
    }
    case 0x08: return {"time query", ""};
    case 0x0A:
        if (len == 38) {
            const uint8_t st = r.u8();
            return {"firmware download status", fmt("status %u version ", st) + r.text(20)};
        }
        if (len == 18) return {"logic-file download status", fmt("status %u", r.u8())};
        return {"download status", "", false};
    case 0x0C: return {"set rent acknowledged", ""};
    case 0x0F: return {"device control acknowledged", ""};
    case 0x30: {
        const uint8_t n = r.u8();
        std::string s = fmt("%u:", n);
        // A count larger than the payload can hold stops at the first failed read instead of
        // running on through empty rounds.
        for (unsigned i = 0; i < n && !r.bad; ++i) {
            const uint32_t off = r.u32(), v = r.u32();
            s += fmt(" 0x%X=0x%08X", off, v);
        }
        // A reply to more offsets than it answers is padded with zeros.
        while (!r.bad && r.at < r.p.size() && r.p[r.at] == 0) ++r.at;
        return {"register read reply", s};
    }
    case 0x31: {
        const uint8_t res = r.u8();
        return {"register write reply", fmt("result %u (%s)", res, res == 1 ? "all written" : "something failed")};
    }
    case 0x32: return {"rent query", ""};
    case 0x33: {
        std::string s = "launcher " + r.text(20);
        const uint8_t reason = r.u8();
        return {"restart reason", s + fmt(" reason %u (%s)", reason, reset_name(reason))};
    }
    case 0x34: {
        r.u8();
        const uint8_t pc = r.u8();
        // Two bits each: 0x06 is power 2, card 1. The higher bits are not shown.
        std::string s = fmt("power %u card %u", pc & 3, (pc >> 2) & 3);
        s += fmt(" card-type %u", r.u8());
        s += fmt(" vcard-event %u", r.u8());
        // The low half comes first on the wire and is printed last, so that both read as one
        // 64-bit number: 1 then 2 gives 0x0000000200000001.
        const uint32_t lo = r.u32(), hi = r.u32();
        s += fmt(" services 0x%08X%08X", hi, lo);
        const uint8_t rent = r.u8();
        s += fmt(" rent %u", rent);
        s += fmt(" energy %u", r.u8());
        s += fmt(" brightness %u", r.u8());
        r.skip(3);
        const uint8_t n = r.u8();
        s += fmt(" thermostats %u", n);
        // Eight bytes for each thermostat after 19 fixed ones, so a report with two has a payload
        // of 35.
        for (unsigned i = 0; i < n && !r.bad; ++i) {
            r.u8();
            const uint8_t addr = r.u8();
            r.skip(3);
            const uint16_t st = r.u16();
            const uint8_t indoor = r.u8();
            s += fmt(" [%u: status 0x%04X indoor %u]", addr, st, indoor);
        }
        return {"periodic report", s};
    }
    case 0x35: {
        const uint8_t power = r.u8(), card = r.u8(), type = r.u8(), ev = r.u8();
        return {"power change", fmt("power %u card %u card-type %u vcard-event %u", power, card, type, ev)};
    }
    case 0x36: {
        const DevState d = dev_state(r.p);
        if (!d.ok) return {"device state", "", false};
        // dev_state took the payload without the Reader, so the position is moved to the end by
        // hand; otherwise done() would be false and the fields dropped for bytes.
        r.at = r.p.size();
        return {"device state", fmt("states %zu:", d.entries.size()) + entries(d.entries) +
                                    fmt("; faults %zu:", d.faults.size()) + entries(d.faults)};
    }
    case 0x68: {
        const uint8_t st = r.u8();
        std::string s = fmt("status %u version ", st) + r.text(20);
        return {"cloud download status", s + fmt(" file-type %u", r.u8())};
    }
    case 0x71: return {"passthrough data", "", false};
    case 0xB1: {
        // 466 leaves 449 payload bytes, the exact sum of the reads and skips below. A field added,
        // dropped or resized here must keep that sum, or these frames fall back to bytes.
        if (len != 466) return {"unit information", "", false};
        std::string s = fmt("net-enable %u", r.u8());
        s += " model " + r.text(8);
        r.skip(8);
        s += " ip " + r.ip();
        s += " server " + r.ip();
        s += " mask " + r.ip();
        s += " gateway " + r.ip();
        s += fmt(" port %u", r.u16());
        r.skip(2);
        s += " dns " + r.ip();
        s += " version " + r.text(18);
        r.skip(2);
        const uint8_t y = r.u8(), mo = r.u8(), d = r.u8(), h = r.u8(), mi = r.u8(), se = r.u8();
        // The year is one byte counted from 2000: 25 prints as 2025.
        s += fmt(" clock 20%02u-%02u-%02u %02u:%02u:%02u", y, mo, d, h, mi, se);
        s += " launcher " + r.text(20);
        s += " mac " + r.mac();
        s += fmt(" project %u", r.u32());
        s += fmt(" room-number %u", r.u32());
        s += fmt(" house-type %u", r.u32());
        s += fmt(" config-version %u", r.u32());
        const uint32_t rent = r.u32();
        s += fmt(" rent %u (%s)", rent, rent_name(rent));
        s += fmt(" season %u", r.u32());
        r.skip(12);
        s += " room-note " + r.text(16);
        s += " room-type " + r.text(16);
        s += " note " + r.text(96);
        s += " model-revision " + r.text(64);
        s += " board-revision " + r.text(64);
        s += " project-name " + r.text(32);
        s += " room-alias " + r.text(32);
        return {"unit information", s};
    }
    case 0xB3: return {"install result", "", false};
    case 0xB4: return {"restart reply", "", false};
    case 0xB6: return {"download progress", "", false};
    case 0xD1: return {"PC test: device states", "", false};
    case 0xD3: return {"PC test: device test", "", false};
    case 0xDB: return {"day hours reply", fmt("result %u", r.u8())};
    default: return {nullptr, "", false};
    }
}

// What the server or a PC tool sends.
Named to_unit(uint8_t cmd, size_t len, Reader &r) {
    switch (cmd) {
    case 0x01:
        // An empty payload is the reply; 28 leaves the 11 bytes of a search. Other sizes are shown
        // as bytes.
        if (len == 17) return {"registration reply", ""};
        if (len == 28) {
            r.skip(4);
            const uint8_t flag = r.u8();
            std::string s = fmt("flag %u report-to ", flag) + r.ip();
            return {"search", s + fmt(":%u", r.u16())};
        }
        return {"search", "", false};
    case 0x02: return {"heartbeat reply", ""};
    case 0x08: {
        const uint16_t y = r.u16();
        // The weekday sits between the day and the hour on the wire but is printed last.
        const uint8_t mo = r.u8(), d = r.u8(), wd = r.u8(), h = r.u8(), mi = r.u8(), se = r.u8();
        std::string s = fmt("%04u-%02u-%02u %02u:%02u:%02u weekday %u", y, mo, d, h, mi, se, wd);
        // Without the two day hours the frame has 25 bytes, with them 27. At 26 the extra byte
        // stays unread and makes the payload a mismatch.
        if (len >= 27) {
            const uint8_t start = r.u8(), end = r.u8();
            s += fmt(" day %u..%u", start, end);
        }
        return {"time answer", s};
    }
    case 0x0A: return {"firmware download", "", false};
    case 0x0C: {
        const uint8_t code = r.u8(), loops = r.u8();
        return {"set rent", fmt("code %u (%s) service-loops %s", code, rent_name(code), loops == 1 ? "yes" : "no")};
    }
    case 0x0F: {
        const uint8_t n = r.u8();
        std::string s = fmt("%u:", n);
        // Runs to the end of the payload, six bytes an entry; the count n is only printed. Each
        // round either advances or turns the reader bad, so the loop ends.
        for (size_t i = 0; !r.bad && r.at < r.p.size(); ++i) {
            const uint8_t type = r.u8(), addr = r.u8();
            const uint16_t loop = r.u16(), word = r.u16();
            // For type 0 the loop field is printed as the scene's number. In both forms the word
            // holds the way in its low byte and the content in its high one: 0x6401 is way 1,
            // content 100.
            if (type == 0)
                s += fmt(" scene %u (address %u) way %u content %u", loop, addr, word & 0xFF, word >> 8);
            else
                s += fmt(" %s(%u)/%u loop %u way %u content %u", device_name(type), type, addr, loop, word & 0xFF,
                         word >> 8);
            if (r.at < r.p.size()) s += ",";
        }
        return {"device control", s};
    }
    case 0x13: return {"air-conditioner settings", "", false};
    case 0x30: {
        const uint8_t n = r.u8();
        std::string s = fmt("%u:", n);
        for (unsigned i = 0; i < n && !r.bad; ++i) s += fmt(" 0x%X", r.u32());
        return {"register read", s};
    }
    case 0x31: {
        const uint8_t n = r.u8();
        std::string s = fmt("%u:", n);
        for (unsigned i = 0; i < n && !r.bad; ++i) {
            const uint32_t off = r.u32(), v = r.u32();
            s += fmt(" 0x%X=0x%X", off, v);
        }
        return {"register write", s};
    }
    case 0x32: {
        const uint8_t code = r.u8();
        return {"rent answer", fmt("code %u (%s)", code, rent_name(code))};
    }
    case 0x33: return {"restart reason acknowledged", ""};
    case 0x34: return {"periodic report acknowledged", ""};
    case 0x35: return {"power change acknowledged", ""};
    case 0x36: return {"device state acknowledged", ""};
    case 0x68: return {"cloud download", "", false};
    case 0x70: return {"passthrough", "", false};
    case 0xA2: return {"logic-file download", "", false};
    case 0xB1: {
        const uint8_t flag = r.u8();
        return {"unit information request", flag == 1 ? "search (resets the link)" : "plain"};
    }
    case 0xB2: return {"firmware download, two-step", "", false};
    case 0xB3: return {"verify and install", "", false};
    case 0xB4: return {"restart after install", "", false};
    case 0xB5: return {"logic-file download, two-step", "", false};
    case 0xD1: return {"PC test: device states", "", false};
    case 0xD3: return {"PC test: device test", "", false};
    case 0xD9: return {"log-upload server", "", false};
    case 0xDA: return {"log-upload read settings", "", false};
    case 0xDB: {
        const uint8_t start = r.u8(), end = r.u8();
        return {"day hours", fmt("day %u..%u", start, end)};
    }
    default: return {nullptr, "", false};
    }
}

}  // namespace

std::string frame_text(const std::vector<uint8_t> &f, bool from) {
    // The size test comes first: it makes the fixed indexes valid and keeps the payload range
    // below from running backwards. At exactly 17 bytes the payload is empty.
    if (f.size() < 17 || f[0] != 0xAA || f[1] != 0x55 || f[4] != 'D' || f[5] != '3' || f[6] != 'O' || f[7] != 'V')
        return "not a frame: " + hex(f);
    // A frame with a wrong length field or CRC is still named, saying so.
    const size_t field = le16(f, 2);
    std::string head;
    if (field != f.size()) head += fmt("length field %zu for %zu bytes, ", field, f.size());
    // The CRC covers everything before its own two bytes, the last in the frame.
    if (crc16(f.data(), f.size() - 2) != le16(f, f.size() - 2)) head += "bad CRC, ";
    const uint8_t cmd = f[8];
    const Bytes payload(f.begin() + 15, f.end() - 2);
    Reader r{payload};
    // The decoders get the real size, not the length field, so a frame with a wrong field is still
    // decoded by what arrived.
    const Named n = from ? from_unit(cmd, f.size(), r) : to_unit(cmd, f.size(), r);
    std::string s = head + fmt("0x%02X %s no %04X len %zu", cmd, n.name ? n.name : "unknown command",
                               static_cast<unsigned>(le16(f, 9)), f.size());
    // Both are needed: decoded says the layout is known, done() that it fitted to the last byte.
    if (n.decoded && r.done()) return n.fields.empty() ? s : s + ": " + n.fields;
    if (payload.empty()) return s;
    if (n.decoded) s += " (payload does not match its command)";
    return s + ": " + hex(payload);
}

}  // namespace hotel
