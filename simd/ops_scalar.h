// The portable primitive set: every primitive of the vector targets, on a
// 16-byte array, one lane at a time. It defines what each primitive means
// (the vector sets must give the same bytes) and lets any kernel body run,
// unchanged, on a target without vector units.
#ifndef ZQ_SIMD_OPS_SCALAR_H
#define ZQ_SIMD_OPS_SCALAR_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "simd/saturate.h"
#include "simd/stepped_ops.h"
#include "simd/targets.h"

namespace zq::simd {

template <>
struct ops<scalar> : stepped_ops<ops<scalar>> {
    struct V {
        uint8_t b[16];
    };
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
    static constexpr bool lookup_per_vector = false;
    // The NEON choices, so that the portable runs check the same kernel shape.
    static constexpr bool mix_s24_in_halves = true;
    static constexpr bool swap_s24_in_blocks = true;
    static constexpr bool s24_block_by_table = true;
    static constexpr bool swap_s24_frame_first = false;
    static constexpr bool swap_s24_in_interleaved_step = false;
    // 8- and 16-bit mono/stereo samples as byte planes, as on NEON: the tests
    // run that form here beside the in-order one of x86.
    static constexpr bool s16_in_order = false;
    // Channel pairs, as on NEON; the frame-at-a-time form is checked on x86.
    static constexpr bool planar6_in_pairs = false;
    static constexpr bool planar8_wide_by_quads = false;
    static constexpr bool interleaved16_by_frame = false;
    static constexpr bool interleaved8_by_frame = false;
    static constexpr bool interleaved_pairs_by_loop = true;
    // The residue and halved downmix sums (simd/downmix_sum.h) run on x86
    // only; the tests check them there.
    static constexpr bool sums_by_residue = false;
    static constexpr bool sums_s24_halved = false;
    // The ARMv7 form of 24-bit stereo planar, so that the tests run it here.
    static constexpr bool s24_planar_triples = true;
    // As on ARMv7, so that the tests run the kernels' pointer-stepping forms.
    static constexpr bool loads_take_offsets = false;
    // Two steps per loop test in the mono/stereo layout loops.
    static constexpr bool unroll_step_quads = false;
    static constexpr bool unroll_step_pairs = true;
    // Its interleaved 6/8-channel steps are target loops (see ops<x86>).
    static constexpr bool unroll_interleaved_step_pairs = false;
    // One in the planar 6/8-channel loops, as on NEON.
    static constexpr bool unroll_planar_step_pairs = false;
    // A planar layout's plane pointers left to the compiler.
    static constexpr bool plane_pointer_opaque = false;
    static constexpr bool own_plane_pointers(int, int) { return false; }
    // As on ARMv7, so that the tests run the lookups in a step's table.
    static constexpr bool step_table_lookups = true;
    static constexpr bool stream_lookups = false;
    // The x86 gathering of the standard 16-bit downmix terms is checked on x86.
    static constexpr bool downmix_by_window_pairs = false;
    static constexpr bool records_in_one_store = false;
    static constexpr bool remap_by_map_windows = false;
    static constexpr bool remap16_by_frame_blends = false;
    // Vectors of start positions the framed stream's pair scan tests per
    // horizontal reduction (see ops<neon>).
    static constexpr int pair_scan_vectors = 4;
    static constexpr bool pair_scan_merge_by_max = false;

    // Element i of width E bytes, as an unsigned integer, and its inverse.
    template <int E>
    ZQ_SIMD_INLINE static uint64_t lane(const V &v, int i) {
        uint64_t x = 0;
        for (int k = 0; k < E; ++k) x |= static_cast<uint64_t>(v.b[i * E + k]) << (8 * k);
        return x;
    }
    template <int E>
    ZQ_SIMD_INLINE static void set_lane(V &v, int i, uint64_t x) {
        for (int k = 0; k < E; ++k) v.b[i * E + k] = static_cast<uint8_t>(x >> (8 * k));
    }

    ZQ_SIMD_INLINE static V load(const uint8_t *p) {
        V v;
        memcpy(v.b, p, 16);
        return v;
    }
    ZQ_SIMD_INLINE static void store(uint8_t *p, const V &v) { memcpy(p, v.b, 16); }
    // The 64 bytes at p as four vectors in order.
    ZQ_SIMD_INLINE static V4 load_x4(const uint8_t *p) { return {{load(p), load(p + 16), load(p + 32), load(p + 48)}}; }

    // v with 16-bit element K replaced by x.
    template <int K>
    ZQ_SIMD_INLINE static V insert16(V v, uint16_t x) {
        set_lane<2>(v, K, x);
        return v;
    }

    // 32-bit element K of v to p (any address).
    template <int K>
    ZQ_SIMD_INLINE static void store_lane32(uint8_t *p, const V &v) { memcpy(p, v.b + 4 * K, 4); }

