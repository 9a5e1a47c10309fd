// The 6/8-channel conversion: one kernel per input layout over (sample
// format, channel count, target). A frame of n sample frames becomes a
// stereo downmix region (2n elements, L and R per sample frame) followed by
// n channel blocks, in elements as wide as the sample (1 byte, 16 bits, or 32
// bits holding 24-bit input in the high 24 bits).
//
// Interleaved input: 8-wide blocks c0 c1 c3 c2 c4 c5 c6 c7 (zeros at 6 and 7
// for 6 channels). Planar input: ch-wide blocks in input order. Over the
// block positions, L = b0 + b4 + b2 + b6 and R = b1 + b5 + b2 + b7, summed
// under the one saturation rule (simd/downmix_sum.h); block samples are
// copied unchanged.
//
// Both kernels convert whole steps of frames with the vector step, then run
// the same step once more on a zero-padded copy of the remaining frames and
// copy out only the bytes that belong to them. Every step reads only input
// bytes of the frame's samples.
#ifndef ZQ_PCM_MULTICHANNEL_KERNEL_H
#define ZQ_PCM_MULTICHANNEL_KERNEL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "base/meta.h"
#include "simd/downmix_sum.h"
#include "simd/ops.h"
#include "simd/sample_formats.h"
#include "simd/wide_x86_multichannel.h"

