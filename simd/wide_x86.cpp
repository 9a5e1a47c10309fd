// The 32-byte block loops and the loader's choice of them (see wide_x86.h).
#include "simd/wide_x86.h"

#if defined(ZQ_SIMD_WIDE_X86)

#include <immintrin.h>

#include "simd/targets.h"
#include "simd/wide_x86_ops.h"

namespace zq::simd::wide_x86 {

namespace {

// Runs while the loader relocates the module, before any sanitizer runtime
// is set up: nothing in it may be instrumented.
#if defined(__clang__)
#define ZQ_AT_RELOCATION __attribute__((no_sanitize("address", "undefined", "thread", "coverage")))
#else
#define ZQ_AT_RELOCATION __attribute__((no_sanitize("address", "undefined", "thread")))
#endif

// AVX and AVX2 in the CPU, and the OS saving the ymm registers (XCR0 bits 1
// and 2): what the 32-byte forms need.
ZQ_AT_RELOCATION ZQ_SIMD_INLINE bool cpu_runs_avx2() {
    uint32_t a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0u), "c"(0u));
    if (a < 7) return false;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1u), "c"(0u));
    constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;
    if ((c & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    uint32_t xcr0_lo, xcr0_hi;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0u));
    if ((xcr0_lo & 6u) != 6u) return false;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7u), "c"(0u));
    constexpr uint32_t kAvx2 = 1u << 5;
    return (b & kAvx2) != 0;
}

}  // namespace

bool avx2_usable() { return cpu_runs_avx2(); }

// ---- The loader's choice ------------------------------------------------------

namespace {
bool answer_yes() { return true; }
bool answer_no() { return false; }
}  // namespace

using answer = bool();

}  // namespace zq::simd::wide_x86

// The resolver, by its C name for the attribute (a static function would
// carry a C++ name with clang).
extern "C" ZQ_AT_RELOCATION __attribute__((used, visibility("hidden"))) zq::simd::wide_x86::answer *
zq_pick_avx2_selected() {
    using namespace zq::simd::wide_x86;
    return cpu_runs_avx2() ? answer_yes : answer_no;
}