    ZQ_SIMD_INLINE static V zero() { return V{}; }
    ZQ_SIMD_INLINE static V splat8(uint8_t x) {
        V v;
        for (uint8_t &b : v.b) b = x;
        return v;
    }
    ZQ_SIMD_INLINE static V splat16(uint16_t x) {
        V v;
        for (int i = 0; i < 8; ++i) set_lane<2>(v, i, x);
        return v;
    }
    ZQ_SIMD_INLINE static V splat32(uint32_t x) {
        V v;
        for (int i = 0; i < 4; ++i) set_lane<4>(v, i, x);
        return v;
    }

    ZQ_SIMD_INLINE static V bit_and(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = static_cast<uint8_t>(a.b[i] & c.b[i]);
        return r;
    }
    ZQ_SIMD_INLINE static V bit_or(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = static_cast<uint8_t>(a.b[i] | c.b[i]);
        return r;
    }
    ZQ_SIMD_INLINE static V bit_xor(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = static_cast<uint8_t>(a.b[i] ^ c.b[i]);
        return r;
    }
    // Bits of a where mask is set, of c elsewhere.
    ZQ_SIMD_INLINE static V bit_select(const V &mask, const V &a, const V &c) {
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = static_cast<uint8_t>((a.b[i] & mask.b[i]) | (c.b[i] & ~mask.b[i]));
        return r;
    }

    // Half I (0 low, 1 high) of a, then half J of c.
    template <int I, int J>
    ZQ_SIMD_INLINE static V pick64(const V &a, const V &c) {
        V r;
        memcpy(r.b, a.b + 8 * I, 8);
        memcpy(r.b + 8, c.b + 8 * J, 8);
        return r;
    }
    // 32-bit lane i of c where bit i of kMask is set, of a elsewhere.
    template <int kMask>
    ZQ_SIMD_INLINE static V blend32(const V &a, const V &c) {
        static_assert(kMask >= 0 && kMask < 16, "four lanes");
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = (kMask >> (i / 4) & 1) != 0 ? c.b[i] : a.b[i];
        return r;
    }
    // Byte equality: 0xFF in each lane where a and c hold the same byte, else 0.
    ZQ_SIMD_INLINE static V eq8(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = a.b[i] == c.b[i] ? 0xFF : 0x00;
        return r;
    }
    // Unsigned byte maximum: of comparison results, the same lanes as bit_or.
    ZQ_SIMD_INLINE static V max8(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = a.b[i] > c.b[i] ? a.b[i] : c.b[i];
        return r;
    }
    // Whether any lane of a comparison result (lanes 0x00 or 0xFF) is set.
    ZQ_SIMD_INLINE static bool any_true(const V &mask) {
        for (uint8_t b : mask.b)
            if (b != 0) return true;
        return false;
    }

    // Interleave of two vectors of E-byte elements: val[0] = a0 b0 a1 b1 ...
    // from the low halves, val[1] the same from the high halves.
    template <int E>
    ZQ_SIMD_INLINE static V2 zip(const V &a, const V &c) {
        constexpr int n = 16 / E;
        V2 r;
        for (int i = 0; i < n; ++i) {
            const V &src = (i % 2 == 0) ? a : c;
            set_lane<E>(r.val[0], i, lane<E>(src, i / 2));
            set_lane<E>(r.val[1], i, lane<E>(src, n / 2 + i / 2));
        }
        return r;
    }
    // The inverse: val[0] = the even elements of a then c, val[1] the odd.
    template <int E>
    ZQ_SIMD_INLINE static V2 unzip(const V &a, const V &c) {
        constexpr int n = 16 / E;
        V2 r;
        for (int i = 0; i < n; ++i) {
            const V &src = i < n / 2 ? a : c;
            const int j = 2 * (i % (n / 2));
            set_lane<E>(r.val[0], i, lane<E>(src, j));
            set_lane<E>(r.val[1], i, lane<E>(src, j + 1));
        }
        return r;
    }

    // Transpose of 2x2 blocks of E-byte elements: val[0] = a0 b0 a2 b2 ...
    // (the even elements of each, paired), val[1] = a1 b1 a3 b3 ...
    template <int E>
    ZQ_SIMD_INLINE static V2 trn(const V &a, const V &c) {
        constexpr int n = 16 / E;
        V2 r;
        for (int i = 0; i < n; i += 2) {
            set_lane<E>(r.val[0], i, lane<E>(a, i));
            set_lane<E>(r.val[0], i + 1, lane<E>(c, i));
            set_lane<E>(r.val[1], i, lane<E>(a, i + 1));
            set_lane<E>(r.val[1], i + 1, lane<E>(c, i + 1));
        }
        return r;
    }

