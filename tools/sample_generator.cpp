#include "sample_generator.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio_io.h"

namespace zq_host {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kFramedSamplesPerChannel = 480;
constexpr uint32_t kFramedFrameBytes = 1924;
constexpr uint8_t kSync0 = 0xA0;
constexpr uint8_t kSync1 = 0x06;

// A short fade at both ends keeps the files free of clicks.
double fade(size_t i, size_t count, size_t ramp)
{
    if (i < ramp) {
        return static_cast<double>(i) / ramp;
    }
    if (count - i <= ramp) {
        return static_cast<double>(count - 1 - i) / ramp;
    }
    return 1.0;
}

// Left-justified 32-bit sample of `x` (-1 ... 1) at `bits` bits.
int32_t quantise(double x, uint32_t bits)
{
    const double full = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
    const long q = std::lrint(x * full);
    return static_cast<int32_t>(static_cast<uint32_t>(q) << (32u - bits));
}

bool write_sound(const std::string &path, uint32_t channels, uint32_t rate, uint32_t bits,
                 const std::vector<int32_t> &samples, std::string &error)
{
    SndfileWriter writer;
    return writer.open(path, channels, rate, bits, error) &&
           writer.write(samples.data(), samples.size() / channels, error) && writer.close(error);
}

bool make_stereo(const std::string &path, std::string &error)
{
    const uint32_t rate = 48000;
    const size_t frames = 11520;  // 12 decoder frames of 960
    const double seconds = static_cast<double>(frames) / rate;
    std::vector<int32_t> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double g = fade(i, frames, 240);
        const double chirp = std::sin(2.0 * kPi * (100.0 * t + (8000.0 - 100.0) * t * t / (2.0 * seconds)));
        const double tone = std::sin(2.0 * kPi * 1000.0 * t);
        samples[2 * i] = quantise(0.5 * g * chirp, 16);
        samples[2 * i + 1] = quantise(0.4 * g * tone, 16);
    }
    return write_sound(path, 2, rate, 16, samples, error);
}

bool make_six_channel(const std::string &path, std::string &error)
{
    const uint32_t rate = 32000;
    const size_t frames = 3200;  // 5 decoder frames of 640
    const double tones[6] = {300.0, 500.0, 700.0, 60.0, 900.0, 1100.0};
    std::vector<int32_t> samples(frames * 6);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double g = fade(i, frames, 160);
        for (size_t ch = 0; ch < 6; ++ch) {
            samples[6 * i + ch] = quantise(0.25 * g * std::sin(2.0 * kPi * tones[ch] * t), 24);
        }
    }
    return write_sound(path, 6, rate, 24, samples, error);
}

// Park-Miller minimal standard generator: the same bytes on every machine.
struct NoiseSequence {
    uint32_t state;
    uint32_t next()
    {
        state = static_cast<uint32_t>((uint64_t{state} * 48271u) % 2147483647u);
        return state;
    }
};

// Start positions at which the decoder's scan finds frames: the sync bytes at
// k and at k + 1924, with the four header bytes of the next frame present.
std::vector<size_t> scan_frames(const std::vector<uint8_t> &s)
{
    std::vector<size_t> found;
    size_t p = 0;
    while (s.size() >= p + kFramedFrameBytes + 4) {
        size_t k = p;
        bool hit = false;
        for (; s.size() - k >= kFramedFrameBytes + 4; ++k) {
            if (s[k] == kSync0 && s[k + 1] == kSync1 && s[k + kFramedFrameBytes] == kSync0 &&
                s[k + kFramedFrameBytes + 1] == kSync1) {
                hit = true;
                break;
            }
        }
        if (!hit) {
            break;
        }
        found.push_back(k);
        p = k + kFramedFrameBytes;
    }
    return found;
}

void append_noise(std::vector<uint8_t> &s, NoiseSequence &noise, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // Now and then a lone sync pattern, which must not be taken for a frame.
        if (count - i >= 2 && noise.next() % 16 == 0) {
            s.push_back(kSync0);
            s.push_back(kSync1);
            ++i;
            continue;
        }
        s.push_back(static_cast<uint8_t>(noise.next() >> 7));
    }
}

// Frames come in two runs of six, back to back, after 100 bytes of noise and
// with 37 bytes of noise between the runs. A frame counts only when the next
// frame's sync bytes follow it, so the last frame of the first run is
// skipped with the noise: the scan finds 11 frames. `found` receives where.
std::vector<uint8_t> framed_stream(uint32_t seed, std::vector<size_t> &found)
{
    NoiseSequence noise{seed};
    std::vector<uint8_t> s;
    found.clear();
    append_noise(s, noise, 100);
    size_t sample_index = 0;
    for (int frame = 0; frame < 12; ++frame) {
        if (frame != 5) {
            found.push_back(s.size());
        }
        s.push_back(kSync0);
        s.push_back(kSync1);
        s.push_back(0x00);
        s.push_back(0x08);  // rate code: 44100 Hz
        for (uint32_t i = 0; i < kFramedSamplesPerChannel; ++i, ++sample_index) {
            const double t = static_cast<double>(sample_index) / 44100.0;
            const int32_t pair[2] = {quantise(0.5 * std::sin(2.0 * kPi * 440.0 * t), 16),
                                     quantise(0.5 * std::sin(2.0 * kPi * 660.0 * t), 16)};
            for (int32_t v : pair) {
                const uint32_t u = static_cast<uint32_t>(v);
                s.push_back(static_cast<uint8_t>(u >> 24));  // most significant byte first
                s.push_back(static_cast<uint8_t>(u >> 16));
            }
        }
        if (frame == 5) {
            append_noise(s, noise, 37);
        }
    }
    // The last frame is released by the next frame's header.
    const uint8_t header[4] = {kSync0, kSync1, 0x00, 0x08};
    s.insert(s.end(), header, header + 4);
    return s;
}

bool make_framed(const std::string &path, std::string &error)
{
    // Noise can, rarely, line up into a frame of its own; take the first seed
    // whose stream the scan reads as intended.
    std::vector<size_t> found;
    std::vector<uint8_t> stream;
    for (uint32_t seed = 20240601u;; ++seed) {
        stream = framed_stream(seed, found);
        if (scan_frames(stream) == found) {
            break;
        }
    }
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(stream.data(), 1, stream.size(), file) == stream.size();
    if (std::fclose(file) != 0 || !ok) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool make_samples(const std::string &dir, std::string &error)
{
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    return make_stereo(prefix + kStereoSampleName, error) &&
           make_six_channel(prefix + kSixChannelSampleName, error) && make_framed(prefix + kFramedSampleName, error);
}

}  // namespace zq_host
