// Every primitive of the native instruction-set layer (NEON on ARM, x86 on
// x86-64 with whatever SSSE3/SSE4.1 the build targets) against the portable
// set, byte for byte, over random and extreme inputs; and the portable set
// against the memory layouts it defines (stream interleaves, lane orders).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "simd/downmix_sum.h"
#include "simd/ops.h"
#include "simd/saturate.h"

namespace {

using zq::simd::native;
using zq::simd::ops;
using zq::simd::scalar;

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
// If `native` were to resolve to the scalar set here, each case would compare the portable code
// with itself and pass. The assertion turns that into a build error instead of an empty test run.
static_assert(std::is_same_v<native, zq::simd::neon>, "the ARM build must test its NEON primitives");
#elif defined(__SSE2__)
// The same protection for x86-64. It only pins the type: which instruction paths `ops<native>`
// uses still depends on the build's flags, which is why the lookup cases ask `has_lookup`
// separately.
static_assert(std::is_same_v<native, zq::simd::x86>, "the x86-64 build must test its x86 primitives");
#endif

// This is a hard limit on the offsets used in the cases. The 4-stream loads use the whole of it,
// and loads at an offset must still end within 64: `LoadBy`, for instance, ends at byte 59.
constexpr size_t kIn = 64;   // input bytes a case may read (four vectors)
// A case that writes more overruns the arrays in NativeMatchesPortable. The window case stores
// nine vectors, 144 bytes, and larger results are folded with XOR into bytes already written.
constexpr size_t kOut = 160;  // output bytes a case may write
// Both output buffers start out filled with this byte, so positions that a case leaves alone
// compare equal, and a store that only one set makes outside its place shows up, unless it happens
// to write 0x5A.
constexpr uint8_t kGuard = 0x5A;

// One case: reads kIn bytes and a 16-byte index vector, writes up to kOut.
using CaseFn = void (*)(const uint8_t *in, const uint8_t *idx, uint8_t *out);
// Both pointers come from the same `run` template, so they differ only in the instruction set they
// are instantiated for and must leave identical output.
struct Case {
    const char *name;
    CaseFn portable;
    CaseFn vector;
};

// Taking the two addresses instantiates `run` for both sets. Each primitive a case names must
// therefore exist in both, unless the call sits in a branch discarded by `if constexpr`.
template <class C>
Case make_case(const char *name) {
    return {name, &C::template run<scalar>, &C::template run<native>};
}

// `O` cannot be deduced from a nested type such as `O::V2`, so callers have to write
// `store_all<O>`; the type of `v` then chooses between the three overloads. Vector k goes to bytes
// 16k to 16k + 15, in this one 32 bytes in total.
template <class O>
void store_all(uint8_t *out, const typename O::V2 &v) {
    for (int k = 0; k < 2; ++k) O::store(out + 16 * k, v.val[k]);
}
// Writes 48 bytes, which leaves the guard in place from byte 48 on for a case that stores nothing
// else.
template <class O>
void store_all(uint8_t *out, const typename O::V3 &v) {
    for (int k = 0; k < 3; ++k) O::store(out + 16 * k, v.val[k]);
}
// Writes 64 bytes, so two calls fit below kOut when the second starts at `out + 64`, as `LoadX4`
// does.
template <class O>
void store_all(uint8_t *out, const typename O::V4 &v) {
    for (int k = 0; k < 4; ++k) O::store(out + 16 * k, v.val[k]);
}

// ---- Cases, one struct per primitive family ----------------------------------

template <int E>
struct Zip {
    // The signature has to match `CaseFn` exactly, so a case without use for the index vector
    // leaves that parameter unnamed rather than dropping it. `T` is the instruction set, while the
    // element size belongs to the struct and becomes part of the case.
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        store_all<O>(out, O::template zip<E>(O::load(in), O::load(in + 16)));
    }
};
template <int E>
struct Unzip {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        store_all<O>(out, O::template unzip<E>(O::load(in), O::load(in + 16)));
    }
};
template <int E>
struct Trn {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        store_all<O>(out, O::template trn<E>(O::load(in), O::load(in + 16)));
    }
};
// An N-stream load reads 16 N bytes whatever the element size: 32, 48 or 64. The result is written
// as plain vectors, so a stream that ends up in the wrong vector or in the wrong lane order
// changes the output.
template <int E, int N>
struct LoadN {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        if constexpr (N == 2) store_all<O>(out, O::template load2<E>(in));
        else if constexpr (N == 3) store_all<O>(out, O::template load3<E>(in));
        else store_all<O>(out, O::template load4<E>(in));
    }
};
// The inputs come from plain loads, not from the matching N-stream load. A load and a store that
// are wrong in the same way would cancel out in a round trip; here the store's own layout is
// compared.
template <int E, int N>
struct StoreN {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        if constexpr (N == 2) {
            O::template store2<E>(out, typename O::V2{{O::load(in), O::load(in + 16)}});
        } else if constexpr (N == 3) {
            O::template store3<E>(out, typename O::V3{{O::load(in), O::load(in + 16), O::load(in + 32)}});
        } else {
            O::template store4<E>(out,
                                  typename O::V4{{O::load(in), O::load(in + 16), O::load(in + 32), O::load(in + 48)}});
        }
    }
};
// The pointer-stepping forms give the same vectors as the plain loads and
// store (their steps are checked in NextFormsStepTheirPointers).
template <int E, int N, int kBank = 0>
struct LoadNext {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        // The stepped calls change the pointer they are given, so they work on copies of `in` and
        // `out`. Since the vectors go out through `store_next`, a wrong step there would also move
        // the later vectors and be seen.
        const uint8_t *p = in;
        uint8_t *q = out;
        if constexpr (N == 3) {
            const typename O::V3 v = O::template load3_next<E>(p);
            for (int k = 0; k < 3; ++k) O::store_next(q, v.val[k]);
        } else {
            const typename O::V4 v = O::template load4_next<E, kBank>(p);
            for (int k = 0; k < 4; ++k) O::store_next(q, v.val[k]);
        }
    }
};
// The 64 bytes at in as four vectors, plain and stepped (into register bank
// kBank where the target names one).
template <int kBank>
struct LoadX4 {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        // The plain form fills bytes 0 to 63 and the stepped one 64 to 127. Both read the same 64
        // input bytes, so the two halves of the output should be equal as well as matching the
        // other set.
        store_all<O>(out, O::load_x4(in));
        const uint8_t *p = in;
        store_all<O>(out + 64, O::template load_x4_next<kBank>(p));
    }
};
// Loads whose pointer steps by an amount of the caller's: a plain load and a
// lookup table (read through a lookup, where the target has one).
struct LoadBy {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *idx, uint8_t *out) {
        using O = ops<T>;
        const uint8_t *p = in;
        // The pointer's offset goes 0, 12, 8, 28, 60 over the four loads. Each load reads before
        // it steps, so the last 32-byte table covers bytes 28 to 59 and stays inside the 64 input
        // bytes. Changing a step means checking that end again.
        O::store(out, O::template load_next<12>(p));
        O::store(out + 16, O::template load_next<-4>(p));
        // The condition asks the native set even in the portable instantiation. If it asked `O`,
        // the portable run could store lookup results that the native run skips, and the
        // comparison would fail on a target without a lookup.
        if constexpr (ops<native>::has_lookup) {
            O::store(out + 32, O::lookup_table2(O::template load_table2_next<20>(p), O::load(idx)));
            O::store(out + 48, O::lookup_table2(O::template load_table2_next<32>(p), O::load(idx)));
        }
    }
};
// Two stepped 2-stream stores in a row: the second lands right behind the
// first.
template <int E>
struct Store2Next {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto a = O::load(in), b = O::load(in + 16);
        uint8_t *q = out;
        // The second call swaps the two vectors. If the pointer did not move, the second store
        // would cover the first and leave bytes 32 to 63 as guard; with the step right, 64 bytes
        // are written.
        O::template store2_next<E>(q, typename O::V2{{a, b}});
        O::template store2_next<E>(q, typename O::V2{{b, a}});
    }
};
// Two stepped 3-stream stores in a row, one from each bank: the second lands
// right behind the first.
template <int E>
struct Store3Next {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto a = O::load(in), b = O::load(in + 16), c = O::load(in + 32);
        uint8_t *q = out;
        // Each store writes 48 bytes, 96 together. The second takes the vectors in a rotated
        // order, so a mix-up of registers between bank 0 and bank 1 gives different bytes rather
        // than the same ones again.
        O::template store3_next<E, 0>(q, typename O::V3{{a, b, c}});
        O::template store3_next<E, 1>(q, typename O::V3{{c, a, b}});
    }
};
// The same for the 4-stream store.
template <int E>
struct Store4Next {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto a = O::load(in), b = O::load(in + 16), c = O::load(in + 32), d = O::load(in + 48);
        uint8_t *q = out;
        // Two stores of 64 bytes fill 128 of the 160 output bytes. The order d, c, a, b in the
        // second keeps no vector in its first position, so a register left over from the first
        // call shows.
        O::template store4_next<E, 0>(q, typename O::V4{{a, b, c, d}});
        O::template store4_next<E, 1>(q, typename O::V4{{d, c, a, b}});
    }
};
// A lane then a whole vector behind it, stepping the pointer: the second
// call's lane lands on the first one's last 4 bytes, as records do.
struct LaneThenVector {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto a = O::load(in), b = O::load(in + 16);
        uint8_t *q = out;
        // The second template argument is the step; a call writes 4 + 16 = 20 bytes. This one
        // covers bytes 0 to 19 and steps 16, so the next lane replaces bytes 16 to 19.
        O::template store_lane32_then_next<1, 16>(q, a, b);
        // Written at 16 to 35, then a step of 24 to offset 40. Bytes 36 to 39 are skipped and must
        // keep the guard.
        O::template store_lane32_then_next<3, 24>(q, b, a);
        // A step of 4 moves just past the lane, to 44, so the last call overwrites the vector
        // written here at 44 to 59. Only the lane at 40 to 43 survives, which checks that the
        // stores happen in order.
        O::template store_lane32_then_next<0, 4>(q, a, a);
        O::template store_lane32_then_next<2, 20>(q, b, b);
    }
};
// Half-vector lookups in a 32-byte table, stored by stepping halves.
struct HalfLookups {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *idx, uint8_t *out) {
        using O = ops<T>;
        if constexpr (ops<native>::has_lookup) {
            // The table covers input bytes 3 to 34. Because `in` and `in + 3` cannot both be
            // aligned to 16, this needs a load without an alignment demand.
            const typename O::T2 t = O::load_table2(in + 3);
            uint8_t *q = out;
            O::store_half_next(q, O::lookup_table2_half(t, O::lo(O::load(idx))));
            O::store_half_next(q, O::lookup_table2_half(t, O::hi(O::load(idx))));
            // The third half starts at offset 16, so it lands there only if both stores before it
            // stepped by 8. The case writes 24 bytes in all.
            O::store_half_next(q, O::hi(O::load(in + 40)));
        }
    }
};
// Windows of a step's table at each kind of place: at a vector, between two,
// 16 and 32 bytes, up to the table's end, and the halves of a vector from
// two windows or one half from a window.
template <int N>
struct StepTableWindows {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *idx, uint8_t *out) {
        using O = ops<T>;
        if constexpr (ops<native>::has_lookup) {
            const uint8_t *p = in;
            // N is 3 or 4, giving a table of 48 or 64 bytes. The window positions below are
            // derived from N so that the last ones end exactly at the table's end for both sizes.
            const auto t = O::template load_step_table_next<N>(p);
            const auto i = O::load(idx);
            uint8_t *q = out;
            O::store_next(q, O::template lookup_window<0, 16>(t, i));
            O::store_next(q, O::template lookup_window<8, 16>(t, i));
            // With N = 3 the window starts at 32 and ends at 48; with N = 4 it runs from 48 to 64.
            // A start any higher would reach past the table.
            O::store_next(q, O::template lookup_window<16 * N - 16, 16>(t, i));
            // Two window starts followed by their common size. For N = 3 they are 24 and 8, both
            // halfway between two vectors, so neither window matches a single loaded vector.
            O::store_next(q, O::template lookup_windows<16 * N - 24, 8, 16>(t, i));
            O::store_next(q, O::template lookup_window<0, 32>(t, i));
            O::store_next(q, O::template lookup_window<8, 32>(t, i));
            // The 32-byte windows repeat the pattern: for N = 3 this one covers bytes 16 to 47,
            // and the second start on the next line is 8.
            O::store_next(q, O::template lookup_window<16 * N - 32, 32>(t, i));
            O::store_next(q, O::template lookup_windows<0, 16 * N - 40, 32>(t, i));
            // The ninth vector ends at byte 144. Another one would just fit into kOut, and a
            // further one would not.
            O::store_next(q, O::template lookup_window_hi<16 * N - 32, 32>(O::load(in + 8), t, i));
        }
    }
};
// A lookup into another vector, and four whole vectors stored in a row.
struct LookupIntoRows {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *idx, uint8_t *out) {
        using O = ops<T>;
        // The first argument supplies the bytes for indexes past the 16-byte table, so it is
        // loaded from a different part of the input than the table. Without a lookup, bytes 0 to
        // 15 stay guard in both runs.
        if constexpr (ops<native>::has_lookup) O::store(out, O::lookup_into(O::load(in + 16), O::load(in), O::load(idx)));
        uint8_t *q = out + 16;
        // The vectors are taken in the order 48, 32, 0, 16, so rows stored in another order do not
        // pass. The store after it belongs at offset 80, which holds only if this one stepped by
        // 64.
        O::store_rows4_next(q, typename O::V4{{O::load(in + 48), O::load(in + 32), O::load(in), O::load(in + 16)}});
        O::store_next(q, O::load(in + 8));
    }
};
// Lookups in the streams of a 3- or 4-stream load taken as one table.
template <int N>
struct StreamLookups {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *idx, uint8_t *out) {
        using O = ops<T>;
        if constexpr (ops<native>::has_lookup) {
            const auto i = O::load(idx);
            // Indexes of 32 and more, where the last streams are.
            const auto far = O::bit_or(i, O::splat8(0x20));
            // An index of 5 becomes 37 in `far`, byte 5 of the third stream. An index of 20
            // becomes 52, which is in the fourth stream with N = 4 but past the 48-byte table with
            // N = 3, where both sets must still agree.
            if constexpr (N == 3) {
                const typename O::V3 s = O::template load3<2>(in);
                O::store(out, O::lookup_streams(s, i));
                O::store(out + 16, O::lookup_streams(s, far));
            } else {
                const typename O::V4 s = O::template load4<2>(in);
                O::store(out, O::lookup_streams(s, i));
                O::store(out + 16, O::lookup_streams(s, far));
            }
        }
    }
};
template <int E, int N>
struct LoadStream0 {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const uint8_t *p = in;
        // Only the first stream is kept, although the pointer passes all N of them. The step
        // cannot be seen in this output; `check_steps` covers it with 48 bytes for three streams
        // and 64 for four.
        O::store(out, O::template load_stream0_next<E, N>(p));
    }
};
template <int E>
struct Pairs {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        O::store(out, O::template rev_pairs<E>(O::load(in)));
        O::store(out + 16, O::template dup_odd<E>(O::load(in)));
        O::store(out + 32, O::template dup_even<E>(O::load(in)));
    }
};
// Kept apart from `Pairs` because that case would also instantiate `dup_odd` and `dup_even` for
// 8-byte elements; here just the reversal is wanted at that size.
struct SwapHalves {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        O::store(out, O::template rev_pairs<8>(O::load(in)));
    }
};
struct Permute16 {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        // Within halves only, which is all that x86 without SSSE3 offers.
        const auto v = O::load(in);
        // Position i of the result takes the 16-bit element named at position i, or zero for -1.
        // The first four entries stay within 0 to 3 and the last four within 4 to 7; a pattern
        // added here has to keep to that for the SSE2 build.
        O::store(out, O::template permute16<0, 1, 3, 2, 4, 5, -1, -1>(v));
        O::store(out + 16, O::template permute16<0, 2, 1, 2, 4, 6, 5, 6>(v));
        O::store(out + 32, O::template permute16<3, 3, -1, 0, 7, 4, 5, -1>(v));
        O::store(out + 48, O::template permute16<-1, -1, -1, -1, 4, 5, 6, 7>(v));
    }
};
struct ExtractBytes {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto a = O::load(in), b = O::load(in + 16);
        // The number is the byte of the first vector where the result starts. With 1 it takes 15
        // bytes of `a` and one of `b`; with 15 it is the other way round. The `<12>` call
        // exchanges the operands, so their order is tested too.
        O::store(out, O::template extract_bytes<1>(a, b));
        O::store(out + 16, O::template extract_bytes<4>(a, b));
        O::store(out + 32, O::template extract_bytes<12>(b, a));
        O::store(out + 48, O::template extract_bytes<15>(a, b));
    }
};
struct Pick64 {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto a = O::load(in), b = O::load(in + 16);
        // The two arguments run through their four combinations, for the plain pick and for the
        // one combined with `dup_even`. The eight vectors take 128 output bytes.
        O::store(out, O::template pick64<0, 0>(a, b));
        O::store(out + 16, O::template pick64<0, 1>(a, b));
        O::store(out + 32, O::template pick64<1, 0>(a, b));
        O::store(out + 48, O::template pick64<1, 1>(a, b));
        O::store(out + 64, O::template dup_even_pick64<0, 0>(a, b));
        O::store(out + 80, O::template dup_even_pick64<0, 1>(a, b));
        O::store(out + 96, O::template dup_even_pick64<1, 0>(a, b));
        O::store(out + 112, O::template dup_even_pick64<1, 1>(a, b));
    }
};
struct Blend32 {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto a = O::load(in), b = O::load(in + 16);
        // Bit k of the mask takes 32-bit lane k from `b`. So 0 keeps `a` whole, 1 replaces lane 0,
        // 6 (binary 0110) the two middle lanes, and 14 (binary 1110) everything except lane 0.
        O::store(out, O::template blend32<0>(a, b));
        O::store(out + 16, O::template blend32<1>(a, b));
        O::store(out + 32, O::template blend32<6>(a, b));
        O::store(out + 48, O::template blend32<14>(a, b));
    }
};
struct Swaps {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        O::store(out, O::bswap16(O::load(in)));
        O::store(out + 16, O::bswap24x4(O::load(in)));
        O::store(out + 32, O::widen_s24x4(O::load(in)));
    }
};
struct Widen24Orders {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto v = O::load(in);
        // The orders cover a swap of the last two lanes, upper values moved to the front, a
        // repeated source and entries of -1. `Swaps` tests the call with no order given.
        O::store(out, O::template widen_s24x4<0, 1, 3, 2>(v));
        O::store(out + 16, O::template widen_s24x4<2, 3, -1, -1>(v));
        O::store(out + 32, O::template widen_s24x4<3, 3, 0, -1>(v));
    }
};
struct Halves {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto a = O::load(in), b = O::load(in + 16);
        // The operands pair a low half with a high half, first one way and then the other, so an
        // implementation that reads the wrong half of a vector gives other sums. Each result takes
        // 8 bytes, 32 in total.
        O::store_half(out, O::adds32_half(O::lo(a), O::hi(b)));
        O::store_half(out + 8, O::adds32_half(O::hi(a), O::lo(b)));
        O::store_half(out + 16, O::template dup32_half<0>(O::hi(a)));
        O::store_half(out + 24, O::template dup32_half<1>(O::lo(b)));
    }
};
struct Widen {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto v = O::load(in);
        O::store(out, O::widen_lo_s8(v));
        O::store(out + 16, O::widen_hi_s8(v));
        O::store(out + 32, O::widen_lo_s16(v));
        O::store(out + 48, O::widen_hi_s16(v));
    }
};
struct Lanes {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto v = O::load(in);
        // The lanes go to bytes 1 to 4, 6 to 9, 11 to 14 and 16 to 19. The single bytes between
        // them, 0, 5, 10 and 15, keep the guard, so a store wider than 4 bytes is noticed, and
        // offsets 1, 6 and 11 cannot rely on 4-byte alignment.
        O::template store_lane32<0>(out + 1, v);
        O::template store_lane32<1>(out + 6, v);
        O::template store_lane32<2>(out + 11, v);
        O::template store_lane32<3>(out + 16, v);
        // The inner call is done first and its result goes into the outer one, so the second
        // insertion must preserve the first. The indexes 0 and 5 reach both halves of the vector.
        O::store(out + 32, O::template insert16<5>(O::template insert16<0>(v, 0xBEEF), 0x1234));
    }
};
template <int E>
struct WideSums {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        // `c` stands for a sum already at the wider element size, and `a` and `b` hold the narrow
        // terms. The `addl` forms widen both operands, the `addw` forms just the second, so
        // exchanging the arguments of `addw` would change its meaning.
        const auto a = O::load(in), b = O::load(in + 16), c = O::load(in + 32);
        O::store(out, O::template addl_lo<E>(a, b));
        O::store(out + 16, O::template addl_hi<E>(a, b));
        O::store(out + 32, O::template addw_lo<E>(c, a));
        O::store(out + 48, O::template addw_hi<E>(c, b));
    }
};
struct PairSums {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        O::store(out, O::widen_pairs_s16(O::load(in)));
        O::store(out + 16, O::widen_pairs_s16(O::load(in + 16)));
        O::store(out + 32, O::widen_pairs_add_s16(O::load(in + 32), O::load(in + 48)));
        O::store(out + 48, O::madd_s16(O::load(in), O::load(in + 16)));
    }
};
struct BytePairSums {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        O::store(out, O::widen_pairs_s8(O::load(in)));
        O::store(out + 16, O::widen_pairs_s8(O::load(in + 16)));
    }
};
struct Arithmetic {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto a = O::load(in), b = O::load(in + 16);
        O::store(out, O::add16(a, b));
        O::store(out + 16, O::add32(a, b));
        O::store(out + 32, O::adds16(a, b));
        O::store(out + 48, O::adds32(a, b));
    }
};
// The additions of the downmix sums at the terms' width and in halves.
struct NarrowArithmetic {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto a = O::load(in), b = O::load(in + 16);
        O::store(out, O::add8(a, b));
        O::store(out + 16, O::adds8(a, b));
        O::store(out + 32, O::sub8(a, b));
        O::store(out + 48, O::sub16(a, b));
        O::store(out + 64, O::template shr_s32<1>(a));
        O::store(out + 80, O::template shl32<1>(b));
        O::store(out + 96, O::min_s32(a, b));
        O::store(out + 112, O::max_s32(a, b));
    }
};
template <int E>
struct WideningAdd {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        // Close to `WideSums`, but `addw_lo` takes `b` here instead of `a`, so the low and high
        // forms run on the same narrow vector and their two results together cover the whole of
        // it.
        const auto a = O::load(in), b = O::load(in + 16), acc = O::load(in + 32);
        O::store(out, O::template addl_lo<E>(a, b));
        O::store(out + 16, O::template addl_hi<E>(a, b));
        O::store(out + 32, O::template addw_lo<E>(acc, b));
        O::store(out + 48, O::template addw_hi<E>(acc, b));
    }
};
struct Narrow {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto a = O::load(in), b = O::load(in + 16);
        O::store(out, O::narrow_sat_s16_s8(a, b));
        O::store(out + 16, O::narrow_sat_s32_s16(a, b));
        // One output vector checks AND, OR, XOR and the 16-bit splat together. A fault in one of
        // them changes the bytes, but a failure report does not say which of the four caused it.
        O::store(out + 32, O::bit_xor(O::bit_and(a, b), O::bit_or(b, O::splat16(0x8001))));
        // In each 32-bit lane this is 0x80808080 XOR 0x01020304 = 0x81828384. The OR with `zero()`
        // would let through any bit wrongly set there.
        const auto constants = O::bit_xor(O::splat8(0x80), O::bit_or(O::splat32(0x01020304u), O::zero()));
        O::store(out + 48, O::bit_xor(constants, O::bit_select(O::load(in + 32), a, b)));
    }
};
struct Compare {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        const auto a = O::load(in), b = O::load(in + 16);
        // Lane 5 of `low` and lane 13 of `high` are set, the others as the
        // bytes fall; no lane of `none` is.
        const auto some = O::eq8(a, b);
        // Byte 37 of the input is byte 5 of the vector loaded at 32, so lane 5 compares equal with
        // itself whatever the data. In the same way 45 is lane 13 below, so there is one sure hit
        // in each half for `any_true`.
        const auto low = O::eq8(O::load(in + 32), O::splat8(in[37]));
        const auto high = O::bit_and(O::eq8(O::load(in + 32), O::splat8(in[45])), O::eq8(a, a));
        // Flipping the lowest bit makes each byte differ from its original, so no lane can match
        // and byte 51 of the output must be 0.
        const auto none = O::eq8(a, O::bit_xor(a, O::splat8(1)));
        O::store(out, some);
        O::store(out + 16, low);
        O::store(out + 32, high);
        // The answers are turned into 1 or 0 so that the comparison does not depend on how a set
        // represents true. Bytes 52 to 63 are left as guard.
        out[48] = O::any_true(some) ? 1 : 0;
        out[49] = O::any_true(low) ? 1 : 0;
        out[50] = O::any_true(high) ? 1 : 0;
        out[51] = O::any_true(none) ? 1 : 0;
        O::store(out + 64, O::max8(a, b));
    }
};
// The byte permutation is a pshufb on x86, so it exists where the lookup does.
struct Permute8 {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        if constexpr (ops<native>::has_lookup) {
            const auto v = O::load(in);
            // Unlike the 16-bit permutations above, these maps cross the middle of the vector:
            // here bytes 6 and 7 move to positions 8 and 9. The second map uses each source byte
            // once, and the third repeats some and has runs of -1.
            O::store(out, O::template permute8<0, 1, 3, 2, 4, 5, -1, -1, 6, 7, 9, 8, 10, 11, -1, -1>(v));
            O::store(out + 16, O::template permute8<15, 0, 14, 1, 13, 2, 12, 3, 11, 4, 10, 5, 9, 6, 8, 7>(v));
            O::store(out + 32, O::template permute8<3, 3, 3, 3, -1, 9, 9, -1, 0, 0, 15, 15, -1, -1, -1, 2>(v));
        }
    }
};
// The structure shapes of the mono/stereo 24-bit paths: a 3-stream load
// that moves its pointer, the 16-bit funnel shift, and the in-place reversal
// of 3-byte structures with its 2- and 4-byte stores (two blocks, so the
// ARMv7 loop runs twice).
struct Structures24 {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        // Starting at byte 3, the three streams cover bytes 3 to 50. The distance the pointer has
        // moved is stored in `out[32]` below, so the step is compared along with the data.
        const uint8_t *p = in + 3;
        const auto t = O::template load3_post<2>(p);
        O::store(out, O::funnel_shr16_8(t.val[0], t.val[1]));
        O::store(out + 16, O::funnel_shr16_8(t.val[2], O::load(in)));
        out[32] = static_cast<uint8_t>(p - in);
        uint8_t blocks[96];
        std::memcpy(blocks, in, 64);
        std::memcpy(blocks + 64, in, 32);
        // One block is 48 bytes, 16 structures of 3 bytes, and yields 32 bytes at 33 to 64. The
        // rewritten block is copied right behind, to 65 to 112, since the in-place change is half
        // of the result.
        O::reverse3_store2_blocks(blocks, out + 33, 1);
        std::memcpy(out + 65, blocks, 48);
        O::reverse3_store2_blocks(blocks, out + 113, 0);  // nothing at all
        // The first call has rewritten the start of `blocks`, so it is filled again before the
        // 4-byte form is tested. The two copies give 57 + 39 = 96 bytes, two blocks, and neither
        // reads beyond the 64 input bytes.
        std::memcpy(blocks, in + 7, 57);
        std::memcpy(blocks + 57, in, 39);
        uint8_t four[128];
        O::reverse3_store4_blocks(blocks, four, 2);
        // The output has no room for another 128 + 96 bytes, so they are folded into what is
        // there. `k % 96` passes over the whole rewritten input once and its first 32 bytes a
        // second time.
        for (size_t k = 0; k < 128; ++k) out[k] ^= static_cast<uint8_t>(four[k] + blocks[k % 96]);
    }
};
// 24-bit frames to blocks and L R pairs: two frames of one channel count
// and one of the other (AArch64 takes frames in pairs, then a last one
// alone), as the index vector's first bit picks; then the in-place reversal
// of 3-byte structures, two blocks (the ARMv7 loop runs twice) and none.
struct Frames24 {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *idx, uint8_t *out) {
        using O = ops<T>;
        // Not listed on a target without a lookup (x86 below SSSE3).
        if constexpr (!ops<native>::has_lookup) {
            return;
        } else if (idx[0] % 2 == 0) {
            // An even first index byte puts the 8-channel form first, an odd one the 6-channel
            // form. The single-frame call writes at 80 and 112, apart from the offsets 0 and 64
            // given to the pair.
            O::template s24_frames_blocks<8>(in, out + 64, out, 2);
            O::template s24_frames_blocks<6>(in + 5, out + 112, out + 80, 1);
        } else {
            O::template s24_frames_blocks<6>(in, out + 64, out, 2);
            O::template s24_frames_blocks<8>(in + 3, out + 112, out + 80, 1);
        }
        uint8_t blocks[96];
        std::memcpy(blocks, in, 64);
        std::memcpy(blocks + 64, in + 9, 32);
        // A count of 2 covers all 96 bytes. The count of 0 that follows must change nothing: a
        // loop that tests its count only after the first pass would reverse a block back and be
        // seen.
        O::reverse3_in_place_blocks(blocks, 2);
        O::reverse3_in_place_blocks(blocks, 0);
        // Multiplying by an odd number is one-to-one modulo 256, so two different block bytes
        // still differ after it, and the XOR carries the difference into output that already holds
        // the frame results.
        for (size_t k = 0; k < 96; ++k) out[k] ^= static_cast<uint8_t>(blocks[k] * 7);
    }
};
// 8- and 16-bit frames to blocks and L R pairs: two steps (the ARM loops run
// twice) of 6 or 8 channels, 8-bit, 16-bit little-endian or big-endian
// converted in place, as the index vector's first byte picks; the rewritten
// input too.
struct Frames16 {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *idx, uint8_t *out) {
        using O = ops<T>;
        uint8_t frames[128], mix[32];
        // Three copies build 64 + 59 + 5 = 128 bytes from 64 bytes of input. The shift by 5 keeps
        // the second half from being a plain repeat of the first, so taking a frame from the wrong
        // half shows.
        std::memcpy(frames, in, 64);
        std::memcpy(frames + 64, in + 5, 59);
        std::memcpy(frames + 123, in, 5);
        // The choice depends on the index vector alone, so the portable and the native run of a
        // trial take the same branch. All forms share one case name; the index byte is needed to
        // tell which of them failed.
        switch (idx[0] % 6) {
        case 0: O::template s16_frames_blocks<8>(frames, mix, out, 2); break;
        case 1: O::template s16_frames_blocks<6>(frames, mix, out, 2); break;
        case 2: O::template s16be_frames_blocks_in_place<8>(frames, mix, out, 2); break;
        case 3: O::template s16be_frames_blocks_in_place<6>(frames, mix, out, 2); break;
        case 4: O::template s8_frames_blocks<8>(frames, mix, out, 2); break;
        default: O::template s8_frames_blocks<6>(frames, mix, out, 2); break;
        }
        // The whole of `mix` enters the output, so a form added to the switch must write all 32
        // bytes of it. `frames` is included because the big-endian forms convert it in place, and
        // for the others it shows that the input was left alone.
        for (size_t k = 0; k < 128; ++k) out[k] ^= static_cast<uint8_t>(frames[k] * 5 + mix[k % 32] * 3);
    }
};
// The byte exchange of 2-byte structures, in place with its copy and read
// only (two blocks, so the ARMv7 loops run twice).
struct Structures16 {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        uint8_t blocks[64];
        std::memcpy(blocks, in, 64);
        // A block is 32 bytes here, so two of them rewrite the whole buffer and fill `out` up to
        // byte 63. The copying form adds 32 bytes at 64 from the odd address `in + 1`.
        O::reverse2_store2_blocks(blocks, out, 2);
        O::reverse2_copy_blocks(in + 1, out + 64, 1);
        O::reverse2_copy_blocks(in, out + 96, 0);  // nothing at all
        for (size_t k = 0; k < 64; ++k) out[k] ^= static_cast<uint8_t>(3 * blocks[k]);
        uint8_t four[128];
        // The first call left the pairs exchanged in `blocks`, so the input is restored before the
        // 4-byte form runs. That one writes 64 bytes per block, 128 for two.
        std::memcpy(blocks, in, 64);
        O::reverse2_store4_blocks(blocks, four, 2);
        for (size_t k = 0; k < 128; ++k) out[k] ^= static_cast<uint8_t>(four[k] + 5 * blocks[k % 64]);
    }
};
// Byte gathers over 48 bytes: from all three vectors with zeroed lanes, and
// from one vector only.
struct Scattered {
    // For q from 0 to 4 this gives 3, 14, 25, 36 and -1: two bytes from the first vector, one from
    // the second, one from the third and a zero lane. Further on, q = 5 gives 58 % 48 = 10.
    static constexpr int source(int q) { return q % 5 == 4 ? -1 : (q * 11 + 3) % 48; }
};
struct LastOnly {
    // Every third position counts down from the end: 47, 44, 41, 38, 35, 32. All of them are in
    // the third vector, so the map leaves the first two without any use.
    static constexpr int source(int q) { return q % 3 == 0 ? 47 - q : -1; }
};
struct Gather48 {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *, uint8_t *out) {
        using O = ops<T>;
        if constexpr (ops<native>::has_lookup) {
            const auto a = O::load(in), b = O::load(in + 16), c = O::load(in + 32);
            O::store(out, O::template gather48<Scattered>(a, b, c));
            O::store(out + 16, O::template gather48<LastOnly>(a, b, c));
        }
    }
};
struct Lookup {
    template <class T>
    static void run(const uint8_t *in, const uint8_t *idx, uint8_t *out) {
        using O = ops<T>;
        // On a target without a lookup (x86 below SSSE3) the case is not listed.
        if constexpr (ops<native>::has_lookup) {
            // The three forms have tables of 16, 32 and 32 bytes; the last starts at byte 8 and so
            // spans three of the vectors at `in`. The small indexes go up to 39, which is past the
            // end of each table.
            O::store(out, O::lookup(O::load(in), O::load(idx)));
            O::store(out + 16, O::lookup2(typename O::V2{{O::load(in + 16), O::load(in + 32)}}, O::load(idx)));
            O::store(out + 32, O::lookup_table2(O::load_table2(in + 8), O::load(idx)));
        }
    }
};

