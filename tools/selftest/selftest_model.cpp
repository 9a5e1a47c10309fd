/*
 * Builds repeatable test streams and computes the PCM bytes that decoding each of their frames
 * must give. The two stream makers fill a Bytes buffer from a seeded generator, so the same
 * configuration and seed reproduce the same stream. In a framed stream the frames to expect are
 * found by searching the finished bytes, since noise can hide or imitate a header. The frame
 * models then put each sample's bytes into a fixed order, convert them to signed values, mix where
 * there are more than two channels, and store the results in host byte order. No state is kept
 * between calls.
 */
#include "selftest_model.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace zq_selftest {
namespace {

constexpr uint8_t kSync0 = 0xA0;
constexpr uint8_t kSync1 = 0x06;

// A xorshift generator. Its state must not be zero, because zero would stay zero for good. Both
// stream makers XOR a constant with the seed shifted left by 20, so the constant's nonzero low 20
// bits survive whatever the seed is.
struct Random {
    uint64_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 11);
    }
};

int64_t clamp(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// The W bytes of a sample, least significant first, whatever the stream's order.
void sample_bytes(const uint8_t *p, uint32_t width, bool big_endian, uint32_t b[3])
{
    for (uint32_t j = 0; j < width; ++j) {
        b[j] = big_endian ? p[width - 1 - j] : p[j];
    }
}

// Two's complement by arithmetic: with 16 bits, 0x7FFF stays 32767 and 0xFFFF becomes 65535 -
// 65536 = -1. The value must already fit in `bits` bits.
int64_t as_signed(uint32_t value, uint32_t bits)
{
    const int64_t half = int64_t{1} << (bits - 1);
    return value >= half ? int64_t{value} - 2 * half : int64_t{value};
}

// Mono/stereo: every width becomes a signed 16-bit value. 8-bit input is
// unsigned; 24-bit input keeps its upper two bytes.
int16_t s16_of(const uint32_t b[3], uint32_t width)
{
    if (width == 1) {
        // Moves the unsigned midpoint to zero and scales up: 0 gives -32768, 128 gives 0 and 255
        // gives 32512.
        return static_cast<int16_t>((int64_t{b[0]} - 128) * 256);
    }
    if (width == 2) {
        return static_cast<int16_t>(as_signed(b[0] + 256 * b[1], 16));
    }
    return static_cast<int16_t>(as_signed(b[1] + 256 * b[2], 16));
}

// 6/8 channels: the byte as a signed value, the 16-bit sample, or the 24-bit
// sample in the high 24 bits of a 32-bit element.
int64_t element_of(const uint32_t b[3], uint32_t width)
{
    if (width == 1) {
        return as_signed(b[0], 8);
    }
    if (width == 2) {
        return as_signed(b[0] + 256 * b[1], 16);
    }
    // The factor 256 makes 0x800000 exactly INT32_MIN and 0x7FFFFF the value 0x7FFFFF00.
    return as_signed(b[0] + 256 * b[1] + 65536 * b[2], 24) * 256;
}

// 8- and 16-bit sums are exact, then clamped once; 32-bit sums saturate at
// every addition, in order.
int64_t downmix(const int64_t *terms, size_t count, uint32_t width)
{
    if (width == 3) {
        // The order of terms matters here. 0x7FFFFF00 + 0x7FFFFF00 saturates to INT32_MAX, and
        // adding INT32_MIN then gives -1, while a single clamp at the end would give 2147483136.
        // The 64-bit accumulator holds each sum before it is clamped.
        int64_t acc = terms[0];
        for (size_t i = 1; i < count; ++i) {
            acc = clamp(acc + terms[i], INT32_MIN, INT32_MAX);
        }
        return acc;
    }
    int64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += terms[i];
    }
    return width == 2 ? clamp(sum, INT16_MIN, INT16_MAX) : clamp(sum, INT8_MIN, INT8_MAX);
}

// Element `index` of an output of `element`-byte (1, 2 or 4) values.
void put_element(uint8_t *out, size_t index, int64_t value, uint32_t element)
{
    // The callers pass values already in range for the element, so the casts lose nothing. memcpy
    // avoids any alignment demand on `out`.
    if (element == 1) {
        const int8_t v = static_cast<int8_t>(value);
        memcpy(out + index, &v, 1);
    } else if (element == 2) {
        const int16_t v = static_cast<int16_t>(value);
        memcpy(out + 2 * index, &v, 2);
    } else {
        const int32_t v = static_cast<int32_t>(value);
        memcpy(out + 4 * index, &v, 4);
    }
}

