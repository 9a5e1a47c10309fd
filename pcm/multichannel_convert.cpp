// The six 6/8-channel converters: thin wrappers that pick the kernel's sample
// format, input layout and channel count; the loop is in multichannel_kernel.h.
#include "pcm/multichannel_convert.h"

#include <stddef.h>

#include "pcm/multichannel_kernel.h"
#include "simd/sample_formats.h"

namespace {

using zq::pcm::input_layout;

// Counts other than 6 and 8 are outside the contract; they write nothing
// rather than guess.
template <class Fmt, input_layout Layout>
void convert_by_count(const uint8_t *input, void *output, int32_t n, int32_t ch) {
    if (n <= 0) return;
    uint8_t *const out = static_cast<uint8_t *>(output);
    const auto frames = static_cast<size_t>(n);
    if (ch == 6) zq::pcm::convert_multichannel<Fmt, Layout, 6, false>(input, out, frames);
    if (ch == 8) zq::pcm::convert_multichannel<Fmt, Layout, 8, false>(input, out, frames);
}

}  // namespace

extern "C" {

void pcm_dec_interlace6or8_ch_dec_8bit(const uint8_t *input, void *output, int32_t n, int32_t ch) {
    convert_by_count<zq::simd::s8, input_layout::interleaved>(input, output, n, ch);
}

void pcm_dec_interlace6or8_ch_dec_16it(const uint8_t *input, void *output, int32_t n, int32_t ch) {
    convert_by_count<zq::simd::s16le, input_layout::interleaved>(input, output, n, ch);
}

void pcm_dec_interlace6or8_ch_dec_32bit(const uint8_t *input, void *output, int32_t n, int32_t ch) {
    convert_by_count<zq::simd::s24le, input_layout::interleaved>(input, output, n, ch);
}

void pcm_dec_non_interlace_6or8ch_8bit(const uint8_t *input, int32_t n, int32_t ch, void *output) {
    convert_by_count<zq::simd::s8, input_layout::planar>(input, output, n, ch);
}

void pcm_dec_non_interlace_6or8ch_16bit(const uint8_t *input, int32_t n, int32_t ch, void *output) {
    convert_by_count<zq::simd::s16le, input_layout::planar>(input, output, n, ch);
}

void pcm_dec_non_interlace_6or8ch_32bit(const uint8_t *input, int32_t n, int32_t ch, void *output) {
    convert_by_count<zq::simd::s24le, input_layout::planar>(input, output, n, ch);
}

}  // extern "C"
