# What `cmake --install` puts where (directories from install_layout.cmake):
#   lib/zq_pcm_decode/libZQ.AUDIO.PCM.decode.so   the plug-in (a module: no SONAME)
#   include/zq_pcm_decode/*.h                     the public headers and zq_version.h
#   bin/zq_pcm_selftest, bin/zq_pcm_host          the self-test and the host program
#   lib/pkgconfig/zq_pcm_decode.pc                headers' flags, `plugin` variable
#   lib/cmake/zq_pcm_decode/                      find_package(zq_pcm_decode)
# Nothing installed holds a path of the build or of the install prefix:
# the package files find the prefix from their own location.
include(CMakePackageConfigHelpers)

install(TARGETS zq_plugin LIBRARY DESTINATION ${ZQ_PLUGIN_INSTALL_DIR})

file(GLOB ZQ_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${ZQ_PUBLIC_HEADERS} ${ZQ_GENERATED_INCLUDE_DIR}/zq_version.h
        DESTINATION ${ZQ_HEADER_INSTALL_DIR})

foreach(program zq_pcm_selftest zq_pcm_host)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# pkg-config: ${pcfiledir} is the .pc file's directory once installed.
file(RELATIVE_PATH ZQ_PC_PREFIX_FROM_PCFILEDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH ZQ_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR}/zq_pcm_decode)
file(RELATIVE_PATH ZQ_PC_PLUGINDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR}/zq_pcm_decode)
string(REGEX REPLACE "/$" "" ZQ_PC_PREFIX_FROM_PCFILEDIR "${ZQ_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zq_pcm_decode.pc.in ${PROJECT_BINARY_DIR}/zq_pcm_decode.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zq_pcm_decode.pc DESTINATION ${ZQ_PKGCONFIG_INSTALL_DIR})

# CMake package: PACKAGE_PREFIX_DIR is worked out from the installed file.
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zq_pcm_decodeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zq_pcm_decodeConfig.cmake
  INSTALL_DESTINATION ${ZQ_CMAKE_CONFIG_INSTALL_DIR}
  PATH_VARS ZQ_HEADER_INSTALL_DIR ZQ_PLUGIN_INSTALL_DIR)
# The version file also refuses a consumer of another pointer width.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zq_pcm_decodeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zq_pcm_decodeConfig.cmake
              ${PROJECT_BINARY_DIR}/zq_pcm_decodeConfigVersion.cmake
        DESTINATION ${ZQ_CMAKE_CONFIG_INSTALL_DIR})
