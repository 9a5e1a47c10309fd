// The decode call's writes into the host's output record: the clear at the
// start of every call and the description of a decoded frame.
#ifndef ZQ_PLUGIN_OUTPUT_RECORD_H
#define ZQ_PLUGIN_OUTPUT_RECORD_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "zq_audio_decode.h"

namespace zq::plugin {

// The host's words at the front of the record (pcm_buffer and the three
// descriptor words): 16 bytes with 4-byte pointers, 20 with 8-byte ones.
inline constexpr size_t kHostWordsBytes = offsetof(decode_out_frame, samples_per_channel);

// Zeroes every byte after the host's words. The record is a fixed-size host
// structure and the call has already refused a null one, so this is the
// whole of the save, clear and restore of the host words, written as the one
// store sequence it comes to: nothing here can fail or has to be reported.
inline void clear_output(decode_out_frame *a_out) {
    memset(reinterpret_cast<unsigned char *>(a_out) + kHostWordsBytes, 0,
                sizeof(decode_out_frame) - kHostWordsBytes);
}

// What a decoded frame reports; reserved_a and reserved_b stay 0 from the clear.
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

}  // namespace zq::plugin

#endif
