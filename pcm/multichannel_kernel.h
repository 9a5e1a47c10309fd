// The one loop behind the six 6/8-channel converters, over (sample format,
// input layout, channel count). Each instantiation has its channel count, its
// block table and its sample width fixed at compile time, so the inner loops
// unroll completely and the body is straight-line code the compiler may
// vectorise; the only runtime choice is made once per call, in the wrappers.
#ifndef ZQ_PCM_MULTICHANNEL_KERNEL_H
#define ZQ_PCM_MULTICHANNEL_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "pcm/multichannel_formats.h"
#include "pcm/multichannel_vector.h"
#include "pcm/simd_isa.h"

namespace zq::pcm::multichannel {

template <typename Format, typename Table, size_t... P>
inline void store_block(uint8_t *block, const int32_t *c, std::index_sequence<P...>) {
    (Format::store(block + P * Format::out_bytes, Table::template at<static_cast<int>(P)>(c)), ...);
}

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
        const int32_t shared = table::template at<2>(c);
        Format::store(mix_out + (2 * i) * out_w,
                      Format::mix(table::template at<0>(c), table::template at<4>(c), shared, table::template at<6>(c)));
        Format::store(mix_out + (2 * i + 1) * out_w,
                      Format::mix(table::template at<1>(c), table::template at<5>(c), shared, table::template at<7>(c)));
        store_block<Format, table>(block_out + i * table::width * out_w, c,
                                   std::make_index_sequence<static_cast<size_t>(table::width)>{});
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
