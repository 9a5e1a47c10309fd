// pcm_dec_decode_frame: argument tests, in-place swap of big-endian input,
// the choice of one conversion loop for the frame, and the bookkeeping that
// moves the caller's cursor past it.
#include <cstddef>
#include <cstdint>

#include "pcm/byte_swap.h"
#include "pcm/decoder_params.h"
#include "pcm/multichannel_convert.h"
#include "pcm/stereo_convert.h"
#include "zq_pcm_decoder.h"

namespace {

using zq::pcm::stereo_layout;

constexpr uint32_t kBigEndian = 1;

// The sample count is divided out here, where the width is a constant: a
// 32-bit ARM has no divide instruction, and a division by a run-time width
// is a library call on every frame.
template <class Sample>
std::size_t convert_by_layout(uint8_t *in, uint32_t frame_bytes, uint8_t *out, bool mono, bool interleaved) {
    using zq::pcm::convert_stereo_frame;
    const std::size_t count = frame_bytes / Sample::width;
    if (mono) {
        return interleaved ? convert_stereo_frame<Sample, stereo_layout::mono_interleaved>(in, count, out)
                           : convert_stereo_frame<Sample, stereo_layout::mono_planar>(in, count, out);
    }
    return interleaved ? convert_stereo_frame<Sample, stereo_layout::stereo_interleaved>(in, count, out)
                       : convert_stereo_frame<Sample, stereo_layout::stereo_planar>(in, count, out);
}

// Returns the samples per channel written for a 1- or 2-channel frame. A
// big-endian frame is swapped in place by the conversion loop itself, which
// swaps every whole sample of the frame, converted or not.
std::size_t convert_mono_or_stereo(const pcm_decoder &handle, uint32_t width, uint8_t *in, uint8_t *out) {
    const uint32_t frame_bytes = handle.frame_bytes;
    const bool mono = handle.channels == 1;
    const bool interleaved = handle.interleaved != 0;
    const bool swap = handle.big_endian == kBigEndian;
    switch (width) {
        case 1: return convert_by_layout<zq::pcm::u8_to_s16>(in, frame_bytes, out, mono, interleaved);
        case 2:
            return swap ? convert_by_layout<zq::pcm::s16be_to_s16>(in, frame_bytes, out, mono, interleaved)
                        : convert_by_layout<zq::pcm::s16le_to_s16>(in, frame_bytes, out, mono, interleaved);
        case 3:
            return swap ? convert_by_layout<zq::pcm::s24be_to_s16>(in, frame_bytes, out, mono, interleaved)
                        : convert_by_layout<zq::pcm::s24le_to_s16>(in, frame_bytes, out, mono, interleaved);
        default: return 0;
    }
}

// Whole sample frames in a 6- or 8-channel frame of W-byte samples:
// (frame_bytes / W) / channels, as one division by a constant for each
// channel count (no divide instruction on a 32-bit ARM, see above).
template <uint32_t W>
int32_t multichannel_sample_frames(uint32_t frame_bytes, uint32_t channels) {
    return static_cast<int32_t>(channels == 8 ? frame_bytes / (W * 8) : frame_bytes / (W * 6));
}

// Returns the sample frames written for a 6- or 8-channel frame.
int32_t convert_multichannel(const pcm_decoder &handle, uint32_t width, const uint8_t *in, void *out) {
    const uint32_t fb = handle.frame_bytes;
    const uint32_t channels = handle.channels;
    const auto ch = static_cast<int32_t>(channels);
    if (handle.interleaved != 0) {
        switch (width) {
            case 1: {
                const int32_t n = multichannel_sample_frames<1>(fb, channels);
                pcm_dec_interlace6or8_ch_dec_8bit(in, out, n, ch);
                return n;
            }
            case 2: {
                const int32_t n = multichannel_sample_frames<2>(fb, channels);
                pcm_dec_interlace6or8_ch_dec_16it(in, out, n, ch);
                return n;
            }
            case 3: {
                const int32_t n = multichannel_sample_frames<3>(fb, channels);
                pcm_dec_interlace6or8_ch_dec_32bit(in, out, n, ch);
                return n;
            }
            default: return 0;
        }
    }
    switch (width) {
        case 1: {
            const int32_t n = multichannel_sample_frames<1>(fb, channels);
            pcm_dec_non_interlace_6or8ch_8bit(in, n, ch, out);
            return n;
        }
        case 2: {
            const int32_t n = multichannel_sample_frames<2>(fb, channels);
            pcm_dec_non_interlace_6or8ch_16bit(in, n, ch, out);
            return n;
        }
        case 3: {
            const int32_t n = multichannel_sample_frames<3>(fb, channels);
            pcm_dec_non_interlace_6or8ch_32bit(in, n, ch, out);
            return n;
        }
        default: return 0;
    }
}

bool is_multichannel(uint32_t channels) { return channels == 6 || channels == 8; }

}  // namespace

extern "C" pcm_status pcm_dec_decode_frame(pcm_decoder *handle, uint8_t **cursor, int32_t *remaining,
                                           void *output) {
    if (handle == nullptr) return PCM_ERR_NULL_HANDLE;
    if (remaining == nullptr || cursor == nullptr || *cursor == nullptr) return PCM_ERR_NULL_POINTER;
    if (!zq::pcm::holds_whole_frame(*remaining, handle->frame_bytes)) return PCM_ERR_NOT_ENOUGH_DATA;
    if ((reinterpret_cast<std::uintptr_t>(output) & 1u) != 0) return PCM_ERR_INVALID_PARAM;
    if (output == nullptr) return PCM_ERR_NULL_POINTER;

    // The channel count and width are refused before the swap, not after it
    // as the steps of the conversion would suggest, so that no refusal ever
    // rewrites the caller's input. Handles from open/reset always pass; only
    // a hand-made handle gets here. A width outside 1..3 bytes would divide
    // by zero or read past the frame, so it is refused too.
    const uint32_t channels = handle->channels;
    if (channels != 1 && channels != 2 && !is_multichannel(channels)) return PCM_ERR_UNSUPPORTED_CHANNELS;
    const uint32_t width = zq::pcm::sample_width_bytes(handle->bits_per_sample);
    if (width < 1 || width > 3) return PCM_ERR_INVALID_PARAM;

    uint8_t *const frame = *cursor;
    int32_t samples_per_channel;
    if (is_multichannel(channels)) {
        if (handle->big_endian == kBigEndian) zq::pcm::swap_frame_to_le(frame, handle->frame_bytes, width);
        samples_per_channel = convert_multichannel(*handle, width, frame, output);
    } else {
        // At most frame_bytes samples, and frame_bytes <= *remaining fits.
        samples_per_channel =
            static_cast<int32_t>(convert_mono_or_stereo(*handle, width, frame, static_cast<uint8_t *>(output)));
    }

    handle->samples_per_channel = samples_per_channel;
    *cursor = frame + handle->frame_bytes;
    *remaining -= static_cast<int32_t>(handle->frame_bytes);
    return 0;
}
