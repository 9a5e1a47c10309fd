// The x86-64 primitive set: SSE2, with SSSE3 and SSE4.1 forms where the
// compiler targets them (the default -march=x86-64-v2 build). The byte table
// lookups exist only with SSSE3 (pshufb): a kernel that calls one does not
// build for the plain SSE2 baseline.
//
// The 3-stream loads and stores have no instruction of their own: with SSSE3
// each output vector is three byte shuffles or-ed together; with SSE2 only,
// a ladder of interleaving rounds (each a rotation of the element index, see
// round3) does the de-interleave, and the inverse rounds the interleave.
// 4-stream ones are two levels of 2-stream interleaves.
#ifndef ZQ_SIMD_OPS_X86_H
#define ZQ_SIMD_OPS_X86_H

#if defined(__SSE2__)

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include <stdint.h>
#include <string.h>

#include "simd/ops_scalar.h"
#include "simd/stepped_ops.h"
#include "simd/targets.h"

namespace zq::simd {

namespace x86_detail {

struct mask16 {
    uint8_t b[16];
};

// Shuffle control of pshufb for stream C of a 3-stream load of E-byte
// elements, taking the bytes that lie in input vector K (0x80 elsewhere).
template <int E, int C, int K>
constexpr mask16 load3_mask() {
    mask16 m{};
    for (int q = 0; q < 16; ++q) {
        const int s = (3 * (q / E) + C) * E + q % E;
        m.b[q] = static_cast<uint8_t>(s / 16 == K ? s % 16 : 0x80);
    }
    return m;
}

// Shuffle control for output vector K of a 3-stream store, taking the bytes
// of stream C.
template <int E, int C, int K>
constexpr mask16 store3_mask() {
    mask16 m{};
    for (int q = 0; q < 16; ++q) {
        const int e = (16 * K + q) / E;
        m.b[q] = static_cast<uint8_t>(e % 3 == C ? (e / 3) * E + q % E : 0x80);
    }
    return m;
}

// Shuffle control that moves element j of stream C to the place within its
// vector that a 3-stream store gives it, element 3j + C of the 48 bytes: 3 is
// invertible modulo the 16 / E elements of a vector (by 11 modulo 16, 3
// modulo 8 and 4), so every place takes exactly one element of each stream,
// and each output vector is then a blend of the three placed streams.
template <int E, int C>
constexpr mask16 place3_mask() {
    constexpr int n = 16 / E;
    constexpr int inverse3 = n == 16 ? 11 : 3;
    mask16 m{};
    for (int q = 0; q < 16; ++q) {
        const int j = (q / E - C + 3 * n) * inverse3 % n;
        m.b[q] = static_cast<uint8_t>(j * E + q % E);
    }
    return m;
}

// The 16-bit lanes of output vector K of a 3-stream store that stream C
// fills, as the lane mask of pblendw (E >= 2).
template <int E, int C, int K>
constexpr int stream3_lanes16() {
    int bits = 0;
    for (int i = 0; i < 8; ++i) bits |= ((16 * K + 2 * i) / E % 3 == C ? 1 : 0) << i;
    return bits;
}

inline __m128i from_mask(const mask16 &m) {
    return _mm_loadu_si128(static_cast<const __m128i *>(static_cast<const void *>(m.b)));
}

}  // namespace x86_detail

template <>
struct ops<x86> : stepped_ops<ops<x86>> {
    using V = __m128i;
    struct V2 {
        V val[2];
    };
    struct V3 {
        V val[3];
    };
    struct V4 {
        V val[4];
    };

