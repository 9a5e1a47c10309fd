// The framed stereo stream path of the decode call.
#ifndef ZQ_PLUGIN_FRAMED_STREAM_SCANNER_H
#define ZQ_PLUGIN_FRAMED_STREAM_SCANNER_H

#include "zq_audio_decode.h"

namespace zq::plugin {

// Finds the first 1924-byte frame at the packet's payload that is followed by
// the next frame's sync bytes, writes its 960 samples to pcm_buffer as
// host-order int16, describes it in a_out and moves payload (and payload_len
// with it) past it. Without a frame: DEC_ERR_NOT_ENOUGH_DATA, pcm_buffer not
// written, the payload unchanged when fewer than 1928 bytes are there, else
// advanced so that 1927 bytes remain. Reads only the payload's bytes; needs
// payload_len >= 8.
zq_dec_status decode_framed_frame(decode_in_packet &in, void *pcm_buffer, decode_out_frame *a_out);

}  // namespace zq::plugin

#endif
