// A host streaming arbitrary bytes through the decode operation of the entry
// record. The input picks a configuration (raw PCM with any supported channel
// count, width, byte order and rate, or the framed stereo stream), a schedule
// of packet sizes and the stream itself (repeated a few times, so that large
// frames and runs of framed-stream frames occur). The host appends the next
// packet whenever it hears DEC_ERR_NOT_ENOUGH_DATA, as a real host does.
//
// Every packet is a malloc'd block of exactly its length and the PCM buffer is
// malloc'd at exactly the size the maximum-output query reports, so a read
// past the packet or a write past the buffer is caught by ASan. Checked on
// every call: the status; the packet moves by exactly one frame on success
// (raw: frame_bytes; framed: k + 1924 for the first frame start k) and by
// nothing (raw) or n - 1927 (framed skip) otherwise; the PCM output equals the
// scalar model and nothing past it is written; the output record carries the
// host's words and the fields the configuration gives; at the end every whole
// raw frame fed in was decoded.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "pcm_reference_model.h"
#include "zq_audio_decode.h"

namespace {

const uint32_t kChannels[4] = {1, 2, 6, 8};
const uint16_t kBits[3] = {8, 16, 24};
const uint32_t kRates[10] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 96000, 192000};

constexpr int32_t kFramedFrame = 1924;
constexpr int32_t kFramedNeeded = 1928;

struct Host {
    const codec_entry &entry = zq_audio_decode_entry;
    void *handle = nullptr;
    bool framed = false;
    zq_fuzz::FrameShape shape{};
    uint32_t rate = 0;
    uint32_t max_pcm = 0;
    uint8_t *pcm = nullptr;
    std::vector<uint8_t> canary;  // what the PCM buffer holds before each call
    size_t dirty = 0;             // bytes the last call wrote
};

// Finds the first byte where the PCM buffer differs from `want` over [from, to).
void check_pcm(const Host &host, const uint8_t *want, size_t from, size_t to, const char *what) {
    if (zq_fuzz::same_bytes(host.pcm + from, want + from, to - from)) return;
    for (size_t i = from; i < to; ++i) {
        ZQ_FUZZ_CHECK(host.pcm[i] == want[i],
                      "%s: PCM byte %zu is 0x%02x, expected 0x%02x (channels %u bits %u big_endian %u frame %u, "
                      "buffer %u bytes)",
                      what, i, host.pcm[i], want[i], host.shape.channels, host.shape.bits_per_sample,
                      host.shape.big_endian, host.shape.frame_bytes, host.max_pcm);
    }
}

void check_cleared_record(const decode_out_frame &out, const decode_out_frame &before, const char *why) {
    ZQ_FUZZ_CHECK(out.pcm_buffer == before.pcm_buffer && out.desc_word_1 == before.desc_word_1 &&
                      out.desc_word_2 == before.desc_word_2 && out.desc_word_3 == before.desc_word_3,
                  "%s: host words of the output record changed", why);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&out.samples_per_channel);
    const size_t tail = sizeof out - offsetof(decode_out_frame, samples_per_channel);
    for (size_t i = 0; i < tail; ++i) {
        ZQ_FUZZ_CHECK(bytes[i] == 0, "%s: output record byte %zu is 0x%02x, not cleared", why,
                      i + offsetof(decode_out_frame, samples_per_channel), bytes[i]);
    }
}

