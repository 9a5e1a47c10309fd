// The 32-byte loops of the 6/8-channel kernel for 24-bit interleaved input
// (see wide_x86_interleaved24.h).
#include "simd/wide_x86_multichannel.h"

#if defined(ZQ_SIMD_WIDE_X86)

#include <immintrin.h>

namespace zq::simd::wide_x86::avx2 {

namespace {

#define ZQ_AVX2 __attribute__((target("avx2"), always_inline)) inline

struct mask32 {
    alignas(32) uint8_t b[32];
};

ZQ_AVX2 __m128i load16(const uint8_t *p) { return _mm_loadu_si128(static_cast<const __m128i *>(static_cast<const void *>(p))); }
ZQ_AVX2 void store(uint8_t *p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i *>(static_cast<void *>(p)), v); }
ZQ_AVX2 __m256i constant(const mask32 &m) { return _mm256_load_si256(static_cast<const __m256i *>(static_cast<const void *>(m.b))); }
// The 16 bytes at lo in lane 0, those at hi in lane 1.
ZQ_AVX2 __m256i lanes(const uint8_t *lo, const uint8_t *hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(lo)), load16(hi), 1);
}

// Two 16-byte windows of a frame (at window[0] and window[1], one a lane),
// gathered into eight 32-bit elements: element e takes channel ch[e] (-1:
// zero) in its high 24 bits, from little- or big-endian samples.
struct gather {
    int window[2];
    int ch[8];
};
constexpr mask32 gather_mask(gather g, bool big_endian) {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int lane = q / 16, c = g.ch[q / 4], j = q % 4;
        const int source = big_endian ? 3 * c + 3 - j : 3 * c + j - 1;
        m.b[q] = j == 0 || c < 0 ? 0x80 : static_cast<uint8_t>(source - g.window[lane]);
    }
    return m;
}
// Eight samples (24 bytes) from windows at 0 and 8, rewritten little-endian:
// samples 0-3 as bytes 0-11 of lane 0, samples 4-7 as bytes 0-11 of lane 1.
constexpr mask32 swap_mask() {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int lane = q / 16, p = q % 16, d = 12 * lane + p;
        m.b[q] = p >= 12 ? 0x80 : static_cast<uint8_t>(3 * (d / 3) + 2 - d % 3 - 8 * lane);
    }
    return m;
}

// Saturating 32-bit addition, as the 16-byte kernels do it (ops<x86>::adds32):
// the wrapping sum, or the limit of b's direction where it overflowed.
ZQ_AVX2 __m256i adds32(__m256i a, __m256i b) {
    const __m256i sum = _mm256_add_epi32(a, b);
    const __m256i below = _mm256_cmpgt_epi32(a, sum);
    const __m256i limit = _mm256_xor_si256(below, _mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256 fits = _mm256_castsi256_ps(_mm256_xor_si256(limit, b));
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(limit), _mm256_castsi256_ps(sum), fits));
}

// The 96 bytes of three groups of eight samples at in (g: windows at 0 and
// 8 of each, by swap_mask) stored little-endian as three 32-byte vectors;
// with a fourth group, 96 bytes, else 72.
template <int kGroups>
ZQ_AVX2 void store_swapped(uint8_t *in, const __m256i (&g)[kGroups]) {
    static constexpr mask32 kSwap = swap_mask();
    const __m256i s = constant(kSwap);
    // Group k's six dwords (lane dwords 0-2 and 4-6) where the stores take them.
    const __m256i p0 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(g[0], s), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0));
    const __m256i p1 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(g[1], s), _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 1));
    const __m256i p2 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(g[2], s), _mm256_setr_epi32(5, 6, 0, 0, 0, 1, 2, 4));
    store(in, _mm256_blend_epi32(p0, p1, 0xC0));
    store(in + 32, _mm256_blend_epi32(p1, p2, 0xF0));
    if constexpr (kGroups == 4) {
        const __m256i p3 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(g[3], s), _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6));
        store(in + 64, _mm256_blend_epi32(p2, p3, 0xFC));
    } else {
        _mm_storel_epi64(static_cast<__m128i *>(static_cast<void *>(in + 64)), _mm256_castsi256_si128(p2));
    }
}

