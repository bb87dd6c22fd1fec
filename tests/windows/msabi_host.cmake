# SPDX-License-Identifier: BSD-2-Clause
# The Microsoft-ABI host of a Windows build (included by CMakeLists.txt when
# WIN32): msabi_host.exe, compiled as Microsoft's compiler compiles (clang
# for *-windows-msvc, freestanding, no C runtime) and linked with lld-link
# against an import library of kernel32 made from msabi_kernel32.def, so
# that nothing but the module's own exported contract stands between it and
# ZrZizareDAZ.dll. The project's compiler in this build is MinGW g++, so the
# host is built by custom commands calling clang and lld-link directly.
#
# Sets ZR_MSABI_HOST (this width's host) and, in a 32-bit build,
# ZR_MSABI_HOST_STDCALL (the same host compiled with __stdcall as the
# default calling convention); the target zr_msabi_hosts builds them, the
# detach helper DLL and the negative control ZrZizareDAZ-itanium.dll. The
# tests run the host under ${CMAKE_CROSSCOMPILING_EMULATOR} (wine).
option(ZR_MSABI_HOST_TESTS "Build the Microsoft-ABI host (needs clang, lld-link, llvm-dlltool)"
       ON)
if(NOT ZR_MSABI_HOST_TESTS)
  return()
endif()

find_program(ZR_MSABI_CLANG NAMES clang-14 clang REQUIRED)
find_program(ZR_MSABI_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(ZR_MSABI_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_zr_msabi_arch i686)
  set(_zr_msabi_machine i386)
  # The 32-bit import library names the decorated __stdcall symbols
  # (_Name@bytes) and imports the undecorated names (-k).
  set(_zr_msabi_kill_at -k)
else()
  set(_zr_msabi_arch x86_64)
  set(_zr_msabi_machine i386:x86-64)
  set(_zr_msabi_kill_at)
endif()
set(_zr_msabi_dir ${CMAKE_CURRENT_BINARY_DIR}/msabi)
set(_zr_msabi_src ${CMAKE_CURRENT_SOURCE_DIR})

# kernel32.lib: the 64-bit one from the same list without the decorations.
set(_zr_msabi_def ${_zr_msabi_src}/msabi_kernel32.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_zr_msabi_def})
if(_zr_msabi_arch STREQUAL x86_64)
  file(READ ${_zr_msabi_def} _zr_msabi_def_text)
  string(REGEX REPLACE "@[0-9]+" "" _zr_msabi_def_text "${_zr_msabi_def_text}")
  set(_zr_msabi_def ${_zr_msabi_dir}/kernel32.def)
  file(WRITE ${_zr_msabi_def} "${_zr_msabi_def_text}")
endif()
set(_zr_msabi_kernel32 ${_zr_msabi_dir}/kernel32.lib)
add_custom_command(
  OUTPUT ${_zr_msabi_kernel32}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_zr_msabi_dir}
  COMMAND ${ZR_MSABI_DLLTOOL} -m ${_zr_msabi_machine} -d ${_zr_msabi_def} -l
          ${_zr_msabi_kernel32} ${_zr_msabi_kill_at}
  DEPENDS ${_zr_msabi_def}
  COMMENT "Import library kernel32.lib for the Microsoft-ABI host"
  VERBATIM)

set(_zr_msabi_flags
    --target=${_zr_msabi_arch}-pc-windows-msvc -std=c++20 -O2 -ffreestanding -fno-exceptions
    -fno-rtti -fno-stack-protector -fno-omit-frame-pointer -Wall -Wextra
    -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/include)
if(ZR_WERROR)
  list(APPEND _zr_msabi_flags -Werror)
endif()

# The decode-trace replay (trace.cmake's part) is linked in when it is
# there; without it --replay reports a failure.
set(_zr_msabi_host_sources msabi_host.cpp msabi_runtime.cpp)
if(EXISTS ${_zr_msabi_src}/trace_replay.cpp)
  list(APPEND _zr_msabi_host_sources trace_replay.cpp)
