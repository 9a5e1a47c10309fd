// A deliberately plain scalar model of one frame decode: the in-place byte
// swap of big-endian input, the mono/stereo 16-bit conversion and the
// multichannel downmix-plus-blocks layout, written sample by sample from the
// documented tables so that the fuzz targets can compare the decoder's output
// byte for byte. Nothing here shares code with the library.
#ifndef ZQ_FUZZ_PCM_REFERENCE_MODEL_H
#define ZQ_FUZZ_PCM_REFERENCE_MODEL_H

#include <cstdint>
#include <cstring>
#include <vector>

namespace zq_fuzz {

struct FrameShape {
    uint32_t frame_bytes;
    uint32_t channels;         // 1, 2, 6 or 8
    uint32_t bits_per_sample;  // 8, 16 or 24
    uint32_t big_endian;       // only exactly 1 swaps
    uint32_t interleaved;
};

inline uint32_t sample_width(const FrameShape &s) { return s.bits_per_sample / 8; }

// Sample frames (multichannel) or samples per channel (mono/stereo) that one
// frame yields.
inline int32_t model_samples_per_channel(const FrameShape &s) {
    const uint32_t n = s.frame_bytes / sample_width(s);
    if (s.channels == 1) return static_cast<int32_t>(n);
    if (s.channels == 2) return static_cast<int32_t>(n / 2);
    return static_cast<int32_t>(n / s.channels);
}

// Bytes of output one frame occupies: 4N mono, 2N stereo, and for 6/8
// channels 10n elements (interleaved, or planar 8) or 8n (planar 6) of
// 1, 2 or 4 bytes.
inline size_t model_output_bytes(const FrameShape &s) {
    const size_t w = sample_width(s);
    const size_t n_samples = s.frame_bytes / w;
    if (s.channels == 1) return 4 * n_samples;
    if (s.channels == 2) return 2 * n_samples;
    const size_t n = n_samples / s.channels;
    const size_t element = w == 3 ? 4 : w;
    const size_t elements = (s.interleaved == 0 && s.channels == 6) ? 8 * n : 10 * n;
    return elements * element;
}

// The frame as the decoder must leave it: whole 16-bit samples byte-swapped,
// whole 24-bit samples with bytes 0 and 2 exchanged, when big_endian is 1.
inline std::vector<uint8_t> model_swapped(const FrameShape &s, const uint8_t *frame) {
    std::vector<uint8_t> b(frame, frame + s.frame_bytes);
    if (s.big_endian != 1) return b;
    const uint32_t w = sample_width(s);
    if (w == 1) return b;
    const uint32_t whole = s.frame_bytes / w;
    for (uint32_t i = 0; i < whole; ++i) {
        uint8_t *p = b.data() + i * w;
        const uint8_t t = p[0];
        p[0] = p[w - 1];
        p[w - 1] = t;
    }
    return b;
}

inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline void put16(std::vector<uint8_t> &out, size_t index, int64_t v) {
    const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out[2 * index] = static_cast<uint8_t>(u & 0xFF);
    out[2 * index + 1] = static_cast<uint8_t>(u >> 8);
}

inline void put_element(std::vector<uint8_t> &out, size_t element_bytes, size_t index, int64_t v) {
    if (element_bytes == 1) {
        out[index] = static_cast<uint8_t>(static_cast<int8_t>(v));
    } else if (element_bytes == 2) {
        put16(out, index, v);
    } else {
        const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(v));
        for (int k = 0; k < 4; ++k) out[4 * index + k] = static_cast<uint8_t>(u >> (8 * k));
    }
}

// Applies one frame decode to `out` (the output buffer's bytes before the
// call; bytes the decoder must not write stay as they are). `frame` holds the
// frame's bytes as the caller passed them, before any swap.
inline void model_decode(const FrameShape &s, const uint8_t *frame, std::vector<uint8_t> &out) {
    const std::vector<uint8_t> b = model_swapped(s, frame);
    const uint32_t w = sample_width(s);
    const uint32_t n_samples = s.frame_bytes / w;

    if (s.channels <= 2) {
        auto sample = [&](uint32_t i) -> int64_t {
            const uint8_t *p = b.data() + i * w;
            if (w == 1) return (static_cast<int64_t>(p[0]) - 128) * 256;
            if (w == 2) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
            return static_cast<int16_t>(static_cast<uint16_t>(p[1] | (p[2] << 8)));
        };
        if (s.channels == 1) {
            for (uint32_t i = 0; i < n_samples; ++i) {
                if (s.interleaved != 0) {
                    put16(out, 2 * i, sample(i));
                    put16(out, 2 * i + 1, sample(i));
                } else {
                    put16(out, i, sample(i));
                    put16(out, n_samples + i, sample(i));
                }
            }
        } else if (s.interleaved != 0) {
            for (uint32_t k = 0; k < n_samples; ++k) put16(out, k, sample(k));
        } else {
            const uint32_t h = n_samples / 2;
            for (uint32_t i = 0; i < h; ++i) {
                put16(out, i, sample(2 * i));
                put16(out, h + i, sample(2 * i + 1));
            }
        }
        return;
    }

    const uint32_t ch = s.channels;
    const uint32_t n = n_samples / ch;
    const size_t element = w == 3 ? 4 : w;
    auto input = [&](uint32_t frame_index, uint32_t k) -> int64_t {
        const uint32_t index = s.interleaved != 0 ? frame_index * ch + k : k * n + frame_index;
        const uint8_t *p = b.data() + static_cast<size_t>(index) * w;
        if (w == 1) return static_cast<int8_t>(p[0]);
        if (w == 2) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        // Packed 24-bit sample in the high 24 bits of its 32-bit element.
        const uint32_t u = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                           (static_cast<uint32_t>(p[2]) << 24);
        return static_cast<int32_t>(u);
    };
    const uint32_t width = s.interleaved != 0 ? 8 : ch;
    for (uint32_t i = 0; i < n; ++i) {
        int64_t block[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        if (s.interleaved != 0) {
            static const uint32_t order[8] = {0, 1, 3, 2, 4, 5, 6, 7};
            for (uint32_t j = 0; j < 8; ++j) block[j] = order[j] < ch ? input(i, order[j]) : 0;
        } else {
            for (uint32_t j = 0; j < ch; ++j) block[j] = input(i, j);
        }
        int64_t left, right;
        if (element == 4) {
            const int64_t lo = INT32_MIN, hi = INT32_MAX;
            left = clamp64(clamp64(clamp64(block[0] + block[4], lo, hi) + block[2], lo, hi) + block[6], lo, hi);
            right = clamp64(clamp64(clamp64(block[1] + block[5], lo, hi) + block[2], lo, hi) + block[7], lo, hi);
        } else {
            const int64_t lo = element == 2 ? INT16_MIN : INT8_MIN;
            const int64_t hi = element == 2 ? INT16_MAX : INT8_MAX;
            left = clamp64(block[0] + block[4] + block[2] + block[6], lo, hi);
            right = clamp64(block[1] + block[5] + block[2] + block[7], lo, hi);
        }
        put_element(out, element, 2 * i, left);
        put_element(out, element, 2 * i + 1, right);
        for (uint32_t j = 0; j < width; ++j) put_element(out, element, 2 * n + i * width + j, block[j]);
    }
}

}  // namespace zq_fuzz

#endif
