/* PCM frame decoder core.
 *
 * A pcm_decoder handle describes one raw PCM stream; pcm_dec_decode_frame
 * converts one frame of it per call, taken at the caller's cursor:
 *
 *   1 or 2 channels: signed 16-bit output, interleaved (L0 R0 L1 R1 ...) or,
 *     with interleaved 0, planar (a left plane, then a right plane). Mono is
 *     delivered as two identical channels. 8-bit input becomes (b - 128) * 256,
 *     24-bit input keeps its upper 16 bits.
 *   6 or 8 channels: a stereo downmix region (2 * n elements: L, R per sample
 *     frame) followed by n channel blocks, in elements as wide as the source:
 *     1 byte for 8-bit, signed 16-bit for 16-bit, signed 32-bit for 24-bit.
 *     Interleaved input gives 8-wide blocks c0 c1 c3 c2 c4 c5 c6 c7 (6-channel
 *     input pads positions 6 and 7 with 0); planar input gives ch-wide blocks
 *     in input order. L = b0 + b4 + b2 + b6, R = b1 + b5 + b2 + b7.
 *
 * Beyond the layout:
 *   - A 24-bit sample fills the high 24 bits of its 32-bit element and the low
 *     byte is 0, so the 32-bit sums clip where the audio would, and the
 *     elements can go straight to the post-processing functions as 24-bit
 *     data.
 *   - 16-bit downmix sums are added exactly and clamped once; 32-bit sums
 *     saturate after every addition, in the order ((b0 + b4) + b2) + b6;
 *     8-bit sums saturate to -128 ... 127 rather than wrap.
 *   - Big-endian input (big_endian exactly 1) is byte-swapped in place in the
 *     caller's buffer while the frame is decoded: pass each frame once.
 *
 * Output size per frame: 4N bytes for mono, 2N for stereo (N whole samples in
 * the frame); for 6/8 channels up to 40 bytes per sample frame.
 *
 * Every function that can refuse returns 0 or a negative PCM_ERR code. None
 * of them keeps state outside the handle or prints anything.
 */
#ifndef ZQ_PCM_DECODER_H
#define ZQ_PCM_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include "zq_export.h"

/* Status of a decoder-core call: 0 or one of the PCM_ERR codes. */
typedef int32_t pcm_status;

/* The codes are 0x80000001 ... 0x80000006 read as signed 32-bit. */
#define PCM_ERR_NULL_HANDLE ((pcm_status)(0x80000001LL - 0x100000000LL))
#define PCM_ERR_NULL_POINTER ((pcm_status)(0x80000002LL - 0x100000000LL))
#define PCM_ERR_INVALID_PARAM ((pcm_status)(0x80000003LL - 0x100000000LL))
#define PCM_ERR_NO_MEMORY ((pcm_status)(0x80000004LL - 0x100000000LL))
#define PCM_ERR_NOT_ENOUGH_DATA ((pcm_status)(0x80000005LL - 0x100000000LL))
#define PCM_ERR_UNSUPPORTED_CHANNELS ((pcm_status)(0x80000006LL - 0x100000000LL))

/* Largest frame a decoder accepts, in bytes. */
#define PCM_MAX_FRAME_BYTES 122880u

/* Stream description, filled by the caller and only read by the core. */
typedef struct pcm_dec_config {
    uint32_t frame_bytes;     /* bytes consumed per frame, 0 ... 122880 */
    uint32_t channels;        /* 1, 2, 6 or 8 */
    uint32_t bits_per_sample; /* 8, 16 or 24 (24-bit samples packed in 3 bytes) */
    uint32_t sample_rate;     /* Hz; stored and reported only */
    uint32_t big_endian;      /* 1: 16/24-bit samples are big-endian */
    uint32_t interleaved;     /* non-zero: interleaved; 0: planar */
    uint32_t framed_stream;   /* 1: serves the plug-in's framed stream mode; stored only */
} pcm_dec_config;

/* The decoder handle: a copy of the configuration plus the size of the last
 * frame produced. Allocated by pcm_open_decoder, freed by pcm_close_decoder. */
typedef struct pcm_decoder {
    uint32_t frame_bytes;
    uint32_t channels;
    uint32_t bits_per_sample;
    uint32_t sample_rate;
    uint32_t big_endian;
    uint32_t interleaved;
    uint32_t framed_stream;
    int32_t samples_per_channel; /* of the last successful decode; 0 after open */
} pcm_decoder;

/* Format of the last frame, filled by pcm_dec_get_frame_info. */
typedef struct pcm_frame_info {
    uint32_t channels;           /* configured count, but 2 for mono */
    uint32_t sample_rate;
    uint32_t bits_per_sample;    /* configured input width, not the output width */
    int32_t samples_per_channel;
    uint32_t interleaved;        /* as configured */
} pcm_frame_info;

