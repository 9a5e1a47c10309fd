// Bounds-checked copies: zq_memcpy_s and its two small-block variants.
#include "zq_secure_memory.h"

#include <stdint.h>
#include <string.h>

#include "secmem/copy_ranges.h"
#include "secmem/library_calls.h"
#include "secmem/secure_copy_error.h"
#include "secmem/small_block_ops.h"

namespace {

using zq::secmem::address_of;

// Copies of up to this many bytes take the straight-line path in the variants.
constexpr uint32_t kSmallCopyMax = 64;
static_assert(kSmallCopyMax <= zq::secmem::kMaxCopyChain, "byte chain too short");

#if !defined(__aarch64__)
struct block_copy {
    uint8_t *dest;
    const uint8_t *src;
    template <uint32_t N>
    ZQ_SECMEM_ALWAYS_INLINE void run() const { zq::secmem::move_block<N>(dest, src); }
};
#endif

// Success test. Its parts are independent, so their order does not matter
// here; only the refusal path ranks them. For a count of at least 1, the
// ranges are disjoint exactly when the count fits into the distance between
// the two starts, so equal starts fail too (SecMemcpyError turns them into
// MEM_OK). Written so that it needs one scratch register: with all four
// arguments still live for the refusal path, a second one would cost a
// stack frame on every call. The ARM targets take the hand-chained forms
// below instead.
template <bool kTestDestSize>
ZQ_SECMEM_ALWAYS_INLINE bool copy_accepted(const void *dest, uint32_t dest_size, const void *src, uint32_t count) {
    if (zq::secmem::start_distance(address_of(dest), address_of(src)) < count) return false;
    // count - 1 wraps for a count of 0: one test for 1 <= count <= dest_size.
    if (count - 1u >= dest_size) return false;
    if (kTestDestSize && dest_size > ZQ_MEM_MAX_DEST_SIZE) return false;
    return dest != nullptr && src != nullptr;
}

#if defined(__aarch64__)
// The same test as one chain of conditional compares that ends in a single
// branch. GCC's own form is a compare and a branch per test with register
// moves around them (memcpy_sOptTc: 13 instructions of tests, here 8;
// memcpy_sOptAsm 9). last is count - 1; x16 (a scratch register of the
// procedure call standard) takes |dest - src|.
#define ZQ_COPY_TEST_HEAD                                                                                 \
    "subs x16, %[d], %[s]\n\t"                                                                            \
    "cneg x16, x16, lo\n\t"                                                                              \
    "cmp x16, %w[n], uxtw\n\t"                                                                           \
    "ccmp %w[last], %w[size], #2, hs\n\t"
#define ZQ_COPY_TEST_TAIL                                                                                 \
    "ccmp %[s], #0, #4, ne\n\t"                                                                           \
    "b.eq %l[refused]"
template <bool kTestDestSize>
ZQ_SECMEM_ALWAYS_INLINE bool copy_accepted_chain(const void *dest, uint32_t dest_size, const void *src,
                                                 uint32_t count, uint32_t last) {
    // |dest - src| >= count, then count - 1 < dest_size, then (with the size
    // test) dest_size <= 0x7FFFFFFF as a signed test, then both pointers
    // non-null; a failed test sets the flags that fail the ones after it.
    if constexpr (kTestDestSize) {
        __asm__ volatile goto(ZQ_COPY_TEST_HEAD "ccmp %w[size], #0, #8, lo\n\t"
                                       "ccmp %[d], #0, #4, ge\n\t" ZQ_COPY_TEST_TAIL
                     :
                     : [d] "r"(dest), [s] "r"(src), [n] "r"(count), [size] "r"(dest_size), [last] "r"(last)
                     : "x16", "cc"
                     : refused);
    } else {
        __asm__ volatile goto(ZQ_COPY_TEST_HEAD "ccmp %[d], #0, #4, lo\n\t" ZQ_COPY_TEST_TAIL
                     :
                     : [d] "r"(dest), [s] "r"(src), [n] "r"(count), [size] "r"(dest_size), [last] "r"(last)
                     : "x16", "cc"
                     : refused);
    }
    return true;
refused:
    return false;
}
#undef ZQ_COPY_TEST_HEAD
#undef ZQ_COPY_TEST_TAIL
#endif

#if defined(__arm__)
// 32-bit ARM: the same test as one chain of conditional instructions ending
// in a single branch: 9 instructions, where GCC's own form takes 12 (14 with
// the size test). One scratch register holds |dest - src|, then count - 1
// once the distance has passed. From the
// second test on, each compare runs only if the ones before passed and
// leaves "higher" (C set, Z clear) exactly when its own test passes too. The
// size test rides on the null test of dest: dest is compared with the sign
// of dest_size spread over the word, 0 for a size up to 0x7FFFFFFF, so it
// passes exactly when dest is non-null and the size in range. The IT
// instructions make the chain valid Thumb-2 code as well; in ARM code they
// assemble to nothing.
#define ZQ_COPY_TEST(DEST_TEST)                                                                           \
    __asm__ volatile goto("subs %[t], %[d], %[s]\n\t"                                                                \
                 "it cc\n\t"                                                                               \
                 "rsbcc %[t], %[t], #0\n\t"                                                                  \
                 "cmp %[t], %[n]\n\t"                                                                       \
                 "itt hs\n\t"                                                                              \
                 "subhs %[t], %[n], #1\n\t"                                                                 \
                 "cmphs %[size], %[t]\n\t"                                                                  \
                 "itt hi\n\t" DEST_TEST "cmphi %[s], #0\n\t"                                               \
                 "bls %l[refused]"                                                                         \
                 : [t] "=&r"(scratch)                                                                      \
                 : [d] "r"(dest), [s] "r"(src), [size] "r"(dest_size), [n] "r"(count)                      \
                 : "cc"                                                                             \
                 : refused)
template <bool kTestDestSize>
ZQ_SECMEM_ALWAYS_INLINE bool copy_accepted_chain(const void *dest, uint32_t dest_size, const void *src,
                                                 uint32_t count) {
    // |dest - src| >= count, dest_size > count - 1, dest (and the size), src.
    uint32_t scratch;
    if constexpr (kTestDestSize) {
        ZQ_COPY_TEST("cmphi %[d], %[size], asr #31\n\t");
    } else {
        ZQ_COPY_TEST("cmphi %[d], #0\n\t");
    }
    return true;
refused:
    return false;
}
#undef ZQ_COPY_TEST
#endif

// The success test in this target's form.
template <bool kTestDestSize>
ZQ_SECMEM_ALWAYS_INLINE bool copy_allowed(const void *dest, uint32_t dest_size, const void *src, uint32_t count) {
#if defined(__aarch64__)
    return copy_accepted_chain<kTestDestSize>(dest, dest_size, src, count, count - 1u);
#elif defined(__arm__)
    return copy_accepted_chain<kTestDestSize>(dest, dest_size, src, count);
#else
    return copy_accepted<kTestDestSize>(dest, dest_size, src, count);
#endif
}

// Takes the public functions' arguments, so that out of line it is reached by
// a bare jump.
ZQ_SECMEM_LIBRARY_CALL zq_mem_result copy_by_library(void *dest, uint32_t, const void *src, uint32_t count) {
    zq::secmem::library_copy(dest, src, count);
    return MEM_OK;
}

// Copy between disjoint ranges, after the success test: 1 to 64 bytes by
// straight-line moves, more by the library.
ZQ_SECMEM_ALWAYS_INLINE zq_mem_result copy_any_size(void *dest, uint32_t dest_size, const void *src,
                                                    uint32_t count) {
    if (count > kSmallCopyMax) return copy_by_library(dest, dest_size, src, count);
    auto *d = static_cast<uint8_t *>(dest);
    const auto *s = static_cast<const uint8_t *>(src);
    if (zq::secmem::is_wide_aligned(d) && zq::secmem::is_wide_aligned(s)) {
#if defined(__aarch64__)
        zq::secmem::move_aligned_block(d, s, count);
#else
        zq::secmem::dispatch_block_size<kSmallCopyMax>(count, block_copy{d, s});
#endif
    } else {
        zq::secmem::copy_byte_chain(d, s, count);
    }
    return MEM_OK;
}

// 1 to 3 bytes, whatever the alignment: the first, the middle and the last
// byte, in ascending order (for 1 and 2 bytes some are the same byte, moved
// again). Three fixed moves cost less than the alignment test and a dispatch.
ZQ_SECMEM_ALWAYS_INLINE void copy_tiny(uint8_t *d, const uint8_t *s, uint32_t count) {
    // Opaque to the optimiser, so that count - 1 is formed here again instead
    // of being kept from the success test: held over, it takes the register
    // the range test needs and costs every call a stack frame (32-bit ARM).
    __asm__("" : "+r"(count));
    const uint32_t last = count - 1u;
    d[0] = s[0];
    d[last >> 1] = s[last >> 1];
    d[last] = s[last];
}

template <bool kTestDestSize>
zq_mem_result copy_variant(void *dest, uint32_t dest_size, const void *src, uint32_t count) {
    if (!copy_allowed<kTestDestSize>(dest, dest_size, src, count)) {
        return SecMemcpyError(dest, dest_size, src, count);
    }
    if (count < 4) {
        copy_tiny(static_cast<uint8_t *>(dest), static_cast<const uint8_t *>(src), count);
        return MEM_OK;
    }
    return copy_any_size(dest, dest_size, src, count);
}

}  // namespace

zq_mem_result zq_memcpy_s(void *dest, uint32_t dest_size, const void *src, uint32_t count) {
    if (!copy_allowed<true>(dest, dest_size, src, count)) {
        return SecMemcpyError(dest, dest_size, src, count);
    }
    return copy_by_library(dest, dest_size, src, count);
}

zq_mem_result zq_memcpy_sOptAsm(void *dest, uint32_t dest_size, const void *src, uint32_t count) {
    return copy_variant<true>(dest, dest_size, src, count);
}

zq_mem_result zq_memcpy_sOptTc(void *dest, uint32_t dest_size, const void *src, uint32_t count) {
    return copy_variant<false>(dest, dest_size, src, count);
}
