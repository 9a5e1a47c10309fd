// Shared by the benchmarks: page-aligned buffers, test signals, frame sizes,
// a decoder set up through the entry record, and the loop that times a path
// beside the C library's copy (fill, scan) of the same bytes in the same run,
// so that every row carries its own baseline.
//
// Each iteration of a row runs `calls` calls of ours, then as many of the
// baseline, each batch timed on its own; the batches alternate, so a change
// in the machine's load or clock between them touches both sides alike.
// `calls` is chosen so that a batch of ours takes about 20 us (one call for
// slow rows), which keeps the clock's own cost out of the figures. Rows use
// manual time: the Time column is one batch of ours. Counters:
//
//   ns       our time per call
//   base_ns  the baseline's time per call
//   ratio    ns / base_ns (1.0: as fast as memcpy)
//   calls    calls per batch
//   label    which baseline, e.g. "memcpy 3840"
//
// Only the public headers are used, so the benchmarks build against any
// version of the library.
#ifndef ZQ_BENCH_COMMON_H
#define ZQ_BENCH_COMMON_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "zq_audio_decode.h"

namespace zq_bench {

constexpr std::size_t kPage = 4096;
// Inputs start at a page boundary (plus an offset where a row asks for one),
// outputs and copy destinations half a page further: a fixed, unremarkable
// distance between the streams, the same for us and for the baseline.
constexpr std::size_t kOutputPageOffset = 2048;

// A buffer at a page boundary plus `offset` bytes, freed on scope exit.
class Buffer {
  public:
    Buffer(std::size_t size, std::size_t offset = 0)
        : raw_(static_cast<uint8_t *>(std::aligned_alloc(kPage, round_up(size + offset + kPage)))),
          data_(raw_ + offset), size_(size) {
        std::memset(raw_, 0, round_up(size + offset + kPage));
    }
    ~Buffer() { std::free(raw_); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    static std::size_t round_up(std::size_t n) { return (n + kPage - 1) / kPage * kPage; }
    uint8_t *raw_;
    uint8_t *data_;
    std::size_t size_;
};

// A plausible signal: every byte differs from its neighbours, no sample sits
// at full scale (so downmix sums clamp only now and then).
inline void fill_signal(uint8_t *p, std::size_t size, uint32_t seed = 0x12345678u) {
    uint32_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        p[i] = static_cast<uint8_t>((state >> 24) & 0x3Fu);
    }
}

// Samples per channel in one raw frame at `rate`: 20 ms, a multiple of 8.
inline uint32_t frame_samples(uint32_t rate) { return (20u * (rate / 1000u)) & ~7u; }

inline const char *format_name(uint32_t bits, bool big_endian) {
    if (bits == 8) return "u8";
    if (bits == 16) return big_endian ? "s16be" : "s16le";
    return big_endian ? "s24be" : "s24le";
}

// Output bytes of one decode call through the entry record: 16-bit stereo
// for 1/2 channels, downmix pair plus 8-wide blocks for 6/8 channels.
inline std::size_t entry_out_bytes(uint32_t channels, uint32_t bits, uint32_t samples) {
    if (channels <= 2) return 4u * samples;
    return 10u * samples * (bits == 24 ? 4u : bits / 8u);
}

// The framed stereo stream: 1924-byte frames (4-byte header with the sync
// bytes 0xA0 0x06, 960 big-endian samples); a frame counts once the next
// header follows it.
constexpr int32_t kFramedFrameBytes = 1924;
constexpr std::size_t kFramedOutBytes = 1920;

// Writes `frames` framed-stream frames of signal plus the next header at p.
inline void fill_framed(uint8_t *p, int frames) {
    fill_signal(p, static_cast<std::size_t>(frames) * kFramedFrameBytes + 4, 2);
    for (int f = 0; f <= frames; ++f) {
        uint8_t *h = p + static_cast<std::size_t>(f) * kFramedFrameBytes;
        h[0] = 0xA0;
        h[1] = 0x06;
        h[2] = 0x00;
        h[3] = 0x00;  // rate code 0: 48 kHz
    }
}

// Noise for the framed-stream scanner: random bytes (0xA0 among them) that
// hold no frame and no 0xFF, so memchr for 0xFF reads every byte.
inline void fill_noise(uint8_t *p, std::size_t size) {
    uint32_t s = 3;
    for (std::size_t i = 0; i < size; ++i) {
        s = s * 1664525u + 1013904223u;
        const uint8_t v = static_cast<uint8_t>(s >> 24);
        p[i] = v == 0xFF ? 0xFE : v;
    }
}

// A decoder set up through the entry record as a host does it, with a PCM
// buffer of the size the maximum-output query reports.
class EntryDecoder {
  public:
    EntryDecoder(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t ext_word) {
        std::memset(&fmt_, 0, sizeof fmt_);
        fmt_.nChannels = channels;
        fmt_.nSamplesPerSec = rate;
        fmt_.wBitsPerSample = bits;
        if (ext_word != 0) {
            fmt_.cbSize = ZQ_WAV_CBSIZE_EXT;
            fmt_.cbExtWord[0] = ext_word;
        }
        decode_open_param params;
        std::memset(&params, 0, sizeof params);
        params.decode_mode = QW_DEC_MODE_RAWPCM;
        params.pCodecPrivateData = &fmt_;
        params.u32CodecPrivateDataSize = sizeof fmt_;
        if (entry().init_decoder(&handle_, &params) != 0) handle_ = nullptr;
        uint32_t size = 0;
        if (handle_ != nullptr && entry().get_max_pcm_out_size(handle_, &size) != 0) size = 0;
        pcm_ = new Buffer(size, kOutputPageOffset);
        std::memset(&out_, 0, sizeof out_);
        out_.pcm_buffer = pcm_->data();
    }
    ~EntryDecoder() {
        if (handle_ != nullptr) entry().de_init(handle_);
        delete pcm_;
    }
    EntryDecoder(const EntryDecoder &) = delete;
    EntryDecoder &operator=(const EntryDecoder &) = delete;

