// A buffer whose last byte is the last one before an inaccessible page, so a
// read or write one byte too far faults even without AddressSanitizer.
#ifndef ZQ_TEST_PAGE_END_BUFFER_H
#define ZQ_TEST_PAGE_END_BUFFER_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace zq_test {

class PageEndBuffer {
  public:
    explicit PageEndBuffer(size_t bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t data_pages = (bytes + page - 1) / page + (bytes == 0 ? 1 : 0);
        size_ = (data_pages + 1) * page;
        void *m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            ADD_FAILURE() << "mmap of " << size_ << " bytes failed";
            return;
        }
        base_ = static_cast<uint8_t *>(m);
        if (mprotect(base_ + data_pages * page, page, PROT_NONE) != 0) ADD_FAILURE() << "mprotect failed";
        data_ = base_ + data_pages * page - bytes;
    }
    ~PageEndBuffer() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    PageEndBuffer(const PageEndBuffer &) = delete;
    PageEndBuffer &operator=(const PageEndBuffer &) = delete;

    // Null if the mapping failed (the failure is already reported).
    uint8_t *data() const { return data_; }

  private:
    size_t size_ = 0;
    uint8_t *base_ = nullptr;
    uint8_t *data_ = nullptr;
};

}  // namespace zq_test

#endif
