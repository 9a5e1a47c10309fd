// A host driving the plug-in through its entry record, as the audio framework
// does: configuration commands, set-up (sometimes refused), the size queries,
// then a stream pushed through the decode operation packet by packet, the
// next packet appended whenever the plug-in answers DEC_ERR_NOT_ENOUGH_DATA.
//
// The stream's parameters and its number of whole frames are chosen first and
// the stream is built to that length from the input's tail, so whole frames
// at every rate up to 192 kHz are ordinary inputs, the 8-channel 24-bit
// 192 kHz frame that fills the queried 153 600 bytes included. The packet
// starts at an offset of 0 to 7 bytes and ends exactly at the last byte fed;
// the PCM buffer has exactly the queried size at an even or odd offset; bytes
// past a call's expected output are poisoned, so AddressSanitizer stops any
// write (or read) one byte too far. Null arguments, short and negative
// packet lengths are mixed into the calls.
//
// Checked on every call against the shared reference model of the
// conversions (tests/support) and the rules of the interface:
// the status; how far the packet moves; the input bytes (big-endian frames
// swapped in place, nothing else changed); the PCM output byte for byte; the
// output record; and the exact lines printed on standard output (nothing on
// success, the refusal's own lines otherwise). At the end every whole raw
// frame fed in has been decoded.
//
// Input: control byte, format, rate, frame count, offsets, schedule, null
// call; 6 bytes per configuration command; optional raw words; the sample
// bytes, cycled to the stream's length.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tests/support/pcm_reference_model.h"
#include "zq_audio_decode.h"

