/* The plug-in's face to the host audio framework.
 *
 * The host loads libZQ.AUDIO.PCM.decode.so, looks up the data symbol
 * `zq_audio_decode_entry` and reaches the decoder only through its operations:
 *
 *   init_decoder(&handle, &open_param)   set up from a wav_format
 *   get_max_pcm_out_size(handle, &size)  size the PCM buffer (bytes per call, worst case)
 *   decode_frame(handle, &packet, &out)  one frame per call from the front of the packet
 *   de_init(handle)                      tear down
 *   set_config(NULL, &cmd)               codec-level commands, answered without a decoder
 *
 * The decode call writes up to get_max_pcm_out_size bytes without testing the
 * buffer: the host must size its PCM buffer by that query. DEC_ERR_NOT_ENOUGH_DATA
 * asks the host to append input to what is left in the packet.
 *
 * Every operation returns a signed 64-bit status: 0, or a DEC_ERR code
 * (0x80001000 ... 0x80001005) sign-extended, so a host that keeps only the low
 * 32 bits sees the code itself. Null arguments and refused set-ups print
 * diagnostic lines on standard output; nothing else prints, success never
 * does.
 *
 * Field names of the host records are the host's own.
 */
#ifndef ZQ_AUDIO_DECODE_H
#define ZQ_AUDIO_DECODE_H

#include <stddef.h>
#include <stdint.h>

#include "zq_export.h"

/* Status of an entry-record operation. */
typedef int64_t zq_dec_status;

#define ZQ_DEC_STATUS_(code) ((zq_dec_status)((code) - 0x100000000LL))
#define DEC_ERR_UNDEFINED ZQ_DEC_STATUS_(0x80001000LL)       /* set-up failed */
#define DEC_ERR_INVALID_PARAM ZQ_DEC_STATUS_(0x80001001LL)   /* null argument, bad extension word, refused command */
#define DEC_ERR_DECODE_FAILED ZQ_DEC_STATUS_(0x80001002LL)   /* the decoder refused the frame */
#define DEC_ERR_NOT_ENOUGH_DATA ZQ_DEC_STATUS_(0x80001003LL) /* no complete frame in the packet */
#define DEC_ERR_RESERVED_4 ZQ_DEC_STATUS_(0x80001004LL)      /* not returned by this library */
#define DEC_ERR_CMD_MISMATCH ZQ_DEC_STATUS_(0x80001005LL)    /* DEC_CMD_MATCH_VALUE found no match */

/* The only decode mode accepted by set-up. */
#define QW_DEC_MODE_RAWPCM 0u

/* cbExtWord[0] values, read only when cbSize is ZQ_WAV_CBSIZE_EXT. */
#define ZQ_WAV_CBSIZE_EXT 4u
#define ZQ_WAV_EXT_BIG_ENDIAN 1u
#define ZQ_WAV_EXT_FRAMED_STREAM 2u

/* Configuration command ids. */
#define DEC_CMD_MATCH_VALUE 0xFFFF1000u
#define DEC_CMD_QUERY_FLAG 0xFFFF1003u

/* Stream description passed as codec private data: the WAVEFORMATEX header
 * followed by 16-bit extension words, 52 bytes. */
typedef struct wav_format {
    uint16_t wFormatTag;      /* not read */
    uint16_t nChannels;       /* 1, 2, 6 or 8 */
    uint32_t nSamplesPerSec;  /* 8000 ... 192000 */
    uint32_t nAvgBytesPerSec; /* not read */
    uint16_t nBlockAlign;     /* not read */
    uint16_t wBitsPerSample;  /* 8, 16 or 24 */
    uint16_t cbSize;          /* 4: cbExtWord[0] selects big-endian (1) or framed stream (2) */
    uint16_t cbExtWord[17];   /* only cbExtWord[0] is read, only when cbSize is 4 */
} wav_format;

/* The host's open parameters; the library reads three fields. */
typedef struct decode_open_param {
    uint32_t decode_mode;            /* must be QW_DEC_MODE_RAWPCM */
    uint32_t host_fields[12];        /* host's; not read */
    const wav_format *pCodecPrivateData;
    uint32_t u32CodecPrivateDataSize; /* must be sizeof(wav_format), 52 */
} decode_open_param;

/* The host's input packet. Every decode call that gets past the 8-byte
 * minimum writes payload and payload_len back to describe what remains. */
typedef struct decode_in_packet {
    uint32_t host_word;   /* host's; never touched */
    uint8_t *payload;     /* first byte not yet consumed (big-endian frames are swapped in place) */
    int32_t payload_len;  /* bytes from payload on */
} decode_in_packet;

/* The host's output record. pcm_buffer and the three descriptor words belong
 * to the host and are preserved; every other field is cleared and filled by
 * each decode call that passes the argument tests. */
