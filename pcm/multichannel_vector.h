// Vector loops of the interleaved 6/8-channel converters, for NEON and SSE2.
// Each converts a prefix of the sample frames, a few frames per step, and
// returns how many it converted; the scalar loop of multichannel_kernel.h
// converts the rest (and everything on other targets and for planar input).
//
// Per frame the block is formed in a register first (channels 2 and 3
// exchanged, positions 6 and 7 zeroed for 6-channel input), stored, and then
// the downmix is computed from the block positions exactly as the scalar loop
// does: L = b0 + b4 + b2 + b6, R = b1 + b5 + b2 + b7. 8- and 16-bit sums are
// exact in 32 bits and clamped once by saturating narrows; 32-bit sums
// saturate after every addition, in the same order.
//
// Loads are byte-addressed and unaligned-safe (vld1q_u8, vld3_u8,
// _mm_loadu_si128, _mm_loadl_epi64). Where a load of a 6-channel frame
// reaches past the frame, the loop stops early enough that the bytes read
// belong to the next frame.
#ifndef ZQ_PCM_MULTICHANNEL_VECTOR_H
#define ZQ_PCM_MULTICHANNEL_VECTOR_H

#include <cstddef>
#include <cstdint>

#include "pcm/multichannel_formats.h"
#include "pcm/simd_isa.h"

