# SPDX-License-Identifier: MIT
# kvt_target_warnings(<target> [NO_CONVERSION])
#   The warnings for one of our targets: -Wall -Wextra -Wshadow -Wconversion with GCC and
#   Clang, /W4 with MSVC. Every target is clean under -Wconversion today; NO_CONVERSION is
#   for one that is not yet. KVT_WERROR makes them errors (the test command's builds), so a
#   new warning fails the build where it appears.
option(KVT_WERROR "Treat the warnings of the project's own targets as errors" OFF)
function(kvt_target_warnings target)
    cmake_parse_arguments(ARG "NO_CONVERSION" "" "" ${ARGN})
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
        if(NOT ARG_NO_CONVERSION)
            target_compile_options(${target} PRIVATE -Wconversion)
        endif()
        if(KVT_WERROR)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    elseif(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${KVT_WERROR}>:/WX>)
    endif()
endfunction()
