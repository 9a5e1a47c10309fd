// Set-up through the entry record from arbitrary open parameters and
// wav_format bytes. Checked for every input: the status is the one the
// inputs call for, a handle reaches the host's variable exactly on success
// (the variable keeps its old value otherwise), the handle carries the
// derived configuration, the size queries answer samples-per-frame x 40 and
// 0, nothing the host passed in is written, and tear-down releases the handle
// (the leak checker of the sanitizer runs sees it otherwise).
//
// Input: a flag byte (top nibble 0xA enables the null-pointer bits 0..2:
// open parameters, handle variable, private data), a decode-mode selector
// (bit 7: a 32-bit mode follows, else 0), a size selector (bit 7: a 32-bit
// size follows, else 52), then the 52 wav_format bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "zq_audio_decode.h"
#include "zq_pcm_decoder.h"

namespace {

struct Expectation {
    zq_dec_status status;
    pcm_dec_config config;  // meaningful when status is 0
};

bool is_supported_channels(uint32_t c) { return c == 1 || c == 2 || c == 6 || c == 8; }
bool is_supported_bits(uint32_t b) { return b == 8 || b == 16 || b == 24; }

Expectation expect(bool null_param, bool null_handle_var, bool null_private, uint32_t decode_mode,
                   uint32_t private_size, const wav_format &fmt) {
    Expectation e{DEC_ERR_UNDEFINED, {}};
    if (null_param || null_handle_var || decode_mode != 0 || null_private || private_size != 52) return e;
    bool big_endian = false;
    if (fmt.cbSize == 4) {
        if (fmt.cbExtWord[0] == 2) {
            e.status = 0;
            e.config = {15360, 2, 16, 192000, 1, 1, 1};
            return e;
        }
        if (fmt.cbExtWord[0] != 1) {
            e.status = DEC_ERR_INVALID_PARAM;
            return e;
        }
        big_endian = true;
    }
    if (!is_supported_bits(fmt.wBitsPerSample)) return e;
    if (fmt.nSamplesPerSec < 8000 || fmt.nSamplesPerSec > 192000) return e;
    const uint32_t samples = (20u * (fmt.nSamplesPerSec / 1000u)) & ~7u;
    const uint32_t frame_bytes = samples * (fmt.wBitsPerSample / 8u) * fmt.nChannels;
    if (!is_supported_channels(fmt.nChannels) || frame_bytes > PCM_MAX_FRAME_BYTES) return e;
    e.status = 0;
    e.config = {frame_bytes, fmt.nChannels, fmt.wBitsPerSample, fmt.nSamplesPerSec,
                big_endian ? 1u : 0u, 1, 0};
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zq_fuzz::silence_stdout();
    zq_fuzz::Reader in(data, size);
    const uint8_t flags = in.u8();
    const bool nulls = (flags >> 4) == 0xA;
    const bool null_param = nulls && (flags & 1);
    const bool null_handle_var = nulls && (flags & 2);
    const bool null_private = nulls && (flags & 4);
    const uint8_t mode_sel = in.u8();
    const uint32_t decode_mode = (mode_sel & 0x80) ? in.u32() : 0;
    const uint8_t size_sel = in.u8();
    const uint32_t private_size = (size_sel & 0x80) ? in.u32() : 52;
    wav_format fmt;
    in.bytes(&fmt, sizeof fmt);

    // The private data block is only as large as the size claims (up to 52),
    // so reading a wav_format that the size rules out is caught by ASan.
    const size_t block = private_size < sizeof fmt ? private_size : sizeof fmt;
    std::vector<uint8_t> private_bytes(reinterpret_cast<const uint8_t *>(&fmt),
                                       reinterpret_cast<const uint8_t *>(&fmt) + block);
    uint8_t *private_data = static_cast<uint8_t *>(std::malloc(block == 0 ? 1 : block));
    if (block != 0) std::memcpy(private_data, private_bytes.data(), block);

    decode_open_param param;
    std::memset(&param, 0x5A, sizeof param);
    param.decode_mode = decode_mode;
    param.pCodecPrivateData = null_private ? nullptr : static_cast<const wav_format *>(static_cast<void *>(private_data));
    param.u32CodecPrivateDataSize = private_size;
    decode_open_param param_before;
    std::memcpy(&param_before, &param, sizeof param);

    void *const sentinel = reinterpret_cast<void *>(static_cast<uintptr_t>(0xD1CE5EEDu));
    void *handle = sentinel;
    const codec_entry &entry = zq_audio_decode_entry;
    const zq_dec_status status =
        entry.init_decoder(null_handle_var ? nullptr : &handle, null_param ? nullptr : &param);

    const Expectation want = expect(null_param, null_handle_var, null_private, decode_mode, private_size, fmt);
    ZQ_FUZZ_CHECK(status == want.status, "set-up returned %lld, expected %lld (mode %u size %u channels %u bits %u "
                  "rate %u cbSize %u ext %u nulls %d%d%d)",
                  static_cast<long long>(status), static_cast<long long>(want.status), decode_mode, private_size,
                  fmt.nChannels, fmt.wBitsPerSample, fmt.nSamplesPerSec, fmt.cbSize, fmt.cbExtWord[0],
                  null_param, null_handle_var, null_private);
    ZQ_FUZZ_CHECK(std::memcmp(&param, &param_before, sizeof param) == 0, "set-up wrote the open parameters");
    ZQ_FUZZ_CHECK(block == 0 || std::memcmp(private_data, private_bytes.data(), block) == 0,
                  "set-up wrote the private data");

    if (status != 0) {
        ZQ_FUZZ_CHECK(handle == sentinel, "failed set-up wrote the host's handle variable (%p)", handle);
        std::free(private_data);
        return 0;
    }
    ZQ_FUZZ_CHECK(handle != sentinel && handle != nullptr, "successful set-up left the handle variable at %p",
                  handle);

    // The handle is the core's pcm_decoder: it must carry the derived configuration.
    const pcm_decoder *decoder = static_cast<const pcm_decoder *>(handle);
    const pcm_dec_config &c = want.config;
    ZQ_FUZZ_CHECK(decoder->frame_bytes == c.frame_bytes && decoder->channels == c.channels &&
                      decoder->bits_per_sample == c.bits_per_sample && decoder->sample_rate == c.sample_rate &&
                      decoder->big_endian == c.big_endian && decoder->interleaved == c.interleaved &&
                      decoder->framed_stream == c.framed_stream && decoder->samples_per_channel == 0,
                  "handle holds {%u,%u,%u,%u,%u,%u,%u,%d}, expected {%u,%u,%u,%u,%u,%u,%u,0}",
                  decoder->frame_bytes, decoder->channels, decoder->bits_per_sample, decoder->sample_rate,
                  decoder->big_endian, decoder->interleaved, decoder->framed_stream, decoder->samples_per_channel,
                  c.frame_bytes, c.channels, c.bits_per_sample, c.sample_rate, c.big_endian, c.interleaved,
                  c.framed_stream);

    const uint32_t samples_per_frame = c.frame_bytes / (c.bits_per_sample / 8u) / c.channels;
    uint32_t max_pcm = 0xFFFFFFFFu;
    ZQ_FUZZ_CHECK(entry.get_max_pcm_out_size(handle, &max_pcm) == 0, "max PCM size query failed");
    ZQ_FUZZ_CHECK(max_pcm == samples_per_frame * 40u, "max PCM out size %u, expected %u x 40", max_pcm,
                  samples_per_frame);
    uint32_t max_bits = 0xFFFFFFFFu;
    ZQ_FUZZ_CHECK(entry.get_max_bits_out_size(handle, &max_bits) == 0 && max_bits == 0,
                  "max bits out size query gave %u", max_bits);
    ZQ_FUZZ_CHECK(entry.get_max_pcm_out_size(handle, nullptr) == DEC_ERR_INVALID_PARAM,
                  "null size pointer accepted");

    ZQ_FUZZ_CHECK(entry.de_init(handle) == 0, "tear-down failed");
    std::free(private_data);
    return 0;
}