ZQ_STATIC_ASSERT(sizeof(pcm_dec_config) == 28, "pcm_dec_config is seven 32-bit words");
ZQ_STATIC_ASSERT(offsetof(pcm_dec_config, framed_stream) == 24, "framed_stream is the last word");
ZQ_STATIC_ASSERT(sizeof(pcm_decoder) == 32, "pcm_decoder is eight 32-bit words");
ZQ_STATIC_ASSERT(offsetof(pcm_decoder, samples_per_channel) == 28, "samples_per_channel is the last word");
ZQ_STATIC_ASSERT(sizeof(pcm_frame_info) == 20, "pcm_frame_info is five 32-bit words");
ZQ_STATIC_ASSERT(offsetof(pcm_frame_info, samples_per_channel) == 12, "pcm_frame_info layout");
ZQ_STATIC_ASSERT(offsetof(pcm_frame_info, interleaved) == 16, "pcm_frame_info layout");

ZQ_EXTERN_C_BEGIN

/* Allocates a handle from `config` and stores it in *result.
 *   PCM_ERR_NULL_POINTER   result or config null
 *   PCM_ERR_INVALID_PARAM  channels not 1/2/6/8, bits not 8/16/24, or
 *                          frame_bytes above 122880 (tested in that order)
 *   PCM_ERR_NO_MEMORY      allocating or clearing the handle failed
 * On failure *result is untouched and nothing stays allocated. */
ZQ_EXPORT pcm_status pcm_open_decoder(pcm_decoder **result, const pcm_dec_config *config);

/* Frees the handle; a null handle is ignored. */
ZQ_EXPORT void pcm_close_decoder(pcm_decoder *handle);

/* Reconfigures an open handle. Only 1 or 2 channels are accepted here (6 and 8
 * are refused with PCM_ERR_INVALID_PARAM); framed_stream and
 * samples_per_channel keep their values. A refusal changes nothing.
 *   PCM_ERR_NULL_HANDLE, PCM_ERR_NULL_POINTER, PCM_ERR_INVALID_PARAM */
ZQ_EXPORT pcm_status pcm_reset_decoder(pcm_decoder *handle, const pcm_dec_config *config);

/* Reports whether one whole frame is available: 0 when *remaining >= frame_bytes
 * (a negative count never is), else PCM_ERR_NOT_ENOUGH_DATA. Reads no input byte and
 * changes neither the cursor nor the count.
 *   PCM_ERR_NULL_HANDLE; PCM_ERR_NULL_POINTER for a null cursor, count or *cursor */
ZQ_EXPORT pcm_status pcm_dec_find_sync_word(const pcm_decoder *handle, uint8_t *const *cursor,
                                            const int32_t *remaining);

/* Converts one frame at *cursor into `output` (see the top of this header),
 * then advances *cursor by frame_bytes and lowers *remaining by as much. The
 * input may start at any byte address; output must be 2-byte aligned. With
 * big_endian 1 the input frame is byte-swapped in place.
 *   PCM_ERR_NULL_HANDLE      handle null
 *   PCM_ERR_NULL_POINTER     remaining, cursor or *cursor null
 *   PCM_ERR_NOT_ENOUGH_DATA  *remaining < frame_bytes
 *   PCM_ERR_INVALID_PARAM    output at an odd address
 *   PCM_ERR_NULL_POINTER     output null
 *   PCM_ERR_UNSUPPORTED_CHANNELS  channel count without a conversion
 *   PCM_ERR_INVALID_PARAM    sample width outside 1 ... 3 bytes
 * pcm_open_decoder never makes a handle that meets the last two. A refusal
 * writes nothing, moves nothing and leaves the input unswapped. */
ZQ_EXPORT pcm_status pcm_dec_decode_frame(pcm_decoder *handle, uint8_t **cursor, int32_t *remaining,
                                          void *output);

/* Fills *info with the format of the last frame.
 *   PCM_ERR_NULL_HANDLE, PCM_ERR_NULL_POINTER */
ZQ_EXPORT pcm_status pcm_dec_get_frame_info(const pcm_decoder *handle, pcm_frame_info *info);

/* Samples of one channel in a full frame: (frame_bytes / width) / channels;
 * 0 for a null handle (and for a hand-made one without width or channels). */
ZQ_EXPORT uint32_t pcm_dec_get_sample_per_frame(const pcm_decoder *handle);

ZQ_EXTERN_C_END

#endif /* ZQ_PCM_DECODER_H */