namespace zq::pcm::multichannel {

template <typename Format, input_layout Layout, int Ch, class Isa>
struct vector_frames {
    static size_t run(const uint8_t *, uint8_t *, uint8_t *, size_t) { return 0; }
};

#if defined(__ARM_NEON)

namespace neon_detail {

inline void store(uint8_t *p, uint16x8_t v) { vst1q_u8(p, vreinterpretq_u8_u16(v)); }
inline void store(uint8_t *p, int32x4_t v) { vst1q_u8(p, vreinterpretq_u8_s32(v)); }

// The 8-wide block of one frame held as eight 16-bit lanes c0 ... c7:
// exchanges lanes 2 and 3 and, for 6 channels, clears lanes 6 and 7.
template <int Ch>
inline uint16x8_t block16(uint16x8_t c) {
    const uint16x8_t lanes23 = vcombine_u16(vcreate_u16(0xFFFFFFFF00000000ull), vcreate_u16(0));
    const uint16x8_t lanes012345 = vcombine_u16(vcreate_u16(~0ull), vcreate_u16(0x00000000FFFFFFFFull));
    const uint16x8_t b = vbslq_u16(lanes23, vrev32q_u16(c), c);
    return Ch == 8 ? b : vandq_u16(b, lanes012345);
}

// L and R of two frames from their 16-bit blocks: La Ra Lb Rb, exact.
inline int32x4_t mix2(uint16x8_t a, uint16x8_t b) {
    const uint32x4x2_t z = vzipq_u32(vreinterpretq_u32_u16(a), vreinterpretq_u32_u16(b));
    // z0: b0a b1a b0b b1b b2a b3a b2b b3b; z1: b4a b5a b4b b5b b6a b7a b6b b7b
    const int16x8_t r0 = vreinterpretq_s16_u32(z.val[0]);
    const int16x8_t r1 = vreinterpretq_s16_u32(z.val[1]);
    const int16x4_t shared = vtrn_s16(vget_high_s16(r0), vget_high_s16(r0)).val[0];  // b2a b2a b2b b2b
    return vaddq_s32(vaddl_s16(vget_low_s16(r0), vget_low_s16(r1)), vaddl_s16(shared, vget_high_s16(r1)));
}

}  // namespace neon_detail

template <int Ch>
struct vector_frames<s16le_to_s16, input_layout::interleaved, Ch, isa::neon> {
    static size_t run(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t n) {
        using namespace neon_detail;
        constexpr size_t stride = 2 * Ch;
        // A 6-channel frame is read as 16 bytes: 4 past it, into the next frame.
        constexpr size_t spare = Ch == 8 ? 0 : 1;
        size_t i = 0;
        for (; i + 2 + spare <= n; i += 2) {
            const uint16x8_t a = block16<Ch>(vreinterpretq_u16_u8(vld1q_u8(in + i * stride)));
            const uint16x8_t b = block16<Ch>(vreinterpretq_u16_u8(vld1q_u8(in + (i + 1) * stride)));
            store(block + 16 * i, a);
            store(block + 16 * i + 16, b);
            vst1_u8(mix + 4 * i, vreinterpret_u8_s16(vqmovn_s32(mix2(a, b))));
        }
        return i;
    }
};

template <int Ch>
struct vector_frames<s8_to_s8, input_layout::interleaved, Ch, isa::neon> {
    static size_t run(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t n) {
        using namespace neon_detail;
        // Two frames as 16 bytes; a 6-channel frame is read as 8 bytes, 2 of
        // them from the next frame.
        constexpr size_t spare = Ch == 8 ? 0 : 1;
        // Bytes 2 and 3 of each frame, and bytes 0 to 5.
        const uint8x16_t swap_mask = vreinterpretq_u8_u64(vdupq_n_u64(0x00000000FFFF0000ull));
        const uint8x16_t keep6 = vreinterpretq_u8_u64(vdupq_n_u64(0x0000FFFFFFFFFFFFull));
        auto blocks = [&](const uint8_t *p) {
            const uint8x16_t c = Ch == 8 ? vld1q_u8(p) : vcombine_u8(vld1_u8(p), vld1_u8(p + Ch));
            const uint8x16_t b = vbslq_u8(swap_mask, vrev16q_u8(c), c);
            return Ch == 8 ? b : vandq_u8(b, keep6);
        };
        size_t i = 0;
        for (; i + 4 + spare <= n; i += 4) {
            const uint8x16_t ab = blocks(in + i * Ch);
            const uint8x16_t cd = blocks(in + (i + 2) * Ch);
            vst1q_u8(block + 8 * i, ab);
            vst1q_u8(block + 8 * i + 16, cd);
            const int8x16_t sab = vreinterpretq_s8_u8(ab), scd = vreinterpretq_s8_u8(cd);
            const int32x4_t mab = mix2(vreinterpretq_u16_s16(vmovl_s8(vget_low_s8(sab))),
                                       vreinterpretq_u16_s16(vmovl_s8(vget_high_s8(sab))));
            const int32x4_t mcd = mix2(vreinterpretq_u16_s16(vmovl_s8(vget_low_s8(scd))),
                                       vreinterpretq_u16_s16(vmovl_s8(vget_high_s8(scd))));
            const int16x8_t m16 = vcombine_s16(vqmovn_s32(mab), vqmovn_s32(mcd));
            vst1_u8(mix + 2 * i, vreinterpret_u8_s8(vqmovn_s16(m16)));
        }
        return i;
    }
};

template <int Ch>
struct vector_frames<s24le_to_s32, input_layout::interleaved, Ch, isa::neon> {
    static size_t run(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t n) {
        using namespace neon_detail;
        constexpr size_t stride = 3 * Ch;
        // A 6-channel frame is read as eight samples, 2 of the next frame.
        constexpr size_t spare = Ch == 8 ? 0 : 1;
        size_t i = 0;
        for (; i + 1 + spare <= n; ++i) {
            const uint8x8x3_t v = vld3_u8(in + i * stride);
            // Sample k as a 32-bit element: byte 0 in bits 8-15, 1 in 16-23, 2 in 24-31.
            const uint16x8_t low = vreinterpretq_u16_u8(vcombine_u8(vzip_u8(vdup_n_u8(0), v.val[0]).val[0],
                                                                    vzip_u8(vdup_n_u8(0), v.val[0]).val[1]));
            const uint16x8_t high = vreinterpretq_u16_u8(
                vcombine_u8(vzip_u8(v.val[1], v.val[2]).val[0], vzip_u8(v.val[1], v.val[2]).val[1]));
            const uint16x8x2_t words = vzipq_u16(low, high);
            const int32x4_t c0123 = vreinterpretq_s32_u16(words.val[0]);
            const int32x4_t c4567 = Ch == 8 ? vreinterpretq_s32_u16(words.val[1])
                                            : vcombine_s32(vget_low_s32(vreinterpretq_s32_u16(words.val[1])),
                                                           vdup_n_s32(0));
            const int32x4_t b0123 = vcombine_s32(vget_low_s32(c0123), vrev64_s32(vget_high_s32(c0123)));
            store(block + 32 * i, b0123);
            store(block + 32 * i + 16, c4567);
            // (b0 b1) + (b4 b5), + (b2 b2), + (b6 b7), saturating at each step.
            int32x2_t lr = vqadd_s32(vget_low_s32(b0123), vget_low_s32(c4567));
            lr = vqadd_s32(lr, vdup_lane_s32(vget_high_s32(b0123), 0));
            lr = vqadd_s32(lr, vget_high_s32(c4567));
            vst1_u8(mix + 8 * i, vreinterpret_u8_s32(lr));
        }
        return i;
    }
};

// Planar 6-channel input, 8 frames per step: one load per plane, the sums in
// 32 bits (c0 + c4 + c2, c1 + c5 + c2) narrowed with saturation, and the
// 6-wide blocks as three interleaved runs of channel pairs (c0 c1, c2 c3,
// c4 c5), put together as 64-bit halves and stored bytewise.
template <>
struct vector_frames<s16le_to_s16, input_layout::planar, 6, isa::neon> {
    static size_t run(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t n) {
        const size_t plane = 2 * n;
        // The 32-bit elements a0 b0 c0 a1 b1 c1 a2 b2 c2 a3 b3 c3 at p.
        auto store3 = [](uint8_t *p, uint32x4_t a, uint32x4_t b, uint32x4_t c) {
            const uint32x4x2_t ab = vzipq_u32(a, b);                      // a0 b0 a1 b1 | a2 b2 a3 b3
            const uint32x4x2_t bc = vzipq_u32(b, c);                      // b0 c0 b1 c1 | b2 c2 b3 c3
            const uint32x4_t ca = vtrnq_u32(c, vextq_u32(a, a, 1)).val[0];  // c0 a1 c2 a3
            vst1q_u8(p, vreinterpretq_u8_u32(vcombine_u32(vget_low_u32(ab.val[0]), vget_low_u32(ca))));
            vst1q_u8(p + 16, vreinterpretq_u8_u32(vcombine_u32(vget_high_u32(bc.val[0]), vget_low_u32(ab.val[1]))));
            vst1q_u8(p + 32, vreinterpretq_u8_u32(vcombine_u32(vget_high_u32(ca), vget_high_u32(bc.val[1]))));
        };
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            int16x8_t c[6];
            for (size_t k = 0; k < 6; ++k) c[k] = vreinterpretq_s16_u8(vld1q_u8(in + k * plane + 2 * i));
            auto sum = [&](int a, int b, bool high) {
                const int16x4_t x = high ? vget_high_s16(c[a]) : vget_low_s16(c[a]);
                const int16x4_t y = high ? vget_high_s16(c[b]) : vget_low_s16(c[b]);
                const int16x4_t z = high ? vget_high_s16(c[2]) : vget_low_s16(c[2]);
                return vqmovn_s32(vaddw_s16(vaddl_s16(x, y), z));
            };
            const int16x8x2_t lr = vzipq_s16(vcombine_s16(sum(0, 4, false), sum(0, 4, true)),
                                             vcombine_s16(sum(1, 5, false), sum(1, 5, true)));
            vst1q_u8(mix + 4 * i, vreinterpretq_u8_s16(lr.val[0]));
            vst1q_u8(mix + 4 * i + 16, vreinterpretq_u8_s16(lr.val[1]));
            const int16x8x2_t p01 = vzipq_s16(c[0], c[1]);
            const int16x8x2_t p23 = vzipq_s16(c[2], c[3]);
            const int16x8x2_t p45 = vzipq_s16(c[4], c[5]);
            for (size_t h = 0; h < 2; ++h)
                store3(block + 12 * i + 48 * h, vreinterpretq_u32_s16(p01.val[h]), vreinterpretq_u32_s16(p23.val[h]),
                       vreinterpretq_u32_s16(p45.val[h]));
        }
        return i;
    }
};

