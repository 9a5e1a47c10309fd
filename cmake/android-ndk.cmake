# Toolchain file of the Android presets: the NDK's own toolchain file, from
# the NDK that ANDROID_NDK_HOME (or else ANDROID_NDK_ROOT) names. ABI, API
# level and STL come from the preset (ANDROID_ABI, ANDROID_PLATFORM,
# ANDROID_STL).
foreach(ndk_variable ANDROID_NDK_HOME ANDROID_NDK_ROOT)
  if(DEFINED ENV{${ndk_variable}} AND EXISTS "$ENV{${ndk_variable}}/build/cmake/android.toolchain.cmake")
    set(ZQ_ANDROID_NDK "$ENV{${ndk_variable}}")
    break()
  endif()
endforeach()
if(NOT ZQ_ANDROID_NDK)
  message(FATAL_ERROR
    "No Android NDK: set ANDROID_NDK_HOME (or ANDROID_NDK_ROOT) to the NDK's directory, "
    "the one that holds build/cmake/android.toolchain.cmake.")
endif()
include("${ZQ_ANDROID_NDK}/build/cmake/android.toolchain.cmake")