typedef struct decode_out_frame {
    void *pcm_buffer;             /* at least get_max_pcm_out_size bytes, 2-byte aligned */
    uint32_t desc_word_1;
    uint32_t desc_word_2;
    uint32_t desc_word_3;
    uint32_t samples_per_channel; /* per channel in this frame */
    uint32_t interleaved;         /* always 1 */
    uint32_t bits_per_sample;     /* always 16 (6/8-channel elements follow the source width) */
    uint32_t reserved_a;
    uint32_t out_channels;        /* 2 for mono/stereo; source channels + 2 for 6/8 */
    uint32_t out_sample_rate;
    uint32_t src_channels;        /* 2 for mono/stereo; 6 or 8 */
    uint32_t src_sample_rate;
    uint32_t bit_rate;            /* sample rate * 16 */
    uint32_t reserved_b[3];
} decode_out_frame;

/* The host's command record; only the first two words are used. */
typedef struct decode_config_cmd {
    uint32_t cmd_id;
    uint32_t value; /* input of DEC_CMD_MATCH_VALUE, output of DEC_CMD_QUERY_FLAG */
} decode_config_cmd;

/* Operations of the entry record. Handles are opaque to the host. Null
 * pointers are refused before any value is looked at, and the first failing
 * test ends the call.
 *
 * init_decoder(&handle, open_param)
 *   Sets up a decoder for the stream that open_param->pCodecPrivateData
 *   describes and stores it in *handle; the variable is written only on
 *   success. Tested in order: both pointers, decode_mode, pCodecPrivateData,
 *   u32CodecPrivateDataSize (52), the extension word (with cbSize 4:
 *   1 big-endian, 2 framed stream), then, for raw PCM, wBitsPerSample
 *   (8/16/24) and nSamplesPerSec (8000 ... 192000); the channel count (1, 2,
 *   6, 8) when the decoder is opened. A raw PCM frame holds 20 ms of audio:
 *   20 * (rate / 1000) samples per channel, cut to a multiple of 8. A framed
 *   stream set-up reads neither channels, width nor rate. Each refusal prints
 *   its reason.
 *     DEC_ERR_INVALID_PARAM  cbSize 4 with cbExtWord[0] neither 1 nor 2
 *     DEC_ERR_UNDEFINED      every other refusal, null pointers and a failed
 *                            allocation included; nothing stays allocated
 *
 * de_init(handle)
 *   Frees the decoder; the host must not pass the handle again.
 *     DEC_ERR_INVALID_PARAM  handle null ("NULL pointer ")
 *
 * get_max_pcm_out_size(handle, &size)
 *   Stores the most bytes one decode call writes to pcm_buffer: 40 per sample
 *   frame of a whole frame (38400 at 48 kHz; 153600 for the framed stream).
 *     DEC_ERR_INVALID_PARAM  handle or size null ("NULL pointer "); nothing stored
 *
 * get_max_bits_out_size(handle, &size)
 *   Stores 0: the decoder produces no output of that kind.
 *     DEC_ERR_INVALID_PARAM  handle or size null ("NULL pointer "); nothing stored
 *
 * set_config(handle, cmd)
 *   Answers a command to the codec itself, so only with a null handle, through
 *   null_decode_cmd_process with the reference 0x100: DEC_CMD_MATCH_VALUE
 *   succeeds when cmd->value is 0x100 or 0x101 (the record is not written);
 *   DEC_CMD_QUERY_FLAG writes 0 to cmd->value and succeeds.
 *     DEC_ERR_INVALID_PARAM  cmd null ("NULL pointer "), a non-null handle (no
 *                            line), or an unknown cmd_id; the record untouched
 *     DEC_ERR_CMD_MISMATCH   DEC_CMD_MATCH_VALUE with any other value
 *
 * decode_frame(handle, in, out)
 *   Decodes the frame at the front of in->payload into out->pcm_buffer,
 *   describes it in *out and moves in->payload / in->payload_len past it: one
 *   whole frame per call, never part of one. Writes up to
 *   get_max_pcm_out_size bytes without knowing the buffer's size. A big-endian
 *   frame is swapped in place in the packet. A framed stream frame counts only
 *   once the next frame's sync bytes have arrived (1928 bytes); bytes before
 *   it are skipped.
 *   Once the pointers have passed, *out is cleared but for pcm_buffer and the
 *   three descriptor words, whatever the outcome.
 *     DEC_ERR_INVALID_PARAM   handle, in, out, in->payload or out->pcm_buffer
 *                             null ("NULL pointer "); neither record touched
 *     DEC_ERR_NOT_ENOUGH_DATA payload_len below 8, or no whole frame: append
 *                             input to what the packet holds and call again.
 *                             Raw PCM leaves the packet as it was; the framed
 *                             stream drops what cannot start a frame and keeps
 *                             the last 1927 bytes
 *     DEC_ERR_DECODE_FAILED   the decoder refused the frame (pcm_buffer at an
 *                             odd address); the packet and buffer unchanged
 */
