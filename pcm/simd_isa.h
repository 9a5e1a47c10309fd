// Instruction-set tags for the conversion kernels. Every kernel is a template
// over one of these: `portable` is plain C++ (what runs on a target without
// vector units, and what the tests compare the vector paths with); `neon` and
// `sse2` add explicit vector loops for the bulk of a frame and leave the tail
// to the portable loop. `native` is the best tag the compiler targets; the
// library is built with it, the tests instantiate both.
#ifndef ZQ_PCM_SIMD_ISA_H
#define ZQ_PCM_SIMD_ISA_H

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zq::pcm::isa {

struct portable {};
#if defined(__ARM_NEON)
struct neon {};
using native = neon;
#elif defined(__SSE2__)
struct sse2 {};
using native = sse2;
#else
using native = portable;
#endif

}  // namespace zq::pcm::isa

// The kernels move samples as bytes into 16- and 32-bit elements of host
// order; every target the library is built for is little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the conversion kernels assume a little-endian host");

#endif
