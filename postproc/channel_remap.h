// The kernels of the three post-processing functions, written once over the
// primitive set of a target (simd/ops.h) and instantiated per target tag: the
// library runs simd::native, the tests also simd::scalar.
//
// A step is 8 bytes of every channel: four sample frames of 16-bit elements
// or two of 32-bit ones, so a step reads 48 or 64 bytes (3 or 4 vectors) and
// writes one vector of downmix pairs, whatever the element width.
//
// Two ways to fill a step's output, chosen once per call from the maps:
//   - the standard maps (channels in input order; for 16-bit, the downmix
//     terms of the fixed 24-bit downmix) need no table: the step is loaded
//     as 3 or 4 streams of channel pairs (f0 f1 | f2 f3 | f4 f5 | f6 f7), so
//     each side's terms already stand in the lanes of its result, and the
//     channels are stored back as loaded (or as streams with a zero pair, or
//     behind the downmix pair);
//   - any other map is a byte table lookup per output vector, with index
//     vectors built once per call: each output vector draws on a 32-byte
//     window of the step's input (and on the step's downmix pairs in the
//     record layout), placed at compile time from the layout. The 16-bit
//     terms of one frame come from one 16-byte window by one lookup, in the
//     order L a b c d, R a b c d, so that pairwise widening sums and one
//     pairwise addition leave (L, R) of each frame, exact in 32 bits.
// 32-bit downmixes always use fixed channels, so they are always loaded as
// channel pairs.
//
// The last n % step sample frames go through the same step code on a
// zero-filled copy of their input, and only their bytes are copied out, so
// no access strays past either buffer.
//
// The kernels test nothing: the caller validated the record and copied the
// maps (channel_param_checks.h), so every map entry lies inside the frame.
#ifndef ZQ_POSTPROC_CHANNEL_REMAP_H
#define ZQ_POSTPROC_CHANNEL_REMAP_H

#include "base/meta.h"
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "simd/ops.h"
#include "simd/wide_x86_post.h"

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#define ZQ_POSTPROC_TABLES_INLINE [[gnu::always_inline]]
#else
#define ZQ_POSTPROC_TABLES_INLINE
#endif
// The width's choice inlined into the entry points by clang on ARM, which
// otherwise takes it for a call of its own once the 16-bit kernels shrink
// (AArch64 clang rows post/6ch/*: one instruction a call; GCC keeps its own
// choice, one instruction better on ARMv7).
#if (defined(__ARM_NEON) || defined(__ARM_NEON__)) && defined(__clang__)
#define ZQ_POSTPROC_DISPATCH_INLINE [[gnu::always_inline]] inline
#else
#define ZQ_POSTPROC_DISPATCH_INLINE
#endif

namespace zq::postproc {

constexpr int kMaxChannels = 8;
constexpr int kMaxDownmixEntries = 6;

enum class output_layout {
    split,              // all L/R pairs, then all channel blocks
    records_with_block, // per sample frame: L, R, remapped channels
    records_pair_only,  // per sample frame: L, R
};

// Validated copies of the host's maps (entries are channel indexes); only the
// maps the call reads are filled in.
struct remap_maps {
    size_t channel[kMaxChannels];
    size_t downmix[kMaxDownmixEntries];
};

// A validated 6/8-channel call.
struct remap_call {
    size_t frames;            // > 0
    bool wide;                // int32_t elements (bit_width 24) rather than int16_t
    output_layout layout;
    int block_width;          // split layout: 6 or 8; records: the channel count
    remap_maps maps;
};

// Number of downmix_map entries the 16-bit downmix of a kChannels frame reads.
template <int kChannels>
constexpr int downmix_entries() {
    return kChannels == 8 ? 6 : 4;
}

// The downmix terms most hosts pass: front and surround of each side, plus
// the rear pair with eight channels (those of the fixed 24-bit downmix).
constexpr size_t kStandardDownmix6[4] = {0, 4, 1, 5};
constexpr size_t kStandardDownmix8[6] = {0, 4, 6, 1, 5, 7};

template <int kChannels>
constexpr size_t standard_downmix_entry(int j) {
    return kChannels == 8 ? kStandardDownmix8[j] : kStandardDownmix6[j];
}

// ---- Geometry of a step ------------------------------------------------------

template <int kWidth, int kChannels, output_layout kLayout, int kBlockWidth>
struct step_geometry {
    static_assert(kWidth == 2 || kWidth == 4, "16- or 32-bit elements");
    static_assert(kChannels == 6 || kChannels == 8, "6 or 8 channels");
    static_assert(kBlockWidth >= kChannels && kBlockWidth <= kMaxChannels, "block holds the channels");
    static_assert(kLayout == output_layout::split || kBlockWidth == kChannels, "only the split layout pads blocks");

    static constexpr int w = kWidth;
    static constexpr int frames = 8 / kWidth;
    static constexpr int frame_bytes = kChannels * kWidth;
    static constexpr int in_bytes = frames * frame_bytes;
    static constexpr int in_vectors = in_bytes / 16;
    static constexpr bool split = kLayout == output_layout::split;
    static constexpr bool has_block = kLayout != output_layout::records_pair_only;
    // Elements per block (split) or record (the rest) of one frame.
    static constexpr int stride = split ? kBlockWidth : 2 + (has_block ? kChannels : 0);
    // Bytes a step writes: the pairs, and the blocks or records (which hold
    // the pairs themselves unless the layout is split).
    static constexpr int pair_bytes = 16;
    static constexpr int out_bytes = frames * stride * kWidth;
    static constexpr int out_vectors = out_bytes / 16;
    static_assert(out_bytes % 16 == 0, "a step writes whole vectors");

    // What output byte b of the step's blocks or records holds: a byte of
    // the input step (channel position j of its frame), a byte of the step's
    // pairs, or zero.
    enum class kind { input, pair, zero };
    struct source {
        kind k;
        int frame;    // frame of the step
        int element;  // block position j (split, records: j - 2), or pair side
        int byte;     // byte within the element
    };
    static constexpr source source_of(int b) {
        const int element = b / kWidth;
        const int frame = element / stride;
        const int j = element % stride;
        const int byte = b % kWidth;
        if (!split) {
            if (j < 2) return {kind::pair, frame, j, byte};
            return {kind::input, frame, j - 2, byte};
        }
        if (j < kChannels) return {kind::input, frame, j, byte};
        return {kind::zero, frame, j, byte};
    }

    // The frames of the step that output vector o draws input from
    // (first > last: none).
    static constexpr int first_frame(int o) {
        for (int b = 16 * o; b < 16 * o + 16; ++b) {
            if (source_of(b).k == kind::input) return source_of(b).frame;
        }
        return frames;
    }
    static constexpr int last_frame(int o) {
        for (int b = 16 * o + 15; b >= 16 * o; --b) {
            if (source_of(b).k == kind::input) return source_of(b).frame;
        }
        return -1;
    }
    static constexpr bool has_pair(int o) {
        for (int b = 16 * o; b < 16 * o + 16; ++b) {
            if (source_of(b).k == kind::pair) return true;
        }
        return false;
    }
    // The half of output vector o that holds one frame's L R pair and
    // nothing else, where no pair byte lies in the other half (32-bit
    // elements: a pair is a half), or -1.
    static constexpr int pair_half(int o) {
        for (int h = 0; h < 2; ++h) {
            bool whole = true;
            for (int q = 0; q < 16; ++q) {
                const source s = source_of(16 * o + q);
                if (q / 8 == h) {
                    whole = whole && s.k == kind::pair && s.element == q % 8 / kWidth &&
                            s.frame == source_of(16 * o + 8 * h).frame;
                } else {
                    whole = whole && s.k != kind::pair;
                }
            }
            if (whole) return h;
        }
        return -1;
    }
    // Input windows of output vector o: one over its first frame, and a
    // second over its last one when both do not fit in the first.
    // A 16-byte window where the frames of o fit in one (a single-vector
    // lookup: one pshufb).
    static constexpr bool small_window(int o) {
        return first_frame(o) <= last_frame(o) && (last_frame(o) - first_frame(o) + 1) * frame_bytes <= 16;
    }
    static constexpr int window_bytes(int o) { return small_window(o) ? 16 : 32; }
    static constexpr int window_offset(int o, int k) {
        const int offset = (k == 0 ? first_frame(o) : last_frame(o)) * frame_bytes;
        return offset + window_bytes(o) > in_bytes ? in_bytes - window_bytes(o) : offset;
    }
    static constexpr int windows(int o) {
        if (first_frame(o) > last_frame(o)) return 0;
        return (last_frame(o) + 1) * frame_bytes <= window_offset(o, 0) + window_bytes(o) ? 1 : 2;
    }
    // 16-byte window over frame f (a 16-bit frame fits in one).
    static constexpr int term_window(int f) {
        return f * frame_bytes + 16 > in_bytes ? in_bytes - 16 : f * frame_bytes;
    }