typedef zq_dec_status (*zq_init_decoder_fn)(void **handle, const decode_open_param *open_param);
typedef zq_dec_status (*zq_de_init_fn)(void *handle);
typedef zq_dec_status (*zq_set_config_fn)(void *handle, decode_config_cmd *cmd);
typedef zq_dec_status (*zq_get_size_fn)(void *handle, uint32_t *size);
typedef zq_dec_status (*zq_decode_frame_fn)(void *handle, decode_in_packet *in, decode_out_frame *out);

typedef struct codec_entry {
    const char *name;        /* "pcm" */
    uint32_t id_word_1;      /* 0x81000000 */
    uint32_t id_word_2;      /* 0x10000001 */
    const char *description; /* " pcm decoder" */
    uint32_t reserved_1;
    uint32_t reserved_2;
    zq_init_decoder_fn init_decoder;
    zq_de_init_fn de_init;
    zq_set_config_fn set_config;
    zq_get_size_fn get_max_pcm_out_size;
    zq_get_size_fn get_max_bits_out_size;
    zq_decode_frame_fn decode_frame;
    uint32_t reserved_3;
} codec_entry;

ZQ_STATIC_ASSERT(sizeof(wav_format) == 52, "wav_format is 52 bytes on every platform");
ZQ_STATIC_ASSERT(offsetof(wav_format, nSamplesPerSec) == 4, "wav_format layout");
ZQ_STATIC_ASSERT(offsetof(wav_format, wBitsPerSample) == 14, "wav_format layout");
ZQ_STATIC_ASSERT(offsetof(wav_format, cbSize) == 16, "wav_format layout");
ZQ_STATIC_ASSERT(offsetof(wav_format, cbExtWord) == 18, "wav_format layout");
ZQ_STATIC_ASSERT(sizeof(decode_config_cmd) == 8, "decode_config_cmd is two words");
ZQ_STATIC_ASSERT(offsetof(decode_config_cmd, value) == 4, "decode_config_cmd layout");

#if ZQ_ABI_32BIT
ZQ_STATIC_ASSERT(sizeof(codec_entry) == 52, "codec_entry is thirteen words");
ZQ_STATIC_ASSERT(offsetof(codec_entry, description) == 12, "codec_entry layout");
ZQ_STATIC_ASSERT(offsetof(codec_entry, init_decoder) == 24, "operations start at 24");
ZQ_STATIC_ASSERT(offsetof(codec_entry, set_config) == 32, "codec_entry layout");
ZQ_STATIC_ASSERT(offsetof(codec_entry, decode_frame) == 44, "codec_entry layout");
ZQ_STATIC_ASSERT(offsetof(codec_entry, reserved_3) == 48, "codec_entry layout");
ZQ_STATIC_ASSERT(offsetof(decode_open_param, pCodecPrivateData) == 52, "decode_open_param layout");
ZQ_STATIC_ASSERT(offsetof(decode_open_param, u32CodecPrivateDataSize) == 56, "decode_open_param layout");
ZQ_STATIC_ASSERT(offsetof(decode_in_packet, payload) == 4, "decode_in_packet layout");
ZQ_STATIC_ASSERT(offsetof(decode_in_packet, payload_len) == 8, "decode_in_packet layout");
ZQ_STATIC_ASSERT(sizeof(decode_out_frame) == 64, "decode_out_frame is 64 bytes");
ZQ_STATIC_ASSERT(offsetof(decode_out_frame, samples_per_channel) == 16, "decode_out_frame layout");
ZQ_STATIC_ASSERT(offsetof(decode_out_frame, out_channels) == 32, "decode_out_frame layout");
ZQ_STATIC_ASSERT(offsetof(decode_out_frame, bit_rate) == 48, "decode_out_frame layout");
ZQ_STATIC_ASSERT(offsetof(decode_out_frame, reserved_b) == 52, "decode_out_frame layout");
#endif

ZQ_EXTERN_C_BEGIN

/* The entry record. Constant data: loading the library runs no code. */
ZQ_EXPORT extern const codec_entry zq_audio_decode_entry;

/* Answers a configuration command against `reference`:
 *   DEC_CMD_QUERY_FLAG   writes 1 to cmd->value if reference is 0x121, else 0; returns 0
 *   DEC_CMD_MATCH_VALUE  0 if cmd->value equals reference, else DEC_ERR_CMD_MISMATCH
 *   any other id         DEC_ERR_INVALID_PARAM; the record is neither read nor written
 * A null cmd with either known id returns DEC_ERR_INVALID_PARAM. */
ZQ_EXPORT zq_dec_status null_decode_cmd_process(uint32_t cmd_id, uint32_t reference, decode_config_cmd *cmd);

ZQ_EXTERN_C_END

#endif /* ZQ_AUDIO_DECODE_H */
