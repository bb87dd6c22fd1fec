# SPDX-License-Identifier: BSD-2-Clause
# Installation for host developers: the module, zrdec, the contract header, a
# CMake package (find_package(ZrZizareDAZ)) and a pkg-config file
# (zrzizare.pc). zrdec finds the installed module in the library folder.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZR_MODULE_FILE_NAME "libZrZizareDAZ.so")
install(TARGETS ZrZizareDAZ LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS zrdec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/zrzizare/kernel_codec.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zrzizare)
# libzrzizare-host and its header: frame N of a file, for hosts that link
# it (it loads the module beside it at run time).
set(ZR_HOST_LIBRARY_FILE_NAME "libzrzizare-host.so")
install(TARGETS zrzizare-host LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/zrzizare/zr_host.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zrzizare)

set(ZR_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZrZizareDAZ)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ZrZizareDAZConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ZrZizareDAZConfig.cmake
  INSTALL_DESTINATION ${ZR_CMAKE_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZrZizareDAZConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZrZizareDAZConfig.cmake
              ${CMAKE_BINARY_DIR}/ZrZizareDAZConfigVersion.cmake
        DESTINATION ${ZR_CMAKE_PACKAGE_DIR})

file(RELATIVE_PATH ZR_PREFIX_FROM_PC /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZR_PREFIX_FROM_PC "${ZR_PREFIX_FROM_PC}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/zrzizare.pc.in ${CMAKE_BINARY_DIR}/zrzizare.pc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zrzizare-host.pc.in ${CMAKE_BINARY_DIR}/zrzizare-host.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zrzizare.pc ${CMAKE_BINARY_DIR}/zrzizare-host.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
