// The bounds-checked fills and copies on small blocks, each row beside plain
// memset / memcpy of the same bytes at the same addresses in the same run
// (counters: see bench_common.h).
//
// Names: mem/<function>/<bytes>/<aligned|odd>[/c=<value>], where odd puts the
// destination (and the source of a copy) one byte past an 8-byte boundary.
// Fills use 0, which takes the variants' wide path where dest is aligned,
// and one value without a wide path. The record rows repeat the decode
// call's pattern: save a 64-byte record, then clear it.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bench_common.h"
#include "zq_secure_memory.h"

namespace {

using namespace zq_bench;

using zfill_fn = zq_mem_result (*)(void *, uint32_t, int32_t, uint32_t);
using zcopy_fn = zq_mem_result (*)(void *, uint32_t, const void *, uint32_t);

struct alignas(64) block_pair {
    uint8_t dest[128];
    uint8_t src[128];
};

void bm_fill(benchmark::State &state, zfill_fn fill, uint32_t count, std::size_t offset, int32_t value) {
    block_pair blocks{};
    uint8_t *dest = blocks.dest + offset;
    if (fill(dest, count, value, count) != MEM_OK) return state.SkipWithError("the fill refused");
    const fill_fn plain = libc_memset();
    run_beside(
        state,
        [&] {
            benchmark::DoNotOptimize(dest);
            benchmark::DoNotOptimize(fill(dest, count, value, count));
        },
        [&] {
            benchmark::DoNotOptimize(dest);
            benchmark::DoNotOptimize(plain(dest, value, count));
        },
        "memset " + std::to_string(count), count);
}

void bm_copy(benchmark::State &state, zcopy_fn copy, uint32_t count, std::size_t offset) {
    block_pair blocks{};
    for (std::size_t i = 0; i < sizeof blocks.src; ++i) blocks.src[i] = static_cast<uint8_t>(i);
    uint8_t *dest = blocks.dest + offset;
    const uint8_t *src = blocks.src + offset;
    if (copy(dest, count, src, count) != MEM_OK) return state.SkipWithError("the copy refused");
    const copy_fn plain = libc_memcpy();
    run_beside(
        state,
        [&] {
            benchmark::DoNotOptimize(dest);
            benchmark::DoNotOptimize(src);
            benchmark::DoNotOptimize(copy(dest, count, src, count));
        },
        [&] {
            benchmark::DoNotOptimize(dest);
            benchmark::DoNotOptimize(src);
            benchmark::DoNotOptimize(plain(dest, src, count));
        },
        "memcpy " + std::to_string(count), count);
}

// Save a 64-byte record into a local copy, then clear it.
void bm_record(benchmark::State &state, zcopy_fn copy, zfill_fn fill) {
    constexpr uint32_t kRecordBytes = 64;
    alignas(8) uint8_t record[kRecordBytes] = {1, 2, 3};
    alignas(8) uint8_t saved[kRecordBytes];
    const copy_fn plain_copy = libc_memcpy();
    const fill_fn plain_fill = libc_memset();
    run_beside(
        state,
        [&] {
            benchmark::DoNotOptimize(record);
            benchmark::DoNotOptimize(copy(saved, kRecordBytes, record, kRecordBytes));
            benchmark::DoNotOptimize(fill(record, kRecordBytes, 0, kRecordBytes));
        },
        [&] {
            benchmark::DoNotOptimize(record);
            benchmark::DoNotOptimize(plain_copy(saved, record, kRecordBytes));
            benchmark::DoNotOptimize(plain_fill(record, 0, kRecordBytes));
        },
        "memcpy+memset 64", 2 * kRecordBytes);
}

bool register_all() {
    struct Fill {
        const char *name;
        zfill_fn fn;
    };
    struct Copy {
        const char *name;
        zcopy_fn fn;
    };
    const Fill fills[] = {{"zq_memset_s", zq_memset_s}, {"zq_memset_sOptAsm", zq_memset_sOptAsm},
                          {"zq_memset_sOptTc", zq_memset_sOptTc}};
    const Copy copies[] = {{"zq_memcpy_s", zq_memcpy_s}, {"zq_memcpy_sOptAsm", zq_memcpy_sOptAsm},
                           {"zq_memcpy_sOptTc", zq_memcpy_sOptTc}};
    for (uint32_t count : {1u, 3u, 8u, 16u, 32u, 64u})
        for (std::size_t offset : {0u, 1u}) {
            const std::string tail = "/" + std::to_string(count) + (offset == 0 ? "/aligned" : "/odd");
            for (const Copy &c : copies)
                add_row((std::string("mem/") + c.name + tail).c_str(), bm_copy, c.fn, count,
                                             offset);
            for (const Fill &f : fills) {
                add_row((std::string("mem/") + f.name + tail).c_str(), bm_fill, f.fn, count,
                                             offset, 0);
                if (count == 32 || count == 64)
                    add_row((std::string("mem/") + f.name + tail + "/c=0x41").c_str(), bm_fill,
                                                 f.fn, count, offset, 0x41);
            }
        }
    add_row("mem/record/zq_memcpy_s+zq_memset_s", bm_record, zq_memcpy_s, zq_memset_s);
    add_row("mem/record/OptAsm", bm_record, zq_memcpy_sOptAsm, zq_memset_sOptAsm);
    return true;
}

const bool registered = register_all();

}  // namespace
