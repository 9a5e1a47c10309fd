// zqcodec_downmix_anyto2_process: channels 0 and 1 of every sample frame,
// copied unchanged; despite the name no arithmetic is done.
#include "zq_channel_process.h"

#include "postproc/channel_param_checks.h"
#include "postproc/channel_remap.h"

extern "C" void zqcodec_downmix_anyto2_process(const void *input, const channel_process_param *param,
                                               void *output) {
    zq::postproc::extract_call call;
    if (!zq::postproc::prepare_extract_call(input, param, output, &call)) return;
    zq::postproc::run_extract(input, output, call.frames, call.stride, call.wide);
}
