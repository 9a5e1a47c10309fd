// The fuzz targets' names for the shared reference model of the conversions
// (tests/support/pcm_reference_model.h), which the unit tests use as well.
#ifndef ZQ_FUZZ_PCM_REFERENCE_MODEL_H
#define ZQ_FUZZ_PCM_REFERENCE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/pcm_reference_model.h"

namespace zq_fuzz {

using zq_model::FrameShape;
using zq_model::sample_width;

inline int32_t model_samples_per_channel(const FrameShape &s) { return zq_model::samples_per_channel(s); }
inline size_t model_output_bytes(const FrameShape &s) { return zq_model::output_bytes(s); }
inline std::vector<uint8_t> model_swapped(const FrameShape &s, const uint8_t *frame) {
    return zq_model::swapped_frame(s, frame);
}

// Writes one frame decode over the start of `out` (the output buffer's bytes
// before the call); the bytes past what the frame writes stay as they are.
inline void model_decode(const FrameShape &s, const uint8_t *frame, std::vector<uint8_t> &out) {
    const std::vector<uint8_t> written = zq_model::decode_frame(s, frame).output;
    for (size_t i = 0; i < written.size(); ++i) out[i] = written[i];
}

}  // namespace zq_fuzz

#endif
