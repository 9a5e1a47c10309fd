// The host's side of decoding: one decoder per stream, the PCM buffer sized
// by the maximum-output query, input fed in packets, more input appended to
// what the packet still holds whenever the decoder answers
// DEC_ERR_NOT_ENOUGH_DATA, and tear-down at the end.
#ifndef ZQ_TOOLS_HOST_DECODE_LOOP_H
#define ZQ_TOOLS_HOST_DECODE_LOOP_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "stream_params.h"
#include "zq_audio_decode.h"

namespace zq_host {

// Bytes of the stream, in the form the plug-in takes them.
class InputSource {
public:
    virtual ~InputSource() = default;
    // Copies up to `max` bytes to `dst`; 0 means the end of the input. On a
    // read error returns 0 and sets `error`.
    virtual size_t read(uint8_t *dst, size_t max, std::string &error) = 0;
};

// Receives every decoded frame, straight from the host's PCM buffer.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // `keep` of the frame's layout.frames sample frames are the stream's
    // (fewer only for the last frame, padded with silence). False with
    // `error` set stops the decode.
    virtual bool on_frame(const decode_out_frame &out, const FrameLayout &layout, const uint8_t *pcm,
                          uint32_t keep, std::string &error) = 0;
};

// One decoder from set-up to tear-down.
class DecoderSession {
public:
    explicit DecoderSession(const codec_entry &entry) : entry_(entry) {}
    ~DecoderSession();
    DecoderSession(const DecoderSession &) = delete;
    DecoderSession &operator=(const DecoderSession &) = delete;

    // Builds the wav_format and open parameters and calls init_decoder.
    zq_dec_status open(const StreamParams &params);
    zq_dec_status max_pcm_out_size(uint32_t &size);
    zq_dec_status max_bits_out_size(uint32_t &size);
    zq_dec_status decode(decode_in_packet &packet, decode_out_frame &out);
    bool is_open() const { return handle_ != nullptr; }

private:
    const codec_entry &entry_;
    wav_format format_{};
    void *handle_ = nullptr;
};

struct DecodeStats {
    uint64_t frames = 0;
    uint64_t samples_per_channel = 0; // summed over all frames
    uint64_t bytes_read = 0;          // fed to the decoder
    uint64_t bytes_consumed = 0;      // the decoder moved the packet past them
    uint64_t bytes_skipped = 0;       // of those, discarded by the framed scanner
    uint64_t bytes_left = 0;          // still in the packet at the end of the input
    uint64_t padded_frames = 0;       // sample frames of silence added to complete the last frame
    uint32_t max_pcm_out = 0;
    uint32_t first_rate = 0;
};

enum class DecodeOutcome { ok, setup_refused, query_failed, decode_failed, input_failed, output_failed, protocol_error };

struct DecodeReport {
    DecodeOutcome outcome = DecodeOutcome::ok;
    zq_dec_status status = 0; // the plug-in's answer when it refused something
    std::string message;      // what went wrong, for a person
    DecodeStats stats;
};

// A hint for a person about why set-up refused `params` for the stream from
// `input`, and what to do about it, starting with a blank.
std::string setup_hint(const StreamParams &params, const std::string &input);

// Decodes the whole input. `packet_bytes` (at least 1) is how much input the
// host appends at a time. With `pad`, a raw PCM stream's last partial frame
// is completed with silence and decoded, and only its own sample frames are
// passed on; without it (and for the framed stream) it stays undecoded.
DecodeReport run_host_decode(const codec_entry &entry, const StreamParams &params, InputSource &input,
                             FrameSink &sink, size_t packet_bytes, bool pad, const std::string &input_name);

// Samples per channel in one raw PCM frame: 20 ms, cut to a multiple of 8.
uint32_t raw_frame_samples(uint32_t rate);

}  // namespace zq_host

#endif
