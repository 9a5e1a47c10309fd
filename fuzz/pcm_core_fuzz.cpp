// The decoder core driven directly: pcm_open_decoder with an arbitrary
// configuration, then a sequence of decode, reset, sync-word, frame-info and
// samples-per-frame calls with input at offsets 0 to 7, even (and sometimes
// odd) output offsets, short or negative remaining counts and null arguments.
//
// Checked on every call: the status, with the argument tests in the order
// the core runs them (the first failing one decides); on success the cursor
// moves by exactly frame_bytes and the count drops by as much, the output
// equals the scalar model byte for byte and a big-endian frame is left
// swapped in place; on a refusal nothing moves and no byte of input, output
// or handle changes. Input and output come from buffers reused across inputs
// whose last valid byte is the frame's last byte and the output's last byte,
// with everything beyond poisoned, so any access past them is caught.
//
// Frame sizes are mostly those set-up derives from a real rate (up to the
// 92 160-byte frame of 8-channel 24-bit 192 kHz audio), and a decode step
// runs over several whole frames in a row, as the plug-in's host loop does.
//
// Input: the configuration (selectors pick supported values or raw words),
// an operation count, 12 bytes per operation, then a pool of sample bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "tests/support/pcm_reference_model.h"
#include "zq_pcm_decoder.h"

