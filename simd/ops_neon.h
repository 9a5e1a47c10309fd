// The NEON primitive set, for ARMv7-A NEON and AArch64 Advanced SIMD. A
// vector is a uint8x16_t; the element width is in the primitive's name or
// template argument, and reinterpretations cost nothing. The 2/3/4-stream
// loads and stores of 1-, 2- and 4-byte elements are the structure
// instructions (vld2/vld3/vld4, vst2/vst3/vst4), which take any address;
// 8-byte elements, which ARMv7 has no structure form for, are moved as whole
// d-registers.
#ifndef ZQ_SIMD_OPS_NEON_H
#define ZQ_SIMD_OPS_NEON_H

#if defined(__ARM_NEON) || defined(__ARM_NEON__)

#include <arm_neon.h>

#include <stdint.h>
#include <string.h>

#include "simd/targets.h"

namespace zq::simd {

template <>
struct ops<neon> {
    using V = uint8x16_t;
    struct V2 {
        V val[2];
    };
    struct V3 {
        V val[3];
    };
    struct V4 {
        V val[4];
    };

    static constexpr bool has_lookup = true;
    // A byte gather costs two vtbl per vector on ARMv7; the structure loads
    // are the cheaper way to reach channels in fixed places.
    static constexpr bool lookup_per_vector = false;

    // A 32-byte lookup table straight from memory. On ARMv7 it is loaded as
    // four consecutive d-registers by one vld1, the form vtbl4 takes: built
    // from two q-registers instead, GCC copies all four into place before
    // every lookup (and has no vld1q_u8_x2 for ARMv7).
#if defined(__aarch64__)
    using T2 = uint8x16x2_t;
    ZQ_SIMD_INLINE static T2 load_table2(const uint8_t *p) { return vld1q_u8_x2(p); }
    ZQ_SIMD_INLINE static V lookup_table2(const T2 &t, V idx) { return vqtbl2q_u8(t, idx); }
    template <int kStep>
    ZQ_SIMD_INLINE static T2 load_table2_next(const uint8_t *&p) {
        const T2 t = load_table2(p);
        p += kStep;
        return t;
    }
    // The lookup of 8 indexes (half a vector) in a 32-byte table.
    ZQ_SIMD_INLINE static uint8x8_t lookup_table2_half(const T2 &t, uint8x8_t idx) { return vqtbl2_u8(t, idx); }
#elif defined(__clang__)
    // clang takes no register-list operands in asm, and clang 14 gives its
    // vld1_u8_x4 and vld1q_u8_x2 a 32-byte alignment hint, which faults on
    // a table window: one vld1 into named registers (q12, q13), whose halves
    // clang hands to vtbl4 as they are (two plain loads before: ARM clang
    // post/6ch/split-6/24bit 12391 -> 11431 instructions).
    using T2 = uint8x8x4_t;
    ZQ_SIMD_INLINE static T2 load_table2(const uint8_t *p) {
        register V a __asm__("q12");
        register V b __asm__("q13");
        __asm__("vld1.8 {d24-d27}, [%2]"
                : "=w"(a), "=w"(b)
                : "r"(p), "m"(*static_cast<const uint8_t(*)[32]>(static_cast<const void *>(p))));
        return {{vget_low_u8(a), vget_high_u8(a), vget_low_u8(b), vget_high_u8(b)}};
    }
    ZQ_SIMD_INLINE static V lookup_table2(const T2 &t, V idx) {
        return vcombine_u8(vtbl4_u8(t, vget_low_u8(idx)), vtbl4_u8(t, vget_high_u8(idx)));
    }
    ZQ_SIMD_INLINE static uint8x8_t lookup_table2_half(const T2 &t, uint8x8_t idx) { return vtbl4_u8(t, idx); }
    template <int kStep>
    ZQ_SIMD_INLINE static T2 load_table2_next(const uint8_t *&p) {
        register V a __asm__("q12");
        register V b __asm__("q13");
        const auto &in = *static_cast<const uint8_t(*)[32]>(static_cast<const void *>(p));
        if constexpr (kStep == 32) {
            __asm__("vld1.8 {d24-d27}, [%2]!" : "=w"(a), "=w"(b), "+r"(p) : "m"(in));
        } else {
            __asm__("vld1.8 {d24-d27}, [%2], %4" : "=w"(a), "=w"(b), "+r"(p) : "m"(in), "r"(kStep));
        }
        return {{vget_low_u8(a), vget_high_u8(a), vget_low_u8(b), vget_high_u8(b)}};
    }
#else
    using T2 = uint8x8x4_t;
    ZQ_SIMD_INLINE static T2 load_table2(const uint8_t *p) {
        T2 t;
        __asm__("vld1.8 %h0, [%1]" : "=w"(t) : "r"(p), "m"(*static_cast<const uint8_t(*)[32]>(static_cast<const void *>(p))));
        return t;
    }
    ZQ_SIMD_INLINE static V lookup_table2(const T2 &t, V idx) {
        V r;
        __asm__("vtbl.8 %e0, %h1, %e2\n\tvtbl.8 %f0, %h1, %f2" : "=&w"(r) : "w"(t), "w"(idx));
        return r;
    }
    // The lookup of 8 indexes (half a vector) in a 32-byte table: one vtbl.
    ZQ_SIMD_INLINE static uint8x8_t lookup_table2_half(const T2 &t, uint8x8_t idx) {
        uint8x8_t r;
        __asm__("vtbl.8 %0, %h1, %2" : "=&w"(r) : "w"(t), "w"(idx));
        return r;
    }
    // The table at p, p stepped by kStep bytes in the load itself (NEON
    // loads take no offset on ARMv7: a load at each offset of a step costs
    // an addition; rows post/*/split*).
    template <int kStep>
    ZQ_SIMD_INLINE static T2 load_table2_next(const uint8_t *&p) {
        T2 t;
        const auto &in = *static_cast<const uint8_t(*)[32]>(static_cast<const void *>(p));
        if constexpr (kStep == 32) {
            __asm__("vld1.8 %h0, [%1]!" : "=w"(t), "+r"(p) : "m"(in));
        } else {
            __asm__("vld1.8 %h0, [%1], %3" : "=w"(t), "+r"(p) : "m"(in), "r"(kStep));
        }
        return t;
    }
#endif

    // Measured choices of this target (bash scripts/arm_icount.sh, rows
    // core/s24le/8ch/interleaved and entry/s24be/8ch, instructions per call):
    // a 24-bit frame's L R pair is summed in half registers, one frame at a
    // time (whole registers would need a move per half: 24.3k, then 18.3k),
    // and big-endian 24-bit frames converted in place are swapped by
    // 3-stream loads and stores, not inside each read
    // (s24be_frames_blocks_in_place; swapping inside each read: 24.6k, now
    // 13.6k).
    static constexpr bool mix_s24_in_halves = true;
    static constexpr bool swap_s24_in_blocks = true;
    // A 24-bit frame read as one 32-byte table (one vld1) and widened by two
    // gathers from it, instead of two loads and a lookup in each (row
    // entry/s24le/8ch).
    static constexpr bool s24_block_by_table = true;
    static constexpr bool swap_s24_frame_first = false;
    static constexpr bool swap_s24_in_interleaved_step = false;
    // 8- and 16-bit mono/stereo samples as byte planes: the 2-stream structure
    // load and store split and join them for free.
    static constexpr bool s16_in_order = false;
    // 16-bit interleaved 6/8-channel frames by channel pairs: vld3/vld4 and
    // vst4 split and join them as they move.
    // Planar 6-channel blocks as a 3-stream interleave of single elements
    // (vst3), channels j and j + 3 alternating in stream j.
    static constexpr bool planar6_in_pairs = false;
    // 8-channel ones by vst4 of channel pairs.
    static constexpr bool planar8_wide_by_quads = false;
    static constexpr bool interleaved16_by_frame = false;
    // 8-bit interleaved 6/8-channel frames by channel pairs (vld3/vld4).
    static constexpr bool interleaved8_by_frame = false;
    // 8- and 16-bit ones by this target's loop over all the frames
    // (s8_frames_blocks, s16_frames_blocks; rows entry/u8/8ch,
    // entry/s16be/8ch: 3.3k and 8.6k instructions by the kernels' steps, now
    // 2.3k and 5.9k).
    static constexpr bool interleaved_pairs_by_loop = true;
    // Downmix sums by widening (vaddl, vaddw, vqmovn) and by vqadd: the
    // residue and halved forms are x86's (see ops<x86>).
    static constexpr bool sums_by_residue = false;
    static constexpr bool sums_s24_halved = false;
    // One step per loop test in the planar 6/8-channel loops.
    static constexpr bool unroll_planar_step_pairs = false;
    // Little-endian 24-bit stereo planar as 16-bit triples on ARMv7 (row
    // core/s24le/2ch/planar/aligned: 1398 -> 1039 instructions), in byte
    // planes on AArch64, whose one-instruction ld3 and uzp1/uzp2 make that
    // form the shorter one there (823; triples 943).
#if defined(__aarch64__)
    static constexpr bool s24_planar_triples = false;
#else
    static constexpr bool s24_planar_triples = true;
#endif
    // Whether the mono/stereo layout loops take two steps per loop test. Not
    // for clang on AArch64, which then keeps each step's pointers as offsets
    // from a copy of the loop's own (rows entry/u8/2ch, entry/s24le/2ch,
    // core/u8/2ch/interleaved/aligned, core/s16le/2ch/planar/aligned by
    // clang: 866/757/807/870 instructions with two steps, 745/632/686/810
    // with one).
#if defined(__clang__) && defined(__aarch64__)
    static constexpr bool unroll_step_pairs = false;
#else
    static constexpr bool unroll_step_pairs = true;
#endif
    // Not four (see ops<x86>).
    static constexpr bool unroll_step_quads = false;
    // Its interleaved 6/8-channel steps are target loops (see ops<x86>).
    static constexpr bool unroll_interleaved_step_pairs = false;
    // Whether a mono/stereo planar layout's second plane pointer is hidden
    // from the compiler, which otherwise addresses that plane as an offset
    // from the first plane's pointer, an addition a store (rows
    // core/u8/2ch/planar/aligned, core/s24le/2ch/planar/aligned,
    // core/s24le/1ch/planar/aligned by clang on AArch64: 749/876/455
    // instructions, hidden 688/815/393; core/s24le/2ch/planar/aligned by
    // clang on ARMv7: 1170 -> 1049, core/s24le/1ch/planar/aligned by GCC
    // there: 798 -> 738; GCC's AArch64 code the same either way).
    static constexpr bool plane_pointer_opaque = true;
    // Whether the planar 6/8-channel loop reads each plane through a pointer
    // of its own, hidden from the compiler, rather than at multiples of the
    // plane size from one: clang rebuilds those addresses at every step
    // (rows core/*/6ch/planar/aligned, core/*/8ch/planar/aligned by clang,
    // u8, s16le, s24le; AArch64: 6ch 2217/4318/7532 -> 1995/3849/7311, 8ch
    // 2809/5510/10712 -> 2590/5048/9289 instructions; ARMv7: 8ch
    // 3163/4784/15998 -> 2227/4329/10982, 6ch u8 and s24le 1842/9175 ->
    // 1800/8698, but 16-bit 6ch 4067 -> 4083). Not for GCC, whose one
    // pointer does better on ARMv7 (6ch 2602/5129/11335 -> 3209/5973/14443)
    // and on AArch64 as often as not (s16le/8ch 5139 -> 5263, s24le/6ch
    // 7535 -> 7299).
    static constexpr bool own_plane_pointers([[maybe_unused]] int channels, [[maybe_unused]] int width) {
#if defined(__clang__) && defined(__aarch64__)
        return true;
#elif defined(__clang__)
        return channels == 8 || width != 2;
#else
        return false;
#endif
    }
    // Whether a vector load or store takes an immediate offset from its
    // pointer: not on ARMv7 (vld1/vst1 take [r], [r]! or [r], rm), where a
    // kernel steps its pointers from one load to the next instead (rows
    // post/*/split*: 6ch split-6/16bit 3.24 -> 2.94 x memcpy).
#if defined(__aarch64__)
    static constexpr bool loads_take_offsets = true;
#else
    static constexpr bool loads_take_offsets = false;
#endif
    // Whether the lookups of a step's remapped 16-bit channels read windows
    // of the step's table in registers (load_step_table_next: two loads a
    // step) rather than windows loaded one by one: on ARMv7, whose windows
    // cost a load each and whose vtbl takes any four consecutive
    // d-registers. Whether they read the 3- or 4-stream load's own
    // registers, one tbl of three or four registers per vector: on AArch64
    // (ARMv7's vtbl reads at most 32 bytes), where no window is loaded at
    // all. Rows post/*/split*/16bit, post/*/records/16bit.
    static constexpr bool step_table_lookups = !loads_take_offsets;
    static constexpr bool stream_lookups = loads_take_offsets;
    // The standard 16-bit terms come from the pair streams (see ops<x86>).
    static constexpr bool downmix_by_window_pairs = false;
    // Records as a lane store and a vector store (see ops<x86>).
    static constexpr bool records_in_one_store = false;
    // 32-bit blocks and records by the lookups of wide_step, whatever the
    // map (see ops<x86>).
    static constexpr bool remap_by_map_windows = false;
    // 16-bit post-processing frames looked up and merged by lanes (see ops<x86>).
    static constexpr bool remap16_by_frame_blends = false;
    // Vectors of start positions the framed stream's pair scan tests per
    // horizontal reduction. AArch64 loads each 64 bytes by one ld1 and
    // reduces by one umaxv, so a step's fixed cost (reduction, branch, loop)
    // is worth spreading over 128 positions (row entry/framed/noise); ARMv7
    // stays at 64, where a block with a pair is then searched byte by byte.
#if defined(__aarch64__)
    static constexpr int pair_scan_vectors = 8;
#else
    static constexpr int pair_scan_vectors = 4;
#endif
    // Whether the scan merges its two groups' masks by max8 rather than
    // bit_or: on AArch64 clang, which rebuilds an or of eight vectors' masks
    // with a shift and a compare per block; GCC then copies loaded registers
    // instead (row entry/framed/noise: AArch64 clang 836 -> 802
    // instructions, AArch64 GCC 801 -> 835 were it taken there).
#if defined(__aarch64__) && defined(__clang__)
    static constexpr bool pair_scan_merge_by_max = true;
#else
    static constexpr bool pair_scan_merge_by_max = false;
#endif

    ZQ_SIMD_INLINE static V load(const uint8_t *p) { return vld1q_u8(p); }
    ZQ_SIMD_INLINE static void store(uint8_t *p, V v) { vst1q_u8(p, v); }
    // The 64 bytes at p as four vectors in order: one ld1 on AArch64. ARMv7
    // keeps plain loads (clang gives its vld1q_u8_x4 an alignment hint).
    ZQ_SIMD_INLINE static V4 load_x4(const uint8_t *p) {
#if defined(__aarch64__)
        const uint8x16x4_t v = vld1q_u8_x4(p);
        return {{v.val[0], v.val[1], v.val[2], v.val[3]}};
#else
        return {{load(p), load(p + 16), load(p + 32), load(p + 48)}};
#endif
    }

