// Downmix sums of whole vectors under the one saturation rule (see
// saturate.h): elements of E = 1 or 2 bytes are summed exactly at twice their
// width and narrowed once with saturation; 4-byte elements saturate after
// every addition, left to right, so the order of the terms is part of the
// result.
#ifndef ZQ_SIMD_DOWNMIX_SUM_H
#define ZQ_SIMD_DOWNMIX_SUM_H

#include "simd/ops.h"

namespace zq::simd {

namespace detail {

// The E-byte (1 or 2) additions and subtraction.
template <class Tag, int E>
struct at_width {
    using O = ops<Tag>;
    using V = typename O::V;
    ZQ_SIMD_INLINE static V add(V a, V b) {
        if constexpr (E == 1) return O::add8(a, b);
        else return O::add16(a, b);
    }
    ZQ_SIMD_INLINE static V adds(V a, V b) {
        if constexpr (E == 1) return O::adds8(a, b);
        else return O::adds16(a, b);
    }
    ZQ_SIMD_INLINE static V sub(V a, V b) {
        if constexpr (E == 1) return O::sub8(a, b);
        else return O::sub16(a, b);
    }
};

// Three or four terms summed at their own width, where the target measured it
// cheaper than widening (ops<Tag>::sums_by_residue). A pair's saturating sum
// s and its residue r, the wrapping sum less s, add up to the exact pair sum;
// r is nonzero only where s stands at a limit, and then of that limit's sign.
// So clamp(a + b + c) = adds(adds(s, c), r): adds(s, c) is exact unless c
// pushes s further past its limit, where the whole sum is past it too. And
// clamp(a + b + c + d) = adds(adds(s, s'), adds(r, r')), s' and r' those of c
// and d: two residues of one sign put the sum past that limit; of opposite
// signs, s + s' is MAX + MIN and both inner sums are exact; with one residue,
// as for three terms. (Applying the residues one at a time is not exact:
// MIN + MIN + MAX + 1 would end at MIN + 1.)
template <class Tag, int E>
ZQ_SIMD_INLINE typename ops<Tag>::V2 sum_and_residue(typename ops<Tag>::V a, typename ops<Tag>::V b) {
    using W = at_width<Tag, E>;
    const typename ops<Tag>::V s = W::adds(a, b);
    return {{s, W::sub(W::add(a, b), s)}};
}

}  // namespace detail

template <class Tag, int E, class... Rest>
ZQ_SIMD_INLINE typename ops<Tag>::V sum_by_residue(typename ops<Tag>::V first, typename ops<Tag>::V second, Rest... rest) {
    static_assert(E == 1 || E == 2, "1- or 2-byte elements");
    static_assert(sizeof...(Rest) == 1 || sizeof...(Rest) == 2, "three or four terms");
    using W = detail::at_width<Tag, E>;
    const typename ops<Tag>::V2 ab = detail::sum_and_residue<Tag, E>(first, second);
    if constexpr (sizeof...(Rest) == 1) {
        return W::adds(W::adds(ab.val[0], rest...), ab.val[1]);
    } else {
        const typename ops<Tag>::V2 cd = detail::sum_and_residue<Tag, E>(rest...);
        return W::adds(W::adds(ab.val[0], cd.val[0]), W::adds(ab.val[1], cd.val[1]));
    }
}

// 24-bit samples in the high bits of 32-bit elements, saturated after every
// addition as sum_saturating saturates 4-byte elements, where the target
// measured it cheaper in halves (ops<Tag>::sums_s24_halved): halving (v >> 1)
// is exact for the samples and never decreases, so it commutes with the
// clamps, and the halved running sum, clamped to [MIN / 2, MAX / 2] after
// every addition, cannot overflow. Each running sum is a multiple of 256, or
// 255 more than one once it met MAX, so its half is 0 or 127 modulo 128: its
// low bit is the bit the halving dropped.
template <class Tag, class... Rest>
ZQ_SIMD_INLINE typename ops<Tag>::V sum_saturating_s24(typename ops<Tag>::V first, typename ops<Tag>::V second,
                                                       Rest... rest) {
    using O = ops<Tag>;
    using V = typename O::V;
    const V lo = O::splat32(0xC0000000u), hi = O::splat32(0x3FFFFFFFu);
    auto add_clamped = [&](V acc, V v) { return O::min_s32(O::max_s32(O::add32(acc, O::template shr_s32<1>(v)), lo), hi); };
    V acc = add_clamped(O::template shr_s32<1>(first), second);
    ((acc = add_clamped(acc, rest)), ...);
    return O::bit_or(O::template shl32<1>(acc), O::bit_and(acc, O::splat32(1)));
}

template <class Tag, int E, class... Rest>
ZQ_SIMD_INLINE typename ops<Tag>::V sum_saturating(typename ops<Tag>::V first, typename ops<Tag>::V second,
                                                   Rest... rest) {
    using O = ops<Tag>;
    if constexpr ((E == 1 || E == 2) && (sizeof...(Rest) == 1 || sizeof...(Rest) == 2) && O::sums_by_residue) {
        return sum_by_residue<Tag, E>(first, second, rest...);
    } else if constexpr (E == 1 || E == 2) {
        typename O::V lo = O::template addl_lo<E>(first, second);
        typename O::V hi = O::template addl_hi<E>(first, second);
        ((lo = O::template addw_lo<E>(lo, rest), hi = O::template addw_hi<E>(hi, rest)), ...);
        if constexpr (E == 1) return O::narrow_sat_s16_s8(lo, hi);
        else return O::narrow_sat_s32_s16(lo, hi);
    } else {
        static_assert(E == 4, "1-, 2- or 4-byte elements");
        typename O::V acc = O::adds32(first, second);
        ((acc = O::adds32(acc, rest)), ...);
        return acc;
    }
}

}  // namespace zq::simd

#endif
