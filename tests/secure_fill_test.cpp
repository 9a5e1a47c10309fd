// Bounds-checked fills: every result of the contract with the bytes it leaves
// behind, and the small-block variants against the library fill at every
// count around their threshold and every alignment, with guard bytes on both
// sides so that a store beyond the count shows.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "page_end_buffer.h"
#include "zq_secure_memory.h"

namespace {

using fill_fn = zq_mem_result (*)(void *, uint32_t, int32_t, uint32_t);

struct named_fill {
    const char *name;
    fill_fn fn;
};

// Order of the expected results in the tables below.
constexpr named_fill kFills[] = {
    {"zq_memset_s", zq_memset_s},
    {"zq_memset_sOptAsm", zq_memset_sOptAsm},
    {"zq_memset_sOptTc", zq_memset_sOptTc},
};
constexpr size_t kFillCount = sizeof kFills / sizeof kFills[0];

// The byte a fill value stands for: its low eight bits.
uint8_t low_byte(int32_t c) { return static_cast<uint8_t>(static_cast<uint32_t>(c) & 0xFFu); }

// Bytes from dest on that a result code says were written.
uint32_t bytes_written(zq_mem_result result, uint32_t dest_size, uint32_t count) {
    switch (result) {
    case MEM_OK: return count;
    case ERR_RANGE_CLEARED: return dest_size;
    default: return 0;
    }
}

// A destination with guard bytes on both sides. The guard differs from the
// fill byte, so any store outside the expected bytes changes what is seen.
constexpr size_t kGuard = 16;
constexpr size_t kCapacity = 128;

struct guarded_dest {
    alignas(16) uint8_t bytes[kGuard + kCapacity + kGuard];
    size_t offset;
    uint8_t guard;

    guarded_dest(size_t dest_offset, uint8_t fill_byte)
        : offset(kGuard + dest_offset), guard(static_cast<uint8_t>(fill_byte ^ 0xA5u)) {
        std::memset(bytes, guard, sizeof bytes);
    }
    uint8_t *dest() { return bytes + offset; }