void check_filled_record(const decode_out_frame &out, const decode_out_frame &before, uint32_t samples,
                         uint32_t channels, uint32_t rate) {
    ZQ_FUZZ_CHECK(out.pcm_buffer == before.pcm_buffer && out.desc_word_1 == before.desc_word_1 &&
                      out.desc_word_2 == before.desc_word_2 && out.desc_word_3 == before.desc_word_3,
                  "host words of the output record changed");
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

// One decode call on `pending`; returns the status and leaves in `pending`
// what the packet says remains.
zq_dec_status decode_once(Host &host, std::vector<uint8_t> &pending) {
    const int32_t len = static_cast<int32_t>(pending.size());
    uint8_t *const block = static_cast<uint8_t *>(std::malloc(pending.empty() ? 1 : pending.size()));
    if (!pending.empty()) std::memcpy(block, pending.data(), pending.size());

    decode_in_packet packet;
    packet.host_word = 0x600DF00Du;
    packet.payload = block;
    packet.payload_len = len;
    decode_out_frame out;
    std::memset(&out, 0xEE, sizeof out);
    out.pcm_buffer = host.pcm;
    out.desc_word_1 = 0x11111111u;
    out.desc_word_2 = 0x22222222u;
    out.desc_word_3 = 0x33333333u;
    const decode_out_frame out_before = out;
    if (host.dirty != 0) std::memcpy(host.pcm, host.canary.data(), host.dirty);
    host.dirty = 0;

    const zq_dec_status status = host.entry.decode_frame(host.handle, &packet, &out);

    ZQ_FUZZ_CHECK(packet.host_word == 0x600DF00Du, "the packet's host word changed");
    const ptrdiff_t moved = packet.payload - block;
    ZQ_FUZZ_CHECK(moved >= 0 && moved <= len && packet.payload_len == len - moved,
                  "packet moved by %td with %d bytes left, had %d", moved, packet.payload_len, len);

    size_t written = 0;  // bytes of the PCM buffer the call may write
    if (!host.framed) {
        const int32_t fb = static_cast<int32_t>(host.shape.frame_bytes);
        const zq_dec_status want = len >= fb && len >= 8 ? 0 : DEC_ERR_NOT_ENOUGH_DATA;
        ZQ_FUZZ_CHECK(status == want, "raw decode of %d bytes (frame %d) returned %lld, expected %lld", len, fb,
                      static_cast<long long>(status), static_cast<long long>(want));
        if (status == 0) {
            ZQ_FUZZ_CHECK(moved == fb, "raw decode consumed %td bytes, frame is %d", moved, fb);
            std::vector<uint8_t> want_input = zq_fuzz::model_swapped(host.shape, pending.data());
            ZQ_FUZZ_CHECK(zq_fuzz::same_bytes(block, want_input.data(), fb), "consumed frame not swapped as documented");
            ZQ_FUZZ_CHECK(zq_fuzz::same_bytes(block + fb, pending.data() + fb, len - fb),
                          "bytes after the frame changed");
            written = zq_fuzz::model_output_bytes(host.shape);
            ZQ_FUZZ_CHECK(written <= host.max_pcm, "frame output of %zu bytes exceeds the reported maximum %u",
                          written, host.max_pcm);
            std::vector<uint8_t> want_pcm(host.canary.begin(), host.canary.begin() + written);
            zq_fuzz::model_decode(host.shape, pending.data(), want_pcm);
            check_pcm(host, want_pcm.data(), 0, written, "raw frame");
            const uint32_t channels = host.shape.channels == 1 ? 2 : host.shape.channels;
            check_filled_record(out, out_before, static_cast<uint32_t>(zq_fuzz::model_samples_per_channel(host.shape)),
                                channels, host.rate);
        } else {
            ZQ_FUZZ_CHECK(moved == 0, "raw decode without a whole frame moved the packet by %td", moved);
            ZQ_FUZZ_CHECK(zq_fuzz::same_bytes(block, pending.data(), len), "refused decode changed the input");
            check_cleared_record(out, out_before, "raw, not enough data");
        }
    } else {
        ZQ_FUZZ_CHECK(zq_fuzz::same_bytes(block, pending.data(), len),
                      "framed decode changed the input bytes");
        const uint8_t *p = pending.data();
        int32_t found = -1;
        if (len >= kFramedNeeded) {
            for (int32_t k = 0; len - k >= kFramedNeeded; ++k) {
                if (p[k] == 0xA0 && p[k + 1] == 0x06 && p[k + kFramedFrame] == 0xA0 && p[k + kFramedFrame + 1] == 0x06) {
                    found = k;
                    break;
                }
            }
        }
        if (found >= 0) {
            ZQ_FUZZ_CHECK(status == 0, "framed decode with a frame at %d of %d bytes returned %lld", found, len,
                          static_cast<long long>(status));
            ZQ_FUZZ_CHECK(moved == found + kFramedFrame, "framed decode moved by %td, frame at %d", moved, found);
            written = 1920;
            std::vector<uint8_t> want_pcm(written);
            for (size_t i = 0; i < 960; ++i) {
                const uint16_t v = static_cast<uint16_t>((p[found + 4 + 2 * i] << 8) | p[found + 5 + 2 * i]);
                const int16_t sample = static_cast<int16_t>(v);
                std::memcpy(want_pcm.data() + 2 * i, &sample, 2);
            }
            check_pcm(host, want_pcm.data(), 0, written, "framed frame");
            const uint32_t rate = (p[found + 3] & 0x38) == 0x08 ? 44100 : 48000;
            check_filled_record(out, out_before, 480, 2, rate);
        } else {
            ZQ_FUZZ_CHECK(status == DEC_ERR_NOT_ENOUGH_DATA, "framed decode without a frame in %d bytes returned %lld",
                          len, static_cast<long long>(status));
            const ptrdiff_t skip = len >= kFramedNeeded ? len - (kFramedNeeded - 1) : 0;
            ZQ_FUZZ_CHECK(moved == skip, "framed decode without a frame moved by %td, expected %td (of %d)", moved, skip,
                          len);
            check_cleared_record(out, out_before, "framed, no frame");
        }
    }
    // Nothing past the frame's output (nothing at all without a frame) is written.
    check_pcm(host, host.canary.data(), written, host.max_pcm, "past the frame's output");
    host.dirty = written;

    pending.assign(pending.begin() + moved, pending.end());
    std::free(block);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zq_fuzz::silence_stdout();
    zq_fuzz::Reader in(data, size);
    Host host;
    const uint8_t mode = in.u8();
    const uint8_t format = in.u8();
    const uint8_t rate_sel = in.u8();
    const uint32_t rate_raw = in.u32();
    host.framed = (mode & 1) != 0;

    wav_format fmt;
    std::memset(&fmt, 0, sizeof fmt);
    fmt.nChannels = static_cast<uint16_t>(kChannels[format & 3]);
    fmt.wBitsPerSample = kBits[(format >> 2) % 3];
    fmt.nSamplesPerSec = (rate_sel & 0x80) ? 8000 + rate_raw % 184001 : kRates[rate_sel % 10];
    const bool big_endian = (format & 0x20) != 0;
    if (host.framed) {
        fmt.cbSize = 4;
        fmt.cbExtWord[0] = 2;
    } else if (big_endian) {
        fmt.cbSize = 4;
        fmt.cbExtWord[0] = 1;
    } else {
        // Little-endian, spelled either way: no extension, or words that must be ignored.
        fmt.cbSize = (format & 0x40) ? static_cast<uint16_t>(rate_raw >> 16) : 0;
        if (fmt.cbSize == 4) fmt.cbSize = 5;
        fmt.cbExtWord[0] = static_cast<uint16_t>(rate_raw);
    }
    decode_open_param param;
    std::memset(&param, 0, sizeof param);
    param.decode_mode = QW_DEC_MODE_RAWPCM;
    param.pCodecPrivateData = &fmt;
    param.u32CodecPrivateDataSize = sizeof fmt;
    ZQ_FUZZ_CHECK(host.entry.init_decoder(&host.handle, &param) == 0, "set-up of a supported stream failed");

    const uint32_t samples = (20u * (fmt.nSamplesPerSec / 1000u)) & ~7u;
    host.shape = {samples * (fmt.wBitsPerSample / 8u) * fmt.nChannels, fmt.nChannels, fmt.wBitsPerSample,
                  big_endian ? 1u : 0u, 1};
    host.rate = fmt.nSamplesPerSec;
    ZQ_FUZZ_CHECK(host.entry.get_max_pcm_out_size(host.handle, &host.max_pcm) == 0, "size query failed");
    const uint32_t want_max = host.framed ? 153600 : samples * 40;
    ZQ_FUZZ_CHECK(host.max_pcm == want_max, "max PCM size %u, expected %u", host.max_pcm, want_max);
    host.pcm = static_cast<uint8_t *>(std::malloc(host.max_pcm));
    host.canary.resize(host.max_pcm);
    for (size_t i = 0; i < host.canary.size(); ++i) host.canary[i] = static_cast<uint8_t>(0x3C ^ (i * 13));
    if (host.max_pcm != 0) std::memcpy(host.pcm, host.canary.data(), host.max_pcm);

    const unsigned repeat = in.u8() % 8 + 1;
    const unsigned schedule_len = in.u8() % 8;
    uint32_t schedule[8];
    // Packets from 1 byte up, but never below 1/16 of a frame, so that the
    // calls per frame (each copies the packet) stay bounded.
    const uint32_t frame_size = host.framed ? static_cast<uint32_t>(kFramedFrame) : host.shape.frame_bytes;
    for (unsigned i = 0; i < schedule_len; ++i) {
        const uint32_t v = 1 + in.u16() % 8192;
        schedule[i] = v < frame_size / 16 ? frame_size / 16 + v : v;
    }
    std::vector<uint8_t> stream;
    for (unsigned r = 0; r < repeat; ++r) stream.insert(stream.end(), in.rest(), in.rest() + in.left());

    std::vector<uint8_t> pending;
    size_t fed = 0;
    size_t frames = 0;
    unsigned next_chunk = 0;
    for (;;) {
        const zq_dec_status status = decode_once(host, pending);
        if (status == 0) {
            ++frames;
            continue;
        }
        if (fed == stream.size()) break;
        size_t chunk = schedule_len == 0 ? stream.size() : schedule[next_chunk++ % schedule_len];
        if (chunk > stream.size() - fed) chunk = stream.size() - fed;
        pending.insert(pending.end(), stream.begin() + fed, stream.begin() + fed + chunk);
        fed += chunk;
    }
    if (!host.framed) {
        const size_t fb = host.shape.frame_bytes;
        ZQ_FUZZ_CHECK(frames == fed / fb && pending.size() == fed % fb,
                      "%zu frames decoded and %zu bytes left from %zu bytes of %zu-byte frames", frames, pending.size(),
                      fed, fb);
    }

    ZQ_FUZZ_CHECK(host.entry.de_init(host.handle) == 0, "tear-down failed");
    std::free(host.pcm);
    return 0;
}
