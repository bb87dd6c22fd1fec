# SPDX-License-Identifier: BSD-2-Clause
# 32-bit Windows with MinGW-w64 g++ (the -posix compilers: their libstdc++
# has std::thread, which the platform tests use; the module itself makes its
# threads with the Win32 layer). The tests run under wine (tools/wine-run)
# with a wine prefix in the build folder.
#   cmake -S . -B build/windows-i686 \
#         --toolchain cmake/toolchain-i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZR_MINGW_TRIPLE i686-w64-mingw32)
# -msse2: without it 32-bit x86 has no __SSE2__ and the module is built with
# its scalar kernels only (slice/dsp.cpp stops such a build unless
# ZR_FORCE_SCALAR asks for it).
# -mincoming-stack-boundary=2: a 32-bit Windows caller keeps the stack only
# 4-byte aligned (Microsoft's compiler aligns to 4 there, and CreateThread
# starts a thread's entry on such a stack), while GCC's default assumes 16
# at every function entry and spills SSE registers with aligned stores.
# Assuming 4, GCC realigns the stack in the functions that need more, so an
# entry point called from a Microsoft-compiled host or a worker thread's
# first function cannot fault on a misaligned spill.
set(ZR_MINGW_FLAGS "-msse2 -mincoming-stack-boundary=2")
set(ZR_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/ZrMingwToolchain.cmake)
