// zqcodec_8_channel_process: validation, then the kernel chosen once.
#include "zq_channel_process.h"

#include "postproc/channel_param_checks.h"
#include "postproc/channel_remap.h"

extern "C" void zqcodec_8_channel_process(const void *input, const channel_process_param *param,
                                          void *output) {
    zq::postproc::remap_call call;
    // The kernel reads call only once this check has succeeded; a refusal ends the function
    // silently, because the void return type cannot report it.
    if (!zq::postproc::prepare_remap_call<8>(input, param, output, &call)) return;
    zq::postproc::run_remap<8>(input, output, call);
}