void append_noise(uint8_t *s, size_t *size, Random &random, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // A sync pattern takes two of the `count` bytes, so it is only placed while two are left.
        // Exactly `count` bytes are written, which the capacity sum in make_framed_stream relies
        // on.
        if (i + 1 < count && random.next() % 8 == 0) {
            s[(*size)++] = kSync0;  // a lone sync pattern
            s[(*size)++] = kSync1;
            ++i;
        } else {
            s[(*size)++] = static_cast<uint8_t>(random.next());
        }
    }
}

}  // namespace

Bytes::~Bytes()
{
    free(data);
}

// The old contents are gone even when this fails. Asking for at least one byte keeps a null result
// from meaning anything but a failed allocation.
bool Bytes::allocate(size_t n)
{
    free(data);
    data = static_cast<uint8_t *>(malloc(n == 0 ? 1 : n));
    size = data != nullptr ? n : 0;
    return data != nullptr;
}

uint32_t raw_samples_per_frame(uint32_t rate)
{
    // For example, 11025 Hz counts as 11 kHz: 20 * 11 = 220, cut to 216. 44100 Hz gives 880.
    return (20 * (rate / 1000)) & ~7u;
}

uint32_t raw_frame_bytes(const StreamConfig &c)
{
    return raw_samples_per_frame(c.rate) * (c.bits / 8) * c.channels;
}

size_t raw_stream_tail(const StreamConfig &c)
{
    // Must stay below one whole frame, or the tail would decode as a fourth one. The smallest
    // listed frame, 8 kHz mono at 8 bits, has 160 bytes and gets a tail of 83.
    return raw_frame_bytes(c) / 2 + 3;
}

bool make_raw_stream(const StreamConfig &c, Bytes &stream)
{
    const uint32_t width = c.bits / 8;
    const size_t frame_bytes = raw_frame_bytes(c);
    if (!stream.allocate(kRawFrames * frame_bytes + raw_stream_tail(c))) {
        return false;
    }
    Random random{0x9E3779B97F4A7C15ull ^ (uint64_t{c.seed} << 20)};
    size_t at = 0;
    for (size_t f = 0; f < kRawFrames; ++f) {
        for (size_t s = 0; s < frame_bytes / width; ++s) {
            uint32_t value = random.next();
            if (f == 1) {
                value = (1u << (c.bits - 1)) - 1;
            } else if (f == 2) {
                value = 1u << (c.bits - 1);
            }
            for (uint32_t j = 0; j < width; ++j) {
                // The shift picks which byte goes out next: for 24 bits, big-endian order uses 16,
                // 8, 0 and little-endian 0, 8, 16. The cast drops the random bits above the
                // sample's width.
                const uint32_t shift = 8 * (c.big_endian ? width - 1 - j : j);
                stream.data[at++] = static_cast<uint8_t>(value >> shift);
            }
        }
    }
    while (at < stream.size) {
        stream.data[at++] = static_cast<uint8_t>(random.next());
    }
    return true;
}

bool make_framed_stream(uint32_t seed, Bytes &stream)
{
    constexpr size_t kRuns = 4;
    constexpr size_t kMaxFramesPerRun = 3;
    constexpr size_t kMaxLeadingNoise = 3000;
    constexpr size_t kMaxGap = 204;
    // Upper bound for the writes below, which are not checked one by one. A gap takes at most 1 +
    // 3 + 199 = 203 bytes, and the final header with its noise takes 9 of the last 16.
    const size_t capacity = kMaxLeadingNoise + kRuns * (kMaxFramesPerRun * kFramedFrameBytes + kMaxGap) + 16;
    if (!stream.allocate(capacity)) {
        return false;
    }
    uint8_t *s = stream.data;
    size_t size = 0;
    Random random{0xD1B54A32D192ED03ull ^ (uint64_t{seed} << 20)};
    const uint8_t rate_codes[] = {0x08, 0x48, 0x00, 0x10, 0x38, 0x0F, 0xC8};
    append_noise(s, &size, random, 1 + random.next() % kMaxLeadingNoise);
    for (size_t run = 0; run < kRuns; ++run) {
        const size_t frames = 1 + random.next() % kMaxFramesPerRun;
        for (size_t f = 0; f < frames; ++f) {
            const size_t start = size;
            s[size++] = kSync0;
            s[size++] = kSync1;
            s[size++] = static_cast<uint8_t>(random.next());
            s[size++] = rate_codes[random.next() % sizeof rate_codes];
            for (size_t i = 0; i < kFramedFrameBytes - 4; ++i) {
                s[size++] = static_cast<uint8_t>(random.next());
            }
            // At most 1903 bytes after the frame's start, so both sync bytes stay inside the
            // samples and leave the header and the next frame alone.
            const size_t inside = start + 4 + random.next() % 1900;
            s[inside] = kSync0;
            s[inside + 1] = kSync1;
        }
        if (run + 1 < kRuns) {
            // Not a sync pattern first: that would make the run's last frame count.
            s[size++] = 0x00;
            append_noise(s, &size, random, 3 + random.next() % (kMaxGap - 4));
        }
    }
    // The next frame's header releases the last frame; a little noise follows.
    const uint8_t header[4] = {kSync0, kSync1, 0x00, 0x08};
    memcpy(s + size, header, sizeof header);
    size += sizeof header;
    append_noise(s, &size, random, 5);
    // Only the bytes written count as the stream; the allocation stays larger.
    stream.size = size;
    return true;
}

