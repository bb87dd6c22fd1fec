# SPDX-License-Identifier: BSD-2-Clause
# 64-bit Windows with MinGW-w64 g++ (the -posix compilers: their libstdc++
# has std::thread, which the platform tests use; the module itself makes its
# threads with the Win32 layer). The tests run under wine (tools/wine-run)
# with a wine prefix in the build folder. The x64 calling convention keeps
# the stack 16-byte aligned at calls, so no realignment is needed here.
#   cmake -S . -B build/windows-x86_64 \
#         --toolchain cmake/toolchain-x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZR_MINGW_TRIPLE x86_64-w64-mingw32)
set(ZR_MINGW_FLAGS "")
set(ZR_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/ZrMingwToolchain.cmake)