else()
  list(APPEND _zr_msabi_flags -DZR_MSABI_NO_REPLAY=1)
endif()

# _zr_msabi_objects(OUT variant extra_flags sources...): one object per
# source for a variant of the flags, with the compiler's dependency file.
function(_zr_msabi_objects out variant extra_flags)
  set(objects)
  foreach(source ${ARGN})
    get_filename_component(name ${source} NAME_WE)
    set(object ${_zr_msabi_dir}/${variant}/${name}.obj)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_zr_msabi_dir}/${variant}
      COMMAND ${ZR_MSABI_CLANG} ${_zr_msabi_flags} ${extra_flags} -MD -MF ${object}.d -c
              ${_zr_msabi_src}/${source} -o ${object}
      DEPENDS ${_zr_msabi_src}/${source}
      DEPFILE ${object}.d
      COMMENT "Microsoft-ABI ${variant}: ${source}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# _zr_msabi_link(output kind entry objects...): kind console or dll.
function(_zr_msabi_link output kind entry)
  if(kind STREQUAL dll)
    set(kind_flags /dll)
  else()
    set(kind_flags /subsystem:console)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${ZR_MSABI_LLD_LINK} /nologo /nodefaultlib ${kind_flags} /entry:${entry}
            /out:${output} ${ARGN} ${_zr_msabi_kernel32}
    DEPENDS ${ARGN} ${_zr_msabi_kernel32}
    COMMENT "Linking ${output}"
    VERBATIM)
endfunction()

