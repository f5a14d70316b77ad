/*
 * Turns the text description of a room into a logic file and a logic file back into text. compile
 * splits the text into lines, and parse_line reads each one into an Item through the parser its
 * first word picks; the frames and header overrides go into the file builder, while devices and
 * scenes are also kept in parsed form with their line numbers. describe goes the other way: it
 * cuts the data into frames and raw stretches and prints each frame through frame_line. That
 * function feeds its own line back through parse_line and falls back to hex if the payload
 * differs, so parsers and printers must change together. Parsers return false with the message in
 * a Fail, and compile stops at the first one.
 */
#include "tools/tessel-logic/room_text.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <optional>

namespace room {

using namespace logic_test;

namespace {

// Pairs a stored type number with the word used for it in the text. type_by_name and type_name
// search the same table, so a word added here works for reading and printing at once.
struct TypeName {
    uint8_t type;
    const char *name;
};
// A type without a word here can still be written as its number: type_by_name falls back to a
// plain number, and device_type prints the number when type_name finds nothing.
constexpr TypeName kTypes[] = {
    {1, "relay"},       {2, "lvin"},     {3, "lvout"},     {4, "services"}, {5, "drycurtain"}, {6, "panel"},
    {7, "thermostat"},  {10, "card"},    {13, "curtain"},  {15, "ir"},      {21, "music"},     {24, "dimmer"},
    {37, "knob"},       {38, "busio"},   {46, "vcard"},    {52, "colour"},  {54, "saving"},    {56, "global"},
    {59, "zones"},
};

// The index is the stored port number, so poll is written as 1. The order is part of the file
// format.
constexpr const char *kPorts[] = {"host", "poll", "active", "bus"};

// Joins a condition's word to its field in the 64-bit condition word. parse_cond and print_cond
// both walk the table, and printed conditions come out in table order.
struct CondName {
    const char *name;
    cond::Field f;
};
constexpr CondName kConds[] = {
    {"DevActionOutFlag", cond::DevActionOutFlag}, {"RoomState", cond::RoomState},
    {"EleCtrlFlag", cond::EleCtrlFlag},           {"EleState", cond::EleState},
    {"DndState", cond::DndState},                 {"CleanState", cond::CleanState},
    {"CallState", cond::CallState},               {"WashState", cond::WashState},
    {"CheckOutState", cond::CheckOutState},       {"WaitState", cond::WaitState},
    {"SosState", cond::SosState},                 {"RentState", cond::RentState},
    {"LockState", cond::LockState},               {"LuggageState", cond::LuggageState},
    {"StrongState", cond::StrongState},           {"DoorState", cond::DoorState},
    {"WarningState", cond::WarningState},         {"BacklightState", cond::BacklightState},
    {"SeasonState", cond::SeasonState},           {"TimeState", cond::TimeState},
    {"NeightFlag", cond::NeightFlag},             {"NeightState", cond::NeightState},
};
// Bits 0 to 58. A word with anything set from bit 59 up cannot be given by names, so print_cond
// writes it whole in hex.
constexpr uint64_t kCondKnown = (uint64_t{1} << 59) - 1;

// Little-endian: the bytes 78 56 34 12 give 0x12345678. Each byte is widened to 32 bits before its
// shift, so a top byte of 0x80 or more does not run into the sign of an int. There is no bounds
// check; callers test the size of the buffer first.
uint32_t LogicFile_U32(const Bytes &b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// The index is the stored unit, so 5s is stored as delay 5, unit 2. Entry 0 is null and must not
// be compared with a string, which is why the loop in parse_output starts at 1.
constexpr const char *kUnits[] = {nullptr, "ms", "s", "min", "h"};

// One word of a line: key=value, or a bare value (key empty).
struct Token {
    // For a bare word the text stands in value and key stays empty; the parsers tell the two kinds
    // apart by key.empty().
    std::string key, value;
    // Set when any part of the word stood in quotes. parse_scene needs it to tell a scene's name
    // from its number, and parse_line refuses a quoted word at the start of a line.
    bool quoted = false;
};

// A line as frames: its type and payload, with the shell's overrides.
struct Item {
    // None is what a blank or comment line leaves behind. Raw bytes go into the file without a
    // shell, and Header sets overrides but adds no bytes to the frames.
    enum Kind { None, FrameItem, Raw, Header } kind = None;
    uint8_t type = 0;
    // What follows the shell in a frame, or the literal bytes of a raw line.
    Bytes payload;
    // Unset unless the line gave sn= or num=, so compile can hand the difference between "not
    // given" and "given as 0" on to the frame.
    std::optional<uint16_t> sn, num;
    // header line
    std::optional<uint32_t> flag, size;
    // As with the other header fields, an unset value means that compile leaves the file builder's
    // own value alone.
    std::optional<Digest> md5;
    std::optional<uint16_t> first_sn;
    // for the device and scene lists
    std::optional<RoomDevice> device;
    // Filled next to payload, not in place of it: the payload goes into the file, the parsed form
    // goes into the room's lists.
    std::optional<Scene> scene;
};

// Collects one error message and returns false, so that a parser can write "return fail(field,
// what)" and leave in one step. A second call replaces the first message, which port_of uses on
// purpose. With an empty field the message stands without a prefix.
class Fail {
public:
    std::string msg;
    bool operator()(const std::string &field, const std::string &what) {
        msg = field.empty() ? what : field + ": " + what;
        return false;
    }
};

// Splits one line into words, taking key, '=' and quoted text in a single pass. loop=3:"Bed left"
// becomes key loop with value 3:Bed left, since quotes may open in the middle of a word and are
// dropped from the value.
bool tokenize(const std::string &line, std::vector<Token> &out, Fail &fail) {
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        // A comment starts only where a word could start. In a#b or inside quotes the sign is an
        // ordinary character.
        if (line[i] == '#') break;
        Token t;
        std::string *to = &t.value;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            const char c = line[i];
            // Only the first '=' outside quotes ends a key; what was gathered so far moves from
            // value to key. So a=b=c is key a with value b=c, and a word that opened with a quote
            // keeps its '=' as text.
            if (c == '=' && to == &t.value && t.key.empty() && !t.quoted) {
                t.key = t.value;
                t.value.clear();
                ++i;
                continue;
            }
            if (c == '"') {
                t.quoted = true;
                ++i;
                for (;;) {
                    if (i >= line.size()) return fail(t.key, "a quoted text without its closing quote");
                    if (line[i] == '"') break;
                    // A backslash drops out and the next character is taken as it stands, even a
                    // quote: \" gives a quote and \n gives the letter n. This undoes what quote
                    // writes.
                    if (line[i] == '\\' && i + 1 < line.size()) ++i;
                    to->push_back(line[i++]);
                }
                ++i;
                continue;
            }
            to->push_back(c);
            ++i;
        }
        out.push_back(std::move(t));
    }
    return true;
}

// Reads the whole of s as one number no greater than max; v is written only on success. Base 0
// lets the text choose the notation: 16, 0x10 and 020 are the same value.
bool number(const std::string &field, const std::string &s, uint64_t max, uint64_t &v, Fail &fail) {
    if (s.empty()) return fail(field, "a number is missing");
    char *end = nullptr;
    errno = 0;
    // strtoull accepts a minus sign and wraps the result, so -1 would arrive as a huge positive
    // number. The sign is spotted here and refused below.
    const bool neg = s[0] == '-';
    const unsigned long long u = strtoull(neg ? s.c_str() + 1 : s.c_str(), &end, 0);
    // Text left over after the digits (12x), no digits at all, and a value too large for 64 bits
    // (through errno, hence its reset above) all end here.
    if (*end != 0 || errno != 0 || neg) return fail(field, "'" + s + "' is not a number");
    if (u > max) return fail(field, s + " is above " + std::to_string(max));
    v = u;
    return true;
}
// Takes the limit from the type of the target: ~T{0} cast back to T is its largest value, 255 for
// a byte and 65535 for a u16. Widening a field in its struct therefore widens what the text may
// say. T must be unsigned; out keeps its old value on failure.
template <typename T>
bool num_as(const std::string &field, const std::string &s, T &out, Fail &fail) {
    uint64_t v = 0;
    if (!number(field, s, static_cast<uint64_t>(static_cast<T>(~T{0})), v, fail)) return false;
    out = static_cast<T>(v);
    return true;
}

// Keeps empty parts and returns at least one: "a::b" gives a, an empty part and b, and an empty
// string gives one empty part. Callers count on this, as a missing number then shows up as an
// empty part that number refuses.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

// N numbers separated by sep, each fitting a byte unless wide.
bool numbers(const std::string &field, const std::string &s, char sep, size_t n, std::vector<uint64_t> &v,
             Fail &fail, uint64_t max = 255) {
    // The count is checked before any number is read, so on success v holds exactly n values and
    // callers index it without a further check. One max holds for all of them.
    const auto parts = split(s, sep);
    if (parts.size() != n)
        return fail(field, "'" + s + "' needs " + std::to_string(n) + " numbers separated by '" + sep + "'");
    v.clear();
    for (const auto &p : parts) {
        uint64_t x = 0;
        if (!number(field, p, max, x, fail)) return false;
        v.push_back(x);
    }
    return true;
}

// Two digits a byte, with no separators. An empty string is accepted and gives no bytes, so a
// caller that needs a fixed length must check it, as the lin, pri, in and md5 fields do.
bool hex(const std::string &field, const std::string &s, Bytes &out, Fail &fail) {
    out.clear();
    if (s.size() % 2) return fail(field, "hex needs two digits a byte");
    for (size_t i = 0; i < s.size(); i += 2) {
        const std::string b = s.substr(i, 2);
        char *end = nullptr;
        const unsigned long v = strtoul(b.c_str(), &end, 16);
        // strtoul would skip a leading space or accept a sign, so " 1" and "+1" would pass on the
        // end pointer alone. The isxdigit test on the first character stops those; the end pointer
        // stops a bad second one.
        if (*end != 0 || !isxdigit(static_cast<unsigned char>(b[0]))) return fail(field, "'" + b + "' is not hex");
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

std::string to_hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}
std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }

// Escapes just the two characters that tokenize treats specially within quotes. Control characters
// pass through unchanged, which frame_line has to catch.
std::string quote(const std::string &s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q.push_back('\\');
        q.push_back(c);
    }
    return q + "\"";
}