// Planar 6-channel 8-bit input, 16 frames per step: sums in 16 bits (three
// bytes cannot leave it) narrowed with saturation; the blocks as three
// interleaved runs of 16-bit channel pairs, one structure store per 8 frames
// (the block region starts at an even address: 2n bytes into the output).
template <>
struct vector_frames<s8_to_s8, input_layout::planar, 6, isa::neon> {
    static size_t run(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t n) {
        const size_t plane = n;
        size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            int8x16_t c[6];
            for (size_t k = 0; k < 6; ++k) c[k] = vreinterpretq_s8_u8(vld1q_u8(in + k * plane + i));
            auto sum = [&](int a, int b, bool high) {
                const int8x8_t x = high ? vget_high_s8(c[a]) : vget_low_s8(c[a]);
                const int8x8_t y = high ? vget_high_s8(c[b]) : vget_low_s8(c[b]);
                const int8x8_t z = high ? vget_high_s8(c[2]) : vget_low_s8(c[2]);
                return vqmovn_s16(vaddw_s8(vaddl_s8(x, y), z));
            };
            uint8x16x2_t lr;
            lr.val[0] = vreinterpretq_u8_s8(vcombine_s8(sum(0, 4, false), sum(0, 4, true)));
            lr.val[1] = vreinterpretq_u8_s8(vcombine_s8(sum(1, 5, false), sum(1, 5, true)));
            vst2q_u8(mix + 2 * i, lr);
            const int8x16x2_t p01 = vzipq_s8(c[0], c[1]);
            const int8x16x2_t p23 = vzipq_s8(c[2], c[3]);
            const int8x16x2_t p45 = vzipq_s8(c[4], c[5]);
            for (size_t h = 0; h < 2; ++h) {
                uint16x8x3_t b;
                b.val[0] = vreinterpretq_u16_s8(p01.val[h]);
                b.val[1] = vreinterpretq_u16_s8(p23.val[h]);
                b.val[2] = vreinterpretq_u16_s8(p45.val[h]);
                uint16_t *const at = static_cast<uint16_t *>(static_cast<void *>(block + 6 * (i + 8 * h)));
                vst3q_u16(at, b);
            }
        }
        return i;
    }
};

