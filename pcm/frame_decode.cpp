// pcm_dec_decode_frame: argument tests, the choice of one conversion kernel
// for the frame (which also swaps big-endian input in place), and the
// bookkeeping that moves the caller's cursor past it.
#include <stddef.h>
#include <stdint.h>

#include "pcm/decoder_params.h"
#include "pcm/mono_stereo_convert.h"
#include "pcm/multichannel_kernel.h"
#include "simd/sample_formats.h"
#include "zq_pcm_decoder.h"

namespace {

namespace fmt = zq::simd;
using zq::pcm::input_layout;
using zq::pcm::stereo_layout;

constexpr uint32_t kBigEndian = 1;

// Returns the samples per channel written for a 1- or 2-channel frame of
// `Fmt` samples; the width is a constant here, so the division is too.
template <class Fmt>
int32_t decode_mono_stereo(const pcm_decoder &handle, uint8_t *in, uint8_t *out) {
    const size_t count = handle.frame_bytes / static_cast<uint32_t>(Fmt::width);
    using L = stereo_layout;
    size_t per_channel;
    if (handle.channels == 1) {
        per_channel = handle.interleaved != 0 ? zq::pcm::convert_mono_stereo<Fmt, L::mono_interleaved>(in, count, out)
                                              : zq::pcm::convert_mono_stereo<Fmt, L::mono_planar>(in, count, out);
    } else {
        per_channel = handle.interleaved != 0 ? zq::pcm::convert_mono_stereo<Fmt, L::stereo_interleaved>(in, count, out)
                                              : zq::pcm::convert_mono_stereo<Fmt, L::stereo_planar>(in, count, out);
    }
    // At most frame_bytes samples, and frame_bytes <= *remaining fits.
    return static_cast<int32_t>(per_channel);
}

template <class Fmt, int Ch>
int32_t decode_channels(const pcm_decoder &handle, uint8_t *in, uint8_t *out) {
    constexpr uint32_t w = static_cast<uint32_t>(Fmt::width);
    const uint32_t samples = handle.frame_bytes / w;
    const uint32_t n = samples / static_cast<uint32_t>(Ch);
    if (handle.interleaved != 0) {
        zq::pcm::convert_multichannel<Fmt, input_layout::interleaved, Ch>(in, out, n);
    } else {
        zq::pcm::convert_multichannel<Fmt, input_layout::planar, Ch>(in, out, n);
    }
    // Whole samples after the last whole sample frame are swapped too.
    if constexpr (Fmt::big_endian) {
        for (uint32_t k = n * Ch; k < samples; ++k) Fmt::swap_in_place(in + k * w);
    }
    return static_cast<int32_t>(n);
}

// Returns the sample frames written for a 6- or 8-channel frame.
template <class Fmt>
int32_t decode_multichannel(const pcm_decoder &handle, uint8_t *in, uint8_t *out) {
    return handle.channels == 6 ? decode_channels<Fmt, 6>(handle, in, out) : decode_channels<Fmt, 8>(handle, in, out);
}

bool is_multichannel(uint32_t channels) { return channels == 6 || channels == 8; }

}  // namespace

extern "C" pcm_status pcm_dec_decode_frame(pcm_decoder *handle, uint8_t **cursor, int32_t *remaining,
                                           void *output) {
    if (handle == nullptr) return PCM_ERR_NULL_HANDLE;
    if (remaining == nullptr || cursor == nullptr || *cursor == nullptr) return PCM_ERR_NULL_POINTER;
    if (!zq::pcm::holds_whole_frame(*remaining, handle->frame_bytes)) return PCM_ERR_NOT_ENOUGH_DATA;
    if ((reinterpret_cast<uintptr_t>(output) & 1u) != 0) return PCM_ERR_INVALID_PARAM;
    if (output == nullptr) return PCM_ERR_NULL_POINTER;

    // The channel count and width are refused here, before any kernel runs,
    // because the kernel swaps big-endian input in place: a refusal must never
    // have rewritten the caller's frame. Handles from open/reset always pass;
    // only a hand-made handle gets here. A width outside 1..3 bytes would
    // divide by zero or read past the frame, so it is refused too.
    const uint32_t channels = handle->channels;
    if (channels != 1 && channels != 2 && !is_multichannel(channels)) return PCM_ERR_UNSUPPORTED_CHANNELS;
    const uint32_t width = zq::pcm::sample_width_bytes(handle->bits_per_sample);
    if (width < 1 || width > 3) return PCM_ERR_INVALID_PARAM;

    uint8_t *const frame = *cursor;
    uint8_t *const out = static_cast<uint8_t *>(output);
    const bool big_endian = handle->big_endian == kBigEndian;
    int32_t samples_per_channel;
    // Past the test above, 6 and 8 are the counts above 2.
    if (channels > 2u) {
        if (width == 1) {
            samples_per_channel = decode_multichannel<fmt::s8>(*handle, frame, out);
        } else if (width == 2) {
            samples_per_channel = big_endian ? decode_multichannel<fmt::s16be>(*handle, frame, out)
                                             : decode_multichannel<fmt::s16le>(*handle, frame, out);
        } else {
            samples_per_channel = big_endian ? decode_multichannel<fmt::s24be>(*handle, frame, out)
                                             : decode_multichannel<fmt::s24le>(*handle, frame, out);
        }
    } else if (width == 1) {
        samples_per_channel = decode_mono_stereo<fmt::u8>(*handle, frame, out);
    } else if (width == 2) {
        samples_per_channel = big_endian ? decode_mono_stereo<fmt::s16be>(*handle, frame, out)
                                         : decode_mono_stereo<fmt::s16le>(*handle, frame, out);
    } else {
        samples_per_channel = big_endian ? decode_mono_stereo<fmt::s24be>(*handle, frame, out)
                                         : decode_mono_stereo<fmt::s24le>(*handle, frame, out);
    }

    handle->samples_per_channel = samples_per_channel;
    *cursor = frame + handle->frame_bytes;
    *remaining -= static_cast<int32_t>(handle->frame_bytes);
    return 0;
}