    // N vectors of input (48 or 64 bytes) as one table, p stepped past them,
    // and the lookup of 16 indexes in the table's window of kBytes bytes (16
    // or 32) at byte kOffset (a multiple of 8): byte i is window byte idx[i],
    // or 0 where idx[i] is past the window. On ARMv7 the table is loaded into
    // q12 ... q15 by two post-incremented vld1, and a window is the two or
    // four consecutive d-registers that one vtbl pair reads in place.
    template <int N>
    struct TN {
        V val[N];
    };
    // Byte i is byte idx[i] of the streams taken as one table (stream k at
    // bytes 16k ...), or 0 where idx[i] is past them (48 or 64 bytes).
#if defined(__aarch64__)
    // One tbl from v16 ... v19, where load3_next and load4_next leave the
    // streams: built as a uint8x16x3_t, GCC copies them to other registers
    // (or the stack) before every lookup.
    ZQ_SIMD_INLINE static V lookup_streams(const V3 &s, V idx) {
        register V r0 __asm__("v16") = s.val[0];
        register V r1 __asm__("v17") = s.val[1];
        register V r2 __asm__("v18") = s.val[2];
        V r;
        __asm__("tbl %0.16b, {v16.16b, v17.16b, v18.16b}, %1.16b" : "=w"(r) : "w"(idx), "w"(r0), "w"(r1), "w"(r2));
        return r;
    }
    ZQ_SIMD_INLINE static V lookup_streams(const V4 &s, V idx) {
        register V r0 __asm__("v16") = s.val[0];
        register V r1 __asm__("v17") = s.val[1];
        register V r2 __asm__("v18") = s.val[2];
        register V r3 __asm__("v19") = s.val[3];
        V r;
        __asm__("tbl %0.16b, {v16.16b, v17.16b, v18.16b, v19.16b}, %1.16b"
                : "=w"(r) : "w"(idx), "w"(r0), "w"(r1), "w"(r2), "w"(r3));
        return r;
    }
#else
    ZQ_SIMD_INLINE static V lookup_streams(const V3 &s, V idx) {
        const uint8x8x4_t a{{vget_low_u8(s.val[0]), vget_high_u8(s.val[0]), vget_low_u8(s.val[1]), vget_high_u8(s.val[1])}};
        const uint8x8x2_t b{{vget_low_u8(s.val[2]), vget_high_u8(s.val[2])}};
        const V j = vsubq_u8(idx, vdupq_n_u8(32));
        return vcombine_u8(vtbx2_u8(vtbl4_u8(a, vget_low_u8(idx)), b, vget_low_u8(j)),
                           vtbx2_u8(vtbl4_u8(a, vget_high_u8(idx)), b, vget_high_u8(j)));
    }
    ZQ_SIMD_INLINE static V lookup_streams(const V4 &s, V idx) {
        const uint8x8x4_t a{{vget_low_u8(s.val[0]), vget_high_u8(s.val[0]), vget_low_u8(s.val[1]), vget_high_u8(s.val[1])}};
        const uint8x8x4_t b{{vget_low_u8(s.val[2]), vget_high_u8(s.val[2]), vget_low_u8(s.val[3]), vget_high_u8(s.val[3])}};
        const V j = vsubq_u8(idx, vdupq_n_u8(32));
        return vcombine_u8(vtbx4_u8(vtbl4_u8(a, vget_low_u8(idx)), b, vget_low_u8(j)),
                           vtbx4_u8(vtbl4_u8(a, vget_high_u8(idx)), b, vget_high_u8(j)));
    }
#endif
#if defined(__aarch64__)
    template <int N>
    ZQ_SIMD_INLINE static TN<N> load_step_table_next(const uint8_t *&p) {
        static_assert(N == 3 || N == 4, "48 or 64 bytes");
        TN<N> t;
        for (int k = 0; k < N; ++k) t.val[k] = vld1q_u8(p + 16 * k);
        p += 16 * N;
        return t;
    }
    template <int kOffset, int kBytes, int N>
    ZQ_SIMD_INLINE static V lookup_window(const TN<N> &t, V idx) {
        static_assert(kOffset % 8 == 0 && (kBytes == 16 || kBytes == 32) && kOffset + kBytes <= 16 * N,
                      "a 16- or 32-byte window at a multiple of 8 bytes inside the table");
        constexpr int a = kOffset / 16;
        if constexpr (kOffset % 16 == 0) {
            if constexpr (kBytes == 16) return vqtbl1q_u8(t.val[a], idx);
            else return vqtbl2q_u8(uint8x16x2_t{{t.val[a], t.val[a + 1]}}, idx);
        } else {
            // Indexes 8 on in the registers the window starts in; past the
            // window, past every table.
            const V j = vorrq_u8(vaddq_u8(idx, vdupq_n_u8(8)), vmvnq_u8(vcltq_u8(idx, vdupq_n_u8(kBytes))));
            if constexpr (kBytes == 16) return vqtbl2q_u8(uint8x16x2_t{{t.val[a], t.val[a + 1]}}, j);
            else return vqtbl3q_u8(uint8x16x3_t{{t.val[a], t.val[a + 1], t.val[a + 2]}}, j);
        }
    }
    template <int kOffsetLo, int kOffsetHi, int kBytes, int N>
    ZQ_SIMD_INLINE static V lookup_windows(const TN<N> &t, V idx) {
        const V lo = lookup_window<kOffsetLo, kBytes>(t, idx);
        if constexpr (kOffsetLo == kOffsetHi) return lo;
        return vcombine_u8(vget_low_u8(lo), vget_high_u8(lookup_window<kOffsetHi, kBytes>(t, idx)));
    }
    // dst with its high 8 bytes those of the lookup of idx in the window.
    template <int kOffset, int kBytes, int N>
    ZQ_SIMD_INLINE static V lookup_window_hi(V dst, const TN<N> &t, V idx) {
        return vcombine_u8(vget_low_u8(dst), vget_high_u8(lookup_window<kOffset, kBytes>(t, idx)));
    }
#else
    template <int N>
    ZQ_SIMD_INLINE static TN<N> load_step_table_next(const uint8_t *&p) {
        static_assert(N == 3 || N == 4, "48 or 64 bytes");
        const auto &in = *static_cast<const uint8_t(*)[16 * N]>(static_cast<const void *>(p));
        register V q12 __asm__("q12");
        register V q13 __asm__("q13");
        register V q14 __asm__("q14");
        if constexpr (N == 3) {
            __asm__("vld1.8 {d24-d27}, [%3]!\n\tvld1.8 {d28-d29}, [%3]!"
                    : "=w"(q12), "=w"(q13), "=w"(q14), "+r"(p) : "m"(in));
            return {{q12, q13, q14}};
        } else {
            register V q15 __asm__("q15");
            __asm__("vld1.8 {d24-d27}, [%4]!\n\tvld1.8 {d28-d31}, [%4]!"
                    : "=w"(q12), "=w"(q13), "=w"(q14), "=w"(q15), "+r"(p) : "m"(in));
            return {{q12, q13, q14, q15}};
        }
    }
    template <int kOffset, int kBytes, int N>
    ZQ_SIMD_INLINE static V lookup_window(const TN<N> &t, V idx) {
        return lookup_windows<kOffset, kOffset, kBytes>(t, idx);
    }
    // The low 8 indexes in the window at kOffsetLo, the high 8 in the one at
    // kOffsetHi: one vtbl each.
    template <int kOffsetLo, int kOffsetHi, int kBytes, int N>
    ZQ_SIMD_INLINE static V lookup_windows(const TN<N> &t, V idx) {
        return lookup_windows_into<kOffsetLo, kOffsetHi, kBytes, true>(idx, t, idx);
    }
    // r with its high half (and its low half, kLo) looked up in place.
    template <int kOffsetLo, int kOffsetHi, int kBytes, bool kLo, int N>
    ZQ_SIMD_INLINE static V lookup_windows_into(V r, const TN<N> &t, V idx) {
        static_assert(kOffsetLo % 8 == 0 && kOffsetHi % 8 == 0 && (kBytes == 16 || kBytes == 32) &&
                          kOffsetLo + kBytes <= 16 * N && kOffsetHi + kBytes <= 16 * N,
                      "16- or 32-byte windows at multiples of 8 bytes inside the table");
        register V q12 __asm__("q12") = t.val[0];
        register V q13 __asm__("q13") = t.val[1];
        register V q14 __asm__("q14") = t.val[2];
        // The low half written first (r's other half not yet defined), then
        // the high half into the same register.
#define ZQ_NEON_WINDOW_LO(OFFSET, BYTES, LIST)                                                        \
    if constexpr (kLo && kOffsetLo == OFFSET && kBytes == BYTES) {                                    \
        __asm__("vtbl.8 %e0, {" LIST "}, %e1" : "=w"(r) : "w"(idx), ZQ_NEON_TABLE);                   \
    }
#define ZQ_NEON_WINDOW_HI(OFFSET, BYTES, LIST)                                                        \
    if constexpr (kOffsetHi == OFFSET && kBytes == BYTES) {                                           \
        __asm__("vtbl.8 %f0, {" LIST "}, %f1" : "+w"(r) : "w"(idx), ZQ_NEON_TABLE);                   \
    }
#define ZQ_NEON_WINDOWS(W)                       \
    W(0, 16, "d24-d25")                          \
    W(8, 16, "d25-d26")                          \
    W(16, 16, "d26-d27")                         \
    W(24, 16, "d27-d28")                         \
    W(32, 16, "d28-d29")                         \
    W(40, 16, "d29-d30")                         \
    W(48, 16, "d30-d31")                         \
    W(0, 32, "d24-d27")                          \
    W(8, 32, "d25-d28")                          \
    W(16, 32, "d26-d29")                         \
    W(24, 32, "d27-d30")                         \
    W(32, 32, "d28-d31")
        if constexpr (N == 3) {
#define ZQ_NEON_TABLE "w"(q12), "w"(q13), "w"(q14)
            ZQ_NEON_WINDOWS(ZQ_NEON_WINDOW_LO)
            ZQ_NEON_WINDOWS(ZQ_NEON_WINDOW_HI)
#undef ZQ_NEON_TABLE
        } else {
            register V q15 __asm__("q15") = t.val[3];
#define ZQ_NEON_TABLE "w"(q12), "w"(q13), "w"(q14), "w"(q15)
            ZQ_NEON_WINDOWS(ZQ_NEON_WINDOW_LO)
            ZQ_NEON_WINDOWS(ZQ_NEON_WINDOW_HI)
#undef ZQ_NEON_TABLE
        }
#undef ZQ_NEON_WINDOWS
#undef ZQ_NEON_WINDOW_HI
#undef ZQ_NEON_WINDOW_LO
        return r;
    }
    // dst with its high 8 bytes those of the lookup of idx in the window:
    // one vtbl into dst's high d-register.
    template <int kOffset, int kBytes, int N>
    ZQ_SIMD_INLINE static V lookup_window_hi(V dst, const TN<N> &t, V idx) {
        return lookup_windows_into<kOffset, kOffset, kBytes, false>(dst, t, idx);
    }
#endif

    // v with 16-bit element K replaced by x.
    template <int K>
    ZQ_SIMD_INLINE static V insert16(V v, uint16_t x) { return u8(vsetq_lane_u16(x, u16(v), K)); }

    // 32-bit element K of v to p (any address).
    template <int K>
    ZQ_SIMD_INLINE static void store_lane32(uint8_t *p, V v) {
#if defined(__aarch64__)
        const uint32_t x = vgetq_lane_u32(vreinterpretq_u32_u8(v), K);
        memcpy(p, &x, sizeof x);  // st1 {v.s}[K]
#else
        // vst1.32 of one lane takes any address; a memcpy of the lane goes
        // through a core register.
        uint8_t(&bytes)[4] = *static_cast<uint8_t(*)[4]>(static_cast<void *>(p));
        if constexpr (K < 2) {
            __asm__("vst1.32 {%e2[%c3]}, [%1]" : "=m"(bytes) : "r"(p), "w"(v), "i"(K));
        } else {
            __asm__("vst1.32 {%f2[%c3]}, [%1]" : "=m"(bytes) : "r"(p), "w"(v), "i"(K - 2));
        }
#endif
    }

    ZQ_SIMD_INLINE static V zero() { return vdupq_n_u8(0); }
    ZQ_SIMD_INLINE static V splat8(uint8_t x) { return vdupq_n_u8(x); }
    ZQ_SIMD_INLINE static V splat16(uint16_t x) { return vreinterpretq_u8_u16(vdupq_n_u16(x)); }
    ZQ_SIMD_INLINE static V splat32(uint32_t x) { return vreinterpretq_u8_u32(vdupq_n_u32(x)); }

    ZQ_SIMD_INLINE static V bit_and(V a, V b) { return vandq_u8(a, b); }
    ZQ_SIMD_INLINE static V bit_or(V a, V b) { return vorrq_u8(a, b); }
    ZQ_SIMD_INLINE static V bit_xor(V a, V b) { return veorq_u8(a, b); }
    // Bits of a where mask is set, of b elsewhere (vbsl).
    ZQ_SIMD_INLINE static V bit_select(V mask, V a, V b) { return vbslq_u8(mask, a, b); }

    ZQ_SIMD_INLINE static V eq8(V a, V b) { return vceqq_u8(a, b); }
    // Unsigned byte maximum: of comparison results, the same lanes as
    // bit_or.
    ZQ_SIMD_INLINE static V max8(V a, V b) { return vmaxq_u8(a, b); }
    // On AArch64 one umaxv (of 32-bit lanes: any set bit counts); on ARMv7,
    // which has no horizontal reduction, the two halves or-ed, then one
    // test of their two 32-bit lanes.
    ZQ_SIMD_INLINE static bool any_true(V mask) {
#if defined(__aarch64__)
        return vmaxvq_u32(vreinterpretq_u32_u8(mask)) != 0;
#else
        const uint32x2_t folded = vreinterpret_u32_u8(vorr_u8(vget_low_u8(mask), vget_high_u8(mask)));
        return (vget_lane_u32(folded, 0) | vget_lane_u32(folded, 1)) != 0;
#endif
    }

