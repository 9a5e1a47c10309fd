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
    return true;
}

const bool registered = register_all();

}  // namespace
