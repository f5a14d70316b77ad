// The network's settings as each start loads them from the register block:
// stored or derived addresses, DHCP and server choice, the fallbacks of the
// clamped fields, the host names and the local-port cycle.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Drive/FLASH/register_block.h"
#include "Drive/MAIN/build_settings.h"
#include "Drive/MAIN/environment.h"
#include "Drive/NET/net_settings.h"
#include "Drive/NET/net_task.h"
#include "Drive/NET/server_info.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "tests/module/support/module_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test writes raw bytes into the register block in SRAM, calls NetWork_Parameter_Get and
// reads the globals it fills. The block starts out as 0xFF, so a field that a test does not set is
// loaded as erased.
class NetSettings : public test_module::BoardTest {
protected:
    NetSettings() {
        start_time_base();
        // The SRAM has to be started before reg() is used, as reg() points straight into it.
        start_sram();
        memset(reg(0), 0xFF, Register_OFFSET_LEN);  // a fresh flash's block
        // Covers the whole block once. The put helpers write inside this range later without a
        // further call.
        poked(SRAM_Register_Start_ADDRESS, Register_OFFSET_LEN);
    }
    ~NetSettings() override { Dbg_Switch = 0; }
    // A plain pointer into the block without a bounds check, so offset and length must stay within
    // Register_OFFSET_LEN.
    uint8_t *reg(uint32_t offset) { return sram() + SRAM_Register_Start_ADDRESS + offset; }
    // Stores the low byte first: 7200001 is 0x6DDD01 and goes in as 01 DD 6D 00.
    void put(uint32_t offset, uint32_t v, int width) {
        for (int i = 0; i < width; ++i) reg(offset)[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void put_bytes(uint32_t offset, Bytes b) { memcpy(reg(offset), b.data(), b.size()); }
    // Writes no terminating zero, so the length byte alone says where the name ends. A negative
    // len takes the name's own size, while any other value lets a test store a length that
    // disagrees with the bytes.
    void put_name(uint32_t len_offset, uint32_t name_offset, const std::string &name, int len = -1) {
        reg(len_offset)[0] = static_cast<uint8_t>(len < 0 ? name.size() : len);
        memcpy(reg(name_offset), name.data(), name.size());
    }
    static Bytes four(const uint8_t *p) { return Bytes(p, p + 4); }
};

// An erased field falls outside its valid range, which is what selects the default: 0xFFFF as the
// log port gives 69 and 0xFFFF as the log time gives 720. The address flags are 0xFF too, so the
// addresses are derived and DHCP is on.
TEST_F(NetSettings, AFreshBlockGivesTheDefaultsEverywhere) {
    NetWork_Parameter_Get();
    // The derived address is the fixed prefix followed by the last two bytes of the MAC address.
    // The gateway shares its first three bytes and ends in 1.
    EXPECT_EQ(four(net_info.local_ip), (Bytes{NET_DEFAULT_PREFIX[0], NET_DEFAULT_PREFIX[1], MACAddr[4], MACAddr[5]}));
    EXPECT_EQ(four(net_info.gwip_addr), (Bytes{NET_DEFAULT_PREFIX[0], NET_DEFAULT_PREFIX[1], MACAddr[4], 1}));
    EXPECT_EQ(four(net_info.mask), (Bytes{255, 255, 0, 0}));
    EXPECT_EQ(four(DNS_SERVER_IP), four(NET_DEFAULT_DNS_SERVER));
    EXPECT_EQ(server_info.dhcp_en, 1);
    EXPECT_EQ(server_info.server_select, 0);
    EXPECT_EQ(tftp_log.Port, 69);
    EXPECT_EQ(tftp_log.Time, 720);
    EXPECT_STREQ(tftp_log.DomainName, NET_DEFAULT_LOG_SERVER_NAME);
    EXPECT_EQ(tftp_log.DN_Lens, strlen(NET_DEFAULT_LOG_SERVER_NAME));
    EXPECT_EQ(server_info.udp_online_time, 600000u);
    EXPECT_EQ(server_info.udp_periodic_time, 60);
    EXPECT_EQ(server_info.dis_port, 3339);
    EXPECT_EQ(server_info.local_port, 3342) << "the first start after a reset";
    EXPECT_STREQ(net_info.ServerDename, NET_DEFAULT_SERVER_NAME);
}

TEST_F(NetSettings, StoredAddressesWithoutDhcpAndTheFixedServer) {
    // Byte 0 at 2 turns DHCP off, byte 1 at 1 takes the stored addresses, and byte 2 at 1 selects
    // the local server.
    put_bytes(Register_NetInfo_EN_OFFSET, {2, 1, 1, 0});
    put_bytes(Register_NetIP_OFFSET, {192, 168, 5, 20});
    put_bytes(Register_NetGateway_OFFSET, {192, 168, 5, 1});
    put_bytes(Register_NetMask_OFFSET, {255, 255, 255, 0});
    put_bytes(Register_DNSServerIP_OFFSET, {192, 168, 5, 2});
    // Has to come before the load, as the messages checked below are printed while it runs.
    debug_on(1u << 1);
    NetWork_Parameter_Get();
    EXPECT_EQ(four(net_info.local_ip), (Bytes{192, 168, 5, 20}));
    EXPECT_EQ(four(net_info.gwip_addr), (Bytes{192, 168, 5, 1}));
    EXPECT_EQ(four(net_info.mask), (Bytes{255, 255, 255, 0}));
    EXPECT_EQ(four(DNS_SERVER_IP), (Bytes{192, 168, 5, 2}));
    EXPECT_EQ(server_info.dhcp_en, 0);
    EXPECT_EQ(server_info.server_select, 1);
    const std::vector<std::string> lines = debug_lines();
    for (const char *says : {"NET 网络参数使用PC设置参数!", "不启用DHCP功能!", "使用本地端服务器"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), says), lines.end()) << says;

    // Byte 1 other than 1 derives the addresses; byte 0 other than 2 is DHCP.
    put_bytes(Register_NetInfo_EN_OFFSET, {0, 2, 0, 0});
    // Drops the first load's messages, so the search below sees those of the second load alone.
    forget_debug_lines();
    NetWork_Parameter_Get();
    EXPECT_EQ(net_info.local_ip[0], NET_DEFAULT_PREFIX[0]);
    EXPECT_EQ(server_info.dhcp_en, 1);
    EXPECT_EQ(server_info.server_select, 0);
    const std::vector<std::string> again = debug_lines();
    for (const char *says : {"NET 网络参数使用本机默认参数!", "DHCP功能使能!", "使用云端端服务器"})
        EXPECT_NE(std::find(again.begin(), again.end(), says), again.end()) << says;
}

// A value outside its range is replaced by the default, not by the nearest limit: an offline time
// of 7200001 becomes 600000, not 7200000. The ranges are 1 to 720 for the log time, 1 to 0xFFFE
// for both ports, 1000 to 7200000 for the offline time and 10000 to 7200000 for the periodic time.
TEST_F(NetSettings, ClampedFieldsAtTheirEdges) {
    struct Case {
        uint32_t log_time, log_port, offline, periodic, server_port;
        uint16_t want_time, want_port;
        uint32_t want_offline;
        // The periodic time is stored in milliseconds but held in seconds, so 10000 becomes 10 and
        // 7200000 becomes 7200. The offline time keeps its milliseconds.
        uint16_t want_periodic, want_server_port;
    } cases[] = {
        {721, 0, 999, 9999, 0, 720, 69, 600000, 60, 3339},
        {720, 0xFFFF, 1000, 10000, 0xFFFF, 720, 69, 1000, 10, 3339},
        {0, 6969, 7200000, 7200000, 0xFFFE, 720, 6969, 7200000, 7200, 0xFFFE},
        {1, 1, 7200001, 7200001, 0x10000, 1, 1, 600000, 60, 3339},
    };
    for (const Case &c : cases) {
        put(Register_TFTPLOGTime_OFFSET, c.log_time, 2);
        put(Register_TFTPLOGPort_OFFSET, c.log_port, 2);
        put(Register_NetOfflineTime_OFFSET, c.offline, 4);
        put(Register_UDPPeriodicTime_OFFSET, c.periodic, 4);
        put(Register_WebServerPort_OFFSET, c.server_port, 4);
        NetWork_Parameter_Get();
        EXPECT_EQ(tftp_log.Time, c.want_time) << c.log_time;
        EXPECT_EQ(tftp_log.Port, c.want_port) << c.log_port;
        EXPECT_EQ(server_info.udp_online_time, c.want_offline) << c.offline;
        EXPECT_EQ(server_info.udp_periodic_time, c.want_periodic) << c.periodic;
        EXPECT_EQ(server_info.dis_port, c.want_server_port) << c.server_port;
    }
}

// A stored name passes through two steps: the length byte decides how much is copied, then the
// host-name check decides whether the result is used. Failing the check gives the default, but an
// overlong server-name length skips the copy, so the name from the previous load stays.
TEST_F(NetSettings, StoredHostNamesAndTheirFallbacks) {
    debug_on(1u << 1);
    put_name(Register_ZUKServerDmLen_OFFSET, Register_ZUKServerDmName_OFFSET, "srv.hotel.example");
    put_name(Register_TFTPDmLens_OFFSET, Register_TFTPDmName_OFFSET, "logs.hotel.example");
    NetWork_Parameter_Get();
    EXPECT_STREQ(net_info.ServerDename, "srv.hotel.example");
    EXPECT_STREQ(tftp_log.DomainName, "logs.hotel.example");
    EXPECT_EQ(tftp_log.DN_Lens, 18);

    // The length cuts the stored bytes; a length of 64 or more keeps the name held.
    put_name(Register_ZUKServerDmLen_OFFSET, Register_ZUKServerDmName_OFFSET, "srv.hotel.exampleXYZ", 17);
    NetWork_Parameter_Get();
    EXPECT_STREQ(net_info.ServerDename, "srv.hotel.example");
    reg(Register_ZUKServerDmLen_OFFSET)[0] = 64;
    // Had these bytes been copied, the name would have no dot and the default would replace it.
    // Finding the earlier name shows that nothing was copied.
    put_bytes(Register_ZUKServerDmName_OFFSET, Bytes(64, 'q'));
    NetWork_Parameter_Get();
    EXPECT_STREQ(net_info.ServerDename, "srv.hotel.example");

    struct Case {
        const char *what;
        std::string name;
        // A length of -1 uses the name's own size. In the first case the name itself is good and
        // the stored length of 0 is what makes it unusable.
        int len;
    } bad[] = {
        {"length 0", "srv.hotel.example", 0},
        {"one dot", "hotel.example", -1},
        {"an underscore", "srv_1.hotel.example", -1},
        {"a byte above 0x7F", "srv\xFE.hotel.example", -1},
    };
    for (const Case &c : bad) {
        put_name(Register_ZUKServerDmLen_OFFSET, Register_ZUKServerDmName_OFFSET, c.name, c.len);
        put_name(Register_TFTPDmLens_OFFSET, Register_TFTPDmName_OFFSET, c.name, c.len);
        // From the second case on both names already hold their defaults, so only a fresh message
        // proves that this case took the fallback.
        forget_debug_lines();
        NetWork_Parameter_Get();
        EXPECT_STREQ(net_info.ServerDename, NET_DEFAULT_SERVER_NAME) << c.what;
        EXPECT_STREQ(tftp_log.DomainName, NET_DEFAULT_LOG_SERVER_NAME) << c.what;
        const std::vector<std::string> lines = debug_lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            std::string("ZUKServerDmName err,use default:") + NET_DEFAULT_SERVER_NAME),
                  lines.end())
            << c.what;
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            std::string("tftp domain name err,use default:") + NET_DEFAULT_LOG_SERVER_NAME),
                  lines.end())
            << c.what;
    }
    // A log-server length of 100 or more leaves the name empty: the default.
    put_name(Register_TFTPDmLens_OFFSET, Register_TFTPDmName_OFFSET, "logs.hotel.example", 100);
    NetWork_Parameter_Get();
    EXPECT_STREQ(tftp_log.DomainName, NET_DEFAULT_LOG_SERVER_NAME);
}

// Each load moves to the next port, and the one after 3345 is 3341, so five ports take turns. The
// first load gives 3342 and not 3341, which comes up only after the wrap.
TEST_F(NetSettings, TheLocalPortCyclesFrom3342AndWraps) {
    std::vector<uint16_t> ports;
    for (int i = 0; i < 6; ++i) {
        NetWork_Parameter_Get();
        ports.push_back(server_info.local_port);
    }
    EXPECT_EQ(ports, (std::vector<uint16_t>{3342, 3343, 3344, 3345, 3341, 3342}));
    // A value far above the range goes back to 3341 in one step instead of counting on to 10000.
    server_info.local_port = 9999;
    NetWork_Parameter_Get();
    EXPECT_EQ(server_info.local_port, 3341);
}

}  // namespace
