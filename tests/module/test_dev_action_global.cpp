// The room condition word's bit layout (the same in RAM, in scene records and
// in the logic file) and the start-up state of DevActionGlobal.
#include <gtest/gtest.h>
#include <string.h>

#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

struct FieldCase {
    CondField field;
    const char *name;
    unsigned lsb;
    unsigned width;
};
// Bit positions as the logic file's scene payload lays them out.
const FieldCase kFields[] = {
    {CondField::DevActionOutFlag, "DevActionOutFlag", 0, 1},
    {CondField::RoomState, "RoomState", 1, 3},
    {CondField::EleCtrlFlag, "EleCtrlFlag", 4, 1},
    {CondField::EleState, "EleState", 5, 3},
    {CondField::DndState, "DndState", 8, 3},
    {CondField::CleanState, "CleanState", 11, 3},
    {CondField::CallState, "CallState", 14, 3},
    {CondField::WashState, "WashState", 17, 3},
    {CondField::CheckOutState, "CheckOutState", 20, 3},
    {CondField::WaitState, "WaitState", 23, 3},
    {CondField::SosState, "SosState", 26, 3},
    {CondField::RentState, "RentState", 29, 3},
    {CondField::LockState, "LockState", 32, 3},
    {CondField::LuggageState, "LuggageState", 35, 3},
    {CondField::StrongState, "StrongState", 38, 3},
    {CondField::DoorState, "DoorState", 41, 3},
    {CondField::WarningState, "WarningState", 44, 3},
    {CondField::BacklightState, "BacklightState", 47, 3},
    {CondField::SeasonState, "SeasonState", 50, 3},
    {CondField::TimeState, "TimeState", 53, 3},
    {CondField::NeightFlag, "NeightFlag", 56, 1},
    {CondField::NeightState, "NeightState", 57, 2},
};

uint64_t field_bits(const FieldCase &c) { return ((uint64_t{1} << c.width) - 1) << c.lsb; }

Dev_Action_U64Cond word_of(uint64_t v) {
    Dev_Action_U64Cond w{};
    Cond_Store(w, v);
    return w;
}

TEST(CondWord, EachFieldOwnsExactlyItsBits) {
    for (const auto &c : kFields) {
        SCOPED_TRACE(c.name);
        const uint64_t mine = field_bits(c);

        // Into a clear word: only the field's bits, the value cut to its width.
        Dev_Action_U64Cond w{};
        Cond_Set(w, c.field, 0xFF);
        EXPECT_EQ(Cond_Load(w), mine);
        EXPECT_EQ(Cond_Get(w, c.field), (1u << c.width) - 1);

        // Clearing it in a full word leaves every other bit set.
        w = word_of(~uint64_t{0});
        Cond_Set(w, c.field, 0);
        EXPECT_EQ(Cond_Load(w), ~mine);
        EXPECT_EQ(Cond_Get(w, c.field), 0u);

        // A value in place reads back, whatever the neighbours hold.
        const uint8_t v = c.width == 1 ? 1 : 2;
        w = word_of(0xA5A5A5A5A5A5A5A5ull);
        Cond_Set(w, c.field, v);
        EXPECT_EQ(Cond_Get(w, c.field), v);
        EXPECT_EQ(Cond_Load(w) & ~mine, 0xA5A5A5A5A5A5A5A5ull & ~mine);
        EXPECT_EQ(Cond_Load(w) & mine, uint64_t{v} << c.lsb);
    }
}

TEST(CondWord, FieldsCoverBits0To58AndLeaveTheReservedBitsAlone) {
    Dev_Action_U64Cond w{};
    for (const auto &c : kFields) Cond_Set(w, c.field, 0xFF);
    EXPECT_EQ(Cond_Load(w), (uint64_t{1} << 59) - 1);
}

TEST(CondWord, StoredLittleEndianBitZeroFirst) {
    Dev_Action_U64Cond w{};
    Cond_Store(w, 0x0123456789ABCDEFull);
    const uint8_t want[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_EQ(memcmp(w.byte, want, 8), 0);

    // Fields as the bytes of a scene payload carry them, including ones that
    // straddle a byte boundary.
    Dev_Action_U64Cond s{};
    Cond_Set(s, CondField::EleState, ELE_STATE_ON);          // bit 5
    Cond_Set(s, CondField::CallState, 5);                    // bits 14 and 16
    Cond_Set(s, CondField::RentState, 7);                    // bits 29..31
    Cond_Set(s, CondField::NeightState, NEIGHT_STATE_NIGHT_LIGHT);  // bit 58
    const uint8_t bytes[8] = {0x20, 0x40, 0x01, 0xE0, 0x00, 0x00, 0x00, 0x04};
    EXPECT_EQ(memcmp(s.byte, bytes, 8), 0);

    Dev_Action_U64Cond r{};
    memcpy(r.byte, bytes, 8);
    EXPECT_EQ(Cond_Get(r, CondField::CallState), 5u);
    EXPECT_EQ(Cond_Get(r, CondField::WashState), 0u);
}

TEST(CondWord, ServicesLoopsMapInOrderFromPower) {
    for (uint8_t n = 0; n < COND_SERVICE_LOOPS; ++n) {
        SCOPED_TRACE(n);
        const auto &c = kFields[3 + n];  // EleState .. WarningState
        EXPECT_EQ(Cond_Service_Field(n), c.field) << c.name;
    }
}

TEST(DevActionGlobalReset, ClearsEverythingButTheBrightness) {
    memset(&DevActionGlobal, 0xA5, sizeof DevActionGlobal);
    DevActionGlobal_Reset();
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 100);
    EXPECT_EQ(DevActionGlobal.Last_DimGlobalValue, 100);

    DevActionGlobal.DimGlobalValue = 0;
    DevActionGlobal.Last_DimGlobalValue = 0;
    static const uint8_t zero[sizeof(ZUK_DevAction_Manage_G)] = {};
    EXPECT_EQ(memcmp(&DevActionGlobal, zero, sizeof zero), 0);
}

}  // namespace