// The order of this list matters for reproducing a failure: the cases draw their inputs from one
// shared generator, so inserting a case changes what the later ones receive.
std::vector<Case> all_cases() {
    std::vector<Case> cases = {
        make_case<Zip<1>>("zip<1>"),       make_case<Zip<2>>("zip<2>"),       make_case<Zip<4>>("zip<4>"),
        make_case<Zip<8>>("zip<8>"),       make_case<Unzip<1>>("unzip<1>"),   make_case<Unzip<2>>("unzip<2>"),
        make_case<Unzip<4>>("unzip<4>"),   make_case<Unzip<8>>("unzip<8>"),   make_case<Trn<1>>("trn<1>"),
        make_case<Trn<2>>("trn<2>"),       make_case<Trn<4>>("trn<4>"),       make_case<Trn<8>>("trn<8>"),
        make_case<LoadN<1, 2>>("load2<1>"),
        make_case<LoadN<2, 2>>("load2<2>"), make_case<LoadN<4, 2>>("load2<4>"), make_case<LoadN<8, 2>>("load2<8>"),
        make_case<LoadN<1, 3>>("load3<1>"), make_case<LoadN<2, 3>>("load3<2>"), make_case<LoadN<4, 3>>("load3<4>"),
        make_case<LoadN<8, 3>>("load3<8>"), make_case<LoadN<1, 4>>("load4<1>"), make_case<LoadN<2, 4>>("load4<2>"),
        make_case<LoadN<4, 4>>("load4<4>"), make_case<LoadN<8, 4>>("load4<8>"), make_case<StoreN<1, 2>>("store2<1>"),
        make_case<StoreN<2, 2>>("store2<2>"), make_case<StoreN<4, 2>>("store2<4>"), make_case<StoreN<8, 2>>("store2<8>"),
        make_case<StoreN<1, 3>>("store3<1>"), make_case<StoreN<2, 3>>("store3<2>"), make_case<StoreN<4, 3>>("store3<4>"),
        make_case<StoreN<8, 3>>("store3<8>"), make_case<StoreN<1, 4>>("store4<1>"), make_case<StoreN<2, 4>>("store4<2>"),
        make_case<StoreN<4, 4>>("store4<4>"), make_case<StoreN<8, 4>>("store4<8>"), make_case<Pairs<1>>("pairs<1>"),
        make_case<Pairs<2>>("pairs<2>"),   make_case<Pairs<4>>("pairs<4>"), make_case<SwapHalves>("rev_pairs<8>"),   make_case<Swaps>("swaps"), make_case<Pick64>("pick64, dup_even_pick64"), make_case<Blend32>("blend32"),
        make_case<Permute16>("permute16"), make_case<ExtractBytes>("extract bytes"),
        make_case<Widen>("widen"), make_case<Widen24Orders>("widen 24 orders"), make_case<Halves>("halves"),         make_case<Arithmetic>("arithmetic"), make_case<NarrowArithmetic>("narrow arithmetic"),
        make_case<WideningAdd<1>>("widening add<1>"), make_case<WideningAdd<2>>("widening add<2>"), make_case<Narrow>("narrow, bits"),
        make_case<PairSums>("pair sums"), make_case<Lanes>("lanes"), make_case<Compare>("compare"),
        make_case<WideSums<1>>("wide sums<1>"), make_case<WideSums<2>>("wide sums<2>"),
    };
    cases.push_back(make_case<BytePairSums>("byte pair sums"));
    cases.push_back(make_case<Structures16>("16-bit structures"));
    cases.push_back(make_case<Frames16>("8- and 16-bit frames to blocks"));
    // An ordinary `if` in a plain function: the body is compiled on every target and merely
    // skipped at run time. The cases inside therefore need their own `if constexpr` tests to build
    // where the native set has no lookup.
    if (ops<native>::has_lookup) {
        cases.push_back(make_case<Lookup>("lookup"));
        cases.push_back(make_case<Permute8>("permute8"));
        cases.push_back(make_case<Gather48>("gather48"));
        cases.push_back(make_case<Frames24>("24-bit frames to blocks, in-place reversal"));
    }
    cases.push_back(make_case<Structures24>("24-bit structures"));
    // These are listed without asking for a lookup. A case made up entirely of lookups, such as
    // `StepTableWindows`, then does nothing on a target without one and compares two buffers that
    // still hold the guard.
    const std::vector<Case> next = {
        make_case<LoadNext<1, 3>>("load3_next<1>"), make_case<LoadNext<2, 3>>("load3_next<2>"),
        make_case<LoadNext<4, 3>>("load3_next<4>"), make_case<LoadNext<8, 3>>("load3_next<8>"),
        make_case<LoadNext<1, 4>>("load4_next<1>"), make_case<LoadNext<2, 4>>("load4_next<2>"),
        make_case<LoadNext<4, 4>>("load4_next<4>"), make_case<LoadNext<8, 4>>("load4_next<8>"),
        make_case<LoadNext<2, 4, 1>>("load4_next<2>, second bank"), make_case<LoadNext<8, 4, 1>>("load4_next<8>, second bank"),
        make_case<LoadStream0<2, 3>>("load_stream0_next<2, 3>"), make_case<LoadStream0<4, 3>>("load_stream0_next<4, 3>"),
        make_case<LoadStream0<8, 3>>("load_stream0_next<8, 3>"), make_case<LoadStream0<2, 4>>("load_stream0_next<2, 4>"),
        make_case<LoadStream0<4, 4>>("load_stream0_next<4, 4>"), make_case<LoadStream0<8, 4>>("load_stream0_next<8, 4>"),
        make_case<LoadBy>("load_next, load_table2_next"),
        make_case<LoadX4<0>>("load_x4, load_x4_next<0>"), make_case<LoadX4<1>>("load_x4, load_x4_next<1>"),
        make_case<LoadX4<2>>("load_x4, load_x4_next<2>"), make_case<LoadX4<3>>("load_x4, load_x4_next<3>"), make_case<LaneThenVector>("store_lane32_then_next"),
        make_case<Store2Next<1>>("store2_next<1>"), make_case<Store2Next<2>>("store2_next<2>"),
        make_case<Store2Next<4>>("store2_next<4>"), make_case<Store2Next<8>>("store2_next<8>"),
        make_case<Store3Next<1>>("store3_next<1>"), make_case<Store3Next<2>>("store3_next<2>"),
        make_case<Store3Next<4>>("store3_next<4>"), make_case<Store3Next<8>>("store3_next<8>"),
        make_case<Store4Next<1>>("store4_next<1>"), make_case<Store4Next<2>>("store4_next<2>"),
        make_case<Store4Next<4>>("store4_next<4>"), make_case<Store4Next<8>>("store4_next<8>"),
        make_case<HalfLookups>("lookup_table2_half, store_half_next"),
        make_case<StepTableWindows<3>>("load_step_table_next<3>, lookup_window(s)"),
        make_case<LookupIntoRows>("lookup_into, store_rows4_next"),
        make_case<StreamLookups<3>>("lookup_streams, 3 streams"), make_case<StreamLookups<4>>("lookup_streams, 4 streams"),
        make_case<StepTableWindows<4>>("load_step_table_next<4>, lookup_window(s)"),
    };
    cases.insert(cases.end(), next.begin(), next.end());
    return cases;
}

