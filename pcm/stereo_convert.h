// Mono and stereo frame conversion to signed 16-bit: one kernel template over
// a sample format (input width, byte order, how a sample becomes s16), an
// output layout and an instruction set, instantiated once per combination so
// that each loop is a plain counted loop with no decision inside.
//
// Big-endian formats swap each sample in place in the caller's frame while
// converting it, so the frame is read once and the swap costs no extra pass
// (on x86-64 16-bit samples do better in two passes; see the kernel).
#ifndef ZQ_PCM_STEREO_CONVERT_H
#define ZQ_PCM_STEREO_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "pcm/byte_swap.h"
#include "pcm/simd_isa.h"

namespace zq::pcm {

namespace detail {
inline uint16_t load_u16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_u16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
}  // namespace detail

// Unsigned 8-bit: (b - 128) * 256, i.e. the byte in the high half with its
// top bit flipped.
struct u8_to_s16 {
    static constexpr std::size_t width = 1;
    static constexpr bool swaps = false;
    static uint16_t convert(uint8_t *p) { return static_cast<uint16_t>((p[0] ^ 0x80u) << 8); }
};

struct s16le_to_s16 {
    static constexpr std::size_t width = 2;
    static constexpr bool swaps = false;
    static uint16_t convert(uint8_t *p) { return detail::load_u16(p); }
};

// Swaps the sample to little-endian in place and returns it.
struct s16be_to_s16 {
    static constexpr std::size_t width = 2;
    static constexpr bool swaps = true;
    static uint16_t convert(uint8_t *p) {
        const uint16_t be = detail::load_u16(p);
        const auto le = static_cast<uint16_t>((be >> 8) | (be << 8));
        detail::store_u16(p, le);
        return le;
    }
};

// Packed 24-bit: the upper 16 bits are bytes 1 and 2; byte 0 is dropped.
struct s24le_to_s16 {
    static constexpr std::size_t width = 3;
    static constexpr bool swaps = false;
    static uint16_t convert(uint8_t *p) { return detail::load_u16(p + 1); }
};

// Exchanges bytes 0 and 2 in place; the upper 16 bits of the little-endian
// result are the original bytes 1 and 0.
struct s24be_to_s16 {
    static constexpr std::size_t width = 3;
    static constexpr bool swaps = true;
    static uint16_t convert(uint8_t *p) {
        const uint8_t top = p[0], mid = p[1];
        p[0] = p[2];
        p[2] = top;
        return static_cast<uint16_t>(mid | (top << 8));
    }
};

enum class stereo_layout {
    mono_interleaved,    // s0 s0 s1 s1 ...
    mono_planar,         // s0 ... s(N-1), then the same plane again
    stereo_interleaved,  // s0 ... s(N-1) in input order
    stereo_planar,       // s0 s2 ... s(2h-2), then s1 s3 ... s(2h-1)
};

namespace detail {

// Where output value k of each layout goes, for the vector loops below: they
// convert 16 samples at a time and store them with the layout's shuffle.
struct planes {
    uint8_t *left;
    uint8_t *right;  // mono planar: the copy; stereo planar: the right plane
};

template <class Sample, class Isa>
struct vector_blocks {
    // The portable path has no vector loop: the scalar loop does everything.
    template <stereo_layout Layout>
    static std::size_t run(uint8_t *, std::size_t, const planes &) {
        return 0;
    }
};

#if defined(__ARM_NEON)

// NEON: 16 samples as two vectors of eight 16-bit values, in input order.
template <class Sample>
struct neon_load;

template <>
struct neon_load<u8_to_s16> {
    static constexpr std::size_t slack = 0;
    static void load(uint8_t *p, uint16x8_t &a, uint16x8_t &b) {
        const uint8x16_t x = veorq_u8(vld1q_u8(p), vdupq_n_u8(0x80));
        a = vshll_n_u8(vget_low_u8(x), 8);
        b = vshll_n_u8(vget_high_u8(x), 8);
    }
};

template <>
struct neon_load<s16le_to_s16> {
    static constexpr std::size_t slack = 0;
    static void load(uint8_t *p, uint16x8_t &a, uint16x8_t &b) {
        a = vreinterpretq_u16_u8(vld1q_u8(p));
        b = vreinterpretq_u16_u8(vld1q_u8(p + 16));
    }
};

template <>
struct neon_load<s16be_to_s16> {
    static constexpr std::size_t slack = 0;
    static void load(uint8_t *p, uint16x8_t &a, uint16x8_t &b) {
        const uint8x16_t x = vrev16q_u8(vld1q_u8(p));
        const uint8x16_t y = vrev16q_u8(vld1q_u8(p + 16));
        vst1q_u8(p, x);
        vst1q_u8(p + 16, y);
        a = vreinterpretq_u16_u8(x);
        b = vreinterpretq_u16_u8(y);
    }
};

template <>
struct neon_load<s24le_to_s16> {
    static constexpr std::size_t slack = 0;
    static void load(uint8_t *p, uint16x8_t &a, uint16x8_t &b) {
        const uint8x16x3_t v = vld3q_u8(p);
        const uint8x16x2_t z = vzipq_u8(v.val[1], v.val[2]);
        a = vreinterpretq_u16_u8(z.val[0]);
        b = vreinterpretq_u16_u8(z.val[1]);
    }
};

template <>
struct neon_load<s24be_to_s16> {
    static constexpr std::size_t slack = 0;
    static void load(uint8_t *p, uint16x8_t &a, uint16x8_t &b) {
        uint8x16x3_t v = vld3q_u8(p);
        const uint8x16x2_t z = vzipq_u8(v.val[1], v.val[0]);
        const uint8x16_t top = v.val[0];
        v.val[0] = v.val[2];
        v.val[2] = top;
        vst3q_u8(p, v);
        a = vreinterpretq_u16_u8(z.val[0]);
        b = vreinterpretq_u16_u8(z.val[1]);
    }
};

inline void neon_store(uint8_t *p, uint16x8_t v) { vst1q_u8(p, vreinterpretq_u8_u16(v)); }

template <class Sample>
struct vector_blocks<Sample, isa::neon> {
    template <stereo_layout Layout>
    static std::size_t run(uint8_t *in, std::size_t count, const planes &out) {
        constexpr std::size_t w = Sample::width;
        std::size_t i = 0;
        if constexpr (std::is_same_v<Sample, u8_to_s16> && Layout == stereo_layout::stereo_planar) {
            // Per 16-bit lane (L | R << 8): L << 8 and R & 0xFF00, top bits flipped.
            const uint16x8_t flip = vdupq_n_u16(0x8000);
            for (; i + 16 <= count; i += 16) {
                const uint16x8_t x = vreinterpretq_u16_u8(vld1q_u8(in + i));
                neon_store(out.left + i, veorq_u16(vshlq_n_u16(x, 8), flip));
                neon_store(out.right + i, veorq_u16(vandq_u16(x, vdupq_n_u16(0xFF00)), flip));
            }
            return i;
        }
        for (; i + 16 + neon_load<Sample>::slack <= count; i += 16) {
            uint16x8_t a, b;
            neon_load<Sample>::load(in + i * w, a, b);
            if constexpr (Layout == stereo_layout::mono_interleaved) {
                const uint16x8x2_t za = vzipq_u16(a, a);
                const uint16x8x2_t zb = vzipq_u16(b, b);
                neon_store(out.left + 4 * i, za.val[0]);
                neon_store(out.left + 4 * i + 16, za.val[1]);
                neon_store(out.left + 4 * i + 32, zb.val[0]);
                neon_store(out.left + 4 * i + 48, zb.val[1]);
            } else if constexpr (Layout == stereo_layout::mono_planar) {
                neon_store(out.left + 2 * i, a);
                neon_store(out.left + 2 * i + 16, b);
                neon_store(out.right + 2 * i, a);
                neon_store(out.right + 2 * i + 16, b);
            } else if constexpr (Layout == stereo_layout::stereo_interleaved) {
                neon_store(out.left + 2 * i, a);
                neon_store(out.left + 2 * i + 16, b);
            } else {
                const uint16x8x2_t d = vuzpq_u16(a, b);
                neon_store(out.left + i, d.val[0]);
                neon_store(out.right + i, d.val[1]);
            }
        }
        return i;
    }
};

#elif defined(__SSE2__)

inline __m128i sse2_loadu(const uint8_t *p) { return _mm_loadu_si128(static_cast<const __m128i *>(static_cast<const void *>(p))); }
inline __m128i sse2_load64(const uint8_t *p) { return _mm_loadl_epi64(static_cast<const __m128i *>(static_cast<const void *>(p))); }
inline void sse2_storeu(uint8_t *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(static_cast<void *>(p)), v); }

// Packed 24-bit samples two per 64-bit lane, at a stride of 6 bytes: the
// lane [x0 x1 x2 y0 y1 y2 . .] is an 8-byte load from the first sample.
inline __m128i sse2_s24_lanes(const uint8_t *p) { return _mm_unpacklo_epi64(sse2_load64(p), sse2_load64(p + 6)); }

// Samples 0-3 and 4-7 in lanes, to the upper 16 bits of the eight samples.
inline __m128i sse2_s24_upper8(__m128i s0123, __m128i s4567) {
    const __m128i low_word = _mm_set_epi32(0, 0xFFFF, 0, 0xFFFF);
    const __m128i high_word = _mm_set_epi32(0, static_cast<int>(0xFFFF0000u), 0, static_cast<int>(0xFFFF0000u));
    // Per lane: x1 x2 y1 y2 in its low 32 bits.
    auto pick = [&](__m128i v) {
        return _mm_or_si128(_mm_and_si128(_mm_srli_epi64(v, 8), low_word),
                            _mm_and_si128(_mm_srli_epi64(v, 16), high_word));
    };
    const __m128i mixed = _mm_or_si128(pick(s0123), _mm_slli_epi64(pick(s4567), 32));  // s01 s45 s23 s67
    return _mm_shuffle_epi32(mixed, _MM_SHUFFLE(3, 1, 2, 0));
}

template <class Sample>
struct sse2_load;

template <>
struct sse2_load<u8_to_s16> {
    static constexpr std::size_t slack = 0;
    static void load(uint8_t *p, __m128i &a, __m128i &b) {
        const __m128i x = _mm_xor_si128(sse2_loadu(p), _mm_set1_epi8(static_cast<char>(0x80)));
        a = _mm_unpacklo_epi8(_mm_setzero_si128(), x);
        b = _mm_unpackhi_epi8(_mm_setzero_si128(), x);
    }
};

template <>
struct sse2_load<s16le_to_s16> {
    static constexpr std::size_t slack = 0;
    static void load(uint8_t *p, __m128i &a, __m128i &b) {
        a = sse2_loadu(p);
        b = sse2_loadu(p + 16);
    }
};

template <>
struct sse2_load<s24le_to_s16> {
    // The last 8-byte load reaches 2 bytes into the next sample.
    static constexpr std::size_t slack = 1;
    static void load(uint8_t *p, __m128i &a, __m128i &b) {
        a = sse2_s24_upper8(sse2_s24_lanes(p), sse2_s24_lanes(p + 12));
        b = sse2_s24_upper8(sse2_s24_lanes(p + 24), sse2_s24_lanes(p + 36));
    }
};

// Big-endian 24-bit: the output values come from the caller's original
// bytes (bytes 1 and 0 of each sample), the in-place swap from three 16-byte
// vectors of the block; every load comes before the block's three stores,
// which cover it exactly, so no load of the next block meets a store still
// in flight.
template <>
struct sse2_load<s24be_to_s16> {
    static constexpr std::size_t slack = 1;  // the last lane reaches 2 bytes past the block
    // Samples 0-3 and 4-7 in lanes, to bytes 1, 0 of the eight samples.
    static __m128i first_two8(__m128i s0123, __m128i s4567) {
        const __m128i low_word = _mm_set_epi32(0, 0xFFFF, 0, 0xFFFF);
        const __m128i high_word = _mm_set_epi32(0, static_cast<int>(0xFFFF0000u), 0, static_cast<int>(0xFFFF0000u));
        // Per lane: x0 x1 y0 y1 in its low 32 bits.
        auto pick = [&](__m128i v) {
            return _mm_or_si128(_mm_and_si128(v, low_word), _mm_and_si128(_mm_srli_epi64(v, 8), high_word));
        };
        const __m128i mixed = _mm_or_si128(pick(s0123), _mm_slli_epi64(pick(s4567), 32));  // s01 s45 s23 s67
        const __m128i be = _mm_shuffle_epi32(mixed, _MM_SHUFFLE(3, 1, 2, 0));
        return _mm_or_si128(_mm_slli_epi16(be, 8), _mm_srli_epi16(be, 8));
    }
    static void load(uint8_t *p, __m128i &a, __m128i &b) {
        __m128i swapped[3];
        swap_s24x16(p, swapped);
        a = first_two8(sse2_s24_lanes(p), sse2_s24_lanes(p + 12));
        b = first_two8(sse2_s24_lanes(p + 24), sse2_s24_lanes(p + 36));
        store_s24x16(p, swapped);
    }
};

template <class Sample>
struct vector_blocks<Sample, isa::sse2> {
    template <stereo_layout Layout>
    static std::size_t run(uint8_t *in, std::size_t count, const planes &out) {
        constexpr std::size_t w = Sample::width;
        std::size_t i = 0;
        if constexpr (std::is_same_v<Sample, u8_to_s16> && Layout == stereo_layout::stereo_planar) {
            // Per 16-bit lane (L | R << 8): L << 8 and R & 0xFF00, top bits flipped.
            const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
            const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
            for (; i + 16 <= count; i += 16) {
                const __m128i x = sse2_loadu(in + i);
                sse2_storeu(out.left + i, _mm_xor_si128(_mm_slli_epi16(x, 8), flip));
                sse2_storeu(out.right + i, _mm_xor_si128(_mm_and_si128(x, high), flip));
            }
            return i;
        } else if constexpr (std::is_same_v<Sample, s16be_to_s16>) {
            return 0;  // converted in two passes, see convert_stereo_frame
        } else if constexpr (!Sample::swaps && Layout == stereo_layout::stereo_planar) {
            // Measured: the compiler's own vector loop for these is faster than
            // the shuffles SSE2 offers.
            return 0;
        } else {
            for (; i + 16 + sse2_load<Sample>::slack <= count; i += 16) {
                __m128i a, b;
                sse2_load<Sample>::load(in + i * w, a, b);
                if constexpr (Layout == stereo_layout::mono_interleaved) {
                    sse2_storeu(out.left + 4 * i, _mm_unpacklo_epi16(a, a));
                    sse2_storeu(out.left + 4 * i + 16, _mm_unpackhi_epi16(a, a));
                    sse2_storeu(out.left + 4 * i + 32, _mm_unpacklo_epi16(b, b));
                    sse2_storeu(out.left + 4 * i + 48, _mm_unpackhi_epi16(b, b));
                } else if constexpr (Layout == stereo_layout::mono_planar) {
                    sse2_storeu(out.left + 2 * i, a);
                    sse2_storeu(out.left + 2 * i + 16, b);
                    sse2_storeu(out.right + 2 * i, a);
                    sse2_storeu(out.right + 2 * i + 16, b);
                } else if constexpr (Layout == stereo_layout::stereo_interleaved) {
                    sse2_storeu(out.left + 2 * i, a);
                    sse2_storeu(out.left + 2 * i + 16, b);
                } else {
                    // Even lanes sign-extended, odd lanes shifted down; the
                    // signed pack cannot saturate 16-bit values.
                    const __m128i left = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                                         _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
                    const __m128i right = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
                    sse2_storeu(out.left + i, left);
                    sse2_storeu(out.right + i, right);
                }
            }
            return i;
        }
    }
};

#endif

}  // namespace detail