    // Index of the first byte that is not `fill_byte` inside the n bytes
    // from dest and not the guard outside them, or -1.
    long first_mismatch(uint8_t fill_byte, size_t n) const {
        for (size_t i = 0; i < sizeof bytes; ++i) {
            const bool filled = i >= offset && i < offset + n;
            if (bytes[i] != (filled ? fill_byte : guard)) {
                return static_cast<long>(i) - static_cast<long>(offset);
            }
        }
        return -1;
    }
};

std::string describe(uint32_t dest_size, int32_t c, uint32_t count) {
    char text[96];
    std::snprintf(text, sizeof text, "dest_size 0x%X, c %d (0x%X), count %u", dest_size, c,
                  static_cast<uint32_t>(c), count);
    return text;
}

struct fill_row {
    const char *what;
    bool null_dest;
    uint32_t dest_size;
    int32_t c;
    uint32_t count;
    zq_mem_result expected[kFillCount];
};

// Expected results per function, in the order of kFills. Rows whose result
// writes dest_size bytes keep dest_size within the guarded destination; huge
// sizes are paired with results that write at most count bytes.
const fill_row kResultRows[] = {
    // count 0 with a destination: success that writes nothing.
    {"count 0, dest_size 0", false, 0, 0x5A, 0, {MEM_OK, MEM_OK, MEM_OK}},
    {"count 0, dest_size 1", false, 1, 0x5A, 0, {MEM_OK, MEM_OK, MEM_OK}},
    {"count 0, largest dest_size", false, 0x7FFFFFFF, 0x5A, 0, {MEM_OK, MEM_OK, MEM_OK}},
    {"count 0, dest_size 0x80000000", false, 0x80000000u, 0x5A, 0, {ERANGE, ERANGE, MEM_OK}},
    // Null destination: the size is judged first.
    {"null dest, dest_size 0, count 0", true, 0, 0, 0, {ERANGE, ERANGE, ERANGE}},
    {"null dest, dest_size 0xFFFFFFFF, count 0", true, 0xFFFFFFFFu, 0, 0, {ERANGE, ERANGE, ERANGE}},
    {"null dest, dest_size 0x80000000, count 8", true, 0x80000000u, 0, 8, {ERANGE, ERANGE, ERANGE}},
    {"null dest, dest_size 16, count 0", true, 16, 0, 0, {EINVAL, EINVAL, EINVAL}},
    {"null dest, dest_size 16, count 8", true, 16, 0, 8, {EINVAL, EINVAL, EINVAL}},
    {"null dest, dest_size 16, count 17", true, 16, 0, 17, {EINVAL, EINVAL, EINVAL}},
    {"null dest, dest_size 16, count 0xFFFFFFFF", true, 16, 0, 0xFFFFFFFFu, {EINVAL, EINVAL, EINVAL}},
    {"null dest, largest dest_size", true, 0x7FFFFFFF, 0, 8, {EINVAL, EINVAL, EINVAL}},
    // Out-of-range sizes: only the Tc variant fills, and only count bytes.
    {"dest_size 0x80000000, count 8", false, 0x80000000u, 0x33, 8, {ERANGE, ERANGE, MEM_OK}},
    {"dest_size 0xFFFFFFFF, count 8", false, 0xFFFFFFFFu, 0x33, 8, {ERANGE, ERANGE, MEM_OK}},
    {"dest_size 0x80000000, count 40 (library path)", false, 0x80000000u, 0, 40, {ERANGE, ERANGE, MEM_OK}},
    {"dest_size 0x80000000, count above it", false, 0x80000000u, 0x33, 0x80000001u, {ERANGE, ERANGE, ERANGE}},
    {"dest_size 0, count 1", false, 0, 0x33, 1, {ERANGE, ERANGE, ERANGE}},
    {"largest dest_size, count 8", false, 0x7FFFFFFF, 0x33, 8, {MEM_OK, MEM_OK, MEM_OK}},
    // Count against the size: a count too large fills the whole destination.
    {"count equal to dest_size", false, 9, 0x33, 9, {MEM_OK, MEM_OK, MEM_OK}},
    {"count below dest_size", false, 100, 0x33, 40, {MEM_OK, MEM_OK, MEM_OK}},
    {"count one above dest_size", false, 9, 0x33, 10, {ERR_RANGE_CLEARED, ERR_RANGE_CLEARED, ERR_RANGE_CLEARED}},
    {"count far above dest_size", false, 9, 0x33, 0xFFFFFFFFu, {ERR_RANGE_CLEARED, ERR_RANGE_CLEARED, ERR_RANGE_CLEARED}},
    {"count above a 100-byte dest_size", false, 100, 0x33, 101, {ERR_RANGE_CLEARED, ERR_RANGE_CLEARED, ERR_RANGE_CLEARED}},
    // Only the low byte of c is written, on success and in the error fill.
    {"c 0x141 fills 0x41", false, 16, 0x141, 16, {MEM_OK, MEM_OK, MEM_OK}},
    {"c 0x141 in the error fill", false, 16, 0x141, 17, {ERR_RANGE_CLEARED, ERR_RANGE_CLEARED, ERR_RANGE_CLEARED}},
    {"c -1 fills 0xFF", false, 16, -1, 16, {MEM_OK, MEM_OK, MEM_OK}},
    {"c -1 in the error fill", false, 16, -1, 17, {ERR_RANGE_CLEARED, ERR_RANGE_CLEARED, ERR_RANGE_CLEARED}},
    {"c 0x80000000 fills 0", false, 16, INT32_MIN, 16, {MEM_OK, MEM_OK, MEM_OK}},
    // The library's own uses: the decoder handle and the host's output record.
    {"32-byte handle cleared", false, 32, 0, 32, {MEM_OK, MEM_OK, MEM_OK}},
    {"64-byte record cleared", false, 64, 0, 64, {MEM_OK, MEM_OK, MEM_OK}},
};

TEST(SecureFill, EveryResultWritesExactlyWhatItsCodeSays) {
    for (const fill_row &row : kResultRows) {
        for (size_t f = 0; f < kFillCount; ++f) {
            const uint8_t fill_byte = low_byte(row.c);
            guarded_dest buffer(0, fill_byte);
            void *dest = row.null_dest ? nullptr : buffer.dest();
            const zq_mem_result result = kFills[f].fn(dest, row.dest_size, row.c, row.count);
            const std::string context = std::string(kFills[f].name) + ", " + row.what + " (" +
                                        describe(row.dest_size, row.c, row.count) + ")";
            EXPECT_EQ(result, row.expected[f]) << context;
            const uint32_t written = bytes_written(row.expected[f], row.dest_size, row.count);
            ASSERT_LE(written, kCapacity) << "table row writes beyond the buffer: " << context;
            const long mismatch = buffer.first_mismatch(fill_byte, row.null_dest ? 0 : written);
            EXPECT_EQ(mismatch, -1) << context << ": expected " << written
                                    << " bytes of the fill value and guards elsewhere";
        }
    }
}

// Counts on both sides of the small-block threshold (32) and the library
// path, at every alignment of dest, for the values that have their own paths
// (exactly 0 and 255) and for values that only look like them.
TEST(SecureFill, VariantsMatchTheLibraryFillAroundTheSmallBlockLimit) {
    const int32_t values[] = {0, 255, -1, 0x1FF, 0x100, 0x141, 0x41, 0x80};
    uint32_t counts[40];
    size_t n_counts = 0;
    for (uint32_t count = 0; count <= 33; ++count) {
        counts[n_counts++] = count;
    }
    for (uint32_t count : {40u, 63u, 64u, 65u, 100u}) {
        counts[n_counts++] = count;
    }

    struct size_choice {
        const char *what;
        uint32_t extra;  // dest_size = count + extra, or the fixed size below
        uint32_t fixed;
        zq_mem_result expected[kFillCount];
    };
    const size_choice sizes[] = {
        {"dest_size == count", 0, 0, {MEM_OK, MEM_OK, MEM_OK}},
        {"dest_size == count + 5", 5, 0, {MEM_OK, MEM_OK, MEM_OK}},
        {"dest_size 0x80000000", 0, 0x80000000u, {ERANGE, ERANGE, MEM_OK}},
    };

    for (size_t k = 0; k < n_counts; ++k) {
        const uint32_t count = counts[k];
        for (size_t offset = 0; offset < 8; ++offset) {
            for (int32_t c : values) {
                for (const size_choice &size : sizes) {
                    const uint32_t dest_size = size.fixed != 0 ? size.fixed : count + size.extra;
                    const uint8_t fill_byte = low_byte(c);
                    guarded_dest reference(offset, fill_byte);
                    const zq_mem_result reference_result =
                        zq_memset_s(reference.dest(), dest_size, c, count);
                    for (size_t f = 0; f < kFillCount; ++f) {
                        guarded_dest buffer(offset, fill_byte);
                        const zq_mem_result result = kFills[f].fn(buffer.dest(), dest_size, c, count);
                        const std::string context = std::string(kFills[f].name) + ", dest offset " +
                                                    std::to_string(offset) + ", " + size.what + " (" +
                                                    describe(dest_size, c, count) + ")";
                        EXPECT_EQ(result, size.expected[f]) << context;
                        const uint32_t written = bytes_written(size.expected[f], dest_size, count);
                        const long mismatch = buffer.first_mismatch(fill_byte, written);
                        EXPECT_EQ(mismatch, -1) << context << ": first wrong byte at dest["
                                                << mismatch << "], expected " << written
                                                << " filled bytes";
                        if (f != 0 && size.expected[f] == reference_result) {
                            EXPECT_EQ(std::memcmp(buffer.bytes, reference.bytes, sizeof buffer.bytes), 0)
                                << context << ": differs from zq_memset_s";
                        }
                    }
                }
            }
        }
    }
}

// The error fill covers dest_size bytes whatever the alignment; the byte
// after the destination stays as it was.
TEST(SecureFill, ErrorFillCoversTheDeclaredSizeAtEveryAlignment) {
    for (size_t offset = 0; offset < 8; ++offset) {
        for (uint32_t dest_size : {1u, 9u, 31u, 32u, 33u}) {
            for (size_t f = 0; f < kFillCount; ++f) {
                guarded_dest buffer(offset, 0x41);
                const zq_mem_result result = kFills[f].fn(buffer.dest(), dest_size, 0x141, dest_size + 1);
                const std::string context = std::string(kFills[f].name) + ", dest offset " +
                                            std::to_string(offset) + " (" +
                                            describe(dest_size, 0x141, dest_size + 1) + ")";
                EXPECT_EQ(result, ERR_RANGE_CLEARED) << context;
                EXPECT_EQ(buffer.first_mismatch(0x41, dest_size), -1) << context;
            }
        }
    }
}

// A destination that ends at a page boundary, for every count of the
// straight-line paths (up to 32 bytes, 64 where unaligned wide stores are
// allowed) and the values with wide paths: the stores stay inside the count
// bytes.
TEST(SecureFill, SmallFillsStayInsideABufferEndingAtAPage) {
    for (uint32_t count = 0; count <= 65; ++count) {
        for (const int32_t c : {0, 255, 0x41}) {
            for (size_t f = 0; f < kFillCount; ++f) {
                zq_test::PageEndBuffer dest(count);
                if (dest.data() == nullptr) return;
                EXPECT_EQ(kFills[f].fn(dest.data(), count, c, count), MEM_OK) << kFills[f].name << ", count " << count;
                for (uint32_t i = 0; i < count; ++i) {
                    if (dest.data()[i] != static_cast<uint8_t>(c)) {
                        ADD_FAILURE() << kFills[f].name << ", count " << count << ", c " << c << ": byte " << i;
                        break;
                    }
                }
            }
        }
    }
}

}  // namespace
