/*
 * Builds the simulated devices of a described room, hangs them on the unit's UARTs and lets
 * console commands work them. load comes first: it checks the description, fills the flash image
 * and makes the peers that attach then gives to the World. From there debug_text takes in the
 * unit's debug bytes, ready tells when start-up is past, and command changes a peer, sends a frame
 * or queues steps that tick runs at their board time. What is shown comes from items, which joins
 * the peers' state with what the unit wrote in its SRAM. view remembers those values and changes
 * reports what differs from them, so changes stays silent until a first view.
 */
#include "Host/room.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "Drive/NET/roomstate.h"
#include "Drive/ZUK_485_Protocol/card_reader.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_Nor_Dev/virtual_card.h"
#include "tests/support/bus_io_peer.h"
#include "tests/support/bus_music_world_peer.h"
#include "tests/support/card_reader_peer.h"
#include "tests/support/climate_world_peer.h"
#include "tests/support/dimmer_peers.h"
#include "tests/support/knob_world_peer.h"
#include "tests/support/pc_test_client.h"
#include "tests/support/rs485_world_peer.h"
#include "tools/tessel-logic/room_check.h"
#include "tools/tessel-logic/room_text.h"

using board::kMs;
using board::kSec;
using board::World;

namespace host {

namespace {

// Device types as the room description gives them and as the unit writes them in its SRAM records
// and rings. The type alone does not pick a peer: a kDimmer is a four-channel module on the
// polling port and a twelve-channel one on the bus port.
constexpr uint8_t kRelay = 1, kLvIn = 2, kServices = 4, kDryCurtain = 5, kPanel = 6, kThermostat = 7, kCard = 10,
                  kIr = 15, kMusic = 21, kDimmer = 24, kKnob = 37, kBusIo = 38, kVirtualCard = 46;
constexpr int kPollUart = 0, kDebugUart = 1, kActiveUart = 2, kBusUart = 3;
constexpr uint32_t kPowerValue = 0xC012;  // 1 the room powered, 2 not
constexpr uint32_t kCardEvent = 0xC018;   // the virtual card's last event
constexpr uint32_t kSceneName = 2;  // offset of the name in a scene record (32 bytes)
constexpr uint8_t kLogicChannel = 0x08;  // the debug channel that tells the scenes run
constexpr uint64_t kQuietDebug = 300 * kMs;  // start-up's debug text over

// Splits at white space and knows no quotes, so a key or input whose name holds a space cannot be
// typed as one argument; its number still works. A blank line gives an empty vector, and no word
// is ever empty.
std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> v;
    for (std::string w; in >> w;) v.push_back(w);
    return v;
}

// Base 0 lets strtol read 0x10 as 16 and 010 as 8. The empty string needs its own test, since
// strtol makes 0 of it with nothing left over, which would pass where lo is 0. v keeps its old
// value on failure, and callers build on that.
bool small_number(const std::string &s, int lo, int hi, int &v) {
    char *end = nullptr;
    const long n = strtol(s.c_str(), &end, 0);
    if (s.empty() || *end != 0 || n < lo || n > hi) return false;
    v = static_cast<int>(n);
    return true;
}

// Little-endian: the bytes 34 12 00 00 give 0x1234. The top byte is widened to unsigned before its
// shift, because a byte of 0x80 or more would otherwise be shifted into the sign bit of an int.
uint32_t u32(const uint8_t *m, uint32_t a) {
    return m[a] | m[a + 1] << 8 | m[a + 2] << 16 | uint32_t{m[a + 3]} << 24;
}

// Words for the curtain states taken from the room-state ring. A number outside these four shows
// as a question mark.
const char *curtain_state(int s) {
    switch (s) {
    case 1: return "opening";
    case 2: return "closing";
    case 4: return "reversing";
    case 6: return "stopped";
    }
    return "?";
}

// The index is the card type, with 0 for no card. The bound keeps an odd type byte from reading
// past the seven names.
const char *card_name(uint8_t t) {
    static const char *const names[] = {"no", "guest", "waiter", "manager", "engineer", "header", "M1"};
    return t < 7 ? names[t] : "?";
}

// A device's record in the unit's SRAM whose length holds the private
// byte at offset `field`, 0 when there is none.
uint32_t record_of(const uint8_t *m, uint8_t type, uint8_t addr, size_t field) {
    // The record's length is a little-endian 16-bit number counted from the record's start. It
    // must be greater than the field's offset, not equal to it: a length of Dev_Privately + 5 ends
    // just before private byte 5, so a request for field 5 passes that record by.
    for (uint32_t a = SRAM_Device_List_Start_Addr; a <= SRAM_Device_List_Last_Slot; a += SRAM_Device_List_Size)
        if (m[a] == type && m[a + 1] == addr && static_cast<size_t>(m[a + Dev_DataLen] | m[a + Dev_DataLen + 1] << 8) >
                                                    Dev_Privately + field)
            return a;
    return 0;
}

// A card reader takes its first status as its baseline, not as a card put
// in: true once the unit's record of the reader at addr holds that status.
bool card_baseline_taken(const uint8_t *m, uint8_t addr) {
    // The flag's own offset goes to record_of, so a record too short to hold the flag counts as no
    // record, and ready does not wait for a status that could not be seen there.
    constexpr size_t kBaseline = offsetof(RS485_CARD_INFO, DevInitFlag);
    const uint32_t rec = record_of(m, kCard, addr, kBaseline);
    return rec == 0 || m[rec + Dev_Privately + kBaseline] == 1;  // no record: nothing to wait for
}

std::string at_time(uint64_t t) {
    char b[32];
    snprintf(b, sizeof b, "%7.1f s  ", static_cast<double>(t) / kSec);
    return b;
}

// Reads the 6-byte entries a ring of the unit gained since the last call.
struct RingReader {
    // write_at is the SRAM address of the unit's own write address; first and end bound the ring,
    // end being one past its last byte. next is where reading goes on, and it belongs to this side
    // alone: nothing is written back to the unit.
    uint32_t write_at, first, end, next;
    // Reading begins at first, so the first call also hands over entries that an SRAM image from
    // an earlier run already holds up to the write address.
    RingReader(uint32_t w, uint32_t f, uint32_t e) : write_at(w), first(f), end(e), next(f) {}
    template <typename F>
    void read(const uint8_t *m, F &&each) {
        const uint32_t to = u32(m, write_at);
        // A write address outside the ring, as memory not yet set up may hold, is not followed.
        // next stays put, so nothing is skipped once the address makes sense.
        if (to < first || to > end) return;
        // With first 0, end 600, next 588 and a write address of 12, the entries at 588 and 594
        // are read, then next goes back to 0 and those at 0 and 6 follow. A full lap leaves no
        // trace in the write address, so reads must come more often than the ring fills.
        if (to < next) {  // wrapped: the rest up to the end first
            for (; next + 6 <= end; next += 6) each(m + next);
            next = first;
        }
        for (; next + 6 <= to; next += 6) each(m + next);
    }
};

}  // namespace

