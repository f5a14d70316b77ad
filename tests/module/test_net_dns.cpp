// The resolver's codec: the query it builds, the answers it takes (well
// formed, and crafted against it), the names it walks, and the host-name
// check. Answers come from the test DNS server (tests/support/dns_peer.h),
// which shares no code with the firmware's codec.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Drive/NET/net_dns.h"
#include "tests/module/support/module_fixture.h"
#include "tests/support/dns_peer.h"

namespace {

using test_dns::Bytes;
using test_dns::ipv4;
using test_dns::labels;
using test_dns::pointer;
using test_dns::Record;

// Builds a query in a full-size buffer and trims it to the length MakeDnsQueryMsg returns. A name
// that does not fit makes the builder return 0, so the result is then an empty vector.
Bytes query_for(const char *name) {
    Bytes q(DNS_BUF_LEN);
    q.resize(MakeDnsQueryMsg(0, name, q.data(), DNS_BUF_LEN));
    return q;
}

// The second identifier byte counts the queries built: 0x1101 for the first, 0x1102 for the
// second. The expected bytes therefore hold only if no query was built since the reset.
TEST(DnsQuery, ThreeOneLetterLabelsAndTheIdentifiersAfterAReset) {
    const Bytes first = query_for("a.b.c");
    const Bytes second = query_for("a.b.c");
    // The 12-byte header is followed by 11 bytes of question: three labels of 2 bytes, the root
    // zero, then type 1 and class 1, so 23 bytes in all.
    const Bytes want = {0x11, 0x01, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0,  // header: RD, one question
                        0x01, 'a', 0x01, 'b', 0x01, 'c', 0x00, 0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(first, want);
    ASSERT_EQ(second.size(), want.size());
    EXPECT_EQ(second[0], 0x11);
    EXPECT_EQ(second[1], 0x02);
    // The test server reads it as the question it is.
    const auto q = test_dns::read_query(first);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->name, "a.b.c");
    EXPECT_EQ(q->qtype, test_dns::kTypeA);
    EXPECT_EQ(q->qclass, test_dns::kClassIN);
}

// The builder stops at the first empty part, so a final dot adds nothing and "a..b" asks for "a"
// alone.
TEST(DnsQuery, AnEmptyPartEndsTheNameAndWhatDoesNotFitIsNotBuilt) {
    EXPECT_EQ(test_dns::read_query(query_for("rcu.hotel.lan."))->name, "rcu.hotel.lan");
    EXPECT_EQ(test_dns::read_query(query_for("a..b"))->name, "a");
    // 12 + 1 + 111 + 1 + 4 bytes: one more than the buffer holds.
    const std::string long_name(111, 'x');
    // Eight guard bytes lie behind the length the builder is told. A 129th byte of output would
    // land on the first of them and change its 0xEE.
    uint8_t buf[DNS_BUF_LEN + 8];
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(MakeDnsQueryMsg(0, long_name.c_str(), buf, DNS_BUF_LEN), 0);
    EXPECT_EQ(buf[DNS_BUF_LEN], 0xEE) << "nothing written past the buffer";
    // The largest name that fits: 12 + 1 + 110 + 1 + 4 = 128 bytes, which fills the buffer to its
    // last byte.
    EXPECT_EQ(MakeDnsQueryMsg(0, std::string(110, 'x').c_str(), buf, DNS_BUF_LEN), DNS_BUF_LEN);
}

// ParseName returns the bytes the name occupies at its start, not the length of its text. A
// pointer counts as 2 bytes and ends the count, however long the name it leads to: at 11, "rcu"
// takes 4 bytes and its pointer 2, giving 6. A caller adds this count to its offset to reach the
// field behind the name.
TEST(DnsName, TextAndTheBytesTheNameTakesWhereItStarts) {
    // 0: "hotel.lan" in labels; 11: "rcu" then a pointer to 0; 17: a bare
    // pointer; 19: the root.
    Bytes m = labels("hotel.lan");
    m.push_back(3);
    m.insert(m.end(), {'r', 'c', 'u'});
    const Bytes p0 = pointer(0);
    m.insert(m.end(), p0.begin(), p0.end());
    const Bytes p11 = pointer(11);
    m.insert(m.end(), p11.begin(), p11.end());
    m.push_back(0);
    struct Case {
        uint32_t at;
        const char *text;
        int count;
    } cases[] = {{0, "hotel.lan.", 11}, {11, "rcu.hotel.lan.", 6}, {17, "rcu.hotel.lan.", 2}, {19, ".", 1}};
    for (const Case &c : cases) {
        char text[64];
        EXPECT_EQ(ParseName(m.data(), m.size(), c.at, text, sizeof text), c.count) << c.at;
        EXPECT_STREQ(text, c.text) << c.at;
    }
    // Five characters and the terminator would fit, yet the text stops after the last whole label
    // that has room, so "hotel." is left out entirely. The count stays 6 because the walk goes on
    // without storing text.
    char small[6];
    EXPECT_EQ(ParseName(m.data(), m.size(), 11, small, sizeof small), 6) << "a short text buffer cuts the text only";
    EXPECT_STREQ(small, "rcu.");
}

// Each case must end in -1, either because following it would go round for ever or because it
// needs a byte at or behind m.size(). In the pair of pointers, offset 0 leads to 2 and offset 2
// back to 0. In the label loop each round adds another "a", so a check for a pointer to itself
// would not catch it.
TEST(DnsName, NamesThatLeaveTheMessageOrLoopEnd) {
    struct Case {
        const char *what;
        Bytes m;
        uint32_t at;
    } cases[] = {
        {"a pointer to itself", pointer(0), 0},
        {"two pointers to each other", Bytes{0xC0, 0x02, 0xC0, 0x00}, 0},
        {"a label loop through a pointer", Bytes{0x01, 'a', 0xC0, 0x00}, 0},
        {"a pointer past the end", Bytes{0xC0, 0x40}, 0},
        {"a pointer cut in half", Bytes{0xC0}, 0},
        {"a label past the end", Bytes{0x05, 'a', 'b'}, 0},
        {"no final zero", Bytes{0x01, 'a'}, 0},
        {"a reserved label type", Bytes{0x41, 'a', 0x00}, 0},
        {"a start past the end", Bytes{0x00}, 1},
    };
    // With a null text buffer of size 0 the name is walked but not stored, so the -1 has to come
    // from the checks on the message and not from a lack of text room.
    for (const Case &c : cases) EXPECT_EQ(ParseName(c.m.data(), c.m.size(), c.at, nullptr, 0), -1) << c.what;
    // 300 bytes of text from a 128-byte message: longer than a name may be.
    Bytes long_name;
    // Each label has the permitted maximum of 63 bytes, so no single label is at fault. Together
    // they take 4 x 64 = 256 bytes and the root one more, which passes the 255 bytes DNS allows
    // for a name.
    for (int i = 0; i < 4; ++i) {
        long_name.push_back(63);
        long_name.insert(long_name.end(), 63, 'x');
    }
    long_name.push_back(0);
    EXPECT_EQ(ParseName(long_name.data(), long_name.size(), 0, nullptr, 0), -1);
}

// Answers to the query for "rcu-server.hotel.lan", as the test server builds them.
class DnsAnswer : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture anew for each test, so each one builds its own query. The
    // answers must carry that query's identifier, as parseMSG refuses another.
    DnsAnswer() : query(query_for("rcu-server.hotel.lan")) {}
    // Reads the question back from the query on each call, so a case can alter its answer without
    // affecting the next.
    test_dns::Answer answer() { return test_dns::answer_to(*test_dns::read_query(query), query); }
    // The owner is given in wire form, so a test can pass labels, a pointer or a broken name. Type
    // and class stay at Record's defaults, which the address cases rely on.
    static Record a(Bytes owner, Bytes ip) {
        Record r;
        r.owner = std::move(owner);
        r.data = std::move(ip);
        return r;
    }
    static Record rec(Bytes owner, uint16_t type, Bytes data) {
        Record r;
        r.owner = std::move(owner);
        r.type = type;
        r.data = std::move(data);
        return r;
    }
    // parseMSG's result and the address it leaves, from 9.9.9.9.
    std::pair<uint8_t, Bytes> parse(const Bytes &m) {
        // A preset address that no answer here contains, so an address left alone can be told from
        // one that was written.
        Bytes ip = {9, 9, 9, 9};
        dhdr h{};
        const uint8_t r = parseMSG(&h, m.data(), static_cast<uint32_t>(m.size()), ip.data());
        return {r, ip};
    }
    Bytes query;
};

