// The system library's memset, called so that the optimiser cannot drop it.
// A fill of a buffer that is never read again (a handle being released, a
// record being cleared for a host) is a dead store to the compiler; reading
// the function pointer through a volatile local at every call makes the call
// opaque, while keeping no state of our own.
#ifndef ZQ_SECMEM_LIBRARY_FILL_H
#define ZQ_SECMEM_LIBRARY_FILL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq::secmem {

using memset_fn = void *(*)(void *, int, size_t);

// Writes `value` into the `count` bytes from `dest` on.
inline void library_fill(void *dest, uint8_t value, size_t count) {
    const memset_fn volatile fill = &std::memset;
    fill(dest, value, count);
}

}  // namespace zq::secmem

#endif