namespace zq_fuzz {
namespace {

const uint16_t kChannels[4] = {1, 2, 6, 8};
const uint16_t kBits[4] = {8, 16, 24, 16};
// Every supported family of rates; the two highest once each in 16, because
// their frames cost the reference model up to a millisecond to answer.
const uint32_t kRates[16] = {8000,  11025, 16000, 22050, 24000, 32000, 44100, 48000,
                             44100, 48000, 8000,  16000, 22050, 32000, 96000, 192000};

constexpr int32_t kFramedFrame = 1924;
constexpr size_t kMaxPcm = 153600;       // 3840 samples x 40 bytes
constexpr size_t kMaxStream = 4 * 92160 + 92160;

const char kNullLine[] = "NULL pointer \n";

const codec_entry &entry() { return zq_audio_decode_entry; }

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char line[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    return line;
}

struct Process {
    StdoutCapture out;
    zq_model::DecodedFrame model;  // the model's answer for the frame at hand, its buffers reused
    ExactBuffer packet{kMaxStream + 8};
    ExactBuffer pcm{kMaxPcm + 16};
};

Process &process() {
    static Process p;
    return p;
}

// Sample bytes: the input's tail repeated to any length (a fixed pattern when
// the tail is empty); each repetition is offset so repeats are not identical.
// The repetitions are copied from what is already filled, in blocks that
// double: a tail of a few bytes, repeated to a 92 KiB frame one copy at a
// time, cost more than decoding the frame.
void fill_from(const uint8_t *src, size_t n_src, uint8_t *dst, size_t n) {
    if (n_src == 0) {
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(i * 37 + (i >> 8) + 11);
        return;
    }
    size_t done = n < n_src ? n : n_src;
    std::memcpy(dst, src, done);
    while (done < n) {  // done is a whole number of repetitions
        const size_t take = n - done < done ? n - done : done;
        std::memcpy(dst + done, dst, take);
        done += take;
    }
    size_t round = 1;
    for (size_t start = n_src; start < n; start += n_src, ++round) {
        for (size_t i = 0; i < n_src && start + i < n; i += 61) dst[start + i] ^= static_cast<uint8_t>(round);
    }
}

// ---- configuration commands ------------------------------------------------

void run_command(const uint8_t *op, uint32_t raw) {
    Process &p = process();
    uint32_t id;
    switch (op[0] & 3) {
        case 0: id = DEC_CMD_MATCH_VALUE; break;
        case 1: id = DEC_CMD_QUERY_FLAG; break;
        case 2: id = 0xFFFF1000u + (op[1] & 7); break;
        default: id = raw; break;
    }
    uint32_t value;
    switch ((op[1] >> 4) & 3) {
        case 0: value = 0x100; break;
        case 1: value = 0x101; break;
        default: value = raw ^ static_cast<uint32_t>(op[0] >> 2); break;
    }
    const bool null_record = (op[1] & 0xC0) == 0xC0;
    decode_config_cmd cmd{id, value};
    int dummy = 0;
    void *const handle = (op[1] & 8) ? &dummy : nullptr;

    const zq_dec_status status = entry().set_config(handle, null_record ? nullptr : &cmd);
    zq_dec_status want;
    uint32_t want_value = value;
    if (null_record || handle != nullptr) {
        want = DEC_ERR_INVALID_PARAM;
    } else if (id == 0xFFFF1000u) {
        want = value == 0x100 || value == 0x101 ? 0 : DEC_ERR_CMD_MISMATCH;
    } else if (id == 0xFFFF1003u) {
        want = 0;
        want_value = 0;
    } else {
        want = DEC_ERR_INVALID_PARAM;
    }
    ZQ_FUZZ_CHECK(status == want && cmd.cmd_id == id && cmd.value == want_value,
                  "set_config(%s, id 0x%x value 0x%x%s) returned %" PRId64 " value 0x%x, expected %" PRId64
                  " value 0x%x",
                  handle ? "handle" : "null", id, value, null_record ? ", null record" : "", status, cmd.value, want,
                  want_value);
    p.out.want(null_record ? kNullLine : "");

    // The exported command function, with a reference of the caller's choice.
    const uint32_t reference = (op[0] & 0x80) ? 0x121u : (op[0] & 0x40) ? value : raw;
    cmd = {id, value};
    const zq_dec_status direct = null_decode_cmd_process(id, reference, &cmd);
    want_value = value;
    if (id == 0xFFFF1000u) {
        want = value == reference ? 0 : DEC_ERR_CMD_MISMATCH;
    } else if (id == 0xFFFF1003u) {
        want = 0;
        want_value = reference == 0x121u ? 1 : 0;
    } else {
        want = DEC_ERR_INVALID_PARAM;
    }
    ZQ_FUZZ_CHECK(direct == want && cmd.cmd_id == id && cmd.value == want_value,
                  "null_decode_cmd_process(0x%x, 0x%x, value 0x%x) returned %" PRId64 " value 0x%x", id, reference,
                  value, direct, cmd.value);
    p.out.want("");
}

// ---- set-up ----------------------------------------------------------------

// Set-up with exactly one thing wrong, chosen by `reason`; the status, the
// lines and the untouched handle variable are checked, then the other
// operations are called with a null handle.
void run_refused_setup(uint8_t reason, uint32_t raw, wav_format fmt) {
    Process &p = process();
    decode_open_param param;
    std::memset(&param, 0, sizeof param);
    param.pCodecPrivateData = &fmt;
    param.u32CodecPrivateDataSize = 52;
    void *handle = &fmt;  // must survive every refusal
    void **handle_var = &handle;
    const decode_open_param *param_arg = &param;
    zq_dec_status want = DEC_ERR_UNDEFINED;
    const std::string private_line = format("pcm parm enter,open_param->pCodecPrivateData:%p\n",
                                            static_cast<const void *>(&fmt));
    std::string lines;
    switch (reason % 9) {
        case 0:
            param_arg = nullptr;
            lines = std::string(kNullLine) + "zq_pcm_init_check_param fail. \n";
            break;
        case 1:
            handle_var = nullptr;
            lines = std::string(kNullLine) + "zq_pcm_init_check_param fail. \n";
            break;
        case 2:
            param.decode_mode = raw | 1u;
            param.pCodecPrivateData = nullptr;  // not looked at before the mode
            lines = "        PCM decoder only support QW_DEC_MODE_RAWPCM decode mode \nzq_pcm_init_check_param fail. \n";
            break;
        case 3:
            param.pCodecPrivateData = nullptr;
            lines = "PCM codec_private_data null point!\nzq_pcm_init_check_param fail. \n";
            break;
        case 4:
            param.u32CodecPrivateDataSize = raw == 52 ? 53 : raw;
            lines = "PCM codec_private_data_size is not equal to sizeof(wav_format)!\n" +
                    format("open parm enter,open_param->u32CodecPrivateDataSize:%u\n", param.u32CodecPrivateDataSize) +
                    "zq_pcm_init_check_param fail. \n";
            break;
        case 5: {
            fmt.cbSize = 4;
            uint16_t ext = static_cast<uint16_t>(raw);
            if (ext == 1 || ext == 2) ext = static_cast<uint16_t>(ext + 2);
            fmt.cbExtWord[0] = ext;
            want = DEC_ERR_INVALID_PARAM;
            lines = "err: illegal value:\n" + format("pcm decoder enter,fmt->cbExtWord[0]:%d\n", ext);
            break;
        }
        case 6: {
            uint16_t bits = static_cast<uint16_t>(raw);
            if (bits == 8 || bits == 16 || bits == 24) ++bits;
            fmt.wBitsPerSample = bits;
            lines = "PCM decoder only support bitwidth 8, 16 and 24\n" +
                    format("pcm parm enter,fmt->wBitsPerSample:%u\n", bits) + private_line +
                    "zq_pcm_init_decode_param fail. \n";
            break;
        }
        case 7: {
            uint32_t rate = (raw & 1) ? raw : (raw & 2) ? 7999u - (raw >> 20) : 192001u + (raw >> 8);
            if (rate >= 8000 && rate <= 192000) rate = 0;
            fmt.nSamplesPerSec = rate;
            lines = "PCM decoder only support sample_rate 9000-192000_hz,  sample_rate  is invalid. \n" +
                    format("pcm parm enter,fmt->nSamplesPerSec:%u\n", rate) + private_line +
                    "zq_pcm_init_decode_param fail. \n";
            break;
        }
        default: {
            uint16_t channels = static_cast<uint16_t>(raw);
            if (channels == 1 || channels == 2 || channels == 6 || channels == 8) channels = static_cast<uint16_t>(channels + 16);
            fmt.nChannels = channels;
            lines = "pcm_open_decoder fail. \n" + format("pcm decoder enter,n_ret:%d\n", static_cast<int>(0x80000003u)) +
                    format("pcm decoder enter,h_decoder:%p\n", static_cast<void *>(nullptr));
            break;
        }
    }
    const wav_format fmt_before = fmt;
    const zq_dec_status status = entry().init_decoder(handle_var, param_arg);
    ZQ_FUZZ_CHECK(status == want, "refused set-up (reason %u) returned %" PRId64 ", expected %" PRId64, reason % 9,
                  status, want);
    ZQ_FUZZ_CHECK(handle == &fmt, "refused set-up wrote the host's handle variable");
    ZQ_FUZZ_CHECK(std::memcmp(&fmt, &fmt_before, sizeof fmt) == 0, "set-up wrote the wav_format");
    p.out.want(lines);

    // Every other operation refuses a null handle with the one line.
    uint32_t size = 0xABCDu;
    ZQ_FUZZ_CHECK(entry().de_init(nullptr) == DEC_ERR_INVALID_PARAM, "de_init(null)");
    p.out.want(kNullLine);
    ZQ_FUZZ_CHECK(entry().get_max_pcm_out_size(nullptr, &size) == DEC_ERR_INVALID_PARAM && size == 0xABCDu,
                  "get_max_pcm_out_size(null)");
    p.out.want(kNullLine);
    ZQ_FUZZ_CHECK(entry().get_max_bits_out_size(nullptr, &size) == DEC_ERR_INVALID_PARAM && size == 0xABCDu,
                  "get_max_bits_out_size(null)");
    p.out.want(kNullLine);
    uint8_t byte = 0;
    decode_in_packet packet{0, &byte, 1};
    decode_out_frame out;
    std::memset(&out, 0xEE, sizeof out);
    out.pcm_buffer = &byte;
    const decode_out_frame out_before = out;
    ZQ_FUZZ_CHECK(entry().decode_frame(nullptr, &packet, &out) == DEC_ERR_INVALID_PARAM, "decode_frame(null)");
    ZQ_FUZZ_CHECK(std::memcmp(&out, &out_before, sizeof out) == 0 && packet.payload == &byte &&
                      packet.payload_len == 1,
                  "decode_frame(null) touched its records");
    p.out.want(kNullLine);
    p.out.check("a refused set-up and calls without a handle");
}

// ---- decoding --------------------------------------------------------------

// The stream as built, before any in-place swap. Its storage is sized once
// per process: zero-filling it for every input cost more than the decode.
struct Stream {
    bool framed = false;
    zq_model::FrameShape shape{};  // raw
    uint32_t rate = 0;
    uint32_t max_pcm = 0;
    std::vector<uint8_t> storage = std::vector<uint8_t>(kMaxStream);
    size_t size = 0;

