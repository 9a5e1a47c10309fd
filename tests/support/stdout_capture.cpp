/*
 * Points descriptor 1 at an anonymous temporary file while a callable runs, then restores it and
 * returns the file's contents.
 */
#include "stdout_capture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace zq_test {

std::string capture_stdout(const std::function<void()> &body) {
    std::FILE *sink = std::tmpfile();
    if (sink == nullptr) throw std::runtime_error("tmpfile failed");
    // Text buffered earlier belongs to the old target.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(fileno(sink), STDOUT_FILENO) < 0) {
        std::fclose(sink);
        throw std::runtime_error("cannot redirect stdout");
    }
    body();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    std::string text;
    // The duplicated descriptor shares this file's offset, now at its end.
    std::rewind(sink);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, sink)) > 0) text.append(chunk, got);
    std::fclose(sink);
    return text;
}

}  // namespace zq_test