    // N streams of E-byte elements interleaved in memory (element j of
    // stream s at (N j + s) E) to and from one vector per stream.
    template <int E, int N, class VN>
    ZQ_SIMD_INLINE static VN load_n(const uint8_t *p) {
        constexpr int n = 16 / E;
        VN r;
        for (int s = 0; s < N; ++s) {
            for (int j = 0; j < n; ++j) {
                uint64_t x = 0;
                for (int k = 0; k < E; ++k) x |= static_cast<uint64_t>(p[(N * j + s) * E + k]) << (8 * k);
                set_lane<E>(r.val[s], j, x);
            }
        }
        return r;
    }
    template <int E, int N, class VN>
    ZQ_SIMD_INLINE static void store_n(uint8_t *p, const VN &v) {
        constexpr int n = 16 / E;
        for (int s = 0; s < N; ++s) {
            for (int j = 0; j < n; ++j) {
                const uint64_t x = lane<E>(v.val[s], j);
                for (int k = 0; k < E; ++k) p[(N * j + s) * E + k] = static_cast<uint8_t>(x >> (8 * k));
            }
        }
    }
    template <int E>
    ZQ_SIMD_INLINE static V2 load2(const uint8_t *p) { return load_n<E, 2, V2>(p); }
    template <int E>
    ZQ_SIMD_INLINE static V3 load3(const uint8_t *p) { return load_n<E, 3, V3>(p); }
    template <int E>
    ZQ_SIMD_INLINE static V4 load4(const uint8_t *p) { return load_n<E, 4, V4>(p); }
    template <int E>
    ZQ_SIMD_INLINE static void store2(uint8_t *p, const V2 &v) { store_n<E, 2>(p, v); }
    template <int E>
    ZQ_SIMD_INLINE static void store3(uint8_t *p, const V3 &v) { store_n<E, 3>(p, v); }
    template <int E>
    ZQ_SIMD_INLINE static void store4(uint8_t *p, const V4 &v) { store_n<E, 4>(p, v); }

    // Stream 0 of an N-stream load alone, p stepped past its 16N bytes (the
    // other stepped forms come from stepped_ops).
    template <int E, int N>
    ZQ_SIMD_INLINE static V load_stream0_next(const uint8_t *&p) {
        static_assert(N == 3 || N == 4, "3 or 4 streams");
        V v;
        if constexpr (N == 3) v = load3<E>(p).val[0];
        else v = load4<E>(p).val[0];
        p += 16 * N;
        return v;
    }

    // Elements 2i and 2i+1 exchanged.
    template <int E>
    ZQ_SIMD_INLINE static V rev_pairs(const V &v) {
        V r;
        for (int i = 0; i < 16 / E; ++i) set_lane<E>(r, i, lane<E>(v, i ^ 1));
        return r;
    }
    // Elements 2i and 2i+1 both set to element 2i+1.
    template <int E>
    ZQ_SIMD_INLINE static V dup_odd(const V &v) {
        V r;
        for (int i = 0; i < 16 / E; ++i) set_lane<E>(r, i, lane<E>(v, i | 1));
        return r;
    }
    // Each even element written over the odd one after it.
    template <int E>
    ZQ_SIMD_INLINE static V dup_even(const V &v) {
        V r;
        for (int i = 0; i < 16 / E; ++i) set_lane<E>(r, i, lane<E>(v, i & ~1));
        return r;
    }
    // dup_even<4> of pick64<I, J>(a, c): the first 32-bit element of half I
    // of a twice, then that of half J of c twice.
    template <int I, int J>
    ZQ_SIMD_INLINE static V dup_even_pick64(const V &a, const V &c) {
        return dup_even<4>(pick64<I, J>(a, c));
    }

    // 16-bit element i set to element Li of v, or to 0 where Li is negative.
    template <int L0, int L1, int L2, int L3, int L4, int L5, int L6, int L7>
    ZQ_SIMD_INLINE static V permute16(const V &v) {
        const int from[8] = {L0, L1, L2, L3, L4, L5, L6, L7};
        V r{};
        for (int i = 0; i < 8; ++i)
            if (from[i] >= 0) set_lane<2>(r, i, lane<2>(v, from[i]));
        return r;
    }
    // The 16 bytes from byte N of a onwards, with c following a: bytes
    // N ... 15 of a, then bytes 0 ... N - 1 of c.
    template <int N>
    ZQ_SIMD_INLINE static V extract_bytes(const V &a, const V &c) {
        static_assert(N > 0 && N < 16, "1 to 15 bytes");
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = i + N < 16 ? a.b[i + N] : c.b[i + N - 16];
        return r;
    }

