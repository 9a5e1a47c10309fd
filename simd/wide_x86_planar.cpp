// The 32-byte loops of the planar 6/8-channel kernel (see wide_x86_planar.h).
#include "simd/targets.h"

#if defined(ZQ_SIMD_WIDE_X86)

#include <immintrin.h>

#include "simd/wide_x86_multichannel.h"
#include "simd/wide_x86_ops.h"

namespace zq::simd::wide_x86::avx2 {

namespace {

// The unpacks of B-byte elements.
template <int B>
ZQ_AVX2 __m256i zip_lo(__m256i a, __m256i b) {
    if constexpr (B == 1) return _mm256_unpacklo_epi8(a, b);
    else if constexpr (B == 2) return _mm256_unpacklo_epi16(a, b);
    else if constexpr (B == 4) return _mm256_unpacklo_epi32(a, b);
    else return _mm256_unpacklo_epi64(a, b);
}
template <int B>
ZQ_AVX2 __m256i zip_hi(__m256i a, __m256i b) {
    if constexpr (B == 1) return _mm256_unpackhi_epi8(a, b);
    else if constexpr (B == 2) return _mm256_unpackhi_epi16(a, b);
    else if constexpr (B == 4) return _mm256_unpackhi_epi32(a, b);
    else return _mm256_unpackhi_epi64(a, b);
}

// K 16-byte chunks of output, given as vectors whose lane 0 holds the first
// K chunks in order and lane 1 the next K: stored as K whole vectors.
template <int K>
ZQ_AVX2 void store_lanes(uint8_t *out, const __m256i (&v)[K]) {
    static_assert(K % 2 == 0, "pairs of chunks");
    for (int j = 0; j < K; j += 2) {
        store(out + 16 * j, _mm256_permute2x128_si256(v[j], v[j + 1], 0x20));
        store(out + 16 * K + 16 * j, _mm256_permute2x128_si256(v[j], v[j + 1], 0x31));
    }
}

// L = c0 + c4 + c2 (+ c6), R = c1 + c5 + c2 (+ c7), stored as L R pairs.
template <int E, int Ch>
ZQ_AVX2 void store_mix(const __m256i (&c)[Ch], uint8_t *mix) {
    __m256i left, right;
    if constexpr (E == 4) {
        left = adds32(adds32(c[0], c[4]), c[2]);
        right = adds32(adds32(c[1], c[5]), c[2]);
        if constexpr (Ch == 8) {
            left = adds32(left, c[6]);
            right = adds32(right, c[7]);
        }
    } else if constexpr (Ch == 8) {
        left = sum_saturating<E>(c[0], c[4], c[2], c[6]);
        right = sum_saturating<E>(c[1], c[5], c[2], c[7]);
    } else {
        left = sum_saturating<E>(c[0], c[4], c[2]);
        right = sum_saturating<E>(c[1], c[5], c[2]);
    }
    store_lanes<2>(mix, {zip_lo<E>(left, right), zip_hi<E>(left, right)});
}

// ---- Blocks ---------------------------------------------------------------------

// Eight channels: three levels of unpacks (two for 32-bit elements) in each
// lane. Level one pairs channels 2j, 2j + 1 over the first and the second
// half of the lane's frames; level two joins the pairs of c0-c3 and of c4-c7
// over each quarter; level three puts each quarter's c0-c3 beside its c4-c7.
template <int E>
ZQ_AVX2 void store_block8(const __m256i (&c)[8], uint8_t *block) {
    __m256i p[2][4];
    for (int j = 0; j < 4; ++j) {
        p[0][j] = zip_lo<E>(c[2 * j], c[2 * j + 1]);
        p[1][j] = zip_hi<E>(c[2 * j], c[2 * j + 1]);
    }
    __m256i out[8];
    if constexpr (E == 4) {
        // A half of the lane's frames is two frames; a frame's block is two
        // chunks, c0-c3 and c4-c7.
        for (int h = 0; h < 2; ++h) {
            out[4 * h + 0] = zip_lo<8>(p[h][0], p[h][1]);
            out[4 * h + 1] = zip_lo<8>(p[h][2], p[h][3]);
            out[4 * h + 2] = zip_hi<8>(p[h][0], p[h][1]);
            out[4 * h + 3] = zip_hi<8>(p[h][2], p[h][3]);
        }
    } else {
        for (int h = 0; h < 2; ++h) {
            for (int q = 0; q < 2; ++q) {
                const __m256i first = q == 0 ? zip_lo<2 * E>(p[h][0], p[h][1]) : zip_hi<2 * E>(p[h][0], p[h][1]);
                const __m256i second = q == 0 ? zip_lo<2 * E>(p[h][2], p[h][3]) : zip_hi<2 * E>(p[h][2], p[h][3]);
                out[4 * h + 2 * q] = zip_lo<4 * E>(first, second);
                out[4 * h + 2 * q + 1] = zip_hi<4 * E>(first, second);
            }
        }
    }
    store_lanes<8>(block, out);
}

// Six channels: the channel pairs 2j, 2j + 1 as elements of B = 2E bytes,
// then a 3-stream interleave of those in each lane. For B = 2 or 4 the
// element i of stream s goes to place 3i + s of the lane's three chunks,
// which is place (3i + s) mod n of its chunk (n elements to a lane): a
// permutation of the lane, since 3 and n are coprime. So each stream is
// permuted once (place p takes element 3 (p - s) mod n: 3 is its own
// inverse mod 4 and mod 8) and every chunk is a blend of the three.
constexpr mask32 rotate16_mask(int s) {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int place = q % 16 / 2;
        const int i = 3 * (place - s + 8) % 8;
        m.b[q] = static_cast<uint8_t>(2 * i + q % 2);
    }
    return m;
}
constexpr int rotate32_imm(int s) {
    int imm = 0;
    for (int place = 0; place < 4; ++place) imm |= (3 * (place - s + 4) % 4) << (2 * place);
    return imm;
}
// Chunk v of the lane: the elements from stream s (n to a chunk), as blend
// bits, repeated for the second lane where the blend reads 8 bits per vector.
constexpr int chunk_bits(int v, int s, int n) {
    int bits = 0;
    for (int w = 0; w < n; ++w) bits |= ((n * v + w) % 3 == s ? 1 : 0) << w;
    return n == 4 ? bits | bits << 4 : bits;
}

// Immediates as template arguments, which are constants also where the
// compiler does not fold calls (unoptimised builds).
template <int Imm>
ZQ_AVX2 __m256i shuffle32(__m256i v) { return _mm256_shuffle_epi32(v, Imm); }
// Chunk V of the lane, from streams x, y, z permuted (n = 16 / B to a lane).
template <int B, int V>
ZQ_AVX2 __m256i chunk_of(__m256i x, __m256i y, __m256i z) {
    constexpr int kFromY = chunk_bits(V, 1, 16 / B), kFromZ = chunk_bits(V, 2, 16 / B);
    if constexpr (B == 4) return _mm256_blend_epi32(_mm256_blend_epi32(x, y, kFromY), z, kFromZ);
    else return _mm256_blend_epi16(_mm256_blend_epi16(x, y, kFromY), z, kFromZ);
}

template <int B>
ZQ_AVX2 void interleave3(__m256i x, __m256i y, __m256i z, __m256i *out) {
    if constexpr (B == 8) {
        out[0] = _mm256_unpacklo_epi64(x, y);
        out[1] = _mm256_blend_epi32(z, x, 0xCC);
        out[2] = _mm256_unpackhi_epi64(y, z);
        return;
    } else if constexpr (B == 4) {
        x = shuffle32<rotate32_imm(0)>(x);
        y = shuffle32<rotate32_imm(1)>(y);
        z = shuffle32<rotate32_imm(2)>(z);
    } else {
        static_assert(B == 2, "2-, 4- or 8-byte elements");
        static constexpr mask32 kX = rotate16_mask(0), kY = rotate16_mask(1), kZ = rotate16_mask(2);
        x = _mm256_shuffle_epi8(x, constant(kX));
        y = _mm256_shuffle_epi8(y, constant(kY));
        z = _mm256_shuffle_epi8(z, constant(kZ));
    }
    out[0] = chunk_of<B, 0>(x, y, z);
    out[1] = chunk_of<B, 1>(x, y, z);
    out[2] = chunk_of<B, 2>(x, y, z);
}

template <int E>
ZQ_AVX2 void store_block6(const __m256i (&c)[6], uint8_t *block) {
    __m256i out[6];
    interleave3<2 * E>(zip_lo<E>(c[0], c[1]), zip_lo<E>(c[2], c[3]), zip_lo<E>(c[4], c[5]), out);
    interleave3<2 * E>(zip_hi<E>(c[0], c[1]), zip_hi<E>(c[2], c[3]), zip_hi<E>(c[4], c[5]), out + 3);
    store_lanes<6>(block, out);
}

// ---- Reads ----------------------------------------------------------------------

// 24-bit samples: 8 of them (24 bytes) as 32-bit elements, the sample in the
// high 24 bits; lane 0 from the 16 bytes at the first sample (samples 0-3),
// lane 1 from the 16 at byte 12 (samples 4-7), 4 bytes past the last. Two
// 16-byte loads, where one 32-byte load and a lane permutation (vpermq)
// measured slower (rows core/s24le/6ch/planar/aligned 1.73 -> 1.53 x
// memcpy, 8ch 1.82 -> 1.58); two steps at once take one 32-byte load each
// (read_plane_pair).
constexpr mask32 s24_widen_mask(bool big_endian) {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int k = q % 16 / 4, byte = q % 4;
        m.b[q] = byte == 0 ? 0x80 : static_cast<uint8_t>(3 * k + (big_endian ? 3 - byte : byte - 1));
    }
    return m;
}
// Big-endian samples written back swapped by two 16-byte stores that end at
// the step's last sample, bytes 0-15 and then 8-23: a store past it would
// overlap the next step's loads, which would wait for it. The first from
// lane 0 (its byte 15 needs byte 17, which the second stores), the second
// from both lanes: bytes 8-14 from lane 0, 15-23 from lane 1, each in its
// place of the 16 and zero elsewhere, then or'ed.
constexpr int s24_swapped_source(int byte) { return 3 * (byte / 3) + 2 - byte % 3; }
constexpr mask32 s24_swap_first_mask() {
    mask32 m{};
    for (int q = 0; q < 32; ++q) m.b[q] = q < 15 ? static_cast<uint8_t>(s24_swapped_source(q)) : 0x80;
    return m;
}
constexpr mask32 s24_swap_second_mask() {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int lane = q / 16, j = q % 16;
        const int source = s24_swapped_source(8 + j) - 12 * lane;
        m.b[q] = (j < 7) == (lane == 0) ? static_cast<uint8_t>(source) : 0x80;
    }
    return m;
}

