// The calls of the system library's memset and memcpy behind the
// bounds-checked functions.
#ifndef ZQ_SECMEM_LIBRARY_CALLS_H
#define ZQ_SECMEM_LIBRARY_CALLS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace zq::secmem {

// Writes the low byte of `value` into the `count` bytes from `dest` on, in a
// way the optimiser cannot drop: a fill of a buffer that is never read again
// (a handle being released, a record cleared for a host) is a dead store to
// the compiler. Two forms, each the cheaper where it is used (measured
// beside glibc's memset of the same bytes):
//   32-bit ARM: a direct call, then an empty asm statement that takes the
//     filled address and may read any memory, so the fill must have happened
//     by then. It costs no instruction; the call through a pointer costs two
//     more loads.
//   elsewhere: memset through a pointer that an empty asm statement makes
//     opaque, so the compiler cannot know the callee is memset. On x86-64
//     this indirect call through the GOT is faster than the PLT stub.
#if defined(__arm__)
inline void library_fill(void *dest, int value, size_t count) {
    void *const filled = memset(dest, value, count);
    __asm__ volatile("" : : "r"(filled) : "memory");
}
#else
using memset_fn = void *(*)(void *, int, size_t);

inline void library_fill(void *dest, int value, size_t count) {
    memset_fn fill = &memset;
    __asm__("" : "+r"(fill));
    fill(dest, value, count);
}
#endif

// Copies `count` bytes from src to dest with the library's memcpy. A copy
// into memory that the caller owns is never a dead store, so only the call
// itself differs by target, as above.
#if defined(__arm__)
inline void library_copy(void *dest, const void *src, size_t count) { memcpy(dest, src, count); }
#else
using memcpy_fn = void *(*)(void *, const void *, size_t);

inline void library_copy(void *dest, const void *src, size_t count) {
    memcpy_fn copy = &memcpy;
    __asm__("" : "+r"(copy));
    copy(dest, src, count);
}
#endif

}  // namespace zq::secmem

#endif
