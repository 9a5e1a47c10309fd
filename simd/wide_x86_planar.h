// The 32-byte loops of the 6/8-channel kernel for planar 6/8-channel input
// (the contract is in wide_x86_multichannel.h, which includes this file).
#ifndef ZQ_SIMD_WIDE_X86_PLANAR_H
#define ZQ_SIMD_WIDE_X86_PLANAR_H

namespace zq::simd::wide_x86 {

}  // namespace zq::simd::wide_x86

#endif