    static const codec_entry &entry() { return zq_audio_decode_entry; }
    bool ok() const { return handle_ != nullptr && pcm_->size() != 0; }
    uint8_t *pcm() const { return pcm_->data(); }
    std::size_t pcm_size() const { return pcm_->size(); }
    decode_out_frame &out() { return out_; }

    // One call on a packet of `len` bytes at `data`; returns the status and
    // the bytes the call consumed.
    zq_dec_status decode(uint8_t *data, int32_t len, int32_t *consumed = nullptr) {
        decode_in_packet packet{0, data, len};
        const zq_dec_status st = entry().decode_frame(handle_, &packet, &out_);
        if (consumed != nullptr) *consumed = len - packet.payload_len;
        return st;
    }
    // The same call into another PCM buffer (streaming into a large output).
    zq_dec_status decode_into(uint8_t *data, int32_t len, void *pcm, int32_t *consumed) {
        out_.pcm_buffer = pcm;
        return decode(data, len, consumed);
    }

  private:
    wav_format fmt_;
    void *handle_ = nullptr;
    Buffer *pcm_ = nullptr;
    decode_out_frame out_;
};

// The C library's functions, called through pointers so that the compiler
// neither expands them inline nor learns the sizes.
using copy_fn = void *(*)(void *, const void *, std::size_t);
using fill_fn = void *(*)(void *, int, std::size_t);
using scan_fn = const void *(*)(const void *, int, std::size_t);
inline copy_fn libc_memcpy() {
    static copy_fn volatile fn = std::memcpy;
    return fn;
}
inline fill_fn libc_memset() {
    static fill_fn volatile fn = std::memset;
    return fn;
}
inline scan_fn libc_memchr() {
    static scan_fn volatile fn = static_cast<const void *(*)(const void *, int, std::size_t)>(std::memchr);
    return fn;
}

using bench_clock = std::chrono::steady_clock;

inline double ns_between(bench_clock::time_point a, bench_clock::time_point b) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

// Nanoseconds per call of `body` over `calls` calls.
template <class Body>
double time_calls(int64_t calls, Body &&body) {
    const auto t0 = bench_clock::now();
    for (int64_t i = 0; i < calls; ++i) {
        body();
        benchmark::ClobberMemory();
    }
    const auto t1 = bench_clock::now();
    return calls > 0 ? ns_between(t0, t1) / static_cast<double>(calls) : 0.0;
}

// Runs `ours` beside `base` as described at the top. `bytes`: the bytes the
// baseline moves or scans per call, for bytes_per_second (so both sides are
// rated on one size). `ratio_name` names the ratio counter
// ("ours_over_theirs" beside another library).
template <class Ours, class Base>
void run_beside(benchmark::State &state, Ours &&ours, Base &&base, const std::string &base_name,
                std::size_t bytes, const char *ratio_name = "ratio") {
    constexpr double kBatchNs = 20000.0;
    const double estimate = time_calls(4, ours);  // also warms the caches and the branch predictors
    time_calls(4, base);
    const double wanted = estimate > 0 ? kBatchNs / estimate : 1.0;
    const int64_t calls = wanted < 1.0 ? 1 : wanted > 65536.0 ? 65536 : static_cast<int64_t>(wanted);
    double ours_total = 0.0;
    double base_total = 0.0;
    for (auto _ : state) {
        const double t = time_calls(calls, ours);
        base_total += time_calls(calls, base);
        ours_total += t;
        state.SetIterationTime(t * static_cast<double>(calls) * 1e-9);
    }
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(calls);
    const double ours_ns = ours_total / static_cast<double>(state.iterations());
    const double base_ns = base_total / static_cast<double>(state.iterations());
    state.counters["ns"] = benchmark::Counter(ours_ns, benchmark::Counter::kAvgThreads);
    state.counters["base_ns"] = benchmark::Counter(base_ns, benchmark::Counter::kAvgThreads);
    state.counters[ratio_name] = benchmark::Counter(base_ns > 0 ? ours_ns / base_ns : 0.0, benchmark::Counter::kAvgThreads);
    state.counters["calls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgThreads);
    state.SetLabel(base_name);
    state.SetBytesProcessed(static_cast<int64_t>(n) * static_cast<int64_t>(bytes));
}

// Registers a row that runs through run_beside (manual time).
template <class... Args>
benchmark::internal::Benchmark *add_row(const std::string &name, Args &&...args) {
    return benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)->UseManualTime();
}

// The usual baseline: memcpy of `bytes` into `dst` from a source page, plus
// `src_offset` bytes (a row whose input is off an aligned address copies from
// as far off).
class CopyBaseline {
  public:
    CopyBaseline(std::size_t bytes, uint8_t *dst, std::size_t src_offset = 0)
        : src_(bytes, src_offset), dst_(dst), bytes_(bytes) {
        fill_signal(src_.data(), bytes, 7);
    }
    void operator()() const { libc_memcpy()(dst_, src_.data(), bytes_); }
    std::string name() const { return "memcpy " + std::to_string(bytes_); }

  private:
    Buffer src_;
    uint8_t *dst_;
    std::size_t bytes_;
};

}  // namespace zq_bench

#endif
