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

#if defined(__SSE2__) && !defined(__ARM_NEON)
namespace detail {

// Lane l of vector K of a 48-byte block is byte 16K + l; -1 where that byte
// is byte R (0, 1 or 2) of its 3-byte sample.
template <int K, int R>
constexpr char mod3_lane(int l) {
    return (16 * K + l) % 3 == R ? static_cast<char>(-1) : static_cast<char>(0);
}
template <int K, int R>
inline __m128i mod3_mask() {
    return _mm_setr_epi8(mod3_lane<K, R>(0), mod3_lane<K, R>(1), mod3_lane<K, R>(2), mod3_lane<K, R>(3),
                         mod3_lane<K, R>(4), mod3_lane<K, R>(5), mod3_lane<K, R>(6), mod3_lane<K, R>(7),
                         mod3_lane<K, R>(8), mod3_lane<K, R>(9), mod3_lane<K, R>(10), mod3_lane<K, R>(11),
                         mod3_lane<K, R>(12), mod3_lane<K, R>(13), mod3_lane<K, R>(14), mod3_lane<K, R>(15));
}

inline __m128i swap_loadu(const uint8_t *p) {
    return _mm_loadu_si128(static_cast<const __m128i *>(static_cast<const void *>(p)));
}

// Vector K of the 16 samples at p with bytes 0 and 2 exchanged: each first
// byte takes the byte 2 after it, each third byte the byte 2 before it. The
// shifted copies are unaligned loads inside the block, or byte shifts at its
// two ends, so nothing outside the 48 bytes is read.
template <int K>
inline __m128i swap_s24x16_vector(const uint8_t *p) {
    const __m128i v = swap_loadu(p + 16 * K);
    const __m128i ahead = K == 2 ? _mm_srli_si128(v, 2) : swap_loadu(p + 16 * K + 2);
    const __m128i behind = K == 0 ? _mm_slli_si128(v, 2) : swap_loadu(p + 16 * K - 2);
    return _mm_or_si128(_mm_and_si128(v, mod3_mask<K, 1>()),
                        _mm_or_si128(_mm_and_si128(ahead, mod3_mask<K, 0>()), _mm_and_si128(behind, mod3_mask<K, 2>())));
}

// The 16 samples at p, little-endian, as three vectors; `p` is only read.
// Callers load everything a block needs before they store any of it, so that
// every load sees the caller's original bytes and no load waits on a store.
inline void swap_s24x16(const uint8_t *p, __m128i v[3]) {
    v[0] = swap_s24x16_vector<0>(p);
    v[1] = swap_s24x16_vector<1>(p);
    v[2] = swap_s24x16_vector<2>(p);
}

inline void store_s24x16(uint8_t *p, const __m128i v[3]) {
    for (int k = 0; k < 3; ++k) _mm_storeu_si128(static_cast<__m128i *>(static_cast<void *>(p + 16 * k)), v[k]);
}

}  // namespace detail
#endif

// Exchanges the first and third byte of each of `count` packed 3-byte
// samples; the middle byte is already in place.
template <class Isa = isa::native>
void swap_s24be_in_place(uint8_t *samples, std::size_t count) {
    std::size_t i = 0;
#if defined(__SSE2__) && !defined(__ARM_NEON)
    if constexpr (std::is_same_v<Isa, isa::sse2>) {
        for (; i + 16 <= count; i += 16) {
            __m128i v[3];
            detail::swap_s24x16(samples + 3 * i, v);
            detail::store_s24x16(samples + 3 * i, v);
        }
    }
#endif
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