    const uint8_t *data() const { return storage.data(); }
    uint8_t *data() { return storage.data(); }
    // Room for n more bytes at the end, which the caller fills.
    uint8_t *grow(size_t n) {
        ZQ_FUZZ_CHECK(size + n <= storage.size(), "a stream of %zu bytes exceeds %zu", size + n, storage.size());
        size += n;
        return storage.data() + size - n;
    }
};

struct Host {
    void *handle = nullptr;
    const Stream *stream = nullptr;
    uint8_t *base = nullptr;  // the stream's first byte in the packet buffer
    size_t consumed = 0;      // stream bytes the plug-in has moved past
    size_t fed = 0;           // stream bytes appended so far
    uint8_t *pcm = nullptr;
    size_t frames = 0;
};

void check_host_words(const decode_out_frame &out, const decode_out_frame &before, const char *why) {
    ZQ_FUZZ_CHECK(out.pcm_buffer == before.pcm_buffer && out.desc_word_1 == before.desc_word_1 &&
                      out.desc_word_2 == before.desc_word_2 && out.desc_word_3 == before.desc_word_3,
                  "%s: host words of the output record changed", why);
}

void check_cleared_record(const decode_out_frame &out, const decode_out_frame &before, const char *why) {
    check_host_words(out, before, why);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&out.samples_per_channel);
    const size_t tail = sizeof out - offsetof(decode_out_frame, samples_per_channel);
    for (size_t i = 0; i < tail; ++i) {
        ZQ_FUZZ_CHECK(bytes[i] == 0, "%s: output record byte %zu is 0x%02x, not cleared", why,
                      i + offsetof(decode_out_frame, samples_per_channel), bytes[i]);
    }
}

void check_filled_record(const decode_out_frame &out, const decode_out_frame &before, uint32_t samples,
                         uint32_t channels, uint32_t rate) {
    check_host_words(out, before, "decoded frame");
    const uint32_t out_channels = channels > 2 ? channels + 2 : channels;
    ZQ_FUZZ_CHECK(out.samples_per_channel == samples && out.interleaved == 1 && out.bits_per_sample == 16 &&
                      out.reserved_a == 0 && out.out_channels == out_channels && out.out_sample_rate == rate &&
                      out.src_channels == channels && out.src_sample_rate == rate && out.bit_rate == rate * 16 &&
                      out.reserved_b[0] == 0 && out.reserved_b[1] == 0 && out.reserved_b[2] == 0,
                  "output record {spc %u il %u bits %u ra %u out_ch %u out_rate %u src_ch %u src_rate %u "
                  "bit_rate %u rb %u %u %u}, expected spc %u out_ch %u src_ch %u rate %u",
                  out.samples_per_channel, out.interleaved, out.bits_per_sample, out.reserved_a, out.out_channels,
                  out.out_sample_rate, out.src_channels, out.src_sample_rate, out.bit_rate, out.reserved_b[0],
                  out.reserved_b[1], out.reserved_b[2], samples, out_channels, channels, rate);
}

void check_pcm(const Host &host, const uint8_t *want, size_t n, const char *what) {
    if (same_bytes(host.pcm, want, n)) return;
    for (size_t i = 0; i < n; ++i) {
        ZQ_FUZZ_CHECK(host.pcm[i] == want[i],
                      "%s: PCM byte %zu is 0x%02x, expected 0x%02x (channels %u bits %u big_endian %u frame %u, "
                      "buffer %u bytes at %p)",
                      what, i, host.pcm[i], want[i], host.stream->shape.channels, host.stream->shape.bits_per_sample,
                      host.stream->shape.big_endian, host.stream->shape.frame_bytes, host.stream->max_pcm,
                      static_cast<void *>(host.pcm));
    }
}

decode_out_frame fresh_record(uint8_t *pcm) {
    decode_out_frame out;
    std::memset(&out, 0xEE, sizeof out);
    out.pcm_buffer = pcm;
    out.desc_word_1 = 0x11111111u;
    out.desc_word_2 = 0x22222222u;
    out.desc_word_3 = 0x33333333u;
    return out;
}

// A call with one argument null (kinds 1 to 5) or a packet length below the
// minimum (6: 0 to 7 bytes, 7: negative): refused, the records untouched
// (the output record is still cleared for a short packet).
void decode_refused(Host &host, unsigned kind, uint8_t param) {
    Process &p = process();
    uint8_t *const payload = host.base + host.consumed;
    const int32_t len = static_cast<int32_t>(host.fed - host.consumed);
    decode_in_packet packet{0x600DF00Du, payload, len};
    if (kind == 5) packet.payload = nullptr;
    if (kind == 6) packet.payload_len = param & 7;
    if (kind == 7) packet.payload_len = -1 - static_cast<int32_t>(param & 0x7F) * 0x1000000;
    const decode_in_packet packet_before = packet;
    decode_out_frame out = fresh_record(kind == 4 ? nullptr : host.pcm);
    const decode_out_frame out_before = out;
    const zq_dec_status status = entry().decode_frame(kind == 1 ? nullptr : host.handle, kind == 2 ? nullptr : &packet,
                                                      kind == 3 ? nullptr : &out);
    const bool short_packet = kind >= 6;
    ZQ_FUZZ_CHECK(status == (short_packet ? DEC_ERR_NOT_ENOUGH_DATA : DEC_ERR_INVALID_PARAM),
                  "refused decode (kind %u) returned %" PRId64, kind, status);
    ZQ_FUZZ_CHECK(std::memcmp(&packet, &packet_before, sizeof packet) == 0, "refused decode (kind %u) wrote the packet",
                  kind);
    if (short_packet) {
        check_cleared_record(out, out_before, "short packet");
    } else {
        ZQ_FUZZ_CHECK(std::memcmp(&out, &out_before, sizeof out) == 0, "refused decode (kind %u) wrote the record",
                      kind);
    }
    ZQ_FUZZ_CHECK(same_bytes(payload, host.stream->data() + host.consumed, static_cast<size_t>(len)),
                  "refused decode changed the input");
    p.out.want(short_packet ? "" : kNullLine);
}

// One decode call on what the host has fed and not yet seen consumed.
zq_dec_status decode_once(Host &host) {
    Process &p = process();
    const Stream &s = *host.stream;
    uint8_t *const payload = host.base + host.consumed;
    const int32_t len = static_cast<int32_t>(host.fed - host.consumed);
    const uint8_t *const original = s.data() + host.consumed;
    const bool odd_pcm = (reinterpret_cast<uintptr_t>(host.pcm) & 1) != 0;

    // What the call must do, decided before it runs.
    zq_dec_status want;
    int32_t want_moved = 0;
    size_t written = 0;
    int32_t found = -1;
    if (len < 8) {
        want = DEC_ERR_NOT_ENOUGH_DATA;
    } else if (!s.framed) {
        const int32_t fb = static_cast<int32_t>(s.shape.frame_bytes);
        if (len < fb) {
            want = DEC_ERR_NOT_ENOUGH_DATA;
        } else if (odd_pcm) {
            want = DEC_ERR_DECODE_FAILED;
        } else {
            want = 0;
            want_moved = fb;
            written = zq_model::output_bytes(s.shape);
        }
    } else {
        const zq_model::FramedScan scan = zq_model::framed_scan(original, static_cast<size_t>(len));
        want = scan.found ? 0 : DEC_ERR_NOT_ENOUGH_DATA;
        want_moved = static_cast<int32_t>(scan.consumed);
        if (scan.found) {
            found = static_cast<int32_t>(scan.frame_at);
            written = 1920;
        }
    }
    ZQ_FUZZ_CHECK(written <= s.max_pcm, "a frame's output of %zu bytes exceeds the reported maximum %u", written,
                  s.max_pcm);

    decode_in_packet packet{0x600DF00Du, payload, len};
    decode_out_frame out = fresh_record(host.pcm);
    const decode_out_frame out_before = out;
    p.pcm.forbid(written, s.max_pcm - written);
    const zq_dec_status status = entry().decode_frame(host.handle, &packet, &out);
    p.pcm.allow(written, s.max_pcm - written);

    ZQ_FUZZ_CHECK(status == want, "decode of %d bytes (%s, frame %u, pcm at %p) returned %" PRId64 ", expected %" PRId64,
                  len, s.framed ? "framed" : "raw", s.shape.frame_bytes, static_cast<void *>(host.pcm), status, want);
    ZQ_FUZZ_CHECK(packet.host_word == 0x600DF00Du, "the packet's host word changed");
    const ptrdiff_t moved = packet.payload - payload;
    ZQ_FUZZ_CHECK(moved == want_moved && packet.payload_len == len - want_moved,
                  "packet moved by %td with %d bytes left, had %d, expected a move of %d", moved, packet.payload_len,
                  len, want_moved);

    if (status == 0 && !s.framed) {
        const uint32_t fb = s.shape.frame_bytes;
        zq_model::decode_frame_into(s.shape, original, p.model);
        const zq_model::DecodedFrame &model = p.model;
        ZQ_FUZZ_CHECK(same_bytes(payload, model.input_after.data(), fb), "consumed frame not left as the byte order asks");
        ZQ_FUZZ_CHECK(same_bytes(payload + fb, original + fb, len - fb), "bytes after the frame changed");
        ZQ_FUZZ_CHECK(model.output.size() == written, "model wrote %zu bytes, %zu expected", model.output.size(),
                      written);
        check_pcm(host, model.output.data(), written, "raw frame");
        const uint32_t channels = s.shape.channels == 1 ? 2 : s.shape.channels;
        check_filled_record(out, out_before, static_cast<uint32_t>(model.samples_per_channel), channels, s.rate);
    } else if (status == 0) {
        ZQ_FUZZ_CHECK(same_bytes(payload, original, len), "framed decode changed the input bytes");
        const uint8_t *frame = original + found;
        check_pcm(host, zq_model::framed_pcm(frame).data(), written, "framed frame");
        check_filled_record(out, out_before, 480, 2, zq_model::framed_rate(frame));
    } else {
        ZQ_FUZZ_CHECK(same_bytes(payload, original, len), "refused decode changed the input");
        check_cleared_record(out, out_before, "no frame decoded");
    }
    if (!kPoisonChecks) {
        ZQ_FUZZ_CHECK(same_bytes(host.pcm + written, p.pcm.pattern() + written, s.max_pcm - written),
                      "decode wrote past its frame's output");
    }
    p.pcm.restore(0, written);
    host.consumed += static_cast<size_t>(moved);
    return status;
}

// Builds the stream: `frames` whole frames plus a tail, or framed-stream
// frames with optional junk between them and a closing header.
void build_stream(Stream &s, unsigned frames, uint8_t tail_kind, uint32_t raw, const uint8_t *pool, size_t n_pool) {
    if (!s.framed) {
        const size_t fb = s.shape.frame_bytes;
        size_t tail = 0;
        switch (tail_kind & 7) {
            case 1: tail = 1 + raw % 7; break;
            case 2: tail = fb - 1; break;
            case 3: tail = raw % fb; break;
            default: break;
        }
        uint8_t *const bytes = s.grow(frames * fb + tail);
        // Usually every frame repeats the first (what matters across frames
        // is the packet handling); one stream in four has its own bytes in
        // every frame.
        if (((raw >> 28) & 3) == 3) {
            fill_from(pool, n_pool, bytes, s.size);
        } else {
            fill_from(pool, n_pool, bytes, fb);
            for (unsigned f = 1; f < frames; ++f) std::memcpy(bytes + f * fb, bytes, fb);
            fill_from(pool, n_pool, bytes + frames * fb, tail);
        }
        return;
    }
    static std::vector<uint8_t> noise;
    noise.resize(frames * (kFramedFrame + 16) + 4);
    fill_from(pool, n_pool, noise.data(), noise.size());
    size_t at = 0;
    for (unsigned f = 0; f < frames; ++f) {
        const unsigned junk = (tail_kind & 1) ? (raw >> (f % 8 * 4)) & 15 : 0;
        std::memcpy(s.grow(junk), noise.data() + at, junk);
        at += junk;
        uint8_t *const frame = s.grow(kFramedFrame);
        std::memcpy(frame, noise.data() + at, kFramedFrame);
        at += kFramedFrame;
        // Usually a real frame; sometimes a broken sync the scanner must pass over.
        if (!((tail_kind & 2) && ((raw >> f) & 1))) {
            frame[0] = 0xA0;
            frame[1] = 0x06;
        }
    }
    if (!(tail_kind & 4)) {  // the next frame's header, which lets the last frame count
        const uint8_t header[4] = {0xA0, 0x06, static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)};
        std::memcpy(s.grow(4), header, 4);
    }
}

