// Result and clearing for refused bounds-checked copies.
#include "secmem/secure_copy_error.h"

#include "secmem/copy_ranges.h"
#include "secmem/library_calls.h"

zq_mem_result SecMemcpyError(void *dest, uint32_t dest_size, const void *src, uint32_t count) {
    using zq::secmem::address_of;

    // The size is judged before the pointers, and dest before src, unlike the
    // success test: a bad size never leads to a write, whatever else is wrong.
    if (dest_size == 0 || dest_size > ZQ_MEM_MAX_DEST_SIZE) {
        return ERANGE;
    }
    if (dest == nullptr) {
        return EINVAL;
    }
    zq_mem_result result = MEM_OK;
    if (src == nullptr) {
        result = ERR_INVAL_CLEARED;
    } else if (count > dest_size) {
        result = ERR_RANGE_CLEARED;
    } else if (zq::secmem::copy_ranges_overlap(address_of(dest), address_of(src), count)) {
        result = ERR_OVERLAP_CLEARED;
    }
    if (result != MEM_OK) {
        // The whole declared destination, not count bytes; a source lying
        // inside it is cleared with it.
        zq::secmem::library_fill(dest, 0, dest_size);
    }
    return result;
}
