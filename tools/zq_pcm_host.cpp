// zq_pcm_host: a stand-in for the host audio framework. It loads the decoder
// plug-in by file name, sets up decoders from stream descriptions and feeds
// them in packets, as the framework does, and reads and writes real sound
// files through libsndfile.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_io.h"
#include "dec_status_names.h"
#include "decoded_output.h"
#include "host_decode_loop.h"
#include "plugin_loader.h"
#include "sample_compare.h"
#include "sample_generator.h"
#include "stream_params.h"

namespace {

using namespace zq_host;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kDefaultPacketBytes = 4096;
constexpr size_t kDefaultCompareRows = 8;

const char kHelp[] = R"(usage:
  zq_pcm_host info [INPUT] (--channels N --rate HZ --bits B [--big-endian] | --framed)
  zq_pcm_host decode INPUT [OUTPUT] [options]
  zq_pcm_host compare A B [--from FRAME] [--frames N] [--bits B] [--map LIST]
  zq_pcm_host make-sample DIR
  zq_pcm_host --help

Loads libZQ.AUDIO.PCM.decode.so with dlopen, as the host framework does, and
drives it through its entry record zq_audio_decode_entry.

info         Sets up a decoder for the stream described by the options (or by
             the sound file INPUT) and prints what the plug-in answered: the
             set-up status, the maximum PCM output per decode call and the
             maximum bits output.
decode       Decodes INPUT through the plug-in, feeding it in packets and
             appending input whenever it answers DEC_ERR_NOT_ENOUGH_DATA.
             INPUT is any sound file libsndfile reads (WAV, AIFF, FLAC, ...);
             its channels (1, 2, 6 or 8), rate and sample width describe the
             stream, and its samples are sent as raw little-endian PCM (8-bit
             as unsigned bytes, or signed bytes for 6/8 channels, whose downmix
             adds them as signed values). With --raw or --framed, INPUT holds
             the bytes to send as they are.
             OUTPUT (its extension picks the format: .wav, .aiff, .flac, ...)
             receives 16-bit stereo for mono, stereo and framed streams, and
             the stereo downmix for 6/8-channel streams, in the source's width
             (8 or 16 bits, 32 bits with the sample in the high 24 bits for
             24-bit sources). Prints one summary line.
compare      Prints both sound files' facts and some sample frames side by
             side, and whether B equals A in the sample frames both have (at
             the smaller sample width, or at --bits B); exit status 0 when
             it does.
make-sample  Writes the bundled samples into DIR.

stream options:
  --channels N       channels of --raw input, or for info
  --rate HZ          sample rate of --raw input, or for info
  --bits B           sample width 8, 16 or 24; for a sound file INPUT, the
                     width to send it at (default: the file's own, 24 for
                     wider or floating-point data, 16 for compressed data)
  --big-endian       the samples are (or are sent) big-endian
  --raw              INPUT is headerless PCM bytes; needs --channels, --rate, --bits
  --framed           INPUT is a framed stereo stream (1924-byte frames that
                     start A0 06, 960 big-endian 16-bit samples each)
decode options:
  --packet BYTES     input appended per packet (default 4096)
  --channels-out F   6/8-channel streams: write the channel blocks to sound
                     file F, 8 channels in the decoder's order
                     c0 c1 c3 c2 c4 c5 c6 c7 (zeros at 6 and 7 for 6 channels)
  --raw-out F        write the PCM buffer's bytes of every frame to F as they are
compare options:
  --from FRAME       first sample frame shown (default 0)
  --frames N         sample frames shown (default 8)
  --bits B           show and compare the samples of both files at B bits
  --map LIST         for each channel of B, the channel of A it holds, or z
                     for silence: 0,0 for mono decoded to stereo,
                     0,1,3,2,4,5,z,z for the channel blocks of 6 channels
common:
  --plugin PATH      the plug-in file, or a directory holding it (default: the
                     build's plug-in, else the dynamic loader's search)

exit status: 0 success, 1 failure (the message names the file and the reason),
2 bad command line.
)";

struct Options {
    std::string mode;
    std::vector<std::string> positional;
    std::string plugin;
    bool have_channels = false, have_rate = false, have_bits = false;
    uint32_t channels = 0, rate = 0, bits = 0;
    bool big_endian = false, raw = false, framed = false;
    size_t packet = kDefaultPacketBytes;
    std::string channels_out, raw_out;
    size_t from = 0, rows = kDefaultCompareRows;
    std::string map;
};

