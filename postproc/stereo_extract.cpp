// zqcodec_downmix_anyto2_process: channels 0 and 1 of every sample frame,
// copied unchanged; despite the name no arithmetic is done.
#include "zq_channel_process.h"

#include <cstdint>

#include "postproc/channel_param_checks.h"
#include "postproc/channel_remap_kernel.h"

extern "C" void zqcodec_downmix_anyto2_process(const void *input, const channel_process_param *param,
                                               void *output) {
    zq::postproc::extract_call call;
    if (!zq::postproc::prepare_extract_call(input, param, output, &call)) return;
    const uint8_t *in = static_cast<const uint8_t *>(input);
    uint8_t *out = static_cast<uint8_t *>(output);
    if (call.wide) {
        zq::postproc::run_first_two_channels<int32_t>(in, out, call.frames, call.stride);
    } else {
        zq::postproc::run_first_two_channels<int16_t>(in, out, call.frames, call.stride);
    }
}
