// The six 6/8-channel converters: one frame of n sample frames becomes a
// stereo downmix region (2n elements, L and R per sample frame) followed by n
// channel blocks, in elements as wide as the source (1 byte, int16_t, or
// int32_t for packed 24-bit input, which is placed in the high 24 bits).
//
// Interleaved family: 8-wide blocks c0 c1 c3 c2 c4 c5 c6 c7 (zeros at 6 and 7
// for 6-channel input). Planar family: ch-wide blocks in input order.
// L = b0 + b4 + b2 + b6, R = b1 + b5 + b2 + b7 over the block positions.
//
// Limiting the sums: 16-bit sums are exact and clamped once to int16; 32-bit
// sums saturate after every addition, in the order ((b0 + b4) + b2) + b6.
// 8-bit sums (of the bytes read as signed 8-bit) saturate to -128 ... 127 as
// well: a wrapped sum would flip sign and be heard as a click. Block samples
// are copied unchanged at element width.
//
// Output size: 10n elements for the interleaved family and planar 8-channel
// input, 8n for planar 6-channel input.
//
// Contract (the caller's, nothing is tested here): ch is 6 or 8 (any other
// count writes nothing); the input holds n * ch samples at any byte address,
// and only those bytes are read; the output, at any even address, holds the
// frame's output; n <= 0 writes nothing. Internal to the library.
#ifndef ZQ_PCM_MULTICHANNEL_CONVERT_H
#define ZQ_PCM_MULTICHANNEL_CONVERT_H

#include <stdint.h>

extern "C" {

void pcm_dec_interlace6or8_ch_dec_8bit(const uint8_t *input, void *output, int32_t n, int32_t ch);
void pcm_dec_interlace6or8_ch_dec_16it(const uint8_t *input, void *output, int32_t n, int32_t ch);
void pcm_dec_interlace6or8_ch_dec_32bit(const uint8_t *input, void *output, int32_t n, int32_t ch);

void pcm_dec_non_interlace_6or8ch_8bit(const uint8_t *input, int32_t n, int32_t ch, void *output);
void pcm_dec_non_interlace_6or8ch_16bit(const uint8_t *input, int32_t n, int32_t ch, void *output);
void pcm_dec_non_interlace_6or8ch_32bit(const uint8_t *input, int32_t n, int32_t ch, void *output);

}

#endif
