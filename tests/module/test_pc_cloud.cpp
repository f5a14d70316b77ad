// Cloud-connection parameters over the PC test (0x0D write, 0x0E read):
// only changed fields reach the flash, over-long values are cut without
// upsetting the item list, malformed lists are refused whole, and the
// secret and the password never leave the unit.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/PC_TEST/pc_cloud.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Platform/heap.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"

namespace {

using board::EventKind;
using board::kMs;
using Bytes = std::vector<uint8_t>;

// A PC-test request: 00 seq F2 00 len(LE) check cmd params; the bytes sum to 0xFF.
Bytes request(uint8_t cmd, const Bytes &params, uint8_t seq = 3) {
    Bytes f = {0x00, seq, 0xF2, 0x00, 0, 0, 0, cmd};
    f.insert(f.end(), params.begin(), params.end());
    // The length counts the whole frame, header included, and goes in before the sum because the
    // check byte covers it. f[6] is still 0 while summing, so putting 0xFF - sum there brings the
    // total to 0xFF. With no params, command 0x0D and seq 3, the bytes sum to 0x10A, cut to 0x0A,
    // and the check byte is 0xF5.
    f[4] = static_cast<uint8_t>(f.size());
    f[5] = static_cast<uint8_t>(f.size() >> 8);
    uint8_t sum = 0;
    for (uint8_t b : f) sum = static_cast<uint8_t>(sum + b);
    f[6] = static_cast<uint8_t>(0xFF - sum);
    return f;
}

// The value goes out without a terminating zero. Its length is a single byte, so a value over 255
// bytes would wrap.
Bytes item(uint8_t tag, const std::string &v) {
    Bytes i = {tag, static_cast<uint8_t>(v.size())};
    i.insert(i.end(), v.begin(), v.end());
    return i;
}

// The count byte leads the list at index 0, where the malformed cases overwrite it.
Bytes items(std::initializer_list<Bytes> list) {
    Bytes p = {static_cast<uint8_t>(list.size())};
    for (const Bytes &i : list) p.insert(p.end(), i.begin(), i.end());
    return p;
}

class PcCloud : public test_module::BoardTest {
protected:
    void SetUp() override {
        start_time_base();
        start_sram();
        start_flash();
        debug_on(0);
        g_pc_test = {};
        g_pc_test.link_port = PC_TEST_Link_UART1;
        // Answers take the next number: the first one in a test carries 4, the second 5.
        g_pc_test.DevSendSN = 3;
    }