    // The same windows in a table of the whole step (O::lookup_window):
    // they start at multiples of 8 bytes, 16 bytes where the frames fit in
    // them, 32 otherwise.
    static constexpr int floor8(int b) { return b / 8 * 8; }
    static constexpr int fit(int offset, int bytes) { return offset + bytes > in_bytes ? in_bytes - bytes : offset; }
    static constexpr int table_window_bytes(int o, int k) {
        const int f = k == 0 ? first_frame(o) : last_frame(o);
        const int end = k == 0 ? (last_frame(o) + 1) * frame_bytes : (f + 1) * frame_bytes;
        return end - floor8(f * frame_bytes) <= 16 ? 16 : 32;
    }
    static constexpr int table_window_offset(int o, int k) {
        const int f = k == 0 ? first_frame(o) : last_frame(o);
        return fit(floor8(f * frame_bytes), table_window_bytes(o, k));
    }
    static constexpr int table_windows(int o) {
        if (first_frame(o) > last_frame(o)) return 0;
        return (last_frame(o) + 1) * frame_bytes <= table_window_offset(o, 0) + table_window_bytes(o, 0) ? 1 : 2;
    }
    static constexpr int frame_table_window(int f) { return fit(floor8(f * frame_bytes), 16); }
    // 32-byte window over the frames of half h of the step.
    static constexpr int half_table_window(int h) { return fit(floor8(h * (frames / 2) * frame_bytes), 32); }
};

// ---- Per-call tables -----------------------------------------------------------

// Compile-time loop over 0 ... N - 1, so that every geometry query folds;
// always inlined, or the step's body becomes a call per output vector.
template <class F, int... I>
[[gnu::always_inline]] inline void static_for_each(F &&f, zq::meta::integer_sequence<int, I...>) {
    (f(zq::meta::integral_constant<int, I>{}), ...);
}
template <int N, class F>
[[gnu::always_inline]] inline void static_for(F &&f) {
    static_for_each(f, zq::meta::make_integer_sequence<int, N>{});
}

constexpr uint8_t kNoByte = 0xFF;  // a lookup index past every table: the byte reads as 0
constexpr int kNoChannel = 8;      // channel slot whose offset puts an index past every table

// Where element e of output vector o comes from, relative to window k: byte
// rel + (channel_map[channel] * element width) of the window, or nowhere
// (channel kNoChannel).
template <class G>
struct element_source {
    int rel;
    int channel;
};
template <class G>
constexpr element_source<G> block_source(int o, int window_offset, int e) {
    const typename G::source s = G::source_of(16 * o + e * G::w);
    if (s.k != G::kind::input) return {0, kNoChannel};
    return {s.frame * G::frame_bytes - window_offset, s.element};
}

// Index bytes of one element whose first byte is at (mod 256): inside the
// window (at < 16 or 32) when the element lies in it, and then so do its
// other bytes; otherwise every byte is at least 32 (element offsets are
// multiples of the width, so no byte wraps around to a valid index).
template <int kWidth>
inline void put_index(uint8_t *idx, unsigned at) {
    for (int b = 0; b < kWidth; ++b) idx[b] = static_cast<uint8_t>(at + static_cast<unsigned>(b));
}

// Map windows of 32-bit blocks and records: part p of output vector o is
// its elements from one frame (p = 0 its first frame, 1 its last where they
// differ), and where the channels the map names for them lie within four
// consecutive ones, they are one 16-byte window of that frame, starting at
// a channel the map decides.
template <class G>
constexpr int window_parts(int o) {
    return G::first_frame(o) > G::last_frame(o) ? 0 : G::first_frame(o) == G::last_frame(o) ? 1 : 2;
}
template <class G>
constexpr int window_frame(int o, int p) {
    return p == 0 ? G::first_frame(o) : G::last_frame(o);
}
// The first channel of part p's window, or -1 where its channels span more
// than four.
template <class G>
int window_channel(const remap_maps &maps, int o, int p) {
    static_assert(G::w == 4, "four 32-bit elements a vector");
    constexpr size_t channels = G::frame_bytes / 4;
    size_t lo = channels, hi = 0;
    for (int e = 0; e < 4; ++e) {
        const typename G::source s = G::source_of(16 * o + 4 * e);
        if (s.k != G::kind::input || s.frame != window_frame<G>(o, p)) continue;
        const size_t c = maps.channel[s.element];
        lo = c < lo ? c : lo;
        hi = c > hi ? c : hi;
    }
    const size_t first = lo + 4 > channels ? channels - 4 : lo;
    return hi < first + 4 ? static_cast<int>(first) : -1;
}
template <class G>
bool map_in_windows(const remap_maps &maps) {
    for (int o = 0; o < G::out_vectors; ++o) {
        for (int p = 0; p < window_parts<G>(o); ++p) {
            if (window_channel<G>(maps, o, p) < 0) return false;
        }
    }
    return true;
}
// Byte offsets of the map windows in a step, per output vector and part;
// empty where the tables have none.
template <bool kHas, int kVectors>
struct map_window_offsets {
    size_t window_at[kVectors][2] = {};  // size_t: an index register as it is, on x86-64
};
template <int kVectors>
struct map_window_offsets<false, kVectors> {};

// kStepTable: the windows of the blocks and frames are those of a table of
// the whole step (step_geometry::table_window_offset, frame_table_window).
// kWords: 16-bit channel pairs (c0 c1, c2 c3, ...) of the step's frames, each
// half of a vector from the window of its frames (half_table_window).
// kStreams: every index is a place in the step's streams of element pairs,
// which the lookups read as one table; with kElementStreams, in the streams
// of single elements of a 3- or 4-stream load of the step.
// kFrameAfterPair: each remapped frame two elements on, behind zeros where
// its record's pair goes.
template <class Tag, int kWidth, int kChannels, output_layout kLayout, int kBlockWidth, bool kBlock, bool kTerms,
          bool kFrame, bool kWeights = false, bool kStepTable = false, bool kWords = false, bool kStreams = false,
          bool kElementStreams = false, bool kFrameAfterPair = false, bool kMapWindows = false>
struct remap_tables
    : map_window_offsets<kMapWindows, (step_geometry<kWidth, kChannels, kLayout, kBlockWidth>::out_vectors > 0
                                           ? step_geometry<kWidth, kChannels, kLayout, kBlockWidth>::out_vectors
                                           : 1)> {
    using O = simd::ops<Tag>;
    using V = typename O::V;
    using G = step_geometry<kWidth, kChannels, kLayout, kBlockWidth>;
    static constexpr int kVectors = G::out_vectors > 0 ? G::out_vectors : 1;

    V block[kVectors][2];  // per output vector and input window
    V pair[kVectors];      // from the step's pairs (records)
    V terms[G::frames];    // 16-bit downmix terms per frame
    V frame[G::frames];    // each 16-bit frame remapped in its 16-byte window
    V word[kMaxChannels / 2];  // channel pair j of each frame
    V weight[G::frames][2];  // 16-bit downmix: how often each lane of a frame's window enters L, R
    // The same maps as byte offsets in a frame, for targets without a lookup.
    size_t channel_offset[kMaxChannels] = {};  // size_t: an index register as it is, on x86-64
    unsigned downmix_offset[kMaxDownmixEntries] = {};

    // Inline on NEON, so that the tables' address does not escape: a stepped
    // store (an asm statement) could otherwise write them, and the index
    // vectors would be reloaded at every step (ARMv7 post/6ch/split-6/16bit
    // 6437 -> 5691 instructions). x86 keeps its kernels' code as it was.
    ZQ_POSTPROC_TABLES_INLINE explicit remap_tables(const remap_maps &maps) {
        uint8_t idx[16];
        // Byte b of channel map entry j of frame f in the streams of element
        // pairs taken as one table: channel c is in stream c / 2, at lane f.
        // With kElementStreams, element e of the step is in stream e % n at
        // lane e / n of the n = 3 or 4 streams.
        auto in_streams = [&](int f, int j, int b) {
            const unsigned c = static_cast<unsigned>(maps.channel[j]);
            if constexpr (kElementStreams) {
                constexpr unsigned n = kChannels / 2;
                const unsigned e = static_cast<unsigned>(kChannels * f) + c;
                return static_cast<uint8_t>(16 * (e % n) + kWidth * (e / n) + static_cast<unsigned>(b));
            }
            return static_cast<uint8_t>(16 * (c / 2) + 2 * kWidth * static_cast<unsigned>(f) + kWidth * (c % 2) +
                                        static_cast<unsigned>(b));
        };
        // Only the maps the call reads were copied.
        if constexpr (G::has_block) {
            for (int j = 0; j < kChannels; ++j) channel_offset[j] = maps.channel[j] * kWidth;
        }
        if constexpr (kWidth == 2) {
            for (int j = 0; j < downmix_entries<kChannels>(); ++j) {
                downmix_offset[j] = static_cast<unsigned>(maps.downmix[j]) * 2;
            }
        }
        if constexpr (kFrame) {
            static_assert(!kStreams, "frames in the streams are record words");
            // Eight-channel frames fill their windows: frame 0's table
            // serves them all.
            for (int f = 0; f < (kChannels == 8 ? 1 : G::frames); ++f) {
                const int window = kStepTable ? G::frame_table_window(f) : G::term_window(f);
                const unsigned rel = static_cast<unsigned>(f * G::frame_bytes - window);
                for (int e = 0; e < 8; ++e) {
                    const int j = kFrameAfterPair ? e - 2 : e;
                    const unsigned at = j >= 0 && j < kChannels
                                            ? rel + static_cast<unsigned>(maps.channel[j]) * kWidth
                                            : kNoByte - 1;
                    put_index<kWidth>(idx + e * kWidth, at);
                }
                frame[f] = O::load(idx);
            }
        }
        if constexpr (kWords) {
            static_assert(kWidth == 2 && G::frames == 4, "pairs of 16-bit channels, four frames a step");
            for (int j = 0; j < kChannels / 2; ++j) {
                for (int f = 0; f < G::frames; ++f) {
                    const int window = G::half_table_window(f / 2);
                    for (int e = 0; e < 2; ++e) {
                        const unsigned at = static_cast<unsigned>(f * G::frame_bytes - window) +
                                            static_cast<unsigned>(maps.channel[2 * j + e]) * 2;
                        put_index<2>(idx + 4 * f + 2 * e, at);
                        if constexpr (kStreams) {
                            for (int b = 0; b < 2; ++b) idx[4 * f + 2 * e + b] = in_streams(f, 2 * j + e, b);
                        }
                    }
                }
                word[j] = O::load(idx);
            }
        }
        if constexpr (kBlock) {
            // Byte offset of each map entry in its frame; the extra slot
            // sends non-input elements past every table.
            unsigned offset[kNoChannel + 1];
            for (int j = 0; j < kChannels; ++j) offset[j] = static_cast<unsigned>(maps.channel[j]) * kWidth;
            for (int j = kChannels; j <= kNoChannel; ++j) offset[j] = 0x80;
            static_for<G::out_vectors>([&](auto oc) {
                constexpr int o = decltype(oc)::value;
                if constexpr (kStreams) {
                    // One lookup in the whole step, its places fixed at
                    // compile time but for the map entries.
                    static_for<16 / kWidth>([&](auto ec) {
                        constexpr int e = decltype(ec)::value;
                        constexpr typename G::source s = G::source_of(16 * o + e * kWidth);
                        const unsigned at = s.k == G::kind::input ? in_streams(s.frame, s.element, 0) : kNoByte + 1 - kWidth;
                        put_index<kWidth>(idx + e * kWidth, at);
                    });
                    block[o][0] = O::load(idx);
                }
                if constexpr (kMapWindows) {
                    // Each part's elements at their channel's place in the
                    // window; the other elements zero.
                    static_for<window_parts<G>(o)>([&](auto pc) {
                        constexpr int part = decltype(pc)::value;
                        const int first = window_channel<G>(maps, o, part);
                        this->window_at[o][part] = static_cast<size_t>(window_frame<G>(o, part) * G::frame_bytes + 4 * first);
                        static_for<4>([&](auto ec) {
                            constexpr int e = decltype(ec)::value;
                            constexpr typename G::source s = G::source_of(16 * o + 4 * e);
                            const unsigned at = s.k == G::kind::input && s.frame == window_frame<G>(o, part)
                                                    ? static_cast<unsigned>(offset[s.element]) - 4u * static_cast<unsigned>(first)
                                                    : kNoByte - 3u;
                            put_index<4>(idx + 4 * e, at);
                        });
                        block[o][part] = O::load(idx);
                    });
                }
                static_for<kStreams || kMapWindows ? 0 : kStepTable ? G::table_windows(o) : G::windows(o)>([&](auto kc) {
                    constexpr int k = decltype(kc)::value;
                    constexpr int window = kStepTable ? G::table_window_offset(o, k) : G::window_offset(o, k);
                    static_for<16 / kWidth>([&](auto ec) {
                        constexpr int e = decltype(ec)::value;
                        constexpr element_source<G> src = block_source<G>(o, window, e);
                        put_index<kWidth>(idx + e * kWidth, static_cast<unsigned>(src.rel) + offset[src.channel]);
                    });
                    block[o][k] = O::load(idx);
                });
                if constexpr (G::has_pair(o)) {
                    static_for<16>([&](auto qc) {
                        constexpr int q = decltype(qc)::value;
                        constexpr typename G::source s = G::source_of(16 * o + q);
                        constexpr int at = (s.frame * 2 + s.element) * kWidth + s.byte;
                        idx[q] = s.k == G::kind::pair ? static_cast<uint8_t>(at) : kNoByte;
                    });
                    pair[o] = O::load(idx);
                }
            });
        }
        if constexpr (kWeights) {
            // Channel 2 and the side's entries, counted (a channel named
            // twice weighs 2); lanes outside the frame weigh 0.
            constexpr int half = downmix_entries<kChannels>() / 2;
            for (int f = 0; f < G::frames; ++f) {
                const int rel = (f * G::frame_bytes - G::term_window(f)) / 2;
                for (int side = 0; side < 2; ++side) {
                    uint8_t w[16] = {};
                    w[2 * (rel + 2)] = 1;
                    for (int t = 0; t < half; ++t) ++w[2 * (rel + static_cast<int>(maps.downmix[side * half + t]))];
                    weight[f][side] = O::load(w);
                }
            }
        }
        if constexpr (kTerms) {
            // Lanes L a b c d, R a b c d: channel 2, then the side's entries;
            // six channels have one term less, which reads as zero.
            constexpr int half = downmix_entries<kChannels>() / 2;
            for (int f = 0; f < G::frames; ++f) {
                const unsigned rel = static_cast<unsigned>(f * G::frame_bytes - G::term_window(f));
                for (int side = 0; side < 2; ++side) {
                    uint8_t *lane = idx + 8 * side;
                    put_index<2>(lane, rel + 4);
                    for (int t = 1; t <= half; ++t) {
                        put_index<2>(lane + 2 * t, rel + static_cast<unsigned>(maps.downmix[side * half + t - 1]) * 2);
                    }
                    for (int t = half + 1; t < 4; ++t) put_index<2>(lane + 2 * t, kNoByte - 1);
                }
                terms[f] = O::load(idx);
            }
        }
    }
};

// The step's frames as 3 or 4 streams of kElement-byte elements (element
// pairs: f0 f1 | f2 f3 | f4 f5 | f6 f7), in stepped past them.
template <class O, int kChannels, int kElement>
[[gnu::always_inline]] inline void load_streams_next(const uint8_t *&in, typename O::V (&s)[4]) {
    if constexpr (kChannels == 6) {
        const typename O::V3 v = O::template load3_next<kElement>(in);
        for (int k = 0; k < 3; ++k) s[k] = v.val[k];
    } else {
        const typename O::V4 v = O::template load4_next<kElement>(in);
        for (int k = 0; k < 4; ++k) s[k] = v.val[k];
    }
}

// (L, R) of the two 32-bit frames a and b of a step loaded as 3 or 4
// streams of single elements (a0 a3 b0 b3 | a1 a4 b1 b4 | a2 a5 b2 b5, or
// a0 a4 b0 b4 | a1 a5 b1 b5 | a2 a6 b2 b6 | a3 a7 b3 b7): the pairs (f0 f1),
// (f4 f5), (f6 f7) transposed out of them, then ((f0 + f4) + f2) (+ f6),
// saturating after every addition.
template <class O, int kChannels>
[[gnu::always_inline]] inline typename O::V wide_downmix_of_elements(const typename O::V (&s)[4]) {
    using V = typename O::V;
    if constexpr (kChannels == 6) {
        const V f01 = O::template trn<4>(s[0], s[1]).val[0];
        const V f45 = O::template trn<4>(s[1], s[2]).val[1];
        return O::adds32(O::adds32(f01, f45), O::template dup_even<4>(s[2]));
    } else {
        const typename O::V2 f0145 = O::template trn<4>(s[0], s[1]);
        const V f67 = O::template trn<4>(s[2], s[3]).val[1];
        return O::adds32(O::adds32(O::adds32(f0145.val[0], f0145.val[1]), O::template dup_even<4>(s[2])), f67);
    }
}

// Index vectors of window_pair_sums: the first window's, or the second's;
// kSwapped, with their halves exchanged.
struct index16 {
    uint8_t b[16];
};
template <int kChannels, bool kSecond, bool kSwapped>
constexpr index16 window_pair_index() {
    constexpr uint8_t z = kNoByte;
    constexpr index16 six[2] = {{{0, 1, 4, 5, 2, 3, 4, 5, 12, 13, z, z, 14, 15, z, z}},
                                {{0, 1, z, z, 2, 3, z, z, 8, 9, 12, 13, 8, 9, 14, 15}}};
    constexpr index16 eight[2] = {{{0, 1, 4, 5, 2, 3, 4, 5, 8, 9, 12, 13, 10, 11, 14, 15}},
                                  {{0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 12, 13}}};
    const index16 &m = kChannels == 6 ? six[kSecond ? 1 : 0] : eight[kSecond ? 1 : 0];
    index16 r{};
    for (int q = 0; q < 16; ++q) r.b[q] = m.b[kSwapped ? (q + 8) % 16 : q];
    return r;
}

// (L, R) of 16-bit frames f and f + 1 (standard terms) as the sum of two
// widening sums of lookups, whose lanes hold L f, R f, L f+1, R f+1 (with
// kSwapped L f+1, R f+1, L f, R f):
//   6 channels: first, the window at frame f (its channels, then c0 c1 of
//     f + 1), gives c0 + c2, c1 + c2, c0', c1'; second, the one 8 bytes on
//     (c4 c5 of f, then frame f + 1), gives c4, c5, c2' + c4', c2' + c5'.
//   8 channels: first, c0-c3 of f beside c4-c7 of f + 1, gives c0 + c2,
//     c1 + c2, c4' + c6', c5' + c7'; second, the window 8 bytes on (c4-c7
//     of f, c0-c3 of f + 1), gives c4 + c6, c5 + c7, c0' + c2', c1' + c2'.
// No sum across lanes is left (exact in 32 bits, as the lookups' sums).
template <class O, int kChannels, bool kSwapped = false>
[[gnu::always_inline]] inline typename O::V window_pair_sums(typename O::V first, typename O::V second) {
    static_assert(kChannels == 6 || kChannels == 8, "6 or 8 channels");
    static constexpr index16 kFirst = window_pair_index<kChannels, false, kSwapped>();
    static constexpr index16 kSecond = window_pair_index<kChannels, true, kSwapped>();
    const typename O::V x = O::lookup(first, O::load(kFirst.b));
    const typename O::V y = O::lookup(second, O::load(kSecond.b));
    return O::add32(O::widen_pairs_s16(x), O::widen_pairs_s16(y));
}

// ---- One step ----------------------------------------------------------------

// kStandardDownmix: 16-bit terms from the pair streams (32-bit: always).
// kStandardBlock: channels in input order, stored from the pair streams or
// the input itself, except the 8-channel records (five streams) which always
// take the lookups.
template <class Tag, int kWidth, int kChannels, output_layout kLayout, int kBlockWidth, bool kStandardDownmix,
          bool kStandardBlock, bool kMapWindows = false>
struct remap_step {
    using O = simd::ops<Tag>;
    using V = typename O::V;
    using G = step_geometry<kWidth, kChannels, kLayout, kBlockWidth>;
    static constexpr int kPair = 2 * kWidth;  // bytes of an element pair: the stream element
    static constexpr int frames = G::frames;
    static constexpr int in_bytes = G::in_bytes;
    static constexpr int pair_bytes = G::pair_bytes;
    static constexpr int out_bytes = G::out_bytes;
    // Where a lookup costs one instruction per vector (O::lookup_per_vector)
    // it also gathers the standard maps' terms and padded blocks or records;
    // elsewhere the streams do, except for the five of an 8-channel record.
    static constexpr bool kRawBlock = G::split && kBlockWidth == kChannels && kStandardBlock;
    // Without a byte lookup (plain SSE2) remapped channels are copied one
    // element at a time, and the 16-bit downmix of any other map is a
    // multiply-add of each frame by per-call weights (two pmaddwd a frame),
    // which also costs less than the shuffles of the pair streams.
    static constexpr bool kByElement = !O::has_lookup && G::has_block && !kStandardBlock;
    static constexpr bool kTermsByWeights = kWidth == 2 && !O::has_lookup;
    // The standard 16-bit terms from two overlapping windows per pair of
    // frames, each lane of the two lookups' widening sums holding terms of
    // one frame only (O::downmix_by_window_pairs; terms_of_window_pairs).
    // Not for eight-channel records, whose frames are whole vectors that the
    // terms' lookups share with the records (post/8ch/records/16bit).
    static constexpr bool kTermsByWindowPairs = kWidth == 2 && kStandardDownmix && O::downmix_by_window_pairs &&
                                                !(kChannels == 8 && kLayout == output_layout::records_with_block);
    static constexpr bool kTermsByLookup =
        kWidth == 2 && !kTermsByWeights && !kTermsByWindowPairs && (!kStandardDownmix || O::lookup_per_vector);
    // 32-bit channels in input order move as 8-byte units (pick64), which
    // every layout's blocks and records are made of.
    static constexpr bool kUnitBlock = kWidth == 4 && kStandardBlock && G::has_block && !kRawBlock;
    // 16-bit records are a pair and one frame each, and a frame fits in a
    // vector: a lane store of the pair, then the frame (in input order or
    // remapped in its vector) as a whole vector, whose last 4 bytes with six
    // channels fall on the next record's pair and are written over by it.
    // (Six channels in input order go as four streams instead, where the
    // streams are cheaper than lookups.)
    // (Where the stream registers serve as one lookup table, eight-channel
    // records are looked up vector by vector as the other layouts:
    // post/8ch/records/16bit on AArch64 7238 -> 6561 instructions.)
    static constexpr bool kFrameRecords = kWidth == 2 && G::has_block && !G::split && !kByElement &&
                                          ((kChannels == 8 && !O::stream_lookups) ||
                                           (kChannels == 6 && (!kStandardBlock || O::lookup_per_vector)));
    static constexpr bool kBlockByLookup = G::has_block && !kRawBlock && !kUnitBlock && !kFrameRecords && !kByElement &&
                                           (!kStandardBlock || O::lookup_per_vector || (kChannels == 8 && !G::split));
    // Six-channel frames are looked up even in input order: the last one's
    // window ends with the step, 4 bytes after the frame's start.
    static constexpr bool kFrameLookup = kFrameRecords && (!kStandardBlock || kChannels == 6);
    static constexpr bool kPairStreams = (!kTermsByLookup && !kTermsByWeights && !kTermsByWindowPairs) ||
                                         (G::has_block && !kBlockByLookup && !kRawBlock && !kFrameRecords && !kByElement);