ZQ_AVX2 __m256i load_halves(const uint8_t *lo, const uint8_t *hi) {
    return _mm256_loadu2_m128i(static_cast<const __m128i *>(static_cast<const void *>(hi)),
                               static_cast<const __m128i *>(static_cast<const void *>(lo)));
}

template <int W, bool Swap, class In>
ZQ_AVX2 __m256i read_plane(In *p) {
    if constexpr (W == 3) {
        static constexpr mask32 kWiden = s24_widen_mask(Swap);
        const __m256i v = load_halves(p, p + 12);
        if constexpr (Swap) {
            static constexpr mask32 kFirst = s24_swap_first_mask(), kSecond = s24_swap_second_mask();
            const __m256i second = _mm256_shuffle_epi8(v, constant(kSecond));
            store16(p, _mm256_castsi256_si128(_mm256_shuffle_epi8(v, constant(kFirst))));
            store16(p + 8, _mm_or_si128(_mm256_castsi256_si128(second), _mm256_extracti128_si256(second, 1)));
        }
        return _mm256_shuffle_epi8(v, constant(kWiden));
    } else if constexpr (Swap) {
        const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                               1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
        const __m256i v = _mm256_shuffle_epi8(load(p), order);
        store(p, v);
        return v;
    } else {
        return load(p);
    }
}