// All these answers return 1, with or without an address in them. The records are walked by their
// data length: the TXT bytes 0xC0 0x0C would read as a pointer to 12 if they were taken for a
// name.
TEST_F(DnsAnswer, TheLastARecordAfterWhateverComesBefore) {
    const Bytes unchanged = {9, 9, 9, 9};
    // The offsets of the CNAME chain: 12 of header and 26 of question put the first record at 38,
    // and 12 bytes of owner and fixed fields put its data at 50. Its 16 bytes end at 66, so the
    // second record's data starts at 78. The pointer to 55 skips "edge" (5 bytes from 50) and
    // lands on "hotel.lan", giving "host.hotel.lan".
    struct Case {
        const char *what;
        std::vector<Record> records;
        Bytes ip;
    } cases[] = {
        {"one A record", {a(pointer(12), ipv4(127, 0, 0, 10))}, ipv4(127, 0, 0, 10)},
        // Compressed as resolvers send it: the question's name at 12 (22
        // bytes), the first CNAME's data at 50, the second's at 78.
        {"a CNAME chain, then the A record",
         {rec(pointer(12), test_dns::kTypeCNAME, labels("edge.hotel.lan")),
          rec(pointer(50), test_dns::kTypeCNAME, Bytes{4, 'h', 'o', 's', 't', 0xC0, 55}),
          a(pointer(78), ipv4(10, 1, 2, 3))},
         ipv4(10, 1, 2, 3)},
        {"two A records: the last wins", {a(pointer(12), ipv4(1, 1, 1, 1)), a(pointer(12), ipv4(2, 2, 2, 2))},
         ipv4(2, 2, 2, 2)},
        {"an AAAA record is skipped by its length",
         {rec(pointer(12), test_dns::kTypeAAAA, Bytes(16, 0x20)), a(pointer(12), ipv4(127, 0, 0, 11))},
         ipv4(127, 0, 0, 11)},
        {"a TXT record whose text looks like labels",
         {rec(pointer(12), test_dns::kTypeTXT, Bytes{3, 0xC0, 0x0C, 0x00}), a(pointer(12), ipv4(127, 0, 0, 12))},
         ipv4(127, 0, 0, 12)},
        {"an A record of another class is not an address",
         {[] {
             Record r = a(pointer(12), ipv4(6, 6, 6, 6));
             r.cls = 3;
             return r;
         }()},
         unchanged},
        {"no A record: the address stays", {rec(pointer(12), test_dns::kTypeTXT, Bytes{2, 'h', 'i'})}, unchanged},
        {"no records at all", {}, unchanged},
    };
    for (const Case &c : cases) {
        test_dns::Answer ans = answer();
        ans.answers = c.records;
        const auto [r, ip] = parse(ans.bytes());
        // A result of 1 means the answer was well formed, not that it held an address. A caller
        // has to set the address beforehand to notice that none came.
        EXPECT_EQ(r, 1) << c.what;
        EXPECT_EQ(ip, c.ip) << c.what;
    }
}