int usage_error(const std::string &message)
{
    std::fprintf(stderr, "zq_pcm_host: %s\nrun 'zq_pcm_host --help' for the usage\n", message.c_str());
    return kExitUsage;
}

int failure(const std::string &message)
{
    std::fprintf(stderr, "zq_pcm_host: %s\n", message.c_str());
    return kExitFailed;
}

bool parse_number(const char *text, uint64_t limit, uint64_t &value)
{
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > limit) {
        return false;
    }
    value = v;
    return true;
}

// Returns an empty string on success, else what is wrong with the command line.
std::string parse_options(int argc, char **argv, Options &opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](uint64_t limit, uint64_t &value) -> std::string {
            if (next == nullptr) {
                return arg + " needs a value";
            }
            if (!parse_number(next, limit, value)) {
                return arg + " takes a whole number up to " + std::to_string(limit) + ", not '" + next + "'";
            }
            ++i;
            return std::string();
        };
        auto text = [&](std::string &value) -> std::string {
            if (next == nullptr) {
                return arg + " needs a value";
            }
            value = next;
            ++i;
            return std::string();
        };
        uint64_t v = 0;
        std::string problem;
        if (arg == "--help" || arg == "-h") {
            opt.mode = "help";
            return std::string();
        } else if (arg == "--channels") {
            problem = number(UINT16_MAX, v);
            opt.channels = static_cast<uint32_t>(v);
            opt.have_channels = true;
        } else if (arg == "--rate") {
            problem = number(UINT32_MAX, v);
            opt.rate = static_cast<uint32_t>(v);
            opt.have_rate = true;
        } else if (arg == "--bits") {
            problem = number(UINT16_MAX, v);
            opt.bits = static_cast<uint32_t>(v);
            opt.have_bits = true;
        } else if (arg == "--packet") {
            problem = number(1u << 24, v);
            if (problem.empty() && v == 0) {
                problem = "--packet takes at least 1 byte";
            }
            opt.packet = static_cast<size_t>(v);
        } else if (arg == "--from") {
            problem = number(UINT32_MAX, v);
            opt.from = static_cast<size_t>(v);
        } else if (arg == "--frames") {
            problem = number(1u << 20, v);
            opt.rows = static_cast<size_t>(v);
        } else if (arg == "--big-endian") {
            opt.big_endian = true;
        } else if (arg == "--raw") {
            opt.raw = true;
        } else if (arg == "--framed") {
            opt.framed = true;
        } else if (arg == "--plugin") {
            problem = text(opt.plugin);
        } else if (arg == "--channels-out") {
            problem = text(opt.channels_out);
        } else if (arg == "--raw-out") {
            problem = text(opt.raw_out);
        } else if (arg == "--map") {
            problem = text(opt.map);
        } else if (arg.size() > 1 && arg[0] == '-') {
            problem = "unknown option " + arg;
        } else if (opt.mode.empty()) {
            opt.mode = arg;
        } else {
            opt.positional.push_back(arg);
        }
        if (!problem.empty()) {
            return problem;
        }
    }
    return std::string();
}

// The stream description from the options alone (--framed, or the three numbers).
std::string params_from_options(const Options &opt, const char *what, StreamParams &params)
{
    if (opt.framed) {
        if (opt.have_channels || opt.have_rate || opt.have_bits || opt.big_endian || opt.raw) {
            return "--framed takes none of --raw, --channels, --rate, --bits, --big-endian";
        }
        params.framed = true;
        return std::string();
    }
    if (!opt.have_channels || !opt.have_rate || !opt.have_bits) {
        return std::string(what) + " needs --channels, --rate and --bits (or --framed)";
    }
    params.channels = opt.channels;
    params.rate = opt.rate;
    params.bits = opt.bits;
    params.big_endian = opt.big_endian;
    return std::string();
}

bool load_plugin(const Options &opt, LoadedPlugin &plugin)
{
    std::string error;
    if (!plugin.load(resolve_plugin_path(opt.plugin), error)) {
        failure(error);
        return false;
    }
    return true;
}

