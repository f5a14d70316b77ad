#include "tests/fuzz/fuzz_board.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Board/chip/chip.h"
#include "Drive/FLASH/flash.h"
#include "Drive/KEY/mult_io.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/environment.h"
#include "Drive/MAIN/shared_buffers.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/server_info.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_Nor_Dev/nor_dev_fun.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Drive/DWG/dwg.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Platform/heap.h"
#include "Platform/sys.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_start.h"

namespace fuzz {
namespace {

constexpr uint32_t kPage = 4096;

// The firmware's globals, put back before every run: the unit's RAM as the
// harness's set-up left it. (Statics inside the modules are theirs to
// reset; every entry a harness calls starts from its own state.)
struct Kept {
    void *at;
    size_t size;
    std::vector<uint8_t> copy;
};
std::vector<Kept> &kept() {
    static std::vector<Kept> k;
    return k;
}
template <class T>
void keep(T &v) {
    kept().push_back(Kept{const_cast<void *>(static_cast<const volatile void *>(&v)), sizeof v, {}});
}
void keep_firmware_globals() {
    if (!kept().empty()) return;
    keep(ProjectCode);
    keep(Versions);
    keep(MACAddr);
    keep(SysTick_100us);
    keep(SysTick_1ms);
    keep(SysTick_1s);
    keep(g_pc_test);
    keep(server_info);
    keep(Dbg_Switch);
    keep(SysTick_Now);
    keep(SysTick_Last);
    keep(SysTick_Diff);
    keep(g_Uart);
    keep(g_mult_io);
    keep(NorDevInfoGlobal);
    keep(Poll485_Info);
    keep(BUS485_Info);
    keep(Act485_Info);
    keep(MCU_RTC_Data);
    keep(Net_RTC_Data);
    keep(RTC_Raw_Data);
    keep(g_time_info);
    keep(Log_Time_ms);
    keep(SYS_Log_Switch);
    keep(DevActionGlobal);
}

}  // namespace

void finding(const char *what) {
    fprintf(stderr, "fuzz finding: %s\n", what);
    fflush(stderr);
    abort();
}

Bench *Bench::current_ = nullptr;

Bench::Bench()
    : sram_dirty_(board::kSramSize / kPage, 0), flash_dirty_(board::kFlashSize / kPage, 0) {
    current_ = this;
    board::chip::set_write_guard(&Bench::guard);
    keep_firmware_globals();
}

void Bench::mark(bool flash, uint32_t addr, uint32_t len) {
    std::vector<uint8_t> &dirty = flash ? flash_dirty_ : sram_dirty_;
    for (uint32_t p = addr / kPage; p <= (addr + len - 1) / kPage && p < dirty.size(); ++p) dirty[p] = 1;
}

void Bench::guard(bool flash, uint32_t addr, uint32_t len) {
    Bench *b = current_;
    if (b == nullptr || len == 0) return;
    b->mark(flash, addr, len);
    if (!b->armed_) return;
    for (const Area &a : b->areas_)
        if (a.flash == flash && addr >= a.first && addr + len - 1 <= a.last) return;
    char text[96];
    snprintf(text, sizeof text, "write outside the owned areas: %s 0x%06X, %u bytes", flash ? "flash" : "SRAM",
             static_cast<unsigned>(addr), static_cast<unsigned>(len));
    finding(text);
}

void Bench::poke(bool flash, uint32_t addr, const uint8_t *data, size_t n) {
    if (n == 0) return;
    uint8_t *mem = flash ? board_.flash() : board_.sram();
    const uint32_t size = flash ? board::kFlashSize : board::kSramSize;
    if (addr >= size || n > size - addr) finding("poke outside the memory");
    memcpy(mem + addr, data, n);
    mark(flash, addr, static_cast<uint32_t>(n));
}

bool Bench::put_in_ring(uint8_t uart, const std::vector<uint8_t> &frame) {
    if (uart > 3 || frame.size() > UART_RecvFrame_Max) return false;
    UART_t &u = g_Uart[uart];
    const uint32_t slot = u.RX_Buffer_WriteAddr;
    const uint32_t next = Uart_Ring_Next(slot);
    if (next == u.RX_Buffer_ReadAddr) return false;
    const uint8_t len[2] = {static_cast<uint8_t>(frame.size()), static_cast<uint8_t>(frame.size() >> 8)};
    poke(false, slot, len, 2);
    poke(false, slot + 2, frame.data(), frame.size());
    u.RX_Buffer_WriteAddr = next;
    return true;
}

void Bench::snapshot() {
    sram_copy_.assign(board_.sram(), board_.sram() + board::kSramSize);
    flash_copy_.assign(board_.flash(), board_.flash() + board::kFlashSize);
    mcu_copy_.assign(board_.control().mcu_flash, board_.control().mcu_flash + sizeof board_.control().mcu_flash);
    for (Kept &k : kept()) {
        const uint8_t *p = static_cast<const uint8_t *>(k.at);
        k.copy.assign(p, p + k.size);
    }
    std::fill(sram_dirty_.begin(), sram_dirty_.end(), 0);
    std::fill(flash_dirty_.begin(), flash_dirty_.end(), 0);
    heap_free_ = Heap_FreeBytes();
}

void Bench::restore() {
    for (size_t p = 0; p < sram_dirty_.size(); ++p)
        if (sram_dirty_[p]) {
            memcpy(board_.sram() + p * kPage, sram_copy_.data() + p * kPage, kPage);
            sram_dirty_[p] = 0;
        }
    for (size_t p = 0; p < flash_dirty_.size(); ++p)
        if (flash_dirty_[p]) {
            memcpy(board_.flash() + p * kPage, flash_copy_.data() + p * kPage, kPage);
            flash_dirty_[p] = 0;
        }
    memcpy(board_.control().mcu_flash, mcu_copy_.data(), mcu_copy_.size());
    for (Kept &k : kept()) memcpy(k.at, k.copy.data(), k.size);
}

void Bench::reset_chip() {
    board_.control().config.boot_time_ns = 0;
    board::chip::attach(&board_, board::chip::Memories{&board_.control(), board_.sram(), board_.flash()});
    board_.clear_events();
}

std::optional<board::ResetKind> Bench::run(const std::function<void()> &body) {
    restore();
    reset_chip();
    if (Heap_FreeBytes() != heap_free_) finding("the heap is not as the set-up left it");
    const uint64_t start = board_.now();
    armed_ = true;
    const std::optional<board::ResetKind> reset = board_.run_until_reset(body);
    armed_ = false;
    // The unit's own end of a handler that hangs with the watchdog running.
    if (reset && *reset == board::ResetKind::Watchdog) finding("watchdog reset");
    if (Heap_FreeBytes() != heap_free_) {
        char text[64];
        snprintf(text, sizeof text, "%d heap bytes not returned",
                 static_cast<int>(heap_free_) - static_cast<int>(Heap_FreeBytes()));
        finding(text);
    }
    if (time_bound_ && board_.now() - start > time_bound_) {
        char text[64];
        snprintf(text, sizeof text, "the run took %.3f s of board time",
                 static_cast<double>(board_.now() - start) / board::kSec);
        finding(text);
    }
    // FUZZ_VERBOSE=1: what the unit printed, to see where an input went.
    static const bool verbose = getenv("FUZZ_VERBOSE") != nullptr;
    if (verbose) {
        const std::string text = board_.sent_text(1);
        fwrite(text.data(), 1, text.size(), stderr);
        fputc('\n', stderr);
    }
    board_.clear_events();
    return reset;
}

void own_startup_areas(Bench &b) {
    static const Area kAreas[] = {
        {false, 0x000000, 0x009FFF},  // list ends and device records
        {false, 0x00B000, 0x00B009},  // IO state mirror, music status
        {false, 0x00B015, 0x00B018},  // reset reason
        {false, 0x00C000, 0x00C002},  // relays last reported
        {false, 0x00C011, 0x00C02B},  // power-change block
        {false, 0x00D000, 0x00D7E9},  // room-state ring
        {false, 0x00D800, 0x00DFFF},  // server device-control queue
        {false, 0x00E100, 0x00E10D},  // warm-restart record
        {false, 0x00E800, 0x00E813},  // launcher version text
        {false, 0x010000, 0x017FFF},  // UART rings
        {false, 0x031400, 0x031FFF},  // device-fault ring
        {false, 0x03D000, 0x04D3FF},  // virtual-card configuration
        {false, 0x08E606, 0x08E606},  // upgrade-finished flag (noise after a power-on)
        {false, 0x08E900, 0x08EFFF},  // register block area
        {false, 0x090000, 0x0900FF},  // event-log pointers, launcher words
        {false, 0x090100, 0x2FFFFF},  // event-log records
        {false, 0x400000, 0x4EFFFF},  // scene records
        {false, 0x4F0000, 0x4F0786},  // delay-node check bytes
        {false, 0x4F8000, 0x4FFFFF},  // delay nodes
        {true, 0x088000, 0x088FFF},   // register block (its sector is rewritten whole)
        {true, 0x089000, 0x089FFF},   // the register block's second copy, its own sector
        {true, 0x090000, 0x0FFFFF},   // logic file
    };
    for (const Area &a : kAreas) b.own(a);
}

void own_frame_handler_areas(Bench &b) {
    b.own({false, 0x000100, 0x009FFF});
    b.own({false, 0x00B000, 0x00B009});  // the IO state mirror of the bus modules
    b.own({false, 0x00C000, 0x00C02B});  // relay bytes last reported, power-change block: the server link's scans
    b.own({false, 0x00D000, 0x00D7FF});  // the room-state ring: key panels and relays report to it
    b.own({false, 0x00D800, 0x00DA11});  // the server's device-control queue: one frame's entries at the most
    b.own({false, 0x010000, 0x017FFF});
    b.own({false, 0x031400, 0x031FFF});
    b.own({false, 0x08E600, 0x08E607});  // a download's starting peer and upgrade flag
    b.own({false, 0x08E900, 0x08EFFF});
    b.own({false, 0x090000, 0x2FFFFF});
    b.own({true, 0x088000, 0x088FFF});
    b.own({true, 0x089000, 0x089FFF});
    b.own({true, 0x08A000, 0x08AFFF});
}

Bench &running_unit_bench() {
    static Bench *b = [] {
        auto *x = new Bench;
        x->sram()[0x90018] = 1;  // the launcher's flags: power-on
        x->reset_chip();
        start_unit();
        own_frame_handler_areas(*x);
        x->time_bound(60ull * board::kSec);
        x->snapshot();
        return x;
    }();
    return *b;
}

void start_unit() {
    SysTick_Start(3199);
    SPI_SRAM_Init();
    Flash_Init();
    USART_INIT(1, 512000);
    Dbg_Switch = 0x1F;
    Environment_Variable_Init();
    ZUK_DevAction_AllData_Init();
    Dbg_Switch = 0;
    WDT_Init();
}

void resume_unit() {
    SysTick_Start(3199);
    SPI_SRAM_Init();
    Flash_Init();
    // USART_INIT empties the rings and the records, as the snapshot has them.
    USART_INIT(1, 512000);
    USART_INIT(0, Poll485_Info.baud ? Poll485_Info.baud : 9600);
    USART_INIT(2, Act485_Info.baud ? Act485_Info.baud : 9600);
    USART_INIT(3, BUS485_Info.baud ? BUS485_Info.baud : 115200);
    WDT_Init();
    // FUZZ_VERBOSE=2: every debug channel on, to see why an input went where.
    const char *v = getenv("FUZZ_VERBOSE");
    if (v != nullptr && v[0] == '2') Dbg_Switch = 0xFF;
}

void loop_pass() {
    WDT_Feed();
    Platform_LoopPass();
}

void no_self_test(std::vector<uint8_t> &f) {
    constexpr uint8_t kCoreTest = 0x0F, kSearch = 0x01;
    if (f.size() > 7 && f[2] == 0xF2 && f[7] == kCoreTest) {
        f[7] = kSearch;
        f[6] = static_cast<uint8_t>(f[6] + (kCoreTest - kSearch));
    }
}

void seal_sum(std::vector<uint8_t> &frame, size_t check_pos) {
    if (check_pos >= frame.size()) return;
    frame[check_pos] = 0;
    unsigned s = 0;
    for (uint8_t b : frame) s += b;
    frame[check_pos] = static_cast<uint8_t>(0xFF - s);
}

}  // namespace fuzz
