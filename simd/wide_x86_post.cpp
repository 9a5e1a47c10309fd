// The 32-byte loops of the post-processing kernels (see wide_x86_post.h).
#include "simd/wide_x86_post.h"

#if defined(ZQ_SIMD_WIDE_X86)

#include <immintrin.h>
#include <string.h>

#include "simd/wide_x86_ops.h"

namespace zq::simd::wide_x86::avx2 {

namespace {


ZQ_AVX2 void store8(uint8_t *p, __m128i v) { _mm_storel_epi64(static_cast<__m128i *>(static_cast<void *>(p)), v); }
ZQ_AVX2 void store8_high(uint8_t *p, __m128i v) {
    const long long high = _mm_extract_epi64(v, 1);
    memcpy(p, &high, 8);
}
ZQ_AVX2 void store4(uint8_t *p, int32_t v) { memcpy(p, &v, 4); }

struct dwords8 {
    alignas(32) int32_t d[8];
};
ZQ_AVX2 __m256i constant(const dwords8 &m) { return _mm256_load_si256(static_cast<const __m256i *>(static_cast<const void *>(m.d))); }

// ---- Downmix arithmetic, as the 16-byte kernels do it (sums: wide_x86_ops.h) ----

// Word 0 of every 32-bit lane twice: (c2 c3) -> (c2 c2).
ZQ_AVX2 __m256i dup_low_words(__m256i v) {
    const __m256i order = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,  //
                                           0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    return _mm256_shuffle_epi8(v, order);
}

// ---- Six-channel steps: units of three vectors -----------------------------------

// A six-channel step (96 bytes, vectors a b c) as units of kU dwords, three
// a frame (channel pairs c0 c1, c2 c3, c4 c5: one dword of 16-bit channels,
// two of 32-bit ones). Unit k of every frame, in frame order, is one blend
// of the three vectors and one vpermd: each of its dwords lies at its own
// position mod 8. kDup: each unit's first dword in all of its dwords (32-bit
// c2 on both sides). The frames may come in the order the records' windows
// take their pairs in instead (kOrder): 16-bit 2 4 6 0 | 1 7 5 3
// (s16_records6_step), 32-bit 1 2 | 3 0 (s32_records6_step).
struct unit_gather {
    int from_b, from_c;  // blend masks
    dwords8 index;
    bool positions_distinct;
};
enum class frame_order { frames, record_windows };
constexpr int frame_at(frame_order order, int units, int q) {
    switch (order) {
    case frame_order::frames: return q / units;
    case frame_order::record_windows: {
        constexpr int kFrames16[8] = {2, 4, 6, 0, 1, 7, 5, 3};
        return units == 1 ? kFrames16[q] : (q / units + 1) % 4;
    }
    }
    return 0;
}
constexpr unit_gather gather_of(int units, int k, bool dup, frame_order order) {
    unit_gather g{};
    int taken[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    g.positions_distinct = true;
    for (int q = 0; q < 8; ++q) {
        const int f = frame_at(order, units, q), e = dup ? 0 : q % units;
        const int d = (3 * f + k) * units + e;
        const int v = d / 8, p = d % 8;
        if (taken[p] >= 0 && taken[p] != v) g.positions_distinct = false;
        taken[p] = v;
        if (v == 1) g.from_b |= 1 << p;
        if (v == 2) g.from_c |= 1 << p;
        g.index.d[q] = p;
    }
    return g;
}
template <int kU, int kK, bool kDup = false, frame_order kOrder = frame_order::frames>
ZQ_AVX2 __m256i units6(__m256i a, __m256i b, __m256i c) {
    static constexpr unit_gather g = gather_of(kU, kK, kDup, kOrder);
    static_assert(g.positions_distinct, "one blend gathers the unit");
    const __m256i m = _mm256_blend_epi32(_mm256_blend_epi32(a, b, g.from_b), c, g.from_c);
    return _mm256_permutevar8x32_epi32(m, constant(g.index));
}

// (L, R) of eight 16-bit frames: (c0 + c4 + c2, c1 + c5 + c2).
template <frame_order kOrder = frame_order::frames>
ZQ_AVX2 __m256i s16_pairs_of6(__m256i a, __m256i b, __m256i c) {
    return sum_saturating<2>(units6<1, 0, false, kOrder>(a, b, c), units6<1, 2, false, kOrder>(a, b, c),
                    dup_low_words(units6<1, 1, false, kOrder>(a, b, c)));
}
// (L, R) of four 32-bit frames: ((c0 + c4) + c2, (c1 + c5) + c2).
template <frame_order kOrder = frame_order::frames>
ZQ_AVX2 __m256i s32_pairs_of6(__m256i a, __m256i b, __m256i c) {
    return adds32(adds32(units6<2, 0, false, kOrder>(a, b, c), units6<2, 2, false, kOrder>(a, b, c)),
                  units6<2, 1, true, kOrder>(a, b, c));
}

// ---- Eight-channel steps: four vectors transposed ----------------------------

// (L, R) of eight 16-bit frames (two a vector, frames 2v and 2v + 1 in the
// lanes of vector v): c0 + c4 + c6 + c2, c1 + c5 + c7 + c2. The channel pairs
// transposed by lanes, so lane 0 holds frames 0 2 4 6 and lane 1 frames
// 1 3 5 7 (`in_lanes`), then put in frame order.
ZQ_AVX2 __m256i s16_pairs_of8_in_lanes(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpackhi_epi32(a, b);
    const __m256i t2 = _mm256_unpacklo_epi32(c, d), t3 = _mm256_unpackhi_epi32(c, d);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    return sum_saturating<2>(u0, u2, u3, dup_low_words(u1));
}
ZQ_AVX2 __m256i s16_pairs_of8(__m256i a, __m256i b, __m256i c, __m256i d) {
    return _mm256_permutevar8x32_epi32(s16_pairs_of8_in_lanes(a, b, c, d), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}
// (L, R) of four 32-bit frames (one a vector): (((c0 + c4) + c2) + c6),
// (((c1 + c5) + c2) + c7).
ZQ_AVX2 __m256i s32_pairs_of8(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i lo_ab = _mm256_unpacklo_epi64(a, b), hi_ab = _mm256_unpackhi_epi64(a, b);
    const __m256i lo_cd = _mm256_unpacklo_epi64(c, d), hi_cd = _mm256_unpackhi_epi64(c, d);
    const __m256i c01 = _mm256_permute2x128_si256(lo_ab, lo_cd, 0x20), c45 = _mm256_permute2x128_si256(lo_ab, lo_cd, 0x31);
    const __m256i c23 = _mm256_permute2x128_si256(hi_ab, hi_cd, 0x20), c67 = _mm256_permute2x128_si256(hi_ab, hi_cd, 0x31);
    return adds32(adds32(adds32(c01, c45), _mm256_shuffle_epi32(c23, 0xA0)), c67);
}

// ---- Per-call index vectors ---------------------------------------------------

// vpermd index of a 32-bit frame remapped: remapped channel j at dword
// j + kAt.
template <int kChannels, int kAt>
ZQ_AVX2 __m256i map32(const size_t *channel_map) {
    dwords8 m{};
    for (int j = 0; j < kChannels; ++j) m.d[j + kAt] = static_cast<int32_t>(channel_map[j]);
    return constant(m);
}
// pshufb indexes of 16-bit frames are built from the channel map's bytes
// (bytes 2j and 2j + 1 of each lane: those of channel_map[j] in its frame)
// by one lookup and one addition: `pick` takes the byte of an index from
// them (0x80: none), `add` moves it to the frame's place in the looked-up
// vector or, added to nothing, gives a constant byte (0x80: a zero).
template <int kChannels>
ZQ_AVX2 __m256i channel_bytes(const size_t *channel_map) {
    alignas(16) uint8_t v[16] = {};
    for (int j = 0; j < kChannels; ++j) {
        v[2 * j] = static_cast<uint8_t>(2 * channel_map[j]);
        v[2 * j + 1] = static_cast<uint8_t>(2 * channel_map[j] + 1);
    }
    return _mm256_broadcastsi128_si256(_mm_load_si128(static_cast<const __m128i *>(static_cast<const void *>(v))));
}
struct lookup_pattern {
    mask32 pick, add;
};
ZQ_AVX2 __m256i lookup_index(__m256i bytes, const lookup_pattern &p) {
    return _mm256_add_epi8(_mm256_shuffle_epi8(bytes, constant(p.pick)), constant(p.add));
}

// pshufb index of a 16-bit frame remapped in its lane: remapped channel j
// at word j + kAt, zeros in the other words.
constexpr lookup_pattern map16_pattern(int channels, int at) {
    lookup_pattern p{};
    for (int t = 0; t < 32; ++t) {
        const int e = t % 16 - 2 * at;
        const bool channel = e >= 0 && e < 2 * channels;
        p.pick.b[t] = channel ? static_cast<uint8_t>(e) : 0x80;
        p.add.b[t] = channel ? 0 : 0x80;
    }
    return p;
}
template <int kChannels, int kAt>
ZQ_AVX2 __m256i map16(const size_t *channel_map) {
    static constexpr lookup_pattern p = map16_pattern(kChannels, kAt);
    return lookup_index(channel_bytes<kChannels>(channel_map), p);
}

// ---- Steps ----------------------------------------------------------------------

struct no_map {
    ZQ_AVX2 explicit no_map(const size_t *) {}
};
template <int kChannels, int kAt>
struct map_of32 {
    __m256i index;
    ZQ_AVX2 explicit map_of32(const size_t *channel_map) : index(map32<kChannels, kAt>(channel_map)) {}
};
template <int kChannels, int kAt>
struct map_of16 {
    __m256i index;
    ZQ_AVX2 explicit map_of16(const size_t *channel_map) : index(map16<kChannels, kAt>(channel_map)) {}
};

// 16-bit six-channel frames 2k and 2k + 1 remapped (the index of map_of16)
// in the lanes of one vector, each from 16 bytes at the frame (the last 4
// bytes past the step for k = 3).
ZQ_AVX2 __m256i s16_frames6(const uint8_t *in, int k, __m256i index) {
    return _mm256_shuffle_epi8(load_lanes(in + 24 * k, in + 24 * k + 12), index);
}

// Each step: kIn input bytes, kPairs bytes to `pairs`, kBlocks to `blocks`.

// The pairs alone, of 16-bit (kWide false) or 32-bit elements.
template <int kChannels, bool kWide>
struct pairs_step {
    using M = no_map;
    static constexpr size_t kIn = 16 * kChannels, kPairs = 32, kBlocks = 0;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *pairs, uint8_t *, const M &) {
        const __m256i a = load(in), b = load(in + 32), c = load(in + 64);
        if constexpr (kChannels == 6) {
            store(pairs, kWide ? s32_pairs_of6(a, b, c) : s16_pairs_of6(a, b, c));
        } else {
            const __m256i d = load(in + 96);
            store(pairs, kWide ? s32_pairs_of8(a, b, c, d) : s16_pairs_of8(a, b, c, d));
        }
    }
};
using s16_pairs6_step = pairs_step<6, false>;
using s16_pairs8_step = pairs_step<8, false>;
using s32_pairs6_step = pairs_step<6, true>;
using s32_pairs8_step = pairs_step<8, true>;

// 32-bit six-channel frames remapped from 32 bytes at each frame (the last
// 8 past it: the next frame's, or past the step), in blocks of eight.
struct s32_split6_in8_step {
    using M = map_of32<6, 0>;
    static constexpr size_t kIn = 96, kPairs = 32, kBlocks = 128;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, const M &m) {
        store(pairs, s32_pairs_of6(load(in), load(in + 32), load(in + 64)));
        for (int f = 0; f < 4; ++f) {
            const __m256i r = _mm256_permutevar8x32_epi32(load(in + 24 * f), m.index);
            store(blocks + 32 * f, _mm256_blend_epi32(r, _mm256_setzero_si256(), 0xC0));
        }
    }
};
// Blocks of six 32-bit channels (24 bytes) fill the step's 96 output bytes
// as its frames fill its input: frame f remapped by one vpermd from 32
// bytes at the frame (a frame after) and stored whole at its block, each
// store's last 8 bytes overwritten by the next frame's (the last step's by
// the 16-byte kernels' frame after). Channels in input order are the input
// itself.
struct s32_split6_step {
    using M = map_of32<6, 0>;
    static constexpr size_t kIn = 96, kPairs = 32, kBlocks = 96;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, const M &m) {
        store(pairs, s32_pairs_of6(load(in), load(in + 32), load(in + 64)));
        for (int f = 0; f < 4; ++f) store(blocks + 24 * f, _mm256_permutevar8x32_epi32(load(in + 24 * f), m.index));
    }
};
struct s32_split6_in_order_step {
    using M = no_map;
    static constexpr size_t kIn = 96, kPairs = 32, kBlocks = 96;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, const M &) {
        const __m256i a = load(in), b = load(in + 32), c = load(in + 64);
        store(pairs, s32_pairs_of6(a, b, c));
        store(blocks, a);
        store(blocks + 32, b);
        store(blocks + 64, c);
    }
};
struct s32_split8_step {
    using M = map_of32<8, 0>;
    static constexpr size_t kIn = 128, kPairs = 32, kBlocks = 128;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, const M &m) {
        const __m256i v[4] = {load(in), load(in + 32), load(in + 64), load(in + 96)};
        store(pairs, s32_pairs_of8(v[0], v[1], v[2], v[3]));
        for (int f = 0; f < 4; ++f) store(blocks + 32 * f, _mm256_permutevar8x32_epi32(v[f], m.index));
    }
};
// Records of six 32-bit channels are 32 bytes, a vector each: frame f
// loaded at dwords 0-5 (f even) or, 8 bytes early, 2-7 (f odd), so that the
// free dwords take the frame's pair by one blend and one vpermd makes the
// record. The pairs come in the order 1 2 | 3 0 (dwords 6 7: frame 0, 0 1:
// frame 1) and once permuted (6 7: frame 2, 0 1: frame 3).
struct s32_record6_maps {
    __m256i at_front, at_back;  // the frame at dwords 2-7 (its pair at 0 1), 0-5 (its pair at 6 7)
    ZQ_AVX2 explicit s32_record6_maps(const size_t *channel_map) {
        dwords8 front{}, back{};
        front.d[1] = 1;
        back.d[0] = 6;
        back.d[1] = 7;
        for (int j = 0; j < 6; ++j) {
            front.d[2 + j] = static_cast<int32_t>(2 + channel_map[j]);
            back.d[2 + j] = static_cast<int32_t>(channel_map[j]);
        }
        at_front = constant(front);
        at_back = constant(back);
    }
};
// Channels in input order: the odd frames' records are their loads with
// the pair blended in.
template <bool kInOrder>
struct s32_records6_step {
    using M = s32_record6_maps;
    static constexpr size_t kIn = 96, kPairs = 128, kBlocks = 0;
    template <int kF>
    ZQ_AVX2 static void record(const uint8_t *in, uint8_t *records, __m256i pairs, const M &m) {
        if constexpr (kF % 2 == 0) {
            const __m256i frame = load(in + 24 * kF);
            store(records + 32 * kF, _mm256_permutevar8x32_epi32(_mm256_blend_epi32(frame, pairs, 0xC0), m.at_back));
        } else if constexpr (kInOrder) {
            store(records + 32 * kF, _mm256_blend_epi32(load(in + 24 * kF - 8), pairs, 0x03));
        } else {
            const __m256i frame = load(in + 24 * kF - 8);
            store(records + 32 * kF, _mm256_permutevar8x32_epi32(_mm256_blend_epi32(frame, pairs, 0x03), m.at_front));
        }
    }
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *records, uint8_t *, const M &m) {
        const __m256i lr = s32_pairs_of6<frame_order::record_windows>(load(in), load(in + 32), load(in + 64));
        const __m256i permuted = _mm256_permute4x64_epi64(lr, 0x42);  // qword 0 <- 2, 3 <- 1
        record<0>(in, records, lr, m);
        record<1>(in, records, lr, m);
        record<2>(in, records, permuted, m);
        record<3>(in, records, permuted, m);
    }
};
// Records of eight 32-bit channels (40 bytes): the pair, then the frame.
struct s32_records8_step {
    using M = map_of32<8, 0>;
    static constexpr size_t kIn = 128, kPairs = 160, kBlocks = 0;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *records, uint8_t *, const M &m) {
        const __m256i v[4] = {load(in), load(in + 32), load(in + 64), load(in + 96)};
        const __m256i lr = s32_pairs_of8(v[0], v[1], v[2], v[3]);
        const __m128i lo = _mm256_castsi256_si128(lr), hi = _mm256_extracti128_si256(lr, 1);
        store8(records, lo);
        store8_high(records + 40, lo);
        store8(records + 80, hi);
        store8_high(records + 120, hi);
        for (int f = 0; f < 4; ++f) store(records + 40 * f + 8, _mm256_permutevar8x32_epi32(v[f], m.index));
    }
};
// Records of eight 16-bit channels (20 bytes): the pair, then the frame
// remapped in its lane.
struct s16_records8_step {
    using M = map_of16<8, 0>;
    static constexpr size_t kIn = 128, kPairs = 160, kBlocks = 0;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *records, uint8_t *, const M &m) {
        const __m256i v[4] = {load(in), load(in + 32), load(in + 64), load(in + 96)};
        const __m256i lr = s16_pairs_of8_in_lanes(v[0], v[1], v[2], v[3]);  // frames 0 2 4 6 | 1 3 5 7
        const __m128i pair[2] = {_mm256_castsi256_si128(lr), _mm256_extracti128_si256(lr, 1)};
        for (int k = 0; k < 4; ++k) {
            const __m256i r = _mm256_shuffle_epi8(v[k], m.index);
            uint8_t *const even = records + 40 * k, *const odd = even + 20;
            store16(even + 4, _mm256_castsi256_si128(r));
            store16(odd + 4, _mm256_extracti128_si256(r, 1));
        }
        store4(records, _mm_cvtsi128_si32(pair[0]));
        store4(records + 20, _mm_cvtsi128_si32(pair[1]));
        store4(records + 40, _mm_extract_epi32(pair[0], 1));
        store4(records + 60, _mm_extract_epi32(pair[1], 1));
        store4(records + 80, _mm_extract_epi32(pair[0], 2));
        store4(records + 100, _mm_extract_epi32(pair[1], 2));
        store4(records + 120, _mm_extract_epi32(pair[0], 3));
        store4(records + 140, _mm_extract_epi32(pair[1], 3));
    }
};

