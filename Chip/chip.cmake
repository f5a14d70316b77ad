# The firmware image for the microcontroller: the firmware sources with the
# chip side of the platform layer, linked for the unit's flash and RAM.
file(GLOB TESSEL_CHIP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Chip/*.cpp)
set(TESSEL_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/Chip/cortex-m0.ld)
set(TESSEL_STACK_GUARD ${CMAKE_SOURCE_DIR}/Chip/stack_guard.ld)

add_executable(tessel ${TESSEL_FIRMWARE_SOURCES} ${TESSEL_FIRMWARE_MAIN} ${TESSEL_FIRMWARE_TABLE} ${TESSEL_CHIP_SOURCES})
set_target_properties(tessel PROPERTIES
    SUFFIX ".elf"
    LINK_DEPENDS "${TESSEL_LINKER_SCRIPT};${TESSEL_STACK_GUARD}")
target_include_directories(tessel PRIVATE ${CMAKE_SOURCE_DIR})
# Link-time optimisation in one partition. The stack analysis reads the
# linked image and, beside it, the link's own -fstack-usage output
# (tessel.ltrans0.ltrans.su, through -dumpdir) and the debug information,
# which tells it the source function of code inlined into another; -g does
# not change the code.
#
# Passes that trade size for speed under -Os, measured on this image: on the
# M0's eight low registers, hoisting invariants out of loops and turning
# branches into straight-line selects spill more than they save, and
# threading jumps and partial inlining copy code. Off, the image is about
# 2 KB smaller; they are optimisation choices only.
set(TESSEL_SIZE_FLAGS -fira-loop-pressure -fno-tree-loop-im -fno-move-loop-invariants -fno-ssa-phiopt
    -fno-tree-dominator-opts -fno-thread-jumps -fno-partial-inlining)
target_compile_options(tessel PRIVATE ${TESSEL_FIRMWARE_FLAGS} ${TESSEL_SIZE_FLAGS} -flto -g -fstack-usage)
target_link_options(tessel PRIVATE
    ${TESSEL_SIZE_FLAGS}
    -flto -flto-partition=one -g -fstack-usage -dumpdir ${CMAKE_BINARY_DIR}/tessel.
    -L${CMAKE_SOURCE_DIR}/Chip
    -T${TESSEL_LINKER_SCRIPT}
    -Wl,-Map=${CMAKE_BINARY_DIR}/tessel.map,--cref
    -Wl,--print-memory-usage)
# The network library's chip side stands in for the chip maker's library, a
# binary outside the optimisation: kept out of it, the firmware's calls into
# it and the callbacks it is handed stay in the image as they would be.
set_source_files_properties(${CMAKE_SOURCE_DIR}/Chip/net.cpp PROPERTIES COMPILE_OPTIONS -fno-lto)
# The C library's byte loops must stay loops, not calls of themselves; the
# division routines are called by code the compiler emits after the
# optimisation, so they stay outside it too.
set_source_files_properties(${CMAKE_SOURCE_DIR}/Chip/libc.cpp PROPERTIES
    COMPILE_OPTIONS "-fno-lto;-fno-tree-loop-distribute-patterns")

add_custom_command(TARGET tessel POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:tessel> ${CMAKE_BINARY_DIR}/tessel.bin
    COMMAND ${CMAKE_SIZE} --format=berkeley $<TARGET_FILE:tessel>
    VERBATIM)

# The measured worst stack against the linker script's guard: the build
# fails when the guard is wrong. The report stays in stack.txt.
find_program(TESSEL_PYTHON python3 REQUIRED)
set(TESSEL_STACK_REPORT ${CMAKE_BINARY_DIR}/stack.txt)
add_custom_command(OUTPUT ${TESSEL_STACK_REPORT}
    COMMAND ${TESSEL_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/stack_usage.py ${CMAKE_BINARY_DIR}
        --guard ${TESSEL_STACK_GUARD} --stamp ${TESSEL_STACK_REPORT}
    DEPENDS tessel ${TESSEL_STACK_GUARD} ${CMAKE_SOURCE_DIR}/scripts/stack_usage.py
        ${CMAKE_SOURCE_DIR}/Chip/indirect_calls.txt
    COMMENT "Checking the stack guard against the measured worst stack"
    VERBATIM)
add_custom_target(tessel_stack ALL DEPENDS ${TESSEL_STACK_REPORT})
