#include "Host/room.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/card_reader_peer.h"
#include "tests/support/climate_world_peer.h"
#include "tests/support/dimmer_peers.h"
#include "tests/support/rs485_world_peer.h"
#include "tools/tessel-logic/room_check.h"
#include "tools/tessel-logic/room_text.h"

using board::kMs;
using board::World;

namespace host {

namespace {

constexpr uint8_t kRelay = 1, kServices = 4, kDryCurtain = 5, kPanel = 6, kThermostat = 7, kCard = 10,
                  kDimmer = 24;
constexpr int kPollUart = 0, kActiveUart = 2, kBusUart = 3;
constexpr uint32_t kPowerValue = 0xC012;  // 1 the room powered, 2 not
constexpr uint32_t kRingWrite = 0xD000, kRingFirst = 0xD010, kRingEnd = 0xE000;  // room-state entries, 6 bytes each

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> v;
    for (std::string w; in >> w;) v.push_back(w);
    return v;
}

bool small_number(const std::string &s, int lo, int hi, int &v) {
    char *end = nullptr;
    const long n = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != 0 || n < lo || n > hi) return false;
    v = static_cast<int>(n);
    return true;
}

uint32_t u32(const uint8_t *m, uint32_t a) {
    return m[a] | m[a + 1] << 8 | m[a + 2] << 16 | uint32_t{m[a + 3]} << 24;
}

const char *curtain_state(int s) {
    switch (s) {
    case 1: return "opening";
    case 2: return "closing";
    case 4: return "reversing";
    case 6: return "stopped";
    }
    return "?";
}

const char *card_name(uint8_t t) {
    static const char *const names[] = {"no", "guest", "waiter", "manager", "engineer", "header", "M1"};
    return t < 7 ? names[t] : "?";
}

}  // namespace

struct RoomSim::Impl {
    struct Dev {
        std::string name;
        uint8_t type = 0, addr = 0, port = 0;
        int outputs = 0;
        bool broken = false;
        test_rs485::KeyPanel *panel = nullptr;
        test_rs485::RelayModule *relay = nullptr;
        test_card::CardReader *reader = nullptr;
        test_therm::Thermostat *therm = nullptr;
        test_dimmer::FourChannelDimmer *four = nullptr;
        test_dimmer::TwelveChannelDimmer *twelve = nullptr;
        bool simulated() const { return panel || relay || reader || therm || four || twelve; }
    };
    std::vector<Dev> devs;
    std::vector<std::unique_ptr<test_rs485::KeyPanel>> panels;
    std::vector<std::unique_ptr<test_rs485::RelayModule>> relays;
    std::vector<std::unique_ptr<test_card::CardReader>> readers;
    std::vector<std::unique_ptr<test_therm::Thermostat>> therms;
    std::vector<std::unique_ptr<test_dimmer::FourChannelDimmer>> fours;
    std::vector<std::unique_ptr<test_dimmer::TwelveChannelDimmer>> twelves;
    test_rs485::WorldLine active{9600};
    test_climate::ClimateLine climate{9600};
    test_dimmer::DimmerLine poll_dimmers{9600};
    test_dimmer::DimmerLine bus_dimmers{115200};
    uint32_t ring_read = kRingFirst;
    std::map<std::pair<int, int>, int> services, curtains;  // (addr, loop) -> state last reported

    Dev *find(const std::string &name) {
        for (Dev &d : devs)
            if (d.name == name) return &d;
        return nullptr;
    }
    Dev *first(uint8_t type) {
        for (Dev &d : devs)
            if (d.type == type) return &d;
        return nullptr;
    }

    template <typename T>
    static void put(std::vector<T *> &v, T *p, bool on) {
        v.erase(std::remove(v.begin(), v.end(), p), v.end());
        if (on) v.push_back(p);
    }
    // On the wire or off it: off, the line's frames reach it no more.
    void wire(Dev &d, bool on) {
        if (d.panel) put(active.devices.panels, d.panel, on);
        if (d.relay) put(active.devices.relays, d.relay, on);
        if (d.reader) put(climate.readers, d.reader, on);
        if (d.therm) put(climate.thermostats, d.therm, on);
        if (d.four) put(poll_dimmers.four, d.four, on);
        if (d.twelve) put(bus_dimmers.twelve, d.twelve, on);
        d.broken = !on;
    }

