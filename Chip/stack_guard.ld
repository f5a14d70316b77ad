/* Stack the linker keeps free above the static RAM: the image's measured
 * worst stack (scripts/stack_usage.py: the deepest call path, the callback
 * table's calls included, with the interrupts' worst nesting on top),
 * rounded up to 64 bytes. The build checks it against the measurement and
 * fails when it is smaller, or larger by more than 1 KB. */
_Min_Stack_Size = 10304;
