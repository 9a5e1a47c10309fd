# 64-bit ARM as in aarch64-linux-gnu.cmake, compiled by clang, the compiler of
# Android's NDK, against the same cross sysroot, binutils and qemu.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
