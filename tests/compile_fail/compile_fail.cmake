# Sources that must not compile: each variant adds one wrong line to a file
# that compiles without it, and passes when the compiler reports an error on
# that line (marked "BAD ROW"). Syntax checks only: a fraction of a second.
set(TESSEL_CALLBACK_ROW_SOURCE ${CMAKE_SOURCE_DIR}/tests/compile_fail/callback_table_row.cpp)
set(TESSEL_COMPILE_CHECK ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR})
add_test(NAME CallbackTableRow.OfItsKindCompiles
    COMMAND ${TESSEL_COMPILE_CHECK} -Wall -Wextra -Werror ${TESSEL_CALLBACK_ROW_SOURCE})
set_tests_properties(CallbackTableRow.OfItsKindCompiles PROPERTIES LABELS build)
foreach(variant KindMismatch ArgumentMismatch UncheckedRow)
    add_test(NAME CallbackTableRow.${variant}DoesNotCompile
        COMMAND ${TESSEL_COMPILE_CHECK} -DTESSEL_BAD_${variant} ${TESSEL_CALLBACK_ROW_SOURCE})
    set_tests_properties(CallbackTableRow.${variant}DoesNotCompile PROPERTIES
        PASS_REGULAR_EXPRESSION "error: [^\n]*\n[^\n]*BAD ROW" LABELS build)
endforeach()