int run(const uint8_t *data, size_t size) {
    Process &p = process();
    p.out.take();
    Reader in(data, size);
    const uint8_t control = in.u8();
    const uint8_t format_sel = in.u8();
    const uint8_t rate_sel = in.u8();
    const uint8_t frame_sel = in.u8();
    const uint8_t offsets = in.u8();
    const uint8_t schedule = in.u8();
    const uint8_t null_call = in.u8();

    const unsigned commands = (control >> 2) & 3;
    for (unsigned i = 0; i < commands; ++i) {
        uint8_t op[2] = {in.u8(), in.u8()};
        run_command(op, in.u32());
    }

    wav_format fmt;
    std::memset(&fmt, 0, sizeof fmt);
    fmt.nChannels = kChannels[format_sel & 3];
    fmt.wBitsPerSample = kBits[(format_sel >> 2) & 3];
    fmt.nSamplesPerSec = kRates[rate_sel % 16];
    if (rate_sel >= 0xF0) fmt.nSamplesPerSec = 8000 + in.u32() % 184001;
    const uint32_t raw = in.u32();
    const unsigned kind = control & 3;
    if (kind == 3) {
        run_refused_setup(schedule, raw, fmt);
        return 0;
    }

    static Stream s;  // one per process (see Stream)
    s.size = 0;
    s.framed = kind == 2;
    const bool big_endian = !s.framed && (format_sel & 0x10) != 0;
    if (s.framed) {
        fmt.cbSize = 4;
        fmt.cbExtWord[0] = 2;
        // Neither width nor rate is looked at in this mode.
        if (format_sel & 0x20) fmt.wBitsPerSample = static_cast<uint16_t>(raw);
        if (format_sel & 0x40) fmt.nSamplesPerSec = raw >> 8;
    } else if (big_endian) {
        fmt.cbSize = 4;
        fmt.cbExtWord[0] = 1;
    } else if (format_sel & 0x20) {
        // Little-endian with extension words that must be ignored.
        fmt.cbSize = static_cast<uint16_t>(raw >> 16) == 4 ? 5 : static_cast<uint16_t>(raw >> 16);
        fmt.cbExtWord[0] = static_cast<uint16_t>(raw);
    }
    decode_open_param param;
    std::memset(&param, 0, sizeof param);
    param.pCodecPrivateData = &fmt;
    param.u32CodecPrivateDataSize = sizeof fmt;
    Host host;
    ZQ_FUZZ_CHECK(entry().init_decoder(&host.handle, &param) == 0 && host.handle != nullptr,
                  "set-up of a supported stream failed");
    p.out.want("");

    const uint32_t samples = s.framed ? 3840u : (20u * (fmt.nSamplesPerSec / 1000u)) & ~7u;
    s.shape = {samples * (fmt.wBitsPerSample / 8u) * fmt.nChannels, fmt.nChannels, fmt.wBitsPerSample,
               big_endian ? 1u : 0u, 1};
    s.rate = fmt.nSamplesPerSec;
    ZQ_FUZZ_CHECK(entry().get_max_pcm_out_size(host.handle, &s.max_pcm) == 0, "size query failed");
    ZQ_FUZZ_CHECK(s.max_pcm == samples * 40, "max PCM size %u, expected %u", s.max_pcm, samples * 40);
    uint32_t bits_size = 0xABCDu;
    ZQ_FUZZ_CHECK(entry().get_max_bits_out_size(host.handle, &bits_size) == 0 && bits_size == 0,
                  "bit-stream size query gave %u", bits_size);
    p.out.want("");
    if (offsets & 0x80) {
        ZQ_FUZZ_CHECK(entry().get_max_pcm_out_size(host.handle, nullptr) == DEC_ERR_INVALID_PARAM, "size(null)");
        p.out.want(kNullLine);
        ZQ_FUZZ_CHECK(entry().get_max_bits_out_size(host.handle, nullptr) == DEC_ERR_INVALID_PARAM, "bits(null)");
        p.out.want(kNullLine);
    }

    // Whole frames first: mostly one or two (three or four one time in
    // four), up to 16 for frames of at most 8 KiB.
    unsigned frames = (frame_sel & 3) < 2 ? 1 : (frame_sel & 3) == 2 ? 2 : 3 + (raw & 1);
    if ((frame_sel & 4) && (s.framed || s.shape.frame_bytes <= 8192)) frames = 1 + (frame_sel & 3) * 4 + (raw & 3);
    build_stream(s, frames, static_cast<uint8_t>(frame_sel >> 3), raw, in.rest(), in.left());

    const size_t packet_offset = offsets & 7;
    const size_t pcm_offset = ((offsets >> 3) & 7) * 2 + ((offsets >> 6) & 1);
    host.stream = &s;
    host.base = p.packet.place(packet_offset, s.size);
    std::memcpy(host.base, s.data(), s.size);
    p.packet.forbid(0, s.size);
    host.pcm = p.pcm.place(pcm_offset, s.max_pcm);

    // Packet sizes the host appends: all at once, a frame, a fixed chunk
    // (at least a sixteenth of a frame, to bound the calls) or half frames.
    const size_t frame_size = s.framed ? static_cast<size_t>(kFramedFrame) : s.shape.frame_bytes;
    size_t chunk;
    switch (frame_sel >> 6) {
        case 0: chunk = s.size; break;
        case 1: chunk = frame_size; break;
        case 2: chunk = frame_size / 16 + 1 + (raw >> 4) % (2 * frame_size); break;
        default: chunk = frame_size / 2 + 1; break;
    }
    const unsigned null_kind = null_call >> 5;  // 0: none
    const unsigned null_at = null_call & 7;
    unsigned calls = 0;
    for (;;) {
        if (null_kind != 0 && calls == null_at) decode_refused(host, null_kind, schedule);
        ++calls;
        const zq_dec_status status = decode_once(host);
        if (status == 0) {
            ++host.frames;
            continue;
        }
        if (status == DEC_ERR_DECODE_FAILED) {
            // A host that handed an odd buffer retries with an even one.
            host.pcm = p.pcm.place(pcm_offset & ~static_cast<size_t>(1), s.max_pcm);
            continue;
        }
        if (host.fed == s.size) break;
        const size_t add = chunk < s.size - host.fed ? chunk : s.size - host.fed;
        p.packet.allow(host.fed, add);
        host.fed += add;
    }
    if (!s.framed) {
        const size_t fb = s.shape.frame_bytes;
        ZQ_FUZZ_CHECK(host.frames == s.size / fb && host.fed - host.consumed == s.size % fb,
                      "%zu frames decoded and %zu bytes left from %zu bytes of %zu-byte frames", host.frames,
                      host.fed - host.consumed, s.size, fb);
    }
    ZQ_FUZZ_CHECK(p.pcm.outside_intact(), "decode wrote outside the PCM buffer");

    ZQ_FUZZ_CHECK(entry().de_init(host.handle) == 0, "tear-down failed");
    p.out.check("the decode calls and tear-down");
    return 0;
}

}  // namespace
}  // namespace zq_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return zq_fuzz::run(data, size); }