    // Measured choices (bash bench/run_bench.sh, rows core/s24le/8ch and
    // core/s24be/6ch, 8ch interleaved, time / memcpy): the saturating 32-bit
    // addition costs six instructions here, so 24-bit L R pairs are summed two
    // frames to a register (8ch 3.2 -> 2.6); big-endian 24-bit frames are
    // swapped in one pass over the whole frame before the conversion, since
    // reading bytes just stored at an overlapping offset stalls on store
    // forwarding (6ch/8ch swapped in the reads: 7.8/8.0; in 48-byte blocks
    // per step: 4.6/11.9; whole frame first: 3.4/4.6).
    static constexpr bool mix_s24_in_halves = false;
    static constexpr bool swap_s24_in_blocks = false;
    // 24-bit frames read as two overlapping vectors, each widened by one
    // shuffle.
    static constexpr bool s24_block_by_table = false;
    static constexpr bool swap_s24_frame_first = true;
    // Except interleaved 6/8-channel frames with SSSE3: swapped inside the
    // two-frame step from the vectors it loads, which saves the swap's own
    // loads, loop and second pass over the input (entry/s24be/6ch 2.29 ->
    // 2.05 x memcpy, 30591 -> 26532 instructions; 8ch 2.92 -> 2.46, 39675 ->
    // 34162; medians of alternating runs).
#if defined(__SSSE3__)
    static constexpr bool swap_s24_in_interleaved_step = true;
#else
    static constexpr bool swap_s24_in_interleaved_step = false;
#endif
    // 8- and 16-bit mono/stereo samples handled as 16-bit values in input
    // order: a 2-stream byte load and store is six and two shuffles here, a
    // byte swap one (rows entry/s16be/2ch, entry/framed/frame).
    static constexpr bool s16_in_order = true;
    // 16-bit interleaved 6/8-channel frames a vector each: the block is one
    // lane permutation of the frame, where splitting and joining channel
    // pairs costs 16 shuffles per 4 frames (rows entry/s16le/6ch, 8ch).
    // Planar 6-channel blocks as a 3-stream interleave of channel pairs: for
    // 16- and 32-bit samples it takes float or 64-bit shuffles instead of byte
    // shuffles (rows core/s16le/6ch/planar, core/s24le/6ch/planar).
    static constexpr bool planar6_in_pairs = true;
    // Planar 8-channel 32-bit blocks as two 4 x 4 transposes (16 unpacks per
    // 4 frames), not a 4-stream interleave of channel pairs (24; row
    // core/s24le/8ch/planar/aligned: 26536 -> 23656 instructions per call,
    // 2.28 -> 2.00 x memcpy).
    static constexpr bool planar8_wide_by_quads = true;
    static constexpr bool interleaved16_by_frame = true;
    // Not by the portable loops s8_frames_blocks and s16_frames_blocks.
    static constexpr bool interleaved_pairs_by_loop = false;
    // 8-bit interleaved 6/8-channel frames two to a vector, blocks and downmix
    // pairs by byte permutations (pshufb), instead of splitting and joining
    // channel pairs (rows entry/u8/6ch, 8ch).
#if defined(__SSSE3__)
    static constexpr bool interleaved8_by_frame = true;
#else
    static constexpr bool interleaved8_by_frame = false;
#endif
    // 8- and 16-bit downmix sums at the terms' own width, by saturating
    // additions and their residues (simd/downmix_sum.h), where the widening sums take shuffles, multiply-adds
    // and a narrowing pack (rows core/u8/6ch/planar/aligned 4975 -> 4314
    // instructions per call, 3.02 -> 2.59 x memcpy; s16le/6ch 9241 -> 8400,
    // 3.05 -> 2.77).
    static constexpr bool sums_by_residue = true;
    // 24-bit downmix sums in halves clamped by pminsd/pmaxsd, where each
    // saturating 32-bit addition is six instructions and two register moves
    // to xmm0 (rows core/s24le/6ch/planar/aligned 23938 -> 19375
    // instructions per call, 2.15 -> 2.01 x memcpy; 8ch 34800 -> 27121,
    // 2.46 -> 2.28).
#if defined(__SSE4_1__)
    static constexpr bool sums_s24_halved = true;
#else
    static constexpr bool sums_s24_halved = false;
#endif
    // 24-bit stereo planar is gathered from the bytes with SSSE3 and split
    // from byte planes with SSE2 alone; 16-bit triples are not used here.
    static constexpr bool s24_planar_triples = false;
    // Loads and stores take any offset from their pointer (see ops<neon>).
    static constexpr bool loads_take_offsets = true;
    // Four steps per loop test in the mono/stereo layout loops: the loop's
    // test and pointer updates are an eighth of a 24-bit stereo step's
    // instructions at two (rows entry/s24le/2ch, core/s24le/2ch/interleaved).
    static constexpr bool unroll_step_quads = true;
    static constexpr bool unroll_step_pairs = true;
    // And in the interleaved 6/8-channel loop of the kernel's own steps: the
    // test, the branch and three pointer updates are 5 of a step's 42 to 58
    // instructions (core/u8/8ch/interleaved 5155 -> 4855 instructions, 2.63
    // -> 2.41 x memcpy; 6ch 2.77 -> 2.56).
    static constexpr bool unroll_interleaved_step_pairs = true;
    // And in the planar 6/8-channel loops (rows core/u8/6ch/planar/aligned
    // 4314 -> 4167 instructions per call, s24le/8ch 27121 -> 26536; their
    // times moved less than the runs do).
    static constexpr bool unroll_planar_step_pairs = true;
    // A planar layout's plane pointers left to the compiler.
    static constexpr bool plane_pointer_opaque = false;
    static constexpr bool own_plane_pointers(int, int) { return false; }
    // A lookup is one pshufb per window vector: a window straight from
    // memory costs nothing more (see ops<neon>).
    static constexpr bool step_table_lookups = false;
    static constexpr bool stream_lookups = false;
    // Vectors of start positions the framed stream's pair scan tests per
    // pmovmskb (see ops<neon>).
    static constexpr int pair_scan_vectors = 4;
    static constexpr bool pair_scan_merge_by_max = false;

#if defined(__SSSE3__)
    static constexpr bool has_lookup = true;
    // One pshufb per vector: cheaper than the shuffle ladders of the
    // 3/4-stream loads for gathering channels, even in fixed places.
    static constexpr bool lookup_per_vector = true;
    // The standard 16-bit downmix terms of two frames from two overlapping
    // windows, so that the lookups' widening sums leave each frame's L and R
    // in lanes of their own: two sums added, instead of four unzipped and
    // added by shufps, which share the shuffle units with the lookups
    // (post/6ch/pair/16bit 7.8 -> 5.5, 8ch 7.6 -> 6.5, 6ch/split-6/16bit
    // 3.9 -> 3.0 x memcpy).
    static constexpr bool downmix_by_window_pairs = true;
    // Six-channel 16-bit records (16 bytes) stored as one vector each, the
    // pair looked up into place beside the frame's lookup, rather than a
    // lane store and an overlapping vector store (post/6ch/records/16bit).
    static constexpr bool records_in_one_store = true;
    // 32-bit blocks and records whose map keeps the channels each output
    // vector takes from a frame within four consecutive ones: each frame's
    // part one lookup in a 16-byte window at a per-call offset, rather than
    // two in the 32-byte window of the frame and an or (rows
    // post/*/split*/24bit, post/*/records/24bit, whose maps swap pairs).
    static constexpr bool remap_by_map_windows = true;
    // 16-bit six-channel split blocks and six- and eight-channel records with
    // the standard downmix: each frame looked up once, in the window the
    // downmix reads too, its elements placed where they fall in the step's
    // output vectors (mod 16), and the output vectors merged from them and
    // from the pairs by 32-bit lanes (blend32, no shuffle); six-channel
    // records take their pair into the free lane of the frame's window
    // before the lookup (post/6ch/split-6/16bit, post/6ch/records/16bit,
    // post/8ch/records/16bit).
    static constexpr bool remap16_by_frame_blends = true;
#else
    static constexpr bool has_lookup = false;
    static constexpr bool lookup_per_vector = false;
    static constexpr bool downmix_by_window_pairs = false;
    static constexpr bool records_in_one_store = false;
    static constexpr bool remap_by_map_windows = false;
    static constexpr bool remap16_by_frame_blends = false;
#endif

    ZQ_SIMD_INLINE static V load(const uint8_t *p) { return _mm_loadu_si128(static_cast<const __m128i *>(static_cast<const void *>(p))); }
    ZQ_SIMD_INLINE static void store(uint8_t *p, V v) { _mm_storeu_si128(static_cast<__m128i *>(static_cast<void *>(p)), v); }
    // The 64 bytes at p as four vectors in order.
    ZQ_SIMD_INLINE static V4 load_x4(const uint8_t *p) { return {{load(p), load(p + 16), load(p + 32), load(p + 48)}}; }

    // v with 16-bit element K replaced by x (pinsrw).
    template <int K>
    ZQ_SIMD_INLINE static V insert16(V v, uint16_t x) { return _mm_insert_epi16(v, x, K); }

    // 32-bit element K of v to p (any address): pextrd with SSE4.1.
    template <int K>
    ZQ_SIMD_INLINE static void store_lane32(uint8_t *p, V v) {
#if defined(__SSE4_1__)
        const int x = _mm_extract_epi32(v, K);
#else
        const int x = _mm_cvtsi128_si32(_mm_shuffle_epi32(v, K));
#endif
        memcpy(p, &x, sizeof x);
    }

    ZQ_SIMD_INLINE static V zero() { return _mm_setzero_si128(); }
    ZQ_SIMD_INLINE static V splat8(uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); }
    ZQ_SIMD_INLINE static V splat16(uint16_t x) { return _mm_set1_epi16(static_cast<short>(x)); }
    ZQ_SIMD_INLINE static V splat32(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }

    ZQ_SIMD_INLINE static V bit_and(V a, V b) { return _mm_and_si128(a, b); }
    ZQ_SIMD_INLINE static V bit_or(V a, V b) { return _mm_or_si128(a, b); }
    // Unsigned byte maximum (see ops<neon>).
    ZQ_SIMD_INLINE static V max8(V a, V b) { return _mm_max_epu8(a, b); }
    ZQ_SIMD_INLINE static V bit_xor(V a, V b) { return _mm_xor_si128(a, b); }
    // Bits of a where mask is set, of b elsewhere.
    ZQ_SIMD_INLINE static V bit_select(V mask, V a, V b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }

    ZQ_SIMD_INLINE static V eq8(V a, V b) { return _mm_cmpeq_epi8(a, b); }
    // The lanes of a comparison result are 0x00 or 0xFF: their top bits say it.
    ZQ_SIMD_INLINE static bool any_true(V mask) { return _mm_movemask_epi8(mask) != 0; }

    template <int E>
    ZQ_SIMD_INLINE static V zip_lo(V a, V b) {
        if constexpr (E == 1) return _mm_unpacklo_epi8(a, b);
        else if constexpr (E == 2) return _mm_unpacklo_epi16(a, b);
        else if constexpr (E == 4) return _mm_unpacklo_epi32(a, b);
        else return _mm_unpacklo_epi64(a, b);
    }
    template <int E>
    ZQ_SIMD_INLINE static V zip_hi(V a, V b) {
        if constexpr (E == 1) return _mm_unpackhi_epi8(a, b);
        else if constexpr (E == 2) return _mm_unpackhi_epi16(a, b);
        else if constexpr (E == 4) return _mm_unpackhi_epi32(a, b);
        else return _mm_unpackhi_epi64(a, b);
    }
    template <int E>
    ZQ_SIMD_INLINE static V2 zip(V a, V b) {
        static_assert(E == 1 || E == 2 || E == 4 || E == 8, "1-, 2-, 4- or 8-byte elements");
        return {{zip_lo<E>(a, b), zip_hi<E>(a, b)}};
    }