// A text field as stored: up to the first zero.
std::string text_at(const Bytes &b, size_t at, size_t width) {
    // The caller must have made sure that at + width lies inside b. A text that fills the whole
    // width has no zero after it, and the width ends the loop.
    std::string s;
    for (size_t i = 0; i < width && b[at + i] != 0; ++i) s.push_back(static_cast<char>(b[at + i]));
    return s;
}

// The width counts bytes, not letters, so a UTF-8 text may reach the limit early. Exactly width
// bytes are allowed.
bool fixed_text(const std::string &field, const Token &t, size_t width, std::string &out, Fail &fail) {
    if (t.value.size() > width) return fail(field, "longer than " + std::to_string(width) + " characters");
    out = t.value;
    return true;
}

// ---- fields shared by several lines ----
using Fields = std::vector<Token>;

// Tries the two shell overrides that frame lines share. A false return means a bad number; taken
// tells the caller whether the field was used up, so both have to be looked at, in that order.
bool shell_field(const Token &t, Item &it, Fail &fail, bool &taken) {
    taken = true;
    // emplace makes the optional hold a value and returns a reference to it, which num_as then
    // fills and takes its limit from.
    if (t.key == "sn") return num_as("sn", t.value, it.sn.emplace(), fail);
    if (t.key == "num") return num_as("num", t.value, it.num.emplace(), fail);
    taken = false;
    return true;
}

// Last branch of the field parsers. A bare word has no key to name, so the word itself takes the
// field's place in the message.
bool unknown(const Token &t, Fail &fail) {
    return fail(t.key.empty() ? t.value : t.key, t.key.empty() ? "a word that belongs to no field" : "no such field");
}

// ---- the lines ----
bool parse_info(const Fields &f, Item &it, Fail &fail) {
    // The values Info starts with are wiped first, so a field left out of the line becomes zero or
    // empty in the payload and does not silently take a default.
    Info in;
    in.author.clear();
    in.sw_version = {};
    in.year = 0;
    in.month = in.day = in.hour = in.minute = in.second = 0;
    in.hotel_name.clear();
    in.hotel_code = 0;
    in.group.clear();
    in.home_name.clear();
    in.version = {};
    in.timezone = 0;
    std::vector<uint64_t> v;
    for (const Token &t : f) {
        bool taken = false;
        if (!shell_field(t, it, fail, taken)) return false;
        if (taken) continue;
        if (t.key == "author") {
            if (!fixed_text("author", t, 32, in.author, fail)) return false;
        } else if (t.key == "hotel") {
            if (!fixed_text("hotel", t, 32, in.hotel_name, fail)) return false;
        } else if (t.key == "group") {
            if (!fixed_text("group", t, 32, in.group, fail)) return false;
        } else if (t.key == "home") {
            if (!fixed_text("home", t, 32, in.home_name, fail)) return false;
        } else if (t.key == "code") {
            if (!num_as("code", t.value, in.hotel_code, fail)) return false;
        } else if (t.key == "sw") {
            if (!numbers("sw", t.value, '.', 4, v, fail)) return false;
            for (int i = 0; i < 4; ++i) in.sw_version[i] = static_cast<uint8_t>(v[i]);
        } else if (t.key == "version") {
            if (!numbers("version", t.value, '.', 3, v, fail)) return false;
            for (int i = 0; i < 3; ++i) in.version[i] = static_cast<uint8_t>(v[i]);
        } else if (t.key == "date") {
            // Date and time must both be there. The limit is raised to 65535 for the year's sake
            // and so lets month and day through as well; they get their own byte check before the
            // casts below would cut them off.
            const auto dt = split(t.value, 'T');
            std::vector<uint64_t> d, h;
            if (dt.size() != 2) return fail("date", "write it as YYYY-MM-DDTHH:MM:SS");
            if (!numbers("date", dt[0], '-', 3, d, fail, 65535) || !numbers("date", dt[1], ':', 3, h, fail))
                return false;
            if (d[1] > 255 || d[2] > 255) return fail("date", "a month or day above 255");
            in.year = static_cast<uint16_t>(d[0]);
            in.month = static_cast<uint8_t>(d[1]);
            in.day = static_cast<uint8_t>(d[2]);
            in.hour = static_cast<uint8_t>(h[0]);
            in.minute = static_cast<uint8_t>(h[1]);
            in.second = static_cast<uint8_t>(h[2]);
        } else if (t.key == "timezone") {
            const std::string &s = t.value;
            uint64_t x = 0;
            // number refuses a minus sign, so it is taken off here and the sign put back after the
            // read. The limits differ by one because an int16 reaches down to -32768 but up only
            // to 32767; the negation is done in 64 bits, where it cannot overflow.
            const bool neg = !s.empty() && s[0] == '-';
            if (!number("timezone", neg ? s.substr(1) : s, neg ? 32768 : 32767, x, fail)) return false;
            in.timezone = static_cast<int16_t>(neg ? -static_cast<int64_t>(x) : static_cast<int64_t>(x));
        } else {
            return unknown(t, fail);
        }
    }
    it.type = kInfoFrame;
    it.payload = in.payload();
    return true;
}

