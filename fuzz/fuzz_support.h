// Helpers shared by the fuzz targets: a reader that turns the fuzzer's bytes
// into parameters (running dry yields zeros, so every input is usable), a
// contract check that aborts with a message, and stdout silencing for the
// targets that reach the plug-in adapter's diagnostics.
#ifndef ZQ_FUZZ_SUPPORT_H
#define ZQ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// A violated contract is a finding: report where and why, then abort so that
// libFuzzer (or the replay driver) records the input.
#define ZQ_FUZZ_CHECK(cond, ...)                                                     \
    do {                                                                             \
        if (!(cond)) {                                                               \
            std::fprintf(stderr, "%s:%d: contract violated: %s\n  ", __FILE__,       \
                         __LINE__, #cond);                                           \
            std::fprintf(stderr, __VA_ARGS__);                                       \
            std::fprintf(stderr, "\n");                                              \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

namespace zq_fuzz {

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() {
        if (pos_ >= size_) return 0;
        return data_[pos_++];
    }
    uint16_t u16() {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    // Copies up to n bytes, zero-filling what the input no longer has.
    void bytes(void *dst, size_t n) {
        auto *out = static_cast<uint8_t *>(dst);
        const size_t have = left() < n ? left() : n;
        if (have != 0) std::memcpy(out, data_ + pos_, have);
        if (n > have) std::memset(out + have, 0, n - have);
        pos_ += have;
    }
    bool empty() const { return pos_ >= size_; }
    size_t left() const { return size_ - pos_; }
    const uint8_t *rest() const { return data_ + pos_; }
    void skip_all() { pos_ = size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// memcmp that accepts empty ranges with null pointers.
inline bool same_bytes(const void *a, const void *b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// The plug-in prints a line for every refusal; a fuzzer would spend its time
// writing them. Points file descriptor 1 at /dev/null, once per process.
inline void silence_stdout() {
    static const bool done = [] {
        std::fflush(stdout);
        const int fd = open("/dev/null", O_WRONLY);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        return true;
    }();
    (void)done;
}

}  // namespace zq_fuzz

#endif
