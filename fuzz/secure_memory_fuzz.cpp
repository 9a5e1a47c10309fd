// The six bounds-checked copy and fill functions on one allocation, with
// arbitrary offsets, sizes, counts, fill values, overlaps and null pointers.
// An independent model of the refusal and clearing rules gives the result
// code and the bytes the call must leave; the whole allocation is compared
// after every call, so a byte written outside what the rules allow is a
// finding too. Calls that by those rules would reach outside the allocation
// (the caller's responsibility) are skipped before they are made.
//
// Input: allocation size, then 16-byte operations, then the initial content.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "zq_secure_memory.h"

namespace {

using CopyFn = zq_mem_result (*)(void *, uint32_t, const void *, uint32_t);
using FillFn = zq_mem_result (*)(void *, uint32_t, int32_t, uint32_t);

struct Copier {
    const char *name;
    CopyFn fn;
    bool tests_range;
};
struct Filler {
    const char *name;
    FillFn fn;
    bool tests_range;
};
const Copier kCopiers[3] = {{"zq_memcpy_s", zq_memcpy_s, true},
                            {"zq_memcpy_sOptAsm", zq_memcpy_sOptAsm, true},
                            {"zq_memcpy_sOptTc", zq_memcpy_sOptTc, false}};
const Filler kFillers[3] = {{"zq_memset_s", zq_memset_s, true},
                            {"zq_memset_sOptAsm", zq_memset_sOptAsm, true},
                            {"zq_memset_sOptTc", zq_memset_sOptTc, false}};

// Sizes and counts: small ones around the block sizes of the variants, the
// edges of the accepted range, or raw words.
uint32_t pick_size(uint8_t sel, uint32_t raw, uint32_t room) {
    switch (sel & 7) {
        case 0: return 0;
        case 1: return 0x80000000u;
        case 2: return 0xFFFFFFFFu;
        case 3: return 0x7FFFFFFFu;
        case 4: return raw;
        default: return room == 0 ? raw % 70 : raw % (room + 3);
    }
}

struct Outcome {
    zq_mem_result result;
    bool writes;
    uint32_t start;  // offset of the bytes written
    uint32_t length;
    bool copies;     // the bytes come from the source, else `fill`
    uint8_t fill;
};

bool in_range(uint32_t dest_size) { return static_cast<int32_t>(dest_size) >= 0; }

// The copy rules: success test, then the error rules in their own order.
Outcome model_copy(bool tests_range, bool dest_null, uint32_t dest_off, uint32_t dest_size, bool src_null,
                   uint32_t src_off, uint32_t count) {
    const bool disjoint = src_off < dest_off ? src_off + static_cast<uint64_t>(count) <= dest_off
                                             : dest_off < src_off && dest_off + static_cast<uint64_t>(count) <= src_off;
    const bool ok = count != 0 && (!tests_range || in_range(dest_size)) && !src_null && !dest_null &&
                    count <= dest_size && disjoint;
    if (ok) return {MEM_OK, true, dest_off, count, true, 0};
    if (static_cast<int32_t>(dest_size) < 1) return {ERANGE, false, 0, 0, false, 0};
    if (dest_null) return {EINVAL, false, 0, 0, false, 0};
    if (src_null) return {ERR_INVAL_CLEARED, true, dest_off, dest_size, false, 0};
    if (count > dest_size) return {ERR_RANGE_CLEARED, true, dest_off, dest_size, false, 0};
    const bool overlap = (src_off < dest_off && src_off + static_cast<uint64_t>(count) > dest_off) ||
                         (dest_off < src_off && dest_off + static_cast<uint64_t>(count) > src_off);
    if (overlap) return {ERR_OVERLAP_CLEARED, true, dest_off, dest_size, false, 0};
    return {MEM_OK, false, 0, 0, false, 0};
}

Outcome model_fill(bool tests_range, bool dest_null, uint32_t dest_off, uint32_t dest_size, int32_t c,
                   uint32_t count) {
    const uint8_t byte = static_cast<uint8_t>(c & 0xFF);
    const bool ok = !dest_null && (!tests_range || in_range(dest_size)) && count <= dest_size;
    if (ok) return {MEM_OK, count != 0, dest_off, count, false, byte};
    if (static_cast<int32_t>(dest_size) < 1) return {ERANGE, false, 0, 0, false, 0};
    if (dest_null) return {EINVAL, false, 0, 0, false, 0};
    return {ERR_RANGE_CLEARED, true, dest_off, dest_size, false, byte};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zq_fuzz::Reader in(data, size);
    const uint32_t alloc = in.u16() % 1024 + 1;
    const unsigned ops = in.u8() % 16 + 1;
    std::vector<uint8_t> op_bytes(ops * 16);
    in.bytes(op_bytes.data(), op_bytes.size());

    uint8_t *const block = static_cast<uint8_t *>(std::malloc(alloc));
    for (uint32_t i = 0; i < alloc; ++i) block[i] = in.empty() ? static_cast<uint8_t>(i * 29 + 1) : in.u8();
    std::vector<uint8_t> model(block, block + alloc);

    for (unsigned i = 0; i < ops; ++i) {
        zq_fuzz::Reader op(op_bytes.data() + 16 * i, 16);
        const uint8_t kind = op.u8();
        const uint8_t flags = op.u8();
        const uint32_t dest_off = op.u16() % (alloc + 1);
        const uint32_t src_off = op.u16() % (alloc + 1);
        const uint8_t size_sel = op.u8();
        const uint8_t count_sel = op.u8();
        const uint32_t size_raw = op.u32();
        const uint32_t count_raw = op.u32();
        const uint32_t dest_size = pick_size(size_sel, size_raw, alloc - dest_off);
        const uint32_t count = (count_sel & 0x80) ? dest_size + (count_sel & 3) - 1
                                                  : pick_size(count_sel, count_raw, alloc - dest_off);
        const bool dest_null = (flags & 0x0F) == 0x0A;
        const bool src_null = (flags & 0xF0) == 0xA0;
        const bool is_copy = (kind & 1) == 0;
        const unsigned variant = (kind >> 1) % 3;

        Outcome want;
        int32_t c = 0;
        if (is_copy) {
            want = model_copy(kCopiers[variant].tests_range, dest_null, dest_off, dest_size, src_null, src_off, count);
        } else {
            const uint8_t value_sel = flags >> 5;
            c = value_sel == 0 ? 0 : value_sel == 1 ? 255 : value_sel == 2 ? -1 : static_cast<int32_t>(count_raw ^ size_raw);
            want = model_fill(kFillers[variant].tests_range, dest_null, dest_off, dest_size, c, count);
        }
        // Skip calls that by the rules would reach outside the allocation.
        if (want.writes && static_cast<uint64_t>(want.start) + want.length > alloc) continue;
        if (want.copies && static_cast<uint64_t>(src_off) + want.length > alloc) continue;

        void *const dest = dest_null ? nullptr : block + dest_off;
        const void *const src = src_null ? nullptr : block + src_off;
        const zq_mem_result got = is_copy ? kCopiers[variant].fn(dest, dest_size, src, count)
                                          : kFillers[variant].fn(dest, dest_size, c, count);
        const char *name = is_copy ? kCopiers[variant].name : kFillers[variant].name;
        ZQ_FUZZ_CHECK(got == want.result,
                      "%s(dest %s+%u, dest_size 0x%x, %s %s+%u / c %d, count 0x%x) returned %d, expected %d", name,
                      dest_null ? "null" : "block", dest_off, dest_size, is_copy ? "src" : "", src_null ? "null" : "block",
                      src_off, c, count, got, want.result);
        if (want.writes) {
            if (want.copies) {
                std::memmove(model.data() + want.start, model.data() + src_off, want.length);
            } else {
                std::memset(model.data() + want.start, want.fill, want.length);
            }
        }
        for (uint32_t b = 0; b < alloc; ++b) {
            ZQ_FUZZ_CHECK(block[b] == model[b],
                          "%s(dest %s+%u, dest_size 0x%x, src %s+%u, c %d, count 0x%x): byte %u is 0x%02x, "
                          "expected 0x%02x", name, dest_null ? "null" : "block", dest_off, dest_size,
                          src_null ? "null" : "block", src_off, c, count, b, block[b], model[b]);
        }
    }
    std::free(block);
    return 0;
}
