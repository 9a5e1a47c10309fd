// The conversions of the decoder written out one sample at a time, as the
// yardstick every kernel, the decode call, the post-processing functions and
// the fuzz targets are compared with. Values are int64 (6/8-channel samples
// pass through 32-bit scratch, wide enough for every element), indices are
// explicit formulas, and each rule is stated once: how one input sample reads,
// how a downmix sum is limited, where element k of a layout goes. Nothing here
// shares code with the library; only the public headers are included, for the
// record types. The frame conversion writes its output bytes directly into
// buffers the caller keeps, one plain loop per sample format with the width,
// byte order, layout and channel count fixed at compile time: the fuzz
// targets check every byte of frames up to 153 600 output bytes against it,
// thousands of times a second.
//
// Layers, each built on the one above:
//   numbers   clamp, the two downmix limits (one clamp; saturation per step)
//   bytes     little-endian reads and writes of 1-8 byte elements
//   samples   one input sample as a 16-bit output value or as an element
//   layouts   the multichannel block order and downmix, the pair-plus-blocks
//             layout, the 6/8-channel remap and stereo extraction, on values
//   frames    a raw frame as pcm_dec_decode_frame converts it, written in
//             place; a framed-stream frame and the scan that finds it
#ifndef ZQ_TESTS_PCM_REFERENCE_MODEL_H
#define ZQ_TESTS_PCM_REFERENCE_MODEL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "zq_channel_process.h"