// A linear congruential generator with a fixed seed at each use, so a run repeats the same inputs
// and a reported trial number can be found again.
struct Random {
    uint32_t state;
    uint8_t byte() {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator modulo 2^32 repeat after short periods, the lowest one
        // every second step, so the byte is taken from the top.
        return static_cast<uint8_t>(state >> 24);
    }
};

// Random bytes, or bytes drawn from the edges of every lane width (so 16- and
// 32-bit lanes meet their limits and saturate), or small indexes.
void fill(uint8_t *p, size_t n, int mode, Random &r) {
    // Neighbouring picks combine into wider limits: 0xFF followed by 0x7F reads as 0x7FFF in a
    // little-endian 16-bit lane, and 0x00 followed by 0x80 as its minimum.
    static const uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
    for (size_t i = 0; i < n; ++i) {
        if (mode == 0) p[i] = r.byte();
        else if (mode == 1) p[i] = edges[r.byte() % 6];
        else p[i] = static_cast<uint8_t>(r.byte() % 40);
    }
}

TEST(SimdPrimitives, NativeMatchesPortable) {
    Random random{12345};
    for (const Case &c : all_cases()) {
        int failures = 0;
        // A case stops after three failed trials to keep the report short. That also leaves the
        // generator at another point for the cases after it, so fix the first failing case before
        // judging later ones.
        for (int trial = 0; trial < 400 && failures < 3; ++trial) {
            uint8_t in[kIn], idx[16];
            // Of three successive trials one uses random bytes and two use edge bytes; the
            // small-index mode is not used for `in`. The index vector alternates between small and
            // random, so the pairings repeat every six trials.
            fill(in, kIn, trial % 3 == 2 ? 1 : trial % 3, random);
            fill(idx, 16, trial % 2 == 0 ? 2 : 0, random);
            uint8_t expected[kOut], got[kOut];
            std::memset(expected, kGuard, kOut);
            std::memset(got, kGuard, kOut);
            c.portable(in, idx, expected);
            c.vector(in, idx, got);
            // The whole buffer is compared, not just the part a case is meant to write, so the
            // guard bytes behind the results are checked too.
            if (std::memcmp(expected, got, kOut) != 0) {
                std::ostringstream d;
                // Lists the differing bytes by offset, which for most cases points to the
                // primitive: offset / 16 is the number of the store in the case. The braces with
                // `int` make the bytes print as numbers, not characters.
                for (size_t b = 0; b < kOut; ++b)
                    if (expected[b] != got[b]) d << " byte " << b << ": " << int{got[b]} << " not " << int{expected[b]} << ";";
                ADD_FAILURE() << c.name << ", trial " << trial << ":" << d.str();
                ++failures;
            }
        }
    }
}

