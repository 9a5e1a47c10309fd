// The 32-byte loops of the 6/8-channel kernel for 8- and 16-bit interleaved
// input (see wide_x86_interleaved.h).
#include "simd/wide_x86_multichannel.h"

#if defined(ZQ_SIMD_WIDE_X86)

#include <immintrin.h>

namespace zq::simd::wide_x86::avx2 {

namespace {

#define ZQ_AVX2 __attribute__((target("avx2"), always_inline)) inline

struct mask32 {
    alignas(32) uint8_t b[32];
};

ZQ_AVX2 __m256i load(const uint8_t *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(static_cast<const void *>(p))); }
ZQ_AVX2 __m128i load16(const uint8_t *p) { return _mm_loadu_si128(static_cast<const __m128i *>(static_cast<const void *>(p))); }
ZQ_AVX2 void store(uint8_t *p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i *>(static_cast<void *>(p)), v); }
ZQ_AVX2 __m256i constant(const mask32 &m) { return _mm256_load_si256(static_cast<const __m256i *>(static_cast<const void *>(m.b))); }

// 16 bytes at lo in lane 0, 16 at hi in lane 1.
ZQ_AVX2 __m256i load_lanes(const uint8_t *lo, const uint8_t *hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(lo)), load16(hi), 1);
}

// Four frames of Ch channels of W bytes from in, two lanes of whole frames
// (8-bit: two frames a lane, Ch bytes apart; 16-bit: one): 8-channel frames
// fill a 32-byte load; 6-channel lanes start at the first and the third
// frame, 16 bytes each, except that the last lane of a step (k = 3) starts
// 4 bytes early, so that no read passes the step's frames.
constexpr int kLastLaneEarly = 4;  // 16 bytes less the 12 of a 6-channel lane

template <int W, int Ch>
ZQ_AVX2 __m256i frames_at(const uint8_t *in, int k) {
    constexpr int lane = 16 / W / 8 * Ch * W;  // bytes of a lane's frames
    if constexpr (Ch == 8) return load(in + 2 * lane * k);
    else return load_lanes(in + 2 * lane * k, in + 2 * lane * k + lane - (k == 3 ? kLastLaneEarly : 0));
}

// The channel at block position p (c0 c1 c3 c2 c4 c5 c6 c7), or -1 for the
// zeros at 6 and 7 of 6-channel blocks.
constexpr int block_channel(int p, int ch) {
    constexpr int order[8] = {0, 1, 3, 2, 4, 5, 6, 7};
    return order[p] < ch ? order[p] : -1;
}

// A lane mask of elements of W bytes, frames of Ch channels: lane element
// e of frame e / 8 (8-bit: two frames a lane) takes channel pick(e % 8) of
// that frame, or zero where pick gives -1; big-endian samples byte-swapped;
// lane 1 read from `early` bytes into its load.
template <class Pick>
constexpr mask32 lane_mask(int w, int ch, bool big_endian, int early, Pick pick) {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int e = q % 16 / w, byte = q % w;
        const int c = pick(e % 8);
        const int from = w * (ch * (e / 8) + c) + (big_endian ? w - 1 - byte : byte) + (q >= 16 ? early : 0);
        m.b[q] = c < 0 ? 0x80 : static_cast<uint8_t>(from);
    }
    return m;
}

constexpr mask32 block_mask(int w, int ch, bool big_endian, int early) {
    return lane_mask(w, ch, big_endian, early, [ch](int p) { return block_channel(p, ch); });
}

// The downmix terms of a frame in an order whose pair sums, and the sums of
// those, give L and R: L = b0 + b2 + b4 + b6 and R = b1 + b2 + b5 + b7 over
// the block positions (b2 = c3). 8-bit pairs c0 c3, c4 c6 | c1 c3, c5 c7
// (two frames a lane, so the second sums go by multiply-add); 16-bit pairs
// c0 c3, c1 c3 | c4 c6, c5 c7 (the frame's lane halves then added).
constexpr mask32 terms_mask(int w, int ch, bool big_endian, int early) {
    return lane_mask(w, ch, big_endian, early, [w, ch](int p) {
        const int b8[8] = {0, 2, 4, 6, 1, 2, 5, 7}, b16[8] = {0, 2, 1, 2, 4, 6, 5, 7};
        return block_channel(w == 1 ? b8[p] : b16[p], ch);
    });
}

constexpr mask32 swap16_mask() {
    mask32 m{};
    for (int q = 0; q < 32; ++q) m.b[q] = static_cast<uint8_t>(q ^ 1);
    return m;
}

