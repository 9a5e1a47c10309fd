// The 32-byte (AVX2) primitives the loops of wide_x86*.cpp share. Included
// only by those files: everything here is compiled for AVX2 and lives in
// wide_x86::avx2, the one place the binary-interface check lets ymm
// registers be used (only code behind avx2_selected() may run it).
#ifndef ZQ_SIMD_WIDE_X86_OPS_H
#define ZQ_SIMD_WIDE_X86_OPS_H

#include "simd/targets.h"

#if defined(ZQ_SIMD_WIDE_X86)

#include <immintrin.h>
#include <stdint.h>

namespace zq::simd::wide_x86::avx2 {
namespace {

#define ZQ_AVX2 __attribute__((target("avx2"), always_inline)) inline

// A byte table, loaded whole by constant().
struct mask32 {
    alignas(32) uint8_t b[32];
};

ZQ_AVX2 __m256i load(const uint8_t *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(static_cast<const void *>(p))); }
ZQ_AVX2 __m128i load16(const uint8_t *p) { return _mm_loadu_si128(static_cast<const __m128i *>(static_cast<const void *>(p))); }
// The 16 bytes at lo in lane 0, those at hi in lane 1.
ZQ_AVX2 __m256i load_lanes(const uint8_t *lo, const uint8_t *hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(lo)), load16(hi), 1);
}
ZQ_AVX2 void store(uint8_t *p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i *>(static_cast<void *>(p)), v); }
ZQ_AVX2 void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(static_cast<void *>(p)), v); }
ZQ_AVX2 __m256i constant(const mask32 &m) { return _mm256_load_si256(static_cast<const __m256i *>(static_cast<const void *>(m.b))); }

// Saturating 32-bit addition, as the 16-byte kernels do it (ops<x86>::adds32):
// the wrapping sum, or where it overflowed the limit of b's sign. The sum is
// below a exactly where b >= 0 overflowed or b < 0 did not, so (a > sum) ^ b
// has the sign bit where the sum fits, and (a > sum) ^ MIN is the limit.
ZQ_AVX2 __m256i adds32(__m256i a, __m256i b) {
    const __m256i sum = _mm256_add_epi32(a, b);
    const __m256i limit = _mm256_xor_si256(_mm256_cmpgt_epi32(a, sum), _mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256 fits = _mm256_castsi256_ps(_mm256_xor_si256(limit, b));
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(limit), _mm256_castsi256_ps(sum), fits));
}

// The downmix's 8- and 16-bit sums of 3 or 4 terms, exact and clamped once:
// a pair's saturating sum and its residue (the wrapping sum less it) add up
// to the exact sum, in the order simd/downmix_sum.h explains. (32-bit sums
// saturate after every addition, left to right: adds32.)
template <int E>
struct at_width {
    ZQ_AVX2 static __m256i add(__m256i a, __m256i b) {
        if constexpr (E == 1) return _mm256_add_epi8(a, b);
        else return _mm256_add_epi16(a, b);
    }
    ZQ_AVX2 static __m256i adds(__m256i a, __m256i b) {
        if constexpr (E == 1) return _mm256_adds_epi8(a, b);
        else return _mm256_adds_epi16(a, b);
    }
    ZQ_AVX2 static __m256i sub(__m256i a, __m256i b) {
        if constexpr (E == 1) return _mm256_sub_epi8(a, b);
        else return _mm256_sub_epi16(a, b);
    }
};

template <int E>
ZQ_AVX2 __m256i sum_saturating(__m256i a, __m256i b, __m256i c) {
    using W = at_width<E>;
    const __m256i s = W::adds(a, b);
    const __m256i r = W::sub(W::add(a, b), s);
    return W::adds(W::adds(s, c), r);
}
template <int E>
ZQ_AVX2 __m256i sum_saturating(__m256i a, __m256i b, __m256i c, __m256i d) {
    using W = at_width<E>;
    const __m256i s = W::adds(a, b), t = W::adds(c, d);
    const __m256i r = W::sub(W::add(a, b), s), u = W::sub(W::add(c, d), t);
    return W::adds(W::adds(s, t), W::adds(r, u));
}

}  // namespace
}  // namespace zq::simd::wide_x86::avx2

#endif
#endif