    // Half I (0 low, 1 high) of a, then half J of b.
    template <int I, int J>
    ZQ_SIMD_INLINE static V pick64(V a, V b) {
        if constexpr (I == 0 && J == 0) return _mm_unpacklo_epi64(a, b);
        else if constexpr (I == 1 && J == 1) return _mm_unpackhi_epi64(a, b);
        else return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), I | (J << 1)));
    }
    // 32-bit lane i of b where bit i of kMask is set, of a elsewhere: blendps
    // with SSE4.1 (no shuffle), a mask otherwise.
    template <int kMask>
    ZQ_SIMD_INLINE static V blend32(V a, V b) {
        static_assert(kMask >= 0 && kMask < 16, "four lanes");
#if defined(__SSE4_1__)
        return _mm_castps_si128(_mm_blend_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), kMask));
#else
        const V m = _mm_setr_epi32((kMask & 1) != 0 ? -1 : 0, (kMask & 2) != 0 ? -1 : 0, (kMask & 4) != 0 ? -1 : 0,
                                   (kMask & 8) != 0 ? -1 : 0);
        return _mm_or_si128(_mm_and_si128(m, b), _mm_andnot_si128(m, a));
#endif
    }

    // val[0] = a0 b0 a2 b2 ..., val[1] = a1 b1 a3 b3 ...: in each pair of
    // elements, the low one of a and b or the high one of each, by a mask
    // and a shift.
    template <int E>
    ZQ_SIMD_INLINE static V2 trn(V a, V b) {
        if constexpr (E == 8) {
            return zip<8>(a, b);
        } else {
            static_assert(E == 1 || E == 2 || E == 4, "1-, 2-, 4- or 8-byte elements");
            V lo;
            if constexpr (E == 1) lo = _mm_set1_epi16(0x00FF);
            else if constexpr (E == 2) lo = _mm_set1_epi32(0xFFFF);
            else lo = _mm_set1_epi64x(0xFFFFFFFF);
            auto up = [](V v) {
                if constexpr (E == 1) return _mm_slli_epi16(v, 8);
                else if constexpr (E == 2) return _mm_slli_epi32(v, 16);
                else return _mm_slli_epi64(v, 32);
            };
            auto down = [](V v) {
                if constexpr (E == 1) return _mm_srli_epi16(v, 8);
                else if constexpr (E == 2) return _mm_srli_epi32(v, 16);
                else return _mm_srli_epi64(v, 32);
            };
            return {{_mm_or_si128(_mm_and_si128(a, lo), up(b)), _mm_or_si128(down(a), _mm_andnot_si128(lo, b))}};
        }
    }

    template <int E>
    ZQ_SIMD_INLINE static V2 unzip(V a, V b) {
        if constexpr (E == 1) {
            const V m = _mm_set1_epi16(0x00FF);
            return {{_mm_packus_epi16(_mm_and_si128(a, m), _mm_and_si128(b, m)),
                     _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8))}};
        } else if constexpr (E == 2) {
#if defined(__SSSE3__)
            // Each vector's even elements to its low half, odd ones to its
            // high half, then the halves paired: four shuffles, not two
            // packs beside two masks and two shifts.
            const V m = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
            const V ga = _mm_shuffle_epi8(a, m), gb = _mm_shuffle_epi8(b, m);
            return {{_mm_unpacklo_epi64(ga, gb), _mm_unpackhi_epi64(ga, gb)}};
#elif defined(__SSE4_1__)
            const V m = _mm_set1_epi32(0xFFFF);
            return {{_mm_packus_epi32(_mm_and_si128(a, m), _mm_and_si128(b, m)),
                     _mm_packus_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16))}};
#else
            // Sign-extended halves: the signed pack cannot saturate them.
            return {{_mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16)),
                     _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16))}};
