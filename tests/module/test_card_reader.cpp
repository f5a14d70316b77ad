// The card reader on a LocalBoard: its creation, the port-type frame until
// acknowledged and then a query every turn, the silent baseline of the
// first status, changes into the card state, the power-change channels,
// room-state entries and scene events, and frames that change nothing.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/card_reader.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/wire_peer.h"
#include "tests/support/ref_checks.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The address stored in the record and put in byte 5 of each frame sent to the reader; the
// reader's own replies carry 1 there instead.
constexpr uint8_t kAddr = 4;
constexpr uint32_t kScratch = 0x30000;

// 55 55 EE LEN 07 b5 b6 data CRC, written here from the frame's description.
Bytes crc_frame(uint8_t b5, uint8_t cmd, const Bytes &data) {
    // LEN counts itself, the 07, b5, the command, the data and the two CRC bytes, so a frame is
    // LEN + 3 bytes long. A status has two data bytes, hence LEN 8 and 11 bytes in all.
    Bytes f = {0x55, 0x55, 0xEE, static_cast<uint8_t>(6 + data.size()), 0x07, b5, cmd};
    f.insert(f.end(), data.begin(), data.end());
    // The CRC runs from LEN to the last data byte, leaving out the 55 55 EE header, and goes out
    // low byte first.
    const uint16_t c = ref::crc16_modbus(f.data() + 3, f.size() - 3);
    f.push_back(static_cast<uint8_t>(c));
    f.push_back(static_cast<uint8_t>(c >> 8));
    return f;
}
Bytes status(uint8_t s, uint8_t t) { return crc_frame(1, 0x01, {s, t}); }

class CardReader : public test_module::BoardTest {
protected:
    uint32_t rec = SRAM_Device_List_Start_Addr;
    std::optional<test_wire::LocalWirePeer> wire;

    void SetUp() override {
        start_time_base();
        start_sram();
        DevActionGlobal_Reset();
        Poll485_Info = {};
        // A list whose end cell holds the start address is empty. The first record created
        // therefore lands at rec, which the other helpers rely on.
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                           SRAM_NORMAL_Device_List_Addr})
            set_cell(c, SRAM_Device_List_Start_Addr);
        for (uint32_t c : {SRAM_RoomState_Write_Addr, SRAM_RoomState_Read_Addr, SRAM_RoomState_Sent_Addr})
            set_cell(c, SRAM_RoomState_Ring_Start);
        USART_INIT(0, 9600);
        wire.emplace(board, 0, 9600);
        // The peer has no answer set, so it only records what it hears; a test passes each reply
        // in through offer().
        wire->complete = [](const Bytes &b) { return b.size() >= 4 && b.size() == size_t(b[3]) + 3; };
    }
    void create(uint8_t version = 1) {
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = DEV_RS485_CARD;
        e.addr = kAddr;
        e.port = Polling_Port;
        e.baud = 9600;
        e.version = version;
        e.retry = 3;
        e.writ_time = 100;
        ZUK_RS485_Card_Data_For_Logic_Init(&e, nullptr, 0);
        // A failed assertion here leaves only create(), not the test that called it.
        ASSERT_TRUE(Dev_Record_Valid(rec));
    }
    // A copy taken at the time of the call; fetch it again after a turn or an offer to see new
    // values.
    RS485_CARD_INFO info() {
        RS485_CARD_INFO i;
        memcpy(&i, sram() + rec + Dev_Privately, sizeof i);
        return i;
    }
    // One send turn; the frame it put on the wire (empty: none).
    Bytes turn() {
        const size_t before = wire->heard.size();
        ZUK_RS485_Card_Cycle_Dis(rec);
        // Lets the frame drain before the peer is asked. The ten-byte port-type frame takes about
        // 10.4 ms at 9600 baud with ten bits a byte.
        board.advance(30 * board::kMs);
        return wire->heard.size() > before ? wire->heard.back().bytes : Bytes{};
    }
    uint8_t offer(const Bytes &f) {
        memcpy(sram() + kScratch, f.data(), f.size());
        poked(kScratch, static_cast<uint32_t>(f.size()));
        return ZUK_Rs485_Card_Check(rec, kScratch, static_cast<uint16_t>(f.size()));
    }
    // Reads the six-byte entries from the ring's start up to the write address, then winds that
    // address back, so the next call returns only newer entries. This works as long as the ring
    // has not wrapped.
    std::vector<Bytes> entries() {
        std::vector<Bytes> out;
        for (uint32_t a = SRAM_RoomState_Ring_Start; a < u32(SRAM_RoomState_Write_Addr); a += 6)
            out.emplace_back(sram() + a, sram() + a + 6);
        set_cell(SRAM_RoomState_Write_Addr, SRAM_RoomState_Ring_Start);
        return out;
    }
    // Asks the input callback about types 1 to 8 in turn and gives the first that matches, or 0
    // when none does.
    uint8_t event() {
        for (uint8_t t = 1; t <= 8; ++t)
            if (Dev_Rs485_Card_InType_Get(rec, 0, t) == 1) return t;
        return 0;
    }
    // Past the port type and the baseline: the card out, no type.
    void settle() {
        turn();
        offer(crc_frame(1, 0x07, {}));
        turn();
        offer(status(0, 0));
    }
};

}  // namespace

