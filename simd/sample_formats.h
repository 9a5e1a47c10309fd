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

#include "base/meta.h"
#include <stddef.h>
#include <stdint.h>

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
using input_ptr = zq::meta::conditional_t<InPlace, uint8_t *, const uint8_t *>;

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

// Gather maps over 16 packed 24-bit samples (48 bytes, see gather48): 16-bit
// values (the two most significant bytes, low one first) of some of them,
// and vector K of the 48 bytes with each sample's outer bytes exchanged.
// Byte q of the values of samples First, First + 1, ... (q / 2 of them on).
template <bool BigEndian, int First>
struct s24_samples_values_map {
    static constexpr int source(int q) { return 3 * (First + q / 2) + (q % 2 == 0 ? 1 : (BigEndian ? 0 : 2)); }
};
template <bool BigEndian, int K>
struct s24_values_map : s24_samples_values_map<BigEndian, 8 * K> {};
// The values of samples 4K ... 4K + 3, each twice (a mono frame's two
// channels).
template <bool BigEndian, int K>
struct s24_doubled_values_map {
    static constexpr int source(int q) {
        return s24_samples_values_map<BigEndian, 4 * K>::source(q / 4 * 2 + q % 2);
    }
};
// The left values of stereo frames 4K ... 4K + 3, then their right values.
template <bool BigEndian, int K>
struct s24_frames_split_map {
    static constexpr int source(int q) {
        const int v = q / 2;
        const int sample = v < 4 ? 2 * (4 * K + v) : 2 * (4 * K + v - 4) + 1;
        return s24_samples_values_map<BigEndian, 0>::source(2 * sample + q % 2);
    }
};
// The 16-bit values (the byte in the high half) of channel C of 8 stereo
// frames of 8-bit samples, from one vector (gather48 reads only the first).
template <int C>
struct u8_channel_map {
    static constexpr int source(int q) { return q % 2 == 0 ? -1 : 2 * (q / 2) + C; }
};
template <int K>
struct s24_swap_map {
    static constexpr int source(int q) { return 3 * ((16 * K + q) / 3) + 2 - (16 * K + q) % 3; }
};

// Output vector K of the in-place swap of 16 samples (48 bytes), gathered
// from two 16-byte windows of those bytes at lo and hi: its bytes come from
// 16K - 1 ... 16K + 17 (clipped to the block), more than one window holds.
template <int K>
struct s24_swap_window_map {
    static constexpr int lo = K == 0 ? 0 : 16 * K - 2;
    static constexpr int hi = K == 2 ? 32 : 16 * K + 2;
    static constexpr int source(int q) {
        const int s = s24_swap_map<K>::source(q);
        return s >= lo && s < lo + 16 ? s - lo : 16 + s - hi;
    }
};

// The 16 bytes at Out of packed 24-bit samples with each sample's outer bytes
// exchanged, gathered from the input's 16 bytes at Lo and the 16 at Hi.
template <int Out, int Lo, int Hi>
struct s24_swap_from_map {
    static constexpr int source(int q) {
        const int s = 3 * ((Out + q) / 3) + 2 - (Out + q) % 3;
        return s >= Lo && s < Lo + 16 ? s - Lo : 16 + s - Hi;
    }
    static constexpr bool covered() {
        for (int q = 0; q < 16; ++q) {
            const int s = 3 * ((Out + q) / 3) + 2 - (Out + q) % 3;
            if ((s < Lo || s >= Lo + 16) && (s < Hi || s >= Hi + 16)) return false;
        }
        return true;
    }
    static_assert(covered(), "every byte from one of the two vectors");
};
// 32-bit element k = big-endian sample S[k] of a vector's 16 bytes in its
// high 24 bits (0 where S[k] is negative).
template <int S0, int S1, int S2, int S3>
struct s24be_widen_map {
    static constexpr int source(int q) {
        const int s = q / 4 == 0 ? S0 : q / 4 == 1 ? S1 : q / 4 == 2 ? S2 : S3;
        return q % 4 == 0 || s < 0 ? -1 : 3 * s + 3 - q % 4;
    }
};

