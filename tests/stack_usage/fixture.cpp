// A small image for the stack analysis's own test (check.sh), linked with
// link-time optimisation as the firmware is: a recursion, an indirect call
// of unknown target, calls through a callback table of two kinds, a
// library's callback listed for its chip side, a listed caller inlined into
// another function, and interrupts on two priority levels.
#include <stdint.h>

extern "C" {

volatile int sink;

__attribute__((noinline)) uint8_t deep_polling(uint32_t a) {
    volatile uint8_t b[200];
    b[a & 7] = 1;
    return b[sink & 7];
}
__attribute__((noinline)) uint8_t deeper_processing(uint32_t a, uint32_t, uint16_t) {
    volatile uint8_t b[400];
    b[a & 7] = 1;
    return b[sink & 7];
}

// Rows of {kind, function}, then an empty row, as the firmware's table.
struct Row {
    uint8_t kind;
    const void *fn;
};
extern const Row Dev_Callback_Table[3];
extern const uint32_t Dev_Callback_Count;
const Row Dev_Callback_Table[3] = {{1, (const void *)deep_polling}, {2, (const void *)deeper_processing}, {1, 0}};
const uint32_t Dev_Callback_Count = 2;
// Read as the firmware's lookup does, from the image.
uint32_t rows() { return *(const volatile uint32_t *)&Dev_Callback_Count; }

__attribute__((noinline)) uint8_t Dev_Call_Polling(uint32_t h, uint32_t a) {
    if (h >= rows()) return 0;
    return ((uint8_t(*)(uint32_t))Dev_Callback_Table[h].fn)(a);
}
__attribute__((noinline)) uint8_t Dev_Call_Processing(uint32_t h, uint32_t a) {
    if (h >= rows()) return 0;
    return ((uint8_t(*)(uint32_t, uint32_t, uint16_t))Dev_Callback_Table[h].fn)(a, a, 1);
}

__attribute__((noinline)) int rec(int n) {
    volatile int b[8];
    b[n & 7] = n;
    return n > 0 ? rec(n - 1) * 3 + b[sink & 7] : 0;
}

void (*volatile hook)(void);
void leaf(void) { sink = 1; }
__attribute__((noinline)) void unknown_caller(void) {
    hook();
    sink = 2;
}

// The chip side of a library that calls the firmware back through a pointer
// it was given; here it only keeps it (listed in check.sh's calls file).
void (*volatile kept_callback)(void);
__attribute__((noinline)) void lib_callback(void) {
    volatile uint8_t b[300];
    b[sink & 7] = 1;
    sink = b[1];
}
__attribute__((noinline)) void lib_main_task(void) { sink = 4; }

__attribute__((noipa)) void IRQ_SetPriority(uint8_t irq, uint8_t prio) { sink = irq + prio; }

// A listed caller the link-time optimisation inlines: its indirect call
// lands in run_hooks and still reaches only what the listing says.
void (*volatile hook_fn)(void);
__attribute__((noinline)) void hooked(void) {
    volatile uint8_t b[500];
    b[sink & 7] = 1;
    sink = b[2];
}
static inline void run_hook(void (*fn)(void)) { fn(); }
__attribute__((noinline)) void run_hooks(void) {
    run_hook(hook_fn);
    sink = 5;
}

void SysTick_Handler(void) {
    volatile uint8_t b[96];
    b[sink & 7] = 1;
    sink = b[1];
}
void UART0_IRQHandler(void) {
    volatile uint8_t b[160];
    b[sink & 7] = 1;
    sink = b[1];
}
void TMR0_IRQHandler(void) { sink = 3; }  // the same level as UART0, smaller

[[noreturn]] void Reset_Handler(void) {
    IRQ_SetPriority(0, 3);  // SysTick lowest; the lines stay at 0
    hook = leaf;
    sink = rec(sink) + Dev_Call_Polling(sink, 1) + Dev_Call_Processing(sink, 2);
    unknown_caller();
    kept_callback = lib_callback;
    lib_main_task();
    hook_fn = hooked;
    run_hooks();
    for (;;) {
    }
}

__attribute__((section(".isr_vector"), used)) void (*const vectors[])(void) = {
    // Reset, then exceptions 2..14 (none), SysTick, and lines 0 and 1.
    Reset_Handler, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, SysTick_Handler, TMR0_IRQHandler, UART0_IRQHandler,
};
}
