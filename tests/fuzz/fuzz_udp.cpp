// Input: datagrams from anyone on the network to the unit's main socket.
// Where they go: Udp_Internal_Analysis, as the socket's receive callback
// hands them on, each in a buffer of exactly its own length (a read past
// the datagram is a finding), from a sender of the input's choosing; the
// server link's scheduler runs between them as the super-loop runs it.
// The input is a run of records: selector byte, length (u16, at most 536,
// the socket's receive buffer), the datagram's bytes. Selector bit 0: the
// harness writes a valid start, length field and "D3OV"; bit 1: a valid
// CRC; bits 2-3: the command from a short list of the commands the link
// handles itself (0x01, 0x02, 0x0A, 0x71); bit 4: the link is registering
// (else idle); bits 5-7: sender 127.0.0.n.
// Entry: the unit after a start-up without a logic file, its server link
// running (init_flag set), watchdog running.
// Owns: own_frame_handler_areas (the event log among them). A download a
// start command began is ended at the end of the run, as a restart ends it.
// Every datagram is counted once in what the dispatcher received and once
// in exactly one of its outcomes; a count that does not add up is a finding.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Drive/CHECK/check.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/server_info.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_server.h"
#include "Drive/NET_UPDATE/tftp_iap.h"
#include "tests/fuzz/fuzz_board.h"

namespace {

constexpr size_t kRecvBuf = 536;

fuzz::Bench &bench() { return fuzz::running_unit_bench(); }

uint32_t outcomes(const UDP_RX_STATS &s) {
    return s.dropped_short + s.dropped_frame + s.dropped_length + s.crc_errors + s.unknown_cmd + s.handled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bench &b = bench();
    fuzz::Reader in(data, size);
    struct Datagram {
        uint8_t sel;
        std::vector<uint8_t> bytes;
    };
    std::vector<Datagram> grams;
    while (!in.empty()) {
        const uint8_t sel = in.u8();
        size_t len = in.u16();
        if (len > kRecvBuf) len = kRecvBuf;
        std::vector<uint8_t> d = in.bytes(len);
        if ((sel & 1) && d.size() >= 8) {
            d[0] = 0xAA;
            d[1] = 0x55;
            d[2] = static_cast<uint8_t>(d.size());
            d[3] = static_cast<uint8_t>(d.size() >> 8);
            memcpy(&d[4], "D3OV", 4);
        }
        static const uint8_t kCmds[4] = {0x01, 0x02, 0x0A, 0x71};
        if ((sel & 0x0C) && d.size() > 8) d[8] = kCmds[(sel >> 2) & 3];
        if ((sel & 2) && d.size() >= 2) NetCRC16(d.data(), static_cast<uint16_t>(d.size()));
        grams.push_back(Datagram{sel, std::move(d)});
    }
    b.run([&] {
        fuzz::resume_unit();
        g_udp_rx_stats = {};
        udp_state_tick = 0;
        server_info.init_flag = 1;
        server_info.udp_online_time = 600000;
        server_info.udp_periodic_time = 60;
        for (const Datagram &g : grams) {
            server_info.udp_sta = (g.sel & 0x10) ? UDP_STA_REGISTER : UDP_STA_IDLE;
            const uint8_t ip[4] = {127, 0, 0, static_cast<uint8_t>(1 + (g.sel >> 5))};
            const UDP_RX_STATS before = g_udp_rx_stats;
            // The datagram alone in its buffer: nothing beyond it to read.
            std::vector<uint8_t> buf(g.bytes);
            Udp_Internal_Analysis(buf.data(), static_cast<uint16_t>(buf.size()), ip, 3339);
            const UDP_RX_STATS &after = g_udp_rx_stats;
            if (after.received != before.received + 1 || outcomes(after) != outcomes(before) + 1)
                fuzz::finding("a datagram not counted once in one outcome");
            for (int pass = 0; pass < 4; ++pass) {
                ZUK_UDP_Comm_Task();
                fuzz::loop_pass();
            }
        }
        TFTP_Transfer_Release();  // a download a start command began ends as a network restart ends it
    });
    return 0;
}