    template <int E>
    ZQ_SIMD_INLINE static V2 zip(V a, V b) {
        if constexpr (E == 1) {
            const uint8x16x2_t z = vzipq_u8(a, b);
            return {{z.val[0], z.val[1]}};
        } else if constexpr (E == 2) {
            const uint16x8x2_t z = vzipq_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b));
            return {{vreinterpretq_u8_u16(z.val[0]), vreinterpretq_u8_u16(z.val[1])}};
        } else if constexpr (E == 4) {
            const uint32x4x2_t z = vzipq_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b));
            return {{vreinterpretq_u8_u32(z.val[0]), vreinterpretq_u8_u32(z.val[1])}};
        } else {
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            return {{combine(lo(a), lo(b)), combine(hi(a), hi(b))}};
        }
    }

    // Half I (0 low, 1 high) of a, then half J of b.
    template <int I, int J>
    ZQ_SIMD_INLINE static V pick64(V a, V b) {
        return combine(I == 0 ? lo(a) : hi(a), J == 0 ? lo(b) : hi(b));
    }
    // 32-bit lane i of b where bit i of kMask is set, of a elsewhere.
    template <int kMask>
    ZQ_SIMD_INLINE static V blend32(V a, V b) {
        static_assert(kMask >= 0 && kMask < 16, "four lanes");
        const uint32x4_t m = {(kMask & 1) != 0 ? ~0u : 0u, (kMask & 2) != 0 ? ~0u : 0u, (kMask & 4) != 0 ? ~0u : 0u,
                              (kMask & 8) != 0 ? ~0u : 0u};
        return vbslq_u8(vreinterpretq_u8_u32(m), b, a);
    }

    template <int E>
    ZQ_SIMD_INLINE static V2 unzip(V a, V b) {
        if constexpr (E == 1) {
            const uint8x16x2_t z = vuzpq_u8(a, b);
            return {{z.val[0], z.val[1]}};
        } else if constexpr (E == 2) {
            const uint16x8x2_t z = vuzpq_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b));
            return {{vreinterpretq_u8_u16(z.val[0]), vreinterpretq_u8_u16(z.val[1])}};
        } else if constexpr (E == 4) {
            const uint32x4x2_t z = vuzpq_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b));
            return {{vreinterpretq_u8_u32(z.val[0]), vreinterpretq_u8_u32(z.val[1])}};
        } else {
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            return zip<8>(a, b);
        }
    }

    // val[0] = a0 b0 a2 b2 ..., val[1] = a1 b1 a3 b3 ...: trn1 and trn2
    // (one vtrn on ARMv7).
    template <int E>
    ZQ_SIMD_INLINE static V2 trn(V a, V b) {
        if constexpr (E == 1) {
            const uint8x16x2_t z = vtrnq_u8(a, b);
            return {{z.val[0], z.val[1]}};
        } else if constexpr (E == 2) {
            const uint16x8x2_t z = vtrnq_u16(u16(a), u16(b));
            return {{u8(z.val[0]), u8(z.val[1])}};
        } else if constexpr (E == 4) {
            const uint32x4x2_t z = vtrnq_u32(u32(a), u32(b));
            return {{u8(z.val[0]), u8(z.val[1])}};
        } else {
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            return zip<8>(a, b);
        }
    }

    template <int E>
    ZQ_SIMD_INLINE static V2 load2(const uint8_t *p) {
        if constexpr (E == 1) {
            const uint8x16x2_t v = vld2q_u8(p);
            return {{v.val[0], v.val[1]}};
        } else if constexpr (E == 2) {
            const uint16x8x2_t v = vld2q_u16(as16(p));
            return {{u8(v.val[0]), u8(v.val[1])}};
        } else if constexpr (E == 4) {
            const uint32x4x2_t v = vld2q_u32(as32(p));
            return {{u8(v.val[0]), u8(v.val[1])}};
        } else {
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            return unzip<8>(vld1q_u8(p), vld1q_u8(p + 16));
        }
    }
    template <int E>
    ZQ_SIMD_INLINE static V3 load3(const uint8_t *p) {
        if constexpr (E == 1) {
            const uint8x16x3_t v = vld3q_u8(p);
            return {{v.val[0], v.val[1], v.val[2]}};
        } else if constexpr (E == 2) {
            const uint16x8x3_t v = vld3q_u16(as16(p));
            return {{u8(v.val[0]), u8(v.val[1]), u8(v.val[2])}};
        } else if constexpr (E == 4) {
            const uint32x4x3_t v = vld3q_u32(as32(p));
            return {{u8(v.val[0]), u8(v.val[1]), u8(v.val[2])}};
        } else {
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            // a0 b0 | c0 a1 | b1 c1
            const uint8x8_t a0 = vld1_u8(p), b0 = vld1_u8(p + 8), c0 = vld1_u8(p + 16);
            const uint8x8_t a1 = vld1_u8(p + 24), b1 = vld1_u8(p + 32), c1 = vld1_u8(p + 40);
            return {{vcombine_u8(a0, a1), vcombine_u8(b0, b1), vcombine_u8(c0, c1)}};
        }
    }
    template <int E>
    ZQ_SIMD_INLINE static V4 load4(const uint8_t *p) {
        if constexpr (E == 1) {
            const uint8x16x4_t v = vld4q_u8(p);
            return {{v.val[0], v.val[1], v.val[2], v.val[3]}};
        } else if constexpr (E == 2) {
            const uint16x8x4_t v = vld4q_u16(as16(p));
            return {{u8(v.val[0]), u8(v.val[1]), u8(v.val[2]), u8(v.val[3])}};
        } else if constexpr (E == 4) {
            const uint32x4x4_t v = vld4q_u32(as32(p));
            return {{u8(v.val[0]), u8(v.val[1]), u8(v.val[2]), u8(v.val[3])}};
        } else {
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            const V v0 = vld1q_u8(p), v1 = vld1q_u8(p + 16), v2 = vld1q_u8(p + 32), v3 = vld1q_u8(p + 48);
            const V2 ab = zip<8>(v0, v2), cd = zip<8>(v1, v3);
            return {{ab.val[0], ab.val[1], cd.val[0], cd.val[1]}};
        }
    }

    // load3<E> at p, and p moved past the 48 bytes. On ARMv7 both halves
    // post-increment the pointer: GCC's vld3q takes the second from a copy,
    // and the loop then pays a move and an add per step (row
    // core/s24le/2ch/planar/aligned: 1277 -> 1157 instructions).
    template <int E>
    ZQ_SIMD_INLINE static V3 load3_post(const uint8_t *&p) {
#if defined(__aarch64__)
        const V3 v = load3<E>(p);
        p += 48;
        return v;
#else
        static_assert(E == 1 || E == 2 || E == 4, "1-, 2- or 4-byte elements");
        register V a __asm__("q8");
        register V b __asm__("q9");
        register V c __asm__("q10");
        const uint8_t(&bytes)[48] = *static_cast<const uint8_t(*)[48]>(static_cast<const void *>(p));
        if constexpr (E == 1) {
            __asm__("vld3.8 {d16,d18,d20}, [%3]!\n\tvld3.8 {d17,d19,d21}, [%3]!" : "=w"(a), "=w"(b), "=w"(c), "+r"(p) : "m"(bytes));
        } else if constexpr (E == 2) {
            __asm__("vld3.16 {d16,d18,d20}, [%3]!\n\tvld3.16 {d17,d19,d21}, [%3]!" : "=w"(a), "=w"(b), "=w"(c), "+r"(p) : "m"(bytes));
        } else {
            __asm__("vld3.32 {d16,d18,d20}, [%3]!\n\tvld3.32 {d17,d19,d21}, [%3]!" : "=w"(a), "=w"(b), "=w"(c), "+r"(p) : "m"(bytes));
        }
        return {{a, b, c}};
#endif
    }

    template <int E>
    ZQ_SIMD_INLINE static void store2(uint8_t *p, const V2 &v) {
        if constexpr (E == 1) {
            vst2q_u8(p, (uint8x16x2_t{{v.val[0], v.val[1]}}));
        } else if constexpr (E == 2) {
            vst2q_u16(as16(p), (uint16x8x2_t{{u16(v.val[0]), u16(v.val[1])}}));
        } else if constexpr (E == 4) {
            vst2q_u32(as32(p), (uint32x4x2_t{{u32(v.val[0]), u32(v.val[1])}}));
        } else {
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            const V2 z = zip<8>(v.val[0], v.val[1]);
            vst1q_u8(p, z.val[0]);
            vst1q_u8(p + 16, z.val[1]);
        }
    }
    template <int E>
    ZQ_SIMD_INLINE static void store3(uint8_t *p, const V3 &v) {
        if constexpr (E == 1) {
            vst3q_u8(p, (uint8x16x3_t{{v.val[0], v.val[1], v.val[2]}}));
        } else if constexpr (E == 2) {
            vst3q_u16(as16(p), (uint16x8x3_t{{u16(v.val[0]), u16(v.val[1]), u16(v.val[2])}}));
        } else if constexpr (E == 4) {
            vst3q_u32(as32(p), (uint32x4x3_t{{u32(v.val[0]), u32(v.val[1]), u32(v.val[2])}}));
        } else {
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            // Half-register stores: building whole registers from halves of
            // different ones costs a move per half on ARMv7.
            // Stepping one pointer lets each store post-increment it.
            for (int k = 0; k < 6; ++k, p += 8) vst1_u8(p, k < 3 ? vget_low_u8(v.val[k % 3]) : vget_high_u8(v.val[k % 3]));
        }
    }
    template <int E>
    ZQ_SIMD_INLINE static void store4(uint8_t *p, const V4 &v) {
        if constexpr (E == 1) {
            vst4q_u8(p, (uint8x16x4_t{{v.val[0], v.val[1], v.val[2], v.val[3]}}));
        } else if constexpr (E == 2) {
            vst4q_u16(as16(p), (uint16x8x4_t{{u16(v.val[0]), u16(v.val[1]), u16(v.val[2]), u16(v.val[3])}}));
        } else if constexpr (E == 4) {
            vst4q_u32(as32(p), (uint32x4x4_t{{u32(v.val[0]), u32(v.val[1]), u32(v.val[2]), u32(v.val[3])}}));
        } else {
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            for (int k = 0; k < 8; ++k, p += 8) vst1_u8(p, k < 4 ? vget_low_u8(v.val[k % 4]) : vget_high_u8(v.val[k % 4]));
        }
    }

    // The 3- and 4-stream loads at p, p stepped past the 48 or 64 bytes they
    // read; and stream 0 of such a load alone. The structure loads
    // post-increment the loop's own pointer: GCC's forms of vld3q/vld4q copy
    // the pointer first and add it back after on ARMv7, and index every
    // load and store of an unrolled loop on AArch64 (two to three
    // instructions per load; rows post/*/pair/*, post/anyto2/*). The loaded
    // registers are named (q8 ... q11, v16 ... v19): a structure load takes
    // consecutive ones, which an operand cannot ask for. 8-byte elements are
    // 4-byte structure loads with their pairs transposed back, or for
    // stream 0 two 8-byte loads a stride apart.
#if defined(__aarch64__)
#define ZQ_NEON_LD3(T) "ld3 {v16." T ", v17." T ", v18." T "}, [%3], #48"
    template <int E>
    ZQ_SIMD_INLINE static V3 load3_next(const uint8_t *&p) {
        const auto &in = *static_cast<const uint8_t(*)[48]>(static_cast<const void *>(p));
        if constexpr (E == 8) {
            // a01 a23 | a45 b01 | b23 b45 -> a01 b01 | a23 b23 | a45 b45.
            V a, b, c, m;
            __asm__("ldp %q0, %q1, [%4], #32\n\tldr %q2, [%4], #16\n\t"
                    "ext %3.16b, %0.16b, %2.16b, #8\n\tmov %0.d[1], %1.d[1]\n\tmov %1.d[1], %2.d[1]"
                    : "=&w"(a), "=&w"(b), "=&w"(c), "=&w"(m), "+r"(p) : "m"(in));
            return {{a, m, b}};
        } else {
            register V r0 __asm__("v16");
            register V r1 __asm__("v17");
            register V r2 __asm__("v18");
            if constexpr (E == 1) {
                __asm__(ZQ_NEON_LD3("16b") : "=w"(r0), "=w"(r1), "=w"(r2), "+r"(p) : "m"(in));
            } else if constexpr (E == 2) {
                __asm__(ZQ_NEON_LD3("8h") : "=w"(r0), "=w"(r1), "=w"(r2), "+r"(p) : "m"(in));
            } else {
                static_assert(E == 4, "1-, 2-, 4- or 8-byte elements");
                __asm__(ZQ_NEON_LD3("4s") : "=w"(r0), "=w"(r1), "=w"(r2), "+r"(p) : "m"(in));
            }
            return {{r0, r1, r2}};
        }
    }
    template <int E, int kBank = 0>
    ZQ_SIMD_INLINE static V4 load4_next(const uint8_t *&p) {
        static_assert(E == 1 || E == 2 || E == 4 || E == 8, "1-, 2-, 4- or 8-byte elements");
        static_assert(kBank == 0 || kBank == 1, "two banks");
        const auto &in = *static_cast<const uint8_t(*)[64]>(static_cast<const void *>(p));
#define ZQ_NEON_LD4_BANK(T)                                                                                     \
    if constexpr (kBank == 0) {                                                                               \
        register V r0 __asm__("v16");                                                                         \
        register V r1 __asm__("v17");                                                                         \
        register V r2 __asm__("v18");                                                                         \
        register V r3 __asm__("v19");                                                                         \
        __asm__("ld4 {v16." T ", v17." T ", v18." T ", v19." T "}, [%4], #64"                                 \
                : "=w"(r0), "=w"(r1), "=w"(r2), "=w"(r3), "+r"(p) : "m"(in));                                  \
        v = {{r0, r1, r2, r3}};                                                                               \
    } else {                                                                                                  \
        register V r0 __asm__("v20");                                                                         \
        register V r1 __asm__("v21");                                                                         \
        register V r2 __asm__("v22");                                                                         \
        register V r3 __asm__("v23");                                                                         \
        __asm__("ld4 {v20." T ", v21." T ", v22." T ", v23." T "}, [%4], #64"                                 \
                : "=w"(r0), "=w"(r1), "=w"(r2), "=w"(r3), "+r"(p) : "m"(in));                                  \
        v = {{r0, r1, r2, r3}};                                                                               \
    }
        V4 v;
        if constexpr (E == 1) {
            ZQ_NEON_LD4_BANK("16b")
        } else if constexpr (E == 2) {
            ZQ_NEON_LD4_BANK("8h")
        } else {
            ZQ_NEON_LD4_BANK("4s")
        }
#undef ZQ_NEON_LD4_BANK
        if constexpr (E == 8) {
            // a0 a4 b0 b4 | a1 a5 b1 b5 | a2 a6 b2 b6 | a3 a7 b3 b7, transposed
            // by pairs of streams.
            const uint32x4_t q0 = u32(v.val[0]), q1 = u32(v.val[1]), q2 = u32(v.val[2]), q3 = u32(v.val[3]);
            return {{u8(vtrn1q_u32(q0, q1)), u8(vtrn1q_u32(q2, q3)), u8(vtrn2q_u32(q0, q1)), u8(vtrn2q_u32(q2, q3))}};
        }
        return v;
    }
