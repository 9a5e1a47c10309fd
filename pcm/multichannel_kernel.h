// The one loop behind the six 6/8-channel converters, over (sample format,
// input layout, channel count). Each instantiation has its channel count, its
// block table and its sample width fixed at compile time, so the inner loops
// unroll completely and the body is straight-line code the compiler may
// vectorise; the only runtime choice is made once per call, in the wrappers.
#ifndef ZQ_PCM_MULTICHANNEL_KERNEL_H
#define ZQ_PCM_MULTICHANNEL_KERNEL_H

#include <cstddef>
#include <cstdint>

#include "pcm/multichannel_formats.h"
#include "pcm/multichannel_vector.h"
#include "pcm/simd_isa.h"

namespace zq::pcm::multichannel {

// Converts n sample frames (n > 0) in one pass: per sample frame, the block is
// formed from the input in place, then the L/R pair and the block are stored.
// The vector loop of the instruction set, where there is one, converts a
// prefix of the frames; this loop converts the rest.
template <typename Format, input_layout Layout, int Ch, class Isa = isa::native>
void convert_frames(const uint8_t *__restrict input, uint8_t *__restrict output, size_t n) {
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
    const size_t done = vector_frames<Format, Layout, Ch, Isa>::run(input, mix_out, block_out, n);
    for (size_t i = done; i < n; ++i) {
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
template <typename Format, input_layout Layout, class Isa = isa::native>
void convert_frame(const uint8_t *input, void *output, int32_t n, int32_t ch) {
    if (n <= 0) return;
    uint8_t *out = static_cast<uint8_t *>(output);
    const size_t frames = static_cast<size_t>(n);
    switch (ch) {
    case 6: convert_frames<Format, Layout, 6, Isa>(input, out, frames); break;
    case 8: convert_frames<Format, Layout, 8, Isa>(input, out, frames); break;
    default: break;
    }
}

}  // namespace zq::pcm::multichannel

#endif
