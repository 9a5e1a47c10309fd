// Framed stereo stream: 1924-byte frames of 960 big-endian 16-bit samples
// behind a 4-byte header that starts with the sync bytes 0xA0 0x06.
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Returns the first start position k in [0, last] that passes the four sync
// tests, or -1. memchr skips straight to the next 0xA0 candidate; positions
// it passes over fail the first test, so the result equals a byte-by-byte scan.
int32_t find_frame(const uint8_t *p, int32_t last) {
    int32_t k = 0;
    while (k <= last) {
        const void *hit = std::memchr(p + k, kSyncByte0, static_cast<size_t>(last - k) + 1u);
        if (hit == nullptr) return -1;
        k = static_cast<int32_t>(static_cast<const uint8_t *>(hit) - p);
        if (p[k + 1] == kSyncByte1 && p[k + kFrameBytes] == kSyncByte0 && p[k + kFrameBytes + 1] == kSyncByte1) {
            return k;
        }
        ++k;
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
