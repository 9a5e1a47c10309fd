// The one saturation rule of the conversions, for scalar code (the portable
// primitive set, the reference points of the tests, and scalar tails).
//
// 8- and 16-bit sums are formed exactly in 32 bits and clamped once: a
// wrapped sum would flip sign and be heard as a click. 32-bit sums saturate
// after every addition, in a fixed order, because an exact sum would need 64
// bits; so ((MAX + MAX) + MIN) gives -1, not MAX - 1. The vector primitives
// adds32, narrow_sat_s32_s16 and narrow_sat_s16_s8 give the same bytes.
#ifndef ZQ_SIMD_SATURATE_H
#define ZQ_SIMD_SATURATE_H

#include <stdint.h>

namespace zq::simd {

// Two selects, so compilers emit min/max or conditional moves, not branches.
constexpr int32_t clamp_to(int32_t v, int32_t lo, int32_t hi) {
    v = v < lo ? lo : v;
    return v > hi ? hi : v;
}

constexpr int8_t clamp_s8(int32_t v) { return static_cast<int8_t>(clamp_to(v, INT8_MIN, INT8_MAX)); }
constexpr int16_t clamp_s16(int32_t v) { return static_cast<int16_t>(clamp_to(v, INT16_MIN, INT16_MAX)); }

// Wrapping addition in unsigned arithmetic (never undefined), then the
// overflow test: the sum's sign differs from both operands' only when they
// share a sign and it overflowed, and then the result saturates toward that
// sign. No 64-bit arithmetic, which costs a 32-bit target several times more.
constexpr int32_t add_sat_s32(int32_t a, int32_t b) {
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t ub = static_cast<uint32_t>(b);
    const uint32_t sum = ua + ub;
    const uint32_t overflow = ((ua ^ sum) & (ub ^ sum)) >> 31;
    const uint32_t saturated = (ua >> 31) + 0x7FFFFFFFu;  // MAX for a >= 0, MIN for a < 0
    return static_cast<int32_t>(overflow != 0 ? saturated : sum);
}

static_assert(add_sat_s32(INT32_MAX, 1) == INT32_MAX && add_sat_s32(INT32_MIN, -1) == INT32_MIN);
static_assert(add_sat_s32(add_sat_s32(INT32_MAX, INT32_MAX), INT32_MIN) == -1);
static_assert(clamp_s16(40000) == INT16_MAX && clamp_s8(-129) == INT8_MIN);

}  // namespace zq::simd

#endif
