# Where an install puts things. The plug-in gets a directory of its own under
# the library directory; the programs in bin/ find it through
# ZQ_PLUGIN_RELATIVE_DIR, the path from the bin directory to that directory
# (../lib/zq_pcm_decode, or ../lib/x86_64-linux-gnu/zq_pcm_decode with a
# multiarch library directory), compiled in so that an installed or unpacked
# tree works wherever it is put.
include(GNUInstallDirs)
set(ZQ_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/zq_pcm_decode)
set(ZQ_HEADER_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/zq_pcm_decode)
set(ZQ_CMAKE_CONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zq_pcm_decode)
set(ZQ_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZQ_PLUGIN_RELATIVE_DIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/zq_pcm_decode)