// The portable set against the layouts it defines: element j of stream s of
// an N-stream interleave of E-byte elements is at byte (N j + s) E.
template <int E, int N>
void check_stream_layout() {
    using O = ops<scalar>;
    // Each byte holds its own offset, so a loaded byte tells directly where it came from.
    uint8_t mem[64];
    for (int i = 0; i < 64; ++i) mem[i] = static_cast<uint8_t>(i);
    uint8_t planes[64];
    if constexpr (N == 2) store_all<O>(planes, O::load2<E>(mem));
    else if constexpr (N == 3) store_all<O>(planes, O::load3<E>(mem));
    else store_all<O>(planes, O::load4<E>(mem));
    // For example, with N = 3 and E = 2, element 2 of stream 1 is expected at byte (3 * 2 + 1) * 2
    // = 14 of memory and found at planes[16 + 4].
    for (int s = 0; s < N; ++s)
        for (int j = 0; j < 16 / E; ++j)
            for (int k = 0; k < E; ++k)
                EXPECT_EQ(planes[16 * s + E * j + k], (N * j + s) * E + k) << N << " streams of " << E << "-byte elements";
    // The loads have just been checked against the formula, so getting the original bytes back
    // fixes the layout of the stores as well. Only the first 16 N bytes are compared, as the
    // streams cover no more.
    uint8_t back[64] = {};
    if constexpr (N == 2) O::store2<E>(back, O::load2<E>(mem));
    else if constexpr (N == 3) O::store3<E>(back, O::load3<E>(mem));
    else O::store4<E>(back, O::load4<E>(mem));
    EXPECT_EQ(std::memcmp(back, mem, 16 * N), 0) << "store of the load, " << N << " streams of " << E << " bytes";
}

