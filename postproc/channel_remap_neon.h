// NEON loop of the 6/8-channel post-processing: a whole step of input (two
// 16-bit sample frames or one 32-bit sample frame: 24 or 32 bytes) is one
// table of up to four d-registers, and every output byte is a table lookup
// whose index vectors are built once per call from the validated maps. So
// remapping costs one vtbl per 8 output bytes whatever the maps hold, and the
// 16-bit downmix terms are gathered the same way into lanes that are then
// summed exactly in 32 bits and narrowed with saturation (the single clamp).
//
// Host buffers have no alignment promise: every access is vld1.8/vst1.8,
// which take any address.
#ifndef ZQ_POSTPROC_CHANNEL_REMAP_NEON_H
#define ZQ_POSTPROC_CHANNEL_REMAP_NEON_H

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#define ZQ_POSTPROC_HAVE_NEON 1
#include <arm_neon.h>
#else
#define ZQ_POSTPROC_HAVE_NEON 0
#endif

#if ZQ_POSTPROC_HAVE_NEON

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "postproc/channel_remap_kernel.h"

namespace zq::postproc::neon {

// A table index past every table: vtbl reads it as 0, vtbx keeps the byte.
constexpr uint8_t kNoByte = 0xFF;
constexpr int kMaxOutputRegs = 5;  // a step writes at most 40 bytes
constexpr int kMaxTerms = 4;       // f2 and three downmix_map channels

// The input of one step as a lookup table: 24 or 32 bytes.
template <size_t kBytes>
struct step_table;

template <>
struct step_table<24> {
    uint8x8x3_t t;
    explicit step_table(const uint8_t *p) : t{{vld1_u8(p), vld1_u8(p + 8), vld1_u8(p + 16)}} {}
    uint8x8_t lookup(uint8x8_t idx) const { return vtbl3_u8(t, idx); }
    uint8x8_t lookup_into(uint8x8_t dst, uint8x8_t idx) const { return vtbx3_u8(dst, t, idx); }
    uint8x8_t reg(int k) const { return t.val[k]; }
};

template <>
struct step_table<32> {
    uint8x8x4_t t;
    explicit step_table(const uint8_t *p)
        : t{{vld1_u8(p), vld1_u8(p + 8), vld1_u8(p + 16), vld1_u8(p + 24)}} {}
    uint8x8_t lookup(uint8x8_t idx) const { return vtbl4_u8(t, idx); }
    uint8x8_t lookup_into(uint8x8_t dst, uint8x8_t idx) const { return vtbx4_u8(dst, t, idx); }
    uint8x8_t reg(int k) const { return t.val[k]; }
};

// Processes the first frames of the call in whole steps and returns how many
// it did (n rounded down to a whole step); the portable loop does the rest.
// Same arguments and output as the portable remap_frames.
template <typename Sample, int kChannels, output_layout kLayout, int kBlockWidth>
size_t remap_frames(const uint8_t *input, uint8_t *output, size_t n, const remap_maps &maps) {
    constexpr size_t w = sizeof(Sample);
    constexpr size_t kFramesPerStep = w == 2 ? 2 : 1;
    constexpr size_t frame_bytes = kChannels * w;
    constexpr size_t step_in = kFramesPerStep * frame_bytes;
    static_assert(step_in == 24 || step_in == 32, "a step is one table of three or four registers");
    constexpr bool split = kLayout == output_layout::split;
    constexpr bool has_block = kLayout != output_layout::records_pair_only;
    constexpr size_t record = 2 + (kLayout == output_layout::records_with_block ? kChannels : 0);
    constexpr size_t pair_step = (split ? 2 : record) * w;
    constexpr size_t block_step = (split ? kBlockWidth : record) * w;
    // Bytes a step writes: the pairs (split, pair only: 8 contiguous bytes),
    // and the blocks or whole records.
    constexpr size_t pair_bytes = kFramesPerStep * 2 * w;
    static_assert(pair_bytes == 8, "a step's pairs fill one register");
    constexpr size_t out_bytes = has_block ? kFramesPerStep * block_step : 0;
    static_assert(out_bytes % 8 == 0 && out_bytes / 8 <= kMaxOutputRegs, "whole registers out");
    constexpr int out_regs = static_cast<int>(out_bytes / 8);

    // Output byte b of a step: which input byte of the step (from_frames) or
    // of the step's L/R register (from_pair) it is; kNoByte in both is a zero.
    uint8_t from_frames[kMaxOutputRegs * 8];
    uint8_t from_pair[kMaxOutputRegs * 8];
    for (size_t b = 0; b < out_bytes; ++b) {
        const size_t frame = b / block_step;
        const size_t element = (b % block_step) / w;
        const size_t byte = b % w;
        from_frames[b] = kNoByte;
        from_pair[b] = kNoByte;
        if constexpr (split) {
            if (element < kChannels) {
                from_frames[b] = static_cast<uint8_t>(frame * frame_bytes + maps.channel[element] * w + byte);
            }
        } else {
            if (element < 2) {
                from_pair[b] = static_cast<uint8_t>(frame * 2 * w + element * w + byte);
            } else {
                from_frames[b] =
                    static_cast<uint8_t>(frame * frame_bytes + maps.channel[element - 2] * w + byte);
            }
        }
    }
    uint8x8_t frames_idx[kMaxOutputRegs];
    uint8x8_t pair_idx[kMaxOutputRegs];
    for (int k = 0; k < out_regs; ++k) {
        frames_idx[k] = vld1_u8(from_frames + 8 * k);
        pair_idx[k] = vld1_u8(from_pair + 8 * k);
    }

    // 16-bit downmix: lane l of term t is, for frame l / 2 and side l % 2
    // (L, R), channel 2 (t = 0) or the side's downmix_map entry t - 1.
    constexpr int terms = downmix_entries<kChannels>() / 2 + 1;
    uint8x8_t term_idx[kMaxTerms];
    if constexpr (std::is_same_v<Sample, int16_t>) {
        constexpr int half = downmix_entries<kChannels>() / 2;
        uint8_t idx[kMaxTerms * 8];
        for (int t = 0; t < terms; ++t) {
            for (int lane = 0; lane < 4; ++lane) {
                const size_t frame = static_cast<size_t>(lane / 2);
                const int side = lane % 2;
                const size_t ch = t == 0 ? 2 : maps.downmix[side * half + t - 1];
                for (size_t byte = 0; byte < 2; ++byte) {
                    idx[t * 8 + lane * 2 + static_cast<int>(byte)] =
                        static_cast<uint8_t>(frame * frame_bytes + ch * 2 + byte);
                }
            }
        }
        for (int t = 0; t < terms; ++t) term_idx[t] = vld1_u8(idx + 8 * t);
    }

    uint8_t *const pair_out = output;
    uint8_t *const block_out = split ? output + 2 * n * w : output;
    const size_t steps = n / kFramesPerStep;
    for (size_t s = 0; s < steps; ++s) {
        const step_table<step_in> table(input + s * step_in);

        uint8x8_t pair;
        if constexpr (std::is_same_v<Sample, int16_t>) {
            int32x4_t sum = vaddl_s16(vreinterpret_s16_u8(table.lookup(term_idx[0])),
                                      vreinterpret_s16_u8(table.lookup(term_idx[1])));
            for (int t = 2; t < terms; ++t) sum = vaddw_s16(sum, vreinterpret_s16_u8(table.lookup(term_idx[t])));
            pair = vreinterpret_u8_s16(vqmovn_s32(sum));
        } else {
            // (f0 + f4) + f2 and (f1 + f5) + f2, then + f6 / + f7, each
            // addition saturating: lanes (f0, f1), (f4, f5), (f2, f2), (f6, f7).
            const int32x2_t f23 = vreinterpret_s32_u8(table.reg(1));
            int32x2_t lr = vqadd_s32(vreinterpret_s32_u8(table.reg(0)), vreinterpret_s32_u8(table.reg(2)));
            lr = vqadd_s32(lr, vdup_lane_s32(f23, 0));
            if constexpr (kChannels == 8) lr = vqadd_s32(lr, vreinterpret_s32_u8(table.reg(3)));
            pair = vreinterpret_u8_s32(lr);
        }

        if constexpr (!has_block || split) vst1_u8(pair_out + s * kFramesPerStep * pair_step, pair);
        if constexpr (has_block) {
            uint8_t *const out = block_out + s * out_bytes;
            for (int k = 0; k < out_regs; ++k) {
                uint8x8_t v;
                if constexpr (split) {
                    v = table.lookup(frames_idx[k]);
                } else {
                    v = table.lookup_into(vtbl1_u8(pair, pair_idx[k]), frames_idx[k]);
                }
                vst1_u8(out + 8 * k, v);
            }
        }
    }
    return steps * kFramesPerStep;
}

}  // namespace zq::postproc::neon

#endif  // ZQ_POSTPROC_HAVE_NEON

#endif