// A port may be given by name or as any number that fits a byte, so a file with an unusual port
// can still be written out and read back.
bool port_of(const std::string &s, uint8_t &port, Fail &fail) {
    for (uint8_t p = 0; p < 4; ++p)
        if (s == kPorts[p]) {
            port = p;
            return true;
        }
    // When the text is no name and no fitting number, fail runs second and replaces the number
    // error with the list of port names.
    return num_as("port", s, port, fail) || fail("port", "'" + s + "' is none of host, poll, active, bus");
}

// Builds the device's payload and also keeps the parsed device. Its name and loop names live in
// RoomDevice, outside the Device that makes the payload, so they do not reach the file and
// describe cannot bring them back.
bool parse_device(const Fields &f, Item &it, Fail &fail) {
    RoomDevice rd;
    Device &d = rd.dev;
    // Used when the line leaves these out. print_device writes all three out each time, so its
    // lines do not lean on these values.
    d.baud = 9600;
    d.wait_ms = 100;
    d.version = 1;
    bool has_type = false, has_addr = false, has_port = false;
    std::vector<uint64_t> v;
    for (size_t i = 0; i < f.size(); ++i) {
        const Token &t = f[i];
        bool taken = false;
        if (!shell_field(t, it, fail, taken)) return false;
        if (taken) continue;
        // The name must be the first word after "device"; a bare word anywhere later, even after
        // sn=, is an error.
        if (t.key.empty() && i == 0) {
            rd.name = t.value;
        } else if (t.key == "type") {
            bool ok = false;
            d.type = type_by_name(t.value, ok);
            if (!ok) return fail("type", "'" + t.value + "' is no device type");
            has_type = true;
        } else if (t.key == "addr") {
            if (!num_as("addr", t.value, d.addr, fail)) return false;
            has_addr = true;
        } else if (t.key == "port") {
            if (!port_of(t.value, d.port, fail)) return false;
            has_port = true;
        } else if (t.key == "version") {
            if (!num_as("version", t.value, d.version, fail)) return false;
        } else if (t.key == "baud") {
            if (!num_as("baud", t.value, d.baud, fail)) return false;
        } else if (t.key == "retry") {
            if (!num_as("retry", t.value, d.retry, fail)) return false;
        } else if (t.key == "wait") {
            if (!num_as("wait", t.value, d.wait_ms, fail)) return false;
        } else if (t.key == "ip") {
            if (!numbers("ip", t.value, '.', 4, v, fail)) return false;
            for (int k = 0; k < 4; ++k) d.ip[k] = static_cast<uint8_t>(v[k]);
        } else if (t.key == "parent") {
            // All three parts must be numbers: unlike type=, the parent's type is not looked up by
            // name.
            if (!numbers("parent", t.value, '/', 3, v, fail)) return false;
            d.parent_type = static_cast<uint8_t>(v[0]);
            d.parent_addr = static_cast<uint8_t>(v[1]);
            d.parent_port = static_cast<uint8_t>(v[2]);
        } else if (t.key == "lin" || t.key == "pri") {
            Bytes b;
            // The two fields share one branch and differ in length, 5 bytes against 10. The length
            // must be checked before the copy, which writes n bytes straight into the fixed array.
            const size_t n = t.key == "lin" ? 5 : 10;
            if (!hex(t.key, t.value, b, fail)) return false;
            if (b.size() != n) return fail(t.key, "needs " + std::to_string(n) + " bytes");
            for (size_t k = 0; k < n; ++k) (t.key == "lin" ? &d.lin[0] : &d.priproperty[0])[k] = b[k];
        } else if (t.key == "inputs" || t.key == "keys") {
            // keys is a second word for the same count; if both are given the later one stands.
            // The count is held apart from the in= descriptors.
            if (!num_as(t.key, t.value, d.input_num.emplace(), fail)) return false;
        } else if (t.key == "outputs") {
            if (!num_as("outputs", t.value, d.output_num.emplace(), fail)) return false;
        } else if (t.key == "in") {
            Bytes b;
            if (!hex("in", t.value, b, fail)) return false;
            if (b.size() != 4) return fail("in", "an input descriptor is 4 bytes");
            d.inputs.push_back({b[0], b[1], b[2], b[3]});
        } else if (t.key == "alias") {
            std::string s;
            if (!fixed_text("alias", t, 32, s, fail)) return false;
            d.aliases.push_back(s);
        } else if (t.key == "loop") {
            // Split at the first colon only, so a name may hold colons: 3:Bed:left is loop 3 with
            // the name Bed:left. An empty name is refused.
            const size_t colon = t.value.find(':');
            uint16_t n = 0;
            if (colon == std::string::npos || colon + 1 == t.value.size())
                return fail("loop", "'" + t.value + "' is not N:NAME");
            if (!num_as("loop", t.value.substr(0, colon), n, fail)) return false;
            if (n == 0) return fail("loop", "loops count from 1");
            rd.loop_names.emplace_back(n, t.value.substr(colon + 1));
        } else {
            return unknown(t, fail);
        }
    }
    // Type, address and port have no default. Flags are needed because 0 is a legal value that
    // could not be told from a missing field.
    if (!has_type) return fail("type", "missing");
    if (!has_addr) return fail("addr", "missing");
    if (!has_port) return fail("port", "missing");
    it.type = kDeviceFrame;
    it.payload = d.payload();
    it.device = rd;
    return true;
}