namespace zq::simd::wide_x86 {

bool avx2_selected() __attribute__((ifunc("zq_pick_avx2_selected")));

// ---- The 32-byte loops --------------------------------------------------------

namespace avx2 {
namespace {




// The place in a 16-byte lane of 8 16-bit values that value `place` of the
// lane's output takes: in order, or (split) the lane's even values (left
// samples) then its odd ones (right).
constexpr int lane_value(int place, bool split) {
    return split ? (place < 4 ? 2 * place : 2 * (place - 4) + 1) : place;
}

// v: 16 values in order (lanes 0-7 | 8-15); stores each twice, in order.
ZQ_AVX2 void store_doubled(uint8_t *out, __m256i v) {
    const __m256i q = _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0));  // 0-3 8-11 | 4-7 12-15
    store(out, _mm256_unpacklo_epi16(q, q));
    store(out + 32, _mm256_unpackhi_epi16(q, q));
}
// a, b: 16 frames as lanes of 4 left then 4 right values (frames 0-3 | 4-7,
// 8-11 | 12-15); stores the 16 left values and the 16 right ones.
ZQ_AVX2 void store_split(uint8_t *left, uint8_t *right, __m256i a, __m256i b) {
    store(left, _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
    store(right, _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
}

// 8-bit offset binary: (v ^ 0x80) << 8 of 16 samples, widened by vpmovzxbw.
ZQ_AVX2 __m256i u8_values(const uint8_t *in) {
    const __m256i w = _mm256_slli_epi16(_mm256_cvtepu8_epi16(load16(in)), 8);
    return _mm256_xor_si256(w, _mm256_set1_epi16(static_cast<short>(0x8000)));
}

// Little-endian 16-bit frames, 4 a lane, as 4 left then 4 right values.
constexpr mask32 s16_split_mask(bool big_endian = false) {
    mask32 m{};
    for (int q = 0; q < 32; ++q) m.b[q] = static_cast<uint8_t>(2 * lane_value(q % 16 / 2, true) + (big_endian ? 1 - q % 2 : q % 2));
    return m;
}

// 24-bit: the top two bytes of 16 samples (48 bytes), 8 a lane. Lane 0
// takes bytes 1 to 23, lane 1 bytes 25 to 47: loads of bytes 0-31 and
// 16-47 hold both (0-15 and 16-31 in lane 0, 16-31 and 32-47 in lane 1),
// one pshufb each, 0x80 where the other supplies the byte.
// Big-endian samples hold their top two bytes in the other order.
// `base`: the first load's byte (the second's is 16 on); the lanes' bytes
// stay in reach for base -1 and 0.
constexpr mask32 s24_mask(bool from_second, bool split, bool big_endian = false, int base = 0) {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int lane = q / 16;
        const int s = 3 * (8 * lane + lane_value(q % 16 / 2, split)) + (big_endian ? 1 - q % 2 : 1 + q % 2);
        const int lane_start = base + 16 * lane;  // of the first load's lane; the second's is 16 bytes on
        const bool in_second = s >= lane_start + 16;
        const int at = s - lane_start - (in_second ? 16 : 0);
        m.b[q] = in_second == from_second ? static_cast<uint8_t>(at) : 0x80;
    }
    return m;
}
template <bool kSplit, bool kBigEndian = false>
ZQ_AVX2 __m256i s24_values(const uint8_t *in) {
    static constexpr mask32 kFirst = s24_mask(false, kSplit, kBigEndian), kSecond = s24_mask(true, kSplit, kBigEndian);
    return _mm256_or_si256(_mm256_shuffle_epi8(load(in), constant(kFirst)),
                           _mm256_shuffle_epi8(load(in + 16), constant(kSecond)));
}

ZQ_AVX2 __m256i swapped(const uint8_t *p) {
    const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                           1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    return _mm256_shuffle_epi8(load(p), order);
}

// One block of each loop: in, first, second.
ZQ_AVX2 void u8_step(const uint8_t *in, uint8_t *first, uint8_t *) { store(first, u8_values(in)); }
ZQ_AVX2 void u8_doubled_step(const uint8_t *in, uint8_t *first, uint8_t *) { store_doubled(first, u8_values(in)); }
ZQ_AVX2 void u8_twice_step(const uint8_t *in, uint8_t *first, uint8_t *second) {
    const __m256i v = u8_values(in);
    store(first, v);
    store(second, v);
}
ZQ_AVX2 void u8_split_step(const uint8_t *in, uint8_t *first, uint8_t *second) {
    // 16 frames of a left and a right byte: each lane's left bytes then its
    // right ones, and the unpacks with zero widen them to (v << 8).
    static constexpr mask32 kSplit = [] {
        mask32 m{};
        for (int q = 0; q < 32; ++q) m.b[q] = static_cast<uint8_t>(q % 16 < 8 ? 2 * (q % 8) : 2 * (q % 8) + 1);
        return m;
    }();
    const __m256i x = _mm256_xor_si256(load(in), _mm256_set1_epi8(static_cast<char>(0x80)));
    const __m256i y = _mm256_shuffle_epi8(x, constant(kSplit));
    store(first, _mm256_unpacklo_epi8(_mm256_setzero_si256(), y));
    store(second, _mm256_unpackhi_epi8(_mm256_setzero_si256(), y));
}
ZQ_AVX2 void s16_doubled_step(const uint8_t *in, uint8_t *first, uint8_t *) { store_doubled(first, load(in)); }
ZQ_AVX2 void s16_split_step(const uint8_t *in, uint8_t *first, uint8_t *second) {
    static constexpr mask32 kSplit = s16_split_mask();
    store_split(first, second, _mm256_shuffle_epi8(load(in), constant(kSplit)),
                _mm256_shuffle_epi8(load(in + 32), constant(kSplit)));
}
ZQ_AVX2 void s24_step(const uint8_t *in, uint8_t *first, uint8_t *) { store(first, s24_values<false>(in)); }
ZQ_AVX2 void s24_doubled_step(const uint8_t *in, uint8_t *first, uint8_t *) {
    store_doubled(first, s24_values<false>(in));
}
ZQ_AVX2 void s24_twice_step(const uint8_t *in, uint8_t *first, uint8_t *second) {
    const __m256i v = s24_values<false>(in);
    store(first, v);
    store(second, v);
}
ZQ_AVX2 void s24_split_step(const uint8_t *in, uint8_t *first, uint8_t *second) {
    store_split(first, second, s24_values<true>(in), s24_values<true>(in + 48));
}

// Two blocks per loop test: a block's input, first-plane and second-plane
// bytes are kIn, kFirst, kSecond. In: const uint8_t, or uint8_t where the
// input is rewritten.
template <class In, void (*Step)(In *, uint8_t *, uint8_t *), size_t kIn, size_t kFirst, size_t kSecond>
ZQ_AVX2 void block_pairs(In *in, uint8_t *first, uint8_t *second, size_t blocks) {
    for (size_t j = 1; j < blocks; j += 2, in += 2 * kIn, first += 2 * kFirst, second += 2 * kSecond) {
        Step(in, first, second);
        Step(in + kIn, first + kFirst, second + kSecond);
    }
    if (blocks % 2 != 0) Step(in, first, second);
}

}  // namespace

#define ZQ_BLOCK_LOOP(name, in_bytes, first_bytes, second_bytes)                                          \
    __attribute__((target("avx2"))) void name##_blocks(const uint8_t *in, uint8_t *first, uint8_t *second, \
                                                       size_t blocks) {                                    \
        block_pairs<const uint8_t, name##_step, in_bytes, first_bytes, second_bytes>(in, first, second, blocks); \
    }