    // Byte i set to byte Bi of v, or to 0 where Bi is negative.
    template <int... B>
    ZQ_SIMD_INLINE static V permute8(const V &v) {
        static_assert(sizeof...(B) == 16, "16 byte indexes");
        const int from[16] = {B...};
        V r{};
        for (int i = 0; i < 16; ++i)
            if (from[i] >= 0) r.b[i] = v.b[from[i]];
        return r;
    }
    ZQ_SIMD_INLINE static V bswap16(const V &v) { return rev_pairs<1>(v); }
    // Bytes 0-11 as four 3-byte samples with their first and third bytes
    // exchanged; bytes 12-15 unchanged.
    ZQ_SIMD_INLINE static V bswap24x4(const V &v) {
        V r = v;
        for (int s = 0; s < 4; ++s) {
            r.b[3 * s] = v.b[3 * s + 2];
            r.b[3 * s + 2] = v.b[3 * s];
        }
        return r;
    }
    // Bytes 0-11 as four packed little-endian 24-bit samples; element k is
    // sample Sk placed in the high 24 bits of a 32-bit element (low byte 0),
    // or 0 where Sk is negative.
    template <int S0 = 0, int S1 = 1, int S2 = 2, int S3 = 3>
    ZQ_SIMD_INLINE static V widen_s24x4(const V &v) {
        const int order[4] = {S0, S1, S2, S3};
        V r{};
        for (int k = 0; k < 4; ++k) {
            if (order[k] < 0) continue;
            for (int j = 0; j < 3; ++j) r.b[4 * k + 1 + j] = v.b[3 * order[k] + j];
        }
        return r;
    }

    // 16-bit lane i of the 32-bit hi:lo shifted right by 8: the high byte of
    // lo's lane, then the low byte of hi's lane.
    ZQ_SIMD_INLINE static V funnel_shr16_8(const V &lo, const V &hi) {
        V r;
        for (int i = 0; i < 8; ++i) {
            r.b[2 * i] = lo.b[2 * i + 1];
            r.b[2 * i + 1] = hi.b[2 * i];
        }
        return r;
    }

