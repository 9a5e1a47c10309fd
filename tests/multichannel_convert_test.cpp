// The six 6/8-channel converters, called by name, on fixed vectors worked out
// by hand (which the reference model must reproduce too), and with counts
// they must ignore. Each run checks the whole output region and the bytes
// around it. Random and extreme frames at every alignment:
// conversion_paths_test (each loop) and conversion_differential_test (the
// decode call).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "pcm/multichannel_convert.h"
#include "pcm_reference_model.h"

namespace {

enum class Family { interleaved, planar };

struct Converter {
    const char *name;
    Family family;
    int in_bytes;   // 1, 2 or 3 (packed 24-bit)
    int out_bytes;  // 1, 2 or 4
    void (*call)(const uint8_t *input, void *output, int32_t n, int32_t ch);
};

const Converter kConverters[] = {
    {"pcm_dec_interlace6or8_ch_dec_8bit", Family::interleaved, 1, 1,
     [](const uint8_t *in, void *out, int32_t n, int32_t ch) { pcm_dec_interlace6or8_ch_dec_8bit(in, out, n, ch); }},
    {"pcm_dec_interlace6or8_ch_dec_16it", Family::interleaved, 2, 2,
     [](const uint8_t *in, void *out, int32_t n, int32_t ch) { pcm_dec_interlace6or8_ch_dec_16it(in, out, n, ch); }},
    {"pcm_dec_interlace6or8_ch_dec_32bit", Family::interleaved, 3, 4,
     [](const uint8_t *in, void *out, int32_t n, int32_t ch) { pcm_dec_interlace6or8_ch_dec_32bit(in, out, n, ch); }},
    {"pcm_dec_non_interlace_6or8ch_8bit", Family::planar, 1, 1,
     [](const uint8_t *in, void *out, int32_t n, int32_t ch) { pcm_dec_non_interlace_6or8ch_8bit(in, n, ch, out); }},
    {"pcm_dec_non_interlace_6or8ch_16bit", Family::planar, 2, 2,
     [](const uint8_t *in, void *out, int32_t n, int32_t ch) { pcm_dec_non_interlace_6or8ch_16bit(in, n, ch, out); }},
    {"pcm_dec_non_interlace_6or8ch_32bit", Family::planar, 3, 4,
     [](const uint8_t *in, void *out, int32_t n, int32_t ch) { pcm_dec_non_interlace_6or8ch_32bit(in, n, ch, out); }},
};

const Converter &find(const char *name) {
    for (const Converter &c : kConverters)
        if (std::strcmp(c.name, name) == 0) return c;
    ADD_FAILURE() << "no converter " << name;
    return kConverters[0];
}

// One sample frame: the sample of every input channel, in the input's own
// range (signed 8-, 16- or 24-bit). Channels 6 and 7 are unused for ch = 6.
using SampleFrame = std::array<int32_t, 8>;


int block_width(const Converter &c, int ch) { return c.family == Family::interleaved ? 8 : ch; }

size_t output_elements(const Converter &c, int ch, size_t n) {
    return 2 * n + n * static_cast<size_t>(block_width(c, ch));
}

std::vector<int64_t> model_output(const Converter &c, int ch, const std::vector<SampleFrame> &frames) {
    std::vector<zq_model::SampleFrame> elements(frames.size(), zq_model::SampleFrame{});
    for (size_t i = 0; i < frames.size(); ++i)
        for (size_t k = 0; k < static_cast<size_t>(ch); ++k)
            elements[i][k] = c.in_bytes == 3 ? int64_t{frames[i][k]} * 256 : frames[i][k];  // high 24 bits of 32
    return zq_model::multichannel_layout(elements, static_cast<unsigned>(ch), c.family == Family::interleaved,
                                         static_cast<size_t>(c.out_bytes));
}

// Little-endian bytes of the frame in the family's input layout.
std::vector<uint8_t> encode_input(const Converter &c, int ch, const std::vector<SampleFrame> &frames) {
    const size_t n = frames.size();
    const size_t w = static_cast<size_t>(c.in_bytes);
    std::vector<uint8_t> bytes(n * static_cast<size_t>(ch) * w);
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < static_cast<size_t>(ch); ++k) {
            const size_t index = c.family == Family::interleaved ? i * static_cast<size_t>(ch) + k : k * n + i;
            const uint32_t u = static_cast<uint32_t>(frames[i][k]);
            for (size_t j = 0; j < w; ++j) bytes[index * w + j] = static_cast<uint8_t>(u >> (8 * j));
        }
    return bytes;
}

