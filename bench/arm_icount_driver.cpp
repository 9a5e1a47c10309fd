// Instruction counts per call under a qemu-user counting plugin (see
// scripts/arm_icount.sh). Every case runs one warm-up call (which also
// checks the status), then three regions between mark_start and mark_stop
// of `calls` calls each, through the same loop and a function pointer:
//   empty  the loop around a function that only returns (one instruction),
//   ours   the loop around the library's function,
//   base   the loop around the C library's memcpy / memset / memchr of the
//          same bytes (plus its own empty loop).
// So (ours - empty) / calls + 1 is every instruction of one call of ours from
// its first to its return, and the same for the baseline (whose calls go
// through the executable's PLT, as ours go through the module's to libc).
//
// The library is reached through its public interface only: the module is
// dlopen'ed and its exported names looked up, as a host does; built with
// ZQ_ICOUNT_STATIC the same names come from the static archive instead.
//
// Output, one line per region, for the script to join with the counts:
//   R <region> <role> <case> <calls> <bytes> <baseline>
//
//   arm_icount_driver [--module PATH] [--rate HZ] [--offset N] [--calls N] [--filter ERE] [--list]
#include <dlfcn.h>
#include <regex.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zq_audio_decode.h"
#include "zq_channel_process.h"
#include "zq_pcm_decoder.h"
#include "zq_secure_memory.h"

extern "C" {
// The counting plugin starts and stops at the first instruction of these.
__attribute__((noipa)) void mark_start(void) { __asm__ volatile("" ::: "memory"); }
__attribute__((noipa)) void mark_stop(void) { __asm__ volatile("" ::: "memory"); }
}

namespace {

using decode_fn = zq_dec_status (*)(void *, decode_in_packet *, decode_out_frame *);
using core_fn = pcm_status (*)(pcm_decoder *, uint8_t **, int32_t *, void *);
using post_fn = void (*)(const void *, const channel_process_param *, void *);
using zcopy_fn = zq_mem_result (*)(void *, uint32_t, const void *, uint32_t);
using zfill_fn = zq_mem_result (*)(void *, uint32_t, int32_t, uint32_t);
using copy_fn = void *(*)(void *, const void *, size_t);
using fill_fn = void *(*)(void *, int, size_t);
using scan_fn = const void *(*)(const void *, int, size_t);
using open_fn = pcm_status (*)(pcm_decoder **, const pcm_dec_config *);
using close_fn = void (*)(pcm_decoder *);

struct Library {
    const codec_entry *entry;
    open_fn open;
    close_fn close;
    core_fn decode;
    post_fn six, eight, anyto2;
    zcopy_fn memcpy_s, memcpy_asm, memcpy_tc;
    zfill_fn memset_s, memset_asm, memset_tc;
};

struct Options {
    const char *module = nullptr;
    uint32_t rate = 48000;
    int calls = 8;
    uint32_t offset = 0;  // of the decode input past a 64-byte boundary
    bool list = false;
    bool have_filter = false;
    regex_t filter;
};

int g_region = 0;

// ---- The measured loops ----------------------------------------------------
// noipa: one copy of each loop, the callee a run-time value, so the empty and
// the real region execute the same instructions around the call.

}  // namespace

// The empty callee of every signature: one return instruction at one address
// (the loops ignore what it leaves in the result registers). So an empty
// region costs exactly one instruction per call more than the loop, and
// (region - empty) / calls + 1 is every instruction of the callee, its
// return included.
__asm__(
    ".text\n"
    ".p2align 2\n"
    ".globl zq_icount_nop_decode, zq_icount_nop_core, zq_icount_nop_post, zq_icount_nop_zcopy\n"
    ".globl zq_icount_nop_zfill, zq_icount_nop_copy, zq_icount_nop_fill, zq_icount_nop_scan\n"
    ".type zq_icount_nop_decode, %function\n"
    ".type zq_icount_nop_core, %function\n"
    ".type zq_icount_nop_post, %function\n"
    ".type zq_icount_nop_zcopy, %function\n"
    ".type zq_icount_nop_zfill, %function\n"
    ".type zq_icount_nop_copy, %function\n"
    ".type zq_icount_nop_fill, %function\n"
    ".type zq_icount_nop_scan, %function\n"
    "zq_icount_nop_decode:\n"
    "zq_icount_nop_core:\n"
    "zq_icount_nop_post:\n"
    "zq_icount_nop_zcopy:\n"
    "zq_icount_nop_zfill:\n"
    "zq_icount_nop_copy:\n"
    "zq_icount_nop_fill:\n"
    "zq_icount_nop_scan:\n"
#if defined(__aarch64__) || defined(__x86_64__)
    "ret\n"
#else
    "bx lr\n"
#endif
);

