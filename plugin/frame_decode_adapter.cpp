// The decode operation: argument tests, clearing of the output record, the
// raw PCM path through the decoder core, and the packet write-back.
#include <stdint.h>

#include "pcm/decoder_params.h"
#include "plugin/diagnostics.h"
#include "plugin/framed_stream_scanner.h"
#include "plugin/output_record.h"
#include "plugin/plugin_ops.h"
#include "zq_audio_decode.h"
#include "zq_pcm_decoder.h"

namespace {

// A packet shorter than this is not looked at.
constexpr int32_t kMinPayloadBytes = 8;

// The raw PCM path. pcm_dec_decode_frame moves the packet's own payload and
// payload_len past the frame (the values already stand there on a refusal),
// so the cursor never takes a copy in memory; its first test that can fail
// here is the one of pcm_dec_find_sync_word (the handle, the payload and the
// output buffer are set), and its other refusals are the failed decode.
zq_dec_status decode_raw_pcm_frame(pcm_decoder *decoder, decode_in_packet *in, void *pcm_buffer,
                                   decode_out_frame *a_out) {
    const pcm_status status = pcm_dec_decode_frame(decoder, &in->payload, &in->payload_len, pcm_buffer);
    if (status != 0) return status == PCM_ERR_NOT_ENOUGH_DATA ? DEC_ERR_NOT_ENOUGH_DATA : DEC_ERR_DECODE_FAILED;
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

    if (in->payload_len < kMinPayloadBytes) return DEC_ERR_NOT_ENOUGH_DATA;

    pcm_decoder *const decoder = static_cast<pcm_decoder *>(handle);
    // Both paths move the packet's payload and payload_len themselves, as a
    // pair, so that they never disagree.
    return decoder->framed_stream == 1u ? zq::plugin::decode_framed_frame(*in, pcm_buffer, a_out)
                                        : decode_raw_pcm_frame(decoder, in, pcm_buffer, a_out);
}
