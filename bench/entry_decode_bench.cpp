// The decode operation of the entry record, as a host calls it, one frame per
// call, each row beside the C library on the same bytes in the same run:
//
//   entry/<format>/<ch>ch           a 48 kHz frame of every raw configuration,
//                                   beside memcpy of the output bytes
//   entry/framed/frame              one framed-stream frame, beside memcpy of its 1920 output bytes
//   entry/framed/noise              a 4096-byte packet without a frame, beside
//                                   memchr over the bytes the call skips
//   rate/<format>/<ch>ch/<Hz>       cost against frame size, 8 kHz ... 192 kHz frames
//   threads/<format>/<ch>ch/threads:N  N threads, each on its own handle and buffers
//   stream64/<format>/2ch/<into>    a 64 MiB stream decoded frame by frame, beside
//                                   memcpy of 64 MiB: "one-buffer" reuses the
//                                   host's PCM buffer, "stream" writes 64 MiB of output
//   dispatch/cpuid                  (x86-64) the CPU test that choosing 32-byte AVX2
//                                   kernels in each call would repeat, beside memcpy
//                                   of a 48 kHz 16-bit stereo frame's output
//
// Big-endian frames are swapped in place by the call, so each call swaps back
// what the previous one swapped: every call does the whole swap and the whole
// conversion, and the kernels do not branch on sample values.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "bench_common.h"

namespace {

using namespace zq_bench;

struct Raw {
    uint16_t channels;
    uint16_t bits;
    bool big_endian;
    uint32_t rate;

    uint32_t samples() const { return frame_samples(rate); }
    int32_t frame_bytes() const { return static_cast<int32_t>(samples() * channels * bits / 8u); }
    std::size_t out_bytes() const { return entry_out_bytes(channels, bits, samples()); }
    std::string tail() const { return std::string(format_name(bits, big_endian)) + "/" + std::to_string(channels) + "ch"; }
};

void bm_raw(benchmark::State &state, Raw r) {
    EntryDecoder dec(r.channels, r.rate, r.bits, r.big_endian ? ZQ_WAV_EXT_BIG_ENDIAN : 0);
    if (!dec.ok()) return state.SkipWithError("init_decoder refused the configuration");
    Buffer in(static_cast<std::size_t>(r.frame_bytes()));
    fill_signal(in.data(), in.size());
    int32_t consumed = 0;
    if (dec.decode(in.data(), r.frame_bytes(), &consumed) != 0 || consumed != r.frame_bytes())
        return state.SkipWithError("the decode call did not take one frame");
    CopyBaseline base(r.out_bytes(), dec.pcm());
    run_beside(
        state, [&] { benchmark::DoNotOptimize(dec.decode(in.data(), r.frame_bytes())); }, base, base.name(),
        r.out_bytes());
    state.counters["in_bytes"] = benchmark::Counter(r.frame_bytes(), benchmark::Counter::kAvgThreads);
}

void bm_framed_frame(benchmark::State &state) {
    EntryDecoder dec(2, 48000, 16, ZQ_WAV_EXT_FRAMED_STREAM);
    if (!dec.ok()) return state.SkipWithError("init_decoder refused the framed stream");
    Buffer in(2 * kFramedFrameBytes);
    fill_framed(in.data(), 1);
    const int32_t len = kFramedFrameBytes + 4;
    int32_t consumed = 0;
    if (dec.decode(in.data(), len, &consumed) != 0 || consumed != kFramedFrameBytes)
        return state.SkipWithError("the decode call did not take one frame");
    CopyBaseline base(kFramedOutBytes, dec.pcm());
    run_beside(
        state, [&] { benchmark::DoNotOptimize(dec.decode(in.data(), len)); }, base, base.name(), kFramedOutBytes);
}

void bm_framed_noise(benchmark::State &state) {
    EntryDecoder dec(2, 48000, 16, ZQ_WAV_EXT_FRAMED_STREAM);
    if (!dec.ok()) return state.SkipWithError("init_decoder refused the framed stream");
    constexpr int32_t kPacket = 4096;
    Buffer in(kPacket);
    fill_noise(in.data(), kPacket);
    int32_t skipped = 0;
    if (dec.decode(in.data(), kPacket, &skipped) != DEC_ERR_NOT_ENOUGH_DATA || skipped <= 0)
        return state.SkipWithError("the noise packet was not skipped");
    const auto bytes = static_cast<std::size_t>(skipped);
    const scan_fn scan = libc_memchr();
    if (scan(in.data(), 0xFF, bytes) != nullptr) return state.SkipWithError("memchr would stop early");
    run_beside(
        state, [&] { benchmark::DoNotOptimize(dec.decode(in.data(), kPacket)); },
        [&] { benchmark::DoNotOptimize(scan(in.data(), 0xFF, bytes)); }, "memchr " + std::to_string(bytes), bytes);
}

// Each thread: its own handle, input and PCM buffer.
void bm_threads(benchmark::State &state, Raw r) { bm_raw(state, r); }

// A 64 MiB stream of whole frames, decoded front to back, one frame per call.
void bm_stream64(benchmark::State &state, Raw r, bool into_stream) {
    constexpr std::size_t kStreamBytes = std::size_t{64} << 20;
    const std::size_t frame = static_cast<std::size_t>(r.frame_bytes());
    const std::size_t frames = kStreamBytes / frame;
    const std::size_t in_bytes = frames * frame;
    EntryDecoder dec(r.channels, r.rate, r.bits, r.big_endian ? ZQ_WAV_EXT_BIG_ENDIAN : 0);
    if (!dec.ok()) return state.SkipWithError("init_decoder refused the configuration");
    Buffer in(in_bytes);
    Buffer out(into_stream ? frames * r.out_bytes() : 0, kOutputPageOffset);
    Buffer copy_dst(in_bytes, kOutputPageOffset);
    fill_signal(in.data(), in_bytes);
    auto decode_all = [&] {
        uint8_t *pcm = into_stream ? out.data() : dec.pcm();
        for (std::size_t f = 0; f < frames; ++f) {
            int32_t consumed = 0;
            dec.decode_into(in.data() + f * frame, static_cast<int32_t>(frame), pcm, &consumed);
            if (into_stream) pcm += r.out_bytes();
        }
    };
    decode_all();  // first touch of every page, outside the timing
    libc_memcpy()(copy_dst.data(), in.data(), in_bytes);
    run_beside(
        state, decode_all, [&] { libc_memcpy()(copy_dst.data(), in.data(), in_bytes); },
        "memcpy " + std::to_string(in_bytes), in_bytes);
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgThreads);
}

