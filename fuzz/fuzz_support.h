// Helpers shared by the fuzz targets: a reader that turns the fuzzer's bytes
// into parameters (running dry yields zeros, so every input is usable), a
// contract check that aborts with a message, buffers whose last valid byte
// sits right before memory the sanitizer refuses, and standard output
// captured once per process so that every diagnostic line can be compared.
#ifndef ZQ_FUZZ_SUPPORT_H
#define ZQ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZQ_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_FUZZ_ASAN 1
#endif
#endif
#ifdef ZQ_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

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

// True when AddressSanitizer watches the poisoned parts of an ExactBuffer;
// without it the targets compare guard bytes instead.
#ifdef ZQ_FUZZ_ASAN
constexpr bool kPoisonChecks = true;
#else
constexpr bool kPoisonChecks = false;
#endif

inline void poison(const void *p, size_t n) {
#ifdef ZQ_FUZZ_ASAN
    if (n != 0) ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

inline void unpoison(const void *p, size_t n) {
#ifdef ZQ_FUZZ_ASAN
    if (n != 0) ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

// One block per process, reused by every input: a fresh malloc of up to
// 150 KiB per input (mapped and unmapped by the sanitizer's allocator) and
// filling it cost more than the decode itself. place() hands out `size`
// bytes starting `offset` bytes into the block and poisons everything else,
// so the byte after the last one is as forbidden as past a malloc'd block of
// exactly that size. The unused bytes hold a fixed pattern (pattern()), which
// restore() puts back after a call wrote them.
class ExactBuffer {
public:
    explicit ExactBuffer(size_t capacity) : capacity_(capacity) {
        block_ = static_cast<uint8_t *>(std::malloc(capacity_));
        pattern_ = static_cast<uint8_t *>(std::malloc(capacity_));
        for (size_t i = 0; i < capacity_; ++i) pattern_[i] = static_cast<uint8_t>(0x3C ^ (i * 13) ^ (i >> 9));
        std::memcpy(block_, pattern_, capacity_);
        poison(block_, capacity_);
    }
    ExactBuffer(const ExactBuffer &) = delete;
    ExactBuffer &operator=(const ExactBuffer &) = delete;

    size_t capacity() const { return capacity_; }

    uint8_t *place(size_t offset, size_t size) {
        ZQ_FUZZ_CHECK(offset + size <= capacity_, "buffer of %zu bytes at %zu exceeds %zu", size, offset, capacity_);
        // Only the last placed range can be unpoisoned: the rest never is.
        poison(block_ + offset_, size_);
        unpoison(block_ + offset, size);
        offset_ = offset;
        size_ = size;
        return block_ + offset;
    }
    // Allows (or forbids again) part of the placed range, e.g. what a call may write.
    void allow(size_t from, size_t n) { unpoison(block_ + offset_ + from, n); }
    void forbid(size_t from, size_t n) { poison(block_ + offset_ + from, n); }

    // The pattern byte that belongs at placed position i.
    const uint8_t *pattern() const { return pattern_ + offset_; }
    // Puts the pattern back over placed positions [from, from + n).
    void restore(size_t from, size_t n) { std::memcpy(block_ + offset_ + from, pattern_ + offset_ + from, n); }
    // Outside the placed range nothing may ever change; the check runs where
    // no sanitizer watches the poisoned bytes.
    bool outside_intact() const {
        if (kPoisonChecks) return true;
        const size_t end = offset_ + size_;
        return same_bytes(block_, pattern_, offset_) && same_bytes(block_ + end, pattern_ + end, capacity_ - end);
    }

private:
    size_t capacity_;
    uint8_t *block_;
    uint8_t *pattern_;
    size_t offset_ = 0;
    size_t size_ = 0;
};

// File descriptor 1 points, for the whole process, at an anonymous file;
// take() returns what was written since the last take(). The
// plug-in prints with puts/printf, so stdio's buffer is flushed first. One
// lseek per check when nothing was printed keeps the cost per call small.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        std::FILE *f = std::tmpfile();
        ZQ_FUZZ_CHECK(f != nullptr, "no temporary file for standard output");
        fd_ = dup(fileno(f));
        std::fclose(f);
        ZQ_FUZZ_CHECK(fd_ >= 0 && dup2(fd_, STDOUT_FILENO) >= 0, "cannot redirect standard output");
    }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    std::string take() {
        std::fflush(stdout);
        const off_t end = lseek(STDOUT_FILENO, 0, SEEK_CUR);
        std::string text;
        if (end <= read_) return text;
        text.resize(static_cast<size_t>(end - read_));
        const ssize_t got = pread(fd_, &text[0], text.size(), read_);
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        read_ = end;
        // Emptied now and then only: a truncation per refusal cost more
        // than the refused call.
        if (read_ > (1 << 20)) {
            ZQ_FUZZ_CHECK(ftruncate(fd_, 0) == 0 && lseek(STDOUT_FILENO, 0, SEEK_SET) == 0,
                          "cannot reset captured output");
            read_ = 0;
        }
        return text;
    }

    // Aborts unless exactly `want` was printed since the last check.
    void expect(const std::string &want, const char *after) {
        const std::string got = take();
        ZQ_FUZZ_CHECK(got == want, "after %s standard output held\n[%s]\n  expected\n[%s]", after, got.c_str(),
                      want.c_str());
    }

    // Lines collected call by call and compared once, in order, by check():
    // one look at the file per input instead of one per call.
    void want(const std::string &text) { wanted_ += text; }
    void check(const char *after) {
        const std::string wanted = wanted_;
        wanted_.clear();
        expect(wanted, after);
    }

private:
    int fd_ = -1;
    off_t read_ = 0;
    std::string wanted_;
};

}  // namespace zq_fuzz

#endif
