// The one table of sample formats: width x byte order (plus the offset-binary
// 8-bit of mono/stereo streams), and how a vector kernel reads each, written
// once over the primitives of ops<Tag>.
//
// Big-endian policy, for every kernel: a read of big-endian input swaps the
// bytes in registers and, when the kernel converts in place (InPlace), also
// writes the swapped bytes back over the caller's input, so that the input is
// left little-endian after one pass and no intermediate buffer exists. With
// InPlace false the input is only read.
//
// Reads come in three shapes, one per layout family:
//   read_s16_bytes 16 samples as 16-bit values, in byte planes (mono/stereo)
//   read_elements  one vector of elements at full width, 8-bit signed, 16-bit,
//                  or 24-bit in the high bits of 32 (planar multichannel)
//   read_pairs     the channel pairs (c0 c1, c2 c3, ...) of whole sample
//                  frames, one vector per pair (interleaved multichannel)
#ifndef ZQ_SIMD_SAMPLE_FORMATS_H
#define ZQ_SIMD_SAMPLE_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "simd/ops.h"

namespace zq::simd {

enum class byte_order { little, big };

template <int Width, byte_order Order, bool OffsetBinary = false>
struct sample_format {
    static_assert(Width == 1 || Width == 2 || Width == 3 || Width == 4, "1 to 4 bytes");
    static constexpr int width = Width;
    static constexpr bool big_endian = Order == byte_order::big && Width > 1;
    // 8-bit mono/stereo input is unsigned with 128 as silence.
    static constexpr bool offset_binary = OffsetBinary;
    // Bytes of one element when the sample is kept at full precision: 24-bit
    // samples travel in the high 24 bits of a 32-bit element.
    static constexpr int element = Width == 3 ? 4 : Width;

