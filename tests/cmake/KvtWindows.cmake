# SPDX-License-Identifier: MIT
# Windows-side test programs and fixture executables, built with the mingw cross
# compilers, and a Wine prefix that the tests needing Wine share.
#
#   kvt_mingw_executable(<name> ARCH x86_64|i686 [GUI] [DLL] SOURCES <files...>
#                        [RC <file.rc>] [LIBS <libs...>] [OPTIONS <compiler/linker flags...>])
#     builds ${KVT_WIN_BIN_DIR}/<name>.exe (or .dll) under custom target kvt_win_<name>;
#     every such target is part of kvt_win_all, which is built by default.
#   kvt_wine_test(<ctest test name>)
#     the test runs inside the shared Wine prefix; it gets WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES,
#     HOME and KVT_WINE (the Wine loader) in its environment.
#
# KVT_HAVE_MINGW and KVT_HAVE_WINE tell what this machine has.

set(KVT_WIN_BIN_DIR ${PROJECT_BINARY_DIR}/win)
file(MAKE_DIRECTORY ${KVT_WIN_BIN_DIR})

find_program(KVT_MINGW64_CC NAMES x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc)
find_program(KVT_MINGW32_CC NAMES i686-w64-mingw32-gcc-posix i686-w64-mingw32-gcc)
find_program(KVT_MINGW64_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
find_program(KVT_MINGW32_CXX NAMES i686-w64-mingw32-g++-posix i686-w64-mingw32-g++)
find_program(KVT_WINDRES64 NAMES x86_64-w64-mingw32-windres)
find_program(KVT_WINDRES32 NAMES i686-w64-mingw32-windres)
find_program(KVT_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KVT_WINE)
    find_program(KVT_WINE NAMES wine64 wine)
endif()
find_program(KVT_WINESERVER NAMES wineserver PATHS /usr/lib/wine)
find_program(KVT_WINEBOOT NAMES wineboot PATHS /usr/lib/wine)

if(KVT_MINGW64_CC AND KVT_MINGW32_CC AND KVT_WINDRES64 AND KVT_WINDRES32)
    set(KVT_HAVE_MINGW ON)
else()
    set(KVT_HAVE_MINGW OFF)
    message(WARNING "mingw cross compilers not found: Windows fixtures and Wine tests are skipped")
endif()
if(KVT_HAVE_MINGW AND KVT_WINE AND KVT_WINESERVER)
    set(KVT_HAVE_WINE ON)
else()
    set(KVT_HAVE_WINE OFF)
endif()

if(NOT TARGET kvt_win_all)
    add_custom_target(kvt_win_all ALL)
endif()

function(kvt_mingw_executable name)
    cmake_parse_arguments(ARG "GUI;DLL" "ARCH" "SOURCES;RC;LIBS;OPTIONS" ${ARGN})
    if(NOT KVT_HAVE_MINGW)
        return()
    endif()
    if(ARG_ARCH STREQUAL "i686")
        set(cc ${KVT_MINGW32_CC})
        set(cxx ${KVT_MINGW32_CXX})
        set(windres ${KVT_WINDRES32})
    else()
        set(cc ${KVT_MINGW64_CC})
        set(cxx ${KVT_MINGW64_CXX})
        set(windres ${KVT_WINDRES64})
    endif()
    set(compiler ${cc})
    set(inputs)
    foreach(src IN LISTS ARG_SOURCES)
        get_filename_component(abs ${src} ABSOLUTE)
        list(APPEND inputs ${abs})
        if(abs MATCHES "\\.(cpp|cc|cxx)$")
            set(compiler ${cxx})
        endif()
    endforeach()
    set(objs)
    set(deps ${inputs})
    if(ARG_RC)
        get_filename_component(rc ${ARG_RC} ABSOLUTE)
        get_filename_component(rcdir ${rc} DIRECTORY)
        set(rcobj ${KVT_WIN_BIN_DIR}/${name}.res.o)
        file(GLOB rcdeps ${rcdir}/*)
        add_custom_command(OUTPUT ${rcobj}
            COMMAND ${windres} -I ${rcdir} -i ${rc} -o ${rcobj}
            DEPENDS ${rc} ${rcdeps} WORKING_DIRECTORY ${rcdir} VERBATIM)
        list(APPEND objs ${rcobj})
        list(APPEND deps ${rcobj})
    endif()
    set(kind)
    if(ARG_GUI)
        list(APPEND kind -mwindows)
    endif()
    if(ARG_DLL)
        list(APPEND kind -shared)
        set(out ${KVT_WIN_BIN_DIR}/${name}.dll)
    else()
        set(out ${KVT_WIN_BIN_DIR}/${name}.exe)
    endif()
    set(libs)
    foreach(lib IN LISTS ARG_LIBS)
        list(APPEND libs -l${lib})
    endforeach()
    add_custom_command(OUTPUT ${out}
        COMMAND ${compiler} -O2 -municode ${kind} ${ARG_OPTIONS} -o ${out} ${inputs} ${objs} ${libs}
        DEPENDS ${deps} VERBATIM)
    add_custom_target(kvt_win_${name} DEPENDS ${out})
    add_dependencies(kvt_win_all kvt_win_${name})
endfunction()

# The prefix and Wine's home; builds run one after another may share one folder.
set(KVT_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine CACHE PATH "Folder for the tests' private Wine prefix")
set(KVT_WINE_DIR ${KVT_WINE_PREFIX})
set(KVT_WINE_ENV
    WINEPREFIX=${KVT_WINE_DIR}/prefix
    WINEDEBUG=-all
    WINEDLLOVERRIDES=winemenubuilder.exe=d\;mscoree=d\;mshtml=d
    HOME=${KVT_WINE_DIR}/home
    KVT_WINE=${KVT_WINE}
    KVT_WIN_BIN_DIR=${KVT_WIN_BIN_DIR})

# The Windows build: every test program runs under Wine through the runner, in one prefix
# (and one Xvfb) per ctest run. Suites that test POSIX behaviour stay in the Linux build.
if(WIN32 AND CMAKE_CROSSCOMPILING)
    # The kit's prefix: named to its toolchain file, or found from Qt's CMake folder.
    set(kvt_kit ${QT${KVT_QT_MAJOR}_MINGW_KIT})
    if(NOT kvt_kit)
        get_filename_component(kvt_kit "${${KVT_QT}_DIR}/../../.." ABSOLUTE)
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/../wine/wine-run.sh
        ${kvt_kit} ${PROJECT_BINARY_DIR}/src)
    # POSIX rows (flock, geteuid), Linux programs run from inside, or the POSIX
    # stand-ins' own path forms; tests/windows-build covers the Win32 side of each.
    set(KVT_POSIX_ONLY_TESTS tst_app_icon tst_icon_files tst_pe_writer tst_pe_wine tst_pe_layout tst_lnk_wine
        tst_icon_road tst_cli tst_shortcut_cli tst_app_config tst_error_report tst_lnk_codec
        tst_shell_link_platform tst_desktop_sweep tst_shortcut_builder tst_exclusive_file
        tst_version_info tst_icon_group tst_manifest_strings tst_edit_wine tst_edit_cli
        tst_shown_icon tst_shortcut_request tst_settings_place)
endif()

if(KVT_HAVE_WINE AND WIN32)
    add_test(NAME wine_prefix_setup
        COMMAND ${CMAKE_COMMAND} -E env ${KVT_WINE_ENV} KVT_WINESERVER=${KVT_WINESERVER}
            bash ${CMAKE_CURRENT_LIST_DIR}/../wine/wine-session.sh start)
    set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
    add_test(NAME wine_prefix_cleanup
        COMMAND ${CMAKE_COMMAND} -E env ${KVT_WINE_ENV} KVT_WINESERVER=${KVT_WINESERVER}
            bash ${CMAKE_CURRENT_LIST_DIR}/../wine/wine-session.sh stop)
    set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine)
elseif(KVT_HAVE_WINE)
    add_test(NAME wine_prefix_setup
        COMMAND ${CMAKE_COMMAND} -E env ${KVT_WINE_ENV} KVT_WINESERVER=${KVT_WINESERVER}
            bash ${CMAKE_CURRENT_LIST_DIR}/../wine/setup-prefix.sh)
    set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
    add_test(NAME wine_prefix_cleanup
        COMMAND ${CMAKE_COMMAND} -E env ${KVT_WINE_ENV} ${KVT_WINESERVER} -k)
    set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine)
endif()

function(kvt_wine_test test)
    if(KVT_HAVE_WINE)
        set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${KVT_WINE_ENV})
        if(NOT WIN32)
            # One wineserver for the run: its programs start slowly, and now and then fail
            # to start, when several suites load it at once.
            set_tests_properties(${test} PROPERTIES RESOURCE_LOCK wine_session)
        endif()
    endif()
endfunction()