namespace zq_model {

using Bytes = std::vector<uint8_t>;
using Values = std::vector<int64_t>;

// ---- Numbers ---------------------------------------------------------------

constexpr int64_t kMinS8 = -128, kMaxS8 = 127;
constexpr int64_t kMinS16 = -32768, kMaxS16 = 32767;
constexpr int64_t kMinS32 = -2147483648LL, kMaxS32 = 2147483647LL;

inline int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// 8- and 16-bit downmix: the exact sum, limited once at the end.
inline int64_t sum_clamped_once(std::initializer_list<int64_t> terms, int64_t lo, int64_t hi) {
    int64_t sum = 0;
    for (int64_t t : terms) sum += t;
    return clamp(sum, lo, hi);
}

// 32-bit downmix: left to right, every partial sum limited to the int32 range
// before the next term is added, so the order of the terms matters
// (MAX + MAX + MIN is -1, not MAX - 1).
inline int64_t sum_saturating_s32(std::initializer_list<int64_t> terms) {
    bool first = true;
    int64_t acc = 0;
    for (int64_t t : terms) {
        acc = first ? t : clamp(acc + t, kMinS32, kMaxS32);
        first = false;
    }
    return acc;
}

// ---- Bytes -----------------------------------------------------------------

// Element of `width` bytes (1 ... 8), little-endian, as a signed value.
inline int64_t read_le_signed(const uint8_t *p, size_t width) {
    uint64_t u = 0;
    for (size_t j = 0; j < width; ++j) u |= static_cast<uint64_t>(p[j]) << (8 * j);
    if (width < 8) {
        const uint64_t sign = uint64_t{1} << (8 * width - 1);
        return static_cast<int64_t>(u ^ sign) - static_cast<int64_t>(sign);
    }
    return static_cast<int64_t>(u);
}

// Stores the low `width` bytes of v at p, least significant first.
inline void write_le(uint8_t *p, int64_t v, size_t width) {
    const uint64_t u = static_cast<uint64_t>(v);
    for (size_t j = 0; j < width; ++j) p[j] = static_cast<uint8_t>(u >> (8 * j));
}

// Appends the low `width` bytes of v, least significant first.
inline void append_le(Bytes &out, int64_t v, size_t width) {
    out.resize(out.size() + width);
    write_le(&out[out.size() - width], v, width);
}

// ---- Samples ---------------------------------------------------------------

// Byte k of significance (0: least significant) of a `width`-byte sample
// stored in the given byte order.
inline uint8_t byte_of(const uint8_t *p, unsigned width, bool big_endian, unsigned k) {
    return big_endian ? p[width - 1 - k] : p[k];
}

// The sample as the two's-complement number of 8 * width bits it stands for.
inline int64_t signed_sample(const uint8_t *p, unsigned width, bool big_endian) {
    uint64_t u = 0;
    for (unsigned k = 0; k < width; ++k) u |= static_cast<uint64_t>(byte_of(p, width, big_endian, k)) << (8 * k);
    const uint64_t sign = uint64_t{1} << (8 * width - 1);
    return static_cast<int64_t>(u ^ sign) - static_cast<int64_t>(sign);
}

// Mono and stereo: one sample as its signed 16-bit output value. 8-bit input
// is unsigned with 128 as silence, scaled by 256; 16-bit is the value itself;
// 24-bit keeps its two most significant bytes (the low byte is dropped, not
// rounded).
inline int64_t sample_to_s16(const uint8_t *p, unsigned width, bool big_endian) {
    if (width == 1) return (static_cast<int64_t>(p[0]) - 128) * 256;
    if (width == 2) return signed_sample(p, 2, big_endian);
    const unsigned top = byte_of(p, 3, big_endian, 2), middle = byte_of(p, 3, big_endian, 1);
    const int64_t u = top * 256 + middle;
    return u >= 32768 ? u - 65536 : u;
}

// 6/8 channels: one sample as its output element. 8-bit bytes are signed
// values, 16-bit samples are kept, 24-bit samples fill the high 24 bits of a
// 32-bit element (low byte zero).
inline int64_t sample_to_element(const uint8_t *p, unsigned width, bool big_endian) {
    const int64_t v = signed_sample(p, width, big_endian);
    return width == 3 ? v * 256 : v;
}

// Bytes of one 6/8-channel output element for a `width`-byte input sample.
inline size_t multichannel_element_bytes(unsigned width) { return width == 3 ? 4 : width; }

// ---- Layouts ---------------------------------------------------------------

// One sample frame of up to eight channels, as output elements; channels past
// the channel count are 0.
using SampleFrame = std::array<int64_t, 8>;

// Input channel at each block position of the interleaved family: channels 2
// and 3 exchanged. The planar family keeps the input order.
constexpr unsigned kInterleavedBlockOrder[8] = {0, 1, 3, 2, 4, 5, 6, 7};

struct StereoPair {
    int64_t left, right;
};

// The downmix of one block b (b6 = b7 = 0 for six channels):
//   L = b0 + b4 + b2 + b6, R = b1 + b5 + b2 + b7,
// clamped once for 1- and 2-byte elements, saturated after every addition in
// that order for 4-byte elements.
inline StereoPair block_downmix(const SampleFrame &b, size_t element_bytes) {
    if (element_bytes == 4)
        return {sum_saturating_s32({b[0], b[4], b[2], b[6]}), sum_saturating_s32({b[1], b[5], b[2], b[7]})};
    const int64_t lo = element_bytes == 2 ? kMinS16 : kMinS8;
    const int64_t hi = element_bytes == 2 ? kMaxS16 : kMaxS8;
    return {sum_clamped_once({b[0], b[4], b[2], b[6]}, lo, hi), sum_clamped_once({b[1], b[5], b[2], b[7]}, lo, hi)};
}

// The 6/8-channel layout: 2n downmix elements (L, R per sample frame), then n
// blocks. The interleaved family writes 8-wide blocks c0 c1 c3 c2 c4 c5 c6 c7
// (zeros at 6 and 7 for six channels); the planar family writes ch-wide blocks
// in input order.
inline Values multichannel_layout(const std::vector<SampleFrame> &frames, unsigned ch, bool interleaved_family,
                                  size_t element_bytes) {
    const size_t n = frames.size();
    const size_t width = interleaved_family ? 8 : ch;
    Values mix, blocks;
    mix.reserve((2 + width) * n);
    blocks.reserve(width * n);
    for (size_t i = 0; i < n; ++i) {
        SampleFrame b{};
        for (unsigned p = 0; p < 8; ++p) {
            const unsigned k = interleaved_family ? kInterleavedBlockOrder[p] : p;
            b[p] = k < ch ? frames[i][k] : 0;
        }
        const StereoPair m = block_downmix(b, element_bytes);
        mix.push_back(m.left);
        mix.push_back(m.right);
        for (size_t p = 0; p < width; ++p) blocks.push_back(b[p]);
    }
    mix.insert(mix.end(), blocks.begin(), blocks.end());
    return mix;
}

// The exported post-processing functions.
enum class ChannelFunction { six, eight, stereo_extraction };

inline size_t downmix_entries(ChannelFunction fn) { return fn == ChannelFunction::six ? 4 : 6; }

inline bool map_inside(const int32_t *map, size_t entries, int32_t channels) {
    if (map == nullptr) return false;
    for (size_t j = 0; j < entries; ++j)
        if (map[j] < 0 || map[j] >= channels) return false;
    return true;
}

// Whether a call with this record writes anything. Nothing is written for
// samples <= 0 or a bit_width other than 16 and 24; beyond that the functions
// have no error result, and they refuse (write nothing for) what would reach
// outside the sample frame: a map the call reads that is null or names a
// channel outside the frame, a 6-channel split block width other than 6 or 8,
// stereo extraction from fewer than 2 channels.
inline bool channel_call_writes(ChannelFunction fn, const channel_process_param &p) {
    if (p.samples <= 0 || (p.bit_width != 16 && p.bit_width != 24)) return false;
    if (fn == ChannelFunction::stereo_extraction) return p.channels >= 2;
    const int32_t ch = fn == ChannelFunction::six ? 6 : 8;
    const bool split = p.output_mode == 1;
    if (fn == ChannelFunction::six && split && p.channels != 6 && p.channels != 8) return false;
    const bool reads_channel_map = split || p.append_channels == 1;
    if (reads_channel_map && !map_inside(p.channel_map, static_cast<size_t>(ch), ch)) return false;
    if (p.bit_width == 16 && !map_inside(p.downmix_map, downmix_entries(fn), ch)) return false;
    return true;
}

// The elements a post-processing call writes from the start of its output
// (empty when it writes nothing). `input` holds the input elements in order
// (16-bit values for bit_width 16, 32-bit values for 24), at least
// samples x (channel count) of them.
//   16-bit downmix: channel 2 on both sides plus the downmix_map terms, exact
//     sum clamped once: six channels L = f2 + f[d0] + f[d1], R = f2 + f[d2] +
//     f[d3]; eight channels three terms per side.
//   24-bit downmix: fixed channels, saturating per step in this order:
//     L = ((f0 + f4) + f2) (+ f6), R = ((f1 + f5) + f2) (+ f7).
//   Split layout (output_mode 1): all pairs, then block i at 2n + i x width:
//     r0 ... r(ch-1), rj = f[channel_map[j]], width 8 for the 8-channel
//     function and `channels` (6, or 8 with two zeros) for the 6-channel one.
//   Records (any other mode): L R, then r0 ... r(ch-1) when append_channels
//     is 1, record after record.
//   Stereo extraction: f0 f1 of every sample frame of `channels` channels.
inline Values channel_process(ChannelFunction fn, const channel_process_param &p, const Values &input) {
    Values out;
    if (!channel_call_writes(fn, p)) return out;
    const size_t n = static_cast<size_t>(p.samples);
    out.reserve(10 * n);  // the widest record: a pair and eight channels
    if (fn == ChannelFunction::stereo_extraction) {
        const size_t stride = static_cast<size_t>(p.channels);
        for (size_t i = 0; i < n; ++i) {
            out.push_back(input[i * stride]);
            out.push_back(input[i * stride + 1]);
        }
        return out;
    }
    const size_t ch = fn == ChannelFunction::six ? 6 : 8;
    const bool split = p.output_mode == 1;
    const size_t block = fn == ChannelFunction::six ? static_cast<size_t>(p.channels) : 8;
    Values pairs, blocks;
    if (split) {
        pairs.reserve(2 * n);
        blocks.reserve(block * n);
    }
    for (size_t i = 0; i < n; ++i) {
        const int64_t *f = &input[i * ch];
        int64_t left, right;
        if (p.bit_width == 16) {
            const int32_t *d = p.downmix_map;
            if (ch == 6) {
                left = sum_clamped_once({f[2], f[d[0]], f[d[1]]}, kMinS16, kMaxS16);
                right = sum_clamped_once({f[2], f[d[2]], f[d[3]]}, kMinS16, kMaxS16);
            } else {
                left = sum_clamped_once({f[2], f[d[0]], f[d[1]], f[d[2]]}, kMinS16, kMaxS16);
                right = sum_clamped_once({f[2], f[d[3]], f[d[4]], f[d[5]]}, kMinS16, kMaxS16);
            }
        } else if (ch == 6) {
            left = sum_saturating_s32({f[0], f[4], f[2]});
            right = sum_saturating_s32({f[1], f[5], f[2]});
        } else {
            left = sum_saturating_s32({f[0], f[4], f[2], f[6]});
            right = sum_saturating_s32({f[1], f[5], f[2], f[7]});
        }
        const bool remaps = split || p.append_channels == 1;
        SampleFrame remapped{};  // zeros past ch
        if (remaps)
            for (size_t j = 0; j < ch; ++j) remapped[j] = f[p.channel_map[j]];
        if (split) {
            pairs.push_back(left);
            pairs.push_back(right);
            blocks.insert(blocks.end(), remapped.begin(), remapped.begin() + block);
        } else {
            out.push_back(left);
            out.push_back(right);
            if (remaps) out.insert(out.end(), remapped.begin(), remapped.begin() + ch);
        }
    }
    if (split) {
        out.insert(out.end(), pairs.begin(), pairs.end());
        out.insert(out.end(), blocks.begin(), blocks.end());
    }
    return out;
}

// ---- Raw frames ------------------------------------------------------------

// The decoder handle's fields that shape one frame decode.
struct FrameShape {
    uint32_t frame_bytes;
    uint32_t channels;         // 1, 2, 6 or 8
    uint32_t bits_per_sample;  // 8, 16 or 24
    uint32_t big_endian;       // only exactly 1 means big-endian
    uint32_t interleaved;      // non-zero: interleaved
};

inline unsigned sample_width(const FrameShape &s) { return s.bits_per_sample / 8; }
inline bool is_big_endian(const FrameShape &s) { return s.big_endian == 1; }

// Whole samples in the frame; bytes of a partial last sample are not converted.
inline size_t whole_samples(const FrameShape &s) { return s.frame_bytes / sample_width(s); }

// Samples per channel (mono/stereo) or sample frames (6/8 channels) produced.
inline int32_t samples_per_channel(const FrameShape &s) {
    const size_t count = whole_samples(s);
    return static_cast<int32_t>(s.channels == 1 ? count : count / s.channels);
}

// Bytes of one output element: 16-bit values for mono and stereo.
inline size_t output_element_bytes(const FrameShape &s) {
    return s.channels <= 2 ? 2 : multichannel_element_bytes(sample_width(s));
}

// Output bytes one frame writes: 4N mono, 2N interleaved stereo, 4 (N / 2)
// planar stereo; for 6/8 channels 2n + 8n elements, or 2n + 6n for planar 6.
inline size_t output_bytes(const FrameShape &s) {
    const size_t count = whole_samples(s);
    if (s.channels == 1) return 4 * count;
    if (s.channels == 2) return s.interleaved != 0 ? 2 * count : 4 * (count / 2);
    const size_t n = count / s.channels;
    const size_t block = s.interleaved != 0 ? 8 : s.channels;
    return (2 + block) * n * output_element_bytes(s);
}

struct DecodedFrame {
    Bytes output;       // the output_bytes(shape) bytes the call writes
    Bytes input_after;  // the frame_bytes input bytes after the call
    int32_t samples_per_channel;
    std::vector<int32_t> elements;  // scratch: 6/8-channel input samples as elements
};

// Mono and stereo, N whole samples s0 ... s(N-1) as 16-bit output values at
// these element positions:
//   mono interleaved   s_i at 2i and 2i + 1
//   mono planar        s_i at i and N + i
//   stereo interleaved s_i at i (an unpaired last sample included)
//   stereo planar      s_2i at i, s_(2i+1) at h + i, for i < h = N / 2
template <unsigned W, bool BigEndian, bool Interleaved>
void write_mono_stereo(const FrameShape &s, const uint8_t *in, uint8_t *out) {
    const size_t count = whole_samples(s);
    auto put = [out](size_t element, int64_t v) { write_le(out + 2 * element, v, 2); };
    auto sample = [in](size_t i) { return sample_to_s16(in + i * W, W, BigEndian); };
    if (s.channels == 1) {
        for (size_t i = 0; i < count; ++i) {
            const int64_t v = sample(i);
            put(Interleaved ? 2 * i : i, v);
            put(Interleaved ? 2 * i + 1 : count + i, v);
        }
    } else if (Interleaved) {
        for (size_t i = 0; i < count; ++i) put(i, sample(i));
    } else {
        const size_t h = count / 2;
        for (size_t i = 0; i < h; ++i) {
            put(i, sample(2 * i));
            put(h + i, sample(2 * i + 1));
        }
    }
}

// 6/8 channels, n sample frames: sample k of frame i is input sample i x ch + k
// (interleaved) or k x n + i (planar); its block is laid out as
// multichannel_layout describes, the pair at elements 2i and 2i + 1, the block
// at 2n + i x width. `elements` is scratch space for the input samples as
// elements, converted in one pass before they are placed.
template <unsigned W, bool BigEndian, bool Interleaved, size_t ch>
void write_multichannel(const FrameShape &s, const uint8_t *in, uint8_t *out, std::vector<int32_t> &elements) {
    const size_t n = whole_samples(s) / ch;
    const size_t width = Interleaved ? 8 : ch;
    const size_t e = multichannel_element_bytes(W);
    elements.resize(n * ch);
    int32_t *const element = elements.data();
    for (size_t j = 0; j < n * ch; ++j) element[j] = static_cast<int32_t>(sample_to_element(in + j * W, W, BigEndian));
    for (size_t i = 0; i < n; ++i) {
        SampleFrame b{};
        for (unsigned p = 0; p < width; ++p) {
            const unsigned k = Interleaved ? kInterleavedBlockOrder[p] : p;
            if (k < ch) b[p] = element[Interleaved ? i * ch + k : k * n + i];
        }
        const StereoPair m = block_downmix(b, e);
        write_le(out + (2 * i) * e, m.left, e);
        write_le(out + (2 * i + 1) * e, m.right, e);
        for (size_t p = 0; p < width; ++p) write_le(out + (2 * n + i * width + p) * e, b[p], e);
    }
}

template <unsigned W, bool BigEndian, bool Interleaved>
void write_frame(const FrameShape &s, const uint8_t *in, uint8_t *out, std::vector<int32_t> &elements) {
    if (s.channels <= 2) {
        write_mono_stereo<W, BigEndian, Interleaved>(s, in, out);
    } else if (s.channels == 6) {
        write_multichannel<W, BigEndian, Interleaved, 6>(s, in, out, elements);
    } else {
        write_multichannel<W, BigEndian, Interleaved, 8>(s, in, out, elements);
    }
}

template <unsigned W, bool BigEndian>
void write_frame(const FrameShape &s, const uint8_t *in, uint8_t *out, std::vector<int32_t> &elements) {
    if (s.interleaved != 0) {
        write_frame<W, BigEndian, true>(s, in, out, elements);
    } else {
        write_frame<W, BigEndian, false>(s, in, out, elements);
    }
}

// The output bytes of one frame (16-bit values for mono/stereo, elements for
// 6/8 channels), read from the caller's bytes in the stream's byte order.
inline void frame_output(const FrameShape &s, const uint8_t *in, uint8_t *out, std::vector<int32_t> &elements) {
    const bool be = is_big_endian(s);
    switch (sample_width(s)) {
        case 1: write_frame<1, false>(s, in, out, elements); break;
        case 2: be ? write_frame<2, true>(s, in, out, elements) : write_frame<2, false>(s, in, out, elements); break;
        default: be ? write_frame<3, true>(s, in, out, elements) : write_frame<3, false>(s, in, out, elements); break;
    }
}

// The first frame_bytes input bytes as the decoder leaves them: with
// big_endian 1, every whole 16-bit sample has its two bytes exchanged and
// every whole 24-bit sample its first and third; a partial last sample and
// 8-bit input stay as they are.
template <unsigned W>
void swap_first_and_last(uint8_t *b, size_t samples) {
    for (size_t i = 0; i < samples; ++i) {
        const uint8_t first = b[i * W];
        b[i * W] = b[i * W + W - 1];
        b[i * W + W - 1] = first;
    }
}

inline void swap_in_place(const FrameShape &s, uint8_t *b) {
    if (!is_big_endian(s)) return;
    if (sample_width(s) == 2) swap_first_and_last<2>(b, whole_samples(s));
    if (sample_width(s) == 3) swap_first_and_last<3>(b, whole_samples(s));
}

// pcm_dec_decode_frame on one accepted frame, into `d`, whose buffers keep
// their capacity from call to call. `frame` holds the frame as the caller
// passes it, before any swap.
inline void decode_frame_into(const FrameShape &s, const uint8_t *frame, DecodedFrame &d) {
    d.output.resize(output_bytes(s));
    frame_output(s, frame, d.output.data(), d.elements);
    d.input_after.assign(frame, frame + s.frame_bytes);
    swap_in_place(s, d.input_after.data());
    d.samples_per_channel = samples_per_channel(s);
}

inline DecodedFrame decode_frame(const FrameShape &s, const uint8_t *frame) {
    DecodedFrame d;
    decode_frame_into(s, frame, d);
    return d;
}

// ---- Framed stereo stream --------------------------------------------------

constexpr size_t kFramedFrameBytes = 1924;  // 4-byte header, 960 samples
constexpr size_t kFramedWindow = 1928;      // a frame and the next frame's header
constexpr size_t kFramedSamples = 960;
constexpr uint8_t kFramedSync0 = 0xA0, kFramedSync1 = 0x06;

// The rate code sits in bits 3-5 of header byte 3: 0x08 is 44100 Hz, any
// other code 48000 Hz.
inline uint32_t framed_rate(const uint8_t *frame) { return (frame[3] & 0x38) == 0x08 ? 44100u : 48000u; }

// The frame's 960 samples, most significant byte first in the stream, as
// little-endian 16-bit output.
inline Bytes framed_pcm(const uint8_t *frame) {
    Bytes out;
    for (size_t i = 0; i < kFramedSamples; ++i)
        append_le(out, signed_sample(frame + 4 + 2 * i, 2, /*big_endian=*/true), 2);
    return out;
}

// What one decode call does with the n bytes at p: a frame counts only where
// its sync bytes and the next frame's are both present, the first such start
// wins, and without one all but the last 1927 bytes are dropped.
struct FramedScan {
    bool found;
    size_t frame_at;  // when found
    size_t consumed;  // bytes the packet advances
};

inline FramedScan framed_scan(const uint8_t *p, size_t n) {
    if (n < kFramedWindow) return {false, 0, 0};
    for (size_t k = 0; n - k >= kFramedWindow; ++k) {
        if (p[k] == kFramedSync0 && p[k + 1] == kFramedSync1 && p[k + kFramedFrameBytes] == kFramedSync0 &&
            p[k + kFramedFrameBytes + 1] == kFramedSync1)
            return {true, k, k + kFramedFrameBytes};
    }
    return {false, 0, n - (kFramedWindow - 1)};
}

}  // namespace zq_model

#endif
