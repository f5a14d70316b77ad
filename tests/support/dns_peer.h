// A DNS server for the tests, written from RFC 1035 and independent of the
// firmware's codec: it reads a query (identifier, flags, the one question)
// and builds answers, well formed or crafted to be wrong (records of any
// type, compression pointers anywhere, cut short, foreign identifiers).
#pragma once
#include <stdint.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Board/datagram.h"

namespace test_dns {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kTypeA = 1, kTypeNS = 2, kTypeCNAME = 5, kTypePTR = 12, kTypeTXT = 16, kTypeAAAA = 28;
constexpr uint16_t kClassIN = 1;
constexpr uint8_t kRcodeNxDomain = 3, kRcodeRefused = 5;

inline void put16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes &b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}
inline uint16_t get16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// A name in labels, without compression: "a.b.c" -> 01 61 01 62 01 63 00.
inline Bytes labels(const std::string &name) {
    Bytes out;
    size_t from = 0;
    while (from < name.size()) {
        size_t dot = name.find('.', from);
        if (dot == std::string::npos) dot = name.size();
        out.push_back(static_cast<uint8_t>(dot - from));
        out.insert(out.end(), name.begin() + static_cast<long>(from), name.begin() + static_cast<long>(dot));
        from = dot + 1;
    }
    out.push_back(0);
    return out;
}
// A compression pointer to offset at.
inline Bytes pointer(uint16_t at) { return Bytes{static_cast<uint8_t>(0xC0 | at >> 8), static_cast<uint8_t>(at)}; }
inline Bytes ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return Bytes{a, b, c, d}; }

// What a query asks.
struct Query {
    uint16_t id = 0;
    uint8_t flags_hi = 0, flags_lo = 0;
    uint16_t qdcount = 0, ancount = 0, nscount = 0, arcount = 0;
    std::string name;  // dotted, no final dot
    uint16_t qtype = 0, qclass = 0;
    size_t question_end = 0;  // offset after the question
};

// Reads a query with one uncompressed question; nothing when it is not one.
inline std::optional<Query> read_query(const Bytes &m) {
    if (m.size() < 12) return std::nullopt;
    Query q;
    q.id = get16(m, 0);
    q.flags_hi = m[2];
    q.flags_lo = m[3];
    q.qdcount = get16(m, 4);
    q.ancount = get16(m, 6);
    q.nscount = get16(m, 8);
    q.arcount = get16(m, 10);
    size_t at = 12;
    for (;;) {
        if (at >= m.size()) return std::nullopt;
        const uint8_t n = m[at++];
        if (n == 0) break;
        if (n >= 0x40 || at + n > m.size()) return std::nullopt;
        if (!q.name.empty()) q.name += '.';
        q.name.append(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + n));
        at += n;
    }
    if (at + 4 > m.size()) return std::nullopt;
    q.qtype = get16(m, at);
    q.qclass = get16(m, at + 2);
    q.question_end = at + 4;
    return q;
}

// One resource record: owner name as wire bytes (labels or a pointer), type,
// class, TTL and data; rdlength is the data's size unless given.
struct Record {
    Bytes owner;
    uint16_t type = kTypeA;
    uint16_t cls = kClassIN;
    uint32_t ttl = 60;
    Bytes data;
    std::optional<uint16_t> rdlength;
};

// The answer to query q: its identifier and question, QR and RA set, the
// records counted as answers.
struct Answer {
    uint16_t id = 0;
    bool qr = true;
    uint8_t rcode = 0;
    Bytes question;  // wire bytes of the question section
    std::vector<Record> answers;
    std::optional<uint16_t> ancount;  // as counted in the header, if not the records'

    Bytes bytes() const {
        Bytes m;
        put16(m, id);
        m.push_back(static_cast<uint8_t>((qr ? 0x80 : 0) | 0x01));  // RD echoed
        m.push_back(static_cast<uint8_t>(0x80 | (rcode & 0x0F)));   // RA
        put16(m, question.empty() ? 0 : 1);
        put16(m, ancount ? *ancount : static_cast<uint16_t>(answers.size()));
        put16(m, 0);
        put16(m, 0);
        m.insert(m.end(), question.begin(), question.end());
        for (const Record &r : answers) {
            m.insert(m.end(), r.owner.begin(), r.owner.end());
            put16(m, r.type);
            put16(m, r.cls);
            put32(m, r.ttl);
            put16(m, r.rdlength ? *r.rdlength : static_cast<uint16_t>(r.data.size()));
            m.insert(m.end(), r.data.begin(), r.data.end());
        }
        return m;
    }
};

// An answer to q that echoes its question; the question's name starts at
// offset 12, so pointer(12) names it.
inline Answer answer_to(const Query &q, const Bytes &query_bytes) {
    Answer a;
    a.id = q.id;
    a.question.assign(query_bytes.begin() + 12, query_bytes.begin() + static_cast<long>(q.question_end));
    return a;
}

// A zone: names with addresses, or with a canonical name to follow.
// answer() gives what a recursive resolver would: the CNAME chain, then the
// A record, or NXDOMAIN for a name it does not know.
struct Zone {
    std::map<std::string, Bytes> a;
    std::map<std::string, std::string> cname;

    Bytes answer(const Bytes &query) const {
        const std::optional<Query> q = read_query(query);
        if (!q) return {};
        Answer ans = answer_to(*q, query);
        std::string name = q->name;
        Bytes owner = pointer(12);
        for (int hops = 0; hops < 8; ++hops) {
            auto c = cname.find(name);
            if (c == cname.end()) break;
            Record r;
            r.owner = owner;
            r.type = kTypeCNAME;
            r.data = labels(c->second);
            ans.answers.push_back(r);
            name = c->second;
            owner = labels(name);
        }
        auto hit = a.find(name);
        if (hit == a.end()) {
            ans.rcode = kRcodeNxDomain;
            ans.answers.clear();
            return ans.bytes();
        }
        Record r;
        r.owner = owner;
        r.data = hit->second;
        ans.answers.push_back(r);
        return ans.bytes();
    }
};

// The resolver as a UDP peer of a World or a LocalBoard: it hears every
// query sent to its address and port, and answers from its zone after a
// delay; or stays silent; or answers what craft returns for the n-th query
// (from 0; nothing: silent).
class DnsPeer : public board::NetPeer {
public:
    Zone zone;
    bool silent = false;
    uint64_t delay_ns = 2 * board::kMs;
    std::function<std::optional<Bytes>(const Bytes &query, size_t n)> craft;
    std::vector<board::Datagram> queries;  // as heard, with their times

    void on_datagram(board::Net &net, const board::Datagram &d) override {
        queries.push_back(d);
        if (silent) return;
        std::optional<Bytes> reply = craft ? craft(d.data, queries.size() - 1) : std::optional<Bytes>(zone.answer(d.data));
        if (!reply || reply->empty()) return;
        board::Datagram a;
        a.t = net.net_now() + delay_ns;
        a.src = d.dst;
        a.src_port = d.dst_port;
        a.dst = d.src;
        a.dst_port = d.src_port;
        a.data = *reply;
        net.send_datagram(a);
    }
    // The names asked, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const board::Datagram &d : queries) {
            const std::optional<Query> q = read_query(d.data);
            out.push_back(q ? q->name : std::string("?"));
        }
        return out;
    }
};

}  // namespace test_dns
