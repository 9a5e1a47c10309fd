// The decoder handle: open, close, reset and the three queries around the
// frame conversion. Every function tests all its arguments before its first
// write, so a refusal leaves the handle and the caller's variables as they
// were.
#include <stdlib.h>

#include "pcm/decoder_params.h"
#include "zq_pcm_decoder.h"
#include "zq_secure_memory.h"

namespace {

using zq::pcm::is_accepted_bits_per_sample;
using zq::pcm::is_accepted_frame_bytes;

constexpr pcm_status kOk = 0;

// The six fields that describe the stream's format; open and reset both set
// them, framed_stream and samples_per_channel are the stream's own.
void copy_stream_format(pcm_decoder *handle, const pcm_dec_config *config) {
    handle->frame_bytes = config->frame_bytes;
    handle->channels = config->channels;
    handle->bits_per_sample = config->bits_per_sample;
    handle->sample_rate = config->sample_rate;
    handle->big_endian = config->big_endian;
    handle->interleaved = config->interleaved;
}

}  // namespace

extern "C" {

pcm_status pcm_open_decoder(pcm_decoder **result, const pcm_dec_config *config) {
    if (result == nullptr || config == nullptr) return PCM_ERR_NULL_POINTER;
    if (!zq::pcm::is_open_channel_count(config->channels)) return PCM_ERR_INVALID_PARAM;
    if (!is_accepted_bits_per_sample(config->bits_per_sample)) return PCM_ERR_INVALID_PARAM;
    if (!is_accepted_frame_bytes(config->frame_bytes)) return PCM_ERR_INVALID_PARAM;

    auto *handle = static_cast<pcm_decoder *>(malloc(sizeof(pcm_decoder)));
    if (handle == nullptr) return PCM_ERR_NO_MEMORY;
    if (zq_memset_s(handle, sizeof(pcm_decoder), 0, sizeof(pcm_decoder)) != MEM_OK) {
        free(handle);
        return PCM_ERR_NO_MEMORY;
    }

    copy_stream_format(handle, config);
    handle->framed_stream = config->framed_stream;
    *result = handle;
    return kOk;
}

void pcm_close_decoder(pcm_decoder *handle) { free(handle); }

pcm_status pcm_reset_decoder(pcm_decoder *handle, const pcm_dec_config *config) {
    if (handle == nullptr) return PCM_ERR_NULL_HANDLE;
    if (config == nullptr) return PCM_ERR_NULL_POINTER;
    if (!zq::pcm::is_reset_channel_count(config->channels)) return PCM_ERR_INVALID_PARAM;
    if (!is_accepted_bits_per_sample(config->bits_per_sample)) return PCM_ERR_INVALID_PARAM;
    if (!is_accepted_frame_bytes(config->frame_bytes)) return PCM_ERR_INVALID_PARAM;

    // framed_stream and samples_per_channel survive a reset.
    copy_stream_format(handle, config);
    return kOk;
}

pcm_status pcm_dec_find_sync_word(const pcm_decoder *handle, uint8_t *const *cursor, const int32_t *remaining) {
    if (handle == nullptr) return PCM_ERR_NULL_HANDLE;
    if (cursor == nullptr || remaining == nullptr || *cursor == nullptr) return PCM_ERR_NULL_POINTER;
    if (!zq::pcm::holds_whole_frame(*remaining, handle->frame_bytes)) return PCM_ERR_NOT_ENOUGH_DATA;
    return kOk;
}

pcm_status pcm_dec_get_frame_info(const pcm_decoder *handle, pcm_frame_info *info) {
    if (handle == nullptr) return PCM_ERR_NULL_HANDLE;
    if (info == nullptr) return PCM_ERR_NULL_POINTER;
    info->channels = zq::pcm::reported_channels(handle->channels);
    info->sample_rate = handle->sample_rate;
    info->bits_per_sample = handle->bits_per_sample;
    info->samples_per_channel = handle->samples_per_channel;
    info->interleaved = handle->interleaved;
    return kOk;
}

uint32_t pcm_dec_get_sample_per_frame(const pcm_decoder *handle) {
    if (handle == nullptr) return 0;
    const uint32_t width = zq::pcm::sample_width_bytes(handle->bits_per_sample);
    // A hand-made handle narrower than 8 bits or without channels has no
    // whole samples; answering 0 avoids a division by zero.
    if (width == 0 || handle->channels == 0) return 0;
    return (handle->frame_bytes / width) / handle->channels;
}

}  // extern "C"