ZQ_BLOCK_LOOP(u8, 16, 32, 0)
ZQ_BLOCK_LOOP(u8_doubled, 16, 64, 0)
ZQ_BLOCK_LOOP(u8_twice, 16, 32, 32)
ZQ_BLOCK_LOOP(u8_split, 32, 32, 32)
ZQ_BLOCK_LOOP(s16_doubled, 32, 64, 0)
ZQ_BLOCK_LOOP(s16_split, 64, 32, 32)
ZQ_BLOCK_LOOP(s24, 48, 32, 0)
ZQ_BLOCK_LOOP(s24_doubled, 48, 64, 0)
ZQ_BLOCK_LOOP(s24_twice, 48, 32, 32)
ZQ_BLOCK_LOOP(s24_split, 96, 32, 32)

// Big-endian 16-bit: each value's bytes exchanged, and written back where
// the kernel converts in place.
namespace {
ZQ_AVX2 void s16be_step(const uint8_t *in, uint8_t *first, uint8_t *) { store(first, swapped(in)); }
ZQ_AVX2 void s16be_in_place_step(uint8_t *in, uint8_t *first, uint8_t *) {
    const __m256i v = swapped(in);
    store(in, v);
    store(first, v);
}
ZQ_AVX2 void s16be_doubled_in_place_step(uint8_t *in, uint8_t *first, uint8_t *) {
    const __m256i v = swapped(in);
    store(in, v);
    store_doubled(first, v);
}
ZQ_AVX2 void s16be_twice_in_place_step(uint8_t *in, uint8_t *first, uint8_t *second) {
    const __m256i v = swapped(in);
    store(in, v);
    store(first, v);
    store(second, v);
}
// The swap and the split into planes in one byte gather each.
ZQ_AVX2 void s16be_split_in_place_step(uint8_t *in, uint8_t *first, uint8_t *second) {
    static constexpr mask32 kSplit = s16_split_mask(true);
    const __m256i x = load(in), y = load(in + 32);
    store(in, swapped(in));
    store(in + 32, swapped(in + 32));
    store_split(first, second, _mm256_shuffle_epi8(x, constant(kSplit)), _mm256_shuffle_epi8(y, constant(kSplit)));
}
}  // namespace

