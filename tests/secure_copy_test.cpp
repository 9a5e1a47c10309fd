// Bounds-checked copies: every result of the contract with the bytes it
// leaves behind (including sources cleared with the destination they lie
// in), the refusal rules of SecMemcpyError on their own, the overlap test on
// extreme addresses, and the small-block variants against the library copy
// at every count around their threshold and every pair of alignments.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "page_end_buffer.h"
#include "secmem/copy_ranges.h"
#include "secmem/secure_copy_error.h"
#include "zq_secure_memory.h"

namespace {

using copy_fn = zq_mem_result (*)(void *, uint32_t, const void *, uint32_t);

struct named_copy {
    const char *name;
    copy_fn fn;
};

// Order of the expected results in the tables below.
constexpr named_copy kCopies[] = {
    {"zq_memcpy_s", zq_memcpy_s},
    {"zq_memcpy_sOptAsm", zq_memcpy_sOptAsm},
    {"zq_memcpy_sOptTc", zq_memcpy_sOptTc},
};
constexpr size_t kCopyCount = sizeof kCopies / sizeof kCopies[0];

// Never 0, so a cleared byte always shows; period 255, so a copy from the
// wrong offset shows too.
uint8_t pattern_byte(size_t i) { return static_cast<uint8_t>(1 + (i * 7) % 255); }

// One piece of memory holding destination and source, so that a row can
// place them apart, touching or overlapping by offsets alone.
constexpr size_t kMemorySize = 1024;
constexpr long kNull = -1;
constexpr long kDest = 64;   // usual destination
constexpr long kSrc = 512;   // usual source, far from kDest

struct shared_memory {
    alignas(16) uint8_t bytes[kMemorySize];
    shared_memory() {
        for (size_t i = 0; i < kMemorySize; ++i) {
            bytes[i] = pattern_byte(i);
        }
    }
    uint8_t *at(long offset) { return offset == kNull ? nullptr : bytes + offset; }
};

// The memory after a call with the given result, from the contract: MEM_OK
// copies count bytes (nothing when count is 0 or dest equals src); ERANGE
// and EINVAL write nothing; the three cleared codes zero dest_size bytes.
shared_memory expected_memory(zq_mem_result result, long dest, uint32_t dest_size, long src,
                              uint32_t count) {
    shared_memory model;
    const shared_memory original;
    if (result == MEM_OK && count != 0 && dest != src) {
        for (uint32_t i = 0; i < count; ++i) {
            model.bytes[dest + i] = original.bytes[src + i];
        }
    } else if (result == ERR_INVAL_CLEARED || result == ERR_RANGE_CLEARED ||
               result == ERR_OVERLAP_CLEARED) {
        for (uint32_t i = 0; i < dest_size; ++i) {
            model.bytes[dest + i] = 0;
        }
    }
    return model;
}

// Highest byte a result may write, for the table's own sanity.
size_t write_end(zq_mem_result result, long dest, uint32_t dest_size, uint32_t count) {
    if (result == MEM_OK) {
        return static_cast<size_t>(dest) + count;
    }
    if (result == ERANGE || result == EINVAL) {
        return 0;
    }
    return static_cast<size_t>(dest) + dest_size;
}

long first_difference(const shared_memory &a, const shared_memory &b) {
    for (size_t i = 0; i < kMemorySize; ++i) {
        if (a.bytes[i] != b.bytes[i]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

std::string where(long offset) {
    return offset == kNull ? std::string("null") : "mem+" + std::to_string(offset);
}

std::string describe(long dest, uint32_t dest_size, long src, uint32_t count) {
    char sizes[64];
    std::snprintf(sizes, sizeof sizes, ", dest_size 0x%X, count %u", dest_size, count);
    return "dest " + where(dest) + ", src " + where(src) + sizes;
}

struct copy_row {
    const char *what;
    long dest;
    uint32_t dest_size;
    long src;
    uint32_t count;
    zq_mem_result expected[kCopyCount];
};

#define ALL3(code) {code, code, code}

// Expected results per function, in the order of kCopies.
const copy_row kResultRows[] = {
    // count 0: nothing to copy, but the size and a null src still count.
    {"count 0", kDest, 1, kSrc, 0, ALL3(MEM_OK)},
    {"count 0, dest_size 0", kDest, 0, kSrc, 0, ALL3(ERANGE)},
    {"count 0, dest_size 0x80000000", kDest, 0x80000000u, kSrc, 0, ALL3(ERANGE)},
    {"count 0, src null", kDest, 16, kNull, 0, ALL3(ERR_INVAL_CLEARED)},
    // Null pointers, against the size range.
    {"dest and src null", kNull, 16, kNull, 8, ALL3(EINVAL)},
    {"dest null", kNull, 16, kSrc, 8, ALL3(EINVAL)},
    {"dest null, count 0", kNull, 16, kSrc, 0, ALL3(EINVAL)},
    {"dest null, dest_size 0", kNull, 0, kSrc, 8, ALL3(ERANGE)},
    {"dest null, dest_size 0x80000000", kNull, 0x80000000u, kSrc, 8, ALL3(ERANGE)},
    {"src null", kDest, 16, kNull, 8, ALL3(ERR_INVAL_CLEARED)},
    {"src null, count above dest_size", kDest, 16, kNull, 17, ALL3(ERR_INVAL_CLEARED)},
    {"src null, dest_size 0x80000000", kDest, 0x80000000u, kNull, 8, ALL3(ERANGE)},
    // dest equal to src: nothing to copy unless the count is too large.
    {"dest equal to src", kDest, 16, kDest, 8, ALL3(MEM_OK)},
    {"dest equal to src, count 0", kDest, 16, kDest, 0, ALL3(MEM_OK)},
    {"dest equal to src, count above dest_size", kDest, 16, kDest, 17, ALL3(ERR_RANGE_CLEARED)},
    // Count against the size.
    {"count equal to dest_size", kDest, 16, kSrc, 16, ALL3(MEM_OK)},
    {"count below dest_size", kDest, 100, kSrc, 30, ALL3(MEM_OK)},
    {"count one above dest_size", kDest, 16, kSrc, 17, ALL3(ERR_RANGE_CLEARED)},
    {"count far above dest_size", kDest, 16, kSrc, 0xFFFFFFFFu, ALL3(ERR_RANGE_CLEARED)},
    {"largest dest_size", kDest, 0x7FFFFFFF, kSrc, 10, ALL3(MEM_OK)},
    // Overlap: touching ranges are disjoint; the clearing covers dest_size
    // bytes and with them any source bytes inside.
    {"source ends where destination starts", kDest, 16, kDest - 8, 8, ALL3(MEM_OK)},
    {"destination ends where source starts", kDest, 16, kDest + 8, 8, ALL3(MEM_OK)},
    {"source ends where a 64-byte destination starts", kDest, 64, kDest - 64, 64, ALL3(MEM_OK)},
    {"src one above dest", kDest, 8, kDest + 1, 2, ALL3(ERR_OVERLAP_CLEARED)},
    {"src one below dest", kDest, 8, kDest - 1, 2, ALL3(ERR_OVERLAP_CLEARED)},
    {"source reaches one byte into destination", kDest, 16, kDest - 7, 8, ALL3(ERR_OVERLAP_CLEARED)},
    {"destination reaches one byte into source", kDest, 16, kDest + 7, 8, ALL3(ERR_OVERLAP_CLEARED)},
    {"overlap on the library path", kDest, 200, kDest + 100, 150, ALL3(ERR_OVERLAP_CLEARED)},
    {"count above dest_size and ranges overlap", kDest, 4, kDest + 1, 8, ALL3(ERR_RANGE_CLEARED)},
    // Out-of-range sizes: only the Tc variant copies.
    {"dest_size 0x80000000, count 10", kDest, 0x80000000u, kSrc, 10, {ERANGE, ERANGE, MEM_OK}},
    {"dest_size 0xFFFFFFFF, count 10", kDest, 0xFFFFFFFFu, kSrc, 10, {ERANGE, ERANGE, MEM_OK}},
    {"dest_size 0x80000000, count 100 (library path)", kDest, 0x80000000u, kSrc, 100, {ERANGE, ERANGE, MEM_OK}},
    {"dest_size 0x80000000, ranges overlap", kDest, 0x80000000u, kDest + 1, 10, ALL3(ERANGE)},
    // The library's own use, and a copy too large for the small paths.
    {"64-byte record", kDest, 64, kSrc, 64, ALL3(MEM_OK)},
    {"200-byte copy", kDest, 200, kSrc, 200, ALL3(MEM_OK)},
};

TEST(SecureCopy, EveryResultWritesExactlyWhatItsCodeSays) {
    for (const copy_row &row : kResultRows) {
        for (size_t f = 0; f < kCopyCount; ++f) {
            const std::string context = std::string(kCopies[f].name) + ", " + row.what + " (" +
                                        describe(row.dest, row.dest_size, row.src, row.count) + ")";
            ASSERT_LE(write_end(row.expected[f], row.dest, row.dest_size, row.count), kMemorySize)
                << "table row writes beyond the memory: " << context;
            shared_memory memory;
            const zq_mem_result result =
                kCopies[f].fn(memory.at(row.dest), row.dest_size, memory.at(row.src), row.count);
            EXPECT_EQ(result, row.expected[f]) << context;
            const shared_memory model =
                expected_memory(row.expected[f], row.dest, row.dest_size, row.src, row.count);
            const long diff = first_difference(memory, model);
            EXPECT_EQ(diff, -1) << context << ": first unexpected byte at mem+" << diff;
        }
    }
}

// The refusal path on its own, with its rules in order. It never copies, so
// a valid call given to it returns MEM_OK and leaves everything as it was.
TEST(SecureCopy, RefusalRulesApplyInOrder) {
    struct error_row {
        const char *what;
        long dest;
        uint32_t dest_size;
        long src;
        uint32_t count;
        zq_mem_result expected;
    };
    const error_row rows[] = {
        {"dest_size 0 before null pointers", kNull, 0, kNull, 8, ERANGE},
        {"dest_size 0x80000000 before a null src", kDest, 0x80000000u, kNull, 8, ERANGE},
        {"dest_size 0xFFFFFFFF before count", kDest, 0xFFFFFFFFu, kSrc, 0xFFFFFFFFu, ERANGE},
        {"null dest before null src", kNull, 16, kNull, 8, EINVAL},
        {"null src before count", kDest, 16, kNull, 17, ERR_INVAL_CLEARED},
        {"null src with count 0", kDest, 16, kNull, 0, ERR_INVAL_CLEARED},
        {"count before overlap", kDest, 4, kDest + 1, 8, ERR_RANGE_CLEARED},
        {"overlap", kDest, 8, kDest + 1, 2, ERR_OVERLAP_CLEARED},
        {"dest equal to src", kDest, 16, kDest, 8, MEM_OK},
        {"count 0", kDest, 16, kSrc, 0, MEM_OK},
        {"a valid copy is not copied", kDest, 16, kSrc, 8, MEM_OK},
        {"touching ranges", kDest, 16, kDest + 8, 8, MEM_OK},
    };
    for (const error_row &row : rows) {
        const std::string context =
            std::string("SecMemcpyError, ") + row.what + " (" + describe(row.dest, row.dest_size, row.src, row.count) + ")";
        shared_memory memory;
        const zq_mem_result result =
            SecMemcpyError(memory.at(row.dest), row.dest_size, memory.at(row.src), row.count);
        EXPECT_EQ(result, row.expected) << context;
        // MEM_OK from the refusal path means nothing was copied.
        const shared_memory model = row.expected == MEM_OK
                                        ? shared_memory()
                                        : expected_memory(row.expected, row.dest, row.dest_size, row.src, row.count);
        const long diff = first_difference(memory, model);
        EXPECT_EQ(diff, -1) << context << ": first unexpected byte at mem+" << diff;
    }
}

// The overlap test on addresses at the ends of the address space, where
// src + count or dest + count would wrap: a range running past the top
// overlaps whatever it runs into.
TEST(SecureCopy, OverlapTestDoesNotWrapAtTheTopOfTheAddressSpace) {
    constexpr uintptr_t top = UINTPTR_MAX;
    struct range_row {
        const char *what;
        uintptr_t dest;
        uintptr_t src;
        uint32_t count;
        bool disjoint;
    };
    const range_row rows[] = {
        {"source ends at dest", 100, 92, 8, true},
        {"source one byte into dest", 100, 93, 8, false},
        {"dest ends at source", 100, 108, 8, true},
        {"dest one byte into source", 100, 107, 8, false},
        {"equal starts", 100, 100, 8, false},
        {"equal starts, count 0", 100, 100, 0, false},
        {"different starts, count 0", 100, 101, 0, true},
        {"ranges ending at the top, touching", top - 7, top - 15, 8, true},
        {"dest range wraps past the top into src", top - 3, top - 1, 8, false},
        {"src range wraps past the top into dest", top - 1, top - 3, 8, false},
        {"lowest and highest byte", 0, top, 1, true},
        {"largest count, apart by exactly that", 0, 0x7FFFFFFF, 0x7FFFFFFF, true},
        {"largest count, one short", 1, 0x7FFFFFFF, 0x7FFFFFFF, false},
    };
    for (const range_row &row : rows) {
        EXPECT_EQ(zq::secmem::copy_ranges_disjoint(row.dest, row.src, row.count), row.disjoint)
            << row.what << " (dest 0x" << std::hex << row.dest << ", src 0x" << row.src << ", count 0x"
            << row.count << ")";
        EXPECT_EQ(zq::secmem::copy_ranges_overlap(row.dest, row.src, row.count),
                  !row.disjoint && row.dest != row.src)
            << row.what;
    }
}

// Separate, 16-byte aligned buffers with guards before and after; dest and
// src sit at offsets 0..7 past the guard, which gives every alignment pair.
constexpr size_t kGuard = 16;
constexpr size_t kSpan = 128;

struct copy_buffers {
    alignas(16) uint8_t dest[kGuard + kSpan + kGuard];
    alignas(16) uint8_t src[kGuard + kSpan + kGuard];
    copy_buffers() {
        // Guard value 0xEE never occurs among the first 128 source bytes.
        std::memset(dest, 0xEE, sizeof dest);
        for (size_t i = 0; i < sizeof src; ++i) {
            src[i] = static_cast<uint8_t>(1 + i % 127);
        }
    }
};

// Counts on both sides of the small-block threshold (64) and every alignment
// pair; the destination must hold the count source bytes and the guard
// everywhere else, and the source must be left alone.
TEST(SecureCopy, VariantsMatchTheLibraryCopyAroundTheSmallBlockLimit) {
    uint32_t counts[80];
    size_t n_counts = 0;
    for (uint32_t count = 0; count <= 66; ++count) {
        counts[n_counts++] = count;
    }
    for (uint32_t count : {80u, 100u, 120u}) {
        counts[n_counts++] = count;
    }

    enum class size_choice { equal_to_count, count_plus_5, out_of_range };
    const size_choice sizes[] = {size_choice::equal_to_count, size_choice::count_plus_5,
                                 size_choice::out_of_range};
    const copy_buffers pristine;

    for (size_t k = 0; k < n_counts; ++k) {
        const uint32_t count = counts[k];
        for (size_t dest_offset = 0; dest_offset < 8; ++dest_offset) {
            for (size_t src_offset = 0; src_offset < 8; ++src_offset) {
                for (const size_choice size : sizes) {
                    uint32_t dest_size = 0;
                    zq_mem_result expected[kCopyCount] = {MEM_OK, MEM_OK, MEM_OK};
                    switch (size) {
                    case size_choice::equal_to_count:
                        dest_size = count;
                        if (count == 0) {  // dest_size 0 is out of range
                            expected[0] = expected[1] = expected[2] = ERANGE;
                        }
                        break;
                    case size_choice::count_plus_5:
                        dest_size = count + 5;
                        break;
                    case size_choice::out_of_range:
                        dest_size = 0x80000000u;
                        expected[0] = expected[1] = ERANGE;
                        expected[2] = count == 0 ? ERANGE : MEM_OK;
                        break;
                    }
                    copy_buffers reference;
                    zq_memcpy_s(reference.dest + kGuard + dest_offset, dest_size,
                                reference.src + kGuard + src_offset, count);

                    for (size_t f = 0; f < kCopyCount; ++f) {
                        copy_buffers buffers;
                        uint8_t *dest = buffers.dest + kGuard + dest_offset;
                        const uint8_t *src = buffers.src + kGuard + src_offset;
                        const zq_mem_result result = kCopies[f].fn(dest, dest_size, src, count);
                        char context[160];
                        std::snprintf(context, sizeof context,
                                      "%s, dest offset %zu, src offset %zu (dest_size 0x%X, count %u)",
                                      kCopies[f].name, dest_offset, src_offset, dest_size, count);
                        EXPECT_EQ(result, expected[f]) << context;

                        // Model: the count source bytes in place, guards elsewhere.
                        copy_buffers want;
                        if (expected[f] == MEM_OK) {
                            for (uint32_t i = 0; i < count; ++i) {
                                want.dest[kGuard + dest_offset + i] = pristine.src[kGuard + src_offset + i];
                            }
                        }
                        for (size_t i = 0; i < sizeof buffers.dest; ++i) {
                            if (buffers.dest[i] != want.dest[i]) {
                                ADD_FAILURE() << context << ": dest byte at offset "
                                              << static_cast<long>(i) - static_cast<long>(kGuard + dest_offset)
                                              << " is " << int{buffers.dest[i]} << ", expected "
                                              << int{want.dest[i]};
                                break;
                            }
                        }
                        EXPECT_EQ(std::memcmp(buffers.src, pristine.src, sizeof buffers.src), 0)
                            << context << ": source changed";
                        if (f != 0 && expected[f] == expected[0]) {
                            EXPECT_EQ(std::memcmp(buffers.dest, reference.dest, sizeof buffers.dest), 0)
                                << context << ": differs from zq_memcpy_s";
                        }
                    }
                }
            }
        }
    }
}

// Source and destination that both end at a page boundary: the straight-line
// moves, whose last move may overlap the one before, read and write only
// inside the count bytes. Counts that are multiples of 8 take the wide path.
TEST(SecureCopy, SmallCopiesStayInsideBuffersEndingAtAPage) {
    for (uint32_t count = 1; count <= 65; ++count) {
        for (const named_copy &copy : kCopies) {
            zq_test::PageEndBuffer src(count), dest(count);
            if (src.data() == nullptr || dest.data() == nullptr) return;
            for (uint32_t i = 0; i < count; ++i) src.data()[i] = pattern_byte(i);
            EXPECT_EQ(copy.fn(dest.data(), count, src.data(), count), MEM_OK) << copy.name << ", count " << count;
            EXPECT_EQ(std::memcmp(dest.data(), src.data(), count), 0) << copy.name << ", count " << count;
        }
    }
}

}  // namespace