#elif defined(__SSE2__)

namespace sse2_detail {

inline __m128i loadu(const uint8_t *p) { return _mm_loadu_si128(static_cast<const __m128i *>(static_cast<const void *>(p))); }
inline __m128i load64(const uint8_t *p) { return _mm_loadl_epi64(static_cast<const __m128i *>(static_cast<const void *>(p))); }
inline void storeu(uint8_t *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(static_cast<void *>(p)), v); }
inline void store64(uint8_t *p, __m128i v) { _mm_storel_epi64(static_cast<__m128i *>(static_cast<void *>(p)), v); }

// The 8-wide block of one frame held as eight 16-bit lanes c0 ... c7.
template <int Ch>
inline __m128i block16(__m128i c) {
    const __m128i b = _mm_shufflelo_epi16(c, _MM_SHUFFLE(2, 3, 1, 0));
    return Ch == 8 ? b : _mm_and_si128(b, _mm_set_epi32(0, -1, -1, -1));
}

// L and R of two frames from their 16-bit blocks: La Ra Lb Rb, exact.
inline __m128i mix2(__m128i a, __m128i b) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i r0 = _mm_unpacklo_epi32(a, b);  // b0a b1a b0b b1b b2a b3a b2b b3b
    const __m128i r1 = _mm_unpackhi_epi32(a, b);  // b4a b5a b4b b5b b6a b7a b6b b7b
    const __m128i shared = _mm_shufflehi_epi16(r0, _MM_SHUFFLE(2, 2, 0, 0));  // high: b2a b2a b2b b2b
    const __m128i s01 = _mm_madd_epi16(_mm_unpacklo_epi16(r0, r1), ones);     // b0+b4, b1+b5 of a, b
    const __m128i s23 = _mm_madd_epi16(_mm_unpackhi_epi16(shared, r1), ones); // b2+b6, b2+b7 of a, b
    return _mm_add_epi32(s01, s23);
}

// Signed 32-bit addition that saturates instead of wrapping.
inline __m128i adds_epi32(__m128i a, __m128i b) {
    const __m128i sum = _mm_add_epi32(a, b);
    const __m128i overflow = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(sum, a), _mm_xor_si128(sum, b)), 31);
    const __m128i limit = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(0x7FFFFFFF));
    return _mm_or_si128(_mm_and_si128(overflow, limit), _mm_andnot_si128(overflow, sum));
}

// Two packed 24-bit samples per 64-bit lane ([x0 x1 x2 y0 y1 y2 . .], lanes
// loaded from p and p + 6) to four 32-bit elements, each sample in the high
// 24 bits.
inline __m128i s24_to_s32x4(const uint8_t *p, bool second_lane = true) {
    const __m128i v = _mm_unpacklo_epi64(load64(p), second_lane ? load64(p + 6) : _mm_setzero_si128());
    const __m128i first = _mm_and_si128(_mm_slli_epi64(v, 8), _mm_set_epi32(0, static_cast<int>(0xFFFFFF00u), 0,
                                                                            static_cast<int>(0xFFFFFF00u)));
    const __m128i second = _mm_and_si128(_mm_slli_epi64(v, 16), _mm_set_epi32(static_cast<int>(0xFFFFFF00u), 0,
                                                                              static_cast<int>(0xFFFFFF00u), 0));
    return _mm_or_si128(first, second);
}

