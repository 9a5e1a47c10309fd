/* Compiled as C: every public header must be valid, self-contained C. The
 * sizes seen here are compared with the C++ view in a test. */
#include "zq_audio_decode.h"
#include "zq_channel_process.h"
#include "zq_pcm_decoder.h"
#include "zq_secure_memory.h"

#include <errno.h> /* the memory result names must coexist with errno's */

#include "headers_in_c.h"

size_t zq_c_sizeof_record(int which) {
    switch (which) {
    case ZQ_REC_CODEC_ENTRY: return sizeof(codec_entry);
    case ZQ_REC_OPEN_PARAM: return sizeof(decode_open_param);
    case ZQ_REC_WAV_FORMAT: return sizeof(wav_format);
    case ZQ_REC_IN_PACKET: return sizeof(decode_in_packet);
    case ZQ_REC_OUT_FRAME: return sizeof(decode_out_frame);
    case ZQ_REC_CONFIG_CMD: return sizeof(decode_config_cmd);
    case ZQ_REC_DEC_CONFIG: return sizeof(pcm_dec_config);
    case ZQ_REC_DECODER: return sizeof(pcm_decoder);
    case ZQ_REC_FRAME_INFO: return sizeof(pcm_frame_info);
    case ZQ_REC_CHANNEL_PARAM: return sizeof(channel_process_param);
    default: return 0;
    }
}

long long zq_c_status_value(int which) {
    switch (which) {
    case 0: return DEC_ERR_UNDEFINED;
    case 1: return DEC_ERR_CMD_MISMATCH;
    case 2: return PCM_ERR_NULL_HANDLE;
    case 3: return PCM_ERR_UNSUPPORTED_CHANNELS;
    case 4: return ERR_OVERLAP_CLEARED;
    default: return 0;
    }
}