extern "C" {
zq_dec_status zq_icount_nop_decode(void *, decode_in_packet *, decode_out_frame *);
pcm_status zq_icount_nop_core(pcm_decoder *, uint8_t **, int32_t *, void *);
void zq_icount_nop_post(const void *, const channel_process_param *, void *);
zq_mem_result zq_icount_nop_zcopy(void *, uint32_t, const void *, uint32_t);
zq_mem_result zq_icount_nop_zfill(void *, uint32_t, int32_t, uint32_t);
void *zq_icount_nop_copy(void *, const void *, size_t);
void *zq_icount_nop_fill(void *, int, size_t);
const void *zq_icount_nop_scan(const void *, int, size_t);
}

namespace {

const decode_fn nop_decode = zq_icount_nop_decode;
const core_fn nop_core = zq_icount_nop_core;
const post_fn nop_post = zq_icount_nop_post;
const zcopy_fn nop_zcopy = zq_icount_nop_zcopy;
const zfill_fn nop_zfill = zq_icount_nop_zfill;
const copy_fn nop_copy = zq_icount_nop_copy;
const fill_fn nop_fill = zq_icount_nop_fill;
const scan_fn nop_scan = zq_icount_nop_scan;

// glibc's functions by address: taken here so that the compiler cannot
// expand them inline; the calls go through the executable's PLT like any
// caller's.
const copy_fn kLibcMemcpy = std::memcpy;
const fill_fn kLibcMemset = std::memset;
// memchr is overloaded in C++; the C library's function has this type.
const scan_fn kLibcMemchr = static_cast<const void *(*)(const void *, int, size_t)>(std::memchr);

__attribute__((noipa)) void loop_decode(decode_fn fn, void *h, uint8_t *payload, int32_t len, decode_out_frame *out,
                                        int calls) {
    decode_in_packet packet{};
    mark_start();
    for (int i = 0; i < calls; ++i) {
        packet.payload = payload;
        packet.payload_len = len;
        fn(h, &packet, out);
    }
    mark_stop();
}

__attribute__((noipa)) void loop_core(core_fn fn, pcm_decoder *h, uint8_t *input, int32_t len, void *out, int calls) {
    mark_start();
    for (int i = 0; i < calls; ++i) {
        uint8_t *cursor = input;
        int32_t remaining = len;
        fn(h, &cursor, &remaining, out);
    }
    mark_stop();
}

__attribute__((noipa)) void loop_post(post_fn fn, const void *in, const channel_process_param *p, void *out,
                                      int calls) {
    mark_start();
    for (int i = 0; i < calls; ++i) fn(in, p, out);
    mark_stop();
}

__attribute__((noipa)) void loop_zcopy(zcopy_fn fn, void *d, uint32_t size, const void *s, uint32_t n, int calls) {
    mark_start();
    for (int i = 0; i < calls; ++i) fn(d, size, s, n);
    mark_stop();
}

__attribute__((noipa)) void loop_zfill(zfill_fn fn, void *d, uint32_t size, int32_t c, uint32_t n, int calls) {
    mark_start();
    for (int i = 0; i < calls; ++i) fn(d, size, c, n);
    mark_stop();
}

__attribute__((noipa)) void loop_copy(copy_fn fn, void *d, const void *s, size_t n, int calls) {
    mark_start();
    for (int i = 0; i < calls; ++i) fn(d, s, n);
    mark_stop();
}

__attribute__((noipa)) void loop_fill(fill_fn fn, void *d, int c, size_t n, int calls) {
    mark_start();
    for (int i = 0; i < calls; ++i) fn(d, c, n);
    mark_stop();
}

__attribute__((noipa)) void loop_scan(scan_fn fn, const void *p, int c, size_t n, int calls) {
    mark_start();
    for (int i = 0; i < calls; ++i) fn(p, c, n);
    mark_stop();
}

// ---- Bookkeeping -------------------------------------------------------------

void region(const char *role, const std::string &name, int calls, size_t bytes, const std::string &base) {
    std::printf("R %d %s %s %d %zu %s\n", g_region++, role, name.c_str(), calls, bytes, base.c_str());
    std::fflush(stdout);
}

bool wanted(const Options &o, const std::string &name) {
    if (o.list) {
        std::printf("%s\n", name.c_str());
        return false;
    }
    return !o.have_filter || regexec(&o.filter, name.c_str(), 0, nullptr, 0) == 0;
}

void fail(const std::string &name, const char *what) {
    std::fprintf(stderr, "arm_icount_driver: %s: %s\n", name.c_str(), what);
    std::exit(1);
}

// Baselines, each after its own empty loop.
void base_copy(const Options &o, const std::string &name, void *dst, const void *src, size_t bytes) {
    const std::string base = "memcpy/" + std::to_string(bytes);
    kLibcMemcpy(dst, src, bytes);  // resolves the PLT slot outside the regions
    loop_copy(nop_copy, dst, src, bytes, o.calls);
    region("base_empty", name, o.calls, bytes, base);
    loop_copy(kLibcMemcpy, dst, src, bytes, o.calls);
    region("base", name, o.calls, bytes, base);
}

void base_fill(const Options &o, const std::string &name, void *dst, int c, size_t bytes) {
    const std::string base = "memset/" + std::to_string(bytes);
    kLibcMemset(dst, c, bytes);
    loop_fill(nop_fill, dst, c, bytes, o.calls);
    region("base_empty", name, o.calls, bytes, base);
    loop_fill(kLibcMemset, dst, c, bytes, o.calls);
    region("base", name, o.calls, bytes, base);
}

void base_scan(const Options &o, const std::string &name, const void *p, int c, size_t bytes) {
    const std::string base = "memchr/" + std::to_string(bytes);
    if (kLibcMemchr(p, c, bytes) != nullptr) fail(name, "the memchr baseline would stop early");
    loop_scan(nop_scan, p, c, bytes, o.calls);
    region("base_empty", name, o.calls, bytes, base);
    loop_scan(kLibcMemchr, p, c, bytes, o.calls);
    region("base", name, o.calls, bytes, base);
}

// ---- Data -----------------------------------------------------------------------

uint8_t *alloc_bytes(size_t n) {
    void *p = nullptr;
    if (posix_memalign(&p, 64, n + 64) != 0) std::abort();
    std::memset(p, 0, n + 64);
    return static_cast<uint8_t *>(p);
}

// Plausible samples: bytes that differ from their neighbours, nothing at full
// scale, so downmix sums clamp only now and then.
void fill_signal(uint8_t *p, size_t n, uint32_t seed) {
    uint32_t s = seed;
    for (size_t i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        p[i] = static_cast<uint8_t>((s >> 24) & 0x3Fu);
    }
}

// Samples per channel of one raw frame at `rate`: 20 ms, a multiple of 8.
uint32_t frame_samples(uint32_t rate) { return (20u * (rate / 1000u)) & ~7u; }

const char *format_name(uint32_t bits, bool big_endian) {
    if (bits == 8) return "u8";
    if (bits == 16) return big_endian ? "s16be" : "s16le";
    return big_endian ? "s24be" : "s24le";
}

struct Buffers {
    uint8_t *in;
    uint8_t *out;
    uint8_t *src;  // baseline source
    size_t size;
};

// ---- Cases -------------------------------------------------------------------------

// Decode through the entry record, as a host: init_decoder from a wav_format,
// a PCM buffer sized by the query, one frame per call.
void entry_case(const Options &o, const Library &lib, const Buffers &b, const std::string &name, uint16_t channels,
                uint16_t bits, uint16_t ext, int32_t packet_len, size_t out_bytes, bool noise, uint32_t rate = 0) {
    if (!wanted(o, name)) return;
    wav_format fmt;
    std::memset(&fmt, 0, sizeof fmt);
    fmt.nChannels = channels;
    fmt.nSamplesPerSec = rate != 0 ? rate : o.rate;
    fmt.wBitsPerSample = bits;
    if (ext != 0) {
        fmt.cbSize = ZQ_WAV_CBSIZE_EXT;
        fmt.cbExtWord[0] = ext;
    }
    decode_open_param params;
    std::memset(&params, 0, sizeof params);
    params.decode_mode = QW_DEC_MODE_RAWPCM;
    params.pCodecPrivateData = &fmt;
    params.u32CodecPrivateDataSize = sizeof fmt;
    void *handle = nullptr;
    if (lib.entry->init_decoder(&handle, &params) != 0) fail(name, "init_decoder refused");
    uint32_t max_out = 0;
    if (lib.entry->get_max_pcm_out_size(handle, &max_out) != 0 || max_out > b.size) fail(name, "output size");
    decode_out_frame out;
    std::memset(&out, 0, sizeof out);
    out.pcm_buffer = b.out;

    decode_in_packet warm{0, b.in, packet_len};
    const zq_dec_status st = lib.entry->decode_frame(handle, &warm, &out);
    if (noise ? st != DEC_ERR_NOT_ENOUGH_DATA : st != 0) fail(name, "unexpected status of the decode call");
    const size_t skipped = static_cast<size_t>(packet_len - warm.payload_len);

    loop_decode(nop_decode, handle, b.in, packet_len, &out, o.calls);
    region("empty", name, o.calls, noise ? skipped : out_bytes, "");
    loop_decode(lib.entry->decode_frame, handle, b.in, packet_len, &out, o.calls);
    region("ours", name, o.calls, noise ? skipped : out_bytes, "");
    if (noise)
        base_scan(o, name, b.in, 0xFF, skipped);  // the noise holds no 0xFF: memchr reads every byte
    else
        base_copy(o, name, b.out, b.src, out_bytes);
    lib.entry->de_init(handle);
}

void entry_cases(const Options &o, const Library &lib, const Buffers &b) {
    const uint32_t n = frame_samples(o.rate);
    fill_signal(b.in, b.size, 1);
    for (uint16_t channels : {1, 2})
        for (uint16_t bits : {8, 16, 24})
            for (bool be : {false, true}) {
                if (bits == 8 && be) continue;
                const std::string name = std::string("entry/") + format_name(bits, be) + "/" +
                                         std::to_string(channels) + "ch";
                entry_case(o, lib, b, name, channels, bits, be ? ZQ_WAV_EXT_BIG_ENDIAN : 0,
                           static_cast<int32_t>(n * channels * bits / 8), 4u * n, false);
            }
    for (uint16_t channels : {6, 8})
        for (uint16_t bits : {8, 16, 24})
            for (bool be : {false, true}) {
                if (bits == 8 && be) continue;
                const std::string name = std::string("entry/") + format_name(bits, be) + "/" +
                                         std::to_string(channels) + "ch";
                const size_t element = bits == 24 ? 4 : bits / 8;
                entry_case(o, lib, b, name, channels, bits, be ? ZQ_WAV_EXT_BIG_ENDIAN : 0,
                           static_cast<int32_t>(n * channels * bits / 8), 10u * n * element, false);
            }

    // Framed stereo stream: one 1924-byte frame (sync 0xA0 0x06, rate code
    // for 48 kHz, 960 big-endian samples) followed by the next header.
    constexpr int32_t kFrame = 1924;
    {
        fill_signal(b.in, b.size, 2);
        for (int32_t at : {0, kFrame}) {
            b.in[at] = 0xA0;
            b.in[at + 1] = 0x06;
            b.in[at + 2] = 0x00;
            b.in[at + 3] = 0x00;
        }
        entry_case(o, lib, b, "entry/framed/frame", 2, 16, ZQ_WAV_EXT_FRAMED_STREAM, kFrame + 4, 1920, false);
    }
    // Noise: a 4096-byte packet without a frame; the call skips all but the
    // last 1927 bytes. Random bytes, 0xA0 among them, but no 0xFF.
    {
        uint32_t s = 3;
        for (size_t i = 0; i < 4096; ++i) {
            s = s * 1664525u + 1013904223u;
            const uint8_t v = static_cast<uint8_t>(s >> 24);
            b.in[i] = v == 0xFF ? 0xFE : v;
        }
        entry_case(o, lib, b, "entry/framed/noise", 2, 16, ZQ_WAV_EXT_FRAMED_STREAM, 4096, 0, true);
    }

    // Cost against frame size: what a call costs besides its conversion shows
    // at the small frames.
    fill_signal(b.in, b.size, 1);
    struct Stream {
        uint16_t channels, bits;
        bool be;
    };
    for (const Stream st : {Stream{2, 16, false}, Stream{8, 24, false}})
        for (uint32_t rate : {8000u, 16000u, 44100u, 48000u, 96000u, 192000u}) {
            const uint32_t samples = frame_samples(rate);
            const size_t element = st.bits == 24 ? 4 : st.bits / 8;
            const size_t out_bytes = st.channels <= 2 ? 4u * samples : 10u * samples * element;
            const std::string name = std::string("rate/") + format_name(st.bits, st.be) + "/" +
                                     std::to_string(st.channels) + "ch/" + std::to_string(rate);
            entry_case(o, lib, b, name, st.channels, st.bits, st.be ? ZQ_WAV_EXT_BIG_ENDIAN : 0,
                       static_cast<int32_t>(samples * st.channels * st.bits / 8), out_bytes, false, rate);
        }
}

// The exported core on planar (non-interleaved) and interleaved frames.
void core_cases(const Options &o, const Library &lib, const Buffers &b) {
    const uint32_t n = frame_samples(o.rate);
    fill_signal(b.in, b.size, 4);
    const std::string where = o.offset == 0 ? "aligned" : o.offset == 1 ? "odd" : "+" + std::to_string(o.offset);
    for (bool interleaved : {false, true})
        for (uint32_t channels : {1u, 2u, 6u, 8u})
            for (uint32_t bits : {8u, 16u, 24u}) {
                const std::string name = std::string("core/") + format_name(bits, false) + "/" +
                                         std::to_string(channels) + "ch/" +
                                         (interleaved ? "interleaved/" : "planar/") + where;
                if (!wanted(o, name)) continue;
                const uint32_t frame_bytes = n * channels * bits / 8;
                const size_t element = bits == 24 ? 4 : bits / 8;
                const size_t blocks = interleaved ? 8 : channels;
                const size_t out_bytes = channels <= 2 ? 4u * n : (2u + blocks) * n * element;
                const pcm_dec_config config{frame_bytes, channels, bits, o.rate, 0, interleaved ? 1u : 0u, 0};
                pcm_decoder *h = nullptr;
                if (lib.open(&h, &config) != 0) fail(name, "pcm_open_decoder refused");
                uint8_t *cursor = b.in;
                int32_t remaining = static_cast<int32_t>(frame_bytes);
                if (lib.decode(h, &cursor, &remaining, b.out) != 0) fail(name, "pcm_dec_decode_frame refused");
                loop_core(nop_core, h, b.in, static_cast<int32_t>(frame_bytes), b.out, o.calls);
                region("empty", name, o.calls, out_bytes, "");
                loop_core(lib.decode, h, b.in, static_cast<int32_t>(frame_bytes), b.out, o.calls);
                region("ours", name, o.calls, out_bytes, "");
                base_copy(o, name, b.out, b.src, out_bytes);
                lib.close(h);
            }
}

// Post-processing of interleaved 6/8-channel buffers.
void post_cases(const Options &o, const Library &lib, const Buffers &b) {
    const int32_t n = static_cast<int32_t>(frame_samples(o.rate));
    fill_signal(b.in, b.size, 5);
    static const int32_t cm6[6] = {1, 0, 2, 3, 5, 4};
    static const int32_t cm8[8] = {1, 0, 2, 3, 5, 4, 7, 6};
    static const int32_t dm6[4] = {0, 4, 1, 5};
    static const int32_t dm8[6] = {0, 4, 6, 1, 5, 7};
    struct Post {
        const char *name;
        post_fn fn;
        int32_t mode, channels, append;
        size_t out_elements;  // per sample frame
    };
    const Post posts[] = {
        {"6ch/split-6", lib.six, ZQ_OUTPUT_MODE_SPLIT, 6, 0, 8},
        {"6ch/split-8", lib.six, ZQ_OUTPUT_MODE_SPLIT, 8, 0, 10},
        {"6ch/records", lib.six, 0, 6, 1, 8},
        {"6ch/pair", lib.six, 0, 6, 0, 2},
        {"8ch/split", lib.eight, ZQ_OUTPUT_MODE_SPLIT, 8, 0, 10},
        {"8ch/records", lib.eight, 0, 8, 1, 10},
        {"8ch/pair", lib.eight, 0, 8, 0, 2},
        {"anyto2/6ch", lib.anyto2, 0, 6, 0, 2},
        {"anyto2/8ch", lib.anyto2, 0, 8, 0, 2},
    };
    for (const Post &p : posts)
        for (int32_t width : {16, 24}) {
            const std::string name = std::string("post/") + p.name + "/" + std::to_string(width) + "bit";
            if (!wanted(o, name)) continue;
            const bool eight = p.fn == lib.eight || (p.fn == lib.anyto2 && p.channels == 8);
            const channel_process_param param{p.mode, n, width, p.channels, p.append, eight ? cm8 : cm6,
                                              eight ? dm8 : dm6};
            const size_t out_bytes = p.out_elements * static_cast<size_t>(n) * (width == 24 ? 4 : 2);
            p.fn(b.in, &param, b.out);
            loop_post(nop_post, b.in, &param, b.out, o.calls);
            region("empty", name, o.calls, out_bytes, "");
            loop_post(p.fn, b.in, &param, b.out, o.calls);
            region("ours", name, o.calls, out_bytes, "");
            base_copy(o, name, b.out, b.src, out_bytes);
        }
}

// The bounds-checked copies and fills on small blocks, destination (and
// source) 8-byte aligned or one byte past.
void memory_cases(const Options &o, const Library &lib, const Buffers &b) {
    struct Copy {
        const char *name;
        zcopy_fn fn;
    };
    struct Fill {
        const char *name;
        zfill_fn fn;
    };
    const Copy copies[] = {{"zq_memcpy_s", lib.memcpy_s}, {"zq_memcpy_sOptAsm", lib.memcpy_asm},
                           {"zq_memcpy_sOptTc", lib.memcpy_tc}};
    const Fill fills[] = {{"zq_memset_s", lib.memset_s}, {"zq_memset_sOptAsm", lib.memset_asm},
                          {"zq_memset_sOptTc", lib.memset_tc}};
    fill_signal(b.src, 256, 6);
    for (uint32_t count : {1u, 3u, 8u, 16u, 32u, 64u})
        for (size_t offset : {0u, 1u}) {
            const std::string tail = "/" + std::to_string(count) + (offset == 0 ? "/aligned" : "/odd");
            uint8_t *dst = b.out + offset;
            const uint8_t *src = b.src + offset;
            for (const Copy &c : copies) {
                const std::string name = std::string("mem/") + c.name + tail;
                if (!wanted(o, name)) continue;
                if (c.fn(dst, count, src, count) != MEM_OK) fail(name, "refused");
                loop_zcopy(nop_zcopy, dst, count, src, count, o.calls);
                region("empty", name, o.calls, count, "");
                loop_zcopy(c.fn, dst, count, src, count, o.calls);
                region("ours", name, o.calls, count, "");
                base_copy(o, name, dst, src, count);
            }
            for (const Fill &f : fills) {
                const std::string name = std::string("mem/") + f.name + tail;
                if (!wanted(o, name)) continue;
                if (f.fn(dst, count, 0, count) != MEM_OK) fail(name, "refused");
                loop_zfill(nop_zfill, dst, count, 0, count, o.calls);
                region("empty", name, o.calls, count, "");
                loop_zfill(f.fn, dst, count, 0, count, o.calls);
                region("ours", name, o.calls, count, "");
                base_fill(o, name, dst, 0, count);
            }
        }
}

// ---- Set-up ------------------------------------------------------------------------

#ifdef ZQ_ICOUNT_STATIC
Library load(const Options &) {
    return {&zq_audio_decode_entry, pcm_open_decoder,  pcm_close_decoder, pcm_dec_decode_frame,
            zqcodec_6_channel_process, zqcodec_8_channel_process, zqcodec_downmix_anyto2_process,
            zq_memcpy_s, zq_memcpy_sOptAsm, zq_memcpy_sOptTc, zq_memset_s, zq_memset_sOptAsm, zq_memset_sOptTc};
}
#else
template <class T>
T symbol(void *module, const char *name) {
    void *p = dlsym(module, name);
    if (p == nullptr) fail(name, "not exported by the module");
    T fn;
    static_assert(sizeof fn == sizeof p, "function and data pointers have one size");
    std::memcpy(&fn, &p, sizeof fn);
    return fn;
}

Library load(const Options &o) {
    if (o.module == nullptr) fail("--module", "path of the module not given");
    void *m = dlopen(o.module, RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr) fail(o.module, dlerror());
    Library lib{};
    lib.entry = symbol<const codec_entry *>(m, "zq_audio_decode_entry");
    lib.open = symbol<open_fn>(m, "pcm_open_decoder");
    lib.close = symbol<close_fn>(m, "pcm_close_decoder");
    lib.decode = symbol<core_fn>(m, "pcm_dec_decode_frame");
    lib.six = symbol<post_fn>(m, "zqcodec_6_channel_process");
    lib.eight = symbol<post_fn>(m, "zqcodec_8_channel_process");
    lib.anyto2 = symbol<post_fn>(m, "zqcodec_downmix_anyto2_process");
    lib.memcpy_s = symbol<zcopy_fn>(m, "zq_memcpy_s");
    lib.memcpy_asm = symbol<zcopy_fn>(m, "zq_memcpy_sOptAsm");
    lib.memcpy_tc = symbol<zcopy_fn>(m, "zq_memcpy_sOptTc");
    lib.memset_s = symbol<zfill_fn>(m, "zq_memset_s");
    lib.memset_asm = symbol<zfill_fn>(m, "zq_memset_sOptAsm");
    lib.memset_tc = symbol<zfill_fn>(m, "zq_memset_sOptTc");
    return lib;
}
#endif

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: arm_icount_driver [--module PATH] [--rate HZ] [--offset N] [--calls N] [--filter ERE] [--list]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--module" && has_value) {
            o.module = argv[++i];
        } else if (a == "--rate" && has_value) {
            o.rate = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--offset" && has_value) {
            o.offset = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--calls" && has_value) {
            o.calls = std::atoi(argv[++i]);
        } else if (a == "--filter" && has_value) {
            if (regcomp(&o.filter, argv[++i], REG_EXTENDED | REG_NOSUB) != 0) usage();
            o.have_filter = true;
        } else if (a == "--list") {
            o.list = true;
        } else {
            usage();
        }
    }
    if (o.rate < 8000 || o.rate > 192000 || o.calls < 1 || o.offset > 63) usage();
    const Library lib = o.list ? Library{} : load(o);
    // Room for the widest output at 192 kHz (3840 * 40 bytes) and the noise packet.
    const size_t size = 3840u * 40u + 4096u;
    const Buffers b{alloc_bytes(size), alloc_bytes(size), alloc_bytes(size), size};
    fill_signal(b.src, size, 7);
    // The decode calls take their input at any address, and their memcpy
    // baseline copies from as far off; the element buffers of
    // post-processing and the memory rows keep their own alignment.
    const Buffers decode_in{b.in + o.offset, b.out, b.src + o.offset, size};
    entry_cases(o, lib, decode_in);
    core_cases(o, lib, decode_in);
    post_cases(o, lib, b);
    memory_cases(o, lib, b);
    return 0;
}