// Stores the 32-bit elements a0 b0 c0 a1 b1 c1 a2 b2 c2 a3 b3 c3 (48 bytes).
inline void store3x32(uint8_t *p, __m128i a, __m128i b, __m128i c) {
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b), fc = _mm_castsi128_ps(c);
    const __m128 ab01 = _mm_castsi128_ps(_mm_unpacklo_epi32(a, b));                   // a0 b0 a1 b1
    const __m128 ca01 = _mm_castsi128_ps(_mm_unpacklo_epi32(c, a));                   // c0 a0 c1 a1
    const __m128 ab23 = _mm_castsi128_ps(_mm_unpackhi_epi32(a, b));                   // a2 b2 a3 b3
    const __m128 b1c1 = _mm_shuffle_ps(fb, fc, _MM_SHUFFLE(1, 1, 1, 1));              // b1 b1 c1 c1
    const __m128 c2a3 = _mm_shuffle_ps(fc, fa, _MM_SHUFFLE(3, 3, 2, 2));              // c2 c2 a3 a3
    const __m128 b3c3 = _mm_shuffle_ps(fb, fc, _MM_SHUFFLE(3, 3, 3, 3));              // b3 b3 c3 c3
    storeu(p, _mm_castps_si128(_mm_shuffle_ps(ab01, ca01, _MM_SHUFFLE(3, 0, 1, 0))));  // a0 b0 c0 a1
    storeu(p + 16, _mm_castps_si128(_mm_shuffle_ps(b1c1, ab23, _MM_SHUFFLE(1, 0, 2, 0))));  // b1 c1 a2 b2
    storeu(p + 32, _mm_castps_si128(_mm_shuffle_ps(c2a3, b3c3, _MM_SHUFFLE(2, 0, 2, 0))));  // c2 a3 b3 c3
}

}  // namespace sse2_detail

// Planar 6-channel input, 8 frames per step: one load per plane, the sums in
// 32 bits (c0 + c4 + c2, c1 + c5 + c2) narrowed with saturation, and the
// 6-wide blocks as three interleaved runs of channel pairs (c0 c1, c2 c3,
// c4 c5).
template <>
struct vector_frames<s16le_to_s16, input_layout::planar, 6, isa::sse2> {
    static size_t run(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t n) {
        using namespace sse2_detail;
        const size_t plane = 2 * n;
        const __m128i ones = _mm_set1_epi16(1);
        auto widen_lo = [](__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); };
        auto widen_hi = [](__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); };
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            __m128i c[6];
            for (size_t k = 0; k < 6; ++k) c[k] = loadu(in + k * plane + 2 * i);
            const __m128i l04lo = _mm_madd_epi16(_mm_unpacklo_epi16(c[0], c[4]), ones);
            const __m128i l04hi = _mm_madd_epi16(_mm_unpackhi_epi16(c[0], c[4]), ones);
            const __m128i r15lo = _mm_madd_epi16(_mm_unpacklo_epi16(c[1], c[5]), ones);
            const __m128i r15hi = _mm_madd_epi16(_mm_unpackhi_epi16(c[1], c[5]), ones);
            const __m128i s2lo = widen_lo(c[2]), s2hi = widen_hi(c[2]);
            const __m128i left = _mm_packs_epi32(_mm_add_epi32(l04lo, s2lo), _mm_add_epi32(l04hi, s2hi));
            const __m128i right = _mm_packs_epi32(_mm_add_epi32(r15lo, s2lo), _mm_add_epi32(r15hi, s2hi));
            storeu(mix + 4 * i, _mm_unpacklo_epi16(left, right));
            storeu(mix + 4 * i + 16, _mm_unpackhi_epi16(left, right));
            store3x32(block + 12 * i, _mm_unpacklo_epi16(c[0], c[1]), _mm_unpacklo_epi16(c[2], c[3]),
                      _mm_unpacklo_epi16(c[4], c[5]));
            store3x32(block + 12 * i + 48, _mm_unpackhi_epi16(c[0], c[1]), _mm_unpackhi_epi16(c[2], c[3]),
                      _mm_unpackhi_epi16(c[4], c[5]));
        }
        return i;
    }
};