namespace zq::pcm {

enum class input_layout { interleaved, planar };

namespace detail {

// ---- Interleaved input ---------------------------------------------------------

// 8- and 16-bit samples, one structure read of whole frames: the blocks are
// the channel pairs with c2 and c3 exchanged, stored as one 4-stream
// interleave; the downmix of the frames is one vector of L R pairs.
template <class Tag, class Fmt, int Ch, bool InPlace>
ZQ_SIMD_INLINE void interleaved_step(simd::input_ptr<InPlace> in, uint8_t *mix, uint8_t *block) {
    using O = simd::ops<Tag>;
    constexpr int E = Fmt::element;
    typename O::V p[Ch / 2];
    simd::read_pairs<Tag, Fmt, Ch, InPlace>(in, p);
    const typename O::V c32 = O::template rev_pairs<E>(p[1]);  // c3 c2: block positions 2, 3
    const typename O::V c33 = O::template dup_odd<E>(p[1]);    // c3 c3: b2 on both sides
    const typename O::V c67 = Ch == 8 ? p[3] : O::zero();
    O::template store4<2 * E>(block, typename O::V4{{p[0], c32, p[2], c67}});
    if constexpr (Ch == 8) {
        O::store(mix, simd::sum_saturating<Tag, E>(p[0], p[2], c33, p[3]));
    } else {
        O::store(mix, simd::sum_saturating<Tag, E>(p[0], p[2], c33));
    }
}

// Where a byte permutation is one instruction (ops<Tag>::lookup_per_vector),
// big-endian 6-channel frames take their swap inside the block's.
template <class Tag, class Fmt, int Ch>
constexpr bool swaps_in_block_permute16 = Fmt::big_endian && Ch == 6 && simd::ops<Tag>::lookup_per_vector;

// 16-bit samples four frames at a time, a vector each, where the target
// measured it cheaper than the channel pairs (ops<Tag>::interleaved16_by_frame):
// the block is one lane permutation of the frame; the L R pair of two frames
// is two pair sums of permutations of their blocks (b0 b2 b1 b2, b4 b6 b5 b7).
template <class Tag, class Fmt, int Ch, bool InPlace>
ZQ_SIMD_INLINE void interleaved_frames16(simd::input_ptr<InPlace> in, uint8_t *mix, uint8_t *block) {
    using O = simd::ops<Tag>;
    using V = typename O::V;
    V b[4];
    if constexpr (swaps_in_block_permute16<Tag, Fmt, Ch>) {
        // Big-endian 6-channel frames read 16 bytes from every 12th like
        // little-endian ones, the swap folded into the block's permutation;
        // the swapped input, if written back, by whole vectors after them.
        for (int f = 0; f < 4; ++f) b[f] = O::load(in + 12 * f);
        if constexpr (InPlace) {
            for (int k = 0; k < 3; ++k) O::store(in + 16 * k, O::bswap16(O::load(in + 16 * k)));
        }
        for (int f = 0; f < 4; ++f) {
            b[f] = O::template permute8<1, 0, 3, 2, 7, 6, 5, 4, 9, 8, 11, 10, -1, -1, -1, -1>(b[f]);
            O::store(block + 16 * f, b[f]);
        }
    } else {
        simd::read_frames16<Tag, Fmt, Ch, InPlace>(in, b);
        for (int f = 0; f < 4; ++f) {
            if constexpr (Ch == 8) b[f] = O::template permute16<0, 1, 3, 2, 4, 5, 6, 7>(b[f]);
            else b[f] = O::template permute16<0, 1, 3, 2, 4, 5, -1, -1>(b[f]);
            O::store(block + 16 * f, b[f]);
        }
    }
    auto lr = [](V x, V y) {
        const V shared = O::template permute16<0, 2, 1, 2, 4, 6, 5, 6>(O::template pick64<0, 0>(x, y));
        const V rest = O::template permute16<0, 2, 1, 3, 4, 6, 5, 7>(O::template pick64<1, 1>(x, y));
        return O::widen_pairs_add_s16(O::widen_pairs_s16(shared), rest);
    };
    O::store(mix, O::narrow_sat_s32_s16(lr(b[0], b[1]), lr(b[2], b[3])));
}

// 8-bit samples eight frames at a time, two frames to a vector, where the
// target has a one-instruction byte permutation (ops<Tag>::interleaved8_by_frame):
// the blocks are one permutation of each vector; the downmix gathers the
// pairs c0 c3, c4 c6, c1 c3, c5 c7 of each frame by another, whose pair sums
// and then the sums of those are L and R (by multiply-adds: the 16-bit pair
// sums of phaddw count fewer instructions but measured slower, rows
// core/u8/6ch/interleaved 2.56 -> 3.27, 8ch 2.41 -> 3.12 x memcpy).
// 6-channel frames are read two at a time 16 bytes from every 12th, 4 past
// the last.
template <class Tag, int Ch, int O0, int O1>
ZQ_SIMD_INLINE typename simd::ops<Tag>::V lr8_pairs(typename simd::ops<Tag>::V v) {
    using O = simd::ops<Tag>;
    constexpr int z = -1;
    if constexpr (Ch == 8) {
        return O::template permute8<O0, O0 + 3, O0 + 4, O0 + 6, O0 + 1, O0 + 3, O0 + 5, O0 + 7, O1, O1 + 3, O1 + 4,
                                    O1 + 6, O1 + 1, O1 + 3, O1 + 5, O1 + 7>(v);
    } else {
        return O::template permute8<O0, O0 + 3, O0 + 4, z, O0 + 1, O0 + 3, O0 + 5, z, O1, O1 + 3, O1 + 4, z, O1 + 1,
                                    O1 + 3, O1 + 5, z>(v);
    }
}

template <class Tag, int Ch>
ZQ_SIMD_INLINE void interleaved_frames8(const uint8_t *in, uint8_t *mix, uint8_t *block) {
    using O = simd::ops<Tag>;
    using V = typename O::V;
    constexpr int z = -1;
    V lr[4];
    for (int k = 0; k < 4; ++k) {
        const V v = O::load(in + 2 * Ch * k);
        if constexpr (Ch == 8) {
            O::store(block + 16 * k, O::template permute8<0, 1, 3, 2, 4, 5, 6, 7, 8, 9, 11, 10, 12, 13, 14, 15>(v));
        } else {
            O::store(block + 16 * k, O::template permute8<0, 1, 3, 2, 4, 5, z, z, 6, 7, 9, 8, 10, 11, z, z>(v));
        }
        lr[k] = O::widen_pairs_s16(O::widen_pairs_s8(lr8_pairs<Tag, Ch, 0, Ch>(v)));
    }
    O::store(mix, O::narrow_sat_s16_s8(O::narrow_sat_s32_s16(lr[0], lr[1]), O::narrow_sat_s32_s16(lr[2], lr[3])));
}

// Big-endian 24-bit frames swapped inside the two-frame step, where the
// target measured it (ops<Tag>::swap_s24_in_interleaved_step).
template <class Tag, class Fmt, bool InPlace>
constexpr bool swaps_s24_in_step = Fmt::width == 3 && Fmt::big_endian && InPlace && !simd::ops<Tag>::mix_s24_in_halves &&
                                   simd::ops<Tag>::swap_s24_in_interleaved_step;

// The blocks of two big-endian 24-bit frames (as read_block_s24 reads them),
// their 6 * Ch bytes rewritten little-endian: every vector loaded before the
// first store, each block gathered from the big-endian bytes; the swapped
// bytes stored as the 12 swapped samples of a loaded vector (and 4 bytes
// that the next store replaces), the last 16 bytes gathered from two, so
// that no store passes the two frames and no later load reads bytes still
// being stored (a load that overlaps a recent store only in part waits for
// it).
template <class Tag, int Ch>
ZQ_SIMD_INLINE void read_blocks_s24be_swapping(uint8_t *in, typename simd::ops<Tag>::V2 &f0,
                                               typename simd::ops<Tag>::V2 &f1) {
    using O = simd::ops<Tag>;
    using V = typename O::V;
    constexpr int F = 3 * Ch;  // bytes of a frame
    const V a0 = O::load(in), b0 = O::load(in + 12), a1 = O::load(in + F), b1 = O::load(in + F + 12);
    const V z = O::zero();
    using low = simd::s24be_widen_map<0, 1, 3, 2>;
    using high = simd::s24be_widen_map<0, 1, Ch == 8 ? 2 : -1, Ch == 8 ? 3 : -1>;
    f0 = {{O::template gather48<low>(a0, z, z), O::template gather48<high>(b0, z, z)}};
    f1 = {{O::template gather48<low>(a1, z, z), O::template gather48<high>(b1, z, z)}};
    const V last = O::template gather48<simd::s24_swap_from_map<2 * F - 16, F, F + 12>>(a1, b1, z);
    O::store(in, O::bswap24x4(a0));
    O::store(in + 12, O::bswap24x4(b0));
    if constexpr (Ch == 8) O::store(in + F, O::bswap24x4(a1));
    O::store(in + 2 * F - 16, last);
}

// 24-bit samples, a frame at a time (its 32-bit block fills two vectors):
// L R = b0 b1 + b4 b5, + b2 b2, + b6 b7, in half vectors one frame at a time
// or in whole vectors two frames at a time, as the target measured best.
template <class Tag, class Fmt, int Ch, bool InPlace>
ZQ_SIMD_INLINE void interleaved_frames_s24_read(simd::input_ptr<InPlace> in, uint8_t *mix, uint8_t *block) {
    using O = simd::ops<Tag>;
    if constexpr (O::mix_s24_in_halves) {
        const typename O::V2 b = simd::read_block_s24<Tag, Fmt, Ch, InPlace>(in);
        O::store(block, b.val[0]);
        O::store(block + 16, b.val[1]);
        auto lr = O::adds32_half(O::lo(b.val[0]), O::lo(b.val[1]));
        lr = O::adds32_half(lr, O::template dup32_half<0>(O::hi(b.val[0])));
        if constexpr (Ch == 8) lr = O::adds32_half(lr, O::hi(b.val[1]));
        O::store_half(mix, lr);
    } else {
        typename O::V2 f0, f1;
        if constexpr (swaps_s24_in_step<Tag, Fmt, InPlace>) {
            read_blocks_s24be_swapping<Tag, Ch>(in, f0, f1);
        } else {
            f0 = simd::read_block_s24<Tag, Fmt, Ch, InPlace>(in);
            f1 = simd::read_block_s24<Tag, Fmt, Ch, InPlace>(in + 3 * Ch);
        }
        O::store(block, f0.val[0]);
        O::store(block + 16, f0.val[1]);
        O::store(block + 32, f1.val[0]);
        O::store(block + 48, f1.val[1]);
        const typename O::V b01 = O::template pick64<0, 0>(f0.val[0], f1.val[0]);
        const typename O::V b45 = O::template pick64<0, 0>(f0.val[1], f1.val[1]);
        const typename O::V b32 = O::template pick64<1, 1>(f0.val[0], f1.val[0]);  // c3 c2 of both frames
        const typename O::V b22 = O::template dup_even<4>(b32);  // c3 c3 of both frames
        typename O::V lr = O::adds32(O::adds32(b01, b45), b22);
        if constexpr (Ch == 8) lr = O::adds32(lr, O::template pick64<1, 1>(f0.val[1], f1.val[1]));
        O::store(mix, lr);
    }
}

template <class Tag>
constexpr size_t s24_frames_per_read() {
    return simd::ops<Tag>::mix_s24_in_halves ? 1 : 2;
}

// 24-bit frames by the target's loop over all of them, where it gathers each
// frame's block from its 32 bytes (ops<Tag>::s24_block_by_table): little-endian
// ones, and big-endian ones converted in place where the target swaps 24-bit
// samples in 48-byte blocks (ops<Tag>::swap_s24_in_blocks).
template <class Tag, class Fmt, bool InPlace>
constexpr bool s24_by_frames_blocks =
    Fmt::width == 3 && simd::ops<Tag>::s24_block_by_table &&
    (!Fmt::big_endian || (InPlace && simd::ops<Tag>::swap_s24_in_blocks));

template <class Tag, class Fmt>
constexpr bool by_frame16 = Fmt::width == 2 && simd::ops<Tag>::interleaved16_by_frame;
template <class Tag, class Fmt>
constexpr bool by_frame8 = Fmt::width == 1 && simd::ops<Tag>::interleaved8_by_frame;

// 8- and 16-bit frames by the channel pairs, eight or four frames a step, by
// the target's loop over all of them (ops<Tag>::interleaved_pairs_by_loop):
// little-endian ones, and big-endian ones converted in place.
template <class Tag, class Fmt, bool InPlace>
constexpr bool pairs_by_frames_blocks = (Fmt::width == 1 || Fmt::width == 2) && simd::ops<Tag>::interleaved_pairs_by_loop &&
                                        (!Fmt::big_endian || InPlace);

template <class Tag, class Fmt, bool InPlace>
constexpr bool by_target_loop = s24_by_frames_blocks<Tag, Fmt, InPlace> || pairs_by_frames_blocks<Tag, Fmt, InPlace>;

// `steps` steps of the target's loop: 24-bit frames one a step, 16-bit four,
// 8-bit eight.
template <class Tag, class Fmt, int Ch, bool InPlace>
ZQ_SIMD_INLINE void target_loop(simd::input_ptr<InPlace> in, uint8_t *mix, uint8_t *block, size_t steps) {
    using O = simd::ops<Tag>;
    if constexpr (Fmt::width == 3 && Fmt::big_endian) {
        O::template s24be_frames_blocks_in_place<Ch>(in, mix, block, steps);
    } else if constexpr (Fmt::width == 3) {
        O::template s24_frames_blocks<Ch>(in, mix, block, steps);
    } else if constexpr (Fmt::big_endian) {
        O::template s16be_frames_blocks_in_place<Ch>(in, mix, block, steps);
    } else if constexpr (Fmt::width == 2) {
        O::template s16_frames_blocks<Ch>(in, mix, block, steps);
    } else {
        O::template s8_frames_blocks<Ch>(in, mix, block, steps);
    }
}

template <class Tag, class Fmt, int Ch, bool InPlace>
constexpr size_t interleaved_step_frames() {
    if constexpr (s24_by_frames_blocks<Tag, Fmt, InPlace>) {
        return 1;
    } else if constexpr (Fmt::width == 3) {
        return s24_frames_per_read<Tag>();
    } else if constexpr (by_frame16<Tag, Fmt>) {
        return 4;
    } else if constexpr (by_frame8<Tag, Fmt>) {
        return 8;
    } else {
        return static_cast<size_t>(simd::pair_reads<Fmt, Ch>::frames);
    }
}

// n frames from in, the downmix pairs to mix, the blocks to block.
template <class Fmt, int Ch, bool InPlace, class Tag>
ZQ_SIMD_INLINE void convert_interleaved(simd::input_ptr<InPlace> in, uint8_t *mix, uint8_t *block, size_t n) {
    constexpr bool s24 = Fmt::width == 3;
    constexpr size_t E = Fmt::element;
    constexpr size_t frame_in = Ch * Fmt::width;
    // Frames per step; 24-bit steps read up to 10 bytes past their frames,
    // 8- and 16-bit little-endian 6-channel steps by frame 4, so the last
    // frame of those always goes through the staged copy.
    constexpr size_t frames = interleaved_step_frames<Tag, Fmt, Ch, InPlace>();
    constexpr size_t overrun = s24                      ? simd::block_read_overrun<Ch>
                               : by_frame16<Tag, Fmt> ? (swaps_in_block_permute16<Tag, Fmt, Ch> ? 4 : simd::frames16_read_overrun<Fmt, Ch>)
                               : by_frame8<Tag, Fmt>  ? (Ch == 6 ? 4 : 0)
                                                        : 0;
    constexpr size_t spare_frames = overrun != 0 ? 1 : 0;
    constexpr size_t in_bytes = frames * frame_in;
    constexpr size_t mix_bytes = frames * 2 * E;
    constexpr size_t block_bytes = frames * 8 * E;
    auto step = [](simd::input_ptr<InPlace> i, uint8_t *m, uint8_t *b) {
        if constexpr (by_target_loop<Tag, Fmt, InPlace>) target_loop<Tag, Fmt, Ch, InPlace>(i, m, b, 1);
        else if constexpr (s24) interleaved_frames_s24_read<Tag, Fmt, Ch, InPlace>(i, m, b);
        else if constexpr (by_frame16<Tag, Fmt>) interleaved_frames16<Tag, Fmt, Ch, InPlace>(i, m, b);
        else if constexpr (by_frame8<Tag, Fmt>) interleaved_frames8<Tag, Ch>(i, m, b);
        else interleaved_step<Tag, Fmt, Ch, InPlace>(i, m, b);
    };

    const size_t whole = n >= spare_frames ? (n - spare_frames) / frames : 0;
    if constexpr (by_target_loop<Tag, Fmt, InPlace>) {
        target_loop<Tag, Fmt, Ch, InPlace>(in, mix, block, whole);
        in += whole * in_bytes;
        mix += whole * mix_bytes;
        block += whole * block_bytes;
    } else {
        const auto end = in + whole * in_bytes;
        auto next = [&] {
            step(in, mix, block);
            in += in_bytes;
            mix += mix_bytes;
            block += block_bytes;
        };
        if constexpr (simd::ops<Tag>::unroll_interleaved_step_pairs) {
            // Two steps per loop test (ops<Tag>::unroll_interleaved_step_pairs).
#pragma GCC unroll 2
            while (in != end) next();
        } else {
            while (in != end) next();
        }
    }
    // The rest a step at a time on a zero-padded copy.
    for (size_t rest = n - whole * frames; rest != 0;) {
        const size_t take = rest < frames ? rest : frames;
        uint8_t staged_in[in_bytes + overrun] = {};
        uint8_t staged_mix[mix_bytes];
        uint8_t staged_block[block_bytes];
        memcpy(staged_in, in, take * frame_in);
        step(staged_in, staged_mix, staged_block);
        if constexpr (InPlace) memcpy(in, staged_in, take * frame_in);
        memcpy(mix, staged_mix, take * 2 * E);
        memcpy(block, staged_block, take * 8 * E);
        in += take * frame_in;
        mix += take * 2 * E;
        block += take * 8 * E;
        rest -= take;
    }
}

// ---- Planar input --------------------------------------------------------------

// One vector of elements per plane (16 / element frames), c[k] of plane k:
// the downmix from the planes directly, the blocks as a 3- or 4-stream
// interleave; block is stepped past the step's blocks.
template <class Tag, class Fmt, int Ch>
ZQ_SIMD_INLINE void planar_step_of(const typename simd::ops<Tag>::V (&c)[Ch], uint8_t *mix, uint8_t *&block) {
    using O = simd::ops<Tag>;
    using V = typename O::V;
    constexpr int E = Fmt::element;
    auto sum = [](auto... terms) {
        if constexpr (Fmt::width == 3 && O::sums_s24_halved) return simd::sum_saturating_s24<Tag>(terms...);
        else return simd::sum_saturating<Tag, E>(terms...);
    };
    V left, right;
    if constexpr (Ch == 8) {
        left = sum(c[0], c[4], c[2], c[6]);
        right = sum(c[1], c[5], c[2], c[7]);
    } else {
        left = sum(c[0], c[4], c[2]);
        right = sum(c[1], c[5], c[2]);
    }
    O::template store2<E>(mix, typename O::V2{{left, right}});
    if constexpr (Ch == 6 && O::planar6_in_pairs) {
        // Stream j holds the channel pair 2j, 2j + 1 as one element twice as
        // wide, so that the interleave of 3 streams of pairs is the blocks.
        typename O::V2 q[3];
        for (int j = 0; j < 3; ++j) q[j] = O::template zip<E>(c[2 * j], c[2 * j + 1]);
        for (int h = 0; h < 2; ++h) {
            O::template store3<2 * E>(block + 48 * h, typename O::V3{{q[0].val[h], q[1].val[h], q[2].val[h]}});
        }
        block += 96;
        return;
    }
    if constexpr (Ch == 8 && E == 4 && O::planar8_wide_by_quads) {
        // A frame's 32-bit block is two vectors, c0-c3 and c4-c7: each half
        // of the frames' blocks is one 4 x 4 transpose (two levels of
        // unpacks), where the 4-stream interleave of channel pairs takes three.
        for (int h = 0; h < 2; ++h) {
            const typename O::V2 a = O::template zip<4>(c[4 * h], c[4 * h + 1]);
            const typename O::V2 d = O::template zip<4>(c[4 * h + 2], c[4 * h + 3]);
            for (int j = 0; j < 2; ++j) {
                O::store(block + 64 * j + 16 * h, O::template pick64<0, 0>(a.val[j], d.val[j]));
                O::store(block + 64 * j + 32 + 16 * h, O::template pick64<1, 1>(a.val[j], d.val[j]));
            }
        }
        block += 128;
        return;
    }
    // Stream j of the interleave holds channels j and j + Ch / 2, alternating
    // by frame, so that the interleave of Ch / 2 streams of single elements
    // is the frames' blocks: one native structure store per half.
    typename O::V2 p[Ch / 2];
    // Unrolled by request: clang otherwise keeps this loop, the planes and
    // the zips in stack memory, the zips as vst2 there reloaded for the
    // stores (row core/u8/6ch/planar/aligned by clang: 5953 -> 1842
    // instructions on 32-bit ARM, 4325 -> 2217 on AArch64; GCC unrolls it
    // either way).
#pragma GCC unroll 4
    for (int j = 0; j < Ch / 2; ++j) p[j] = O::template zip<E>(c[j], c[j + Ch / 2]);
    if constexpr (Ch == 8) {
        for (int h = 0; h < 2; ++h) {
            O::template store4<E>(block + 64 * h, typename O::V4{{p[0].val[h], p[1].val[h], p[2].val[h], p[3].val[h]}});
        }
        block += 128;
    } else {
        // The halves from two banks, so that each zip's two results can stay
        // where the stores take them.
        O::template store3_next<E, 0>(block, typename O::V3{{p[0].val[0], p[1].val[0], p[2].val[0]}});
        O::template store3_next<E, 1>(block, typename O::V3{{p[0].val[1], p[1].val[1], p[2].val[1]}});
    }
}

// The step of the planes at in, plane_bytes apart.
template <class Tag, class Fmt, int Ch, bool InPlace>
ZQ_SIMD_INLINE void planar_step(simd::input_ptr<InPlace> in, size_t plane_bytes, uint8_t *mix, uint8_t *&block) {
    typename simd::ops<Tag>::V c[Ch];
    for (int k = 0; k < Ch; ++k) c[k] = simd::read_elements<Tag, Fmt, InPlace>(in + k * plane_bytes);
    planar_step_of<Tag, Fmt, Ch>(c, mix, block);
}

// n frames from the planes at in, plane_bytes apart, the downmix pairs to
// mix, the blocks to block.
template <class Fmt, int Ch, bool InPlace, class Tag>
ZQ_SIMD_INLINE void convert_planar(simd::input_ptr<InPlace> in, size_t plane_bytes, uint8_t *mix, uint8_t *block,
                                   size_t n) {
    constexpr size_t E = Fmt::element;
    constexpr size_t w = Fmt::width;
    constexpr size_t frames = 16 / E;
    constexpr size_t mix_bytes = frames * 2 * E;
    constexpr size_t block_bytes = frames * Ch * E;
    // A read of 24-bit samples takes 4 bytes beyond its 4 samples: the vector
    // steps stop where that would pass the end of the last plane.
    constexpr size_t overrun = simd::read_elements_overrun<Fmt>;
    constexpr size_t spare_frames = (overrun + w - 1) / w;
    const size_t whole = n >= spare_frames ? (n - spare_frames) / frames : 0;
    if constexpr (simd::ops<Tag>::own_plane_pointers(Ch, static_cast<int>(w))) {
        // A pointer per plane, each hidden from the compiler, so that each
        // load steps its own (own_plane_pointers).
        simd::input_ptr<InPlace> planes[Ch];
        for (int k = 0; k < Ch; ++k) {
            planes[k] = in + k * plane_bytes;
            __asm__("" : "+r"(planes[k]));
        }
        uint8_t *m = mix;
        uint8_t *b = block;
        for (size_t s = 0; s < whole; ++s) {
            typename simd::ops<Tag>::V c[Ch];
            for (int k = 0; k < Ch; ++k) {
                c[k] = simd::read_elements<Tag, Fmt, InPlace>(planes[k]);
                planes[k] += frames * w;
            }
            planar_step_of<Tag, Fmt, Ch>(c, m, b);
            m += mix_bytes;
        }
    } else if constexpr (simd::ops<Tag>::unroll_planar_step_pairs) {
        // Two steps per loop test (unroll_planar_step_pairs).
        auto p = in;
        uint8_t *m = mix;
        uint8_t *b = block;
#pragma GCC unroll 2
        for (const auto end = in + whole * frames * w; p != end; p += frames * w) {
            planar_step<Tag, Fmt, Ch, InPlace>(p, plane_bytes, m, b);
            m += mix_bytes;
        }
    } else {
        auto p = in;
        uint8_t *m = mix;
        uint8_t *b = block;
        for (const auto end = in + whole * frames * w; p != end; p += frames * w) {
            planar_step<Tag, Fmt, Ch, InPlace>(p, plane_bytes, m, b);
            m += mix_bytes;
        }
    }
    size_t i = whole * frames;
    // The rest (fewer than frames + spare_frames) a step at a time on a copy
    // whose planes are frames * w bytes apart, padded for the overrun.
    while (i < n) {
        const size_t take = n - i < frames ? n - i : frames;
        constexpr size_t staged_plane = frames * w + overrun;
        uint8_t staged_in[Ch * staged_plane] = {};
        uint8_t staged_mix[mix_bytes];
        uint8_t staged_block[block_bytes];
        for (int k = 0; k < Ch; ++k) memcpy(staged_in + k * staged_plane, in + k * plane_bytes + i * w, take * w);
        uint8_t *staged_b = staged_block;
        planar_step<Tag, Fmt, Ch, InPlace>(staged_in, staged_plane, staged_mix, staged_b);
        if constexpr (InPlace) {
            for (int k = 0; k < Ch; ++k) memcpy(in + k * plane_bytes + i * w, staged_in + k * staged_plane, take * w);
        }
        memcpy(mix + i * 2 * E, staged_mix, take * 2 * E);
        memcpy(block + i * Ch * E, staged_block, take * Ch * E);
        i += take;
    }
}

// Big-endian 24-bit input swapped in place before the little-endian kernel
// runs, where the target measured that cheaper.
template <class Tag, class Fmt, input_layout Layout, bool InPlace>
constexpr bool swaps_s24_first = Fmt::width == 3 && InPlace && simd::ops<Tag>::swap_s24_frame_first &&
                                 !(Layout == input_layout::interleaved && swaps_s24_in_step<Tag, Fmt, InPlace>);

// n frames, the first at in (planar: of plane 0), by the 16-byte steps.
template <class Fmt, input_layout Layout, int Ch, bool InPlace, class Tag>
ZQ_SIMD_INLINE void convert_frames(simd::input_ptr<InPlace> in, size_t plane_bytes, uint8_t *mix, uint8_t *block,
                                   size_t n) {
    if constexpr (Layout == input_layout::interleaved) {
        convert_interleaved<Fmt, Ch, InPlace, Tag>(in, mix, block, n);
    } else {
        convert_planar<Fmt, Ch, InPlace, Tag>(in, plane_bytes, mix, block, n);
    }
}

// All n frames of the buffer by the 16-byte steps. A function of its own
// with the entry's arguments, so that callers pass three, as they would to
// the kernel (the five of convert_frames cost every caller on ARMv7 a
// register more: 2-7 instructions a call).
template <class Fmt, input_layout Layout, int Ch, bool InPlace, class Tag>
void convert_all(simd::input_ptr<InPlace> in, uint8_t *out, size_t n) {
    convert_frames<Fmt, Layout, Ch, InPlace, Tag>(in, n * Fmt::width, out, out + 2 * n * Fmt::element, n);
}

#if defined(ZQ_SIMD_WIDE_X86)
template <class Tag, class Fmt, input_layout Layout, int Ch, bool InPlace>
constexpr bool has_wide_loop() {
    if constexpr (meta::is_same_v<Tag, simd::x86>) {
        return simd::wide_x86::multichannel_loop<Fmt, Layout == input_layout::planar, Ch, InPlace>::frames != 0;
    } else {
        return false;
    }
}

// The whole steps of the 32-byte loop, then the rest by the 16-byte steps.
template <class Fmt, input_layout Layout, int Ch, bool InPlace, class Tag>
void convert_wide(simd::input_ptr<InPlace> in, uint8_t *out, size_t n) {
    using loop = simd::wide_x86::multichannel_loop<Fmt, Layout == input_layout::planar, Ch, InPlace>;
    constexpr size_t w = Fmt::width;
    constexpr size_t E = Fmt::element;
    constexpr size_t frame_in = Layout == input_layout::planar ? w : Ch * w;  // bytes a frame steps in
    constexpr size_t block_out = (Layout == input_layout::planar ? Ch : 8) * E;
    constexpr size_t spare = (loop::overrun + frame_in - 1) / frame_in;
    const size_t plane_bytes = n * w;
    uint8_t *const mix = out;
    uint8_t *const block = out + 2 * n * E;
    const size_t steps = n >= spare ? (n - spare) / loop::frames : 0;
    loop::run(in, plane_bytes, mix, block, steps);
    const size_t done = steps * loop::frames, rest = n - done;
    if (rest == 0) return;
    in += done * frame_in;
    if constexpr (swaps_s24_first<Tag, Fmt, Layout, InPlace>) {
        if constexpr (Layout == input_layout::planar) {
            for (int k = 0; k < Ch; ++k) simd::swap_s24_in_place<Tag>(in + k * plane_bytes, rest);
        } else {
            simd::swap_s24_in_place<Tag>(in, rest * Ch);
        }
        convert_frames<simd::s24le, Layout, Ch, false, Tag>(in, plane_bytes, mix + done * 2 * E,
                                                            block + done * block_out, rest);
    } else {
        convert_frames<Fmt, Layout, Ch, InPlace, Tag>(in, plane_bytes, mix + done * 2 * E, block + done * block_out,
                                                      rest);
    }
}
#endif

}  // namespace detail

// Converts n sample frames (n >= 0) of `Ch` channels from `in` (any address)
// to `out` (any address): 2n + 8n elements for interleaved input, 2n + Ch n
// for planar. InPlace (big-endian formats) leaves the n * Ch samples
// little-endian; otherwise the input is only read. No overlap.
template <class Fmt, input_layout Layout, int Ch, bool InPlace = Fmt::big_endian, class Tag = simd::native>
void convert_multichannel(simd::input_ptr<InPlace> in, uint8_t *out, size_t n) {
    static_assert(Ch == 6 || Ch == 8, "6 or 8 channels");
    static_assert(!InPlace || Fmt::big_endian, "only big-endian input is rewritten");
#if defined(ZQ_SIMD_WIDE_X86)
    // The 32-byte loop of this format where the loader chose those.
    if constexpr (detail::has_wide_loop<Tag, Fmt, Layout, Ch, InPlace>()) {
        if (simd::wide_x86::avx2_selected()) {
            detail::convert_wide<Fmt, Layout, Ch, InPlace, Tag>(in, out, n);
            return;
        }
    }
#endif
    if constexpr (detail::swaps_s24_first<Tag, Fmt, Layout, InPlace>) {
        simd::swap_s24_in_place<Tag>(in, n * Ch);
        convert_multichannel<simd::s24le, Layout, Ch, false, Tag>(in, out, n);
    } else {
        detail::convert_all<Fmt, Layout, Ch, InPlace, Tag>(in, out, n);
    }
}

}  // namespace zq::pcm

#endif
