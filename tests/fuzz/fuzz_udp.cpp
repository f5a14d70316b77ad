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
// (else running, in the scheduler's own step); bits 5-7: sender 127.0.0.n, where 127.0.0.8 is the server
// answering the unit: its frame number becomes the one of the unit's report
// last sent (and the CRC, under bit 1, is sealed after that), so that
// acknowledgements meet a report in flight.
// Length bit 15 sends the record's datagram to the log-upload socket's
// callback instead (TFTP_LOG_CallBack), from 127.0.0.1, port 40000 + (bits
// 0-1), with a log upload running in the branch state of bits 2-5 (the
// first such record prepares it: a window of 2000 bytes from the read
// pointer, across the ring's end); the log branch runs between them.
// Entry: the unit after a start-up without a logic file, its server link
// running (init_flag set), watchdog running; a room-state entry, a fault
// and a power change queued, so that reports go out. After each datagram
// the scheduler and the device-control queue run for 110 ms of board time
// (while the run has time left), as the link task runs them.
// Owns: own_frame_handler_areas (the event log and the send rings among
// them) and the passthrough peer the 0x70 command saves. A download a
// start command began is ended at the end of the run, as a restart ends it.
// Every datagram is counted once in what the dispatcher received and once
// in exactly one of its outcomes; a count that does not add up is a finding.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Drive/CHECK/check.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/NET/server_info.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET/udp_reports.h"
#include "Drive/NET/udp_server.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/NET_UPDATE/log_upload.h"
#include "Drive/NET_UPDATE/tftp_iap.h"
#include "Drive/Logging/logging.h"
#include "Platform/heap.h"
#include "tests/fuzz/fuzz_board.h"