    void read_ring(World &w) {
        const uint8_t *m = w.sram();
        const uint32_t end = u32(m, kRingWrite);
        if (end < kRingFirst || end > kRingEnd) return;
        if (end < ring_read) ring_read = kRingFirst;  // the ring started again
        for (; ring_read + 6 <= end; ring_read += 6) {
            const uint8_t *e = m + ring_read;
            const int type = e[0], addr = e[1], loop = e[2] | e[3] << 8, state = e[4] | e[5] << 8;
            if (type == kServices) services[{addr, loop}] = state;
            if (type == kDryCurtain) curtains[{addr, loop}] = state;
        }
    }
};

RoomSim::RoomSim() : d_(std::make_unique<Impl>()) {}
RoomSim::~RoomSim() = default;

bool RoomSim::load(const std::string &path, std::vector<uint8_t> &image, std::string &error) {
    std::ifstream f(path);
    struct stat st;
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
        d.outputs = dev.output_num.value_or(static_cast<uint16_t>(dev.aliases.size()));
        const char *tn = room::type_name(dev.type);
        d.name = !rd.name.empty() ? rd.name : (tn ? tn : "device") + std::to_string(dev.addr);
        const int inputs = dev.input_num.value_or(static_cast<uint16_t>(dev.inputs.size()));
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
        }
        m.devs.push_back(d);
    }
    for (Impl::Dev &d : m.devs) m.wire(d, true);
    return true;
}

void RoomSim::attach(World &w) {
    w.attach(kActiveUart, &d_->active);
    w.attach(kPollUart, &d_->climate);
    w.attach(kPollUart, &d_->poll_dimmers);
    w.attach(kBusUart, &d_->bus_dimmers);
}

std::string RoomSim::help() {
    return "commands:\n"
           "  press PANEL KEY      press a key and let it go (keys from 1)\n"
           "  hold PANEL KEY       press a key and keep it held\n"
           "  release PANEL KEY    let a held key go\n"
           "  card in [guest|waiter|manager|engineer]   insert a card (default guest)\n"
           "  card out             take the card out\n"
           "  therm [NAME] power on|off | set DEGREES | mode cool|heat|fan | fan 0..4\n"
           "                       the thermostat's own keys\n"
           "  break DEVICE         take a device off its wire (it answers nothing)\n"
           "  mend DEVICE          put it back\n"
           "  view                 show the room now\n"
           "  help, quit\n";
}

