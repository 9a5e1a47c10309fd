// The decode operation: argument tests, clearing of the output record, the
// raw PCM path through the decoder core, and the packet write-back.
#include <stdint.h>

#include "pcm/decoder_params.h"
#include "plugin/diagnostics.h"
#include "plugin/framed_stream_scanner.h"
#include "plugin/input_cursor.h"
#include "plugin/output_record.h"
#include "plugin/plugin_ops.h"
#include "zq_audio_decode.h"
#include "zq_pcm_decoder.h"

namespace {

using zq::plugin::input_cursor;

// A packet shorter than this is not looked at.
constexpr int32_t kMinPayloadBytes = 8;

zq_dec_status decode_raw_pcm_frame(pcm_decoder *decoder, input_cursor &cursor, void *pcm_buffer,
                                   decode_out_frame *a_out) {
    // pcm_dec_find_sync_word's answer without its argument tests, which the
    // caller has already made: the handle, the cursor and its data are set.
    if (!zq::pcm::holds_whole_frame(cursor.remaining, decoder->frame_bytes)) return DEC_ERR_NOT_ENOUGH_DATA;
    if (pcm_dec_decode_frame(decoder, &cursor.data, &cursor.remaining, pcm_buffer) != 0) {
        return DEC_ERR_DECODE_FAILED;
    }
    // The frame report that pcm_dec_get_frame_info would give, read from
    // the handle: the call would only repeat the tests made above.
    const uint32_t channels = zq::pcm::reported_channels(decoder->channels);
    // Multichannel frames carry the downmix pair in front of the channels.
    zq::plugin::describe_frame(a_out, {static_cast<uint32_t>(decoder->samples_per_channel),
                                       channels > 2u ? channels + 2u : channels, channels, decoder->sample_rate});
    return 0;
}

}  // namespace

extern "C" zq_dec_status zq_pcm_dec_decode_frame(void *handle, decode_in_packet *in, decode_out_frame *a_out) {
    if (handle == nullptr || in == nullptr || a_out == nullptr || in->payload == nullptr ||
        a_out->pcm_buffer == nullptr) {
        zq::plugin::report_null_pointer();
        return DEC_ERR_INVALID_PARAM;
    }
    void *const pcm_buffer = a_out->pcm_buffer;
    zq::plugin::clear_output(a_out);

    input_cursor cursor{in->payload, in->payload_len};
    if (cursor.remaining < kMinPayloadBytes) return DEC_ERR_NOT_ENOUGH_DATA;

    pcm_decoder *const decoder = static_cast<pcm_decoder *>(handle);
    const zq_dec_status status = decoder->framed_stream == 1u
                                     ? zq::plugin::decode_framed_frame(cursor, pcm_buffer, a_out)
                                     : decode_raw_pcm_frame(decoder, cursor, pcm_buffer, a_out);
    in->payload = cursor.data;
    in->payload_len = cursor.remaining;
    return status;
}
