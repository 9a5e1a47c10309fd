// pcm_dec_decode_frame: refusals that change nothing, fixed vectors for each
// width, layout and channel count, a stream of frames, and one call into each
// multichannel converter. Every configuration against the reference model,
// at every address and size: conversion_differential_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zq_pcm_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills the output memory before a decode, so a byte written outside the expected output shows up
// as a mismatch, unless the byte written happens to be 0xA5 too.
constexpr uint8_t kOutGuard = 0xA5;
// The value differs from each count the tables expect, which run from 0 to 3. An empty frame must
// therefore really store 0, and a refusal must leave 4321 standing.
constexpr int32_t kStaleSamples = 4321;  // samples_per_channel left by an earlier frame

// Fills the struct directly instead of going through pcm_open_decoder, so a test can hold values
// such as 3 channels or 7 bits. The initializer is positional: a change in the field order of
// pcm_decoder has to be followed here.
pcm_decoder make_handle(uint32_t frame_bytes, uint32_t channels, uint32_t bits, uint32_t big_endian,
                        uint32_t interleaved) {
    return pcm_decoder{frame_bytes, channels, bits, 48000, big_endian, interleaved, 0, kStaleSamples};
}

std::string describe(const pcm_decoder &h) {
    std::ostringstream s;
    s << "frame_bytes " << h.frame_bytes << " channels " << h.channels << " bits " << h.bits_per_sample
      << " big_endian " << h.big_endian << " interleaved " << h.interleaved;
    return s.str();
}