// Frame pairs (dwords: one per two 8-bit frames, one per 16-bit frame) back
// in order after the in-lane narrowings, which leave lane 0 with pairs 0, 2,
// 4, 6 and lane 1 with 1, 3, 5, 7.
ZQ_AVX2 __m256i lanes_in_order(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// 16 8-bit frames: 4 vectors of 4, their blocks, and the terms summed to
// 32-bit L R pairs, narrowed with saturation to 16 and then 8 bits.
template <int Ch>
ZQ_AVX2 void s8_step(const uint8_t *in, uint8_t *mix, uint8_t *block) {
    static constexpr mask32 kBlock[2] = {block_mask(1, Ch, false, 0), block_mask(1, Ch, false, kLastLaneEarly)};
    static constexpr mask32 kTerms[2] = {terms_mask(1, Ch, false, 0), terms_mask(1, Ch, false, kLastLaneEarly)};
    __m256i lr[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i v = frames_at<1, Ch>(in, k);
        const int early = Ch == 6 && k == 3;
        store(block + 32 * k, _mm256_shuffle_epi8(v, constant(kBlock[early])));
        const __m256i pairs = _mm256_maddubs_epi16(_mm256_set1_epi8(1), _mm256_shuffle_epi8(v, constant(kTerms[early])));
        lr[k] = _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
    }
    const __m256i lr16a = _mm256_packs_epi32(lr[0], lr[1]), lr16b = _mm256_packs_epi32(lr[2], lr[3]);
    store(mix, lanes_in_order(_mm256_packs_epi16(lr16a, lr16b)));
}

// 8 16-bit frames: 4 vectors of 2. Big-endian input rewritten in place: an
// 8-channel vector over itself; 6-channel frames as the three 32-byte
// vectors of their bytes, after all the frames were read.
template <bool kBig, int Ch, bool kInPlace>
ZQ_AVX2 void s16_step(input_ptr<kInPlace> in, uint8_t *mix, uint8_t *block) {
    static constexpr mask32 kBlock[2] = {block_mask(2, Ch, kBig, 0), block_mask(2, Ch, kBig, kLastLaneEarly)};
    static constexpr mask32 kTerms[2] = {terms_mask(2, Ch, kBig, 0), terms_mask(2, Ch, kBig, kLastLaneEarly)};
    static constexpr mask32 kSwap = swap16_mask();
    __m256i sums[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i v = frames_at<2, Ch>(in, k);
        const int early = Ch == 6 && k == 3;
        if constexpr (kInPlace && Ch == 8) store(in + 32 * k, _mm256_shuffle_epi8(v, constant(kSwap)));
        store(block + 32 * k, _mm256_shuffle_epi8(v, constant(kBlock[early])));
        sums[k] = _mm256_madd_epi16(_mm256_shuffle_epi8(v, constant(kTerms[early])), _mm256_set1_epi16(1));
    }
    if constexpr (kInPlace && Ch == 6) {
        for (int k = 0; k < 3; ++k) store(in + 32 * k, _mm256_shuffle_epi8(load(in + 32 * k), constant(kSwap)));
    }
    // Lane halves added: frames 0, 2 | 1, 3 and 4, 6 | 5, 7.
    const __m256i lr_a = _mm256_add_epi32(_mm256_unpacklo_epi64(sums[0], sums[1]), _mm256_unpackhi_epi64(sums[0], sums[1]));
    const __m256i lr_b = _mm256_add_epi32(_mm256_unpacklo_epi64(sums[2], sums[3]), _mm256_unpackhi_epi64(sums[2], sums[3]));
    store(mix, lanes_in_order(_mm256_packs_epi32(lr_a, lr_b)));
}

// Two steps per loop test.
template <class In, void (*Step)(In *, uint8_t *, uint8_t *), size_t kIn, size_t kMix, size_t kBlock>
ZQ_AVX2 void step_pairs(In *in, uint8_t *mix, uint8_t *block, size_t steps) {
    for (size_t j = 1; j < steps; j += 2, in += 2 * kIn, mix += 2 * kMix, block += 2 * kBlock) {
        Step(in, mix, block);
        Step(in + kIn, mix + kMix, block + kBlock);
    }
    if (steps % 2 != 0) Step(in, mix, block);
}

}  // namespace

#define ZQ_STEPS(name, in_type, step, frames, ch, width)                                                         \
    __attribute__((target("avx2"))) void name(in_type *in, uint8_t *mix, uint8_t *block, size_t steps) {         \
        step_pairs<in_type, step, frames * ch * width, frames * 2 * width, frames * 8 * width>(in, mix, block, steps); \
    }
ZQ_STEPS(s8_6ch_steps, const uint8_t, s8_step<6>, 16, 6, 1)
ZQ_STEPS(s8_8ch_steps, const uint8_t, s8_step<8>, 16, 8, 1)
ZQ_STEPS(s16le_6ch_steps, const uint8_t, (s16_step<false, 6, false>), 8, 6, 2)
ZQ_STEPS(s16le_8ch_steps, const uint8_t, (s16_step<false, 8, false>), 8, 8, 2)
ZQ_STEPS(s16be_6ch_in_place_steps, uint8_t, (s16_step<true, 6, true>), 8, 6, 2)
ZQ_STEPS(s16be_8ch_in_place_steps, uint8_t, (s16_step<true, 8, true>), 8, 8, 2)
#undef ZQ_STEPS
#undef ZQ_AVX2

}  // namespace zq::simd::wide_x86::avx2

#endif
