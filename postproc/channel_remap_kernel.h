// The portable loops behind the three post-processing functions. One
// template covers every (element type, channel count, output layout) of the
// 6/8-channel functions, another the stereo extraction; each instantiation
// has its widths, strides and record length fixed at compile time, so the
// per-frame body is straight-line, branch-free code the compiler may unroll
// and vectorise; the maps are runtime offsets into the current sample frame,
// or constants for the standard maps. The only runtime choices are made once
// per call, in run_remap (channel_remap_dispatch.h, which also picks the NEON
// loop) and run_first_two_channels.
//
// The kernels test nothing: they rely on the caller having validated the
// record and copied the maps (see channel_param_checks.h), so every map entry
// they see already lies inside the sample frame.
#ifndef ZQ_POSTPROC_CHANNEL_REMAP_KERNEL_H
#define ZQ_POSTPROC_CHANNEL_REMAP_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace zq::postproc {

constexpr int kMaxChannels = 8;
constexpr int kMaxDownmixEntries = 6;

// Host buffers have no alignment promise, so elements move through memcpy
// only; the compiler turns these into plain loads and stores where allowed.
template <typename Sample>
inline Sample load_element(const uint8_t *src) {
    Sample v;
    std::memcpy(&v, src, sizeof v);
    return v;
}

template <typename Sample>
inline void store_element(uint8_t *dst, Sample v) {
    std::memcpy(dst, &v, sizeof v);
}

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

// Number of downmix_map entries the 16-bit downmix of a kChannels frame reads.
template <int kChannels>
constexpr int downmix_entries() {
    return kChannels == 8 ? 6 : 4;
}

// The maps most hosts pass: channels in input order, and the downmix terms
// that match the fixed 24-bit downmix (front and surround of each side, plus
// the rear pair with eight channels).
constexpr size_t kStandardDownmix6[4] = {0, 4, 1, 5};
constexpr size_t kStandardDownmix8[6] = {0, 4, 6, 1, 5, 7};

template <int kChannels>
constexpr size_t standard_downmix_entry(int j) {
    return kChannels == 8 ? kStandardDownmix8[j] : kStandardDownmix6[j];
}

inline int16_t clamp_s16(int32_t v) {
    // The 16-bit sum is exact in 32 bits; one clamp at the end keeps a loud
    // passage at full scale instead of wrapping it into a click. Two plain
    // selects, so compilers emit min/max or conditional moves rather than
    // branches that mispredict on loud material.
    constexpr int32_t lo = std::numeric_limits<int16_t>::min();
    constexpr int32_t hi = std::numeric_limits<int16_t>::max();
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    return static_cast<int16_t>(v);
}

inline int32_t add_sat_s32(int32_t a, int32_t b) {
    // Wrapping addition in unsigned arithmetic (never undefined), then the
    // overflow test: the sum's sign differs from both operands' only when
    // they share a sign and it overflowed, and then the result saturates
    // toward that sign. Everything stays in 32 bits: the widened form needs
    // 64-bit compares and selects, several times slower per frame.
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t ub = static_cast<uint32_t>(b);
    const uint32_t sum = ua + ub;
    const uint32_t overflow = ((ua ^ sum) & (ub ^ sum)) >> 31;
    const uint32_t saturated = (ua >> 31) + 0x7FFFFFFFu;  // bits of MAX for a >= 0, of MIN for a < 0
    return static_cast<int32_t>(overflow != 0 ? saturated : sum);
}

// The L/R pair of the sample frame at `frame`.
//
// 16-bit: channel 2 plus the channels the downmix_map entries `dm` name, one
// clamp. 32-bit: fixed channels (`dm` unused), saturating after every addition
// in the order ((f0 + f4) + f2) (+ f6); with that order MAX + MAX + MIN gives
// -1, where an exact sum clamped once would give MAX - 1.
template <typename Sample, int kChannels>
inline void downmix_pair(const uint8_t *frame, const size_t *dm, Sample *pair) {
    constexpr size_t w = sizeof(Sample);
    auto f = [frame](size_t k) { return load_element<Sample>(frame + k * w); };
    if constexpr (std::is_same_v<Sample, int16_t>) {
        int32_t left = int32_t{f(2)} + f(dm[0]) + f(dm[1]);
        int32_t right = int32_t{f(2)};
        if constexpr (kChannels == 8) {
            left += f(dm[2]);
            right += int32_t{f(dm[3])} + f(dm[4]) + f(dm[5]);
        } else {
            right += int32_t{f(dm[2])} + f(dm[3]);
        }
        pair[0] = clamp_s16(left);
        pair[1] = clamp_s16(right);
    } else {
        static_assert(std::is_same_v<Sample, int32_t>, "16- or 32-bit elements");
        int32_t left = add_sat_s32(add_sat_s32(f(0), f(4)), f(2));
        int32_t right = add_sat_s32(add_sat_s32(f(1), f(5)), f(2));
        if constexpr (kChannels == 8) {
            left = add_sat_s32(left, f(6));
            right = add_sat_s32(right, f(7));
        }
        pair[0] = left;
        pair[1] = right;
    }
}