namespace {
// Big-endian 24-bit, rewritten in place: output byte q of a 48-byte group
// of 16 samples is input byte 3 (q / 3) + 2 - q % 3, at most two bytes
// away, so a 16-byte lane of output bytes takes its 16 sources from the
// lanes of two loads, a byte gather each. A call's first group takes them
// from loads at its bytes 0 and 2 (bytes 0-15), 14 and 17 (16-47, one
// 32-byte store: a lane of a load at 16 would miss byte 15 or 32); the load
// at 17 reads the byte after the group, so a call of one group takes bytes
// 16-47 16 bytes at a time.
constexpr int s24_swap_source(int q) { return 3 * (q / 3) + 2 - q % 3; }
// The gather of output bytes from `chunk` on (and 16 on in the second
// lane) out of loads at `a` and `b`: from a where its lane has the byte,
// else from b (second).
constexpr mask32 s24_swap_mask(int chunk, int a, int b, bool second) {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int lane = q / 16, s = s24_swap_source(chunk + q);
        const int at_a = s - (a + 16 * lane), at_b = s - (b + 16 * lane);
        const bool in_a = at_a >= 0 && at_a < 16, in_b = at_b >= 0 && at_b < 16;
        m.b[q] = !second ? (in_a ? static_cast<uint8_t>(at_a) : 0x80)
                         : (!in_a && in_b ? static_cast<uint8_t>(at_b) : 0x80);
    }
    return m;
}
// Every byte has a source: in one of the loads' lanes.
constexpr bool s24_swap_covered(int chunk, int a, int b, int lanes) {
    const mask32 x = s24_swap_mask(chunk, a, b, false), y = s24_swap_mask(chunk, a, b, true);
    for (int q = 0; q < 16 * lanes; ++q) {
        if ((x.b[q] & 0x80) != 0 && (y.b[q] & 0x80) != 0) return false;
    }
    return true;
}
static_assert(s24_swap_covered(0, 0, 2, 1) && s24_swap_covered(16, 14, 17, 2) && s24_swap_covered(16, 15, 17, 1) &&
                  s24_swap_covered(32, 30, 32, 1),
              "each swapped byte lies in a load's lane");

ZQ_AVX2 __m128i swap_chunk16(const __m128i a, const __m128i b, const mask32 &ma, const mask32 &mb) {
    const __m128i x = _mm_load_si128(static_cast<const __m128i *>(static_cast<const void *>(ma.b)));
    const __m128i y = _mm_load_si128(static_cast<const __m128i *>(static_cast<const void *>(mb.b)));
    return _mm_or_si128(_mm_shuffle_epi8(a, x), _mm_shuffle_epi8(b, y));
}

// The 16 values of a call's only group, at g, after rewriting the group
// little-endian 16 bytes at a time, reading nothing past it. Every load of
// the group comes before its first store.
ZQ_AVX2 __m256i s24be_only_group(uint8_t *g) {
    static constexpr mask32 k0a = s24_swap_mask(0, 0, 2, false), k0b = s24_swap_mask(0, 0, 2, true);
    const __m256i v = s24_values<false, true>(g);
    const __m128i c0 = swap_chunk16(load16(g), load16(g + 2), k0a, k0b);
    {
        static constexpr mask32 k1a = s24_swap_mask(16, 15, 17, false), k1b = s24_swap_mask(16, 15, 17, true);
        static constexpr mask32 k2a = s24_swap_mask(32, 30, 32, false), k2b = s24_swap_mask(32, 30, 32, true);
        const __m128i c1 = swap_chunk16(load16(g + 15), load16(g + 17), k1a, k1b);
        const __m128i c2 = swap_chunk16(load16(g + 30), load16(g + 32), k2a, k2b);
        store16(g, c0);
        store16(g + 16, c1);
        store16(g + 32, c2);
    }
    return v;
}

