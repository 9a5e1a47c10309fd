// The 32-byte loops of the 6/8-channel kernel for 8- and 16-bit interleaved
// input (see wide_x86_interleaved.h).
#include "simd/wide_x86_multichannel.h"

#if defined(ZQ_SIMD_WIDE_X86)

#include <immintrin.h>

#include "simd/wide_x86_ops.h"

namespace zq::simd::wide_x86::avx2 {

namespace {





// Where the two lanes of a vector of 6-channel frames (four 8-bit, two
// 16-bit) come from, each lane holding half of them. `straddling`, one
// 32-byte load from 4 bytes before the frames, puts lane 0's frames 4 bytes
// into it and lane 1's at its start; the loop's first frames start its
// input, so they take two 16-byte loads from the frames (`split`), and its
// last frames end it, so lane 1 comes from 4 bytes before its frames then
// (`ending`): no read leaves the loop's frames.
enum placement { split, ending, straddling, kPlacements };
constexpr int lane_offset(placement p, int lane) {
    return (p == straddling && lane == 0) || (p == ending && lane == 1) ? 4 : 0;
}

// A vector of frames of Ch channels of W bytes from in (8-channel frames
// fill a 32-byte load), placed as p says for 6 channels.
template <int W, int Ch>
ZQ_AVX2 __m256i frames_at(const uint8_t *in, placement p) {
    constexpr int lane = 16 / W / 8 * Ch * W;  // bytes of a lane's frames
    if constexpr (Ch == 8) return load(in);
    else if (p == straddling) return load(in - lane_offset(p, 0));
    else return load_lanes(in, in + lane - lane_offset(p, 1));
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
// the frames placed as p says.
template <class Pick>
constexpr mask32 lane_mask(int w, int ch, bool big_endian, placement p, Pick pick) {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int e = q % 16 / w, byte = q % w;
        const int c = pick(e % 8);
        const int from = w * (ch * (e / 8) + c) + (big_endian ? w - 1 - byte : byte) + lane_offset(p, q / 16);
        m.b[q] = c < 0 ? 0x80 : static_cast<uint8_t>(from);
    }
    return m;
}

constexpr mask32 block_mask(int w, int ch, bool big_endian, placement p) {
    return lane_mask(w, ch, big_endian, p, [ch](int at) { return block_channel(at, ch); });
}

// The downmix terms of a frame in an order whose pair sums, and the sums of
// those, give L and R: L = b0 + b2 + b4 + b6 and R = b1 + b2 + b5 + b7 over
// the block positions (b2 = c3). 8-bit pairs c0 c3, c4 c6 | c1 c3, c5 c7
// (two frames a lane, so the second sums go by multiply-add); 16-bit pairs
// c0 c3, c1 c3 | c4 c6, c5 c7 (the frame's lane halves then added).
constexpr mask32 terms_mask(int w, int ch, bool big_endian, placement p) {
    return lane_mask(w, ch, big_endian, p, [w, ch](int at) {
        const int b8[8] = {0, 2, 4, 6, 1, 2, 5, 7}, b16[8] = {0, 2, 1, 2, 4, 6, 5, 7};
        return block_channel(w == 1 ? b8[at] : b16[at], ch);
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

// The masks of a step: each placement's block and downmix-term masks.
struct step_masks {
    mask32 block[kPlacements], terms[kPlacements];
};
constexpr step_masks masks_of(int w, int ch, bool big_endian) {
    step_masks m{};
    for (int p = 0; p < kPlacements; ++p) {
        m.block[p] = block_mask(w, ch, big_endian, static_cast<placement>(p));
        m.terms[p] = terms_mask(w, ch, big_endian, static_cast<placement>(p));
    }
    return m;
}
// The placement of vector k of a step, the first or last of its loop or not
// (8-channel frames: each lane at its start).
constexpr placement placement_of(int ch, int k, bool first, bool last) {
    return ch == 8 || (first && k == 0) ? split : last && k == 3 ? ending : straddling;
}

// 16 8-bit frames: 4 vectors of 4, their blocks, and the terms summed to
// 32-bit L R pairs, narrowed with saturation to 16 and then 8 bits.
template <int Ch>
struct s8_frames {
    static constexpr size_t in_bytes = 16 * Ch, mix_bytes = 32, block_bytes = 128;
    template <bool kFirst, bool kLast>
    ZQ_AVX2 static void step(const uint8_t *in, uint8_t *mix, uint8_t *block) {
        static constexpr step_masks kMasks = masks_of(1, Ch, false);
        __m256i lr[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const placement p = placement_of(Ch, k, kFirst, kLast);
            const __m256i v = frames_at<1, Ch>(in + 4 * Ch * k, p);
            store(block + 32 * k, _mm256_shuffle_epi8(v, constant(kMasks.block[p])));
            const __m256i terms = _mm256_shuffle_epi8(v, constant(kMasks.terms[p]));
            lr[k] = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_set1_epi8(1), terms), _mm256_set1_epi16(1));
        }
        const __m256i lr16a = _mm256_packs_epi32(lr[0], lr[1]), lr16b = _mm256_packs_epi32(lr[2], lr[3]);
        store(mix, lanes_in_order(_mm256_packs_epi16(lr16a, lr16b)));
    }
};

// 8 16-bit frames: 4 vectors of 2. Big-endian input rewritten in place: an
// 8-channel vector over itself; 6-channel frames as the three 32-byte
// vectors of their bytes, after all the frames were read.
template <bool kBig, int Ch, bool kInPlace>
struct s16_frames {
    static constexpr size_t in_bytes = 16 * Ch, mix_bytes = 32, block_bytes = 128;
    template <bool kFirst, bool kLast>
    ZQ_AVX2 static void step(input_ptr<kInPlace> in, uint8_t *mix, uint8_t *block) {
        static constexpr step_masks kMasks = masks_of(2, Ch, kBig);
        static constexpr mask32 kSwap = swap16_mask();
        __m256i sums[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            // In place, a step's first frames come from its own bytes: the
            // 4 before them were just stored, and a load that overlaps a
            // recent store in part waits for it.
            const placement p = placement_of(Ch, k, kFirst || kInPlace, kLast);
            const __m256i v = frames_at<2, Ch>(in + 4 * Ch * k, p);
            if constexpr (kInPlace && Ch == 8) store(in + 32 * k, _mm256_shuffle_epi8(v, constant(kSwap)));
            store(block + 32 * k, _mm256_shuffle_epi8(v, constant(kMasks.block[p])));
            sums[k] = _mm256_madd_epi16(_mm256_shuffle_epi8(v, constant(kMasks.terms[p])), _mm256_set1_epi16(1));
        }
        if constexpr (kInPlace && Ch == 6) {
            for (int k = 0; k < 3; ++k) store(in + 32 * k, _mm256_shuffle_epi8(load(in + 32 * k), constant(kSwap)));
        }
        // Lane halves added: frames 0, 2 | 1, 3 and 4, 6 | 5, 7.
        const __m256i lr_a = _mm256_add_epi32(_mm256_unpacklo_epi64(sums[0], sums[1]), _mm256_unpackhi_epi64(sums[0], sums[1]));
        const __m256i lr_b = _mm256_add_epi32(_mm256_unpacklo_epi64(sums[2], sums[3]), _mm256_unpackhi_epi64(sums[2], sums[3]));
        store(mix, lanes_in_order(_mm256_packs_epi32(lr_a, lr_b)));
    }
};

// The loop's first step, the steps between two per loop test, its last.
template <class Frames, class In>
ZQ_AVX2 void run_steps(In *in, uint8_t *mix, uint8_t *block, size_t steps) {
    constexpr size_t kIn = Frames::in_bytes, kMix = Frames::mix_bytes, kBlock = Frames::block_bytes;
    if (steps == 0) return;
    if (steps == 1) return Frames::template step<true, true>(in, mix, block);
    Frames::template step<true, false>(in, mix, block);
    in += kIn, mix += kMix, block += kBlock;
    size_t between = steps - 2;
    for (; between >= 2; between -= 2, in += 2 * kIn, mix += 2 * kMix, block += 2 * kBlock) {
        Frames::template step<false, false>(in, mix, block);
        Frames::template step<false, false>(in + kIn, mix + kMix, block + kBlock);
    }
    if (between != 0) {
        Frames::template step<false, false>(in, mix, block);
        in += kIn, mix += kMix, block += kBlock;
    }
    Frames::template step<false, true>(in, mix, block);
}

}  // namespace

#define ZQ_STEPS(name, in_type, ...)                                                                     \
    __attribute__((target("avx2"))) void name(in_type *in, uint8_t *mix, uint8_t *block, size_t steps) { \
        run_steps<__VA_ARGS__>(in, mix, block, steps);                                                     \
    }
ZQ_STEPS(s8_6ch_steps, const uint8_t, s8_frames<6>)
ZQ_STEPS(s8_8ch_steps, const uint8_t, s8_frames<8>)
ZQ_STEPS(s16le_6ch_steps, const uint8_t, s16_frames<false, 6, false>)
ZQ_STEPS(s16le_8ch_steps, const uint8_t, s16_frames<false, 8, false>)
ZQ_STEPS(s16be_6ch_in_place_steps, uint8_t, s16_frames<true, 6, true>)
ZQ_STEPS(s16be_8ch_in_place_steps, uint8_t, s16_frames<true, 8, true>)
#undef ZQ_STEPS

}  // namespace zq::simd::wide_x86::avx2

#endif