// Two steps of a 24-bit plane, 48 bytes (16 samples): the two steps' values
// and, for big-endian samples, the bytes written back swapped by one
// 32-byte and one 16-byte store that end at the second step's last sample.
// After a call's first pair, 32-byte loads at the pair's bytes -4 and 20,
// whose lanes hold samples 0-3 (at lane byte 4) and 4-7 (at 0) of a step
// as they are: no lane inserts (s24le/6ch/planar 2.82 -> 2.54 x memcpy, 8ch
// 3.12 -> 2.76; s24be 6ch 3.91 -> 3.57, 8ch 4.08 -> 3.74). The load at -4
// reads bytes the pair before stored, long since (a plane's pairs are a
// whole loop iteration apart); byte -4 of the first pair may lie before the
// input, so it loads 16 bytes at samples 0 and 4 as read_plane does.
// Each lane's 4 samples swapped in its bytes 0-11 by a byte gather; a dword
// permutation of each vector joins its lanes' 12 bytes, bytes 0-23 from
// the first and 24-47 from the second (24-31 in its high lane, 32-47 in its
// low), and a blend makes bytes 0-31. Against two steps of read_plane: 2
// gathers and 2 permutations where those took 4 gathers, 2 extracts and 2
// ors, and 2 stores rather than 4.
constexpr mask32 s24_pack_swapped_mask(int lane0_at) {
    mask32 m{};
    for (int q = 0; q < 32; ++q) {
        const int j = q % 16;
        m.b[q] = j < 12 ? static_cast<uint8_t>(s24_swapped_source(j) + (q < 16 ? lane0_at : 0)) : 0x80;
    }
    return m;
}
constexpr mask32 shifted_lane0(mask32 m, int by) {
    for (int q = 0; q < 16; ++q)
        if ((m.b[q] & 0x80) == 0) m.b[q] = static_cast<uint8_t>(m.b[q] + by);
    return m;
}

