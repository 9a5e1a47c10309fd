// Internals shared by the decode operation and the framed stream scanner.
#ifndef ZQ_PLUGIN_FRAME_DECODE_ADAPTER_H
#define ZQ_PLUGIN_FRAME_DECODE_ADAPTER_H

#include <cstdint>

#include "zq_audio_decode.h"
#include "zq_secure_memory.h"

namespace zq::plugin {

// Working copy of the host packet's (payload, payload_len); advanced by the
// decoder core or the scanner and written back to the packet at the end.
struct input_cursor {
    uint8_t *data;
    int32_t remaining;
};

// Frame description written into the output record; the other non-host
// words stay as clear_output left them (0).
struct frame_description {
    uint32_t samples_per_channel;
    uint32_t out_channels;
    uint32_t src_channels;
    uint32_t sample_rate;
};

// Every frame is reported as interleaved 16-bit, whatever the element width.
inline void describe_frame(decode_out_frame *a_out, const frame_description &d) {
    a_out->samples_per_channel = d.samples_per_channel;
    a_out->interleaved = 1u;
    a_out->bits_per_sample = 16u;
    a_out->out_channels = d.out_channels;
    a_out->out_sample_rate = d.sample_rate;
    a_out->src_channels = d.src_channels;
    a_out->src_sample_rate = d.sample_rate;
    a_out->bit_rate = d.sample_rate << 4;
}

using mem_copy_fn = zq_mem_result (*)(void *dest, uint32_t dest_size, const void *src, uint32_t count);
using mem_fill_fn = zq_mem_result (*)(void *dest, uint32_t dest_size, int32_t c, uint32_t count);

// Clears the output record except its host words (pcm_buffer and the three
// descriptor words, everything before samples_per_channel). A failure of
// `copy` or `fill` prints its line and ends the clearing there; the decode
// call goes on regardless. The decode operation passes zq_memcpy_s and
// zq_memset_s; the parameters exist so the failure paths can be exercised.
void clear_output(decode_out_frame *a_out, mem_copy_fn copy, mem_fill_fn fill);

}  // namespace zq::plugin

// C linkage keeps the library's cross-file references free of C++ names;
// the function stays internal (hidden, not in the export list).
extern "C" {

// Framed stereo stream: finds the first 1924-byte frame at the cursor that is
// followed by the next frame's sync bytes, writes its 960 samples to
// pcm_buffer as host-order int16, describes it in a_out and advances the
// cursor past it. Without a frame: DEC_ERR_NOT_ENOUGH_DATA, the cursor
// unchanged when fewer than 1928 bytes are there, else advanced so that 1927
// bytes remain; pcm_buffer is then not written. Needs remaining >= 8.
zq_dec_status zq_framed_stream_decode_frame(zq::plugin::input_cursor *cursor, void *pcm_buffer,
                                            decode_out_frame *a_out);

}

#endif
