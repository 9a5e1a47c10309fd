// The primitive sets of every target the compiler can build here: the
// portable one always, and the native vector one (NEON or x86) beside it.
#ifndef ZQ_SIMD_OPS_H
#define ZQ_SIMD_OPS_H

#include "simd/ops_scalar.h"
#include "simd/targets.h"

#if defined(ZQ_SIMD_NATIVE_NEON)
#include "simd/ops_neon.h"
#elif defined(ZQ_SIMD_NATIVE_X86)
#include "simd/ops_x86.h"
#endif

#endif
