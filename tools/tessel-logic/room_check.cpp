/*
 * Checks a parsed room against the limits of the unit that will run it, and checks a finished
 * logic file's header and digest. check() walks the devices first and files each under its type
 * and address with the loops it has; the scenes and then the virtual-card, colour-map and zone
 * frames are looked up in that table, so this order matters. Faults are collected rather than
 * ending the check, then sorted by line and joined into one text. check_image() works alone on raw
 * bytes, stops at the first fault and tells a damaged logic file from something that is not one.
 */
#include "tools/tessel-logic/room_check.h"

#include <stdio.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_scan.h"

namespace room {

using namespace logic_test;

namespace {

// Indexed by port number, in the same order as the list sizes below and the listed[] counters in
// check().
constexpr const char *kPortNames[] = {"host", "poll", "active", "bus"};
// Entries each list takes (by port), and the registry's records with the unit's own four.
constexpr unsigned kListRoom[] = {NorDevice_NumMax, PollingDevice_NumMax, ActiveDevice_NumMax, BusDevice_NumMax};
// The unit's own records take their share of the registry first, so a description may fill only
// the difference between the two.
constexpr unsigned kRegistryRecords = Device_Record_Max, kBuiltinRecords = 4;
constexpr unsigned kSceneOutputsMax = 50;
constexpr unsigned kLevelMax = 100;
// A bus device of type kBusIo can also be addressed by scenes under kBusIoRecord, so check() files
// it under both types.
constexpr uint8_t kRelay = 1, kPanel = 6, kDimmer = 24, kKnob = 37, kBusIo = 38, kBusIoRecord = 0xF1;
constexpr unsigned kRelayLoops = 24, kPanelKeys = 32, kDimmerLoops = 32;
// The message about a wrong kind in check() spells these numbers out by hand, so the two have to
// change together.
constexpr uint8_t kKinds[] = {1, 2, 4, 5, 6, 11, 12, 14};
// A dimmer's ways whose content is a level or a step of it, in percent.
constexpr uint8_t kLevelWays[] = {1, 2, 10, 11, 12, 15, 16, 26, 27};
constexpr uint8_t kServices = 4, kDryCurtain = 5, kCard = 10;
constexpr unsigned kPanelSceneKeys = 30;  // a panel's or knob's input callback takes loops below 30 only
constexpr unsigned kServiceLoops = 64;
constexpr uint8_t kWayFollow = 3, kWayBlink = 14, kWayPowerOnly = 4;
constexpr uint8_t kLvInput = 2, kColourDevice = 52, kZoneDevice = 59;
constexpr unsigned kVcPortsMax = 11, kVcConditionsMax = 50, kVcGroupsMax = 10, kVcPropertyMax = 1024, kZonesMax = 5;

// What a family's callbacks take from a scene: the input events they raise
// and the ways their outputs carry out (empty: not bounded here).
struct Family {
    // A type without an entry in the table below has neither its events nor its ways checked.
    uint8_t type;
    std::vector<unsigned> events, ways;
    bool content_zero;  // the callback takes the whole control word: the content must be 0
};
const Family kFamilies[] = {
    {kRelay, {}, {1, 2}, true},
    {kServices, {0, 1, 2, 3, 4}, {1, 2, 3, 4}, true},
    {kDryCurtain, {0, 1, 2, 6}, {1, 2, kWayFollow, 4, 6}, false},
    {kPanel, {0, 1, 2, 3}, {1, 2, kWayFollow, 4, kWayBlink}, false},
    {kCard, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {}, false},
    {kKnob, {0, 4, 7}, {}, false},  // 4 brightness turned, 7 colour temperature turned
};
// Null for a type the table does not hold; callers test for it before they look at the lists.
const Family *family(uint8_t type) {
    for (const Family &f : kFamilies)
        if (f.type == type) return &f;
    return nullptr;
}
std::string list_of(const std::vector<unsigned> &v) {
    std::string s;
    for (unsigned x : v) s += (s.empty() ? "" : ", ") + std::to_string(x);
    return s;
}
bool has(const std::vector<unsigned> &v, unsigned x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// A device a scene may name although no line of the description declares it.
struct Builtin {
    uint8_t type, addr;
};
// Records the unit makes whatever the file holds: the two power-state
// broadcasters, the day/night device and the PC-test pseudo-device.
constexpr Builtin kBuiltins[] = {{39, 1}, {39, 0}, {47, 1}, {0xF2, 0xFC}};

// Falls back to the number when the type has no name, as in "type 99", so a message can be built
// for any value read from the description.
std::string what(uint8_t type) {
    const char *n = type_name(type);
    return n ? n : "type " + std::to_string(type);
}
// A port of 4 or more is printed as its number, since it would index past the name table.
std::string port_name(uint8_t port) { return port < 4 ? kPortNames[port] : std::to_string(port); }

struct Errors {
    std::vector<std::pair<int, std::string>> list;
    void add(int line, const std::string &field, const std::string &text) {
        list.emplace_back(line, "line " + std::to_string(line) + ": " + field + ": " + text);
    }
};

// The loops a declared device has, as its initialiser counts them; 0 when
// the description says nothing the unit bounds.
struct Loops {
    // A count means something only when its bound flag is set. With the flag clear, a scene may
    // name any loop of the device.
    unsigned inputs = 0, outputs = 0;
    bool bound_in = false, bound_out = false;
};

// A relay or dimmer declared with no outputs is still treated as having one, so a scene on its
// loop 1 passes.
unsigned at_least_one(unsigned n) { return n == 0 ? 1 : n; }

// Version 2 has 4 channels and version 5 has 12; every other version gets the full 32, including
// one that check_legal() refuses.
unsigned dimmer_room(uint8_t version) { return version == 2 ? 4 : version == 5 ? 12 : kDimmerLoops; }

// Reports counts above what the device can have and fills loops for the scene checks. It runs for
// illegal devices too, so that scenes naming them are still judged.
void check_device(const RoomDevice &rd, Errors &e, Loops &loops) {
    const Device &d = rd.dev;
    // A count written in the description wins; without one, the number of listed inputs is used,
    // and for outputs the number of aliases.
    const unsigned in = d.input_num.value_or(static_cast<uint16_t>(d.inputs.size()));
    const unsigned out = d.output_num.value_or(static_cast<uint16_t>(d.aliases.size()));
    // Types without a case leave loops unbounded.
    switch (d.type) {
    case kRelay:
        if (out > kRelayLoops)
            e.add(rd.line, "outputs", std::to_string(out) + " is above the relay's " + std::to_string(kRelayLoops));
        // The count is cut to the limit even after a fault. A relay declared with 30 outputs is
        // reported here and then counts as 24, so a scene using its loop 25 is reported as well.
        loops.outputs = at_least_one(std::min(out, kRelayLoops));
        loops.bound_out = true;
        break;
    case kDimmer: {
        const unsigned room = dimmer_room(d.version);
        if (out > room)
            e.add(rd.line, "outputs",
                  std::to_string(out) + " is above the " + std::to_string(room) + " channels of a version-" +
                      std::to_string(d.version) + " dimmer");
        loops.outputs = at_least_one(std::min(out, room));
        loops.bound_out = true;
        break;
    }
    // Two limits apply to a panel's keys: it may declare 32, but loops.inputs stops at 30. A panel
    // with 32 keys therefore passes here, while a scene on its key 31 is refused later.
    case kPanel:
    case kKnob:
        if (in > kPanelKeys)
            e.add(rd.line, "keys", std::to_string(in) + " is above the " + std::to_string(kPanelKeys) + " keys a " +
                                       what(d.type) + " has");
        if (out > kPanelKeys)
            e.add(rd.line, "outputs", std::to_string(out) + " is above the " + std::to_string(kPanelKeys) +
                                          " outputs a " + what(d.type) + " has");
        // A knob latches its turns in entry 4 whatever its count of inputs.
        loops.inputs = d.type == kPanel ? std::min(in, kPanelSceneKeys) : kPanelSceneKeys;
        loops.outputs = std::min(out, kPanelKeys);
        loops.bound_in = loops.bound_out = true;
        break;
    // The loops are fixed, so counts given in the description are not looked at.
    case kServices:
        loops.inputs = loops.outputs = kServiceLoops;
        loops.bound_in = loops.bound_out = true;
        break;
    }
}

// Which of the legality table's rows an illegal entry misses: the type, its
// port or its version on that port.
void check_legal(const RoomDevice &rd, Errors &e) {
    const Device &d = rd.dev;
    // Legal and created are separate questions: the table may allow an entry on a port for which
    // the unit makes no device. That case gets its own message, and the search through the rows is
    // skipped.
    if (entry_legal(d.type, d.version, d.port)) {
        if (!entry_created(d.port, d.type))
            e.add(rd.line, "type", "the unit creates nothing for a " + what(d.type) + " on the " +
                                       port_name(d.port) + " port");
        return;
    }
    // Gathers from the rows of this type the ports where the unit creates it, and the versions
    // allowed on the port that was asked for. Which of the two stays empty decides the field to
    // blame.
    std::string ports, versions;
    for (const LegalEntry &l : kLegalEntries) {
        if (l.type != d.type) continue;
        // A type can have several rows for one port, one per version, so a port already in the
        // text is not added again.
        if (entry_created(l.port, l.type) && ports.find(port_name(l.port)) == std::string::npos)
            ports += (ports.empty() ? "" : ", ") + port_name(l.port);
        if (l.port == d.port) versions += (versions.empty() ? "" : ", ") + std::to_string(l.version);
    }
    // Tested from the widest miss to the narrowest. If a type has rows for the poll port only, one
    // declared on the bus port finds no versions and is told about its port; on the poll port with
    // a wrong version it is told which versions fit.
    if (ports.empty() && versions.empty())
        e.add(rd.line, "type", "the unit creates no device of " + what(d.type));
    else if (versions.empty())
        e.add(rd.line, "port", "the unit takes no " + what(d.type) + " on the " + port_name(d.port) + " port (" +
                                   (ports.empty() ? "none it creates" : ports) + ")");
    else
        e.add(rd.line, "version", "a " + what(d.type) + " on the " + port_name(d.port) + " port is version " +
                                      versions + ", not " + std::to_string(d.version));
}

}  // namespace

// Returns true only when no fault was found, and errors is then empty. Otherwise errors holds
// every message, one per line without a final line break.
bool check(const Room &r, std::string &errors) {
    Errors e;
    if (r.devices.empty()) e.list.emplace_back(0, "the description declares no device");

    // Devices: each one the unit creates, once, within its list and the registry.
    std::map<std::pair<uint8_t, uint8_t>, std::pair<const RoomDevice *, Loops>> by_type_addr;
    // The port is part of this key, so the same type and address may appear once on each port.
    std::map<std::tuple<uint8_t, uint8_t, uint8_t>, int> placed;
    std::map<std::string, int> names;
    unsigned listed[4] = {}, records = 0;
    for (const RoomDevice &rd : r.devices) {
        const Device &d = rd.dev;
        if (!rd.name.empty()) {
            // emplace() keeps the first entry, so a repeated name is reported with the line that
            // had it first. The maps for placed devices and scenes work the same way.
            const auto [it, fresh] = names.emplace(rd.name, rd.line);
            if (!fresh)
                e.add(rd.line, "name", "'" + rd.name + "' is the device on line " + std::to_string(it->second));
        }
        check_legal(rd, e);
        const bool legal = entry_legal(d.type, d.version, d.port);
        const auto [at, fresh] = placed.emplace(std::make_tuple(d.type, d.addr, d.port), rd.line);
        if (!fresh)
            e.add(rd.line, "addr", "a " + what(d.type) + " at " + std::to_string(d.addr) + " on the " +
                                       port_name(d.port) + " port is already on line " + std::to_string(at->second));
        // An illegal device takes no place in a list, so one wrong line does not also cause faults
        // about full lists. The port test keeps listed[] within its four entries.
        if (legal && d.port < 4) {
            // Counted before the comparison, so every device past the limit gets its own message.
            // A device that finds its list full is not counted as a registry record.
            if (++listed[d.port] > kListRoom[d.port])
                e.add(rd.line, "port", "the " + port_name(d.port) + " port takes " +
                                           std::to_string(kListRoom[d.port]) + " devices");
            else if (entry_created(d.port, d.type) && ++records > kRegistryRecords - kBuiltinRecords)
                e.add(rd.line, "type", "the unit holds " + std::to_string(kRegistryRecords - kBuiltinRecords) +
                                           " devices besides its own");
        }
        Loops loops;
        check_device(rd, e, loops);
        // This key has no port. When a type and address stand on two ports, the first one's loops
        // are those the scenes are checked against.
        by_type_addr.emplace(std::make_pair(d.type, d.addr), std::make_pair(&rd, loops));
        if (d.type == kBusIo) by_type_addr.emplace(std::make_pair(kBusIoRecord, d.addr), std::make_pair(&rd, loops));
    }
    // True when the device is declared or is one of the unit's own. For the latter loops stays
    // null, which is why callers test the pointer before they compare a loop number.
    auto find = [&](uint8_t type, uint8_t addr, const Loops *&loops) -> bool {
        // Cleared on every call, because the scene loop reuses one pointer and would otherwise
        // keep the previous device's loops.
        loops = nullptr;
        const auto it = by_type_addr.find({type, addr});
        if (it != by_type_addr.end()) {
            loops = &it->second.second;
            return true;
        }
        for (const Builtin &b : kBuiltins)
            if (b.type == type && b.addr == addr) return true;
        return false;
    };

    // Scenes: their input and every output a device and loop that exist.
    std::set<uint16_t> numbers;
    // Collected before any scene is checked, so that an output may name a scene that comes later
    // in the description.
    for (const Scene &s : r.scenes) numbers.insert(s.number);
    // The scene number is part of the key: one input loop may start several scenes as long as
    // their numbers differ.
    std::map<std::tuple<uint8_t, uint8_t, uint16_t, uint16_t>, int> scene_at;
    for (size_t k = 0; k < r.scenes.size(); ++k) {
        const Scene &s = r.scenes[k];
        const int line = k < r.scene_lines.size() ? r.scene_lines[k] : 0;
        const std::string in = what(s.in_type) + "/" + std::to_string(s.in_addr);
        const Loops *loops = nullptr;
        if (!find(s.in_type, s.in_addr, loops))
            e.add(line, "in", "no device " + in + " is declared");
        else if (loops && loops->bound_in && s.in_loop > loops->inputs)
            e.add(line, "in", "loop " + std::to_string(s.in_loop) + " is beyond the " +
                                  std::to_string(loops->inputs) + (s.in_type == kPanel ? " keys" : " loops") +
                                  " of " + in + (s.in_type == kPanel && loops->inputs == kPanelSceneKeys
                                                      ? " a scene can take" : ""));
        // An empty event list means no bound, as for the relay. A knob has a list, so its event 4
        // passes and event 1 is refused.
        if (const Family *f = family(s.in_type); f && !f->events.empty() && !has(f->events, s.in_event))
            e.add(line, "event", std::to_string(s.in_event) + " is no event of a " + what(s.in_type) + " (" +
                                     list_of(f->events) + ")");
        const auto [at, fresh] = scene_at.emplace(std::make_tuple(s.in_type, s.in_addr, s.in_loop, s.number), line);
        if (!fresh)
            e.add(line, "number", "scene " + std::to_string(s.number) + " on " + in + "/" +
                                      std::to_string(s.in_loop) + " is already on line " + std::to_string(at->second));
        if (std::find(std::begin(kKinds), std::end(kKinds), s.kind) == std::end(kKinds))
            e.add(line, "kind", std::to_string(s.kind) + " is no kind the unit runs (1, 2, 4, 5, 6, 11, 12, 14)");
        if (s.outputs.size() > kSceneOutputsMax)
            e.add(line, "out", std::to_string(s.outputs.size()) + " outputs, the unit keeps " +
                                   std::to_string(kSceneOutputsMax));
        // Compared only when the description gives a count; leaving it out is no fault.
        if (s.output_count && *s.output_count != s.outputs.size())
            e.add(line, "count", std::to_string(*s.output_count) + " outputs said, " +
                                     std::to_string(s.outputs.size()) + " given");
        for (const Output &o : s.outputs) {
            const std::string to = (o.type == 0 ? std::string("0") : what(o.type)) + "/" + std::to_string(o.addr) +
                                   "/" + std::to_string(o.loop);
            // Type 0 stands for a scene instead of a device, and its loop field carries the
            // scene's number. The address is not checked.
            if (o.type == 0) {
                if (!numbers.count(o.loop)) e.add(line, "out", "no scene " + std::to_string(o.loop) + " for " + to);
            } else if (!find(o.type, o.addr, loops)) {
                e.add(line, "out", "no device " + what(o.type) + "/" + std::to_string(o.addr) + " is declared");
            } else if (loops && loops->bound_out && o.loop > loops->outputs) {
                e.add(line, "out", to + ": loop " + std::to_string(o.loop) + " is beyond the " +
                                       std::to_string(loops->outputs) + " outputs of " + what(o.type) + "/" +
                                       std::to_string(o.addr));
            }
            // At most one message comes from this chain. The way is tested first, because the
            // tests after it only make sense for a way the family takes: a relay given way 3 is
            // told that it takes 1 and 2, and its content is not mentioned.
            if (const Family *f = family(o.type); f && !f->ways.empty()) {
                if (!has(f->ways, o.way))
                    e.add(line, "out", to + ": way " + std::to_string(o.way) + " is none a " + what(o.type) +
                                           " takes (" + list_of(f->ways) + ")");
                else if (f->content_zero && o.content != 0)
                    e.add(line, "out", to + ": a " + what(o.type) + " takes no content after way " +
                                           std::to_string(o.way));
                else if (o.type == kServices && (o.way == kWayFollow || o.way == kWayPowerOnly) && o.loop > 1)
                    e.add(line, "out", to + ": way " + std::to_string(o.way) + " is for the power loop 1 only");
                else if (o.way == kWayBlink && o.delay == 0)
                    e.add(line, "out", to + ": a blink (way 14) needs its period as a delay");
            }
            // The dimmer is not in the family table, so its ways are not restricted; only the ways
            // that carry a level have their content held to 100.
            if (o.type == kDimmer && o.content > kLevelMax &&
                std::find(std::begin(kLevelWays), std::end(kLevelWays), o.way) != std::end(kLevelWays))
                e.add(line, "out", to + ": level " + std::to_string(o.content) + " is above 100");
            // Without a delay the unit field has no effect and is not checked.
            if (o.delay != 0 && (o.unit < 1 || o.unit > 4))
                e.add(line, "out", to + ": delay unit " + std::to_string(o.unit) + " is none of ms, s, min, h");
        }
    }

    // The virtual card's, the colour map's and the zones' frames: what the
    // unit stores or binds of them.
    unsigned ports = 0, to_someone = 0, to_no_one = 0, zones = 0;
    // 0 means that no colour map has been seen yet.
    int colour_line = 0;
    // A low-voltage input may also be one of a bus device of type kBusIo, so either declaration
    // will do.
    auto declared = [&](uint8_t type, uint8_t addr) {
        const Loops *unused = nullptr;
        return find(type, addr, unused) || (type == kLvInput && find(kBusIo, addr, unused));
    };
    for (const RoomFrame &f : r.frames) {
        const Bytes &p = f.payload;
        // Frame types without a case pass unchecked.
        switch (f.type) {
        case kVcPortFrame:
            // The highest byte read below is p[10], so a shorter payload is passed over, and it
            // does not count as a port either. The other cases guard their reads in the same way.
            if (p.size() < 11) break;
            if (++ports > kVcPortsMax)
                e.add(f.line, "vcport", "the unit keeps " + std::to_string(kVcPortsMax) + " virtual-card ports");
            if (p[0] != kLvInput && p[0] != kPanel && p[0] != kCard)
                e.add(f.line, "type", std::to_string(p[0]) + " is none of the inputs a port maps (2, 6, 10)");
            else if (!declared(p[0], p[1]))
                e.add(f.line, "addr", "no device " + what(p[0]) + "/" + std::to_string(p[1]) + " is declared");
            if (p[5] < 1 || p[5] > kVcPortsMax)
                e.add(f.line, "index", std::to_string(p[5]) + " is not a port 1.." + std::to_string(kVcPortsMax));
            if (p[4] > kLevelMax) e.add(f.line, "release", std::to_string(p[4]) + " is above 100 %");
            if (p[10] > kLevelMax) e.add(f.line, "trigger", std::to_string(p[10]) + " is above 100 %");
            break;
        case kVcConditionFrame: {
            if (p.size() < 2) break;
            // Value 1 has a counter of its own, while 2, 3 and 4 share the other. Fifty conditions
            // to someone and fifty to no one therefore fit together, but thirty each of 2 and 3 do
            // not.
            unsigned *count = p[0] == 1 ? &to_someone : p[0] >= 2 && p[0] <= 4 ? &to_no_one : nullptr;
            if (!count)
                e.add(f.line, "exist", std::to_string(p[0]) + " is none of 1 to someone, 2 to no one, 3 brief "
                                                             "leave, 4 long leave");
            else if (++*count > kVcConditionsMax)
                e.add(f.line, "exist", "the unit keeps " + std::to_string(kVcConditionsMax) +
                                           " conditions of one direction");
            if (p[1] < 1 || p[1] > kVcGroupsMax)
                e.add(f.line, "group", std::to_string(p[1]) + " is not a group 1.." + std::to_string(kVcGroupsMax));
            break;
        }
        case kVcPropertyFrame: {
            if (p.size() < 8) break;
            // The window is stored low byte first: the bytes 0x58 and 0x02 give 0x0258, which is
            // 600.
            const unsigned time = p[1] | p[2] << 8, unit = p[3];
            // Each limit is ten hours in its own unit: 36000 s, 600 min or 10 h. A window of 600
            // passes in minutes, and 601 does not. 0 marks an unknown unit, so the window is not
            // compared at all then.
            const unsigned limit = unit == 1 ? 36000 : unit == 2 ? 600 : unit == 3 ? 10 : 0;
            if (limit == 0)
                e.add(f.line, "window_unit", std::to_string(unit) + " is none of 1 s, 2 min, 3 h");
            else if (time > limit)
                e.add(f.line, "window", std::to_string(time) + " is above " + std::to_string(limit) +
                                            " (ten hours)");
            // The limit itself is already too long: 1023 bytes pass and 1024 do not.
            if (p.size() >= kVcPropertyMax)
                e.add(f.line, "extra", "the unit keeps properties below " + std::to_string(kVcPropertyMax) +
                                           " bytes");
            break;
        }
        case kColourMapFrame:
            if (p.empty()) break;
            if (colour_line)
                e.add(f.line, "colour", "the unit binds only the last colour map (another on line " +
                                            std::to_string(colour_line) + ")");
            // Moves on with every map, so a third one is reported with the line of the second, not
            // of the first.
            colour_line = f.line;
            if (!declared(kColourDevice, p[0]))
                e.add(f.line, "addr", "no colour device colour/" + std::to_string(p[0]) + " is declared");
            break;
        case kZoneFrame:
            if (p.empty()) break;
            if (++zones > kZonesMax)
                e.add(f.line, "zone", "the unit binds " + std::to_string(kZonesMax) + " zone lines");
            if (!declared(kZoneDevice, p[0]))
                e.add(f.line, "addr", "no zone device zones/" + std::to_string(p[0]) + " is declared");
            break;
        }
    }

    // The passes above run by kind, not by line, so the messages come out of order. The stable
    // sort puts them in line order and keeps those of one line in the order they were found.
    std::stable_sort(e.list.begin(), e.list.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    errors.clear();
    for (const auto &m : e.list) errors += (errors.empty() ? "" : "\n") + m.second;
    return e.list.empty();
}

// damaged may be null. It becomes true only for a file with a valid flag and a possible size whose
// frames are cut short or do not match the digest; the print command still prints such a file. On
// success error is left as it was.
bool check_image(const std::vector<uint8_t> &image, std::string &error, bool *damaged) {
    if (damaged) *damaged = false;
    // Reads four bytes, low byte first, without checking the length, so it may be used only after
    // the test of the header area. Each byte is widened to 32 bits before the shift, which keeps a
    // top byte of 0x80 or more out of the sign bit of an int.
    auto u32 = [&](size_t at) {
        return uint32_t{image[at]} | uint32_t{image[at + 1]} << 8 | uint32_t{image[at + 2]} << 16 |
               uint32_t{image[at + 3]} << 24;
    };
    if (image.size() < kHeaderArea) {
        error = "header: " + std::to_string(image.size()) + " bytes, shorter than the " +
                std::to_string(kHeaderArea) + "-byte header area";
        return false;
    }
    // The header starts with the flag at 0 and the size of the frames at 4; the digest follows at
    // 8.
    const uint32_t flag = u32(0), size = u32(4);
    char buf[96];
    if (flag != kFlag) {
        snprintf(buf, sizeof buf, "flag: 0x%08X is not a logic file's 0x%08X", flag, kFlag);
        error = buf;
        return false;
    }
    if (size > kDataRoom) {
        error = "size: " + std::to_string(size) + " bytes of frames, the logic area holds " +
                std::to_string(kDataRoom);
        return false;
    }
    // The subtraction cannot wrap, because the image is known to hold the whole header area. A
    // header that says 120 bytes with only 100 behind it is refused as damaged, while bytes beyond
    // the stated size are accepted.
    if (image.size() - kHeaderArea < size) {
        error = "size: the header says " + std::to_string(size) + " bytes of frames, the file has " +
                std::to_string(image.size() - kHeaderArea) + " (cut short?)";
        if (damaged) *damaged = true;
        return false;
    }
    // Only the stated number of bytes goes into the digest, so anything after them does not change
    // the result.
    const Bytes data(image.begin() + kHeaderArea, image.begin() + kHeaderArea + size);
    const Digest md5 = md5_of(data);
    if (!std::equal(md5.begin(), md5.end(), image.begin() + 8)) {
        error = "md5: the frames' digest is not the header's (the file was changed or damaged)";
        if (damaged) *damaged = true;
        return false;
    }
    return true;
}

}  // namespace room