// 16-bit split blocks: eight channels stored as remapped in their lanes;
// six in blocks of eight with the zeros the index leaves.
struct s16_split8_step {
    using M = map_of16<8, 0>;
    static constexpr size_t kIn = 128, kPairs = 32, kBlocks = 128;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, const M &m) {
        const __m256i v[4] = {load(in), load(in + 32), load(in + 64), load(in + 96)};
        store(pairs, s16_pairs_of8(v[0], v[1], v[2], v[3]));
        for (int k = 0; k < 4; ++k) store(blocks + 32 * k, _mm256_shuffle_epi8(v[k], m.index));
    }
};
struct s16_split6_in8_step {
    using M = map_of16<6, 0>;
    static constexpr size_t kIn = 96, kPairs = 32, kBlocks = 128;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, const M &m) {
        store(pairs, s16_pairs_of6(load(in), load(in + 32), load(in + 64)));
        for (int k = 0; k < 4; ++k) store(blocks + 32 * k, s16_frames6(in, k, m.index));
    }
};
// Blocks of six 16-bit channels (12 bytes) fill the step's 96 output bytes
// as its frames fill its input. Each 16-byte lane of them holds parts of
// two frames, so each output vector is two lookups, each in a 16-byte
// window a lane that holds the whole of one of the frames its output lane
// takes, merged by an or. The windows are placed so that one of the two of
// each output vector is a single 32-byte load (its lanes 16 bytes apart)
// and none reaches past the step. The index vectors are built once per call.
// Channels in input order are the input itself.
constexpr int kBlock6Window[3][2][2] = {{{0, 12}, {8, 24}}, {{24, 56}, {32, 48}}, {{56, 72}, {72, 80}}};
// The lookups' patterns (lookup_pattern): each byte from the frame's
// channel bytes, moved to the frame's place in the window, or a zero.
struct block6_pattern {
    lookup_pattern window[3][2];
    bool frames_in_windows;
};
constexpr block6_pattern block6_pattern_of() {
    block6_pattern p{};
    p.frames_in_windows = true;
    for (int lane = 0; lane < 6; ++lane) {
        const int o = lane / 2, l = lane % 2;
        for (int t = 0; t < 16; ++t) {
            const int b = 16 * lane + t, f = b / 12, at = 16 * l + t;
            int in = -1;  // the first window that holds frame f
            for (int w = 1; w >= 0; --w) {
                const int start = kBlock6Window[o][w][l];
                if (start <= 12 * f && 12 * f + 12 <= start + 16 && start >= 0 && start + 16 <= 96) in = w;
            }
            if (in < 0) p.frames_in_windows = false;
            for (int w = 0; w < 2; ++w) {
                p.window[o][w].pick.b[at] = w == in ? static_cast<uint8_t>(b % 12) : 0x80;
                p.window[o][w].add.b[at] = w == in ? static_cast<uint8_t>(12 * f - kBlock6Window[o][w][l]) : 0x80;
            }
        }
    }
    return p;
}
struct s16_block6_maps {
    __m256i window[3][2];  // per output vector: the lookups in its two windows
    ZQ_AVX2 explicit s16_block6_maps(const size_t *channel_map) {
        static constexpr block6_pattern p = block6_pattern_of();
        static_assert(p.frames_in_windows, "every frame an output lane takes is in one of its windows");
        const __m256i bytes = channel_bytes<6>(channel_map);
        for (int o = 0; o < 3; ++o) {
            for (int w = 0; w < 2; ++w) window[o][w] = lookup_index(bytes, p.window[o][w]);
        }
    }
};
struct s16_split6_step {
    using M = s16_block6_maps;
    static constexpr size_t kIn = 96, kPairs = 32, kBlocks = 96;
    template <int kO, int kW>
    ZQ_AVX2 static __m256i window(const uint8_t *in) {
        constexpr int lo = kBlock6Window[kO][kW][0], hi = kBlock6Window[kO][kW][1];
        if constexpr (hi == lo + 16) return load(in + lo);
        else return load_lanes(in + lo, in + hi);
    }
    template <int kO>
    ZQ_AVX2 static __m256i blocks_of(const uint8_t *in, const M &m) {
        const __m256i first = _mm256_shuffle_epi8(window<kO, 0>(in), m.window[kO][0]);
        const __m256i second = _mm256_shuffle_epi8(window<kO, 1>(in), m.window[kO][1]);
        return _mm256_or_si256(first, second);
    }
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, const M &m) {
        store(pairs, s16_pairs_of6(load(in), load(in + 32), load(in + 64)));
        store(blocks, blocks_of<0>(in, m));
        store(blocks + 32, blocks_of<1>(in, m));
        store(blocks + 64, blocks_of<2>(in, m));
    }
};
struct s16_split6_in_order_step {
    using M = no_map;
    static constexpr size_t kIn = 96, kPairs = 32, kBlocks = 96;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, const M &) {
        const __m256i a = load(in), b = load(in + 32), c = load(in + 64);
        store(pairs, s16_pairs_of6(a, b, c));
        store(blocks, a);
        store(blocks + 32, b);
        store(blocks + 64, c);
    }
};
// Records of six 16-bit channels are 16 bytes, two a vector: frames 2k and
// 2k + 1 loaded into the lanes of vector k, each frame at dwords 0-2 or 1-3
// of its lane, so that the lane's free dword takes the frame's pair by one
// blend and one pshufb makes the records. Vectors 1 and 2 are single loads
// 4 bytes before their frames (frame 2k at dwords 1-3, 2k + 1 at 0-2);
// vectors 0 and 3, whose single loads would reach past the step, load
// their lanes apart (frame 2k at dwords 0-2, 2k + 1 at 1-3). The pairs come
// in the order 2 4 6 0 | 1 7 5 3 (dwords 3 4: frames 0 1, 0 7: 2 3), and
// once permuted within lanes (0 7: frames 4 5, 3 4: 6 7): one shuffle a
// step in place of one a record.
// The frame at bytes 4-15 of the lane (its pair at 0-3) or 0-11 (pair at
// 12-15): in the apart vectors lane 1, in the single ones lane 0.
constexpr lookup_pattern record6_pattern(bool single) {
    lookup_pattern p{};
    for (int t = 0; t < 32; ++t) {
        const bool front = single == (t < 16);
        const int e = t % 16;
        p.pick.b[t] = e < 4 ? 0x80 : static_cast<uint8_t>(e - 4);
        p.add.b[t] = static_cast<uint8_t>(e < 4 ? (front ? 0 : 12) + e : front ? 4 : 0);
    }
    return p;
}
struct s16_record6_maps {
    __m256i apart, single;  // lookups of vectors 0 and 3, and of 1 and 2
    ZQ_AVX2 explicit s16_record6_maps(const size_t *channel_map) {
        static constexpr lookup_pattern apart_pattern = record6_pattern(false), single_pattern = record6_pattern(true);
        const __m256i bytes = channel_bytes<6>(channel_map);
        apart = lookup_index(bytes, apart_pattern);
        single = lookup_index(bytes, single_pattern);
    }
};
struct s16_records6_step {
    using M = s16_record6_maps;
    static constexpr size_t kIn = 96, kPairs = 128, kBlocks = 0;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *records, uint8_t *, const M &m) {
        const __m256i lr = s16_pairs_of6<frame_order::record_windows>(load(in), load(in + 32), load(in + 64));
        const __m256i permuted = _mm256_shuffle_epi32(lr, 0x81);  // dword 0 <- 1, 3 <- 2
        const __m256i v0 = load_lanes(in, in + 8), v1 = load(in + 20), v2 = load(in + 44), v3 = load_lanes(in + 72, in + 80);
        store(records, _mm256_shuffle_epi8(_mm256_blend_epi32(v0, lr, 0x18), m.apart));
        store(records + 32, _mm256_shuffle_epi8(_mm256_blend_epi32(v1, lr, 0x81), m.single));
        store(records + 64, _mm256_shuffle_epi8(_mm256_blend_epi32(v2, permuted, 0x81), m.single));
        store(records + 96, _mm256_shuffle_epi8(_mm256_blend_epi32(v3, permuted, 0x18), m.apart));
    }
};