template <bool Swap, bool kFirst, class In>
ZQ_AVX2 void read_plane_pair(In *p, __m256i &first, __m256i &second) {
    constexpr int at = kFirst ? 0 : 4;
    static constexpr mask32 kWiden = shifted_lane0(s24_widen_mask(Swap), at);
    const __m256i a = kFirst ? load_halves(p, p + 12) : load(p - 4);
    const __m256i b = kFirst ? load_halves(p + 24, p + 36) : load(p + 20);
    if constexpr (Swap) {
        static constexpr mask32 kPack = s24_pack_swapped_mask(at);
        const __m256i pa = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(a, constant(kPack)),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0));
        const __m256i pb = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(b, constant(kPack)),
                                                       _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 1));
        store(p, _mm256_blend_epi32(pa, pb, 0xC0));
        store16(p + 32, _mm256_castsi256_si128(pb));
    }
    first = _mm256_shuffle_epi8(a, constant(kWiden));
    second = _mm256_shuffle_epi8(b, constant(kWiden));
}

// ---- The loop -------------------------------------------------------------------

// A step's vectors, one from each plane: the frames' L R pairs to mix,
// their blocks to block.
template <int E, int Ch>
ZQ_AVX2 void store_step(const __m256i (&c)[Ch], uint8_t *mix, uint8_t *block) {
    store_mix<E, Ch>(c, mix);
    if constexpr (Ch == 8) store_block8<E>(c, block);
    else store_block6<E>(c, block);
}
// One step: a vector from each plane. Swap: big-endian samples, written
// back swapped.
template <int W, int Ch, bool Swap, class In>
ZQ_AVX2 void planar_step(In *p, size_t plane_bytes, uint8_t *mix, uint8_t *block) {
    constexpr int E = W == 3 ? 4 : W;
    __m256i c[Ch];
    for (int k = 0; k < Ch; ++k) c[k] = read_plane<W, Swap>(p + k * plane_bytes);
    store_step<E, Ch>(c, mix, block);
}
// Two steps of 24-bit planes: each plane read (and written back) at once.
template <int Ch, bool Swap, bool kFirst, class In>
ZQ_AVX2 void s24_planar_pair(In *p, size_t plane_bytes, uint8_t *mix, uint8_t *block) {
    __m256i c[Ch], d[Ch];
    for (int k = 0; k < Ch; ++k) read_plane_pair<Swap, kFirst>(p + k * plane_bytes, c[k], d[k]);
    store_step<4, Ch>(c, mix, block);
    store_step<4, Ch>(d, mix + 64, block + 32 * Ch);
}