    // Where loads take no offset (ARMv7), the lookups' windows are loaded
    // through a pointer that each load steps to the next window and the
    // streams through the loop's own pointer: otherwise each load at its own
    // offset costs an addition. AArch64 steps the split layouts too, whose
    // lookups read the stream loads' registers (kStreamLookups) and whose
    // post-indexed structure loads spare the additions (post/8ch/split/24bit
    // 3.49 -> 2.79 x memcpy by windows). x86 keeps its offsets.
    static constexpr bool kStepWindows = kBlockByLookup && O::has_lookup && !O::lookup_per_vector && kPairStreams &&
                                         (!O::loads_take_offsets || G::split);
    // The same for 16-bit records of a pair and a frame each (frames
    // looked up in their 16-byte windows of the step's table): where loads
    // take no offset.
    static constexpr bool kStepFrames = kFrameRecords && O::has_lookup && !O::lookup_per_vector && kPairStreams &&
                                        !O::loads_take_offsets && O::step_table_lookups;
    // Where the 3- or 4-stream load's registers serve as one lookup table
    // (O::stream_lookups), the lookups read the step's streams of element
    // pairs themselves, stepped as above: no window is loaded (32-bit
    // elements too: AArch64 post/8ch/split/24bit 12904 -> 9678, records
    // 13861 -> 11130 instructions, beside the lookups in 32-byte windows of
    // wide_step).
    static constexpr bool kStreamLookups = O::stream_lookups && kPairStreams &&
                                           (kBlockByLookup || (kFrameRecords && kFrameLookup));
    // 32-bit channels there are loaded as three or four streams of single
    // elements (one ld3 or ld4), which the lookups read as they are and the
    // pairs' terms are transposed from: the streams of element pairs cost a
    // load, an ext and two moves with six channels, and with eight the
    // moves of the transposed streams back into the lookups' registers
    // (AArch64 post/6ch/split-6/24bit 9125 -> 7240, post/8ch/split/24bit
    // 9678 -> 7748, records 11130 -> 9203 instructions).
    static constexpr bool kElementStreams = kStreamLookups && kWidth == 4;
    static constexpr bool kSteps = kStepWindows || kStepFrames || kStreamLookups;
    // Where a step's table in registers is the cheaper source of the
    // lookups' windows (O::step_table_lookups), the stepped lookups read it.
    static constexpr bool kStepTable = kSteps && O::step_table_lookups;
    // Six-channel 16-bit records there are four 32-bit words a frame (L R,
    // c0 c1, c2 c3, c4 c5): the pairs and three vectors of channel pairs,
    // each half looked up in the window of its two frames, stored as a
    // 4-stream interleave. Otherwise a record is a lane store of its pair
    // and a whole vector of its frame, whose last 4 bytes fall on the next
    // record's pair (written over by it).
    static constexpr bool kRecordWords = (kStepFrames || (kStreamLookups && kFrameRecords)) && kChannels == 6;
    // Six-channel 16-bit records of one vector each, where stores are
    // dearer than the lookups (O::records_in_one_store): the frame looked
    // up two elements on, its pair looked up into the zeros before it.
    static constexpr bool kRecordVectors =
        kFrameRecords && kChannels == 6 && !kRecordWords && !kSteps && O::records_in_one_store;
    static constexpr bool kOverhang = kFrameRecords && kChannels == 6 && !kRecordWords && !kRecordVectors;

    // Blocks or records by map windows (remap_layout chose them for this
    // call's map: map_in_windows).
    static_assert(!kMapWindows || (kWidth == 4 && kBlockByLookup && !kSteps && O::has_lookup),
                  "map windows are lookups of 32-bit channels");
    using T = remap_tables<Tag, kWidth, kChannels, kLayout, kBlockWidth, kBlockByLookup, kTermsByLookup,
                           kFrameLookup && !kRecordWords, kTermsByWeights, kStepTable, kRecordWords,
                           kStreamLookups, kElementStreams, kRecordVectors, kMapWindows>;

    // The step as pair streams (f0 f1 | f2 f3 | f4 f5 | f6 f7 of every
    // frame); 32-bit steps keep their input vectors too, which the streams
    // are made from by halves.
    struct streams {
        V s[4];
        V raw[4];
    };
    static streams load_streams(const uint8_t *in) {
        streams r{};
        if constexpr (kWidth == 4) {
            for (int k = 0; k < G::in_vectors; ++k) r.raw[k] = O::load(in + 16 * k);
            if constexpr (kChannels == 6) {
                // f0 f1 f2 f3 | f4 f5 g0 g1 | g2 g3 g4 g5
                r.s[0] = O::template pick64<0, 1>(r.raw[0], r.raw[1]);
                r.s[1] = O::template pick64<1, 0>(r.raw[0], r.raw[2]);
                r.s[2] = O::template pick64<0, 1>(r.raw[1], r.raw[2]);
            } else {
                // f0 f1 f2 f3 | f4 f5 f6 f7 | g0 g1 g2 g3 | g4 g5 g6 g7
                r.s[0] = O::template pick64<0, 0>(r.raw[0], r.raw[2]);
                r.s[1] = O::template pick64<1, 1>(r.raw[0], r.raw[2]);
                r.s[2] = O::template pick64<0, 0>(r.raw[1], r.raw[3]);
                r.s[3] = O::template pick64<1, 1>(r.raw[1], r.raw[3]);
            }
        } else if constexpr (kChannels == 6) {
            const typename O::V3 v = O::template load3<kPair>(in);
            r.s[0] = v.val[0];
            r.s[1] = v.val[1];
            r.s[2] = v.val[2];
        } else {
            const typename O::V4 v = O::template load4<kPair>(in);
            for (int k = 0; k < 4; ++k) r.s[k] = v.val[k];
        }
        return r;
    }

    // Blocks or records of 32-bit channels in input order from the step's
    // input vectors and pairs, by halves.
    static void store_units(uint8_t *out, const streams &p, V lr) {
        const V *r = p.raw;
        if constexpr (G::split) {
            // Six channels and two zeros: f0 f1 f2 f3 | f4 f5 0 0 | g0 ... | g4 g5 0 0
            O::store(out, r[0]);
            O::store(out + 16, O::template pick64<0, 0>(r[1], O::zero()));
            O::store(out + 32, O::template pick64<1, 0>(r[1], r[2]));
            O::store(out + 48, O::template pick64<1, 1>(r[2], O::zero()));
        } else if constexpr (kChannels == 6) {
            // La Ra f0 f1 | f2 f3 f4 f5 | Lb Rb g0 g1 | g2 g3 g4 g5
            O::store(out, O::template pick64<0, 0>(lr, r[0]));
            O::store(out + 16, O::template pick64<1, 0>(r[0], r[1]));
            O::store(out + 32, O::template pick64<1, 1>(lr, r[1]));
            O::store(out + 48, r[2]);
        } else {
            // La Ra f0 f1 | f2 f3 f4 f5 | f6 f7 Lb Rb | g0 ... g3 | g4 ... g7
            O::store(out, O::template pick64<0, 0>(lr, r[0]));
            O::store(out + 16, O::template pick64<1, 0>(r[0], r[1]));
            O::store(out + 32, O::template pick64<1, 1>(r[1], lr));
            O::store(out + 48, r[2]);
            O::store(out + 64, r[3]);
        }
    }

