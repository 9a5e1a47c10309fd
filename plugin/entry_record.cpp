// The record the host finds by name. It is constant data with only address
// relocations, so loading the library runs no code of ours.
#include "zq_audio_decode.h"

#include "plugin/plugin_ops.h"

// `extern "C"` on the definition itself keeps external linkage for a const
// object (a braced extern "C" block would make it internal and hide it).
extern "C" const codec_entry zq_audio_decode_entry = {
    "pcm",
    0x81000000u,
    0x10000001u,
    " pcm decoder",
    0u,
    0u,
    zq_pcm_init_decoder,
    zq_pcm_dec_de_init,
    zq_set_config,
    zq_pcm_dec_get_max_pcm_out_size,
    zq_pcm_dec_get_max_bits_out_size,
    zq_pcm_dec_decode_frame,
    0u,
};
