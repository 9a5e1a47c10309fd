// The post-processing functions on one 20 ms frame at 48 kHz (960 sample
// frames), per layout and element width, beside memcpy of the bytes each one
// writes, in the same run. Bytes processed counts input plus output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zq_channel_process.h"

namespace {

constexpr int32_t kFrames = 960;

enum Function { kSix, kEight, kAnyToTwo };

struct Setup {
    Function fn;
    int32_t output_mode;
    int32_t channels;
    int32_t append;
    bool identity;  // channel_map in input order (else a few pairs swapped)
};

// Index into kSetups by benchmark argument.
const Setup kSetups[] = {
    {kSix, 1, 6, 0, false},       // 0: six, split, 6-wide blocks
    {kSix, 1, 8, 0, false},       // 1: six, split, 8-wide blocks
    {kSix, 0, 6, 1, false},       // 2: six, records with channels
    {kSix, 0, 6, 0, false},       // 3: six, pair only
    {kEight, 1, 8, 0, false},     // 4: eight, split
    {kEight, 0, 8, 1, false},     // 5: eight, records with channels
    {kAnyToTwo, 0, 6, 0, false},  // 6: extract from 6 channels
    {kAnyToTwo, 0, 2, 0, false},  // 7: extract from 2 channels
    {kSix, 1, 6, 0, true},        // 8: as 0, channels in input order
    {kSix, 1, 8, 0, true},        // 9: as 1, channels in input order
    {kSix, 0, 6, 1, true},        // 10: as 2, channels in input order
    {kEight, 1, 8, 0, true},      // 11: as 4, channels in input order
    {kEight, 0, 8, 1, true},      // 12: as 5, channels in input order
};

size_t in_elements(const Setup &s) {
    return static_cast<size_t>(kFrames) * (s.fn == kSix ? 6 : s.fn == kEight ? 8 : s.channels);
}

size_t out_elements(const Setup &s) {
    const size_t n = kFrames;
    if (s.fn == kAnyToTwo) return 2 * n;
    const size_t ch = s.fn == kSix ? 6 : 8;
    if (s.output_mode == 1) return n * (2 + (s.fn == kSix ? static_cast<size_t>(s.channels) : 8));
    return n * (2 + (s.append == 1 ? ch : 0));
}

void BM_channel_process(benchmark::State &state) {
    const Setup &s = kSetups[state.range(0)];
    const int32_t bit_width = static_cast<int32_t>(state.range(1));
    const size_t w = bit_width == 24 ? 4 : 2;
    std::vector<uint8_t> in(in_elements(s) * w);
    std::vector<uint8_t> out(out_elements(s) * w);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37 + 5);
    static const int32_t cm6[6] = {1, 0, 2, 3, 5, 4};
    static const int32_t cm8[8] = {1, 0, 2, 3, 5, 4, 7, 6};
    static const int32_t dm6[4] = {0, 4, 1, 5};
    static const int32_t dm8[6] = {0, 4, 6, 1, 5, 7};
    static const int32_t id6[6] = {0, 1, 2, 3, 4, 5};
    static const int32_t id8[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const int32_t *const cm = s.fn == kEight ? (s.identity ? id8 : cm8) : (s.identity ? id6 : cm6);
    const channel_process_param p{s.output_mode, kFrames, bit_width, s.channels, s.append,
                                  cm, s.fn == kEight ? dm8 : dm6};
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.data());
        switch (s.fn) {
        case kSix: zqcodec_6_channel_process(in.data(), &p, out.data()); break;
        case kEight: zqcodec_8_channel_process(in.data(), &p, out.data()); break;
        case kAnyToTwo: zqcodec_downmix_anyto2_process(in.data(), &p, out.data()); break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (in.size() + out.size())));
}

// The baseline: the output's bytes copied from the input by memcpy.
void BM_memcpy_of_output(benchmark::State &state) {
    const Setup &s = kSetups[state.range(0)];
    const size_t w = state.range(1) == 24 ? 4 : 2;
    const size_t bytes = out_elements(s) * w;
    std::vector<uint8_t> in(bytes, 1);
    std::vector<uint8_t> out(bytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.data());
        std::memcpy(out.data(), in.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * bytes));
}

void setups(benchmark::internal::Benchmark *b) {
    for (int64_t i = 0; i < static_cast<int64_t>(sizeof kSetups / sizeof kSetups[0]); ++i) {
        b->Args({i, 16});
        b->Args({i, 24});
    }
}

BENCHMARK(BM_channel_process)->Apply(setups);
BENCHMARK(BM_memcpy_of_output)->Apply(setups);

}  // namespace
