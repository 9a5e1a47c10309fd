// pcm_dec_decode_frame on one 48 kHz, 20 ms frame of every configuration,
// beside memcpy of the frame's input bytes and of its output bytes, so that
// each conversion can be read against what moving the same memory costs.
//
// Names: decode/<bits><le|be>/<ch>ch/<interleaved|planar>/<aligned|odd>, and
// memcpy/<bytes>. bytes_per_second counts input bytes; out_bytes_per_second
// counts output bytes; in_bytes and out_bytes give the sizes, so that a
// decode row can be matched with the memcpy rows of the same sizes.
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
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "zq_pcm_decoder.h"

namespace {

constexpr uint32_t kSampleRate = 48000;
constexpr uint32_t kSamplesPerChannel = kSampleRate / 50;  // 20 ms
constexpr std::size_t kAlign = 4096;
// Inputs start at a page boundary (plus the odd offset), outputs and copy
// destinations half a page later: a fixed, unremarkable distance between
// the two streams, the same for the decoder and for memcpy.
constexpr std::size_t kOutputPageOffset = 2048;

// A buffer at a page boundary plus `offset` bytes, freed on scope exit.
class Buffer {
public:
    Buffer(std::size_t size, std::size_t offset)
        : raw_(static_cast<uint8_t *>(std::aligned_alloc(kAlign, round_up(size + offset + kAlign)))),
          data_(raw_ + offset) {}
    ~Buffer() { std::free(raw_); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    uint8_t *data() const { return data_; }

private:
    static std::size_t round_up(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
    uint8_t *raw_;
    uint8_t *data_;
};

struct Config {
    uint32_t bits;
    uint32_t channels;
    bool big_endian;
    bool interleaved;
    std::size_t in_offset;

    uint32_t width() const { return bits / 8; }
    uint32_t frame_bytes() const { return kSamplesPerChannel * channels * width(); }
    std::size_t out_bytes() const {
        const std::size_t n = kSamplesPerChannel;
        if (channels <= 2) return 4 * n;  // mono doubled, or stereo as is, in 16 bits
        const std::size_t element = width() == 3 ? 4 : width();
        const std::size_t blocks = interleaved ? 8 : channels;
        return (2 + blocks) * n * element;
    }
    std::string name() const {
        return "decode/" + std::to_string(bits) + (big_endian ? "be/" : "le/") + std::to_string(channels) + "ch/" +
               (interleaved ? "interleaved/" : "planar/") + (in_offset == 0 ? "aligned" : "odd");
    }
};

// A plausible signal: every byte differs from its neighbours, no sample sits
// at full scale (so the 24-bit and 16-bit downmixes clamp only occasionally).
void fill_signal(uint8_t *p, std::size_t size) {
    uint32_t state = 0x12345678u;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        p[i] = static_cast<uint8_t>(state >> 24) & 0x3Fu;
    }
}

void bm_decode(benchmark::State &state, Config c) {
    const pcm_dec_config config{c.frame_bytes(), c.channels, c.bits, kSampleRate, c.big_endian ? 1u : 0u,
                                c.interleaved ? 1u : 0u, 0};
    pcm_decoder *handle = nullptr;
    if (pcm_open_decoder(&handle, &config) != 0) {
        state.SkipWithError("pcm_open_decoder refused the configuration");
        return;
    }
    Buffer in(c.frame_bytes(), c.in_offset);
    Buffer out(c.out_bytes(), kOutputPageOffset);
    fill_signal(in.data(), c.frame_bytes());
    for (auto _ : state) {
        uint8_t *cursor = in.data();
        int32_t remaining = static_cast<int32_t>(c.frame_bytes());
        pcm_status status = pcm_dec_decode_frame(handle, &cursor, &remaining, out.data());
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    const auto iterations = static_cast<int64_t>(state.iterations());
    state.SetBytesProcessed(iterations * c.frame_bytes());
    state.counters["out_bytes_per_second"] =
        benchmark::Counter(static_cast<double>(iterations) * static_cast<double>(c.out_bytes()),
                           benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
    state.counters["in_bytes"] = c.frame_bytes();
    state.counters["out_bytes"] = static_cast<double>(c.out_bytes());
    pcm_close_decoder(handle);
}

void bm_memcpy(benchmark::State &state, std::size_t bytes) {
    Buffer src(bytes, 0);
    Buffer dst(bytes, kOutputPageOffset);
    fill_signal(src.data(), bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}

bool register_all() {
    std::set<std::size_t> copy_sizes;
    auto add = [&copy_sizes](const Config &c) {
        benchmark::RegisterBenchmark(c.name().c_str(), bm_decode, c);
        copy_sizes.insert(c.frame_bytes());
        copy_sizes.insert(c.out_bytes());
    };
    for (uint32_t bits : {8u, 16u, 24u})
        for (uint32_t channels : {1u, 2u})
            for (bool interleaved : {true, false})
                // 8-bit input has no byte order: the big-endian flag changes nothing.
                for (bool big_endian : {false, true}) {
                    if (bits == 8 && big_endian) continue;
                    for (std::size_t offset : {0u, 1u}) add({bits, channels, big_endian, interleaved, offset});
                }
    for (uint32_t channels : {6u, 8u})
        for (uint32_t bits : {8u, 16u, 24u})
            for (bool interleaved : {true, false})
                for (bool big_endian : {false, true}) {
                    if (bits == 8 && big_endian) continue;
                    for (std::size_t offset : {0u, 1u}) add({bits, channels, big_endian, interleaved, offset});
                }
    for (std::size_t bytes : copy_sizes)
        benchmark::RegisterBenchmark(("memcpy/" + std::to_string(bytes)).c_str(), bm_memcpy, bytes);
    return true;
}

const bool registered = register_all();

}  // namespace
