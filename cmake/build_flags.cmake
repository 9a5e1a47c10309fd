# Warnings are fatal everywhere; the library also gets the flags that keep
# the C++ runtime out of the plug-in. -nostdinc++ keeps the C++ library's
# headers out too, in every build: Android's ANDROID_STL=none compiles it that
# way, so a C++ header that slipped in fails here first.
set(ZQ_WARNINGS -Wall -Wextra -Wshadow -Wcast-align -Wvla -Werror)
set(ZQ_LIBRARY_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics
                     -fno-asynchronous-unwind-tables -fno-unwind-tables
                     $<$<COMPILE_LANGUAGE:CXX>:-nostdinc++>)

if(ZQ_SANITIZE)
  set(ZQ_SANITIZER_FLAGS -fsanitize=address,undefined -fsanitize=alignment
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${ZQ_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# x86-64 builds target x86-64-v2 (SSSE3, SSE4.1/4.2, POPCNT): what Android's
# x86_64 ABI guarantees, and what makes byte shuffles one instruction. The
# plain SSE2 baseline stays available and tested for older desktop CPUs.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(ZQ_X86_BASELINE "v2" CACHE STRING "x86-64 instruction-set baseline: v2 or sse2")
  set_property(CACHE ZQ_X86_BASELINE PROPERTY STRINGS v2 sse2)
  if(ZQ_X86_BASELINE STREQUAL "v2")
    add_compile_options(-march=x86-64-v2)
  elseif(ZQ_X86_BASELINE STREQUAL "sse2")
    add_compile_options(-march=x86-64)
  else()
    message(FATAL_ERROR "ZQ_X86_BASELINE must be v2 or sse2, not '${ZQ_X86_BASELINE}'")
  endif()
endif()