#endif
        } else if constexpr (E == 4) {
            const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
            return {{_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                     _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)))}};
        } else {
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            return zip<8>(a, b);
        }
    }

    template <int E>
    ZQ_SIMD_INLINE static V2 load2(const uint8_t *p) {
        return unzip<E>(load(p), load(p + 16));
    }
    template <int E>
    ZQ_SIMD_INLINE static void store2(uint8_t *p, const V2 &v) {
        const V2 z = zip<E>(v.val[0], v.val[1]);
        store(p, z.val[0]);
        store(p + 16, z.val[1]);
    }

    template <int E>
    ZQ_SIMD_INLINE static V4 load4(const uint8_t *p) {
        if constexpr (E == 8) {
            // a0 b0 | a1 b1 | c0 d0 | c1 d1 -> a0 c0 | b0 d0 | a1 c1 | b1 d1: one unpack per stream.
            const V v0 = load(p), v1 = load(p + 16), v2 = load(p + 32), v3 = load(p + 48);
            return {{_mm_unpacklo_epi64(v0, v2), _mm_unpackhi_epi64(v0, v2), _mm_unpacklo_epi64(v1, v3),
                     _mm_unpackhi_epi64(v1, v3)}};
        }
        const V2 ab = unzip<E>(load(p), load(p + 16));       // elements 0 mod 2, 1 mod 2 of the first half
        const V2 cd = unzip<E>(load(p + 32), load(p + 48));  // of the second half
        const V2 even = unzip<E>(ab.val[0], cd.val[0]);      // streams 0 and 2
        const V2 odd = unzip<E>(ab.val[1], cd.val[1]);       // streams 1 and 3
        return {{even.val[0], odd.val[0], even.val[1], odd.val[1]}};
    }
    template <int E>
    ZQ_SIMD_INLINE static void store4(uint8_t *p, const V4 &v) {
        const V2 x = zip<E>(v.val[0], v.val[2]);
        const V2 y = zip<E>(v.val[1], v.val[3]);
        const V2 lo = zip<E>(x.val[0], y.val[0]);
        const V2 hi = zip<E>(x.val[1], y.val[1]);
        store(p, lo.val[0]);
        store(p + 16, lo.val[1]);
        store(p + 32, hi.val[0]);
        store(p + 48, hi.val[1]);
    }

    template <int E>
    ZQ_SIMD_INLINE static V3 load3(const uint8_t *p) {
        if constexpr (E == 8) {
            // a0 b0 c0 | a1 b1 c1: each stream two 8-byte loads and one
            // unpack, one shuffle a stream instead of five for three.
            return {{load_halves(p, p + 24), load_halves(p + 8, p + 32), load_halves(p + 16, p + 40)}};
        } else if constexpr (E == 4) {
            // Words 0 3 6 9 of the 48 bytes are lanes 0 and 3 of the vectors
            // at 0 and 24; streams 1 and 2 the same, 4 and 8 bytes further:
            // six loads and three shuffles, where the byte shuffles take nine
            // and six ors (rows post/*/pair/16bit, post/anyto2/6ch/16bit).
            return {{pick_03(load(p), load(p + 24)), pick_03(load(p + 4), load(p + 28)),
                     pick_03(load(p + 8), load(p + 32))}};
        } else {
            const V v0 = load(p), v1 = load(p + 16), v2 = load(p + 32);
            static_assert(E == 1 || E == 2 || E == 4, "1-, 2-, 4- or 8-byte elements");
#if defined(__SSSE3__)
            return {{gather3<E, 0>(v0, v1, v2), gather3<E, 1>(v0, v1, v2), gather3<E, 2>(v0, v1, v2)}};
#else
            V3 t{{v0, v1, v2}};
            for (int r = 0; r < rounds3<E>(); ++r) t = round3<E>(t);
            return t;
#endif
        }
    }

    // Stream 0 of an N-stream load alone, p stepped past its 16N bytes (the
    // other stepped forms come from stepped_ops).
    template <int E, int N>
    ZQ_SIMD_INLINE static V load_stream0_next(const uint8_t *&p) {
        static_assert(N == 3 || N == 4, "3 or 4 streams");
        V v;
        if constexpr (E == 8) {
            v = load_halves(p, p + 8 * N);
        } else if constexpr (E == 4 && N == 3) {
            v = pick_03(load(p), load(p + 24));
        } else if constexpr (E == 4) {
            // One unpack per pair of vectors, then one of the pairs.
            v = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load(p), load(p + 16)), _mm_unpacklo_epi32(load(p + 32), load(p + 48)));
        } else if constexpr (N == 3) {
            v = load3<E>(p).val[0];
        } else {
            v = load4<E>(p).val[0];
        }
        p += 16 * N;
        return v;
    }
    template <int E>
    ZQ_SIMD_INLINE static void store3(uint8_t *p, const V3 &v) {
        if constexpr (E == 8) {
            // The middle vector one shufpd (pick64), not two unpacks.
            store(p, _mm_unpacklo_epi64(v.val[0], v.val[1]));
            store(p + 16, pick64<0, 1>(v.val[2], v.val[0]));
            store(p + 32, _mm_unpackhi_epi64(v.val[1], v.val[2]));
        }
#if defined(__SSE4_1__)
        else if constexpr (E == 2 || E == 4) {
            // Each stream placed by one shuffle, each output vector two
            // 16-bit blends, which run beside the shuffles: 3 shuffles
            // instead of 9 (rows core/u8/6ch/planar, core/s16le/6ch/planar).
            // Bytes keep the shuffles: no row here stores them in a loop.
            const V3 placed{{place3<E, 0>(v.val[0]), place3<E, 1>(v.val[1]), place3<E, 2>(v.val[2])}};
            store(p, blend3<E, 0>(placed));
            store(p + 16, blend3<E, 1>(placed));
            store(p + 32, blend3<E, 2>(placed));
        }
#endif
        else if constexpr (E == 4) {
            // Six float shuffles, fewer than the byte shuffles or the rounds.
            const __m128 fa = _mm_castsi128_ps(v.val[0]), fb = _mm_castsi128_ps(v.val[1]), fc = _mm_castsi128_ps(v.val[2]);
            const __m128 ab01 = _mm_castsi128_ps(_mm_unpacklo_epi32(v.val[0], v.val[1]));  // a0 b0 a1 b1
            const __m128 ca01 = _mm_castsi128_ps(_mm_unpacklo_epi32(v.val[2], v.val[0]));  // c0 a0 c1 a1
            const __m128 ab23 = _mm_castsi128_ps(_mm_unpackhi_epi32(v.val[0], v.val[1]));  // a2 b2 a3 b3
            const __m128 b1c1 = _mm_shuffle_ps(fb, fc, _MM_SHUFFLE(1, 1, 1, 1));             // b1 b1 c1 c1
            const __m128 c2a3 = _mm_shuffle_ps(fc, fa, _MM_SHUFFLE(3, 3, 2, 2));             // c2 c2 a3 a3
            const __m128 b3c3 = _mm_shuffle_ps(fb, fc, _MM_SHUFFLE(3, 3, 3, 3));             // b3 b3 c3 c3
            store(p, _mm_castps_si128(_mm_shuffle_ps(ab01, ca01, _MM_SHUFFLE(3, 0, 1, 0))));       // a0 b0 c0 a1
            store(p + 16, _mm_castps_si128(_mm_shuffle_ps(b1c1, ab23, _MM_SHUFFLE(1, 0, 2, 0))));  // b1 c1 a2 b2
            store(p + 32, _mm_castps_si128(_mm_shuffle_ps(c2a3, b3c3, _MM_SHUFFLE(2, 0, 2, 0))));  // c2 a3 b3 c3
        } else {
            static_assert(E == 1 || E == 2, "1-, 2-, 4- or 8-byte elements");
#if defined(__SSSE3__)
            store(p, scatter3<E, 0>(v));
            store(p + 16, scatter3<E, 1>(v));
            store(p + 32, scatter3<E, 2>(v));
#else
            V3 t = v;
            for (int r = 0; r < rounds3<E>(); ++r) t = unround3<E>(t);
            store(p, t.val[0]);
            store(p + 16, t.val[1]);
            store(p + 32, t.val[2]);
#endif
        }
    }

    template <int E>
    ZQ_SIMD_INLINE static V rev_pairs(V v) {
        if constexpr (E == 1) {
            return bswap16(v);
        } else if constexpr (E == 2) {
            return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
        } else if constexpr (E == 4) {
            return _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
        } else {
            // The halves exchanged: pshufd leaves its source, where palignr
            // and shufpd overwrite it.
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
        }
    }
    template <int E>
    ZQ_SIMD_INLINE static V dup_odd(V v) {
        if constexpr (E == 1) {
            return _mm_or_si128(_mm_srli_epi16(v, 8), _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF00))));
        } else if constexpr (E == 2) {
            return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
        } else {
            static_assert(E == 4, "1-, 2- or 4-byte elements");
            return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 1, 1));
        }
    }

    template <int E>
    ZQ_SIMD_INLINE static V dup_even(V v) {
        if constexpr (E == 1) {
            return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_and_si128(v, _mm_set1_epi16(0x00FF)));
        } else if constexpr (E == 2) {
            return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
        } else {
            static_assert(E == 4, "1-, 2- or 4-byte elements");
            return _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 0, 0));
        }
    }
    // dup_even<4> of pick64<I, J>(a, b) (see ops<scalar>) in one shufps,
    // where the two take two shuffles and a copy (the centre term of the
    // 24-bit downmix, rows post/*/24bit).
    template <int I, int J>
    ZQ_SIMD_INLINE static V dup_even_pick64(V a, V b) {
        return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2 * J, 2 * J, 2 * I, 2 * I)));
    }

    // 16-bit element i set to element Li of v, or to 0 where Li is negative:
    // one pshufb with SSSE3; with SSE2 only, pshuflw and/or pshufhw (so the
    // elements move only within their half) and a mask for the zeros.
    template <int L0, int L1, int L2, int L3, int L4, int L5, int L6, int L7>
    ZQ_SIMD_INLINE static V permute16(V v) {
#if defined(__SSSE3__)
        return _mm_shuffle_epi8(v, _mm_setr_epi8(b16(L0, 0), b16(L0, 1), b16(L1, 0), b16(L1, 1), b16(L2, 0), b16(L2, 1),
                                                 b16(L3, 0), b16(L3, 1), b16(L4, 0), b16(L4, 1), b16(L5, 0), b16(L5, 1),
                                                 b16(L6, 0), b16(L6, 1), b16(L7, 0), b16(L7, 1)));
#else
        static_assert(L0 < 4 && L1 < 4 && L2 < 4 && L3 < 4, "without SSSE3 the low half takes only low elements");
        static_assert((L4 < 0 || L4 >= 4) && (L5 < 0 || L5 >= 4) && (L6 < 0 || L6 >= 4) && (L7 < 0 || L7 >= 4),
                      "without SSSE3 the high half takes only high elements");
        constexpr int lo = pos16(L0, 0) | pos16(L1, 1) << 2 | pos16(L2, 2) << 4 | pos16(L3, 3) << 6;
        constexpr int hi = pos16(L4, 4) | pos16(L5, 5) << 2 | pos16(L6, 6) << 4 | pos16(L7, 7) << 6;
        if constexpr (lo != 0xE4) v = _mm_shufflelo_epi16(v, lo);
        if constexpr (hi != 0xE4) v = _mm_shufflehi_epi16(v, hi);
        if constexpr ((L0 | L1 | L2 | L3 | L4 | L5 | L6 | L7) < 0) {
            v = _mm_and_si128(v, _mm_setr_epi16(L0 < 0 ? 0 : -1, L1 < 0 ? 0 : -1, L2 < 0 ? 0 : -1, L3 < 0 ? 0 : -1,
                                                L4 < 0 ? 0 : -1, L5 < 0 ? 0 : -1, L6 < 0 ? 0 : -1, L7 < 0 ? 0 : -1));
        }
        return v;
#endif
    }