#undef ZQ_NEON_LD3
#else
    template <int E>
    ZQ_SIMD_INLINE static V3 load3_next(const uint8_t *&p) {
        register V q8 __asm__("q8");
        register V q9 __asm__("q9");
        register V q10 __asm__("q10");
        const auto &in = *static_cast<const uint8_t(*)[48]>(static_cast<const void *>(p));
        if constexpr (E == 1) {
            __asm__("vld3.8 {d16, d18, d20}, [%3]!\n\tvld3.8 {d17, d19, d21}, [%3]!"
                    : "=w"(q8), "=w"(q9), "=w"(q10), "+r"(p) : "m"(in));
        } else if constexpr (E == 2) {
            __asm__("vld3.16 {d16, d18, d20}, [%3]!\n\tvld3.16 {d17, d19, d21}, [%3]!"
                    : "=w"(q8), "=w"(q9), "=w"(q10), "+r"(p) : "m"(in));
        } else if constexpr (E == 4) {
            __asm__("vld3.32 {d16, d18, d20}, [%3]!\n\tvld3.32 {d17, d19, d21}, [%3]!"
                    : "=w"(q8), "=w"(q9), "=w"(q10), "+r"(p) : "m"(in));
        } else {
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            // a0 a3 b0 b3 | a1 a4 b1 b4 | a2 a5 b2 b5 (32-bit elements of
            // frames a and b), transposed: a0 a1 b0 b1 | a2 a3 b2 b3 | a4 a5 b4 b5.
            __asm__("vld3.32 {d16, d18, d20}, [%3]!\n\tvld3.32 {d17, d19, d21}, [%3]!\n\t"
                    "vtrn.32 q8, q9\n\tvtrn.32 q10, q9\n\tvrev64.32 q9, q9"
                    : "=w"(q8), "=w"(q9), "=w"(q10), "+r"(p) : "m"(in));
            return {{q8, q10, q9}};
        }
        return {{q8, q9, q10}};
    }
    // kBank 1 loads into q12 ... q15 instead of q8 ... q11, so that a step
    // can hold two 4-stream loads without copies.
    template <int E, int kBank = 0>
    ZQ_SIMD_INLINE static V4 load4_next(const uint8_t *&p) {
        static_assert(E == 1 || E == 2 || E == 4 || E == 8, "1-, 2-, 4- or 8-byte elements");
        static_assert(kBank == 0 || kBank == 1, "two banks");
        const auto &in = *static_cast<const uint8_t(*)[64]>(static_cast<const void *>(p));
#define ZQ_NEON_VLD4(T, a, b, c, d, e, f, g, h) \
    "vld4." T " {" a ", " b ", " c ", " d "}, [%4]!\n\tvld4." T " {" e ", " f ", " g ", " h "}, [%4]!"
        // 8-byte elements: a0 a4 b0 b4 | a1 a5 b1 b5 | a2 a6 b2 b6 | a3 a7 b3 b7
        // as 32-bit streams, transposed by pairs of streams in place:
        // a0 a1 b0 b1 | a4 a5 b4 b5 | a2 a3 b2 b3 | a6 a7 b6 b7.
#define ZQ_NEON_VLD4_BANK(T, TAIL0, TAIL1)                                                                      \
    if constexpr (kBank == 0) {                                                                               \
        register V r0 __asm__("q8");                                                                          \
        register V r1 __asm__("q9");                                                                          \
        register V r2 __asm__("q10");                                                                         \
        register V r3 __asm__("q11");                                                                         \
        __asm__(ZQ_NEON_VLD4(T, "d16", "d18", "d20", "d22", "d17", "d19", "d21", "d23") TAIL0                 \
                : "=w"(r0), "=w"(r1), "=w"(r2), "=w"(r3), "+r"(p) : "m"(in));                                  \
        v = {{r0, r1, r2, r3}};                                                                               \
    } else {                                                                                                  \
        register V r0 __asm__("q12");                                                                         \
        register V r1 __asm__("q13");                                                                         \
        register V r2 __asm__("q14");                                                                         \
        register V r3 __asm__("q15");                                                                         \
        __asm__(ZQ_NEON_VLD4(T, "d24", "d26", "d28", "d30", "d25", "d27", "d29", "d31") TAIL1                 \
                : "=w"(r0), "=w"(r1), "=w"(r2), "=w"(r3), "+r"(p) : "m"(in));                                  \
        v = {{r0, r1, r2, r3}};                                                                               \
    }
        V4 v;
        if constexpr (E == 1) {
            ZQ_NEON_VLD4_BANK("8", "", "")
        } else if constexpr (E == 2) {
            ZQ_NEON_VLD4_BANK("16", "", "")
        } else if constexpr (E == 4) {
            ZQ_NEON_VLD4_BANK("32", "", "")
        } else {
            ZQ_NEON_VLD4_BANK("32", "\n\tvtrn.32 q8, q9\n\tvtrn.32 q10, q11", "\n\tvtrn.32 q12, q13\n\tvtrn.32 q14, q15")
            return {{v.val[0], v.val[2], v.val[1], v.val[3]}};
        }
#undef ZQ_NEON_VLD4_BANK
#undef ZQ_NEON_VLD4
        return v;
    }
#endif
    // The 2-stream store to p, p stepped past its 32 bytes: on AArch64 one
    // st2 from v24 and v25, where GCC copies the streams into a pair of
    // registers of its own (row post/8ch/pair/16bit).
    template <int E>
    ZQ_SIMD_INLINE static void store2_next(uint8_t *&p, const V2 &v) {
#if defined(__aarch64__)
        if constexpr (E == 8) {
            store2<E>(p, v);
            p += 32;
        } else {
            static_assert(E == 1 || E == 2 || E == 4, "1-, 2-, 4- or 8-byte elements");
            auto &out = *static_cast<uint8_t(*)[32]>(static_cast<void *>(p));
            register V r0 __asm__("v24") = v.val[0];
            register V r1 __asm__("v25") = v.val[1];
            if constexpr (E == 1) {
                __asm__("st2 {v24.16b, v25.16b}, [%0], #32" : "+r"(p), "=m"(out) : "w"(r0), "w"(r1));
            } else if constexpr (E == 2) {
                __asm__("st2 {v24.8h, v25.8h}, [%0], #32" : "+r"(p), "=m"(out) : "w"(r0), "w"(r1));
            } else {
                __asm__("st2 {v24.4s, v25.4s}, [%0], #32" : "+r"(p), "=m"(out) : "w"(r0), "w"(r1));
            }
        }
#else
        store2<E>(p, v);
        p += 32;
#endif
    }
    // The 3-stream store to p, p stepped past its 48 bytes. On ARMv7 one
    // post-incremented pair of vst3 from q8 ... q10 (kBank 1: q11 ... q13), so
    // that a step's two stores take their streams where they were made,
    // where GCC's vst3q copies the pointer and the streams around each store
    // (row core/s24le/6ch/planar/aligned).
    template <int E, int kBank = 0>
    ZQ_SIMD_INLINE static void store3_next(uint8_t *&p, const V3 &v) {
        static_assert(kBank == 0 || kBank == 1, "two banks");
#if defined(__aarch64__)
        store3<E>(p, v);
        p += 48;
#else
        if constexpr (E == 8) {
            store3<E>(p, v);
            p += 48;
        } else {
            static_assert(E == 1 || E == 2 || E == 4, "1-, 2-, 4- or 8-byte elements");
            auto &out = *static_cast<uint8_t(*)[48]>(static_cast<void *>(p));
#define ZQ_NEON_VST3(T, a, b, c, d, e, f) \
    "vst3." T " {" a ", " b ", " c "}, [%0]!\n\tvst3." T " {" d ", " e ", " f "}, [%0]!"
#define ZQ_NEON_VST3_BANK(T)                                                                                    \
    if constexpr (kBank == 0) {                                                                               \
        register V r0 __asm__("q8") = v.val[0];                                                               \
        register V r1 __asm__("q9") = v.val[1];                                                               \
        register V r2 __asm__("q10") = v.val[2];                                                              \
        __asm__(ZQ_NEON_VST3(T, "d16", "d18", "d20", "d17", "d19", "d21")                                     \
                : "+r"(p), "=m"(out) : "w"(r0), "w"(r1), "w"(r2));                                             \
    } else {                                                                                                  \
        register V r0 __asm__("q11") = v.val[0];                                                              \
        register V r1 __asm__("q12") = v.val[1];                                                              \
        register V r2 __asm__("q13") = v.val[2];                                                              \
        __asm__(ZQ_NEON_VST3(T, "d22", "d24", "d26", "d23", "d25", "d27")                                     \
                : "+r"(p), "=m"(out) : "w"(r0), "w"(r1), "w"(r2));                                             \
    }
            if constexpr (E == 1) {
                ZQ_NEON_VST3_BANK("8")
            } else if constexpr (E == 2) {
                ZQ_NEON_VST3_BANK("16")
            } else {
                ZQ_NEON_VST3_BANK("32")
            }
#undef ZQ_NEON_VST3_BANK
#undef ZQ_NEON_VST3
        }
#endif
    }
    // The 4-stream store to p, p stepped past its 64 bytes: on ARMv7 one
    // post-incremented pair of vst4 from q8 ... q11 (kBank 1: q12 ... q15),
    // where GCC's vst4q takes its streams through the stack; on AArch64 one
    // st4 from v24 ... v27 (v28 ... v31), where GCC copies them into place
    // (row post/6ch/records/16bit).
    template <int E, int kBank = 0>
    ZQ_SIMD_INLINE static void store4_next(uint8_t *&p, const V4 &v) {
        static_assert(kBank == 0 || kBank == 1, "two banks");
        if constexpr (E == 8) {
            store4<E>(p, v);
            p += 64;
        } else {
            static_assert(E == 1 || E == 2 || E == 4, "1-, 2-, 4- or 8-byte elements");
            auto &out = *static_cast<uint8_t(*)[64]>(static_cast<void *>(p));
            // The four streams in the named registers, then the store.
#define ZQ_NEON_ST4_FROM(STORE, q0, q1, q2, q3)                                                                 \
    {                                                                                                         \
        register V r0 __asm__(q0) = v.val[0];                                                                 \
        register V r1 __asm__(q1) = v.val[1];                                                                 \
        register V r2 __asm__(q2) = v.val[2];                                                                 \
        register V r3 __asm__(q3) = v.val[3];                                                                 \
        __asm__(STORE : "+r"(p), "=m"(out) : "w"(r0), "w"(r1), "w"(r2), "w"(r3));                             \
    }
#if defined(__aarch64__)
#define ZQ_NEON_ST4(T)                                                                                          \
    if constexpr (kBank == 0) {                                                                               \
        ZQ_NEON_ST4_FROM("st4 {v24." T ", v25." T ", v26." T ", v27." T "}, [%0], #64", "v24", "v25", "v26", "v27") \
    } else {                                                                                                  \
        ZQ_NEON_ST4_FROM("st4 {v28." T ", v29." T ", v30." T ", v31." T "}, [%0], #64", "v28", "v29", "v30", "v31") \
    }
#define ZQ_NEON_E1 "16b"
#define ZQ_NEON_E2 "8h"
#define ZQ_NEON_E4 "4s"
#else
#define ZQ_NEON_ST4(T)                                                                                          \
    if constexpr (kBank == 0) {                                                                               \
        ZQ_NEON_ST4_FROM("vst4." T " {d16, d18, d20, d22}, [%0]!\n\tvst4." T " {d17, d19, d21, d23}, [%0]!",     \
                         "q8", "q9", "q10", "q11")                                                            \
    } else {                                                                                                  \
        ZQ_NEON_ST4_FROM("vst4." T " {d24, d26, d28, d30}, [%0]!\n\tvst4." T " {d25, d27, d29, d31}, [%0]!",     \
                         "q12", "q13", "q14", "q15")                                                          \
    }
#define ZQ_NEON_E1 "8"
#define ZQ_NEON_E2 "16"
#define ZQ_NEON_E4 "32"
#endif
            if constexpr (E == 1) {
                ZQ_NEON_ST4(ZQ_NEON_E1)
            } else if constexpr (E == 2) {
                ZQ_NEON_ST4(ZQ_NEON_E2)
            } else {
                ZQ_NEON_ST4(ZQ_NEON_E4)
            }
#undef ZQ_NEON_E4
#undef ZQ_NEON_E2
#undef ZQ_NEON_E1
#undef ZQ_NEON_ST4
#undef ZQ_NEON_ST4_FROM
        }
    }
    // Four whole vectors to p in a row, p stepped past their 64 bytes: one
    // st1 of four registers from v24 ... v27 on AArch64, two vst1 of four
    // d-registers from q8 ... q11 on ARMv7.
    ZQ_SIMD_INLINE static void store_rows4_next(uint8_t *&p, const V4 &v) {
        auto &out = *static_cast<uint8_t(*)[64]>(static_cast<void *>(p));
#if defined(__aarch64__)
        register V r0 __asm__("v24") = v.val[0];
        register V r1 __asm__("v25") = v.val[1];
        register V r2 __asm__("v26") = v.val[2];
        register V r3 __asm__("v27") = v.val[3];
        __asm__("st1 {v24.16b, v25.16b, v26.16b, v27.16b}, [%0], #64"
                : "+r"(p), "=m"(out) : "w"(r0), "w"(r1), "w"(r2), "w"(r3));
#else
        register V r0 __asm__("q8") = v.val[0];
        register V r1 __asm__("q9") = v.val[1];
        register V r2 __asm__("q10") = v.val[2];
        register V r3 __asm__("q11") = v.val[3];
        __asm__("vst1.8 {d16-d19}, [%0]!\n\tvst1.8 {d20-d23}, [%0]!"
                : "+r"(p), "=m"(out) : "w"(r0), "w"(r1), "w"(r2), "w"(r3));
#endif
    }
    // load_x4 at p, p stepped past the 64 bytes: on AArch64 one
    // post-incremented ld1 into bank kBank of four: v16 ... v19, v20 ... v23,
    // v24 ... v27 or v28 ... v31 (GCC and clang compute every ld1's address
    // by an add of its own, and copy a load's registers that a later load
    // reuses: row entry/framed/noise); on ARMv7 two post-incremented vld1
    // of four d-registers each, into q8 ... q11, q12 ... q15, q0 ... q3 or
    // q4 ... q7.
    template <int kBank = 0>
    ZQ_SIMD_INLINE static V4 load_x4_next(const uint8_t *&p) {
        static_assert(kBank >= 0 && kBank < 4, "four banks");
#if defined(__aarch64__)
        const auto &in = *static_cast<const uint8_t(*)[64]>(static_cast<const void *>(p));
#define ZQ_NEON_LD1X4(A, B, C, D)                                                                          \
    register V r0 __asm__(A);                                                                             \
    register V r1 __asm__(B);                                                                             \
    register V r2 __asm__(C);                                                                             \
    register V r3 __asm__(D);                                                                             \
    __asm__("ld1 {" A ".16b, " B ".16b, " C ".16b, " D ".16b}, [%4], #64"                                 \
            : "=w"(r0), "=w"(r1), "=w"(r2), "=w"(r3), "+r"(p) : "m"(in));                                 \
    return {{r0, r1, r2, r3}};
        if constexpr (kBank == 0) {
            ZQ_NEON_LD1X4("v16", "v17", "v18", "v19")
        } else if constexpr (kBank == 1) {
            ZQ_NEON_LD1X4("v20", "v21", "v22", "v23")
        } else if constexpr (kBank == 2) {
            ZQ_NEON_LD1X4("v24", "v25", "v26", "v27")
        } else {
            ZQ_NEON_LD1X4("v28", "v29", "v30", "v31")
        }
#undef ZQ_NEON_LD1X4
#else
        const auto &in = *static_cast<const uint8_t(*)[64]>(static_cast<const void *>(p));
#define ZQ_NEON_VLD1X4(A, B, C, D, LO, HI)                                                                 \
    register V r0 __asm__(A);                                                                             \
    register V r1 __asm__(B);                                                                             \
    register V r2 __asm__(C);                                                                             \
    register V r3 __asm__(D);                                                                             \
    __asm__("vld1.8 {" LO "}, [%4]!\n\tvld1.8 {" HI "}, [%4]!"                                             \
            : "=w"(r0), "=w"(r1), "=w"(r2), "=w"(r3), "+r"(p) : "m"(in));                                 \
    return {{r0, r1, r2, r3}};
        if constexpr (kBank == 0) {
            ZQ_NEON_VLD1X4("q8", "q9", "q10", "q11", "d16-d19", "d20-d23")
        } else if constexpr (kBank == 1) {
            ZQ_NEON_VLD1X4("q12", "q13", "q14", "q15", "d24-d27", "d28-d31")
        } else if constexpr (kBank == 2) {
            ZQ_NEON_VLD1X4("q0", "q1", "q2", "q3", "d0-d3", "d4-d7")
        } else {
            ZQ_NEON_VLD1X4("q4", "q5", "q6", "q7", "d8-d11", "d12-d15")
        }
#undef ZQ_NEON_VLD1X4
#endif
    }
    // 16 bytes at p, p stepped by kStep bytes (in the load itself on ARMv7).
    template <int kStep>
    ZQ_SIMD_INLINE static V load_next(const uint8_t *&p) {
#if defined(__aarch64__)
        const V v = vld1q_u8(p);
        p += kStep;
#else
        V v;
        const auto &in = *static_cast<const uint8_t(*)[16]>(static_cast<const void *>(p));
        if constexpr (kStep == 16) {
            __asm__("vld1.8 {%e0-%f0}, [%1]!" : "=w"(v), "+r"(p) : "m"(in));
        } else {
            __asm__("vld1.8 {%e0-%f0}, [%1], %3" : "=w"(v), "+r"(p) : "m"(in), "r"(kStep));
        }
#endif
        return v;
    }
    // v to p, p stepped past it: one post-incremented store, where GCC
    // recomputes or indexes the address of each store of an unrolled loop.
    // The compiler takes the store to reach any memory, also tables it
    // would otherwise keep in registers: a kernel that keeps such tables
    // stores with store() and steps its pointer itself.
    ZQ_SIMD_INLINE static void store_next(uint8_t *&p, V v) {
#if defined(__clang__) && !defined(__aarch64__)
        // clang folds the step into a plain store itself, and takes the asm
        // store to reach the tables of a step whose constructor it did not
        // inline, reloading them at every step (rows post/8ch/split/24bit,
        // post/8ch/records/24bit: 18189 and 18668 instructions by the asm
        // stores, 14347 and 14820 by these).
        vst1q_u8(p, v);
        p += 16;
#else
        auto &out = *static_cast<uint8_t(*)[16]>(static_cast<void *>(p));
#if defined(__aarch64__)
        __asm__("str %q2, [%0], #16" : "+r"(p), "=m"(out) : "w"(v));
#else
        __asm__("vst1.8 {%e2-%f2}, [%0]!" : "+r"(p), "=m"(out) : "w"(v));
#endif
#endif
    }
    // 32-bit element K of v to p, then v whole to the 4 bytes after it (the
    // first frame of a record behind its pair), p stepped by kStep bytes
    // past the start: two post-incremented stores on ARMv7.
    template <int K, int kStep>
    ZQ_SIMD_INLINE static void store_lane32_then_next(uint8_t *&p, V lane, V v) {
#if defined(__aarch64__)
        store_lane32<K>(p, lane);
        vst1q_u8(p + 4, v);
        p += kStep;
#else
        auto &out = *static_cast<uint8_t(*)[20]>(static_cast<void *>(p));
        if constexpr (K < 2) {
            __asm__("vst1.32 {%e2[%c4]}, [%0]!\n\tvst1.8 {%e3-%f3}, [%0], %5"
                    : "+r"(p), "=m"(out) : "w"(lane), "w"(v), "i"(K), "r"(kStep - 4));
        } else {
            __asm__("vst1.32 {%f2[%c4]}, [%0]!\n\tvst1.8 {%e3-%f3}, [%0], %5"
                    : "+r"(p), "=m"(out) : "w"(lane), "w"(v), "i"(K - 2), "r"(kStep - 4));
        }
#endif
    }
    template <int E, int N>
    ZQ_SIMD_INLINE static V load_stream0_next(const uint8_t *&p) {
        static_assert(N == 3 || N == 4, "3 or 4 streams");
        if constexpr (E == 8) {
            V v;
            const auto &in = *static_cast<const uint8_t(*)[8 * N + 8]>(static_cast<const void *>(p));
#if defined(__aarch64__)
            __asm__("ldr %d0, [%1], #%4\n\tld1 {%0.d}[1], [%1], %3"
                    : "=&w"(v), "+r"(p) : "m"(in), "r"(size_t{8 * N}), "n"(8 * N));
#else
            __asm__("vld1.8 {%e0}, [%1], %3\n\tvld1.8 {%f0}, [%1], %3" : "=w"(v), "+r"(p) : "m"(in), "r"(8 * N));
#endif
            return v;
        } else if constexpr (N == 3) {
            return load3_next<E>(p).val[0];
        } else {
            return load4_next<E>(p).val[0];
        }
    }

    template <int E>
    ZQ_SIMD_INLINE static V rev_pairs(V v) {
        if constexpr (E == 1) {
            return vrev16q_u8(v);
        } else if constexpr (E == 2) {
            return u8(vrev32q_u16(u16(v)));
        } else if constexpr (E == 4) {
            return u8(vrev64q_u32(u32(v)));
        } else {
            static_assert(E == 8, "1-, 2-, 4- or 8-byte elements");
            return vextq_u8(v, v, 8);
        }
    }
    // Each odd element also written over the even one below it. AArch64's
    // trn2 takes two sources and a destination; ARMv7's vtrn overwrites both
    // operands, so there a shift right and insert, one instruction on one
    // copy of v instead of two (rows entry/s16le/8ch on both targets).
    template <int E>
    ZQ_SIMD_INLINE static V dup_odd(V v) {
#if defined(__aarch64__)
        if constexpr (E == 1) {
            return vtrnq_u8(v, v).val[1];
        } else if constexpr (E == 2) {
            return u8(vtrnq_u16(u16(v), u16(v)).val[1]);
        } else {
            static_assert(E == 4, "1-, 2- or 4-byte elements");
            return u8(vtrnq_u32(u32(v), u32(v)).val[1]);
        }
#else
        if constexpr (E == 1) {
            return u8(vsriq_n_u16(u16(v), u16(v), 8));
        } else if constexpr (E == 2) {
            return u8(vsriq_n_u32(u32(v), u32(v), 16));
        } else {
            static_assert(E == 4, "1-, 2- or 4-byte elements");
            return vreinterpretq_u8_u64(vsriq_n_u64(vreinterpretq_u64_u8(v), vreinterpretq_u64_u8(v), 32));
        }
#endif
    }

    // Each even element also written over the odd one above it, in one
    // instruction: trn1 of v with itself on AArch64, which leaves v as it
    // is (a shift left and insert there costs a copy of v where v is used
    // again: rows post/*/split*/16bit, post/*/records/*: 240 to 480
    // instructions a call).
    // On ARMv7 a shift left and insert, whose instruction names v once, as
    // source and destination: GCC copies v before an intrinsic with the
    // same vector in both operands even where v is not used again.
    // dup_even<4> of pick64<I, J>(a, b) (see ops<scalar>): no instruction
    // here does both.
    template <int I, int J>
    ZQ_SIMD_INLINE static V dup_even_pick64(V a, V b) {
        return dup_even<4>(pick64<I, J>(a, b));
    }
    template <int E>
    ZQ_SIMD_INLINE static V dup_even(V v) {
#if defined(__aarch64__)
        if constexpr (E == 1) {
            return vtrn1q_u8(v, v);
        } else if constexpr (E == 2) {
            return u8(vtrn1q_u16(u16(v), u16(v)));
        } else {
            static_assert(E == 4, "1-, 2- or 4-byte elements");
            return u8(vtrn1q_u32(u32(v), u32(v)));
        }
#else
        if constexpr (E == 1) {
            __asm__("vsli.16 %q0, %q0, #8" : "+w"(v));
        } else if constexpr (E == 2) {
            __asm__("vsli.32 %q0, %q0, #16" : "+w"(v));
        } else {
            static_assert(E == 4, "1-, 2- or 4-byte elements");
            __asm__("vsli.64 %q0, %q0, #32" : "+w"(v));
        }
        return v;
#endif
    }

    // 16-bit element i set to element Li of v, or to 0 where Li is negative:
    // a byte lookup (the table lookup gives 0 for an index past the table).
    template <int L0, int L1, int L2, int L3, int L4, int L5, int L6, int L7>
    ZQ_SIMD_INLINE static V permute16(V v) {
        return lookup(v, indexes(b16(L0, 0), b16(L0, 1), b16(L1, 0), b16(L1, 1), b16(L2, 0), b16(L2, 1), b16(L3, 0),
                                 b16(L3, 1), b16(L4, 0), b16(L4, 1), b16(L5, 0), b16(L5, 1), b16(L6, 0), b16(L6, 1),
                                 b16(L7, 0), b16(L7, 1)));
    }
    // Byte i set to byte Bi of v, or to 0 where Bi is negative (a lookup).
    template <int... B>
    ZQ_SIMD_INLINE static V permute8(V v) {
        static_assert(sizeof...(B) == 16, "16 byte indexes");
        return lookup(v, indexes(static_cast<uint8_t>(B < 0 ? 0xFF : B)...));
    }
    // The 16 bytes from byte N of a onwards, with b following a (vext).
    template <int N>
    ZQ_SIMD_INLINE static V extract_bytes(V a, V b) {
        static_assert(N > 0 && N < 16, "1 to 15 bytes");
        return vextq_u8(a, b, N);
    }

    ZQ_SIMD_INLINE static V bswap16(V v) { return vrev16q_u8(v); }
    ZQ_SIMD_INLINE static V bswap24x4(V v) {
        return lookup(v, indexes(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15));
    }
    template <int S0 = 0, int S1 = 1, int S2 = 2, int S3 = 3>
    ZQ_SIMD_INLINE static V widen_s24x4(V v) {
        return lookup(v, indexes(0xFF, b24(S0, 0), b24(S0, 1), b24(S0, 2), 0xFF, b24(S1, 0), b24(S1, 1), b24(S1, 2),
                                 0xFF, b24(S2, 0), b24(S2, 1), b24(S2, 2), 0xFF, b24(S3, 0), b24(S3, 1), b24(S3, 2)));
    }

    // 16-bit lane i of the 32-bit hi:lo shifted right by 8 (vshr + vsli).
    ZQ_SIMD_INLINE static V funnel_shr16_8(V lo, V hi) { return u8(vsliq_n_u16(vshrq_n_u16(u16(lo), 8), u16(hi), 8)); }