template <class Tag, int K>
ZQ_SIMD_INLINE typename ops<Tag>::V swap_s24_window(const uint8_t *block) {
    using O = ops<Tag>;
    using M = s24_swap_window_map<K>;
    return O::template gather48<M>(O::load(block + M::lo), O::load(block + M::hi), O::zero());
}

// The 16 samples (48 bytes) a b c, loaded from p, stored back swapped.
// The first and last output vectors gathered from the vectors already
// loaded (the mono/stereo steps load them anyway): this measured faster
// than the windows' extra loads for all three (row
// core/s24be/2ch/interleaved/aligned 4.6 -> 4.9 x memcpy with the windows).
// The middle one, whose bytes come from all three, from its two windows:
// two shuffles and an or instead of three and two (rows
// core/s24be/2ch/planar/aligned 5.2-5.4 -> 5.0; the interleaved row above
// 4.87 -> 4.77, less than it moves between runs).
template <class Tag>
ZQ_SIMD_INLINE void store_s24_swapped(uint8_t *p, typename ops<Tag>::V a, typename ops<Tag>::V b,
                                      typename ops<Tag>::V c) {
    using O = ops<Tag>;
    const typename O::V w0 = O::template gather48<s24_swap_map<0>>(a, b, c);
    const typename O::V w1 = swap_s24_window<Tag, 1>(p);
    const typename O::V w2 = O::template gather48<s24_swap_map<2>>(a, b, c);
    O::store(p, w0);
    O::store(p + 16, w1);
    O::store(p + 32, w2);
}