    // Returns the handler's status, not the result byte: a refused list still gives 0, because it
    // is answered.
    uint8_t set(const Bytes &params) {
        const Bytes f = request(0x0D, params);
        return ZUK_PC_SET_MQTT_Reported(f.data(), static_cast<uint16_t>(f.size()));
    }
    // The count is taken from the tags given, so a request whose count disagrees with its tags has
    // to be built with request().
    uint8_t read(const Bytes &tags) {
        Bytes p = {static_cast<uint8_t>(tags.size())};
        p.insert(p.end(), tags.begin(), tags.end());
        const Bytes f = request(0x0E, p);
        return ZUK_PC_READ_MQTT_Reported(f.data(), static_cast<uint16_t>(f.size()));
    }
    // What UART1 sent since the last call.
    Bytes sent() { return take_sent_on(1); }
    // Reads the flash model's memory directly, so untouched bytes show as 0xFF.
    std::string stored(uint16_t offset, size_t n) {
        const uint8_t *p = board.flash() + FLASH_MCU_MQTT_START_ADDRESS + offset;
        return std::string(p, p + n);
    }
    uint32_t flash_changes() { return flash_writes(); }
    // The write's 9-byte answer with its result byte.
    static Bytes set_reply(uint8_t seq, uint8_t result) {
        // For seq 4 and result 1 the bytes sum to 0x11D, cut to 0x1D, which makes the check byte
        // 0xE2.
        Bytes r = {0x00, seq, 0xF2, 0x00, 0x09, 0x00, 0, 0x1D, result};
        uint8_t sum = 0;
        for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
        r[6] = static_cast<uint8_t>(0xFF - sum);
        return r;
    }
};

TEST_F(PcCloud, WritesOnceAndNotAgainWhenNothingChanged) {
    const Bytes params = items({item(PRODUCTKEY_CMD, "a1B2c3D4e5"), item(DOMAINNAME_CMD, "mq.example.net")});
    ASSERT_EQ(set(params), 0);
    EXPECT_EQ(sent(), set_reply(4, 1));
    // The explicit length keeps the embedded zeros in the expected string; without it the
    // comparison would stop at the first one.
    EXPECT_EQ(stored(FLASH_MQTTINFO_ProductKey_OFFSET, 12), std::string("a1B2c3D4e5\0\0", 12));
    EXPECT_EQ(stored(FLASH_MQTTINFO_DomainName_OFFSET, 15), std::string("mq.example.net\0", 15));
    const uint32_t after_first = flash_changes();
    // Guards the later equality, which a counter that never moves would also pass.
    EXPECT_GT(after_first, 0u);

    ASSERT_EQ(set(params), 0);
    EXPECT_EQ(sent(), set_reply(5, 1)) << "still answered";
    EXPECT_EQ(flash_changes(), after_first) << "unchanged fields are not rewritten";

    // One field changed: only its page is touched, the product key stays.
    board.flash_stats() = {};
    // The product key is absent from this list, and a field that is not listed must keep its
    // stored value.
    ASSERT_EQ(set(items({item(DOMAINNAME_CMD, "mq2.example.net")})), 0);
    EXPECT_EQ(board.flash_stats().sector_erases, 0u);
    EXPECT_LE(board.flash_stats().page_erases, 2u) << "the two pages the field spans";
    EXPECT_EQ(stored(FLASH_MQTTINFO_DomainName_OFFSET, 16), std::string("mq2.example.net\0", 16));
    EXPECT_EQ(stored(FLASH_MQTTINFO_ProductKey_OFFSET, 10), "a1B2c3D4e5");
}

TEST_F(PcCloud, OverLongValueIsCutAndItsTailIsNotTakenForItems) {
    // The key's 20 bytes end in what would read as a device-name item.
    std::string key = "KEY456789012";
    // 12 bytes fit the field and 8 are surplus: a tag, length 3, "bad" and three zeros. A parser
    // that stepped on by the 12 bytes kept, not the 20 sent, would read that tail as the next
    // item. The user name behind it shows that the walk resumes at the right place.
    key += std::string{char(DEVICE_NAME_CMD), 3, 'b', 'a', 'd', 0, 0, 0};
    ASSERT_EQ(key.size(), 20u);
    ASSERT_EQ(set(items({item(PRODUCTKEY_CMD, key), item(USERNAME_CMD, "guest")})), 0);
    EXPECT_EQ(sent(), set_reply(4, 1));
    EXPECT_EQ(stored(FLASH_MQTTINFO_ProductKey_OFFSET, 12), "KEY456789012");
    EXPECT_EQ(stored(FLASH_MQTTINFO_DeviceName_OFFSET, 3), "\xFF\xFF\xFF") << "no item from the tail";
    EXPECT_EQ(stored(FLASH_MQTTINFO_UserName_OFFSET, 6), std::string("guest\0", 6));

    // A topic of 70 bytes keeps 64 and its field's last byte is zero.
    ASSERT_EQ(set(items({item(PUBLISH_CMD, std::string(70, 't'))})), 0);
    sent();
    EXPECT_EQ(stored(FLASH_MQTTINFO_Publish_OFFSET, 65), std::string(64, 't') + '\0');

    ASSERT_EQ(read({PRODUCTKEY_CMD}), 0);
    const Bytes r = sent();
    // Nine bytes up to and including the item count, then tag, length and the 12 bytes that were
    // kept.
    ASSERT_EQ(r.size(), 9u + 2 + 12);
    EXPECT_EQ(r[8], 1);
    EXPECT_EQ(std::string(r.begin() + 9, r.end()), std::string("\x01\x0C") + "KEY456789012");
}

TEST_F(PcCloud, MalformedListIsRefusedWholeAndNothingIsWritten) {
    struct Case {
        const char *what;
        Bytes params;
    };
    // This valid item leads three of the four lists, so a handler that wrote items as it parsed
    // them would leave "abc" in the flash before finding the error.
    const Bytes key = item(PRODUCTKEY_CMD, "abc");
    Bytes past_end = items({key, item(USERNAME_CMD, "guest")});
    // Skips the count byte, the 5-byte key item and the user name's tag, so index 7 is the user
    // name's length. Only 5 value bytes follow it.
    past_end[1 + key.size() + 1] = 40;  // the user name claims 40 bytes
    Bytes more_than_sent = items({key});
    more_than_sent[0] = 2;
    const Case cases[] = {
        {"value runs past the frame", past_end},
        {"fewer items than counted", more_than_sent},
        {"keep-alive of one byte", items({key, Bytes{KEEPALIVE_CMD, 1, 0x3C}})},
        {"no count byte", Bytes{}},
    };
    uint8_t seq = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(set(c.params), 0);
        // A refusal is answered with result 0 and uses up a sequence number like a success, so the
        // four cases expect 4 to 7.
        EXPECT_EQ(sent(), set_reply(seq++, 0));
        EXPECT_EQ(flash_changes(), 0u);
        EXPECT_EQ(stored(FLASH_MQTTINFO_ProductKey_OFFSET, 3), "\xFF\xFF\xFF");
    }
}