// Holds the whole room. The peers live behind unique_ptr, so the plain pointers to them in Dev and
// in the lines stay good while the vectors grow and Dev values are copied.
struct RoomSim::Impl {
    // One device of the description. load sets at most one of the peer pointers and flags; a
    // device on a line with none of them is listed as not simulated, unless its state is read from
    // the unit's memory.
    struct Dev {
        std::string name;
        uint8_t type = 0, addr = 0, port = 0;
        // Counts from the description. They can be larger than what a peer has, so the code that
        // indexes a peer's arrays clamps them first.
        int outputs = 0, inputs = 0;
        bool broken = false;
        std::map<int, std::string> loop_names;
        std::vector<uint8_t> input_kinds;  // lvin: the kind byte of each input descriptor
        test_rs485::KeyPanel *panel = nullptr;
        test_rs485::RelayModule *relay = nullptr;
        test_card::CardReader *reader = nullptr;
        test_therm::Thermostat *therm = nullptr;
        test_dimmer::FourChannelDimmer *four = nullptr;
        test_dimmer::TwelveChannelDimmer *twelve = nullptr;
        test_knob::Knob *knob = nullptr;
        test_ir::IrSender *ir = nullptr;
        // busio marks the bus IO module itself. bus_relays and bus_inputs mark other devices of
        // the room whose state is kept in that same module, io.
        bool busio = false, music = false, bus_relays = false, bus_inputs = false;
        // Leaves out bus_relays and bus_inputs on purpose of meaning: they have no wire of their
        // own, so break and mend refuse them and act on the module instead.
        bool simulated() const {
            return panel || relay || reader || therm || four || twelve || knob || ir || busio || music;
        }
        // Devices on the host port hang on no UART, so neither an online state nor the remark that
        // they are not simulated is shown for them.
        bool on_a_line() const { return port != logic_test::kHostPort; }
        // Loops count from 1. An unnamed loop 3 is called 3, so this text can serve as an item's
        // name in the view either way.
        std::string loop(int n) const {
            auto it = loop_names.find(n);
            return it != loop_names.end() ? it->second : std::to_string(n);
        }
    };
    // In the order of the description, which is also the order of the view. motor.relays points
    // into this vector, so it must not grow once load has set that pointer.
    std::vector<Dev> devs;
    std::vector<std::unique_ptr<test_rs485::KeyPanel>> panels;
    std::vector<std::unique_ptr<test_rs485::RelayModule>> relays;
    std::vector<std::unique_ptr<test_card::CardReader>> readers;
    std::vector<std::unique_ptr<test_therm::Thermostat>> therms;
    std::vector<std::unique_ptr<test_dimmer::FourChannelDimmer>> fours;
    std::vector<std::unique_ptr<test_dimmer::TwelveChannelDimmer>> twelves;
    std::vector<std::unique_ptr<test_knob::Knob>> knobs;
    std::vector<std::unique_ptr<test_ir::IrSender>> irs;
    test_rs485::WorldLine active{9600};
    test_knob::KnobLine knob_line{9600};
    test_climate::ClimateLine climate{9600};
    test_dimmer::DimmerLine poll_dimmers{9600};
    test_dimmer::DimmerLine bus_dimmers{115200};
    test_busio::BusIoModule io;
    // The UART gets io_peer, while commands and the view work on io directly.
    test_busio::BusIoWorldPeer io_peer{io};
    test_music::WorldMusic music;
    // Set by the first such device on the bus port. There is one module and one player here, so a
    // second of either kind gets no peer.
    bool has_io = false, has_music = false;
    // The curtain's motor: it runs while the relay named "curtain open" or
    // "curtain close" is on (the scenes on the curtain's events switch
    // them), a whole travel in kCurtainTravel.
    struct Motor {
        // Null when no simulated relay carries one of the two names, and then the motor does
        // nothing. Both loops are looked up on this one device, so the two names belong on the
        // same relay module.
        const Dev *relays = nullptr;
        int open = 0, close = 0;  // relay loops
        // Stays between 0, closed, and kCurtainTravel, open. A room starts with its curtain
        // closed.
        uint64_t pos = 0;         // board ns of travel from closed
        uint64_t last = 0;
        int moving = 0;           // 1 opening, -1 closing
    } motor;
    static constexpr uint64_t kCurtainTravel = 10 * kSec;
    // Turns a loop counted from 1 into an index, within 8 relays on a module of its own and 24 on
    // the bus IO module. Loop 0, which means not named, and loops beyond the range read as off.
    int relay_on(const Dev &d, int loop) const {
        if (loop < 1) return 0;
        if (d.relay) return loop <= 8 ? d.relay->relay[loop - 1] : 0;
        if (d.bus_relays) return loop <= 24 ? io.relay[static_cast<size_t>(loop - 1)] : 0;
        return 0;
    }
    void run_motor(uint64_t now) {
        Motor &mo = motor;
        if (!mo.relays) return;
        // Taking the smaller of now and last makes the step zero should the clock stand before
        // last; a plain unsigned subtraction would wrap to a huge travel.
        const uint64_t dt = now - std::min(now, mo.last);
        mo.last = now;
        // The time gone by is charged to the direction found at the last tick, before the relays
        // are read again. After 4 s opening from closed, pos is 4 s; 1 s of closing then leaves 3
        // s. Both ends clamp, and the closing side takes off at most pos so that it cannot wrap.
        if (mo.moving > 0) mo.pos = std::min(kCurtainTravel, mo.pos + dt);
        if (mo.moving < 0) mo.pos -= std::min(mo.pos, dt);
        const int o = relay_on(*mo.relays, mo.open), c = relay_on(*mo.relays, mo.close);
        // Both relays on counts as stopped, the same as both off.
        mo.moving = o && !c ? 1 : c && !o ? -1 : 0;
    }
    // A curtain at the end of its travel is told as open or closed even while its relay is still
    // on, since moving alone does not mean that it still travels.
    std::string motor_state() const {
        const Motor &mo = motor;
        if (mo.moving > 0 && mo.pos < kCurtainTravel) return "opening";
        if (mo.moving < 0 && mo.pos > 0) return "closing";
        return mo.pos == 0 ? "closed" : mo.pos >= kCurtainTravel ? "open" : "part open";
    }