// Planar 8-channel 16-bit input, 8 frames per step: one load per plane, the
// exact sums of pairs by multiply-add, narrowed with saturation, and the
// blocks by an 8 x 8 transpose.
template <>
struct vector_frames<s16le_to_s16, input_layout::planar, 8, isa::sse2> {
    static size_t run(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t n) {
        using namespace sse2_detail;
        const size_t plane = 2 * n;
        const __m128i ones = _mm_set1_epi16(1);
        // a + b per frame in 32 bits, frames 0-3 and 4-7.
        auto pair_lo = [&](__m128i a, __m128i b) { return _mm_madd_epi16(_mm_unpacklo_epi16(a, b), ones); };
        auto pair_hi = [&](__m128i a, __m128i b) { return _mm_madd_epi16(_mm_unpackhi_epi16(a, b), ones); };
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            __m128i c[8];
            for (size_t k = 0; k < 8; ++k) c[k] = loadu(in + k * plane + 2 * i);
            const __m128i left = _mm_packs_epi32(_mm_add_epi32(pair_lo(c[0], c[4]), pair_lo(c[2], c[6])),
                                                 _mm_add_epi32(pair_hi(c[0], c[4]), pair_hi(c[2], c[6])));
            const __m128i right = _mm_packs_epi32(_mm_add_epi32(pair_lo(c[1], c[5]), pair_lo(c[2], c[7])),
                                                  _mm_add_epi32(pair_hi(c[1], c[5]), pair_hi(c[2], c[7])));
            storeu(mix + 4 * i, _mm_unpacklo_epi16(left, right));
            storeu(mix + 4 * i + 16, _mm_unpackhi_epi16(left, right));
            // Pairs of channels, then quads, then the 8 channels of a frame.
            __m128i p[8], q[8];
            for (size_t k = 0; k < 4; ++k) {
                p[2 * k] = _mm_unpacklo_epi16(c[2 * k], c[2 * k + 1]);      // frames 0-3 of channels 2k, 2k+1
                p[2 * k + 1] = _mm_unpackhi_epi16(c[2 * k], c[2 * k + 1]);  // frames 4-7
            }
            for (size_t h = 0; h < 2; ++h) {
                q[4 * h] = _mm_unpacklo_epi32(p[h], p[2 + h]);      // frames 4h, 4h+1: channels 0-3
                q[4 * h + 1] = _mm_unpackhi_epi32(p[h], p[2 + h]);  // frames 4h+2, 4h+3: channels 0-3
                q[4 * h + 2] = _mm_unpacklo_epi32(p[4 + h], p[6 + h]);  // channels 4-7
                q[4 * h + 3] = _mm_unpackhi_epi32(p[4 + h], p[6 + h]);
            }
            uint8_t *const out = block + 16 * i;
            for (size_t h = 0; h < 2; ++h) {
                storeu(out + 64 * h, _mm_unpacklo_epi64(q[4 * h], q[4 * h + 2]));
                storeu(out + 64 * h + 16, _mm_unpackhi_epi64(q[4 * h], q[4 * h + 2]));
                storeu(out + 64 * h + 32, _mm_unpacklo_epi64(q[4 * h + 1], q[4 * h + 3]));
                storeu(out + 64 * h + 48, _mm_unpackhi_epi64(q[4 * h + 1], q[4 * h + 3]));
            }
        }
        return i;
    }
};

// Planar 24-bit input, 4 frames per step: four samples of each plane as
// 32-bit elements, the sums saturating step by step as in the scalar loop,
// and the blocks by a 4 x 4 transpose of channels 0-3 (and 4-7) per frame.
// Each plane's load reaches 2 bytes past its 4 samples; the loop leaves at
// least one frame to the scalar loop so that the last plane's stays inside
// the frame.
template <int Ch>
struct vector_frames<s24le_to_s32, input_layout::planar, Ch, isa::sse2> {
    static size_t run(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t n) {
        using namespace sse2_detail;
        const size_t plane = 3 * n;
        constexpr size_t block_bytes = 4 * Ch;
        // Frames 0-3 of channels a, b, c, d as one 16-byte row per frame at p.
        auto store_rows = [](uint8_t *p, __m128i a, __m128i b, __m128i c, __m128i d) {
            const __m128i ab0 = _mm_unpacklo_epi32(a, b), cd0 = _mm_unpacklo_epi32(c, d);
            const __m128i ab1 = _mm_unpackhi_epi32(a, b), cd1 = _mm_unpackhi_epi32(c, d);
            storeu(p, _mm_unpacklo_epi64(ab0, cd0));
            storeu(p + block_bytes, _mm_unpackhi_epi64(ab0, cd0));
            storeu(p + 2 * block_bytes, _mm_unpacklo_epi64(ab1, cd1));
            storeu(p + 3 * block_bytes, _mm_unpackhi_epi64(ab1, cd1));
        };
        size_t i = 0;
        for (; i + 5 <= n; i += 4) {
            __m128i c[Ch];
            for (size_t k = 0; k < static_cast<size_t>(Ch); ++k) c[k] = s24_to_s32x4(in + k * plane + 3 * i);
            __m128i left = adds_epi32(adds_epi32(c[0], c[4]), c[2]);
            __m128i right = adds_epi32(adds_epi32(c[1], c[5]), c[2]);
            if constexpr (Ch == 8) {
                left = adds_epi32(left, c[6]);
                right = adds_epi32(right, c[7]);
            }
            storeu(mix + 8 * i, _mm_unpacklo_epi32(left, right));
            storeu(mix + 8 * i + 16, _mm_unpackhi_epi32(left, right));
            uint8_t *const out = block + block_bytes * i;
            store_rows(out, c[0], c[1], c[2], c[3]);
            if constexpr (Ch == 8) {
                store_rows(out + 16, c[4], c[5], c[6], c[7]);
            } else {
                const __m128i p45lo = _mm_unpacklo_epi32(c[4], c[5]), p45hi = _mm_unpackhi_epi32(c[4], c[5]);
                store64(out + 16, p45lo);
                store64(out + 16 + block_bytes, _mm_unpackhi_epi64(p45lo, p45lo));
                store64(out + 16 + 2 * block_bytes, p45hi);
                store64(out + 16 + 3 * block_bytes, _mm_unpackhi_epi64(p45hi, p45hi));
            }
        }
        return i;
    }
};