// T/A/L:WAY[:CONTENT][@DELAYUNIT]
bool parse_output(const std::string &s, Output &o, Fail &fail) {
    // Example: relay/1/3:1:50@5s is cut at the @ into body and delay. The body gives type 1,
    // address 1, loop 3, way 1 and content 50; the delay gives 5 with unit 2. Without a third part
    // content is 0.
    std::string body = s, delay;
    const size_t at = s.find('@');
    if (at != std::string::npos) {
        body = s.substr(0, at);
        delay = s.substr(at + 1);
    }
    const auto parts = split(body, ':');
    if (parts.size() < 2 || parts.size() > 3) return fail("out", "'" + s + "' is not TYPE/ADDR/LOOP:WAY[:CONTENT]");
    std::vector<uint64_t> v;
    const auto tal = split(parts[0], '/');
    if (tal.size() != 3) return fail("out", "'" + parts[0] + "' is not TYPE/ADDR/LOOP");
    bool ok = false;
    o.type = type_by_name(tal[0], ok);
    if (!ok) return fail("out", "'" + tal[0] + "' is no device type");
    if (!num_as("out", tal[1], o.addr, fail) || !num_as("out", tal[2], o.loop, fail) ||
        !num_as("out", parts[1], o.way, fail))
        return false;
    o.content = 0;
    if (parts.size() == 3 && !num_as("out", parts[2], o.content, fail)) return false;
    o.delay = o.unit = 0;
    if (!delay.empty()) {
        size_t k = 0;
        while (k < delay.size() && isdigit(static_cast<unsigned char>(delay[k]))) ++k;
        // The digits end where the unit begins. With no digits, as in @ms, the empty text makes
        // num_as report a missing number.
        if (!num_as("out", delay.substr(0, k), o.delay, fail)) return false;
        const std::string u = delay.substr(k);
        bool found = false;
        // A unit is required whenever a delay is given: for @5 the rest is empty, matches no name
        // and fails below.
        for (uint8_t n = 1; n <= 4; ++n)
            if (u == kUnits[n]) o.unit = n, found = true;
        // u followed by a number sets the stored unit directly, for values that have no name.
        // print_scene writes this form, for example @5u0.
        if (!found && u.size() > 1 && u[0] == 'u') found = num_as("out", u.substr(1), o.unit, fail);
        if (!found) return fail("out", "'" + u + "' is no delay unit (ms, s, min, h)");
    }
    return true;
}

// Takes either the whole word in hex or a comma-separated list such as DoorState:1,RentState:1.
// Conditions not named stay 0. An empty text fails, since split still returns one part and it has
// no colon.
bool parse_cond(const std::string &s, uint64_t &word, Fail &fail) {
    word = 0;
    if (s.rfind("0x", 0) == 0) return num_as("cond", s, word, fail);
    for (const auto &part : split(s, ',')) {
        const auto kv = split(part, ':');
        if (kv.size() != 2) return fail("cond", "'" + part + "' is not NAME:VALUE");
        const CondName *c = nullptr;
        for (const CondName &n : kConds)
            if (kv[0] == n.name) c = &n;
        if (!c) return fail("cond", "'" + kv[0] + "' is no condition");
        uint64_t v = 0;
        // The largest value follows from the width of the field: 3 bits allow up to 7. Without the
        // limit a value could not be held by its field.
        if (!number("cond", kv[1], (uint64_t{1} << c->f.width) - 1, v, fail)) return false;
        word = cond::set(word, c->f, static_cast<unsigned>(v));
    }
    return true;
}

bool parse_scene(const Fields &f, Item &it, Fail &fail) {
    Scene s;
    size_t bare = 0;
    bool has_number = false;
    for (const Token &t : f) {
        bool taken = false;
        if (!shell_field(t, it, fail, taken)) return false;
        if (taken) continue;
        // bare tracks how far the unkeyed words have got: 0 nothing yet, 1 number read, 2 name
        // read. The number must be unquoted and come first; a quoted name may follow once, and
        // after it no further bare word is taken.
        if (t.key.empty() && bare == 0 && !t.quoted) {
            if (!num_as("number", t.value, s.number, fail)) return false;
            ++bare;
            has_number = true;
        } else if (t.key.empty() && bare <= 1 && t.quoted) {
            if (!fixed_text("name", t, 32, s.name, fail)) return false;
            bare = 2;
        } else if (t.key == "in") {
            const auto tal = split(t.value, '/');
            if (tal.size() != 3) return fail("in", "'" + t.value + "' is not TYPE/ADDR/LOOP");
            bool ok = false;
            s.in_type = type_by_name(tal[0], ok);
            if (!ok) return fail("in", "'" + tal[0] + "' is no device type");
            if (!num_as("in", tal[1], s.in_addr, fail) || !num_as("in", tal[2], s.in_loop, fail)) return false;
        } else if (t.key == "event") {
            if (!num_as("event", t.value, s.in_event, fail)) return false;
        } else if (t.key == "eventno") {
            if (!num_as("eventno", t.value, s.event_no, fail)) return false;
        } else if (t.key == "kind") {
            if (!num_as("kind", t.value, s.kind, fail)) return false;
        } else if (t.key == "cond") {
            if (!parse_cond(t.value, s.cond, fail)) return false;
        } else if (t.key == "out") {
            Output o;
            if (!parse_output(t.value, o, fail)) return false;
            s.outputs.push_back(o);
        } else if (t.key == "count") {
            // Sets the stored count by hand. print_scene gives it only when the count byte differs
            // from the number of outputs present.
            if (!num_as("count", t.value, s.output_count.emplace(), fail)) return false;
        } else if (t.key == "fill") {
            if (!num_as("fill", t.value, s.unread_fill, fail)) return false;
        } else {
            return unknown(t, fail);
        }
    }
    if (!has_number) return fail("number", "missing");
    // The count is a single byte in the payload. parse_colour and parse_zone hold their lists to
    // 255 for the same reason.
    if (s.outputs.size() > 255) return fail("out", "more than 255 outputs");
    it.type = kSceneFrame;
    it.payload = s.payload();
    it.scene = s;
    return true;
}

// key=value fields of fixed-size lines: each a byte or u16 at its place.
struct Slot {
    const char *key;
    size_t at;
    int width;  // 1 or 2 bytes
    uint64_t dflt;
};

// Fills a payload of fixed bytes from a slot table: defaults first, then the fields in the order
// they stand in the line, then any extra bytes. The offsets in the table must lie within fixed, as
// they are not checked here.
bool parse_slots(const Fields &f, Item &it, Fail &fail, const Slot *slots, size_t n, Bytes &b, size_t fixed,
                 uint8_t type, bool with_extra, bool with_ports = false) {
    b.assign(fixed, 0);
    for (size_t k = 0; k < n; ++k) {
        // Low byte first. The loop slot of vcport, at 2 with width 2 and default 1, sets byte 2 to
        // 1 and byte 3 to 0.
        b[slots[k].at] = static_cast<uint8_t>(slots[k].dflt);
        if (slots[k].width == 2) b[slots[k].at + 1] = static_cast<uint8_t>(slots[k].dflt >> 8);
    }
    Bytes extra;
    for (const Token &t : f) {
        bool taken = false;
        if (!shell_field(t, it, fail, taken)) return false;
        if (taken) continue;
        const Slot *s = nullptr;
        for (size_t k = 0; k < n; ++k)
            if (t.key == slots[k].key) s = &slots[k];
        if (s) {
            uint64_t v = 0;
            if (!number(t.key, t.value, s->width == 2 ? 65535 : 255, v, fail)) return false;
            b[s->at] = static_cast<uint8_t>(v);
            if (s->width == 2) b[s->at + 1] = static_cast<uint8_t>(v >> 8);
        } else if (with_ports && t.key == "ports") {
            std::vector<uint64_t> v;
            if (!numbers("ports", t.value, ',', 11, v, fail)) return false;
            // The eleven ports fill bytes 6 to 16, the gap that the vccond table leaves between
            // unit at 5 and timeout at 17.
            for (size_t k = 0; k < 11; ++k) b[6 + k] = static_cast<uint8_t>(v[k]);
        } else if (with_extra && t.key == "extra") {
            if (!hex("extra", t.value, extra, fail)) return false;
        } else {
            return unknown(t, fail);
        }
    }
    // Added after the loop, so the extra bytes land behind the fixed part wherever extra= stands
    // in the line.
    append(b, extra);
    it.type = type;
    // parse_line passes it.payload itself as b, so there this is a self-assignment, which
    // std::vector allows.
    it.payload = b;
    return true;
}

