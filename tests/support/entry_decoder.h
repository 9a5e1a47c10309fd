// A decoder set up through the entry record, as a host does it, with a PCM
// buffer of exactly the size the maximum-output query reports (filled with
// 0x5A so that untouched bytes show), torn down on destruction.
#ifndef ZQ_TEST_ENTRY_DECODER_H
#define ZQ_TEST_ENTRY_DECODER_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "zq_audio_decode.h"

namespace zq_test {

// A wav_format for a stream; ext_word 0 leaves the extension out (cbSize 0).
inline wav_format make_wav_format(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t ext_word = 0) {
    wav_format fmt;
    std::memset(&fmt, 0, sizeof fmt);
    fmt.wFormatTag = 1;  // PCM, as hosts write it; the library does not read it
    fmt.nChannels = channels;
    fmt.nSamplesPerSec = rate;
    fmt.wBitsPerSample = bits;
    if (ext_word != 0) {
        fmt.cbSize = ZQ_WAV_CBSIZE_EXT;
        fmt.cbExtWord[0] = ext_word;
    }
    return fmt;
}

// Open parameters that carry `fmt` as the codec private data, in raw PCM mode.
inline decode_open_param make_open_param(const wav_format &fmt) {
    decode_open_param params;
    std::memset(&params, 0, sizeof params);
    params.decode_mode = QW_DEC_MODE_RAWPCM;
    params.pCodecPrivateData = &fmt;
    params.u32CodecPrivateDataSize = sizeof fmt;
    return params;
}

// An output record as a host leaves it: its own words set, the rest junk.
inline decode_out_frame host_record(void *pcm_buffer) {
    decode_out_frame out;
    std::memset(&out, 0xA5, sizeof out);
    out.pcm_buffer = pcm_buffer;
    out.desc_word_1 = 0x11111111u;
    out.desc_word_2 = 0x22222222u;
    out.desc_word_3 = 0x33333333u;
    return out;
}

class EntryDecoder {
  public:
    explicit EntryDecoder(const wav_format &fmt, const codec_entry &entry = zq_audio_decode_entry)
        : entry_(entry) {
        const decode_open_param params = make_open_param(fmt);
        status_ = entry_.init_decoder(&handle_, &params);
        if (status_ != 0) handle_ = nullptr;
        uint32_t size = 0;
        if (handle_ != nullptr) entry_.get_max_pcm_out_size(handle_, &size);
        pcm_.assign(size, 0x5A);
    }
    ~EntryDecoder() {
        if (handle_ != nullptr) entry_.de_init(handle_);
    }
    EntryDecoder(const EntryDecoder &) = delete;
    EntryDecoder &operator=(const EntryDecoder &) = delete;

    bool ok() const { return status_ == 0 && handle_ != nullptr; }
    zq_dec_status status() const { return status_; }
    void *handle() const { return handle_; }
    std::vector<uint8_t> &pcm() { return pcm_; }
    const std::vector<uint8_t> &pcm() const { return pcm_; }

  private:
    const codec_entry &entry_;
    zq_dec_status status_ = -1;
    void *handle_ = nullptr;
    std::vector<uint8_t> pcm_;
};

}  // namespace zq_test

#endif
