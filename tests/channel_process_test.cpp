// The three post-processing functions against fixed vectors worked out by
// hand and against the shared reference model, through the exported
// functions (the build's vector kernels) and through the same kernels on the
// portable primitive set. Every call runs on guard-filled output buffers, so a
// write outside the output region, or any write at all by a call that
// must write nothing, shows up. Inputs that end at an inaccessible page prove
// that nothing past the input is read; refused calls get an input pointer
// into such a page, so they provably read no sample either.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "page_end_buffer.h"
#include "postproc/channel_param_checks.h"
#include "postproc/channel_remap.h"
#include "pcm_reference_model.h"
#include "simd/saturate.h"
#include "zq_channel_process.h"

namespace {

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

enum class Fn { six, eight, any_to_two };

const char *fn_name(Fn fn) {
    switch (fn) {
    case Fn::six: return "zqcodec_6_channel_process";
    case Fn::eight: return "zqcodec_8_channel_process";
    case Fn::any_to_two: return "zqcodec_downmix_anyto2_process";
    }
    return "?";
}

void call_fn(Fn fn, const void *input, const channel_process_param *param, void *output) {
    switch (fn) {
    case Fn::six: zqcodec_6_channel_process(input, param, output); return;
    case Fn::eight: zqcodec_8_channel_process(input, param, output); return;
    case Fn::any_to_two: zqcodec_downmix_anyto2_process(input, param, output); return;
    }
}

// The same kernels on the portable primitive set: the library's own
// validation, then the scalar-tag instantiation. On builds without vector
// units this is the same code as call_fn.
template <int kChannels>
void remap_portable(const void *input, const channel_process_param *param, void *output) {
    zq::postproc::remap_call call;
    if (!zq::postproc::prepare_remap_call<kChannels>(input, param, output, &call)) return;
    zq::postproc::run_remap<kChannels, zq::simd::scalar>(input, output, call);
}

void extract_portable(const void *input, const channel_process_param *param, void *output) {
    zq::postproc::extract_call call;
    if (!zq::postproc::prepare_extract_call(input, param, output, &call)) return;
    zq::postproc::run_extract<zq::simd::scalar>(input, output, call.frames, call.stride, call.wide);
}

void call_fn_portable(Fn fn, const void *input, const channel_process_param *param, void *output) {
    switch (fn) {
    case Fn::six: remap_portable<6>(input, param, output); return;
    case Fn::eight: remap_portable<8>(input, param, output); return;
    case Fn::any_to_two: extract_portable(input, param, output); return;
    }
}

using Runner = void (*)(Fn, const void *, const channel_process_param *, void *);

struct Kernels {
    const char *name;
    Runner run;
};

const Kernels kKernels[] = {
    {"exported functions", call_fn},
    {"portable primitive set", call_fn_portable},
};

using Map = std::optional<std::vector<int32_t>>;  // nullopt: a null pointer

const std::vector<int32_t> kIdentity6 = {0, 1, 2, 3, 4, 5};
const std::vector<int32_t> kIdentity8 = {0, 1, 2, 3, 4, 5, 6, 7};
const std::vector<int32_t> kFixedMix6 = {0, 4, 1, 5};         // same channels as the 24-bit mix
const std::vector<int32_t> kFixedMix8 = {0, 4, 6, 1, 5, 7};

// The test's description of a call; the record is built from it per run.
struct Call {
    Fn fn;
    int32_t output_mode;
    int32_t samples;
    int32_t bit_width;
    int32_t channels;
    int32_t append_channels;
    Map channel_map;
    Map downmix_map;
};

std::string describe(const Call &c) {
    std::ostringstream s;
    auto map = [&](const Map &m) {
        if (!m) {
            s << "null";
            return;
        }
        s << "(";
        for (size_t j = 0; j < m->size(); ++j) s << (j ? "," : "") << (*m)[j];
        s << ")";
    };
    s << fn_name(c.fn) << " mode " << c.output_mode << " samples " << c.samples << " bit_width " << c.bit_width
      << " channels " << c.channels << " append " << c.append_channels << " cm ";
    map(c.channel_map);
    s << " dm ";
    map(c.downmix_map);
    return s.str();
}

size_t element_bytes(int32_t bit_width) { return bit_width == 24 ? 4 : 2; }

int input_channels(const Call &c) {
    if (c.fn == Fn::six) return 6;
    if (c.fn == Fn::eight) return 8;
    return c.channels;
}

// ---- Buffers ---------------------------------------------------------------

channel_process_param make_param(const Call &c) {
    channel_process_param p;
    p.output_mode = c.output_mode;
    p.samples = c.samples;
    p.bit_width = c.bit_width;
    p.channels = c.channels;
    p.append_channels = c.append_channels;
    p.channel_map = c.channel_map ? c.channel_map->data() : nullptr;
    p.downmix_map = c.downmix_map ? c.downmix_map->data() : nullptr;
    return p;
}

// Output elements of a call, from the shared reference model.
std::vector<int64_t> model(const Call &c, const std::vector<int64_t> &in) {
    const zq_model::ChannelFunction fn = c.fn == Fn::six     ? zq_model::ChannelFunction::six
                                         : c.fn == Fn::eight ? zq_model::ChannelFunction::eight
                                                             : zq_model::ChannelFunction::stereo_extraction;
    return zq_model::channel_process(fn, make_param(c), in);
}

int64_t sat32(int64_t v) { return zq_model::clamp(v, kMin32, kMax32); }

// Little-endian elements assembled byte by byte: independent of the library's
// memcpy loads, and immune to how the compiler vectorises a test loop over
// unaligned addresses.
void put_element(uint8_t *p, size_t w, int64_t v) {
    const uint64_t u = static_cast<uint64_t>(v);
    for (size_t b = 0; b < w; ++b) p[b] = static_cast<uint8_t>(u >> (8 * b));
}

int64_t get_element(const uint8_t *p, size_t w) {
    uint64_t u = 0;
    for (size_t b = 0; b < w; ++b) u |= static_cast<uint64_t>(p[b]) << (8 * b);
    const uint64_t sign = uint64_t{1} << (8 * w - 1);
    return static_cast<int64_t>(u ^ sign) - static_cast<int64_t>(sign);
}

uint8_t guard_byte(size_t i) { return static_cast<uint8_t>(0xA5 ^ (i * 29)); }

using zq_test::PageEndBuffer;

constexpr size_t kGuard = 16;

// Bytes outside [begin, end) that no longer hold their guard, summarised.
std::string changed_bytes(const std::vector<uint8_t> &buf, size_t begin, size_t end) {
    size_t count = 0;
    long first = 0, last = 0;
    for (size_t i = 0; i < buf.size(); ++i) {
        if ((i < begin || i >= end) && buf[i] != guard_byte(i)) {
            const long at = static_cast<long>(i) - static_cast<long>(begin);
            if (count++ == 0) first = at;
            last = at;
        }
    }
    if (count == 0) return "";
    std::ostringstream s;
    s << " [" << count << " bytes outside the output region changed, offsets " << first << " ... " << last << "]";
    return s.str();
}

// Runs the call with the input at byte offset `in_shift` and the output at
// byte offset `out_shift` inside guard-filled memory. With `expected`, the
// output region must hold it and every other byte its guard; without, the
// call must write nothing at all. Returns every mismatch, empty on success.
std::string run_and_compare(const Call &c, const std::vector<int64_t> &in_elements,
                            const std::vector<int64_t> *expected, size_t in_shift, size_t out_shift,
                            Runner run = call_fn) {
    const size_t w = element_bytes(c.bit_width);
    std::vector<uint8_t> in(in_shift + in_elements.size() * w + 1);
    for (size_t k = 0; k < in_elements.size(); ++k) put_element(in.data() + in_shift + k * w, w, in_elements[k]);

    // A call that must write nothing gets room for the widest record of its
    // sample count, so a stray write lands in checked memory.
    // The back guard is as large as the widest output of this sample count,
    // so even a call that writes the wrong layout stays in checked memory.
    const size_t frames = c.samples > 0 ? static_cast<size_t>(c.samples) : 1;
    const size_t region = expected ? expected->size() * w : 0;
    std::vector<uint8_t> out(kGuard + out_shift + region + frames * 10 * 4 + kGuard);
    for (size_t i = 0; i < out.size(); ++i) out[i] = guard_byte(i);

    const channel_process_param p = make_param(c);
    uint8_t *const out_at = out.data() + kGuard + out_shift;
    run(c.fn, in.data() + in_shift, &p, out_at);

    std::ostringstream bad;
    const size_t begin = kGuard + out_shift;
    const size_t end = expected ? begin + expected->size() * w : begin;
    if (expected) {
        for (size_t k = 0; k < expected->size(); ++k) {
            const int64_t got = get_element(out_at + k * w, w);
            if (got != (*expected)[k]) bad << " [element " << k << ": " << got << ", want " << (*expected)[k] << "]";
        }
    }
    bad << changed_bytes(out, begin, end);
    return bad.str();
}

// Deterministic full-range samples.
std::vector<int64_t> noise(size_t count, int32_t bit_width, uint32_t seed) {
    std::vector<int64_t> v(count);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t k = 0; k < count; ++k) {
        x = x * 1664525u + 1013904223u;
        v[k] = bit_width == 16 ? static_cast<int16_t>(x >> 16) : static_cast<int32_t>(x);
    }
    return v;
}