int64_t decode_element(const uint8_t *p, int out_bytes) {
    uint64_t u = 0;
    for (int j = 0; j < out_bytes; ++j) u |= static_cast<uint64_t>(p[j]) << (8 * j);
    const uint64_t sign = uint64_t{1} << (8 * out_bytes - 1);
    return static_cast<int64_t>(u ^ sign) - static_cast<int64_t>(sign);
}

std::string describe(const Converter &c, int ch, const std::vector<SampleFrame> &frames) {
    std::ostringstream s;
    s << c.name << " ch=" << ch << " n=" << frames.size() << " samples:";
    for (const SampleFrame &f : frames) {
        s << " (";
        for (int k = 0; k < ch; ++k) s << (k ? " " : "") << f[static_cast<size_t>(k)];
        s << ")";
    }
    return s.str();
}

// ---- Running a converter ----------------------------------------------------

constexpr size_t kGuard = 32;

struct RunResult {
    std::vector<int64_t> elements;
    std::vector<std::string> faults;  // writes outside the output region
};

// Runs the converter on the frame placed at in_offset in a buffer of exactly
// the frame's size (so a sanitizer build catches an over-read), writing to
// out_offset in a buffer pre-filled with `fill`.
RunResult run(const Converter &c, int ch, const std::vector<SampleFrame> &frames, size_t in_offset,
              size_t out_offset, uint8_t fill) {
    const std::vector<uint8_t> encoded = encode_input(c, ch, frames);
    std::vector<uint8_t> input(in_offset + encoded.size());
    std::copy(encoded.begin(), encoded.end(), input.begin() + static_cast<std::ptrdiff_t>(in_offset));
    const size_t n = frames.size();
    const size_t out_size = output_elements(c, ch, n) * static_cast<size_t>(c.out_bytes);
    std::vector<uint8_t> output(out_offset + out_size + kGuard, fill);

    c.call(input.data() + in_offset, output.data() + out_offset, static_cast<int32_t>(n), ch);

    RunResult r;
    for (size_t e = 0; e < output_elements(c, ch, n); ++e)
        r.elements.push_back(decode_element(&output[out_offset + e * static_cast<size_t>(c.out_bytes)], c.out_bytes));
    for (size_t b = 0; b < output.size(); ++b) {
        if (b >= out_offset && b < out_offset + out_size) continue;
        if (output[b] != fill) r.faults.push_back("byte " + std::to_string(b) + " outside the output was written");
    }
    if (!std::equal(encoded.begin(), encoded.end(), input.begin() + static_cast<std::ptrdiff_t>(in_offset)))
        r.faults.push_back("input was modified");
    return r;
}

// Checks one run against an expected element list; reports every difference.
void check(const Converter &c, int ch, const std::vector<SampleFrame> &frames, size_t in_offset, size_t out_offset,
           const std::vector<int64_t> &expected) {
    for (const uint8_t fill : {uint8_t{0xA5}, uint8_t{0x5A}}) {
        const RunResult r = run(c, ch, frames, in_offset, out_offset, fill);
        std::ostringstream diff;
        for (size_t e = 0; e < expected.size(); ++e)
            if (r.elements[e] != expected[e])
                diff << "\n  element " << e << ": got " << r.elements[e] << ", expected " << expected[e];
        for (const std::string &f : r.faults) diff << "\n  " << f;
        if (!diff.str().empty())
            ADD_FAILURE() << describe(c, ch, frames) << " input offset " << in_offset << " output offset "
                          << out_offset << " fill 0x" << std::hex << int{fill} << std::dec << diff.str();
    }
}

// ---- Tests -----------------------------------------------------------------

struct FixedCase {
    const char *converter;
    int ch;
    std::vector<SampleFrame> frames;
    std::vector<int64_t> expected;  // every output element
};

