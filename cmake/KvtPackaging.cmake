# SPDX-License-Identifier: MIT
# Debian packages, as Debian packages a library: the runtime package named after the
# soname, a -dev package (header, CMake package, pkg-config module, the .so link) and the
# tool in its own package; each with its copyright file and changelog.
#   cmake -S . -B build -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build --target deb
# writes them into build/deb/. They need the multiarch library folder, which GNUInstallDirs
# gives for the /usr prefix.
set(KVT_DEB_MAINTAINER "KVT_ModifyAppInfoBase maintainers <maintainers@users.noreply.c-seed-9ff713c0.example>"
    CACHE STRING "Maintainer field of the Debian packages: name <address>")
set(KVT_DEB_DIR ${PROJECT_BINARY_DIR}/deb)
# make-debs.sh [OUTDIR]: what the deb target runs, for the package test too.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/make-debs.sh CONTENT
"#!/bin/sh
exec bash '${PROJECT_SOURCE_DIR}/cmake/kvt-debs.sh' '${PROJECT_BINARY_DIR}' \"\${1:-${KVT_DEB_DIR}}\" \\
    '${KVT_QT_MAJOR}' '${KVT_PACKAGE}' '${PROJECT_VERSION}' '${PROJECT_VERSION_MAJOR}' \\
    '${CMAKE_INSTALL_PREFIX}' '${CMAKE_INSTALL_LIBDIR}' '${KVT_DEB_MAINTAINER}' '${PROJECT_SOURCE_DIR}'
")
set(kvt_deb_deps KVT_ModifyAppInfoBase)
if(TARGET kvt-appinfo)
    list(APPEND kvt_deb_deps kvt-appinfo)
endif()
add_custom_target(deb COMMAND sh ${PROJECT_BINARY_DIR}/make-debs.sh USES_TERMINAL
    COMMENT "Making the Debian packages in ${KVT_DEB_DIR}")
add_dependencies(deb ${kvt_deb_deps})