    // (L, R) of every frame of the step, in frame order. kRaw: the step's
    // input vectors are loaded too (load_streams), and 32-bit steps take
    // f2 f2 from them in one shuffle rather than from stream 1.
    template <bool kRaw = false>
    static V downmix(const uint8_t *in, const streams &p, const T &t) {
        if constexpr (kElementStreams) {
            return wide_downmix_of_elements<O, kChannels>(p.s);
        } else if constexpr (kWidth == 4) {
            // f2 f3 | g2 g3 is half 1 of the first vector and half 0 (six
            // channels) or 1 (eight) of the third.
            V f2;
            if constexpr (kRaw) f2 = O::template dup_even_pick64<1, kChannels == 6 ? 0 : 1>(p.raw[0], p.raw[2]);
            else f2 = O::template dup_even<4>(p.s[1]);
            // ((f0 + f4) + f2) (+ f6), saturating after every addition.
            V lr = O::adds32(O::adds32(p.s[0], p.s[2]), f2);
            if constexpr (kChannels == 8) lr = O::adds32(lr, p.s[3]);
            return lr;
        } else if constexpr (kTermsByWindowPairs) {
            // The pairs alone with the first two frames' sums taken first:
            // GCC then copies one register less a step (post/6ch/pair/16bit
            // 5024 -> 4784, 8ch 5511 -> 5271 instructions); the layouts with
            // blocks the other way round (split-8 and 8ch split 240 fewer).
            if constexpr (!G::has_block) {
                const V lo = terms_of_window_pairs<0>(in);
                return O::narrow_sat_s32_s16(lo, terms_of_window_pairs<2>(in));
            } else {
                return O::narrow_sat_s32_s16(terms_of_window_pairs<0>(in), terms_of_window_pairs<2>(in));
            }
        } else if constexpr (kTermsByWeights) {
            // Per frame four partial sums of each side; the sums of four
            // lanes, transposed, are L0 R0 L1 R1 and L2 R2 L3 R3.
            V m[2 * G::frames];
            // Frames whose window starts with them share frame 0's weights.
            static_for<G::frames>([&](auto fc) {
                constexpr int f = decltype(fc)::value;
                constexpr int wf = G::term_window(f) == f * G::frame_bytes ? 0 : f;
                const V x = O::load(in + G::term_window(f));
                m[2 * f] = O::madd_s16(x, t.weight[wf][0]);
                m[2 * f + 1] = O::madd_s16(x, t.weight[wf][1]);
            });
            return O::narrow_sat_s32_s16(sum_lanes4(m[0], m[1], m[2], m[3]), sum_lanes4(m[4], m[5], m[6], m[7]));
        } else if constexpr (!kTermsByLookup) {
            // (f0 | f1) + (f4 | f5) + (f2 | f2) (+ (f6 | f7)), exact in 32 bits.
            const V f2 = O::template dup_even<2>(p.s[1]);
            V lo = O::template addw_lo<2>(O::template addl_lo<2>(p.s[0], p.s[2]), f2);
            V hi = O::template addw_hi<2>(O::template addl_hi<2>(p.s[0], p.s[2]), f2);
            if constexpr (kChannels == 8) {
                lo = O::template addw_lo<2>(lo, p.s[3]);
                hi = O::template addw_hi<2>(hi, p.s[3]);
            }
            return O::narrow_sat_s32_s16(lo, hi);
        } else {
            V sums[G::frames];  // per frame: L ab, L cd, R ab, R cd
            for (int f = 0; f < G::frames; ++f) {
                if constexpr (O::has_lookup) {
                    sums[f] = O::widen_pairs_s16(O::lookup(O::load(in + G::term_window(f)), t.terms[f]));
                } else {
                    sums[f] = O::widen_pairs_s16(terms_by_element(in + f * G::frame_bytes, t));
                }
            }
            return O::narrow_sat_s32_s16(add_pairs(sums[0], sums[1]), add_pairs(sums[2], sums[3]));
        }
    }

    // (L, R) of frames f and f + 1 (standard terms) from their two windows
    // (window_pair_sums).
    template <int f>
    static V terms_of_window_pairs(const uint8_t *in) {
        static_assert(kWidth == 2 && G::frames == 4 && (f == 0 || f == 2), "two 16-bit frames of four");
        const uint8_t *p = in + f * G::frame_bytes;
        if constexpr (kChannels == 6) {
            return window_pair_sums<O, 6>(O::load(p), O::load(p + 8));
        } else {
            return window_pair_sums<O, 8>(O::template pick64<0, 1>(O::load(p), O::load(p + 16)), O::load(p + 8));
        }
    }

    // Without a byte lookup (plain SSE2) the same vectors are gathered 16
    // bits at a time into a register (pinsrw): the terms of one frame, one
    // output vector, one remapped 16-bit frame.
    static uint16_t half_word(const uint8_t *p) {
        uint16_t x;
        memcpy(&x, p, sizeof x);
        return x;
    }
    static V terms_by_element(const uint8_t *frame, const T &t) {
        constexpr int half = downmix_entries<kChannels>() / 2;
        V v = O::zero();
        static_for<8>([&](auto lc) {
            constexpr int lane = decltype(lc)::value;
            constexpr int side = lane / 4;
            constexpr int k = lane % 4;
            if constexpr (k == 0) {
                v = O::template insert16<lane>(v, half_word(frame + 4));
            } else if constexpr (k <= half) {
                v = O::template insert16<lane>(v, half_word(frame + t.downmix_offset[side * half + k - 1]));
            }
        });
        return v;
    }
    template <int o>
    static V gather_by_element(const uint8_t *in, V lr, const T &t) {
        uint8_t pairs[16];
        if constexpr (G::has_pair(o)) O::store(pairs, lr);
        V v = O::zero();
        static_for<8>([&](auto hc) {
            constexpr int h = decltype(hc)::value;  // 16-bit piece of the vector
            constexpr typename G::source src = G::source_of(16 * o + 2 * h);
            constexpr int piece = (2 * h) % kWidth;  // byte of the element it starts at
            if constexpr (src.k == G::kind::input) {
                const uint8_t *at = in + src.frame * G::frame_bytes + t.channel_offset[src.element] + piece;
                v = O::template insert16<h>(v, half_word(at));
            } else if constexpr (src.k == G::kind::pair) {
                v = O::template insert16<h>(v, half_word(pairs + (src.frame * 2 + src.element) * kWidth + piece));
            }
        });
        return v;
    }
    static V frame_by_element(const uint8_t *frame, const T &t) {
        V v = O::zero();
        static_for<kChannels>([&](auto jc) {
            constexpr int j = decltype(jc)::value;
            v = O::template insert16<j>(v, half_word(frame + t.channel_offset[j]));
        });
        return v;
    }

    // (sum of a, sum of b, sum of c, sum of d) of 32-bit elements.
    static V sum_lanes4(V a, V b, V c, V d) {
        const V ab = O::add32(O::template zip_lo<4>(a, b), O::template zip_hi<4>(a, b));
        const V cd = O::add32(O::template zip_lo<4>(c, d), O::template zip_hi<4>(c, d));
        return O::add32(O::template zip_lo<8>(ab, cd), O::template zip_hi<8>(ab, cd));
    }

    // Blocks or records one element at a time: the remapped channels of
    // each frame, the pairs from a copy of lr, zeros in padded blocks;
    // 16-bit elements gathered four to a 64-bit word (a frame's elements
    // end in a whole or half word).
    static void store_by_element(const uint8_t *in, V lr, uint8_t *out, const T &t) {
        uint8_t pairs[16];
        if constexpr (!G::split && kWidth == 4) O::store(pairs, lr);
        for (int f = 0; f < G::frames; ++f) {
            const uint8_t *frame = in + f * G::frame_bytes;
            uint8_t *o = out + f * G::stride * kWidth;
            if constexpr (kWidth == 2) {
                // The pair as one lane store, then the channels.
                if constexpr (!G::split) {
                    static_for<G::frames>([&](auto kc) {
                        constexpr int k = decltype(kc)::value;
                        if (k == f) O::template store_lane32<k>(o, lr);
                    });
                    o += 4;
                }
                constexpr int width = G::split ? kBlockWidth : kChannels;
                static_assert(width % 4 == 0 || width % 4 == 2, "whole or half words");
                auto element = [&](int j) -> uint64_t { return j < kChannels ? half_word(frame + t.channel_offset[j]) : 0; };
                for (int j = 0; j + 4 <= width; j += 4) {
                    const uint64_t word =
                        element(j) | element(j + 1) << 16 | element(j + 2) << 32 | element(j + 3) << 48;
                    memcpy(o + 2 * j, &word, 8);
                }
                if constexpr (width % 4 == 2) {
                    constexpr int j = width - 2;
                    const uint32_t word = static_cast<uint32_t>(element(j) | element(j + 1) << 16);
                    memcpy(o + 2 * j, &word, 4);
                }
            } else {
                if constexpr (!G::split) {
                    memcpy(o, pairs + f * 2 * kWidth, 2 * kWidth);
                    o += 2 * kWidth;
                }
                for (int j = 0; j < kChannels; ++j) memcpy(o + j * kWidth, frame + t.channel_offset[j], kWidth);
                if constexpr (G::split && kBlockWidth > kChannels) {
                    memset(o + kChannels * kWidth, 0, (kBlockWidth - kChannels) * kWidth);
                }
            }
        }
    }

    // (a0 + a1, a2 + a3, b0 + b1, b2 + b3) of 32-bit elements.
    static V add_pairs(V a, V b) {
        const typename O::V2 u = O::template unzip<4>(a, b);
        return O::add32(u.val[0], u.val[1]);
    }

    // Output vector o from the lookups in its n windows (window(k)) and in
    // the step's pairs where it holds some.
    template <int o, int n, class W>
    [[gnu::always_inline]] static V merge(W &window, V lr, const T &t) {
        static_assert(n > 0 || G::has_pair(o), "an output vector draws on something");
        if constexpr (n == 0) {
            return O::lookup(lr, t.pair[o]);
        } else {
            V v = window(zq::meta::integral_constant<int, 0>{});
            if constexpr (n == 2) v = O::bit_or(v, window(zq::meta::integral_constant<int, 1>{}));
            constexpr int h = G::pair_half(o);
            if constexpr (h >= 0) {
                // A pair that fills a half is half f of lr (frame f's): one
                // shuffle instead of a lookup and an or, and lr kept
                // (rows post/*/records/24bit).
                constexpr int f = G::source_of(16 * o + 8 * h).frame;
                if constexpr (h == 0) v = O::template pick64<f, 1>(lr, v);
                else v = O::template pick64<0, f>(v, lr);
            } else if constexpr (G::has_pair(o)) {
                v = O::bit_or(v, O::lookup(lr, t.pair[o]));
            }
            return v;
        }
    }

    // Output vector o of the blocks or records: a lookup in each of its
    // windows, and in the pairs where it holds some.
    template <int o>
    static V gather(const uint8_t *in, V lr, const T &t) {
        if constexpr (!O::has_lookup) {
            return gather_by_element<o>(in, lr, t);
        } else if constexpr (kMapWindows) {
            auto window = [&](auto pc) {
                constexpr int part = decltype(pc)::value;
                return O::lookup(O::load(in + t.window_at[o][part]), t.block[o][part]);
            };
            return merge<o, window_parts<G>(o)>(window, lr, t);
        } else {
            constexpr int n = G::windows(o);
            auto window = [&](auto kc) {
                constexpr int k = decltype(kc)::value;
                if constexpr (G::small_window(o)) {
                    return O::lookup(O::load(in + G::window_offset(o, k)), t.block[o][k]);
                } else {
                    return O::lookup_table2(O::load_table2(in + G::window_offset(o, k)), t.block[o][k]);
                }
            };
            return merge<o, n>(window, lr, t);
        }
    }


    // Output vector o from the windows of the step's table x.
    template <int o, class X>
    static V gather_table(const X &x, V lr, const T &t) {
        constexpr int n = G::table_windows(o);
        auto window = [&](auto kc) {
            constexpr int k = decltype(kc)::value;
            return O::template lookup_window<G::table_window_offset(o, k), G::table_window_bytes(o, k)>(x, t.block[o][k]);
        };
        return merge<o, n>(window, lr, t);
    }

    // One step with every pointer stepped past what it reads or writes
    // (table_in: the step's table, where the lookups read one).
    static void run_next(const uint8_t *&in, const uint8_t *&table_in, uint8_t *&pair_out, uint8_t *&out,
                         const T &t) {
        static_assert(kSteps, "the stepping form of the lookups' steps");
        if constexpr (kStreamLookups) {
            run_streams_next(in, pair_out, out, t);
        } else if constexpr (kStepFrames) {
            run_frames_next(in, table_in, out, t);
        } else {
            // The windows from the step's table, where no stream lookup
            // reads them (ARMv7): the table loaded after the pairs are
            // summed, as for the records (8ch split/16bit 7045 -> 6805
            // instructions).
            static_assert(kStepTable, "stepped lookups read the streams or the step's table");
            streams p{};
            load_streams_next<O, kChannels, kPair>(in, p.s);
            const V lr = downmix(nullptr, p, t);
            const auto x = O::template load_step_table_next<G::in_vectors>(table_in);
            static_for<G::out_vectors>([&](auto oc) {
                constexpr int o = decltype(oc)::value;
                O::store_next(out, gather_table<o>(x, lr, t));
            });
            if constexpr (G::split || !G::has_block) O::store_next(pair_out, lr);
        }
    }