TEST_F(PcCloud, SecretAndPasswordAreStoredButNeverReadOrPrinted) {
    Dbg_Switch = 0xFF;  // every debug channel on: still not printed
    const Bytes keep_alive = {KEEPALIVE_CMD, 2, 0x3C, 0x00};
    ASSERT_EQ(set(items({item(DEVICE_SECRET_CMD, "S3cr3tS3cr3t"), item(PASSWORD_CMD, "Pa55w0rdPa55"),
                         item(USERNAME_CMD, "guest"), keep_alive})),
              0);
    // Debug text and the reply share UART1, so the output is searched rather than compared whole.
    // Finding the user name proves that printing is on; otherwise the missing secrets would prove
    // nothing. Searching for only the start of each secret also catches a shortened print.
    Bytes out = sent();
    std::string text(out.begin(), out.end());
    EXPECT_NE(text.find("username:guest"), std::string::npos);
    EXPECT_EQ(text.find("S3cr3t"), std::string::npos);
    EXPECT_EQ(text.find("Pa55w0rd"), std::string::npos);
    EXPECT_EQ(stored(FLASH_MQTTINFO_DeviceSecret_OFFSET, 13), std::string("S3cr3tS3cr3t\0", 13));
    EXPECT_EQ(stored(FLASH_MQTTINFO_PassWord_OFFSET, 13), std::string("Pa55w0rdPa55\0", 13));
    // Checks both edges of the hidden range: its end address is exclusive, and the byte before its
    // start stays readable.
    EXPECT_TRUE(PC_MQTT_Is_Hidden(FLASH_MCU_MQTT_START_ADDRESS + FLASH_MQTTINFO_DeviceSecret_OFFSET));
    EXPECT_TRUE(PC_MQTT_Is_Hidden(FLASH_MQTT_PASSWORD_END - 1));
    EXPECT_FALSE(PC_MQTT_Is_Hidden(FLASH_MQTT_SECRET_ADDRESS - 1));
    EXPECT_FALSE(PC_MQTT_Is_Hidden(FLASH_MQTT_PASSWORD_END));

    // With the channels off, UART1 carries the reply frame alone and it can be checked byte by
    // byte.
    Dbg_Switch = 0;
    ASSERT_EQ(read({DEVICE_SECRET_CMD, PASSWORD_CMD, USERNAME_CMD, KEEPALIVE_CMD, CMD_END}), 0);
    out = sent();
    // Items come back in the order asked. The secret (3) and the password (12) keep their tags but
    // have length 0, and they still count among the 4; the unknown tag gives the closing 0, 0.
    const Bytes body = {3, 0, 12, 0, 11, 5, 'g', 'u', 'e', 's', 't', 6, 2, 0x3C, 0x00, 0, 0};
    ASSERT_EQ(out.size(), 9u + body.size());
    EXPECT_EQ(out[1], 5) << "one past the write's reply";
    EXPECT_EQ(out[7], 0x1E);
    EXPECT_EQ(out[4] | (out[5] << 8), static_cast<int>(out.size()));
    EXPECT_EQ(out[8], 4) << "the unknown tag's empty item is not counted";
    EXPECT_EQ(Bytes(out.begin() + 9, out.end()), body);
    uint8_t sum = 0;
    for (uint8_t b : out) sum = static_cast<uint8_t>(sum + b);
    EXPECT_EQ(sum, 0xFF);
}

TEST_F(PcCloud, ReadOfNoTagsTooManyOrMissingTagsIsNotAnswered) {
    EXPECT_EQ(read({}), 2);
    // Twelve tags is the largest request accepted, as the last read of this test shows; thirteen
    // is refused.
    EXPECT_EQ(read(Bytes(13, PRODUCTKEY_CMD)), 2);
    const Bytes f = request(0x0E, {3, PRODUCTKEY_CMD});  // three counted, one sent
    EXPECT_EQ(ZUK_PC_READ_MQTT_Reported(f.data(), static_cast<uint16_t>(f.size())), 2);
    EXPECT_TRUE(sent().empty());

    // Twelve names of 65 bytes: the longest reply, sent whole.
    std::string name(65, 'n');
    ASSERT_EQ(set(items({item(DEVICE_NAME_CMD, name)})), 0);
    sent();
    // Repeating a tag is allowed, and each repeat gets its own item, so one stored name is enough
    // to fill the reply.
    ASSERT_EQ(read(Bytes(12, DEVICE_NAME_CMD)), 0);
    EXPECT_EQ(sent().size(), MQTT_Read_Reply_Max);
}

TEST_F(PcCloud, WithoutWorkingMemoryNothingIsWrittenNorSent) {
    // Drains the heap until it refuses a 64-byte block.
    std::vector<void *> held;
    while (void *p = Heap_Malloc(64)) held.push_back(p);
    // EXPECT rather than ASSERT, so that a failure here still reaches the loop that gives the
    // blocks back. Status 1 stands for missing memory, apart from the 2 of a bad tag list.
    EXPECT_EQ(set(items({item(PRODUCTKEY_CMD, "abc")})), 1);
    EXPECT_EQ(read({PRODUCTKEY_CMD}), 1);
    for (void *p : held) Heap_Free(p);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(flash_changes(), 0u);
}

}  // namespace
