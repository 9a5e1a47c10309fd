// zq_pcm_host as a user runs it: real sound files in, real sound files out,
// both read back through libsndfile and compared sample by sample with what
// the stream formats say the decoder delivers, speaker by speaker; SoX's
// own downmix of the same files; pipes; outputs that must never destroy
// anything; and the messages a user gets for bad input and bad parameters.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kTool = ZQ_HOST_TOOL_PATH;
const std::string kSamples = std::string(ZQ_SOURCE_DIR) + "/samples";
const std::string kScratch = ZQ_TOOL_TEST_DIR;

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the tool with `args` (already quoted where needed) in `dir`.
// With `pipe_to`, standard output goes through a pipe into that file.
RunResult run_tool_in(const std::string &dir, const std::string &args, const std::string &pipe_to = std::string())
{
    mkdir(kScratch.c_str(), 0755);
    const std::string out = kScratch + "/stdout.txt";
    const std::string err = kScratch + "/stderr.txt";
    unlink(out.c_str());
    const std::string command = (dir.empty() ? "" : "cd '" + dir + "' && ") + "'" + kTool + "' " + args + " 2>'" +
                                err + "'" + (pipe_to.empty() ? " >'" + out + "'" : " | cat >'" + pipe_to + "'");
    const int status = std::system(command.c_str());
    RunResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

RunResult run_tool(const std::string &args)
{
    return run_tool_in("", args);
}

std::string scratch(const std::string &name)
{
    mkdir(kScratch.c_str(), 0755);
    return kScratch + "/" + name;
}

struct Sound {
    int channels = 0;
    int rate = 0;
    int format = 0;
    std::vector<int32_t> samples;  // interleaved, left-justified in 32 bits
    size_t frames() const { return channels == 0 ? 0 : samples.size() / static_cast<size_t>(channels); }
};

bool read_sound(const std::string &path, Sound &sound)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return false;
    }
    sound.channels = info.channels;
    sound.rate = info.samplerate;
    sound.format = info.format;
    sound.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const bool ok = sf_readf_int(file, sound.samples.data(), info.frames) == info.frames;
    sf_close(file);
    return ok;
}

