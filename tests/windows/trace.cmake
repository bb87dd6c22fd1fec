# SPDX-License-Identifier: BSD-2-Clause
# Decode traces: on Linux the recorder zr_trace_record and the test that
# replays its traces on the Linux module; in a Windows build, the replays of
# traces recorded by a Linux build (ZR_NATIVE_BUILD_DIR) on the DLL, by the
# Microsoft-ABI host under the emulator.
if(NOT WIN32)
  add_library(zr_trace STATIC ${CMAKE_CURRENT_LIST_DIR}/trace_recorder.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/trace_replay.cpp)
  target_link_libraries(zr_trace PUBLIC zrdec_lib)
  target_include_directories(zr_trace PUBLIC ${CMAKE_SOURCE_DIR})

  add_executable(zr_trace_record ${CMAKE_CURRENT_LIST_DIR}/trace_record.cpp)
  target_link_libraries(zr_trace_record PRIVATE zr_trace)
  add_dependencies(zr_trace_record ZrZizareDAZ)

  add_executable(zr_trace_tests ${CMAKE_CURRENT_LIST_DIR}/trace_replay_test.cpp)
  target_link_libraries(zr_trace_tests PRIVATE zr_trace zr_test_support GTest::gtest_main)
  target_compile_definitions(zr_trace_tests PRIVATE
    ZR_MODULE_PATH="$<TARGET_FILE:ZrZizareDAZ>"
    ZR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(zr_trace_tests ZrZizareDAZ)
  zr_discover_tests(zr_trace_tests)
  return()
endif()