    // The blocks, records or record words looked up in the step's streams.
    static void run_streams_next(const uint8_t *&in, uint8_t *&pair_out, uint8_t *&out, const T &t) {
        streams p{};
        load_streams_next<O, kChannels, kElementStreams ? kWidth : kPair>(in, p.s);
        auto from_streams = [&](V idx) {
            if constexpr (kChannels == 6) return O::lookup_streams(typename O::V3{{p.s[0], p.s[1], p.s[2]}}, idx);
            else return O::lookup_streams(typename O::V4{{p.s[0], p.s[1], p.s[2], p.s[3]}}, idx);
        };
        // Every lookup before the pairs are summed, whose first step
        // overwrites a stream in place.
        static_assert(!kFrameRecords || kRecordWords, "records of a pair and a frame take the step's table");
        constexpr int n = kRecordWords ? 3 : G::out_vectors;
        V v[n];
        static_for<n>([&](auto oc) {
            constexpr int o = decltype(oc)::value;
            if constexpr (kRecordWords) v[o] = from_streams(t.word[o]);
            else v[o] = from_streams(t.block[o][0]);
        });
        const V lr = downmix(nullptr, p, t);
        if constexpr (kRecordWords) {
            O::template store4_next<4>(out, typename O::V4{{lr, v[0], v[1], v[2]}});
        } else {
            // The pairs into the places the streams' lookups left zero; the
            // vectors stored four at a time, behind the odd one (stored after
            // the rows, it is kept across them: AArch64 post/8ch/records/16bit
            // 6319 -> 5841 instructions).
            constexpr int lead = G::out_vectors % 4;
            static_for<G::out_vectors>([&](auto oc) {
                constexpr int o = decltype(oc)::value;
                if constexpr (G::has_pair(o)) v[o] = O::lookup_into(v[o], lr, t.pair[o]);
                if constexpr (o < lead) {
                    O::store_next(out, v[o]);
                } else if constexpr ((o - lead) % 4 == 3) {
                    O::store_rows4_next(out, typename O::V4{{v[o - 3], v[o - 2], v[o - 1], v[o]}});
                }
            });
            if constexpr (G::split || !G::has_block) O::store_next(pair_out, lr);
        }
    }

    // Records of a pair and a frame each, the frames looked up in their
    // windows of the step's table (or its vectors as they are).
    static void run_frames_next(const uint8_t *&in, const uint8_t *&table_in, uint8_t *&out, const T &t) {
        static_assert(kStepTable, "the frames' windows are those of the step's table");
        streams p{};
        if constexpr (kRecordWords) {
            const auto x = O::template load_step_table_next<G::in_vectors>(table_in);
            load_streams_next<O, kChannels, kPair>(in, p.s);
            const V lr = downmix(nullptr, p, t);
            constexpr int lo = G::half_table_window(0), hi = G::half_table_window(1);
            O::template store4_next<4>(out, typename O::V4{{lr, O::template lookup_windows<lo, hi, 32>(x, t.word[0]),
                                                            O::template lookup_windows<lo, hi, 32>(x, t.word[1]),
                                                            O::template lookup_windows<lo, hi, 32>(x, t.word[2])}});
            return;
        }
        // The table loaded after the pairs are summed, so that the sums
        // need not keep clear of its registers (8ch records/16bit 8061 ->
        // 7581 instructions; six channels' words the other way round).
        load_streams_next<O, kChannels, kPair>(in, p.s);
        const V lr = downmix(nullptr, p, t);
        const auto x = O::template load_step_table_next<G::in_vectors>(table_in);
        // Each frame stored as soon as it is looked up: held until the pairs
        // are ready, the lookups' results are copied on ARMv7.
        static_for<4>([&](auto kc) {
            constexpr int k = decltype(kc)::value;
            constexpr int window = G::frame_table_window(k);
            constexpr int record = (2 + kChannels) * 2;
            V f;
            if constexpr (kFrameLookup) {
                f = O::template lookup_window<window, 16>(x, t.frame[kChannels == 8 ? 0 : k]);
            } else {
                static_assert(window % 16 == 0, "a frame in input order is a vector of the table");
                f = x.val[window / 16];
            }
            O::template store_lane32_then_next<k, record>(out, lr, f);
        });
    }

    // One step: G::in_bytes of input; the pairs to pair_out (split and pair
    // only) and the blocks or records to out.
    static void run(const uint8_t *in, uint8_t *pair_out, uint8_t *out, const T &t) {
        streams p{};
        if constexpr (kPairStreams) p = load_streams(in);
        const V lr = downmix<kPairStreams && kWidth == 4>(in, p, t);
        if constexpr (kByElement) {
            if constexpr (G::split) O::store(pair_out, lr);
            store_by_element(in, lr, out, t);
            return;
        } else if constexpr (kBlockByLookup) {
            static_for<G::out_vectors>([&](auto oc) {
                constexpr int o = decltype(oc)::value;
                O::store(out + 16 * o, gather<o>(in, lr, t));
            });
        } else if constexpr (kUnitBlock) {
            store_units(out, p, lr);
        } else if constexpr (kFrameRecords) {
            V f[4];
            for (int k = 0; k < 4; ++k) {
                if constexpr (!kFrameLookup) {
                    f[k] = O::load(in + G::term_window(k));
                } else if constexpr (O::has_lookup) {
                    f[k] = O::lookup(O::load(in + G::term_window(k)), t.frame[kChannels == 8 ? 0 : k]);
                } else {
                    f[k] = frame_by_element(in + k * G::frame_bytes, t);
                }
            }
            static_for<4>([&](auto kc) {
                constexpr int k = decltype(kc)::value;
                constexpr int record = (2 + kChannels) * 2;
                if constexpr (kRecordVectors) {
                    static_assert(record == 16, "a record per vector");
                    constexpr uint8_t z = kNoByte;
                    static constexpr uint8_t kPair[16] = {4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 3, z, z, z, z,
                                                          z,     z,         z,         z,         z, z, z, z};
                    O::store(out + record * k, O::bit_or(f[k], O::lookup(lr, O::load(kPair))));
                } else {
                    O::template store_lane32<k>(out + record * k, lr);
                    O::store(out + record * k + 4, f[k]);
                }
            });
        } else if constexpr (G::has_block) {
            if constexpr (!G::split) {
                O::template store4<kPair>(out, typename O::V4{{lr, p.s[0], p.s[1], p.s[2]}});
            } else if constexpr (kBlockWidth != kChannels) {
                O::template store4<kPair>(out, typename O::V4{{p.s[0], p.s[1], p.s[2], O::zero()}});
            } else if constexpr (kPairStreams && kWidth == 2) {
                // The channels as loaded: the streams stored back.
                if constexpr (kChannels == 6) {
                    O::template store3<kPair>(out, typename O::V3{{p.s[0], p.s[1], p.s[2]}});
                } else {
                    O::template store4<kPair>(out, typename O::V4{{p.s[0], p.s[1], p.s[2], p.s[3]}});
                }
            } else if constexpr (kWidth == 4) {
                for (int k = 0; k < G::in_vectors; ++k) O::store(out + 16 * k, p.raw[k]);
            } else {
                // Loaded before any store, so that the compiler can share
                // them with other loads of the step (it must assume that the
                // output may alias the input).
                V v[G::in_vectors];
                for (int k = 0; k < G::in_vectors; ++k) v[k] = O::load(in + 16 * k);
                for (int k = 0; k < G::in_vectors; ++k) O::store(out + 16 * k, v[k]);
            }
        }
        if constexpr (G::split || !G::has_block) O::store(pair_out, lr);
    }
};

// Maps other than the standard ones where a lookup is no single instruction
// (NEON, plain SSE2), for six-channel records: the step is transposed into
// one vector per channel (16 / width frames), so that a map entry picks a
// whole vector, from memory by index; the downmix adds channel vectors and
// the records are the chosen vectors behind the pair, interleaved back as
// eight channels.
template <class Tag, int kWidth, int kChannels, output_layout kLayout, int kBlockWidth, bool kStandardDownmix,
          bool kStandardBlock>
struct transposed_step {
    using O = simd::ops<Tag>;
    using V = typename O::V;
    using G = step_geometry<kWidth, kChannels, kLayout, kBlockWidth>;
    static constexpr int frames = 16 / kWidth;  // lanes of a channel vector
    static constexpr int frame_bytes = kChannels * kWidth;
    static constexpr int in_bytes = frames * frame_bytes;
    static constexpr int pair_bytes = frames * 2 * kWidth;
    static constexpr int stride = G::stride;
    static constexpr int out_bytes = frames * stride * kWidth;
    static constexpr bool kOverhang = false;
    static constexpr bool kSteps = false;
    static_assert(G::split || !G::has_block || stride == 8, "records interleave back as eight channels");

    struct T {
        int channel[kMaxChannels] = {};
        int downmix[kMaxDownmixEntries] = {};
        explicit T(const remap_maps &maps) {
            // Only the maps the call reads were copied.
            if constexpr (G::has_block) {
                for (int j = 0; j < kChannels; ++j) channel[j] = static_cast<int>(maps.channel[j]);
            }
            if constexpr (kWidth == 2) {
                for (int j = 0; j < downmix_entries<kChannels>(); ++j) downmix[j] = static_cast<int>(maps.downmix[j]);
            }
        }
    };

    // Eight frames of 16-bit or four of 32-bit elements, one vector per
    // channel, from two 3- or 4-stream loads (channel c is in stream c % 3
    // or c % 4, at every other place).
    static void transpose_in(const uint8_t *in, V *ch) {
        constexpr int n = kChannels / 2;
        if constexpr (n == 3) {
            const typename O::V3 a = O::template load3<kWidth>(in);
            const typename O::V3 b = O::template load3<kWidth>(in + in_bytes / 2);
            for (int k = 0; k < 3; ++k) {
                const typename O::V2 u = O::template unzip<kWidth>(a.val[k], b.val[k]);
                ch[k] = u.val[0];
                ch[k + 3] = u.val[1];
            }
        } else {
            const typename O::V4 a = O::template load4<kWidth>(in);
            const typename O::V4 b = O::template load4<kWidth>(in + in_bytes / 2);
            for (int k = 0; k < 4; ++k) {
                const typename O::V2 u = O::template unzip<kWidth>(a.val[k], b.val[k]);
                ch[k] = u.val[0];
                ch[k + 4] = u.val[1];
            }
        }
    }
    // The inverse, for 6 or 8 channel vectors x: frames of that many elements.
    template <int kCount>
    static void transpose_out(uint8_t *out, const V *x) {
        constexpr int half = kCount / 2;
        V lo[4], hi[4];
        for (int k = 0; k < half; ++k) {
            const typename O::V2 z = O::template zip<kWidth>(x[k], x[k + half]);
            lo[k] = z.val[0];
            hi[k] = z.val[1];
        }
        constexpr int bytes = frames * kCount * kWidth / 2;
        if constexpr (half == 3) {
            O::template store3<kWidth>(out, typename O::V3{{lo[0], lo[1], lo[2]}});
            O::template store3<kWidth>(out + bytes, typename O::V3{{hi[0], hi[1], hi[2]}});
        } else {
            O::template store4<kWidth>(out, typename O::V4{{lo[0], lo[1], lo[2], lo[3]}});
            O::template store4<kWidth>(out + bytes, typename O::V4{{hi[0], hi[1], hi[2], hi[3]}});
        }
    }

    // Exact sum of three or four 16-bit channel vectors, one clamp.
    template <class... Rest>
    static V sum16(V a, V b, Rest... rest) {
        V lo = O::template addl_lo<2>(a, b);
        V hi = O::template addl_hi<2>(a, b);
        ((lo = O::template addw_lo<2>(lo, rest), hi = O::template addw_hi<2>(hi, rest)), ...);
        return O::narrow_sat_s32_s16(lo, hi);
    }