// The same 16 values in input order, two vectors of 8: for targets whose
// structure loads and stores are shuffles (s16_in_order), where a byte swap,
// one widening or a byte gather (24-bit input, targets with a lookup) is
// cheaper than splitting byte planes.
template <class Tag, class Fmt, bool InPlace>
ZQ_SIMD_INLINE typename ops<Tag>::V2 read_s16_values(input_ptr<InPlace> p) {
    using O = ops<Tag>;
    if constexpr (Fmt::width == 3) {
        static_assert(O::has_lookup, "24-bit values in input order are gathered by table lookups");
        const typename O::V a = O::load(p), b = O::load(p + 16), c = O::load(p + 32);
        if constexpr (Fmt::big_endian && InPlace) store_s24_swapped<Tag>(p, a, b, c);
        return {{O::template gather48<s24_values_map<Fmt::big_endian, 0>>(a, b, c),
                 O::template gather48<s24_values_map<Fmt::big_endian, 1>>(a, b, c)}};
    } else if constexpr (Fmt::width == 1) {
        static_assert(Fmt::offset_binary, "mono/stereo 8-bit input is offset binary");
        const typename O::V x = O::bit_xor(O::load(p), O::splat8(0x80));
        return {{O::template zip_lo<1>(O::zero(), x), O::template zip_hi<1>(O::zero(), x)}};
    } else {
        static_assert(Fmt::width == 2, "8- or 16-bit input");
        typename O::V a = O::load(p), b = O::load(p + 16);
        if constexpr (Fmt::big_endian) {
            a = O::bswap16(a);
            b = O::bswap16(b);
            if constexpr (InPlace) {
                O::store(p, a);
                O::store(p + 16, b);
            }
        }
        return {{a, b}};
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

// ---- Channel pairs of whole sample frames (8- and 16-bit) ----------------------
// Ch / 2 vectors: vector j holds the pairs (c 2j, c 2j+1) of 16 / (2 width)
// frames, the first channel's element first. One structure load splits the
// frames into their pairs (8-bit pairs are 16-bit lanes, 16-bit pairs 32-bit
// lanes). Reads frames() frames.
template <class Fmt, int Ch>
struct pair_reads {
    static_assert(Ch == 6 || Ch == 8, "6 or 8 channels");
    static_assert(Fmt::width == 1 || Fmt::width == 2, "8- or 16-bit input");
    static constexpr int frames = 16 / (2 * Fmt::width);
    static constexpr size_t bytes = static_cast<size_t>(frames) * Ch * Fmt::width;
};

template <class Tag, class Fmt, int Ch, bool InPlace>
ZQ_SIMD_INLINE void read_pairs(input_ptr<InPlace> p, typename ops<Tag>::V (&pairs)[Ch / 2]) {
    using O = ops<Tag>;
    constexpr int E = Fmt::width;
    if constexpr (Ch == 8) {
        typename O::V4 v = O::template load4<2 * E>(p);
        if constexpr (Fmt::big_endian) {
            for (auto &x : v.val) x = O::bswap16(x);
            if constexpr (InPlace) O::template store4<2 * E>(p, v);
        }
        for (int j = 0; j < 4; ++j) pairs[j] = v.val[j];
    } else {
        typename O::V3 v = O::template load3<2 * E>(p);
        if constexpr (Fmt::big_endian) {
            for (auto &x : v.val) x = O::bswap16(x);
            if constexpr (InPlace) O::template store3<2 * E>(p, v);
        }
        for (int j = 0; j < 3; ++j) pairs[j] = v.val[j];
    }
}

// ---- Four whole frames of 16-bit samples, a vector each --------------------------
// Vector f holds frame f's samples in elements 0 ... Ch - 1 (for 6 channels,
// elements 6 and 7 hold bytes that are not the frame's). Little-endian
// 6-channel frames are read 16 bytes at a time, 4 past the last frame;
// big-endian ones as their three 16-byte blocks, swapped (and written back)
// whole and split in registers, so that no read overlaps a store.
template <class Fmt, int Ch>
constexpr size_t frames16_read_overrun = Ch == 6 && !Fmt::big_endian ? 4 : 0;

template <class Tag, class Fmt, int Ch, bool InPlace>
ZQ_SIMD_INLINE void read_frames16(input_ptr<InPlace> p, typename ops<Tag>::V (&frames)[4]) {
    using O = ops<Tag>;
    static_assert(Fmt::width == 2 && (Ch == 6 || Ch == 8), "16-bit, 6 or 8 channels");
    if constexpr (Ch == 8 || !Fmt::big_endian) {
        for (int f = 0; f < 4; ++f) {
            frames[f] = O::load(p + 2 * Ch * f);
            if constexpr (Fmt::big_endian) {
                frames[f] = O::bswap16(frames[f]);
                if constexpr (InPlace) O::store(p + 16 * f, frames[f]);
            }
        }
    } else {
        typename O::V v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = O::bswap16(O::load(p + 16 * k));
            if constexpr (InPlace) O::store(p + 16 * k, v[k]);
        }
        frames[0] = v[0];
        frames[1] = O::template extract_bytes<12>(v[0], v[1]);
        frames[2] = O::template extract_bytes<8>(v[1], v[2]);
        frames[3] = O::template extract_bytes<4>(v[2], v[2]);
    }
}

// Swaps `count` big-endian 24-bit samples in place. With a byte lookup: the
// samples before the first 16-byte boundary one at a time, then blocks of 16
// samples, each output vector two gathers of windows inside its block and
// one aligned store (a store that crosses a cache line costs about two: row
// core/s24be/6ch/planar, the swap alone 1000 -> 550 ns per 17280 bytes).
// Without: 4 at a time by one 16-byte load and one byte swap each. A store
// writes 4 bytes past its samples unchanged; the vector after it is loaded
// before that store, so that no load reads bytes still being stored (which
// would stall on store forwarding) and the next store puts the swapped bytes
// over them. Either way every read lies inside the samples; the rest one
// sample at a time.
template <class Tag>
inline void swap_s24_in_place(uint8_t *p, size_t count) {
    using O = ops<Tag>;
    size_t i = 0;
    if constexpr (O::has_lookup) {
        // 3 * head = -p (mod 16): 11 is the inverse of 3.
        size_t head = ((16 - (reinterpret_cast<uintptr_t>(p) & 15)) * 11) & 15;
        if (head > count) head = count;
        for (; i < head; ++i) s24be::swap_in_place(p + 3 * i);
        for (; i + 16 <= count; i += 16) {
            uint8_t *const q = p + 3 * i;
            const typename O::V w0 = swap_s24_window<Tag, 0>(q);
            const typename O::V w1 = swap_s24_window<Tag, 1>(q);
            const typename O::V w2 = swap_s24_window<Tag, 2>(q);
            O::store(q, w0);
            O::store(q + 16, w1);
            O::store(q + 32, w2);
        }
    } else if (count >= 6) {
        typename O::V x = O::load(p);
        for (; i + 10 <= count; i += 4) {
            const typename O::V next = O::load(p + 3 * i + 12);
            O::store(p + 3 * i, O::bswap24x4(x));
            x = next;
        }
        O::store(p + 3 * i, O::bswap24x4(x));
        i += 4;
    }
    for (; i < count; ++i) s24be::swap_in_place(p + 3 * i);
}

// ---- One frame of 24-bit samples as its 8-wide block ----------------------------
// 32-bit elements c0 c1 c3 c2 and c4 c5 c6 c7 (c4 c5 0 0 for 6 channels): one
// frame fills whole vectors, so the frame, not a channel pair, is the unit.
// Reads 16 bytes at the frame and 16 at its byte 12, or where the target
// gathers from a 32-byte table (ops<Tag>::s24_block_by_table), the 32 bytes
// at the frame: up to 14 bytes past the frame, which the caller keeps inside
// its input.
template <int Ch>
constexpr size_t block_read_overrun = 32 - 3 * Ch;

namespace detail {

// Table indexes of 32-bit element k = sample S[k] of the frame (none where
// negative) in its high 24 bits, from little- or big-endian bytes.
struct block_indexes {
    uint8_t b[16];
};
constexpr block_indexes s24_block_indexes(const int (&samples)[4], bool big_endian) {
    block_indexes x{};
    for (int k = 0; k < 4; ++k) {
        x.b[4 * k] = 0xFF;
        for (int j = 0; j < 3; ++j) {
            const int byte = 3 * samples[k] + (big_endian ? 2 - j : j);
            x.b[4 * k + 1 + j] = samples[k] < 0 ? 0xFF : static_cast<uint8_t>(byte);
        }
    }
    return x;
}

}  // namespace detail

template <class Tag, class Fmt, int Ch, bool InPlace>
ZQ_SIMD_INLINE typename ops<Tag>::V2 read_block_s24(input_ptr<InPlace> p) {
    using O = ops<Tag>;
    static_assert(Fmt::width == 3 && (Ch == 6 || Ch == 8), "24-bit, 6 or 8 channels");
    if constexpr (O::s24_block_by_table && !InPlace) {
        // One load of the frame and two gathers, any byte order.
        static constexpr detail::block_indexes kLow = detail::s24_block_indexes({0, 1, 3, 2}, Fmt::big_endian);
        static constexpr detail::block_indexes kHigh =
            detail::s24_block_indexes({4, 5, Ch == 8 ? 6 : -1, Ch == 8 ? 7 : -1}, Fmt::big_endian);
        const typename O::T2 t = O::load_table2(p);
        return {{O::lookup_table2(t, O::load(kLow.b)), O::lookup_table2(t, O::load(kHigh.b))}};
    }
    typename O::V a = O::load(p), b = O::load(p + 12);
    if constexpr (Fmt::big_endian) {
        a = O::bswap24x4(a);
        if constexpr (Ch == 8) {
            b = O::bswap24x4(b);
        } else {
            // Only c4 and c5 are this frame's; the next frame's bytes stay.
            static constexpr uint8_t kFirst6[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            static constexpr uint8_t kRest[16] = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            b = O::bit_or(O::bit_and(O::bswap24x4(b), O::load(kFirst6)), O::bit_and(b, O::load(kRest)));
        }
        if constexpr (InPlace) {
            O::store(p, a);  // before b: b's store holds the swapped bytes 12-15
            O::store(p + 12, b);
        }
    }
    if constexpr (Ch == 8) {
        return {{O::template widen_s24x4<0, 1, 3, 2>(a), O::template widen_s24x4<0, 1, 2, 3>(b)}};
    } else {
        return {{O::template widen_s24x4<0, 1, 3, 2>(a), O::template widen_s24x4<0, 1, -1, -1>(b)}};
    }
}

}  // namespace zq::simd

#endif