TEST(MultichannelConvert, FixedVectors) {
    constexpr int64_t kMin32 = INT32_MIN;
    const FixedCase cases[] = {
        // 6-channel 16-bit, one sample frame 100 ... 105.
        {"pcm_dec_interlace6or8_ch_dec_16it", 6, {{100, 101, 102, 103, 104, 105}},
         {307, 309, 100, 101, 103, 102, 104, 105, 0, 0}},
        {"pcm_dec_non_interlace_6or8ch_16bit", 6, {{100, 101, 102, 103, 104, 105}},
         {306, 308, 100, 101, 102, 103, 104, 105}},
        // Channels 6 and 7 enter the sums and the block at full value.
        {"pcm_dec_interlace6or8_ch_dec_16it", 8, {{1, 2, 3, 4, 5, 6, 4660, -4736}},
         {4670, -4724, 1, 2, 4, 3, 5, 6, 4660, -4736}},
        {"pcm_dec_non_interlace_6or8ch_16bit", 8, {{1, 2, 3, 4, 5, 6, 4660, -4736}},
         {4669, -4725, 1, 2, 3, 4, 5, 6, 4660, -4736}},
        // Three terms of +-20000 clamp to the 16-bit range.
        {"pcm_dec_interlace6or8_ch_dec_16it", 6,
         {{20000, 0, 0, 20000, 20000, 0}, {-20000, 0, 0, -20000, -20000, 0}},
         {32767, 20000, -32768, -20000, 20000, 0, 20000, 0, 20000, 0, 0, 0, -20000, 0, -20000, 0, -20000, 0, 0, 0}},
        {"pcm_dec_non_interlace_6or8ch_16bit", 6,
         {{20000, 0, 20000, 0, 20000, 0}, {-20000, 0, -20000, 0, -20000, 0}},
         {32767, 20000, -32768, -20000, 20000, 0, 20000, 0, 20000, 0, -20000, 0, -20000, 0, -20000, 0}},
        // 24-bit: MAX + MAX saturates, then MIN brings it to -1 (not MAX - 1).
        {"pcm_dec_interlace6or8_ch_dec_32bit", 6, {{0x7FFFFF, 0, 0, -0x800000, 0x7FFFFF, 0}},
         {-1, kMin32, 0x7FFFFF00, 0, kMin32, 0, 0x7FFFFF00, 0, 0, 0}},
        {"pcm_dec_non_interlace_6or8ch_32bit", 6, {{0x7FFFFF, 0, -0x800000, 0, 0x7FFFFF, 0}},
         {-1, kMin32, 0x7FFFFF00, 0, kMin32, 0, 0x7FFFFF00, 0}},
        // 24-bit samples sit in the high 24 bits of their element.
        {"pcm_dec_interlace6or8_ch_dec_32bit", 8, {{0x123456, -1, 0, 0, 0, 0, -0x800000, 0x7FFFFF}},
         {0x12345600 + kMin32, 0x7FFFFF00 - 256, 0x12345600, -256, 0, 0, 0, 0, kMin32, 0x7FFFFF00}},
        // 8-bit: bytes are signed, sums saturate on both sides, blocks unchanged.
        {"pcm_dec_interlace6or8_ch_dec_8bit", 6, {{100, -1, 3, 100, 100, -128}, {-100, 1, 0, -100, -100, 127}},
         {127, -29, -128, 28, 100, -1, 100, 3, 100, -128, 0, 0, -100, 1, -100, 0, -100, 127, 0, 0}},
        {"pcm_dec_non_interlace_6or8ch_8bit", 8,
         {{-128, 127, 0, 60, -128, 127, -128, 127}, {-1, -2, -3, -4, -5, -6, -7, -8}},
         {-128, 127, -16, -19, -128, 127, 0, 60, -128, 127, -128, 127, -1, -2, -3, -4, -5, -6, -7, -8}},
    };
    for (const FixedCase &fc : cases) {
        const Converter &c = find(fc.converter);
        ASSERT_EQ(fc.expected.size(), output_elements(c, fc.ch, fc.frames.size())) << fc.converter;
        EXPECT_EQ(model_output(c, fc.ch, fc.frames), fc.expected) << "the model disagrees on " << fc.converter;
        check(c, fc.ch, fc.frames, 0, 0, fc.expected);
        check(c, fc.ch, fc.frames, 1, 2, fc.expected);
    }
}

TEST(MultichannelConvert, NothingIsWrittenWithoutSampleFramesOrOutsideTheContract) {
    const uint8_t input[64] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Call {
        int32_t n, ch;
    };
    // n of 0 or less writes nothing; so does a channel count other than 6 or 8.
    const Call calls[] = {{0, 6}, {0, 8}, {-1, 6}, {-1, 8}, {INT32_MIN, 8}, {1, 7}, {1, 0}, {1, 2}};
    for (const Converter &c : kConverters)
        for (const Call &call : calls) {
            uint8_t output[64];
            std::memset(output, 0xA5, sizeof output);
            c.call(input + 1, output + 2, call.n, call.ch);
            for (size_t b = 0; b < sizeof output; ++b)
                if (output[b] != 0xA5)
                    ADD_FAILURE() << c.name << " n=" << call.n << " ch=" << call.ch << " wrote output byte " << b;
        }
}

}  // namespace
