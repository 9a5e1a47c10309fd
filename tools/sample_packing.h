// The host's repacking of input samples into the bytes the plug-in takes:
// whole buffers at a time, one pass, with the channel reordering, the sign
// convention and the byte order folded in.
#ifndef ZQ_TOOLS_SAMPLE_PACKING_H
#define ZQ_TOOLS_SAMPLE_PACKING_H

#include <cstddef>
#include <cstdint>

namespace zq_host {

struct PackFormat {
    uint32_t channels = 2;
    uint32_t width = 2;            // bytes per sample: 1, 2 or 3
    bool big_endian = false;       // of the packed bytes
    bool flip_sign = false;        // invert the top bit of every sample (signed <-> unsigned)
    const uint32_t *order = nullptr;  // order[p]: source channel of output channel p; null keeps the order
};

// True when repack_bytes would only copy.
bool repack_is_copy(const PackFormat &format);

// Packed samples to packed samples of the same width and byte order:
// reorders channels and flips signs. `frames` whole sample frames; `src`
// and `dst` do not overlap.
void repack_bytes(const uint8_t *src, uint8_t *dst, size_t frames, const PackFormat &format);

// libsndfile's left-justified 32-bit samples to packed samples of
// format.width bytes (the upper bits of each sample; nothing rounded).
void pack_s32(const int32_t *src, uint8_t *dst, size_t frames, const PackFormat &format);

}  // namespace zq_host

#endif
