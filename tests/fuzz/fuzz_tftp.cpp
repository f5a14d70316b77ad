// Input: TFTP packets from anyone on the network to the unit's TFTP control
// socket (port 69) and data socket (port 65535), during a download.
// Where they go: TFTP_CMD_Analysis and TFTP_FILE_Analysis, each packet in a
// buffer of exactly its own length (a read past it is a finding), with the
// transfer task run between them as the link runs it.
// The input: byte 0 chooses the start command the harness sends first (bits
// 0-2: 0x0A, 0xB2, 0xB5, 0xA2, 0x68 for firmware, 0x68 for a logic file;
// else none), bytes 1-2 its block count; then a run of records: selector
// byte, length (u16, at most 536, the socket's receive buffer), the bytes.
// Selector bit 0: to the control socket (else the data socket); bit 1: from
// a stranger 127.0.0.9 (else the peer); bit 2: from another port; bit 3:
// the harness writes opcode DATA and the next block number; bit 7: a 0xB3
// check command follows the packet.
// Entry: the unit after a start-up without a logic file, its server link
// running, the download's sockets settled.
// Owns: the frame handlers' areas, the staging areas and the download's
// words in the SRAM; the image header, image and logic areas in the flash.
// At the end of a run the transfer ends as a network restart ends it, so
// every heap byte must be back; staging writes outside the staging areas
// stop the run at the write guard.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Drive/CHECK/check.h"
#include "Drive/NET/server_info.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET_UPDATE/tftp_iap.h"
#include "tests/fuzz/fuzz_board.h"

namespace {

constexpr size_t kRecvBuf = 536;

fuzz::Bench &bench() {
    static fuzz::Bench *b = [] {
        auto *x = new fuzz::Bench;
        x->sram()[0x90018] = 1;
        x->reset_chip();
        fuzz::start_unit();
        fuzz::own_frame_handler_areas(*x);
        x->own({false, SRAM_IAP_APP_FILE_ADDRESS, SRAM_IAP_APP_FILE_ADDRESS + RUN_MAX_BLOCK * 512u - 1});
        x->own({false, SRAM_IAP_LOGIC_DataStart_ADDRESS, SRAM_IAP_LOGIC_DataStart_ADDRESS + CFG_MAX_BLOCK * 512u - 1});
        x->own({true, 0x000000, 0x000FFF});  // the image header's sector
        x->own({true, 0x005000, 0x03FFFF});  // the image and the area erased for it
        x->own({true, 0x090000, 0x0FFFFF});  // the logic file
        x->time_bound(120ull * board::kSec);
        x->snapshot();
        return x;
    }();
    return *b;
}

std::vector<uint8_t> frame(uint8_t cmd, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> f = {0xAA, 0x55, 0, 0, 'D', '3', 'O', 'V', cmd, 0x34, 0x12, 0x9E, 0x04, 0x00, 0x01};
    f.insert(f.end(), payload.begin(), payload.end());
    f.resize(f.size() + 2);
    f[2] = static_cast<uint8_t>(f.size());
    f[3] = static_cast<uint8_t>(f.size() >> 8);
    NetCRC16(f.data(), static_cast<uint16_t>(f.size()));
    return f;
}

std::vector<uint8_t> start_frame(uint8_t kind, uint16_t blocks) {
    const uint8_t lo = static_cast<uint8_t>(blocks), hi = static_cast<uint8_t>(blocks >> 8);
    std::vector<uint8_t> p(24, 0);
    switch (kind) {
    case 0: case 1: case 2:
        p[22] = lo, p[23] = hi;
        return frame(kind == 0 ? 0x0A : kind == 1 ? 0xB2 : 0xB5, p);
    case 3:
        p[16] = lo, p[17] = hi;
        return frame(0xA2, p);
    case 4: case 5: {
        p = {127, 0, 0, 1, 0x39, 0x1B};
        p.resize(24, 0);
        p[22] = lo, p[23] = hi;
        p.push_back(static_cast<uint8_t>(kind - 4));
        for (char c : {'f', 'w', '.', 'b', 'i', 'n'}) p.push_back(static_cast<uint8_t>(c));
        return frame(0x68, p);
    }
    default: return {};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bench &b = bench();
    fuzz::Reader in(data, size);
    const uint8_t kind = in.u8() & 7;
    const uint16_t blocks = in.u16();
    struct Packet {
        uint8_t sel;
        std::vector<uint8_t> bytes;
    };
    std::vector<Packet> packets;
    while (!in.empty()) {
        const uint8_t sel = in.u8();
        size_t len = in.u16();
        if (len > kRecvBuf) len = kRecvBuf;
        packets.push_back(Packet{sel, in.bytes(len)});
    }
    b.run([&] {
        fuzz::resume_unit();
        server_info.init_flag = 1;
        const uint8_t server[4] = {127, 0, 0, 1};
        std::vector<uint8_t> start = start_frame(kind, blocks);
        if (!start.empty()) Udp_Internal_Analysis(start.data(), static_cast<uint16_t>(start.size()), server, 3339);
        Udp_IAP_sta = 2;  // the sockets settled
        uint16_t next = 1;
        for (Packet &p : packets) {
            if ((p.sel & 8) && p.bytes.size() >= 4) {
                p.bytes[0] = 0;
                p.bytes[1] = 3;
                p.bytes[2] = static_cast<uint8_t>(next >> 8);
                p.bytes[3] = static_cast<uint8_t>(next++);
            }
            const uint8_t stranger[4] = {127, 0, 0, 9};
            const uint8_t *ip = (p.sel & 2) ? stranger : server;
            const uint16_t port = (p.sel & 4) ? 50009 : (kind >= 4 ? 6969 : 3339);
            std::vector<uint8_t> exact(p.bytes);
            uint8_t *buf = exact.empty() ? nullptr : exact.data();
            if (p.sel & 1) TFTP_CMD_Analysis(buf, static_cast<uint32_t>(exact.size()), ip, port);
            else TFTP_FILE_Analysis(buf, static_cast<uint32_t>(exact.size()), ip, port);
            if (p.sel & 0x80) {
                std::vector<uint8_t> check = frame(0xB3, {});
                Udp_Internal_Analysis(check.data(), static_cast<uint16_t>(check.size()), server, 3339);
            }
            Internal_TFTP_Task();
            fuzz::loop_pass();
        }
        TFTP_Transfer_Release();
    });
    return 0;
}
