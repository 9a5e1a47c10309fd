// The `compare` mode: two sound files side by side, read through libsndfile.
#ifndef ZQ_TOOLS_SAMPLE_COMPARE_H
#define ZQ_TOOLS_SAMPLE_COMPARE_H

#include <cstddef>
#include <string>

namespace zq_host {

// Prints the facts of both files, `rows` sample frames of each from frame
// `from` on, and whether b's samples equal a's at the smaller of the two
// sample widths. Returns 0 when they are equal, 1 when they differ or cannot
// be compared, and prints the reason to standard error when a file cannot be read.
int compare_sound_files(const std::string &a, const std::string &b, size_t from, size_t rows);

}  // namespace zq_host

#endif
