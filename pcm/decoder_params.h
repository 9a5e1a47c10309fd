// The configuration rules that the handle functions enforce and the frame
// decoder relies on: accepted channel counts and widths, the sample width in
// bytes, and the "is one whole frame there" test.
#ifndef ZQ_PCM_DECODER_PARAMS_H
#define ZQ_PCM_DECODER_PARAMS_H

#include <stdint.h>

#include "zq_pcm_decoder.h"

namespace zq::pcm {

// Channel counts 1, 2, 6 and 8 as a bit mask, and widths 8, 16 and 24.
inline constexpr uint32_t kMaxChannels = 8;
inline constexpr uint32_t kOpenChannelMask = (1u << 1) | (1u << 2) | (1u << 6) | (1u << 8);
inline constexpr uint32_t kMaxBitsPerSample = 24;
inline constexpr uint32_t kBitsPerSampleMask = (1u << 8) | (1u << 16) | (1u << 24);
static_assert(kOpenChannelMask == 0x146u && kBitsPerSampleMask == 0x01010100u);

// The bound is tested before the shift so that no count of 32 or more can
// alias an accepted one through the shift amount.
constexpr bool is_open_channel_count(uint32_t channels) {
    return channels <= kMaxChannels && ((kOpenChannelMask >> channels) & 1u) != 0;
}

// A reset keeps the handle on the mono/stereo paths: 1 or 2 only.
constexpr bool is_reset_channel_count(uint32_t channels) { return channels - 1u <= 1u; }

constexpr bool is_accepted_bits_per_sample(uint32_t bits) {
    return bits <= kMaxBitsPerSample && ((kBitsPerSampleMask >> bits) & 1u) != 0;
}

constexpr bool is_accepted_frame_bytes(uint32_t frame_bytes) { return frame_bytes <= PCM_MAX_FRAME_BYTES; }

// Channels a frame is reported with: mono frames are delivered as two
// identical channels. Shared by pcm_dec_get_frame_info and the plug-in's
// decode call, which reads the handle directly instead of calling it.
constexpr uint32_t reported_channels(uint32_t channels) { return channels == 1 ? 2u : channels; }

// Bytes per input sample: 1, 2 or 3 on every handle made by open or reset.
constexpr uint32_t sample_width_bytes(uint32_t bits_per_sample) { return bits_per_sample / 8u; }

// True when `remaining` bytes hold one whole frame. For every accepted
// frame_bytes this is the signed 32-bit comparison remaining >= frame_bytes;
// comparing in 64 bits also keeps a hand-made frame_bytes of 2^31 or more
// from reading as negative and passing.
constexpr bool holds_whole_frame(int32_t remaining, uint32_t frame_bytes) {
    return static_cast<int64_t>(remaining) >= static_cast<int64_t>(frame_bytes);
}

}  // namespace zq::pcm

#endif
