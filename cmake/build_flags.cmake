# Warnings are fatal everywhere; the library also gets the flags that keep
# the C++ runtime out of the plug-in.
set(ZQ_WARNINGS -Wall -Wextra -Wshadow -Wcast-align -Wvla -Werror)
set(ZQ_LIBRARY_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics
                     -fno-asynchronous-unwind-tables -fno-unwind-tables)

if(ZQ_SANITIZE)
  set(ZQ_SANITIZER_FLAGS -fsanitize=address,undefined -fsanitize=alignment
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${ZQ_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()