// The first group of a call, from loads that start at it: its values, and
// its bytes 0-15 and 16-47 rewritten, which the caller stores after the
// next group's loads.
template <bool kSplit>
ZQ_AVX2 __m256i s24be_first_group(const uint8_t *g, __m128i &c0, __m256i &c12) {
    static constexpr mask32 k0a = s24_swap_mask(0, 0, 2, false), k0b = s24_swap_mask(0, 0, 2, true);
    static constexpr mask32 k12a = s24_swap_mask(16, 14, 17, false), k12b = s24_swap_mask(16, 14, 17, true);
    c0 = swap_chunk16(load16(g), load16(g + 2), k0a, k0b);
    c12 = _mm256_or_si256(_mm256_shuffle_epi8(load(g + 14), constant(k12a)),
                          _mm256_shuffle_epi8(load(g + 17), constant(k12b)));
    return s24_values<kSplit, true>(g);
}

// Every later group from two 32-byte loads at its bytes -1 and 15, which
// its values and its rewritten bytes 0-31 share (each lane of the two
// holds the bytes of both), and one of 16 bytes at 32 for bytes 32-47
// (with the low lane of the load at 15): 3 loads and 6 byte gathers a
// group, where loads at the group's start took 6 and 6. The load at byte
// -1 overlaps the store of the group before, so the loads of a group come
// before the stores of the one before: a load that overlaps a store still
// in flight waits for it (about 5 times slower, measured). The 16 bytes at
// 32 are loaded ahead too (with the group's own work: 146 ns for 120
// groups against 114).
struct s24be_ahead {
    __m256i lo, hi;
    __m128i tail;
};
ZQ_AVX2 s24be_ahead s24be_loads_ahead(const uint8_t *g) { return {load(g - 1), load(g + 15), load16(g + 32)}; }
static_assert(s24_swap_covered(0, -1, 15, 2) && s24_swap_covered(32, 15, 32, 1),
              "each swapped byte of a later group lies in a load's lane");
template <bool kSplit>
ZQ_AVX2 __m256i s24be_later_group(const s24be_ahead &r, __m256i &c01, __m128i &c2) {
    static constexpr mask32 k01a = s24_swap_mask(0, -1, 15, false), k01b = s24_swap_mask(0, -1, 15, true);
    static constexpr mask32 k2a = s24_swap_mask(32, 15, 32, false), k2b = s24_swap_mask(32, 15, 32, true);
    static constexpr mask32 kFirst = s24_mask(false, kSplit, true, -1), kSecond = s24_mask(true, kSplit, true, -1);
    c01 = _mm256_or_si256(_mm256_shuffle_epi8(r.lo, constant(k01a)), _mm256_shuffle_epi8(r.hi, constant(k01b)));
    c2 = swap_chunk16(_mm256_castsi256_si128(r.hi), r.tail, k2a, k2b);
    return _mm256_or_si256(_mm256_shuffle_epi8(r.lo, constant(kFirst)), _mm256_shuffle_epi8(r.hi, constant(kSecond)));
}
ZQ_AVX2 void store_first_group(uint8_t *g, __m128i c0, __m256i c12) {
    store16(g, c0);
    store(g + 16, c12);
}
ZQ_AVX2 void store_later_group(uint8_t *g, __m256i c01, __m128i c2) {
    store(g, c01);
    store16(g + 32, c2);
}

// The output of a group's 16 values, and its bytes (first, second).
struct s24be_in_order {
    static constexpr size_t kFirst = 32, kSecond = 0;
    ZQ_AVX2 static void put(uint8_t *first, uint8_t *, __m256i v) { store(first, v); }
};
struct s24be_twice {
    static constexpr size_t kFirst = 32, kSecond = 32;
    ZQ_AVX2 static void put(uint8_t *first, uint8_t *second, __m256i v) {
        store(first, v);
        store(second, v);
    }
};