#if defined(__aarch64__)
    // The AArch64 loops of the reversed stores below, written out: the
    // swapped stores want the loaded planes in the opposite register order,
    // and GCC copies every plane into a fresh register block for each store
    // (rows entry/s16be/2ch, entry/s24be/2ch: 9 and 10 instructions per 16
    // samples with intrinsics). BODY is the asm of one block of 16 samples,
    // stepping p, back (the in-place rewrite) and out; it runs `blocks`
    // times, at least once, two blocks a loop test. The planes live in
    // v16-v22, none of which a caller keeps.
#define ZQ_A64_REVERSE_BLOCKS(BODY)                                                                        \
    do {                                                                                                   \
        uint8_t *back = p;                                                                                 \
        if (size_t n = blocks / 2; n != 0) {                                                               \
            __asm__ volatile("1:\n\t" BODY BODY "subs %[n], %[n], #1\n\t"                                  \
                             "b.ne 1b"                                                                     \
                             : [p] "+r"(p), [back] "+r"(back), [out] "+r"(out), [n] "+r"(n)                \
                             :                                                                             \
                             : "v16", "v17", "v18", "v19", "v20", "v21", "v22", "cc", "memory");           \
        }                                                                                                  \
        if (blocks & 1) {                                                                                  \
            __asm__ volatile(BODY                                                                          \
                             : [p] "+r"(p), [back] "+r"(back), [out] "+r"(out)                             \
                             :                                                                             \
                             : "v16", "v17", "v18", "v19", "v20", "v21", "v22", "memory");                 \
        }                                                                                                  \
    } while (0)
    // 24-bit: planes b0 b1 b2 in v16-v18, b1 b0 copied to v19 v20 for the
    // reversed in-place store and the first copy of the top two bytes.
#define ZQ_A64_REVERSE3_IN_PLACE                                                                           \
    "ld3 {v16.16b-v18.16b}, [%[p]], #48\n\t"                                                                 \
    "mov v19.16b, v17.16b\n\t"                                                                               \
    "mov v20.16b, v16.16b\n\t"                                                                               \
    "st3 {v18.16b-v20.16b}, [%[back]], #48\n\t"
    // 16-bit: planes b0 b1 in v16 v17, b0 copied to v18.
#define ZQ_A64_REVERSE2_IN_PLACE                                                                           \
    "ld2 {v16.16b, v17.16b}, [%[p]], #32\n\t"                                                                \
    "mov v18.16b, v16.16b\n\t"                                                                               \
    "st2 {v17.16b, v18.16b}, [%[back]], #32\n\t"

    ZQ_SIMD_INLINE static void reverse3_blocks_a64_store2(uint8_t *p, uint8_t *out, size_t blocks) {
        ZQ_A64_REVERSE_BLOCKS(ZQ_A64_REVERSE3_IN_PLACE "st2 {v19.16b, v20.16b}, [%[out]], #32\n\t");
    }
    ZQ_SIMD_INLINE static void reverse3_blocks_a64_store4(uint8_t *p, uint8_t *out, size_t blocks) {
        ZQ_A64_REVERSE_BLOCKS(ZQ_A64_REVERSE3_IN_PLACE "mov v21.16b, v17.16b\n\t"
                                                       "mov v22.16b, v16.16b\n\t"
                                                       "st4 {v19.16b-v22.16b}, [%[out]], #64\n\t");
    }
    ZQ_SIMD_INLINE static void reverse2_blocks_a64_store4(uint8_t *p, uint8_t *out, size_t blocks) {
        ZQ_A64_REVERSE_BLOCKS(ZQ_A64_REVERSE2_IN_PLACE "mov v19.16b, v17.16b\n\t"
                                                       "mov v20.16b, v16.16b\n\t"
                                                       "st4 {v17.16b-v20.16b}, [%[out]], #64\n\t");
    }
#undef ZQ_A64_REVERSE_BLOCKS
#undef ZQ_A64_REVERSE3_IN_PLACE
#undef ZQ_A64_REVERSE2_IN_PLACE

    // One copy of 16-bit values: whole vectors with their bytes exchanged
    // (rev16), 64 bytes a step, the same registers stored in place and out
    // (entry/s16be/2ch: 9 instructions per 64 bytes).
    template <bool kInPlace, class Byte>
    ZQ_SIMD_INLINE static void reverse2_blocks_a64_store2(Byte *p, uint8_t *out, size_t blocks) {
#define ZQ_A64_REV16_64                                                                                    \
    "1:\n\t"                                                                                               \
    "ld1 {v16.16b-v19.16b}, [%[p]], #64\n\t"                                                                 \
    "rev16 v16.16b, v16.16b\n\t"                                                                             \
    "rev16 v17.16b, v17.16b\n\t"                                                                             \
    "rev16 v18.16b, v18.16b\n\t"                                                                             \
    "rev16 v19.16b, v19.16b\n\t"
        if (size_t n = blocks / 2; n != 0) {
            if constexpr (kInPlace) {
                uint8_t *back = p;
                __asm__ volatile(ZQ_A64_REV16_64 "st1 {v16.16b-v19.16b}, [%[back]], #64\n\t"
                                                 "st1 {v16.16b-v19.16b}, [%[out]], #64\n\t"
                                                 "subs %[n], %[n], #1\n\t"
                                                 "b.ne 1b"
                                 : [p] "+r"(p), [back] "+r"(back), [out] "+r"(out), [n] "+r"(n)
                                 :
                                 : "v16", "v17", "v18", "v19", "cc", "memory");
            } else {
                __asm__ volatile(ZQ_A64_REV16_64 "st1 {v16.16b-v19.16b}, [%[out]], #64\n\t"
                                                 "subs %[n], %[n], #1\n\t"
                                                 "b.ne 1b"
                                 : [p] "+r"(p), [out] "+r"(out), [n] "+r"(n)
                                 :
                                 : "v16", "v17", "v18", "v19", "cc", "memory");
            }
        }
#undef ZQ_A64_REV16_64
        if (blocks & 1) {
            const V a = vrev16q_u8(vld1q_u8(p));
            const V b = vrev16q_u8(vld1q_u8(p + 16));
            if constexpr (kInPlace) {
                vst1q_u8(p, a);
                vst1q_u8(p + 16, b);
            }
            vst1q_u8(out, a);
            vst1q_u8(out + 16, b);
        }
    }