#if defined(__SSSE3__)
    // Byte i set to byte Bi of v, or to 0 where Bi is negative: one pshufb,
    // so with SSSE3 only.
    template <int... B>
    ZQ_SIMD_INLINE static V permute8(V v) {
        static_assert(sizeof...(B) == 16, "16 byte indexes");
        return _mm_shuffle_epi8(v, _mm_setr_epi8(static_cast<char>(B < 0 ? -1 : B)...));
    }
#endif
    // The 16 bytes from byte N of a onwards, with b following a (palignr).
    template <int N>
    ZQ_SIMD_INLINE static V extract_bytes(V a, V b) {
        static_assert(N > 0 && N < 16, "1 to 15 bytes");
#if defined(__SSSE3__)
        return _mm_alignr_epi8(b, a, N);
#else
        return _mm_or_si128(_mm_srli_si128(a, N), _mm_slli_si128(b, 16 - N));
#endif
    }

    ZQ_SIMD_INLINE static V bswap16(V v) {
#if defined(__SSSE3__)
        return _mm_shuffle_epi8(v, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
#else
        return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
#endif
    }
    ZQ_SIMD_INLINE static V bswap24x4(V v) {
#if defined(__SSSE3__)
        return _mm_shuffle_epi8(v, _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15));
#else
        // Byte 3j takes the byte 2 after it, byte 3j + 2 the byte 2 before.
        const V first = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0);
        const V third = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0);
        const V keep = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, -1, -1, -1, -1);
        return _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(_mm_and_si128(_mm_srli_si128(v, 2), first),
                                                                  _mm_and_si128(_mm_slli_si128(v, 2), third)));
#endif
    }
    template <int S0 = 0, int S1 = 1, int S2 = 2, int S3 = 3>
    ZQ_SIMD_INLINE static V widen_s24x4(V v) {
#if defined(__SSSE3__)
        return _mm_shuffle_epi8(v, _mm_setr_epi8(-1, b24(S0, 0), b24(S0, 1), b24(S0, 2), -1, b24(S1, 0), b24(S1, 1),
                                                 b24(S1, 2), -1, b24(S2, 0), b24(S2, 1), b24(S2, 2), -1, b24(S3, 0),
                                                 b24(S3, 1), b24(S3, 2)));
#else
        // Sample S (bytes 3S ... 3S + 2) moves by 4k + 1 - 3S bytes into element k.
        return _mm_or_si128(_mm_or_si128(place24<0, S0>(v), place24<1, S1>(v)),
                            _mm_or_si128(place24<2, S2>(v), place24<3, S3>(v)));
#endif
    }

    // 16-bit lane i of the 32-bit hi:lo shifted right by 8.
    ZQ_SIMD_INLINE static V funnel_shr16_8(V lo, V hi) { return _mm_or_si128(_mm_srli_epi16(lo, 8), _mm_slli_epi16(hi, 8)); }

    // `blocks` blocks of 16 three-byte structures reversed in place, their
    // bytes 1 0 stored at out as 2-byte (or 1 0 1 0 as 4-byte) structures;
    // see ops<scalar>. Through the 3-stream load and store.
    ZQ_SIMD_INLINE static void reverse3_store2_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        reverse3_blocks<1>(p, out, blocks);
    }
    ZQ_SIMD_INLINE static void reverse3_store4_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        reverse3_blocks<2>(p, out, blocks);
    }

    // `blocks` blocks of 16 two-byte structures stored at out with their
    // bytes exchanged (and so rewritten in place); see ops<scalar>.
    ZQ_SIMD_INLINE static void reverse2_store2_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        reverse2_blocks<1>(p, out, blocks);
    }
    ZQ_SIMD_INLINE static void reverse2_store4_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        reverse2_blocks<2>(p, out, blocks);
    }
    // The loops of the four above: each sample's bytes 1 0 stored at out
    // kCopies times.
    template <int kCopies>
    ZQ_SIMD_INLINE static void reverse3_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        for (size_t j = 0; j < blocks; ++j, p += 48, out += 32 * kCopies) {
            const V3 t = load3<1>(p);
            store3<1>(p, V3{{t.val[2], t.val[1], t.val[0]}});
            if constexpr (kCopies == 1) store2<1>(out, V2{{t.val[1], t.val[0]}});
            else store4<1>(out, V4{{t.val[1], t.val[0], t.val[1], t.val[0]}});
        }
    }
    template <int kCopies>
    ZQ_SIMD_INLINE static void reverse2_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        for (size_t j = 0; j < 2 * blocks; ++j, p += 16, out += 16 * kCopies) {
            const V v = bswap16(load(p));
            store(p, v);
            if constexpr (kCopies == 1) {
                store(out, v);
            } else {
                store(out, zip_lo<2>(v, v));
                store(out + 16, zip_hi<2>(v, v));
            }
        }
    }
    ZQ_SIMD_INLINE static void reverse2_copy_blocks(const uint8_t *p, uint8_t *out, size_t blocks) {
        for (size_t j = 0; j < 2 * blocks; ++j, p += 16, out += 16) store(out, bswap16(load(p)));
    }

    // 8- and 16-bit frames to blocks and L R pairs (see ops<scalar>), which
    // this target's kernels make otherwise (interleaved_pairs_by_loop): the
    // portable loops, there for the tests.
    template <int kChannels>
    static void s8_frames_blocks(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t groups) {
        ops<scalar>::s8_frames_blocks<kChannels>(in, mix, block, groups);
    }
    template <int kChannels>
    static void s16_frames_blocks(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t groups) {
        ops<scalar>::s16_frames_blocks<kChannels>(in, mix, block, groups);
    }
    template <int kChannels>
    static void s16be_frames_blocks_in_place(uint8_t *in, uint8_t *mix, uint8_t *block, size_t groups) {
        ops<scalar>::s16be_frames_blocks_in_place<kChannels>(in, mix, block, groups);
    }

    // `blocks` blocks of 16 three-byte structures reversed in place (see
    // ops<scalar>); this target swaps 24-bit frames whole before converting
    // them (swap_s24_frame_first, swap_s24_in_place), so a byte loop.
    ZQ_SIMD_INLINE static void reverse3_in_place_blocks(uint8_t *p, size_t blocks) {
        for (uint8_t *const end = p + 48 * blocks; p != end; p += 3) swap_outer(p);
    }