// Two steps per loop test.
template <class S>
ZQ_AVX2 void steps_of(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, size_t steps, const size_t *channel_map) {
    const typename S::M m(channel_map);
    for (size_t j = 1; j < steps; j += 2, in += 2 * S::kIn, pairs += 2 * S::kPairs, blocks += 2 * S::kBlocks) {
        S::run(in, pairs, blocks, m);
        S::run(in + S::kIn, pairs + S::kPairs, blocks + S::kBlocks, m);
    }
    if (steps % 2 != 0) S::run(in, pairs, blocks, m);
}

// Stereo extraction: channels 0 and 1 of eight 16-bit or four 32-bit frames.
struct s16_extract6_step {
    static constexpr size_t kIn = 96;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *out) { store(out, units6<1, 0>(load(in), load(in + 32), load(in + 64))); }
};
struct s32_extract6_step {
    static constexpr size_t kIn = 96;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *out) { store(out, units6<2, 0>(load(in), load(in + 32), load(in + 64))); }
};
// Eight 16-bit channels: the first pair of each frame by unpacks (frames
// 0 2 4 6 | 1 3 5 7), put in order by one vpermd.
struct s16_extract8_step {
    static constexpr size_t kIn = 128;
    ZQ_AVX2 static void run(const uint8_t *in, uint8_t *out) {
        const __m256i t0 = _mm256_unpacklo_epi32(load(in), load(in + 32));
        const __m256i t1 = _mm256_unpacklo_epi32(load(in + 64), load(in + 96));
        store(out, _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t0, t1), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    }
};