namespace {

constexpr size_t kRecvBuf = 536;

fuzz::Bench &bench() {
    static fuzz::Bench &b = [] () -> fuzz::Bench & {
        fuzz::Bench &x = fuzz::running_unit_bench();
        x.own({false, 0x08E600, 0x08E605});
        return x;
    }();
    return b;
}

constexpr uint64_t kStepNs = 5 * board::kMs;
constexpr int kSteps = 22;                        // 110 ms: a scheduler step and queue runs
constexpr uint64_t kTimedUntil = 50 * board::kSec;  // within the bench's bound

bool answers_unit(uint8_t sel) { return (sel >> 5) == 7; }

uint32_t outcomes(const UDP_RX_STATS &s) {
    return s.dropped_short + s.dropped_frame + s.dropped_length + s.crc_errors + s.unknown_cmd + s.handled;
}

// One datagram to the log socket, an upload running.
void log_datagram(uint8_t sel, const std::vector<uint8_t> &bytes) {
    if (IAPVarTypeStruct_Ptr == nullptr) {
        auto *t = static_cast<IAPVarTypeStruct *>(Heap_Malloc(sizeof(IAPVarTypeStruct)));
        if (t == nullptr) return fuzz::finding("no heap for the transfer record");
        memset(t, 0, sizeof *t);
        t->IapType = IAPTFTPLOG;
        t->IapState = IAPSTART;
        SRAM_Set_TFTP_READ_LOG_Address(0x2FFFFF - 1000);
        t->FlashWriteAddress = 0x90100 + 1000;
        IAPVarTypeStruct_Ptr = t;
        static const uint8_t kTo[4] = {127, 0, 0, 1};
        TFTP_LOG_Write_Requests(kTo, 69);
    }
    TFTP_LOG_sta = static_cast<uint8_t>(sel >> 2 & 0x0F);
    std::vector<uint8_t> buf(bytes);
    TFTP_LOG_CallBack(nullptr, 0x0100007F, static_cast<uint16_t>(40000 + (sel & 3)), buf.data(),
                      static_cast<uint32_t>(buf.size()));
    for (int pass = 0; pass < 4; ++pass) {
        TFTP_LOG_Task();
        fuzz::loop_pass();
    }
    if (IAPVarTypeStruct_Ptr == nullptr && tftp_args != nullptr) fuzz::finding("a work area left without its record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bench &b = bench();
    fuzz::Reader in(data, size);
    struct Datagram {
        uint8_t sel;
        bool log;
        std::vector<uint8_t> bytes;
    };
    std::vector<Datagram> grams;
    while (!in.empty()) {
        const uint8_t sel = in.u8();
        size_t len = in.u16();
        const bool log = (len & 0x8000) != 0;
        len &= 0x7FFF;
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
        if ((sel & 2) && d.size() >= 2 && !answers_unit(sel)) NetCRC16(d.data(), static_cast<uint16_t>(d.size()));
        if (log) {
            grams.push_back(Datagram{sel, true, std::move(d)});
            continue;
        }
        grams.push_back(Datagram{sel, false, std::move(d)});
    }
    b.run([&] {
        fuzz::resume_unit();
        g_udp_rx_stats = {};
        udp_state_tick = 0;
        server_info.init_flag = 1;
        server_info.udp_online_time = 600000;
        server_info.udp_periodic_time = 60;
        server_info.udp_sta = UDP_STA_IDLE;
        server_info.udp_scan_cnt = UDP_SCAN_STEPS - 1;  // the first step scans
        Udp_Addtion_Roomstate(6, 5, 0, 1);
        Write_Device_Fault_State(6, 5, In_ErrFun_LineState, DEV_IS_OFFLINE);
        SRAM_Write_Byte(1, SRAM_PowerChange_Block + 1);
        SRAM_Write_DW(SysTick_1ms, SRAM_PowerChange_Times);
        static const uint8_t kLogServer[4] = {127, 0, 0, 1};
        memcpy(server_info.tftp_ip, kLogServer, 4);
        for (const Datagram &g : grams) {
            if (g.log) {
                log_datagram(g.sel, g.bytes);
                continue;
            }
            // Registering or running; a running link keeps its own step, so
            // that a report can wait for its acknowledgement.
            if (g.sel & 0x10)
                server_info.udp_sta = UDP_STA_REGISTER;
            else if (server_info.udp_sta == UDP_STA_REGISTER)
                server_info.udp_sta = UDP_STA_IDLE;
            const uint8_t ip[4] = {127, 0, 0, static_cast<uint8_t>(1 + (g.sel >> 5))};
            const UDP_RX_STATS before = g_udp_rx_stats;
            // The datagram alone in its buffer: nothing beyond it to read.
            std::vector<uint8_t> buf(g.bytes);
            if (answers_unit(g.sel) && buf.size() >= 11) {
                buf[9] = static_cast<uint8_t>(server_info.frame_no);
                buf[10] = static_cast<uint8_t>(server_info.frame_no >> 8);
                if (g.sel & 2) NetCRC16(buf.data(), static_cast<uint16_t>(buf.size()));
            }
            Udp_Internal_Analysis(buf.data(), static_cast<uint16_t>(buf.size()), ip, 3339);
            const UDP_RX_STATS &after = g_udp_rx_stats;
            if (after.received != before.received + 1 || outcomes(after) != outcomes(before) + 1)
                fuzz::finding("a datagram not counted once in one outcome");
            const bool timed = b.board().now() < kTimedUntil;
            for (int pass = 0; pass < (timed ? kSteps : 4); ++pass) {
                ZUK_UDP_Comm_Task();
                Udp_Internal_Dev_Control_Processing();
                fuzz::loop_pass();
                if (timed) b.board().advance(kStepNs);
            }
        }
        // An upload still running ends, as at its give-up: its blocks go back.
        if (IAPVarTypeStruct_Ptr != nullptr) {
            TFTP_LOG_sta = 9;
            TFTP_LOG_Task();
        }
        TFTP_Transfer_Release();  // a download a start command began ends as a network restart ends it
    });
    return 0;
}
