// Framed stereo stream: 1924-byte frames of 960 big-endian 16-bit samples
// behind a 4-byte header that starts with the sync bytes 0xA0 0x06.
#include <stddef.h>
#include <stdint.h>

#include "pcm/mono_stereo_convert.h"
#include "plugin/framed_stream_scanner.h"
#include "plugin/output_record.h"
#include "simd/ops.h"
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
constexpr int32_t kPairBlock = 64;

// Lane i: q[i], q[i + 1] is the sync pair.
template <class Tag>
ZQ_SIMD_INLINE typename simd::ops<Tag>::V sync_pairs16(const uint8_t *q) {
    using O = simd::ops<Tag>;
    return O::bit_and(O::eq8(O::load(q), O::splat8(kSyncByte0)), O::eq8(O::load(q + 1), O::splat8(kSyncByte1)));
}

// True when some q[i], q[i + 1] with i in [0, kPairBlock) is the pair; reads
// q[0] to q[kPairBlock].
template <class Tag>
ZQ_SIMD_INLINE bool block_has_sync_pair(const uint8_t *q) {
    using O = simd::ops<Tag>;
    static_assert(kPairBlock == 64, "four vectors per block");
    return O::any_true(O::bit_or(O::bit_or(sync_pairs16<Tag>(q), sync_pairs16<Tag>(q + 16)),
                                 O::bit_or(sync_pairs16<Tag>(q + 32), sync_pairs16<Tag>(q + 48))));
}

// A block read starts at a position <= last and ends kPairBlock bytes later,
// inside the kScanWindowBytes - 1 bytes that follow the last start position.
static_assert(kPairBlock < kScanWindowBytes - 1, "block reads past the scan window");

// Returns the first start position k in [0, last] that passes the four sync
// tests, or -1. Blocks without the pair are skipped whole; in a block with one
// every position is tested in order, so the result is that of a byte-by-byte
// scan.
int32_t find_frame(const uint8_t *p, int32_t last) {
    for (int32_t k = 0; k <= last; k += kPairBlock) {
        if (!block_has_sync_pair<simd::native>(p + k)) continue;
        const int32_t block_last = last - k < kPairBlock ? last : k + kPairBlock - 1;
        for (int32_t j = k; j <= block_last; ++j) {
            if (is_frame_start(p, j)) return j;
        }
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
