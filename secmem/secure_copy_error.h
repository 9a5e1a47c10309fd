// The shared refusal path of the bounds-checked copies. Internal: hidden and
// not exported.
#ifndef ZQ_SECMEM_SECURE_COPY_ERROR_H
#define ZQ_SECMEM_SECURE_COPY_ERROR_H

#include <stdint.h>

#include "zq_secure_memory.h"

// Decides the result of a copy whose success test failed, given the copy's
// own arguments, and clears the destination where the result says so. The
// tests run from the one that forbids any write to the ones that clear, so a
// call with several faults gets the result of the topmost row:
//   ERANGE               dest_size 0 or above 0x7FFFFFFF; nothing written
//   EINVAL               dest null
//   ERR_INVAL_CLEARED    src null; all dest_size bytes set to 0
//   ERR_RANGE_CLEARED    count > dest_size; all dest_size bytes set to 0
//   ERR_OVERLAP_CLEARED  the count-byte ranges overlap; all dest_size bytes 0
//   MEM_OK               otherwise (count 0, or dest == src); nothing written
// It never copies.
zq_mem_result SecMemcpyError(void *dest, uint32_t dest_size, const void *src, uint32_t count);

#endif
