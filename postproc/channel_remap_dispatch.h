// The once-per-call choice of loop for the 6/8-channel functions: element
// type, layout and block width pick the instantiation; on NEON builds the
// table-lookup loop does whole steps and the portable loop the last frame;
// on SSE2 builds 16-bit calls get their downmix four frames at a time; and
// 32-bit calls with standard maps get the compile-time-indexed portable loop.
//
// kernel_isa::portable forces the portable loops on every build, so tests
// can hold both against the same model.
#ifndef ZQ_POSTPROC_CHANNEL_REMAP_DISPATCH_H
#define ZQ_POSTPROC_CHANNEL_REMAP_DISPATCH_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "postproc/channel_remap_kernel.h"
#include "postproc/channel_remap_neon.h"
#include "postproc/channel_remap_sse2.h"

namespace zq::postproc {

enum class kernel_isa {
    native,    // the build's vector loops where there are any
    portable,  // plain C++ only
};

// Whether every map the call reads is a standard one: channel_map in input
// order (when the layout copies channels), downmix_map the standard terms
// (16-bit only). Maps the call does not read were not copied and are not
// looked at.
template <int kChannels>
bool standard_maps(const remap_call &call) {
    if (call.layout != output_layout::records_pair_only) {
        for (int j = 0; j < kChannels; ++j) {
            if (call.maps.channel[j] != static_cast<size_t>(j)) return false;
        }
    }
    if (!call.wide) {
        for (int j = 0; j < downmix_entries<kChannels>(); ++j) {
            if (call.maps.downmix[j] != standard_downmix_entry<kChannels>(j)) return false;
        }
    }
    return true;
}

template <typename Sample, int kChannels, output_layout kLayout, int kBlockWidth, kernel_isa kIsa>
void remap_layout(const uint8_t *input, uint8_t *output, const remap_call &call) {
#if ZQ_POSTPROC_HAVE_NEON
    if constexpr (kIsa == kernel_isa::native) {
        const size_t done =
            neon::remap_frames<Sample, kChannels, kLayout, kBlockWidth>(input, output, call.frames, call.maps);
        if (done < call.frames) {
            remap_frames<Sample, kChannels, kLayout, kBlockWidth, false>(input, output, call.frames, done,
                                                                         call.maps);
        }
        return;
    }
#endif
#if ZQ_POSTPROC_HAVE_SSE2
    if constexpr (kIsa == kernel_isa::native && std::is_same_v<Sample, int16_t>) {
        const size_t done = sse2::remap_frames_16<kChannels, kLayout, kBlockWidth>(input, output, call.frames,
                                                                                   call.maps);
        if (done < call.frames) {
            remap_frames<Sample, kChannels, kLayout, kBlockWidth, false>(input, output, call.frames, done,
                                                                         call.maps);
        }
        return;
    }
#endif
    // Constant indices pay for 32-bit elements only: the compiler vectorises
    // those frames with 32-bit shuffles, while 16-bit frames stay scalar
    // without a byte shuffle (SSE2) and measured slower with constants.
    if constexpr (std::is_same_v<Sample, int32_t>) {
        if (standard_maps<kChannels>(call)) {
            remap_frames<Sample, kChannels, kLayout, kBlockWidth, true>(input, output, call.frames, 0, call.maps);
            return;
        }
    }
    remap_frames<Sample, kChannels, kLayout, kBlockWidth, false>(input, output, call.frames, 0, call.maps);
}

template <typename Sample, int kChannels, kernel_isa kIsa>
void run_remap_for(const uint8_t *input, uint8_t *output, const remap_call &call) {
    switch (call.layout) {
    case output_layout::split:
        if constexpr (kChannels == 6) {
            if (call.block_width == 8) {
                remap_layout<Sample, 6, output_layout::split, 8, kIsa>(input, output, call);
                return;
            }
        }
        remap_layout<Sample, kChannels, output_layout::split, kChannels, kIsa>(input, output, call);
        return;
    case output_layout::records_with_block:
        remap_layout<Sample, kChannels, output_layout::records_with_block, kChannels, kIsa>(input, output, call);
        return;
    case output_layout::records_pair_only:
        remap_layout<Sample, kChannels, output_layout::records_pair_only, kChannels, kIsa>(input, output, call);
        return;
    }
}

template <int kChannels, kernel_isa kIsa = kernel_isa::native>
void run_remap(const void *input, void *output, const remap_call &call) {
    const uint8_t *in = static_cast<const uint8_t *>(input);
    uint8_t *out = static_cast<uint8_t *>(output);
    if (call.wide) {
        run_remap_for<int32_t, kChannels, kIsa>(in, out, call);
    } else {
        run_remap_for<int16_t, kChannels, kIsa>(in, out, call);
    }
}

}  // namespace zq::postproc

#endif
