// The `compare` mode: two sound files side by side, read through libsndfile.
#ifndef ZQ_TOOLS_SAMPLE_COMPARE_H
#define ZQ_TOOLS_SAMPLE_COMPARE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zq_host {

struct CompareOptions {
    size_t from = 0;     // first sample frame shown
    size_t rows = 8;     // sample frames shown
    uint32_t bits = 0;   // show and compare at this width; 0: each file at its own,
                         // compared at the smaller of the two
    std::string map;     // "0,0" or "0,1,3,2,4,5,z,z": for each channel of B, the
                         // channel of A it should equal, or z for silence; empty:
                         // channel k of B against channel k of A
};

// Prints the facts of both files, some sample frames of each, and whether B
// equals A in the sample frames both have. Returns 0 when it does, 1 when it
// does not or the files cannot be compared (the reason goes to standard error when a file cannot be read),
// 2 for a malformed map.
int compare_sound_files(const std::string &a, const std::string &b, const CompareOptions &options);

}  // namespace zq_host

#endif
