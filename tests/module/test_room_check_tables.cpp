// tessel-logic's copy of the unit's device tables says what the unit does:
// every (type, version, port) it calls legal is a row of the legality table,
// and every (port, type) it calls created has an initialiser.
#include <gtest/gtest.h>

#include "Project_APP/ZUK_LOGIC_EDIT/logic_device_add.h"
#include "tools/tessel-logic/room_check.h"

TEST(RoomCheckTables, TheLegalityTableIsTheUnits) {
    LOGICFILE_DEVICE_INFO e{};
    for (unsigned type = 0; type < 256; ++type)
        for (unsigned version = 0; version < 256; ++version)
            for (unsigned port = 0; port < 5; ++port) {
                e.type = static_cast<uint8_t>(type);
                e.version = static_cast<uint8_t>(version);
                e.port = static_cast<uint8_t>(port);
                ASSERT_EQ(room::entry_legal(e.type, e.version, e.port), Logic_DeviceType_Legal_Judgment(e) == 0)
                    << type << " v" << version << " port " << port;
            }
}

TEST(RoomCheckTables, TheCreationTableIsTheUnits) {
    for (unsigned port = 0; port < 5; ++port)
        for (unsigned type = 0; type < 256; ++type) {
            const Logic_Dev_Create_Row *row = Logic_Dev_Create_Find(static_cast<uint8_t>(port), static_cast<uint8_t>(type));
            ASSERT_EQ(room::entry_created(static_cast<uint8_t>(port), static_cast<uint8_t>(type)),
                      row != nullptr && row->init != nullptr)
                << "port " << port << " type " << type;
        }
}