// Four 8-channel frames (24 bytes each). Blocks: each frame's windows at 0
// and 8. L R pairs: four vectors of two frames a lane (frames 0 | 2, 1 | 3)
// give c0 c1 c3 c3 (windows at 0) and c4 c5 c6 c7 (at 8) per frame; their
// unpacks are the terms b0 b1, b4 b5, b2 b2, b6 b7 of frames 0 1 | 2 3.
template <bool kBigEndian, class In>
ZQ_AVX2 void step8(In *in, uint8_t *mix, uint8_t *block) {
    static constexpr mask32 kBlock = gather_mask({{0, 8}, {0, 1, 3, 2, 4, 5, 6, 7}}, kBigEndian);
    static constexpr mask32 kFirst = gather_mask({{0, 0}, {0, 1, 3, 3, 0, 1, 3, 3}}, kBigEndian);
    static constexpr mask32 kSecond = gather_mask({{8, 8}, {4, 5, 6, 7, 4, 5, 6, 7}}, kBigEndian);
    __m256i f[4];
    for (int k = 0; k < 4; ++k) f[k] = lanes(in + 24 * k, in + 24 * k + 8);
    const __m256i x02 = lanes(in, in + 48), x13 = lanes(in + 24, in + 72);
    const __m256i y02 = lanes(in + 8, in + 56), y13 = lanes(in + 32, in + 80);
    if constexpr (kBigEndian) store_swapped<4>(in, f);
    for (int k = 0; k < 4; ++k) store(block + 32 * k, _mm256_shuffle_epi8(f[k], constant(kBlock)));
    const __m256i a02 = _mm256_shuffle_epi8(x02, constant(kFirst)), a13 = _mm256_shuffle_epi8(x13, constant(kFirst));
    const __m256i b02 = _mm256_shuffle_epi8(y02, constant(kSecond)), b13 = _mm256_shuffle_epi8(y13, constant(kSecond));
    __m256i lr = adds32(_mm256_unpacklo_epi64(a02, a13), _mm256_unpacklo_epi64(b02, b13));
    lr = adds32(lr, _mm256_unpackhi_epi64(a02, a13));
    store(mix, adds32(lr, _mm256_unpackhi_epi64(b02, b13)));
}

// Four 6-channel frames (18 bytes each), as step8: blocks from windows at 0
// and 2; terms c0 c1 c3 c3 (windows at 0) and c4 c5 (at 2). Big-endian
// frames are rewritten as three groups of eight samples.
template <bool kBigEndian, class In>
ZQ_AVX2 void step6(In *in, uint8_t *mix, uint8_t *block) {
    static constexpr mask32 kBlock = gather_mask({{0, 2}, {0, 1, 3, 2, 4, 5, -1, -1}}, kBigEndian);
    static constexpr mask32 kFirst = gather_mask({{0, 0}, {0, 1, 3, 3, 0, 1, 3, 3}}, kBigEndian);
    static constexpr mask32 kSecond = gather_mask({{2, 2}, {4, 5, 4, 5, 4, 5, 4, 5}}, kBigEndian);
    __m256i f[4];
    for (int k = 0; k < 4; ++k) f[k] = lanes(in + 18 * k, in + 18 * k + 2);
    const __m256i x02 = lanes(in, in + 36), x13 = lanes(in + 18, in + 54);
    const __m256i y02 = lanes(in + 2, in + 38), y13 = lanes(in + 20, in + 56);
    if constexpr (kBigEndian) {
        const __m256i g[3] = {lanes(in, in + 8), lanes(in + 24, in + 32), lanes(in + 48, in + 56)};
        store_swapped<3>(in, g);
    }
    for (int k = 0; k < 4; ++k) store(block + 32 * k, _mm256_shuffle_epi8(f[k], constant(kBlock)));
    const __m256i a02 = _mm256_shuffle_epi8(x02, constant(kFirst)), a13 = _mm256_shuffle_epi8(x13, constant(kFirst));
    const __m256i b02 = _mm256_shuffle_epi8(y02, constant(kSecond)), b13 = _mm256_shuffle_epi8(y13, constant(kSecond));
    const __m256i lr = adds32(_mm256_unpacklo_epi64(a02, a13), _mm256_unpacklo_epi64(b02, b13));
    store(mix, adds32(lr, _mm256_unpackhi_epi64(a02, a13)));
}

// Two steps per loop test.
template <class In, void (*Step)(In *, uint8_t *, uint8_t *), size_t kIn>
ZQ_AVX2 void step_pairs(In *in, uint8_t *mix, uint8_t *block, size_t steps) {
    for (size_t j = 1; j < steps; j += 2, in += 2 * kIn, mix += 64, block += 256) {
        Step(in, mix, block);
        Step(in + kIn, mix + 32, block + 128);
    }
    if (steps % 2 != 0) Step(in, mix, block);
}

}  // namespace

__attribute__((target("avx2"))) void s24_interleaved6_steps(const uint8_t *in, uint8_t *mix, uint8_t *block,
                                                            size_t steps) {
    step_pairs<const uint8_t, step6<false, const uint8_t>, 72>(in, mix, block, steps);
}
__attribute__((target("avx2"))) void s24_interleaved8_steps(const uint8_t *in, uint8_t *mix, uint8_t *block,
                                                            size_t steps) {
    step_pairs<const uint8_t, step8<false, const uint8_t>, 96>(in, mix, block, steps);
}
__attribute__((target("avx2"))) void s24be_interleaved6_steps_in_place(uint8_t *in, uint8_t *mix, uint8_t *block,
                                                                       size_t steps) {
    step_pairs<uint8_t, step6<true, uint8_t>, 72>(in, mix, block, steps);
}
__attribute__((target("avx2"))) void s24be_interleaved8_steps_in_place(uint8_t *in, uint8_t *mix, uint8_t *block,
                                                                       size_t steps) {
    step_pairs<uint8_t, step8<true, uint8_t>, 96>(in, mix, block, steps);
}

}  // namespace zq::simd::wide_x86::avx2

#endif
