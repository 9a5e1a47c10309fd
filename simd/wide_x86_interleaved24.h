// The 32-byte loops of the 6/8-channel kernel for 24-bit interleaved 6/8-channel input
// (the contract is in wide_x86_multichannel.h, which includes this file).
//
// Four frames a step, each frame's block one 32-byte vector gathered from
// one load of its bytes, reading up to 4 (8 channels) or 10 bytes (6) past
// the step. Big-endian frames are swapped inside the same step, and
// rewritten by whole vectors after its loads.
#ifndef ZQ_SIMD_WIDE_X86_INTERLEAVED24_H
#define ZQ_SIMD_WIDE_X86_INTERLEAVED24_H

#include "simd/sample_formats.h"

namespace zq::simd::wide_x86 {

namespace avx2 {
// `steps` steps of 4 frames: little-endian frames read, big-endian ones
// rewritten little-endian as they are converted.
void s24_interleaved6_steps(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t steps);
void s24_interleaved8_steps(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t steps);
void s24be_interleaved6_steps_in_place(uint8_t *in, uint8_t *mix, uint8_t *block, size_t steps);
void s24be_interleaved8_steps_in_place(uint8_t *in, uint8_t *mix, uint8_t *block, size_t steps);
}  // namespace avx2

template <class Fmt, int Ch, bool InPlace>
struct interleaved24_loop {
    static constexpr size_t frames = 4;
    static constexpr size_t overrun = Ch == 8 ? 4 : 10;
    static void run(input_ptr<InPlace> in, size_t, uint8_t *mix, uint8_t *block, size_t steps) {
        if constexpr (InPlace && Ch == 6) avx2::s24be_interleaved6_steps_in_place(in, mix, block, steps);
        else if constexpr (InPlace) avx2::s24be_interleaved8_steps_in_place(in, mix, block, steps);
        else if constexpr (Ch == 6) avx2::s24_interleaved6_steps(in, mix, block, steps);
        else avx2::s24_interleaved8_steps(in, mix, block, steps);
    }
};

template <>
struct multichannel_loop<s24le, false, 8, false> : interleaved24_loop<s24le, 8, false> {};
template <>
struct multichannel_loop<s24le, false, 6, false> : interleaved24_loop<s24le, 6, false> {};
template <>
struct multichannel_loop<s24be, false, 8, true> : interleaved24_loop<s24be, 8, true> {};
template <>
struct multichannel_loop<s24be, false, 6, true> : interleaved24_loop<s24be, 6, true> {};

}  // namespace zq::simd::wide_x86

#endif
