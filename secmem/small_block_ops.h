// Straight-line moves and stores for the small-block paths of the
// bounds-checked copy and fill: blocks of a compile-time size moved with wide
// accesses, chains of single-byte accesses entered at the right depth, and
// the one switch on the count that picks a block size. Nothing here loops.
#ifndef ZQ_SECMEM_SMALL_BLOCK_OPS_H
#define ZQ_SECMEM_SMALL_BLOCK_OPS_H

#include "base/meta.h"
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// The small paths are meant to be free of calls; the switches are large
// enough that the compiler would otherwise keep them out of line.
#define ZQ_SECMEM_ALWAYS_INLINE inline __attribute__((always_inline))
// For the refusals: kept out of line and reached by a tail call, so that the
// accepted calls need no stack frame. Clang (the Android NDK's compiler) has
// no noipa; noinline is the part that matters there.
#if defined(__clang__)
#define ZQ_SECMEM_OUT_OF_LINE __attribute__((noinline))
#else
#define ZQ_SECMEM_OUT_OF_LINE __attribute__((noipa))
#endif
// For the library calls of the copies and of zq_memset_s (the fill variants
// call memset inline, see secure_fill.cpp). On 32-bit ARM an inline
// call makes GCC set up a stack frame on entry, for the small paths too;
// there the call goes out of line (its arguments in the public functions'
// registers, reached by a bare jump). So on AArch64, where inline GCC moves
// the arguments into the call's registers on entry, on the small paths too
// (memcpy_sOptAsm of 1 byte: 21 -> 20 instructions). Elsewhere the extra call level costs
// more than it saves (x86-64: fills above 32 bytes went from 1.4 to 1.9
// times glibc's memset).
#if defined(__arm__) || defined(__aarch64__)
#define ZQ_SECMEM_LIBRARY_CALL ZQ_SECMEM_OUT_OF_LINE
#else
#define ZQ_SECMEM_LIBRARY_CALL ZQ_SECMEM_ALWAYS_INLINE
#endif

