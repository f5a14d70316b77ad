// The module tests' callback table: the system's entries, then the fake
// devices' (three each: polling, processing, data process), then the logic
// fakes' (five each).
#include <string.h>

#include "Drive/ZUK_485_Protocol/dev_callback_list.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "tests/module/support/test_devices.h"

namespace test_dev {
namespace {
// The table needs plain function pointers, which can't carry captured state. Each template
// instance below therefore has its index built in and looks up its std::function here at call
// time, so a test can set or change it after the table is built.
Fake g_fakes[kFakes];

template <int I>
uint8_t polling(uint32_t dev_addr) {
    return g_fakes[I].polling ? g_fakes[I].polling(dev_addr) : 0;
}
template <int I>
uint8_t processing(uint32_t dev_addr, uint32_t data_addr, uint16_t len) {
    // The unset default is 1, where the other callbacks use 0: the active-port tests return 0 for
    // a frame the device takes, so an unset fake refuses it.
    return g_fakes[I].processing ? g_fakes[I].processing(dev_addr, data_addr, len) : 1;
}
template <int I>
void data_process(uint32_t dev_addr) {
    if (g_fakes[I].data_process) g_fakes[I].data_process(dev_addr);
}
LogicFake g_logic[kLogicFakes];

template <int I>
uint8_t input(uint32_t d, uint16_t loop, uint16_t type) {
    return g_logic[I].input ? g_logic[I].input(d, loop, type) : 0;
}
template <int I>
void output(uint32_t in, uint16_t in_loop, uint32_t d, uint16_t loop, uint16_t word) {
    if (g_logic[I].output) g_logic[I].output(in, in_loop, d, loop, word);
}
template <int I>
uint16_t loop_state(uint32_t d, uint16_t loop) {
    return g_logic[I].loop_state ? g_logic[I].loop_state(d, loop) : 0;
}
template <int I>
void group(uint32_t in, uint16_t in_loop, uint32_t d, uint32_t loops, uint8_t num, uint16_t *words) {
    // With no function set, words is left as the caller passed it.
    if (g_logic[I].group) g_logic[I].group(in, in_loop, d, loops, num, words);
}
template <int I>
uint16_t group_state(uint32_t d, uint8_t scene_type, uint32_t loops, uint8_t num, uint16_t *words) {
    return g_logic[I].group_state ? g_logic[I].group_state(d, scene_type, loops, num, words) : 0;
}
}  // namespace

// The index isn't checked: it must be 0 to kFakes - 1.
Fake &fake(int i) { return g_fakes[i]; }
LogicFake &logic_fake(int i) { return g_logic[i]; }
// Also destroys whatever the functions captured, such as a fixture's this pointer, so call it
// before the fixture goes away. Handles stay valid, as the table itself doesn't change.
void reset_all() {
    for (auto &f : g_fakes) f = Fake{};
    for (auto &f : g_logic) f = LogicFake{};
}
// Skips the 48 transport rows (3 * 16), then five rows per logic fake. Fake 2, slot 3 gives
// DEV_CB_SYSTEM_END + 48 + 10 + 3, that is DEV_CB_SYSTEM_END + 61.
uint32_t logic_handle(int i, int slot) { return DEV_CB_SYSTEM_END + 3 * kFakes + 5 * i + slot; }
void set_logic_slots(Device_Public_Information_G &h, int i) {
    // Works on a copy and writes it back whole, so the function slots not named here, such as
    // Dev_Data_Process, keep their values.
    Struct_Dev_Fun_Info f = h.DevFunInfo;
    f.Dev_Input_Type_Get = i < 0 ? 0 : logic_handle(i, 0);
    f.Dev_Output_Ctrl = i < 0 ? 0 : logic_handle(i, 1);
    f.Dev_Output_Loop_State_Get = i < 0 ? 0 : logic_handle(i, 2);
    f.Dev_Output_Group_Ctrl = i < 0 ? 0 : logic_handle(i, 3);
    f.Dev_Output_Loop_Group_State_Get_ptr = i < 0 ? 0 : logic_handle(i, 4);
    h.DevFunInfo = f;
}
// Fake 1's three handles are DEV_CB_SYSTEM_END + 3, + 4 and + 5.
uint32_t polling_handle(int i) { return DEV_CB_SYSTEM_END + 3 * i; }
uint32_t processing_handle(int i) { return DEV_CB_SYSTEM_END + 3 * i + 1; }
uint32_t data_process_handle(int i) { return DEV_CB_SYSTEM_END + 3 * i + 2; }

Device_Public_Information_G make_head(uint8_t type, uint8_t addr, uint8_t port, uint32_t baud,
                                      uint8_t retry_num, uint16_t wait_ms, uint8_t protocol, int fake_index) {
    Device_Public_Information_G h = Dev_Head_Init(type, addr, port, baud, retry_num, wait_ms, protocol);
    // Index 0 is a real fake, so a negative value stands for none and leaves the head as
    // Dev_Head_Init made it.
    if (fake_index >= 0) {
        h.polling_cf = polling_handle(fake_index);
        h.processing_cf = processing_handle(fake_index);
        Struct_Dev_Fun_Info f = h.DevFunInfo;
        f.Dev_Data_Process = data_process_handle(fake_index);
        h.DevFunInfo = f;
    }
    return h;
}

}  // namespace test_dev

