// 32-byte (AVX2) forms of the mono/stereo block loops on x86-64 Linux, and
// the choice between them and the 16-byte kernels. The loader makes the
// choice once, when it relocates the module (avx2_selected is a GNU indirect
// function): the module keeps no writable data and runs no constructor for
// it, and no call repeats the CPU test, which costs more than the frame it
// would speed up (row dispatch/cpuid). CPUs without AVX2 run the 16-byte
// kernels as before; Android builds, which are not built with indirect
// functions, run them everywhere.
//
// The framed stream's noise scan has a 32-byte form as well.
//
// Each loop converts `blocks` whole steps of the mono/stereo kernel
// (pcm/mono_stereo_convert.h) from `in` (any address) to `first` and, for
// the planar layouts, `second` (any addresses, not overlapping `in`): 16
// samples a block, 32 for stereo planar output.
#ifndef ZQ_SIMD_WIDE_X86_H
#define ZQ_SIMD_WIDE_X86_H

#include <stddef.h>
#include <stdint.h>

#include "simd/targets.h"

#if defined(ZQ_SIMD_WIDE_X86)

namespace zq::simd::wide_x86 {

// True where the loader chose the 32-byte forms.
bool avx2_selected();
// The CPU test of that choice, for the tests.
bool avx2_usable();

using block_loop = void(const uint8_t *in, uint8_t *first, uint8_t *second, size_t blocks);
using in_place_loop = void(uint8_t *in, uint8_t *first, uint8_t *second, size_t blocks);

namespace avx2 {
// 8-bit offset-binary samples to 16-bit: in input order, each twice (mono
// interleaved), the values to both planes (mono planar), or split into
// left and right planes (stereo planar).
block_loop u8_blocks, u8_doubled_blocks, u8_twice_blocks, u8_split_blocks;
// Little-endian 16-bit samples: each twice, or split into planes.
block_loop s16_doubled_blocks, s16_split_blocks;
// Little-endian 24-bit samples to their top 16 bits, as the 8-bit ones.
block_loop s24_blocks, s24_doubled_blocks, s24_twice_blocks, s24_split_blocks;

// Big-endian 16-bit samples in input order (the framed stream's read-only
// frame), and rewritten in place as well, in order or each twice.
block_loop s16be_blocks;
in_place_loop s16be_in_place_blocks, s16be_doubled_in_place_blocks;
// The same to both planes (mono planar) and split into planes (stereo
// planar), rewritten in place.
in_place_loop s16be_twice_in_place_blocks, s16be_split_in_place_blocks;
// Big-endian 24-bit samples to their top 16 bits, rewritten in place
// little-endian, as the little-endian 24-bit loops.
in_place_loop s24be_in_place_blocks, s24be_doubled_in_place_blocks, s24be_twice_in_place_blocks,
    s24be_split_in_place_blocks;
// The first start position k + 64 i (k + 64 i <= last) whose 64 positions
// hold the byte pair b0 b1 (b0 at the position, b1 after it), or -1: reads
// in[k] to in[k + 64 i + 64] of the blocks it tests.
int32_t first_pair_block(const uint8_t *in, int32_t k, int32_t last, uint8_t b0, uint8_t b1);
}  // namespace avx2

}  // namespace zq::simd::wide_x86

#endif
#endif
