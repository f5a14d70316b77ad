/*
 * Replaces the report senders outright: nothing is forwarded to the real ones. Each replacement
 * adds an entry to one shared list, stamped with board time and the current server state, and
 * take() hands the list over.
 */
#include "tests/module/support/stand_in_reports.h"

#include <string.h>

#include "Board/chip/chip.h"
#include "Drive/NET/server_info.h"

namespace {
std::vector<stand_in_reports::Call> g_calls;
bool g_running = false;

void note(const char *name, const uint8_t *ip = nullptr, uint16_t port = 0) {
    // Server fields are copied now, because the scheduler may change them before the test looks.
    // Without a peer, ip stays all zeros.
    stand_in_reports::Call c{name, board::chip::now(), server_info.frame_no, server_info.udp_retry_cnt, {}, port};
    if (ip != nullptr) memcpy(c.ip, ip, 4);
    g_calls.push_back(c);
}
}  // namespace

namespace stand_in_reports {
std::vector<Call> take() {
    // Swapping empties the shared list, so a second take() returns just the calls made since the
    // first.
    std::vector<Call> out;
    out.swap(g_calls);
    return out;
}
void transfer_running(bool on) { g_running = on; }
void reset() {
    g_calls.clear();
    g_running = false;
}
}  // namespace stand_in_reports

extern "C" {
void __wrap__Z36Udp_Internal_Power_Change_Report_CMDv() { note("power"); }
void __wrap__Z22Udp_Internal_RoomStatev() { note("devstate"); }
void __wrap__Z37Udp_Internal_Periodic_Report_PackSendv() { note("periodic"); }
void __wrap__Z37Udp_Internal_Reboot_Reason_Report_CMDv() { note("reboot"); }
void __wrap__Z28Udp_Internal_GetRoomRent_CMDv() { note("rent"); }
void __wrap__Z24Udp_Internal_GetTime_CMDv() { note("time"); }
void __wrap__Z36Udp_Internal_Read_MCU_System_SendAckPKhtt(const uint8_t *ip, uint16_t port, uint16_t frame_no) {
    note("mcu", ip, port);
    // Replaces the copied server_info.frame_no with the number passed in, which is the one this
    // reply carries.
    g_calls.back().frame_no = frame_no;
}
uint8_t __wrap__Z20IAP_Transfer_Runningv() { return g_running ? 1 : 0; }
}