bool write_sound(const std::string &path, int format, int channels, int rate, const std::vector<int32_t> &samples,
                 const std::vector<int> &channel_map = std::vector<int>())
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    if (!channel_map.empty()) {
        std::vector<int> map = channel_map;
        if (sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) !=
            SF_TRUE) {
            sf_close(file);
            return false;
        }
    }
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
    const bool ok = sf_writef_int(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

// A CAF file with a channel layout tag, which libsndfile reads but does not
// write: big-endian integer PCM, a 'chan' chunk, then the data.
bool write_caf(const std::string &path, int channels, int rate, uint32_t bits, const std::vector<int32_t> &samples,
               uint32_t layout_tag)
{
    std::string out = "caff";
    auto put = [&out](uint64_t v, int bytes) {
        for (int b = bytes - 1; b >= 0; --b) {
            out.push_back(static_cast<char>(v >> (8 * b)));
        }
    };
    put(0x00010000u, 4);  // version 1, flags 0
    const uint32_t width = bits / 8;
    double rate_d = rate;
    uint64_t rate_bits = 0;
    std::memcpy(&rate_bits, &rate_d, sizeof rate_bits);
    out += "desc";
    put(32, 8);
    put(rate_bits, 8);
    out += "lpcm";
    put(0, 4);  // big-endian integers
    put(width * static_cast<uint32_t>(channels), 4);
    put(1, 4);
    put(static_cast<uint32_t>(channels), 4);
    put(bits, 4);
    out += "chan";
    put(12, 8);
    put(layout_tag, 4);
    put(0, 4);
    put(0, 4);
    out += "data";
    put(4 + samples.size() * width, 8);
    put(0, 4);  // edit count
    for (int32_t v : samples) {
        put(static_cast<uint32_t>(v) >> (32 - bits), static_cast<int>(width));
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out;
    return static_cast<bool>(file);
}

// Random samples of `bits` bits, left-justified; every tenth sample frame at
// full scale one way or the other so that downmix sums overflow.
std::vector<int32_t> test_signal(size_t frames, int channels, uint32_t bits, uint32_t seed)
{
    std::vector<int32_t> samples(frames * static_cast<size_t>(channels));
    uint32_t state = seed;
    for (size_t i = 0; i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        uint32_t v = state;
        const size_t frame = i / static_cast<size_t>(channels);
        if (frame % 10 == 3) {
            v = 0x7FFFFFFFu;
        } else if (frame % 10 == 7) {
            v = 0x80000000u;
        }
        samples[i] = static_cast<int32_t>(v & ~((1u << (32 - bits)) - 1u));
    }
    return samples;
}

// Samples per channel in one decoder frame: 20 ms, cut to a multiple of 8.
size_t frame_samples(int rate)
{
    return (20u * (static_cast<uint32_t>(rate) / 1000u)) & ~7u;
}

int64_t at_bits(int32_t left_justified, uint32_t bits)
{
    return static_cast<int64_t>(left_justified) >> (32 - bits);
}

int64_t clamp(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// The plug-in's downmix of one sample frame, in the element's own units.
// `positions[k]` is the plug-in position (c0 FL, c1 FR, c2 LFE, c3 FC, c4 BL,
// c5 BR, c6 SL, c7 SR) that file channel k must reach; then
// L = ((c0 + c4) + c3) + c6 and R = ((c1 + c5) + c3) + c7.
void downmix_model(const int32_t *in, const std::vector<int> &positions, uint32_t bits, int64_t pair[2])
{
    int64_t c[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t k = 0; k < positions.size(); ++k) {
        c[positions[k]] = at_bits(in[k], bits);
    }
    const int64_t left[4] = {c[0], c[4], c[3], c[6]};
    const int64_t right[4] = {c[1], c[5], c[3], c[7]};
    const int terms = positions.size() == 8 ? 4 : 3;
    const int64_t lo = -(int64_t{1} << (bits - 1));
    const int64_t hi = (int64_t{1} << (bits - 1)) - 1;
    for (int side = 0; side < 2; ++side) {
        const int64_t *t = side == 0 ? left : right;
        int64_t acc = t[0];
        for (int i = 1; i < terms; ++i) {
            // 24-bit samples saturate after every addition (their 32-bit
            // elements hold the sample in the high 24 bits, so the 32-bit
            // range is the 24-bit range); the narrower widths clamp once.
            acc = bits == 24 ? clamp(acc + t[i], lo, hi) : acc + t[i];
        }
        pair[side] = clamp(acc, lo, hi);
    }
}

std::vector<int> read_channel_map(const std::string &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<int> map(static_cast<size_t>(info.channels > 0 ? info.channels : 0), 0);
    const bool have = file != nullptr && sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                                                    static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
    if (file != nullptr) {
        sf_close(file);
    }
    return have ? map : std::vector<int>();
}

// The files in the scratch directory whose names contain `part`.
std::vector<std::string> leftovers(const std::string &part)
{
    std::vector<std::string> found;
    DIR *dir = opendir(kScratch.c_str());
    if (dir == nullptr) {
        return found;
    }
    while (const dirent *e = readdir(dir)) {
        if (std::strstr(e->d_name, part.c_str()) != nullptr) {
            found.push_back(e->d_name);
        }
    }
    closedir(dir);
    return found;
}

bool exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// ---- Decoding real files ------------------------------------------------

TEST(HostTool, BundledSampleDecodesToTheSameSamples)
{
    const std::string input = kSamples + "/chirp_tone_s16_stereo.wav";
    const std::string output = scratch("bundled_out.wav");
    const RunResult r = run_tool("decode '" + input + "' '" + output + "'");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("decoded 12 frames (11520 samples per channel, 48000 Hz): 46080 of 46080 input bytes "
                         "consumed, 0 skipped, 0 left over"),
              std::string::npos)
        << r.out;
    Sound in;
    Sound out;
    ASSERT_TRUE(read_sound(input, in));
    ASSERT_TRUE(read_sound(output, out));
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.rate, 48000);
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(out.samples, in.samples);
}

struct FileCase {
    const char *name;
    int format;   // of the input file the test writes
    int channels;
    int rate;
    uint32_t bits;
    const char *extra;  // more options
};

// Mono and stereo files of every width and several containers decode to
// 16-bit stereo: the 16-bit sample, the upper 16 bits of a 24-bit sample,
// an 8-bit sample times 256, mono on both channels. The trailing part frame
// is decoded too: an N-frame file gives N frames.
TEST(HostTool, MonoAndStereoFilesDecodeTo16BitStereo)
{
    const FileCase cases[] = {
        {"s16_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 16, ""},
        {"s16_stereo_be.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 16, "--big-endian"},
        {"s24_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 24, ""},
        {"s24_stereo_be.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 32000, 24, "--big-endian --packet 1"},
        {"u8_mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 8, "--packet 7"},
        {"u8_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 22050, 8, ""},
        {"s16_mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, 16, ""},
        {"s24_mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 192000, 24, "--packet 100000"},
        {"s8_stereo.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2, 11025, 8, ""},
        {"s16_stereo_be.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 48000, 16, "--endian little"},
        {"s16_mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 22050, 16, "--packet 4093"},
        {"s24_mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 96000, 24, ""},
    };
    uint32_t seed = 1;
    for (const FileCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.extra);
        const size_t per_frame = frame_samples(c.rate);
        const size_t frames = per_frame * 3 + per_frame / 2;
        const std::vector<int32_t> samples = test_signal(frames, c.channels, c.bits, seed++);
        const std::string input = scratch(c.name);
        ASSERT_TRUE(write_sound(input, c.format, c.channels, c.rate, samples));
        const std::string output = scratch(std::string(c.name) + ".out.wav");
        const RunResult r = run_tool("decode '" + input + "' '" + output + "' " + c.extra);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("decoded 4 frames"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("padded with " + std::to_string(per_frame - per_frame / 2)), std::string::npos)
            << r.out;

        Sound out;
        ASSERT_TRUE(read_sound(output, out));
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.rate, c.rate);
        EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        ASSERT_EQ(out.frames(), frames);
        size_t differing = 0;
        for (size_t i = 0; i < out.frames(); ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                const int32_t source = samples[i * static_cast<size_t>(c.channels) + (c.channels == 1 ? 0 : ch)];
                const int64_t want = at_bits(source, c.bits < 16 ? c.bits : 16) * (c.bits == 8 ? 256 : 1);
                const int64_t got = at_bits(out.samples[2 * i + static_cast<size_t>(ch)], 16);
                if (got != want && differing++ < 5) {
                    ADD_FAILURE() << "frame " << i << " channel " << ch << ": " << got << ", expected " << want;
                }
            }
        }
        EXPECT_EQ(differing, 0u);
    }
}

// 6- and 8-channel files: each channel reaches the plug-in position of its
// speaker, read from the file's channel map (WAV order without one), so the
// downmix is FL + FC + BL (+ SL) / FR + FC + BR (+ SR) whatever order the
// file keeps them in; --channels-out gives the file's channels back in the
// file's own order with its channel map, in the source's element width; an
// N-frame file gives N frames.
TEST(HostTool, MultichannelFilesGoToTheirSpeakers)
{
    enum { L = SF_CHANNEL_MAP_LEFT, R = SF_CHANNEL_MAP_RIGHT, C = SF_CHANNEL_MAP_CENTER, LFE = SF_CHANNEL_MAP_LFE,
           BL = SF_CHANNEL_MAP_REAR_LEFT, BR = SF_CHANNEL_MAP_REAR_RIGHT, SL = SF_CHANNEL_MAP_SIDE_LEFT,
           SR = SF_CHANNEL_MAP_SIDE_RIGHT };
    struct LayoutCase {
        const char *name;
        int format;
        int channels;
        int rate;
        uint32_t bits;
        std::vector<int> map;        // written into the file; empty: none
        uint32_t caf_layout;         // a CAF file with this layout tag instead
        std::vector<int> positions;  // plug-in position of each file channel
        std::vector<int> out_order;  // file channel of each --channels-out channel
        std::vector<int> out_map;    // the channel map --channels-out carries
        const char *extra;
    };
    const std::vector<int> wav6 = {0, 1, 3, 2, 4, 5};
    const std::vector<int> wav8 = {0, 1, 3, 2, 4, 5, 6, 7};
    const std::vector<int> same6 = {0, 1, 2, 3, 4, 5};
    const std::vector<int> same8 = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<int> map51 = {L, R, C, LFE, BL, BR};
    const std::vector<int> map71 = {L, R, C, LFE, BL, BR, SL, SR};
    const int FLC = SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER;
    const int FRC = SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER;
    const uint32_t mpeg_5_1_b = (122u << 16) | 6u;  // L R Ls Rs C LFE
    const uint32_t mpeg_5_1_c = (123u << 16) | 6u;  // L C R Ls Rs LFE
    const uint32_t mpeg_5_1_d = (124u << 16) | 6u;  // C L R Ls Rs LFE
    const LayoutCase cases[] = {
        {"s16_6ch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, 16, {}, 0, wav6, same6, map51, ""},
        {"s16_6ch_ext.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 44100, 16, map51, 0, wav6, same6, map51,
         "--packet 1000"},
        {"s16_6ch_side.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 48000, 16, {L, R, C, LFE, SL, SR}, 0, wav6, same6,
         {L, R, C, LFE, SL, SR}, ""},
        {"s16_6ch_film.caf", 0, 6, 32000, 16, {}, mpeg_5_1_c, {0, 3, 1, 4, 5, 2}, {0, 2, 1, 5, 3, 4}, map51, ""},
        {"s24_6ch_c_first.caf", 0, 6, 48000, 24, {}, mpeg_5_1_d, {3, 0, 1, 4, 5, 2}, {1, 2, 0, 5, 3, 4}, map51, ""},
        {"s16_6ch_as_is.caf", 0, 6, 32000, 16, {}, mpeg_5_1_b, same6, {0, 1, 4, 5, 2, 3}, map51,
         "--channel-order as-is"},
        {"s16_8ch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8, 16000, 16, {}, 0, wav8, same8, map71,
         "--big-endian --packet 1000"},
        {"s24_8ch_ext.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 8, 32000, 24, map71, 0, wav8, same8, map71, ""},
        {"s24_8ch_wide.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 8, 44100, 24, {}, 0, wav8, same8,
         {L, R, C, LFE, BL, BR, FLC, FRC}, ""},
        {"s24_8ch.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 8, 48000, 24, map71, 0, wav8, same8, map71,
         "--big-endian"},
        {"s24_6ch.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 6, 44100, 24, {}, 0, wav6, same6, map51, ""},
        {"s24_6ch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, 48000, 24, {}, 0, wav6, same6, map51, ""},
        {"u8_8ch_ext.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_U8, 8, 8000, 8, map71, 0, wav8, same8, map71, ""},
        {"s24_6ch_be.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 6, 96000, 24, {}, 0, wav6, same6, map51, "--packet 3"},
        {"u8_6ch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 6, 8000, 8, {}, 0, wav6, same6, map51, "--packet 7"},
        {"s8_8ch.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8, 11025, 8, {}, 0, wav8, same8, map71, ""},
    };
    uint32_t seed = 100;
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.extra);
        const size_t per_frame = frame_samples(c.rate);
        const size_t frames = per_frame * 2 + 5;
        const std::vector<int32_t> samples = test_signal(frames, c.channels, c.bits, seed++);
        const std::string input = scratch(c.name);
        ASSERT_TRUE(c.caf_layout != 0 ? write_caf(input, c.channels, c.rate, c.bits, samples, c.caf_layout)
                                      : write_sound(input, c.format, c.channels, c.rate, samples, c.map));
        const std::string output = scratch(std::string(c.name) + ".downmix.wav");
        const std::string blocks = scratch(std::string(c.name) + ".channels.wav");
        const RunResult r =
            run_tool("decode '" + input + "' '" + output + "' --channels-out '" + blocks + "' " + c.extra);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("decoded 3 frames"), std::string::npos) << r.out;

        const int element_format = c.bits == 8 ? SF_FORMAT_PCM_U8 : c.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_32;
        Sound mix;
        Sound chans;
        ASSERT_TRUE(read_sound(output, mix));
        ASSERT_TRUE(read_sound(blocks, chans));
        EXPECT_EQ(mix.channels, 2);
        EXPECT_EQ(chans.channels, c.channels);
        EXPECT_EQ(mix.format & SF_FORMAT_SUBMASK, element_format);
        EXPECT_EQ(chans.format & SF_FORMAT_SUBMASK, element_format);
        EXPECT_EQ(chans.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX);
        EXPECT_EQ(read_channel_map(blocks), c.out_map);
        ASSERT_EQ(mix.frames(), frames);
        ASSERT_EQ(chans.frames(), frames);

        std::vector<int32_t> want_channels(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            want_channels[i] = static_cast<int32_t>(at_bits(samples[i], c.bits) * (int64_t{1} << (32 - c.bits)));
        }
        size_t differing = 0;
        for (size_t i = 0; i < frames; ++i) {
            int64_t pair[2];
            downmix_model(&samples[i * static_cast<size_t>(c.channels)], c.positions, c.bits, pair);
            for (int k = 0; k < 2; ++k) {
                const int64_t got = at_bits(mix.samples[2 * i + static_cast<size_t>(k)], c.bits);
                if (got != pair[k] && differing++ < 5) {
                    ADD_FAILURE() << "sample frame " << i << " downmix " << k << ": " << got << ", expected "
                                  << pair[k];
                }
            }
            for (int k = 0; k < c.channels; ++k) {
                const size_t row = i * static_cast<size_t>(c.channels);
                const int64_t got = at_bits(chans.samples[row + static_cast<size_t>(k)], c.bits);
                const int64_t want = at_bits(want_channels[row + static_cast<size_t>(c.out_order[k])], c.bits);
                if (got != want && differing++ < 5) {
                    ADD_FAILURE() << "sample frame " << i << " channel " << k << ": " << got << ", expected " << want;
                }
            }
        }
        EXPECT_EQ(differing, 0u);
    }
}

// Floating-point files are read as SoX reads them: 1.0 is full scale, and
// values beyond it clip (not scaled by the file's peak).
TEST(HostTool, FloatFilesAreReadAtFullScale)
{
    const std::string input = scratch("float_stereo.wav");
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 48000;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(input.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const float pattern[6] = {0.5f, -0.25f, -1.0f, 1.5f, 0.125f, -3.0f};
    std::vector<float> samples;
    for (size_t i = 0; i < 960; ++i) {
        samples.insert(samples.end(), pattern + (i % 3) * 2, pattern + (i % 3) * 2 + 2);
    }
    ASSERT_EQ(sf_writef_float(file, samples.data(), 960), 960);
    sf_close(file);
    const std::string output = scratch("float_stereo.out.wav");
    const RunResult r = run_tool("decode '" + input + "' '" + output + "'");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    Sound out;
    ASSERT_TRUE(read_sound(output, out));
    ASSERT_EQ(out.frames(), 960u);
    const int64_t want[6] = {16384, -8192, -32768, 32767, 4096, -32768};
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(at_bits(out.samples[k], 16), want[k]) << "sample " << k;
    }
}

// One constant per speaker shows where each went: the downmix of a 5.1
// file holds FL + FC + BL and FR + FC + BR, never the LFE.
TEST(HostTool, SpeakerValuesShowTheRouting)
{
    const int values[6] = {1000, 2000, 300, 40, 5, 6};  // FL FR FC LFE BL BR in WAV order
    std::vector<int32_t> samples;
    for (size_t i = 0; i < 960 * 2; ++i) {
        for (int v : values) {
            samples.push_back(v * 65536);
        }
    }
    const std::string input = scratch("speakers.wav");
    ASSERT_TRUE(write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, samples));
    const std::string output = scratch("speakers.out.wav");
    const RunResult r = run_tool("decode '" + input + "' '" + output + "'");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    Sound mix;
    ASSERT_TRUE(read_sound(output, mix));
    ASSERT_EQ(mix.frames(), 960u * 2u);
    EXPECT_EQ(at_bits(mix.samples[0], 16), 1000 + 300 + 5);
    EXPECT_EQ(at_bits(mix.samples[1], 16), 2000 + 300 + 6);
}

// A layout the tool cannot map is sent as it is, with a warning.
TEST(HostTool, UnmappableLayoutIsSentAsItIsWithAWarning)
{
    const std::vector<int> map = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,      SF_CHANNEL_MAP_CENTER,
                                  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_TOP_CENTER};
    const std::vector<int32_t> samples = test_signal(960, 6, 16, 77);
    const std::string input = scratch("odd_layout.wav");
    ASSERT_TRUE(write_sound(input, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 48000, samples, map));
    const std::string output = scratch("odd_layout.out.wav");
    const RunResult r = run_tool("decode '" + input + "' '" + output + "'");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot map the layout FL FR FC BL BR other"), std::string::npos) << r.err;
    Sound mix;
    ASSERT_TRUE(read_sound(output, mix));
    ASSERT_EQ(mix.frames(), 960u);
    int64_t pair[2];
    downmix_model(&samples[6 * 5], {0, 1, 2, 3, 4, 5}, 16, pair);
    EXPECT_EQ(at_bits(mix.samples[10], 16), pair[0]);
    EXPECT_EQ(at_bits(mix.samples[11], 16), pair[1]);
}

// The framed sample: 100 bytes of noise, six frames, 37 bytes of noise, six
// frames and the next frame's header. The frame before the gap has no
// successor header and is skipped with the noise around it.
TEST(HostTool, FramedSampleDecodesAndReportsSkippedBytes)
{
    const std::string input = kSamples + "/framed_stereo_44k.bin";
    const std::string output = scratch("framed_out.wav");
    const std::string raw = scratch("framed_out.raw");
    const RunResult r = run_tool("decode --framed '" + input + "' '" + output + "' --raw-out '" + raw + "'");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string bytes = slurp(input);
    ASSERT_EQ(bytes.size(), 100u + 12u * 1924u + 37u + 4u);
    const std::string summary = "decoded 11 frames (5280 samples per channel, 44100 Hz): " +
                                std::to_string(bytes.size() - 4) + " of " + std::to_string(bytes.size()) +
                                " input bytes consumed, 2061 skipped, 4 left over";
    EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;

    // The frames that decode start at these offsets.
    std::vector<size_t> starts;
    for (size_t f = 0; f < 12; ++f) {
        if (f != 5) {
            starts.push_back(100 + f * 1924 + (f > 5 ? 37 : 0));
        }
    }
    std::vector<int32_t> want;
    std::string want_raw;
    for (size_t start : starts) {
        ASSERT_EQ(static_cast<uint8_t>(bytes[start]), 0xA0);
        ASSERT_EQ(static_cast<uint8_t>(bytes[start + 1]), 0x06);
        for (size_t i = 0; i < 960; ++i) {
            const uint8_t hi = static_cast<uint8_t>(bytes[start + 4 + 2 * i]);
            const uint8_t lo = static_cast<uint8_t>(bytes[start + 5 + 2 * i]);
            want.push_back(static_cast<int32_t>((uint32_t{hi} << 24) | (uint32_t{lo} << 16)));
            want_raw.push_back(static_cast<char>(lo));  // host byte order, little-endian
            want_raw.push_back(static_cast<char>(hi));
        }
    }
    Sound out;
    ASSERT_TRUE(read_sound(output, out));
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.rate, 44100);
    EXPECT_EQ(out.samples, want);
    EXPECT_EQ(slurp(raw), want_raw);
}

// Raw PCM input and --raw-out: a 16-bit stereo stream comes out byte for
// byte, its last partial frame too; a partial sample frame after it is not
// audio and is left over. --no-pad keeps the plug-in's own rule.
TEST(HostTool, RawInputAndRawOutput)
{
    std::string bytes;
    uint32_t state = 7;
    const size_t frame_bytes = 960 * 4;
    for (size_t i = 0; i < frame_bytes * 3 + 10; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<char>(state >> 24));
    }
    const std::string input = scratch("stereo.raw");
    std::ofstream(input, std::ios::binary) << bytes;
    struct RawCase {
        const char *options;
        const char *summary;
        size_t kept;
    };
    const RawCase cases[] = {
        {"--raw --channels 2 --rate 48000 --bits 16 --packet 1000", "decoded 4 frames", frame_bytes * 3 + 8},
        {"-t raw -c 2 -r 48000 -b 16", "2 left over", frame_bytes * 3 + 8},
        {"--raw --channels 2 --rate 48000 --bits 16 --no-pad", "10 left over", frame_bytes * 3},
    };
    for (const RawCase &c : cases) {
        SCOPED_TRACE(c.options);
        const std::string raw = scratch("stereo.out.raw");
        const RunResult r = run_tool(std::string("decode ") + c.options + " '" + input + "' --raw-out '" + raw + "'");
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
        EXPECT_TRUE(slurp(raw) == bytes.substr(0, c.kept));
    }
}

// Raw 6-channel input in every sign convention: 8-bit is unsigned unless
// said otherwise (as in WAV files), and the tool hands the plug-in what it
// takes; the channels are in WAV order.
TEST(HostTool, RawMultichannelEncodings)
{
    struct EncodingCase {
        const char *options;
        uint32_t bits;
        bool is_unsigned;
        bool big_endian;
    };
    const EncodingCase cases[] = {
        {"-b 8", 8, true, false},
        {"-b 8 -e signed", 8, false, false},
        {"-b 16 -e signed-integer", 16, false, false},
        {"-b 16 -e unsigned --endian big", 16, true, true},
        {"-b 24 --endian big", 24, false, true},
    };
    for (const EncodingCase &c : cases) {
        SCOPED_TRACE(c.options);
        const size_t frames = 320 + 17;  // 16 kHz: one frame and a part
        const std::vector<int32_t> samples = test_signal(frames, 6, c.bits, 31 + c.bits);
        std::string bytes;
        const uint32_t width = c.bits / 8;
        for (int32_t v : samples) {
            uint32_t u = static_cast<uint32_t>(v) ^ (c.is_unsigned ? 0x80000000u : 0u);
            for (uint32_t b = 0; b < width; ++b) {
                const uint32_t byte = c.big_endian ? b : width - 1 - b;
                bytes.push_back(static_cast<char>(u >> (24 - 8 * byte)));
            }
        }
        const std::string input = scratch("six.raw");
        std::ofstream(input, std::ios::binary) << bytes;
        const std::string output = scratch("six.raw.wav");
        const RunResult r = run_tool(std::string("decode -t raw -c 6 -r 16000 ") + c.options + " '" + input +
                                     "' '" + output + "'");
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        Sound mix;
        ASSERT_TRUE(read_sound(output, mix));
        ASSERT_EQ(mix.frames(), frames);
        size_t differing = 0;
        for (size_t i = 0; i < frames; ++i) {
            int64_t pair[2];
            downmix_model(&samples[6 * i], {0, 1, 3, 2, 4, 5}, c.bits, pair);
            for (int k = 0; k < 2; ++k) {
                const int64_t got = at_bits(mix.samples[2 * i + static_cast<size_t>(k)], c.bits);
                if (got != pair[k] && differing++ < 5) {
                    ADD_FAILURE() << "frame " << i << " side " << k << ": " << got << ", expected " << pair[k];
                }
            }
        }
        EXPECT_EQ(differing, 0u);
    }
}

// ---- SoX as the reference ------------------------------------------------

bool have_sox()
{
    return std::system("sox --version >/dev/null 2>&1") == 0;
}

// SoX's `remix -m` adds the same speakers without gains, so its stereo file
// is the plug-in's downmix: sample for sample at 16 and 8 bits, where both
// clamp the exact sum once, with the same count of clipped samples. At 24
// bits the plug-in saturates after every addition and SoX once at the end:
// they differ only in samples the plug-in counted as clipped.
TEST(HostTool, DownmixEqualsSoxRemix)
{
    if (!have_sox()) {
        GTEST_SKIP() << "sox is not installed";
    }
    struct SoxCase {
        const char *name;
        int format;
        int channels;
        uint32_t bits;
        const char *sox_bits;
        const char *remix;
    };
    const SoxCase cases[] = {
        {"sox_s16_6ch.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 16, "16", "1,3,5 2,3,6"},
        {"sox_s16_8ch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8, 16, "16", "1,3,5,7 2,3,6,8"},
        {"sox_s24_6ch.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6, 24, "32", "1,3,5 2,3,6"},
        {"sox_s24_8ch.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 8, 24, "32", "1,3,5,7 2,3,6,8"},
        {"sox_u8_6ch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 6, 8, "8", "1,3,5 2,3,6"},
        {"sox_u8_8ch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, 8, "8", "1,3,5,7 2,3,6,8"},
    };
    for (const SoxCase &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t frames = 44100 / 2 + 123;
        const std::vector<int32_t> samples = test_signal(frames, c.channels, c.bits, 5 + c.bits);
        const std::string input = scratch(c.name);
        ASSERT_TRUE(write_sound(input, c.format, c.channels, 44100, samples));
        const std::string ours = scratch(std::string(c.name) + ".zq.wav");
        const std::string theirs = scratch(std::string(c.name) + ".sox.wav");
        const std::string sox_log = scratch("sox.log");
        ASSERT_EQ(std::system(("sox '" + input + "' -b " + c.sox_bits + " '" + theirs + "' remix -m " + c.remix +
                               " 2>'" + sox_log + "'")
                                  .c_str()),
                  0);
        const RunResult r = run_tool("decode '" + input + "' '" + ours + "'");
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        Sound a;
        Sound b;
        ASSERT_TRUE(read_sound(ours, a));
        ASSERT_TRUE(read_sound(theirs, b));
        ASSERT_EQ(a.frames(), frames);
        ASSERT_EQ(b.frames(), frames);
        size_t differing = 0;
        for (size_t i = 0; i < a.samples.size(); ++i) {
            differing += a.samples[i] >> (32 - c.bits) != b.samples[i] >> (32 - c.bits);
        }
        // "remix clipped N samples" from SoX, "clipped N samples" from us.
        const std::string log = slurp(sox_log);
        const size_t at = log.find("remix clipped ");
        const unsigned long long sox_clipped = at == std::string::npos ? 0 : std::strtoull(log.c_str() + at + 14, nullptr, 10);
        const size_t ours_at = r.err.find("clipped ");
        ASSERT_NE(ours_at, std::string::npos) << r.err;
        const unsigned long long our_clipped = std::strtoull(r.err.c_str() + ours_at + 8, nullptr, 10);
        EXPECT_GT(sox_clipped, 0u) << log;
        if (c.bits == 24) {
            EXPECT_LE(differing, our_clipped);
            EXPECT_GE(our_clipped, sox_clipped);
        } else {
            EXPECT_EQ(differing, 0u);
            EXPECT_EQ(our_clipped, sox_clipped) << log << r.err;
        }
    }
}

// ---- Outputs that never destroy anything ----------------------------------

// Refusals leave the input as it was and no output (or temporary) behind.
TEST(HostTool, OutputsThatWouldDestroyDataAreRefused)
{
    for (const std::string &stale : leftovers("zqtmp")) {
        unlink((kScratch + "/" + stale).c_str());
    }
    const std::vector<int32_t> samples = test_signal(960 * 3, 6, 16, 3);
    const std::string input = scratch("precious.wav");
    ASSERT_TRUE(write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, samples));
    const std::string original = slurp(input);
    const std::string link = scratch("precious_link.wav");
    unlink(link.c_str());
    ASSERT_EQ(symlink(input.c_str(), link.c_str()), 0);
    const std::string fresh = scratch("fresh.wav");
    const std::string fresh_dotted = kScratch + "/./fresh.wav";
    struct SafetyCase {
        std::string args;
        const char *expected;
    };
    const SafetyCase cases[] = {
        {"'" + input + "' '" + input + "'", "over the input"},
        {"'" + input + "' '" + link + "'", "over the input"},
        {"'" + input + "' '" + fresh + "' --channels-out '" + link + "'", "over the input"},
        {"'" + input + "' '" + fresh + "' --raw-out '" + input + "'", "over the input"},
        {"'" + link + "' '" + fresh + "' --channels-out '" + fresh_dotted + "'", "are the same file"},
        {"- '" + input + "' < '" + input + "'", "over the input"},
    };
    for (const SafetyCase &c : cases) {
        SCOPED_TRACE(c.args);
        unlink(fresh.c_str());
        const RunResult r = run_tool("decode " + c.args);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_TRUE(slurp(input) == original) << "the input changed";
        EXPECT_FALSE(exists(fresh));
        EXPECT_TRUE(leftovers("zqtmp").empty());
    }
    // A decode that fails after its outputs were started leaves no output
    // either, and keeps an existing file of that name as it was.
    std::ofstream(fresh, std::ios::binary) << "keep me";
    const std::string tiny = scratch("tiny_for_fail.raw");
    std::ofstream(tiny, std::ios::binary) << std::string(100, '\0');
    const RunResult r = run_tool("decode -t raw -c 2 -r 48000 -b 16 --no-pad '" + tiny + "' '" + fresh + "'");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(fresh), "keep me");
    EXPECT_TRUE(leftovers("zqtmp").empty());
}

// -t names the output's type where its name has no extension.
TEST(HostTool, OutputTypeFromTheCommandLine)
{
    const std::string input = kSamples + "/six_channel_s24_32k.wav";
    Sound want;
    ASSERT_TRUE(read_sound(input, want));
    struct TypeCase {
        const char *type;
        int format;
    };
    const TypeCase cases[] = {
        {"aiff", SF_FORMAT_AIFF},
        {"caf", SF_FORMAT_CAF},
        {"flac", SF_FORMAT_FLAC},
        {"wav", SF_FORMAT_WAV},
    };
    for (const TypeCase &c : cases) {
        SCOPED_TRACE(c.type);
        const std::string output = scratch(std::string("typed_") + c.type);
        const RunResult ok = run_tool("decode -q '" + input + "' -t " + c.type + " '" + output + "'");
        ASSERT_EQ(ok.exit_code, 0) << ok.err;
        Sound got;
        ASSERT_TRUE(read_sound(output, got));
        EXPECT_EQ(got.format & SF_FORMAT_TYPEMASK, c.format);
        EXPECT_EQ(got.channels, 2);
        EXPECT_EQ(got.frames(), want.frames());
    }
}

// An existing output is replaced only when the decode succeeded, keeping
// its mode; through a symbolic link the file it names is replaced and the
// link stays.
TEST(HostTool, ExistingOutputsAreReplacedWhole)
{
    const std::string input = kSamples + "/chirp_tone_s16_stereo.wav";
    const std::string target = scratch("replaced.wav");
    const std::string link = scratch("replaced_link.wav");
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "old";
    chmod(target.c_str(), 0640);
    unlink(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const RunResult r = run_tool("decode -q '" + input + "' '" + link + "'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat info;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    Sound in;
    Sound out;
    ASSERT_TRUE(read_sound(input, in));
    ASSERT_TRUE(read_sound(target, out));
    EXPECT_EQ(out.samples, in.samples);
}

// An interrupted decode leaves neither the output nor its temporary.
TEST(HostTool, InterruptedDecodeLeavesNothing)
{
    // Raw input from a pipe the test keeps open: the tool has decoded what
    // it was given and waits for more, with both temporaries in place, when
    // the signal comes, however fast it decodes.
    const std::string output = scratch("interrupted.wav");
    const std::string channels = scratch("interrupted_channels.wav");
    for (const std::string &stale : leftovers("interrupted")) {
        unlink((kScratch + "/" + stale).c_str());
    }
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A shell starts background jobs with SIGINT ignored, and the tool
        // keeps a signal ignored that it was given ignored; start it as a
        // terminal would.
        signal(SIGINT, SIG_DFL);
        dup2(feed[0], 0);
        close(feed[0]);
        close(feed[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(kTool.c_str(), kTool.c_str(), "decode", "-t", "raw", "-", output.c_str(), "--channels-out",
              channels.c_str(), "-c", "6", "-r", "48000", "-b", "24", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(feed[0]);
    // Three frames' worth, less than a pipe holds, so the write never waits.
    const std::vector<uint8_t> bytes(3 * 960 * 6 * 3, 0x11);
    EXPECT_EQ(write(feed[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    bool started = false;
    for (int i = 0; i < 1000 && !started; ++i) {
        usleep(10000);
        started = leftovers("interrupted").size() == 2;
    }
    EXPECT_TRUE(started) << "no temporary outputs appeared";
    kill(pid, SIGINT);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && ended == 0; ++i) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0) usleep(10000);
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(feed[1]);
    ASSERT_EQ(ended, pid) << "the tool did not stop on SIGINT";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(leftovers("interrupted").empty());
}

// A header that promises more data than the file holds: what is there is
// decoded, with a warning.
TEST(HostTool, CutShortFileDecodesWithAWarning)
{
    const size_t frames = 960 * 4;
    const std::vector<int32_t> samples = test_signal(frames, 2, 16, 21);
    const std::string whole = scratch("whole.wav");
    ASSERT_TRUE(write_sound(whole, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, samples));
    const std::string bytes = slurp(whole);
    const std::string cut = scratch("cut.wav");
    const size_t keep_frames = 960 * 2 + 100;
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, 44 + keep_frames * 4);
    const std::string output = scratch("cut.out.wav");
    const RunResult r = run_tool("decode '" + cut + "' '" + output + "'");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("announces " + std::to_string(frames * 4) + " bytes of audio data but the file holds " +
                         std::to_string(keep_frames * 4)),
              std::string::npos)
        << r.err;
    Sound out;
    ASSERT_TRUE(read_sound(output, out));
    ASSERT_EQ(out.frames(), keep_frames);
    EXPECT_TRUE(std::equal(out.samples.begin(), out.samples.end(), samples.begin()));
}

// ---- Pipes -------------------------------------------------------------

// '-' for input and output, raw and sound files alike; with audio on
// standard output, the plug-in's lines and the summary go to standard error.
TEST(HostTool, PipesCarrySoundFilesAndRawBytes)
{
    struct PipeCase {
        int format;
        int channels;
        uint32_t bits;
        const char *extra;  // "--channels-out -": the channels go through the pipe
    };
    const PipeCase pipe_cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16, ""},
        {SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 8, 24, ""},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 6, 8, ""},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 16, "--channels-out -"},
    };
    for (const PipeCase &c : pipe_cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.bits) + " bits " + c.extra);
        const bool channels_out = std::string(c.extra).find("channels-out") != std::string::npos;
        const std::vector<int32_t> samples = test_signal(882 * 2 + 7, c.channels, c.bits, 41 + c.bits);
        const std::string input = scratch("pipe_in.wav");
        ASSERT_TRUE(write_sound(input, c.format, c.channels, 44100, samples));
        const std::string by_file = scratch("pipe_by_file.wav");
        ASSERT_EQ(run_tool("decode '" + input + "' " + (channels_out ? "--channels-out '" + by_file + "'" : "'" + by_file + "'"))
                      .exit_code,
                  0);
        const std::string piped = scratch("pipe_out.wav");
        const RunResult a = run_tool_in("", "decode - " + std::string(channels_out ? "" : "- ") + c.extra + " < '" + input + "'", piped);
        EXPECT_NE(a.err.find("decoded 3 frames"), std::string::npos) << a.err;
        Sound want;
        Sound got;
        ASSERT_TRUE(read_sound(by_file, want));
        ASSERT_TRUE(read_sound(piped, got));
        EXPECT_EQ(got.channels, want.channels);
        EXPECT_EQ(got.format & SF_FORMAT_SUBMASK, want.format & SF_FORMAT_SUBMASK);
        EXPECT_EQ(got.samples, want.samples);
        EXPECT_EQ(read_channel_map(piped), read_channel_map(by_file));

        // Standard output redirected to a file: a seekable WAV through libsndfile.
        const RunResult f = run_tool("decode '" + input + "' " + (channels_out ? "" : "- ") + c.extra);
        ASSERT_EQ(f.exit_code, 0) << f.err;
        Sound redirected;
        ASSERT_TRUE(read_sound(kScratch + "/stdout.txt", redirected));
        EXPECT_EQ(redirected.samples, want.samples);
        EXPECT_EQ(read_channel_map(kScratch + "/stdout.txt"), read_channel_map(by_file));
    }

    const size_t frames = 882 * 3 + 7;
    const std::vector<int32_t> samples = test_signal(frames, 6, 16, 41);
    const std::string input = scratch("pipe_6ch.wav");
    ASSERT_TRUE(write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 44100, samples));
    const std::string by_file = scratch("pipe_by_file.wav");
    ASSERT_EQ(run_tool("decode '" + input + "' '" + by_file + "'").exit_code, 0);
    Sound want;
    ASSERT_TRUE(read_sound(by_file, want));

    const std::string piped_raw = scratch("pipe_out.raw");
    const std::string raw_in = scratch("pipe_in.raw");
    std::string bytes = slurp(input).substr(44);
    std::ofstream(raw_in, std::ios::binary) << bytes;
    const RunResult b = run_tool_in("", "decode -t raw -c 6 -r 44100 -b 16 - -t raw - < '" + raw_in + "'", piped_raw);
    EXPECT_NE(b.err.find("decoded 4 frames"), std::string::npos) << b.err;
    const std::string raw_out = slurp(piped_raw);
    ASSERT_EQ(raw_out.size(), frames * 4);
    std::vector<int32_t> raw_samples;
    for (size_t i = 0; i + 1 < raw_out.size(); i += 2) {
        const uint32_t v = static_cast<uint8_t>(raw_out[i]) | (static_cast<uint32_t>(static_cast<uint8_t>(raw_out[i + 1])) << 8);
        raw_samples.push_back(static_cast<int32_t>(v << 16));
    }
    EXPECT_EQ(raw_samples, want.samples);

    // A refusal with audio on standard output: the plug-in's own lines go to
    // standard error, standard output stays empty.
    const RunResult c = run_tool("decode -t raw -c 3 -r 44100 -b 16 '" + raw_in + "' -");
    EXPECT_EQ(c.exit_code, 1);
    EXPECT_TRUE(c.out.empty()) << c.out;
    EXPECT_NE(c.err.find("pcm_open_decoder fail"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("remix 1 2 3 0 0 0"), std::string::npos) << c.err;
}

// ---- The plug-in file ----------------------------------------------------

std::string plugin_file()
{
    return std::string(ZQ_PLUGIN_PATH);
}

void copy_file(const std::string &from, const std::string &to, size_t limit = std::string::npos)
{
    std::ofstream(to, std::ios::binary | std::ios::trunc) << slurp(from).substr(0, limit);
    chmod(to.c_str(), 0755);
}

// Anything but a complete ELF shared object for this machine is refused
// before dlopen: no hang on a FIFO, no crash on a cut-short file.
TEST(HostTool, PluginFilesAreCheckedBeforeLoading)
{
    const std::string sample = "'" + kSamples + "/chirp_tone_s16_stereo.wav'";
    const std::string fifo = scratch("plugin.fifo");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string plugin = plugin_file();
    const size_t size = slurp(plugin).size();
    const std::string cut_early = scratch("cut_early.so");
    copy_file(plugin, cut_early, 3000);
    const std::string cut_late = scratch("cut_late.so");
    copy_file(plugin, cut_late, size - 64);
    const std::string text = scratch("text.so");
    std::ofstream(text) << "not a library\n";
    std::string other_class = slurp(plugin);
    const size_t class_offset = 4;  // EI_CLASS
    other_class[class_offset] = other_class[class_offset] == 2 ? 1 : 2;
    const std::string wrong_class = scratch("wrong_class.so");
    std::ofstream(wrong_class, std::ios::binary) << other_class;
    std::string other_machine = slurp(plugin);
    const size_t machine_offset = 18;  // e_machine
    other_machine[machine_offset] = static_cast<char>(other_machine[machine_offset] ^ 0x55);
    const std::string wrong_machine = scratch("wrong_machine.so");
    std::ofstream(wrong_machine, std::ios::binary) << other_machine;
    struct PluginCase {
        std::string plugin;
        const char *expected;
    };
    const PluginCase cases[] = {
        {fifo, "not a regular file"},
        {cut_early, "cut short"},
        {cut_late, "cut short"},
        {text, "not an ELF file"},
        {wrong_class, "ELF file, which this program needs"},
        {wrong_machine, "built for another machine"},
        {"/no/such/plugin.so", "No such file"},
    };
    for (const PluginCase &c : cases) {
        SCOPED_TRACE(c.plugin);
        const RunResult r = run_tool("decode " + sample + " '" + scratch("p.wav") + "' --plugin '" + c.plugin + "'");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("cannot load plug-in '" + c.plugin + "'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    // A name without a slash is the file in the current directory.
    copy_file(plugin, scratch("mine.so"));
    const RunResult r = run_tool_in(kScratch, "--version --plugin mine.so");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("plug-in: mine.so"), std::string::npos) << r.out;
}

// Installed, the program finds the plug-in in ../lib/zq_pcm_decode/ from its
// own directory, wherever it is run from.
TEST(HostTool, InstalledLayoutFindsThePlugin)
{
    const std::string prefix = scratch("prefix");
    mkdir(prefix.c_str(), 0755);
    mkdir((prefix + "/bin").c_str(), 0755);
    const std::string plugin_dir = prefix + "/bin/" + ZQ_PLUGIN_RELATIVE_DIR;
    ASSERT_EQ(std::system(("mkdir -p '" + plugin_dir + "'").c_str()), 0);
    copy_file(kTool, prefix + "/bin/zq_pcm_host");
    copy_file(plugin_file(), plugin_dir + "/libZQ.AUDIO.PCM.decode.so");
    const std::string out = scratch("installed.txt");
    const int status = std::system(("cd / && '" + prefix + "/bin/zq_pcm_host' --version >'" + out + "' 2>&1").c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << slurp(out);
    EXPECT_NE(slurp(out).find("zq_pcm_decode/libZQ.AUDIO.PCM.decode.so"), std::string::npos) << slurp(out);
    EXPECT_EQ(slurp(out).find(kScratch + "/../"), std::string::npos) << slurp(out);
    EXPECT_NE(slurp(out).find("zq_pcm_host " ZQ_VERSION_TEXT), std::string::npos) << slurp(out);
    unlink((plugin_dir + "/libZQ.AUDIO.PCM.decode.so").c_str());
    const int missing = std::system(("'" + prefix + "/bin/zq_pcm_host' --version >'" + out + "' 2>&1").c_str());
    EXPECT_EQ(WIFEXITED(missing) ? WEXITSTATUS(missing) : -1, 1);
    EXPECT_NE(slurp(out).find("--plugin PATH"), std::string::npos) << slurp(out);
}

// -q leaves only warnings; a long input on a terminal, or -S, shows progress.
TEST(HostTool, QuietAndProgress)
{
    const std::vector<int32_t> samples = test_signal(960 * 3 + 1, 6, 16, 8);
    const std::string input = scratch("quiet.wav");
    ASSERT_TRUE(write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, samples));
    const RunResult q = run_tool("decode -q '" + input + "' '" + scratch("quiet.out.wav") + "'");
    EXPECT_EQ(q.exit_code, 0);
    EXPECT_TRUE(q.out.empty()) << q.out;
    EXPECT_NE(q.err.find("clipped"), std::string::npos) << q.err;
    const RunResult p = run_tool("decode -S '" + input + "' '" + scratch("quiet.out.wav") + "'");
    EXPECT_EQ(p.exit_code, 0);
    EXPECT_NE(p.err.find("In:100.0%"), std::string::npos) << p.err;
    EXPECT_NE(p.out.find("x real time"), std::string::npos) << p.out;
}

// ---- What the plug-in answers -------------------------------------------

TEST(HostTool, InfoPrintsWhatThePluginAnswered)
{
    struct InfoCase {
        std::string args;
        int exit_code;
        const char *expected[3];
    };
    const InfoCase cases[] = {
        {"--channels 2 --rate 48000 --bits 16", 0,
         {"set-up:           OK", "max PCM output:   38400 bytes", "max bits output:  0 bytes"}},
        {"--channels 8 --rate 44100 --bits 24 --big-endian", 0,
         {"24-bit big-endian", "max PCM output:   35200 bytes", "set-up:           OK"}},
        {"--framed", 0, {"framed stereo stream", "max PCM output:   153600 bytes", "set-up:           OK"}},
        {"--channels 2 --rate 48000 --bits 12", 1,
         {"PCM decoder only support bitwidth 8, 16 and 24", "set-up:           DEC_ERR_UNDEFINED (0x80001000)",
          "zq_pcm_host: set-up refused"}},
        {"--channels 2 --rate 7999 --bits 16", 1,
         {"sample_rate 9000-192000_hz", "DEC_ERR_UNDEFINED (0x80001000)", "OUT.wav rate 8000"}},
        {"--channels 3 --rate 48000 --bits 16", 1,
         {"pcm_open_decoder fail. ", "DEC_ERR_UNDEFINED (0x80001000)", "remix 1 2 3 0 0 0"}},
        {"'" + kSamples + "/six_channel_s24_32k.wav'", 0,
         {"6 ch, 32000 Hz, 24-bit little-endian", "max PCM output:   25600 bytes", "set-up:           OK"}},
    };
    for (const InfoCase &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = run_tool("info " + c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        for (const char *text : c.expected) {
            EXPECT_NE((r.out + r.err).find(text), std::string::npos) << "missing: " << text << "\n" << r.out << r.err;
        }
    }
}

// ---- Mistakes a user makes ----------------------------------------------

TEST(HostTool, BadInputAndBadParametersAreNamed)
{
    const std::string sample = "'" + kSamples + "/chirp_tone_s16_stereo.wav'";
    const std::string tiny = scratch("tiny.raw");
    std::ofstream(tiny, std::ios::binary) << std::string(100, '\0');
    struct BadCase {
        std::string args;
        int exit_code;
        std::vector<std::string> expected;  // in standard error
    };
    const BadCase cases[] = {
        {"decode /no/such/file.wav out.wav", 1, {"/no/such/file.wav", "No such file"}},
        {"decode --raw --channels 2 --rate 48000 --bits 16 /no/such/file.raw out.wav", 1,
         {"/no/such/file.raw", "No such file"}},
        {"decode --raw --channels 3 --rate 48000 --bits 16 '" + tiny + "' '" + scratch("x.wav") + "'", 1,
         {"set-up refused for 3 ch, 48000 Hz, 16-bit little-endian raw PCM", "DEC_ERR_UNDEFINED"}},
        {"decode --raw --channels 2 --rate 48000 --bits 16 --no-pad '" + tiny + "' '" + scratch("x.wav") + "'", 1,
         {"no complete frame in 100 bytes", tiny}},
        {"decode --raw --channels 2 --rate 7000 --bits 16 '" + tiny + "' '" + scratch("x.wav") + "'", 1,
         {"rate 8000"}},
        {"decode --raw --channels 5 --rate 48000 --bits 16 '" + tiny + "' '" + scratch("x.wav") + "'", 1,
         {"remix 1 2 3 0 4 5"}},
        {"decode " + sample + " '" + scratch("x.wav") + "' --encoding unsigned", 2, {"--encoding describes raw"}},
        {"decode " + sample + " '" + scratch("x.wav") + "' --endian middle", 2, {"--endian takes little or big"}},
        {"decode " + sample + " - --raw-out -", 2, {"only one output can go to standard output"}},
        {"decode " + sample + " '" + scratch("out.xyz") + "'", 1, {"out.xyz", "no sound file format"}},
        {"decode " + sample + " '" + scratch("x.wav") + "' --plugin /no/such/plugin.so", 1,
         {"cannot load plug-in '/no/such/plugin.so'"}},
        {"decode " + sample + " '" + scratch("x.wav") + "' --bits 12", 2, {"--bits takes 8, 16 or 24"}},
        {"decode " + sample + " '" + scratch("x.wav") + "' --channels-out '" + scratch("c.wav") + "'", 2,
         {"--channels-out needs a 6- or 8-channel stream"}},
        {"decode " + sample, 2, {"decode needs an OUTPUT file"}},
        {"decode --raw --channels 2 --rate 48000 '" + tiny + "' x.wav", 2, {"needs --channels, --rate and --bits"}},
        {"decode " + sample + " x.wav --packet 0", 2, {"--packet takes at least 1 byte"}},
        {"decode " + sample + " x.wav --rate fast", 2, {"--rate takes a whole number", "'fast'"}},
        {"decode " + sample + " x.wav --loud", 2, {"unknown option --loud", "--help"}},
        {"info", 2, {"info needs --channels, --rate and --bits (-c, -r, -b), or --framed"}},
        {"transcode a b", 2, {"unknown mode 'transcode'"}},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.args);
        unlink(scratch("x.wav").c_str());
        const RunResult r = run_tool(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_FALSE(exists(scratch("x.wav")));
        for (const std::string &text : c.expected) {
            EXPECT_NE(r.err.find(text), std::string::npos) << "missing: " << text << "\n" << r.err;
        }
    }
}

// compare: equal files, a mono file against its decoded stereo through a
// channel map, a difference, and a malformed map.
TEST(HostTool, CompareReportsEqualityThroughChannelMaps)
{
    const std::string stereo = "'" + kSamples + "/chirp_tone_s16_stereo.wav'";
    std::vector<int32_t> mono = test_signal(640, 1, 16, 9);  // two frames at 16 kHz
    const std::string mono_path = scratch("compare_mono.wav");
    ASSERT_TRUE(write_sound(mono_path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, mono));
    const std::string mono_out = scratch("compare_mono_out.wav");
    ASSERT_EQ(run_tool("decode '" + mono_path + "' '" + mono_out + "'").exit_code, 0);
    std::vector<int32_t> extended = mono;
    extended.resize(650, 0);  // a decoder's input with a partial last frame
    const std::string longer = scratch("compare_longer.wav");
    ASSERT_TRUE(write_sound(longer, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, extended));
    mono[5] ^= 0x10000;  // one sample off by one
    const std::string changed = scratch("compare_changed.wav");
    ASSERT_TRUE(write_sound(changed, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, mono));

    struct CompareCase {
        std::string args;
        int exit_code;
        const char *expected;
    };
    const CompareCase cases[] = {
        {stereo + " " + stereo, 0, "result: B equals A at 16-bit precision in all 11520 frames x 2 channels"},
        {"'" + mono_path + "' '" + mono_out + "' --map 0,0", 0,
         "result: B equals A mapped by 0,0 at 16-bit precision in all 640 frames x 2 channels"},
        {"'" + mono_path + "' '" + mono_out + "'", 1, "A has 1 channels, B 2; samples not compared"},
        {"'" + changed + "' '" + mono_path + "' --bits 16", 1,
         "1 of 640 samples of B differ from A at 16-bit precision (first at frame 5 channel 0, largest difference 1)"},
        {"'" + mono_path + "' '" + mono_out + "' --map 0,1", 2, "--map entry '1' is neither z nor a channel of A"},
        {"'" + mono_path + "' '" + mono_out + "' --map 0,0,0", 2, "--map names 3 channels, B has 2"},
        {"'" + longer + "' '" + mono_out + "' --map 0,0", 0,
         "B equals A mapped by 0,0 at 16-bit precision in the 640 frames both have (A has 650, B 640)"},
    };
    for (const CompareCase &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = run_tool("compare " + c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.expected), std::string::npos) << r.out << r.err;
    }
}

// The self-test's checks, run through the host program; a plug-in it cannot
// load is one failed check.
TEST(HostTool, SelftestModeChecksThePlugin)
{
    if (!ZQ_HAVE_PLUGIN_SELFTEST) {
        GTEST_SKIP() << "built without the self-test";
    }
    const RunResult r = run_tool("selftest --plugin '" + plugin_file() + "'");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" checks passed, 0 failed"), std::string::npos) << r.out;
    const std::string text = scratch("text.so");
    std::ofstream(text) << "not a library\n";
    const RunResult bad = run_tool("selftest --plugin '" + text + "'");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("not an ELF file"), std::string::npos) << bad.err;
}

TEST(HostTool, HelpAndBundledSamplesAreReproducible)
{
    const RunResult help = run_tool("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("usage:"), std::string::npos);

    const std::string dir = scratch("samples");
    mkdir(dir.c_str(), 0755);
    const RunResult r = run_tool("make-sample '" + dir + "'");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char *name : {"chirp_tone_s16_stereo.wav", "six_channel_s24_32k.wav", "framed_stereo_44k.bin"}) {
        const std::string committed = slurp(kSamples + "/" + name);
        EXPECT_FALSE(committed.empty()) << name;
        EXPECT_TRUE(slurp(dir + "/" + name) == committed) << name << " differs from what make-sample writes";
    }
}

}  // namespace