namespace zq::secmem {

// Wide accesses are used only at addresses with these low bits clear.
constexpr uintptr_t kWideAlignment = 8;

inline bool is_wide_aligned(const void *p) {
    return (reinterpret_cast<uintptr_t>(p) & (kWideAlignment - 1u)) == 0;
}

// Largest block the wide paths handle.
constexpr uint32_t kMaxBlockSize = 64;

// Width of the accesses for a block of N bytes: the widest of 16, 8, 4, 2, 1
// that fits. An N that is no multiple of it gets one extra access ending
// exactly at N, overlapping the one before (two moves instead of a ladder of
// narrower ones, and never a byte outside the block).
template <uint32_t N>
constexpr uint32_t kAccessWidth = N >= 16 ? 16 : N >= 8 ? 8 : N >= 4 ? 4 : N >= 2 ? 2 : 1;

template <uint32_t W, size_t... I>
ZQ_SECMEM_ALWAYS_INLINE void move_chunks(uint8_t *d, const uint8_t *s, zq::meta::index_sequence<I...>) {
    (memcpy(d + I * W, s + I * W, W), ...);
}

#if defined(__ARM_NEON)
// 16-byte moves as NEON loads and stores: the compiler's own choice, four
// core registers per load, needs more registers than a small copy otherwise
// does and so a stack frame on every call. The pointers carry no alignment
// promise here: GCC 12 merges the identical tails of different block sizes
// and keeps one size's :64 alignment hint for all of them, which faults on
// the overlapping tail moves of the others.
// One vector move and store as functions: clang's NEON intrinsics are
// macros, which a fold expression cannot expand.
ZQ_SECMEM_ALWAYS_INLINE void move_vector(uint8_t *d, const uint8_t *s) { vst1q_u8(d, vld1q_u8(s)); }
ZQ_SECMEM_ALWAYS_INLINE void set_vector(uint8_t *d, uint8x16_t v) { vst1q_u8(d, v); }

template <size_t... I>
ZQ_SECMEM_ALWAYS_INLINE void move_vectors(uint8_t *d, const uint8_t *s, zq::meta::index_sequence<I...>) {
    (move_vector(d + I * 16, s + I * 16), ...);
}

template <size_t... I>
ZQ_SECMEM_ALWAYS_INLINE void set_vectors(uint8_t *d, uint8x16_t v, zq::meta::index_sequence<I...>) {
    (set_vector(d + I * 16, v), ...);
}
#endif

template <uint8_t V, uint32_t W, size_t... I>
ZQ_SECMEM_ALWAYS_INLINE void set_chunks(uint8_t *d, zq::meta::index_sequence<I...>) {
    (memset(d + I * W, V, W), ...);
}

// Copies N bytes from src to dst. Both must be 8-byte aligned (the compiler
// is told so, which lets strict-alignment targets use their wide moves) and
// the blocks must not overlap, since the tail move rereads source bytes.
template <uint32_t N>
ZQ_SECMEM_ALWAYS_INLINE void move_block(uint8_t *dst, const uint8_t *src) {
    static_assert(N >= 1 && N <= kMaxBlockSize, "block size out of range");
    constexpr uint32_t w = kAccessWidth<N>;
#if defined(__ARM_NEON)
    if constexpr (w == 16) {
        move_vectors(dst, src, zq::meta::make_index_sequence<N / 16>{});
        if constexpr (N % 16 != 0) {
            vst1q_u8(dst + N - 16, vld1q_u8(src + N - 16));
        }
        return;
    }
#endif
    auto *d = static_cast<uint8_t *>(__builtin_assume_aligned(dst, kWideAlignment));
    const auto *s = static_cast<const uint8_t *>(__builtin_assume_aligned(src, kWideAlignment));
    move_chunks<w>(d, s, zq::meta::make_index_sequence<N / w>{});
    if constexpr (N % w != 0) {
        memcpy(d + N - w, s + N - w, w);
    }
}

#if defined(__aarch64__)
// AArch64: an aligned block of W to 2W bytes is moved as its first W and
// its last W bytes, the two moves overlapping in the middle, and the bits of
// count - 1 choose W: fewer instructions than the dispatch table.

// The first and the last W bytes; W of 16 and 32 as vector moves, whose
// register-offset forms reach the last bytes without forming their address.
template <uint32_t W>
ZQ_SECMEM_ALWAYS_INLINE void move_ends(uint8_t *d, const uint8_t *s, uint32_t count) {
    // A 32-bit offset, which the loads and stores extend themselves.
    const uint32_t tail = count - W;
    if constexpr (W == 32) {
        const uint8x16x2_t first = vld1q_u8_x2(s);
        const uint8x16x2_t last = vld1q_u8_x2(s + tail);
        vst1q_u8_x2(d, first);
        vst1q_u8_x2(d + tail, last);
    } else if constexpr (W == 16) {
        vst1q_u8(d, vld1q_u8(s));
        vst1q_u8(d + tail, vld1q_u8(s + tail));
    } else {
        memcpy(d, s, W);
        memcpy(d + tail, s + tail, W);
    }
}

// Copy count bytes, 1 to 16 and 17 to 64, between disjoint blocks (the
// second move rereads source bytes); last is count - 1.
ZQ_SECMEM_ALWAYS_INLINE void move_block_upto16(uint8_t *d, const uint8_t *s, uint32_t count, uint32_t last) {
    if (last & 8u) {
        move_ends<8>(d, s, count);
    } else if (last & 4u) {
        move_ends<4>(d, s, count);
    } else if (last & 2u) {
        move_ends<2>(d, s, count);
    } else {
        move_ends<1>(d, s, count);
    }
}

ZQ_SECMEM_ALWAYS_INLINE void move_block_upto64(uint8_t *d, const uint8_t *s, uint32_t count, uint32_t last) {
    if (last & 32u) {
        move_ends<32>(d, s, count);
    } else {
        move_ends<16>(d, s, count);
    }
}

// Copy count bytes, 1 to 64, between disjoint aligned blocks.
ZQ_SECMEM_ALWAYS_INLINE void move_aligned_block(uint8_t *d, const uint8_t *s, uint32_t count) {
    const uint32_t last = count - 1u;
    if (last < 16u) {
        move_block_upto16(d, s, count, last);
    } else {
        move_block_upto64(d, s, count, last);
    }
}
#endif

// Sets N bytes from dst on (8-byte aligned) to V. V is a constant, so the
// stores take it from an immediate or a register set once.
template <uint32_t N, uint8_t V>
ZQ_SECMEM_ALWAYS_INLINE void set_block(uint8_t *dst) {
    static_assert(N >= 1 && N <= kMaxBlockSize, "block size out of range");
    constexpr uint32_t w = kAccessWidth<N>;
#if defined(__ARM_NEON)
    // As in move_block: no alignment promise on the vector stores.
    if constexpr (w == 16) {
        const uint8x16_t v = vdupq_n_u8(V);
        set_vectors(dst, v, zq::meta::make_index_sequence<N / 16>{});
        if constexpr (N % 16 != 0) {
            vst1q_u8(dst + N - 16, v);
        }
        return;
    }
#endif
    auto *d = static_cast<uint8_t *>(__builtin_assume_aligned(dst, kWideAlignment));
    set_chunks<V, w>(d, zq::meta::make_index_sequence<N / w>{});
    if constexpr (N % w != 0) {
        memset(d + N - w, V, w);
    }
}

template <uint32_t N, uint32_t Max, typename Op>
ZQ_SECMEM_ALWAYS_INLINE void run_sized(const Op &op) {
    if constexpr (N <= Max) {
        op.template run<N>();
    }
}

// Calls op.run<count>() for a count of 4 to Max (Max at most 64) through a
// single switch; any other count does nothing. Blocks of 1 to 3 bytes are
// not dispatched: the callers move them with three fixed byte accesses
// before they test the alignment. The cases above Max are empty, so callers
// must have limited the count already.
template <uint32_t Max, typename Op>
ZQ_SECMEM_ALWAYS_INLINE void dispatch_block_size(uint32_t count, const Op &op) {
    static_assert(Max >= 4 && Max <= kMaxBlockSize, "no such block sizes");
    switch (count) {
    case 4: run_sized<4, Max>(op); return;
    case 5: run_sized<5, Max>(op); return;
    case 6: run_sized<6, Max>(op); return;
    case 7: run_sized<7, Max>(op); return;
    case 8: run_sized<8, Max>(op); return;
    case 9: run_sized<9, Max>(op); return;
    case 10: run_sized<10, Max>(op); return;
    case 11: run_sized<11, Max>(op); return;
    case 12: run_sized<12, Max>(op); return;
    case 13: run_sized<13, Max>(op); return;
    case 14: run_sized<14, Max>(op); return;
    case 15: run_sized<15, Max>(op); return;
    case 16: run_sized<16, Max>(op); return;
    case 17: run_sized<17, Max>(op); return;
    case 18: run_sized<18, Max>(op); return;
    case 19: run_sized<19, Max>(op); return;
    case 20: run_sized<20, Max>(op); return;
    case 21: run_sized<21, Max>(op); return;
    case 22: run_sized<22, Max>(op); return;
    case 23: run_sized<23, Max>(op); return;
    case 24: run_sized<24, Max>(op); return;
    case 25: run_sized<25, Max>(op); return;
    case 26: run_sized<26, Max>(op); return;
    case 27: run_sized<27, Max>(op); return;
    case 28: run_sized<28, Max>(op); return;
    case 29: run_sized<29, Max>(op); return;
    case 30: run_sized<30, Max>(op); return;
    case 31: run_sized<31, Max>(op); return;
    case 32: run_sized<32, Max>(op); return;
    case 33: run_sized<33, Max>(op); return;
    case 34: run_sized<34, Max>(op); return;
    case 35: run_sized<35, Max>(op); return;
    case 36: run_sized<36, Max>(op); return;
    case 37: run_sized<37, Max>(op); return;
    case 38: run_sized<38, Max>(op); return;
    case 39: run_sized<39, Max>(op); return;
    case 40: run_sized<40, Max>(op); return;
    case 41: run_sized<41, Max>(op); return;
    case 42: run_sized<42, Max>(op); return;
    case 43: run_sized<43, Max>(op); return;
    case 44: run_sized<44, Max>(op); return;
    case 45: run_sized<45, Max>(op); return;
    case 46: run_sized<46, Max>(op); return;
    case 47: run_sized<47, Max>(op); return;
    case 48: run_sized<48, Max>(op); return;
    case 49: run_sized<49, Max>(op); return;
    case 50: run_sized<50, Max>(op); return;
    case 51: run_sized<51, Max>(op); return;
    case 52: run_sized<52, Max>(op); return;
    case 53: run_sized<53, Max>(op); return;
    case 54: run_sized<54, Max>(op); return;
    case 55: run_sized<55, Max>(op); return;
    case 56: run_sized<56, Max>(op); return;
    case 57: run_sized<57, Max>(op); return;
    case 58: run_sized<58, Max>(op); return;
    case 59: run_sized<59, Max>(op); return;
    case 60: run_sized<60, Max>(op); return;
    case 61: run_sized<61, Max>(op); return;
    case 62: run_sized<62, Max>(op); return;
    case 63: run_sized<63, Max>(op); return;
    case 64: run_sized<64, Max>(op); return;
    default: return;
    }
}


// Largest count of the byte chains.
constexpr uint32_t kMaxFillChain = 32;
constexpr uint32_t kMaxCopyChain = 64;

// Stores `value` into the count (0 to 32) bytes from d on, one byte at a time
// in ascending order: the switch enters the chain `count` stores before its end.
ZQ_SECMEM_ALWAYS_INLINE void fill_byte_chain(uint8_t *d, uint8_t value, uint32_t count) {
    switch (count) {
    case 32: *d++ = value; [[fallthrough]];
    case 31: *d++ = value; [[fallthrough]];
    case 30: *d++ = value; [[fallthrough]];
    case 29: *d++ = value; [[fallthrough]];
    case 28: *d++ = value; [[fallthrough]];
    case 27: *d++ = value; [[fallthrough]];
    case 26: *d++ = value; [[fallthrough]];
    case 25: *d++ = value; [[fallthrough]];
    case 24: *d++ = value; [[fallthrough]];
    case 23: *d++ = value; [[fallthrough]];
    case 22: *d++ = value; [[fallthrough]];
    case 21: *d++ = value; [[fallthrough]];
    case 20: *d++ = value; [[fallthrough]];
    case 19: *d++ = value; [[fallthrough]];
    case 18: *d++ = value; [[fallthrough]];
    case 17: *d++ = value; [[fallthrough]];
    case 16: *d++ = value; [[fallthrough]];
    case 15: *d++ = value; [[fallthrough]];
    case 14: *d++ = value; [[fallthrough]];
    case 13: *d++ = value; [[fallthrough]];
    case 12: *d++ = value; [[fallthrough]];
    case 11: *d++ = value; [[fallthrough]];
    case 10: *d++ = value; [[fallthrough]];
    case 9: *d++ = value; [[fallthrough]];
    case 8: *d++ = value; [[fallthrough]];
    case 7: *d++ = value; [[fallthrough]];
    case 6: *d++ = value; [[fallthrough]];
    case 5: *d++ = value; [[fallthrough]];
    case 4: *d++ = value; [[fallthrough]];
    case 3: *d++ = value; [[fallthrough]];
    case 2: *d++ = value; [[fallthrough]];
    case 1: *d = value; return;
    default: return;
    }
}

// Copies count (0 to 64) bytes from s to d, one byte at a time in ascending
// order, entered `count` moves before the end of the chain.
ZQ_SECMEM_ALWAYS_INLINE void copy_byte_chain(uint8_t *d, const uint8_t *s, uint32_t count) {
    switch (count) {
    case 64: *d++ = *s++; [[fallthrough]];
    case 63: *d++ = *s++; [[fallthrough]];
    case 62: *d++ = *s++; [[fallthrough]];
    case 61: *d++ = *s++; [[fallthrough]];
    case 60: *d++ = *s++; [[fallthrough]];
    case 59: *d++ = *s++; [[fallthrough]];
    case 58: *d++ = *s++; [[fallthrough]];
    case 57: *d++ = *s++; [[fallthrough]];
    case 56: *d++ = *s++; [[fallthrough]];
    case 55: *d++ = *s++; [[fallthrough]];
    case 54: *d++ = *s++; [[fallthrough]];
    case 53: *d++ = *s++; [[fallthrough]];
    case 52: *d++ = *s++; [[fallthrough]];
    case 51: *d++ = *s++; [[fallthrough]];
    case 50: *d++ = *s++; [[fallthrough]];
    case 49: *d++ = *s++; [[fallthrough]];
    case 48: *d++ = *s++; [[fallthrough]];
    case 47: *d++ = *s++; [[fallthrough]];
    case 46: *d++ = *s++; [[fallthrough]];
    case 45: *d++ = *s++; [[fallthrough]];
    case 44: *d++ = *s++; [[fallthrough]];
    case 43: *d++ = *s++; [[fallthrough]];
    case 42: *d++ = *s++; [[fallthrough]];
    case 41: *d++ = *s++; [[fallthrough]];
    case 40: *d++ = *s++; [[fallthrough]];
    case 39: *d++ = *s++; [[fallthrough]];
    case 38: *d++ = *s++; [[fallthrough]];
    case 37: *d++ = *s++; [[fallthrough]];
    case 36: *d++ = *s++; [[fallthrough]];
    case 35: *d++ = *s++; [[fallthrough]];
    case 34: *d++ = *s++; [[fallthrough]];
    case 33: *d++ = *s++; [[fallthrough]];
    case 32: *d++ = *s++; [[fallthrough]];
    case 31: *d++ = *s++; [[fallthrough]];
    case 30: *d++ = *s++; [[fallthrough]];
    case 29: *d++ = *s++; [[fallthrough]];
    case 28: *d++ = *s++; [[fallthrough]];
    case 27: *d++ = *s++; [[fallthrough]];
    case 26: *d++ = *s++; [[fallthrough]];
    case 25: *d++ = *s++; [[fallthrough]];
    case 24: *d++ = *s++; [[fallthrough]];
    case 23: *d++ = *s++; [[fallthrough]];
    case 22: *d++ = *s++; [[fallthrough]];
    case 21: *d++ = *s++; [[fallthrough]];
    case 20: *d++ = *s++; [[fallthrough]];
    case 19: *d++ = *s++; [[fallthrough]];
    case 18: *d++ = *s++; [[fallthrough]];
    case 17: *d++ = *s++; [[fallthrough]];
    case 16: *d++ = *s++; [[fallthrough]];
    case 15: *d++ = *s++; [[fallthrough]];
    case 14: *d++ = *s++; [[fallthrough]];
    case 13: *d++ = *s++; [[fallthrough]];
    case 12: *d++ = *s++; [[fallthrough]];
    case 11: *d++ = *s++; [[fallthrough]];
    case 10: *d++ = *s++; [[fallthrough]];
    case 9: *d++ = *s++; [[fallthrough]];
    case 8: *d++ = *s++; [[fallthrough]];
    case 7: *d++ = *s++; [[fallthrough]];
    case 6: *d++ = *s++; [[fallthrough]];
    case 5: *d++ = *s++; [[fallthrough]];
    case 4: *d++ = *s++; [[fallthrough]];
    case 3: *d++ = *s++; [[fallthrough]];
    case 2: *d++ = *s++; [[fallthrough]];
    case 1: *d = *s; return;
    default: return;
    }
}

}  // namespace zq::secmem

#endif
