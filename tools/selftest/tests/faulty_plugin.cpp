// A plug-in that forwards to the real one (ZQ_REAL_PLUGIN) and breaks one
// thing, named by the environment variable ZQ_SELFTEST_FAULT, so that the
// self-test can be shown to notice it:
//   sample          flips a bit of every decoded frame's first output byte
//   overrun         writes the last byte of the PCM buffer after each frame
//   accept_7999     sets up a 7999 Hz stream as if it were 8000 Hz
//   consume_all     takes the whole packet with each decoded frame
//   silent_refusal  refuses a null tear-down without a diagnostic line
// Without the variable it behaves exactly like the real plug-in.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "zq_audio_decode.h"

namespace {

bool fault(const char *name)
{
    const char *chosen = getenv("ZQ_SELFTEST_FAULT");
    return chosen != nullptr && strcmp(chosen, name) == 0;
}

// After the first call dlopen only counts another reference.
const codec_entry &real()
{
    void *library = dlopen(ZQ_REAL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    const void *entry = library != nullptr ? dlsym(library, "zq_audio_decode_entry") : nullptr;
    if (entry == nullptr) {
        abort();
    }
    return *static_cast<const codec_entry *>(entry);
}

zq_dec_status init_decoder(void **handle, const decode_open_param *param)
{
    if (fault("accept_7999") && param != nullptr && param->pCodecPrivateData != nullptr &&
        param->pCodecPrivateData->nSamplesPerSec == 7999) {
        wav_format fmt = *param->pCodecPrivateData;
        fmt.nSamplesPerSec = 8000;
        decode_open_param changed = *param;
        changed.pCodecPrivateData = &fmt;
        return real().init_decoder(handle, &changed);
    }
    return real().init_decoder(handle, param);
}

zq_dec_status de_init(void *handle)
{
    if (fault("silent_refusal") && handle == nullptr) {
        return DEC_ERR_INVALID_PARAM;
    }
    return real().de_init(handle);
}

zq_dec_status set_config(void *handle, decode_config_cmd *cmd)
{
    return real().set_config(handle, cmd);
}

zq_dec_status get_max_pcm_out_size(void *handle, uint32_t *size)
{
    return real().get_max_pcm_out_size(handle, size);
}

zq_dec_status get_max_bits_out_size(void *handle, uint32_t *size)
{
    return real().get_max_bits_out_size(handle, size);
}

zq_dec_status decode_frame(void *handle, decode_in_packet *in, decode_out_frame *out)
{
    const zq_dec_status status = real().decode_frame(handle, in, out);
    if (status != 0) {
        return status;
    }
    uint8_t *pcm = static_cast<uint8_t *>(out->pcm_buffer);
    uint32_t max_out = 0;
    if (fault("sample")) {
        pcm[0] ^= 1;
    } else if (fault("overrun") && real().get_max_pcm_out_size(handle, &max_out) == 0 && max_out != 0) {
        pcm[max_out - 1] = 0;
    } else if (fault("consume_all")) {
        in->payload += in->payload_len;
        in->payload_len = 0;
    }
    return status;
}

}  // namespace

extern "C" {
extern const codec_entry zq_audio_decode_entry;
const codec_entry zq_audio_decode_entry = {
    "pcm",        0x81000000u,  0x10000001u, " pcm decoder",        0, 0, init_decoder, de_init, set_config,
    get_max_pcm_out_size, get_max_bits_out_size, decode_frame, 0,
};
}
