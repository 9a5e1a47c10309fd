// The conversion kernels on both of their paths: the portable loops (what a
// target without vector units runs) and the native vector loops (SSE2 on
// x86-64, NEON on ARM), each against the shared reference model. Sizes run from empty through several vector blocks
// with every remainder, so each vector loop meets its tail and its early stop
// for reads past a frame; inputs sit at every offset 0-7 in buffers of exactly
// their size (a sanitizer build catches an over-read), outputs at even
// offsets between guard bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "pcm/byte_swap.h"
#include "pcm/multichannel_kernel.h"
#include "pcm/simd_isa.h"
#include "pcm/stereo_convert.h"
#include "pcm_reference_model.h"

namespace {

namespace isa = zq::pcm::isa;
namespace mc = zq::pcm::multichannel;
using Bytes = std::vector<uint8_t>;
using zq::pcm::stereo_layout;

#if defined(__ARM_NEON)
// If isa::native were an alias of the portable tag, the Native tests would run the portable loops
// a second time and pass without touching a vector loop.
static_assert(std::is_same_v<isa::native, isa::neon>, "the ARM build must test its NEON loops");
#elif defined(__SSE2__)
static_assert(std::is_same_v<isa::native, isa::sse2>, "the x86-64 build must test its SSE2 loops");
#endif

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 24;
// All even, because 16-bit output needs an even address. Offsets 2 and 6 also put the 32-bit
// output of the 24-bit format on addresses that are not a multiple of four.
const size_t kOutOffsets[] = {0, 2, 6};

// The overloads are chosen by tag type. With neither macro defined only this one exists, so
// isa::native must then be usable as the portable tag for the Native tests to compile.
const char *isa_name(isa::portable) { return "portable"; }
#if defined(__ARM_NEON)
const char *isa_name(isa::neon) { return "neon"; }
#elif defined(__SSE2__)
const char *isa_name(isa::sse2) { return "sse2"; }
#endif

// A linear congruential generator that relies on unsigned wrap-around. The top byte is returned
// because the low bits of such a generator repeat after very short periods. Fixed seeds make each
// run see the same bytes.
struct Random {
    uint32_t state;
    uint8_t byte() {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    }
};

// Counts 0 ... 40 (every remainder of the 16-sample blocks and the first
// blocks), then around the larger multiples, and a whole 20 ms frame.
std::vector<size_t> sample_counts() {
    std::vector<size_t> counts;
    for (size_t c = 0; c <= 40; ++c) counts.push_back(c);
    // 47 to 50, 63 to 66 and 95 to 97 straddle 48, 64 and 96, so a block loop ends just short of,
    // on and just past its last block. 961 is the long count with an odd sample left over.
    for (size_t c : {47, 48, 49, 50, 63, 64, 65, 66, 95, 96, 97, 960, 961}) counts.push_back(c);
    return counts;
}

// Runs `call(input, output)` on `input` placed at `in_offset` in a buffer of
// exactly its size and on an output region of `out_size` bytes at
// `out_offset` between guards; returns the output region, the input as left
// afterwards, and a note of every guard byte that was written.
template <class Call>
void run_kernel(const Bytes &input, size_t in_offset, size_t out_size, size_t out_offset, Call call, Bytes *output,
                Bytes *input_after, std::string *faults) {
    // No slack follows the input, so a vector load past the last sample leaves the allocation. For
    // an empty input at offset 0 the vector is empty and its data pointer may be null.
    Bytes in(in_offset + input.size());
    std::copy(input.begin(), input.end(), in.begin() + static_cast<ptrdiff_t>(in_offset));
    // The out_offset bytes ahead of the region also hold the guard value and are checked with the
    // front guard.
    Bytes out(kGuardBytes + out_offset + out_size + kGuardBytes, kGuard);
    // An even start for the output region: the guard length is even.
    call(in.data() + in_offset, out.data() + kGuardBytes + out_offset);
    const auto begin = out.begin() + static_cast<ptrdiff_t>(kGuardBytes + out_offset);
    output->assign(begin, begin + static_cast<ptrdiff_t>(out_size));
    // The input is handed back too, because big-endian kernels swap it in place and the others
    // must leave it alone.
    input_after->assign(in.begin() + static_cast<ptrdiff_t>(in_offset), in.end());
    std::ostringstream f;
    for (size_t b = 0; b < out.size(); ++b) {
        // With out_offset 2 and out_size 4 the buffer has 54 bytes: 26 to 29 are output, and 0 to
        // 25 and 30 to 53 must still hold the guard value.
        const bool inside = b >= kGuardBytes + out_offset && b < kGuardBytes + out_offset + out_size;
        if (!inside && out[b] != kGuard) f << " guard byte " << b << " written;";
    }
    *faults = f.str();
}

// Compares element by element, so a message names samples rather than bytes: with 2-byte elements
// a wrong byte 5 is reported as element 2. An empty result means equal. got must be at least as
// long as expected, which run_kernel ensures by returning exactly the size it was asked for.
std::string differences(const Bytes &got, const Bytes &expected, size_t element) {
    std::ostringstream d;
    for (size_t i = 0; i < expected.size(); i += element) {
        if (!std::equal(expected.begin() + static_cast<ptrdiff_t>(i),
                        expected.begin() + static_cast<ptrdiff_t>(std::min(i + element, expected.size())),
                        got.begin() + static_cast<ptrdiff_t>(i)))
            d << " element " << i / element << ";";
    }
    return d.str();
}

// ---- Mono and stereo to signed 16-bit -----------------------------------------

struct StereoFormat {
    const char *name;
    // Bytes per input sample. It has to agree with the Sample type given as template argument,
    // since the input size and the model's shape are both computed from it.
    unsigned width;
    bool big_endian;
};

bool is_mono(stereo_layout l) {
    return l == stereo_layout::mono_interleaved || l == stereo_layout::mono_planar;
}
bool is_interleaved(stereo_layout l) {
    return l == stereo_layout::mono_interleaved || l == stereo_layout::stereo_interleaved;
}

const char *layout_name(stereo_layout l) {
    switch (l) {
        case stereo_layout::mono_interleaved: return "mono interleaved";
        case stereo_layout::mono_planar: return "mono planar";
        case stereo_layout::stereo_interleaved: return "stereo interleaved";
        case stereo_layout::stereo_planar: return "stereo planar";
    }
    // Reached only by a value outside the four enumerators; leaving out a default case lets
    // compilers warn when a new layout has no name.
    return "?";
}

// Checks one kernel instantiation. The model runs once per count, as its answer does not depend on
// where the buffers sit; the kernel then runs at 8 input and 3 output offsets, 24 placements for
// each count.
template <class Sample, stereo_layout Layout, class Isa>
void check_stereo_kernel(const StereoFormat &f) {
    // Only the width enters the seed, so s16le and s16be, all four layouts and both paths read the
    // same raw bytes, and a failure on one path can be compared directly with the other.
    Random random{0xC0FFEEu + f.width};
    for (size_t count : sample_counts()) {
        // count covers all channels together. For stereo an odd count such as 5 leaves one sample
        // without a partner, and the model settles what output and samples per channel are
        // expected.
        Bytes input(count * f.width);
        for (uint8_t &b : input) b = random.byte();
        const zq_model::FrameShape shape{static_cast<uint32_t>(input.size()), is_mono(Layout) ? 1u : 2u, 8 * f.width,
                                         f.big_endian ? 1u : 0u, is_interleaved(Layout) ? 1u : 0u};
        const zq_model::DecodedFrame model = zq_model::decode_frame(shape, input.data());
        const Bytes &expected = model.output;
        // For a big-endian shape this is the frame after its swap, so the kernel's change to its
        // input is checked along with its output.
        const Bytes &expected_input = model.input_after;
        const auto expected_per_channel = static_cast<size_t>(model.samples_per_channel);
        for (size_t in_offset = 0; in_offset < 8; ++in_offset) {
            for (size_t out_offset : kOutOffsets) {
                // Reset for each placement, so a count returned for an earlier one cannot be
                // mistaken for this one's.
                size_t per_channel = 0;
                Bytes output, input_after;
                std::string faults;
                run_kernel(input, in_offset, expected.size(), out_offset,
                           [&](uint8_t *in, uint8_t *out) {
                               per_channel = zq::pcm::convert_stereo_frame<Sample, Layout, Isa>(in, count, out);
                           },
                           &output, &input_after, &faults);
                const std::string diff = differences(output, expected, 2);
                if (!diff.empty() || !faults.empty() || input_after != expected_input ||
                    per_channel != expected_per_channel) {
                    // ADD_FAILURE does not end the test, so the remaining placements still run and
                    // show whether a fault depends on alignment.
                    ADD_FAILURE() << f.name << " " << layout_name(Layout) << " " << isa_name(Isa{}) << ": count "
                                  << count << ", input offset " << in_offset << ", output offset " << out_offset
                                  << (diff.empty() ? "" : "; output differs at") << diff << faults
                                  << (input_after != expected_input ? " input left wrong;" : "")
                                  << " samples per channel " << per_channel << " (expected " << expected_per_channel
                                  << ")";
                }
            }
        }
    }
}

template <class Sample, class Isa>
void check_stereo_layouts(const StereoFormat &f) {
    check_stereo_kernel<Sample, stereo_layout::mono_interleaved, Isa>(f);
    check_stereo_kernel<Sample, stereo_layout::mono_planar, Isa>(f);
    check_stereo_kernel<Sample, stereo_layout::stereo_interleaved, Isa>(f);
    check_stereo_kernel<Sample, stereo_layout::stereo_planar, Isa>(f);
}

template <class Isa>
void check_all_stereo() {
    // The name, width and byte order are paired with the sample type by hand; a wrong pair would
    // have the model decode a different format from the kernel's.
    check_stereo_layouts<zq::pcm::u8_to_s16, Isa>({"u8", 1, false});
    check_stereo_layouts<zq::pcm::s16le_to_s16, Isa>({"s16le", 2, false});
    check_stereo_layouts<zq::pcm::s16be_to_s16, Isa>({"s16be", 2, true});
    check_stereo_layouts<zq::pcm::s24le_to_s16, Isa>({"s24le", 3, false});
    check_stereo_layouts<zq::pcm::s24be_to_s16, Isa>({"s24be", 3, true});
}

TEST(ConversionPaths, MonoStereoPortable) { check_all_stereo<isa::portable>(); }
TEST(ConversionPaths, MonoStereoNative) { check_all_stereo<isa::native>(); }

// ---- In-place swap of big-endian frames ----------------------------------------

template <class Isa>
void check_swaps() {
    Random random{777};
    // One-byte samples have no byte order, so only these two widths have a swap.
    for (unsigned width : {2u, 3u}) {
        for (size_t count : sample_counts()) {
            Bytes input(count * width);
            for (uint8_t &b : input) b = random.byte();
            // Described as one channel, so every count is made of whole sample frames. Three
            // 24-bit samples, for example, become a 9-byte mono frame.
            const Bytes expected = zq_model::swapped_frame({static_cast<uint32_t>(input.size()), 1, 8 * width, 1, 1},
                                                           input.data());
            for (size_t in_offset = 0; in_offset < 8; ++in_offset) {
                Bytes buffer(in_offset + input.size());
                std::copy(input.begin(), input.end(), buffer.begin() + static_cast<ptrdiff_t>(in_offset));
                // The length is given in samples, not bytes: a count of 5 covers 10 bytes here and
                // 15 in the 24-bit swap.
                if (width == 2) zq::pcm::swap_s16be_in_place<Isa>(buffer.data() + in_offset, count);
                else zq::pcm::swap_s24be_in_place<Isa>(buffer.data() + in_offset, count);
                if (!std::equal(expected.begin(), expected.end(), buffer.begin() + static_cast<ptrdiff_t>(in_offset)))
                    ADD_FAILURE() << isa_name(Isa{}) << " " << 8 * width << "-bit swap of " << count
                                  << " samples at input offset " << in_offset;
            }
        }
    }
}

TEST(ConversionPaths, SwapPortable) { check_swaps<isa::portable>(); }
TEST(ConversionPaths, SwapNative) { check_swaps<isa::native>(); }

// ---- 6/8-channel converters ---------------------------------------------------------

struct MultiFormat {
    const char *name;
    int in_bytes;   // 1, 2 or 3
    // Used only as the element size when differences are reported; the size of the output region
    // comes from the model.
    int out_bytes;  // 1, 2 or 4
};

void put(Bytes &out, int64_t v, int bytes) { zq_model::append_le(out, v, static_cast<size_t>(bytes)); }

// Random samples, or samples drawn from the extremes (where one final clamp
// and step-wise saturation differ).
Bytes multichannel_input(size_t samples, const MultiFormat &f, bool extremes, Random &random) {
    Bytes b;
    for (size_t s = 0; s < samples; ++s) {
        if (!extremes) {
            for (int j = 0; j < f.in_bytes; ++j) b.push_back(random.byte());
            continue;
        }
        // The largest value of the input width: 127 for one byte, 32767 for two, 8388607 for
        // three. -hi - 1 is then the smallest, and hi - 1 lies just inside the limit.
        const int64_t hi = (int64_t{1} << (8 * f.in_bytes - 1)) - 1;
        const int64_t choices[] = {hi, -hi - 1, 0, -1, 1, hi - 1};
        put(b, choices[random.byte() % 6], f.in_bytes);
    }
    return b;
}

// Checks one multichannel instantiation: 25 frame counts, random and extreme samples, and 24
// placements give 1200 kernel runs. Channel count and layout are template arguments, so each
// combination is separate code that needs its own call.
template <class Format, mc::input_layout Layout, int Ch, class Isa>
void check_multichannel_kernel(const MultiFormat &f) {
    constexpr bool planar = Layout == mc::input_layout::planar;
    // Channel count and sample width give each pair its own seed, 61 to 63 and 81 to 83 above the
    // base. Layout and path are left out, so those variants share their input.
    Random random{0xBEEFu + static_cast<uint32_t>(Ch * 10 + f.in_bytes)};
    std::vector<size_t> frame_counts;
    // Here n counts whole sample frames and starts at 1, so these kernels are not run on an empty
    // frame.
    for (size_t n = 1; n <= 20; ++n) frame_counts.push_back(n);
    for (size_t n : {31, 32, 33, 34, 960}) frame_counts.push_back(n);
    for (size_t n : frame_counts) {
        for (bool extremes : {false, true}) {
            // Every channel gets n samples: 20 frames of six 16-bit channels make 240 bytes. The
            // generator carries on from one count to the next, so changing the list of counts also
            // changes the later inputs.
            const Bytes input = multichannel_input(n * Ch, f, extremes, random);
            const Bytes expected =
                zq_model::decode_frame({static_cast<uint32_t>(input.size()), Ch, 8u * static_cast<uint32_t>(f.in_bytes),
                                        0, planar ? 0u : 1u},
                                       input.data())
                    .output;
            for (size_t in_offset = 0; in_offset < 8; ++in_offset) {
                for (size_t out_offset : kOutOffsets) {
                    Bytes output, input_after;
                    std::string faults;
                    run_kernel(input, in_offset, expected.size(), out_offset,
                               [&](uint8_t *in, uint8_t *out) { mc::convert_frames<Format, Layout, Ch, Isa>(in, out, n); },
                               &output, &input_after, &faults);
                    const std::string diff = differences(output, expected, static_cast<size_t>(f.out_bytes));
                    // The input is compared with the original bytes, not with a swapped frame: the
                    // shape says little-endian, and these kernels must not write to their input.
                    if (!diff.empty() || !faults.empty() || input_after != input) {
                        ADD_FAILURE() << f.name << (planar ? " planar" : " interleaved") << " ch " << Ch << " "
                                      << isa_name(Isa{}) << ": n " << n << (extremes ? " extremes" : " random")
                                      << ", input offset " << in_offset << ", output offset " << out_offset
                                      << (diff.empty() ? "" : "; output differs at") << diff << faults
                                      << (input_after != input ? " input modified;" : "");
                    }
                }
            }
        }
    }
}

template <class Format, class Isa>
void check_multichannel_format(const MultiFormat &f) {
    check_multichannel_kernel<Format, mc::input_layout::interleaved, 6, Isa>(f);
    check_multichannel_kernel<Format, mc::input_layout::interleaved, 8, Isa>(f);
    check_multichannel_kernel<Format, mc::input_layout::planar, 6, Isa>(f);
    check_multichannel_kernel<Format, mc::input_layout::planar, 8, Isa>(f);
}

template <class Isa>
void check_all_multichannel() {
    check_multichannel_format<mc::s8_to_s8, Isa>({"s8", 1, 1});
    check_multichannel_format<mc::s16le_to_s16, Isa>({"s16", 2, 2});
    // 24-bit samples come out as 32-bit elements, so the differences are reported in steps of four
    // bytes.
    check_multichannel_format<mc::s24le_to_s32, Isa>({"s24", 3, 4});
}

TEST(ConversionPaths, MultichannelPortable) { check_all_multichannel<isa::portable>(); }
// Runs on the same inputs as the portable test, so a failure in this one alone points to the
// vector loops or their tails.
TEST(ConversionPaths, MultichannelNative) { check_all_multichannel<isa::native>(); }

}  // namespace
