// SSE2 help for the 16-bit 6/8-channel functions: the downmix of four sample
// frames at a time as dot products. Each side's sum is channel 2 plus its
// downmix_map channels, so it equals the frame times a vector that counts how
// often each channel enters that side (a repeated entry counts twice);
// pmaddwd forms those products and pairwise sums exactly in 32 bits, four
// such vectors reduce to one of four sums, and packssdw is the single clamp.
// SSE2 has no byte shuffle for the run-time channel maps, so the remapped
// channels are still copied element by element, in the same pass.
//
// Host buffers have no alignment promise: loads and stores are the unaligned
// forms, or go through memcpy.
#ifndef ZQ_POSTPROC_CHANNEL_REMAP_SSE2_H
#define ZQ_POSTPROC_CHANNEL_REMAP_SSE2_H

#if defined(__SSE2__)
#define ZQ_POSTPROC_HAVE_SSE2 1
#include <emmintrin.h>
#else
#define ZQ_POSTPROC_HAVE_SSE2 0
#endif

#if ZQ_POSTPROC_HAVE_SSE2

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "postproc/channel_remap_kernel.h"

namespace zq::postproc::sse2 {

constexpr size_t kFramesPerStep = 4;

// [sum of a, sum of b, sum of c, sum of d] for four vectors of four int32.
inline __m128i sum_lanes4(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// 16-bit calls only. Processes the first frames of the call in steps of four
// and returns how many it did; the portable loop does the rest. A 6-channel
// frame is loaded as 16 bytes (its 12 and 4 of the next frame, weighted 0),
// so a step also leaves the last frame of the input to the portable loop.
template <int kChannels, output_layout kLayout, int kBlockWidth>
size_t remap_frames_16(const uint8_t *input, uint8_t *output, size_t n, const remap_maps &maps) {
    constexpr size_t w = 2;
    constexpr size_t frame_bytes = kChannels * w;
    constexpr bool split = kLayout == output_layout::split;
    constexpr bool has_block = kLayout != output_layout::records_pair_only;
    constexpr size_t record = 2 + (kLayout == output_layout::records_with_block ? kChannels : 0);
    constexpr size_t pair_step = (split ? 2 : record) * w;
    constexpr size_t block_step = (split ? kBlockWidth : record) * w;
    constexpr size_t reserve = kChannels == 8 ? 0 : 1;  // frames after the step that the loads touch
    if (n < kFramesPerStep + reserve) return 0;
    const size_t steps = (n - reserve) / kFramesPerStep;

    // How often each channel enters each side.
    int16_t left_weights[8] = {};
    int16_t right_weights[8] = {};
    constexpr int half = downmix_entries<kChannels>() / 2;
    left_weights[2] = 1;
    right_weights[2] = 1;
    for (int j = 0; j < half; ++j) {
        ++left_weights[maps.downmix[j]];
        ++right_weights[maps.downmix[half + j]];
    }
    __m128i wl;
    __m128i wr;
    std::memcpy(&wl, left_weights, sizeof wl);
    std::memcpy(&wr, right_weights, sizeof wr);

    size_t source[kChannels] = {};
    if constexpr (has_block) {
        for (int j = 0; j < kChannels; ++j) source[j] = maps.channel[j] * w;
    }

    uint8_t *const pair_out = output;
    uint8_t *const block_out = split ? output + 2 * n * w : output + 2 * w;
    for (size_t s = 0; s < steps; ++s) {
        const size_t first = s * kFramesPerStep;
        const uint8_t *const in = input + first * frame_bytes;
        __m128i f[kFramesPerStep];
        for (size_t k = 0; k < kFramesPerStep; ++k) {
            f[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k * frame_bytes));
        }
        const __m128i lr01 = sum_lanes4(_mm_madd_epi16(f[0], wl), _mm_madd_epi16(f[0], wr),
                                        _mm_madd_epi16(f[1], wl), _mm_madd_epi16(f[1], wr));
        const __m128i lr23 = sum_lanes4(_mm_madd_epi16(f[2], wl), _mm_madd_epi16(f[2], wr),
                                        _mm_madd_epi16(f[3], wl), _mm_madd_epi16(f[3], wr));
        const __m128i pairs = _mm_packs_epi32(lr01, lr23);  // L0 R0 L1 R1 L2 R2 L3 R3

        if constexpr (pair_step == 2 * w) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pair_out + first * pair_step), pairs);
        } else {
            uint8_t lr[16];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lr), pairs);
            for (size_t k = 0; k < kFramesPerStep; ++k) {
                std::memcpy(pair_out + (first + k) * pair_step, lr + 4 * k, 4);
            }
        }

        if constexpr (has_block) {
            for (size_t k = 0; k < kFramesPerStep; ++k) {
                copy_block<int16_t, kChannels, kBlockWidth>(in + k * frame_bytes, source,
                                                            block_out + (first + k) * block_step);
            }
        }
    }
    return steps * kFramesPerStep;
}

}  // namespace zq::postproc::sse2

#endif  // ZQ_POSTPROC_HAVE_SSE2

#endif
