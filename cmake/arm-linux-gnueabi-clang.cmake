# 32-bit ARM as in arm-linux-gnueabi.cmake, compiled by clang, the compiler of
# Android's NDK, against the same cross sysroot, binutils and qemu.
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabi.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET arm-linux-gnueabi)
set(CMAKE_CXX_COMPILER_TARGET arm-linux-gnueabi)
