# The stack analysis (scripts/stack_usage.py) on a small image of its own,
# built with the arm toolchain when it is there (scripts/setup.sh installs it).
find_program(TESSEL_ARM_GXX arm-none-eabi-g++)
if(TESSEL_ARM_GXX)
    add_test(NAME StackUsage.BoundsRecursionIndirectCallsAndNestedInterrupts
        COMMAND ${CMAKE_SOURCE_DIR}/tests/stack_usage/check.sh ${CMAKE_BINARY_DIR}/stack_usage_check)
    set_tests_properties(StackUsage.BoundsRecursionIndirectCallsAndNestedInterrupts PROPERTIES LABELS build)
endif()
