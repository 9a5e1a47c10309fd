# A Debian package of what `cmake --install` installs, under /usr:
#   cmake --build BUILD && (cd BUILD && cpack -G DEB)
# Its dependencies come from dpkg-shlibdeps on a native build (libc6, and
# libsndfile1 and the C++ runtime for zq_pcm_host); a cross build names libc6
# and the target's Debian architecture itself.
set(CPACK_PACKAGE_NAME zq-pcm-decode)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "PCM audio decoder plug-in libZQ.AUDIO.PCM.decode.so with headers, self-test and host program")
set(CPACK_PACKAGE_DESCRIPTION
    "The decoder plug-in a host audio framework loads with dlopen, its public headers, pkg-config and CMake \
package files, the on-target self-test zq_pcm_selftest and, when built, the host program zq_pcm_host.")
set(ZQ_PACKAGE_MAINTAINER "zq_pcm_decode developers <zq-pcm-decode@localhost>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${ZQ_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZQ_PACKAGE_MAINTAINER})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_STRIP_FILES OFF)

if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  if(ZQ_BUILD_TOOLS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsndfile1, libstdc++6")
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armel)  # gnueabi, softfp
  endif()
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