TEST(SimdPrimitives, PortableStreamLayouts) {
    check_stream_layout<1, 2>();
    check_stream_layout<2, 2>();
    check_stream_layout<8, 2>();
    check_stream_layout<1, 3>();
    check_stream_layout<2, 3>();
    check_stream_layout<4, 3>();
    check_stream_layout<8, 3>();
    check_stream_layout<1, 4>();
    check_stream_layout<4, 4>();
    check_stream_layout<8, 4>();
}

// The pointer-stepping loads and store of the native set step past exactly
// the bytes they read or write.
template <class T, int E>
void check_steps() {
    using O = ops<T>;
    // The contents do not matter here: the loaded vectors are dropped and just the pointers are
    // looked at. The arrays still have to be large enough, because the loads and stores do take
    // place.
    uint8_t in[64] = {}, out[16];
    const uint8_t *p = in;
    O::template load3_next<E>(p);
    EXPECT_EQ(p - in, 48) << "load3_next<" << E << ">";
    p = in;
    O::template load4_next<E>(p);
    EXPECT_EQ(p - in, 64) << "load4_next<" << E << ">";
    // The first-stream load is checked for elements of 2 bytes and more, the same sizes for which
    // it has cases in the list.
    if constexpr (E > 1) {
        p = in;
        O::template load_stream0_next<E, 3>(p);
        EXPECT_EQ(p - in, 48) << "load_stream0_next<" << E << ", 3>";
        p = in;
        O::template load_stream0_next<E, 4>(p);
        EXPECT_EQ(p - in, 64) << "load_stream0_next<" << E << ", 4>";
    }
    // These loads have no element size, so one of the four instantiations is enough. Banks 0 and 3
    // are the lowest and the highest that the cases use.
    if constexpr (E == 1) {
        p = in;
        O::template load_x4_next<0>(p);
        EXPECT_EQ(p - in, 64) << "load_x4_next<0>";
        p = in;
        O::template load_x4_next<3>(p);
        EXPECT_EQ(p - in, 64) << "load_x4_next<3>";
    }
    uint8_t *q = out;
    O::store_next(q, O::zero());
    EXPECT_EQ(q - out, 16) << "store_next";
    // The first store covers bytes 0 to 19 and steps 20, the half vector then covers 20 to 27 and
    // steps 8, so the offsets are 20 and 28 and 12 bytes remain unused.
    uint8_t records[40];
    q = records;
    O::template store_lane32_then_next<2, 20>(q, O::zero(), O::zero());
    EXPECT_EQ(q - records, 20) << "store_lane32_then_next";
    O::store_half_next(q, O::lo(O::zero()));
    EXPECT_EQ(q - records, 28) << "store_half_next";
    uint8_t blocks[96];
    q = blocks;
    // Both banks are called on one running pointer, so a wrong step in either changes the total.
    // It must be twice 48 bytes, exactly the size of the array; the 4-stream stores below do the
    // same with twice 64.
    O::template store3_next<E, 0>(q, typename O::V3{{O::zero(), O::zero(), O::zero()}});
    O::template store3_next<E, 1>(q, typename O::V3{{O::zero(), O::zero(), O::zero()}});
    EXPECT_EQ(q - blocks, 96) << "store3_next<" << E << ">";
    uint8_t streams[128];
    q = streams;
    O::template store4_next<E, 0>(q, typename O::V4{{O::zero(), O::zero(), O::zero(), O::zero()}});
    O::template store4_next<E, 1>(q, typename O::V4{{O::zero(), O::zero(), O::zero(), O::zero()}});
    EXPECT_EQ(q - streams, 128) << "store4_next<" << E << ">";
    q = streams;
    O::store_rows4_next(q, typename O::V4{{O::zero(), O::zero(), O::zero(), O::zero()}});
    EXPECT_EQ(q - streams, 64) << "store_rows4_next";
    // Starting at 8 leaves room for the backward step to 0. The load after it reads 16 bytes but
    // steps 24, which shows that the step is independent of the bytes read.
    p = in + 8;
    O::template load_next<-8>(p);
    EXPECT_EQ(p - in, 0) << "load_next<-8>";
    O::template load_next<24>(p);
    EXPECT_EQ(p - in, 24) << "load_next<24>";
    // Here the set under test is asked, not `native`: nothing is compared between two sets, so it
    // only matters whether `O` itself has the calls.
    if constexpr (O::has_lookup) {
        p = in;
        O::template load_table2_next<12>(p);
        EXPECT_EQ(p - in, 12) << "load_table2_next<12>";
        // Reads 32 bytes from offset 12, up to 43, and ends at 44. The step table of four vectors
        // below uses the full 64 bytes of `in`.
        O::template load_table2_next<32>(p);
        EXPECT_EQ(p - in, 44) << "load_table2_next<32>";
        p = in;
        O::template load_step_table_next<3>(p);
        EXPECT_EQ(p - in, 48) << "load_step_table_next<3>";
        p = in;
        O::template load_step_table_next<4>(p);
        EXPECT_EQ(p - in, 64) << "load_step_table_next<4>";
    }
}