// One group a block. A later group at g from r, whose next group's loads
// (into r) come before its stores.
template <class Out>
ZQ_AVX2 void s24be_group_step(uint8_t *g, uint8_t *first, uint8_t *second, s24be_ahead &r) {
    __m256i c01;
    __m128i c2;
    const __m256i v = s24be_later_group<false>(r, c01, c2);
    r = s24be_loads_ahead(g + 48);
    store_later_group(g, c01, c2);
    Out::put(first, second, v);
}
template <class Out>
ZQ_AVX2 void s24be_group_blocks(uint8_t *in, uint8_t *first, uint8_t *second, size_t blocks) {
    if (blocks == 0) return;
    if (blocks == 1) return Out::put(first, second, s24be_only_group(in));
    __m128i c0;
    __m256i c12;
    const __m256i v = s24be_first_group<false>(in, c0, c12);
    s24be_ahead r = s24be_loads_ahead(in + 48);
    store_first_group(in, c0, c12);
    Out::put(first, second, v);
    // Groups 1 to blocks - 2 two per loop test, then the last (one group a
    // test ran a quarter slower or not, by the loop's place in the binary).
    size_t j = 1;
    for (; j + 2 < blocks; j += 2) {
        s24be_group_step<Out>(in + 48 * j, first + Out::kFirst * j, second + Out::kSecond * j, r);
        s24be_group_step<Out>(in + 48 * (j + 1), first + Out::kFirst * (j + 1), second + Out::kSecond * (j + 1), r);
    }
    if (j + 1 < blocks) {
        s24be_group_step<Out>(in + 48 * j, first + Out::kFirst * j, second + Out::kSecond * j, r);
        ++j;
    }
    __m256i c01;
    __m128i c2;
    const __m256i w = s24be_later_group<false>(r, c01, c2);
    store_later_group(in + 48 * j, c01, c2);
    Out::put(first + Out::kFirst * j, second + Out::kSecond * j, w);
}

// Mono interleaved: each value twice, 64 bytes a group, gathered straight
// from the loads, where the values would take 2 gathers and store_doubled 3
// shuffles more. A lane of doubled values holds 4 samples, whose top bytes
// span 11: the lanes of a load at the group's byte -4 hold samples 0-3 and
// 4-7, those of a load at 20 samples 8-11 and 12-15, and with one at 12
// the first makes the rewritten bytes 0-31, the low lane of the one at 20
// with 16 bytes at 32 the bytes 32-47. The load at 20 reads 4 bytes past
// the group: for the last group its high lane is loaded from byte 32.
struct s24be_doubled_ahead {
    __m256i lo, mid, hi;
    __m128i tail;
};
template <bool kLast>
ZQ_AVX2 s24be_doubled_ahead s24be_doubled_loads_ahead(const uint8_t *g) {
    return {load(g - 4), load(g + 12), kLast ? load_lanes(g + 20, g + 32) : load(g + 20), load16(g + 32)};
}
// The gather of values 8 h to 8 h + 7, each twice, from a load whose lanes
// start at the group's bytes lo and hi.
constexpr mask32 s24be_doubled_mask(int h, int lo, int hi) {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int lane = q / 16, k = 8 * h + 4 * lane + q % 16 / 4;
        m.b[q] = static_cast<uint8_t>(3 * k + 1 - q % 2 - (lane == 0 ? lo : hi));
    }
    return m;
}
constexpr bool s24be_doubled_reached(int h, int lo, int hi) {
    const mask32 m = s24be_doubled_mask(h, lo, hi);
    for (uint8_t b : m.b) {
        if (b >= 16) return false;
    }
    return true;
}
static_assert(s24be_doubled_reached(0, -4, 12) && s24be_doubled_reached(1, 20, 36) && s24be_doubled_reached(1, 20, 32) &&
                  s24_swap_covered(0, -4, 12, 2) && s24_swap_covered(32, 20, 32, 1),
              "each byte of a doubled group lies in a load's lane");