    static void run(const uint8_t *in, uint8_t *pair_out, uint8_t *out, const T &t) {
        V ch[kMaxChannels];
        transpose_in(in, ch);
        V left, right;
        if constexpr (kWidth == 4) {
            left = O::adds32(O::adds32(ch[0], ch[4]), ch[2]);
            right = O::adds32(O::adds32(ch[1], ch[5]), ch[2]);
            if constexpr (kChannels == 8) {
                left = O::adds32(left, ch[6]);
                right = O::adds32(right, ch[7]);
            }
        } else {
            constexpr int half = downmix_entries<kChannels>() / 2;
            auto term = [&](int side, int k) {
                const int entry = side * half + k;
                if constexpr (kStandardDownmix) return ch[standard_downmix_entry<kChannels>(entry)];
                return ch[t.downmix[entry]];
            };
            if constexpr (kChannels == 8) {
                left = sum16(ch[2], term(0, 0), term(0, 1), term(0, 2));
                right = sum16(ch[2], term(1, 0), term(1, 1), term(1, 2));
            } else {
                left = sum16(ch[2], term(0, 0), term(0, 1));
                right = sum16(ch[2], term(1, 0), term(1, 1));
            }
        }
        if constexpr (G::split || !G::has_block) {
            const typename O::V2 pairs = O::template zip<kWidth>(left, right);
            O::store(pair_out, pairs.val[0]);
            O::store(pair_out + 16, pairs.val[1]);
        }
        if constexpr (G::has_block) {
            V x[kMaxChannels];
            int first = 0;
            if constexpr (!G::split) {
                x[0] = left;
                x[1] = right;
                first = 2;
            }
            for (int j = 0; j < kChannels; ++j) x[first + j] = ch[kStandardBlock ? j : t.channel[j]];
            for (int j = first + kChannels; j < stride; ++j) x[j] = O::zero();
            transpose_out<stride>(out, x);
        }
    }
};

// The 16-bit stereo downmix alone of eight channels with the standard
// downmix terms, where a lookup is no single instruction: eight frames a
// step as four streams of single elements, (f0 f4 | f1 f5 | f2 f6 | f3 f7)
// per frame, so that L = f0 + f4 + f2 + f6 is two pairwise widening sums and
// R = f1 + f5 + f2 + f7 two more, after one select of (f2 f7); the two
// narrowed sides are stored as a 2-stream interleave. The step reads 8 bytes
// per byte it writes, which the loads bound (32 bytes an instruction on ARMv7).
template <class Tag>
struct pair8_step {
    using O = simd::ops<Tag>;
    using V = typename O::V;
    using G = step_geometry<2, 8, output_layout::records_pair_only, 8>;
    static constexpr int frames = 8;
    static constexpr int in_bytes = frames * G::frame_bytes;
    static constexpr int pair_bytes = frames * 4;
    static constexpr int out_bytes = 0;
    static constexpr bool kOverhang = false;

    struct T {
        V odd;  // 16-bit lanes 1, 3, 5, 7
        explicit T(const remap_maps &) : odd(O::splat32(0xFFFF0000u)) {}
    };

    static constexpr bool kSteps = true;

    // (L, R) of four frames in 32-bit lanes: L in a, R in b. The step's two
    // loads go to different registers (kBank), not one copied out of the way.
    template <int kBank>
    static void sums(const uint8_t *&in, const T &t, V &l, V &r) {
        const typename O::V4 s = O::template load4_next<2, kBank>(in);
        l = O::widen_pairs_add_s16(O::widen_pairs_s16(s.val[0]), s.val[2]);
        r = O::widen_pairs_add_s16(O::widen_pairs_s16(s.val[1]), O::bit_select(t.odd, s.val[3], s.val[2]));
    }

    static void run_next(const uint8_t *&in, const uint8_t *&, uint8_t *&pair_out, uint8_t *&, const T &t) {
        V l0, r0, l1, r1;
        sums<0>(in, t, l0, r0);
        sums<1>(in, t, l1, r1);
        static_assert(pair_bytes == 32, "one 2-stream store");
        O::template store2_next<2>(pair_out,
                                   typename O::V2{{O::narrow_sat_s32_s16(l0, l1), O::narrow_sat_s32_s16(r0, r1)}});
    }
};

// The L R pairs alone with the standard downmix terms (32-bit downmixes
// always use them): the step's frames as 3 or 4 streams of element pairs
// (f0 f1 | f2 f3 | f4 f5 | f6 f7), so that each side's terms stand in the
// lanes of its result, and nothing else is loaded, kept or gathered. The
// loads and the store step the loop's own pointers.
template <class Tag, int kWidth, int kChannels>
struct pair_step {
    using O = simd::ops<Tag>;
    using V = typename O::V;
    using G = step_geometry<kWidth, kChannels, output_layout::records_pair_only, kChannels>;
    static constexpr int frames = G::frames;
    static constexpr int in_bytes = G::in_bytes;
    static constexpr int pair_bytes = G::pair_bytes;
    static constexpr int out_bytes = 0;
    static constexpr bool kOverhang = false;
    static constexpr bool kSteps = true;

    struct T {
        explicit T(const remap_maps &) {}
    };

    // 32-bit frames as streams of single elements where the lookups of the
    // other layouts read them so (O::stream_lookups: AArch64, whose streams
    // of element pairs cost an ext and moves, and whose trn keeps its
    // sources; post/6ch/pair/24bit 5081 -> 4121, 8ch 5577 -> 5097
    // instructions). ARMv7's vtrn overwrites both operands: there the pairs
    // stay (6ch 5090, 6050 so).
    static constexpr bool kElements = kWidth == 4 && O::stream_lookups;

    static void run_next(const uint8_t *&in, const uint8_t *&, uint8_t *&pair_out, uint8_t *&, const T &) {
        V s[4];
        load_streams_next<O, kChannels, kElements ? kWidth : 2 * kWidth>(in, s);
        V lr;
        if constexpr (kElements) {
            lr = wide_downmix_of_elements<O, kChannels>(s);
        } else if constexpr (kWidth == 4) {
            // ((f0 + f4) + f2) (+ f6), saturating after every addition.
            lr = O::adds32(O::adds32(s[0], s[2]), O::template dup_even<4>(s[1]));
            if constexpr (kChannels == 8) lr = O::adds32(lr, s[3]);
        } else {
            // (f0 | f1) + (f4 | f5) + (f2 | f2) (+ (f6 | f7)), exact in 32 bits.
            const V f2 = O::template dup_even<2>(s[1]);
            V lo = O::template addw_lo<2>(O::template addl_lo<2>(s[0], s[2]), f2);
            V hi = O::template addw_hi<2>(O::template addl_hi<2>(s[0], s[2]), f2);
            if constexpr (kChannels == 8) {
                lo = O::template addw_lo<2>(lo, s[3]);
                hi = O::template addw_hi<2>(hi, s[3]);
            }
            lr = O::narrow_sat_s32_s16(lo, hi);
        }
        O::store_next(pair_out, lr);
    }
};

// 16-bit blocks or records with the standard downmix terms where a lookup is
// one instruction and a merge by 32-bit lanes takes no shuffle
// (O::remap16_by_frame_blends). The step's input is loaded once, as the
// windows the downmix reads (six channels: at frames 0 and 2 and 8 bytes on,
// so at frames 1 and 3 less 4 bytes; eight channels: the frames), and each
// frame is looked up once in its window, its elements placed at the bytes
// (mod 16) where they fall in the step's output; each output vector is then
// blended from the frames and pairs whose 32-bit lanes it holds (no lane
// holds two of them). Six-channel records, a vector each, take their pair
// into the lane of the frame's window that the frame leaves free (lane 3 at
// frames 0 and 2, lane 0 at 1 and 3) before the lookup, which then makes the
// whole record: the pairs of frames 2 and 3 (in the order 3, 2) packed ahead
// of those of 0 and 1 (1, 0), and the same with its halves exchanged, put
// each pair in that lane of one of the two.
template <class Tag, int kChannels, output_layout kLayout>
struct frame_blend_step {
    using O = simd::ops<Tag>;
    using V = typename O::V;
    using G = step_geometry<2, kChannels, kLayout, kChannels>;
    static_assert(G::has_block, "blocks or records");
    static constexpr int frames = G::frames;
    static constexpr int in_bytes = G::in_bytes;
    static constexpr int pair_bytes = G::pair_bytes;
    static constexpr int out_bytes = G::out_bytes;
    static constexpr bool kOverhang = false;
    static constexpr bool kSteps = false;
    static constexpr bool kPairsInWindows = kChannels == 6 && !G::split;

    static constexpr int window(int k) { return kChannels == 8 ? 16 * k : k % 2 == 0 ? 12 * k : 12 * k - 4; }
    // What lane l of output vector o holds: frame k (0 ... 3), or 4, the
    // pairs (which stand in that lane of the step's pairs).
    static constexpr int lane_source(int o, int l) {
        const typename G::source s = G::source_of(16 * o + 4 * l);
        return s.k == G::kind::pair ? 4 : s.frame;
    }
    static constexpr int lane_mask(int o, int source) {
        int m = 0;
        for (int l = 0; l < 4; ++l) m |= (lane_source(o, l) == source ? 1 : 0) << l;
        return m;
    }
    static constexpr bool lanes_whole() {
        for (int b = 0; b < out_bytes; b += 4) {
            const typename G::source first = G::source_of(b), last = G::source_of(b + 3);
            if (first.k != last.k || first.frame != last.frame) return false;
            if (first.k == G::kind::pair && (b % 16) / 4 != first.frame) return false;
            if (first.k == G::kind::zero) return false;
        }
        return true;
    }
    static_assert(kPairsInWindows || lanes_whole(), "every lane from one frame, or its pair in place");

    struct T {
        V frame[4];  // frame k from its window, at its output bytes mod 16
        explicit T(const remap_maps &maps) {
            for (int k = 0; k < 4; ++k) {
                uint8_t idx[16];
                memset(idx, kNoByte, sizeof idx);
                const unsigned rel = static_cast<unsigned>(k * G::frame_bytes - window(k));
                const int first = k * G::stride + (G::split ? 0 : 2);
                for (int e = 0; e < kChannels; ++e) {
                    put_index<2>(idx + (2 * (first + e)) % 16, rel + static_cast<unsigned>(maps.channel[e]) * 2);
                }
                if constexpr (kPairsInWindows) {
                    // The record's first lane from the window's free one.
                    put_index<4>(idx, k % 2 == 0 ? 12 : 0);
                }
                frame[k] = O::load(idx);
            }
        }
    };

    template <int o>
    static V merge_lanes(const V (&f)[4], V lr) {
        auto from = [&](auto sc) {
            constexpr int s = decltype(sc)::value;
            if constexpr (s == 4) return lr;
            else return f[s];
        };
        constexpr int base = lane_source(o, 0);
        V v = from(zq::meta::integral_constant<int, base>{});
        static_for<5>([&](auto sc) {
            constexpr int s = decltype(sc)::value;
            constexpr int m = lane_mask(o, s);
            if constexpr (s != base && m != 0) v = O::template blend32<m>(v, from(sc));
        });
        return v;
    }

    static void run(const uint8_t *in, uint8_t *pair_out, uint8_t *out, const T &t) {
        V w[4];
        for (int k = 0; k < 4; ++k) w[k] = O::load(in + window(k));
        V a, b;
        if constexpr (kChannels == 6) {
            a = window_pair_sums<O, 6, kPairsInWindows>(w[0], w[1]);
            b = window_pair_sums<O, 6, kPairsInWindows>(w[2], w[3]);
        } else {
            a = window_pair_sums<O, 8>(O::template pick64<0, 1>(w[0], w[1]), O::load(in + 8));
            b = window_pair_sums<O, 8>(O::template pick64<0, 1>(w[2], w[3]), O::load(in + 40));
        }
        if constexpr (kPairsInWindows) {
            // Pairs 3 2 1 0 (the sums of frames 2 and 3 packed ahead) for
            // frames 0 and 3, and the same with its halves exchanged, 1 0 3 2,
            // for frames 1 and 2: one shuffle in place of a second pack and
            // the copy of its operand.
            const V outer = O::narrow_sat_s32_s16(b, a);
            const V inner = O::template rev_pairs<8>(outer);
            static_for<4>([&](auto kc) {
                constexpr int k = decltype(kc)::value;
                const V x = O::template blend32<k % 2 == 0 ? 8 : 1>(w[k], k == 1 || k == 2 ? inner : outer);
                O::store(out + 16 * k, O::lookup(x, t.frame[k]));
            });
        } else {
            const V lr = O::narrow_sat_s32_s16(a, b);
            V f[4];
            for (int k = 0; k < 4; ++k) f[k] = O::lookup(w[k], t.frame[k]);
            static_for<G::out_vectors>([&](auto oc) {
                constexpr int o = decltype(oc)::value;
                O::store(out + 16 * o, merge_lanes<o>(f, lr));
            });
            if constexpr (G::split) O::store(pair_out, lr);
        }
    }
};

// 32-bit records (L, R and the remapped channels) or split blocks where
// loads take no offset (ARMv7): two frames a step, each frame's channels
// looked up in its 32-byte window by whole and half vectors, stored one
// after the other (records: behind the frame's half of the pairs), so that
// no output vector merges lookups; every load and store steps its pointer.
// The pairs come from the streams of element pairs as in pair_step.
template <class Tag, int kChannels, output_layout kLayout, int kBlockWidth>
struct wide_step {
    using O = simd::ops<Tag>;
    using V = typename O::V;
    using G = step_geometry<4, kChannels, kLayout, kBlockWidth>;
    static_assert(G::has_block, "blocks or records");
    static constexpr int frames = G::frames;
    static_assert(frames == 2, "two 32-bit frames a step");
    static constexpr int in_bytes = G::in_bytes;
    static constexpr int pair_bytes = G::pair_bytes;
    static constexpr int out_bytes = G::out_bytes;
    static constexpr bool kOverhang = false;
    static constexpr bool kSteps = true;
    // Window of frame f: at the frame, or ending with the step.
    static constexpr int window(int f) {
        return f * G::frame_bytes + 32 > in_bytes ? in_bytes - 32 : f * G::frame_bytes;
    }