int run_info(const Options &opt)
{
    StreamParams params;
    if (opt.positional.size() > 1) {
        return usage_error("info takes at most one INPUT file");
    }
    if (opt.positional.size() == 1) {
        if (opt.framed || opt.raw || opt.have_channels || opt.have_rate) {
            return usage_error("info INPUT takes its stream parameters from the file; drop the stream options");
        }
        SndfileInput input;
        std::string error;
        if (!input.open(opt.positional[0], error)) {
            return failure(error);
        }
        params.channels = input.channels();
        params.rate = input.rate();
        params.bits = opt.have_bits ? opt.bits : input.natural_bits();
        params.big_endian = opt.big_endian;
    } else {
        const std::string problem = params_from_options(opt, "info", params);
        if (!problem.empty()) {
            return usage_error(problem);
        }
    }

    LoadedPlugin plugin;
    if (!load_plugin(opt, plugin)) {
        return kExitFailed;
    }
    const codec_entry &entry = plugin.entry();
    std::printf("plug-in:          %s\n", plugin.path().c_str());
    std::printf("codec:            \"%s\" \"%s\", ids 0x%08" PRIx32 " 0x%08" PRIx32 "\n", entry.name,
                entry.description != nullptr ? entry.description : "", entry.id_word_1, entry.id_word_2);
    std::printf("stream:           %s\n", describe_stream(params).c_str());
    std::fflush(stdout);

    DecoderSession session(entry);
    const zq_dec_status status = session.open(params);
    // The plug-in prints its reasons for a refusal on standard output, just above.
    std::printf("set-up:           %s\n", dec_status_name(status).c_str());
    if (status != 0) {
        std::fflush(stdout);
        return failure("set-up refused for " + describe_stream(params) + ": " + dec_status_name(status) +
                       setup_hint(params));
    }
    uint32_t max_pcm = 0;
    uint32_t max_bits = 0;
    const zq_dec_status pcm_status = session.max_pcm_out_size(max_pcm);
    const zq_dec_status bits_status = session.max_bits_out_size(max_bits);
    if (pcm_status == 0) {
        std::printf("max PCM output:   %" PRIu32 " bytes per decode call (%" PRIu32
                    " sample frames x 40 bytes)\n",
                    max_pcm, max_pcm / 40u);
    } else {
        std::printf("max PCM output:   %s\n", dec_status_name(pcm_status).c_str());
    }
    if (bits_status == 0) {
        std::printf("max bits output:  %" PRIu32 " bytes\n", max_bits);
    } else {
        std::printf("max bits output:  %s\n", dec_status_name(bits_status).c_str());
    }
    return pcm_status == 0 && bits_status == 0 ? kExitOk : kExitFailed;
}

