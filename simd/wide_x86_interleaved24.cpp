// The 32-byte loops of the 6/8-channel kernel for 24-bit interleaved input
// (see wide_x86_interleaved24.h).
#include "simd/wide_x86_multichannel.h"

#if defined(ZQ_SIMD_WIDE_X86)

#include <immintrin.h>

#include "simd/wide_x86_ops.h"

namespace zq::simd::wide_x86::avx2 {

namespace {




// Two 16-byte windows of a frame (at window[0] and window[1], one a lane),
// gathered into eight 32-bit elements: element e takes channel ch[e] (-1:
// zero) in its high 24 bits, from little- or big-endian samples.
struct gather {
    int window[2];
    int ch[8];
};
constexpr gather with_windows(gather g, int lo, int hi) {
    g.window[0] = lo;
    g.window[1] = hi;
    return g;
}
constexpr mask32 gather_mask(gather g, bool big_endian) {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int lane = q / 16, c = g.ch[q / 4], j = q % 4;
        const int source = big_endian ? 3 * c + 3 - j : 3 * c + j - 1;
        m.b[q] = j == 0 || c < 0 ? 0x80 : static_cast<uint8_t>(source - g.window[lane]);
    }
    return m;
}
// Byte d of 24-bit samples rewritten little-endian is byte source(d) of
// the big-endian ones: a 16-byte run of them takes 18 source bytes, from
// two 16-byte windows, the first (at a) where it holds the byte.
constexpr int swapped_source(int d) { return 3 * (d / 3) + 2 - d % 3; }
constexpr mask32 swap_mask(int start, gather a, gather b, bool from_b) {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int lane = q / 16, source = swapped_source(start + q);
        const bool in_a = source >= a.window[lane] && source < a.window[lane] + 16;
        m.b[q] = in_a != from_b ? static_cast<uint8_t>(source - (from_b ? b : a).window[lane]) : 0x80;
    }
    return m;
}
// The 32 bytes at in + kStart of a step, rewritten: from 32-byte loads two
// bytes before and after them (the first, at the step's start, from its
// first bytes instead), up to 34 bytes past kStart.
template <int kStart>
ZQ_AVX2 __m256i swapped32(const uint8_t *in) {
    constexpr gather a{{kStart == 0 ? 0 : kStart - 2, kStart + 14}, {}}, b{{kStart + 2, kStart + 18}, {}};
    static constexpr mask32 kA = swap_mask(kStart, a, b, false), kB = swap_mask(kStart, a, b, true);
    const __m256i x = kStart == 0 ? load_lanes(in, in + 14) : load(in + kStart - 2);
    const __m256i y = load(in + kStart + 2);
    return _mm256_or_si256(_mm256_shuffle_epi8(x, constant(kA)), _mm256_shuffle_epi8(y, constant(kB)));
}


