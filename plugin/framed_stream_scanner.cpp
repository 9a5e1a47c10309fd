// Framed stereo stream: 1924-byte frames of 960 big-endian 16-bit samples
// behind a 4-byte header that starts with the sync bytes 0xA0 0x06.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "plugin/framed_stream_scanner.h"
#include "plugin/input_cursor.h"
#include "plugin/output_record.h"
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
// block_has_sync_pair(q) is true when some q[i], q[i + 1] with i in
// [0, kPairBlock) is the pair; it reads q[0] to q[kPairBlock].
#if defined(__ARM_NEON)
constexpr int32_t kPairBlock = 32;

bool block_has_sync_pair(const uint8_t *q) {
    const uint8x16_t sync0 = vdupq_n_u8(kSyncByte0);
    const uint8x16_t sync1 = vdupq_n_u8(kSyncByte1);
    const uint8x16_t lo = vandq_u8(vceqq_u8(vld1q_u8(q), sync0), vceqq_u8(vld1q_u8(q + 1), sync1));
    const uint8x16_t hi = vandq_u8(vceqq_u8(vld1q_u8(q + 16), sync0), vceqq_u8(vld1q_u8(q + 17), sync1));
    const uint8x16_t any = vorrq_u8(lo, hi);
    const uint32x2_t folded = vreinterpret_u32_u8(vorr_u8(vget_low_u8(any), vget_high_u8(any)));
    return (vget_lane_u32(folded, 0) | vget_lane_u32(folded, 1)) != 0;
}
#elif defined(__SSE2__)
constexpr int32_t kPairBlock = 64;

__m128i load16(const uint8_t *q) { return _mm_loadu_si128(static_cast<const __m128i *>(static_cast<const void *>(q))); }

__m128i pairs16(const uint8_t *q) {
    return _mm_and_si128(_mm_cmpeq_epi8(load16(q), _mm_set1_epi8(static_cast<char>(kSyncByte0))),
                         _mm_cmpeq_epi8(load16(q + 1), _mm_set1_epi8(static_cast<char>(kSyncByte1))));
}

bool block_has_sync_pair(const uint8_t *q) {
    const __m128i any = _mm_or_si128(_mm_or_si128(pairs16(q), pairs16(q + 16)),
                                     _mm_or_si128(pairs16(q + 32), pairs16(q + 48)));
    return _mm_movemask_epi8(any) != 0;
}
#else
constexpr int32_t kPairBlock = 1;

bool block_has_sync_pair(const uint8_t *q) { return q[0] == kSyncByte0 && q[1] == kSyncByte1; }
#endif

// A block read starts at a position <= last and ends kPairBlock bytes later,
// inside the kScanWindowBytes - 1 bytes that follow the last start position.
static_assert(kPairBlock < kScanWindowBytes - 1, "block reads past the scan window");

// Returns the first start position k in [0, last] that passes the four sync
// tests, or -1. Blocks without the pair are skipped whole; in a block with one
// every position is tested in order, so the result is that of a byte-by-byte
// scan.
int32_t find_frame(const uint8_t *p, int32_t last) {
    for (int32_t k = 0; k <= last; k += kPairBlock) {
        if (!block_has_sync_pair(p + k)) continue;
        const int32_t block_last = last - k < kPairBlock ? last : k + kPairBlock - 1;
        for (int32_t j = k; j <= block_last; ++j) {
            if (is_frame_start(p, j)) return j;
        }
    }
    return -1;
}

// Big-endian 16-bit samples to host order; dst needs no alignment.
void s16be_to_s16(const uint8_t *src, uint8_t *dst, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>((src[2 * i] << 8) | src[2 * i + 1]);
        std::memcpy(dst + 2 * i, &v, sizeof v);
    }
}

void advance(input_cursor &cursor, int32_t bytes) {
    cursor.data += bytes;
    cursor.remaining -= bytes;
}

}  // namespace

zq_dec_status decode_framed_frame(input_cursor &cursor, void *pcm_buffer, decode_out_frame *a_out) {
    const int32_t n = cursor.remaining;
    if (n < kScanWindowBytes) return DEC_ERR_NOT_ENOUGH_DATA;

    const uint8_t *const p = cursor.data;
    const int32_t last_start = n - kScanWindowBytes;
    const int32_t k = find_frame(p, last_start);
    if (k < 0) {
        // Keep the last 1927 bytes: they may begin a frame whose tail is still to come.
        advance(cursor, last_start + 1);
        return DEC_ERR_NOT_ENOUGH_DATA;
    }

    const uint8_t *const frame = p + k;
    s16be_to_s16(frame + kHeaderBytes, static_cast<uint8_t *>(pcm_buffer), kFrameSamples);
    const uint32_t rate = (frame[kRateCodeOffset] & kRateCodeMask) == kRateCode44100 ? 44100u : 48000u;
    describe_frame(a_out, {kFrameSamples / kChannels, kChannels, kChannels, rate});

    advance(cursor, k + kFrameBytes);
    return 0;
}

}  // namespace zq::plugin
