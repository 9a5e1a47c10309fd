// Captures what a call writes to the process's real standard output
// (file descriptor 1), including text buffered by stdio.
#ifndef ZQ_TEST_STDOUT_CAPTURE_H
#define ZQ_TEST_STDOUT_CAPTURE_H

#include <functional>
#include <string>

namespace zq_test {

// Runs `body` with file descriptor 1 pointed at a temporary file, flushing
// stdout before and after, and returns everything written meanwhile.
std::string capture_stdout(const std::function<void()> &body);

}  // namespace zq_test

#endif
