// The one loop behind the six 6/8-channel converters, over (sample format,
// input layout, channel count). Each instantiation has its channel count, its
// block table and its sample width fixed at compile time, so the inner loops
// unroll completely and the body is straight-line code the compiler may
// vectorise; the only runtime choice is made once per call, in the wrappers.
#ifndef ZQ_PCM_MULTICHANNEL_KERNEL_H
#define ZQ_PCM_MULTICHANNEL_KERNEL_H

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
};

// Converts n sample frames (n > 0) in one pass: per sample frame, the block is
// formed from the input in place, then the L/R pair and the block are stored.
template <typename Format, input_layout Layout, int Ch>
void convert_frames(const uint8_t *input, uint8_t *output, size_t n) {
    static_assert(Ch == 6 || Ch == 8, "6 or 8 channels");
    using table = block_table<Layout, Ch>;
    constexpr size_t in_w = Format::in_bytes;
    constexpr size_t out_w = Format::out_bytes;
    // Distance between two samples of one channel, and between channels.
    constexpr bool planar = Layout == input_layout::planar;
    const size_t frame_step = planar ? in_w : in_w * Ch;
    const size_t channel_step = planar ? in_w * n : in_w;

    uint8_t *mix_out = output;
    uint8_t *block_out = output + 2 * n * out_w;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *frame = input + i * frame_step;
        int32_t c[Ch];
        for (int k = 0; k < Ch; ++k) c[k] = Format::load(frame + static_cast<size_t>(k) * channel_step);
        int32_t b[8];
        for (int p = 0; p < 8; ++p) b[p] = table::source(p) < 0 ? 0 : c[table::source(p)];

        Format::store(mix_out + (2 * i) * out_w, Format::mix(b[0], b[4], b[2], b[6]));
        Format::store(mix_out + (2 * i + 1) * out_w, Format::mix(b[1], b[5], b[2], b[7]));
        uint8_t *block = block_out + i * table::width * out_w;
        for (int p = 0; p < table::width; ++p) Format::store(block + p * out_w, b[p]);
    }
}

// The per-call dispatch: the channel count is chosen once. Counts other than
// 6 and 8 are outside the contract; they write nothing rather than guess.
template <typename Format, input_layout Layout>
void convert_frame(const uint8_t *input, void *output, int32_t n, int32_t ch) {
    if (n <= 0) return;
    uint8_t *out = static_cast<uint8_t *>(output);
    const size_t frames = static_cast<size_t>(n);
    switch (ch) {
    case 6: convert_frames<Format, Layout, 6>(input, out, frames); break;
    case 8: convert_frames<Format, Layout, 8>(input, out, frames); break;
    default: break;
    }
}

}  // namespace zq::pcm::multichannel

#endif
