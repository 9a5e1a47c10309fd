// 32-byte (AVX2) loops of whole steps of the 6/8-channel kernel
// (pcm/multichannel_kernel.h) on x86-64 Linux, run where the loader chose
// the 32-byte forms (wide_x86::avx2_selected, wide_x86.h).
//
// multichannel_loop<Fmt, Planar, Ch, InPlace> describes the loop of one
// format, input layout and channel count; the primary template has none
// (frames == 0), and each family's header specialises it for the loops it
// defines:
//   frames   sample frames a step converts;
//   overrun  input bytes a step may read past its frames' bytes (past each
//            plane's frames for planar input), which the kernel leaves to
//            its 16-byte steps at the end of the frame;
//   run(in, plane_bytes, mix, block, steps)
//            converts steps * frames sample frames: from `in` (the first
//            frame; planar: of plane 0, plane k at in + k * plane_bytes),
//            the downmix pairs to `mix` and the channel blocks to `block`
//            (layouts as the kernel's), any addresses, no overlap. InPlace
//            loops also leave those frames' input little-endian.
#ifndef ZQ_SIMD_WIDE_X86_MULTICHANNEL_H
#define ZQ_SIMD_WIDE_X86_MULTICHANNEL_H

#include <stddef.h>
#include <stdint.h>

#include "simd/targets.h"
#include "simd/wide_x86.h"

#if defined(ZQ_SIMD_WIDE_X86)

namespace zq::simd::wide_x86 {

template <class Fmt, bool Planar, int Ch, bool InPlace>
struct multichannel_loop {
    static constexpr size_t frames = 0;
};

}  // namespace zq::simd::wide_x86

#include "simd/wide_x86_interleaved.h"
#include "simd/wide_x86_interleaved24.h"
#include "simd/wide_x86_planar.h"

#endif
#endif