// Covers bytes 0 to 10 without a gap, matching the fixed size of 11. vcport takes no extra bytes,
// and print_payload accepts exactly that size.
constexpr Slot kVcPortSlots[] = {{"type", 0, 1, 2},   {"addr", 1, 1, 0},    {"loop", 2, 2, 1},  {"release", 4, 1, 0},
                                 {"index", 5, 1, 1},  {"enable", 6, 1, 0},  {"window", 7, 2, 0}, {"unit", 9, 1, 1},
                                 {"trigger", 10, 1, 0}};
// Fixed size 20, with bytes 6 to 16 left to ports=. Anything beyond byte 19 is carried as extra.
constexpr Slot kVcCondSlots[] = {{"exist", 0, 1, 1},   {"group", 1, 1, 1},    {"subset", 2, 1, 1},
                                 {"time", 3, 2, 0},    {"unit", 5, 1, 1},     {"timeout", 17, 2, 0},
                                 {"timeout_unit", 19, 1, 1}};
// Fixed size 8, fully covered by the slots; further bytes are carried as extra.
constexpr Slot kVcPropSlots[] = {{"window_enable", 0, 1, 0}, {"window", 1, 2, 0},   {"window_unit", 3, 1, 1},
                                 {"key_enable", 4, 1, 0},    {"last", 5, 2, 0},     {"last_unit", 7, 1, 1}};

// Writes every slot, defaults included, so a printed line keeps its meaning if a default is
// changed. The caller must have checked that b holds at least fixed bytes.
std::string print_slots(const char *word, const Bytes &b, const Slot *slots, size_t n, size_t fixed,
                        bool with_ports = false) {
    std::string s = word;
    for (size_t k = 0; k < n; ++k) {
        const unsigned v = slots[k].width == 2 ? b[slots[k].at] | b[slots[k].at + 1] << 8 : b[slots[k].at];
        s += " " + std::string(slots[k].key) + "=" + std::to_string(v);
    }
    if (with_ports) {
        s += " ports=";
        for (size_t k = 0; k < 11; ++k) s += (k ? "," : "") + std::to_string(b[6 + k]);
    }
    if (b.size() > fixed) s += " extra=" + to_hex(b.data() + fixed, b.size() - fixed);
    return s;
}

// colour addr=A loop=MAP:T/A/L,T/A/L,T/A/L,T/A/L,T/A/L ...
bool parse_colour(const Fields &f, Item &it, Fail &fail) {
    ColourMap m;
    for (const Token &t : f) {
        bool taken = false;
        if (!shell_field(t, it, fail, taken)) return false;
        if (taken) continue;
        if (t.key == "addr") {
            if (!num_as("addr", t.value, m.addr, fail)) return false;
        } else if (t.key == "count") {
            if (!num_as("count", t.value, m.count.emplace(), fail)) return false;
        } else if (t.key == "loop") {
            // A map type, a colon, then five channels as type/address/loop: 1 byte and 5 times 3
            // bytes, the 16 bytes a loop takes in print_colour. Channel types are numbers here,
            // not names.
            const auto mc = split(t.value, ':');
            if (mc.size() != 2) return fail("loop", "'" + t.value + "' is not MAP:T/A/L,...");
            ColourLoop l;
            if (!num_as("loop", mc[0], l.map_type, fail)) return false;
            const auto ch = split(mc[1], ',');
            if (ch.size() != 5) return fail("loop", "a colour loop has five channels T/A/L");
            for (size_t k = 0; k < 5; ++k) {
                std::vector<uint64_t> v;
                if (!numbers("loop", ch[k], '/', 3, v, fail)) return false;
                l.channels[k] = {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2])};
            }
            m.loops.push_back(l);
        } else {
            return unknown(t, fail);
        }
    }
    if (m.loops.size() > 255) return fail("loop", "more than 255 loops");
    it.type = kColourMapFrame;
    it.payload = m.payload();
    return true;
}

// zone addr=A entry=T/A/LA/LB ...
bool parse_zone(const Fields &f, Item &it, Fail &fail) {
    Zone z;
    for (const Token &t : f) {
        bool taken = false;
        if (!shell_field(t, it, fail, taken)) return false;
        if (taken) continue;
        if (t.key == "addr") {
            if (!num_as("addr", t.value, z.addr, fail)) return false;
        } else if (t.key == "count") {
            if (!num_as("count", t.value, z.count.emplace(), fail)) return false;
        } else if (t.key == "entry") {
            std::vector<uint64_t> v;
            // Four byte-sized numbers for each entry, all numeric. Entries keep the order they
            // have in the line.
            if (!numbers("entry", t.value, '/', 4, v, fail)) return false;
            z.entries.push_back({static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                                 static_cast<uint8_t>(v[3])});
        } else {
            return unknown(t, fail);
        }
    }
    if (z.entries.size() > 255) return fail("entry", "more than 255 entries");
    it.type = kZoneFrame;
    it.payload = z.payload();
    return true;
}

// frame type=N hex=.. / global hex=.. / raw hex=..
bool parse_frame(const Fields &f, Item &it, Fail &fail, bool typed, uint8_t fixed_type) {
    bool has_type = !typed;
    it.type = fixed_type;
    for (const Token &t : f) {
        bool taken = false;
        // A raw stretch has no shell, so sn= and num= have nothing to apply to and end up as
        // unknown fields.
        if (it.kind != Item::Raw && !shell_field(t, it, fail, taken)) return false;
        if (taken) continue;
        if (typed && t.key == "type") {
            if (!num_as("type", t.value, it.type, fail)) return false;
            has_type = true;
        } else if (t.key == "hex") {
            if (!hex("hex", t.value, it.payload, fail)) return false;
        } else {
            return unknown(t, fail);
        }
    }
    if (!has_type) return fail("type", "missing");
    // The limit counts the whole frame, shell included, so the payload gets kFrameMax less
    // kShellLen. describe refuses longer frames by the same limit.
    if (it.kind != Item::Raw && it.payload.size() + kShellLen > kFrameMax)
        return fail("hex", "a frame holds at most " + std::to_string(kFrameMax - kShellLen) + " bytes");
    return true;
}