TEST_F(CardReader, PortTypeUntilAcknowledgedThenAQueryEveryTurn) {
    create();
    EXPECT_EQ(turn(), crc_frame(kAddr, 0x07, {1}));
    EXPECT_EQ(turn(), crc_frame(kAddr, 0x07, {1})) << "again until acknowledged";
    EXPECT_EQ(offer(crc_frame(1, 0x07, {})), 0);
    EXPECT_EQ(turn(), crc_frame(kAddr, 0x01, {}));
    EXPECT_EQ(turn(), crc_frame(kAddr, 0x01, {}));
    EXPECT_NE(info().inquire_tick, 0u);

    // Another protocol: the input callback only, never a frame.
    set_cell(SRAM_POLL_Device_List_Addr, SRAM_Device_List_Start_Addr);
    // The list's end cell was just set back, so this record overwrites the first one and rec
    // points at it.
    create(2);
    Device_Public_Information_G h;
    memcpy(&h, sram() + rec, sizeof h);
    EXPECT_EQ(h.polling_cf, 0u);
    EXPECT_EQ(h.processing_cf, 0u);
    EXPECT_NE(h.DevFunInfo.Dev_Input_Type_Get, 0u);
}

TEST_F(CardReader, TheFirstStatusIsABaselineThenEveryChangeIsReportedOnce) {
    create();
    turn();
    offer(crc_frame(1, 0x07, {}));
    turn();
    EXPECT_EQ(offer(status(1, 1)), 0);  // card in, a guest's
    EXPECT_EQ(event(), 0);
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(sram()[0xC014], 0);

    // A planted value: the later comparison with the low byte of DevCoord shows that the card
    // change wrote this field.
    DevActionGlobal.Devi = 9;
    Device_Public_Information_G h;
    memcpy(&h, sram() + rec, sizeof h);
    // Moves the clock past the baseline, so that only a stamp made by the coming change can be at
    // or after t0.
    board.advance(3 * board::kMs);
    const uint32_t t0 = SysTick_1ms;
    offer(status(0, 1));  // card out
    EXPECT_EQ(event(), CARD_EVENT_OUT);
    EXPECT_EQ(entries(), (std::vector<Bytes>{{DEV_RS485_CARD, kAddr, 0, 0, 0, 0}}));
    EXPECT_EQ(DevActionGlobal.CardState, 0);
    EXPECT_EQ(sram()[0xC014], 2);
    EXPECT_GE(u32(0xC020), t0);
    EXPECT_EQ(u32(0xC024), u32(0xC020));
    EXPECT_EQ(DevActionGlobal.Devi, h.DevCoord & 0xFF);
    offer(status(0, 1));
    EXPECT_TRUE(entries().empty()) << "no change, no entry";

    // Card in, by type; state byte 2 is in too; a type beyond 6 is no type.
    const struct {
        uint8_t s, t, event;
    } cases[] = {{1, 1, 3}, {0, 1, 2}, {2, 6, 8}, {1, 0, 1}, {1, 3, 5}, {1, 254, 1}, {0, 254, 2}, {2, 7, 1}};
    // The rows run in order and each differs from the status before it, since an unchanged status
    // reports nothing. A card that is in gives 2 + type for types 1 to 6, so type 6 gives 8, and
    // gives 1 for any other type; a card that is out gives 2 whatever its type. From {2, 6} to {1,
    // 0} the card stays in and the type alone makes the event.
    for (const auto &c : cases) {
        offer(status(c.s, c.t));
        EXPECT_EQ(event(), c.event) << int(c.s) << " " << int(c.t);
        // The raw type byte is kept even when it counts as no type, such as 254 or 7.
        EXPECT_EQ(sram()[0xC016], c.t);
    }
}