#endif

    // `blocks` blocks of 16 three-byte structures reversed in place, their
    // bytes 1 0 stored at out as 2-byte (or 1 0 1 0 as 4-byte) structures;
    // see ops<scalar>. On ARMv7 the loop is written out: the reversed store
    // wants the loaded planes in the opposite register order, which one vswp
    // gives, while GCC copies all three into a fresh register block and the
    // output planes into another (rows entry/s24be/1ch and 2ch: 19 and 14
    // instructions per 16 samples with intrinsics, 11 and 8 here, every
    // pointer post-incremented).
    ZQ_SIMD_INLINE static void reverse3_store2_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        if (blocks == 0) return;
#if defined(__aarch64__)
        reverse3_blocks_a64_store2(p, out, blocks);
#else
        uint8_t *back = p;
        __asm__ volatile(
            "1:\n\t"
            "vld3.8 {d16,d18,d20}, [%[p]]!\n\t"
            "vld3.8 {d17,d19,d21}, [%[p]]!\n\t"
            "vswp q8, q10\n\t"
            "vst3.8 {d16,d18,d20}, [%[back]]!\n\t"
            "vst3.8 {d17,d19,d21}, [%[back]]!\n\t"
            "vst2.8 {d18-d21}, [%[out]]!\n\t"
            "subs %[n], %[n], #1\n\t"
            "bne 1b"
            : [p] "+r"(p), [back] "+r"(back), [out] "+r"(out), [n] "+r"(blocks)
            :
            : "d16", "d17", "d18", "d19", "d20", "d21", "cc", "memory");
#endif
    }
    ZQ_SIMD_INLINE static void reverse3_store4_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        if (blocks == 0) return;
#if defined(__aarch64__)
        reverse3_blocks_a64_store4(p, out, blocks);
#else
        uint8_t *back = p;
        __asm__ volatile(
            "1:\n\t"
            "vld3.8 {d16,d18,d20}, [%[p]]!\n\t"
            "vld3.8 {d17,d19,d21}, [%[p]]!\n\t"
            "vswp q8, q10\n\t"
            "vst3.8 {d16,d18,d20}, [%[back]]!\n\t"
            "vorr q11, q9, q9\n\t"
            "vst3.8 {d17,d19,d21}, [%[back]]!\n\t"
            "vorr q12, q10, q10\n\t"
            "vst4.8 {d18,d20,d22,d24}, [%[out]]!\n\t"
            "vst4.8 {d19,d21,d23,d25}, [%[out]]!\n\t"
            "subs %[n], %[n], #1\n\t"
            "bne 1b"
            : [p] "+r"(p), [back] "+r"(back), [out] "+r"(out), [n] "+r"(blocks)
            :
            : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "cc", "memory");
#endif
    }

    // `blocks` blocks of 16 two-byte structures stored at out with their
    // bytes exchanged (and so rewritten in place); see ops<scalar>. On ARMv7
    // the 2-stream load, one vswp and the 2-stream stores, where GCC copies
    // both planes into a fresh register pair for each store (rows
    // entry/s16be/2ch and entry/framed/frame).
    ZQ_SIMD_INLINE static void reverse2_store2_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        if (blocks == 0) return;
#if defined(__aarch64__)
        reverse2_blocks_a64_store2<true>(p, out, blocks);
#else
        uint8_t *back = p;
        __asm__ volatile(
            "1:\n\t"
            "vld2.8 {d16-d19}, [%[p]]!\n\t"
            "vswp q8, q9\n\t"
            "vst2.8 {d16-d19}, [%[back]]!\n\t"
            "vst2.8 {d16-d19}, [%[out]]!\n\t"
            "subs %[n], %[n], #1\n\t"
            "bne 1b"
            : [p] "+r"(p), [back] "+r"(back), [out] "+r"(out), [n] "+r"(blocks)
            :
            : "d16", "d17", "d18", "d19", "cc", "memory");
#endif
    }
    ZQ_SIMD_INLINE static void reverse2_store4_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        if (blocks == 0) return;
#if defined(__aarch64__)
        reverse2_blocks_a64_store4(p, out, blocks);
#else
        uint8_t *back = p;
        __asm__ volatile(
            "1:\n\t"
            "vld2.8 {d16-d19}, [%[p]]!\n\t"
            "vswp q8, q9\n\t"
            "vst2.8 {d16-d19}, [%[back]]!\n\t"
            "vorr q10, q8, q8\n\t"
            "vorr q11, q9, q9\n\t"
            "vst4.8 {d16,d18,d20,d22}, [%[out]]!\n\t"
            "vst4.8 {d17,d19,d21,d23}, [%[out]]!\n\t"
            "subs %[n], %[n], #1\n\t"
            "bne 1b"
            : [p] "+r"(p), [back] "+r"(back), [out] "+r"(out), [n] "+r"(blocks)
            :
            : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "cc", "memory");
#endif
    }
    ZQ_SIMD_INLINE static void reverse2_copy_blocks(const uint8_t *p, uint8_t *out, size_t blocks) {
        if (blocks == 0) return;
#if defined(__aarch64__)
        reverse2_blocks_a64_store2<false>(p, out, blocks);
#else
        __asm__ volatile(
            "1:\n\t"
            "vld2.8 {d16-d19}, [%[p]]!\n\t"
            "vswp q8, q9\n\t"
            "vst2.8 {d16-d19}, [%[out]]!\n\t"
            "subs %[n], %[n], #1\n\t"
            "bne 1b"
            : [p] "+r"(p), [out] "+r"(out), [n] "+r"(blocks)
            :
            : "d16", "d17", "d18", "d19", "cc", "memory");
#endif
    }

    // `blocks` blocks of 16 three-byte structures reversed in place (see
    // ops<scalar>): the 3-stream load, the outer planes exchanged, the
    // 3-stream store, all post-incremented (GCC's vld3q/vst3q copy both the
    // pointer and the planes; row entry/s24be/6ch).
    ZQ_SIMD_INLINE static void reverse3_in_place_blocks(uint8_t *p, size_t blocks) {
        if (blocks == 0) return;
        uint8_t *back = p;
#if defined(__aarch64__)
        __asm__ volatile(
            "1:\n\t"
            "ld3 {v16.16b, v17.16b, v18.16b}, [%[p]], #48\n\t"
            "mov v19.16b, v17.16b\n\t"
            "mov v20.16b, v16.16b\n\t"
            "st3 {v18.16b, v19.16b, v20.16b}, [%[back]], #48\n\t"
            "subs %[n], %[n], #1\n\t"
            "b.ne 1b"
            : [p] "+r"(p), [back] "+r"(back), [n] "+r"(blocks)
            :
            : "v16", "v17", "v18", "v19", "v20", "cc", "memory");
#else
        __asm__ volatile(
            "1:\n\t"
            "vld3.8 {d16,d18,d20}, [%[p]]!\n\t"
            "vld3.8 {d17,d19,d21}, [%[p]]!\n\t"
            "vswp q8, q10\n\t"
            "vst3.8 {d16,d18,d20}, [%[back]]!\n\t"
            "vst3.8 {d17,d19,d21}, [%[back]]!\n\t"
            "subs %[n], %[n], #1\n\t"
            "bne 1b"
            : [p] "+r"(p), [back] "+r"(back), [n] "+r"(blocks)
            :
            : "d16", "d17", "d18", "d19", "d20", "d21", "cc", "memory");
#endif
    }

#if !defined(__aarch64__)
    // The end of an ARMv7 frame step: the block in d20-d23 summed into its
    // L R pair in d24 and both stored, each pointer post-incremented.
#define ZQ_NEON_S24_PAIR          \
    "vqadd.s32 d24, d20, d22\n\t" \
    "vdup.32 d25, d21[0]\n\t"     \
    "vqadd.s32 d24, d24, d25\n\t" \
    ".if %c[all8]\n\t"            \
    "vqadd.s32 d24, d24, d23\n\t" \
    ".endif\n\t"                  \
    "vst1.8 {d20-d23}, [%[block]]!\n\t" \
    "vst1.8 {d24}, [%[mix]]!\n\t"
#endif
    // 24-bit frames to blocks and L R pairs (see ops<scalar>). The loop is
    // written out: GCC copies the gathered block into other registers for
    // its stores and keeps copies of the pointers (rows
    // core/s24le/*/interleaved, 16.4k to 17.1k instructions per call). On
    // ARMv7 a frame a step, its 32 bytes one table of four d-registers: four
    // vtbl make the block in d20-d23 (three for 6 channels, whose d23 stays
    // zero), one vst1 stores it; the L R pair is summed in d-registers. On
    // AArch64 two frames a step from one 48-byte table of three registers:
    // the two blocks and the four terms of both frames' pairs by tbl, the
    // pairs summed in one register, every store a post-increment.
    template <int kChannels>
    ZQ_SIMD_INLINE static void s24_frames_blocks(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t frames) {
        static_assert(kChannels == 6 || kChannels == 8, "6 or 8 channels");
        constexpr bool all8 = kChannels == 8;
        constexpr int step = 3 * kChannels;
        // Byte offset of channel c of the step's frame f, or -1 (none).
        constexpr auto at = [](int f, int c) { return c < kChannels ? step * f + 3 * c : -1; };
#if defined(__aarch64__)
        const V a0 = s24_index(at(0, 0), at(0, 1), at(0, 3), at(0, 2));
        const V a1 = s24_index(at(0, 4), at(0, 5), at(0, 6), at(0, 7));
        const V m01 = s24_index(at(0, 0), at(0, 1), at(1, 0), at(1, 1));
        const V m45 = s24_index(at(0, 4), at(0, 5), at(1, 4), at(1, 5));
        const V m33 = s24_index(at(0, 3), at(0, 3), at(1, 3), at(1, 3));
        const V m67 = s24_index(at(0, 6), at(0, 7), at(1, 6), at(1, 7));
        if (const size_t pairs = frames / 2; pairs != 0) {
            const V b0 = s24_index(at(1, 0), at(1, 1), at(1, 3), at(1, 2));
            const V b1 = s24_index(at(1, 4), at(1, 5), at(1, 6), at(1, 7));
            size_t n = pairs;
#define ZQ_NEON_S24_TBL(d, i) "tbl " d ".16b, {v16.16b, v17.16b, v18.16b}, %[" i "].16b\n\t"
            __asm__ volatile(
                "1:\n\t"
                "ld1 {v16.16b, v17.16b, v18.16b}, [%[in]], %[step]\n\t"
                ZQ_NEON_S24_TBL("v20", "a0") ZQ_NEON_S24_TBL("v21", "a1")
                ZQ_NEON_S24_TBL("v22", "b0") ZQ_NEON_S24_TBL("v23", "b1")
                ZQ_NEON_S24_TBL("v24", "m01") ZQ_NEON_S24_TBL("v25", "m45") ZQ_NEON_S24_TBL("v26", "m33")
                "sqadd v24.4s, v24.4s, v25.4s\n\t"
                "sqadd v24.4s, v24.4s, v26.4s\n\t"
                ".if %c[all8]\n\t"
                ZQ_NEON_S24_TBL("v27", "m67")
                "sqadd v24.4s, v24.4s, v27.4s\n\t"
                ".endif\n\t"
                "stp q20, q21, [%[block]], #32\n\t"
                "stp q22, q23, [%[block]], #32\n\t"
                "str q24, [%[mix]], #16\n\t"
                "subs %[n], %[n], #1\n\t"
                "b.ne 1b"
                : [in] "+r"(in), [mix] "+r"(mix), [block] "+r"(block), [n] "+r"(n)
                : [step] "r"(size_t{2 * step}), [a0] "w"(a0), [a1] "w"(a1), [b0] "w"(b0), [b1] "w"(b1),
                  [m01] "w"(m01), [m45] "w"(m45), [m33] "w"(m33), [m67] "w"(m67), [all8] "i"(all8 ? 1 : 0)
                : "v16", "v17", "v18", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "cc", "memory");
#undef ZQ_NEON_S24_TBL
        }
        if (frames % 2 != 0) {
            // The last frame from its own 32 bytes: the first frame's indexes
            // of the terms all lie in them.
            const uint8x16x2_t t = vld1q_u8_x2(in);
            vst1q_u8(block, vqtbl2q_u8(t, a0));
            vst1q_u8(block + 16, vqtbl2q_u8(t, a1));
            int32x4_t lr = vqaddq_s32(vreinterpretq_s32_u8(vqtbl2q_u8(t, m01)), vreinterpretq_s32_u8(vqtbl2q_u8(t, m45)));
            lr = vqaddq_s32(lr, vreinterpretq_s32_u8(vqtbl2q_u8(t, m33)));
            if constexpr (all8) lr = vqaddq_s32(lr, vreinterpretq_s32_u8(vqtbl2q_u8(t, m67)));
            vst1_u8(mix, vget_low_u8(u8(lr)));
        }
#else
        const V low = s24_index(at(0, 0), at(0, 1), at(0, 3), at(0, 2));
        const V high = s24_index(at(0, 4), at(0, 5), at(0, 6), at(0, 7));
        // Two frames a step, then a last one alone.
#define ZQ_NEON_S24_FRAME                                                                                      \
    "vld1.8 {d16-d19}, [%[in]], %[step]\n\t"                                                                  \
    "vtbl.8 d20, {d16-d19}, %e[low]\n\t"                                                                       \
    "vtbl.8 d21, {d16-d19}, %f[low]\n\t"                                                                       \
    "vtbl.8 d22, {d16-d19}, %e[high]\n\t"                                                                      \
    ".if %c[all8]\n\t"                                                                                         \
    "vtbl.8 d23, {d16-d19}, %f[high]\n\t"                                                                      \
    ".endif\n\t" ZQ_NEON_S24_PAIR
        if (size_t n = frames / 2; n != 0) {
            __asm__ volatile(
                ".if %c[all8] == 0\n\t"
                "vmov.i32 d23, #0\n\t"
                ".endif\n"
                "1:\n\t" ZQ_NEON_S24_FRAME ZQ_NEON_S24_FRAME
                "subs %[n], %[n], #1\n\t"
                "bne 1b"
                : [in] "+r"(in), [mix] "+r"(mix), [block] "+r"(block), [n] "+r"(n)
                : [step] "r"(step), [low] "w"(low), [high] "w"(high), [all8] "i"(all8 ? 1 : 0)
                : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "cc", "memory");
        }
        if (frames % 2 != 0) {
            __asm__ volatile(
                ".if %c[all8] == 0\n\t"
                "vmov.i32 d23, #0\n\t"
                ".endif\n\t" ZQ_NEON_S24_FRAME
                : [in] "+r"(in), [mix] "+r"(mix), [block] "+r"(block)
                : [step] "r"(step), [low] "w"(low), [high] "w"(high), [all8] "i"(all8 ? 1 : 0)
                : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "memory");
        }
#undef ZQ_NEON_S24_FRAME
#endif
    }

    // `frames` frames of big-endian samples rewritten little-endian in
    // place, then stored as s24_frames_blocks stores them. On ARMv7
    // 8-channel frames in one pass, two frames a step: a frame's 3-stream
    // load (its 24 bytes in three byte planes) is the table of its block's
    // gathers, the byte order reversed in their indexes, and its outer
    // planes exchanged are the little-endian frame stored back (row
    // entry/s24be/8ch: 16.1k instructions swapping first, now 13.6k).
    // Elsewhere the 3-stream reversal first, then s24_frames_blocks.
    template <int kChannels>
    ZQ_SIMD_INLINE static void s24be_frames_blocks_in_place(uint8_t *in, uint8_t *mix, uint8_t *block, size_t frames) {
#if !defined(__aarch64__)
        if constexpr (kChannels == 8) {
            const V low = vcombine_u8(vcreate_u8(s24_planes_word(0, 1)), vcreate_u8(s24_planes_word(3, 2)));
            const V high = vcombine_u8(vcreate_u8(s24_planes_word(4, 5)), vcreate_u8(s24_planes_word(6, 7)));
#define ZQ_NEON_S24BE8_FRAME                 \
    "vld3.8 {d16, d17, d18}, [%[in]]\n\t"    \
    "vtbl.8 d20, {d16-d18}, %e[low]\n\t"     \
    "vtbl.8 d21, {d16-d18}, %f[low]\n\t"     \
    "vtbl.8 d22, {d16-d18}, %e[high]\n\t"    \
    "vtbl.8 d23, {d16-d18}, %f[high]\n\t"    \
    "vswp d16, d18\n\t"                      \
    "vst3.8 {d16, d17, d18}, [%[in]]!\n\t" ZQ_NEON_S24_PAIR
            if (size_t n = frames / 2; n != 0) {
                __asm__ volatile("1:\n\t" ZQ_NEON_S24BE8_FRAME ZQ_NEON_S24BE8_FRAME
                                 "subs %[n], %[n], #1\n\t"
                                 "bne 1b"
                                 : [in] "+r"(in), [mix] "+r"(mix), [block] "+r"(block), [n] "+r"(n)
                                 : [low] "w"(low), [high] "w"(high), [all8] "i"(1)
                                 : "d16", "d17", "d18", "d20", "d21", "d22", "d23", "d24", "d25", "cc", "memory");
            }
            if (frames % 2 != 0) {
                __asm__ volatile(ZQ_NEON_S24BE8_FRAME
                                 : [in] "+r"(in), [mix] "+r"(mix), [block] "+r"(block)
                                 : [low] "w"(low), [high] "w"(high), [all8] "i"(1)
                                 : "d16", "d17", "d18", "d20", "d21", "d22", "d23", "d24", "d25", "memory");
            }
#undef ZQ_NEON_S24BE8_FRAME
            return;
        }
#endif
        const size_t count = frames * kChannels;
        reverse3_in_place_blocks(in, count / 16);
        for (uint8_t *p = in + count / 16 * 48; p != in + 3 * count; p += 3) {
            const uint8_t first = p[0];
            p[0] = p[2];
            p[2] = first;
        }
        s24_frames_blocks<kChannels>(in, mix, block, frames);
    }
