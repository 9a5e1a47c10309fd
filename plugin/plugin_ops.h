// The six operations behind zq_audio_decode_entry. Internal: the host reaches
// them only through the entry record.
#ifndef ZQ_PLUGIN_OPS_H
#define ZQ_PLUGIN_OPS_H

#include <stdint.h>

#include "zq_audio_decode.h"

extern "C" {

zq_dec_status zq_pcm_init_decoder(void **handle, const decode_open_param *open_param);
zq_dec_status zq_pcm_dec_de_init(void *handle);
zq_dec_status zq_set_config(void *handle, decode_config_cmd *cmd);
zq_dec_status zq_pcm_dec_get_max_pcm_out_size(void *handle, uint32_t *size);
zq_dec_status zq_pcm_dec_get_max_bits_out_size(void *handle, uint32_t *size);
zq_dec_status zq_pcm_dec_decode_frame(void *handle, decode_in_packet *in, decode_out_frame *out);

}

#endif
