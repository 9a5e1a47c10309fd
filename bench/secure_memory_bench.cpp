// Bounds-checked fills and copies of small blocks beside plain memset and
// memcpy of the same bytes, in the same run. Arguments: byte count, then the
// misalignment of the destination (and of the source, for copies) past an
// 8-byte boundary. The record benchmarks repeat the decode call's pattern:
// save a 64-byte record, then clear it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "zq_secure_memory.h"

namespace {

using fill_fn = zq_mem_result (*)(void *, uint32_t, int32_t, uint32_t);
using copy_fn = zq_mem_result (*)(void *, uint32_t, const void *, uint32_t);

// The baselines: the same bytes through the C library, no checks.
zq_mem_result plain_memset(void *dest, uint32_t, int32_t c, uint32_t count) {
    std::memset(dest, c, count);
    return MEM_OK;
}

zq_mem_result plain_memcpy(void *dest, uint32_t, const void *src, uint32_t count) {
    std::memcpy(dest, src, count);
    return MEM_OK;
}

struct alignas(64) block_pair {
    uint8_t dest[128];
    uint8_t src[128];
};

template <fill_fn Fill>
void BM_fill(benchmark::State &state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    const auto offset = static_cast<size_t>(state.range(1));
    // The value comes from the arguments so that nothing is known at compile
    // time; 0 takes the variants' wide path where dest is aligned.
    const int32_t value = static_cast<int32_t>(state.range(2));
    block_pair blocks{};
    uint8_t *dest = blocks.dest + offset;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dest);
        benchmark::DoNotOptimize(Fill(dest, count, value, count));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count);
}

template <copy_fn Copy>
void BM_copy(benchmark::State &state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    const auto offset = static_cast<size_t>(state.range(1));
    block_pair blocks{};
    for (size_t i = 0; i < sizeof blocks.src; ++i) {
        blocks.src[i] = static_cast<uint8_t>(i);
    }
    uint8_t *dest = blocks.dest + offset;
    const uint8_t *src = blocks.src + offset;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dest);
        benchmark::DoNotOptimize(src);
        benchmark::DoNotOptimize(Copy(dest, count, src, count));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count);
}

// Save a 64-byte record into a local copy, then clear it.
template <copy_fn Copy, fill_fn Fill>
void BM_record_save_and_clear(benchmark::State &state) {
    constexpr uint32_t kRecordBytes = 64;
    alignas(8) uint8_t record[kRecordBytes] = {1, 2, 3};
    alignas(8) uint8_t saved[kRecordBytes];
    for (auto _ : state) {
        benchmark::DoNotOptimize(record);
        benchmark::DoNotOptimize(Copy(saved, kRecordBytes, record, kRecordBytes));
        benchmark::DoNotOptimize(Fill(record, kRecordBytes, 0, kRecordBytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kRecordBytes);
}

void fill_args(benchmark::internal::Benchmark *b) {
    for (int64_t count : {8, 16, 32, 64}) {
        for (int64_t offset : {0, 1}) {
            b->Args({count, offset, 0});
        }
    }
    // A value without a wide path.
    b->Args({32, 0, 0x41});
}

void copy_args(benchmark::internal::Benchmark *b) {
    for (int64_t count : {8, 16, 32, 64}) {
        for (int64_t offset : {0, 1}) {
            b->Args({count, offset});
        }
    }
}

}  // namespace

BENCHMARK_TEMPLATE(BM_fill, plain_memset)->Apply(fill_args);
BENCHMARK_TEMPLATE(BM_fill, zq_memset_s)->Apply(fill_args);
BENCHMARK_TEMPLATE(BM_fill, zq_memset_sOptAsm)->Apply(fill_args);
BENCHMARK_TEMPLATE(BM_fill, zq_memset_sOptTc)->Apply(fill_args);

BENCHMARK_TEMPLATE(BM_copy, plain_memcpy)->Apply(copy_args);
BENCHMARK_TEMPLATE(BM_copy, zq_memcpy_s)->Apply(copy_args);
BENCHMARK_TEMPLATE(BM_copy, zq_memcpy_sOptAsm)->Apply(copy_args);
BENCHMARK_TEMPLATE(BM_copy, zq_memcpy_sOptTc)->Apply(copy_args);

BENCHMARK_TEMPLATE(BM_record_save_and_clear, plain_memcpy, plain_memset);
BENCHMARK_TEMPLATE(BM_record_save_and_clear, zq_memcpy_s, zq_memset_s);
BENCHMARK_TEMPLATE(BM_record_save_and_clear, zq_memcpy_sOptAsm, zq_memset_sOptAsm);