// `steps` steps, two per loop test.
template <int W, int Ch, bool Swap, class In>
ZQ_AVX2 void planar_steps(In *in, size_t plane_bytes, uint8_t *mix, uint8_t *block, size_t steps) {
    constexpr size_t E = W == 3 ? 4 : W;
    constexpr size_t frames = 32 / E;
    constexpr size_t in_bytes = frames * W, mix_bytes = frames * 2 * E, block_bytes = frames * Ch * E;
    if constexpr (W == 3) {
        if (steps >= 2) {
            s24_planar_pair<Ch, Swap, true>(in, plane_bytes, mix, block);
            in += 2 * in_bytes, mix += 2 * mix_bytes, block += 2 * block_bytes;
        }
        for (size_t j = 3; j < steps; j += 2, in += 2 * in_bytes, mix += 2 * mix_bytes, block += 2 * block_bytes)
            s24_planar_pair<Ch, Swap, false>(in, plane_bytes, mix, block);
        if (steps % 2 != 0) planar_step<W, Ch, Swap>(in, plane_bytes, mix, block);
        return;
    }
    for (size_t j = 1; j < steps; j += 2, in += 2 * in_bytes, mix += 2 * mix_bytes, block += 2 * block_bytes) {
        {
            planar_step<W, Ch, Swap>(in, plane_bytes, mix, block);
            planar_step<W, Ch, Swap>(in + in_bytes, plane_bytes, mix + mix_bytes, block + block_bytes);
        }
    }
    if (steps % 2 != 0) planar_step<W, Ch, Swap>(in, plane_bytes, mix, block);
}

}  // namespace

#define ZQ_PLANAR_LOOP(name, In, W, Ch, Swap)                                                                  \
    __attribute__((target("avx2"))) void name(In *in, size_t plane_bytes, uint8_t *mix, uint8_t *block,     \
                                              size_t steps) {                                               \
        planar_steps<W, Ch, Swap>(in, plane_bytes, mix, block, steps);                                      \
    }
ZQ_PLANAR_LOOP(s8_planar6, const uint8_t, 1, 6, false)
ZQ_PLANAR_LOOP(s8_planar8, const uint8_t, 1, 8, false)
ZQ_PLANAR_LOOP(s16_planar6, const uint8_t, 2, 6, false)
ZQ_PLANAR_LOOP(s16_planar8, const uint8_t, 2, 8, false)
ZQ_PLANAR_LOOP(s16be_planar6_in_place, uint8_t, 2, 6, true)
ZQ_PLANAR_LOOP(s16be_planar8_in_place, uint8_t, 2, 8, true)
ZQ_PLANAR_LOOP(s24_planar6, const uint8_t, 3, 6, false)
ZQ_PLANAR_LOOP(s24_planar8, const uint8_t, 3, 8, false)
ZQ_PLANAR_LOOP(s24be_planar6_in_place, uint8_t, 3, 6, true)
ZQ_PLANAR_LOOP(s24be_planar8_in_place, uint8_t, 3, 8, true)
#undef ZQ_PLANAR_LOOP

}  // namespace zq::simd::wide_x86::avx2

#endif
