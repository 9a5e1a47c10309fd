// What the host knows about a stream before it sets up a decoder, the
// wav_format and open parameters built from it, and how the host reads the
// PCM buffer that a decode call filled.
#ifndef ZQ_TOOLS_STREAM_PARAMS_H
#define ZQ_TOOLS_STREAM_PARAMS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "zq_audio_decode.h"

namespace zq_host {

// Bytes of one frame of the framed stereo stream: header and 960 samples.
inline constexpr uint32_t kFramedFrameBytes = 1924;

struct StreamParams {
    // Passed to the plug-in as given, so that refusals can be tried out.
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;
    bool big_endian = false;
    bool framed = false;  // framed stereo stream; the three numbers are not used
};

// "6 ch, 48000 Hz, 24-bit little-endian raw PCM" or "framed stereo stream".
std::string describe_stream(const StreamParams &params);

// The 52-byte stream description, as a host fills it from a WAV header:
// cbSize 4 with cbExtWord[0] 1 for big-endian samples, 2 for the framed
// stream; cbSize 0 otherwise. Numbers too wide for a 16-bit field are cut.
wav_format make_wav_format(const StreamParams &params);

// Open parameters for the raw-PCM decode mode, pointing at `format`.
decode_open_param make_open_param(const wav_format &format);

// One decoded frame as it lies in the PCM buffer.
struct FrameLayout {
    bool multichannel = false;  // downmix region, then channel blocks
    uint32_t element_bytes = 2; // 2 for mono/stereo; 1, 2 or 4 for 6/8 channels
    uint32_t frames = 0;        // sample frames (samples per channel)
    uint32_t block_width = 0;   // elements per channel block (6/8 channels)
    size_t bytes = 0;           // bytes written to the PCM buffer
};

// Reads the layout off the output record. 6/8-channel elements are as wide
// as the source samples (32 bits for 24-bit), which the record does not say:
// the host takes the width from its own stream description.
FrameLayout frame_layout(const StreamParams &params, const decode_out_frame &out);

}  // namespace zq_host

#endif
