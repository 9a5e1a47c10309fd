// The 32-byte loops of the 6/8-channel kernel for planar 6/8-channel input
// (the contract is in wide_x86_multichannel.h, which includes this file).
//
// A step loads 32 bytes from each plane: 32 frames of 8-bit samples, 16 of
// 16-bit ones; of 24-bit planes 16 bytes at the step's first sample and 16
// at its fifth, 8 frames (4 bytes read past them), or, two steps at a time
// after a call's first two, 32 bytes at their byte -4 and 32 at byte 20
// (the same 4 bytes past them). Each 16-byte lane is
// transposed on its own, as the 16-byte kernel transposes a vector, and the
// lanes' results are put in order by the stores.
#ifndef ZQ_SIMD_WIDE_X86_PLANAR_H
#define ZQ_SIMD_WIDE_X86_PLANAR_H

#include <stddef.h>
#include <stdint.h>

#include "simd/sample_formats.h"
#include "simd/targets.h"

#if defined(ZQ_SIMD_WIDE_X86)

namespace zq::simd::wide_x86 {

namespace avx2 {
using planar_loop = void(const uint8_t *in, size_t plane_bytes, uint8_t *mix, uint8_t *block, size_t steps);
using planar_in_place_loop = void(uint8_t *in, size_t plane_bytes, uint8_t *mix, uint8_t *block, size_t steps);
// Signed 8-bit, little-endian 16-bit and 24-bit samples, read only.
planar_loop s8_planar6, s8_planar8, s16_planar6, s16_planar8, s24_planar6, s24_planar8;
// Big-endian 16- and 24-bit samples, their planes left little-endian.
planar_in_place_loop s16be_planar6_in_place, s16be_planar8_in_place, s24be_planar6_in_place, s24be_planar8_in_place;
}  // namespace avx2

namespace detail {
template <size_t Frames, size_t Overrun, class In, void (*Loop)(In *, size_t, uint8_t *, uint8_t *, size_t)>
struct planar_loop_of {
    static constexpr size_t frames = Frames;
    static constexpr size_t overrun = Overrun;
    static void run(In *in, size_t plane_bytes, uint8_t *mix, uint8_t *block, size_t steps) {
        Loop(in, plane_bytes, mix, block, steps);
    }
};
}  // namespace detail

template <>
struct multichannel_loop<s8, true, 6, false> : detail::planar_loop_of<32, 0, const uint8_t, avx2::s8_planar6> {};
template <>
struct multichannel_loop<s8, true, 8, false> : detail::planar_loop_of<32, 0, const uint8_t, avx2::s8_planar8> {};
template <>
struct multichannel_loop<s16le, true, 6, false> : detail::planar_loop_of<16, 0, const uint8_t, avx2::s16_planar6> {};
template <>
struct multichannel_loop<s16le, true, 8, false> : detail::planar_loop_of<16, 0, const uint8_t, avx2::s16_planar8> {};
template <>
struct multichannel_loop<s16be, true, 6, true>
    : detail::planar_loop_of<16, 0, uint8_t, avx2::s16be_planar6_in_place> {};
template <>
struct multichannel_loop<s16be, true, 8, true>
    : detail::planar_loop_of<16, 0, uint8_t, avx2::s16be_planar8_in_place> {};
template <>
struct multichannel_loop<s24le, true, 6, false> : detail::planar_loop_of<8, 4, const uint8_t, avx2::s24_planar6> {};
template <>
struct multichannel_loop<s24le, true, 8, false> : detail::planar_loop_of<8, 4, const uint8_t, avx2::s24_planar8> {};

template <>
struct multichannel_loop<s24be, true, 6, true>
    : detail::planar_loop_of<8, 4, uint8_t, avx2::s24be_planar6_in_place> {};
template <>
struct multichannel_loop<s24be, true, 8, true>
    : detail::planar_loop_of<8, 4, uint8_t, avx2::s24be_planar8_in_place> {};

}  // namespace zq::simd::wide_x86

#endif
#endif
