// The sample formats, input layouts and block tables of the 6/8-channel
// converters, shared by the scalar loop (multichannel_kernel.h) and the
// vector loops (multichannel_vector.h).
#ifndef ZQ_PCM_MULTICHANNEL_FORMATS_H
#define ZQ_PCM_MULTICHANNEL_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace zq::pcm::multichannel {

// Clamp of an exact sum to the range of T.
template <typename T>
constexpr int64_t clamp_to(int64_t v) {
    constexpr int64_t lo = std::numeric_limits<T>::min();
    constexpr int64_t hi = std::numeric_limits<T>::max();
    return v < lo ? lo : (v > hi ? hi : v);
}

// 8-bit: the byte read as signed 8-bit. The downmix sum is exact (four bytes
// cannot leave int32) and saturates once to -128 ... 127: a wrapped sum would
// flip sign and be heard as a click.
struct s8_to_s8 {
    static constexpr size_t in_bytes = 1;
    static constexpr size_t out_bytes = 1;
    static int32_t load(const uint8_t *p) { return static_cast<int32_t>(p[0] ^ 0x80u) - 0x80; }
    static void store(uint8_t *dst, int32_t v) { dst[0] = static_cast<uint8_t>(v); }
    static int32_t mix(int32_t a, int32_t b, int32_t c, int32_t d) {
        return static_cast<int32_t>(clamp_to<int8_t>(int64_t{a} + b + c + d));
    }
};

// 16-bit little-endian: the sum is exact in 32 bits and clamped once.
struct s16le_to_s16 {
    static constexpr size_t in_bytes = 2;
    static constexpr size_t out_bytes = 2;
    static int32_t load(const uint8_t *p) {
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    }
    static void store(uint8_t *dst, int32_t v) {
        const int16_t e = static_cast<int16_t>(v);
        std::memcpy(dst, &e, sizeof e);
    }
    static int32_t mix(int32_t a, int32_t b, int32_t c, int32_t d) {
        return static_cast<int32_t>(clamp_to<int16_t>(int32_t{a} + b + c + d));
    }
};

// Packed 24-bit little-endian to a left-justified 32-bit element: the sample
// in the high 24 bits, low byte 0. Assembled unsigned, so no negative value is
// ever shifted. The sum saturates after every addition, in the fixed order
// ((a + b) + c) + d; with that order, MAX + MAX + MIN gives -1, not MAX - 1.
struct s24le_to_s32 {
    static constexpr size_t in_bytes = 3;
    static constexpr size_t out_bytes = 4;
    static int32_t load(const uint8_t *p) {
        const uint32_t u = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                           (static_cast<uint32_t>(p[2]) << 24);
        return static_cast<int32_t>(u);
    }
    static void store(uint8_t *dst, int32_t v) { std::memcpy(dst, &v, sizeof v); }
    static int32_t add_sat(int32_t a, int32_t b) {
        return static_cast<int32_t>(clamp_to<int32_t>(int64_t{a} + b));
    }
    static int32_t mix(int32_t a, int32_t b, int32_t c, int32_t d) {
        return add_sat(add_sat(add_sat(a, b), c), d);
    }
};

enum class input_layout { interleaved, planar };

// Block position -> input channel, -1 for a zero. The interleaved family
// exchanges channels 2 and 3 and always writes 8-wide blocks (zeros at 6 and 7
// for 6-channel input); the planar family keeps the input order and writes
// ch-wide blocks.
template <input_layout Layout, int Ch>
struct block_table {
    static constexpr int width = Layout == input_layout::interleaved ? 8 : Ch;
    static constexpr int source(int position) {
        constexpr int interleaved_order[8] = {0, 1, 3, 2, 4, 5, 6, 7};
        if (position >= Ch) return -1;
        return Layout == input_layout::interleaved ? interleaved_order[position] : position;
    }
    // Block position P of the frame whose channel samples are c, resolved
    // at compile time: no table is read while converting.
    template <int P>
    static int32_t at(const int32_t *c) {
        constexpr int s = source(P);
        if constexpr (s < 0) {
            return 0;
        } else {
            return c[s];
        }
    }
};

}  // namespace zq::pcm::multichannel

#endif