#if defined(__x86_64__)
// AVX2 usable: the CPU has AVX (leaf 1) with the OS saving the ymm state
// (XCR0 bits 1 and 2) and AVX2 (leaf 7): what a call would ask if the
// module, which keeps no writable data to remember the answer in, chose its
// kernels itself rather than through the loader.
bool avx2_usable() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
}

void bm_dispatch_cpuid(benchmark::State &state) {
    const Raw r{2, 16, false, 48000};
    Buffer out(r.out_bytes(), kOutputPageOffset);
    CopyBaseline base(r.out_bytes(), out.data());
    run_beside(
        state, [&] { benchmark::DoNotOptimize(avx2_usable()); }, base, base.name(), r.out_bytes());
}
#endif

bool register_all() {
    for (uint16_t channels : {1, 2, 6, 8})
        for (uint16_t bits : {8, 16, 24})
            for (bool be : {false, true}) {
                if (bits == 8 && be) continue;  // 8-bit samples have no byte order
                const Raw r{channels, bits, be, 48000};
                add_row(("entry/" + r.tail()).c_str(), bm_raw, r);
            }
    add_row("entry/framed/frame", bm_framed_frame);
    add_row("entry/framed/noise", bm_framed_noise);

    const Raw rate_rows[] = {{2, 16, false, 0}, {2, 24, true, 0}, {6, 16, false, 0}, {8, 24, false, 0}};
    for (Raw r : rate_rows)
        for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
            r.rate = rate;
            add_row(("rate/" + r.tail() + "/" + std::to_string(rate)).c_str(), bm_raw, r);
        }

    for (const Raw r : {Raw{2, 16, false, 48000}, Raw{8, 24, false, 48000}})
        add_row(("threads/" + r.tail()).c_str(), bm_threads, r)
            ->Threads(1)
            ->Threads(2)
            ->Threads(4)
            ->Threads(8);

    for (const Raw r : {Raw{2, 16, false, 48000}, Raw{2, 16, true, 48000}})
        for (bool into_stream : {false, true})
            add_row(
                ("stream64/" + r.tail() + (into_stream ? "/stream" : "/one-buffer")).c_str(), bm_stream64, r,
                into_stream)
                ->Unit(benchmark::kMillisecond);
#if defined(__x86_64__)
    add_row("dispatch/cpuid", bm_dispatch_cpuid);
#endif
    return true;
}

const bool registered = register_all();

}  // namespace
