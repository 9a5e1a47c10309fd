/*
 * Reads two sound files whole, prints their facts and a window of sample frames side by side, then
 * counts the samples in which B differs from A. A channel map, parsed before anything is printed,
 * gives for each channel of B the channel of A to hold it against. Samples arrive left-justified
 * in 32 bits, and at_width brings both files to a common width before they are shown or
 * subtracted. A malformed map ends the run early, while unequal channel counts without a map still
 * get the printout and only then a failing result.
 */
#include "sample_compare.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio_io.h"

namespace zq_host {
namespace {

// Stands in the map for "z". It is negative, so it cannot collide with a channel number, and it
// must be tested before the entry is used as an index.
constexpr int kSilence = -1;

// A left-justified sample at `bits` bits, for display and comparison.
int64_t at_width(int32_t sample, uint32_t bits)
{
    // The shift drops low bits without rounding: 0x12345678 at 16 bits becomes 0x1234. `bits` must
    // not exceed 32, or the unsigned subtraction wraps. The 64-bit result leaves room for the
    // difference of two full-scale 32-bit samples.
    return static_cast<int64_t>(sample) >> (32u - bits);
}

void print_facts(const char *label, const std::string &path, const SoundFileContents &c)
{
    const size_t frames = c.channels == 0 ? 0 : c.samples.size() / c.channels;
    std::printf("%s: %s\n   %s, %u ch, %u Hz, %zu frames (%.3f s)\n", label, path.c_str(), c.format_name.c_str(),
                c.channels, c.rate, frames, c.rate == 0 ? 0.0 : static_cast<double>(frames) / c.rate);
}

// Past the end of the shorter file a dash of the same width is printed, so the columns of the
// other file stay in line.
void print_row_part(const SoundFileContents &c, size_t frame, uint32_t bits)
{
    const size_t frames = c.samples.size() / c.channels;
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        if (frame < frames) {
            std::printf(" %9lld", static_cast<long long>(at_width(c.samples[frame * c.channels + ch], bits)));
        } else {
            std::printf(" %9s", "-");
        }
    }
}

// Parses the map; false when it is malformed or does not fit the files.
bool parse_map(const std::string &text, uint32_t a_channels, uint32_t b_channels, std::vector<int> &map,
               std::string &error)
{
    map.clear();
    // No map means channel k against channel k, which makes sense only for equal counts.
    if (text.empty()) {
        if (a_channels != b_channels) {
            error = "A has " + std::to_string(a_channels) + " channels, B " + std::to_string(b_channels) +
                    "; samples not compared (--map says which channel of A each channel of B holds)";
            return false;
        }
        for (uint32_t k = 0; k < b_channels; ++k) {
            map.push_back(static_cast<int>(k));
        }
        return true;
    }
    size_t pos = 0;
    // The bound includes text.size() so that a trailing comma yields one more, empty item: "0," is
    // split into "0" and "", and the second is rejected below.
    while (pos <= text.size()) {
        const size_t comma = text.find(',', pos);
        const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (item == "z") {
            map.push_back(kSilence);
        } else {
            char *end = nullptr;
            const long k = std::strtol(item.c_str(), &end, 10);
            // strtol accepts an empty string as 0 with `end` at the terminator, hence the separate
            // test for it. Checking *end refuses leftovers, as in "1x".
            if (item.empty() || *end != '\0' || k < 0 || k >= static_cast<long>(a_channels)) {
                error = "--map entry '" + item + "' is neither z nor a channel of A (0 ... " +
                        std::to_string(a_channels - 1) + ")";
                return false;
            }
            map.push_back(static_cast<int>(k));
        }
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    // The map has one entry per channel of B. An A channel may be named twice or not at all, so
    // "0,0" checks a stereo B against one channel of A.
    if (map.size() != b_channels) {
        error = "--map names " + std::to_string(map.size()) + " channels, B has " + std::to_string(b_channels);
        return false;
    }
    return true;
}

}  // namespace

int compare_sound_files(const std::string &a, const std::string &b, const CompareOptions &options)
{
    SoundFileContents ca;
    SoundFileContents cb;
    std::string error;
    if (!read_sound_file(a, ca, error) || !read_sound_file(b, cb, error)) {
        std::fprintf(stderr, "zq_pcm_host: %s\n", error.c_str());
        return 1;
    }
    std::vector<int> map;
    const bool comparable = parse_map(options.map, ca.channels, cb.channels, map, error);
    // Only a map the user gave is a usage error. With an empty map the mismatch is kept in `error`
    // and printed as the result after the table.
    if (!comparable && !options.map.empty()) {
        std::fprintf(stderr, "zq_pcm_host: %s\n", error.c_str());
        return 2;
    }
    const uint32_t shown_a = options.bits != 0 ? options.bits : ca.bits;
    const uint32_t shown_b = options.bits != 0 ? options.bits : cb.bits;

    print_facts("A", a, ca);
    print_facts("B", b, cb);
    if (options.bits != 0) {
        std::printf("   samples shown and compared at %u bits\n", options.bits);
    }
    std::printf("%8s |", "frame");
    // The label's eight characters plus a one-digit channel number match the nine-character sample
    // columns below.
    for (uint32_t ch = 0; ch < ca.channels; ++ch) {
        std::printf(" %8s%u", "A.ch", ch);
    }
    std::printf(" |");
    for (uint32_t ch = 0; ch < cb.channels; ++ch) {
        std::printf(" %8s%u", "B.ch", ch);
    }
    std::printf("\n");
    for (size_t frame = options.from; frame < options.from + options.rows; ++frame) {
        std::printf("%8zu |", frame);
        print_row_part(ca, frame, shown_a);
        std::printf(" |");
        print_row_part(cb, frame, shown_b);
        std::printf("\n");
    }
    if (!comparable) {
        std::printf("result: %s\n", error.c_str());
        return 1;
    }

    // Without a requested width the coarser file decides: a 24-bit A against a 16-bit B is
    // compared at 16 bits, ignoring A's low 8 bits.
    const uint32_t bits = options.bits != 0 ? options.bits : (ca.bits < cb.bits ? ca.bits : cb.bits);
    const size_t frames_a = ca.samples.size() / ca.channels;
    const size_t frames_b = cb.samples.size() / cb.channels;
    const size_t frames = frames_a < frames_b ? frames_a : frames_b;
    size_t differing = 0;
    size_t first_frame = 0;
    size_t first_channel = 0;
    int64_t largest = 0;
    for (size_t i = 0; i < frames; ++i) {
        for (size_t ch = 0; ch < cb.channels; ++ch) {
            const int source = map[ch];
            const int64_t want = source == kSilence ? 0 : at_width(ca.samples[i * ca.channels + static_cast<size_t>(source)], bits);
            const int64_t d = std::llabs(want - at_width(cb.samples[i * cb.channels + ch], bits));
            if (d != 0) {
                // Tested before the count goes up, so it holds for the first difference alone: the
                // earliest frame and, within it, the lowest channel of B.
                if (differing == 0) {
                    first_frame = i;
                    first_channel = ch;
                }
                ++differing;
                largest = d > largest ? d : largest;
            }
        }
    }
    const std::string what = options.map.empty() ? "B equals A" : "B equals A mapped by " + options.map;
    if (differing == 0 && frames_a == frames_b) {
        std::printf("result: %s at %u-bit precision in all %zu frames x %u channels\n", what.c_str(), bits, frames,
                    cb.channels);
        return 0;
    }
    if (differing == 0) {
        // A decoder leaves a partial last frame undecoded, so its output is
        // shorter than its input: equal where both have samples counts.
        std::printf("result: %s at %u-bit precision in the %zu frames both have (A has %zu, B %zu)\n",
                    what.c_str(), bits, frames, frames_a, frames_b);
        return 0;
    }
    // The counts are of single samples, not frames: 100 common frames of a stereo B make a total
    // of 200.
    std::printf("result: %zu of %zu samples of B differ from A at %u-bit precision (first at frame %zu "
                "channel %zu, largest difference %lld)\n",
                differing, frames * cb.channels, bits, first_frame, first_channel, static_cast<long long>(largest));
    return 1;
}

}  // namespace zq_host
