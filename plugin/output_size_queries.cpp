// The two output-size queries the host uses to size its buffers.
#include <stdint.h>

#include "plugin/diagnostics.h"
#include "plugin/plugin_ops.h"
#include "zq_audio_decode.h"
#include "zq_pcm_decoder.h"

namespace {

// Widest output per sample frame: ten 4-byte elements (downmix pair plus
// eight channels of a 24-bit multichannel frame).
constexpr uint32_t kMaxOutputBytesPerSampleFrame = 40u;

}  // namespace

extern "C" zq_dec_status zq_pcm_dec_get_max_pcm_out_size(void *handle, uint32_t *size) {
    if (handle == nullptr || size == nullptr) {
        zq::plugin::report_null_pointer();
        return DEC_ERR_INVALID_PARAM;
    }
    *size = pcm_dec_get_sample_per_frame(static_cast<const pcm_decoder *>(handle)) *
            kMaxOutputBytesPerSampleFrame;
    return 0;
}

// The library produces no bit-stream output; the handle is only tested.
extern "C" zq_dec_status zq_pcm_dec_get_max_bits_out_size(void *handle, uint32_t *size) {
    if (handle == nullptr || size == nullptr) {
        zq::plugin::report_null_pointer();
        return DEC_ERR_INVALID_PARAM;
    }
    *size = 0u;
    return 0;
}