template <bool kLast>
ZQ_AVX2 void s24be_doubled_later_group(const s24be_doubled_ahead &r, __m256i &c01, __m128i &c2, __m256i &d0, __m256i &d1) {
    static constexpr mask32 k01a = s24_swap_mask(0, -4, 12, false), k01b = s24_swap_mask(0, -4, 12, true);
    static constexpr mask32 k2a = s24_swap_mask(32, 20, 32, false), k2b = s24_swap_mask(32, 20, 32, true);
    static constexpr mask32 kD0 = s24be_doubled_mask(0, -4, 12), kD1 = s24be_doubled_mask(1, 20, kLast ? 32 : 36);
    c01 = _mm256_or_si256(_mm256_shuffle_epi8(r.lo, constant(k01a)), _mm256_shuffle_epi8(r.mid, constant(k01b)));
    c2 = swap_chunk16(_mm256_castsi256_si128(r.hi), r.tail, k2a, k2b);
    d0 = _mm256_shuffle_epi8(r.lo, constant(kD0));
    d1 = _mm256_shuffle_epi8(r.hi, constant(kD1));
}
// A later group but the last; the loads of the next one (kNextLast: the
// last) before this one's stores.
template <bool kNextLast>
ZQ_AVX2 void s24be_doubled_step(uint8_t *g, uint8_t *first, s24be_doubled_ahead &r) {
    __m256i c01, d0, d1;
    __m128i c2;
    s24be_doubled_later_group<false>(r, c01, c2, d0, d1);
    r = s24be_doubled_loads_ahead<kNextLast>(g + 48);
    store_later_group(g, c01, c2);
    store(first, d0);
    store(first + 32, d1);
}
ZQ_AVX2 void s24be_doubled_last(uint8_t *g, uint8_t *first, const s24be_doubled_ahead &r) {
    __m256i c01, d0, d1;
    __m128i c2;
    s24be_doubled_later_group<true>(r, c01, c2, d0, d1);
    store_later_group(g, c01, c2);
    store(first, d0);
    store(first + 32, d1);
}
ZQ_AVX2 void s24be_doubled_group_blocks(uint8_t *in, uint8_t *first, size_t blocks) {
    if (blocks == 0) return;
    if (blocks == 1) return store_doubled(first, s24be_only_group(in));
    __m128i c0;
    __m256i c12;
    const __m256i v = s24be_first_group<false>(in, c0, c12);
    s24be_doubled_ahead r =
        blocks == 2 ? s24be_doubled_loads_ahead<true>(in + 48) : s24be_doubled_loads_ahead<false>(in + 48);
    store_first_group(in, c0, c12);
    store_doubled(first, v);
    // Groups 1 to blocks - 3 two per loop test (the loop's place in the
    // binary moved the one-group loop's time by a quarter), then the last two.
    size_t j = 1;
    for (; j + 3 < blocks; j += 2) {
        s24be_doubled_step<false>(in + 48 * j, first + 64 * j, r);
        s24be_doubled_step<false>(in + 48 * (j + 1), first + 64 * (j + 1), r);
    }
    if (j + 2 < blocks) {
        s24be_doubled_step<false>(in + 48 * j, first + 64 * j, r);
        ++j;
    }
    if (j + 1 < blocks) {
        s24be_doubled_step<true>(in + 48 * j, first + 64 * j, r);
        ++j;
    }
    s24be_doubled_last(in + 48 * j, first + 64 * j, r);
}

// Two groups a block (32 frames), split into planes.
ZQ_AVX2 void s24be_split_group_blocks(uint8_t *in, uint8_t *first, uint8_t *second, size_t blocks) {
    if (blocks == 0) return;
    __m128i c0, d2;
    __m256i c12, d01;
    const __m256i a = s24be_first_group<true>(in, c0, c12);
    const __m256i b = s24be_later_group<true>(s24be_loads_ahead(in + 48), d01, d2);
    s24be_ahead r{};
    if (blocks > 1) r = s24be_loads_ahead(in + 96);
    store_first_group(in, c0, c12);
    store_later_group(in + 48, d01, d2);
    store_split(first, second, a, b);
    for (size_t k = 1; k < blocks; ++k) {
        in += 96, first += 32, second += 32;
        __m256i c01;
        __m128i c2;
        const __m256i x = s24be_later_group<true>(r, c01, c2);
        const __m256i y = s24be_later_group<true>(s24be_loads_ahead(in + 48), d01, d2);
        if (k + 1 < blocks) r = s24be_loads_ahead(in + 96);
        store_later_group(in, c01, c2);
        store_later_group(in + 48, d01, d2);
        store_split(first, second, x, y);
    }
}
}  // namespace

