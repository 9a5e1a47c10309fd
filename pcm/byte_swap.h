// In-place conversion of big-endian 16- and 24-bit samples to little-endian.
// The swap rewrites the caller's input frame rather than a copy: the decoder
// promises no intermediate buffer, and the converters then read every frame
// the same way whatever its byte order.
#ifndef ZQ_PCM_BYTE_SWAP_H
#define ZQ_PCM_BYTE_SWAP_H

#include <cstddef>
#include <cstdint>

namespace zq::pcm {

// Exchanges the two bytes of each of `count` 2-byte samples.
inline void swap_s16be_in_place(uint8_t *samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t *p = samples + 2 * i;
        const uint8_t first = p[0];
        p[0] = p[1];
        p[1] = first;
    }
}

// Exchanges the first and third byte of each of `count` packed 3-byte
// samples; the middle byte is already in place.
inline void swap_s24be_in_place(uint8_t *samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t *p = samples + 3 * i;
        const uint8_t first = p[0];
        p[0] = p[2];
        p[2] = first;
    }
}

// Swaps every whole sample of a frame of `frame_bytes` bytes and `width`-byte
// samples; the bytes of a trailing partial sample, and 8-bit frames, stay as
// they are.
inline void swap_frame_to_le(uint8_t *frame, uint32_t frame_bytes, uint32_t width) {
    if (width == 2) {
        swap_s16be_in_place(frame, frame_bytes / 2u);
    } else if (width == 3) {
        swap_s24be_in_place(frame, frame_bytes / 3u);
    }
}

}  // namespace zq::pcm

#endif
