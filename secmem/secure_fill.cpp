// Bounds-checked fills: zq_memset_s and its two small-block variants.
#include "zq_secure_memory.h"

#include <cstdint>

#include "secmem/library_fill.h"
#include "secmem/small_block_ops.h"

namespace {

using zq::secmem::dispatch_block_size;
using zq::secmem::fill_byte_chain;
using zq::secmem::is_wide_aligned;
using zq::secmem::library_fill;
using zq::secmem::move_block;
using zq::secmem::zero_block;

// Fills of up to this many bytes take the straight-line path in the variants.
constexpr uint32_t kSmallFillMax = 32;
static_assert(kSmallFillMax <= zq::secmem::kMaxFillChain, "byte chain too short");

// Source of the value 255 for aligned small fills: copying it uses the same
// wide moves as the zero fill, where a byte value would need a splat first.
alignas(16) constexpr uint8_t kFilledBlock[kSmallFillMax] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct zero_fill {
    uint8_t *dest;
    template <uint32_t N>
    ZQ_SECMEM_ALWAYS_INLINE void run() const { zero_block<N>(dest); }
};

struct ones_fill {
    uint8_t *dest;
    template <uint32_t N>
    ZQ_SECMEM_ALWAYS_INLINE void run() const {
        static_assert(N <= sizeof kFilledBlock, "fill larger than the 0xFF block");
        move_block<N>(dest, kFilledBlock);
    }
};

// The error step shared by the three fills, once their success test failed.
// The range of dest_size comes before the null test, so a null dest with a
// bad size reports ERANGE.
zq_mem_result fill_refused(void *dest, uint32_t dest_size, int32_t c) {
    if (dest_size == 0 || dest_size > ZQ_MEM_MAX_DEST_SIZE) {
        return ERANGE;
    }
    if (dest == nullptr) {
        return EINVAL;
    }
    // Only count > dest_size is left: fill what the destination declares.
    library_fill(dest, static_cast<uint8_t>(c), dest_size);
    return ERR_RANGE_CLEARED;
}

// Fill of 0 to 32 bytes, after the success test. Only the exact values 0 and
// 255 have wide paths; 0x1FF or -1 write 0xFF bytes through the byte chain.
ZQ_SECMEM_ALWAYS_INLINE void fill_small(void *dest, int32_t c, uint32_t count) {
    auto *d = static_cast<uint8_t *>(dest);
    if (is_wide_aligned(d) && c == 0) {
        dispatch_block_size<kSmallFillMax>(count, zero_fill{d});
    } else if (is_wide_aligned(d) && c == 0xFF) {
        dispatch_block_size<kSmallFillMax>(count, ones_fill{d});
    } else {
        fill_byte_chain(d, static_cast<uint8_t>(c), count);
    }
}

template <bool kTestDestSize>
bool fill_accepted(const void *dest, uint32_t dest_size, uint32_t count) {
    return dest != nullptr && (!kTestDestSize || dest_size <= ZQ_MEM_MAX_DEST_SIZE) &&
           count <= dest_size;
}

template <bool kTestDestSize>
zq_mem_result fill_variant(void *dest, uint32_t dest_size, int32_t c, uint32_t count) {
    if (!fill_accepted<kTestDestSize>(dest, dest_size, count)) {
        return fill_refused(dest, dest_size, c);
    }
    if (count <= kSmallFillMax) {
        fill_small(dest, c, count);
    } else {
        library_fill(dest, static_cast<uint8_t>(c), count);
    }
    return MEM_OK;
}

}  // namespace

zq_mem_result zq_memset_s(void *dest, uint32_t dest_size, int32_t c, uint32_t count) {
    if (!fill_accepted<true>(dest, dest_size, count)) {
        return fill_refused(dest, dest_size, c);
    }
    library_fill(dest, static_cast<uint8_t>(c), count);
    return MEM_OK;
}

zq_mem_result zq_memset_sOptAsm(void *dest, uint32_t dest_size, int32_t c, uint32_t count) {
    return fill_variant<true>(dest, dest_size, c, count);
}

zq_mem_result zq_memset_sOptTc(void *dest, uint32_t dest_size, int32_t c, uint32_t count) {
    return fill_variant<false>(dest, dest_size, c, count);
}