// Records just the fields that are given. This allows a file whose header does not match its
// frames to be written, and describe relies on it to reproduce one.
bool parse_header(const Fields &f, Item &it, Fail &fail) {
    for (const Token &t : f) {
        if (t.key == "flag") {
            if (!num_as("flag", t.value, it.flag.emplace(), fail)) return false;
        } else if (t.key == "size") {
            if (!num_as("size", t.value, it.size.emplace(), fail)) return false;
        } else if (t.key == "firstsn") {
            if (!num_as("firstsn", t.value, it.first_sn.emplace(), fail)) return false;
        } else if (t.key == "md5") {
            Bytes b;
            if (!hex("md5", t.value, b, fail)) return false;
            // Must come before the copy below, which reads 16 bytes without looking at the size.
            if (b.size() != 16) return fail("md5", "a digest is 16 bytes");
            Digest d;
            for (size_t k = 0; k < 16; ++k) d[k] = b[k];
            it.md5 = d;
        } else {
            return unknown(t, fail);
        }
    }
    return true;
}

bool parse_line(const std::string &line, Item &it, Fail &fail) {
    std::vector<Token> tokens;
    if (!tokenize(line, tokens, fail)) return false;
    // A blank or comment line leaves kind at None and is no error.
    if (tokens.empty()) return true;
    if (!tokens[0].key.empty() || tokens[0].quoted) return fail("", "a line starts with what it describes");
    const std::string what = tokens[0].value;
    const Fields f(tokens.begin() + 1, tokens.end());
    // Set before the parsers run, since parse_frame reads it. The raw and header branches replace
    // it before making their own calls.
    it.kind = Item::FrameItem;
    if (what == "info") return parse_info(f, it, fail);
    if (what == "device") return parse_device(f, it, fail);
    if (what == "scene") return parse_scene(f, it, fail);
    if (what == "vcport")
        return parse_slots(f, it, fail, kVcPortSlots, std::size(kVcPortSlots), it.payload, 11, kVcPortFrame, false);
    if (what == "vccond")
        return parse_slots(f, it, fail, kVcCondSlots, std::size(kVcCondSlots), it.payload, 20, kVcConditionFrame,
                           true, true);
    if (what == "vcprop")
        return parse_slots(f, it, fail, kVcPropSlots, std::size(kVcPropSlots), it.payload, 8, kVcPropertyFrame, true);
    if (what == "colour") return parse_colour(f, it, fail);
    if (what == "zone") return parse_zone(f, it, fail);
    if (what == "global") return parse_frame(f, it, fail, false, kGlobalFrame);
    if (what == "frame") return parse_frame(f, it, fail, true, 0);
    if (what == "raw") {
        it.kind = Item::Raw;
        return parse_frame(f, it, fail, false, 0);
    }
    if (what == "header") {
        it.kind = Item::Header;
        return parse_header(f, it, fail);
    }
    return fail("", "'" + what + "' is none of info, device, scene, vcport, vccond, vcprop, colour, zone, global, "
                     "frame, raw, header");
}

// ---- printing ----
std::string print_info(const Bytes &p) {
    if (p.size() != Info::kPayloadLen) return {};
    char buf[64];
    std::string s = "info author=" + quote(text_at(p, Info::kAuthor, 32));
    snprintf(buf, sizeof buf, " sw=%u.%u.%u.%u", p[32], p[33], p[34], p[35]);
    s += buf;
    // The year is stored high byte first, unlike the other numbers here: 07 E8 is 2024.
    snprintf(buf, sizeof buf, " date=%04u-%02u-%02uT%02u:%02u:%02u", p[36] << 8 | p[37], p[38], p[39], p[40], p[41],
             p[42]);
    s += buf;
    s += " hotel=" + quote(text_at(p, Info::kHotelName, 32));
    snprintf(buf, sizeof buf, " code=0x%x", LogicFile_U32(p, Info::kHotelCode));
    s += buf;
    s += " group=" + quote(text_at(p, Info::kGroup, 32)) + " home=" + quote(text_at(p, Info::kHomeName, 32));
    // The cast to int16_t brings the sign back: the bytes C4 FF are 0xFFC4, printed as -60.
    snprintf(buf, sizeof buf, " version=%u.%u.%u timezone=%d", p[143], p[144], p[145],
             static_cast<int16_t>(p[210] | p[211] << 8));
    return s + buf;
}

std::string device_type(uint8_t t) {
    const char *n = type_name(t);
    return n ? n : std::to_string(t);
}

// Works out from the length which lists follow the fixed part, since the counts may be there
// without the lists. With 2 inputs and 1 output, 40 bytes left mean both lists, 8 only
// descriptors, 32 only aliases and 0 neither; any other length is not printed as a device.
std::string print_device(const Bytes &p) {
    if (p.size() < Device::kFixedLen) return {};
    const unsigned n_in = p[75] | p[76] << 8, n_out = p[77] | p[78] << 8;
    const size_t rest = p.size() - Device::kFixedLen;
    bool with_in = false, with_out = false;
    // The order decides when two readings fit: 8 inputs and 1 output with 32 bytes left are taken
    // as descriptors. The read-back in frame_line makes sure that the bytes still come out the
    // same.
    if (rest == n_in * 4u + n_out * 32u) with_in = with_out = true;
    else if (rest == n_in * 4u) with_in = true;
    else if (rest == n_out * 32u) with_out = true;
    else if (rest != 0) return {};
    char buf[96];
    // The payload holds no name, so one is made from type and address, such as relay1 for type 1
    // at address 1.
    std::string s = "device " + device_type(p[0]) + std::to_string(p[1]) + " type=" + device_type(p[0]) +
                    " addr=" + std::to_string(p[1]) + " port=" + (p[2] < 4 ? kPorts[p[2]] : std::to_string(p[2]));
    snprintf(buf, sizeof buf, " version=%u baud=%u retry=%u wait=%u", p[7], LogicFile_U32(p, 3), p[8],
             p[9] | p[10] << 8);
    s += buf;
    // Fields that are all zero are left out here and for parent, lin and pri below, which keeps
    // the usual line short.
    if (p[11] | p[12] | p[13] | p[14]) {
        snprintf(buf, sizeof buf, " ip=%u.%u.%u.%u", p[11], p[12], p[13], p[14]);
        s += buf;
    }
    if (p[15] | p[16] | p[17]) {
        snprintf(buf, sizeof buf, " parent=%u/%u/%u", p[15], p[16], p[17]);
        s += buf;
    }
    bool any = false;
    for (size_t k = 18; k < 23; ++k) any |= p[k] != 0;
    if (any) s += " lin=" + to_hex(p.data() + 18, 5);
    any = false;
    for (size_t k = 23; k < 33; ++k) any |= p[k] != 0;
    if (any) s += " pri=" + to_hex(p.data() + 23, 10);
    s += " inputs=" + std::to_string(n_in) + " outputs=" + std::to_string(n_out);
    size_t at = Device::kFixedLen;
    if (with_in)
        for (unsigned k = 0; k < n_in; ++k, at += 4) s += " in=" + to_hex(p.data() + at, 4);
    if (with_out)
        for (unsigned k = 0; k < n_out; ++k, at += 32) s += " alias=" + quote(text_at(p, at, 32));
    return s;
}