// Four frames of kCh channels. Each block is gathered from a 32-byte load
// 4 bytes before its frame, whose lanes hold channels 0-3 and 4-7 (reading
// up to 28 - 3 kCh bytes past the last frame); in the loop's first step
// (kHead), which has no bytes before it, the first frame's from 16-byte
// loads at the frame and 12 bytes on. The L R pairs of the four frames are
// sums of unpacks of the blocks, moved across lanes: b0 b1, b4 b5, b2 b2,
// b6 b7. Big-endian frames: the bytes rewritten little-endian by 32-byte
// stores after every load of the step (for 6 channels the last one
// overlapping the second); every such step is a first step, since a load
// across the bytes the previous step has just rewritten waits for those
// stores (core/s24be/8ch/interleaved/aligned 1.98 -> 2.8 x memcpy).
template <int kCh, bool kBigEndian, bool kHead, class In>
ZQ_AVX2 void step(In *in, uint8_t *mix, uint8_t *block) {
    constexpr int kFrame = 3 * kCh;
    constexpr gather kLayout = kCh == 8 ? gather{{-4, 12}, {0, 1, 3, 2, 4, 5, 6, 7}}
                                        : gather{{-4, 12}, {0, 1, 3, 2, 4, 5, -1, -1}};
    static constexpr mask32 kFirst = gather_mask(with_windows(kLayout, 0, 12), kBigEndian);
    static constexpr mask32 kBlock = gather_mask(kLayout, kBigEndian);
    __m256i b[4];
    if constexpr (kHead) b[0] = _mm256_shuffle_epi8(load_lanes(in, in + 12), constant(kFirst));
    for (int k = kHead ? 1 : 0; k < 4; ++k) b[k] = _mm256_shuffle_epi8(load(in + kFrame * k - 4), constant(kBlock));
    if constexpr (kBigEndian) {
        constexpr int kLast = kCh == 8 ? 64 : 40;
        const __m256i w[3] = {swapped32<0>(in), swapped32<32>(in), swapped32<kLast>(in)};
        store(in, w[0]);
        store(in + 32, w[1]);
        store(in + kLast, w[2]);
    }
    for (int k = 0; k < 4; ++k) store(block + 32 * k, b[k]);
    const __m256i lo01 = _mm256_unpacklo_epi64(b[0], b[1]), lo23 = _mm256_unpacklo_epi64(b[2], b[3]);
    const __m256i hi01 = _mm256_unpackhi_epi64(b[0], b[1]), hi23 = _mm256_unpackhi_epi64(b[2], b[3]);
    const __m256i b32 = _mm256_permute2x128_si256(hi01, hi23, 0x20);
    __m256i lr = adds32(_mm256_permute2x128_si256(lo01, lo23, 0x20), _mm256_permute2x128_si256(lo01, lo23, 0x31));
    lr = adds32(lr, _mm256_shuffle_epi32(b32, _MM_SHUFFLE(2, 2, 0, 0)));
    if constexpr (kCh == 8) lr = adds32(lr, _mm256_permute2x128_si256(hi01, hi23, 0x31));
    store(mix, lr);
}

// Head, then Step for the other steps, two per loop test.
template <class In, void (*Head)(In *, uint8_t *, uint8_t *), void (*Step)(In *, uint8_t *, uint8_t *), size_t kIn>
ZQ_AVX2 void step_pairs(In *in, uint8_t *mix, uint8_t *block, size_t steps) {
    if (steps == 0) return;
    Head(in, mix, block);
    in += kIn;
    mix += 32;
    block += 128;
    --steps;
    for (size_t j = 1; j < steps; j += 2, in += 2 * kIn, mix += 64, block += 256) {
        Step(in, mix, block);
        Step(in + kIn, mix + 32, block + 128);
    }
    if (steps % 2 != 0) Step(in, mix, block);
}

}  // namespace

__attribute__((target("avx2"))) void s24_interleaved6_steps(const uint8_t *in, uint8_t *mix, uint8_t *block,
                                                            size_t steps) {
    step_pairs<const uint8_t, step<6, false, true, const uint8_t>, step<6, false, false, const uint8_t>, 72>(in, mix, block,
                                                                                                       steps);
}
__attribute__((target("avx2"))) void s24_interleaved8_steps(const uint8_t *in, uint8_t *mix, uint8_t *block,
                                                            size_t steps) {
    step_pairs<const uint8_t, step<8, false, true, const uint8_t>, step<8, false, false, const uint8_t>, 96>(in, mix, block,
                                                                                                       steps);
}
__attribute__((target("avx2"))) void s24be_interleaved6_steps_in_place(uint8_t *in, uint8_t *mix, uint8_t *block,
                                                                       size_t steps) {
    step_pairs<uint8_t, step<6, true, true, uint8_t>, step<6, true, true, uint8_t>, 72>(in, mix, block, steps);
}
__attribute__((target("avx2"))) void s24be_interleaved8_steps_in_place(uint8_t *in, uint8_t *mix, uint8_t *block,
                                                                       size_t steps) {
    step_pairs<uint8_t, step<8, true, true, uint8_t>, step<8, true, true, uint8_t>, 96>(in, mix, block, steps);
}

}  // namespace zq::simd::wide_x86::avx2

#endif
