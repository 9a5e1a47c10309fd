// The argument block of the three post-processing functions. Each function
// has no error result, so a refused call simply writes nothing; everything is
// decided here, before the first write, from one read of the record.
//
// The maps are copied into the call's own remap_maps and the copies are
// tested, so what the kernel indexes with is exactly what was validated, even
// if the host's maps share memory with the output buffer.
#ifndef ZQ_POSTPROC_CHANNEL_PARAM_CHECKS_H
#define ZQ_POSTPROC_CHANNEL_PARAM_CHECKS_H

#include <stddef.h>
#include <stdint.h>

#include "postproc/channel_remap.h"
#include "zq_channel_process.h"

namespace zq::postproc {

constexpr int32_t kBitWidth16 = 16;        // int16_t elements
constexpr int32_t kBitWidth24 = 24;        // int32_t elements
constexpr int32_t kAppendChannels = 1;     // append_channels value that appends
constexpr int32_t kPaddedBlockWidth = 8;   // 6-channel split block with two zeros
constexpr int32_t kMinExtractChannels = 2; // stereo extraction needs L and R

// Copies `entries` map entries and tests that each names a channel of the
// sample frame (0 ... width - 1). A null map is refused.
inline bool copy_map(const int32_t *map, int entries, int32_t width, size_t *local) {
    if (map == nullptr) return false;
    bool inside = true;
    for (int j = 0; j < entries; ++j) {
        const int32_t entry = map[j];  // read once: the value tested is the value kept
        inside = inside && entry >= 0 && entry < width;
        local[j] = inside ? static_cast<size_t>(entry) : 0;
    }
    return inside;
}

// zqcodec_6_channel_process / zqcodec_8_channel_process. Pointers first, in
// argument order, then values: samples and bit_width (nothing to do), the
// layout and its block width, then the maps the call reads.
template <int kChannels>
bool prepare_remap_call(const void *input, const channel_process_param *param, const void *output,
                        remap_call *call) {
    if (input == nullptr || param == nullptr || output == nullptr) return false;
    const channel_process_param p = *param;
    if (p.samples <= 0) return false;
    if (p.bit_width != kBitWidth16 && p.bit_width != kBitWidth24) return false;

    call->frames = static_cast<size_t>(p.samples);
    call->wide = p.bit_width == kBitWidth24;
    call->block_width = kChannels;
    if (p.output_mode == ZQ_OUTPUT_MODE_SPLIT) {
        call->layout = output_layout::split;
        if constexpr (kChannels == 6) {
            // Only the 6-channel function takes its block width from the record.
            if (p.channels != kChannels && p.channels != kPaddedBlockWidth) return false;
            call->block_width = p.channels;
        }
    } else {
        // The 6-channel function never pads record layouts, whatever `channels` holds.
        call->layout = p.append_channels == kAppendChannels ? output_layout::records_with_block
                                                            : output_layout::records_pair_only;
    }

    if (call->layout != output_layout::records_pair_only &&
        !copy_map(p.channel_map, kChannels, kChannels, call->maps.channel)) {
        return false;
    }
    // The 24-bit downmix uses fixed channels, so its map is never looked at.
    if (!call->wide &&
        !copy_map(p.downmix_map, downmix_entries<kChannels>(), kChannels, call->maps.downmix)) {
        return false;
    }
    return true;
}

// zqcodec_downmix_anyto2_process: reads samples, bit_width and channels only.
struct extract_call {
    size_t frames;  // > 0
    size_t stride;  // input channel count, >= 2
    bool wide;      // int32_t elements
};

inline bool prepare_extract_call(const void *input, const channel_process_param *param,
                                 const void *output, extract_call *call) {
    if (input == nullptr || param == nullptr || output == nullptr) return false;
    const int32_t samples = param->samples;
    const int32_t bit_width = param->bit_width;
    const int32_t channels = param->channels;
    if (samples <= 0) return false;
    if (bit_width != kBitWidth16 && bit_width != kBitWidth24) return false;
    if (channels < kMinExtractChannels) return false;
    call->frames = static_cast<size_t>(samples);
    call->stride = static_cast<size_t>(channels);
    call->wide = bit_width == kBitWidth24;
    return true;
}

}  // namespace zq::postproc

#endif