std::string print_cond(uint64_t w) {
    // Names could not carry these bits, so the whole word goes out in hex, and parse_cond takes it
    // back by its 0x prefix.
    if (w & ~kCondKnown) {
        char buf[32];
        snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(w));
        return buf;
    }
    std::string s;
    for (const CondName &c : kConds) {
        // Fields at 0 are skipped, since parse_cond starts from 0 and leaves unnamed fields there.
        const unsigned v = cond::get(w, c.f);
        if (v) s += (s.empty() ? "" : ",") + std::string(c.name) + ":" + std::to_string(v);
    }
    return s;
}

std::string print_scene(const Bytes &p) {
    // A fixed part followed by 8 bytes for each output. The first test must come first: the
    // subtraction is unsigned and would wrap for a short payload.
    if (p.size() < Scene::kOutputs || (p.size() - Scene::kOutputs) % 8) return {};
    std::string s = "scene " + std::to_string(p[81] | p[82] << 8) + " " + quote(text_at(p, Scene::kName, 32));
    s += " in=" + device_type(p[0]) + "/" + std::to_string(p[1]) + "/" + std::to_string(p[4] | p[5] << 8);
    s += " event=" + std::to_string(p[6] | p[7] << 8);
    const unsigned event_no = p[2] | p[3] << 8;
    if (event_no) s += " eventno=" + std::to_string(event_no);
    s += " kind=" + std::to_string(p[48]);
    uint64_t w = 0;
    // Byte 8 is the lowest of the eight; each is widened to 64 bits before the shift, which goes
    // up to 56.
    for (int k = 0; k < 8; ++k) w |= uint64_t{p[8 + k]} << (8 * k);
    if (w) s += " cond=" + print_cond(w);
    const size_t n = (p.size() - Scene::kOutputs) / 8;
    // n comes from the length, not from the stored count, so a wrong count can neither read past
    // the payload nor hide an output.
    if (p[115] != n) s += " count=" + std::to_string(p[115]);
    if (p[16]) s += " fill=" + std::to_string(p[16]);
    for (size_t k = 0; k < n; ++k) {
        const uint8_t *o = p.data() + Scene::kOutputs + 8 * k;
        s += " out=" + device_type(o[0]) + "/" + std::to_string(o[1]) + "/" + std::to_string(o[2] | o[3] << 8) + ":" +
             std::to_string(o[4]);
        // Content is left out at 0. The delay is left out only when both bytes are 0, so a unit
        // stored with no delay still shows, as @0s.
        if (o[5]) s += ":" + std::to_string(o[5]);
        if (o[6] || o[7])
            s += "@" + std::to_string(o[6]) + (o[7] >= 1 && o[7] <= 4 ? kUnits[o[7]] : "u" + std::to_string(o[7]));
    }
    return s;
}

std::string print_colour(const Bytes &p) {
    // Two leading bytes, address and count, then 16 for each loop. As in print_zone, the number of
    // items is taken from the length and the stored count is shown when it differs.
    if (p.size() < 2 || (p.size() - 2) % 16) return {};
    std::string s = "colour addr=" + std::to_string(p[0]);
    const size_t n = (p.size() - 2) / 16;
    if (p[1] != n) s += " count=" + std::to_string(p[1]);
    for (size_t k = 0; k < n; ++k) {
        const uint8_t *l = p.data() + 2 + 16 * k;
        s += " loop=" + std::to_string(l[0]) + ":";
        for (int c = 0; c < 5; ++c)
            s += (c ? "," : "") + std::to_string(l[1 + 3 * c]) + "/" + std::to_string(l[2 + 3 * c]) + "/" +
                 std::to_string(l[3 + 3 * c]);
    }
    return s;
}

std::string print_zone(const Bytes &p) {
    if (p.size() < 2 || (p.size() - 2) % 4) return {};
    std::string s = "zone addr=" + std::to_string(p[0]);
    const size_t n = (p.size() - 2) / 4;
    if (p[1] != n) s += " count=" + std::to_string(p[1]);
    for (size_t k = 0; k < n; ++k) {
        const uint8_t *e = p.data() + 2 + 4 * k;
        s += " entry=" + std::to_string(e[0]) + "/" + std::to_string(e[1]) + "/" + std::to_string(e[2]) + "/" +
             std::to_string(e[3]);
    }
    return s;
}

// Sizes of the slot frames are checked here because print_slots does not check them. A type
// without a printer gives an empty string, as does a payload that does not fit.
std::string print_payload(uint8_t type, const Bytes &p) {
    switch (type) {
    case kInfoFrame: return print_info(p);
    case kDeviceFrame: return print_device(p);
    case kSceneFrame: return print_scene(p);
    case kVcPortFrame:
        return p.size() == 11 ? print_slots("vcport", p, kVcPortSlots, std::size(kVcPortSlots), 11) : std::string{};
    case kVcConditionFrame:
        return p.size() >= 20 ? print_slots("vccond", p, kVcCondSlots, std::size(kVcCondSlots), 20, true)
                              : std::string{};
    case kVcPropertyFrame:
        return p.size() >= 8 ? print_slots("vcprop", p, kVcPropSlots, std::size(kVcPropSlots), 8) : std::string{};
    case kColourMapFrame: return print_colour(p);
    case kZoneFrame: return print_zone(p);
    case kGlobalFrame: return "global hex=" + to_hex(p);
    }
    return {};
}

// A frame's line: its own words when they give the same payload, else raw.
std::string frame_line(uint8_t type, const Bytes &p) {
    // Printers may leave out bytes they have no field for; the read-back below is what finds that,
    // so a printer need not prove that its line is complete.
    std::string s = print_payload(type, p);
    // A text with a control character in it cannot stand in one line.
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20) s.clear();
    if (!s.empty()) {
        // The line is accepted only if it parses to the same type and the same bytes. Any
        // difference, or a parse error, costs readability but no data, as the hex form carries the
        // whole payload.
        Item it;
        Fail fail;
        if (parse_line(s, it, fail) && it.type == type && it.payload == p) return s;
    }
    return "frame type=" + std::to_string(type) + " hex=" + to_hex(p);
}

}  // namespace

// Looks for a name first and then reads a number up to 255, so "relay" and "1" both give 1. The
// number error is dropped; callers write their own message when ok is false, and the value
// returned is then 0.
uint8_t type_by_name(const std::string &word, bool &ok) {
    ok = true;
    for (const TypeName &t : kTypes)
        if (word == t.name) return t.type;
    Fail fail;
    uint8_t v = 0;
    ok = num_as("type", word, v, fail);
    return v;
}

// Returns a pointer into the static table, or null for a type without a name, which the caller
// must handle.
const char *type_name(uint8_t type) {
    for (const TypeName &t : kTypes)
        if (t.type == type) return t.name;
    return nullptr;
}

