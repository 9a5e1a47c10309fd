// 32-byte (AVX2) loops of the post-processing kernels (postproc/
// channel_remap.h) on x86-64 Linux, run where the loader chose the 32-byte
// forms (wide_x86::avx2_selected, wide_x86.h).
//
// A step is 32 bytes of downmix pairs: eight sample frames of 16-bit
// elements or four of 32-bit ones, 96 (6 channels) or 128 (8 channels) input
// bytes. Each loop converts `steps` whole steps from `in` (any address):
//   pairs    the downmix pairs (L R of every frame) to `pairs`; 16-bit ones
//            with the fixed terms (channel 2 and, per side, channels 0 4
//            (6) or 0 4 6 (8) and 1 5 (7)), summed exactly and clamped once;
//            32-bit ones saturated after every addition, in order;
//   blocks   the frames' channels in the order `channel_map` names them
//            (entries 0 ... channels - 1), behind the pairs' own region
//            (split: to `blocks`, `width` elements a frame, zeros after the
//            channels) or with them (records: L R and the channels of each
//            frame to `pairs`; `blocks` is not used).
// Loops marked "a frame after" read up to 8 bytes past their last step's
// input: the caller leaves at least one frame to the 16-byte kernels.
//
// Stereo extraction: channels 0 and 1 of every frame, `steps` steps of the
// same shape from `in` to `out`.
#ifndef ZQ_SIMD_WIDE_X86_POST_H
#define ZQ_SIMD_WIDE_X86_POST_H

#include <stddef.h>
#include <stdint.h>

#include "simd/targets.h"
#include "simd/wide_x86.h"

#if defined(ZQ_SIMD_WIDE_X86)

namespace zq::simd::wide_x86 {

using post_loop = void(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, size_t steps, const size_t *channel_map);
using extract_loop = void(const uint8_t *in, uint8_t *out, size_t steps);

namespace avx2 {
// The pairs alone.
post_loop s16_pairs6, s16_pairs8, s32_pairs6, s32_pairs8;
// Split layouts: six channels in blocks of 8 (a frame after), eight in
// blocks of 8; six 16-bit channels in blocks of 6, six 32-bit ones in
// blocks of 6 (a frame after).
post_loop s16_split6_in8, s16_split8, s32_split6_in8, s32_split8, s16_split6, s32_split6;
// Records: 16-bit six channels, eight; 32-bit six, eight.
post_loop s16_records6, s16_records8, s32_records6, s32_records8;
// (Eight 32-bit channels stay on the 16-byte kernels, which read only the
// first 16 bytes of each frame: a 32-byte loop measured no faster,
// post/anyto2/8ch/24bit 3.1-3.4 -> 3.4-3.5 x memcpy.)
extract_loop s16_extract6, s16_extract8, s32_extract6;
}  // namespace avx2

}  // namespace zq::simd::wide_x86

#endif
#endif
