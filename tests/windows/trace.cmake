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
    ZR_TRACE_RECORD="$<TARGET_FILE:zr_trace_record>"
    ZR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(zr_trace_tests ZrZizareDAZ zr_trace_record)
  zr_discover_tests(zr_trace_tests)
  return()
endif()

# Windows: every stream of ZR_STREAMS_DIR and the fixtures is recorded by
# the Linux build's zr_trace_record (run natively, as the fixture every
# replay needs), then replayed on the DLL by the Microsoft-ABI host under
# the emulator. The streams are listed when CMake runs; CONFIGURE_DEPENDS
# lists them again at each build, so a stream added or removed changes the
# tests. Without the reference folder only the fixtures are replayed.
if(NOT DEFINED ZR_NATIVE_BUILD_DIR)
  set(ZR_NATIVE_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/release)
endif()
if(NOT ZR_MSABI_HOST)
  message(STATUS "traces: no Microsoft-ABI host (ZR_MSABI_HOST), no replays")
  return()
endif()
file(GLOB ZR_TRACE_STREAMS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/streams/*.m1v
     ${CMAKE_SOURCE_DIR}/tests/streams/*.m2v)
if(IS_DIRECTORY ${ZR_STREAMS_DIR})
  file(GLOB ZR_TRACE_REFERENCE_STREAMS CONFIGURE_DEPENDS ${ZR_STREAMS_DIR}/*.m1v
       ${ZR_STREAMS_DIR}/*.m2v)
  list(APPEND ZR_TRACE_STREAMS ${ZR_TRACE_REFERENCE_STREAMS})
else()
  message(STATUS "traces: no folder ${ZR_STREAMS_DIR}, the reference streams' replays are left out")
endif()
set(ZR_TRACE_DIR ${CMAKE_CURRENT_BINARY_DIR}/traces)
file(MAKE_DIRECTORY ${ZR_TRACE_DIR})
add_test(NAME WindowsTrace.Record
         COMMAND ${ZR_NATIVE_BUILD_DIR}/bin/zr_trace_record -d ${ZR_TRACE_DIR} ${ZR_TRACE_STREAMS})
set_tests_properties(WindowsTrace.Record PROPERTIES FIXTURES_SETUP zr_traces)

# The host compiled with each calling-convention default there is.
set(ZR_TRACE_HOSTS Replay ${ZR_MSABI_HOST})
if(ZR_MSABI_HOST_STDCALL)
  list(APPEND ZR_TRACE_HOSTS ReplayStdcall ${ZR_MSABI_HOST_STDCALL})
endif()
foreach(stream IN LISTS ZR_TRACE_STREAMS)
  get_filename_component(name ${stream} NAME)
  set(hosts ${ZR_TRACE_HOSTS})
  while(hosts)
    list(POP_FRONT hosts kind host)
    add_test(NAME WindowsTrace.${kind}.${name}
             COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${host} --module
                     $<TARGET_FILE:ZrZizareDAZ> --replay ${ZR_TRACE_DIR}/${name}.trace)
    set_tests_properties(WindowsTrace.${kind}.${name} PROPERTIES FIXTURES_REQUIRED zr_traces)
  endwhile()
endforeach()