#if defined(__SSSE3__)
    // 24-bit frames to blocks and L R pairs (see ops<scalar>): two gathers
    // from each frame's 32 bytes.
    template <int kChannels>
    ZQ_SIMD_INLINE static void s24_frames_blocks(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t frames) {
        static_assert(kChannels == 6 || kChannels == 8, "6 or 8 channels");
        constexpr char z = -1;
        const V low = _mm_setr_epi8(z, 0, 1, 2, z, 3, 4, 5, z, 9, 10, 11, z, 6, 7, 8);
        const V high = kChannels == 8 ? _mm_setr_epi8(z, 12, 13, 14, z, 15, 16, 17, z, 18, 19, 20, z, 21, 22, 23)
                                      : _mm_setr_epi8(z, 12, 13, 14, z, 15, 16, 17, z, z, z, z, z, z, z, z);
        for (size_t f = 0; f < frames; ++f, in += 3 * kChannels, mix += 8, block += 32) {
            const T2 t = load_table2(in);
            const V b0 = lookup_table2(t, low), b1 = lookup_table2(t, high);
            store(block, b0);
            store(block + 16, b1);
            V lr = adds32(adds32(b0, b1), _mm_shuffle_epi32(b0, 0xAA));
            if constexpr (kChannels == 8) lr = adds32(lr, hi(b1));
            store_half(mix, lr);
        }
    }

    // `frames` big-endian frames rewritten little-endian in place, then
    // stored as s24_frames_blocks stores them (see ops<scalar>).
    template <int kChannels>
    ZQ_SIMD_INLINE static void s24be_frames_blocks_in_place(uint8_t *in, uint8_t *mix, uint8_t *block, size_t frames) {
        for (uint8_t *const end = in + 3 * kChannels * frames, *p = in; p != end; p += 3) swap_outer(p);
        s24_frames_blocks<kChannels>(in, mix, block, frames);
    }

    // Byte q of the 48 bytes a b c at Map::source(q), or 0 where that is
    // negative: one pshufb per vector the map reads from.
    template <class Map>
    ZQ_SIMD_INLINE static V gather48(V a, V b, V c) {
        V r = _mm_setzero_si128();
        if constexpr (gather_uses<Map>(0)) r = _mm_or_si128(r, _mm_shuffle_epi8(a, gather_index<Map, 0>()));
        if constexpr (gather_uses<Map>(1)) r = _mm_or_si128(r, _mm_shuffle_epi8(b, gather_index<Map, 1>()));
        if constexpr (gather_uses<Map>(2)) r = _mm_or_si128(r, _mm_shuffle_epi8(c, gather_index<Map, 2>()));
        return r;
    }
#endif

    using H = __m128i;  // the low 8 bytes
    ZQ_SIMD_INLINE static H lo(V v) { return v; }
    ZQ_SIMD_INLINE static H hi(V v) { return _mm_unpackhi_epi64(v, v); }
    ZQ_SIMD_INLINE static H adds32_half(H a, H b) { return adds32(a, b); }
    template <int L>
    ZQ_SIMD_INLINE static H dup32_half(H h) { return _mm_shuffle_epi32(h, L * 0x55); }
    ZQ_SIMD_INLINE static void store_half(uint8_t *p, H h) { _mm_storel_epi64(static_cast<__m128i *>(static_cast<void *>(p)), h); }

    ZQ_SIMD_INLINE static V widen_lo_s8(V v) {
#if defined(__SSE4_1__)
        return _mm_cvtepi8_epi16(v);
#else
        return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
#endif
    }
    ZQ_SIMD_INLINE static V widen_hi_s8(V v) {
#if defined(__SSE4_1__)
        return _mm_cvtepi8_epi16(_mm_srli_si128(v, 8));
#else
        return _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8);
#endif
    }
    ZQ_SIMD_INLINE static V widen_lo_s16(V v) {
#if defined(__SSE4_1__)
        return _mm_cvtepi16_epi32(v);
#else
        return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
#endif
    }
    ZQ_SIMD_INLINE static V widen_hi_s16(V v) {
#if defined(__SSE4_1__)
        return _mm_cvtepi16_epi32(_mm_srli_si128(v, 8));
#else
        return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
#endif
    }

    // Widening sums of two vectors as multiply-adds of their interleave: the
    // pairs a_i b_i times ones (pmaddwd; pmaddubsw with SSSE3, ones as its
    // unsigned operand), exact, two instructions per half instead of the
    // widenings' three to five (row core/u8/8ch/interleaved).
    template <int E>
    ZQ_SIMD_INLINE static V addl_lo(V a, V b) { return addl_half<E, false>(a, b); }
    template <int E>
    ZQ_SIMD_INLINE static V addl_hi(V a, V b) { return addl_half<E, true>(a, b); }
    template <int E, bool kHi>
    ZQ_SIMD_INLINE static V addl_half(V a, V b) {
        if constexpr (E == 1) {
#if defined(__SSSE3__)
            return _mm_maddubs_epi16(_mm_set1_epi8(1), kHi ? _mm_unpackhi_epi8(a, b) : _mm_unpacklo_epi8(a, b));
#else
            if constexpr (kHi) return _mm_add_epi16(widen_hi_s8(a), widen_hi_s8(b));
            else return _mm_add_epi16(widen_lo_s8(a), widen_lo_s8(b));
#endif
        } else {
            return _mm_madd_epi16(kHi ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b), _mm_set1_epi16(1));
        }
    }
    template <int E>
    ZQ_SIMD_INLINE static V addw_lo(V acc, V b) {
        if constexpr (E == 1) return _mm_add_epi16(acc, widen_lo_s8(b));
        else return _mm_add_epi32(acc, widen_lo_s16(b));
    }
    template <int E>
    ZQ_SIMD_INLINE static V addw_hi(V acc, V b) {
        if constexpr (E == 1) return _mm_add_epi16(acc, widen_hi_s8(b));
        else return _mm_add_epi32(acc, widen_hi_s16(b));
    }

    // Signed byte pairs summed into 16 bits: pmaddubsw with ones as its
    // unsigned operand (no product or pair sum can saturate), or the two
    // sign-extended bytes of each 16-bit element added.
    ZQ_SIMD_INLINE static V widen_pairs_s8(V v) {
#if defined(__SSSE3__)
        return _mm_maddubs_epi16(_mm_set1_epi8(1), v);
#else
        return _mm_add_epi16(_mm_srai_epi16(_mm_slli_epi16(v, 8), 8), _mm_srai_epi16(v, 8));
#endif
    }
    // pmaddwd by ones: each product is exact and the pair sum fits 32 bits.
    ZQ_SIMD_INLINE static V widen_pairs_s16(V v) { return _mm_madd_epi16(v, _mm_set1_epi16(1)); }
    ZQ_SIMD_INLINE static V widen_pairs_add_s16(V acc, V v) { return _mm_add_epi32(acc, widen_pairs_s16(v)); }
    // a0 b0 + a1 b1, ... of signed 16-bit elements into 32-bit element i
    // (pmaddwd; exact unless all four are -32768).
    ZQ_SIMD_INLINE static V madd_s16(V a, V b) { return _mm_madd_epi16(a, b); }

    ZQ_SIMD_INLINE static V add16(V a, V b) { return _mm_add_epi16(a, b); }
    ZQ_SIMD_INLINE static V add32(V a, V b) { return _mm_add_epi32(a, b); }
    ZQ_SIMD_INLINE static V adds16(V a, V b) { return _mm_adds_epi16(a, b); }
    // SSE has no saturating 32-bit addition: the wrapping sum, replaced by
    // the limit of the operands' sign where it overflowed. One compare says
    // both: the sum is below a (all ones) where b >= 0 overflowed upward or
    // b < 0 did not overflow, so its xor with b's sign bit is the overflow
    // test, and where it overflowed it is all ones just when the limit is
    // MAX, so its xor with MIN is the limit (rows post/*/24bit: four
    // instructions fewer than the xors of the sum with each operand and
    // the limit from a's sign).
    ZQ_SIMD_INLINE static V adds32(V a, V b) {
        const V sum = _mm_add_epi32(a, b);
        const V below = _mm_cmpgt_epi32(a, sum);
        const V limit = _mm_xor_si128(below, _mm_set1_epi32(static_cast<int>(0x80000000u)));
#if defined(__SSE4_1__)
        // blendv selects by the sign bit alone: the sum where limit ^ b has
        // it, which is where below ^ b has not (the mask from the limit
        // leaves GCC fewer register copies around blendv's fixed xmm0 than
        // the overflow test itself: post/8ch/pair/24bit 17354 -> 16155
        // instructions).
        const __m128 fits = _mm_castsi128_ps(_mm_xor_si128(limit, b));
        return _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(limit), _mm_castsi128_ps(sum), fits));