template <class S>
ZQ_AVX2 void extract_steps_of(const uint8_t *in, uint8_t *out, size_t steps) {
    for (size_t j = 1; j < steps; j += 2, in += 2 * S::kIn, out += 64) {
        S::run(in, out);
        S::run(in + S::kIn, out + 32);
    }
    if (steps % 2 != 0) S::run(in, out);
}

template <int kChannels>
bool in_order(const size_t *channel_map) {
    for (int j = 0; j < kChannels; ++j) {
        if (channel_map[j] != static_cast<size_t>(j)) return false;
    }
    return true;
}

}  // namespace

#define ZQ_POST_LOOP(name, step)                                                                                  \
    __attribute__((target("avx2"))) void name(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, size_t steps, \
                                              const size_t *channel_map) {                                     \
        steps_of<step>(in, pairs, blocks, steps, channel_map);                                                    \
    }
ZQ_POST_LOOP(s16_pairs6, s16_pairs6_step)
ZQ_POST_LOOP(s16_pairs8, s16_pairs8_step)
ZQ_POST_LOOP(s32_pairs6, s32_pairs6_step)
ZQ_POST_LOOP(s32_pairs8, s32_pairs8_step)
ZQ_POST_LOOP(s32_split6_in8, s32_split6_in8_step)
ZQ_POST_LOOP(s32_split8, s32_split8_step)
ZQ_POST_LOOP(s32_records8, s32_records8_step)
ZQ_POST_LOOP(s16_records8, s16_records8_step)
ZQ_POST_LOOP(s16_records6, s16_records6_step)
ZQ_POST_LOOP(s16_split8, s16_split8_step)
ZQ_POST_LOOP(s16_split6_in8, s16_split6_in8_step)
#undef ZQ_POST_LOOP

