// The six 6/8-channel converters: thin wrappers that pick the kernel's sample
// format and input layout; the loop itself is in multichannel_kernel.h.
#include "pcm/multichannel_convert.h"

#include "pcm/multichannel_kernel.h"

using zq::pcm::multichannel::convert_frame;
using zq::pcm::multichannel::input_layout;
using zq::pcm::multichannel::s16le_to_s16;
using zq::pcm::multichannel::s24le_to_s32;
using zq::pcm::multichannel::s8_to_s8;

extern "C" {

void pcm_dec_interlace6or8_ch_dec_8bit(const uint8_t *input, void *output, int32_t n, int32_t ch) {
    convert_frame<s8_to_s8, input_layout::interleaved>(input, output, n, ch);
}

void pcm_dec_interlace6or8_ch_dec_16it(const uint8_t *input, void *output, int32_t n, int32_t ch) {
    convert_frame<s16le_to_s16, input_layout::interleaved>(input, output, n, ch);
}

void pcm_dec_interlace6or8_ch_dec_32bit(const uint8_t *input, void *output, int32_t n, int32_t ch) {
    convert_frame<s24le_to_s32, input_layout::interleaved>(input, output, n, ch);
}

void pcm_dec_non_interlace_6or8ch_8bit(const uint8_t *input, int32_t n, int32_t ch, void *output) {
    convert_frame<s8_to_s8, input_layout::planar>(input, output, n, ch);
}

void pcm_dec_non_interlace_6or8ch_16bit(const uint8_t *input, int32_t n, int32_t ch, void *output) {
    convert_frame<s16le_to_s16, input_layout::planar>(input, output, n, ch);
}

void pcm_dec_non_interlace_6or8ch_32bit(const uint8_t *input, int32_t n, int32_t ch, void *output) {
    convert_frame<s24le_to_s32, input_layout::planar>(input, output, n, ch);
}

}  // extern "C"
