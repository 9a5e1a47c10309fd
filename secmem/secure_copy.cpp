// Bounds-checked copies: zq_memcpy_s and its two small-block variants.
#include "zq_secure_memory.h"

#include <cstdint>
#include <cstring>

#include "secmem/copy_ranges.h"
#include "secmem/secure_copy_error.h"
#include "secmem/small_block_ops.h"

namespace {

using zq::secmem::address_of;

// Copies of up to this many bytes take the straight-line path in the variants.
constexpr uint32_t kSmallCopyMax = 64;
static_assert(kSmallCopyMax <= zq::secmem::kMaxCopyChain, "byte chain too short");

struct block_copy {
    uint8_t *dest;
    const uint8_t *src;
    template <uint32_t N>
    ZQ_SECMEM_ALWAYS_INLINE void run() const { zq::secmem::move_block<N>(dest, src); }
};

// Success test, in the order the refusal rules do not follow: count, size
// range (not for the Tc variant), src, dest, count against the size, overlap.
// dest == src fails here and SecMemcpyError turns it into MEM_OK.
template <bool kTestDestSize>
bool copy_accepted(const void *dest, uint32_t dest_size, const void *src, uint32_t count) {
    return count != 0 && (!kTestDestSize || dest_size <= ZQ_MEM_MAX_DEST_SIZE) && src != nullptr &&
           dest != nullptr && count <= dest_size &&
           zq::secmem::copy_ranges_disjoint(address_of(dest), address_of(src), count);
}

// Copy of 1 to 64 bytes between disjoint ranges, after the success test.
ZQ_SECMEM_ALWAYS_INLINE void copy_small(void *dest, const void *src, uint32_t count) {
    auto *d = static_cast<uint8_t *>(dest);
    const auto *s = static_cast<const uint8_t *>(src);
    if (zq::secmem::is_wide_aligned(d) && zq::secmem::is_wide_aligned(s)) {
        zq::secmem::dispatch_block_size<kSmallCopyMax>(count, block_copy{d, s});
    } else {
        zq::secmem::copy_byte_chain(d, s, count);
    }
}

template <bool kTestDestSize>
zq_mem_result copy_variant(void *dest, uint32_t dest_size, const void *src, uint32_t count) {
    if (!copy_accepted<kTestDestSize>(dest, dest_size, src, count)) {
        return SecMemcpyError(dest, dest_size, src, count);
    }
    if (count <= kSmallCopyMax) {
        copy_small(dest, src, count);
    } else {
        std::memcpy(dest, src, count);
    }
    return MEM_OK;
}

}  // namespace

zq_mem_result zq_memcpy_s(void *dest, uint32_t dest_size, const void *src, uint32_t count) {
    if (!copy_accepted<true>(dest, dest_size, src, count)) {
        return SecMemcpyError(dest, dest_size, src, count);
    }
    std::memcpy(dest, src, count);
    return MEM_OK;
}

zq_mem_result zq_memcpy_sOptAsm(void *dest, uint32_t dest_size, const void *src, uint32_t count) {
    return copy_variant<true>(dest, dest_size, src, count);
}

zq_mem_result zq_memcpy_sOptTc(void *dest, uint32_t dest_size, const void *src, uint32_t count) {
    return copy_variant<false>(dest, dest_size, src, count);
}
