// Bytes hit on the wire on the way to the whole firmware: a PC-test request
// on the debug port or the active RS-485 port with one byte replaced or
// garbled (a framing error) is refused by the unit's packet check with its
// debug line and no reply, and the next request is answered.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/pc_test_client.h"

using namespace board;
using namespace pc_client;

namespace {

struct Hit {
    const char *name;
    size_t index;
    bool garble;  // else replaced by value
    uint8_t value;
    const char *refusal;
};
const Hit kHits[] = {
    {"SourceGarbled", 0, true, 0, "PC PKT_ADD_FM Fail!"},
    {"LengthReplaced", 4, false, 0x30, "PC PKT_LEN Fail!"},
    {"ParameterGarbled", 9, true, 0, "PC Check Fail!"},
};

void PrintTo(const Hit &h, std::ostream *os) { *os << h.name; }

class WireFaultsPc : public ::testing::TestWithParam<std::tuple<int, Hit>> {
protected:
    static WorldOptions options() {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        return o;
    }
    void SetUp() override {
        w.power_on();
        w.run_for(1500 * kMs);  // start-up
        ASSERT_FALSE(w.crashed()) << w.crash_reason();
    }
    int line() const { return std::get<0>(GetParam()); }
    uint32_t baud() const { return line() == 1 ? 512000 : 9600; }

    // The request, sent once the active port's direction line is low and the
    // unit has been quiet there; the first PC-test frame the unit sends back
    // within 400 ms. (Plain runs: a run_until would stop at every SPI select.)
    std::optional<Reply> ask(const Bytes &req) {
        for (int i = 0; line() == 2 && i < 400; ++i) {
            const auto &tx = w.unit_tx(2);
            if (!w.pin_level(0, 11) && (tx.empty() || w.now() > tx.back().t_end + 5 * kMs)) break;
            w.run_for(5 * kMs);
        }
        const size_t from = w.unit_tx(line()).size();
        w.send(line(), req, baud(), w.now());
        w.run_for(400 * kMs);
        const Split s = split(w.unit_tx(line()), from);
        if (s.frames.empty()) return std::nullopt;
        return s.frames.front();
    }
    std::string debug_text(size_t from) const { return split(w.unit_tx(1), from).text; }

    World w{options()};
};

TEST_P(WireFaultsPc, HitRequestIsRefusedAndTheNextAnswered) {
    const Hit &h = std::get<1>(GetParam());
    w.send(line(), debug_mask(0x04), baud(), w.now());  // the packet check's refusals
    w.run_for(300 * kMs);
    const Bytes req = read_registers({{0x14, 0}}, 0x03);
    ASSERT_GT(req.size(), h.index);

    const size_t text_from = w.unit_tx(1).size();
    if (h.garble) w.garble_peer_byte(line(), h.index);
    else w.corrupt_peer_byte(line(), h.index, h.value);
    EXPECT_FALSE(ask(req)) << "no reply to a hit request";
    EXPECT_NE(debug_text(text_from).find(h.refusal), std::string::npos) << debug_text(text_from);

    const auto r = ask(req);
    ASSERT_TRUE(r) << "the next request is answered";
    EXPECT_EQ(r->code(), 0x15);
    EXPECT_EQ(r->seq(), 0x03);
    EXPECT_FALSE(w.crashed()) << w.crash_reason();
}

INSTANTIATE_TEST_SUITE_P(Lines, WireFaultsPc, ::testing::Combine(::testing::Values(1, 2), ::testing::ValuesIn(kHits)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) == 1 ? "DebugPort" : "ActivePort") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
