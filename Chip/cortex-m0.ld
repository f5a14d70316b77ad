/* Memory of the unit's microcontroller. Board settings:
 *   flash 0x00000000..0x00007FFF  the launcher (its version text at 0x1000);
 *   flash 0x00008000, 250 KB      the application: this image, vector table
 *                                 first; the launcher starts it from there;
 *   RAM   0x20000000, 32 KB       data, bss, then the stack down from the top.
 * The stack guard, _Min_Stack_Size, is in stack_guard.ld.
 */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00008000, LENGTH = 250K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

ENTRY(Reset_Handler)

_estack = ORIGIN(RAM) + LENGTH(RAM);
INCLUDE stack_guard.ld

SECTIONS
{
    .isr_vector :
    {
        LONG(_estack)          /* initial stack pointer */
        KEEP(*(.isr_vector))   /* reset and the handlers */
    } > FLASH

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    .preinit_array :
    {
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array*))
        __preinit_array_end = .;
    } > FLASH

    .init_array :
    {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array*))
        __init_array_end = .;
    } > FLASH

    .data :
    {
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT > FLASH
    _sidata = LOADADDR(.data);

    .bss :
    {
        . = ALIGN(4);
        _sbss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RAM
    PROVIDE(end = _ebss);
    PROVIDE(_end = _ebss);

    /* The firmware never returns from main: no destructors are kept. */
    /DISCARD/ : { *(.fini_array*) *(.dtors*) }

    .ARM.attributes 0 : { *(.ARM.attributes) }
}

ASSERT(_estack - _ebss >= _Min_Stack_Size, "static RAM leaves less than the minimum stack")