#if !defined(__aarch64__)
#undef ZQ_NEON_S24_PAIR
#endif

    // 8- and 16-bit frames to blocks and L R pairs (see ops<scalar>), eight
    // or four frames a step: the 4- or 3-stream load of the channel pairs
    // (big-endian ones byte-swapped in place and stored back), c3 c3 made
    // from the second pair, which then becomes c3 c2, and the 4-stream store
    // of the blocks straight from the loaded registers (zeros for 6 channels
    // held in the fourth), every pointer post-incremented. GCC copies all
    // four pairs into another register block for the store and keeps copies
    // of the pointers (row entry/s16be/8ch: 36 instructions a step, now 24).
    template <int kChannels>
    ZQ_SIMD_INLINE static void s8_frames_blocks(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t groups) {
        pairs_frames_loop<1, kChannels, false>(const_cast<uint8_t *>(in), mix, block, groups);
    }
    template <int kChannels>
    ZQ_SIMD_INLINE static void s16_frames_blocks(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t groups) {
        pairs_frames_loop<2, kChannels, false>(const_cast<uint8_t *>(in), mix, block, groups);
    }
    template <int kChannels>
    ZQ_SIMD_INLINE static void s16be_frames_blocks_in_place(uint8_t *in, uint8_t *mix, uint8_t *block, size_t groups) {
        pairs_frames_loop<2, kChannels, true>(in, mix, block, groups);
    }

    // Byte q of the 48 bytes a b c at Map::source(q), or 0 where that is
    // negative: one table lookup per vector the map reads from.
    template <class Map>
    ZQ_SIMD_INLINE static V gather48(V a, V b, V c) {
        V r = zero();
        if constexpr (gather_uses<Map>(0)) r = bit_or(r, lookup(a, gather_index<Map, 0>()));
        if constexpr (gather_uses<Map>(1)) r = bit_or(r, lookup(b, gather_index<Map, 1>()));
        if constexpr (gather_uses<Map>(2)) r = bit_or(r, lookup(c, gather_index<Map, 2>()));
        return r;
    }

    using H = uint8x8_t;
    ZQ_SIMD_INLINE static H lo(V v) { return vget_low_u8(v); }
    ZQ_SIMD_INLINE static H hi(V v) { return vget_high_u8(v); }
    ZQ_SIMD_INLINE static H adds32_half(H a, H b) {
        return vreinterpret_u8_s32(vqadd_s32(vreinterpret_s32_u8(a), vreinterpret_s32_u8(b)));
    }
    template <int L>
    ZQ_SIMD_INLINE static H dup32_half(H h) { return vreinterpret_u8_u32(vdup_lane_u32(vreinterpret_u32_u8(h), L)); }
    ZQ_SIMD_INLINE static void store_half(uint8_t *p, H h) { vst1_u8(p, h); }
    // h to p, p stepped past it (a post-incremented store).
    ZQ_SIMD_INLINE static void store_half_next(uint8_t *&p, H h) {
#if defined(__clang__) && !defined(__aarch64__)
        // A plain store for clang, as in store_next.
        vst1_u8(p, h);
        p += 8;
#else
        auto &out = *static_cast<uint8_t(*)[8]>(static_cast<void *>(p));
#if defined(__aarch64__)
        __asm__("str %d2, [%0], #8" : "+r"(p), "=m"(out) : "w"(h));
#else
        __asm__("vst1.8 {%P2}, [%0]!" : "+r"(p), "=m"(out) : "w"(h));
#endif
#endif
    }

    ZQ_SIMD_INLINE static V widen_lo_s8(V v) { return u8(vmovl_s8(vget_low_s8(vreinterpretq_s8_u8(v)))); }
    ZQ_SIMD_INLINE static V widen_hi_s8(V v) { return u8(vmovl_s8(vget_high_s8(vreinterpretq_s8_u8(v)))); }
    ZQ_SIMD_INLINE static V widen_lo_s16(V v) { return u8(vmovl_s16(vget_low_s16(vreinterpretq_s16_u8(v)))); }
    ZQ_SIMD_INLINE static V widen_hi_s16(V v) { return u8(vmovl_s16(vget_high_s16(vreinterpretq_s16_u8(v)))); }

    ZQ_SIMD_INLINE static V widen_pairs_s8(V v) { return u8(vpaddlq_s8(vreinterpretq_s8_u8(v))); }
    ZQ_SIMD_INLINE static V widen_pairs_s16(V v) { return u8(vpaddlq_s16(vreinterpretq_s16_u8(v))); }
    // a0 b0 + a1 b1, ... of signed 16-bit elements into 32-bit element i
    // (vmull and pairwise additions; exact unless all four are -32768).
    ZQ_SIMD_INLINE static V madd_s16(V a, V b) {
        const int32x4_t lo = vmull_s16(vget_low_s16(vreinterpretq_s16_u8(a)), vget_low_s16(vreinterpretq_s16_u8(b)));
        const int32x4_t hi = vmull_s16(vget_high_s16(vreinterpretq_s16_u8(a)), vget_high_s16(vreinterpretq_s16_u8(b)));
#if defined(__aarch64__)
        return u8(vpaddq_s32(lo, hi));
#else
        return u8(vcombine_s32(vpadd_s32(vget_low_s32(lo), vget_high_s32(lo)),
                               vpadd_s32(vget_low_s32(hi), vget_high_s32(hi))));
#endif
    }
    ZQ_SIMD_INLINE static V widen_pairs_add_s16(V acc, V v) {
        return u8(vpadalq_s16(vreinterpretq_s32_u8(acc), vreinterpretq_s16_u8(v)));
    }

    template <int E>
    ZQ_SIMD_INLINE static V addl_lo(V a, V b) {
        if constexpr (E == 1) return u8(vaddl_s8(vget_low_s8(s8(a)), vget_low_s8(s8(b))));
        else return u8(vaddl_s16(vget_low_s16(s16(a)), vget_low_s16(s16(b))));
    }
    // The high halves by saddl2 and saddw2 for clang on AArch64, which
    // otherwise extracts each high half with an ext first (AArch64 clang
    // post/6ch/split-6/16bit 4674 -> 4182, post/8ch/records/16bit 6427 ->
    // 5707 instructions).
    template <int E>
    ZQ_SIMD_INLINE static V addl_hi(V a, V b) {
#if defined(__aarch64__) && defined(__clang__)
        V r;
        if constexpr (E == 1) __asm__("saddl2 %0.8h, %1.16b, %2.16b" : "=w"(r) : "w"(a), "w"(b));
        else __asm__("saddl2 %0.4s, %1.8h, %2.8h" : "=w"(r) : "w"(a), "w"(b));
        return r;
#else
        if constexpr (E == 1) return u8(vaddl_s8(vget_high_s8(s8(a)), vget_high_s8(s8(b))));
        else return u8(vaddl_s16(vget_high_s16(s16(a)), vget_high_s16(s16(b))));
#endif
    }
    template <int E>
    ZQ_SIMD_INLINE static V addw_lo(V acc, V b) {
        if constexpr (E == 1) return u8(vaddw_s8(s16(acc), vget_low_s8(s8(b))));
        else return u8(vaddw_s16(vreinterpretq_s32_u8(acc), vget_low_s16(s16(b))));
    }
    template <int E>
    ZQ_SIMD_INLINE static V addw_hi(V acc, V b) {
#if defined(__aarch64__) && defined(__clang__)
        if constexpr (E == 1) __asm__("saddw2 %0.8h, %0.8h, %1.16b" : "+w"(acc) : "w"(b));
        else __asm__("saddw2 %0.4s, %0.4s, %1.8h" : "+w"(acc) : "w"(b));
        return acc;
#else
        if constexpr (E == 1) return u8(vaddw_s8(s16(acc), vget_high_s8(s8(b))));
        else return u8(vaddw_s16(vreinterpretq_s32_u8(acc), vget_high_s16(s16(b))));
#endif
    }

    ZQ_SIMD_INLINE static V add16(V a, V b) { return u8(vaddq_u16(u16(a), u16(b))); }
    ZQ_SIMD_INLINE static V add32(V a, V b) { return u8(vaddq_u32(u32(a), u32(b))); }
    ZQ_SIMD_INLINE static V adds16(V a, V b) { return u8(vqaddq_s16(vreinterpretq_s16_u8(a), vreinterpretq_s16_u8(b))); }
    ZQ_SIMD_INLINE static V adds32(V a, V b) { return u8(vqaddq_s32(vreinterpretq_s32_u8(a), vreinterpretq_s32_u8(b))); }
    // The downmix sums' residue and halved forms, which x86 takes
    // (sums_by_residue, sums_s24_halved are false here).
    ZQ_SIMD_INLINE static V add8(V a, V b) { return vaddq_u8(a, b); }
    ZQ_SIMD_INLINE static V adds8(V a, V b) { return vreinterpretq_u8_s8(vqaddq_s8(s8(a), s8(b))); }
    ZQ_SIMD_INLINE static V sub8(V a, V b) { return vsubq_u8(a, b); }
    ZQ_SIMD_INLINE static V sub16(V a, V b) { return u8(vsubq_u16(u16(a), u16(b))); }
    template <int N>
    ZQ_SIMD_INLINE static V shr_s32(V v) { return u8(vreinterpretq_u32_s32(vshrq_n_s32(vreinterpretq_s32_u8(v), N))); }
    template <int N>
    ZQ_SIMD_INLINE static V shl32(V v) { return u8(vshlq_n_u32(u32(v), N)); }
    ZQ_SIMD_INLINE static V min_s32(V a, V b) { return u8(vreinterpretq_u32_s32(vminq_s32(vreinterpretq_s32_u8(a), vreinterpretq_s32_u8(b)))); }
    ZQ_SIMD_INLINE static V max_s32(V a, V b) { return u8(vreinterpretq_u32_s32(vmaxq_s32(vreinterpretq_s32_u8(a), vreinterpretq_s32_u8(b)))); }

    ZQ_SIMD_INLINE static V narrow_sat_s16_s8(V a, V b) {
        return vreinterpretq_u8_s8(
            vcombine_s8(vqmovn_s16(vreinterpretq_s16_u8(a)), vqmovn_s16(vreinterpretq_s16_u8(b))));
    }
    ZQ_SIMD_INLINE static V narrow_sat_s32_s16(V a, V b) {
#if defined(__aarch64__)
        // In one register: GCC builds the low half elsewhere and copies it
        // over before and after the sqxtn2 (row post/8ch/pair/16bit: 2812 ->
        // 2572 instructions; clang's code is the same either way).
        V r;
        __asm__("sqxtn %0.4h, %1.4s\n\tsqxtn2 %0.8h, %2.4s" : "=&w"(r) : "w"(a), "w"(b));
        return r;
#else
        // Both halves written in place: GCC builds vcombine of two results
        // through a copy on ARMv7.
        V r;
        __asm__("vqmovn.s32 %e0, %q1\n\tvqmovn.s32 %f0, %q2" : "=&w"(r) : "w"(a), "w"(b));
        return r;
#endif
    }

    ZQ_SIMD_INLINE static V lookup(V table, V idx) {
#if defined(__aarch64__)
        return vqtbl1q_u8(table, idx);
#else
        // vtbl2_u8 on the halves of a q register makes GCC copy the table into
        // a fresh register pair for every lookup; the table already is one.
        V r;
        __asm__("vtbl.8 %e0, {%e1, %f1}, %e2\n\tvtbl.8 %f0, {%e1, %f1}, %f2" : "=&w"(r) : "w"(table), "w"(idx));
        return r;
#endif
    }
    // The same into dst: byte i stays dst's where idx[i] is past the table
    // (vtbx, tbx). On AArch64 in place: GCC copies dst before vqtbx1q_u8
    // even where dst is not used again (rows post/8ch/records/*).
    ZQ_SIMD_INLINE static V lookup_into(V dst, V table, V idx) {
#if defined(__aarch64__)
        __asm__("tbx %0.16b, {%1.16b}, %2.16b" : "+w"(dst) : "w"(table), "w"(idx));
        return dst;
#else
        __asm__("vtbx.8 %e0, {%e1, %f1}, %e2\n\tvtbx.8 %f0, {%e1, %f1}, %f2" : "+w"(dst) : "w"(table), "w"(idx));
        return dst;
#endif
    }
    ZQ_SIMD_INLINE static V lookup2(const V2 &table, V idx) {
#if defined(__aarch64__)
        return vqtbl2q_u8(uint8x16x2_t{{table.val[0], table.val[1]}}, idx);
#else
        const uint8x8x4_t t = {{vget_low_u8(table.val[0]), vget_high_u8(table.val[0]), vget_low_u8(table.val[1]),
                                vget_high_u8(table.val[1])}};
        return vcombine_u8(vtbl4_u8(t, vget_low_u8(idx)), vtbl4_u8(t, vget_high_u8(idx)));
#endif
    }

