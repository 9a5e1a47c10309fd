// zq_pcm_host as a user runs it: real sound files in, real sound files out,
// both read back through libsndfile and compared sample by sample with what
// the stream formats say the decoder delivers; and the messages a user gets
// for bad input and bad parameters.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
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

// Runs the tool with `args` (already quoted where needed).
RunResult run_tool(const std::string &args)
{
    mkdir(kScratch.c_str(), 0755);
    const std::string out = kScratch + "/stdout.txt";
    const std::string err = kScratch + "/stderr.txt";
    const std::string command = "'" + kTool + "' " + args + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    RunResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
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

bool write_sound(const std::string &path, int format, int channels, int rate, const std::vector<int32_t> &samples)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
    const bool ok = sf_writef_int(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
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

// What the decoder's 6/8-channel path makes of one sample frame, in the
// element's own units: the downmix pair and the 8-wide block.
void multichannel_model(const int32_t *in, int channels, uint32_t bits, int64_t pair[2], int64_t block[8])
{
    int64_t c[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < channels; ++k) {
        c[k] = at_bits(in[k], bits);
    }
    const int64_t order[8] = {c[0], c[1], c[3], c[2], c[4], c[5], c[6], c[7]};
    for (int k = 0; k < 8; ++k) {
        block[k] = order[k];
    }
    const int64_t left[4] = {c[0], c[4], c[3], c[6]};
    const int64_t right[4] = {c[1], c[5], c[3], c[7]};
    const int terms = channels == 8 ? 4 : 3;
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
// an 8-bit sample times 256, mono on both channels. A trailing part frame is
// not decoded.
TEST(HostTool, MonoAndStereoFilesDecodeTo16BitStereo)
{
    const FileCase cases[] = {
        {"s16_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 16, ""},
        {"s16_stereo_be.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 16, "--big-endian"},
        {"s24_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 24, ""},
        {"s24_stereo_be.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 32000, 24, "--big-endian --packet 1"},
        {"u8_mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 8, "--packet 7"},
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
        EXPECT_NE(r.out.find("decoded 3 frames"), std::string::npos) << r.out;

        Sound out;
        ASSERT_TRUE(read_sound(output, out));
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.rate, c.rate);
        EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        ASSERT_EQ(out.frames(), per_frame * 3);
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

// 6- and 8-channel files: the stereo downmix goes to OUTPUT and the channel
// blocks to --channels-out, both in the source's element width.
TEST(HostTool, MultichannelFilesGiveDownmixAndChannelBlocks)
{
    const FileCase cases[] = {
        {"s16_6ch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, 16, ""},
        {"s16_8ch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8, 16000, 16, "--big-endian --packet 1000"},
        {"s24_6ch.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 6, 44100, 24, ""},
        {"s24_8ch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 8, 32000, 24, "--big-endian"},
        {"u8_6ch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 6, 8000, 8, "--packet 7"},
        {"s8_8ch.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8, 11025, 8, ""},
    };
    uint32_t seed = 100;
    for (const FileCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.extra);
        const size_t per_frame = frame_samples(c.rate);
        const size_t frames = per_frame * 2 + 5;
        const std::vector<int32_t> samples = test_signal(frames, c.channels, c.bits, seed++);
        const std::string input = scratch(c.name);
        ASSERT_TRUE(write_sound(input, c.format, c.channels, c.rate, samples));
        const std::string output = scratch(std::string(c.name) + ".downmix.wav");
        const std::string blocks = scratch(std::string(c.name) + ".channels.wav");
        const RunResult r =
            run_tool("decode '" + input + "' '" + output + "' --channels-out '" + blocks + "' " + c.extra);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("decoded 2 frames"), std::string::npos) << r.out;

        const int element_format = c.bits == 8 ? SF_FORMAT_PCM_U8 : c.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_32;
        Sound mix;
        Sound chans;
        ASSERT_TRUE(read_sound(output, mix));
        ASSERT_TRUE(read_sound(blocks, chans));
        EXPECT_EQ(mix.channels, 2);
        EXPECT_EQ(chans.channels, 8);
        EXPECT_EQ(mix.format & SF_FORMAT_SUBMASK, element_format);
        EXPECT_EQ(chans.format & SF_FORMAT_SUBMASK, element_format);
        ASSERT_EQ(mix.frames(), per_frame * 2);
        ASSERT_EQ(chans.frames(), per_frame * 2);
        size_t differing = 0;
        for (size_t i = 0; i < mix.frames(); ++i) {
            int64_t pair[2];
            int64_t block[8];
            multichannel_model(&samples[i * static_cast<size_t>(c.channels)], c.channels, c.bits, pair, block);
            for (int k = 0; k < 10; ++k) {
                const int32_t got_raw = k < 2 ? mix.samples[2 * i + static_cast<size_t>(k)]
                                              : chans.samples[8 * i + static_cast<size_t>(k - 2)];
                const int64_t got = at_bits(got_raw, c.bits);
                const int64_t want = k < 2 ? pair[k] : block[k - 2];
                if (got != want && differing++ < 5) {
                    ADD_FAILURE() << "sample frame " << i << (k < 2 ? " downmix " : " block ")
                                  << (k < 2 ? k : k - 2) << ": " << got << ", expected " << want;
                }
            }
        }
        EXPECT_EQ(differing, 0u);
    }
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

// Raw PCM input and --raw-out: a 16-bit stereo stream comes out byte for byte.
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
    const std::string raw = scratch("stereo.out.raw");
    const RunResult r = run_tool("decode --raw --channels 2 --rate 48000 --bits 16 --packet 1000 '" + input +
                                 "' --raw-out '" + raw + "'");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("decoded 3 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("10 left over"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(raw), bytes.substr(0, frame_bytes * 3));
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
         {"sample_rate 9000-192000_hz", "DEC_ERR_UNDEFINED (0x80001000)", "zq_pcm_host: set-up refused"}},
        {"--channels 3 --rate 48000 --bits 16", 1,
         {"pcm_open_decoder fail. ", "DEC_ERR_UNDEFINED (0x80001000)", "3 ch, 48000 Hz"}},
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
        {"decode --raw --channels 2 --rate 48000 --bits 16 '" + tiny + "' '" + scratch("x.wav") + "'", 1,
         {"no complete frame in 100 bytes", tiny}},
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
        {"info", 2, {"info needs --channels, --rate and --bits (or --framed)"}},
        {"transcode a b", 2, {"unknown mode 'transcode'"}},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = run_tool(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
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