// Compares raw bytes, so a field added to the struct later is covered without a change here.
// Padding bytes would be compared as well, so the check relies on the struct having none.
bool same_handle(const pcm_decoder &a, const pcm_decoder &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Writes each value low byte first. The cast to uint16_t wraps modulo 2^16, which gives the two's
// complement bytes: -7 becomes 0xFFF9 and is stored as F9 FF.
Bytes s16_bytes(const std::vector<int> &values) {
    Bytes b;
    for (int v : values) {
        const auto u = static_cast<uint16_t>(v);
        b.push_back(static_cast<uint8_t>(u & 0xFF));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
    return b;
}

Bytes s8_bytes(const std::vector<int> &values) {
    Bytes b;
    for (int v : values) b.push_back(static_cast<uint8_t>(v));
    return b;
}

// Takes 64-bit values and keeps the low 32 bits, low byte first. For example -105 * 256 = -26880
// is 0xFFFF9700 and is stored as 00 97 FF FF.
Bytes s32_bytes(const std::vector<int64_t> &values) {
    Bytes b;
    for (int64_t v : values) {
        const auto u = static_cast<uint32_t>(v);
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(u >> (8 * k)));
    }
    return b;
}

// Input and output memory with known alignment: the frame starts `in_offset`
// bytes and the output `out_offset` bytes past a 16-byte boundary; all other
// output bytes hold a guard pattern.
class DecodeRun {
public:
    // Aligning the start uses up at most 15 of the 32 spare bytes, so the requested offset and
    // size still fit behind it. The pointers set here point into the object's own vectors: the
    // vectors must not be resized, and a copied DecodeRun would still point into the memory of the
    // first one.
    DecodeRun(const Bytes &input, size_t in_offset, size_t out_capacity, size_t out_offset)
        : in_storage_(input.size() + in_offset + 32), out_storage_(out_capacity + out_offset + 32, kOutGuard) {
        in_ = align16(in_storage_.data()) + in_offset;
        std::copy(input.begin(), input.end(), in_);
        out_base_ = align16(out_storage_.data());
        out_offset_ = out_offset;
        out_capacity_ = out_capacity;
        std::fill(out_storage_.begin(), out_storage_.end(), kOutGuard);
    }

    uint8_t *input() { return in_; }
    uint8_t *output() { return out_base_ + out_offset_; }

    // Reads the input back after the call. The decoder swaps big-endian samples in place, so the
    // tests compare this memory as well as the output.
    Bytes input_bytes(size_t size) const { return Bytes(in_, in_ + size); }
    // The output region plus the guard before it and after it.
    Bytes output_with_guards() const { return Bytes(out_base_, out_base_ + out_offset_ + out_capacity_); }
    // Builds the picture that output_with_guards must match: guard bytes, the expected output,
    // then guard bytes up to the capacity. The expected bytes must not exceed the capacity, or the
    // copy would run past the buffer. An empty argument yields guard bytes only, meaning that
    // nothing may have been written.
    Bytes expected_with_guards(const Bytes &expected) const {
        Bytes b(out_offset_ + out_capacity_, kOutGuard);
        std::copy(expected.begin(), expected.end(), b.begin() + static_cast<ptrdiff_t>(out_offset_));
        return b;
    }

private:
    // Rounds up to the next multiple of 16. An address with remainder 5 moves by 11; one with
    // remainder 0 stays, because the outer modulo turns 16 into 0.
    static uint8_t *align16(uint8_t *p) {
        const auto a = reinterpret_cast<uintptr_t>(p);
        return p + ((16 - a % 16) % 16);
    }
    Bytes in_storage_, out_storage_;
    uint8_t *in_ = nullptr;
    uint8_t *out_base_ = nullptr;
    size_t out_offset_ = 0, out_capacity_ = 0;
};

// ---- Refusals ---------------------------------------------------------------

TEST(DecodeFrameRefusal, ChangesNothing) {
    // Bit flags, so that one row can pass several null pointers at once and show which test comes
    // first.
    enum Null : unsigned { none = 0, null_handle = 1, null_remaining = 2, null_cursor = 4, null_data = 8, null_output = 16 };
    struct Row {
        const char *what;
        pcm_decoder h;
        unsigned nulls;
        // The count claimed to the decoder, independent of the 16 bytes really present. INT32_MIN
        // with an empty frame catches an unsigned comparison, where 0x80000000 would look like
        // plenty of data. INT32_MAX with a frame of 2^31 bytes catches a signed one, where the
        // frame size would turn negative.
        int32_t remaining;
        size_t out_offset;
        pcm_status expected;
    };
    // Rows with two faults pin the order of the tests: null handle, then the other input pointers,
    // then the byte count, then the output address, then channels, then bits. A null data pointer
    // with a short count reports the pointer, a short count with an odd output reports the count,
    // and 3 channels with 32 bits report the channels. Reordering the tests in the decoder changes
    // these results.
    const Row rows[] = {
        {"null handle", make_handle(12, 2, 16, 1, 1), null_handle, 16, 0, PCM_ERR_NULL_HANDLE},
        {"null handle before every other test", make_handle(12, 2, 16, 1, 1),
         null_handle | null_remaining | null_cursor | null_data | null_output, -1, 1, PCM_ERR_NULL_HANDLE},
        {"null remaining", make_handle(12, 2, 16, 1, 1), null_remaining, 16, 0, PCM_ERR_NULL_POINTER},
        {"null cursor", make_handle(12, 2, 16, 1, 1), null_cursor, 16, 0, PCM_ERR_NULL_POINTER},
        {"null data pointer", make_handle(12, 2, 16, 1, 1), null_data, 16, 0, PCM_ERR_NULL_POINTER},
        {"null data pointer before short count", make_handle(12, 2, 16, 1, 1), null_data, 3, 1, PCM_ERR_NULL_POINTER},
        {"one byte short", make_handle(12, 2, 16, 1, 1), none, 11, 0, PCM_ERR_NOT_ENOUGH_DATA},
        {"negative count", make_handle(12, 1, 24, 1, 0), none, -1, 0, PCM_ERR_NOT_ENOUGH_DATA},
        {"most negative count, empty frame", make_handle(0, 2, 16, 1, 1), none, INT32_MIN, 0,
         PCM_ERR_NOT_ENOUGH_DATA},
        {"short count before odd output", make_handle(12, 2, 16, 1, 1), none, 4, 1, PCM_ERR_NOT_ENOUGH_DATA},
        {"short count before null output", make_handle(12, 2, 16, 1, 1), null_output, 4, 0, PCM_ERR_NOT_ENOUGH_DATA},
        {"odd output, 16-bit stereo", make_handle(12, 2, 16, 1, 1), none, 16, 1, PCM_ERR_INVALID_PARAM},
        {"odd output, 24-bit mono planar", make_handle(12, 1, 24, 1, 0), none, 16, 3, PCM_ERR_INVALID_PARAM},
        {"odd output, 8-bit mono", make_handle(12, 1, 8, 0, 1), none, 16, 5, PCM_ERR_INVALID_PARAM},
        {"odd output, 24-bit 6 channels", make_handle(12, 6, 24, 1, 1), none, 16, 1, PCM_ERR_INVALID_PARAM},
        {"odd output, 16-bit 8 channels planar", make_handle(16, 8, 16, 1, 0), none, 16, 7,
         PCM_ERR_INVALID_PARAM},
        {"odd output, empty frame", make_handle(0, 2, 16, 1, 1), none, 0, 1, PCM_ERR_INVALID_PARAM},
        {"null output", make_handle(12, 2, 16, 1, 1), null_output, 16, 0, PCM_ERR_NULL_POINTER},
        {"null output, 24-bit", make_handle(12, 1, 24, 1, 0), null_output, 16, 0, PCM_ERR_NULL_POINTER},
        {"null output, empty frame", make_handle(0, 2, 16, 1, 1), null_output, 0, 0, PCM_ERR_NULL_POINTER},
        // Hand-made handles: refused before the big-endian swap.
        {"hand-made 0 channels", make_handle(12, 0, 16, 1, 1), none, 16, 0, PCM_ERR_UNSUPPORTED_CHANNELS},
        {"hand-made 3 channels", make_handle(12, 3, 16, 1, 1), none, 16, 0, PCM_ERR_UNSUPPORTED_CHANNELS},
        {"hand-made 4 channels", make_handle(12, 4, 24, 1, 0), none, 16, 0, PCM_ERR_UNSUPPORTED_CHANNELS},
        {"hand-made 5 channels", make_handle(12, 5, 16, 1, 1), none, 16, 0, PCM_ERR_UNSUPPORTED_CHANNELS},
        {"hand-made 7 channels", make_handle(12, 7, 16, 1, 1), none, 16, 0, PCM_ERR_UNSUPPORTED_CHANNELS},
        {"hand-made 9 channels", make_handle(12, 9, 16, 1, 1), none, 16, 0, PCM_ERR_UNSUPPORTED_CHANNELS},
        {"hand-made 0xFFFFFFFF channels", make_handle(12, 0xFFFFFFFFu, 16, 1, 1), none, 16, 0,
         PCM_ERR_UNSUPPORTED_CHANNELS},
        {"hand-made 3 channels, odd output", make_handle(12, 3, 16, 1, 1), none, 16, 1, PCM_ERR_INVALID_PARAM},
        {"hand-made 3 channels, 32 bits", make_handle(12, 3, 32, 1, 1), none, 16, 0,
         PCM_ERR_UNSUPPORTED_CHANNELS},
        {"hand-made 0 bits", make_handle(12, 2, 0, 1, 1), none, 16, 0, PCM_ERR_INVALID_PARAM},
        {"hand-made 7 bits", make_handle(12, 1, 7, 1, 1), none, 16, 0, PCM_ERR_INVALID_PARAM},
        {"hand-made 32 bits", make_handle(12, 2, 32, 1, 1), none, 16, 0, PCM_ERR_INVALID_PARAM},
        {"hand-made 32 bits, 6 channels", make_handle(12, 6, 32, 1, 1), none, 16, 0, PCM_ERR_INVALID_PARAM},
        {"hand-made 2^31-byte frame", make_handle(0x80000000u, 2, 16, 1, 1), none, INT32_MAX, 0,
         PCM_ERR_NOT_ENOUGH_DATA},
    };
    // Sixteen different bytes, so any swap done before a refusal changes the input visibly.
    const Bytes input = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                         0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
    for (const Row &r : rows) {
        DecodeRun run(input, 0, 64, r.out_offset);
        // The decoder gets a copy, so the row keeps the state from before the call for the
        // comparison below.
        pcm_decoder h = r.h;
        uint8_t *data = (r.nulls & null_data) ? nullptr : run.input();
        // For null_data the cursor itself is valid and holds a null pointer. That is a different
        // case from null_cursor, where the address of the cursor is null.
        uint8_t *cursor_value = data;
        int32_t remaining_value = r.remaining;
        const pcm_status status = pcm_dec_decode_frame(
            (r.nulls & null_handle) ? nullptr : &h, (r.nulls & null_cursor) ? nullptr : &cursor_value,
            (r.nulls & null_remaining) ? nullptr : &remaining_value, (r.nulls & null_output) ? nullptr : run.output());
        EXPECT_EQ(status, r.expected) << r.what;
        EXPECT_TRUE(same_handle(h, r.h)) << r.what;
        EXPECT_EQ(cursor_value, data) << r.what;
        EXPECT_EQ(remaining_value, r.remaining) << r.what;
        EXPECT_EQ(run.input_bytes(input.size()), input) << r.what;
        // With no expected bytes the whole 64-byte region, and the offset before it, must still
        // hold the guard pattern.
        EXPECT_EQ(run.output_with_guards(), run.expected_with_guards({})) << r.what;
    }
}

// ---- Fixed vectors ------------------------------------------------------------

struct FixedCase {
    const char *what;
    pcm_decoder h;
    Bytes input;  // all of it is available: the remaining count is its size
    // Sample values in output order, turned into bytes by s16_bytes. Mono input also has two
    // output channels here, so each of its samples appears twice.
    std::vector<int> output;
    // Whole samples divided by channels, both rounded down. For 11 bytes of 24-bit stereo, 11 / 3
    // = 3 samples and 3 / 2 = 1.
    int32_t samples_per_channel;
    Bytes input_after;  // empty: the input stays as it was
};

// Decodes one case at one pair of offsets and checks everything the call may change: output,
// count, cursor, remaining bytes and input. A failed ASSERT leaves only this helper, so the
// caller's loops go on with the other offsets.
void run_fixed_case(const FixedCase &c, size_t in_offset, size_t out_offset) {
    std::ostringstream where;
    where << c.what << " (" << describe(c.h) << ", input offset " << in_offset << ", output offset "
          << out_offset << ")";
    const Bytes expected = s16_bytes(c.output);
    // The 16 bytes beyond the expected size stay guard bytes, so a converter that writes too far
    // is caught.
    DecodeRun run(c.input, in_offset, expected.size() + 16, out_offset);
    pcm_decoder h = c.h;
    uint8_t *cursor = run.input();
    const auto size = static_cast<int32_t>(c.input.size());
    int32_t remaining = size;
    ASSERT_EQ(pcm_dec_decode_frame(&h, &cursor, &remaining, run.output()), 0) << where.str();
    EXPECT_EQ(run.output_with_guards(), run.expected_with_guards(expected)) << where.str();
    EXPECT_EQ(h.samples_per_channel, c.samples_per_channel) << where.str();
    // The cursor moves by the full frame size even when the frame ends in a partial sample: an
    // 11-byte frame of 24-bit samples advances it by 11, not by 9.
    EXPECT_EQ(cursor - run.input(), static_cast<ptrdiff_t>(c.h.frame_bytes)) << where.str();
    EXPECT_EQ(remaining, size - static_cast<int32_t>(c.h.frame_bytes)) << where.str();
    EXPECT_EQ(run.input_bytes(c.input.size()), c.input_after.empty() ? c.input : c.input_after) << where.str();
    // Putting the old count back into a copy leaves any other changed field as the only possible
    // difference, so one comparison covers the rest of the handle.
    pcm_decoder fields = h;
    fields.samples_per_channel = c.h.samples_per_channel;
    EXPECT_TRUE(same_handle(fields, c.h)) << where.str() << ": only samples_per_channel may change";
}

// The vectors fix the sample conversion. 8-bit input is unsigned around 128 and is scaled by 256:
// 0xFF gives (255 - 128) * 256 = 32512 and 0x00 gives -32768. 24-bit input keeps its upper 16
// bits: 0x123456 gives 0x1234 = 4660, and 0xFFFF12 gives -1. Planar layouts change the order only:
// two planar stereo samples per channel 1, 2, 3, 4 come out as 1, 3, 2, 4.
TEST(DecodeFrameFixed, MonoAndStereoVectors) {
    // An odd stereo sample is treated differently by layout: three 16-bit samples give 1, 2, 3
    // when interleaved but only 1, 2 when planar, and the count is 1 both times. Only big_endian
    // equal to 1 turns swapping on; the value 2 reads 00 01 as 256. Swapping covers whole samples,
    // so a trailing partial sample keeps its bytes.
    const FixedCase cases[] = {
        {"16-bit stereo", make_handle(8, 2, 16, 0, 1), {0x01, 0, 0x02, 0, 0x03, 0, 0x04, 0}, {1, 2, 3, 4}, 2, {}},
        {"16-bit stereo planar", make_handle(8, 2, 16, 0, 0), {0x01, 0, 0x02, 0, 0x03, 0, 0x04, 0}, {1, 3, 2, 4}, 2,
         {}},
        {"16-bit mono", make_handle(4, 1, 16, 0, 1), {0x05, 0x00, 0xF9, 0xFF}, {5, 5, -7, -7}, 2, {}},
        {"16-bit mono planar", make_handle(4, 1, 16, 0, 0), {0x05, 0x00, 0xF9, 0xFF}, {5, -7, 5, -7}, 2, {}},
        {"16-bit mono full scale", make_handle(4, 1, 16, 0, 1), {0xFF, 0x7F, 0x00, 0x80},
         {32767, 32767, -32768, -32768}, 2, {}},
        {"8-bit mono", make_handle(3, 1, 8, 0, 1), {0x00, 0x80, 0xFF}, {-32768, -32768, 0, 0, 32512, 32512}, 3, {}},
        {"8-bit mono planar", make_handle(3, 1, 8, 0, 0), {0x00, 0x80, 0xFF}, {-32768, 0, 32512, -32768, 0, 32512},
         3, {}},
        {"8-bit stereo, odd sample count", make_handle(5, 2, 8, 0, 1), {0x00, 0xFF, 0x80, 0x7F, 0x01},
         {-32768, 32512, 0, -256, -32512}, 2, {}},
        {"8-bit stereo planar, odd sample count", make_handle(5, 2, 8, 0, 0), {0x00, 0xFF, 0x80, 0x7F, 0x01},
         {-32768, 0, 32512, -256}, 2, {}},
        {"8-bit ignores big_endian", make_handle(2, 2, 8, 1, 1), {0x00, 0xFF}, {-32768, 32512}, 1, {}},
        {"24-bit mono", make_handle(3, 1, 24, 0, 1), {0x56, 0x34, 0x12}, {4660, 4660}, 1, {}},
        {"24-bit mono big-endian", make_handle(3, 1, 24, 1, 1), {0x12, 0x34, 0x56}, {4660, 4660}, 1,
         {0x56, 0x34, 0x12}},
        {"24-bit stereo", make_handle(12, 2, 24, 0, 1),
         {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x12, 0xFF, 0xFF, 0xEE, 0x01, 0x00}, {32767, -32768, -1, 1}, 2, {}},
        {"24-bit stereo planar", make_handle(12, 2, 24, 0, 0),
         {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x12, 0xFF, 0xFF, 0xEE, 0x01, 0x00}, {32767, -1, -32768, 1}, 2, {}},
        {"24-bit stereo, odd count and partial sample", make_handle(11, 2, 24, 0, 1),
         {0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0xAA, 0xBB}, {1, 2, 3}, 1, {}},
        {"24-bit stereo planar, odd count and partial sample", make_handle(11, 2, 24, 0, 0),
         {0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0xAA, 0xBB}, {1, 2}, 1, {}},
        {"24-bit big-endian, partial sample untouched", make_handle(4, 1, 24, 1, 1), {0x01, 0x02, 0x03, 0x04},
         {258, 258}, 1, {0x03, 0x02, 0x01, 0x04}},
        {"16-bit stereo big-endian", make_handle(4, 2, 16, 1, 1), {0x00, 0x01, 0x00, 0x02}, {1, 2}, 1,
         {0x01, 0x00, 0x02, 0x00}},
        {"16-bit big-endian, partial sample untouched", make_handle(5, 2, 16, 1, 1),
         {0x00, 0x01, 0x80, 0x00, 0x07}, {1, -32768}, 1, {0x01, 0x00, 0x00, 0x80, 0x07}},
        {"16-bit big_endian 2 is little-endian", make_handle(2, 1, 16, 2, 1), {0x00, 0x01}, {256, 256}, 1, {}},
        {"16-bit stereo, odd sample count", make_handle(6, 2, 16, 0, 1), {1, 0, 2, 0, 3, 0}, {1, 2, 3}, 1, {}},
        {"16-bit stereo planar, odd sample count", make_handle(6, 2, 16, 0, 0), {1, 0, 2, 0, 3, 0}, {1, 2}, 1, {}},
        {"more input than one frame", make_handle(4, 1, 16, 1, 1), {0x00, 0x05, 0xFF, 0xF9, 0x11, 0x22, 0x33, 0x44},
         {5, 5, -7, -7}, 2, {0x05, 0x00, 0xF9, 0xFF, 0x11, 0x22, 0x33, 0x44}},
        {"empty frame", make_handle(0, 2, 16, 1, 1), {0x12, 0x34}, {}, 0, {}},
        {"frame shorter than one sample", make_handle(2, 1, 24, 1, 0), {0x12, 0x34}, {}, 0, {}},
    };
    for (const FixedCase &c : cases) {
        // Eight consecutive start addresses include the odd ones, so the input has no alignment
        // requirement, unlike the output.
        for (size_t in_offset = 0; in_offset < 8; ++in_offset) {
            // Only even offsets are used because an odd output address is refused. Offsets 2 and 6
            // are not multiples of 4, so converters may not assume more than 2-byte alignment.
            for (size_t out_offset : {0u, 2u, 6u}) run_fixed_case(c, in_offset, out_offset);
        }
    }
}

// ---- A stream of frames through an opened handle ------------------------------

TEST(DecodeFrameStream, ConsecutiveFramesMatchTheWholeBufferAndStopAtTheRemainder) {
    pcm_dec_config config{8, 2, 16, 44100, 1, 1, 0};
    pcm_decoder *h = nullptr;
    ASSERT_EQ(pcm_open_decoder(&h, &config), 0);
    // Three big-endian frames of two sample frames each, then 3 stray bytes.
    Bytes stream;
    std::vector<int> samples;
    for (int i = 0; i < 12; ++i) {
        // Alternating signs and growing sizes make the samples distinct: 7, -1007, 2007 and so on
        // to -11007, all within 16 bits. A frame decoded twice or out of order would not match.
        const int v = (i % 2 ? -1 : 1) * (1000 * i + 7);
        samples.push_back(v);
        const auto u = static_cast<uint16_t>(v);
        stream.push_back(static_cast<uint8_t>(u >> 8));
        stream.push_back(static_cast<uint8_t>(u & 0xFF));
    }
    stream.insert(stream.end(), {0xAB, 0xCD, 0xEF});
    const Bytes expected = s16_bytes(samples);

    // The input starts at an odd address. The output has offset 0 and exactly the expected size,
    // so output_with_guards returns just the decoded bytes and can be compared directly with the
    // expected ones.
    DecodeRun run(stream, 1, expected.size(), 0);
    uint8_t *cursor = run.input();
    auto remaining = static_cast<int32_t>(stream.size());
    int frames = 0;
    // The sync search decides whether another frame is there. The loop must end when it reports
    // failure with 3 of the 8 bytes needed left over.
    while (pcm_dec_find_sync_word(h, &cursor, &remaining) == 0) {
        // Stops before a fourth decode, which would write past the 24-byte output if the search
        // kept reporting success.
        ASSERT_LT(frames, 3);
        // 16-bit stereo output is as large as its input, so each 8-byte frame lands 8 bytes after
        // the previous one.
        ASSERT_EQ(pcm_dec_decode_frame(h, &cursor, &remaining, run.output() + 8 * frames), 0) << "frame " << frames;
        pcm_frame_info info{};
        ASSERT_EQ(pcm_dec_get_frame_info(h, &info), 0);
        EXPECT_EQ(info.samples_per_channel, 2) << "frame " << frames;
        EXPECT_EQ(info.channels, 2u);
        ++frames;
    }
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(remaining, 3);
    EXPECT_EQ(cursor, run.input() + 24);
    EXPECT_EQ(run.output_with_guards(), expected);
    uint8_t out_spare[16] = {};
    // Calling the decoder directly on the remainder must be refused as well. The byte count is
    // tested before the output address, so the alignment of the spare array does not affect the
    // result.
    EXPECT_EQ(pcm_dec_decode_frame(h, &cursor, &remaining, out_spare), PCM_ERR_NOT_ENOUGH_DATA);
    // The last stray byte must still be in place after the refused call, although the stream is
    // big-endian.
    EXPECT_EQ(run.input()[stream.size() - 1], 0xEF);
    pcm_close_decoder(h);
}

// ---- Multichannel dispatch ------------------------------------------------------
// One frame into each converter: shows that the right one is called with the
// frame, the output and n = (frame_bytes / width) / channels. The converters'
// own behaviour is tested with them.

struct MultichannelCase {
    const char *what;
    pcm_decoder h;
    Bytes input;
    // Given as bytes because the element width depends on the input: 8-bit and 16-bit samples keep
    // their width, while 24-bit samples come out as 32-bit elements.
    Bytes expected;  // the converter's output for the frame
    int32_t samples_per_channel;
    Bytes input_after;  // empty: unchanged
};

Bytes s16le_input(const std::vector<int> &v) { return s16_bytes(v); }

// Writes the low three bytes of each value, lowest first. A negative value keeps its sign in the
// third byte: -105 is stored as 97 FF FF.
Bytes s24le_input(const std::vector<int> &v) {
    Bytes b;
    for (int x : v) {
        const auto u = static_cast<uint32_t>(x);
        b.push_back(static_cast<uint8_t>(u));
        b.push_back(static_cast<uint8_t>(u >> 8));
        b.push_back(static_cast<uint8_t>(u >> 16));
    }
    return b;
}

// 24-bit samples become 32-bit elements in their high 24 bits.
std::vector<int64_t> high24(const std::vector<int> &v) {
    std::vector<int64_t> r;
    // Multiplying by 256 moves the value up 8 bits and is well defined for negative values too.
    for (int x : v) r.push_back(static_cast<int64_t>(x) * 256);
    return r;
}

Bytes with_tail(Bytes b, const Bytes &tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

Bytes byte_swapped_16(Bytes b) {
    // Writing the bound as i + 1 avoids an unsigned wrap on an empty vector and leaves an odd last
    // byte where it is.
    for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

// The output starts with a stereo pair for each sample frame, followed by the channels.
// Interleaved input adds channels 0, 3 and 4 for the left: 100 + 103 + 104 = 307; and 1, 3 and 5
// for the right: 309. It also swaps channels 2 and 3 and pads 6 channels with two zeros. Planar
// input adds channel 2 instead of 3, giving 306 and 308, and keeps order and channel count. With 8
// channels, channel 6 is added to the left and 7 to the right.
TEST(DecodeFrameMultichannel, EachConverterOnce) {
    const Bytes six = s16le_input({100, 101, 102, 103, 104, 105});
    // Leftover bytes produce no output but are still consumed. A 35-byte frame holds 35 / 2 = 17
    // samples and 17 / 6 = 2 sample frames. The big-endian swap works on whole samples, not on
    // sample frames: the 7-byte 24-bit case gives no output, yet its first two samples are swapped
    // and the seventh byte stays.
    const MultichannelCase cases[] = {
        {"16-bit 6 channels", make_handle(12, 6, 16, 0, 1), six,
         s16_bytes({307, 309, 100, 101, 103, 102, 104, 105, 0, 0}), 1, {}},
        {"16-bit 6 channels planar", make_handle(12, 6, 16, 0, 0), six,
         s16_bytes({306, 308, 100, 101, 102, 103, 104, 105}), 1, {}},
        {"16-bit 8 channels, full-width c6 and c7", make_handle(16, 8, 16, 0, 1),
         s16le_input({10, 20, 30, 40, 50, 60, 4660, -4736}),
         s16_bytes({4760, -4616, 10, 20, 40, 30, 50, 60, 4660, -4736}), 1, {}},
        {"16-bit 6 channels, two sample frames and a partial one", make_handle(35, 6, 16, 0, 1),
         with_tail(s16le_input({100, 101, 102, 103, 104, 105, 1, 2, 3, 4, 5, 6}),
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
         s16_bytes({307, 309, 10, 12, 100, 101, 103, 102, 104, 105, 0, 0, 1, 2, 4, 3, 5, 6, 0, 0}), 2, {}},
        {"16-bit 6 channels big-endian", make_handle(12, 6, 16, 1, 1), byte_swapped_16(six),
         s16_bytes({307, 309, 100, 101, 103, 102, 104, 105, 0, 0}), 1, six},
        {"8-bit 8 channels", make_handle(8, 8, 8, 1, 1), s8_bytes({1, 2, 3, 4, 5, 6, 7, -8}),
         s8_bytes({17, 4, 1, 2, 4, 3, 5, 6, 7, -8}), 1, {}},
        {"8-bit 6 channels planar, two sample frames", make_handle(12, 6, 8, 0, 0),
         s8_bytes({1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6}),
         s8_bytes({9, 11, -9, -11, 1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6}), 2, {}},
        {"24-bit 6 channels", make_handle(18, 6, 24, 0, 1), s24le_input({100, 101, 102, 103, 104, -105}),
         s32_bytes(high24({307, 99, 100, 101, 103, 102, 104, -105, 0, 0})), 1, {}},
        {"24-bit 8 channels planar", make_handle(24, 8, 24, 0, 0), s24le_input({1, 2, 3, 4, 5, 6, 7, 8}),
         s32_bytes(high24({16, 19, 1, 2, 3, 4, 5, 6, 7, 8})), 1, {}},
        {"24-bit 6 channels big-endian, a whole and a partial sample after the sample frame",
         make_handle(23, 6, 24, 1, 1), {0x00, 0x00, 0x64, 0x00, 0x00, 0x65, 0x00, 0x00, 0x66, 0x00, 0x00, 0x67,
                                        0x00, 0x00, 0x68, 0xFF, 0xFF, 0x97, 0x01, 0x02, 0x03, 0x04, 0x05},
         s32_bytes(high24({307, 99, 100, 101, 103, 102, 104, -105, 0, 0})), 1,
         with_tail(s24le_input({100, 101, 102, 103, 104, -105}), {0x03, 0x02, 0x01, 0x04, 0x05})},
        {"24-bit 8 channels planar big-endian", make_handle(24, 8, 24, 1, 0),
         {0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 6, 0, 0, 7, 0, 0, 8},
         s32_bytes(high24({16, 19, 1, 2, 3, 4, 5, 6, 7, 8})), 1, s24le_input({1, 2, 3, 4, 5, 6, 7, 8})},
        {"24-bit 6 channels big-endian, less than one sample frame", make_handle(7, 6, 24, 1, 1),
         {1, 2, 3, 4, 5, 6, 7}, {}, 0, {3, 2, 1, 6, 5, 4, 7}},
        {"8-bit 8 channels, less than one sample frame", make_handle(7, 8, 8, 0, 1), {1, 2, 3, 4, 5, 6, 7}, {},
         0, {}},
    };
    for (const MultichannelCase &c : cases) {
        // Odd input and an output 2 bytes past the boundary: the 32-bit elements of the 24-bit
        // cases are thus written at addresses that are not multiples of 4.
        DecodeRun run(c.input, 1, c.expected.size() + 16, 2);
        pcm_decoder h = c.h;
        uint8_t *cursor = run.input();
        const auto size = static_cast<int32_t>(c.input.size());
        int32_t remaining = size;
        // This ASSERT is in the test body itself, so a refused frame ends the test and the later
        // cases do not run.
        ASSERT_EQ(pcm_dec_decode_frame(&h, &cursor, &remaining, run.output()), 0) << c.what;
        EXPECT_EQ(run.output_with_guards(), run.expected_with_guards(c.expected)) << c.what;
        EXPECT_EQ(h.samples_per_channel, c.samples_per_channel) << c.what;
        EXPECT_EQ(cursor - run.input(), static_cast<ptrdiff_t>(c.h.frame_bytes)) << c.what;
        EXPECT_EQ(remaining, size - static_cast<int32_t>(c.h.frame_bytes)) << c.what;
        // For big-endian cases the input must now hold the swapped samples; for the others it must
        // be unchanged.
        EXPECT_EQ(run.input_bytes(c.input.size()), c.input_after.empty() ? c.input : c.input_after) << c.what;
    }
}

}  // namespace