    // The room-state ring, and the device-fault ring of {type, addr, 0, 0, fault, state}.
    RingReader room_ring{SRAM_RoomState_Write_Addr, SRAM_RoomState_Ring_Start, SRAM_RoomState_Ring_End};
    RingReader fault_ring{SRAM_DevFault_Write_Addr, SRAM_DevFault_Ring_Start, SRAM_DevFault_Ring_End};
    // Filled by read_rings, where a later entry replaces an earlier one. A pair missing here means
    // the unit has reported nothing for it.
    std::map<std::pair<int, int>, int> services, curtains;  // (addr, loop) -> state last reported
    std::map<std::pair<int, int>, bool> offline;            // (type, addr) -> the unit's last word
    std::vector<std::pair<uint64_t, std::string>> events;    // scenes run, with their board time

    // What changes compares against. view empties and refills it, and changes updates the items it
    // finds different.
    std::map<std::string, std::string> shown;  // item -> value, as last shown
    bool viewed = false;

    uint64_t wait = 0;
    // own_debug tells that the console has the debug port. mask_sent falls back to false when the
    // unit starts up again, while is_ready stays true once reached.
    bool own_debug = false, saw_debug = false, is_ready = false, mask_sent = false;
    uint8_t mask = kLogicChannel;  // the debug channels the console keeps on
    uint64_t last_debug = 0;
    std::string debug_line;
    // Pending actions with the board time they fall due. The list is not sorted; tick looks
    // through all of it.
    std::vector<std::pair<uint64_t, std::function<void(World &)>>> steps;

    // Gives the first device of that name, or null. The pointer stays good because devs does not
    // change after load.
    Dev *find(const std::string &name) {
        for (Dev &d : devs)
            if (d.name == name) return &d;
        return nullptr;
    }
    // The device NAME or the only one of its kind when no name is given.
    Dev *named_or_first(const std::vector<std::string> &a, size_t &i, bool (*is)(const Dev &)) {
        // i moves on only when the word names a fitting device. In "therm set 24" the word "set"
        // names none, so i stays 1 and the first thermostat is taken; with a name before it i
        // becomes 2. A mistyped name is left as an argument, and the caller's count of words then
        // refuses the command.
        if (a.size() > i) {
            Dev *d = find(a[i]);
            if (d && is(*d)) {
                ++i;
                return d;
            }
        }
        for (Dev &d : devs)
            if (is(d)) return &d;
        return nullptr;
    }

    template <typename T>
    static void put(std::vector<T *> &v, T *p, bool on) {
        // Removing first makes the call repeatable: mending a device that is already on the wire
        // does not list it twice.
        v.erase(std::remove(v.begin(), v.end(), p), v.end());
        if (on) v.push_back(p);
    }
    // On the wire or off it: off, the line's frames reach it no more.
    void wire(Dev &d, bool on) {
        // This stops the line from reaching the peer, not the console from sending. Key and knob
        // frames go straight to the UART, which is why command tests broken before it sends them.
        if (d.panel) put(active.devices.panels, d.panel, on);
        if (d.relay) put(active.devices.relays, d.relay, on);
        if (d.reader) put(climate.readers, d.reader, on);
        if (d.therm) put(climate.thermostats, d.therm, on);
        if (d.ir) put(climate.senders, d.ir, on);
        if (d.four) put(poll_dimmers.four, d.four, on);
        if (d.twelve) put(bus_dimmers.twelve, d.twelve, on);
        if (d.knob) put(knob_line.knobs, d.knob, on);
        if (d.busio) io.silent = !on;
        if (d.music) music.module.silent = !on;
        d.broken = !on;
    }

    void read_rings(World &w) {
        const uint8_t *m = w.sram();
        room_ring.read(m, [&](const uint8_t *e) {
            // Loop and state are little-endian 16-bit numbers. Entries of other device types are
            // read past and dropped.
            const int type = e[0], addr = e[1], loop = e[2] | e[3] << 8, state = e[4] | e[5] << 8;
            if (type == kServices) services[{addr, loop}] = state;
            if (type == kDryCurtain) curtains[{addr, 0}] = state;  // one curtain, whatever the loop
        });
        fault_ring.read(m, [&](const uint8_t *e) {
            // The ring carries other faults too; only those about the line state say whether a
            // device is online.
            if (e[4] == In_ErrFun_LineState) offline[{e[0], e[1]}] = e[5] == DEV_IS_OFFLINE;
        });
    }

    // One line of the unit's debug text: a scene it runs names its record,
    // whose name the console reads from the unit's own memory.
    void on_debug_line(World &w, const std::string &l) {
        if (l.find("Launcher Version:") != std::string::npos) mask_sent = false;  // a start-up: its channels go off
        std::string name;
        // Two kinds of line tell of a scene. This one carries the scene's name in its text; the
        // other gives the address of the scene's record.
        size_t at = l.find("找到相应的场景编号:");
        if (at != std::string::npos) {
            const size_t n = l.find("场景名", at);
            const size_t e = l.find("，", n);
            // The label is three characters of three bytes each in UTF-8, hence the 9. The name
            // runs from there to the next full-width comma, or to the end of the line when there
            // is none.
            if (n != std::string::npos) name = l.substr(n + 9, e == std::string::npos ? std::string::npos : e - n - 9);
        } else {
            const std::string key = "动作地址:";
            at = l.find(key);
            if (at == std::string::npos) return;
            const std::string rest = l.substr(at + key.size());
            // The address is eight hex digits, so the word that accepts the line is looked for
            // exactly at offset 8. Without it the line counts only if it also holds the second
            // marker; otherwise no scene is reported.
            const bool passed = rest.size() > 8 && rest.compare(8, 6, "通过") == 0;
            if (!passed && l.find("找到多联编号:") == std::string::npos) return;
            char *end = nullptr;
            const unsigned long slot = strtoul(rest.substr(0, 8).c_str(), &end, 16);
            // The address comes from text, so it is checked before use: a record whose 32 name
            // bytes would run past the end of SRAM is ignored.
            if (slot + kSceneName + 32 > board::kSramSize) return;
            const uint8_t *p = w.sram() + slot + kSceneName;
            // strnlen stops at the first zero byte and at 32 at the latest, so a name that fills
            // its field needs no terminator.
            name.assign(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), 32));
        }
        while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
        // Stamped with the time the line ended, since changes may hand the event out later.
        events.emplace_back(w.now(), "scene \"" + name + "\"");
    }

    // What each device shows: (item, value) in the view's order.
    std::vector<std::pair<std::string, std::string>> items(World &w);
    std::string device_line(const Dev &d, const std::vector<std::pair<std::string, std::string>> &all);
};

RoomSim::RoomSim() : d_(std::make_unique<Impl>()) {}
// Defaulted here and not in the header because the unique_ptr can delete Impl only where its full
// type is known.
RoomSim::~RoomSim() = default;

