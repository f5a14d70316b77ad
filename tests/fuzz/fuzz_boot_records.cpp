// Input: what a boot finds left by the run before it or by the launcher:
// the warm-restart record, the event log's pointers and serial, the
// launcher's flags, debug word and version text, and the register block's
// flash copy.
// Where it goes: byte 0 chooses (bit 0 the harness mends the warm record's
// marker, length and check byte; bits 1-3 the launcher's flag A, bits 4-5
// flag B; bit 6 a known launcher text in place of the input's). Then 14
// bytes to SRAM 0xE100, 24 to the log header at SRAM 0x90000, 6 to the
// launcher's debug and hand-off words at 0x9001A, 20 to the MCU flash's
// version text at 0x1000, and the rest (up to 1 KB) to the register block
// at flash 0x88000. Missing bytes keep the snapshot's (zero SRAM, erased
// flash).
// Entry: the start-up of main() (reset reason, register block load, the
// project code and version reconciled, the warm restore), then what the
// super-loop does with them first: the warm-record task, an event-log
// record (the pointer checks), the register block's save and its readers.
// Owns: what start-up writes (own_startup_areas).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Drive/FLASH/register_block.h"
#include "Drive/Logging/logging.h"
#include "Drive/Logging/power_on_para.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "tests/fuzz/fuzz_board.h"

namespace {

fuzz::Bench &bench() {
    static fuzz::Bench *b = [] {
        auto *x = new fuzz::Bench;
        fuzz::own_startup_areas(*x);
        x->time_bound(60ull * board::kSec);
        x->snapshot();
        return x;
    }();
    return *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bench &b = bench();
    fuzz::Reader in(data, size);
    const uint8_t mode = in.u8();
    std::vector<uint8_t> warm = in.bytes(POWERON_PARA_LEN);
    const std::vector<uint8_t> log_header = in.bytes(24);
    const std::vector<uint8_t> words = in.bytes(6);
    std::vector<uint8_t> launcher = in.bytes(Launcher_SoftwareVer_Len);
    const std::vector<uint8_t> reg = in.bytes(Register_OFFSET_LEN);

    if ((mode & 1) && warm.size() == POWERON_PARA_LEN) {
        warm[0] = POWERON_PARA_FLAG;
        warm[1] = POWERON_PARA_LEN;
        warm[2] = 0;
        uint8_t s = 0;
        for (uint8_t v : warm) s = static_cast<uint8_t>(s + v);
        warm[2] = static_cast<uint8_t>(POWERON_PARA_SUM - s);
    }
    if (mode & 0x40) {
        static const char kKnown[] = "Launcher_H7R_V04.8";
        launcher.assign(kKnown, kKnown + sizeof kKnown);
        launcher.resize(Launcher_SoftwareVer_Len, 0);
    }
    const uint8_t flags[2] = {static_cast<uint8_t>((mode >> 1) & 7), static_cast<uint8_t>((mode >> 4) & 3)};

    b.run([&] {
        b.poke(false, SRAM_PowerOn_ParaInfo, warm.data(), warm.size());
        b.poke(false, SRAM_Log_Header_Addr, log_header.data(), log_header.size());
        b.poke(false, SRAM_Launcher_FlagA, flags, 2);
        b.poke(false, SRAM_Launcher_DebugWord, words.data(), words.size());
        b.poke(true, FLASH_Register_Start_ADDRESS, reg.data(), reg.size());
        if (!launcher.empty())
            memcpy(b.board().control().mcu_flash + Launcher_SoftwareVer_Addr, launcher.data(), launcher.size());

        fuzz::start_unit();

        SysTick_1ms = SysTick_1ms + POWERON_PARA_SAVE_PERIOD_MS + 1;
        LOG_Save_Global_Parameters();
        // A short record and one of 300 bytes and more, which may have to wrap.
        LOG_LogicInfo_DebugRecord("fuzz %u", static_cast<unsigned>(size));
        LOG_LogicInfo_DebugRecord("%0400u", static_cast<unsigned>(size));
        (void)Retain_Flash_Register_Data();
        (void)Register_Get_WebServerPort();
        (void)Register_Get_NetOfflineTime();
        (void)Register_Get_UDPPeriodicTime();
        (void)Register_Get_TFTPLOGPort();
        (void)Register_Get_TFTPLOGTime();
        uint8_t mac[6] = {};
        (void)Register_Apply_NETMACKADDR(mac);
        char name[128];
        (void)Register_Get_ZUKServerDmName(name, sizeof name);
        (void)Register_Get_TFTPDmName(name, sizeof name);
    });
    return 0;
}
