/* Sizes and constants of the public headers as a C compiler sees them. */
#ifndef ZQ_TEST_HEADERS_IN_C_H
#define ZQ_TEST_HEADERS_IN_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ZQ_REC_CODEC_ENTRY,
    ZQ_REC_OPEN_PARAM,
    ZQ_REC_WAV_FORMAT,
    ZQ_REC_IN_PACKET,
    ZQ_REC_OUT_FRAME,
    ZQ_REC_CONFIG_CMD,
    ZQ_REC_DEC_CONFIG,
    ZQ_REC_DECODER,
    ZQ_REC_FRAME_INFO,
    ZQ_REC_CHANNEL_PARAM
};

size_t zq_c_sizeof_record(int which);
long long zq_c_status_value(int which);

#ifdef __cplusplus
}
#endif

#endif