// The comparison of outputs cannot notice a wrong step after the last access of a case, since
// nothing is read or written through the pointer any more. That is why the steps are measured
// here.
TEST(SimdPrimitives, NextFormsStepTheirPointers) {
    check_steps<native, 1>();
    check_steps<native, 2>();
    check_steps<native, 4>();
    check_steps<native, 8>();
}

// A few primitives whose definition is a sentence: checked on fixed lanes.
TEST(SimdPrimitives, PortableLaneRules) {
    using O = ops<scalar>;
    uint8_t in[32];
    // The first vector holds 0x10 to 0x1F and the second 0x20 to 0x2F, so the high digit of a
    // result byte names its source vector and the low digit its position there.
    for (int i = 0; i < 32; ++i) in[i] = static_cast<uint8_t>(0x10 + i);
    uint8_t out[16];
    O::store(out, O::zip<2>(O::load(in), O::load(in + 16)).val[0]);
    const uint8_t zipped[16] = {0x10, 0x11, 0x20, 0x21, 0x12, 0x13, 0x22, 0x23,
                                0x14, 0x15, 0x24, 0x25, 0x16, 0x17, 0x26, 0x27};
    EXPECT_EQ(std::memcmp(out, zipped, 16), 0);

    O::store(out, O::widen_s24x4(O::load(in)));
    // Each group of three bytes moves to the top of a 32-bit lane above a zero byte: 10 11 12
    // becomes 00 10 11 12, the little-endian value 0x12111000. The sample's sign bit is then the
    // lane's sign bit.
    const uint8_t widened[16] = {0, 0x10, 0x11, 0x12, 0, 0x13, 0x14, 0x15, 0, 0x16, 0x17, 0x18, 0, 0x19, 0x1A, 0x1B};
    EXPECT_EQ(std::memcmp(out, widened, 16), 0);

    uint8_t idx[16];
    for (int i = 0; i < 16; ++i) idx[i] = static_cast<uint8_t>(i * 3);  // 0 ... 45: the top ones past 32
    O::store(out, O::lookup2(O::V2{{O::load(in), O::load(in + 16)}}, O::load(idx)));
    // Lane 10 has index 30 and reads 0x10 + 30 = 0x2E; lane 11 has index 33, past the 32 bytes,
    // and must be 0.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i * 3 < 32 ? 0x10 + i * 3 : 0) << "lookup2 lane " << i;
    // A window of a 48-byte table: byte 8 + idx, zero past the window's 32.
    uint8_t table[48];
    for (int i = 0; i < 48; ++i) table[i] = static_cast<uint8_t>(0x40 + i);
    O::store(out, O::lookup_window<8, 32>(O::load_step_table<3>(table), O::load(idx)));
    // Lane 10 reads table byte 8 + 30 = 38, which is 0x66. Lane 11 would be byte 41, still inside
    // the 48-byte table, yet has to be 0 because the window and not the table sets the limit.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i * 3 < 32 ? 0x48 + i * 3 : 0) << "lookup_window lane " << i;
    // Past the table, the byte of dst.
    O::store(out, O::lookup_into(O::load(table), O::load(in), O::load(idx)));
    // Lane 5 has index 15 and takes 0x1F from the table; lane 6 has index 18 and keeps byte 6 of
    // the destination, 0x46.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i * 3 < 16 ? 0x10 + i * 3 : 0x40 + i) << "lookup_into lane " << i;
    // The streams as one table: byte idx of the three vectors in a row.
    O::store(out, O::lookup_streams(O::V3{{O::load(in), O::load(in + 16), O::load(table)}}, O::load(idx)));
    // Index 33 in lane 11 is byte 1 of the third vector, 0x41. The largest index is 45, so none of
    // these goes past the 48 bytes of the three streams.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i * 3 < 32 ? 0x10 + i * 3 : 0x40 + i * 3 - 32) << "lookup_streams lane " << i;

    // Element i from element Li, zero where Li is negative; the bytes from
    // byte N of the first vector on, through into the second.
    O::store(out, O::permute16<1, -1, 7, 0, 4, 4, -1, 2>(O::load(in)));
    const uint8_t permuted[16] = {0x12, 0x13, 0, 0, 0x1E, 0x1F, 0x10, 0x11, 0x18, 0x19, 0x18, 0x19, 0, 0, 0x14, 0x15};
    EXPECT_EQ(std::memcmp(out, permuted, 16), 0);
    // 32-bit lanes of the second vector where the mask's bits are set.
    O::store(out, O::blend32<9>(O::load(in), O::load(in + 16)));
    // The mask 9 is binary 1001: lanes 0 and 3, bytes 0 to 3 and 12 to 15, come from the second
    // vector and the middle eight bytes from the first.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], (i < 4 || i >= 12 ? 0x20 : 0x10) + i) << "blend32<9> byte " << i;
    O::store(out, O::extract_bytes<5>(O::load(in), O::load(in + 16)));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 0x15 + i) << "extract_bytes<5> byte " << i;
    // hi:lo >> 8 per 16-bit lane: lo's high byte, then hi's low byte.
    O::store(out, O::funnel_shr16_8(O::load(in), O::load(in + 16)));
    for (int i = 0; i < 8; ++i) {
        // The first argument is the low part and the second the high one. In lane 0 they are
        // 0x1110 and 0x2120, and 0x21201110 shifted right by 8 has 0x2011 as its low 16 bits,
        // stored as 0x11, 0x20.
        EXPECT_EQ(out[2 * i], 0x10 + 2 * i + 1) << "funnel lane " << i;
        EXPECT_EQ(out[2 * i + 1], 0x20 + 2 * i) << "funnel lane " << i;
    }

    // 3-byte structures b0 b1 b2 become b2 b1 b0 in place; out gets b1 b0
    // (or b1 b0 b1 b0).
    uint8_t block[48], pairs[32], quads[64];
    for (int i = 0; i < 48; ++i) block[i] = static_cast<uint8_t>(i);
    // Structure 1 holds 3 4 5: in place it becomes 5 4 3, and the output gets 4 3, the last two
    // bytes of the reversed form.
    O::reverse3_store2_blocks(block, pairs, 1);
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(block[3 * j], 3 * j + 2);
        EXPECT_EQ(block[3 * j + 1], 3 * j + 1);
        EXPECT_EQ(block[3 * j + 2], 3 * j);
        EXPECT_EQ(pairs[2 * j], 3 * j + 1);
        EXPECT_EQ(pairs[2 * j + 1], 3 * j);
    }
    O::reverse3_in_place_blocks(block, 1);  // b2 b1 b0 again, twice reversed
    O::reverse3_in_place_blocks(block, 1);
    O::reverse3_store4_blocks(block, quads, 1);  // back to 0 1 2
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(block[3 * j], 3 * j);
        // The block went in as b2 b1 b0, so the last two bytes after reversing are the original b1
        // and b2, written twice. Structure 1 gives 4 5 4 5.
        const uint8_t expected[4] = {static_cast<uint8_t>(3 * j + 1), static_cast<uint8_t>(3 * j + 2),
                                     static_cast<uint8_t>(3 * j + 1), static_cast<uint8_t>(3 * j + 2)};
        EXPECT_EQ(std::memcmp(quads + 4 * j, expected, 4), 0) << "structure " << j;
    }

    // 2-byte structures b0 b1 become b1 b0, at out and (store2) in place.
    uint8_t words[32], swapped[32], copied[32];
    for (int i = 0; i < 32; ++i) words[i] = static_cast<uint8_t>(i);
    // The copying form must come first: it leaves `words` unchanged, whereas the next call
    // exchanges the bytes in place and would give the copy another input.
    O::reverse2_copy_blocks(words, copied, 1);
    O::reverse2_store2_blocks(words, swapped, 1);
    for (int i = 0; i < 32; ++i) {
        // `i ^ 1` flips the lowest bit and so names the partner within a pair: byte 6 holds 7 and
        // byte 7 holds 6.
        EXPECT_EQ(copied[i], i ^ 1) << "byte " << i;
        EXPECT_EQ(swapped[i], i ^ 1) << "byte " << i;
        EXPECT_EQ(words[i], i ^ 1) << "byte " << i;
    }
    uint8_t doubled[64];
    O::reverse2_store4_blocks(words, doubled, 1);  // back to 0 1 2 ...
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(words[2 * j], 2 * j);
        const uint8_t expected[4] = {static_cast<uint8_t>(2 * j), static_cast<uint8_t>(2 * j + 1),
                                     static_cast<uint8_t>(2 * j), static_cast<uint8_t>(2 * j + 1)};
        EXPECT_EQ(std::memcmp(doubled + 4 * j, expected, 4), 0) << "structure " << j;
    }

    // 32-bit saturation steps: MAX + MAX, then + MIN, gives -1.
    const int32_t a[4] = {INT32_MAX, INT32_MIN, -5, 7}, b[4] = {INT32_MAX, -1, 3, INT32_MIN};
    uint8_t ab[32];
    std::memcpy(ab, a, 16);
    std::memcpy(ab + 16, b, 16);
    // In lane 0 the first sum stops at INT32_MAX, and adding INT32_MIN gives -1. With wrapping
    // additions it would be -2 and then INT32_MAX - 1, so the lane tells the two rules apart. The
    // other three lanes saturate at the minimum.
    O::store(out, O::adds32(O::adds32(O::load(ab), O::load(ab + 16)), O::splat32(0x80000000u)));
    int32_t r[4];
    std::memcpy(r, out, 16);
    EXPECT_EQ(r[0], -1);
    EXPECT_EQ(r[1], INT32_MIN);
    EXPECT_EQ(r[2], INT32_MIN);
    EXPECT_EQ(r[3], INT32_MIN);
}