bool framed_find(const uint8_t *s, size_t size, size_t from, size_t *start)
{
    // Testing k < size first keeps the unsigned subtraction from wrapping when `from` lies past
    // the end. With exactly 1928 bytes only k = 0 is tried.
    for (size_t k = from; k < size && size - k >= kFramedNeeded; ++k) {
        if (s[k] == kSync0 && s[k + 1] == kSync1 && s[k + kFramedFrameBytes] == kSync0 &&
            s[k + kFramedFrameBytes + 1] == kSync1) {
            *start = k;
            return true;
        }
    }
    return false;
}

uint32_t framed_rate(const uint8_t *frame)
{
    // Only three bits of the code count: 0x48, 0x0F and 0xC8 all reduce to 0x08 and mean 44100,
    // while 0x00, 0x10 and 0x38 mean 48000.
    return (frame[3] & 0x38) == 0x08 ? 44100 : 48000;
}

size_t model_raw_frame(const StreamConfig &c, const uint8_t *frame, uint8_t *out)
{
    const uint32_t width = c.bits / 8;
    const size_t n = raw_samples_per_frame(c.rate);
    uint32_t b[3] = {0, 0, 0};
    if (c.channels <= 2) {
        size_t written = 0;
        for (size_t i = 0; i < n * c.channels; ++i) {
            sample_bytes(frame + i * width, width, c.big_endian, b);
            const int16_t v = s16_of(b, width);
            // Mono is written to both sides, so one and two channels both give 4 bytes per sample
            // frame.
            for (uint32_t copy = 0; copy < (c.channels == 1 ? 2u : 1u); ++copy) {
                memcpy(out + written, &v, 2);
                written += 2;
            }
        }
        return written;
    }
    // Downmix pairs for the n sample frames, then n blocks of eight:
    // c0 c1 c3 c2 c4 c5 c6 c7, zeros at 6 and 7 for six channels.
    const uint32_t element = width == 3 ? 4 : width;
    for (size_t i = 0; i < n; ++i) {
        int64_t ch[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (size_t k = 0; k < c.channels; ++k) {
            sample_bytes(frame + (i * c.channels + k) * width, width, c.big_endian, b);
            ch[k] = element_of(b, width);
        }
        // Six channels stop at three terms. ch[3] goes into both sides and ch[2] into neither; the
        // term order is the one in which 24-bit sums saturate.
        const size_t terms = c.channels == 8 ? 4 : 3;
        const int64_t left[4] = {ch[0], ch[4], ch[3], ch[6]};
        const int64_t right[4] = {ch[1], ch[5], ch[3], ch[7]};
        put_element(out, 2 * i, downmix(left, terms, width), element);
        put_element(out, 2 * i + 1, downmix(right, terms, width), element);
        const int64_t block[8] = {ch[0], ch[1], ch[3], ch[2], ch[4], ch[5], ch[6], ch[7]};
        for (size_t j = 0; j < 8; ++j) {
            put_element(out, 2 * n + 8 * i + j, block[j], element);
        }
    }
    return 10 * n * element;
}

size_t model_framed_frame(const uint8_t *frame, uint8_t *out)
{
    for (size_t i = 0; i < 960; ++i) {
        // Big-endian samples follow the 4-byte header; the last one ends at byte 5 + 2 * 959 =
        // 1923, the end of the frame.
        const uint32_t u = frame[4 + 2 * i] * 256u + frame[5 + 2 * i];
        const int16_t v = static_cast<int16_t>(as_signed(u, 16));
        memcpy(out + 2 * i, &v, 2);
    }
    return 1920;
}

void describe(const StreamConfig &c, char *text, size_t size)
{
    if (c.framed) {
        snprintf(text, size, "framed stream (seed %u)", static_cast<unsigned>(c.seed));
    } else {
        snprintf(text, size, "%u ch, %u Hz, %u-bit %s", static_cast<unsigned>(c.channels),
                 static_cast<unsigned>(c.rate), static_cast<unsigned>(c.bits), c.big_endian ? "BE" : "LE");
    }
}

}  // namespace zq_selftest
