// Set-up and tear-down: the host's wav_format becomes a decoder
// configuration, the core opens a handle on it and the host keeps the handle.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "plugin/diagnostics.h"
#include "plugin/plugin_ops.h"
#include "zq_audio_decode.h"
#include "zq_pcm_decoder.h"

namespace {

constexpr uint32_t kMinSampleRate = 8000u;
constexpr uint32_t kMaxSampleRate = 192000u;
// Milliseconds of audio in one raw PCM frame.
constexpr uint32_t kFrameMilliseconds = 20u;
// Samples per channel in a frame are kept a multiple of this.
constexpr uint32_t kSamplesPerFrameMultiple = 8u;

// The framed stereo stream mode opens a handle too, so that the size queries
// and tear-down work unchanged, but the scanner never reads its format. What
// these values decide is the maximum-output answer: 15360 bytes of 16-bit
// stereo are 3840 samples per channel, which the query turns into 153600
// bytes, far more than the 1920 a framed call writes.
constexpr pcm_dec_config kFramedStreamConfig = {
    15360u,  // frame_bytes
    2u,      // channels
    16u,     // bits_per_sample
    192000u, // sample_rate
    1u,      // big_endian
    1u,      // interleaved
    1u,      // framed_stream
};

enum class ext_mode { little_endian, big_endian, framed_stream, refused };

// Checks the open parameters and the private data's pointer and size. On a
// refusal it prints why; the caller then prints which step failed, so a host
// log shows both.
bool zq_pcm_init_check_param(void *const *handle, const decode_open_param *open_param) {
    if (open_param == nullptr || handle == nullptr) {
        zq::plugin::report_null_pointer();
        return false;
    }
    if (open_param->decode_mode != QW_DEC_MODE_RAWPCM) {
        puts("        PCM decoder only support QW_DEC_MODE_RAWPCM decode mode ");
        return false;
    }
    if (open_param->pCodecPrivateData == nullptr) {
        puts("PCM codec_private_data null point!");
        return false;
    }
    if (open_param->u32CodecPrivateDataSize != sizeof(wav_format)) {
        puts("PCM codec_private_data_size is not equal to sizeof(wav_format)!");
        printf("open parm enter,open_param->u32CodecPrivateDataSize:%u\n",
                    static_cast<unsigned>(open_param->u32CodecPrivateDataSize));
        return false;
    }
    return true;
}

ext_mode read_extension_word(const wav_format &fmt) {
    if (fmt.cbSize != ZQ_WAV_CBSIZE_EXT) return ext_mode::little_endian;
    const uint16_t ext = fmt.cbExtWord[0];
    if (ext == ZQ_WAV_EXT_BIG_ENDIAN) return ext_mode::big_endian;
    if (ext == ZQ_WAV_EXT_FRAMED_STREAM) return ext_mode::framed_stream;
    puts("err: illegal value:");
    printf("pcm decoder enter,fmt->cbExtWord[0]:%d\n", static_cast<int>(ext));
    return ext_mode::refused;
}

// Checks the bit width and the rate of a raw PCM stream, printing why it
// refuses one. The channel count is left to the core's open, which refuses
// the counts it has no converter for.
bool zq_pcm_init_decode_param(const wav_format &fmt, const void *private_data) {
    const uint32_t bits = fmt.wBitsPerSample;
    if (bits != 8u && bits != 16u && bits != 24u) {
        puts("PCM decoder only support bitwidth 8, 16 and 24");
        printf("pcm parm enter,fmt->wBitsPerSample:%u\n", static_cast<unsigned>(bits));
        printf("pcm parm enter,open_param->pCodecPrivateData:%p\n", private_data);
        return false;
    }
    // One unsigned comparison also refuses rates below the minimum.
    if (fmt.nSamplesPerSec - kMinSampleRate >= kMaxSampleRate - kMinSampleRate + 1u) {
        puts("PCM decoder only support sample_rate 9000-192000_hz,  sample_rate  is invalid. ");
        printf("pcm parm enter,fmt->nSamplesPerSec:%u\n", static_cast<unsigned>(fmt.nSamplesPerSec));
        printf("pcm parm enter,open_param->pCodecPrivateData:%p\n", private_data);
        return false;
    }
    return true;
}

pcm_dec_config raw_pcm_config(const wav_format &fmt, bool big_endian) {
    const uint32_t samples_per_frame =
        (kFrameMilliseconds * (fmt.nSamplesPerSec / 1000u)) & ~(kSamplesPerFrameMultiple - 1u);
    pcm_dec_config config{};
    config.frame_bytes = samples_per_frame * (static_cast<uint32_t>(fmt.wBitsPerSample) / 8u) *
                         static_cast<uint32_t>(fmt.nChannels);
    config.channels = fmt.nChannels;
    config.bits_per_sample = fmt.wBitsPerSample;
    config.sample_rate = fmt.nSamplesPerSec;
    config.big_endian = big_endian ? 1u : 0u;
    config.interleaved = 1u;
    config.framed_stream = 0u;
    return config;
}

}  // namespace

extern "C" zq_dec_status zq_pcm_init_decoder(void **handle, const decode_open_param *open_param) {
    if (!zq_pcm_init_check_param(handle, open_param)) {
        puts("zq_pcm_init_check_param fail. ");
        return DEC_ERR_UNDEFINED;
    }
    // Copied once: the host's record may sit at any alignment, and every test
    // below then sees the same values.
    wav_format fmt;
    memcpy(&fmt, open_param->pCodecPrivateData, sizeof fmt);

    pcm_dec_config config{};
    const ext_mode mode = read_extension_word(fmt);
    if (mode == ext_mode::refused) return DEC_ERR_INVALID_PARAM;
    if (mode == ext_mode::framed_stream) {
        config = kFramedStreamConfig;
    } else {
        if (!zq_pcm_init_decode_param(fmt, open_param->pCodecPrivateData)) {
            puts("zq_pcm_init_decode_param fail. ");
            return DEC_ERR_UNDEFINED;
        }
        config = raw_pcm_config(fmt, mode == ext_mode::big_endian);
    }

    pcm_decoder *h_decoder = nullptr;
    const pcm_status n_ret = pcm_open_decoder(&h_decoder, &config);
    if (n_ret != 0 || h_decoder == nullptr) {
        puts("pcm_open_decoder fail. ");
        printf("pcm decoder enter,n_ret:%d\n", static_cast<int>(n_ret));
        printf("pcm decoder enter,h_decoder:%p\n", static_cast<void *>(h_decoder));
        return DEC_ERR_UNDEFINED;
    }
    *handle = h_decoder;
    return 0;
}

extern "C" zq_dec_status zq_pcm_dec_de_init(void *handle) {
    if (handle == nullptr) {
        zq::plugin::report_null_pointer();
        return DEC_ERR_INVALID_PARAM;
    }
    pcm_close_decoder(static_cast<pcm_decoder *>(handle));
    return 0;
}