// Planar 6-channel 8-bit input, 16 frames per step: sums in 16 bits (three
// bytes cannot leave it) narrowed with saturation; each 6-byte block is
// stored as 8 bytes whose last two, zeros, the next frame's block then
// overwrites. The loop therefore leaves at least one frame to the scalar
// loop, so that nothing is written past the last block.
template <>
struct vector_frames<s8_to_s8, input_layout::planar, 6, isa::sse2> {
    static size_t run(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t n) {
        using namespace sse2_detail;
        const size_t plane = n;
        const __m128i zero = _mm_setzero_si128();
        auto widen_lo = [](__m128i v) { return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8); };
        auto widen_hi = [](__m128i v) { return _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8); };
        // Four frames' blocks as 32-bit runs (c0 c1 c2 c3 and c4 c5 0 0).
        auto store4 = [&](uint8_t *p, __m128i q, __m128i r) {
            const __m128i f01 = _mm_unpacklo_epi32(q, r), f23 = _mm_unpackhi_epi32(q, r);
            store64(p, f01);
            store64(p + 6, _mm_unpackhi_epi64(f01, f01));
            store64(p + 12, f23);
            store64(p + 18, _mm_unpackhi_epi64(f23, f23));
        };
        size_t i = 0;
        for (; i + 16 < n; i += 16) {
            __m128i c[6];
            for (size_t k = 0; k < 6; ++k) c[k] = loadu(in + k * plane + i);
            const __m128i s2lo = widen_lo(c[2]), s2hi = widen_hi(c[2]);
            const __m128i left = _mm_packs_epi16(_mm_add_epi16(_mm_add_epi16(widen_lo(c[0]), widen_lo(c[4])), s2lo),
                                                 _mm_add_epi16(_mm_add_epi16(widen_hi(c[0]), widen_hi(c[4])), s2hi));
            const __m128i right = _mm_packs_epi16(_mm_add_epi16(_mm_add_epi16(widen_lo(c[1]), widen_lo(c[5])), s2lo),
                                                  _mm_add_epi16(_mm_add_epi16(widen_hi(c[1]), widen_hi(c[5])), s2hi));
            storeu(mix + 2 * i, _mm_unpacklo_epi8(left, right));
            storeu(mix + 2 * i + 16, _mm_unpackhi_epi8(left, right));
            const __m128i p01[2] = {_mm_unpacklo_epi8(c[0], c[1]), _mm_unpackhi_epi8(c[0], c[1])};
            const __m128i p23[2] = {_mm_unpacklo_epi8(c[2], c[3]), _mm_unpackhi_epi8(c[2], c[3])};
            const __m128i p45[2] = {_mm_unpacklo_epi8(c[4], c[5]), _mm_unpackhi_epi8(c[4], c[5])};
            for (size_t h = 0; h < 2; ++h) {
                uint8_t *const p = block + 6 * (i + 8 * h);
                store4(p, _mm_unpacklo_epi16(p01[h], p23[h]), _mm_unpacklo_epi16(p45[h], zero));
                store4(p + 24, _mm_unpackhi_epi16(p01[h], p23[h]), _mm_unpackhi_epi16(p45[h], zero));
            }
        }
        return i;
    }
};

