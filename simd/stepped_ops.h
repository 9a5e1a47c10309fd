// Pointer-stepping forms of the loads and stores, for a primitive set O whose
// loads and stores take an address offset for free (scalar, x86): each is the
// plain primitive followed by the pointer update, and the compiler folds the
// update into the next access's offset. NEON has its own forms: ARMv7 NEON
// loads take no offset, and there the post-increment addressing is the point.
//
// A primitive set derives from stepped_ops<itself>. The return types are
// deduced and the vector arguments are template parameters because O is
// still incomplete where it names this base.
#ifndef ZQ_SIMD_STEPPED_OPS_H
#define ZQ_SIMD_STEPPED_OPS_H

#include <stdint.h>

#include "simd/targets.h"

namespace zq::simd {

template <class O>
struct stepped_ops {
    // The 3- and 4-stream loads at p, p stepped past the 48 or 64 bytes they
    // read. load3_post is the same as load3_next (older name).
    template <int E>
    ZQ_SIMD_INLINE static auto load3_next(const uint8_t *&p) {
        const auto v = O::template load3<E>(p);
        p += 48;
        return v;
    }
    template <int E>
    ZQ_SIMD_INLINE static auto load3_post(const uint8_t *&p) {
        return load3_next<E>(p);
    }
    template <int E, int kBank = 0>
    ZQ_SIMD_INLINE static auto load4_next(const uint8_t *&p) {
        const auto v = O::template load4<E>(p);
        p += 64;
        return v;
    }
    // load_x4 at p, p stepped past the 64 bytes.
    template <int kBank = 0>
    ZQ_SIMD_INLINE static auto load_x4_next(const uint8_t *&p) {
        const auto v = O::load_x4(p);
        p += 64;
        return v;
    }
    // 16 bytes at p, p stepped by kStep bytes.
    template <int kStep>
    ZQ_SIMD_INLINE static auto load_next(const uint8_t *&p) {
        const auto v = O::load(p);
        p += kStep;
        return v;
    }
    // The 32-byte lookup table at p, p stepped by kStep bytes.
    template <int kStep>
    ZQ_SIMD_INLINE static auto load_table2_next(const uint8_t *&p) {
        const auto t = O::load_table2(p);
        p += kStep;
        return t;
    }

    // N vectors of input (48 or 64 bytes) as one lookup table (see
    // ops<neon>::load_step_table_next), loaded as they are.
    template <int N>
    struct TN {
        typename O::V val[N];
    };
    template <int N>
    ZQ_SIMD_INLINE static TN<N> load_step_table(const uint8_t *p) {
        static_assert(N == 3 || N == 4, "48 or 64 bytes");
        TN<N> t;
        for (int k = 0; k < N; ++k) t.val[k] = O::load(p + 16 * k);
        return t;
    }
    // The N-vector lookup table at p, p stepped past its 16N bytes.
    template <int N>
    ZQ_SIMD_INLINE static auto load_step_table_next(const uint8_t *&p) {
        const TN<N> t = load_step_table<N>(p);
        p += 16 * N;
        return t;
    }

    // The 3-stream store to p, p stepped past its 48 bytes.
    // The 2-stream store to p, p stepped past its 32 bytes.
    template <int E, class V2>
    ZQ_SIMD_INLINE static void store2_next(uint8_t *&p, const V2 &v) {
        O::template store2<E>(p, v);
        p += 32;
    }
    template <int E, int kBank = 0, class V3>
    ZQ_SIMD_INLINE static void store3_next(uint8_t *&p, const V3 &v) {
        O::template store3<E>(p, v);
        p += 48;
    }
    // The 4-stream store to p, p stepped past its 64 bytes.
    template <int E, int kBank = 0, class V4>
    ZQ_SIMD_INLINE static void store4_next(uint8_t *&p, const V4 &v) {
        O::template store4<E>(p, v);
        p += 64;
    }
    // Four whole vectors to p in a row, p stepped past their 64 bytes.
    template <class V4>
    ZQ_SIMD_INLINE static void store_rows4_next(uint8_t *&p, const V4 &v) {
        for (int k = 0; k < 4; ++k) O::store(p + 16 * k, v.val[k]);
        p += 64;
    }
    // v to p, p stepped past it.
    template <class V>
    ZQ_SIMD_INLINE static void store_next(uint8_t *&p, const V &v) {
        O::store(p, v);
        p += 16;
    }
    // Half a vector to p, p stepped past its 8 bytes.
    template <class H>
    ZQ_SIMD_INLINE static void store_half_next(uint8_t *&p, const H &h) {
        O::store_half(p, h);
        p += 8;
    }
    // 32-bit element K of lane to p, then v whole to the 4 bytes after it,
    // p stepped by kStep bytes past the start.
    template <int K, int kStep, class V>
    ZQ_SIMD_INLINE static void store_lane32_then_next(uint8_t *&p, const V &lane, const V &v) {
        O::template store_lane32<K>(p, lane);
        O::store(p + 4, v);
        p += kStep;
    }
};

}  // namespace zq::simd

#endif
