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

// Four terms as two widening sums of pairs, where the target measured it
// cheaper than widening sums of single terms (ops<Tag>::sum4_in_pairs).
template <class Tag, int E>
ZQ_SIMD_INLINE typename ops<Tag>::V sum4_saturating(typename ops<Tag>::V a, typename ops<Tag>::V b,
                                                    typename ops<Tag>::V c, typename ops<Tag>::V d) {
    using O = ops<Tag>;
    if constexpr (E == 1) {
        return O::narrow_sat_s16_s8(O::add16(O::template addl_lo<1>(a, b), O::template addl_lo<1>(c, d)),
                                    O::add16(O::template addl_hi<1>(a, b), O::template addl_hi<1>(c, d)));
    } else {
        return O::narrow_sat_s32_s16(O::add32(O::template addl_lo<2>(a, b), O::template addl_lo<2>(c, d)),
                                     O::add32(O::template addl_hi<2>(a, b), O::template addl_hi<2>(c, d)));
    }
}

}  // namespace detail

template <class Tag, int E, class... Rest>
ZQ_SIMD_INLINE typename ops<Tag>::V sum_saturating(typename ops<Tag>::V first, typename ops<Tag>::V second,
                                                   Rest... rest) {
    using O = ops<Tag>;
    if constexpr ((E == 1 || E == 2) && sizeof...(Rest) == 2 && O::sum4_in_pairs) {
        return detail::sum4_saturating<Tag, E>(first, second, rest...);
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