namespace zq_fuzz {
namespace {

const uint32_t kChannels[4] = {1, 2, 6, 8};
const uint32_t kBits[3] = {8, 16, 24};

uint32_t pick_channels(uint8_t sel, uint32_t raw) { return (sel & 0x80) ? raw : kChannels[sel & 3]; }
uint32_t pick_bits(uint8_t sel, uint32_t raw) { return (sel & 0x80) ? raw : kBits[sel % 3]; }

bool open_accepts(const pcm_dec_config &c) {
    const bool channels_ok = c.channels == 1 || c.channels == 2 || c.channels == 6 || c.channels == 8;
    const bool bits_ok = c.bits_per_sample == 8 || c.bits_per_sample == 16 || c.bits_per_sample == 24;
    return channels_ok && bits_ok && c.frame_bytes <= PCM_MAX_FRAME_BYTES;
}

bool reset_accepts(const pcm_dec_config &c) {
    const bool bits_ok = c.bits_per_sample == 8 || c.bits_per_sample == 16 || c.bits_per_sample == 24;
    return (c.channels == 1 || c.channels == 2) && bits_ok && c.frame_bytes <= PCM_MAX_FRAME_BYTES;
}

// Rates set-up accepts; the two highest once each in 16 (see pick_frame_bytes).
const uint32_t kRates[16] = {8000,  11025, 16000, 22050, 24000, 32000, 44100, 48000,
                             44100, 48000, 8000,  16000, 22050, 32000, 96000, 192000};

// Frame sizes: a quarter what set-up derives from a rate (20 ms, a multiple
// of 8 sample frames, up to 92 160 bytes), more often a few whole sample
// frames or any small size (the reference model needs up to a millisecond for
// the largest frames, the decoder a few microseconds), then sizes around the
// limit or a raw word (usually refused).
uint32_t pick_frame_bytes(uint8_t sel, uint32_t raw, uint32_t channels, uint32_t bits) {
    const unsigned kind = sel & 0x0F;
    const uint32_t w = (bits == 8 || bits == 16 || bits == 24) ? bits / 8 : 1;
    const uint32_t c = channels <= 8 && channels != 0 ? channels : 1;
    if (kind < 4) return ((20u * (kRates[sel >> 4] / 1000u)) & ~7u) * w * c;
    if (kind < 10) return (raw % 64) * w * c;
    if (kind < 13) return raw % 4096;
    if (kind == 13) return PCM_MAX_FRAME_BYTES - 2 + (raw % 5);  // around the limit
    return raw;
}

// Sample bytes come from the input's tail, cycled; an empty tail gives a
// fixed pattern.
class Pool {
public:
    Pool(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    void fill(uint8_t *dst, size_t n) {
        if (size_ == 0) {
            for (size_t i = 0; i < n; ++i, ++pos_) dst[i] = static_cast<uint8_t>(pos_ * 37 + 11);
            return;
        }
        // One cycle of the tail from the current position, then copies of
        // what is already filled in blocks that double: a tail of a few
        // bytes, cycled one copy at a time, cost more than the decode.
        size_t done = 0;
        while (done < n && done < size_) {
            const size_t at = (pos_ + done) % size_;
            size_t take = size_ - at < size_ - done ? size_ - at : size_ - done;
            if (take > n - done) take = n - done;
            std::memcpy(dst + done, data_ + at, take);
            done += take;
        }
        while (done < n) {  // done is a whole number of cycles
            const size_t take = n - done < done ? n - done : done;
            std::memcpy(dst + done, dst, take);
            done += take;
        }
        pos_ += n;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Buffers kept for the whole process (see ExactBuffer): the largest input is
// four frames of the largest size plus 255 bytes at offset 7, the largest
// output a mono 8-bit frame of 122 880 samples, 4 bytes each, at offset 15.
constexpr size_t kMaxFrames = 4;
constexpr size_t kMaxInput = kMaxFrames * PCM_MAX_FRAME_BYTES + 256;
struct Buffers {
    zq_model::DecodedFrame model;  // the model's answer for the frame at hand, its buffers reused
    std::vector<uint8_t> input_before = std::vector<uint8_t>(kMaxInput);  // a call's input as it was fed
    ExactBuffer input{kMaxInput + 8};
    ExactBuffer output{4 * PCM_MAX_FRAME_BYTES + 16};
};

Buffers &buffers() {
    static Buffers b;
    return b;
}

void check_handle(const pcm_decoder *handle, const pcm_decoder &model, const char *after) {
    ZQ_FUZZ_CHECK(std::memcmp(handle, &model, sizeof model) == 0,
                  "after %s the handle holds {%u,%u,%u,%u,%u,%u,%u,%d}, expected {%u,%u,%u,%u,%u,%u,%u,%d}", after,
                  handle->frame_bytes, handle->channels, handle->bits_per_sample, handle->sample_rate,
                  handle->big_endian, handle->interleaved, handle->framed_stream, handle->samples_per_channel,
                  model.frame_bytes, model.channels, model.bits_per_sample, model.sample_rate, model.big_endian,
                  model.interleaved, model.framed_stream, model.samples_per_channel);
}

void run_decode(pcm_decoder *handle, pcm_decoder &model, const uint8_t *op, Pool &pool) {
    Buffers &b = buffers();
    const uint32_t in_offset = op[1] & 7;
    const bool odd_output = (op[1] & 0xC0) == 0xC0;
    const uint32_t out_offset = odd_output ? 1 + 2 * ((op[1] >> 3) & 3) : 2 * ((op[1] >> 3) & 3);
    // Half of the calls get an input that ends exactly with the last frame,
    // so an over-read of the last sample is caught.
    const uint32_t extra = op[2] < 128 ? 0 : op[2] - 128u;
    const uint8_t nulls = (op[3] >> 4) == 0xA ? (op[3] & 0x0F) : 0;  // rare: 1 in 16
    const uint32_t fb = model.frame_bytes;
    // Several frames in a row when the count covers them all.
    const uint32_t frames = (nulls == 0 && (op[4] & 3) == 0 && fb != 0) ? 1 + (op[6] & 3) : 1;
    const uint32_t avail = frames * fb + extra;

    uint8_t *const input = b.input.place(in_offset, avail);
    // The frames of one call repeat the first unless op[6] asks otherwise.
    if (frames > 1 && (op[6] & 4) == 0) {
        pool.fill(input, fb);
        for (uint32_t f = 1; f < frames; ++f) std::memcpy(input + f * fb, input, fb);
        pool.fill(input + frames * fb, extra);
    } else {
        pool.fill(input, avail);
    }
    std::memcpy(b.input_before.data(), input, avail);

    const zq_model::FrameShape shape{fb, model.channels, model.bits_per_sample, model.big_endian, model.interleaved};
    const size_t out_bytes = zq_model::output_bytes(shape);
    uint8_t *const output = b.output.place(out_offset, out_bytes);
    const uint8_t *const output_before = b.output.pattern();
    void *const output_arg = (op[3] == 0xFF) ? nullptr : output;

    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t *const frame = input + f * fb;
        const uint32_t left = avail - f * fb;
        int32_t remaining;
        switch (op[4] & 3) {
            case 0: remaining = static_cast<int32_t>(left); break;
            case 1:
                remaining = static_cast<int32_t>(left) - static_cast<int32_t>(op[5]) - 1 - static_cast<int32_t>(extra);
                break;
            case 2: remaining = -1 - static_cast<int32_t>(op[5]); break;
            default: remaining = static_cast<int32_t>(fb) - (op[5] & 1); break;
        }
        uint8_t *cursor = (nulls & 4) ? nullptr : frame;
        const int32_t remaining_before = remaining;
        pcm_decoder *const h = (nulls & 1) ? nullptr : handle;
        uint8_t **const cursor_arg = (nulls & 2) ? nullptr : &cursor;
        int32_t *const remaining_arg = (nulls & 8) ? nullptr : &remaining;
        const pcm_status status = pcm_dec_decode_frame(h, cursor_arg, remaining_arg, output_arg);

        pcm_status want;
        if (h == nullptr) {
            want = PCM_ERR_NULL_HANDLE;
        } else if (remaining_arg == nullptr || cursor_arg == nullptr || cursor == nullptr) {
            want = PCM_ERR_NULL_POINTER;
        } else if (remaining_before < static_cast<int32_t>(fb)) {
            want = PCM_ERR_NOT_ENOUGH_DATA;
        } else if (odd_output && output_arg != nullptr) {
            want = PCM_ERR_INVALID_PARAM;
        } else if (output_arg == nullptr) {
            want = PCM_ERR_NULL_POINTER;
        } else {
            want = 0;
        }
        ZQ_FUZZ_CHECK(status == want,
                      "decode returned 0x%x, expected 0x%x (frame_bytes %u channels %u bits %u big_endian %u "
                      "interleaved %u remaining %d in+%u out+%u nulls %x frame %u)",
                      static_cast<unsigned>(status), static_cast<unsigned>(want), fb, model.channels,
                      model.bits_per_sample, model.big_endian, model.interleaved, remaining_before, in_offset,
                      out_offset, nulls, f);

        const uint8_t *const original = b.input_before.data() + f * fb;
        if (status == 0) {
            ZQ_FUZZ_CHECK(cursor == frame + fb && remaining == remaining_before - static_cast<int32_t>(fb),
                          "success moved the cursor by %td and the count by %d, frame_bytes %u", cursor - frame,
                          remaining_before - remaining, fb);
            zq_model::decode_frame_into(shape, original, b.model);
            const zq_model::DecodedFrame &decoded = b.model;
            ZQ_FUZZ_CHECK(same_bytes(frame, decoded.input_after.data(), fb), "frame not left as the byte order asks");
            ZQ_FUZZ_CHECK(same_bytes(frame + fb, original + fb, left - fb), "bytes after the frame changed");
            const std::vector<uint8_t> &want_output = decoded.output;
            ZQ_FUZZ_CHECK(want_output.size() == out_bytes, "model output of %zu bytes, %zu expected",
                          want_output.size(), out_bytes);
            if (!same_bytes(output, want_output.data(), out_bytes)) {
                for (size_t i = 0; i < out_bytes; ++i) {
                    ZQ_FUZZ_CHECK(output[i] == want_output[i],
                                  "output byte %zu is 0x%02x, model 0x%02x (frame_bytes %u channels %u bits %u "
                                  "big_endian %u interleaved %u)",
                                  i, output[i], want_output[i], fb, model.channels, model.bits_per_sample,
                                  model.big_endian, model.interleaved);
                }
            }
            model.samples_per_channel = decoded.samples_per_channel;
        } else {
            ZQ_FUZZ_CHECK(cursor == ((nulls & 4) ? nullptr : frame) && remaining == remaining_before,
                          "refused decode moved the cursor or the count");
            ZQ_FUZZ_CHECK(same_bytes(frame, original, left), "refused decode changed the input");
            ZQ_FUZZ_CHECK(same_bytes(output, output_before, out_bytes), "refused decode wrote the output");
        }
        check_handle(handle, model, "decode");
        b.output.restore(0, out_bytes);
    }
    // Once per step, not per frame: the bytes around the placed output are
    // never restored, so a stray write stays visible until here, and
    // comparing the 368 KiB block after every frame took most of the replay
    // time under the emulator.
    ZQ_FUZZ_CHECK(b.output.outside_intact(), "decode wrote outside its output");
}

void run_reset(pcm_decoder *handle, pcm_decoder &model, const uint8_t *op) {
    pcm_dec_config c;
    c.channels = op[1] < 0xF0 ? kChannels[op[1] & 3] : (op[1] & 0x0F);
    c.bits_per_sample = op[2] < 0xF0 ? kBits[op[2] % 3] : (op[2] & 0x1F);
    const uint32_t raw = static_cast<uint32_t>(op[3]) | (static_cast<uint32_t>(op[4]) << 8) |
                         (static_cast<uint32_t>(op[5]) << 16);
    c.frame_bytes = pick_frame_bytes(op[6], raw, c.channels, c.bits_per_sample);
    c.big_endian = op[7] & 3;
    c.interleaved = (op[7] & 4) ? op[8] : 0;
    c.sample_rate = static_cast<uint32_t>(op[9]) * 1000u;
    c.framed_stream = op[10];  // never copied by a reset
    const uint8_t nulls = (op[11] >> 4) == 0xA ? (op[11] & 3) : 0;

    const pcm_status status = pcm_reset_decoder((nulls & 1) ? nullptr : handle, (nulls & 2) ? nullptr : &c);
    pcm_status want;
    if (nulls & 1) {
        want = PCM_ERR_NULL_HANDLE;
    } else if (nulls & 2) {
        want = PCM_ERR_NULL_POINTER;
    } else if (!reset_accepts(c)) {
        want = PCM_ERR_INVALID_PARAM;
    } else {
        want = 0;
    }
    ZQ_FUZZ_CHECK(status == want, "reset returned 0x%x, expected 0x%x (channels %u bits %u frame_bytes %u)",
                  static_cast<unsigned>(status), static_cast<unsigned>(want), c.channels, c.bits_per_sample,
                  c.frame_bytes);
    if (status == 0) {
        model.frame_bytes = c.frame_bytes;
        model.channels = c.channels;
        model.bits_per_sample = c.bits_per_sample;
        model.sample_rate = c.sample_rate;
        model.big_endian = c.big_endian;
        model.interleaved = c.interleaved;
    }
    check_handle(handle, model, "reset");
}

void run_find_sync(pcm_decoder *handle, const pcm_decoder &model, const uint8_t *op) {
    uint8_t byte = 0;
    uint8_t *cursor = (op[1] & 1) && op[2] == 0xEE ? nullptr : &byte;
    int32_t remaining;
    std::memcpy(&remaining, op + 4, 4);
    if (op[3] & 1) remaining = static_cast<int32_t>(model.frame_bytes) + static_cast<int8_t>(op[4]);
    const int32_t remaining_before = remaining;
    uint8_t *const cursor_before = cursor;
    const uint8_t nulls = (op[8] >> 4) == 0xA ? (op[8] & 7) : 0;
    const pcm_decoder *h = (nulls & 1) ? nullptr : handle;
    const pcm_status status =
        pcm_dec_find_sync_word(h, (nulls & 2) ? nullptr : &cursor, (nulls & 4) ? nullptr : &remaining);
    pcm_status want;
    if (h == nullptr) {
        want = PCM_ERR_NULL_HANDLE;
    } else if ((nulls & 6) != 0 || cursor == nullptr) {
        want = PCM_ERR_NULL_POINTER;
    } else {
        want = remaining < static_cast<int32_t>(model.frame_bytes) ? PCM_ERR_NOT_ENOUGH_DATA : 0;
    }
    ZQ_FUZZ_CHECK(status == want, "find_sync_word returned 0x%x, expected 0x%x (remaining %d frame_bytes %u)",
                  static_cast<unsigned>(status), static_cast<unsigned>(want), remaining, model.frame_bytes);
    ZQ_FUZZ_CHECK(cursor == cursor_before && remaining == remaining_before, "find_sync_word moved the cursor");
    check_handle(handle, model, "find_sync_word");
}

void run_frame_info(pcm_decoder *handle, const pcm_decoder &model, const uint8_t *op) {
    pcm_frame_info info;
    std::memset(&info, 0xCD, sizeof info);
    const uint8_t nulls = (op[1] >> 4) == 0xA ? (op[1] & 3) : 0;
    const pcm_status status =
        pcm_dec_get_frame_info((nulls & 1) ? nullptr : handle, (nulls & 2) ? nullptr : &info);
    const pcm_status want = (nulls & 1) ? PCM_ERR_NULL_HANDLE : (nulls & 2) ? PCM_ERR_NULL_POINTER : 0;
    ZQ_FUZZ_CHECK(status == want, "get_frame_info returned 0x%x, expected 0x%x", static_cast<unsigned>(status),
                  static_cast<unsigned>(want));
    if (status == 0) {
        const uint32_t channels = model.channels == 1 ? 2 : model.channels;
        ZQ_FUZZ_CHECK(info.channels == channels && info.sample_rate == model.sample_rate &&
                          info.bits_per_sample == model.bits_per_sample &&
                          info.samples_per_channel == model.samples_per_channel &&
                          info.interleaved == model.interleaved,
                      "frame info {%u,%u,%u,%d,%u}, expected {%u,%u,%u,%d,%u}", info.channels, info.sample_rate,
                      info.bits_per_sample, info.samples_per_channel, info.interleaved, channels, model.sample_rate,
                      model.bits_per_sample, model.samples_per_channel, model.interleaved);
    }
    check_handle(handle, model, "get_frame_info");
}

void run_sample_per_frame(pcm_decoder *handle, const pcm_decoder &model, const uint8_t *op) {
    const bool null_handle = op[1] == 0xAA;
    const uint32_t got = pcm_dec_get_sample_per_frame(null_handle ? nullptr : handle);
    const uint32_t want = null_handle ? 0 : model.frame_bytes / (model.bits_per_sample / 8) / model.channels;
    ZQ_FUZZ_CHECK(got == want, "samples per frame %u, expected %u (frame_bytes %u bits %u channels %u)", got, want,
                  model.frame_bytes, model.bits_per_sample, model.channels);
    check_handle(handle, model, "get_sample_per_frame");
}

}  // namespace
int run_input(const uint8_t *data, size_t size);
}  // namespace zq_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The core never prints; whatever reaches standard output is a finding.
    static zq_fuzz::StdoutCapture out;
    out.take();
    const int result = zq_fuzz::run_input(data, size);
    out.expect("", "the core's calls");
    return result;
}

namespace zq_fuzz {

int run_input(const uint8_t *data, size_t size) {
    Reader in(data, size);
    pcm_dec_config config;
    const uint8_t channel_sel = in.u8();
    const uint8_t bits_sel = in.u8();
    const uint8_t frame_sel = in.u8();
    config.channels = pick_channels(channel_sel, in.u32());
    config.bits_per_sample = pick_bits(bits_sel, in.u32());
    config.frame_bytes = pick_frame_bytes(frame_sel, in.u32(), config.channels, config.bits_per_sample);
    config.sample_rate = in.u32();
    const uint8_t layout = in.u8();
    config.big_endian = (layout & 0x80) ? in.u32() : (layout & 1);
    config.interleaved = (layout & 0x40) ? in.u32() : ((layout >> 1) & 1);
    config.framed_stream = (layout & 0x20) ? in.u32() : ((layout >> 2) & 1);
    const uint8_t open_nulls = (layout & 0x18) == 0x18 ? in.u8() : 0;

    pcm_decoder *const sentinel = reinterpret_cast<pcm_decoder *>(static_cast<uintptr_t>(0x5EED0000u));
    pcm_decoder *handle = sentinel;
    const pcm_dec_config config_before = config;
    const pcm_status opened =
        pcm_open_decoder((open_nulls & 1) ? nullptr : &handle, (open_nulls & 2) ? nullptr : &config);
    const pcm_status want_open = (open_nulls & 3) ? PCM_ERR_NULL_POINTER
                                 : open_accepts(config) ? 0
                                                        : PCM_ERR_INVALID_PARAM;
    ZQ_FUZZ_CHECK(opened == want_open, "open returned 0x%x, expected 0x%x (channels %u bits %u frame_bytes %u)",
                  static_cast<unsigned>(opened), static_cast<unsigned>(want_open), config.channels,
                  config.bits_per_sample, config.frame_bytes);
    ZQ_FUZZ_CHECK(std::memcmp(&config, &config_before, sizeof config) == 0, "open wrote the configuration");
    if (opened != 0) {
        ZQ_FUZZ_CHECK(handle == sentinel, "refused open wrote the handle variable");
        return 0;
    }
    ZQ_FUZZ_CHECK(handle != nullptr && handle != sentinel, "open succeeded without a handle");

    pcm_decoder model;
    model.frame_bytes = config.frame_bytes;
    model.channels = config.channels;
    model.bits_per_sample = config.bits_per_sample;
    model.sample_rate = config.sample_rate;
    model.big_endian = config.big_endian;
    model.interleaved = config.interleaved;
    model.framed_stream = config.framed_stream;
    model.samples_per_channel = 0;
    check_handle(handle, model, "open");

    const unsigned ops = in.u8() % 12 + 1;
    std::vector<uint8_t> op_bytes(ops * 12);
    in.bytes(op_bytes.data(), op_bytes.size());
    Pool pool(in.rest(), in.left());
    for (unsigned i = 0; i < ops; ++i) {
        const uint8_t *op = op_bytes.data() + 12 * i;
        switch (op[0] % 6) {
            case 0:
            case 1: run_decode(handle, model, op, pool); break;
            case 2: run_reset(handle, model, op); break;
            case 3: run_find_sync(handle, model, op); break;
            case 4: run_frame_info(handle, model, op); break;
            default: run_sample_per_frame(handle, model, op); break;
        }
    }
    pcm_close_decoder(handle);
    pcm_close_decoder(nullptr);
    return 0;
}

}  // namespace zq_fuzz
