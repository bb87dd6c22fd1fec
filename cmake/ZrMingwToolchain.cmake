# SPDX-License-Identifier: BSD-2-Clause
# What the two MinGW-w64 toolchain files share; they set ZR_MINGW_TRIPLE,
# ZR_MINGW_FLAGS (compile flags of every target) and ZR_WINE_ARCH (the wine
# prefix's kind) first.
set(CMAKE_C_COMPILER ${ZR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_C_FLAGS_INIT "${ZR_MINGW_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZR_MINGW_FLAGS}")

# Libraries and headers from the cross environment only; programs (cmake,
# the Linux tools the tests run) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs under wine, with this build folder's prefix
# (made by the first run; see tools/wine-run).
get_filename_component(ZR_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${ZR_WINE_RUN} --prefix ${CMAKE_BINARY_DIR}/wineprefix --arch ${ZR_WINE_ARCH})