// Converts the `count` whole samples at `in` (any address) into `out` (any
// even address) and returns the samples per channel: `count` for mono,
// count / 2 for stereo. Mono writes 4 * count bytes; stereo writes 2 * count
// bytes interleaved (an unpaired last sample included) and 4 * (count / 2)
// planar (an unpaired last sample left out). A swapping format leaves all
// `count` samples of the input little-endian, the unpaired one included; the
// others only read the input. `in` and `out` must not overlap.
template <class Sample, stereo_layout Layout, class Isa = isa::native>
std::size_t convert_stereo_frame(uint8_t *__restrict in, std::size_t count, uint8_t *__restrict out) {
    constexpr std::size_t w = Sample::width;
    constexpr std::size_t s16 = sizeof(int16_t);
    const std::size_t pairs = count / 2;
    detail::planes planes{out, out};
    if constexpr (Layout == stereo_layout::mono_planar) planes.right = out + count * s16;
    if constexpr (Layout == stereo_layout::stereo_planar) planes.right = out + pairs * s16;

#if defined(__SSE2__)
    // Measured on x86-64: for 16-bit samples a swap pass (which the compiler
    // vectorises well) followed by the little-endian loop, a copy for two of
    // the layouts, beats the one-pass SSE2 loop in every layout.
    if constexpr (std::is_same_v<Isa, isa::sse2> && std::is_same_v<Sample, s16be_to_s16>) {
        swap_s16be_in_place<Isa>(in, count);
        return convert_stereo_frame<s16le_to_s16, Layout, Isa>(in, count, out);
    }
#endif
    // Little-endian 16-bit samples are already the output values: the
    // interleaved stereo frame and each mono plane are plain copies (of
    // nothing, for an empty frame, whose pointers need not be valid).
    if constexpr (std::is_same_v<Sample, s16le_to_s16> && Layout == stereo_layout::stereo_interleaved) {
        if (count != 0) std::memcpy(out, in, count * s16);
        return pairs;
    }
    if constexpr (std::is_same_v<Sample, s16le_to_s16> && Layout == stereo_layout::mono_planar) {
        if (count != 0) {
            std::memcpy(planes.left, in, count * s16);
            std::memcpy(planes.right, in, count * s16);
        }
        return count;
    }

    // The vector loop converts a prefix of whole blocks (an even number of
    // samples); the scalar loop continues where it stopped.
    const std::size_t done = detail::vector_blocks<Sample, Isa>::template run<Layout>(in, count, planes);

    if constexpr (Layout == stereo_layout::mono_interleaved) {
        for (std::size_t i = done; i < count; ++i) {
            const uint16_t s = Sample::convert(in + i * w);
            detail::store_u16(out + (2 * i) * s16, s);
            detail::store_u16(out + (2 * i + 1) * s16, s);
        }
        return count;
    } else if constexpr (Layout == stereo_layout::mono_planar) {
        for (std::size_t i = done; i < count; ++i) {
            const uint16_t s = Sample::convert(in + i * w);
            detail::store_u16(planes.left + i * s16, s);
            detail::store_u16(planes.right + i * s16, s);
        }
        return count;
    } else if constexpr (Layout == stereo_layout::stereo_interleaved) {
        for (std::size_t k = done; k < count; ++k) detail::store_u16(out + k * s16, Sample::convert(in + k * w));
        return pairs;
    } else {
        static_assert(Layout == stereo_layout::stereo_planar);
        for (std::size_t i = done / 2; i < pairs; ++i) {
            detail::store_u16(planes.left + i * s16, Sample::convert(in + (2 * i) * w));
            detail::store_u16(planes.right + i * s16, Sample::convert(in + (2 * i + 1) * w));
        }
        // The unpaired last sample is not converted, but its swap is due.
        if constexpr (Sample::swaps) {
            if (count % 2 != 0) Sample::convert(in + (count - 1) * w);
        }
        return pairs;
    }
}

}  // namespace zq::pcm

#endif
