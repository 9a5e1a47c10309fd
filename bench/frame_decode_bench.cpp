// The exported decoder core, pcm_dec_decode_frame, on one 48 kHz frame of
// every configuration, interleaved and planar, the input at a page boundary
// or one byte past it; each row beside memcpy of the output bytes in the same
// run (counters: see bench_common.h; in_bytes gives the frame size).
//
// Names: core/<format>/<ch>ch/<interleaved|planar>/<aligned|odd>.
//
// Big-endian frames: the call swaps the caller's frame in place, so in the
// timed loop each call swaps back what the previous call swapped, and every
// call does the full swap plus the full conversion. The kernels have no
// data-dependent branches (clamps are selects), so the alternating contents
// cost the same; refilling the input between calls would add a copy, and
// PauseTiming costs more than a whole frame.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "bench_common.h"
#include "zq_pcm_decoder.h"

namespace {

using namespace zq_bench;

constexpr uint32_t kSampleRate = 48000;

struct Config {
    uint32_t bits;
    uint32_t channels;
    bool big_endian;
    bool interleaved;
    std::size_t in_offset;

    uint32_t width() const { return bits / 8; }
    uint32_t samples() const { return frame_samples(kSampleRate); }
    uint32_t frame_bytes() const { return samples() * channels * width(); }
    std::size_t out_bytes() const {
        const std::size_t n = samples();
        if (channels <= 2) return 4 * n;  // mono doubled, or stereo as is, in 16 bits
        const std::size_t element = width() == 3 ? 4 : width();
        const std::size_t blocks = interleaved ? 8 : channels;
        return (2 + blocks) * n * element;
    }
    std::string name() const {
        return std::string("core/") + format_name(bits, big_endian) + "/" + std::to_string(channels) + "ch/" +
               (interleaved ? "interleaved/" : "planar/") + (in_offset == 0 ? "aligned" : "odd");
    }
};

void bm_decode(benchmark::State &state, Config c) {
    const pcm_dec_config config{c.frame_bytes(), c.channels, c.bits, kSampleRate, c.big_endian ? 1u : 0u,
                                c.interleaved ? 1u : 0u, 0};
    pcm_decoder *handle = nullptr;
    if (pcm_open_decoder(&handle, &config) != 0) return state.SkipWithError("pcm_open_decoder refused");
    Buffer in(c.frame_bytes(), c.in_offset);
    Buffer out(c.out_bytes(), kOutputPageOffset);
    fill_signal(in.data(), c.frame_bytes());
    auto decode = [&] {
        uint8_t *cursor = in.data();
        int32_t remaining = static_cast<int32_t>(c.frame_bytes());
        return pcm_dec_decode_frame(handle, &cursor, &remaining, out.data());
    };
    if (decode() != 0) {
        pcm_close_decoder(handle);
        return state.SkipWithError("pcm_dec_decode_frame refused the frame");
    }
    CopyBaseline base(c.out_bytes(), out.data(), c.in_offset);
    run_beside(
        state, [&] { benchmark::DoNotOptimize(decode()); }, base, base.name(), c.out_bytes());
    state.counters["in_bytes"] = c.frame_bytes();
    pcm_close_decoder(handle);
}

#if defined(__SSE2__)
// Floors of the frame layouts: a loop of nothing but 16-byte loads of every
// input byte, once each (kLoads consecutive vectors from each of kPlanes
// planes plane_bytes apart), and 16-byte stores of every output byte (kMix
// vectors to the downmix region, kBlock to the channel blocks; mono and
// stereo output is all "mix"), beside memcpy of the same output; for
// big-endian input (kInPlace) also a store over every input vector, as the
// in-place swap writes it. No 16-byte kernel of that layout goes below it;
// what a kernel costs above it is its shuffles and arithmetic.
// Names: floor/<the core row it bounds>.
template <int kPlanes, int kLoads, int kMix, int kBlock, bool kInPlace>
void floor_loop(uint8_t *in, std::size_t plane_bytes, uint8_t *mix, uint8_t *block, std::size_t steps) {
    static_assert(!kInPlace || kPlanes == 1, "in-place stores over one plane");
    // A zero the compiler cannot see through: an in-place store of a single
    // loaded vector would otherwise write back what it read, and be dropped.
    __m128i zero = _mm_setzero_si128();
    if constexpr (kInPlace) __asm__("" : "+x"(zero));
    for (std::size_t s = 0; s < steps; ++s, in += 16 * kLoads, mix += 16 * kMix, block += 16 * kBlock) {
        __m128i v = zero;
        for (int k = 0; k < kPlanes; ++k)
            for (int j = 0; j < kLoads; ++j)
                v = _mm_or_si128(v, _mm_loadu_si128(static_cast<const __m128i *>(
                                        static_cast<const void *>(in + k * plane_bytes + 16 * j))));
        if constexpr (kInPlace)
            for (int j = 0; j < kLoads; ++j) _mm_storeu_si128(static_cast<__m128i *>(static_cast<void *>(in + 16 * j)), v);
        for (int j = 0; j < kMix; ++j) _mm_storeu_si128(static_cast<__m128i *>(static_cast<void *>(mix + 16 * j)), v);
        for (int j = 0; j < kBlock; ++j)
            _mm_storeu_si128(static_cast<__m128i *>(static_cast<void *>(block + 16 * j)), v);
    }
}

// The same loop with 32-byte AVX2 vectors, twice the frames a step: what the
// layout's loads and stores would cost if the kernels could be 32 bytes wide
// (rows floor32/..., on CPUs with AVX2 only). Android's x86_64 ABI does not
// promise AVX2: the library has 32-byte loops only where the loader picks
// them (simd/wide_x86.h).
template <int kPlanes, int kLoads, int kMix, int kBlock, bool kInPlace>
__attribute__((target("avx2"))) void floor_loop32(uint8_t *in, std::size_t plane_bytes, uint8_t *mix, uint8_t *block,
                                                  std::size_t steps) {
    static_assert(!kInPlace || kPlanes == 1, "in-place stores over one plane");
    __m256i zero = _mm256_setzero_si256();
    if constexpr (kInPlace) __asm__("" : "+x"(zero));
    for (std::size_t s = 0; s < steps; ++s, in += 32 * kLoads, mix += 32 * kMix, block += 32 * kBlock) {
        __m256i v = zero;
        for (int k = 0; k < kPlanes; ++k)
            for (int j = 0; j < kLoads; ++j)
                v = _mm256_or_si256(v, _mm256_loadu_si256(static_cast<const __m256i *>(
                                           static_cast<const void *>(in + k * plane_bytes + 32 * j))));
        if constexpr (kInPlace)
            for (int j = 0; j < kLoads; ++j)
                _mm256_storeu_si256(static_cast<__m256i *>(static_cast<void *>(in + 32 * j)), v);
        for (int j = 0; j < kMix; ++j) _mm256_storeu_si256(static_cast<__m256i *>(static_cast<void *>(mix + 32 * j)), v);
        for (int j = 0; j < kBlock; ++j)
            _mm256_storeu_si256(static_cast<__m256i *>(static_cast<void *>(block + 32 * j)), v);
    }
}

// kFrames frames a step of 16-byte vectors (kVector 32: twice the frames in
// 32-byte vectors); the input of a step is kPlanes * kLoads vectors.
template <int kFrames, int kPlanes, int kLoads, int kMix, int kBlock, bool kInPlace = false, int kVector = 16>
void bm_floor(benchmark::State &state, Config c) {
    constexpr std::size_t kStepFrames = kFrames * (kVector / 16);
    const std::size_t steps = c.samples() / kStepFrames;
    const std::size_t plane_bytes = c.interleaved ? 0 : std::size_t{c.samples()} * c.width();
    // Mono and stereo output has no block region.
    const std::size_t mix_bytes = kBlock == 0 ? 0 : std::size_t{c.samples()} * 2 * (c.width() == 3 ? 4 : c.width());
    Buffer in(c.frame_bytes(), c.in_offset);
    Buffer out(c.out_bytes(), kOutputPageOffset);
    fill_signal(in.data(), c.frame_bytes());
    if (steps * kStepFrames != c.samples() || steps * kPlanes * kLoads * kVector != c.frame_bytes() ||
        steps * (kMix + kBlock) * kVector != c.out_bytes() || (kBlock != 0 && steps * kMix * kVector != mix_bytes))
        return state.SkipWithError("the floor's step does not cover the frame's layout");
    CopyBaseline base(c.out_bytes(), out.data(), c.in_offset);
    run_beside(
        state, [&] {
            benchmark::DoNotOptimize(in.data());
            if constexpr (kVector == 32)
                floor_loop32<kPlanes, kLoads, kMix, kBlock, kInPlace>(in.data(), plane_bytes, out.data(),
                                                                      out.data() + mix_bytes, steps);
            else
                floor_loop<kPlanes, kLoads, kMix, kBlock, kInPlace>(in.data(), plane_bytes, out.data(),
                                                                    out.data() + mix_bytes, steps);
            benchmark::ClobberMemory();
        },
        base, base.name(), c.out_bytes());
    state.counters["in_bytes"] = c.frame_bytes();
}

template <int kFrames, int kPlanes, int kLoads, int kMix, int kBlock, bool kInPlace = false>
void add_floor(uint32_t bits, uint32_t channels, bool interleaved) {
    const bool avx2 = __builtin_cpu_supports("avx2");
    for (std::size_t offset : {0u, 1u}) {
        const Config c{bits, channels, kInPlace, interleaved, offset};
        add_row("floor/" + c.name(), bm_floor<kFrames, kPlanes, kLoads, kMix, kBlock, kInPlace>, c);
        if (avx2) add_row("floor32/" + c.name(), bm_floor<kFrames, kPlanes, kLoads, kMix, kBlock, kInPlace, 32>, c);
    }
}

void register_floors() {
    // Interleaved: the fewest frames whose input and output are whole vectors.
    add_floor<8, 1, 3, 1, 4>(8, 6, true);   // 48 bytes in, 16 of L R, 8 blocks of 8
    add_floor<8, 1, 4, 1, 4>(8, 8, true);   // 64 in
    add_floor<2, 1, 3, 1, 4>(24, 8, true);  // 48 in, two 32-bit L R pairs, two 32-byte blocks
    add_floor<8, 1, 3, 2, 0>(24, 2, true);  // 48 in, 32 bytes of 16-bit stereo
    add_floor<8, 1, 1, 2, 0>(8, 2, true);   // 16 in, 32 out
    add_floor<8, 1, 1, 2, 0>(16, 1, true);  // 16 in, each value twice: 32 out
    // Big-endian mono and stereo: each input vector also stored back.
    add_floor<4, 1, 1, 1, 0, true>(16, 2, true);   // 16 in, 16 out
    add_floor<8, 1, 1, 2, 0, true>(16, 1, true);   // 16 in, each value twice: 32 out
    add_floor<8, 1, 3, 2, 0, true>(24, 2, true);   // 48 in, 32 out
    add_floor<16, 1, 3, 4, 0, true>(24, 1, true);  // 48 in, 64 out
    // Planar: a vector of each plane (three for 24-bit, 48 bytes of 16 samples).
    add_floor<16, 2, 3, 4, 0>(24, 2, false);
    add_floor<16, 6, 1, 2, 6>(8, 6, false);
    add_floor<16, 8, 1, 2, 8>(8, 8, false);
    add_floor<8, 6, 1, 2, 6>(16, 6, false);
    add_floor<8, 8, 1, 2, 8>(16, 8, false);
    add_floor<16, 6, 3, 8, 24>(24, 6, false);
    add_floor<16, 8, 3, 8, 32>(24, 8, false);
}
#endif

bool register_all() {
    for (uint32_t channels : {1u, 2u, 6u, 8u})
        for (uint32_t bits : {8u, 16u, 24u})
            for (bool interleaved : {true, false})
                for (bool big_endian : {false, true}) {
                    // 8-bit input has no byte order: the big-endian flag changes nothing.
                    if (bits == 8 && big_endian) continue;
                    for (std::size_t offset : {0u, 1u}) {
                        const Config c{bits, channels, big_endian, interleaved, offset};
                        add_row(c.name().c_str(), bm_decode, c);
                    }
                }
#if defined(__SSE2__)
    register_floors();
#endif
    return true;
}

const bool registered = register_all();

}  // namespace
