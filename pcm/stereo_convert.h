// Mono and stereo frame conversion to signed 16-bit: one kernel template over
// a sample decoder (input width and how a sample becomes s16) and an output
// layout, instantiated once per combination so that each loop is a plain
// counted loop with no decision inside.
#ifndef ZQ_PCM_STEREO_CONVERT_H
#define ZQ_PCM_STEREO_CONVERT_H

#include <cstddef>
#include <cstdint>

#include "pcm/sample_access.h"

namespace zq::pcm {

// Unsigned 8-bit: (b - 128) * 256, i.e. the byte in the high half with its
// top bit flipped.
struct u8_to_s16 {
    static constexpr std::size_t width = 1;
    static int16_t convert(const uint8_t *p) {
        return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) ^ 0x8000));
    }
};

struct s16le_to_s16 {
    static constexpr std::size_t width = 2;
    static int16_t convert(const uint8_t *p) { return load_s16le(p); }
};

// Packed 24-bit: the upper 16 bits are bytes 1 and 2; byte 0 is dropped.
struct s24le_to_s16 {
    static constexpr std::size_t width = 3;
    static int16_t convert(const uint8_t *p) { return load_s16le(p + 1); }
};

enum class stereo_layout {
    mono_interleaved,    // s0 s0 s1 s1 ...
    mono_planar,         // s0 ... s(N-1), then the same plane again
    stereo_interleaved,  // s0 ... s(N-1) in input order
    stereo_planar,       // s0 s2 ... s(2h-2), then s1 s3 ... s(2h-1)
};

// Converts the `count` whole samples at `in` (little-endian, any address)
// into `out` (any even address) and returns the samples per channel:
// `count` for mono, count / 2 for stereo. Mono writes 4 * count bytes; stereo
// writes 2 * count bytes interleaved (an unpaired last sample included) and
// 4 * (count / 2) planar (an unpaired last sample left out).
template <class Sample, stereo_layout Layout>
std::size_t convert_stereo_frame(const uint8_t *in, std::size_t count, uint8_t *out) {
    constexpr std::size_t w = Sample::width;
    constexpr std::size_t s16 = sizeof(int16_t);
    if constexpr (Layout == stereo_layout::mono_interleaved) {
        for (std::size_t i = 0; i < count; ++i) {
            const int16_t s = Sample::convert(in + i * w);
            store_s16(out + (2 * i) * s16, s);
            store_s16(out + (2 * i + 1) * s16, s);
        }
        return count;
    } else if constexpr (Layout == stereo_layout::mono_planar) {
        uint8_t *right = out + count * s16;
        for (std::size_t i = 0; i < count; ++i) {
            const int16_t s = Sample::convert(in + i * w);
            store_s16(out + i * s16, s);
            store_s16(right + i * s16, s);
        }
        return count;
    } else if constexpr (Layout == stereo_layout::stereo_interleaved) {
        for (std::size_t k = 0; k < count; ++k) {
            store_s16(out + k * s16, Sample::convert(in + k * w));
        }
        return count / 2;
    } else {
        static_assert(Layout == stereo_layout::stereo_planar);
        const std::size_t pairs = count / 2;
        uint8_t *right = out + pairs * s16;
        for (std::size_t i = 0; i < pairs; ++i) {
            store_s16(out + i * s16, Sample::convert(in + (2 * i) * w));
            store_s16(right + i * s16, Sample::convert(in + (2 * i + 1) * w));
        }
        return pairs;
    }
}

}  // namespace zq::pcm

#endif