TEST_F(CardReader, FramesThatChangeNothing) {
    create();
    settle();
    // Discards whatever settling queued, so the check at the end sees only entries from the
    // refused frames.
    entries();
    const std::vector<uint8_t> before(sram() + rec, sram() + rec + SRAM_Device_List_Size);
    Bytes bad_crc = status(1, 1);
    bad_crc.back() ^= 1;
    // 24 data bytes make a 33-byte frame, one over the limit, with a correct CRC, so length is the
    // only ground for refusal.
    Bytes long_frame = crc_frame(1, 0x01, Bytes(24, 1));
    const Bytes refused[] = {
        bad_crc,
        crc_frame(2, 0x01, {1, 1}),       // from address 2, even to a record of another address
        crc_frame(kAddr, 0x01, {1, 1}),   // the reader always answers from 1
        crc_frame(1, 0x01, {}),           // a status without its state and type
        crc_frame(1, 0x01, {1}),
        Bytes{0x55, 0x55, 0xEE, 0x06},    // short
        long_frame,                       // over 32 bytes
    };
    for (const Bytes &f : refused) {
        offer(f);
        // Compares five bytes from offset 39 of the private part with the snapshot, which starts
        // at the record's head and so needs 50 more. The rest of the record is not compared.
        EXPECT_EQ(Bytes(sram() + rec + Dev_Privately + 39, sram() + rec + Dev_Privately + 44),
                  Bytes(before.begin() + 50 + 39, before.begin() + 50 + 44));
    }
    EXPECT_EQ(event(), 0);
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(DevActionGlobal.CardState, 0);
}

TEST_F(CardReader, AWarmRestartComparesTheFirstStatusWithTheRestoredCard) {
    // The restored state must be in place before create(), which copies card and type into the
    // card state, as the two checks after it show. The first status is then compared with a card
    // that was in, so it raises an event instead of passing as a silent baseline.
    DevActionGlobal.sram_save_flag = SRAM_SAVE_FLAG_RESTORED;
    DevActionGlobal.CardState = 1;
    DevActionGlobal.Rs485CardType = 1;
    SRAM_Write_DW(1, SRAM_Reset_Reason);
    create();
    EXPECT_EQ(sram()[0xC014], 1);
    EXPECT_EQ(sram()[0xC016], 1);
    turn();
    offer(crc_frame(1, 0x07, {}));
    turn();
    offer(status(0, 0));  // pulled during the restart
    EXPECT_EQ(event(), CARD_EVENT_OUT);
    EXPECT_EQ(DevActionGlobal.CardState, 0);
    EXPECT_EQ(sram()[0xC014], 2);
}

TEST_F(CardReader, ASilentReaderGoesOfflineAndDropsItsPortType) {
    create();
    // No reply is offered during these turns, so the port type is never acknowledged. Once the
    // reader counts as offline the flag is clear and the next turn sends the plain query.
    for (int i = 0; i < 5; ++i) turn();
    EXPECT_EQ(Get_ZUK485_CARD_Online_Status(rec), 2);
    EXPECT_EQ(info().DevPort_Flag, 0);
    EXPECT_EQ(turn(), crc_frame(kAddr, 0x01, {}));
    // A single good status is enough to bring the reader back online.
    offer(status(1, 1));
    EXPECT_EQ(Get_ZUK485_CARD_Online_Status(rec), 1);
}
