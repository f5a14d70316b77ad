# The firmware image for the microcontroller: the firmware sources with the
# chip side of the platform layer, linked for the unit's flash and RAM.
file(GLOB TESSEL_CHIP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Chip/*.cpp)
set(TESSEL_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/Chip/cortex-m0.ld)

add_executable(tessel ${TESSEL_FIRMWARE_SOURCES} ${TESSEL_FIRMWARE_MAIN} ${TESSEL_FIRMWARE_TABLE} ${TESSEL_CHIP_SOURCES})
set_target_properties(tessel PROPERTIES
    SUFFIX ".elf"
    LINK_DEPENDS ${TESSEL_LINKER_SCRIPT})
target_include_directories(tessel PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(tessel PRIVATE ${TESSEL_FIRMWARE_FLAGS})
target_link_options(tessel PRIVATE
    -T${TESSEL_LINKER_SCRIPT}
    -Wl,-Map=${CMAKE_BINARY_DIR}/tessel.map,--cref
    -Wl,--print-memory-usage)

add_custom_command(TARGET tessel POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:tessel> ${CMAKE_BINARY_DIR}/tessel.bin
    COMMAND ${CMAKE_SIZE} --format=berkeley $<TARGET_FILE:tessel>
    VERBATIM)