// The row order must match the offsets 0, 1 and 2 in the transport handle functions.
#define FAKE_ROWS(I)                                                 \
    Dev_Cb_Row<Dev_Cb_Kind::Polling>(test_dev::polling<I>),          \
        Dev_Cb_Row<Dev_Cb_Kind::Processing>(test_dev::processing<I>), \
        Dev_Cb_Row<Dev_Cb_Kind::DataProcess>(test_dev::data_process<I>),

// Rows follow logic_handle's slots 0 to 4; swapping two would make a handle name a callback of
// another kind.
#define LOGIC_ROWS(I)                                                          \
    Dev_Cb_Row<Dev_Cb_Kind::InputTypeGet>(test_dev::input<I>),                 \
        Dev_Cb_Row<Dev_Cb_Kind::OutputCtrl>(test_dev::output<I>),              \
        Dev_Cb_Row<Dev_Cb_Kind::OutputLoopStateGet>(test_dev::loop_state<I>),  \
        Dev_Cb_Row<Dev_Cb_Kind::OutputGroupCtrl>(test_dev::group<I>),          \
        Dev_Cb_Row<Dev_Cb_Kind::OutputLoopGroupStateGet>(test_dev::group_state<I>),

// Handles count from 1, so handle n is row n - 1 and 0 can mean an empty slot. The transport fakes
// must come before the logic fakes, in index order.
constinit const Dev_Callback_Entry Dev_Callback_Table[] = {
    DEV_CB_TABLE_ROWS
    FAKE_ROWS(0) FAKE_ROWS(1) FAKE_ROWS(2) FAKE_ROWS(3) FAKE_ROWS(4) FAKE_ROWS(5) FAKE_ROWS(6) FAKE_ROWS(7)
    FAKE_ROWS(8) FAKE_ROWS(9) FAKE_ROWS(10) FAKE_ROWS(11) FAKE_ROWS(12) FAKE_ROWS(13) FAKE_ROWS(14)
    FAKE_ROWS(15)
    LOGIC_ROWS(0) LOGIC_ROWS(1) LOGIC_ROWS(2) LOGIC_ROWS(3) LOGIC_ROWS(4) LOGIC_ROWS(5) LOGIC_ROWS(6)
    LOGIC_ROWS(7) Dev_Cb_Row<Dev_Cb_Kind::Polling>(nullptr)};
// Leaves out the closing null row, so the count equals the highest handle, logic_handle(7, 4) =
// DEV_CB_SYSTEM_END + 87.
constinit const uint32_t Dev_Callback_Count = sizeof Dev_Callback_Table / sizeof Dev_Callback_Table[0] - 1;
// Stops the build if kFakes or kLogicFakes changes without matching rows above. It checks the
// total, not the order.
static_assert(sizeof Dev_Callback_Table / sizeof Dev_Callback_Table[0] == DEV_CB_SYSTEM_END - 1 + 3 * test_dev::kFakes + 5 * test_dev::kLogicFakes + 1);