int run_decode(const Options &opt)
{
    if (opt.positional.empty() || opt.positional.size() > 2) {
        return usage_error("decode takes INPUT and OUTPUT");
    }
    const std::string &input_path = opt.positional[0];
    OutputPaths paths;
    paths.stereo = opt.positional.size() == 2 ? opt.positional[1] : std::string();
    paths.channels = opt.channels_out;
    paths.raw = opt.raw_out;
    if (paths.stereo.empty() && paths.channels.empty() && paths.raw.empty()) {
        return usage_error("decode needs an OUTPUT file (or --channels-out or --raw-out)");
    }

    std::string error;
    for (const std::string *p : {&paths.stereo, &paths.channels}) {
        if (!p->empty() && !writable_sound_path(*p, error)) {
            return failure(error);
        }
    }

    StreamParams params;
    SndfileInput sound_input;
    RawFileInput raw_input;
    InputSource *input = nullptr;
    std::string input_note;
    if (opt.raw || opt.framed) {
        if (opt.raw && opt.framed) {
            return usage_error("--raw and --framed exclude each other");
        }
        const std::string problem = params_from_options(opt, "--raw", params);
        if (!problem.empty()) {
            return usage_error(problem);
        }
        if (!raw_input.open(input_path, error)) {
            return failure(error);
        }
        input = &raw_input;
        input_note = opt.raw ? "raw bytes" : "framed stream bytes";
    } else {
        if (opt.have_channels || opt.have_rate) {
            return usage_error("--channels and --rate describe --raw input; a sound file brings its own");
        }
        if (!sound_input.open(input_path, error)) {
            return failure(error);
        }
        params.channels = sound_input.channels();
        params.rate = sound_input.rate();
        params.bits = opt.have_bits ? opt.bits : sound_input.natural_bits();
        params.big_endian = opt.big_endian;
        if (params.bits != 8 && params.bits != 16 && params.bits != 24) {
            return usage_error("--bits takes 8, 16 or 24 for a sound file INPUT");
        }
        const bool multichannel = params.channels > 2;
        sound_input.set_packing(params.bits, params.big_endian, multichannel);
        input = &sound_input;
        input_note = sound_input.format_name();
    }
    if (!paths.channels.empty() && (params.framed || (params.channels != 6 && params.channels != 8))) {
        return usage_error("--channels-out needs a 6- or 8-channel stream");
    }

    LoadedPlugin plugin;
    if (!load_plugin(opt, plugin)) {
        return kExitFailed;
    }
    std::printf("input:  %s (%s), sent as %s in %zu-byte packets\n", input_path.c_str(), input_note.c_str(),
                describe_stream(params).c_str(), opt.packet);
    std::fflush(stdout);

    DecodedOutput output(params, paths);
    const DecodeReport report = run_host_decode(plugin.entry(), params, *input, output, opt.packet);
    std::string finish_error;
    const bool finished = output.finish(finish_error);
    std::fflush(stdout);
    if (report.outcome != DecodeOutcome::ok) {
        return failure("'" + input_path + "': " + report.message);
    }
    if (!finished) {
        return failure(finish_error);
    }
    const DecodeStats &s = report.stats;
    if (s.frames == 0) {
        if (params.framed) {
            return failure("'" + input_path + "': no frame of the framed stream (A0 06 ... followed by the next "
                           "frame's A0 06) in " + std::to_string(s.bytes_read) + " bytes of input; nothing written");
        }
        return failure("'" + input_path + "': no complete frame in " + std::to_string(s.bytes_read) +
                       " bytes of input; nothing written");
    }
    std::string written;
    for (const std::string *p : {&paths.stereo, &paths.channels, &paths.raw}) {
        if (!p->empty()) {
            written += (written.empty() ? "" : ", ") + *p;
        }
    }
    std::printf("decoded %" PRIu64 " frames (%" PRIu64 " samples per channel, %" PRIu32 " Hz): %" PRIu64
                " of %" PRIu64 " input bytes consumed, %" PRIu64 " skipped, %" PRIu64 " left over -> %s\n",
                s.frames, s.samples_per_channel, s.first_rate, s.bytes_consumed, s.bytes_read, s.bytes_skipped,
                s.bytes_left, written.c_str());
    if (!output.warning().empty()) {
        std::printf("note: %s\n", output.warning().c_str());
    }
    if (s.bytes_left != 0) {
        std::printf("note: the last %" PRIu64 " bytes were not decoded: %s\n", s.bytes_left,
                    params.framed ? "no frame followed by the next frame's header"
                                  : "less than one frame");
    }
    return kExitOk;
}

int run_compare(const Options &opt)
{
    if (opt.positional.size() != 2) {
        return usage_error("compare takes two sound files");
    }
    if (opt.have_bits && (opt.bits < 1 || opt.bits > 32)) {
        return usage_error("compare --bits takes 1 ... 32");
    }
    CompareOptions options;
    options.from = opt.from;
    options.rows = opt.rows;
    options.bits = opt.have_bits ? opt.bits : 0;
    options.map = opt.map;
    return compare_sound_files(opt.positional[0], opt.positional[1], options);
}

int run_make_sample(const Options &opt)
{
    if (opt.positional.size() != 1) {
        return usage_error("make-sample takes the directory to write into");
    }
    std::string error;
    if (!make_samples(opt.positional[0], error)) {
        return failure(error);
    }
    std::printf("wrote %s, %s and %s into %s\n", kStereoSampleName, kSixChannelSampleName, kFramedSampleName,
                opt.positional[0].c_str());
    return kExitOk;
}

}  // namespace

int main(int argc, char **argv)
{
    Options opt;
    const std::string problem = parse_options(argc, argv, opt);
    if (!problem.empty()) {
        return usage_error(problem);
    }
    if (opt.mode == "help") {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (opt.mode == "info") {
        return run_info(opt);
    }
    if (opt.mode == "decode") {
        return run_decode(opt);
    }
    if (opt.mode == "compare") {
        return run_compare(opt);
    }
    if (opt.mode == "make-sample") {
        return run_make_sample(opt);
    }
    if (opt.mode.empty()) {
        return usage_error("no mode given");
    }
    return usage_error("unknown mode '" + opt.mode + "'");
}