TEST_F(DnsAnswer, AnythingElseIsAFailureAndLeavesTheAddress) {
    const Bytes unchanged = {9, 9, 9, 9};
    const Record good = a(pointer(12), ipv4(127, 0, 0, 10));
    // Starts from an answer that would be accepted and applies one change, so a refusal can be put
    // down to that change.
    auto with = [&](auto change) {
        test_dns::Answer ans = answer();
        ans.answers = {good};
        change(ans);
        return ans.bytes();
    };
    // The accepted answer is 12 + 26 + 16 = 54 bytes. Zeros then bring it to 129, one more than
    // the buffer, so its length is the only reason to refuse it.
    Bytes too_long = with([](test_dns::Answer &) {});
    while (too_long.size() <= DNS_BUF_LEN) too_long.push_back(0);
    const Bytes whole = with([](test_dns::Answer &) {});
    // An A record of 16 or 3 bytes fails the whole answer, unlike other types, which are skipped
    // whatever their length. The first record follows the header and the question, so 12 plus the
    // question's size is its own offset and makes its owner name loop.
    struct Case {
        const char *what;
        Bytes m;
    } cases[] = {
        {"a name the server does not know", with([](test_dns::Answer &x) { x.rcode = test_dns::kRcodeNxDomain; })},
        {"a refusal", with([](test_dns::Answer &x) { x.rcode = test_dns::kRcodeRefused; })},
        {"another query's identifier", with([](test_dns::Answer &x) { x.id = static_cast<uint16_t>(x.id + 1); })},
        {"a query, not an answer", with([](test_dns::Answer &x) { x.qr = false; })},
        {"an A record of 16 bytes",
         with([](test_dns::Answer &x) { x.answers[0].data = Bytes(16, 7); })},
        {"an A record of 3 bytes", with([](test_dns::Answer &x) { x.answers[0].data = Bytes{1, 2, 3}; })},
        {"a data length beyond the message", with([](test_dns::Answer &x) { x.answers[0].rdlength = 40; })},
        {"more answers counted than given", with([](test_dns::Answer &x) { x.ancount = 2; })},
        {"an owner name that points at itself",
         with([](test_dns::Answer &x) { x.answers[0].owner = pointer(static_cast<uint16_t>(12 + x.question.size())); })},
        {"a question name that loops", with([](test_dns::Answer &x) { x.question = pointer(12); })},
        {"cut inside the address", Bytes(whole.begin(), whole.end() - 2)},
        {"cut inside the header", Bytes(whole.begin(), whole.begin() + 11)},
        {"longer than the buffer (cut by the receive)", too_long},
    };
    for (const Case &c : cases) {
        const auto [r, ip] = parse(c.m);
        EXPECT_EQ(r, 0) << c.what;
        EXPECT_EQ(ip, unchanged) << c.what;
    }
    // The header as it came, for the caller's prints.
    dhdr h{};
    Bytes ip = unchanged;
    const Bytes nx = with([](test_dns::Answer &x) { x.rcode = test_dns::kRcodeNxDomain; });
    // The header is filled in even though the answer is refused, so a caller can still report the
    // response code.
    parseMSG(&h, nx.data(), static_cast<uint32_t>(nx.size()), ip.data());
    EXPECT_EQ(h.id, MSG_ID);
    EXPECT_EQ(h.qr, 1);
    EXPECT_EQ(h.rd, 1);
    EXPECT_EQ(h.ra, 1);
    EXPECT_EQ(h.rcode, test_dns::kRcodeNxDomain);
    EXPECT_EQ(h.qdcount, 1);
    // The one good record is still in the message, as only the response code was changed.
    EXPECT_EQ(h.ancount, 1);
}

