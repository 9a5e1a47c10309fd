// Bounds-checked fills: zq_memset_s and its two small-block variants.
#include "zq_secure_memory.h"

#include <stdint.h>

#include "secmem/library_calls.h"
#include "secmem/small_block_ops.h"

namespace {

using zq::secmem::dispatch_block_size;
using zq::secmem::fill_byte_chain;
using zq::secmem::is_wide_aligned;
using zq::secmem::library_fill;
using zq::secmem::set_block;

// Fills of up to this many bytes take the straight-line path in the variants.
constexpr uint32_t kSmallFillMax = 32;
static_assert(kSmallFillMax <= zq::secmem::kMaxFillChain, "byte chain too short");

// An aligned fill with one of the two values that have wide paths.
template <uint8_t V>
struct value_fill {
    uint8_t *dest;
    template <uint32_t N>
    ZQ_SECMEM_ALWAYS_INLINE void run() const { set_block<N, V>(dest); }
};

// The error step shared by the three fills, once their success test failed.
// The range of dest_size comes before the null test, so a null dest with a
// bad size reports ERANGE.
ZQ_SECMEM_OUT_OF_LINE zq_mem_result fill_refused(void *dest, uint32_t dest_size, int32_t c) {
    if (dest_size == 0 || dest_size > ZQ_MEM_MAX_DEST_SIZE) {
        return ERANGE;
    }
    if (dest == nullptr) {
        return EINVAL;
    }
    // Only count > dest_size is left: fill what the destination declares.
    library_fill(dest, c, dest_size);
    return ERR_RANGE_CLEARED;
}

// Takes the public functions' arguments, so that out of line it is reached by
// a bare jump.
ZQ_SECMEM_LIBRARY_CALL zq_mem_result fill_by_library(void *dest, uint32_t, int32_t c, uint32_t count) {
    library_fill(dest, c, count);
    return MEM_OK;
}

// Fill of 4 to 32 bytes after the success test, by straight-line stores.
// Only the exact values 0 and 255 have wide paths; 0x1FF or -1 write 0xFF
// bytes through the byte chain.
ZQ_SECMEM_ALWAYS_INLINE zq_mem_result fill_small(void *dest, int32_t c, uint32_t count) {
    auto *d = static_cast<uint8_t *>(dest);
    if (is_wide_aligned(d) && c == 0) {
        dispatch_block_size<kSmallFillMax>(count, value_fill<0x00>{d});
    } else if (is_wide_aligned(d) && c == 0xFF) {
        dispatch_block_size<kSmallFillMax>(count, value_fill<0xFF>{d});
    } else {
        fill_byte_chain(d, static_cast<uint8_t>(c), count);
    }
    return MEM_OK;
}

// The success test of the three fills; a call it refuses returns the error
// step's result. The null destination is answered here, apart from the other
// refusals, which keeps the compiler from folding the tests into flags it then
// has to combine: each test stays a compare and a branch.
template <bool kTestDestSize>
ZQ_SECMEM_ALWAYS_INLINE bool fill_refused_early(void *dest, uint32_t dest_size, int32_t c, uint32_t count,
                                                zq_mem_result &result) {
    if (dest == nullptr) {
        result = dest_size == 0 || dest_size > ZQ_MEM_MAX_DEST_SIZE ? ERANGE : EINVAL;
        return true;
    }
    if (count > dest_size || (kTestDestSize && dest_size > ZQ_MEM_MAX_DEST_SIZE)) {
        result = fill_refused(dest, dest_size, c);
        return true;
    }
    return false;
}

// 1 to 3 bytes, whatever the alignment and the value: the first, the middle
// and the last byte, in ascending order (for 1 and 2 bytes some are the same
// byte, stored again). Three fixed stores cost less than the alignment and
// value tests and a dispatch.
ZQ_SECMEM_ALWAYS_INLINE void fill_tiny(uint8_t *d, uint8_t value, uint32_t count) {
    const uint32_t last = count - 1u;
    d[0] = value;
    d[last >> 1] = value;
    d[last] = value;
}

// The 1- to 3-byte fills come first, before the test for a library fill (on
// 32-bit ARM: 20 -> 19 instructions per call, the 64-byte fill 71 -> 75).
// The library is called inline here, not through fill_by_library: GCC gives
// the variants a stack frame for the refusal's jump anyway, and the extra
// jump and frame cost the 64-byte fill (75 -> 73).
template <bool kTestDestSize>
zq_mem_result fill_variant(void *dest, uint32_t dest_size, int32_t c, uint32_t count) {
    zq_mem_result refused;
    if (fill_refused_early<kTestDestSize>(dest, dest_size, c, count, refused)) return refused;
    if (count - 1u < 3u) {
        fill_tiny(static_cast<uint8_t *>(dest), static_cast<uint8_t>(c), count);
        return MEM_OK;
    }
    if (count > kSmallFillMax) {
        library_fill(dest, c, count);
        return MEM_OK;
    }
    return fill_small(dest, c, count);
}

}  // namespace

zq_mem_result zq_memset_s(void *dest, uint32_t dest_size, int32_t c, uint32_t count) {
    zq_mem_result refused;
    if (fill_refused_early<true>(dest, dest_size, c, count, refused)) return refused;
    return fill_by_library(dest, dest_size, c, count);
}

zq_mem_result zq_memset_sOptAsm(void *dest, uint32_t dest_size, int32_t c, uint32_t count) {
    return fill_variant<true>(dest, dest_size, c, count);
}

zq_mem_result zq_memset_sOptTc(void *dest, uint32_t dest_size, int32_t c, uint32_t count) {
    return fill_variant<false>(dest, dest_size, c, count);
}
