/* Bounds-checked memory copy and fill.
 *
 * Each function is told the size of the destination as well as the number of
 * bytes to move, and reports misuse with a result code instead of overrunning.
 * Bit 7 of a result is set exactly when the destination was written despite
 * the refusal (cleared or filled across all of dest_size bytes).
 *
 * Sizes: dest_size and count are unsigned 32-bit byte counts. The largest
 * accepted dest_size is 0x7FFFFFFF; a dest_size with its top bit set, or 0,
 * is out of range (0 is accepted only by the fills for a 0-byte fill).
 *
 * All functions are stateless and reentrant; they allocate nothing and print
 * nothing.
 */
#ifndef ZQ_SECURE_MEMORY_H
#define ZQ_SECURE_MEMORY_H

#include <stdint.h>

#include "zq_export.h"

/* Result of a memory function: one of the codes below, never anything else. */
typedef int32_t zq_mem_result;

#define MEM_OK 0
/* Same values as <errno.h> on Linux and Android; defining them identically
 * keeps either include order valid. */
#ifndef EINVAL
#define EINVAL 22
#endif
#ifndef ERANGE
#define ERANGE 34
#endif
#define ERR_INVAL_CLEARED 150   /* source null; destination cleared */
#define ERR_RANGE_CLEARED 162   /* count > dest_size; destination cleared/filled */
#define ERR_OVERLAP_CLEARED 182 /* ranges overlap; destination cleared */

/* Largest accepted destination size. */
#define ZQ_MEM_MAX_DEST_SIZE 0x7FFFFFFFu

ZQ_EXTERN_C_BEGIN

/* Fills `count` bytes from `dest` with the low byte of `c`.
 *   MEM_OK             filled (count 0 writes nothing, even with dest_size 0)
 *   ERANGE             dest_size 0 or above 0x7FFFFFFF; nothing written
 *                      (tested before dest, so a null dest may give ERANGE)
 *   EINVAL             dest null; nothing written
 *   ERR_RANGE_CLEARED  count > dest_size; all dest_size bytes filled with c
 * The fill is never removed by the optimiser, even if dest is dead after it. */
ZQ_EXPORT zq_mem_result zq_memset_s(void *dest, uint32_t dest_size, int32_t c, uint32_t count);

/* As zq_memset_s; fills of up to 32 bytes use straight-line stores (wide ones
 * only on an 8-byte aligned dest and for c exactly 0 or 255). */
ZQ_EXPORT zq_mem_result zq_memset_sOptAsm(void *dest, uint32_t dest_size, int32_t c, uint32_t count);

/* As zq_memset_sOptAsm, except that dest_size is not range-tested on the
 * success path: dest_size above 0x7FFFFFFF with count <= dest_size fills and
 * returns MEM_OK. */
ZQ_EXPORT zq_mem_result zq_memset_sOptTc(void *dest, uint32_t dest_size, int32_t c, uint32_t count);

/* Copies `count` bytes from `src` to `dest`.
 *   MEM_OK               copied; also count 0, or src == dest with count <= dest_size
 *                        (nothing written in those two cases)
 *   ERANGE               dest_size 0 or above 0x7FFFFFFF; nothing written
 *   EINVAL               dest null; nothing written
 *   ERR_INVAL_CLEARED    src null; all dest_size bytes set to 0 (even for count 0)
 *   ERR_RANGE_CLEARED    count > dest_size; all dest_size bytes set to 0
 *   ERR_OVERLAP_CLEARED  the count-byte ranges overlap; all dest_size bytes set to 0
 * Ranges that merely touch are disjoint. Clearing covers dest_size bytes, so a
 * source lying inside them is cleared too. */
ZQ_EXPORT zq_mem_result zq_memcpy_s(void *dest, uint32_t dest_size, const void *src, uint32_t count);

/* As zq_memcpy_s; copies of up to 64 bytes use straight-line moves (wide ones
 * only when dest and src are both 8-byte aligned). */
ZQ_EXPORT zq_mem_result zq_memcpy_sOptAsm(void *dest, uint32_t dest_size, const void *src, uint32_t count);

/* As zq_memcpy_sOptAsm, except that dest_size is not range-tested on the
 * success path: dest_size above 0x7FFFFFFF with otherwise valid arguments
 * copies and returns MEM_OK. */
ZQ_EXPORT zq_mem_result zq_memcpy_sOptTc(void *dest, uint32_t dest_size, const void *src, uint32_t count);

ZQ_EXTERN_C_END

#endif /* ZQ_SECURE_MEMORY_H */
