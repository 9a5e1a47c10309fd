// Instruction-set targets of the vector kernels. A kernel is a template over
// one of these tags and reaches the hardware only through ops<Tag> (the
// primitive set of that target, in ops_*.h): a kernel written once runs on
// every target whose primitive set has what it calls, and fails to compile
// on one that lacks a primitive, rather than falling back to a scalar loop.
//
//   scalar: portable C++ on 16-byte arrays; what the tests compare against,
//           and what a target without vector units would run.
//   neon:   ARMv7-A NEON (softfp or hard float) and AArch64 Advanced SIMD.
//   x86:    SSE2, with SSSE3/SSE4.1 forms where the compiler targets them
//           (-march=x86-64-v2); the byte table lookup exists only with SSSE3.
//
// `native` is the best tag the compiler targets: the library runs it, the
// tests instantiate it beside `scalar`. This layer depends on nothing else
// of ours.
#ifndef ZQ_SIMD_TARGETS_H
#define ZQ_SIMD_TARGETS_H

// Primitives and the reads built on them are always inlined: a vector held
// across a call is spilled, and an out-of-line primitive costs more than it
// does.
#define ZQ_SIMD_INLINE __attribute__((always_inline)) inline

namespace zq::simd {

struct scalar {};
struct neon {};
struct x86 {};

#if (defined(__arm__) || defined(__aarch64__)) && !(defined(__ARM_NEON) || defined(__ARM_NEON__))
// An ARM build without NEON would run every kernel on the scalar set: the
// target is armeabi-v7a with NEON (-mfpu=neon) or arm64-v8a.
#error "ARM builds of the library need NEON (-mfpu=neon on ARMv7)"
#endif

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#define ZQ_SIMD_NATIVE_NEON 1
using native = neon;
#elif defined(__SSE2__)
#define ZQ_SIMD_NATIVE_X86 1
using native = x86;
#else
using native = scalar;
#endif

// x86-64 Linux builds also carry 32-byte AVX2 loops that the loader picks on
// CPUs with AVX2 (wide_x86.h); defined here, so that every file sees the
// kernels the same way.
#if defined(__x86_64__) && defined(__linux__) && !defined(__ANDROID__) && defined(__ELF__)
#define ZQ_SIMD_WIDE_X86 1
#endif

// The primitive set of a target; specialised in ops_scalar.h, ops_neon.h and
// ops_x86.h. The primary template is left undefined on purpose.
template <class Tag>
struct ops;

}  // namespace zq::simd

// Vector lanes are filled from memory bytes in order and read back as host
// integers; every target the library is built for is little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the vector kernels assume a little-endian host");

#endif
