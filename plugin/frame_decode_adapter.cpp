// The decode operation: argument tests, clearing of the output record, the
// raw PCM path through the decoder core, and the packet write-back.
#include "plugin/frame_decode_adapter.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plugin/diagnostics.h"
#include "plugin/plugin_ops.h"
#include "zq_audio_decode.h"
#include "zq_pcm_decoder.h"
#include "zq_secure_memory.h"

namespace zq::plugin {

namespace {

// The host words at the front of the record survive every call; with 4-byte
// pointers this is the first 16 bytes, with 8-byte pointers the first 24.
constexpr size_t kHostWordsBytes = offsetof(decode_out_frame, samples_per_channel);
constexpr uint32_t kOutFrameBytes = sizeof(decode_out_frame);

// A packet shorter than this is not looked at.
constexpr int32_t kMinPayloadBytes = 8;

void report_mem_failure(int line, const char *call, zq_mem_result result) {
    std::printf("%s[%d]:%s failed(0x%x)\n", "clear_output", line, call, static_cast<unsigned>(result));
}

zq_dec_status decode_raw_pcm_frame(pcm_decoder *decoder, input_cursor &cursor, void *pcm_buffer,
                                   decode_out_frame *a_out) {
    if (pcm_dec_find_sync_word(decoder, &cursor.data, &cursor.remaining) < 0) return DEC_ERR_NOT_ENOUGH_DATA;
    if (pcm_dec_decode_frame(decoder, &cursor.data, &cursor.remaining, pcm_buffer) != 0) {
        return DEC_ERR_DECODE_FAILED;
    }
    pcm_frame_info info{};
    (void)pcm_dec_get_frame_info(decoder, &info);
    const uint32_t channels = info.channels;
    // Multichannel frames carry the downmix pair in front of the channels.
    describe_frame(a_out, {static_cast<uint32_t>(info.samples_per_channel),
                           channels > 2u ? channels + 2u : channels, channels, info.sample_rate});
    return 0;
}

}  // namespace

void clear_output(decode_out_frame *a_out, mem_copy_fn copy, mem_fill_fn fill) {
    decode_out_frame aout_bak;
    std::memset(&aout_bak, 0, sizeof aout_bak);
    const zq_mem_result copied = copy(&aout_bak, kOutFrameBytes, a_out, kOutFrameBytes);
    if (copied != MEM_OK) {
        report_mem_failure(71, "zq_memcpy_s(&aout_bak, sizeof(aout_bak), a_out, sizeof(*a_out))", copied);
        return;
    }
    const zq_mem_result filled = fill(a_out, kOutFrameBytes, 0, kOutFrameBytes);
    if (filled != MEM_OK) {
        report_mem_failure(72, "zq_memset_s(a_out, sizeof(*a_out), 0, sizeof(*a_out))", filled);
        return;
    }
    std::memcpy(a_out, &aout_bak, kHostWordsBytes);
}

}  // namespace zq::plugin

extern "C" zq_dec_status zq_pcm_dec_decode_frame(void *handle, decode_in_packet *in, decode_out_frame *a_out) {
    if (handle == nullptr || in == nullptr || a_out == nullptr || in->payload == nullptr ||
        a_out->pcm_buffer == nullptr) {
        zq::plugin::report_null_pointer();
        return DEC_ERR_INVALID_PARAM;
    }
    // Taken before clearing: a failed clear must not redirect the output.
    void *const pcm_buffer = a_out->pcm_buffer;
    zq::plugin::clear_output(a_out, zq_memcpy_s, zq_memset_s);

    if (in->payload_len < zq::plugin::kMinPayloadBytes) return DEC_ERR_NOT_ENOUGH_DATA;

    zq::plugin::input_cursor cursor{in->payload, in->payload_len};
    pcm_decoder *const decoder = static_cast<pcm_decoder *>(handle);
    const zq_dec_status status =
        decoder->framed_stream == 1u ? zq_framed_stream_decode_frame(&cursor, pcm_buffer, a_out)
                                     : zq::plugin::decode_raw_pcm_frame(decoder, cursor, pcm_buffer, a_out);
    in->payload = cursor.data;
    in->payload_len = cursor.remaining;
    return status;
}