// Deterministic samples at the limits of the element range or next to zero:
// the sums where one clamp and a saturation per step part ways.
std::vector<int64_t> extremes(size_t count, int32_t bit_width, uint32_t seed) {
    const int64_t max = bit_width == 16 ? 32767 : kMax32;
    const int64_t choices[] = {max, -max - 1, 0, -1, 1, max - 1, -max};
    std::vector<int64_t> v(count);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t k = 0; k < count; ++k) {
        x = x * 1664525u + 1013904223u;
        v[k] = choices[(x >> 16) % 7];
    }
    return v;
}

std::string elements(const std::vector<int64_t> &v) {
    std::ostringstream s;
    for (size_t k = 0; k < v.size() && k < 24; ++k) s << (k ? " " : "") << v[k];
    if (v.size() > 24) s << " ...";
    return s.str();
}

// ---- Fixed vectors ---------------------------------------------------------

struct FixedCase {
    const char *name;
    Call call;
    std::vector<int64_t> input;
    std::vector<int64_t> expected;
};

const std::vector<int64_t> kFrame10to60 = {10, 20, 30, 40, 50, 60};
const std::vector<int64_t> kTwoFrames = {10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6};

const FixedCase kFixedCases[] = {
    {"six split 16-bit, 8-wide blocks",
     {Fn::six, 1, 1, 16, 8, 0, kIdentity6, kFixedMix6}, kFrame10to60, {90, 110, 10, 20, 30, 40, 50, 60, 0, 0}},
    {"six split 16-bit, 6-wide blocks",
     {Fn::six, 1, 1, 16, 6, 0, kIdentity6, kFixedMix6}, kFrame10to60, {90, 110, 10, 20, 30, 40, 50, 60}},
    {"six split 16-bit, two frames: pairs first, then blocks",
     {Fn::six, 1, 2, 16, 8, 0, kIdentity6, kFixedMix6}, kTwoFrames,
     {90, 110, 9, 11, 10, 20, 30, 40, 50, 60, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}},
    {"six records with channels",
     {Fn::six, 0, 2, 16, 8, 1, kIdentity6, kFixedMix6}, kTwoFrames,
     {90, 110, 10, 20, 30, 40, 50, 60, 9, 11, 1, 2, 3, 4, 5, 6}},
    {"six records, pair only",
     {Fn::six, 0, 2, 16, 8, 0, kIdentity6, kFixedMix6}, kTwoFrames, {90, 110, 9, 11}},
    {"six records: any mode but 1, append other than 1 writes the pair",
     {Fn::six, -7, 2, 16, 6, 2, kIdentity6, kFixedMix6}, kTwoFrames, {90, 110, 9, 11}},
    {"six: downmix_map picks the terms besides channel 2",
     {Fn::six, 0, 1, 16, 6, 0, kIdentity6, std::vector<int32_t>{5, 5, 0, 3}}, kFrame10to60, {150, 80}},
    {"six: a repeated channel_map index copies one channel into several places",
     {Fn::six, 1, 1, 16, 6, 0, std::vector<int32_t>{3, 3, 3, 0, 0, 5}, kFixedMix6}, kFrame10to60,
     {90, 110, 40, 40, 40, 10, 10, 60}},
    {"six 16-bit: three terms of 20000 clamp to 32767, of -20000 to -32768",
     {Fn::six, 0, 2, 16, 6, 0, kIdentity6, kFixedMix6},
     {20000, 20000, 20000, 0, 20000, 20000, -20000, -20000, -20000, 0, -20000, -20000},
     {32767, 32767, -32768, -32768}},
    {"six 16-bit: the exact sum is clamped once, not each partial sum",
     {Fn::six, 0, 2, 16, 6, 0, kIdentity6, std::vector<int32_t>{0, 1, 0, 1}},
     {30000, -30000, 30000, 0, 0, 0, -30000, 30000, -30000, 0, 0, 0}, {30000, 30000, -30000, -30000}},
    {"eight split 16-bit, reversed channels",
     {Fn::eight, 1, 1, 16, 0, 0, std::vector<int32_t>{7, 6, 5, 4, 3, 2, 1, 0}, kFixedMix8},
     {1, 2, 3, 4, 5, 6, 7, 8}, {16, 19, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"eight records with channels",
     {Fn::eight, 0, 2, 16, 6, 1, kIdentity8, kFixedMix8}, {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 40, 50, 60, 70, 80},
     {16, 19, 1, 2, 3, 4, 5, 6, 7, 8, 160, 190, 10, 20, 30, 40, 50, 60, 70, 80}},
    {"eight records, pair only",
     {Fn::eight, 0, 2, 16, 6, 0, kIdentity8, kFixedMix8}, {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 40, 50, 60, 70, 80},
     {16, 19, 160, 190}},
    {"eight 16-bit: four full-scale terms clamp",
     {Fn::eight, 0, 2, 16, 8, 0, kIdentity8, kFixedMix8},
     {32767, 32767, 32767, 0, 32767, 32767, 32767, 32767, -32768, -32768, -32768, 0, -32768, -32768, -32768, -32768},
     {32767, 32767, -32768, -32768}},
    {"six 24-bit: saturation after every addition, in order",
     {Fn::six, 0, 2, 24, 6, 1, kIdentity6, kFixedMix6},
     {kMax32, 1, kMin32, 0, kMax32, 2, 0, kMin32, kMax32, 0, 0, kMin32},
     {-1, kMin32 + 3, kMax32, 1, kMin32, 0, kMax32, 2, kMax32, -1, 0, kMin32, kMax32, 0, 0, kMin32}},
    {"eight 24-bit: saturation after every addition, in order",
     {Fn::eight, 1, 1, 24, 0, 0, kIdentity8, kFixedMix8},
     {kMax32, kMin32, kMin32, 0, kMax32, kMin32, kMax32, 100},
     {kMax32 - 1, kMin32 + 100, kMax32, kMin32, kMin32, 0, kMax32, kMin32, kMax32, 100}},
    {"six 24-bit: downmix_map is not read",
     {Fn::six, 1, 1, 24, 6, 0, kIdentity6, std::vector<int32_t>{5, 5, 5, 5}}, kFrame10to60,
     {90, 110, 10, 20, 30, 40, 50, 60}},
    {"six 24-bit: a null downmix_map is fine",
     {Fn::six, 1, 1, 24, 6, 0, kIdentity6, std::nullopt}, kFrame10to60, {90, 110, 10, 20, 30, 40, 50, 60}},
    {"six 24-bit: an out-of-range downmix_map is fine",
     {Fn::six, 0, 1, 24, 6, 0, kIdentity6, std::vector<int32_t>{-1, 6, kMax32, kMin32}}, kFrame10to60,
     {90, 110}},
    {"eight 24-bit: downmix_map is not read",
     {Fn::eight, 0, 1, 24, 0, 0, kIdentity8, std::vector<int32_t>{2, 2, 2, 2, 2, 2}}, {1, 2, 3, 4, 5, 6, 7, 8},
     {16, 19}},
    {"six records, pair only: channel_map is not read",
     {Fn::six, 0, 1, 16, 6, 0, std::nullopt, kFixedMix6}, kFrame10to60, {90, 110}},
    {"six records, pair only: an out-of-range channel_map is fine",
     {Fn::six, 0, 1, 16, 6, 0, std::vector<int32_t>{9, -1, 9, 9, 9, 9}, kFixedMix6}, kFrame10to60, {90, 110}},
    {"six records: channels is not read and never pads",
     {Fn::six, 0, 1, 16, 3, 1, kIdentity6, kFixedMix6}, kFrame10to60, {90, 110, 10, 20, 30, 40, 50, 60}},
    {"eight split: channels is not read",
     {Fn::eight, 1, 1, 16, 6, 0, kIdentity8, kFixedMix8}, {1, 2, 3, 4, 5, 6, 7, 8},
     {16, 19, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"stereo extraction, 2 channels: the buffer unchanged",
     {Fn::any_to_two, 1, 3, 16, 2, 1, std::nullopt, std::nullopt}, {1, -2, 3, -4, 32767, -32768},
     {1, -2, 3, -4, 32767, -32768}},
    {"stereo extraction, 6 channels: channels 0 and 1",
     {Fn::any_to_two, 0, 2, 16, 6, 0, std::nullopt, std::nullopt}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
     {1, 2, 7, 8}},
    {"stereo extraction, 3 channels, 32-bit elements",
     {Fn::any_to_two, 0, 2, 24, 3, 0, std::nullopt, std::nullopt}, {kMax32, kMin32, 5, -1, 0, 7},
     {kMax32, kMin32, -1, 0}},
};

TEST(ChannelProcess, FixedVectors) {
    for (const FixedCase &fc : kFixedCases) {
        const std::string bad = run_and_compare(fc.call, fc.input, &fc.expected, 0, 0);
        EXPECT_TRUE(bad.empty()) << fc.name << " (" << describe(fc.call) << "):" << bad;
        // The hand-worked vectors and the model must agree, or the model is wrong.
        EXPECT_EQ(model(fc.call, fc.input), fc.expected) << "model disagrees on " << fc.name;
    }
}

// ---- Every layout against the model ----------------------------------------

struct Layout {
    const char *name;
    Fn fn;
    int32_t output_mode;
    int32_t channels;
    int32_t append_channels;
};

const Layout kLayouts[] = {
    {"six split 6-wide", Fn::six, 1, 6, 0},
    {"six split 8-wide", Fn::six, 1, 8, 1},
    {"six records with channels", Fn::six, 0, 8, 1},
    {"six records pair only", Fn::six, 2, 6, 0},
    {"eight split", Fn::eight, 1, 3, 1},
    {"eight records with channels", Fn::eight, 0, 0, 1},
    {"eight records pair only", Fn::eight, -1, 8, 5},
    {"extract 2 channels", Fn::any_to_two, 1, 2, 1},
    {"extract 3 channels", Fn::any_to_two, 0, 3, 0},
    {"extract 4 channels", Fn::any_to_two, 1, 4, 0},
    {"extract 5 channels", Fn::any_to_two, 0, 5, 1},
    {"extract 6 channels", Fn::any_to_two, 1, 6, 0},
    {"extract 8 channels", Fn::any_to_two, 1, 8, 0},
    {"extract 11 channels", Fn::any_to_two, 0, 11, 1},
};

// Maps of a model run: a permutation, repeated entries, or the standard
// maps (input order, the fixed downmix terms), which take their own
// compile-time-indexed loops in the library, or maps that differ from the
// standard ones in their last entry only (which must not take those loops),
// or permuted channels beside the standard downmix terms (whose loops take
// the terms at fixed places and the channels from per-call tables), or
// channels moved among neighbours only, one of them repeated (where the
// library may take each 32-bit output vector's part of a frame from four
// consecutive channels, including the last four).
enum class Maps { permuted, repeated, standard, channels_off_by_one, downmix_off_by_one, permuted_channels, neighbours };

const char *maps_name(Maps m) {
    switch (m) {
    case Maps::permuted: return "permuted maps";
    case Maps::repeated: return "repeated maps";
    case Maps::standard: return "standard maps";
    case Maps::channels_off_by_one: return "standard maps but the last channel_map entry";
    case Maps::downmix_off_by_one: return "standard maps but the last downmix_map entry";
    case Maps::permuted_channels: return "permuted channel_map, standard downmix_map";
    case Maps::neighbours: return "maps among neighbours";
    }
    return "?";
}

Call call_for(const Layout &l, int32_t samples, int32_t bit_width, Maps maps) {
    Call c{l.fn, l.output_mode, samples, bit_width, l.channels, l.append_channels, std::nullopt, std::nullopt};
    const bool repeated_maps = maps == Maps::repeated;
    if (maps == Maps::neighbours && l.fn != Fn::any_to_two) {
        c.channel_map = l.fn == Fn::six ? std::vector<int32_t>{1, 0, 2, 3, 5, 5} : std::vector<int32_t>{1, 0, 3, 2, 5, 4, 7, 7};
        c.downmix_map = l.fn == Fn::six ? std::vector<int32_t>{3, 0, 1, 4} : std::vector<int32_t>{5, 1, 7, 6, 0, 3};
    } else if (maps != Maps::permuted && maps != Maps::repeated && l.fn != Fn::any_to_two) {
        c.channel_map = l.fn == Fn::six ? kIdentity6 : kIdentity8;
        c.downmix_map = l.fn == Fn::six ? kFixedMix6 : kFixedMix8;
        if (maps == Maps::channels_off_by_one) c.channel_map->back() = 0;
        if (maps == Maps::downmix_off_by_one) c.downmix_map->back() = 3;
        if (maps == Maps::permuted_channels) {
            c.channel_map = l.fn == Fn::six ? std::vector<int32_t>{4, 0, 5, 1, 3, 2}
                                            : std::vector<int32_t>{6, 3, 0, 7, 1, 4, 2, 5};
        }
    } else if (l.fn == Fn::six) {
        c.channel_map = repeated_maps ? std::vector<int32_t>{5, 5, 0, 2, 2, 1} : std::vector<int32_t>{4, 0, 5, 1, 3, 2};
        c.downmix_map = repeated_maps ? std::vector<int32_t>{2, 2, 5, 5} : std::vector<int32_t>{3, 0, 1, 4};
    } else if (l.fn == Fn::eight) {
        c.channel_map = repeated_maps ? std::vector<int32_t>{7, 7, 7, 0, 1, 1, 2, 3}
                                      : std::vector<int32_t>{6, 3, 0, 7, 1, 4, 2, 5};
        c.downmix_map = repeated_maps ? std::vector<int32_t>{7, 7, 2, 0, 0, 0} : std::vector<int32_t>{5, 1, 7, 6, 0, 3};
    }
    return c;
}

TEST(ChannelProcess, EveryLayoutMatchesTheModel) {
    // Every remainder of the library's and the compiler's vector widths.
    std::vector<int32_t> sample_counts;
    for (int32_t n = 1; n <= 40; ++n) sample_counts.push_back(n);
    sample_counts.push_back(63);
    sample_counts.push_back(64);
    sample_counts.push_back(65);
    uint32_t seed = 1;
    for (const Kernels &k : kKernels) {
        for (const Layout &l : kLayouts) {
            for (int32_t bit_width : {16, 24}) {
                for (int32_t n : sample_counts) {
                    size_t half = static_cast<size_t>(n) % 2;
                    for (Maps maps : {Maps::permuted, Maps::repeated, Maps::standard, Maps::channels_off_by_one,
                                      Maps::downmix_off_by_one, Maps::permuted_channels, Maps::neighbours}) {
                        // The input at byte offsets 0-7, alternately the even and the
                        // odd half of them, the output at another; random samples at
                        // even offsets, extreme ones at odd offsets.
                        half ^= 1;
                        for (size_t shift = half; shift < 8; shift += 2) {
                            const Call c = call_for(l, n, bit_width, maps);
                            const size_t count = static_cast<size_t>(n) * static_cast<size_t>(input_channels(c));
                            const bool extreme = shift % 2 == 1;
                            const std::vector<int64_t> in =
                                extreme ? extremes(count, bit_width, seed) : noise(count, bit_width, seed);
                            const std::vector<int64_t> want = model(c, in);
                            const std::string bad = run_and_compare(c, in, &want, shift, shift ^ 2, k.run);
                            EXPECT_TRUE(bad.empty()) << k.name << ", " << l.name << ", " << maps_name(maps)
                                                     << ", input shift " << shift << ", output shift "
                                                     << (shift ^ 2) << ", " << (extreme ? "extreme" : "random")
                                                     << " samples from seed " << seed << " (" << describe(c)
                                                     << "), input " << elements(in) << ":" << bad;
                            ++seed;
                        }
                    }
                }
            }
        }
    }
}

// ---- Calls that write nothing ----------------------------------------------

struct SilentCase {
    const char *name;
    Call call;
    bool null_input = false;
    bool null_param = false;
    bool null_output = false;
};

std::vector<int32_t> with_entry(std::vector<int32_t> map, int32_t at, int32_t value) {
    map[static_cast<size_t>(at)] = value;
    return map;
}

std::vector<SilentCase> silent_cases() {
    std::vector<SilentCase> cases;
    const Call six{Fn::six, 1, 4, 16, 8, 1, kIdentity6, kFixedMix6};
    const Call eight{Fn::eight, 1, 4, 16, 8, 1, kIdentity8, kFixedMix8};
    const Call extract{Fn::any_to_two, 0, 4, 16, 6, 0, std::nullopt, std::nullopt};

    // Nothing to do, for all three functions and both layouts.
    for (const Call &base : {six, eight, extract}) {
        for (int32_t mode : {0, 1}) {
            for (int32_t samples : {0, -1, kMin32}) {
                Call c = base;
                c.output_mode = mode;
                c.samples = samples;
                cases.push_back({"samples <= 0", c});
            }
            for (int32_t bit_width : {8, 32, 0, 15, 17, 23, 25, -16}) {
                Call c = base;
                c.output_mode = mode;
                c.bit_width = bit_width;
                cases.push_back({"unsupported bit_width", c});
            }
        }
    }
    // Null pointers.
    for (const Call &base : {six, eight, extract}) {
        cases.push_back({"null input", base, true, false, false});
        cases.push_back({"null record", base, false, true, false});
        cases.push_back({"null output", base, false, false, true});
    }
    // Maps the call reads: null or naming a channel outside the sample frame.
    for (const Call &base : {six, eight}) {
        const int32_t width = base.fn == Fn::six ? 6 : 8;
        for (int32_t bit_width : {16, 24}) {
            for (int32_t mode : {1, 0}) {
                Call c = base;
                c.bit_width = bit_width;
                c.output_mode = mode;  // append_channels is 1, so records read channel_map too
                Call null_cm = c;
                null_cm.channel_map = std::nullopt;
                cases.push_back({"null channel_map", null_cm});
                for (int32_t bad : {-1, width, width + 1, kMax32, kMin32}) {
                    for (int32_t at : {0, width - 1}) {
                        Call out_of_range = c;
                        out_of_range.channel_map = with_entry(*c.channel_map, at, bad);
                        cases.push_back({"channel_map entry outside the frame", out_of_range});
                    }
                }
            }
        }
        for (int32_t mode : {1, 0}) {
            for (int32_t append : {1, 0}) {
                Call c = base;
                c.output_mode = mode;
                c.append_channels = append;
                Call null_dm = c;
                null_dm.downmix_map = std::nullopt;
                cases.push_back({"null downmix_map, 16-bit", null_dm});
                const int32_t last = base.fn == Fn::six ? 3 : 5;
                for (int32_t bad : {-1, width, kMax32, kMin32}) {
                    for (int32_t at : {0, last}) {
                        Call out_of_range = c;
                        out_of_range.downmix_map = with_entry(*c.downmix_map, at, bad);
                        cases.push_back({"downmix_map entry outside the frame, 16-bit", out_of_range});
                    }
                }
            }
        }
    }
    // Channel counts.
    for (int32_t bit_width : {16, 24}) {
        for (int32_t channels : {7, 0, -1, 5, 9, 16, kMin32, kMax32}) {
            Call c = six;
            c.bit_width = bit_width;
            c.channels = channels;
            cases.push_back({"six split with channels other than 6 or 8", c});
        }
        for (int32_t channels : {1, 0, -1, -6, kMin32}) {
            Call c = extract;
            c.bit_width = bit_width;
            c.channels = channels;
            cases.push_back({"stereo extraction with channels below 2", c});
        }
    }
    return cases;
}

TEST(ChannelProcess, RefusedAndEmptyCallsWriteAndReadNothing) {
    // An input pointer at an inaccessible page: any sample read crashes.
    PageEndBuffer no_input(0);
    for (const SilentCase &sc : silent_cases()) {
        const Call &c = sc.call;
        const channel_process_param p = make_param(c);
        const size_t frames = c.samples > 0 ? static_cast<size_t>(c.samples) : 1;
        std::vector<uint8_t> out(frames * 10 * 4 + 2 * kGuard);
        // First with readable input, so a call that writes is reported by
        // name; only a call that wrote nothing is then run on the
        // inaccessible input, to show that it read nothing either.
        std::vector<uint8_t> readable(frames * 16 * 4, 0x11);
        for (bool unreadable_input : {false, true}) {
            for (size_t i = 0; i < out.size(); ++i) out[i] = guard_byte(i);
            const void *in = sc.null_input ? nullptr : unreadable_input ? no_input.data() : readable.data();
            call_fn(c.fn, in, sc.null_param ? nullptr : &p, sc.null_output ? nullptr : out.data() + kGuard);
            const std::string bad = changed_bytes(out, kGuard, kGuard);
            EXPECT_TRUE(bad.empty()) << sc.name << " (" << describe(c) << (sc.null_input ? ", null input" : "")
                                     << (sc.null_param ? ", null record" : "")
                                     << (sc.null_output ? ", null output" : "") << ") wrote:" << bad;
            if (!bad.empty()) break;
        }
    }
}

// ---- Nothing past either buffer is touched ---------------------------------

TEST(ChannelProcess, BuffersEndingAtAnInaccessiblePage) {
    uint32_t seed = 100;
    for (const Kernels &kernels : kKernels) {
        for (const Layout &l : kLayouts) {
            for (int32_t bit_width : {16, 24}) {
                for (int32_t n : {1, 2, 4, 7, 8, 32, 33}) {
                    for (Maps maps : {Maps::permuted, Maps::standard, Maps::permuted_channels, Maps::neighbours}) {
                        const Call c = call_for(l, n, bit_width, maps);
                        const size_t w = element_bytes(bit_width);
                        const std::vector<int64_t> in_elements =
                            noise(static_cast<size_t>(n) * static_cast<size_t>(input_channels(c)), bit_width, seed++);
                        const std::vector<int64_t> want = model(c, in_elements);

                        PageEndBuffer in(in_elements.size() * w);
                        PageEndBuffer out(want.size() * w);
                        for (size_t k = 0; k < in_elements.size(); ++k) {
                            put_element(in.data() + k * w, w, in_elements[k]);
                        }

                        const channel_process_param p = make_param(c);
                        kernels.run(c.fn, in.data(), &p, out.data());

                        std::ostringstream bad;
                        for (size_t k = 0; k < want.size(); ++k) {
                            const int64_t got = get_element(out.data() + k * w, w);
                            if (got != want[k]) bad << " [element " << k << ": " << got << ", want " << want[k] << "]";
                        }
                        EXPECT_TRUE(bad.str().empty()) << kernels.name << ", " << l.name << ", " << maps_name(maps) << " ("
                                                       << describe(c) << "):" << bad.str();
                    }
                }
            }
        }
    }
}

// The record and maps are read before the first write: maps that live inside
// the output buffer, where the call's own writes land, still steer the call
// as they stood on entry.
TEST(ChannelProcess, MapsInsideTheOutputAreReadBeforeWriting) {
    for (const Layout &l : kLayouts) {
        if (l.fn == Fn::any_to_two) continue;
        const Call c = call_for(l, 3, 16, Maps::permuted);
        const size_t w = element_bytes(c.bit_width);
        const std::vector<int64_t> in_elements = noise(3 * static_cast<size_t>(input_channels(c)), 16, 7);
        const std::vector<int64_t> want = model(c, in_elements);
        std::vector<uint8_t> in(in_elements.size() * w);
        for (size_t k = 0; k < in_elements.size(); ++k) put_element(in.data() + k * w, w, in_elements[k]);

        // Output region first, the maps at its start: the first stores overwrite them.
        std::vector<int32_t> out(want.size() < 16 ? 16 : want.size());
        std::memcpy(out.data(), c.channel_map->data(), c.channel_map->size() * 4);
        std::memcpy(out.data() + 8, c.downmix_map->data(), c.downmix_map->size() * 4);
        channel_process_param p{c.output_mode, c.samples, c.bit_width, c.channels, c.append_channels,
                                out.data(), out.data() + 8};
        call_fn(c.fn, in.data(), &p, out.data());

        std::ostringstream bad;
        for (size_t k = 0; k < want.size(); ++k) {
            const int64_t got = get_element(reinterpret_cast<const uint8_t *>(out.data()) + k * w, w);
            if (got != want[k]) bad << " [element " << k << ": " << got << ", want " << want[k] << "]";
        }
        EXPECT_TRUE(bad.str().empty()) << l.name << " (" << describe(c) << "):" << bad.str();
    }
}


// The kernels' saturating 32-bit addition against the widened sum, clamped:
// every pair of values near the limits, zero and the sign boundary, plus a
// pseudo-random sweep.
TEST(ChannelProcess, SaturatingAdditionMatchesTheWidenedSum) {
    const int32_t edges[] = {kMin32, kMin32 + 1, kMin32 / 2, -2, -1, 0, 1, 2, kMax32 / 2, kMax32 / 2 + 1, kMax32 - 1, kMax32};
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t a : edges) {
        for (int32_t b : edges) pairs.emplace_back(a, b);
    }
    uint32_t x = 12345;
    for (int k = 0; k < 20000; ++k) {
        x = x * 1664525u + 1013904223u;
        const int32_t a = static_cast<int32_t>(x);
        x = x * 1664525u + 1013904223u;
        pairs.emplace_back(a, static_cast<int32_t>(x));
    }
    int failures = 0;
    for (const auto &[a, b] : pairs) {
        const int64_t want = sat32(int64_t{a} + b);
        const int32_t got = zq::simd::add_sat_s32(a, b);
        if (got != want) {
            ++failures;
            ADD_FAILURE() << a << " + " << b << ": " << got << ", want " << want;
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
