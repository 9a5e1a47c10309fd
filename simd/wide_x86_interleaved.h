// The 32-byte loops of the 6/8-channel kernel for 8- and 16-bit interleaved 6/8-channel input
// (the contract is in wide_x86_multichannel.h, which includes this file).
//
// A 16-byte lane holds whole frames: two 8-bit frames or one 16-bit frame
// (6-channel ones in a 32-byte load from 4 bytes before them, so that the
// lane boundary falls between frames; the loop's first and last lanes by
// 16-byte loads inside its frames). One byte permutation per lane gives the
// frames' blocks, another the downmix terms, which multiply-adds sum exactly
// before one saturating narrowing, as the 16-byte steps do.
#ifndef ZQ_SIMD_WIDE_X86_INTERLEAVED_H
#define ZQ_SIMD_WIDE_X86_INTERLEAVED_H

#include <stddef.h>
#include <stdint.h>

#include "simd/sample_formats.h"
#include "simd/targets.h"

#if defined(ZQ_SIMD_WIDE_X86)

namespace zq::simd::wide_x86 {

namespace avx2 {
// `steps` steps of 16 frames (8-bit) or 8 frames (16-bit) from in, the
// downmix pairs to mix, the blocks to block, reading only the steps'
// frames. The big-endian loops leave the input little-endian.
void s8_6ch_steps(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t steps);
void s8_8ch_steps(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t steps);
void s16le_6ch_steps(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t steps);
void s16le_8ch_steps(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t steps);
void s16be_6ch_in_place_steps(uint8_t *in, uint8_t *mix, uint8_t *block, size_t steps);
void s16be_8ch_in_place_steps(uint8_t *in, uint8_t *mix, uint8_t *block, size_t steps);
}  // namespace avx2

namespace detail {
template <size_t Frames, size_t Overrun, class In, void (*Steps)(In *, uint8_t *, uint8_t *, size_t)>
struct interleaved_loop {
    static constexpr size_t frames = Frames;
    static constexpr size_t overrun = Overrun;
    static void run(In *in, size_t, uint8_t *mix, uint8_t *block, size_t steps) { Steps(in, mix, block, steps); }
};
}  // namespace detail

template <>
struct multichannel_loop<s8, false, 6, false> : detail::interleaved_loop<16, 0, const uint8_t, avx2::s8_6ch_steps> {};
template <>
struct multichannel_loop<s8, false, 8, false> : detail::interleaved_loop<16, 0, const uint8_t, avx2::s8_8ch_steps> {};
template <>
struct multichannel_loop<s16le, false, 6, false>
    : detail::interleaved_loop<8, 0, const uint8_t, avx2::s16le_6ch_steps> {};
template <>
struct multichannel_loop<s16le, false, 8, false>
    : detail::interleaved_loop<8, 0, const uint8_t, avx2::s16le_8ch_steps> {};
template <>
struct multichannel_loop<s16be, false, 6, true>
    : detail::interleaved_loop<8, 0, uint8_t, avx2::s16be_6ch_in_place_steps> {};
template <>
struct multichannel_loop<s16be, false, 8, true>
    : detail::interleaved_loop<8, 0, uint8_t, avx2::s16be_8ch_in_place_steps> {};

}  // namespace zq::simd::wide_x86

#endif
#endif
