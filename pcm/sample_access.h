// Loads and stores of samples at arbitrary addresses. Input frames may start
// at any byte and outputs at any even byte, so every wider-than-byte access
// goes through memcpy, which compilers turn into single instructions where
// the target allows it.
#ifndef ZQ_PCM_SAMPLE_ACCESS_H
#define ZQ_PCM_SAMPLE_ACCESS_H

#include <cstdint>
#include <cstring>

namespace zq::pcm {

inline int16_t load_s16le(const uint8_t *p) {
    // Byte assembly is endian-independent; the target is little-endian anyway.
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// A packed 24-bit little-endian sample, sign-extended to 32 bits.
inline int32_t load_s24le(const uint8_t *p) {
    const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(u << 8) >> 8;
}

inline void store_s16(void *dst, int16_t v) { std::memcpy(dst, &v, sizeof v); }
inline void store_s32(void *dst, int32_t v) { std::memcpy(dst, &v, sizeof v); }

}  // namespace zq::pcm

#endif