template <int Ch>
struct vector_frames<s16le_to_s16, input_layout::interleaved, Ch, isa::sse2> {
    static size_t run(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t n) {
        using namespace sse2_detail;
        constexpr size_t stride = 2 * Ch;
        // A 6-channel frame is read as 16 bytes: 4 past it, into the next frame.
        constexpr size_t spare = Ch == 8 ? 0 : 1;
        size_t i = 0;
        for (; i + 4 + spare <= n; i += 4) {
            __m128i b[4];
            for (size_t f = 0; f < 4; ++f) {
                b[f] = block16<Ch>(loadu(in + (i + f) * stride));
                storeu(block + 16 * (i + f), b[f]);
            }
            storeu(mix + 4 * i, _mm_packs_epi32(mix2(b[0], b[1]), mix2(b[2], b[3])));
        }
        return i;
    }
};

template <int Ch>
struct vector_frames<s8_to_s8, input_layout::interleaved, Ch, isa::sse2> {
    static size_t run(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t n) {
        using namespace sse2_detail;
        // Two frames as 16 bytes; a 6-channel frame is read as 8 bytes, 2 of
        // them from the next frame.
        constexpr size_t spare = Ch == 8 ? 0 : 1;
        const __m128i word1 = _mm_set_epi16(0, 0, -1, 0, 0, 0, -1, 0);  // bytes 2, 3 of each frame
        auto blocks = [&](const uint8_t *p) {
            const __m128i c = Ch == 8 ? loadu(p) : _mm_unpacklo_epi64(load64(p), load64(p + Ch));
            const __m128i swapped = _mm_or_si128(_mm_slli_epi16(c, 8), _mm_srli_epi16(c, 8));
            const __m128i b = _mm_or_si128(_mm_andnot_si128(word1, c), _mm_and_si128(word1, swapped));
            return Ch == 8 ? b : _mm_and_si128(b, _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1));
        };
        // Sign-extends the bytes of the two frames to 16-bit blocks and mixes.
        auto mix_pair = [](__m128i b) {
            return mix2(_mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8), _mm_srai_epi16(_mm_unpackhi_epi8(b, b), 8));
        };
        size_t i = 0;
        for (; i + 8 + spare <= n; i += 8) {
            __m128i b[4];
            for (size_t f = 0; f < 4; ++f) {
                b[f] = blocks(in + (i + 2 * f) * Ch);
                storeu(block + 8 * (i + 2 * f), b[f]);
            }
            const __m128i m0 = _mm_packs_epi32(mix_pair(b[0]), mix_pair(b[1]));
            const __m128i m1 = _mm_packs_epi32(mix_pair(b[2]), mix_pair(b[3]));
            storeu(mix + 2 * i, _mm_packs_epi16(m0, m1));
        }
        return i;
    }
};

template <int Ch>
struct vector_frames<s24le_to_s32, input_layout::interleaved, Ch, isa::sse2> {
    static size_t run(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t n) {
        using namespace sse2_detail;
        constexpr size_t stride = 3 * Ch;
        // The last 8-byte load of a frame reaches 2 bytes into the next frame.
        size_t i = 0;
        for (; i + 3 <= n; i += 2) {
            __m128i low[2], high[2];
            for (size_t f = 0; f < 2; ++f) {
                const uint8_t *p = in + (i + f) * stride;
                const __m128i c0123 = s24_to_s32x4(p);
                high[f] = s24_to_s32x4(p + 12, Ch == 8);
                low[f] = _mm_shuffle_epi32(c0123, _MM_SHUFFLE(2, 3, 1, 0));
                storeu(block + 32 * (i + f), low[f]);
                storeu(block + 32 * (i + f) + 16, high[f]);
            }
            // Lanes La Ra Lb Rb: (b0 b1) + (b4 b5), + (b2 b2), + (b6 b7).
            const __m128i t0 = _mm_unpacklo_epi64(low[0], low[1]);
            const __m128i t1 = _mm_unpacklo_epi64(high[0], high[1]);
            const __m128i t2 = _mm_shuffle_epi32(_mm_unpackhi_epi64(low[0], low[1]), _MM_SHUFFLE(2, 2, 0, 0));
            const __m128i t3 = _mm_unpackhi_epi64(high[0], high[1]);
            storeu(mix + 8 * i, adds_epi32(adds_epi32(adds_epi32(t0, t1), t2), t3));
        }
        return i;
    }
};

#endif

}  // namespace zq::pcm::multichannel

#endif
