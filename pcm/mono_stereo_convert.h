// Mono and stereo frames to signed 16-bit: one kernel over (sample format,
// output layout, target). The sample format's read (simd/sample_formats.h)
// gives 16 values in input order; the layout only decides where they go.
#ifndef ZQ_PCM_MONO_STEREO_CONVERT_H
#define ZQ_PCM_MONO_STEREO_CONVERT_H

#include "base/meta.h"
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "simd/ops.h"
#include "simd/sample_formats.h"
#include "simd/wide_x86.h"

namespace zq::pcm {

enum class stereo_layout {
    mono_interleaved,    // s0 s0 s1 s1 ...
    mono_planar,         // s0 ... s(N-1), then the same plane again
    stereo_interleaved,  // s0 ... s(N-1) in input order
    stereo_planar,       // s0 s2 ... s(2h-2), then s1 s3 ... s(2h-1)
};

namespace detail {

// Little-endian 24-bit stereo planar read as 16-bit triples, eight frames a
// step, on targets that choose it (s24_planar_triples).
template <class Tag, class Fmt, stereo_layout L>
constexpr bool planar_s24_triples() {
    return simd::ops<Tag>::s24_planar_triples && Fmt::width == 3 && !Fmt::big_endian &&
           L == stereo_layout::stereo_planar;
}

// Samples per step, and output bytes per step on the first plane and on the
// second (mono planar: the copy; stereo planar: the right plane).
template <class Tag, class Fmt, stereo_layout L>
constexpr size_t step_samples() {
    if constexpr (planar_s24_triples<Tag, Fmt, L>()) return 16;
    return L == stereo_layout::stereo_planar ? 32 : 16;
}
template <class Tag, class Fmt, stereo_layout L>
constexpr size_t first_plane_step() {
    if constexpr (planar_s24_triples<Tag, Fmt, L>()) return 16;
    return L == stereo_layout::mono_interleaved ? 64 : 32;
}
template <class Tag, class Fmt, stereo_layout L>
constexpr size_t second_plane_step() {
    return planar_s24_triples<Tag, Fmt, L>() ? 16 : 32;
}

// The values arrive as byte planes (low bytes, high bytes); every layout is
// then one structure store per plane: v v for mono interleaved, the values
// once or twice, or the even and odd values of 32 samples for stereo planar.
template <class Tag, class Fmt, stereo_layout L, bool InPlace>
ZQ_SIMD_INLINE void mono_stereo_step(simd::input_ptr<InPlace> in, uint8_t *first, uint8_t *second) {
    using O = simd::ops<Tag>;
    using V2 = typename O::V2;
    if constexpr (O::s16_in_order && O::has_lookup && Fmt::width == 1 && L == stereo_layout::stereo_planar) {
        // One byte gather per output vector: the split and the widening in
        // one shuffle.
        const typename O::V a = O::bit_xor(O::load(in), O::splat8(0x80));
        const typename O::V c = O::bit_xor(O::load(in + 16), O::splat8(0x80));
        O::store(first, O::template gather48<simd::u8_channel_map<0>>(a, a, a));
        O::store(first + 16, O::template gather48<simd::u8_channel_map<0>>(c, c, c));
        O::store(second, O::template gather48<simd::u8_channel_map<1>>(a, a, a));
        O::store(second + 16, O::template gather48<simd::u8_channel_map<1>>(c, c, c));
        return;
    }
    if constexpr (O::s16_in_order && O::has_lookup && Fmt::width == 3 && L == stereo_layout::stereo_planar) {
        // Four frames' left values, then their right ones, gathered from the
        // 24 bytes of the frames (two vectors); the halves of two such are a
        // channel's 8 values: 8 shuffles and ors per 48-byte half where
        // gathering each channel from all three vectors takes 10 (row
        // core/s24le/2ch/planar/aligned 2.75 -> 2.5 x memcpy).
        for (int h = 0; h < 2; ++h) {
            const auto half = in + 48 * h;
            const typename O::V a = O::load(half), b = O::load(half + 16), c = O::load(half + 32);
            // Swapped in place, from the swapped vectors (see read_s16_values).
            typename O::V3 t{{a, b, c}};
            if constexpr (Fmt::big_endian && InPlace) t = simd::store_s24_swapped<Tag>(half, a, b, c);
            constexpr bool be = Fmt::big_endian && !InPlace;
            const typename O::V x = O::template gather48<simd::s24_frames_split_map<be, 0>>(t.val[0], t.val[1], t.val[2]);
            const typename O::V y = O::template gather48<simd::s24_frames_split_map<be, 1>>(t.val[0], t.val[1], t.val[2]);
            O::store(first + 16 * h, O::template pick64<0, 0>(x, y));
            O::store(second + 16 * h, O::template pick64<1, 1>(x, y));
        }
        return;
    }
    if constexpr (O::s16_in_order && O::has_lookup && Fmt::width == 3 && L == stereo_layout::mono_interleaved) {
        // Each output vector's 4 values, each twice, gathered at once: 6
        // shuffles a step, where gathering the 16 values and then doubling
        // them takes 8. Swapped in place, from the swapped vectors (see
        // read_s16_values; row entry/s24be/1ch 2455 -> 2280 instructions).
        const typename O::V a = O::load(in), b = O::load(in + 16), c = O::load(in + 32);
        typename O::V3 t{{a, b, c}};
        if constexpr (Fmt::big_endian && InPlace) t = simd::store_s24_swapped<Tag>(in, a, b, c);
        constexpr bool be = Fmt::big_endian && !InPlace;
        O::store(first, O::template gather48<simd::s24_doubled_values_map<be, 0>>(t.val[0], t.val[1], t.val[2]));
        O::store(first + 16, O::template gather48<simd::s24_doubled_values_map<be, 1>>(t.val[0], t.val[1], t.val[2]));
        O::store(first + 32, O::template gather48<simd::s24_doubled_values_map<be, 2>>(t.val[0], t.val[1], t.val[2]));
        O::store(first + 48, O::template gather48<simd::s24_doubled_values_map<be, 3>>(t.val[0], t.val[1], t.val[2]));
        return;
    }
    // Otherwise 8-bit stereo planar stays in byte planes: splitting the bytes
    // before widening takes fewer shuffles than splitting 16-bit values.
    if constexpr (O::s16_in_order && (Fmt::width == 2 || (Fmt::width == 1 && L != stereo_layout::stereo_planar) ||
                                      (Fmt::width == 3 && O::has_lookup))) {
        const V2 v = simd::read_s16_values<Tag, Fmt, InPlace>(in);
        if constexpr (L == stereo_layout::mono_interleaved) {
            for (int k = 0; k < 2; ++k) {
                O::store(first + 32 * k, O::template zip_lo<2>(v.val[k], v.val[k]));
                O::store(first + 32 * k + 16, O::template zip_hi<2>(v.val[k], v.val[k]));
            }
        } else if constexpr (L == stereo_layout::stereo_planar) {
            const V2 w = simd::read_s16_values<Tag, Fmt, InPlace>(in + 16 * Fmt::width);
            const V2 a = O::template unzip<2>(v.val[0], v.val[1]);  // left, right of the first 16
            const V2 c = O::template unzip<2>(w.val[0], w.val[1]);
            O::store(first, a.val[0]);
            O::store(first + 16, c.val[0]);
            O::store(second, a.val[1]);
            O::store(second + 16, c.val[1]);
        } else {
            O::store(first, v.val[0]);
            O::store(first + 16, v.val[1]);
            if constexpr (L == stereo_layout::mono_planar) {
                O::store(second, v.val[0]);
                O::store(second + 16, v.val[1]);
            }
        }
        return;
    }
    if constexpr (planar_s24_triples<Tag, Fmt, L>()) {
        // Eight frames as 16-bit triples (L0 L1) (L2 R0) (R1 R2): the right
        // value is the third, the left one straddles the first two.
        const typename O::V3 t = O::template load3<2>(in);
        O::store(first, O::funnel_shr16_8(t.val[0], t.val[1]));
        O::store(second, t.val[2]);
        return;
    }
    if constexpr (!O::s16_in_order && Fmt::width == 1 && L == stereo_layout::stereo_planar) {
        // An 8-bit frame is 2 bytes, left and right: the 2-stream load splits
        // 16 frames into the planes' high bytes at once, with no unzip.
        const V2 t = O::template load2<1>(in);
        O::template store2<1>(first, V2{{O::zero(), O::bit_xor(t.val[0], O::splat8(0x80))}});
        O::template store2<1>(second, V2{{O::zero(), O::bit_xor(t.val[1], O::splat8(0x80))}});
        return;
    }
    if constexpr (!O::s16_in_order && Fmt::width == 2 && L == stereo_layout::stereo_planar) {
        // A 16-bit frame is 4 bytes, left low and high, right low and high:
        // the 4-stream load splits 16 frames into the planes' byte planes at
        // once, with no unzip.
        typename O::V4 t = O::template load4<1>(in);
        if constexpr (Fmt::big_endian) {
            t = typename O::V4{{t.val[1], t.val[0], t.val[3], t.val[2]}};
            if constexpr (InPlace) O::template store4<1>(in, t);
        }
        O::template store2<1>(first, V2{{t.val[0], t.val[1]}});
        O::template store2<1>(second, V2{{t.val[2], t.val[3]}});
        return;
    }
    const V2 b = simd::read_s16_bytes<Tag, Fmt, InPlace>(in);
    if constexpr (L == stereo_layout::mono_interleaved) {
        O::template store4<1>(first, typename O::V4{{b.val[0], b.val[1], b.val[0], b.val[1]}});
    } else if constexpr (L == stereo_layout::mono_planar) {
        O::template store2<1>(first, b);
        O::template store2<1>(second, b);
    } else if constexpr (L == stereo_layout::stereo_interleaved) {
        O::template store2<1>(first, b);
    } else {
        const V2 c = simd::read_s16_bytes<Tag, Fmt, InPlace>(in + 16 * Fmt::width);
        const V2 low = O::template unzip<1>(b.val[0], c.val[0]);   // left, right low bytes
        const V2 high = O::template unzip<1>(b.val[1], c.val[1]);  // left, right high bytes
        O::template store2<1>(first, V2{{low.val[0], high.val[0]}});
        O::template store2<1>(second, V2{{low.val[1], high.val[1]}});
    }
}

#if defined(ZQ_SIMD_WIDE_X86)
// Formats and layouts with a 32-byte loop of whole steps (simd/wide_x86.h).
template <class Fmt, stereo_layout L, bool InPlace>
constexpr bool has_wide_blocks() {
    using meta::is_same_v;
    if constexpr (InPlace) return is_same_v<Fmt, simd::s16be> || is_same_v<Fmt, simd::s24be>;
    return is_same_v<Fmt, simd::u8> || is_same_v<Fmt, simd::s24le> ||
           (is_same_v<Fmt, simd::s16le> && (L == stereo_layout::mono_interleaved || L == stereo_layout::stereo_planar)) ||
           (is_same_v<Fmt, simd::s16be> && L == stereo_layout::stereo_interleaved);
}
// That loop.
template <class Fmt, stereo_layout L, bool InPlace>
ZQ_SIMD_INLINE void wide_blocks(simd::input_ptr<InPlace> in, uint8_t *first, uint8_t *second, size_t blocks) {
    namespace w = simd::wide_x86::avx2;
    using meta::is_same_v;
    constexpr bool mono_i = L == stereo_layout::mono_interleaved, mono_p = L == stereo_layout::mono_planar;
    constexpr bool stereo_i = L == stereo_layout::stereo_interleaved;
    static_assert(has_wide_blocks<Fmt, L, InPlace>(), "no 32-byte loop for this format and layout");
    if constexpr (InPlace && is_same_v<Fmt, simd::s24be>) {
        if constexpr (mono_i) w::s24be_doubled_in_place_blocks(in, first, second, blocks);
        else if constexpr (mono_p) w::s24be_twice_in_place_blocks(in, first, second, blocks);
        else if constexpr (stereo_i) w::s24be_in_place_blocks(in, first, second, blocks);
        else w::s24be_split_in_place_blocks(in, first, second, blocks);
    } else if constexpr (InPlace) {
        if constexpr (mono_i) w::s16be_doubled_in_place_blocks(in, first, second, blocks);
        else if constexpr (mono_p) w::s16be_twice_in_place_blocks(in, first, second, blocks);
        else if constexpr (stereo_i) w::s16be_in_place_blocks(in, first, second, blocks);
        else w::s16be_split_in_place_blocks(in, first, second, blocks);
    } else if constexpr (is_same_v<Fmt, simd::u8>) {
        if constexpr (mono_i) w::u8_doubled_blocks(in, first, second, blocks);
        else if constexpr (mono_p) w::u8_twice_blocks(in, first, second, blocks);
        else if constexpr (stereo_i) w::u8_blocks(in, first, second, blocks);
        else w::u8_split_blocks(in, first, second, blocks);
    } else if constexpr (is_same_v<Fmt, simd::s16le>) {
        if constexpr (mono_i) w::s16_doubled_blocks(in, first, second, blocks);
        else w::s16_split_blocks(in, first, second, blocks);
    } else if constexpr (is_same_v<Fmt, simd::s24le>) {
        if constexpr (mono_i) w::s24_doubled_blocks(in, first, second, blocks);
        else if constexpr (mono_p) w::s24_twice_blocks(in, first, second, blocks);
        else if constexpr (stereo_i) w::s24_blocks(in, first, second, blocks);
        else w::s24_split_blocks(in, first, second, blocks);
    } else {
        w::s16be_blocks(in, first, second, blocks);
    }
}
#endif

}  // namespace detail

// Converts the `count` whole samples at `in` (any address) into `out` (any
// address) and returns the samples per channel: `count` for mono, count / 2
// for stereo. Mono writes 4 * count bytes; stereo writes 2 * count bytes
// interleaved (an unpaired last sample included) and 4 * (count / 2) planar
// (an unpaired last sample left out). InPlace (big-endian formats) leaves
// all `count` samples of the input little-endian, the unpaired one included;
// otherwise the input is only read. `in` and `out` must not overlap.
template <class Fmt, stereo_layout L, bool InPlace = Fmt::big_endian, class Tag = simd::native>
size_t convert_mono_stereo(simd::input_ptr<InPlace> in, size_t count, uint8_t *out) {
    static_assert(!InPlace || Fmt::big_endian, "only big-endian input is rewritten");
    constexpr size_t w = Fmt::width;
    constexpr size_t step = detail::step_samples<Tag, Fmt, L>();
    constexpr bool mono = L == stereo_layout::mono_interleaved || L == stereo_layout::mono_planar;
    const size_t pairs = count / 2;
    const size_t per_channel = mono ? count : pairs;
    if (count == 0) return 0;  // nothing is touched; the pointers need not be valid

    // Little-endian 16-bit samples are already the output values: the
    // interleaved stereo frame and each mono plane are plain copies.
    if constexpr (zq::meta::is_same_v<Fmt, simd::s16le> && L == stereo_layout::stereo_interleaved) {
        memcpy(out, in, 2 * count);
        return per_channel;
    }
    if constexpr (zq::meta::is_same_v<Fmt, simd::s16le> && L == stereo_layout::mono_planar) {
        memcpy(out, in, 2 * count);
        memcpy(out + 2 * count, in, 2 * count);
        return per_channel;
    }

    constexpr size_t first_step = detail::first_plane_step<Tag, Fmt, L>();
    constexpr size_t second_step = detail::second_plane_step<Tag, Fmt, L>();
    uint8_t *first = out;
    uint8_t *second = L == stereo_layout::mono_planar ? out + 2 * count : out + 2 * pairs;
    // The second plane's pointer as a value of its own (plane_pointer_opaque).
    if constexpr (simd::ops<Tag>::plane_pointer_opaque) __asm__("" : "+r"(second));
    const size_t whole = count / step;
    // The whole steps by the 32-byte loop where the loader chose those.
    bool wide = false;
#if defined(ZQ_SIMD_WIDE_X86)
    if constexpr (zq::meta::is_same_v<Tag, simd::x86> && detail::has_wide_blocks<Fmt, L, InPlace>()) {
        if (simd::wide_x86::avx2_selected()) {
            detail::wide_blocks<Fmt, L, InPlace>(in, first, second, whole);
            in += whole * step * w;
            first += whole * first_step;
            second += whole * second_step;
            wide = true;
        }
    }
#endif
    if (wide) {
    } else if constexpr (!simd::ops<Tag>::s16_in_order && InPlace && Fmt::width == 3 &&
                  (L == stereo_layout::mono_interleaved || L == stereo_layout::stereo_interleaved)) {
        // Big-endian 24-bit samples in byte planes: the in-place swap and
        // the store of the two top planes in one pass over whole blocks.
        if constexpr (L == stereo_layout::mono_interleaved) simd::ops<Tag>::reverse3_store4_blocks(in, first, whole);
        else simd::ops<Tag>::reverse3_store2_blocks(in, first, whole);
        in += whole * step * w;
        first += whole * first_step;
    } else if constexpr (!simd::ops<Tag>::s16_in_order && Fmt::width == 2 && Fmt::big_endian &&
                         (L == stereo_layout::stereo_interleaved ||
                          (InPlace && L == stereo_layout::mono_interleaved))) {
        // Big-endian 16-bit stereo (and mono, each value twice): each value's
        // bytes exchanged, in place too where the kernel converts in place.
        if constexpr (L == stereo_layout::mono_interleaved) simd::ops<Tag>::reverse2_store4_blocks(in, first, whole);
        else if constexpr (InPlace) simd::ops<Tag>::reverse2_store2_blocks(in, first, whole);
        else simd::ops<Tag>::reverse2_copy_blocks(in, first, whole);
        in += whole * step * w;
        first += whole * first_step;
    } else if constexpr (detail::planar_s24_triples<Tag, Fmt, L>()) {
        // The step of mono_stereo_step, with the load moving the pointer
        // (not unrolled: GCC then steps the pointer itself, 1039 -> 1217).
        for (const auto end = in + whole * step * w; in != end;) {
            const typename simd::ops<Tag>::V3 t = simd::ops<Tag>::template load3_post<2>(in);
            simd::ops<Tag>::store(first, simd::ops<Tag>::funnel_shr16_8(t.val[0], t.val[1]));
            simd::ops<Tag>::store(second, t.val[2]);
            first += first_step;
            second += second_step;
        }
    } else if constexpr (simd::ops<Tag>::unroll_step_quads) {
        // Four steps per loop test (x86-64 rows entry/s24le/2ch 1852 ->
        // 1797 instructions, core/s24le/2ch/interleaved 2.1 -> 1.9 x memcpy).
#pragma GCC unroll 4
        for (const auto end = in + whole * step * w; in != end; in += step * w) {
            detail::mono_stereo_step<Tag, Fmt, L, InPlace>(in, first, second);
            first += first_step;
            second += second_step;
        }
    } else if constexpr (simd::ops<Tag>::unroll_step_pairs) {
        // Two steps per loop test: the test, the branch and the pointer
        // updates are a fifth to a third of a step's instructions (ARM rows
        // entry/u8/2ch 863 -> 686, entry/s24le/2ch 1228 -> 1111).
#pragma GCC unroll 2
        for (const auto end = in + whole * step * w; in != end; in += step * w) {
            detail::mono_stereo_step<Tag, Fmt, L, InPlace>(in, first, second);
            first += first_step;
            second += second_step;
        }
    } else {
        // One step per loop test (unroll_step_pairs). The same loop as
        // above: GCC takes no constant expression for the unroll count.
#pragma GCC unroll 1
        for (const auto end = in + whole * step * w; in != end; in += step * w) {
            detail::mono_stereo_step<Tag, Fmt, L, InPlace>(in, first, second);
            first += first_step;
            second += second_step;
        }
    }

    // The last count % step samples go through the same step on a copy; only
    // the bytes that belong to them are copied back and out.
    const size_t rest = count - whole * step;
    if (rest != 0) {
        uint8_t staged_in[step * w] = {};
        uint8_t staged_first[first_step];
        uint8_t staged_second[second_step];
        memcpy(staged_in, in, rest * w);
        detail::mono_stereo_step<Tag, Fmt, L, InPlace>(staged_in, staged_first, staged_second);
        if constexpr (InPlace) memcpy(in, staged_in, rest * w);
        if constexpr (L == stereo_layout::mono_interleaved) {
            memcpy(first, staged_first, 4 * rest);
        } else if constexpr (L == stereo_layout::mono_planar) {
            memcpy(first, staged_first, 2 * rest);
            memcpy(second, staged_second, 2 * rest);
        } else if constexpr (L == stereo_layout::stereo_interleaved) {
            memcpy(first, staged_first, 2 * rest);
        } else {
            memcpy(first, staged_first, 2 * (rest / 2));
            memcpy(second, staged_second, 2 * (rest / 2));
        }
    }
    return per_channel;
}

// Big-endian 16-bit samples to host order from a read-only source: the same
// kernel as a big-endian stereo frame, without the in-place swap. `src` and
// `dst` (any addresses, 2 * count bytes each) must not overlap.
void convert_s16be_to_s16(const uint8_t *src, uint8_t *dst, size_t count);

}  // namespace zq::pcm

#endif