    // `blocks` blocks of 16 three-byte structures (b0 b1 b2) at p, rewritten
    // in place as (b2 b1 b0), and their bytes (b1 b0) stored at out as 2-byte
    // structures (32 bytes per block), or as (b1 b0 b1 b0) 4-byte structures
    // (64 bytes per block). p and out must not overlap.
    ZQ_SIMD_INLINE static void reverse3_store2_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        reverse_blocks<3, 2>(p, out, blocks);
    }
    ZQ_SIMD_INLINE static void reverse3_store4_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        reverse_blocks<3, 4>(p, out, blocks);
    }

    // `blocks` blocks of 16 two-byte structures (b0 b1) at p stored at out as
    // (b1 b0) (32 bytes per block); the _store2 form also rewrites them so in
    // place. p and out must not overlap.
    ZQ_SIMD_INLINE static void reverse2_store2_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        reverse_blocks<2, 2>(p, out, blocks);
    }
    // ... and rewritten so in place, stored at out as (b1 b0 b1 b0) 4-byte
    // structures (64 bytes per block).
    ZQ_SIMD_INLINE static void reverse2_store4_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        reverse_blocks<2, 4>(p, out, blocks);
    }
    ZQ_SIMD_INLINE static void reverse2_copy_blocks(const uint8_t *p, uint8_t *out, size_t blocks) {
        for (size_t j = 0; j < 16 * blocks; ++j, p += 2, out += 2) {
            out[0] = p[1];
            out[1] = p[0];
        }
    }

    // `blocks` blocks of 16 three-byte structures (b0 b1 b2) at p rewritten
    // in place as (b2 b1 b0).
    ZQ_SIMD_INLINE static void reverse3_in_place_blocks(uint8_t *p, size_t blocks) {
        for (size_t j = 0; j < 16 * blocks; ++j, p += 3) {
            const uint8_t b0 = p[0];
            p[0] = p[2];
            p[2] = b0;
        }
    }

    // `frames` frames of kChannels (6 or 8) little-endian 24-bit samples at
    // in (3 * kChannels bytes apart, 32 bytes readable at each) stored at
    // block as 8-wide blocks of 32-bit elements b0 ... b7 = c0 c1 c3 c2 c4
    // c5 c6 c7, each sample in the high 24 bits (zeros for c6 c7 at 6
    // channels), and at mix as L R pairs ((b0 + b4) + b2) + b6 and
    // ((b1 + b5) + b2) + b7, each addition saturating (32 and 8 bytes a frame).
    template <int kChannels>
    static void s24_frames_blocks(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t frames) {
        frames_blocks<3, kChannels>(in, mix, block, frames);
    }
    // `frames` frames of big-endian samples rewritten little-endian in
    // place, then stored as s24_frames_blocks stores them.
    template <int kChannels>
    static void s24be_frames_blocks_in_place(uint8_t *in, uint8_t *mix, uint8_t *block, size_t frames) {
        swap_samples<3>(in, frames * kChannels);
        frames_blocks<3, kChannels>(in, mix, block, frames);
    }
    // `groups` groups of 8 frames of kChannels (6 or 8) 8-bit samples at in
    // (8 * kChannels bytes a group) as s16_frames_blocks stores 16-bit ones,
    // in 8-bit elements and saturated to 8 bits.
    template <int kChannels>
    static void s8_frames_blocks(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t groups) {
        frames_blocks<1, kChannels>(in, mix, block, 8 * groups);
    }
    // `groups` groups of 4 frames of kChannels (6 or 8) little-endian 16-bit
    // samples at in (8 * kChannels bytes a group) stored at block as 8-wide
    // blocks of 16-bit elements b0 ... b7 = c0 c1 c3 c2 c4 c5 c6 c7 (zeros
    // for c6 c7 at 6 channels), and at mix as L R pairs b0 + b4 + b2 + b6 and
    // b1 + b5 + b2 + b7, summed exactly and saturated to 16 bits (16 and 4
    // bytes a frame).
    template <int kChannels>
    static void s16_frames_blocks(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t groups) {
        frames_blocks<2, kChannels>(in, mix, block, 4 * groups);
    }
    // ... of big-endian samples, rewritten little-endian in place.
    template <int kChannels>
    static void s16be_frames_blocks_in_place(uint8_t *in, uint8_t *mix, uint8_t *block, size_t groups) {
        swap_samples<2>(in, 4 * groups * kChannels);
        frames_blocks<2, kChannels>(in, mix, block, 4 * groups);
    }

    // Byte q of the 48 bytes a b c at Map::source(q), or 0 where that is
    // negative.
    template <class Map>
    ZQ_SIMD_INLINE static V gather48(const V &a, const V &c, const V &d) {
        const V *const from[3] = {&a, &c, &d};
        V r;
        for (int q = 0; q < 16; ++q) {
            const int s = Map::source(q);
            r.b[q] = s < 0 ? 0 : from[s / 16]->b[s % 16];
        }
        return r;
    }

    // Half vectors (8 bytes): the halves of a vector, saturating 32-bit
    // addition, a 32-bit lane broadcast, and an 8-byte store.
    struct H {
        uint8_t b[8];
    };
    ZQ_SIMD_INLINE static H lo(const V &v) {
        H h;
        memcpy(h.b, v.b, 8);
        return h;
    }
    ZQ_SIMD_INLINE static H hi(const V &v) {
        H h;
        memcpy(h.b, v.b + 8, 8);
        return h;
    }
    ZQ_SIMD_INLINE static H adds32_half(const H &a, const H &c) {
        H r;
        for (int i = 0; i < 2; ++i) {
            int32_t x, y;
            memcpy(&x, a.b + 4 * i, 4);
            memcpy(&y, c.b + 4 * i, 4);
            const int32_t z = add_sat_s32(x, y);
            memcpy(r.b + 4 * i, &z, 4);
        }
        return r;
    }
    template <int L>
    ZQ_SIMD_INLINE static H dup32_half(const H &h) {
        H r;
        memcpy(r.b, h.b + 4 * L, 4);
        memcpy(r.b + 4, h.b + 4 * L, 4);
        return r;
    }
    ZQ_SIMD_INLINE static void store_half(uint8_t *p, const H &h) { memcpy(p, h.b, 8); }

    // acc plus widen_pairs_s16(v), in 32-bit lanes.
    ZQ_SIMD_INLINE static V widen_pairs_add_s16(const V &acc, const V &v) { return add32(acc, widen_pairs_s16(v)); }
    // a0 b0 + a1 b1, ... of signed 16-bit elements into 32-bit element i,
    // wrapping as pmaddwd does where all four are -32768.
    ZQ_SIMD_INLINE static V madd_s16(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 4; ++i) {
            const int64_t x = int64_t{s16(a, 2 * i)} * s16(c, 2 * i) + int64_t{s16(a, 2 * i + 1)} * s16(c, 2 * i + 1);
            set_lane<4>(r, i, static_cast<uint32_t>(static_cast<uint64_t>(x)));
        }
        return r;
    }
    // Signed 16-bit elements 2i and 2i + 1 summed into 32-bit element i.
    // Signed bytes 2i and 2i+1 summed into 16-bit element i.
    ZQ_SIMD_INLINE static V widen_pairs_s8(const V &v) {
        V r;
        for (int i = 0; i < 8; ++i) {
            const int32_t sum = int32_t{static_cast<int8_t>(v.b[2 * i])} + int32_t{static_cast<int8_t>(v.b[2 * i + 1])};
            set_lane<2>(r, i, static_cast<uint16_t>(sum));
        }
        return r;
    }
    ZQ_SIMD_INLINE static V widen_pairs_s16(const V &v) {
        V r;
        for (int i = 0; i < 4; ++i) {
            set_lane<4>(r, i, static_cast<uint32_t>(int32_t{s16(v, 2 * i)} + int32_t{s16(v, 2 * i + 1)}));
        }
        return r;
    }

    // Signed widening of the low or high half: 8 -> 16 and 16 -> 32 bits.
    ZQ_SIMD_INLINE static V widen_lo_s8(const V &v) { return widen_s8(v, 0); }
    ZQ_SIMD_INLINE static V widen_hi_s8(const V &v) { return widen_s8(v, 8); }
    ZQ_SIMD_INLINE static V widen_lo_s16(const V &v) { return widen_s16(v, 0); }
    ZQ_SIMD_INLINE static V widen_hi_s16(const V &v) { return widen_s16(v, 4); }

    // Widening additions of the low or high halves of E-byte signed
    // elements (E = 1 or 2), to elements of 2E bytes: addl = widen(a) +
    // widen(b), addw = acc + widen(b).
    template <int E>
    ZQ_SIMD_INLINE static V addl_lo(const V &a, const V &c) { return add_wide<E>(widen_half<E>(a, 0), widen_half<E>(c, 0)); }
    template <int E>
    ZQ_SIMD_INLINE static V addl_hi(const V &a, const V &c) { return add_wide<E>(widen_half<E>(a, 1), widen_half<E>(c, 1)); }
    template <int E>
    ZQ_SIMD_INLINE static V addw_lo(const V &acc, const V &c) { return add_wide<E>(acc, widen_half<E>(c, 0)); }
    template <int E>
    ZQ_SIMD_INLINE static V addw_hi(const V &acc, const V &c) { return add_wide<E>(acc, widen_half<E>(c, 1)); }

    ZQ_SIMD_INLINE static V add16(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 8; ++i) set_lane<2>(r, i, lane<2>(a, i) + lane<2>(c, i));
        return r;
    }
    ZQ_SIMD_INLINE static V add32(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 4; ++i) set_lane<4>(r, i, lane<4>(a, i) + lane<4>(c, i));
        return r;
    }
    ZQ_SIMD_INLINE static V adds16(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 8; ++i) {
            const int32_t s = int32_t{s16(a, i)} + s16(c, i);
            set_lane<2>(r, i, static_cast<uint16_t>(clamp_s16(s)));
        }
        return r;
    }
    ZQ_SIMD_INLINE static V adds32(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 4; ++i) set_lane<4>(r, i, static_cast<uint32_t>(add_sat_s32(s32(a, i), s32(c, i))));
        return r;
    }

    ZQ_SIMD_INLINE static V add8(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = static_cast<uint8_t>(a.b[i] + c.b[i]);
        return r;
    }
    ZQ_SIMD_INLINE static V adds8(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 16; ++i) {
            r.b[i] = static_cast<uint8_t>(clamp_s8(int32_t{static_cast<int8_t>(a.b[i])} + static_cast<int8_t>(c.b[i])));
        }
        return r;
    }
    ZQ_SIMD_INLINE static V sub8(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = static_cast<uint8_t>(a.b[i] - c.b[i]);
        return r;
    }
    ZQ_SIMD_INLINE static V sub16(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 8; ++i) set_lane<2>(r, i, lane<2>(a, i) - lane<2>(c, i));
        return r;
    }
    // Arithmetic shift right and shift left of 32-bit elements; signed minimum
    // and maximum.
    template <int N>
    ZQ_SIMD_INLINE static V shr_s32(const V &v) {
        V r;
        // Division by 2^N rounded down, for negative elements too.
        for (int i = 0; i < 4; ++i) {
            const int64_t x = s32(v, i);
            set_lane<4>(r, i, static_cast<uint32_t>((x - (x < 0 ? (int64_t{1} << N) - 1 : 0)) / (int64_t{1} << N)));
        }
        return r;
    }
    template <int N>
    ZQ_SIMD_INLINE static V shl32(const V &v) {
        V r;
        for (int i = 0; i < 4; ++i) set_lane<4>(r, i, static_cast<uint32_t>(lane<4>(v, i) << N));
        return r;
    }
    ZQ_SIMD_INLINE static V min_s32(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 4; ++i) set_lane<4>(r, i, static_cast<uint32_t>(s32(a, i) < s32(c, i) ? s32(a, i) : s32(c, i)));
        return r;
    }
    ZQ_SIMD_INLINE static V max_s32(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 4; ++i) set_lane<4>(r, i, static_cast<uint32_t>(s32(a, i) > s32(c, i) ? s32(a, i) : s32(c, i)));
        return r;
    }

    // Saturating narrowing of two vectors into one: a's lanes, then c's.
    ZQ_SIMD_INLINE static V narrow_sat_s16_s8(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 8; ++i) {
            r.b[i] = static_cast<uint8_t>(clamp_s8(s16(a, i)));
            r.b[8 + i] = static_cast<uint8_t>(clamp_s8(s16(c, i)));
        }
        return r;
    }
    ZQ_SIMD_INLINE static V narrow_sat_s32_s16(const V &a, const V &c) {
        V r;
        for (int i = 0; i < 4; ++i) {
            set_lane<2>(r, i, static_cast<uint16_t>(clamp_s16(s32(a, i))));
            set_lane<2>(r, 4 + i, static_cast<uint16_t>(clamp_s16(s32(c, i))));
        }
        return r;
    }

    // Byte table lookup: byte i is table byte idx[i], or 0 where idx[i] is
    // past the table (16 bytes, or 32 for lookup2).
    ZQ_SIMD_INLINE static V lookup(const V &table, const V &idx) {
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = idx.b[i] < 16 ? table.b[idx.b[i]] : 0;
        return r;
    }
    // The same into dst: byte i stays dst's where idx[i] is past the table.
    ZQ_SIMD_INLINE static V lookup_into(const V &dst, const V &table, const V &idx) {
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = idx.b[i] < 16 ? table.b[idx.b[i]] : dst.b[i];
        return r;
    }
    ZQ_SIMD_INLINE static V lookup2(const V2 &table, const V &idx) {
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = idx.b[i] < 32 ? table.val[idx.b[i] / 16].b[idx.b[i] % 16] : 0;
        return r;
    }
    // A 32-byte lookup table from memory (see ops<neon>::load_table2).
    using T2 = V2;
    ZQ_SIMD_INLINE static T2 load_table2(const uint8_t *p) { return {{load(p), load(p + 16)}}; }
    ZQ_SIMD_INLINE static V lookup_table2(const T2 &t, const V &idx) { return lookup2(t, idx); }
    // The lookup of 8 indexes (half a vector) in a 32-byte table.
    ZQ_SIMD_INLINE static H lookup_table2_half(const T2 &t, const H &idx) {
        V wide{};
        memcpy(wide.b, idx.b, 8);
        return lo(lookup_table2(t, wide));
    }
    // The lookup of 16 indexes in the window of kBytes bytes (16 or 32) at
    // byte kOffset (a multiple of 8) of a step's table (stepped_ops::TN):
    // byte i is window byte idx[i], or 0 where idx[i] is past the window.
    // Byte i is byte idx[i] of the streams taken as one table (stream k at
    // bytes 16k ...), or 0 where idx[i] is past them (48 or 64 bytes).
    ZQ_SIMD_INLINE static V lookup_streams(const V3 &s, const V &idx) { return lookup_vectors(s.val, 3, idx); }
    ZQ_SIMD_INLINE static V lookup_streams(const V4 &s, const V &idx) { return lookup_vectors(s.val, 4, idx); }
    ZQ_SIMD_INLINE static V lookup_vectors(const V *v, int n, const V &idx) {
        V r;
        for (int i = 0; i < 16; ++i) r.b[i] = idx.b[i] < 16 * n ? v[idx.b[i] / 16].b[idx.b[i] % 16] : 0;
        return r;
    }
    template <int kOffset, int kBytes, int N>
    ZQ_SIMD_INLINE static V lookup_window(const TN<N> &t, const V &idx) {
        return lookup_windows<kOffset, kOffset, kBytes>(t, idx);
    }
    // dst with its high 8 bytes those of the lookup of idx in the window.
    template <int kOffset, int kBytes, int N>
    ZQ_SIMD_INLINE static V lookup_window_hi(const V &dst, const TN<N> &t, const V &idx) {
        V r = lookup_window<kOffset, kBytes>(t, idx);
        memcpy(r.b, dst.b, 8);
        return r;
    }
    // The same with the low 8 indexes in the window at kOffsetLo and the
    // high 8 in the one at kOffsetHi.
    template <int kOffsetLo, int kOffsetHi, int kBytes, int N>
    ZQ_SIMD_INLINE static V lookup_windows(const TN<N> &t, const V &idx) {
        static_assert(kOffsetLo % 8 == 0 && kOffsetHi % 8 == 0 && (kBytes == 16 || kBytes == 32) &&
                          kOffsetLo + kBytes <= 16 * N && kOffsetHi + kBytes <= 16 * N,
                      "16- or 32-byte windows at multiples of 8 bytes inside the table");
        V r;
        for (int i = 0; i < 16; ++i) {
            const int at = (i < 8 ? kOffsetLo : kOffsetHi) + idx.b[i];
            r.b[i] = idx.b[i] < kBytes ? t.val[at / 16].b[at % 16] : 0;
        }
        return r;
    }

