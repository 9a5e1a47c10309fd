// Framed stereo stream: 1924-byte frames of 960 big-endian 16-bit samples
// behind a 4-byte header that starts with the sync bytes 0xA0 0x06.
#include <stddef.h>
#include <stdint.h>

#include "pcm/mono_stereo_convert.h"
#include "plugin/framed_stream_scanner.h"
#include "plugin/output_record.h"
#include "simd/ops.h"
#include "simd/wide_x86.h"
#include "zq_audio_decode.h"

namespace zq::plugin {

namespace {

constexpr uint8_t kSyncByte0 = 0xA0;
constexpr uint8_t kSyncByte1 = 0x06;
constexpr int32_t kHeaderBytes = 4;
constexpr int32_t kFrameBytes = 1924;
constexpr uint32_t kFrameSamples = 960;  // both channels
constexpr uint32_t kChannels = 2;
// A frame counts only once the next frame's header has arrived behind it.
constexpr int32_t kScanWindowBytes = kFrameBytes + kHeaderBytes;

constexpr int32_t kRateCodeOffset = 3;
constexpr uint8_t kRateCodeMask = 0x38;
constexpr uint8_t kRateCode44100 = 0x08;

static_assert(kHeaderBytes + 2 * static_cast<int32_t>(kFrameSamples) == kFrameBytes, "frame layout");

bool is_frame_start(const uint8_t *p, int32_t k) {
    return p[k] == kSyncByte0 && p[k + 1] == kSyncByte1 && p[k + kFrameBytes] == kSyncByte0 &&
           p[k + kFrameBytes + 1] == kSyncByte1;
}

// The sync pair test on a whole block of start positions at once: both bytes
// compared for every position of the block, so that noise costs a few vector
// instructions per block however often one of the two bytes occurs in it.
// The block is as many vectors as the target tests per reduction.
constexpr int32_t kPairBlock = 16 * simd::ops<simd::native>::pair_scan_vectors;
static_assert(kPairBlock % 64 == 0, "blocks of 64-byte loads");

// Lane i of vector v: q[16 v + i], q[16 v + i + 1] is the sync pair, for
// q = a = b - 1; the four vectors of the 64 positions or-ed, a and b stepped
// past them. Group kGroup of a block loads into registers of its own.
template <class Tag, int kGroup>
ZQ_SIMD_INLINE typename simd::ops<Tag>::V next_sync_pairs64(const uint8_t *&a, const uint8_t *&b) {
    using O = simd::ops<Tag>;
    const typename O::V4 x = O::template load_x4_next<2 * kGroup>(a);
    const typename O::V4 y = O::template load_x4_next<2 * kGroup + 1>(b);
    const auto pairs = [&x, &y](int v) {
        return O::bit_and(O::eq8(x.val[v], O::splat8(kSyncByte0)), O::eq8(y.val[v], O::splat8(kSyncByte1)));
    };
    return O::bit_or(O::bit_or(pairs(0), pairs(1)), O::bit_or(pairs(2), pairs(3)));
}

// True when some q[i], q[i + 1] with i in [0, kBlock) is the pair, for
// q = a = b - 1; reads q[0] to q[kBlock], a and b stepped past the block.
template <class Tag, int32_t kBlock>
ZQ_SIMD_INLINE bool next_block_has_sync_pair(const uint8_t *&a, const uint8_t *&b) {
    using O = simd::ops<Tag>;
    static_assert(kBlock == 64 || kBlock == 128, "one or two groups of 64 positions");
    const typename O::V found = next_sync_pairs64<Tag, 0>(a, b);
    if constexpr (kBlock == 64) {
        return O::any_true(found);
    } else {
        const typename O::V more = next_sync_pairs64<Tag, 1>(a, b);
        return O::any_true(O::pair_scan_merge_by_max ? O::max8(found, more) : O::bit_or(found, more));
    }
}

// A block read starts at a position <= last and ends kPairBlock bytes later,
// inside the kScanWindowBytes - 1 bytes that follow the last start position.
static_assert(kPairBlock < kScanWindowBytes - 1, "block reads past the scan window");

// The first position in [k, block_last] that passes the four sync tests, or -1.
int32_t first_frame_start(const uint8_t *p, int32_t k, int32_t block_last) {
    for (int32_t j = k; j <= block_last; ++j) {
        if (is_frame_start(p, j)) return j;
    }
    return -1;
}

// Returns the first start position k in [0, last] that passes the four sync
// tests, or -1. Blocks without the pair are skipped whole; in a block with one
// every position is tested in order, so the result is that of a byte-by-byte
// scan.
int32_t find_frame(const uint8_t *p, int32_t last) {
#if defined(ZQ_SIMD_WIDE_X86)
    // 64 positions a test in 32-byte vectors, where the loader chose those
    // (row entry/framed/noise).
    if (simd::wide_x86::avx2_selected()) {
        for (int32_t k = 0; (k = simd::wide_x86::avx2::first_pair_block(p, k, last, kSyncByte0, kSyncByte1)) >= 0;
             k += 64) {
            const int32_t j = first_frame_start(p, k, last - k < 64 ? last : k + 63);
            if (j >= 0) return j;
        }
        return -1;
    }
#endif
    const uint8_t *a = p, *b = p + 1;
    int32_t k = 0;
    // Where blocks are wider, the first 64 positions are tested alone: a
    // stream in sync has its frame at 0 and pays for no more (row
    // entry/framed/frame).
    if constexpr (kPairBlock > 64) {
        if (next_block_has_sync_pair<simd::native, 64>(a, b)) {
            const int32_t j = first_frame_start(p, 0, last < 63 ? last : 63);
            if (j >= 0) return j;
        }
        k = 64;
    }
    for (; k <= last; k += kPairBlock) {
        if (!next_block_has_sync_pair<simd::native, kPairBlock>(a, b)) continue;
        const int32_t j = first_frame_start(p, k, last - k < kPairBlock ? last : k + kPairBlock - 1);
        if (j >= 0) return j;
    }
    return -1;
}

void advance(decode_in_packet &in, int32_t bytes) {
    in.payload += bytes;
    in.payload_len -= bytes;
}

}  // namespace

zq_dec_status decode_framed_frame(decode_in_packet &in, void *pcm_buffer, decode_out_frame *a_out) {
    const int32_t n = in.payload_len;
    if (n < kScanWindowBytes) return DEC_ERR_NOT_ENOUGH_DATA;

    const uint8_t *const p = in.payload;
    const int32_t last_start = n - kScanWindowBytes;
    const int32_t k = find_frame(p, last_start);
    if (k < 0) {
        // Keep the last 1927 bytes: they may begin a frame whose tail is still to come.
        advance(in, last_start + 1);
        return DEC_ERR_NOT_ENOUGH_DATA;
    }

    const uint8_t *const frame = p + k;
    // The same 16-bit big-endian kernel as raw PCM frames, in its form that
    // leaves the source as it is: the scanner only reads the packet.
    zq::pcm::convert_s16be_to_s16(frame + kHeaderBytes, static_cast<uint8_t *>(pcm_buffer), kFrameSamples);
    const uint32_t rate = (frame[kRateCodeOffset] & kRateCodeMask) == kRateCode44100 ? 44100u : 48000u;
    describe_frame(a_out, {kFrameSamples / kChannels, kChannels, kChannels, rate});

    advance(in, k + kFrameBytes);
    return 0;
}

}  // namespace zq::plugin