__attribute__((target("avx2"))) void s32_records6(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, size_t steps,
                                                  const size_t *channel_map) {
    if (in_order<6>(channel_map)) {
        steps_of<s32_records6_step<true>>(in, pairs, blocks, steps, channel_map);
    } else {
        steps_of<s32_records6_step<false>>(in, pairs, blocks, steps, channel_map);
    }
}

__attribute__((target("avx2"))) void s32_split6(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, size_t steps,
                                                const size_t *channel_map) {
    if (in_order<6>(channel_map)) {
        steps_of<s32_split6_in_order_step>(in, pairs, blocks, steps, channel_map);
    } else {
        steps_of<s32_split6_step>(in, pairs, blocks, steps, channel_map);
    }
}

__attribute__((target("avx2"))) void s16_split6(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, size_t steps,
                                                const size_t *channel_map) {
    if (in_order<6>(channel_map)) {
        steps_of<s16_split6_in_order_step>(in, pairs, blocks, steps, channel_map);
    } else {
        steps_of<s16_split6_step>(in, pairs, blocks, steps, channel_map);
    }
}

// The extraction loops at 64-byte boundaries: their loops run at speeds
// that follow where the loop starts (post/anyto2/6ch/24bit 1.8 x memcpy
// with the loop 16 bytes past a boundary, 2.3 at one, the same code), and
// so no longer follow the size of the code before them.
#define ZQ_EXTRACT_LOOP(name, step)                                                                 \
    __attribute__((target("avx2"), aligned(64))) void name(const uint8_t *in, uint8_t *out, size_t steps) { \
        extract_steps_of<step>(in, out, steps);                                                     \
    }
ZQ_EXTRACT_LOOP(s16_extract6, s16_extract6_step)
ZQ_EXTRACT_LOOP(s16_extract8, s16_extract8_step)
ZQ_EXTRACT_LOOP(s32_extract6, s32_extract6_step)
#undef ZQ_EXTRACT_LOOP

}  // namespace zq::simd::wide_x86::avx2

#endif