// The native saturating 32-bit addition against the scalar rule over every
// pair of values at and beside the limits, where sums land exactly on a
// limit or one past it in either direction (random lanes rarely meet them).
TEST(SimdPrimitives, SaturatingAdd32AtTheLimits) {
    using O = ops<native>;
    // The values are chosen in pairs: INT32_MAX - 5 plus 5 is exactly the limit and plus 6 is one
    // past it, and INT32_MIN + 5 works likewise with -5 and -6. 0x40000000 plus 0x3FFFFFFF is the
    // maximum, and twice 0x40000000 just exceeds it.
    const int32_t values[] = {INT32_MIN, INT32_MIN + 1, INT32_MIN + 5, -0x40000000, -0x3FFFFFFF, -6, -5, -1,
                              0,         1,             5,             6,           0x3FFFFFFF,  0x40000000,
                              INT32_MAX - 5, INT32_MAX - 1, INT32_MAX};
    constexpr int n = sizeof values / sizeof values[0];
    int failures = 0;
    for (int i = 0; i < n; ++i) {
        // Four partners are tested at a time. There are 17 values, so the last group starts at 16
        // and wraps round to 0, 1 and 2 through `% n`, which repeats a few pairs but omits none.
        for (int j = 0; j < n; j += 4) {
            int32_t a[4], b[4], r[4];
            for (int k = 0; k < 4; ++k) {
                a[k] = values[i];
                b[k] = values[(j + k) % n];
            }
            uint8_t ab[32], out[16];
            std::memcpy(ab, a, 16);
            std::memcpy(ab + 16, b, 16);
            O::store(out, O::adds32(O::load(ab), O::load(ab + 16)));
            std::memcpy(r, out, 16);
            for (int k = 0; k < 4; ++k) {
                // The count goes up only when a lane is wrong, because `&&` evaluates it after the
                // comparison. Just the first five are printed, while the total still reaches the
                // final check.
                if (r[k] != zq::simd::add_sat_s32(a[k], b[k]) && ++failures <= 5) {
                    ADD_FAILURE() << a[k] << " + " << b[k] << " gave " << r[k];
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// The downmix sums at the terms' own width and in halves, for the portable
// and the native set, against the saturation rule computed lane by lane:
// 8- and 16-bit sums clamped once, 24-bit ones (in the high bits of 32)
// saturated after every addition. Three 8-bit terms run through every input;
// otherwise every combination of edge values (where a wrong order of the
// residues or a lost low bit shows), then random terms.
template <class T, int E, int N>
void check_downmix_sums() {
    using O = ops<T>;
    using V = typename O::V;
    constexpr int lanes = E == 3 ? 4 : 16 / E;
    // `max` is the largest term: 127, 32767 or 8388607. 24-bit terms travel in 32-bit lanes, hence
    // four lanes for E = 3 rather than 16 / E.
    constexpr int64_t max = E == 3 ? (int64_t{1} << 23) - 1 : (int64_t{1} << (8 * E - 1)) - 1;
    // For 8-bit terms these are -128, -127, -64, -2, -1, 0, 1, 2, 63, 64, 126 and 127: both
    // limits, the values beside them, and the halves, where adding two terms meets a limit or just
    // passes it.
    const int64_t edges[] = {-max - 1, -max, -max / 2 - 1, -2, -1, 0, 1, 2, max / 2, max / 2 + 1, max - 1, max};
    constexpr int n_edges = sizeof edges / sizeof edges[0];
    Random random{777};
    int64_t terms[N][lanes];
    int filled = 0, failures = 0;
    auto run = [&]() {
        uint8_t mem[N][16];
        for (int t = 0; t < N; ++t)
            for (int i = 0; i < lanes; ++i) {
                // A 24-bit term is multiplied by 256 to sit in the upper three bytes of its lane:
                // -1 becomes 0xFFFFFF00 and is stored as 00 FF FF FF. Going through an unsigned
                // type keeps the shifts well defined for negative terms.
                const uint64_t u = static_cast<uint64_t>(E == 3 ? terms[t][i] * 256 : terms[t][i]);
                for (int k = 0; k < 16 / lanes; ++k) mem[t][i * (16 / lanes) + k] = static_cast<uint8_t>(u >> (8 * k));
            }
        V v[N];
        for (int t = 0; t < N; ++t) v[t] = O::load(mem[t]);
        V sum;
        if constexpr (E == 3 && N == 3) sum = zq::simd::sum_saturating_s24<T>(v[0], v[1], v[2]);
        else if constexpr (E == 3) sum = zq::simd::sum_saturating_s24<T>(v[0], v[1], v[2], v[3]);
        else if constexpr (N == 3) sum = zq::simd::sum_by_residue<T, E>(v[0], v[1], v[2]);
        else sum = zq::simd::sum_by_residue<T, E>(v[0], v[1], v[2], v[3]);
        uint8_t got[16];
        O::store(got, sum);
        for (int i = 0; i < lanes && failures < 5; ++i) {
            int64_t expected;
            if constexpr (E == 3) {
                // Saturating after each addition makes the result depend on the order, so the
                // terms are added here in argument order. With max, max and the minimum, the first
                // sum stops at 0x7FFFFFFF and the last addition gives -1.
                int32_t acc = zq::simd::add_sat_s32(static_cast<int32_t>(terms[0][i] * 256), static_cast<int32_t>(terms[1][i] * 256));
                for (int t = 2; t < N; ++t) acc = zq::simd::add_sat_s32(acc, static_cast<int32_t>(terms[t][i] * 256));
                expected = acc;
            } else {
                // The exact sum is formed in 64 bits and clamped once: 127 + 127 - 128 gives 126,
                // where clamping after each step would give 127 - 128 = -1. Changing one rule into
                // the other would fail here.
                int64_t exact = 0;
                for (int t = 0; t < N; ++t) exact += terms[t][i];
                expected = exact < -max - 1 ? -max - 1 : exact > max ? max : exact;
            }
            uint64_t u = 0;
            for (int k = 0; k < 16 / lanes; ++k) u |= uint64_t{got[i * (16 / lanes) + k]} << (8 * k);
            // The bytes were gathered without a sign, so the cast to the lane's own width restores
            // it: 0x80 becomes -128 for E = 1. For E = 3 the whole 32-bit lane is compared, low
            // byte included.
            const int64_t value = E == 1 ? int64_t{static_cast<int8_t>(u)} : E == 2 ? int64_t{static_cast<int16_t>(u)}
                                                                                   : int64_t{static_cast<int32_t>(u)};
            if (value != expected) {
                std::ostringstream d;
                for (int t = 0; t < N; ++t) d << " " << terms[t][i];
                ADD_FAILURE() << N << " terms of " << E << " bytes:" << d.str() << " gave " << value << ", not " << expected;
                ++failures;
            }
        }
    };
    // Collects one set of terms per lane and runs the sums when the vector is full. Sets left in a
    // part-filled vector would not be tested, so the number of calls should be a multiple of
    // `lanes`, as 2^24, 12^3, 12^4 and 20000 are here.
    auto add = [&](const int64_t (&t)[N]) {
        for (int k = 0; k < N; ++k) terms[k][filled] = t[k];
        if (++filled == lanes) {
            run();
            filled = 0;
        }
    };
    // Three 8-bit terms have 2^24 combinations, 1,048,576 vectors of 16 lanes, few enough to try
    // them all. A fourth term would multiply that by 256, so it goes by edge values instead.
    if constexpr (E == 1 && N == 3) {
        for (int a = -128; a < 128; ++a)
            for (int b = -128; b < 128; ++b)
                for (int c = -128; c < 128; ++c) add({a, b, c});
    } else {
        int idx[N] = {};
        // Counts through the combinations like an odometer: the first index moves on, and one that
        // reaches the end returns to 0 and passes the carry to the next. When all have wrapped,
        // `more` stays false and the loop ends after 12^N sets.
        for (bool more = true; more;) {
            int64_t t[N];
            for (int k = 0; k < N; ++k) t[k] = edges[idx[k]];
            add(t);
            more = false;
            for (int k = 0; k < N && !more; ++k) {
                if (++idx[k] < n_edges) more = true;
                else idx[k] = 0;
            }
        }
    }
    for (int trial = 0; trial < 20000; ++trial) {
        int64_t t[N];
        for (int k = 0; k < N; ++k) {
            uint32_t u = 0;
            for (int j = 0; j < 4; ++j) u = u << 8 | random.byte();
            // The remainder lies in 0 to 2 max + 1, so subtracting max + 1 gives the full range
            // from -max - 1 to max. For E = 1 that is 0 to 255 moved to -128 to 127.
            t[k] = (static_cast<int64_t>(u) % (2 * max + 2)) - max - 1;
        }
        add(t);
    }
}

template <class T>
void check_all_downmix_sums() {
    check_downmix_sums<T, 1, 3>();
    check_downmix_sums<T, 1, 4>();
    check_downmix_sums<T, 2, 3>();
    check_downmix_sums<T, 2, 4>();
    check_downmix_sums<T, 3, 3>();
    check_downmix_sums<T, 3, 4>();
}

TEST(SimdPrimitives, DownmixSumsAtWidthAndInHalves) {
    // The portable set is tested too, because the sums are templates shared by both: an error in
    // their common logic would give the same wrong result twice and escape a comparison of one set
    // with the other.
    check_all_downmix_sums<scalar>();
    check_all_downmix_sums<native>();
}

}  // namespace