__attribute__((target("avx2"))) void s24be_in_place_blocks(uint8_t *in, uint8_t *first, uint8_t *second, size_t blocks) {
    s24be_group_blocks<s24be_in_order>(in, first, second, blocks);
}
__attribute__((target("avx2"))) void s24be_doubled_in_place_blocks(uint8_t *in, uint8_t *first, uint8_t *second,
                                                                   size_t blocks) {
    (void)second;
    s24be_doubled_group_blocks(in, first, blocks);
}
__attribute__((target("avx2"))) void s24be_twice_in_place_blocks(uint8_t *in, uint8_t *first, uint8_t *second,
                                                                 size_t blocks) {
    s24be_group_blocks<s24be_twice>(in, first, second, blocks);
}
__attribute__((target("avx2"))) void s24be_split_in_place_blocks(uint8_t *in, uint8_t *first, uint8_t *second,
                                                                 size_t blocks) {
    s24be_split_group_blocks(in, first, second, blocks);
}

ZQ_BLOCK_LOOP(s16be, 32, 32, 0)
#undef ZQ_BLOCK_LOOP
#define ZQ_BLOCK_LOOP(name, in_bytes, first_bytes, second_bytes)                                            \
    __attribute__((target("avx2"))) void name##_blocks(uint8_t *in, uint8_t *first, uint8_t *second, size_t blocks) { \
        block_pairs<uint8_t, name##_step, in_bytes, first_bytes, second_bytes>(in, first, second, blocks);    \
    }
ZQ_BLOCK_LOOP(s16be_in_place, 32, 32, 0)
ZQ_BLOCK_LOOP(s16be_doubled_in_place, 32, 64, 0)
ZQ_BLOCK_LOOP(s16be_twice_in_place, 32, 32, 32)
ZQ_BLOCK_LOOP(s16be_split_in_place, 64, 32, 32)
#undef ZQ_BLOCK_LOOP

// Both sync bytes compared at every position: 64 positions by two pairs of
// 32-byte loads (at the position and one byte on), two compares and an and
// each; two such blocks a test, where both are to be tested.
namespace {
ZQ_AVX2 __m256i pair_hits(const uint8_t *q, __m256i first, __m256i second) {
    const __m256i lo = _mm256_and_si256(_mm256_cmpeq_epi8(load(q), first), _mm256_cmpeq_epi8(load(q + 1), second));
    const __m256i hi = _mm256_and_si256(_mm256_cmpeq_epi8(load(q + 32), first), _mm256_cmpeq_epi8(load(q + 33), second));
    return _mm256_or_si256(lo, hi);
}
}  // namespace

__attribute__((target("avx2"))) int32_t first_pair_block(const uint8_t *in, int32_t k, int32_t last, uint8_t b0,
                                                          uint8_t b1) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(b0)), second = _mm256_set1_epi8(static_cast<char>(b1));
    for (; k <= last - 64; k += 128) {
        const __m256i a = pair_hits(in + k, first, second), b = pair_hits(in + k + 64, first, second);
        const __m256i any = _mm256_or_si256(a, b);
        if (!_mm256_testz_si256(any, any)) return _mm256_testz_si256(a, a) ? k + 64 : k;
    }
    if (k <= last) {
        const __m256i a = pair_hits(in + k, first, second);
        if (!_mm256_testz_si256(a, a)) return k;
    }
    return -1;
}

}  // namespace avx2

}  // namespace zq::simd::wide_x86

#endif
