// Overlap of the source and destination ranges of a copy, decided on the
// addresses as unsigned integers. The tests compare distances instead of
// forming src + count or dest + count, so no sum can wrap, not even for
// ranges that end at the top of the address space.
#ifndef ZQ_SECMEM_COPY_RANGES_H
#define ZQ_SECMEM_COPY_RANGES_H

#include <cstdint>

namespace zq::secmem {

inline uintptr_t address_of(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// The count-byte ranges from dest and from src share no byte. Ranges that
// merely touch are disjoint; equal starts are not, even for a count of 0.
inline bool copy_ranges_disjoint(uintptr_t dest, uintptr_t src, uint32_t count) {
    if (src < dest) {
        return dest - src >= count;
    }
    return dest < src && src - dest >= count;
}

// The ranges share a byte and start at different addresses (equal starts are
// nothing to copy rather than an overlap).
inline bool copy_ranges_overlap(uintptr_t dest, uintptr_t src, uint32_t count) {
    return dest != src && !copy_ranges_disjoint(dest, src, count);
}

}  // namespace zq::secmem

#endif