bool compile(const std::string &text, Room &out, std::string &error) {
    // Anything from an earlier call is cleared. After a failure out holds what the lines before
    // the error gave and should not be used as a room.
    out = Room{};
    size_t from = 0;
    int line_no = 0;
    bool any_frame = false;
    // The test is <= so that a last line without a newline is read too. At the end nl is
    // text.size() and from becomes one more, which stops the loop; a text that ends in a newline
    // gives one extra empty line, which does nothing.
    while (from <= text.size()) {
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(from, nl - from);
        from = nl + 1;
        ++line_no;
        Item it;
        Fail fail;
        if (!parse_line(line, it, fail)) {
            error = "line " + std::to_string(line_no) + ": " + fail.msg;
            return false;
        }
        switch (it.kind) {
        case Item::None: break;
        case Item::Header:
            // Frame lines set any_frame; raw lines do not, so a header may still follow raw bytes.
            if (any_frame) {
                error = "line " + std::to_string(line_no) + ": header: comes before the first frame";
                return false;
            }
            if (it.flag) out.file.flag(*it.flag);
            if (it.size) out.file.size(*it.size);
            if (it.md5) out.file.md5(*it.md5);
            if (it.first_sn) out.file.first_sn(*it.first_sn);
            break;
        // Goes into the file data only: raw bytes have no entry in out.frames.
        case Item::Raw: out.file.raw(it.payload); break;
        case Item::FrameItem: {
            any_frame = true;
            Frame &f = out.file.frame(it.type, it.payload);
            f.sn = it.sn;
            f.frame_num = it.num;
            // The line number is kept with the frame, as with devices and scenes, so that later
            // messages can point at the text.
            out.frames.push_back({line_no, it.type, it.payload});
            if (it.device) {
                it.device->line = line_no;
                out.devices.push_back(*it.device);
            }
            if (it.scene) {
                // scenes and scene_lines grow together: the entry at one index belongs to the same
                // index in the other.
                out.scenes.push_back(*it.scene);
                out.scene_lines.push_back(line_no);
            }
            break;
        }
        }
    }
    // Checked after all lines, on the built data, so shells and raw bytes count as well as
    // payloads.
    if (out.file.data().size() > kDataRoom) {
        error = "the frames take " + std::to_string(out.file.data().size()) + " bytes, the logic area holds " +
                std::to_string(kDataRoom);
        return false;
    }
    return true;
}

// Writes text from which compile can rebuild the data, even for a file with bad frames or a header
// that does not match. It fails only when the image is shorter than the header area.
bool describe(const std::vector<uint8_t> &image, std::string &text, std::string &error) {
    if (image.size() < kHeaderArea) {
        error = "shorter than the " + std::to_string(kHeaderArea) + "-byte header area";
        return false;
    }
    const Bytes data(image.begin() + kHeaderArea, image.end());
    // The header holds the flag at 0, the size at 4 and the MD5 in bytes 8 to 23, all inside the
    // area whose length was just checked.
    const uint32_t flag = LogicFile_U32(image, 0), size = LogicFile_U32(image, 4);
    Digest md5;
    for (size_t k = 0; k < 16; ++k) md5[k] = image[8 + k];

    // Frames: a good shell, length and CRC; anything else is raw bytes.
    struct Piece {
        bool frame;
        size_t at, len;
    };
    std::vector<Piece> pieces;
    // junk marks the first byte not yet given to a piece, so the bytes from junk up to pos have
    // matched no frame. The pieces thus cover the data in order, without gaps or overlaps.
    size_t pos = 0, junk = 0;
    // Must run before a frame is added, so that the raw stretch in front of it keeps its place.
    // With nothing collected it adds no piece.
    auto flush_junk = [&](size_t upto) {
        if (upto > junk) pieces.push_back({false, junk, upto - junk});
    };
    while (pos < data.size()) {
        bool good = false;
        size_t len = 0;
        if (pos + kShellLen <= data.size() && data[pos] == 0xCC && data[pos + 1] == 0xC0) {
            len = data[pos + 2] | data[pos + 3] << 8;
            // The lower limit keeps the shell's fields inside the copy and pos moving forward; the
            // others bound the copy to the data. All must hold before the iterators below are
            // formed.
            if (len >= kShellLen && len <= kFrameMax && pos + len <= data.size()) {
                Bytes f(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + len));
                const uint16_t stored = static_cast<uint16_t>(f[4] | f[5] << 8);
                // The checksum is taken over the frame with its own two bytes at zero. This is
                // done on a copy, so data keeps the stored bytes.
                f[4] = f[5] = 0;
                good = ref::crc16_modbus(f) == stored;
            }
        }
        if (!good) {
            // Moves on one byte, not by the claimed length, as a length in a bad frame means
            // nothing. With 3 stray bytes before a good frame, the pieces are raw 0 to 2 and a
            // frame at 3.
            ++pos;
            continue;
        }
        flush_junk(pos);
        pieces.push_back({true, pos, len});
        pos += len;
        junk = pos;
    }
    flush_junk(data.size());

    size_t frames = 0;
    for (const Piece &p : pieces) frames += p.frame;
    // The first frame sets where the count of serial numbers starts; without any frame it stays at
    // 1 and no firstsn is written.
    uint16_t first_sn = 1;
    for (const Piece &p : pieces)
        if (p.frame) {
            first_sn = static_cast<uint16_t>(data[p.at + 6] | data[p.at + 7] << 8);
            break;
        }

    // The leading # makes this a comment for compile, so the figures are for the reader alone.
    text = "# logic file: " + std::to_string(frames) + " frames, " + std::to_string(data.size()) + " bytes\n";
    std::string header;
    // Header fields are written only where they differ from the usual flag, the real data size,
    // the digest of the data and a first serial of 1. A regular file therefore gets no header
    // line.
    if (flag != kFlag) {
        char buf[32];
        snprintf(buf, sizeof buf, " flag=0x%08x", flag);
        header += buf;
    }
    if (size != data.size()) header += " size=" + std::to_string(size);
    if (md5 != md5_of(data)) header += " md5=" + to_hex(md5.data(), 16);
    if (first_sn != 1) header += " firstsn=" + std::to_string(first_sn);
    if (!header.empty()) text += "header" + header + "\n";
    // The expected serial goes up by one for each frame, whatever the frame itself says. Serials
    // 1, 5, 3 therefore give sn=5 on the second line only.
    uint16_t sn = first_sn;
    for (const Piece &p : pieces) {
        const uint8_t *f = data.data() + p.at;
        if (!p.frame) {
            text += "raw hex=" + to_hex(f, p.len) + "\n";
            continue;
        }
        // In the shell, bytes 6 and 7 are the serial, 8 and 9 the frame count and 10 the type; the
        // payload starts after kShellLen bytes.
        const Bytes payload(f + kShellLen, f + p.len);
        std::string line = frame_line(f[10], payload);
        const uint16_t fsn = static_cast<uint16_t>(f[6] | f[7] << 8), fnum = static_cast<uint16_t>(f[8] | f[9] << 8);
        if (fsn != sn) line += " sn=" + std::to_string(fsn);
        // Each frame is expected to carry the total number of frames in the file; num= is written
        // for one that says something else.
        if (fnum != frames) line += " num=" + std::to_string(fnum);
        ++sn;
        text += line + "\n";
    }
    return true;
}

}  // namespace room
