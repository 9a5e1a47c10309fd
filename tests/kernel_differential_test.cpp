// Every conversion kernel, instantiated for the native target (NEON on ARM,
// x86 on x86-64) and for the portable one, against the reference model of a
// frame decode, over random frames and frames of extreme samples: every
// sample format, layout and channel count, in place and read-only. Sizes run
// from empty through several vector steps with every remainder, so each
// kernel meets its staged tail; inputs sit at every offset 0-7 in buffers of
// exactly their size (a sanitizer build catches an over-read); outputs at
// odd and even offsets between guard bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "pcm/mono_stereo_convert.h"
#include "pcm/multichannel_kernel.h"
#include "pcm_reference_model.h"
#include "simd/sample_formats.h"
#include "simd/wide_x86.h"

namespace {

namespace simd = zq::simd;
using Bytes = std::vector<uint8_t>;
using zq::pcm::input_layout;
using zq::pcm::stereo_layout;

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
// If the native alias fell back to the scalar tag, the Native tests below would run the portable
// kernels a second time and still pass, so a mismatch has to stop the build.
static_assert(std::is_same_v<simd::native, simd::neon>, "the ARM build must test its NEON kernels");
#elif defined(__SSE2__)
static_assert(std::is_same_v<simd::native, simd::x86>, "the x86-64 build must test its x86 kernels");
#endif

// The same value prefills the output region itself, so an element that a kernel fails to write
// keeps 0xA5 bytes and is reported as a difference wherever the expected bytes are others.
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 24;
// Added to the 24 leading guard bytes, so the output region starts at byte 24, 25 or 30 of its
// buffer.
const size_t kOutOffsets[] = {0, 1, 6};

// The argument serves only to deduce Tag; the name is picked at compile time and goes into failure
// messages.
template <class Tag>
const char *target_name(Tag) {
    if constexpr (std::is_same_v<Tag, simd::neon>) return "neon";
    else if constexpr (std::is_same_v<Tag, simd::x86>) return "x86";
    else return "portable";
}

// A linear congruential generator that works modulo 2^32 through unsigned wrap-around. Its whole
// state is the one word given at construction, so equal seeds replay equal bytes and a failing
// case can be reproduced.
struct Random {
    uint32_t state;
    uint8_t byte() {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat quickly: with an
        // odd multiplier and an odd increment, the lowest bit simply alternates.
        return static_cast<uint8_t>(state >> 24);
    }
};

// Random bytes, or whole samples drawn from the extremes of their width
// (where one final clamp and step-wise saturation differ), in either byte order.
Bytes make_input(size_t samples, unsigned width, bool big_endian, bool extremes, Random &random) {
    // Here samples counts the values of all channels together, and the result holds samples *
    // width bytes. The generator is taken by reference, so successive calls continue one sequence
    // instead of repeating the same data.
    Bytes b;
    for (size_t s = 0; s < samples; ++s) {
        if (!extremes) {
            for (unsigned j = 0; j < width; ++j) b.push_back(random.byte());
            continue;
        }
        // For width 2 this is 32767, making the lowest choice -32768; for width 3 the pair is
        // 8388607 and -8388608.
        const int64_t hi = (int64_t{1} << (8 * width - 1)) - 1;
        // Mixing both ends of the range exposes the order of clamping: 32767 + 32767 - 32768 gives
        // 32766 with one final clamp, but -1 when each step saturates. At width 1 the choices
        // become the bytes 7F, 80, 00, FF, 01 and 7E, which include the ends of the unsigned range
        // as well as the signed one.
        const int64_t choices[] = {hi, -hi - 1, 0, -1, 1, hi - 1};
        // Conversion to unsigned keeps the two's complement pattern, so the shifts below yield the
        // right bytes for negative samples too.
        const auto u = static_cast<uint64_t>(choices[random.byte() % 6]);
        for (unsigned j = 0; j < width; ++j) {
            // k is the significance of the byte stored at position j. With width 3 and big-endian
            // order, j = 0 takes k = 2, so the top byte goes first.
            const unsigned k = big_endian ? width - 1 - j : j;
            b.push_back(static_cast<uint8_t>(u >> (8 * k)));
        }
    }
    return b;
}

struct Expected {
    Bytes output;
    Bytes input_after;
};

// The model returns the converted input separately and leaves the caller's bytes unchanged. An
// in-place kernel must leave its buffer as the model's input_after; a read-only one must leave the
// original bytes.
Expected model(const zq_model::FrameShape &shape, const Bytes &input, bool in_place) {
    const zq_model::DecodedFrame d = zq_model::decode_frame(shape, input.data());
    return {d.output, in_place ? d.input_after : input};
}

// Runs `call(input, output)` on `input` placed at `in_offset` in a buffer of
// exactly its size, with the output region at `out_offset` between guards;
// returns a description of every difference from `expected`, or "".
template <class Call>
std::string run_and_compare(const Bytes &input, size_t in_offset, size_t out_offset, const Expected &expected,
                            size_t element, Call call) {
    // Each run gets a fresh copy, because an in-place kernel changes its input and the caller
    // reuses the same bytes for the next pair of offsets.
    Bytes in(in_offset + input.size());
    std::copy(input.begin(), input.end(), in.begin() + static_cast<ptrdiff_t>(in_offset));
    const size_t out_size = expected.output.size();
    Bytes out(kGuardBytes + out_offset + out_size + kGuardBytes, kGuard);
    call(in.data() + in_offset, out.data() + kGuardBytes + out_offset);

    std::ostringstream f;
    int shown = 0;
    // The output size must be a multiple of element, since each comparison covers a whole element
    // and a partial last one would be read past its end.
    for (size_t i = 0; i < out_size; i += element) {
        const auto got = out.begin() + static_cast<ptrdiff_t>(kGuardBytes + out_offset + i);
        const auto want = expected.output.begin() + static_cast<ptrdiff_t>(i);
        // The counter advances only on a mismatch, so a badly wrong run lists its first four
        // elements and stays readable.
        if (!std::equal(want, want + static_cast<ptrdiff_t>(element), got) && shown++ < 4) f << " element " << i / element << " differs;";
    }
    // This scan also covers the out_offset bytes between the leading guard and the output. The
    // reported index counts from the start of the buffer: with an output offset of 1 the region
    // begins at byte 25, so byte 24 is the one just before it.
    for (size_t b = 0; b < out.size(); ++b) {
        const bool inside = b >= kGuardBytes + out_offset && b < kGuardBytes + out_offset + out_size;
        if (!inside && out[b] != kGuard) {
            f << " guard byte " << b << " written;";
            break;
        }
    }
    if (!std::equal(expected.input_after.begin(), expected.input_after.end(),
                    in.begin() + static_cast<ptrdiff_t>(in_offset)))
        f << " input left wrong;";
    return f.str();
}

// ---- Mono and stereo -------------------------------------------------------------

// Counts 0 ... 40 (every remainder of the 16-sample steps), around larger
// multiples, and a whole 20 ms frame.
std::vector<size_t> sample_counts() {
    // Odd counts matter for stereo too, where the last sample has no partner.
    std::vector<size_t> counts;
    for (size_t c = 0; c <= 40; ++c) counts.push_back(c);
    for (size_t c : {47, 48, 49, 63, 64, 65, 95, 96, 97, 960, 961}) counts.push_back(c);
    return counts;
}

const char *layout_name(stereo_layout l) {
    switch (l) {
        case stereo_layout::mono_interleaved: return "mono interleaved";
        case stereo_layout::mono_planar: return "mono planar";
        case stereo_layout::stereo_interleaved: return "stereo interleaved";
        case stereo_layout::stereo_planar: return "stereo planar";
    }
    return "?";
}

template <class Fmt, stereo_layout L, bool InPlace, class Tag>
void check_mono_stereo(const char *name) {
    constexpr unsigned w = Fmt::width;
    constexpr bool mono = L == stereo_layout::mono_interleaved || L == stereo_layout::mono_planar;
    constexpr bool interleaved = L == stereo_layout::mono_interleaved || L == stereo_layout::stereo_interleaved;
    // The seed depends on the sample width alone, so for a given format each layout, mode and
    // target sees the same input bytes. A failure on one target only therefore points to its
    // kernel and not to different data.
    Random random{0xC0FFEEu + w};
    for (size_t count : sample_counts()) {
        for (bool extremes : {false, true}) {
            const Bytes input = make_input(count, w, Fmt::big_endian, extremes, random);
            // The shape gives the size in bytes, the channels, the bits per sample, and flags for
            // big-endian and interleaved. Five 24-bit samples make 15 bytes.
            const zq_model::FrameShape shape{static_cast<uint32_t>(count * w), mono ? 1u : 2u, 8 * w,
                                            Fmt::big_endian ? 1u : 0u, interleaved ? 1u : 0u};
            const Expected expected = model(shape, input, InPlace);
            // The count covers both channels, so stereo halves it and rounds down: 5 samples give
            // 2 per channel.
            const size_t expected_per_channel = mono ? count : count / 2;
            for (size_t in_offset = 0; in_offset < 8; ++in_offset) {
                for (size_t out_offset : kOutOffsets) {
                    // The comparison helper discards what the call returns, so the lambda stores
                    // the kernel's result here by reference. The output is compared in 16-bit
                    // elements, whatever the input width.
                    size_t per_channel = 0;
                    std::string faults = run_and_compare(input, in_offset, out_offset, expected, 2,
                                                         [&](uint8_t *in, uint8_t *out) {
                        per_channel = zq::pcm::convert_mono_stereo<Fmt, L, InPlace, Tag>(in, count, out);
                    });
                    if (per_channel != expected_per_channel) faults += " samples per channel wrong;";
                    if (!faults.empty()) {
                        ADD_FAILURE() << name << (InPlace ? " in place " : " read-only ") << layout_name(L) << " "
                                      << target_name(Tag{}) << ": count " << count
                                      << (extremes ? " extremes" : " random") << ", input offset " << in_offset
                                      << ", output offset " << out_offset << ":" << faults;
                        // One report per instantiation is enough, as a broken kernel would
                        // otherwise fail at nearly every offset. ADD_FAILURE is not fatal, so the
                        // remaining formats and layouts still run.
                        return;
                    }
                }
            }
        }
    }
}

template <class Fmt, bool InPlace, class Tag>
void check_mono_stereo_layouts(const char *name) {
    check_mono_stereo<Fmt, stereo_layout::mono_interleaved, InPlace, Tag>(name);
    check_mono_stereo<Fmt, stereo_layout::mono_planar, InPlace, Tag>(name);
    check_mono_stereo<Fmt, stereo_layout::stereo_interleaved, InPlace, Tag>(name);
    check_mono_stereo<Fmt, stereo_layout::stereo_planar, InPlace, Tag>(name);
}

// In-place runs are requested only for the big-endian formats; the others are checked as
// read-only.
template <class Tag>
void check_all_mono_stereo() {
    check_mono_stereo_layouts<simd::u8, false, Tag>("u8");
    check_mono_stereo_layouts<simd::s16le, false, Tag>("s16le");
    check_mono_stereo_layouts<simd::s16be, true, Tag>("s16be");
    check_mono_stereo_layouts<simd::s16be, false, Tag>("s16be");
    check_mono_stereo_layouts<simd::s24le, false, Tag>("s24le");
    check_mono_stereo_layouts<simd::s24be, true, Tag>("s24be");
    check_mono_stereo_layouts<simd::s24be, false, Tag>("s24be");
}

#if defined(ZQ_SIMD_WIDE_X86)
// The native kernels run the 32-byte loops exactly where the CPU has AVX2,
// so that this test covers them here and the 16-byte loops on a CPU (or
// emulator) without it.
TEST(KernelDifferential, LoaderChoseTheWideLoopsWhereTheyRun) {
    // Equality checks both directions: the wide loops must not be selected where they cannot run,
    // nor left out where they can.
    EXPECT_EQ(simd::wide_x86::avx2_selected(), simd::wide_x86::avx2_usable());
    std::printf("mono/stereo kernels tested with %s\n",
                simd::wide_x86::avx2_selected() ? "the 32-byte loops" : "the 16-byte loops");
}
#endif

TEST(KernelDifferential, MonoStereoPortable) { check_all_mono_stereo<simd::scalar>(); }
TEST(KernelDifferential, MonoStereoNative) { check_all_mono_stereo<simd::native>(); }

// The read-only big-endian entry that the framed stream calls.
TEST(KernelDifferential, S16beEntryLeavesSourceAlone) {
    Random random{99};
    for (size_t count : sample_counts()) {
        const Bytes input = make_input(count, 2, true, false, random);
        // The entry takes a flat sample count with no layout, so the samples are described to the
        // model as an interleaved stereo frame of 16-bit big-endian data, two bytes each.
        const zq_model::FrameShape shape{static_cast<uint32_t>(2 * count), 2, 16, 1, 1};
        const Expected expected = model(shape, input, false);
        for (size_t in_offset = 0; in_offset < 8; ++in_offset) {
            // The output always lands on an odd address relative to the buffer start, while the
            // input moves through its eight offsets. Passing the untouched input as expected makes
            // any write to the source a fault.
            const std::string faults = run_and_compare(input, in_offset, 1, expected, 2, [&](uint8_t *in, uint8_t *out) {
                zq::pcm::convert_s16be_to_s16(in, out, count);
            });
            EXPECT_EQ(faults, "") << "count " << count << ", input offset " << in_offset;
        }
    }
}

// ---- 6/8 channels ----------------------------------------------------------------

template <class Fmt, input_layout Layout, int Ch, bool InPlace, class Tag>
void check_multichannel(const char *name) {
    constexpr unsigned w = Fmt::width;
    constexpr bool interleaved = Layout == input_layout::interleaved;
    // Channel count and width both enter the seed, for example 63 for 6 channels of 24 bits and 82
    // for 8 channels of 16 bits, so these combinations get different data while targets and
    // layouts share theirs.
    Random random{0xBEEFu + static_cast<uint32_t>(Ch * 10 + w)};
    std::vector<size_t> frame_counts;
    for (size_t n = 0; n <= 20; ++n) frame_counts.push_back(n);
    // These lengths sit on and just beside multiples of 16 and 32, so long runs end both exactly
    // on a step and with a few frames left over.
    for (size_t n : {31, 32, 33, 34, 47, 48, 49, 50, 57, 63, 64, 65, 66, 96, 97, 960}) frame_counts.push_back(n);
    for (size_t n : frame_counts) {
        for (bool extremes : {false, true}) {
            // n counts sample frames, so the input holds n * Ch samples: 20 frames of 8 channels
            // at 24 bits take 480 bytes.
            const Bytes input = make_input(n * Ch, w, Fmt::big_endian, extremes, random);
            const zq_model::FrameShape shape{static_cast<uint32_t>(n * Ch * w), static_cast<uint32_t>(Ch), 8 * w,
                                            Fmt::big_endian ? 1u : 0u, interleaved ? 1u : 0u};
            const Expected expected = model(shape, input, InPlace);
            for (size_t in_offset = 0; in_offset < 8; ++in_offset) {
                for (size_t out_offset : kOutOffsets) {
                    // The element size comes from the format because the multichannel output width
                    // varies with it; a fixed size would misnumber the differing elements.
                    const std::string faults = run_and_compare(input, in_offset, out_offset, expected,
                                                               static_cast<size_t>(Fmt::element),
                                                               [&](uint8_t *in, uint8_t *out) {
                        zq::pcm::convert_multichannel<Fmt, Layout, Ch, InPlace, Tag>(in, out, n);
                    });
                    if (!faults.empty()) {
                        ADD_FAILURE() << name << (InPlace ? " in place " : " read-only ")
                                      << (interleaved ? "interleaved" : "planar") << " ch " << Ch << " "
                                      << target_name(Tag{}) << ": n " << n << (extremes ? " extremes" : " random")
                                      << ", input offset " << in_offset << ", output offset " << out_offset << ":"
                                      << faults;
                        // Leaves after the first failing combination, so the other instantiations
                        // can still report theirs.
                        return;
                    }
                }
            }
        }
    }
}

template <class Fmt, bool InPlace, class Tag>
void check_multichannel_format(const char *name) {
    check_multichannel<Fmt, input_layout::interleaved, 6, InPlace, Tag>(name);
    check_multichannel<Fmt, input_layout::interleaved, 8, InPlace, Tag>(name);
    check_multichannel<Fmt, input_layout::planar, 6, InPlace, Tag>(name);
    check_multichannel<Fmt, input_layout::planar, 8, InPlace, Tag>(name);
}

// The 8-bit entry here is s8, where the mono and stereo list uses u8, so the two lists cannot be
// shared.
template <class Tag>
void check_all_multichannel() {
    check_multichannel_format<simd::s8, false, Tag>("s8");
    check_multichannel_format<simd::s16le, false, Tag>("s16le");
    check_multichannel_format<simd::s16be, true, Tag>("s16be");
    check_multichannel_format<simd::s16be, false, Tag>("s16be");
    check_multichannel_format<simd::s24le, false, Tag>("s24le");
    check_multichannel_format<simd::s24be, true, Tag>("s24be");
    check_multichannel_format<simd::s24be, false, Tag>("s24be");
}

TEST(KernelDifferential, MultichannelPortable) { check_all_multichannel<simd::scalar>(); }
// Runs the same list as the portable test with identical seeds, so both targets are held to the
// same expected frames.
TEST(KernelDifferential, MultichannelNative) { check_all_multichannel<simd::native>(); }

}  // namespace