    // Reverses the bytes of one sample in place.
    static void swap_in_place(uint8_t *p) {
        const uint8_t first = p[0];
        p[0] = p[Width - 1];
        p[Width - 1] = first;
    }
};

using u8 = sample_format<1, byte_order::little, true>;
using s8 = sample_format<1, byte_order::little>;
using s16le = sample_format<2, byte_order::little>;
using s16be = sample_format<2, byte_order::big>;
using s24le = sample_format<3, byte_order::little>;
using s24be = sample_format<3, byte_order::big>;
using s32le = sample_format<4, byte_order::little>;  // host-order 32-bit elements

// The input pointer of a kernel: writable only when it converts in place.
template <bool InPlace>
using input_ptr = std::conditional_t<InPlace, uint8_t *, const uint8_t *>;

// ---- 16 samples as 16-bit values ---------------------------------------------
// u8: (b - 128) * 256, the byte in the high half with its top bit flipped.
// s16: the sample. s24: its two most significant bytes (the low one dropped).
// Returned as byte planes: val[0] the low bytes of the 16 values, val[1] the
// high bytes, which the structure stores interleave into 16-bit values for
// free. Reads 16 * width bytes.
template <class Tag, class Fmt, bool InPlace>
ZQ_SIMD_INLINE typename ops<Tag>::V2 read_s16_bytes(input_ptr<InPlace> p) {
    using O = ops<Tag>;
    if constexpr (Fmt::width == 1) {
        static_assert(Fmt::offset_binary, "mono/stereo 8-bit input is offset binary");
        return {{O::zero(), O::bit_xor(O::load(p), O::splat8(0x80))}};
    } else if constexpr (Fmt::width == 2) {
        const typename O::V2 t = O::template load2<1>(p);
        if constexpr (Fmt::big_endian) {
            const typename O::V2 le{{t.val[1], t.val[0]}};
            if constexpr (InPlace) O::template store2<1>(p, le);
            return le;
        } else {
            return t;
        }
    } else {
        static_assert(Fmt::width == 3, "8-, 16- or 24-bit input");
        // Byte planes t0 ... t2 in memory order.
        const typename O::V3 t = O::template load3<1>(p);
        if constexpr (Fmt::big_endian) {
            if constexpr (InPlace) O::template store3<1>(p, typename O::V3{{t.val[2], t.val[1], t.val[0]}});
            return {{t.val[1], t.val[0]}};
        } else {
            return {{t.val[1], t.val[2]}};
        }
    }
}

// ---- One vector of full-width elements -----------------------------------------
// 16 / element samples. Reads 16 bytes: for 24-bit input 12 are samples and 4
// lie beyond them (a big-endian in-place read writes those 4 back unchanged).
template <class Fmt>
constexpr int read_elements_overrun = Fmt::width == 3 ? 4 : 0;

template <class Tag, class Fmt, bool InPlace>
ZQ_SIMD_INLINE typename ops<Tag>::V read_elements(input_ptr<InPlace> p) {
    using O = ops<Tag>;
    const typename O::V raw = O::load(p);
    if constexpr (Fmt::width == 1) {
        static_assert(!Fmt::offset_binary, "multichannel 8-bit input is signed");
        return raw;
    } else if constexpr (Fmt::width == 2) {
        if constexpr (Fmt::big_endian) {
            const typename O::V v = O::bswap16(raw);
            if constexpr (InPlace) O::store(p, v);
            return v;
        } else {
            return raw;
        }
    } else {
        static_assert(Fmt::width == 3, "8-, 16- or 24-bit input");
        if constexpr (Fmt::big_endian) {
            const typename O::V v = O::bswap24x4(raw);
            if constexpr (InPlace) O::store(p, v);
            return O::widen_s24x4(v);
        } else {
            return O::widen_s24x4(raw);
        }
    }
}

// ---- Channel pairs of whole sample frames --------------------------------------
// A group is Ch / 2 vectors: vector j holds the pairs (c 2j, c 2j+1) of
// 16 / (2 element) frames, L-like element first. One read fills `groups`
// groups from frames_per_read() consecutive frames.
template <class Fmt, int Ch>
struct pair_reads {
    static_assert(Ch == 6 || Ch == 8, "6 or 8 channels");
    static constexpr int frames_per_group = 16 / (2 * Fmt::element);
    // 24-bit input is expanded 16 samples (48 bytes) at a time: one group of
    // 8-channel frames, or four groups of 6-channel ones (144 bytes).
    static constexpr int groups = Fmt::width == 3 && Ch == 6 ? 4 : 1;
    static constexpr int frames = groups * frames_per_group;
    static constexpr size_t bytes = static_cast<size_t>(frames) * Ch * Fmt::width;
};

template <class Tag, class Fmt, int Ch, bool InPlace>
ZQ_SIMD_INLINE void read_pairs(input_ptr<InPlace> p, typename ops<Tag>::V (&pairs)[pair_reads<Fmt, Ch>::groups][Ch / 2]) {
    using O = ops<Tag>;
    using V = typename O::V;
    constexpr int E = Fmt::element;
    if constexpr (Fmt::width != 3) {
        // 8-bit pairs are 16-bit lanes, 16-bit pairs 32-bit lanes: one
        // structure load splits the frames into their Ch / 2 pairs.
        if constexpr (Ch == 8) {
            typename O::V4 v = O::template load4<2 * E>(p);
            if constexpr (Fmt::big_endian) {
                for (V &x : v.val) x = O::bswap16(x);
                if constexpr (InPlace) O::template store4<2 * E>(p, v);
            }
            for (int j = 0; j < 4; ++j) pairs[0][j] = v.val[j];
        } else {
            typename O::V3 v = O::template load3<2 * E>(p);
            if constexpr (Fmt::big_endian) {
                for (V &x : v.val) x = O::bswap16(x);
                if constexpr (InPlace) O::template store3<2 * E>(p, v);
            }
            for (int j = 0; j < 3; ++j) pairs[0][j] = v.val[j];
        }
    } else {
        // 16 samples at a time as byte planes, then 32-bit elements in sample
        // order (4 per vector); a pair is one 64-bit half of such a vector.
        constexpr int blocks = Ch == 8 ? 1 : 3;
        V e[4 * blocks];
        for (int b = 0; b < blocks; ++b) {
            typename O::V3 t = O::template load3<1>(p + 48 * b);
            if constexpr (Fmt::big_endian) {
                const V first = t.val[0];
                t.val[0] = t.val[2];
                t.val[2] = first;
                if constexpr (InPlace) O::template store3<1>(p + 48 * b, t);
            }
            const typename O::V2 low = O::template zip<1>(O::zero(), t.val[0]);
            const typename O::V2 high = O::template zip<1>(t.val[1], t.val[2]);
            const typename O::V2 first8 = O::template zip<2>(low.val[0], high.val[0]);
            const typename O::V2 last8 = O::template zip<2>(low.val[1], high.val[1]);
            e[4 * b] = first8.val[0];
            e[4 * b + 1] = first8.val[1];
            e[4 * b + 2] = last8.val[0];
            e[4 * b + 3] = last8.val[1];
        }
        if constexpr (Ch == 8) {
            // e0 = f0 (c0 c1, c2 c3), e1 = f0 (c4 c5, c6 c7), e2, e3 the same of f1.
            pairs[0][0] = O::template pick64<0, 0>(e[0], e[2]);
            pairs[0][1] = O::template pick64<1, 1>(e[0], e[2]);
            pairs[0][2] = O::template pick64<0, 0>(e[1], e[3]);
            pairs[0][3] = O::template pick64<1, 1>(e[1], e[3]);
        } else {
            // Per group a = f0 (c0 c1, c2 c3), b = (f0 c4 c5, f1 c0 c1), c = f1 (c2 c3, c4 c5).
            for (int g = 0; g < 4; ++g) {
                const V a = e[3 * g], b = e[3 * g + 1], c = e[3 * g + 2];
                pairs[g][0] = O::template pick64<0, 1>(a, b);
                pairs[g][1] = O::template pick64<1, 0>(a, c);
                pairs[g][2] = O::template pick64<0, 1>(b, c);
            }
        }
    }
}

}  // namespace zq::simd

#endif
