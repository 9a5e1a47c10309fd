#include "sample_compare.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio_io.h"

namespace zq_host {
namespace {

// A left-justified sample at the file's own width, for display.
int64_t at_width(int32_t sample, uint32_t bits)
{
    return static_cast<int64_t>(sample) >> (32u - bits);
}

void print_facts(const char *label, const std::string &path, const SoundFileContents &c)
{
    const size_t frames = c.channels == 0 ? 0 : c.samples.size() / c.channels;
    std::printf("%s: %s\n   %s, %u ch, %u Hz, %zu frames (%.3f s)\n", label, path.c_str(), c.format_name.c_str(),
                c.channels, c.rate, frames, c.rate == 0 ? 0.0 : static_cast<double>(frames) / c.rate);
}

void print_row_part(const SoundFileContents &c, size_t frame)
{
    const size_t frames = c.samples.size() / c.channels;
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        if (frame < frames) {
            std::printf(" %9lld", static_cast<long long>(at_width(c.samples[frame * c.channels + ch], c.bits)));
        } else {
            std::printf(" %9s", "-");
        }
    }
}

}  // namespace

int compare_sound_files(const std::string &a, const std::string &b, size_t from, size_t rows)
{
    SoundFileContents ca;
    SoundFileContents cb;
    std::string error;
    if (!read_sound_file(a, ca, error) || !read_sound_file(b, cb, error)) {
        std::fprintf(stderr, "zq_pcm_host: %s\n", error.c_str());
        return 1;
    }
    print_facts("A", a, ca);
    print_facts("B", b, cb);

    std::printf("%8s |", "frame");
    for (uint32_t ch = 0; ch < ca.channels; ++ch) {
        std::printf(" %8s%u", "A.ch", ch);
    }
    std::printf(" |");
    for (uint32_t ch = 0; ch < cb.channels; ++ch) {
        std::printf(" %8s%u", "B.ch", ch);
    }
    std::printf("\n");
    for (size_t frame = from; frame < from + rows; ++frame) {
        std::printf("%8zu |", frame);
        print_row_part(ca, frame);
        std::printf(" |");
        print_row_part(cb, frame);
        std::printf("\n");
    }

    if (ca.channels != cb.channels) {
        std::printf("result: A has %u channels, B %u; samples not compared\n", ca.channels, cb.channels);
        return 1;
    }
    const uint32_t bits = ca.bits < cb.bits ? ca.bits : cb.bits;
    const size_t count = ca.samples.size() < cb.samples.size() ? ca.samples.size() : cb.samples.size();
    size_t differing = 0;
    size_t first = 0;
    int64_t largest = 0;
    for (size_t i = 0; i < count; ++i) {
        const int64_t d = std::llabs(at_width(ca.samples[i], bits) - at_width(cb.samples[i], bits));
        if (d != 0) {
            if (differing == 0) {
                first = i;
            }
            ++differing;
            largest = d > largest ? d : largest;
        }
    }
    const size_t frames_a = ca.samples.size() / ca.channels;
    const size_t frames_b = cb.samples.size() / cb.channels;
    if (differing == 0 && frames_a == frames_b) {
        std::printf("result: B equals A at %u-bit precision in all %zu frames x %u channels\n", bits, frames_a,
                    ca.channels);
        return 0;
    }
    if (differing == 0) {
        std::printf("result: the first %zu frames are equal at %u-bit precision; A has %zu frames, B %zu\n",
                    count / ca.channels, bits, frames_a, frames_b);
        return 1;
    }
    std::printf("result: %zu of %zu samples differ at %u-bit precision (first at frame %zu channel %zu, "
                "largest difference %lld)\n",
                differing, count, bits, first / ca.channels, first % ca.channels, static_cast<long long>(largest));
    return 1;
}

}  // namespace zq_host