// One block of remapped channels: element j is the frame's element at byte
// offset source[j], then zeros up to kBlockWidth. Elements are gathered into
// 64-bit words and stored a word at a time (little-endian order, as the
// buffers are), since the stores, not the loads, bound this copy when each
// 16-bit element is stored alone. 32-bit elements are stored one by one:
// packing them measured slower and keeps the compiler from vectorising the
// standard-map loops; so does a big-endian build.
template <typename Sample, int kChannels, int kBlockWidth>
inline void copy_block(const uint8_t *frame, const size_t *source, uint8_t *block) {
    constexpr size_t w = sizeof(Sample);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if constexpr (w == 2) {
        using Unsigned = std::make_unsigned_t<Sample>;
        constexpr int per_word = static_cast<int>(8 / w);
        for (int j0 = 0; j0 < kBlockWidth; j0 += per_word) {
            const int count = kBlockWidth - j0 < per_word ? kBlockWidth - j0 : per_word;
            uint64_t word = 0;
            for (int k = 0; k < count; ++k) {
                const int j = j0 + k;
                if (j < kChannels) {
                    const Unsigned v = static_cast<Unsigned>(load_element<Sample>(frame + source[j]));
                    word |= static_cast<uint64_t>(v) << (8 * w * static_cast<size_t>(k));
                }
            }
            if (count == per_word) {
                store_element(block + static_cast<size_t>(j0) * w, word);
            } else {
                // A block of 6 16-bit elements ends in a half word.
                store_element(block + static_cast<size_t>(j0) * w, static_cast<uint32_t>(word));
                static_assert(kBlockWidth % per_word == 0 || kBlockWidth % per_word == 2,
                              "blocks end in whole or half words");
            }
        }
        return;
    }
#endif
    for (int j = 0; j < kChannels; ++j) store_element(block + j * w, load_element<Sample>(frame + source[j]));
    for (int j = kChannels; j < kBlockWidth; ++j) store_element(block + j * w, Sample{0});
}

// Sample frames begin ... n - 1 of a call of n sample frames (n > 0) of
// kChannels interleaved elements, in one pass; begin lets a vector loop leave
// the last few frames of a call to this one.
// kBlockWidth is the width of a split-layout block (kChannels, or 8 for a
// 6-channel block padded with two zeros); record layouts use kChannels.
// Every sample is loaded straight from its place in the current sample frame
// (the maps were validated to stay inside it), so no copy of the frame is
// staged on the stack.
//
// kStandardMaps: the call's maps are the standard ones (see standard_maps),
// so every index is a compile-time constant and the compiler can vectorise
// the frame loop; with run-time indices it stays one element at a time.
template <typename Sample, int kChannels, output_layout kLayout, int kBlockWidth, bool kStandardMaps>
void remap_frames(const uint8_t *input, uint8_t *output, size_t n, size_t begin, const remap_maps &maps) {
    static_assert(kChannels == 6 || kChannels == 8, "6 or 8 channels");
    static_assert(kBlockWidth >= kChannels && kBlockWidth <= kMaxChannels, "block holds the channels");
    static_assert(kLayout == output_layout::split || kBlockWidth == kChannels,
                  "only the split layout pads blocks");
    constexpr size_t w = sizeof(Sample);
    constexpr bool split = kLayout == output_layout::split;
    constexpr bool has_block = kLayout != output_layout::records_pair_only;
    constexpr size_t record = 2 + (kLayout == output_layout::records_with_block ? kChannels : 0);
    constexpr size_t frame_step = kChannels * w;
    constexpr size_t pair_step = (split ? 2 : record) * w;
    constexpr size_t block_step = (split ? kBlockWidth : record) * w;

    // Locals, so that stores to the output cannot be taken to change them:
    // byte offsets of the remapped channels inside a sample frame, and the
    // downmix terms.
    size_t source[kChannels] = {};
    if constexpr (has_block) {
        for (int j = 0; j < kChannels; ++j) {
            source[j] = (kStandardMaps ? static_cast<size_t>(j) : maps.channel[j]) * w;
        }
    }
    size_t dm[kMaxDownmixEntries] = {};
    if constexpr (std::is_same_v<Sample, int16_t>) {
        for (int j = 0; j < downmix_entries<kChannels>(); ++j) {
            dm[j] = kStandardMaps ? standard_downmix_entry<kChannels>(j) : maps.downmix[j];
        }
    }

    uint8_t *const pair_out = output;
    uint8_t *const block_out = split ? output + 2 * n * w : output + 2 * w;
    for (size_t i = begin; i < n; ++i) {
        const uint8_t *const frame = input + i * frame_step;
        Sample pair[2];
        downmix_pair<Sample, kChannels>(frame, dm, pair);
        store_element(pair_out + i * pair_step, pair[0]);
        store_element(pair_out + i * pair_step + w, pair[1]);

        if constexpr (has_block) {
            copy_block<Sample, kChannels, kBlockWidth>(frame, source, block_out + i * block_step);
        }
    }
}

// A validated 6/8-channel call, as run_remap needs it.
struct remap_call {
    size_t frames;            // > 0
    bool wide;                // int32_t elements (bit_width 24) rather than int16_t
    output_layout layout;
    int block_width;          // split layout: 6 or 8; records: the channel count
    remap_maps maps;
};

// Channels 0 and 1 of n sample frames (n > 0) that lie `stride` elements
// apart. kStride fixes common strides at compile time; 0 takes `stride`.
template <typename Sample, size_t kStride>
void first_two_channels(const uint8_t *input, uint8_t *output, size_t n, size_t stride) {
    constexpr size_t w = sizeof(Sample);
    const size_t frame_step = (kStride != 0 ? kStride : stride) * w;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *const frame = input + i * frame_step;
        store_element(output + 2 * i * w, load_element<Sample>(frame));
        store_element(output + (2 * i + 1) * w, load_element<Sample>(frame + w));
    }
}

template <typename Sample>
void run_first_two_channels(const uint8_t *input, uint8_t *output, size_t n, size_t stride) {
    switch (stride) {
    case 2: first_two_channels<Sample, 2>(input, output, n, stride); return;
    case 6: first_two_channels<Sample, 6>(input, output, n, stride); return;
    case 8: first_two_channels<Sample, 8>(input, output, n, stride); return;
    default: first_two_channels<Sample, 0>(input, output, n, stride); return;
    }
}

}  // namespace zq::postproc

#endif