#else
        const V overflow = _mm_srai_epi32(_mm_xor_si128(below, b), 31);
        return _mm_or_si128(_mm_and_si128(overflow, limit), _mm_andnot_si128(overflow, sum));
#endif
    }

    // For the downmix sums at the terms' own width (sums_by_residue) and the
    // halved 24-bit sums (sums_s24_halved; pminsd and pmaxsd with SSE4.1).
    ZQ_SIMD_INLINE static V add8(V a, V b) { return _mm_add_epi8(a, b); }
    ZQ_SIMD_INLINE static V adds8(V a, V b) { return _mm_adds_epi8(a, b); }
    ZQ_SIMD_INLINE static V sub8(V a, V b) { return _mm_sub_epi8(a, b); }
    ZQ_SIMD_INLINE static V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    template <int N>
    ZQ_SIMD_INLINE static V shr_s32(V v) { return _mm_srai_epi32(v, N); }
    template <int N>
    ZQ_SIMD_INLINE static V shl32(V v) { return _mm_slli_epi32(v, N); }
    ZQ_SIMD_INLINE static V min_s32(V a, V b) {
#if defined(__SSE4_1__)
        return _mm_min_epi32(a, b);
#else
        return bit_select(_mm_cmpgt_epi32(a, b), b, a);
#endif
    }
    ZQ_SIMD_INLINE static V max_s32(V a, V b) {
#if defined(__SSE4_1__)
        return _mm_max_epi32(a, b);
#else
        return bit_select(_mm_cmpgt_epi32(a, b), a, b);
#endif
    }

    ZQ_SIMD_INLINE static V narrow_sat_s16_s8(V a, V b) { return _mm_packs_epi16(a, b); }
    ZQ_SIMD_INLINE static V narrow_sat_s32_s16(V a, V b) { return _mm_packs_epi32(a, b); }

#if defined(__SSSE3__)
    // pshufb reads only the low 4 index bits unless bit 7 is set; adding 0x70
    // with unsigned saturation sets bit 7 exactly for indexes of 16 and more.
    ZQ_SIMD_INLINE static V lookup(V table, V idx) { return _mm_shuffle_epi8(table, _mm_adds_epu8(idx, _mm_set1_epi8(0x70))); }
    // The same into dst: byte i stays dst's where idx[i] is past the table.
    ZQ_SIMD_INLINE static V lookup_into(V dst, V table, V idx) {
        const V biased = _mm_adds_epu8(idx, _mm_set1_epi8(0x70));
        const V past = _mm_cmplt_epi8(biased, _mm_setzero_si128());  // bit 7 set: idx of 16 or more
        return _mm_or_si128(_mm_and_si128(past, dst), _mm_shuffle_epi8(table, biased));
    }
    ZQ_SIMD_INLINE static V lookup2(const V2 &table, V idx) {
        const V bias = _mm_set1_epi8(0x70);
        const V lo = _mm_shuffle_epi8(table.val[0], _mm_adds_epu8(idx, bias));
        const V hi = _mm_shuffle_epi8(table.val[1], _mm_adds_epu8(_mm_sub_epi8(idx, _mm_set1_epi8(16)), bias));
        return _mm_or_si128(lo, hi);
    }
    // A 32-byte lookup table from memory (see ops<neon>::load_table2).
    using T2 = V2;
    ZQ_SIMD_INLINE static T2 load_table2(const uint8_t *p) { return {{load(p), load(p + 16)}}; }
    ZQ_SIMD_INLINE static V lookup_table2(const T2 &t, V idx) { return lookup2(t, idx); }
    // The lookup of 8 indexes (the low half of idx) in a 32-byte table.
    ZQ_SIMD_INLINE static __m128i lookup_table2_half(const T2 &t, __m128i idx) { return lookup2(t, idx); }
    // Byte i is byte idx[i] of the streams taken as one table (stream k at
    // bytes 16k ...), or 0 where idx[i] is past them.
    ZQ_SIMD_INLINE static V lookup_streams(const V3 &s, V idx) {
        return _mm_or_si128(lookup2(V2{{s.val[0], s.val[1]}}, idx), lookup(s.val[2], _mm_sub_epi8(idx, _mm_set1_epi8(32))));
    }
    ZQ_SIMD_INLINE static V lookup_streams(const V4 &s, V idx) {
        return _mm_or_si128(lookup2(V2{{s.val[0], s.val[1]}}, idx),
                            lookup2(V2{{s.val[2], s.val[3]}}, _mm_sub_epi8(idx, _mm_set1_epi8(32))));
    }
    // The lookup in the window of kBytes bytes at byte kOffset of a step's
    // table (stepped_ops::TN; see ops<scalar>::lookup_window).
    template <int kOffset, int kBytes, int N>
    ZQ_SIMD_INLINE static V lookup_window(const TN<N> &t, V idx) {
        static_assert(kOffset % 8 == 0 && (kBytes == 16 || kBytes == 32) && kOffset + kBytes <= 16 * N,
                      "a 16- or 32-byte window at a multiple of 8 bytes inside the table");
        if constexpr (kBytes == 16) {
            return lookup(window_vector<kOffset>(t), idx);
        } else {
            return lookup2(V2{{window_vector<kOffset>(t), window_vector<kOffset + 16>(t)}}, idx);
        }
    }
    // dst with its high 8 bytes those of the lookup of idx in the window.
    template <int kOffset, int kBytes, int N>
    ZQ_SIMD_INLINE static V lookup_window_hi(V dst, const TN<N> &t, V idx) {
        return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(lookup_window<kOffset, kBytes>(t, idx)), _mm_castsi128_pd(dst)));
    }
    // The low 8 indexes in the window at kOffsetLo, the high 8 in the one at
    // kOffsetHi.
    template <int kOffsetLo, int kOffsetHi, int kBytes, int N>
    ZQ_SIMD_INLINE static V lookup_windows(const TN<N> &t, V idx) {
        const V lo = lookup_window<kOffsetLo, kBytes>(t, idx);
        if constexpr (kOffsetLo == kOffsetHi) return lo;
        const V hi = lookup_window<kOffsetHi, kBytes>(t, idx);
        return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(hi), _mm_castsi128_pd(lo)));
    }
    // The 16 bytes of t at byte kOffset (a multiple of 8).
    template <int kOffset, int N>
    ZQ_SIMD_INLINE static V window_vector(const TN<N> &t) {
        if constexpr (kOffset % 16 == 0) {
            return t.val[kOffset / 16];
        } else {
            return _mm_alignr_epi8(t.val[kOffset / 16 + 1], t.val[kOffset / 16], 8);
        }
    }
