// Overlap of the source and destination ranges of a copy, decided on the
// addresses as unsigned integers. The tests compare the distance between the
// two starts with the count instead of forming src + count or dest + count,
// so no sum can wrap, not even for ranges that end at the top of the address
// space.
#ifndef ZQ_SECMEM_COPY_RANGES_H
#define ZQ_SECMEM_COPY_RANGES_H

#include <stdint.h>

namespace zq::secmem {

inline uintptr_t address_of(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// |dest - src|: the lower range is disjoint from the other exactly when its
// count bytes fit into this distance.
inline uintptr_t start_distance(uintptr_t dest, uintptr_t src) { return dest > src ? dest - src : src - dest; }

// The count-byte ranges from dest and from src share no byte. Ranges that
// merely touch are disjoint; equal starts are not, even for a count of 0.
inline bool copy_ranges_disjoint(uintptr_t dest, uintptr_t src, uint32_t count) {
    return dest != src && start_distance(dest, src) >= count;
}

// The ranges share a byte and start at different addresses (equal starts are
// nothing to copy rather than an overlap).
inline bool copy_ranges_overlap(uintptr_t dest, uintptr_t src, uint32_t count) {
    return dest != src && !copy_ranges_disjoint(dest, src, count);
}

}  // namespace zq::secmem

#endif