// On failure image is untouched and no device has been made, since both follow the last check.
// Devices are added to those already held, so one RoomSim is meant to load one room.
bool RoomSim::load(const std::string &path, std::vector<uint8_t> &image, std::string &error) {
    std::ifstream f(path);
    struct stat st;
    // Opening a directory for reading can succeed, so the stream alone does not prove there is a
    // file to read.
    if (!f || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        error = "--room: cannot read " + path + (f ? ": it is a directory" : "");
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    room::Room r;
    if (!room::compile(s.str(), r, error)) {
        error = "--room: " + path + ": " + error;
        return false;
    }
    // The room must be one the unit runs before it replaces the one installed.
    if (!room::check(r, error) || !room::check_image(r.file.file_image(), error)) {
        // The checks may give several messages, one to a line, and the path is put before each.
        // The first gets no program name in front, while the following ones do. A newline at the
        // end adds no empty message.
        std::string lines;
        for (size_t from = 0; from < error.size();) {
            size_t nl = error.find('\n', from);
            if (nl == std::string::npos) nl = error.size();
            lines += (lines.empty() ? "" : "\ntessel: ") + ("--room: " + path + ": ") + error.substr(from, nl - from);
            from = nl + 1;
        }
        error = lines + "\ntessel: --room: nothing was installed";
        return false;
    }
    image = r.file.file_image();
    Impl &m = *d_;
    for (const room::RoomDevice &rd : r.devices) {
        Impl::Dev d;
        const logic_test::Device &dev = rd.dev;
        d.type = dev.type;
        d.addr = dev.addr;
        d.port = dev.port;
        // The description's own count wins; without one, the number of aliases stands for it. The
        // inputs below follow the same pattern.
        d.outputs = dev.output_num.value_or(static_cast<uint16_t>(dev.aliases.size()));
        for (size_t k = 0; k < dev.aliases.size(); ++k)
            if (!dev.aliases[k].empty()) d.loop_names[static_cast<int>(k + 1)] = dev.aliases[k];
        // Runs after the aliases, so a name given here replaces an alias of the same loop.
        for (const auto &[n, text] : rd.loop_names) d.loop_names[n] = text;
        const char *tn = room::type_name(dev.type);
        // A device without a name is called by its type and address: a type name of panel at
        // address 3 gives panel3. That is then the word the commands take.
        d.name = !rd.name.empty() ? rd.name : (tn ? tn : "device") + std::to_string(dev.addr);
        const int inputs = dev.input_num.value_or(static_cast<uint16_t>(dev.inputs.size()));
        d.inputs = inputs;
        for (const auto &in : dev.inputs) d.input_kinds.push_back(in[0]);
        // A peer is made only where the type sits on the port that its line is attached to in
        // attach. Any other pairing leaves the device without one. The counts are clamped to what
        // a peer can hold, so a panel described with no inputs still has one key.
        if (dev.type == kPanel && dev.port == logic_test::kActivePort) {
            m.panels.push_back(std::make_unique<test_rs485::KeyPanel>(
                dev.addr, static_cast<uint8_t>(std::clamp(inputs, 1, 32)), static_cast<uint8_t>(std::clamp(d.outputs, 1, 32))));
            d.panel = m.panels.back().get();
        } else if (dev.type == kRelay && dev.port == logic_test::kActivePort) {
            m.relays.push_back(std::make_unique<test_rs485::RelayModule>(dev.addr));
            d.relay = m.relays.back().get();
        } else if (dev.type == kCard && dev.port == logic_test::kPollPort) {
            m.readers.push_back(std::make_unique<test_card::CardReader>(dev.addr));
            d.reader = m.readers.back().get();
        } else if (dev.type == kThermostat && dev.port == logic_test::kPollPort) {
            m.therms.push_back(std::make_unique<test_therm::Thermostat>(dev.addr));
            d.therm = m.therms.back().get();
        } else if (dev.type == kDimmer && dev.port == logic_test::kPollPort) {
            m.fours.push_back(std::make_unique<test_dimmer::FourChannelDimmer>(
                dev.addr, static_cast<uint8_t>(std::clamp(d.outputs, 1, 4))));
            d.four = m.fours.back().get();
        } else if (dev.type == kDimmer && dev.port == logic_test::kBusPort) {
            m.twelves.push_back(std::make_unique<test_dimmer::TwelveChannelDimmer>(
                static_cast<uint8_t>(std::clamp(d.outputs, 1, 12))));
            d.twelve = m.twelves.back().get();
        } else if (dev.type == kKnob && dev.port == logic_test::kActivePort) {
            m.knobs.push_back(std::make_unique<test_knob::Knob>(dev.addr));
            d.knob = m.knobs.back().get();
        } else if (dev.type == kIr && dev.port == logic_test::kPollPort) {
            m.irs.push_back(std::make_unique<test_ir::IrSender>(dev.addr));
            d.ir = m.irs.back().get();
        } else if (dev.type == kBusIo && dev.port == logic_test::kBusPort && !m.has_io) {
            d.busio = m.has_io = true;
        } else if (dev.type == kMusic && dev.port == logic_test::kBusPort && !m.has_music) {
            d.music = m.has_music = true;
        }
        m.devs.push_back(d);
    }
    // The bus IO module's relays and inputs are devices of their own kinds:
    // its relays on the bus port, its inputs as the unit's low-voltage inputs.
    for (Impl::Dev &d : m.devs) {
        // A second pass, because the relays and inputs may stand before the module in the
        // description, and has_io is not settled until every device has been seen.
        if (!m.has_io) break;
        if (d.type == kRelay && d.port == logic_test::kBusPort) d.bus_relays = true;
        if (d.type == kLvIn && d.port == logic_test::kHostPort) d.bus_inputs = true;
    }
    // Pointers into devs are taken only now that the vector is complete; taken while it grew, they
    // could be left dangling. Only relays whose state can be read here may drive the motor.
    for (const Impl::Dev &d : m.devs)
        for (const auto &[n, text] : d.loop_names) {
            if (!d.relay && !d.bus_relays) continue;
            if (text == "curtain open") m.motor.relays = &d, m.motor.open = n;
            if (text == "curtain close") m.motor.relays = &d, m.motor.close = n;
        }
    // Up to here the lines have no devices at all; wire puts the peers on them.
    for (Impl::Dev &d : m.devs) m.wire(d, true);
    return true;
}

// Needs load before it, because the bus IO module and the player are attached only if the room has
// them. A UART may carry more than one line, as the active one carries both panels with relays and
// knobs.
void RoomSim::attach(World &w) {
    w.attach(kActiveUart, &d_->active);
    w.attach(kActiveUart, &d_->knob_line);
    w.attach(kPollUart, &d_->climate);
    w.attach(kPollUart, &d_->poll_dimmers);
    w.attach(kBusUart, &d_->bus_dimmers);
    if (d_->has_io) w.attach(kBusUart, &d_->io_peer);
    if (d_->has_music) w.attach(kBusUart, &d_->music);
}

// The command itself returns at once; letting this much board time pass before the next one is
// left to the caller.
uint64_t RoomSim::wait_ns() const { return d_->wait; }
void RoomSim::own_debug_port(bool own) { d_->own_debug = own; }

void RoomSim::debug_text(World &w, uint8_t byte) {
    Impl &m = *d_;
    m.saw_debug = true;
    // Any byte, a newline included, restarts the quiet time that ready waits for.
    m.last_debug = w.now();
    if (byte == '\n') {
        m.on_debug_line(w, m.debug_line);
        // The line is cleared even if it told of no scene. Beyond 1024 bytes the rest of a line is
        // dropped up to its newline, which bounds the memory when none comes.
        m.debug_line.clear();
    } else if (m.debug_line.size() < 1024) {
        m.debug_line.push_back(static_cast<char>(byte));
    }
}

// Worth calling on after it has returned true: the debug mask is handled before the early return,
// and that is how the channels come back on after a restart.
bool RoomSim::ready(World &w) {
    Impl &m = *d_;
    // Start-up prints, then switches every debug channel off: past its
    // text the console's channels go on (again after a restart), so that
    // the scenes run are told.
    if (m.own_debug && !m.mask_sent && m.saw_debug && w.now() >= m.last_debug + kQuietDebug &&
        w.baud_of(kDebugUart) != 0) {
        // With the last debug byte at 2.0 s this goes out at 2.3 s at the earliest. A baud rate of
        // 0 means the unit has not set the port up, and then sending waits.
        w.send(kDebugUart, pc_client::debug_mask(m.mask), w.baud_of(kDebugUart), w.now());
        m.mask_sent = true;
    }
    if (m.is_ready) return true;
    // The room's power known and the RS-485 ports set up (an SRAM image
    // from an earlier run holds the power already).
    const uint8_t power = w.sram()[kPowerValue];
    if (power != 1 && power != 2) return false;
    // One of the three ports having a baud rate is enough to go on.
    if (w.baud_of(kActiveUart) == 0 && w.baud_of(kPollUart) == 0 && w.baud_of(kBusUart) == 0) return false;
    // Holds the first command back until the mask has gone out, so that a scene it starts is not
    // missed. Without the debug port there is nothing to wait for.
    if (m.own_debug && !m.mask_sent) return false;
    // Every card reader heard once, so that a card put in is a change.
    for (const auto &d : m.devs)
        if (d.type == kCard && !card_baseline_taken(w.sram(), d.addr)) return false;
    m.is_ready = true;
    return true;
}

void RoomSim::tick(World &w) {
    Impl &m = *d_;
    // The motor comes first, so it reads the relays as they stood before this tick's steps.
    m.run_motor(w.now());
    // After an erase the next step has moved to index i, so i advances only past steps not yet
    // due. Steps due in the same tick run in the order they were queued.
    for (size_t i = 0; i < m.steps.size();) {
        if (m.steps[i].first > w.now()) {
            ++i;
            continue;
        }
        // Moved out and erased before the call, so the step may queue others without disturbing
        // its own storage.
        auto f = std::move(m.steps[i].second);
        m.steps.erase(m.steps.begin() + static_cast<long>(i));
        f(w);
    }
}

// Words and ranges repeat what command checks, so a change there needs its counterpart here.
std::string RoomSim::help() {
    return "commands:\n"
           "  press PANEL KEY      press a key and let it go (keys from 1, or the key's name)\n"
           "  hold PANEL KEY       press a key and keep it held\n"
           "  release PANEL KEY    let a held key go\n"
           "  card in [guest|waiter|manager|engineer]   insert a card (default guest)\n"
           "  card out             take the card out\n"
           "  therm [NAME] power on|off | set DEGREES | mode cool|heat|fan | fan 0..4\n"
           "                       the thermostat's own keys\n"
           "  turn [KNOB] 0..100   turn a knob's brightness\n"
           "  door open|shut       the door contact of the bus IO module's inputs\n"
           "  motion on|off        someone moving before the motion detector, or nobody\n"
           "  input N|NAME on|off  any input of the bus IO module (a dry contact)\n"
           "  walk in              door open, shut a second later, then motion\n"
           "  walk out             no motion, door open, shut a second later\n"
           "  break DEVICE         take a device off its wire (it answers nothing)\n"
           "  mend DEVICE          put it back\n"
           "  wait S               let S board seconds pass before the next command\n"
           "  debug MASK           the unit's debug channels (a byte, e.g. 0xFF; bit 3, 0x08, tells the\n"
           "                       scenes it runs, on from start-up) into debug.log\n"
           "  view                 show the room now\n"
           "  help, quit\n"
           "Commands wait until the unit is through its start-up, then run in order.\n";
}

// Returns false only for quit and exit. A command that is wrong or cannot be done still returns
// true, with the reason in reply; a blank line, a comment and a good wait leave reply empty.
bool RoomSim::command(World &w, const std::string &line, std::string &reply) {
    Impl &m = *d_;
    auto a = words(line);
    reply.clear();
    // Cleared for each command, so a wait holds back only the one that follows it.
    m.wait = 0;
    if (!a.empty() && a[0][0] == '#') return true;
    if (a.empty()) return true;
    const std::string &c = a[0];
    if (c == "quit" || c == "exit") return false;
    if (c == "help" || c == "?") {
        reply = help();
        return true;
    }
    if (c == "view") {
        char at[48];
        snprintf(at, sizeof at, "--- at %.1f s\n", static_cast<double>(w.now()) / kSec);
        reply = at + view(w);
        return true;
    }
    if (c == "wait") {
        char *end = nullptr;
        const double s = a.size() == 2 ? strtod(a[1].c_str(), &end) : -1;
        // The count is tested first, because end is still null without a number to parse. The
        // negated range also refuses nan, which strtod accepts and which fails both comparisons.
        if (a.size() != 2 || *end != 0 || !(s >= 0 && s <= 86400)) {
            reply = "wait: how many board seconds? (wait S, 0..86400)";
            return true;
        }
        m.wait = static_cast<uint64_t>(s * kSec);
        return true;
    }
    if (c == "debug") {
        int mask = 0;
        if (a.size() != 2 || !small_number(a[1], 0, 255, mask)) {
            reply = "debug: which channels? (debug MASK, 0..255, e.g. 0xFF)";
            return true;
        }
        if (!m.own_debug) {
            reply = "debug: the debug port is not the console's (--uart1 was given)";
            return true;
        }
        // Kept as well as sent, so that ready sends the same channels again after a restart.
        m.mask = static_cast<uint8_t>(mask);
        w.send(kDebugUart, pc_client::debug_mask(m.mask), w.baud_of(kDebugUart), w.now());
        char b[64];
        snprintf(b, sizeof b, "debug channels 0x%02X", mask);
        reply = b;
        return true;
    }
    if (c == "press" || c == "hold" || c == "release") {
        int key = 0;
        Impl::Dev *d = a.size() == 3 ? m.find(a[1]) : nullptr;
        if (!d || !d->panel) {
            reply = c + ": which panel? (" + c + " PANEL KEY)";
            return true;
        }
        // Names are tried before numbers, so a key named 2 is found by its name even if it is not
        // the second key. key stays 0 when no name fits, and then the word must be a number within
        // the panel's keys.
        for (const auto &[n, text] : d->loop_names)
            if (text == a[2]) key = n;
        if (key == 0 && !small_number(a[2], 1, d->panel->keys, key)) {
            reply = c + ": " + d->name + " has keys 1.." + std::to_string(d->panel->keys);
            return true;
        }
        if (d->broken) {
            reply = c + ": " + d->name + " is off the wire";
            return true;
        }
        const auto &p = *d->panel;
        const uint64_t now = w.now();
        if (c == "press") {
            // Keys count from 1 on the console and from 0 in the peer. Both frames are handed over
            // now with their own times: press at once and release 200 ms later. hold likewise
            // sends its second frame after one second and leaves the key down.
            w.send(kActiveUart, p.press(key - 1), 9600, now);
            w.send(kActiveUart, p.release(key - 1), 9600, now + 200 * kMs);
        } else if (c == "hold") {
            w.send(kActiveUart, p.press(key - 1), 9600, now);
            w.send(kActiveUart, p.hold(key - 1), 9600, now + 1000 * kMs);
        } else {
            w.send(kActiveUart, p.release(key - 1), 9600, now);
        }
        reply = c + " " + d->name + " key " + std::to_string(key);
        if (d->loop_names.count(key)) reply += " (" + d->loop(key) + ")";
        return true;
    }
    if (c == "card") {
        size_t none = a.size();  // the command names no reader: the one with a peer
        Impl::Dev *d = m.named_or_first(a, none, [](const Impl::Dev &x) { return x.reader != nullptr; });
        if (!d || !d->reader) {
            reply = "card: the room has no card reader on its polling port";
            return true;
        }
        if (a.size() == 2 && a[1] == "out") {
            d->reader->remove();
            reply = "card out";
            return true;
        }
        if (a.size() < 2 || a.size() > 3 || a[1] != "in") {
            reply = "card: in or out? (card in [guest|waiter|manager|engineer], card out)";
            return true;
        }
        uint8_t type = test_card::kGuest;
        if (a.size() == 3) {
            bool ok = false;
            // Only types 1 to 4 can be asked for; the last two names in the table serve the view
            // alone.
            for (uint8_t t = 1; t <= 4; ++t)
                if (a[2] == card_name(t)) type = t, ok = true;
            if (!ok) {
                reply = "card: '" + a[2] + "' is none of guest, waiter, manager, engineer";
                return true;
            }
        }
        // Changes the reader's own state and sends no frame, unlike a key press.
        d->reader->insert(type);
        reply = std::string("card in: ") + card_name(type);
        return true;
    }
    if (c == "therm") {
        size_t i = 1;
        Impl::Dev *d = m.named_or_first(a, i, [](const Impl::Dev &x) { return x.therm != nullptr; });
        if (!d) {
            reply = "therm: the room has no thermostat on its polling port";
            return true;
        }
        if (a.size() != i + 2) {
            reply = "therm: power on|off, set DEGREES, mode cool|heat|fan or fan 0..4";
            return true;
        }
        // One setting is changed in a copy and the whole is pressed at the end. "therm set 24"
        // thus keeps power, mode and fan as they were, and a refused word leaves the thermostat
        // alone.
        test_therm::Climate cl = d->therm->climate;
        const std::string &what = a[i], &v = a[i + 1];
        int n = 0;
        if (what == "power" && (v == "on" || v == "off")) cl.power = v == "on";
        else if (what == "set" && small_number(v, 16, 32, n)) cl.set = static_cast<uint8_t>(n);
        else if (what == "mode" && (v == "cool" || v == "heat" || v == "fan"))
            cl.mode = v == "cool" ? 1 : v == "heat" ? 2 : 3;
        else if (what == "fan" && small_number(v, 0, 4, n)) cl.fan = static_cast<uint8_t>(n);
        else {
            reply = "therm: '" + what + " " + v + "' is none of power on|off, set 16..32, mode cool|heat|fan, fan 0..4";
            return true;
        }
        d->therm->press(cl);
        reply = "therm " + d->name + " " + what + " " + v;
        return true;
    }
    if (c == "turn") {
        size_t i = 1;
        Impl::Dev *d = m.named_or_first(a, i, [](const Impl::Dev &x) { return x.knob != nullptr; });
        int v = 0;
        if (!d) {
            reply = "turn: the room has no knob on its active port";
            return true;
        }
        if (a.size() != i + 1 || !small_number(a[i], 0, 100, v)) {
            reply = "turn: how far? (turn [KNOB] 0..100)";
            return true;
        }
        if (d->broken) {
            reply = "turn: " + d->name + " is off the wire";
            return true;
        }
        w.send(kActiveUart, d->knob->turn_bright(static_cast<uint16_t>(v)), 9600, w.now());
        reply = "turn " + d->name + " to " + std::to_string(v);
        return true;
    }
    if (c == "door" || c == "motion" || c == "input" || c == "walk") {
        Impl::Dev *in = nullptr;
        // Should several devices qualify, the last one is used.
        for (Impl::Dev &d : m.devs)
            if (d.bus_inputs) in = &d;
        if (!in) {
            reply = c + ": the room has no inputs on a bus IO module";
            return true;
        }
        // The smaller of the described inputs and those the module has bounds every index into
        // io.level below.
        const int n = std::min(in->inputs, m.io.inputs());
        // An input by its number, its name, or the first of a kind (2 motion, 3 a contact).
        auto by_name = [&](const std::string &name, uint8_t kind) {
            // A name wins over a kind, and 0 means not found. With kinds 3 and 2 and no names,
            // door is input 1 and motion input 2. Kind 0 asks for a match by name alone.
            for (const auto &[k, text] : in->loop_names)
                if (text == name && k <= n) return k;
            if (kind == 0) return 0;
            for (size_t k = 0; k < in->input_kinds.size() && static_cast<int>(k) < n; ++k)
                if (in->input_kinds[k] == kind) return static_cast<int>(k + 1);
            return 0;
        };
        const int door = by_name("door", 3), motion = by_name("motion", 2);
        // Makes a step that writes the level when it is run, not now, so that walk can lay out its
        // actions in advance.
        auto set = [this](int input, int v) {
            return [this, input, v](World &) { d_->io.level[static_cast<size_t>(input - 1)] = static_cast<uint8_t>(v); };
        };
        const uint64_t now = w.now();
        if (c == "walk") {
            if (a.size() != 2 || (a[1] != "in" && a[1] != "out")) {
                reply = "walk: in or out?";
                return true;
            }
            // Tested before anything is queued, so a walk is never half done.
            if (!door || !motion) {
                reply = "walk: the room's inputs have no door contact and motion detector";
                return true;
            }
            if (a[1] == "in") {
                // Even the step for now waits for the next tick. A walk in at 20 s opens the door
                // at 20, shuts it at 21 and raises motion at 22.
                m.steps.emplace_back(now, set(door, 1));
                m.steps.emplace_back(now + kSec, set(door, 0));
                m.steps.emplace_back(now + 2 * kSec, set(motion, 1));
            } else {
                m.steps.emplace_back(now, set(motion, 0));
                m.steps.emplace_back(now + kSec, set(door, 1));
                m.steps.emplace_back(now + 2 * kSec, set(door, 0));
            }
            reply = "walk " + a[1];
            return true;
        }
        int input = 0;
        std::string v;
        if (c == "input") {
            if (a.size() == 3) {
                input = by_name(a[1], 0);
                // A name was tried first; a word that is neither a name nor a number from 1 to n
                // ends up as -1 and gets the usage reply.
                if (!input && !small_number(a[1], 1, n, input)) input = -1;
                v = a[2];
            }
            if (input <= 0 || (v != "on" && v != "off")) {
                reply = "input: which, and on or off? (input 1.." + std::to_string(n) + "|NAME on|off)";
                return true;
            }
        } else {
            // door and motion have words of their own, turned into on and off here so that they
            // share one write with input. An open door is level 1.
            input = c == "door" ? door : motion;
            const char *on = c == "door" ? "open" : "on", *off = c == "door" ? "shut" : "off";
            if (a.size() != 2 || (a[1] != on && a[1] != off)) {
                reply = c + ": " + on + " or " + off + "?";
                return true;
            }
            if (!input) {
                reply = c + ": the room's inputs have no " + (c == "door" ? "door contact" : "motion detector");
                return true;
            }
            v = a[1] == on ? "on" : "off";
        }
        m.io.level[static_cast<size_t>(input - 1)] = v == "on";
        reply = c + " " + (a.size() > 2 ? a[1] + " " : "") + a.back();
        return true;
    }
    if (c == "break" || c == "mend") {
        Impl::Dev *d = a.size() == 2 ? m.find(a[1]) : nullptr;
        // Devices without a peer have nothing to take off a line, and the relays and inputs of the
        // bus IO module go with the module.
        if (!d || !d->simulated()) {
            reply = c + ": which device? (one of the simulated ones in the view)";
            return true;
        }
        m.wire(*d, c == "mend");
        reply = d->name + (c == "mend" ? " is back on the wire" : " is off the wire");
        return true;
    }
    reply = "'" + c + "'? (help lists the commands)";
    return true;
}

std::vector<std::pair<std::string, std::string>> RoomSim::Impl::items(World &w) {
    // The rings are read first, so the services, curtains and online states below are up to date.
    read_rings(w);
    std::vector<std::pair<std::string, std::string>> v;
    const uint8_t power = w.sram()[kPowerValue];
    // Must stay the first item, because view takes the room's power from the front of the list.
    v.emplace_back("room power", power == 1 ? "on" : power == 2 ? "off" : "unknown");
    char buf[96];
    for (const Dev &d : devs) {
        const std::string n = d.name + " ";
        // An item's key is the device's name, a blank and the item. device_line and changes take
        // the key apart again at that prefix and at the ending " wire", so the three must agree.
        auto add = [&](const std::string &item, const std::string &value) { v.emplace_back(n + item, value); };
        // Only what the unit recorded: a device it never judged says nothing.
        // The bus IO module is recorded under its bus device type.
        if (auto it = offline.find({d.busio ? test_busio::kDevType : d.type, d.addr}); d.on_a_line() && it != offline.end())
            add("unit", it->second ? "offline" : "online");
        if (d.simulated()) add("wire", d.broken ? "off" : "on");
        if (d.panel) {
            // A named key is listed lit or dark, an unnamed one only while lit, which keeps a
            // large panel's line short.
            for (int i = 0; i < d.panel->outputs; ++i)
                if (i < 32 && (d.loop_names.count(i + 1) || d.panel->lit[i])) add(d.loop(i + 1), d.panel->lit[i] ? "lit" : "dark");
        } else if (d.relay) {
            for (int i = 0; i < std::clamp(d.outputs, 1, 8); ++i) add(d.loop(i + 1), d.relay->relay[i] ? "on" : "off");
        } else if (d.four || d.twelve) {
            const auto &lv = d.four ? d.four->level : d.twelve->level;
            const int k = d.four ? d.four->loops : d.twelve->loops;
            for (int i = 0; i < k; ++i) add(d.loop(i + 1), lv[i] ? std::to_string(lv[i]) + "%" : "off");
        } else if (d.reader) {
            add("card", d.reader->state ? std::string(card_name(d.reader->type)) + " card in" : "no card");
        } else if (d.therm) {
            const test_therm::Climate &c = d.therm->climate;
            snprintf(buf, sizeof buf, "%s %s set %u fan %u room %u.%u", c.power ? "on" : "off",
                     c.mode == 1 ? "cool" : c.mode == 2 ? "heat" : "fan", c.set, c.fan, c.room, c.tenths);
            add("climate", buf);
        } else if (d.knob) {
            add("shows", d.knob->brightness ? std::to_string(*d.knob->brightness) + "%" : "nothing yet");
            if (d.knob->backlight) add("backlight", *d.knob->backlight ? "on" : "off");
        } else if (d.ir) {
            // Only the last thing sent is shown, for the air conditioner as for the keys and
            // channels.
            if (!d.ir->air.empty()) {
                const test_ir::Air &x = d.ir->air.back();
                snprintf(buf, sizeof buf, "%s set %u fan %u mode %u", x.power ? "on" : "off", x.set, x.fan, x.mode);
                add("air sent", buf);
            } else {
                add("air sent", "nothing");
            }
            if (!d.ir->keys.empty()) add("tv key sent", std::to_string(d.ir->keys.back()));
            if (!d.ir->channels.empty()) add("tv channel sent", std::to_string(d.ir->channels.back()));
        } else if (d.busio) {
            // its relays and inputs are devices of their own
        } else if (d.bus_relays) {
            for (int i = 0; i < std::clamp(d.outputs, 1, io.relays()); ++i) add(d.loop(i + 1), io.relay[i] ? "on" : "off");
        } else if (d.bus_inputs) {
            for (int i = 0; i < std::min(d.inputs, io.inputs()); ++i) {
                // An input described without a kind counts as a contact.
                const uint8_t kind = i < static_cast<int>(d.input_kinds.size()) ? d.input_kinds[i] : 3;
                const bool on = io.level[i] != 0;
                const std::string name = d.loop(i + 1);
                // The name decides before the kind: an input called door reads open or shut,
                // another of kind 2 reads motion or still, and the rest read on or off.
                add(name, name == "door" ? (on ? "open" : "shut") : kind == 2 ? (on ? "motion" : "still") : (on ? "on" : "off"));
            }
        } else if (d.music) {
            const auto &p = music.module.player;
            snprintf(buf, sizeof buf, "%s, folder %u track %u, volume %u", p.status == 0 ? "playing" : p.status == 1 ? "halted" : "stopped",
                     p.dir, p.track, p.volume);
            add("player", buf);
        } else if (d.type == kVirtualCard) {
            // Occupancy as the card's record holds it; its last event by name.
            static const char *const kEvents[] = {
                "", "door then motion", "carded guest left", "uncarded guest left", "motion over its threshold",
                "motion under its threshold", "a key pressed", "brief leave", "long leave", "brief leave timed out",
                "long leave timed out", "leaving timed out"};
            const uint8_t e = w.sram()[kCardEvent];
            constexpr size_t kExist = offsetof(VIRTUALCARD_STRUCT, ExistState);  // 1 someone, 2 no one
            const uint32_t rec = record_of(w.sram(), d.type, d.addr, kExist);
            // No record, or one too short, reads as 0 and so shows as not judged yet.
            const uint8_t exist = rec ? w.sram()[rec + Dev_Privately + kExist] : 0;
            add("room", exist == 1 ? "occupied" : exist == 2 ? "empty" : "not judged yet");
            // Event 0 and numbers past the table add no item at all.
            if (e >= 1 && e <= 11) add("event", kEvents[e]);
        } else if (d.type == kDryCurtain) {
            // Loop 0 is the key read_rings files the curtain under. Without an entry it is taken
            // as stopped.
            auto it = curtains.find({d.addr, 0});
            add("curtain", it == curtains.end() ? "stopped" : curtain_state(it->second));
            if (motor.relays) add("motor", motor_state());
        } else if (d.type == kServices) {
            // Driven by what the unit reported, not by the description. Where loops are named,
            // just those are shown; without names, just loops above 1.
            for (const auto &[k, st] : services)
                if (k.first == d.addr && (d.loop_names.empty() ? k.second > 1 : d.loop_names.count(k.second) != 0))
                    add(d.loop(k.second), st == 1 ? "on" : "off");
        } else if (d.on_a_line()) {
            add("simulated", "no");
        }
    }
    return v;
}

std::string RoomSim::Impl::device_line(const Dev &d, const std::vector<std::pair<std::string, std::string>> &all) {
    const char *tn = room::type_name(d.type);
    std::string l = "  " + d.name + " (" + (tn ? tn : std::to_string(d.type)) + " " + std::to_string(d.addr);
    const std::string n = d.name + " ";
    std::string body;
    for (const auto &[k, val] : all) {
        // The blank at the end of the prefix keeps panel1 from taking the items of panel12.
        if (k.compare(0, n.size(), n) != 0) continue;
        const std::string item = k.substr(n.size());
        // The unit's view of the device goes inside the brackets beside its type, the rest after
        // the colon. The first item follows without a comma and later ones with one, as in "1 on,
        // 2 off".
        if (item == "unit") l += ", the unit says " + val;
        else if (item == "wire") {
            if (val == "off") body = "[off the wire]" + std::string(body.empty() ? "" : " ") + body;
        }
        else if (item == "simulated") body += "not simulated";
        else body += (body.empty() || body.back() == ']' ? (body.empty() ? "" : " ") : ", ") + item + " " + val;
    }
    // Says why a line has no items, so that no device is listed with nothing after its colon.
    if (body.empty()) body = d.type == kServices ? "nothing reported" : d.busio ? "its relays and inputs below" : "the unit's own";
    return l + "): " + body + "\n";
}

std::string RoomSim::view(World &w) {
    Impl &m = *d_;
    const auto all = m.items(w);
    // Emptied and refilled, so changes reports only what happens after this view. Scenes waiting
    // in events are left for changes to tell.
    m.shown.clear();
    for (const auto &[k, v] : all) m.shown[k] = v;
    m.viewed = true;
    std::string s = "room: power " + all[0].second;
    for (const Impl::Dev &d : m.devs)
        if (d.type == kVirtualCard)
            for (const auto &[k, v] : all)
                if (k == d.name + " room") s += v == "not judged yet" ? ", occupancy not judged yet" : ", " + v;
    s += "\n";
    for (const Impl::Dev &d : m.devs) s += m.device_line(d, all);
    return s;
}

std::vector<std::string> RoomSim::changes(World &w) {
    Impl &m = *d_;
    std::vector<std::string> out;
    // Scenes gathered before the first view are kept, not dropped, and come out with the first
    // call after it.
    if (!m.viewed) return out;
    const auto all = m.items(w);
    // Scenes come first, each with the time it ran; the item changes below carry the time of this
    // call.
    for (const auto &[t, e] : m.events) out.push_back(at_time(t) + e);
    m.events.clear();
    for (const auto &[k, v] : all) {
        auto it = m.shown.find(k);
        if (it != m.shown.end() && it->second == v) continue;
        const bool wire = k.size() > 5 && k.compare(k.size() - 5, 5, " wire") == 0;
        // An item seen for the first time in its resting state is no news. A service first
        // reported off is stored in silence, and its later turn to on is told; one first seen on
        // is told at once.
        const bool quiet_start = it == m.shown.end() && (v == "off" || v == "dark" || (wire && v == "on"));
        // Stored before the silent case is skipped, so that the next call has a value to compare
        // with.
        m.shown[k] = v;
        if (quiet_start) continue;
        if (wire)
            out.push_back(at_time(w.now()) + k.substr(0, k.size() - 5) + (v == "off" ? ": off the wire" : ": back on the wire"));
        else
            out.push_back(at_time(w.now()) + k + ": " + v);
    }
    return out;
}

}  // namespace host
