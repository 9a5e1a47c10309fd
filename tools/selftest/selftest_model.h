// The self-test's own picture of the plug-in: the streams it feeds and what
// decoding them must give, written from the stream formats alone so that it
// shares nothing with the decoder. C headers only: the self-test ships to
// targets without a C++ library.
#ifndef ZQ_SELFTEST_MODEL_H
#define ZQ_SELFTEST_MODEL_H

#include <stddef.h>
#include <stdint.h>

namespace zq_selftest {

constexpr size_t kFramedFrameBytes = 1924;  // header and 960 samples
constexpr size_t kFramedNeeded = 1928;      // a frame and the next frame's header
constexpr uint32_t kFramedMaxOut = 153600;
constexpr uint32_t kBytesPerSampleFrameOut = 40;  // ten 32-bit elements

struct StreamConfig {
    uint32_t channels;  // 1, 2, 6 or 8 (raw PCM)
    uint32_t rate;
    uint32_t bits;  // 8, 16 or 24
    bool big_endian;
    bool framed;  // the framed stereo stream; the fields above are not used
    uint32_t seed;
};

// A byte buffer that frees itself.
struct Bytes {
    uint8_t *data = nullptr;
    size_t size = 0;
    Bytes() = default;
    ~Bytes();
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    bool allocate(size_t n);  // contents undefined; false when out of memory
};

// Samples per channel of one raw frame: 20 per whole kHz, cut to a multiple of 8.
uint32_t raw_samples_per_frame(uint32_t rate);
uint32_t raw_frame_bytes(const StreamConfig &c);

// Raw PCM: kRawFrames whole frames (random samples, then all largest, then all
// smallest values, so that every downmix saturates) and a partial frame that
// must stay undecoded.
constexpr size_t kRawFrames = 3;
bool make_raw_stream(const StreamConfig &c, Bytes &stream);
size_t raw_stream_tail(const StreamConfig &c);

// Framed stream: runs of frames with noise before, between and after them
// (lone sync patterns included), sync bytes inside the samples and assorted
// rate codes. Which frames decode is left to framed_find, not assumed.
bool make_framed_stream(uint32_t seed, Bytes &stream);

// The first frame start k >= from that a byte-by-byte scan accepts (its sync
// bytes, and the next frame's 1924 bytes on, with 1928 bytes available);
// false when there is none.
bool framed_find(const uint8_t *stream, size_t size, size_t from, size_t *start);
uint32_t framed_rate(const uint8_t *frame);

// What the decoder writes to the PCM buffer for one frame, into `out`
// (room for the maximum output); returns the number of bytes.
size_t model_raw_frame(const StreamConfig &c, const uint8_t *frame, uint8_t *out);
size_t model_framed_frame(const uint8_t *frame, uint8_t *out);

// "2 ch, 44100 Hz, 16-bit LE" or "framed stream (seed 3)".
void describe(const StreamConfig &c, char *text, size_t size);

}  // namespace zq_selftest

#endif