class HostName : public test_module::BoardTest {
protected:
    // The check reports its reason on a debug channel, and the tests read it there. Dbg_Switch is
    // global, so the destructor clears it for the tests that follow.
    HostName() { debug_on(1u << 1); }
    ~HostName() override { Dbg_Switch = 0; }
};

// Each call prints two lines: the name, then the check that decided. Code 5 carries the number of
// dots, and at least two are needed: "a.b.c" has 2 and passes, "hotel.lan" has 1 and fails. Code 1
// is for two separators in a row, 2 for a hyphen at either end, 4 for a dot at either end, and 3
// for a character that is not allowed, which it prints.
TEST_F(HostName, TheEdgesOfTheCheckAndWhatItSays) {
    struct Case {
        const char *name;
        int valid;
        const char *says;
    } cases[] = {
        {"a.b.c", 1, "is_valid_domain_5:2"},
        {"rcu-server.hotel.lan", 1, "is_valid_domain_5:2"},
        {"A1.b2.C3.d4", 1, "is_valid_domain_5:3"},
        {"hotel.lan", 0, "is_valid_domain_5:1"},
        {"a..b.c", 0, "is_valid_domain_1"},
        {"a.b--c.d", 0, "is_valid_domain_1"},
        {"-a.b.c", 0, "is_valid_domain_2"},
        {"a.b.c-", 0, "is_valid_domain_2"},
        {".a.b.c", 0, "is_valid_domain_4"},
        {"a.b.c.", 0, "is_valid_domain_4"},
        {"a_b.c.d", 0, "is_valid_domain_3:_"},
        {"a b.c.d", 0, "is_valid_domain_3: "},
        {"h\xC3\xB4tel.b.c", 0, "is_valid_domain_3:"},
        {"", 0, "is_valid_domain_5:0"},
    };
    for (const Case &c : cases) {
        forget_debug_lines();
        EXPECT_EQ(is_valid_domain(c.name), c.valid) << c.name;
        const std::vector<std::string> lines = debug_lines();
        // Stops here on another count, as both lines are indexed below.
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[0], std::string("is_valid_domain_0:") + c.name);
        // Compares the start of the line only, so the UTF-8 name's case need not spell out the
        // byte printed after the colon.
        EXPECT_EQ(lines[1].rfind(c.says, 0), 0u) << c.name << ": " << lines[1];
    }
}

}  // namespace