    // Per frame, the index vectors of its output pieces: records (L R) c0 c1
    // | c2 ... c5 | c6 c7; split c0 ... c3 | c4 c5 | c6 c7 (or zeros).
    // Six-channel records where the step's table is in registers
    // (O::step_table_lookups): each record is two vectors, (L R | c0 c1)
    // with the pair in place and the channels looked up into its high
    // half, and (c2 ... c5); the step's four stored in a row.
    static constexpr bool kTableRecords = O::step_table_lookups && kChannels == 6 && !G::split;

    struct T {
        V whole[2];  // records: c2 ... c5; split: c0 ... c3
        V halves[2]; // records: c0 c1 and c6 c7; split: c4 c5 and c6 c7
        V first[2];  // kTableRecords: c0 c1 in the high half
        explicit T(const remap_maps &maps) {
            for (int f = 0; f < 2; ++f) {
                const unsigned rel = static_cast<unsigned>(f * G::frame_bytes - window(f));
                auto at = [&](int j) {
                    return j < kChannels ? rel + static_cast<unsigned>(maps.channel[j]) * 4 : unsigned{kNoByte - 3};
                };
                uint8_t w[16], h[16];
                constexpr int first_whole = G::split ? 0 : 2;
                for (int j = 0; j < 4; ++j) put_index<4>(w + 4 * j, at(first_whole + j));
                constexpr int lo_first = G::split ? 4 : 0;
                for (int j = 0; j < 2; ++j) put_index<4>(h + 4 * j, at(lo_first + j));
                for (int j = 0; j < 2; ++j) put_index<4>(h + 8 + 4 * j, at(6 + j));
                whole[f] = O::load(w);
                halves[f] = O::load(h);
                if constexpr (kTableRecords) {
                    for (int j = 0; j < 2; ++j) put_index<4>(h + 8 + 4 * j, at(j));
                    first[f] = O::load(h);
                }
            }
        }
    };

    static void run_table_records(const uint8_t *&in, const uint8_t *&table_in, uint8_t *&out, const T &t) {
        V s[4];
        load_streams_next<O, kChannels, 8>(in, s);
        const V lr = O::adds32(O::adds32(s[0], s[2]), O::template dup_even<4>(s[1]));
        const auto x = O::template load_step_table_next<3>(table_in);
        const V a0 = O::template lookup_window_hi<window(0), 32>(lr, x, t.first[0]);
        const V a1 = O::template lookup_window_hi<window(1), 32>(O::template extract_bytes<8>(lr, lr), x, t.first[1]);
        O::store_rows4_next(out, typename O::V4{{a0, O::template lookup_window<window(0), 32>(x, t.whole[0]), a1,
                                                 O::template lookup_window<window(1), 32>(x, t.whole[1])}});
    }

    static void run_next(const uint8_t *&in, const uint8_t *&table_in, uint8_t *&pair_out, uint8_t *&out,
                         const T &t) {
        if constexpr (kTableRecords) {
            run_table_records(in, table_in, out, t);
            return;
        }
        const uint8_t *w = in;
        V s[4];
        load_streams_next<O, kChannels, 8>(in, s);
        // ((f0 + f4) + f2) (+ f6), saturating after every addition.
        V lr = O::adds32(O::adds32(s[0], s[2]), O::template dup_even<4>(s[1]));
        if constexpr (kChannels == 8) lr = O::adds32(lr, s[3]);
        static_for<2>([&](auto fc) {
            constexpr int f = decltype(fc)::value;
            constexpr int next = f == 0 ? window(1) : in_bytes;
            const typename O::T2 x = O::template load_table2_next<next - window(f)>(w);
            if constexpr (G::split) {
                O::store_next(out, O::lookup_table2(x, t.whole[f]));
                O::store_half_next(out, O::lookup_table2_half(x, O::lo(t.halves[f])));
                if constexpr (kBlockWidth == 8) O::store_half_next(out, O::lookup_table2_half(x, O::hi(t.halves[f])));
            } else {
                O::store_half_next(out, f == 0 ? O::lo(lr) : O::hi(lr));
                O::store_half_next(out, O::lookup_table2_half(x, O::lo(t.halves[f])));
                O::store_next(out, O::lookup_table2(x, t.whole[f]));
                if constexpr (kChannels == 8) O::store_half_next(out, O::lookup_table2_half(x, O::hi(t.halves[f])));
            }
        });
        if constexpr (G::split) O::store_next(pair_out, lr);
    }
};

// Sample frames 0 ... n - 1 (n > 0) in steps of S, then the last n % step
// frames through a zero-filled copy: the pairs to `pairs_at`, the blocks to
// `blocks_at` (records: both the records' start).
template <class S>
[[gnu::always_inline]] inline void remap_frames_to(const uint8_t *input, uint8_t *pairs_at, uint8_t *blocks_at, size_t n,
                                                   const remap_maps &maps) {
    using G = typename S::G;
    constexpr int w = G::w;
    const typename S::T tables(maps);

    // A step that writes past its output leaves at least the last frame to
    // the copy below.
    const size_t steps = S::kOverhang ? (n - 1) / S::frames : n / S::frames;
    const size_t rest = n - steps * S::frames;
    const uint8_t *in = input;
    uint8_t *pair_out = pairs_at;
    uint8_t *out = blocks_at;
    if constexpr (S::kSteps) {
        // The loop's own pointers, which the steps step: pointers that live
        // on after the loop are copied at every step on ARMv7.
        const uint8_t *from = in;
        const uint8_t *table_from = in;  // read by steps that load their table apart
        uint8_t *pairs = pair_out;
        uint8_t *to = out;
#pragma GCC unroll 2
        for (size_t s = 0; s < steps; ++s) S::run_next(from, table_from, pairs, to, tables);
        in += steps * S::in_bytes;
        if constexpr (G::split || !G::has_block) pair_out += steps * S::pair_bytes;
        out += steps * S::out_bytes;
    } else {
        // Two steps an iteration: on ARMv7 the loop's own count and pointer
        // updates are a fifth of a small step.
#pragma GCC unroll 2
        for (size_t s = 0; s < steps; ++s) {
            S::run(in, G::split || !G::has_block ? pair_out : nullptr, out, tables);
            in += S::in_bytes;
            pair_out += S::pair_bytes;
            out += S::out_bytes;
        }
    }
    if (rest != 0) {
        uint8_t step_in[S::in_bytes] = {};
        uint8_t step_pairs[S::pair_bytes];
        uint8_t step_out[S::out_bytes + 16];
        memcpy(step_in, in, rest * G::frame_bytes);
        if constexpr (S::kSteps) {
            const uint8_t *from = step_in;
            const uint8_t *table_from = step_in;
            uint8_t *pairs = step_pairs;
            uint8_t *to = step_out;
            S::run_next(from, table_from, pairs, to, tables);
        } else {
            S::run(step_in, step_pairs, step_out, tables);
        }
        if constexpr (G::split || !G::has_block) memcpy(pair_out, step_pairs, rest * 2 * w);
        if constexpr (G::has_block) memcpy(out, step_out, rest * G::stride * w);
    }
}

// All n frames of the call's buffers (split: the blocks behind all pairs;
// records: the records themselves).
template <class S>
void remap_all_frames(const uint8_t *input, uint8_t *output, size_t n, const remap_maps &maps) {
    using G = typename S::G;
    remap_frames_to<S>(input, output, G::split ? output + 2 * n * G::w : output, n, maps);
}

// The step a layout and its maps run on this target.
template <class Tag, int kWidth, int kChannels, output_layout kLayout, int kBlockWidth, bool kStandardDownmix,
          bool kStandardBlock, bool kMapWindows = false>
struct remap_step_choice {
    using Lookups = remap_step<Tag, kWidth, kChannels, kLayout, kBlockWidth, kStandardDownmix, kStandardBlock, kMapWindows>;
    using Transposed = transposed_step<Tag, kWidth, kChannels, kLayout, kBlockWidth, kStandardDownmix, kStandardBlock>;
    // Measured on ARMv7 (instructions per call): the transposed step pays
    // for six-channel records, whose lookups must also merge the pairs; in
    // the other layouts the lookups cost less than the round trip through
    // the channel vectors. Not where the lookups read the streams' registers
    // (AArch64 post/6ch/records/24bit 9108 transposed, 7247 so).
    static constexpr bool kTransposed = simd::ops<Tag>::has_lookup && !simd::ops<Tag>::lookup_per_vector &&
                                 !(kStandardDownmix && kStandardBlock) &&
                                 kChannels == 6 && kLayout == output_layout::records_with_block && !Lookups::kStepFrames &&
                                 !Lookups::kStreamLookups;
    // Measured on ARMv7: 8-channel 16-bit pairs alone as streams of single
    // elements (pair8_step).
    static constexpr bool kPair8 = simd::ops<Tag>::has_lookup && !simd::ops<Tag>::lookup_per_vector && kWidth == 2 &&
                            kChannels == 8 && kStandardDownmix && kLayout == output_layout::records_pair_only;
    // The pairs alone with the standard terms, where the structure loads are
    // the cheaper way to the channels: streams of element pairs (ARMv7
    // post/6ch/pair/16bit 5.68 -> 4.53, 24bit 6.48 -> 4.14 x memcpy). On x86
    // the lookups and the raw 32-bit loads stay: the streams measured slower
    // there (8ch/pair/16bit 7.6 -> 13.7, 6ch/pair/24bit 9.6 -> 10.3).
    static constexpr bool kPairs = simd::ops<Tag>::has_lookup && !simd::ops<Tag>::lookup_per_vector &&
                            kLayout == output_layout::records_pair_only && kStandardDownmix;
    // 32-bit records or blocks of remapped channels where structure loads
    // are the cheaper way to the channels (NEON): lookups by whole and half
    // vectors into stepped stores (ARMv7 post/6ch/records/24bit 3.70 -> 2.63,
    // 8ch 3.40 -> 2.39; 6ch split-6, split-8, 8ch split 24bit 3.19, 2.63,
    // 2.67 -> 2.48, 2.31, 2.36 x memcpy; AArch64 8ch records 4.05 -> 2.88,
    // 6ch split-6 3.50 -> 2.74), where the lookups cannot read the streams'
    // registers. Channels in input order keep their 8-byte units.
    static constexpr bool kWide = simd::ops<Tag>::has_lookup && !simd::ops<Tag>::lookup_per_vector && kWidth == 4 &&
                           !kStandardBlock && kLayout != output_layout::records_pair_only &&
                           !Lookups::kStreamLookups;
    // 16-bit records, and six-channel split blocks of remapped channels (in
    // input order they are stored as loaded), with the standard terms where
    // frames merge by lanes (x86: see remap16_by_frame_blends).
    static constexpr bool kFrameBlends =
        simd::ops<Tag>::remap16_by_frame_blends && kWidth == 2 && kStandardDownmix &&
        (kLayout == output_layout::records_with_block ||
         (kLayout == output_layout::split && kChannels == 6 && kBlockWidth == 6 && !kStandardBlock));
    using type = meta::conditional_t<
        kFrameBlends, frame_blend_step<Tag, kChannels, kLayout>,
        meta::conditional_t<
            kWide, wide_step<Tag, kChannels, kLayout, kBlockWidth>,
            meta::conditional_t<kPair8, pair8_step<Tag>,
                                meta::conditional_t<kPairs, pair_step<Tag, kWidth, kChannels>,
                                                    meta::conditional_t<kTransposed, Transposed, Lookups>>>>>;
};

template <class Tag, int kWidth, int kChannels, output_layout kLayout, int kBlockWidth, bool kStandardDownmix,
          bool kStandardBlock, bool kMapWindows = false>
void remap_frames_with(const uint8_t *in, uint8_t *out, size_t n, const remap_maps &maps) {
    using S = typename remap_step_choice<Tag, kWidth, kChannels, kLayout, kBlockWidth, kStandardDownmix, kStandardBlock,
                                         kMapWindows>::type;
    remap_all_frames<S>(in, out, n, maps);
}

#if defined(ZQ_SIMD_WIDE_X86)
// The same for n frames whose pairs and blocks start at pairs and blocks
// (the frames the 32-byte loops leave).
template <class Tag, int kWidth, int kChannels, output_layout kLayout, int kBlockWidth, bool kStandardDownmix,
          bool kStandardBlock>
void remap_rest_with(const uint8_t *in, uint8_t *pairs, uint8_t *blocks, size_t n, const remap_maps &maps) {
    using S =
        typename remap_step_choice<Tag, kWidth, kChannels, kLayout, kBlockWidth, kStandardDownmix, kStandardBlock>::type;
    remap_frames_to<S>(in, pairs, blocks, n, maps);
}
#endif

// ---- Choice of instantiation, once per call ----------------------------------

// The 32-bit frames by map windows where the call's map has them (false:
// nothing done). Kept out of the entry points, so that the choice costs
// them one call (inlined, it changed which kernels GCC inlines there, and
// with them the registers and stack every call of the entry point pays:
// post/8ch/*/16bit 8 instructions a call more).
template <class Tag, int kChannels, output_layout kLayout, int kBlockWidth>
[[gnu::noinline]] bool remap_by_map_windows(const uint8_t *in, uint8_t *out, const remap_call &call) {
    if (!map_in_windows<step_geometry<4, kChannels, kLayout, kBlockWidth>>(call.maps)) return false;
    remap_frames_with<Tag, 4, kChannels, kLayout, kBlockWidth, true, false, true>(in, out, call.frames, call.maps);
    return true;
}

template <int kChannels>
bool standard_channel_map(const remap_call &call) {
    for (int j = 0; j < kChannels; ++j) {
        if (call.maps.channel[j] != static_cast<size_t>(j)) return false;
    }
    return true;
}

template <int kChannels>
bool standard_downmix_map(const remap_call &call) {
    for (int j = 0; j < downmix_entries<kChannels>(); ++j) {
        if (call.maps.downmix[j] != standard_downmix_entry<kChannels>(j)) return false;
    }
    return true;
}

// ---- 32-byte loops ---------------------------------------------------------------

#if defined(ZQ_SIMD_WIDE_X86)
// The 32-byte loop of a layout where it measured faster (simd/
// wide_x86_post.h): its frames per step, and whether it needs a frame
// after its steps. The 16-bit loops sum the standard downmix terms only
// (other terms stay on the 16-byte kernels); the channel maps are any. The
// frames after the whole steps go through the 16-byte kernels. 32-bit
// six-channel blocks of six, each frame remapped by one vpermd from a load
// at the frame and stored by overlapping stores, measured no faster on
// Zen 3 (post/6ch/split-6/24bit 2.0 -> 2.0 x memcpy) but faster on Zen 5
// (4.2 -> 2.4; in input order 3.1 -> 2.0). Forms that measured slower:
// 16-bit blocks of six by one pshufb a frame (2.9 -> 3.1), 32-bit
// six-channel records with a shuffle a pair (2.2 -> 2.6); the loops for them now take two lookups an output
// vector, and put each pair in its frame's free dwords (AMD EPYC, Zen 5:
// post/6ch/split-6/16bit 3.7 -> 2.5, post/6ch/records/24bit 4.5 -> 3.2).
struct wide_remap_loop {
    simd::wide_x86::post_loop *run;
    size_t frames;  // 0: no loop
    bool frame_after;
};
template <int kWidth, int kChannels, output_layout kLayout, int kBlockWidth>
constexpr wide_remap_loop wide_remap() {
    namespace avx2 = simd::wide_x86::avx2;
    constexpr bool six = kChannels == 6;
    if constexpr (kLayout == output_layout::records_pair_only) {
        if constexpr (kWidth == 2) return {six ? avx2::s16_pairs6 : avx2::s16_pairs8, 8, false};
        return {six ? avx2::s32_pairs6 : avx2::s32_pairs8, 4, false};
    } else if constexpr (kLayout == output_layout::split && six && kBlockWidth == 6) {
        if constexpr (kWidth == 4) return {avx2::s32_split6, 4, true};
        return {avx2::s16_split6, 8, false};
    } else if constexpr (kLayout == output_layout::split) {
        if constexpr (kWidth == 4) return {six ? avx2::s32_split6_in8 : avx2::s32_split8, 4, six};
        return {six ? avx2::s16_split6_in8 : avx2::s16_split8, 8, six};
    } else if constexpr (kWidth == 4) {
        return {six ? avx2::s32_records6 : avx2::s32_records8, 4, false};
    } else {
        return {six ? avx2::s16_records6 : avx2::s16_records8, 8, false};
    }
}
#endif

#if defined(ZQ_SIMD_WIDE_X86)
// The call by the layout's 32-byte loop, its whole steps, then the frames
// after them by the 16-byte kernels (as remap_layout chooses them, but for
// the map windows, which only speed up some maps).
template <class Tag, int kWidth, int kChannels, output_layout kLayout, int kBlockWidth>
void remap_layout_wide(const uint8_t *in, uint8_t *out, const remap_call &call) {
    using G = step_geometry<kWidth, kChannels, kLayout, kBlockWidth>;
    constexpr wide_remap_loop loop = wide_remap<kWidth, kChannels, kLayout, kBlockWidth>();
    size_t n = call.frames;
    uint8_t *pairs = out;
    uint8_t *blocks = G::split ? out + 2 * n * kWidth : out;
    const size_t steps = (loop.frame_after ? n - 1 : n) / loop.frames;
    loop.run(in, pairs, blocks, steps, call.maps.channel);
    const size_t done = steps * loop.frames;
    if (done == n) return;
    n -= done;
    in += done * G::frame_bytes;
    pairs += done * (G::split ? 2 : G::stride) * kWidth;
    blocks = G::split ? blocks + done * G::stride * kWidth : pairs;
    const bool block = kLayout == output_layout::records_pair_only || standard_channel_map<kChannels>(call);
    if (block) {
        remap_rest_with<Tag, kWidth, kChannels, kLayout, kBlockWidth, true, true>(in, pairs, blocks, n, call.maps);
    } else {
        remap_rest_with<Tag, kWidth, kChannels, kLayout, kBlockWidth, true, false>(in, pairs, blocks, n, call.maps);
    }
}
#endif

template <class Tag, int kWidth, int kChannels, output_layout kLayout, int kBlockWidth>
void remap_layout(const uint8_t *in, uint8_t *out, const remap_call &call) {
#if defined(ZQ_SIMD_WIDE_X86)
    if constexpr (zq::meta::is_same_v<Tag, simd::x86> && wide_remap<kWidth, kChannels, kLayout, kBlockWidth>().frames != 0) {
        if ((kWidth == 4 || standard_downmix_map<kChannels>(call)) && simd::wide_x86::avx2_selected()) {
            remap_layout_wide<Tag, kWidth, kChannels, kLayout, kBlockWidth>(in, out, call);
            return;
        }
    }
#endif
    // Maps the layout does not read were not copied and are not looked at.
    const bool block = kLayout == output_layout::records_pair_only || standard_channel_map<kChannels>(call);
    const bool downmix = kWidth == 4 || standard_downmix_map<kChannels>(call);
    if constexpr (kWidth == 4 && simd::ops<Tag>::remap_by_map_windows && kLayout != output_layout::records_pair_only) {
        if (!block && remap_by_map_windows<Tag, kChannels, kLayout, kBlockWidth>(in, out, call)) return;
    }
    if (block && downmix) {
        remap_frames_with<Tag, kWidth, kChannels, kLayout, kBlockWidth, true, true>(in, out, call.frames, call.maps);
    } else if (downmix) {
        remap_frames_with<Tag, kWidth, kChannels, kLayout, kBlockWidth, true, false>(in, out, call.frames, call.maps);
    } else if (block) {
        remap_frames_with<Tag, kWidth, kChannels, kLayout, kBlockWidth, false, true>(in, out, call.frames, call.maps);
    } else {
        remap_frames_with<Tag, kWidth, kChannels, kLayout, kBlockWidth, false, false>(in, out, call.frames, call.maps);
    }
}

template <class Tag, int kWidth, int kChannels>
void remap_width(const uint8_t *in, uint8_t *out, const remap_call &call) {
    switch (call.layout) {
    case output_layout::split:
        if constexpr (kChannels == 6) {
            if (call.block_width == 8) {
                remap_layout<Tag, kWidth, 6, output_layout::split, 8>(in, out, call);
                return;
            }
        }
        remap_layout<Tag, kWidth, kChannels, output_layout::split, kChannels>(in, out, call);
        return;
    case output_layout::records_with_block:
        remap_layout<Tag, kWidth, kChannels, output_layout::records_with_block, kChannels>(in, out, call);
        return;
    case output_layout::records_pair_only:
        remap_layout<Tag, kWidth, kChannels, output_layout::records_pair_only, kChannels>(in, out, call);
        return;
    }
}

template <int kChannels, class Tag = simd::native>
ZQ_POSTPROC_DISPATCH_INLINE void run_remap(const void *input, void *output, const remap_call &call) {
    const uint8_t *in = static_cast<const uint8_t *>(input);
    uint8_t *out = static_cast<uint8_t *>(output);
    if (call.wide) {
        remap_width<Tag, 4, kChannels>(in, out, call);
    } else {
        remap_width<Tag, 2, kChannels>(in, out, call);
    }
}

// ---- Stereo extraction -----------------------------------------------------------

// Channels 0 and 1 of every frame of kStride elements of kWidth bytes: a
// step reads kStride vectors and writes two (3 and 4 channels: streams of
// elements), or reads 3 or 4 vectors and writes one (6 and 8 channels:
// streams of element pairs). Two channels are the buffer itself.
template <class Tag, int kWidth, int kStride>
struct extract_step {
    using O = simd::ops<Tag>;
    static constexpr bool kPairs = kStride == 6 || kStride == 8;
    static constexpr int frames = kPairs ? 8 / kWidth : 16 / kWidth;
    static constexpr int in_bytes = frames * kStride * kWidth;
    static constexpr int out_bytes = frames * 2 * kWidth;