#endif

private:
#if defined(__SSE4_1__)
    template <int E, int C>
    ZQ_SIMD_INLINE static V place3(V v) {
        if constexpr (E == 4) {
            constexpr x86_detail::mask16 m = x86_detail::place3_mask<4, C>();
            constexpr int order = m.b[0] / 4 | m.b[4] / 4 << 2 | m.b[8] / 4 << 4 | m.b[12] / 4 << 6;
            return _mm_shuffle_epi32(v, order);
        } else {
            static constexpr x86_detail::mask16 m = x86_detail::place3_mask<E, C>();
            return _mm_shuffle_epi8(v, x86_detail::from_mask(m));
        }
    }
    template <int E, int K>
    ZQ_SIMD_INLINE static V blend3(const V3 &placed) {
        // The immediates named first: _mm_blend_epi16 may be a macro.
        constexpr int from1 = x86_detail::stream3_lanes16<E, 1, K>();
        constexpr int from2 = x86_detail::stream3_lanes16<E, 2, K>();
        return _mm_blend_epi16(_mm_blend_epi16(placed.val[0], placed.val[1], from1), placed.val[2], from2);
    }
#endif
    // Bytes 0 and 2 of p exchanged.
    ZQ_SIMD_INLINE static void swap_outer(uint8_t *p) {
        const uint8_t last = p[2];
        p[2] = p[0];
        p[0] = last;
    }
    static constexpr char b16(int element, int byte) { return element < 0 ? static_cast<char>(-1) : static_cast<char>(2 * element + byte); }
#if !defined(__SSSE3__)
    // Position of element `from` within its half for pshuflw/pshufhw; a zeroed
    // element keeps its own.
    static constexpr int pos16(int from, int self) { return (from < 0 ? self : from) & 3; }
#endif
    template <class Map>
    static constexpr bool gather_uses(int k) {
        for (int q = 0; q < 16; ++q)
            if (Map::source(q) >= 0 && Map::source(q) / 16 == k) return true;
        return false;
    }
    template <class Map, int K>
    static constexpr char gather_byte(int q) {
        return Map::source(q) >= 0 && Map::source(q) / 16 == K ? static_cast<char>(Map::source(q) % 16)
                                                                : static_cast<char>(-1);
    }
    template <class Map, int K>
    ZQ_SIMD_INLINE static V gather_index() {
        return _mm_setr_epi8(gather_byte<Map, K>(0), gather_byte<Map, K>(1), gather_byte<Map, K>(2),
                             gather_byte<Map, K>(3), gather_byte<Map, K>(4), gather_byte<Map, K>(5),
                             gather_byte<Map, K>(6), gather_byte<Map, K>(7), gather_byte<Map, K>(8),
                             gather_byte<Map, K>(9), gather_byte<Map, K>(10), gather_byte<Map, K>(11),
                             gather_byte<Map, K>(12), gather_byte<Map, K>(13), gather_byte<Map, K>(14),
                             gather_byte<Map, K>(15));
    }
    // 8 bytes at lo, then 8 bytes at hi.
    ZQ_SIMD_INLINE static V load_halves(const uint8_t *lo, const uint8_t *hi) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(static_cast<const __m128i *>(static_cast<const void *>(lo))),
                                  _mm_loadl_epi64(static_cast<const __m128i *>(static_cast<const void *>(hi))));
    }
    // 32-bit lanes 0 and 3 of a, then of b.
    ZQ_SIMD_INLINE static V pick_03(V a, V b) {
        return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 0, 3, 0)));
    }
    static constexpr char b24(int sample, int byte) { return sample < 0 ? static_cast<char>(-1) : static_cast<char>(3 * sample + byte); }
#if !defined(__SSSE3__)
    template <int K, int S>
    ZQ_SIMD_INLINE static V place24(V v) {
        if constexpr (S < 0) {
            return _mm_setzero_si128();
        } else {
            constexpr int d = 4 * K + 1 - 3 * S;
            V moved;
            if constexpr (d >= 0) moved = _mm_slli_si128(v, d);
            else moved = _mm_srli_si128(v, -d);
            const V mask = _mm_setr_epi32(K == 0 ? -256 : 0, K == 1 ? -256 : 0, K == 2 ? -256 : 0, K == 3 ? -256 : 0);
            return _mm_and_si128(moved, mask);
        }
    }
#endif
#if defined(__SSSE3__)
    template <int E, int C>
    ZQ_SIMD_INLINE static V gather3(V v0, V v1, V v2) {
        static constexpr x86_detail::mask16 m0 = x86_detail::load3_mask<E, C, 0>();
        static constexpr x86_detail::mask16 m1 = x86_detail::load3_mask<E, C, 1>();
        static constexpr x86_detail::mask16 m2 = x86_detail::load3_mask<E, C, 2>();
        return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, x86_detail::from_mask(m0)),
                                         _mm_shuffle_epi8(v1, x86_detail::from_mask(m1))),
                            _mm_shuffle_epi8(v2, x86_detail::from_mask(m2)));
    }
    template <int E, int K>
    ZQ_SIMD_INLINE static V scatter3(const V3 &v) {
        static constexpr x86_detail::mask16 m0 = x86_detail::store3_mask<E, 0, K>();
        static constexpr x86_detail::mask16 m1 = x86_detail::store3_mask<E, 1, K>();
        static constexpr x86_detail::mask16 m2 = x86_detail::store3_mask<E, 2, K>();
        return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v.val[0], x86_detail::from_mask(m0)),
                                         _mm_shuffle_epi8(v.val[1], x86_detail::from_mask(m1))),
                            _mm_shuffle_epi8(v.val[2], x86_detail::from_mask(m2)));
    }
#else
    // One round maps the 48 bytes' element index, written in mixed radix
    // (half of vector, vector, element within the half), to the rotation of
    // its digits; after log2(16 / E) rounds the three streams stand apart.
    template <int E>
    static constexpr int rounds3() {
        return E == 1 ? 4 : (E == 2 ? 3 : 2);
    }
    template <int E>
    ZQ_SIMD_INLINE static V3 round3(const V3 &t) {
        return {{zip_lo<E>(t.val[0], _mm_unpackhi_epi64(t.val[1], t.val[1])),
                 zip_lo<E>(_mm_unpackhi_epi64(t.val[0], t.val[0]), t.val[2]),
                 zip_lo<E>(t.val[1], _mm_unpackhi_epi64(t.val[2], t.val[2]))}};
    }
    // round3 undone: the even elements of each output are its first input's,
    // the odd ones its second's.
    template <int E>
    ZQ_SIMD_INLINE static V3 unround3(const V3 &u) {
        const V2 u01 = unzip<E>(u.val[0], u.val[1]);  // [even u0, even u1], [odd u0, odd u1]
        const V2 u22 = unzip<E>(u.val[2], u.val[2]);  // [even u2, even u2], [odd u2, odd u2]
        return {{u01.val[0], _mm_unpacklo_epi64(u22.val[0], u01.val[1]), _mm_unpackhi_epi64(u01.val[1], u22.val[1])}};
    }
#endif
};

}  // namespace zq::simd

#endif  // __SSE2__

#endif