private:
    // The blocks and L R pairs of s8_frames_blocks (kWidth 1),
    // s16_frames_blocks (kWidth 2) and s24_frames_blocks (kWidth 3).
    template <int kWidth, int kChannels>
    static void frames_blocks(const uint8_t *in, uint8_t *mix, uint8_t *block, size_t frames) {
        static_assert(kChannels == 6 || kChannels == 8, "6 or 8 channels");
        constexpr int order[8] = {0, 1, 3, 2, 4, 5, 6, 7};
        constexpr int element = kWidth == 3 ? 4 : kWidth;
        for (size_t f = 0; f < frames; ++f, in += kWidth * kChannels, mix += 2 * element, block += 8 * element) {
            int32_t b[8];
            for (int k = 0; k < 8; ++k) {
                // The sample's bytes in the element's high bytes, low one first.
                uint8_t e[4] = {};
                if (order[k] < kChannels) memcpy(e + element - kWidth, in + kWidth * order[k], kWidth);
                memcpy(block + element * k, e, element);
                const uint32_t u = uint32_t{e[0]} | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16 | uint32_t{e[3]} << 24;
                b[k] = kWidth == 3 ? static_cast<int32_t>(u) : kWidth == 2 ? static_cast<int16_t>(u) : static_cast<int8_t>(u);
            }
            for (int side = 0; side < 2; ++side) {
                if constexpr (kWidth == 3) {
                    const int32_t v = add_sat_s32(add_sat_s32(add_sat_s32(b[side], b[4 + side]), b[2]), b[6 + side]);
                    memcpy(mix + 4 * side, &v, 4);
                } else if constexpr (kWidth == 2) {
                    const int16_t v = clamp_s16(b[side] + b[4 + side] + b[2] + b[6 + side]);
                    memcpy(mix + 2 * side, &v, 2);
                } else {
                    const int8_t v = clamp_s8(b[side] + b[4 + side] + b[2] + b[6 + side]);
                    memcpy(mix + side, &v, 1);
                }
            }
        }
    }
    // The first and last bytes of `count` samples of kWidth bytes exchanged.
    template <int kWidth>
    static void swap_samples(uint8_t *p, size_t count) {
        for (uint8_t *const end = p + kWidth * count; p != end; p += kWidth) {
            const uint8_t first = p[0];
            p[0] = p[kWidth - 1];
            p[kWidth - 1] = first;
        }
    }
    // 16 samples of W bytes a block: bytes 0 and W - 1 exchanged in place,
    // the original bytes 1 0 stored at out N / 2 times.
    template <int W, int N>
    ZQ_SIMD_INLINE static void reverse_blocks(uint8_t *p, uint8_t *out, size_t blocks) {
        for (size_t j = 0; j < 16 * blocks; ++j, p += W, out += N) {
            const uint8_t b0 = p[0], b1 = p[1];
            p[0] = p[W - 1];
            p[W - 1] = b0;
            for (int k = 0; k < N; k += 2) {
                out[k] = b1;
                out[k + 1] = b0;
            }
        }
    }
    template <int E>
    ZQ_SIMD_INLINE static V widen_half(const V &v, int half) {
        static_assert(E == 1 || E == 2, "1- or 2-byte elements");
        if constexpr (E == 1) return widen_s8(v, 8 * half);
        else return widen_s16(v, 4 * half);
    }
    template <int E>
    ZQ_SIMD_INLINE static V add_wide(const V &a, const V &c) {
        if constexpr (E == 1) return add16(a, c);
        else return add32(a, c);
    }
    ZQ_SIMD_INLINE static int16_t s16(const V &v, int i) { return static_cast<int16_t>(static_cast<uint16_t>(lane<2>(v, i))); }
    ZQ_SIMD_INLINE static int32_t s32(const V &v, int i) { return static_cast<int32_t>(static_cast<uint32_t>(lane<4>(v, i))); }
    ZQ_SIMD_INLINE static V widen_s8(const V &v, int first) {
        V r;
        for (int i = 0; i < 8; ++i) {
            const int16_t x = static_cast<int8_t>(v.b[first + i]);
            set_lane<2>(r, i, static_cast<uint16_t>(x));
        }
        return r;
    }
    ZQ_SIMD_INLINE static V widen_s16(const V &v, int first) {
        V r;
        for (int i = 0; i < 4; ++i) set_lane<4>(r, i, static_cast<uint32_t>(int32_t{s16(v, first + i)}));
        return r;
    }
};

}  // namespace zq::simd

#endif