private:
    // The loop of s8_frames_blocks (kWidth 1), s16_frames_blocks (kWidth 2)
    // and, kSwap, s16be_frames_blocks_in_place, the only one that writes at
    // in. A channel pair is one 2- or 4-byte element of the structure loads.
    template <int kWidth, int kChannels, bool kSwap>
    ZQ_SIMD_INLINE static void pairs_frames_loop(uint8_t *in, uint8_t *mix, uint8_t *block, size_t groups) {
        static_assert(kChannels == 6 || kChannels == 8, "6 or 8 channels");
        static_assert(kWidth == 2 || (kWidth == 1 && !kSwap), "8- or 16-bit samples, 16-bit ones swapped");
        if (groups == 0) return;
        uint8_t *back = in;
#if defined(__aarch64__)
        __asm__ volatile(
            ".if %c[all8] == 0\n\t"
            "movi v19.16b, #0\n\t"
            ".endif\n"
            "1:\n\t"
            ".if %c[w1]\n\t"
            ".if %c[all8]\n\t"
            "ld4 {v16.8h, v17.8h, v18.8h, v19.8h}, [%[in]], #64\n\t"
            ".else\n\t"
            "ld3 {v16.8h, v17.8h, v18.8h}, [%[in]], #48\n\t"
            ".endif\n\t"
            "trn2 v20.16b, v17.16b, v17.16b\n\t"
            "rev16 v17.16b, v17.16b\n\t"
            "saddl v21.8h, v16.8b, v18.8b\n\t"
            "saddl2 v22.8h, v16.16b, v18.16b\n\t"
            "saddw v21.8h, v21.8h, v20.8b\n\t"
            "saddw2 v22.8h, v22.8h, v20.16b\n\t"
            ".if %c[all8]\n\t"
            "saddw v21.8h, v21.8h, v19.8b\n\t"
            "saddw2 v22.8h, v22.8h, v19.16b\n\t"
            ".endif\n\t"
            "sqxtn v21.8b, v21.8h\n\t"
            "sqxtn2 v21.16b, v22.8h\n\t"
            "st4 {v16.8h, v17.8h, v18.8h, v19.8h}, [%[block]], #64\n\t"
            ".else\n\t"
            ".if %c[all8]\n\t"
            "ld4 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[in]], #64\n\t"
            ".else\n\t"
            "ld3 {v16.4s, v17.4s, v18.4s}, [%[in]], #48\n\t"
            ".endif\n\t"
            ".if %c[swap]\n\t"
            "rev16 v16.16b, v16.16b\n\t"
            "rev16 v17.16b, v17.16b\n\t"
            "rev16 v18.16b, v18.16b\n\t"
            ".if %c[all8]\n\t"
            "rev16 v19.16b, v19.16b\n\t"
            "st4 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[back]], #64\n\t"
            ".else\n\t"
            "st3 {v16.4s, v17.4s, v18.4s}, [%[back]], #48\n\t"
            ".endif\n\t"
            ".endif\n\t"
            "trn2 v20.8h, v17.8h, v17.8h\n\t"
            "rev32 v17.8h, v17.8h\n\t"
            "saddl v21.4s, v16.4h, v18.4h\n\t"
            "saddl2 v22.4s, v16.8h, v18.8h\n\t"
            "saddw v21.4s, v21.4s, v20.4h\n\t"
            "saddw2 v22.4s, v22.4s, v20.8h\n\t"
            ".if %c[all8]\n\t"
            "saddw v21.4s, v21.4s, v19.4h\n\t"
            "saddw2 v22.4s, v22.4s, v19.8h\n\t"
            ".endif\n\t"
            "sqxtn v21.4h, v21.4s\n\t"
            "sqxtn2 v21.8h, v22.4s\n\t"
            "st4 {v16.4s, v17.4s, v18.4s, v19.4s}, [%[block]], #64\n\t"
            ".endif\n\t"
            "str q21, [%[mix]], #16\n\t"
            "subs %[n], %[n], #1\n\t"
            "b.ne 1b"
            : [in] "+r"(in), [back] "+r"(back), [mix] "+r"(mix), [block] "+r"(block), [n] "+r"(groups)
            : [all8] "i"(kChannels == 8 ? 1 : 0), [swap] "i"(kSwap ? 1 : 0), [w1] "i"(kWidth == 1 ? 1 : 0)
            : "v16", "v17", "v18", "v19", "v20", "v21", "v22", "cc", "memory");
#else
        __asm__ volatile(
            ".if %c[all8] == 0\n\t"
            "vmov.i32 q11, #0\n\t"
            ".endif\n"
            "1:\n\t"
            ".if %c[w1]\n\t"
            ".if %c[all8]\n\t"
            "vld4.16 {d16, d18, d20, d22}, [%[in]]!\n\t"
            "vld4.16 {d17, d19, d21, d23}, [%[in]]!\n\t"
            ".else\n\t"
            "vld3.16 {d16, d18, d20}, [%[in]]!\n\t"
            "vld3.16 {d17, d19, d21}, [%[in]]!\n\t"
            ".endif\n\t"
            "vshr.u16 q12, q9, #8\n\t"
            "vsli.16 q12, q12, #8\n\t"
            "vrev16.8 q9, q9\n\t"
            "vaddl.s8 q13, d16, d20\n\t"
            "vaddl.s8 q14, d17, d21\n\t"
            "vaddw.s8 q13, q13, d24\n\t"
            "vaddw.s8 q14, q14, d25\n\t"
            ".if %c[all8]\n\t"
            "vaddw.s8 q13, q13, d22\n\t"
            "vaddw.s8 q14, q14, d23\n\t"
            ".endif\n\t"
            "vqmovn.s16 d26, q13\n\t"
            "vqmovn.s16 d27, q14\n\t"
            "vst4.16 {d16, d18, d20, d22}, [%[block]]!\n\t"
            "vst4.16 {d17, d19, d21, d23}, [%[block]]!\n\t"
            ".else\n\t"
            ".if %c[all8]\n\t"
            "vld4.32 {d16, d18, d20, d22}, [%[in]]!\n\t"
            "vld4.32 {d17, d19, d21, d23}, [%[in]]!\n\t"
            ".else\n\t"
            "vld3.32 {d16, d18, d20}, [%[in]]!\n\t"
            "vld3.32 {d17, d19, d21}, [%[in]]!\n\t"
            ".endif\n\t"
            ".if %c[swap]\n\t"
            "vrev16.8 q8, q8\n\t"
            "vrev16.8 q9, q9\n\t"
            "vrev16.8 q10, q10\n\t"
            ".if %c[all8]\n\t"
            "vrev16.8 q11, q11\n\t"
            "vst4.32 {d16, d18, d20, d22}, [%[back]]!\n\t"
            "vst4.32 {d17, d19, d21, d23}, [%[back]]!\n\t"
            ".else\n\t"
            "vst3.32 {d16, d18, d20}, [%[back]]!\n\t"
            "vst3.32 {d17, d19, d21}, [%[back]]!\n\t"
            ".endif\n\t"
            ".endif\n\t"
            "vshr.u32 q12, q9, #16\n\t"
            "vsli.32 q12, q12, #16\n\t"
            "vrev32.16 q9, q9\n\t"
            "vaddl.s16 q13, d16, d20\n\t"
            "vaddl.s16 q14, d17, d21\n\t"
            "vaddw.s16 q13, q13, d24\n\t"
            "vaddw.s16 q14, q14, d25\n\t"
            ".if %c[all8]\n\t"
            "vaddw.s16 q13, q13, d22\n\t"
            "vaddw.s16 q14, q14, d23\n\t"
            ".endif\n\t"
            "vqmovn.s32 d26, q13\n\t"
            "vqmovn.s32 d27, q14\n\t"
            "vst4.32 {d16, d18, d20, d22}, [%[block]]!\n\t"
            "vst4.32 {d17, d19, d21, d23}, [%[block]]!\n\t"
            ".endif\n\t"
            "vst1.8 {d26-d27}, [%[mix]]!\n\t"
            "subs %[n], %[n], #1\n\t"
            "bne 1b"
            : [in] "+r"(in), [back] "+r"(back), [mix] "+r"(mix), [block] "+r"(block), [n] "+r"(groups)
            : [all8] "i"(kChannels == 8 ? 1 : 0), [swap] "i"(kSwap ? 1 : 0), [w1] "i"(kWidth == 1 ? 1 : 0)
            : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29",
              "cc", "memory");
#endif
    }
    ZQ_SIMD_INLINE static V combine(uint8x8_t a, uint8x8_t b) { return vcombine_u8(a, b); }
    ZQ_SIMD_INLINE static V u8(uint16x8_t v) { return vreinterpretq_u8_u16(v); }
    ZQ_SIMD_INLINE static V u8(uint32x4_t v) { return vreinterpretq_u8_u32(v); }
    ZQ_SIMD_INLINE static V u8(int16x8_t v) { return vreinterpretq_u8_s16(v); }
    ZQ_SIMD_INLINE static V u8(int32x4_t v) { return vreinterpretq_u8_s32(v); }
    ZQ_SIMD_INLINE static int8x16_t s8(V v) { return vreinterpretq_s8_u8(v); }
    ZQ_SIMD_INLINE static int16x8_t s16(V v) { return vreinterpretq_s16_u8(v); }
    ZQ_SIMD_INLINE static uint16x8_t u16(V v) { return vreinterpretq_u16_u8(v); }
    ZQ_SIMD_INLINE static uint32x4_t u32(V v) { return vreinterpretq_u32_u8(v); }
    // The structure instructions of 16/32-bit lanes need only byte alignment
    // (the alignment hint is not used), so the pointer conversions below only
    // name the lane type for the intrinsics; nothing is read through them.
    ZQ_SIMD_INLINE static const uint16_t *as16(const uint8_t *p) { return static_cast<const uint16_t *>(static_cast<const void *>(p)); }
    ZQ_SIMD_INLINE static uint16_t *as16(uint8_t *p) { return static_cast<uint16_t *>(static_cast<void *>(p)); }
    ZQ_SIMD_INLINE static const uint32_t *as32(const uint8_t *p) { return static_cast<const uint32_t *>(static_cast<const void *>(p)); }
    ZQ_SIMD_INLINE static uint32_t *as32(uint8_t *p) { return static_cast<uint32_t *>(static_cast<void *>(p)); }
    static constexpr uint8_t b16(int element, int byte) { return element < 0 ? 0xFF : static_cast<uint8_t>(2 * element + byte); }
    template <class Map>
    static constexpr bool gather_uses(int k) {
        for (int q = 0; q < 16; ++q)
            if (Map::source(q) >= 0 && Map::source(q) / 16 == k) return true;
        return false;
    }
    template <class Map, int K>
    static constexpr uint8_t gather_byte(int q) {
        return Map::source(q) >= 0 && Map::source(q) / 16 == K ? static_cast<uint8_t>(Map::source(q) % 16) : 0xFF;
    }
    template <class Map, int K>
    ZQ_SIMD_INLINE static V gather_index() {
        return indexes(gather_byte<Map, K>(0), gather_byte<Map, K>(1), gather_byte<Map, K>(2), gather_byte<Map, K>(3),
                       gather_byte<Map, K>(4), gather_byte<Map, K>(5), gather_byte<Map, K>(6), gather_byte<Map, K>(7),
                       gather_byte<Map, K>(8), gather_byte<Map, K>(9), gather_byte<Map, K>(10), gather_byte<Map, K>(11),
                       gather_byte<Map, K>(12), gather_byte<Map, K>(13), gather_byte<Map, K>(14), gather_byte<Map, K>(15));
    }
    // Gather indexes of four 32-bit elements, each the 24-bit sample at byte
    // offset o (none where negative) in its high 24 bits.
    static constexpr uint64_t s24_word(int o0, int o1) {
        return word(0xFF, s24_byte(o0, 0), s24_byte(o0, 1), s24_byte(o0, 2), 0xFF, s24_byte(o1, 0), s24_byte(o1, 1),
                    s24_byte(o1, 2));
    }
    static constexpr uint8_t s24_byte(int o, int j) { return o < 0 ? 0xFF : static_cast<uint8_t>(o + j); }
    // ... and of sample s of a 3-stream load of 8 big-endian samples (byte
    // j of sample s at 8 j + s), little-endian in the element.
    static constexpr uint64_t s24_planes_word(int s0, int s1) {
        return word(0xFF, static_cast<uint8_t>(16 + s0), static_cast<uint8_t>(8 + s0), static_cast<uint8_t>(s0), 0xFF,
                    static_cast<uint8_t>(16 + s1), static_cast<uint8_t>(8 + s1), static_cast<uint8_t>(s1));
    }
    ZQ_SIMD_INLINE static V s24_index(int o0, int o1, int o2, int o3) {
        return vcombine_u8(vcreate_u8(s24_word(o0, o1)), vcreate_u8(s24_word(o2, o3)));
    }
    static constexpr uint8_t b24(int sample, int byte) { return sample < 0 ? 0xFF : static_cast<uint8_t>(3 * sample + byte); }
    // A constant vector built from two 64-bit immediates, not from a stack
    // array: the compiler keeps a loaded array inside loops, since the
    // kernels' stores through uint8_t pointers might reach it.
    ZQ_SIMD_INLINE static V indexes(uint8_t i0, uint8_t i1, uint8_t i2, uint8_t i3, uint8_t i4, uint8_t i5, uint8_t i6,
                                    uint8_t i7, uint8_t i8, uint8_t i9, uint8_t i10, uint8_t i11, uint8_t i12,
                                    uint8_t i13, uint8_t i14, uint8_t i15) {
        const uint64_t lo = word(i0, i1, i2, i3, i4, i5, i6, i7);
        const uint64_t hi = word(i8, i9, i10, i11, i12, i13, i14, i15);
        return vcombine_u8(vcreate_u8(lo), vcreate_u8(hi));
    }
    static constexpr uint64_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6,
                                   uint8_t b7) {
        return uint64_t{b0} | uint64_t{b1} << 8 | uint64_t{b2} << 16 | uint64_t{b3} << 24 | uint64_t{b4} << 32 |
               uint64_t{b5} << 40 | uint64_t{b6} << 48 | uint64_t{b7} << 56;
    }
};

}  // namespace zq::simd

#endif  // NEON

#endif
