// Downmix sums of whole vectors under the one saturation rule (see
// saturate.h): elements of E = 1 or 2 bytes are summed exactly at twice their
// width and narrowed once with saturation; 4-byte elements saturate after
// every addition, left to right, so the order of the terms is part of the
// result.
#ifndef ZQ_SIMD_DOWNMIX_SUM_H
#define ZQ_SIMD_DOWNMIX_SUM_H

#include "simd/ops.h"

namespace zq::simd {

template <class Tag, int E, class... Rest>
ZQ_SIMD_INLINE typename ops<Tag>::V sum_saturating(typename ops<Tag>::V first, Rest... rest) {
    using O = ops<Tag>;
    if constexpr (E == 1) {
        typename O::V lo = O::widen_lo_s8(first), hi = O::widen_hi_s8(first);
        ((lo = O::add16(lo, O::widen_lo_s8(rest)), hi = O::add16(hi, O::widen_hi_s8(rest))), ...);
        return O::narrow_sat_s16_s8(lo, hi);
    } else if constexpr (E == 2) {
        typename O::V lo = O::widen_lo_s16(first), hi = O::widen_hi_s16(first);
        ((lo = O::add32(lo, O::widen_lo_s16(rest)), hi = O::add32(hi, O::widen_hi_s16(rest))), ...);
        return O::narrow_sat_s32_s16(lo, hi);
    } else {
        static_assert(E == 4, "1-, 2- or 4-byte elements");
        typename O::V acc = first;
        ((acc = O::adds32(acc, rest)), ...);
        return acc;
    }
}

}  // namespace zq::simd

#endif