set(_zr_msabi_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(ZR_MSABI_HOST ${_zr_msabi_bin}/msabi_host.exe)
set(ZR_MSABI_DETACH_HELPER ${_zr_msabi_bin}/msabi_detach.dll)
_zr_msabi_objects(_zr_msabi_host_objects host "" ${_zr_msabi_host_sources})
_zr_msabi_link(${ZR_MSABI_HOST} console ZrMsabiHostStart ${_zr_msabi_host_objects})
_zr_msabi_objects(_zr_msabi_detach_objects detach "" msabi_detach.cpp msabi_runtime.cpp)
_zr_msabi_link(${ZR_MSABI_DETACH_HELPER} dll ZrMsabiDetachMain ${_zr_msabi_detach_objects})
set(_zr_msabi_outputs ${ZR_MSABI_HOST} ${ZR_MSABI_DETACH_HELPER})
if(_zr_msabi_arch STREQUAL i686)
  # -mrtd: __stdcall by default, as Microsoft's /Gz; only the header's
  # __cdecl on the export and the factory keeps those calls right.
  set(ZR_MSABI_HOST_STDCALL ${_zr_msabi_bin}/msabi_host_stdcall.exe)
  _zr_msabi_objects(_zr_msabi_stdcall_objects stdcall "-mrtd"
                    ${_zr_msabi_host_sources})
  _zr_msabi_link(${ZR_MSABI_HOST_STDCALL} console ZrMsabiHostStart ${_zr_msabi_stdcall_objects})
  list(APPEND _zr_msabi_outputs ${ZR_MSABI_HOST_STDCALL})
endif()

# The negative control: the module's sources built as the module is, but
# with the Itanium ABI's two destructor slots in its tables, which a
# Microsoft-compiled host must be seen to reject.
add_library(ZrZizareDAZ_itanium SHARED ${ZR_CORE_SOURCES})
target_include_directories(ZrZizareDAZ_itanium PRIVATE
                           $<TARGET_PROPERTY:zr_core,INCLUDE_DIRECTORIES>)
target_compile_definitions(ZrZizareDAZ_itanium PRIVATE
                           $<TARGET_PROPERTY:zr_core,COMPILE_DEFINITIONS>
                           ZR_ITANIUM_TABLE_LAYOUT=1)
target_compile_options(ZrZizareDAZ_itanium PRIVATE $<TARGET_PROPERTY:zr_core,COMPILE_OPTIONS>)
target_link_options(ZrZizareDAZ_itanium PRIVATE $<TARGET_PROPERTY:ZrZizareDAZ,LINK_OPTIONS>)
target_link_libraries(ZrZizareDAZ_itanium PRIVATE Threads::Threads)
set_target_properties(ZrZizareDAZ_itanium PROPERTIES PREFIX "" OUTPUT_NAME ZrZizareDAZ-itanium)

add_custom_target(zr_msabi_hosts ALL DEPENDS ${_zr_msabi_outputs})
add_dependencies(zr_msabi_hosts ZrZizareDAZ ZrZizareDAZ_itanium)

# The tests: wine from the build's emulator (a plain `wine` until one is
# set).
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(_zr_msabi_run ${CMAKE_CROSSCOMPILING_EMULATOR})
else()
  find_program(ZR_MSABI_WINE wine REQUIRED)
  set(_zr_msabi_run ${ZR_MSABI_WINE})
endif()
set(_zr_msabi_module $<TARGET_FILE:ZrZizareDAZ>)
set(_zr_msabi_helper --helper ${ZR_MSABI_DETACH_HELPER})
# _zr_msabi_test(name host arguments...): a hang (a join under the loader
# lock, say) is a failure too.
function(_zr_msabi_test name host)
  add_test(NAME MsabiHost.${name}
           COMMAND ${_zr_msabi_run} ${host} --module ${_zr_msabi_module} ${ARGN})
  set_tests_properties(MsabiHost.${name} PROPERTIES TIMEOUT 60 FAIL_REGULAR_EXPRESSION "FAIL")
endfunction()
_zr_msabi_test(Info ${ZR_MSABI_HOST} --check info)
_zr_msabi_test(Header ${ZR_MSABI_HOST} --check header)
_zr_msabi_test(Slots ${ZR_MSABI_HOST} --check slots)
if(_zr_msabi_arch STREQUAL i686)
  _zr_msabi_test(StackOffsets ${ZR_MSABI_HOST} --check stack-offsets)
endif()
_zr_msabi_test(Pool ${ZR_MSABI_HOST} --check pool)
_zr_msabi_test(Destroy ${ZR_MSABI_HOST} --check destroy)
_zr_msabi_test(Reload ${ZR_MSABI_HOST} --check reload)
_zr_msabi_test(DetachUnload ${ZR_MSABI_HOST} --check detach-unload ${_zr_msabi_helper})
if(ZR_MSABI_HOST_STDCALL)
  _zr_msabi_test(Stdcall ${ZR_MSABI_HOST_STDCALL}
                 --check info,header,slots,stack-offsets,pool,destroy,reload,detach-unload ${_zr_msabi_helper})
endif()

# The process's exit makes the last Release: the helper's DllMain reports it
# (the exit status is the host's, given before that happens).
add_test(NAME MsabiHost.DetachExit
         COMMAND ${_zr_msabi_run} ${ZR_MSABI_HOST} --module ${_zr_msabi_module} --check
                 detach-exit ${_zr_msabi_helper})
set_tests_properties(MsabiHost.DetachExit PROPERTIES
  TIMEOUT 60
  PASS_REGULAR_EXPRESSION "ok   detach: the last Release under the loader lock at process exit returned 0"
  FAIL_REGULAR_EXPRESSION "FAIL")

# The negative control passes only when the host's table probe sees the
# shifted table (a crash under wine is a non-zero status, so a failure).
add_test(NAME MsabiHost.ItaniumTableRejected
         COMMAND ${_zr_msabi_run} ${ZR_MSABI_HOST} --module $<TARGET_FILE:ZrZizareDAZ_itanium>
                 --expect-itanium-failure)
set_tests_properties(MsabiHost.ItaniumTableRejected PROPERTIES TIMEOUT 60)
