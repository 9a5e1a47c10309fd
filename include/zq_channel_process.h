/* Multichannel post-processing for buffers the host holds itself.
 *
 * The input holds `samples` sample frames of interleaved samples (frame i,
 * channel k at element i * channel_count + k). Elements are signed 16-bit when
 * bit_width is 16 and signed 32-bit when bit_width is 24; the output uses the
 * same element type. The functions keep no state, allocate nothing and return
 * nothing.
 *
 * Nothing is written when samples <= 0 or bit_width is neither 16 nor 24.
 * Input that would read or write outside the caller's buffers is refused by
 * writing nothing (the output is left exactly as it was):
 *   - a null input, record or output pointer;
 *   - 6/8-channel functions: channel_map null, or one of its 6 (8) entries
 *     outside 0 ... 5 (0 ... 7), when the call reads it: always in the split
 *     layout, in the interleaved-record layout only when append_channels is 1;
 *   - 6/8-channel functions: downmix_map null, or one of its 4 (6) entries
 *     outside 0 ... 5 (0 ... 7), when bit_width is 16 (never read for 24);
 *   - zqcodec_6_channel_process, split layout: channels other than 6 or 8;
 *   - stereo extraction: channels below 2.
 * A map or field the call does not read may hold anything. The record and
 * the maps are read once, before the first write. Input and output must not
 * overlap (if they do, the samples written are unspecified, but nothing
 * outside the two buffers is touched).
 */
#ifndef ZQ_CHANNEL_PROCESS_H
#define ZQ_CHANNEL_PROCESS_H

#include <stddef.h>
#include <stdint.h>

#include "zq_export.h"

/* output_mode value that selects the split layout. */
#define ZQ_OUTPUT_MODE_SPLIT 1

typedef struct channel_process_param {
    /* 1: split layout (all downmix pairs, then all channel blocks);
     * other: interleaved records (pair, then channels, frame by frame). */
    int32_t output_mode;
    int32_t samples;          /* sample frames to process; <= 0 writes nothing */
    int32_t bit_width;        /* 16: int16_t elements; 24: int32_t elements */
    /* 6-channel split layout: block width, 6 or 8 (8 appends two zeros).
     * Stereo extraction: input channel count, at least 2. */
    int32_t channels;
    int32_t append_channels;  /* interleaved records: 1 appends the remapped channels */
    /* 6 or 8 entries: remapped channel j is input channel channel_map[j]. */
    const int32_t *channel_map;
    /* 4 or 6 entries: channels that join channel 2 in the 16-bit downmix
     * (L = f2 + f[dm0] + f[dm1] (+ f[dm2]), R = f2 + the rest). Read only
     * for bit_width 16; the 24-bit downmix uses fixed channels. */
    const int32_t *downmix_map;
} channel_process_param;

#if ZQ_ABI_32BIT
ZQ_STATIC_ASSERT(sizeof(channel_process_param) == 28, "channel_process_param is 28 bytes");
ZQ_STATIC_ASSERT(offsetof(channel_process_param, channel_map) == 20, "channel_map at 20");
ZQ_STATIC_ASSERT(offsetof(channel_process_param, downmix_map) == 24, "downmix_map at 24");
#endif
ZQ_STATIC_ASSERT(offsetof(channel_process_param, append_channels) == 16, "append_channels at 16");

ZQ_EXTERN_C_BEGIN

/* 6-channel input. Split layout: 2n downmix elements, then n blocks of
 * `channels` (6 or 8) remapped samples. Interleaved records: per frame L, R
 * and, with append_channels 1, the six remapped samples. 16-bit sums are
 * clamped once; 24-bit sums L = (f0 + f4) + f2, R = (f1 + f5) + f2 saturate
 * after each addition. */
ZQ_EXPORT void zqcodec_6_channel_process(const void *input, const channel_process_param *param,
                                         void *output);

/* 8-channel input, as above with 8 remapped samples per block and the 24-bit
 * sums L = ((f0 + f4) + f2) + f6, R = ((f1 + f5) + f2) + f7. `channels` is not read. */
ZQ_EXPORT void zqcodec_8_channel_process(const void *input, const channel_process_param *param,
                                         void *output);

/* Copies channels 0 and 1 of every sample frame of a `channels`-channel buffer
 * (n * channels elements) to 2n output elements, unchanged. Reads only
 * samples, bit_width and channels of the record. */
ZQ_EXPORT void zqcodec_downmix_anyto2_process(const void *input, const channel_process_param *param,
                                              void *output);

ZQ_EXTERN_C_END

#endif /* ZQ_CHANNEL_PROCESS_H */
