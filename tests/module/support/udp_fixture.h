// The server link's module tests: the board's time base and memories, the
// network library's tap, the unit's identity and the server it talks to,
// the event log empty, and the debug port on the network channel.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "Drive/Logging/logging.h"
#include "Drive/MAIN/environment.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/server_info.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "tests/module/support/log_records.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/net_tap.h"
#include "tests/support/hotel_frame.h"

namespace test_udp {

constexpr uint8_t kMac[6] = {0x02, 0x52, 0x43, 0x55, 0x07, 0x64};
constexpr uint32_t kProject = 0x00A1049E;  // low 16 bits 0x049E on the wire
constexpr uint8_t kServer[4] = {127, 0, 0, 1};
constexpr uint16_t kServerPort = 3339;
constexpr hotel::Head kHead{0x049E, 0x07, 0x64};
constexpr char kVersion[] = "RCU_H7R_APP_V01.00";

class UdpTest : public test_module::BoardTest {
protected:
    void SetUp() override {
        start_time_base();
        start_sram();
        start_flash();
        debug_on(1u << DBG_BIT_NET_STATUS);
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        RTC_Raw_Data = S_RTC{0x30, 0x45, 0x13, 0x03, 0x28, 0x02, 0x24};
        Set_Log_Current_Address(SRAM_LOG_Data_Start);
        SRAM_Set_TFTP_READ_LOG_Address(SRAM_LOG_Data_Start);
        memcpy(MACAddr, kMac, 6);
        net_tap::start(board);
        ProjectCode = kProject;
        memcpy(server_info.dis_ip, kServer, 4);
        server_info.dis_port = kServerPort;
        server_info.udp_online_time = 600000;
        server_info.udp_periodic_time = 60;
        forget_debug_lines();
    }

    // A datagram on the main socket from ip:port, as the socket's callback
    // passes it on.
    void deliver(std::vector<uint8_t> d, const uint8_t *ip = kServer, uint16_t port = kServerPort) {
        Udp_Internal_Analysis(d.data(), static_cast<uint16_t>(d.size()), ip, port);
    }

    // Payloads of the UDP records of the log, receive or send.
    std::vector<std::vector<uint8_t>> udp_records(uint8_t subtype) {
        std::vector<std::vector<uint8_t>> out;
        for (auto &p : test_log::payloads(sram(), SRAM_LOG_Data_Start, LOG_TYPE_UDP))
            if (!p.empty() && p[0] == subtype) out.push_back(p);
        return out;
    }
    size_t log_records() {
        size_t n = 0;
        for (uint8_t t = 1; t < 10; ++t) n += test_log::payloads(sram(), SRAM_LOG_Data_Start, t).size();
        return n;
    }

    // Calls step about every millisecond of board time for ms.
    void run_ms(uint64_t ms, const std::function<void()> &step) {
        for (uint64_t i = 0; i < ms; ++i) {
            net_tap::tick();
            step();
            board.advance(board::kMs);
        }
    }
    // Board time in ms.
    uint64_t now_ms() { return board.now() / board::kMs; }

    bool said(const std::string &text) {
        for (const std::string &l : debug_lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace test_udp