bool RoomSim::command(World &w, const std::string &line, std::string &reply) {
    Impl &m = *d_;
    const auto a = words(line);
    reply.clear();
    if (a.empty()) return true;
    const std::string &c = a[0];
    if (c == "quit" || c == "exit") return false;
    if (c == "help" || c == "?") {
        reply = help();
        return true;
    }
    if (c == "view") {
        char at[48];
        snprintf(at, sizeof at, "--- at %.1f s\n", static_cast<double>(w.now()) / board::kSec);
        reply = at + view(w);
        return true;
    }
    if (c == "press" || c == "hold" || c == "release") {
        int key = 0;
        Impl::Dev *d = a.size() == 3 ? m.find(a[1]) : nullptr;
        if (!d || !d->panel) {
            reply = c + ": which panel? (" + c + " PANEL KEY)";
            return true;
        }
        if (!small_number(a[2], 1, d->panel->keys, key)) {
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
            w.send(kActiveUart, p.press(key - 1), 9600, now);
            w.send(kActiveUart, p.release(key - 1), 9600, now + 200 * kMs);
        } else if (c == "hold") {
            w.send(kActiveUart, p.press(key - 1), 9600, now);
            w.send(kActiveUart, p.hold(key - 1), 9600, now + 1000 * kMs);
        } else {
            w.send(kActiveUart, p.release(key - 1), 9600, now);
        }
        reply = c + " " + d->name + " key " + std::to_string(key);
        return true;
    }
    if (c == "card") {
        Impl::Dev *d = m.first(kCard);
        if (!d || !d->reader) {
            reply = "card: the room has no card reader on its polling port";
            return true;
        }
        if (a.size() >= 2 && a[1] == "out") {
            d->reader->remove();
            reply = "card out";
            return true;
        }
        uint8_t type = test_card::kGuest;
        if (a.size() >= 3) {
            bool ok = false;
            for (uint8_t t = 1; t <= 4; ++t)
                if (a[2] == card_name(t)) type = t, ok = true;
            if (!ok) {
                reply = "card: '" + a[2] + "' is none of guest, waiter, manager, engineer";
                return true;
            }
        }
        if (a.size() < 2 || a[1] != "in") {
            reply = "card: in or out?";
            return true;
        }
        d->reader->insert(type);
        reply = std::string("card in: ") + card_name(type);
        return true;
    }
    if (c == "therm") {
        size_t i = 1;
        Impl::Dev *d = a.size() > 1 ? m.find(a[1]) : nullptr;
        if (d && d->therm) ++i;
        else d = m.first(kThermostat);
        if (!d || !d->therm) {
            reply = "therm: the room has no thermostat on its polling port";
            return true;
        }
        if (a.size() != i + 2) {
            reply = "therm: power on|off, set DEGREES, mode cool|heat|fan or fan 0..4";
            return true;
        }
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
    if (c == "break" || c == "mend") {
        Impl::Dev *d = a.size() == 2 ? m.find(a[1]) : nullptr;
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

std::string RoomSim::view(World &w) {
    Impl &m = *d_;
    m.read_ring(w);
    const uint8_t power = w.sram()[kPowerValue];
    std::string s = std::string("room: power ") + (power == 1 ? "on" : power == 2 ? "off" : "unknown");
    // The services' loops 2 and 3 as the room's state.
    for (const auto &[k, v] : m.services)
        if (k.second == 2 || k.second == 3)
            s += std::string(k.second == 2 ? ", do not disturb" : ", make up the room") + (v == 1 ? " on" : " off");
    s += "\n";
    char buf[64];
    for (const Impl::Dev &d : m.devs) {
        const char *tn = room::type_name(d.type);
        std::string l = "  " + d.name + " (" + (tn ? tn : std::to_string(d.type)) + " " + std::to_string(d.addr) + "): ";
        if (d.broken) l += "[off the wire] ";
        if (d.panel) {
            std::string lit;
            for (int i = 0; i < d.panel->outputs; ++i)
                if (d.panel->lit[i]) lit += (lit.empty() ? "" : ",") + std::to_string(i + 1);
            l += "indicators lit " + (lit.empty() ? std::string("none") : lit);
        } else if (d.relay) {
            for (int i = 0; i < std::clamp(d.outputs, 1, 8); ++i)
                l += (i ? " " : "") + std::to_string(i + 1) + (d.relay->relay[i] ? ":on" : ":off");
        } else if (d.four || d.twelve) {
            const auto &lv = d.four ? d.four->level : d.twelve->level;
            const int n = d.four ? d.four->loops : d.twelve->loops;
            for (int i = 0; i < n; ++i) l += (i ? " " : "") + std::to_string(i + 1) + ":" + std::to_string(lv[i]) + "%";
        } else if (d.reader) {
            l += d.reader->state ? std::string(card_name(d.reader->type)) + " card in" : "no card";
        } else if (d.therm) {
            const test_therm::Climate &c = d.therm->climate;
            snprintf(buf, sizeof buf, "%s %s set %u fan %u room %u.%u", c.power ? "on" : "off",
                     c.mode == 1 ? "cool" : c.mode == 2 ? "heat" : "fan", c.set, c.fan, c.room, c.tenths);
            l += buf;
        } else if (d.type == kDryCurtain) {
            auto it = m.curtains.find({d.addr, 1});
            l += it == m.curtains.end() ? "stopped" : curtain_state(it->second);
        } else if (d.type == kServices) {
            std::string v;
            for (const auto &[k, st] : m.services)
                if (k.first == d.addr) v += (v.empty() ? "" : " ") + std::to_string(k.second) + (st == 1 ? ":on" : ":off");
            l += "loops " + (v.empty() ? std::string("none reported") : v);
        } else {
            l += "not simulated";
        }
        s += l + "\n";
    }
    return s;
}

}  // namespace host
