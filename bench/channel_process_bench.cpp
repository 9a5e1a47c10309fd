// The post-processing functions on 960 sample frames (20 ms at 48 kHz), per
// layout and element width, each row beside memcpy of the bytes it writes in
// the same run (counters: see bench_common.h).
//
// Names: post/<function>/<layout>/<16|24>bit[/identity], where identity rows
// remap the channels in input order (the others swap a few pairs).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "bench_common.h"
#include "zq_channel_process.h"

namespace {

using namespace zq_bench;

constexpr int32_t kFrames = 960;

enum Function { kSix, kEight, kAnyToTwo };

struct Setup {
    const char *name;
    Function fn;
    int32_t output_mode;
    int32_t channels;
    int32_t append;
    bool identity;  // channel_map in input order (else a few pairs swapped)
};

const Setup kSetups[] = {
    {"6ch/split-6", kSix, 1, 6, 0, false},
    {"6ch/split-8", kSix, 1, 8, 0, false},
    {"6ch/records", kSix, 0, 6, 1, false},
    {"6ch/pair", kSix, 0, 6, 0, false},
    {"8ch/split", kEight, 1, 8, 0, false},
    {"8ch/records", kEight, 0, 8, 1, false},
    {"8ch/pair", kEight, 0, 8, 0, false},
    {"anyto2/6ch", kAnyToTwo, 0, 6, 0, false},
    {"anyto2/8ch", kAnyToTwo, 0, 8, 0, false},
    {"anyto2/2ch", kAnyToTwo, 0, 2, 0, false},
    {"6ch/split-6", kSix, 1, 6, 0, true},
    {"6ch/split-8", kSix, 1, 8, 0, true},
    {"6ch/records", kSix, 0, 6, 1, true},
    {"8ch/split", kEight, 1, 8, 0, true},
    {"8ch/records", kEight, 0, 8, 1, true},
};

std::size_t in_elements(const Setup &s) {
    return static_cast<std::size_t>(kFrames) * (s.fn == kSix ? 6 : s.fn == kEight ? 8 : s.channels);
}

std::size_t out_elements(const Setup &s) {
    const std::size_t n = kFrames;
    if (s.fn == kAnyToTwo) return 2 * n;
    const std::size_t ch = s.fn == kSix ? 6 : 8;
    if (s.output_mode == 1) return n * (2 + (s.fn == kSix ? static_cast<std::size_t>(s.channels) : 8));
    return n * (2 + (s.append == 1 ? ch : 0));
}

void bm_post(benchmark::State &state, Setup s, int32_t bit_width) {
    const std::size_t w = bit_width == 24 ? 4 : 2;
    const std::size_t out_bytes = out_elements(s) * w;
    Buffer in(in_elements(s) * w);
    Buffer out(out_bytes, kOutputPageOffset);
    fill_signal(in.data(), in.size());
    static const int32_t cm6[6] = {1, 0, 2, 3, 5, 4};
    static const int32_t cm8[8] = {1, 0, 2, 3, 5, 4, 7, 6};
    static const int32_t dm6[4] = {0, 4, 1, 5};
    static const int32_t dm8[6] = {0, 4, 6, 1, 5, 7};
    static const int32_t id6[6] = {0, 1, 2, 3, 4, 5};
    static const int32_t id8[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const bool eight = s.fn == kEight || (s.fn == kAnyToTwo && s.channels == 8);
    const int32_t *const cm = eight ? (s.identity ? id8 : cm8) : (s.identity ? id6 : cm6);
    const channel_process_param p{s.output_mode, kFrames, bit_width, s.channels, s.append, cm, eight ? dm8 : dm6};
    auto call = [&] {
        switch (s.fn) {
        case kSix: zqcodec_6_channel_process(in.data(), &p, out.data()); break;
        case kEight: zqcodec_8_channel_process(in.data(), &p, out.data()); break;
        case kAnyToTwo: zqcodec_downmix_anyto2_process(in.data(), &p, out.data()); break;
        }
    };
    // A refused call writes nothing: check that this one wrote its output.
    std::memset(out.data(), 0x5A, out_bytes);
    call();
    bool written = false;
    for (std::size_t i = 0; i < out_bytes && !written; ++i) written = out.data()[i] != 0x5A;
    if (!written) return state.SkipWithError("the call wrote nothing");
    CopyBaseline base(out_bytes, out.data());
    run_beside(
        state, [&] {
            benchmark::DoNotOptimize(in.data());
            call();
        },
        base, base.name(), out_bytes);
}

#if defined(__SSE2__)
// Floors of the layouts: a loop of nothing but the 16-byte loads a step of
// the layout needs (kOffsets from the step's start, kStep bytes a step) and
// the 16-byte stores of what the step writes (kPairStores vectors of L R
// pairs, which the split layout and the pair-only rows write at the start of
// the output, then kStores vectors of blocks or records behind them), beside
// memcpy of the same output. No 16-byte kernel of that layout goes below it;
// what a kernel costs above it is its arithmetic.
// Names: floor/<the post row it bounds>.
template <int kStep, int kPairStores, int kStores, int... kOffsets>
void floor_loop(const uint8_t *in, uint8_t *out, std::size_t steps) {
    uint8_t *pairs = out;
    uint8_t *rest = out + steps * 16 * kPairStores;
#pragma GCC unroll 4
    for (std::size_t s = 0; s < steps; ++s, in += kStep, pairs += 16 * kPairStores, rest += 16 * kStores) {
        __m128i v = _mm_setzero_si128();
        ((v = _mm_or_si128(v, _mm_loadu_si128(static_cast<const __m128i *>(static_cast<const void *>(in + kOffsets))))),
         ...);
        for (int k = 0; k < kPairStores; ++k)
            _mm_storeu_si128(static_cast<__m128i *>(static_cast<void *>(pairs + 16 * k)), v);
        for (int k = 0; k < kStores; ++k)
            _mm_storeu_si128(static_cast<__m128i *>(static_cast<void *>(rest + 16 * k)), v);
    }
}

// The same with 32-byte AVX2 vectors (rows floor32/..., CPUs with AVX2
// only): every input vector of a step of 32 bytes of pairs (kLoads: 3 or 4),
// its pairs and its blocks or records (kStores vectors): what the library's
// 32-byte loops cannot go below.
template <int kLoads, int kPairStores, int kStores>
__attribute__((target("avx2"))) void floor_loop32(const uint8_t *in, uint8_t *out, std::size_t steps) {
    uint8_t *pairs = out;
    uint8_t *rest = out + steps * 32 * kPairStores;
    for (std::size_t s = 0; s < steps; ++s, in += 32 * kLoads, pairs += 32 * kPairStores, rest += 32 * kStores) {
        __m256i v = _mm256_setzero_si256();
        for (int k = 0; k < kLoads; ++k)
            v = _mm256_or_si256(v, _mm256_loadu_si256(static_cast<const __m256i *>(static_cast<const void *>(in + 32 * k))));
        for (int k = 0; k < kPairStores; ++k)
            _mm256_storeu_si256(static_cast<__m256i *>(static_cast<void *>(pairs + 32 * k)), v);
        for (int k = 0; k < kStores; ++k)
            _mm256_storeu_si256(static_cast<__m256i *>(static_cast<void *>(rest + 32 * k)), v);
    }
}

// A floor loop over `in_bytes` of input and `out_bytes` of output, beside
// memcpy of the output.
template <class Loop>
void run_floor(benchmark::State &state, std::size_t in_bytes, std::size_t out_bytes, Loop loop) {
    Buffer in(in_bytes);
    Buffer out(out_bytes, kOutputPageOffset);
    fill_signal(in.data(), in.size());
    CopyBaseline base(out_bytes, out.data());
    run_beside(
        state, [&] {
            benchmark::DoNotOptimize(in.data());
            loop(in.data(), out.data());
            benchmark::ClobberMemory();
        },
        base, base.name(), out_bytes);
}

template <int kLoads, int kPairStores, int kStores>
void bm_floor32(benchmark::State &state, std::size_t out_bytes) {
    const std::size_t steps = out_bytes / (32 * (kPairStores + kStores));
    run_floor(state, steps * 32 * kLoads, out_bytes, [steps](const uint8_t *in, uint8_t *out) {
        floor_loop32<kLoads, kPairStores, kStores>(in, out, steps);
    });
}

template <int kStep, int kPairStores, int kStores, int... kOffsets>
void bm_floor(benchmark::State &state, std::size_t out_bytes) {
    const std::size_t steps = out_bytes / (16 * (kPairStores + kStores));
    run_floor(state, steps * kStep, out_bytes, [steps](const uint8_t *in, uint8_t *out) {
        floor_loop<kStep, kPairStores, kStores, kOffsets...>(in, out, steps);
    });
}

void register_floors() {
    constexpr std::size_t k16 = kFrames * 2 * 2, k24 = kFrames * 2 * 4;  // bytes of the L R pairs
    // Every input vector of the step (four 16-bit or two 32-bit frames).
    add_row("floor/post/6ch/pair/16bit", bm_floor<48, 1, 0, 0, 16, 32>, k16);
    add_row("floor/post/8ch/pair/16bit", bm_floor<64, 1, 0, 0, 16, 32, 48>, k16);
    add_row("floor/post/6ch/pair/24bit", bm_floor<48, 1, 0, 0, 16, 32>, k24);
    add_row("floor/post/8ch/pair/24bit", bm_floor<64, 1, 0, 0, 16, 32, 48>, k24);
    // Channels 0 and 1 of each frame: six-channel frames two to a vector,
    // eight 16-bit channels one frame a vector.
    add_row("floor/post/anyto2/6ch/16bit", bm_floor<48, 1, 0, 0, 24>, k16);
    add_row("floor/post/anyto2/8ch/16bit", bm_floor<64, 1, 0, 0, 16, 32, 48>, k16);
    add_row("floor/post/anyto2/6ch/24bit", bm_floor<48, 1, 0, 0, 24>, k24);
    add_row("floor/post/anyto2/8ch/24bit", bm_floor<64, 1, 0, 0, 32>, k24);
    // Every input vector, the step's pairs, and its channels again: six
    // channels as three vectors of blocks or, with the pairs, four of
    // records; eight as four or five.
    add_row("floor/post/6ch/split-6/16bit", bm_floor<48, 1, 3, 0, 16, 32>, 4 * k16);
    add_row("floor/post/6ch/split-6/24bit", bm_floor<48, 1, 3, 0, 16, 32>, 4 * k24);
    add_row("floor/post/6ch/records/16bit", bm_floor<48, 0, 4, 0, 16, 32>, 4 * k16);
    add_row("floor/post/6ch/records/24bit", bm_floor<48, 0, 4, 0, 16, 32>, 4 * k24);
    add_row("floor/post/8ch/split/16bit", bm_floor<64, 1, 4, 0, 16, 32, 48>, 5 * k16);
    add_row("floor/post/8ch/split/24bit", bm_floor<64, 1, 4, 0, 16, 32, 48>, 5 * k24);
    add_row("floor/post/8ch/records/16bit", bm_floor<64, 0, 5, 0, 16, 32, 48>, 5 * k16);
    add_row("floor/post/8ch/records/24bit", bm_floor<64, 0, 5, 0, 16, 32, 48>, 5 * k24);

    if (!__builtin_cpu_supports("avx2")) return;
    for (const char *width : {"16bit", "24bit"}) {
        const std::size_t pairs = width[0] == '1' ? k16 : k24;
        const std::string post = std::string("floor32/post/");
        add_row(post + "6ch/pair/" + width, bm_floor32<3, 1, 0>, pairs);
        add_row(post + "8ch/pair/" + width, bm_floor32<4, 1, 0>, pairs);
        add_row(post + "anyto2/6ch/" + width, bm_floor32<3, 1, 0>, pairs);
        add_row(post + "anyto2/8ch/" + width, bm_floor32<4, 1, 0>, pairs);
        add_row(post + "6ch/split-6/" + width, bm_floor32<3, 1, 3>, 4 * pairs);
        add_row(post + "6ch/records/" + width, bm_floor32<3, 0, 4>, 4 * pairs);
        add_row(post + "8ch/split/" + width, bm_floor32<4, 1, 4>, 5 * pairs);
        add_row(post + "8ch/records/" + width, bm_floor32<4, 0, 5>, 5 * pairs);
    }
}
#endif

bool register_all() {
    for (const Setup &s : kSetups)
        for (int32_t width : {16, 24}) {
            const std::string name = std::string("post/") + s.name + "/" + std::to_string(width) + "bit" +
                                     (s.identity ? "/identity" : "");
            add_row(name.c_str(), bm_post, s, width);
        }
#if defined(__SSE2__)
    register_floors();
#endif
    return true;
}

const bool registered = register_all();

}  // namespace
