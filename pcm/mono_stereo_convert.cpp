// The read-only entry of the 16-bit big-endian kernel, for callers whose
// source must stay as it is (the framed stream's frame payload).
#include "pcm/mono_stereo_convert.h"

namespace zq::pcm {

void convert_s16be_to_s16(const uint8_t *src, uint8_t *dst, size_t count) {
    convert_mono_stereo<simd::s16be, stereo_layout::stereo_interleaved, false>(src, count, dst);
}

}  // namespace zq::pcm
