// In-place conversion of big-endian 16- and 24-bit samples to little-endian,
// for the 6/8-channel converters (the mono and stereo loops swap as they
// convert). The swap rewrites the caller's input frame rather than a copy:
// the decoder promises no intermediate buffer, and the converters then read
// every frame the same way whatever its byte order.
#ifndef ZQ_PCM_BYTE_SWAP_H
#define ZQ_PCM_BYTE_SWAP_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "pcm/simd_isa.h"

namespace zq::pcm {

// Exchanges the two bytes of each of `count` 2-byte samples.
template <class Isa = isa::native>
void swap_s16be_in_place(uint8_t *samples, std::size_t count) {
    std::size_t i = 0;
#if defined(__ARM_NEON)
    if constexpr (std::is_same_v<Isa, isa::neon>) {
        for (; i + 8 <= count; i += 8) vst1q_u8(samples + 2 * i, vrev16q_u8(vld1q_u8(samples + 2 * i)));
    }
#endif
    // Elsewhere the compiler's vector loop for this one is as good as any
    // (measured on x86-64: faster than an SSE2 shift-and-or loop).
    for (; i < count; ++i) {
        uint8_t *p = samples + 2 * i;
        const uint8_t first = p[0];
        p[0] = p[1];
        p[1] = first;
    }
}

// Exchanges the first and third byte of each of `count` packed 3-byte
// samples; the middle byte is already in place.
template <class Isa = isa::native>
void swap_s24be_in_place(uint8_t *samples, std::size_t count) {
    std::size_t i = 0;
#if defined(__ARM_NEON)
    if constexpr (std::is_same_v<Isa, isa::neon>) {
        for (; i + 16 <= count; i += 16) {
            uint8x16x3_t v = vld3q_u8(samples + 3 * i);
            const uint8x16_t first = v.val[0];
            v.val[0] = v.val[2];
            v.val[2] = first;
            vst3q_u8(samples + 3 * i, v);
        }
    }
#endif
    for (; i < count; ++i) {
        uint8_t *p = samples + 3 * i;
        const uint8_t first = p[0];
        p[0] = p[2];
        p[2] = first;
    }
}

// Swaps every whole sample of a frame of `frame_bytes` bytes and `width`-byte
// samples; the bytes of a trailing partial sample, and 8-bit frames, stay as
// they are.
inline void swap_frame_to_le(uint8_t *frame, uint32_t frame_bytes, uint32_t width) {
    if (width == 2) {
        swap_s16be_in_place(frame, frame_bytes / 2u);
    } else if (width == 3) {
        swap_s24be_in_place(frame, frame_bytes / 3u);
    }
}

}  // namespace zq::pcm

#endif
