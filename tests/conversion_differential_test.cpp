// pcm_dec_decode_frame through every stream configuration against the
// reference model: 1, 2, 6 and 8 channels x 8/16/24 bits x byte orders (1 is
// big-endian, 0 and 2 are not) x interleaved/planar, with random and extreme
// samples from fixed seeds, odd sample counts, partial trailing samples and
// sample frames, bytes beyond the frame, inputs at offsets 0-7 in buffers of
// exactly their size (a sanitizer build catches an over-read), and outputs at
// even offsets between guard bytes. Whole 20 ms frames at 192 kHz fill the
// largest output a frame can write (153600 bytes for 24-bit 6/8 channels).
// Every failing case is reported with what is needed to rerun it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "pcm_reference_model.h"
#include "zq_pcm_decoder.h"

namespace {

using zq_model::Bytes;

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kFrontGuard = 16;
constexpr size_t kBackGuard = 48;

struct Random {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

enum class Values { random, extremes };

// One decode call: the stream configuration, the frame's contents and where
// input and output sit.
struct Case {
    zq_model::FrameShape shape;
    size_t sample_frames;  // whole sample frames (mono/stereo: samples per channel)
    size_t partial;        // bytes of an incomplete sample frame after them
    size_t extra;          // input bytes after the frame, not consumed
    size_t in_offset;
    size_t out_offset;
    Values values;
    uint32_t seed;
};

std::string describe(const Case &c) {
    std::ostringstream s;
    s << c.shape.channels << " ch " << c.shape.bits_per_sample << "-bit big_endian " << c.shape.big_endian
      << (c.shape.interleaved != 0 ? " interleaved" : " planar") << ", frame_bytes " << c.shape.frame_bytes << " ("
      << c.sample_frames << " sample frames + " << c.partial << " bytes), " << c.extra << " bytes after it, "
      << (c.values == Values::random ? "random" : "extreme") << " samples from seed " << c.seed
      << ", input offset " << c.in_offset << ", output offset " << c.out_offset;
    return s.str();
}

std::string hex(const uint8_t *p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        s += (i ? " " : "") + std::string(buf);
    }
    return s;
}

// The input bytes of a case: the frame and what follows it.
Bytes make_input(const Case &c) {
    Random random{c.seed * 2654435761u + 1};
    const size_t total = c.shape.frame_bytes + c.extra;
    Bytes input;
    if (c.values == Values::random) {
        for (size_t i = 0; i < total; ++i) input.push_back(static_cast<uint8_t>(random.next() >> 24));
        return input;
    }
    // Each whole sample at a limit of its range or next to zero, written in
    // the stream's byte order; sums of these are where one clamp and a
    // saturation per step part ways.
    const unsigned w = zq_model::sample_width(c.shape);
    const int64_t max = (int64_t{1} << (8 * w - 1)) - 1;
    const int64_t choices[] = {max, -max - 1, 0, -1, 1, max - 1, -max};
    while (input.size() + w <= total) {
        const auto u = static_cast<uint64_t>(choices[random.next() % 7]);
        for (unsigned b = 0; b < w; ++b) {
            const unsigned significance = c.shape.big_endian == 1 ? w - 1 - b : b;
            input.push_back(static_cast<uint8_t>(u >> (8 * significance)));
        }
    }
    while (input.size() < total) input.push_back(static_cast<uint8_t>(random.next() >> 24));
    return input;
}

// Runs one case and reports every way it differs from the model.
void run_case(const Case &c) {
    const Bytes input = make_input(c);
    const zq_model::DecodedFrame want = zq_model::decode_frame(c.shape, input.data());
    Bytes want_input = want.input_after;
    want_input.insert(want_input.end(), input.begin() + c.shape.frame_bytes, input.end());

    // Exactly the input's size; one byte for an empty one, whose data pointer
    // must still not be null.
    Bytes in_buffer(c.in_offset + std::max<size_t>(input.size(), 1));
    std::copy(input.begin(), input.end(), in_buffer.begin() + static_cast<ptrdiff_t>(c.in_offset));
    // The output region starts at an even address: the front guard and the
    // offset are even, and vector storage is at least 2-byte aligned.
    const size_t out_at = kFrontGuard + c.out_offset;
    Bytes out_buffer(out_at + want.output.size() + kBackGuard, kGuard);

    const pcm_dec_config config{c.shape.frame_bytes, c.shape.channels, c.shape.bits_per_sample, 48000,
                                c.shape.big_endian,  c.shape.interleaved, 0};
    pcm_decoder *handle = nullptr;
    ASSERT_EQ(pcm_open_decoder(&handle, &config), 0) << describe(c);
    uint8_t *const data = in_buffer.data() + c.in_offset;
    uint8_t *cursor = data;
    const auto available = static_cast<int32_t>(input.size());
    int32_t remaining = available;
    const pcm_status status = pcm_dec_decode_frame(handle, &cursor, &remaining, out_buffer.data() + out_at);
    const int32_t per_channel = handle->samples_per_channel;
    pcm_close_decoder(handle);

    std::ostringstream bad;
    if (status != 0) bad << "\n  status " << status;
    if (cursor != data + c.shape.frame_bytes) bad << "\n  cursor moved by " << (cursor - data);
    if (remaining != available - static_cast<int32_t>(c.shape.frame_bytes)) bad << "\n  remaining " << remaining;
    if (per_channel != want.samples_per_channel)
        bad << "\n  samples_per_channel " << per_channel << ", want " << want.samples_per_channel;

    const size_t element = zq_model::output_element_bytes(c.shape);
    size_t wrong = 0;
    for (size_t e = 0; e * element < want.output.size(); ++e) {
        const uint8_t *got = &out_buffer[out_at + e * element];
        const uint8_t *exp = &want.output[e * element];
        if (std::equal(exp, exp + element, got)) continue;
        if (++wrong <= 8)
            bad << "\n  element " << e << ": " << zq_model::read_le_signed(got, element) << ", want "
                << zq_model::read_le_signed(exp, element);
    }
    if (wrong > 8) bad << "\n  ... " << wrong << " elements differ in all";
    size_t guards = 0;
    long first_guard = 0;
    for (size_t b = 0; b < out_buffer.size(); ++b) {
        const bool inside = b >= out_at && b < out_at + want.output.size();
        if (!inside && out_buffer[b] != kGuard && guards++ == 0)
            first_guard = static_cast<long>(b) - static_cast<long>(out_at);
    }
    if (guards != 0)
        bad << "\n  " << guards << " bytes written outside the output, the first at offset " << first_guard
            << " from its start";
    if (!std::equal(want_input.begin(), want_input.end(), in_buffer.begin() + static_cast<ptrdiff_t>(c.in_offset)))
        bad << "\n  input left as " << hex(data, std::min<size_t>(input.size(), 48)) << ", want "
            << hex(want_input.data(), std::min<size_t>(input.size(), 48));

    if (!bad.str().empty()) {
        ADD_FAILURE() << describe(c) << "\n  input " << hex(input.data(), std::min<size_t>(input.size(), 48))
                      << (input.size() > 48 ? " ..." : "") << bad.str();
    }
}

struct Config {
    uint32_t channels, bits, big_endian, interleaved;
};

std::vector<Config> every_config() {
    std::vector<Config> configs;
    for (uint32_t channels : {1u, 2u, 6u, 8u})
        for (uint32_t bits : {8u, 16u, 24u})
            for (uint32_t big_endian : {0u, 1u, 2u})
                for (uint32_t interleaved : {1u, 0u}) configs.push_back({channels, bits, big_endian, interleaved});
    return configs;
}

zq_model::FrameShape shape_of(const Config &k, size_t sample_frames, size_t partial) {
    const size_t sample_frame_bytes = static_cast<size_t>(k.channels) * (k.bits / 8);
    return {static_cast<uint32_t>(sample_frames * sample_frame_bytes + partial), k.channels, k.bits, k.big_endian,
            k.interleaved};
}

// Counts around the vector widths (8 to 64 samples per step) and their
// remainders, odd ones included; frames up to 65 sample frames.
TEST(ConversionDifferential, EveryConfigurationSizeAlignmentAndValueKind) {
    const size_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 15, 16, 17, 23, 31, 32, 33, 47, 63, 64, 65};
    uint32_t seed = 1;
    for (const Config &k : every_config()) {
        const size_t sample_bytes = k.bits / 8;
        const size_t sample_frame_bytes = k.channels * sample_bytes;
        // No partial bytes, part of one sample, and all but the last byte of a
        // sample frame (whole samples that a big-endian frame swaps but that
        // are not converted).
        const size_t partials[] = {0, sample_bytes > 1 ? 1u : 0u, sample_frame_bytes - 1};
        size_t index = 0;
        for (size_t count : counts) {
            for (size_t in_offset = 0; in_offset < 8; ++in_offset, ++index) {
                const size_t partial = partials[index % 3];
                Case c{shape_of(k, count, partial), count, partial, index % 3, in_offset, 2 * ((in_offset + index / 8) % 5),
                       index % 2 == 0 ? Values::random : Values::extremes, seed++};
                run_case(c);
            }
        }
    }
}

// Whole 20 ms frames at 192 kHz (3840 samples per channel), the largest a
// stream can have, at an even and an odd input address.
TEST(ConversionDifferential, WholeFramesAt192kHz) {
    uint32_t seed = 100000;
    for (const Config &k : every_config()) {
        if (k.big_endian == 2) continue;  // the same loops as big_endian 0
        for (size_t in_offset : {0u, 5u}) {
            Case c{shape_of(k, 3840, 0), 3840, 0, 0, in_offset, in_offset == 0 ? 0u : 2u,
                   in_offset == 0 ? Values::random : Values::extremes, seed++};
            run_case(c);
        }
    }
}

}  // namespace