    // One step from in to out, each stepped past what the step reads or writes.
    static void run(const uint8_t *&in, uint8_t *&out) {
        if constexpr (kStride == 3) {
            const typename O::V3 v = O::template load3_next<kWidth>(in);
            O::template store2<kWidth>(out, typename O::V2{{v.val[0], v.val[1]}});
            out += out_bytes;
        } else if constexpr (kStride == 4) {
            const typename O::V4 v = O::template load4_next<kWidth>(in);
            O::template store2<kWidth>(out, typename O::V2{{v.val[0], v.val[1]}});
            out += out_bytes;
        } else if constexpr (kStride == 6) {
            O::store_next(out, O::template load_stream0_next<2 * kWidth, 3>(in));
        } else {
            static_assert(kStride == 8, "2, 3, 4, 6 or 8 channels");
            O::store_next(out, O::template load_stream0_next<2 * kWidth, 4>(in));
        }
    }
};

template <class Tag, int kWidth, int kStride>
void extract_frames(const uint8_t *in, uint8_t *out, size_t n) {
    using S = extract_step<Tag, kWidth, kStride>;
    const size_t steps = n / S::frames;
    const size_t rest = n % S::frames;
    {
        // The loop's own pointers, which the steps step: pointers that live
        // on after the loop are copied at every step on ARMv7.
        const uint8_t *from = in;
        uint8_t *to = out;
        // Four steps an iteration: a step is three instructions besides the
        // loop's own on ARMv7.
#pragma GCC unroll 4
        for (size_t s = 0; s < steps; ++s) S::run(from, to);
    }
    in += steps * S::in_bytes;
    out += steps * S::out_bytes;
    if (rest != 0) {
        uint8_t step_in[S::in_bytes] = {};
        uint8_t step_out[S::out_bytes];
        memcpy(step_in, in, rest * kStride * kWidth);
        const uint8_t *from = step_in;
        uint8_t *to = step_out;
        S::run(from, to);
        memcpy(out, step_out, rest * 2 * kWidth);
    }
}

// Any other channel count: frame by frame, the pair as one move.
template <int kWidth>
void extract_frames_any(const uint8_t *in, uint8_t *out, size_t n, size_t stride) {
    for (size_t i = 0; i < n; ++i) memcpy(out + 2 * i * kWidth, in + i * stride * kWidth, 2 * kWidth);
}

// Six channels, and eight of 16 bits, by the 32-byte loops where the loader
// chose them (whole steps of 32 output bytes), the rest as above.
template <class Tag, int kWidth, int kStride>
[[gnu::always_inline]] inline void extract_frames_wide(const uint8_t *in, uint8_t *out, size_t n) {
#if defined(ZQ_SIMD_WIDE_X86)
    if constexpr (zq::meta::is_same_v<Tag, simd::x86> && !(kWidth == 4 && kStride == 8)) {
        if (simd::wide_x86::avx2_selected()) {
            namespace avx2 = simd::wide_x86::avx2;
            constexpr simd::wide_x86::extract_loop *loop =
                kWidth == 2 ? (kStride == 6 ? avx2::s16_extract6 : avx2::s16_extract8) : avx2::s32_extract6;
            constexpr size_t frames = 16 / kWidth;
            const size_t steps = n / frames;
            loop(in, out, steps);
            if (steps * frames == n) return;
            in += steps * frames * kStride * kWidth;
            out += steps * 32;
            n -= steps * frames;
        }
    }
#endif
    extract_frames<Tag, kWidth, kStride>(in, out, n);
}

template <class Tag, int kWidth>
void extract_width(const uint8_t *in, uint8_t *out, size_t n, size_t stride) {
    switch (stride) {
    case 2: memcpy(out, in, n * 2 * kWidth); return;  // the whole buffer, as it is
    case 3: extract_frames<Tag, kWidth, 3>(in, out, n); return;
    case 4: extract_frames<Tag, kWidth, 4>(in, out, n); return;
    case 6: extract_frames_wide<Tag, kWidth, 6>(in, out, n); return;
    case 8: extract_frames_wide<Tag, kWidth, 8>(in, out, n); return;
    default: extract_frames_any<kWidth>(in, out, n, stride); return;
    }
}

template <class Tag = simd::native>
void run_extract(const void *input, void *output, size_t n, size_t stride, bool wide) {
    const uint8_t *in = static_cast<const uint8_t *>(input);
    uint8_t *out = static_cast<uint8_t *>(output);
    if (wide) {
        extract_width<Tag, 4>(in, out, n, stride);
    } else {
        extract_width<Tag, 2>(in, out, n, stride);
    }
}

}  // namespace zq::postproc

#endif
