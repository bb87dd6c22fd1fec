# SPDX-License-Identifier: BSD-2-Clause
# cmake -DREADOBJ=llvm-readobj -DDLL=ZrZizareDAZ.dll -P check_dll.cmake
# Fails unless the DLL exports exactly one name, ZrKernelCodecDLLInfo
# (undecorated: no leading underscore, no @N of a stdcall name), and imports
# from KERNEL32.dll and msvcrt.dll only.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READOBJ} --coff-exports --coff-imports ${DLL}
                OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READOBJ} failed on ${DLL} (${status})")
endif()
# Each export and import is a block "Export {" / "Import {" whose first
# "Name:" line names the symbol or the DLL.
string(REGEX MATCHALL "Export {[^}]*" export_blocks "${dump}")
string(REGEX MATCHALL "Import {[^}]*" import_blocks "${dump}")
set(exports "")
foreach(block IN LISTS export_blocks)
  string(REGEX MATCH "Name: ([^\n]*)" _ "${block}")
  list(APPEND exports "${CMAKE_MATCH_1}")
endforeach()
set(imports "")
foreach(block IN LISTS import_blocks)
  string(REGEX MATCH "Name: ([^\n]*)" _ "${block}")
  list(APPEND imports "${CMAKE_MATCH_1}")
endforeach()
list(JOIN exports ", " export_text)
list(JOIN imports ", " import_text)
message(STATUS "exports: ${export_text}")
message(STATUS "imports: ${import_text}")

if(NOT exports STREQUAL "ZrKernelCodecDLLInfo")
  message(SEND_ERROR "expected the one export ZrKernelCodecDLLInfo, found: ${export_text}")
endif()
if(NOT imports)
  message(SEND_ERROR "no imports found (not a PE DLL, or a readobj output this script cannot read)")
endif()
foreach(name IN LISTS imports)
  string(TOLOWER "${name}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt)\\.dll$")
    message(SEND_ERROR "imports from ${name}, which is not a system DLL")
  endif()
endforeach()
