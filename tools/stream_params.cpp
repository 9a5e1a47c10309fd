/*
 * Turns the host's description of a stream into the structures that set up the decoder, and works
 * out how a decoded frame lies in the PCM buffer. The wav_format is built first and the open
 * parameters then point at it. After a decode call, the same StreamParams and the output record
 * together give the frame's layout.
 */
#include "stream_params.h"

#include <cstring>

namespace zq_host {
namespace {

// The decoder's 6/8-channel path always writes 8-wide channel blocks (the
// set-up of the plug-in always selects interleaved input).
constexpr uint32_t kChannelBlockWidth = 8;
constexpr uint16_t kWaveFormatPcm = 1;

}  // namespace

std::string describe_stream(const StreamParams &params)
{
    if (params.framed) {
        return "framed stereo stream (16-bit big-endian, 1924-byte frames)";
    }
    return std::to_string(params.channels) + " ch, " + std::to_string(params.rate) + " Hz, " +
           std::to_string(params.bits) + "-bit " + (params.big_endian ? "big-endian" : "little-endian") +
           " raw PCM";
}

wav_format make_wav_format(const StreamParams &params)
{
    wav_format format;
    std::memset(&format, 0, sizeof format);
    format.wFormatTag = kWaveFormatPcm;
    if (params.framed) {
        // Not read in this mode; filled as the stream really is.
        format.nChannels = 2;
        format.nSamplesPerSec = 48000;
        format.wBitsPerSample = 16;
    } else {
        format.nChannels = static_cast<uint16_t>(params.channels);
        format.nSamplesPerSec = params.rate;
        format.wBitsPerSample = static_cast<uint16_t>(params.bits);
    }
    // For 6 channels at 24 bits this is 6 * 3 = 18 bytes, and at 48000 Hz the line below gives
    // 864000 bytes per second.
    format.nBlockAlign = static_cast<uint16_t>(format.nChannels * (format.wBitsPerSample / 8u));
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    // One extension word carries either meaning, so `framed` is tested first and wins when
    // big_endian is set too.
    if (params.framed) {
        format.cbSize = ZQ_WAV_CBSIZE_EXT;
        format.cbExtWord[0] = ZQ_WAV_EXT_FRAMED_STREAM;
    } else if (params.big_endian) {
        format.cbSize = ZQ_WAV_CBSIZE_EXT;
        format.cbExtWord[0] = ZQ_WAV_EXT_BIG_ENDIAN;
    }
    return format;
}

decode_open_param make_open_param(const wav_format &format)
{
    decode_open_param open;
    std::memset(&open, 0, sizeof open);
    open.decode_mode = QW_DEC_MODE_RAWPCM;
    // Keeps a pointer, not a copy: `format` must live as long as the returned parameters are used,
    // so do not pass a temporary that ends before then.
    open.pCodecPrivateData = &format;
    open.u32CodecPrivateDataSize = sizeof(wav_format);
    return open;
}

FrameLayout frame_layout(const StreamParams &params, const decode_out_frame &out)
{
    FrameLayout layout;
    layout.frames = out.samples_per_channel;
    if (!params.framed && out.src_channels > 2) {
        layout.multichannel = true;
        layout.element_bytes = params.bits == 24 ? 4u : params.bits / 8u;
        layout.block_width = kChannelBlockWidth;
        layout.bytes = size_t{layout.frames} * (2u + layout.block_width) * layout.element_bytes;
    } else {
        // Mono arrives as stereo, hence the fixed factor 2: 960 frames take 3840 bytes. In the
        // branch above, 960 frames of 24-bit input take 960 * 10 * 4 = 38400.
        layout.bytes = size_t{layout.frames} * 2u * sizeof(int16_t);
    }
    return layout;
}

}  // namespace zq_host
