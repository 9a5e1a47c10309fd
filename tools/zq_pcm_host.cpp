// zq_pcm_host: a stand-in for the host audio framework. It loads the decoder
// plug-in by file name, sets up decoders from stream descriptions and feeds
// them in packets, as the framework does, and reads and writes real sound
// files through libsndfile.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_io.h"
#include "channel_layout.h"
#include "dec_status_names.h"
#include "decoded_output.h"
#include "host_decode_loop.h"
#include "plugin_loader.h"
#include "safe_output.h"
#include "sample_compare.h"
#include "sample_generator.h"
#include "stream_params.h"
#include "zq_version.h"

#if ZQ_HAVE_PLUGIN_SELFTEST
#include "plugin_selftest.h"
#endif

namespace {

using namespace zq_host;

// Every run mode returns one of these three values and main hands it to the shell, so scripts can
// tell a bad command line (2) from a run that was started properly and failed (1).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The help text quotes this default as 4096 and the next one as 8, so a change here needs the same
// change in kHelp.
constexpr size_t kDefaultPacketBytes = 4096;
constexpr size_t kDefaultCompareRows = 8;

// Written with fputs and not as a printf format, so percent signs need no doubling. The raw string
// ends at the first closing parenthesis followed by a double quote, so that pair must not appear
// inside the text. Option names, defaults and limits are repeated by hand from parse_options and
// Options.
const char kHelp[] = R"(usage:
  zq_pcm_host info [INPUT] (--channels N --rate HZ --bits B [--big-endian] | --framed)
  zq_pcm_host decode [-t TYPE] INPUT [-t TYPE] [OUTPUT] [options]
  zq_pcm_host compare A B [--from FRAME] [--frames N] [--bits B] [--map LIST]
  zq_pcm_host make-sample DIR
  zq_pcm_host selftest [--plugin PATH]
  zq_pcm_host --help | --version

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
             stream, and its samples are sent as raw PCM in the file's byte
             order (8-bit as unsigned bytes, or signed bytes for 6/8 channels,
             whose downmix adds them as signed values). With --raw (-t raw)
             or --framed, INPUT holds the bytes to send.
             OUTPUT (its extension or -t TYPE picks the format: .wav, .aiff,
             .flac, .raw, ...) receives 16-bit stereo for mono, stereo and
             framed streams, and the stereo downmix for 6/8-channel streams,
             in the source's width (8 or 16 bits, 32 bits with the sample in
             the high 24 bits for 24-bit sources). An N-frame input gives N
             frames: the last partial frame is padded with silence for the
             plug-in and the output cut back. Outputs are written under a
             temporary name and put in place only when the decode succeeded;
             an output that is the input or another output is refused.
             '-' is standard input or output (WAV unless -t says otherwise);
             then the plug-in's diagnostic lines and the summary go to
             standard error. Prints one summary line and, when the downmix
             saturated, "clipped N samples" on standard error.
compare      Prints both sound files' facts and some sample frames side by
             side, and whether B equals A in the sample frames both have (at
             the smaller sample width, or at --bits B); exit status 0 when
             it does.
make-sample  Writes the bundled samples into DIR.
selftest     Checks the plug-in as zq_pcm_selftest does: generated streams of
             every configuration against a model, buffers ending at a guard
             page, the refusals of bad calls; a verdict line, exit status 0
             when every check passed.

speakers (6/8 channels): the plug-in's positions are
  c0 FL front left     c1 FR front right   c2 LFE              c3 FC front centre
  c4 BL back left      c5 BR back right    c6 SL side left     c7 SR side right
and its downmix is L = FL + FC + BL (+ SL), R = FR + FC + BR (+ SR), the LFE
left out. The file's channel map (WAVE_FORMAT_EXTENSIBLE mask, CAF
layout) says which channel is which; a file or raw stream without one is
taken in WAV order FL FR FC LFE BL BR (SL SR). A 5.1 file with side instead
of back speakers sends them as BL BR.

stream options:
  -c, --channels N   channels of raw input, or for info
  -r, --rate HZ      sample rate of raw input, or for info
  -b, --bits B       sample width 8, 16 or 24; for a sound file INPUT, the
                     width to send it at (default: the file's own, 24 for
                     wider or floating-point data, 16 for compressed data)
  -e, --encoding E   raw input: signed or unsigned (signed-integer,
                     unsigned-integer); default as in WAV files: 8-bit
                     unsigned, 16/24-bit signed
  --endian little|big  byte order of raw input, or the order a sound file is
                     sent in (default: the file's own)
  --big-endian       the same as --endian big
  -t TYPE            before INPUT: raw for headerless PCM (as --raw), framed
                     for the framed stream (as --framed); a sound file's type
                     comes from its header. Before OUTPUT: the output's type
                     (wav, aiff, flac, caf, raw, ...)
  --raw              INPUT is headerless PCM bytes; needs -c, -r, -b
  --framed           INPUT is a framed stereo stream (1924-byte frames that
                     start A0 06, 960 big-endian 16-bit samples each)
decode options:
  --packet BYTES     input appended per packet (default 4096)
  --channels-out F   6/8-channel streams: write the channels to sound file F
                     in the input's own order with its channel mask
                     (extensible WAV), as the plug-in returned them
  --raw-out F        write the PCM buffer's bytes of every frame to F as they are
  --channel-order O  auto (default): send 6/8 channels in the plug-in's order;
                     as-is: send them in the file's order untouched
  --no-pad           leave a last partial frame undecoded, as the plug-in does
  -q, --quiet        no summary, notes or progress (warnings stay)
  -S, --show-progress  a progress line on standard error (default when it is
                     a terminal and the input is longer than 5 s)
compare options:
  --from FRAME       first sample frame shown (default 0)
  --frames N         sample frames shown (default 8)
  --bits B           show and compare the samples of both files at B bits
  --map LIST         for each channel of B, the channel of A it holds, or z
                     for silence: 0,0 for mono decoded to stereo
common:
  --plugin PATH      the plug-in file (used as given) or a directory holding
                     it; default: ../lib/zq_pcm_decode/ from the program's
                     directory, else beside the program, else one level up
                     (the build tree)

exit status: 0 success, 1 failure (the message names the file and the reason),
2 bad command line.
)";

// The command line as parse_options leaves it. Checks that involve one option alone are made while
// parsing; whether options fit together, or fit the mode, is left to the run functions.
struct Options {
    // The first word that is not an option, or "help" or "version" when those options are given.
    // Empty means that no mode was named, which main reports separately from an unknown one.
    std::string mode;
    std::vector<std::string> positional;
    std::string plugin;
    // The have_ flags record that an option was given at all. A zero in the value cannot stand for
    // "not given", because 0 passes parse_number and has to reach the checks further on.
    bool have_channels = false, have_rate = false, have_bits = false;
    uint32_t channels = 0, rate = 0, bits = 0;
    // Set by both --endian and --big-endian, the later one on the command line winning. Without
    // have_endian a sound file keeps its own byte order, while raw input is taken as little-endian
    // because big_endian starts out false.
    bool big_endian = false, have_endian = false, raw = false, framed = false;
    bool have_encoding = false, encoding_unsigned = false;
    // Types given with -t. The input type is turned into the raw and framed flags at the end of
    // parsing; the output type is used for OUTPUT only, not for --channels-out or --raw-out.
    std::string input_type, output_type;
    size_t packet = kDefaultPacketBytes;
    std::string channels_out, raw_out;
    bool as_is = false, no_pad = false, quiet = false, progress = false;
    size_t from = 0, rows = kDefaultCompareRows;
    std::string map;
};

// Returns the exit status as well as printing, so callers can end with a single return statement.
// The message goes to standard error, which keeps it out of audio written to standard output.
int usage_error(const std::string &message)
{
    std::fprintf(stderr, "zq_pcm_host: %s\nrun 'zq_pcm_host --help' for the usage\n", message.c_str());
    return kExitUsage;
}

int failure(const std::string &message)
{
    // Standard output may be buffered while standard error is not. Flushing first keeps the
    // message after the lines that led up to it when both go to the same terminal or log.
    std::fflush(stdout);
    std::fprintf(stderr, "zq_pcm_host: %s\n", message.c_str());
    return kExitFailed;
}

void warn(const std::string &message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "zq_pcm_host WARN: %s\n", message.c_str());
}

// Accepts plain decimal digits only and leaves value untouched when it returns false. The limit is
// inclusive: with a limit of 65535, "65535" passes and "65536" does not.
bool parse_number(const char *text, uint64_t limit, uint64_t &value)
{
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge positive
    // number. Requiring a digit first refuses those as well as an empty string.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    // strtoull reports overflow only through errno and does not clear it on success, so it has to
    // be zero before the call.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // The test on end refuses trailing text: "12k" stops at the k and is rejected rather than read
    // as 12.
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
        // Looked up before the option is known. Both lambdas below refer to it, and null means
        // that the option is the last word on the command line.
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        // Reads the option's value as a number and steps i over it, so the loop does not see the
        // value again as a word of its own. It returns the problem text, empty on success; on a
        // problem i stays put, which does not matter because parsing stops there.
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
        // Takes the next word whatever it looks like, even with a leading dash. That is what lets
        // "--raw-out -" mean standard output, and it also means that "--plugin -q" takes "-q" as
        // the path.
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
        std::string word;
        // Help ends the parsing at once, so it is shown even when later words are wrong. Words
        // before it have already been checked, and a mistake there is reported instead.
        if (arg == "--help" || arg == "-h") {
            opt.mode = "help";
            return std::string();
        } else if (arg == "--version") {
            // Parsing goes on, unlike for --help, because run_version loads the plug-in and a
            // --plugin that follows must still be honoured.
            opt.mode = "version";
        } else if (arg == "--channels" || arg == "-c") {
            // When number fails, v is still 0 and gets stored all the same. Nothing reads it,
            // since the non-empty problem ends the parsing at the bottom of the loop.
            problem = number(UINT16_MAX, v);
            opt.channels = static_cast<uint32_t>(v);
            opt.have_channels = true;
        } else if (arg == "--rate" || arg == "-r") {
            problem = number(UINT32_MAX, v);
            opt.rate = static_cast<uint32_t>(v);
            opt.have_rate = true;
        } else if (arg == "--bits" || arg == "-b") {
            // The limit is the range of a 16-bit field, not the list of supported widths. A value
            // such as 12 gets through here, so info can pass it to the plug-in and show the answer
            // it gives.
            problem = number(UINT16_MAX, v);
            opt.bits = static_cast<uint32_t>(v);
            opt.have_bits = true;
        } else if (arg == "--encoding" || arg == "-e") {
            problem = text(word);
            if (problem.empty()) {
                if (word == "signed" || word == "signed-integer") {
                    opt.encoding_unsigned = false;
                } else if (word == "unsigned" || word == "unsigned-integer") {
                    opt.encoding_unsigned = true;
                } else {
                    problem = arg + " takes signed or unsigned, not '" + word + "'";
                }
                opt.have_encoding = true;
            }
        } else if (arg == "--endian") {
            problem = text(word);
            if (problem.empty()) {
                if (word == "little" || word == "big") {
                    opt.big_endian = word == "big";
                    opt.have_endian = true;
                } else {
                    problem = "--endian takes little or big, not '" + word + "'";
                }
            }
        } else if (arg == "--big-endian") {
            opt.big_endian = true;
            opt.have_endian = true;
        } else if (arg == "-t" || arg == "--type") {
            // SoX's habit: a type applies to the file named after it.
            problem = text(word);
            if (problem.empty()) {
                (opt.positional.empty() ? opt.input_type : opt.output_type) = word;
            }
        } else if (arg == "--packet") {
            // At most 16777216 bytes per packet. Zero is refused separately below, as a packet
            // that adds nothing could never move the decode forward.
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
        } else if (arg == "--raw") {
            opt.raw = true;
        } else if (arg == "--framed") {
            opt.framed = true;
        } else if (arg == "--no-pad") {
            opt.no_pad = true;
        } else if (arg == "-q" || arg == "--quiet") {
            opt.quiet = true;
        } else if (arg == "-S" || arg == "--show-progress") {
            opt.progress = true;
        } else if (arg == "--channel-order") {
            problem = text(word);
            if (problem.empty() && word != "auto" && word != "as-is") {
                problem = "--channel-order takes auto or as-is, not '" + word + "'";
            }
            opt.as_is = word == "as-is";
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
            // The first plain word becomes the mode and later ones become file names. Options may
            // therefore stand before or after the mode.
            opt.mode = arg;
        } else {
            opt.positional.push_back(arg);
        }
        if (!problem.empty()) {
            return problem;
        }
    }
    // Runs after the loop, so that "-t raw" and --raw end up as the same flag and the run
    // functions need to look at only one of them. Other input types set nothing.
    if (opt.input_type == "raw") {
        opt.raw = true;
    } else if (!opt.input_type.empty()) {
        // libsndfile recognises a sound file by its header, not its name.
        if (opt.input_type == "framed") {
            opt.framed = true;
        }
    }
    return std::string();
}

// The stream description from the options alone (--framed, or the three numbers).
std::string params_from_options(const Options &opt, const char *what, StreamParams &params)
{
    if (opt.framed) {
        // A framed stream brings its own description, so any number given alongside it would
        // contradict it or be ignored; the combination is refused. The parameters left unset here
        // keep the defaults of StreamParams.
        if (opt.have_channels || opt.have_rate || opt.have_bits || opt.have_endian || opt.raw) {
            return "--framed takes none of --raw, --channels, --rate, --bits, --endian";
        }
        params.framed = true;
        return std::string();
    }
    // All three are needed because headerless bytes say nothing about themselves. The values are
    // copied without a range check; what names the caller in the message, "info" or "--raw".
    if (!opt.have_channels || !opt.have_rate || !opt.have_bits) {
        return std::string(what) + " needs --channels, --rate and --bits (-c, -r, -b), or --framed";
    }
    params.channels = opt.channels;
    params.rate = opt.rate;
    params.bits = opt.bits;
    params.big_endian = opt.big_endian;
    return std::string();
}

// Finds and loads the plug-in, and prints the reason itself when either step fails. Callers only
// return kExitFailed; a second message from them would report the same failure twice.
bool load_plugin(const Options &opt, LoadedPlugin &plugin)
{
    std::vector<std::string> tried;
    const std::string path = resolve_plugin_path(opt.plugin, tried);
    if (path.empty()) {
        std::string places;
        // Listing each place that was tried, one per line, shows the user which directory to put
        // the plug-in in or what to give to --plugin.
        for (const std::string &t : tried) {
            places += "\n  " + t;
        }
        failure(std::string("cannot find the plug-in ") + kPluginFileName + "; looked at:" + places +
                "\nname it with --plugin PATH");
        return false;
    }
    std::string error;
    if (!plugin.load(path, error)) {
        failure(error);
        return false;
    }
    return true;
}

int run_version(const Options &opt)
{
    // The program's own version comes first and is flushed, so it is shown even when no plug-in
    // can be found and the exit status is 1.
    std::printf("zq_pcm_host %s\n", ZQ_VERSION_STRING);
    LoadedPlugin plugin;
    std::fflush(stdout);
    if (!load_plugin(opt, plugin)) {
        return kExitFailed;
    }
    const codec_entry &entry = plugin.entry();
    // The identifiers are printed as eight hex digits with leading zeros, the same form that
    // run_info uses, so the two outputs can be compared by eye.
    std::printf("plug-in: %s (codec \"%s\", ids 0x%08" PRIx32 " 0x%08" PRIx32 ")\n", plugin.path().c_str(),
                entry.name, entry.id_word_1, entry.id_word_2);
    return kExitOk;
}

int run_selftest(const Options &opt)
{
    if (!opt.positional.empty()) {
        return usage_error("selftest takes no files, only --plugin PATH");
    }
#if ZQ_HAVE_PLUGIN_SELFTEST
    std::vector<std::string> tried;
    const std::string path = resolve_plugin_path(opt.plugin, tried);
    std::string error;
    if (path.empty()) {
        // The self-test needs a path and not a loaded plug-in, so the normal course does not use
        // load_plugin. In this branch it is called only to repeat the failed search and print the
        // list of places.
        LoadedPlugin unused;
        load_plugin(opt, unused);  // names the places it looked at
        return kExitFailed;
    }
    // Checks the file beforehand so that a bad path gives a message naming the reason, rather than
    // surfacing somewhere inside the self-test.
    if (!check_plugin_file(path, error)) {
        return failure(error);
    }
    std::printf("plug-in: %s\n", path.c_str());
    // The self-test calls into the plug-in with deliberately bad arguments. Flushing puts the path
    // on record before that begins, whatever happens to the process afterwards.
    std::fflush(stdout);
    // Zero from the self-test means that every check passed; any other value becomes the plain
    // failure status.
    return run_plugin_selftest(path.c_str(), stdout) == 0 ? kExitOk : kExitFailed;
#else
    (void)opt;
    return failure("this build has no self-test (configured with ZQ_BUILD_SELFTEST=OFF); run zq_pcm_selftest");
#endif
}

// Describes a stream, sets up a decoder for it and prints the answers. With INPUT only the file's
// description is used and no samples are sent, so a long file costs no more than a short one.
int run_info(const Options &opt)
{
    StreamParams params;
    if (opt.positional.size() > 1) {
        return usage_error("info takes at most one INPUT file");
    }
    // Stays empty when the stream came from the options alone. It is kept outside the block below
    // because setup_hint needs it after the file object is gone.
    std::string input_name;
    if (opt.positional.size() == 1) {
        // Channels and rate are facts of the file and cannot be overridden. --bits and --endian
        // are still allowed, because they choose how the samples would be sent: a 24-bit file with
        // "-b 16" is described as a 16-bit stream.
        if (opt.framed || opt.raw || opt.have_channels || opt.have_rate) {
            return usage_error("info INPUT takes its stream parameters from the file; drop the stream options");
        }
        SndfileInput input;
        std::string error;
        input_name = opt.positional[0];
        if (!input.open(input_name, error)) {
            return failure(error);
        }
        params.channels = input.channels();
        params.rate = input.rate();
        params.bits = opt.have_bits ? opt.bits : input.natural_bits();
        params.big_endian = opt.have_endian ? opt.big_endian : input.file_big_endian();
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
    // The plug-in writes its own diagnostics to standard output during set-up. Flushing here makes
    // sure that the stream line stands above them.
    std::fflush(stdout);

    DecoderSession session(entry);
    const zq_dec_status status = session.open(params);
    // The plug-in prints its reasons for a refusal on standard output, just above.
    std::printf("set-up:           %s\n", dec_status_name(status).c_str());
    if (status != 0) {
        std::fflush(stdout);
        // The set-up line above has already shown the status on standard output. This message
        // repeats it with the stream and a hint on standard error, for callers that keep only
        // that.
        return failure("set-up refused for " + describe_stream(params) + ": " + dec_status_name(status) +
                       setup_hint(params, input_name));
    }
    uint32_t max_pcm = 0;
    uint32_t max_bits = 0;
    // Both questions are asked before either answer is printed, so a refusal of one does not hide
    // the other. Each prints its value or its status name.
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
    // A set-up that succeeds is not enough for exit status 0; both size questions have to be
    // answered too.
    return pcm_status == 0 && bits_status == 0 ? kExitOk : kExitFailed;
}

// Formats seconds as hours, minutes, seconds and hundredths. 3661.25 s becomes 366125 hundredths:
// 366125 / 360000 is 1 hour, 366125 / 6000 % 60 is 1 minute, 366125 / 100 % 60 is 1 second and 25
// remain, giving 01:01:01.25.
std::string clock_text(double seconds)
{
    // The remaining time can come out slightly negative when more frames are reported than the
    // length foretold. The conversion to an unsigned integer below is not defined for negative
    // values, so they are shown as zero.
    if (seconds < 0) {
        seconds = 0;
    }
    // Rounds once, to whole hundredths, before splitting. Rounding the parts separately could
    // print 60 seconds instead of carrying into the minutes.
    const uint64_t centis = static_cast<uint64_t>(seconds * 100.0 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%02" PRIu64, centis / 360000u,
                  centis / 6000u % 60u, centis / 100u % 60u, centis % 100u);
    return text;
}

double seconds_since(const std::chrono::steady_clock::time_point &start)
{
    // Uses the steady clock, so a change of the system time during a decode cannot make the
    // elapsed time jump or run backwards.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// SoX's progress line: position, length, clips, rewritten in place at most
// ten times a second.
class ProgressLine {
public:
    // Starts the clock, so it is constructed just before decoding. Only a reference to the output
    // is kept, to read the running clip count; the output must live at least as long as this
    // object.
    ProgressLine(uint32_t rate, int64_t total_frames, const DecodedOutput &output)
        : rate_(rate), total_(total_frames), output_(output), start_(std::chrono::steady_clock::now())
    {
    }
    void update(uint64_t frames, bool last)
    {
        const double now = seconds_since(start_);
        // Skips calls that come less than 0.1 s after the last one shown. The final call is
        // exempt, since it shows the end position and closes the line.
        if (!last && now - shown_ < 0.1) {
            return;
        }
        shown_ = now;
        // A rate of 0 is passed for framed streams, whose rate is not known from the options; the
        // position then stays at 00:00:00.00.
        const double at = rate_ == 0 ? 0.0 : static_cast<double>(frames) / rate_;
        // A known length gives percentage, position and remaining time. With 480000 frames at
        // 48000 Hz and 120000 done, that is 25.0%, 00:00:02.50 and 00:00:07.50. Otherwise, with -1
        // for an unknown length, only position and clips are shown.
        if (total_ > 0) {
            const double length = static_cast<double>(total_) / rate_;
            // The carriage return goes back to the start of the same line, and the clip count is
            // padded to eight places so that the new text covers the old.
            std::fprintf(stderr, "\rIn:%5.1f%% %s [%s] Clip:%-8" PRIu64, 100.0 * static_cast<double>(frames) /
                         static_cast<double>(total_), clock_text(at).c_str(), clock_text(length - at).c_str(),
                         output_.clipped());
        } else {
            std::fprintf(stderr, "\rIn: %s Clip:%-8" PRIu64, clock_text(at).c_str(), output_.clipped());
        }
        if (last) {
            std::fputc('\n', stderr);
        }
    }

private:
    uint32_t rate_;
    int64_t total_;
    const DecodedOutput &output_;
    std::chrono::steady_clock::time_point start_;
    // Starts a full second in the past, so the first update is shown at once instead of waiting
    // for the 0.1 s interval.
    double shown_ = -1.0;
};

// One of the three places decode can write to. path points to a string owned by run_decode, empty
// when that output was not asked for, and what is the name used in messages.
struct NamedOutput {
    const char *what;
    std::string *path;
    std::string type;
};

// The files behind a path, "-" meaning the descriptor `dash_fd`.
bool identify_path(const std::string &path, int dash_fd, FileIdentity &id, std::string &error)
{
    if (path == "-") {
        identify_fd(dash_fd, id);
        return true;
    }
    return identify(path, id, error);
}

// Why an output would destroy data (it is the input, or another output), or
// an empty string.
std::string refuse_overwrites(const std::string &input_path, const NamedOutput (&outputs)[3])
{
    std::string error;
    FileIdentity input_id;
    if (!identify_path(input_path, 0, input_id, error) || !input_id.exists) {
        // Drops whatever a failed lookup left behind. With exists false the comparison with the
        // input is skipped below, while outputs are still compared with each other.
        input_id = FileIdentity();  // a missing input is reported when it is opened
    }
    FileIdentity ids[3];
    for (int k = 0; k < 3; ++k) {
        const std::string &p = *outputs[k].path;
        // An output that was not asked for is skipped, and its slot in ids stays at the default.
        // The inner loop tests the path again so that such a slot is never compared.
        if (p.empty()) {
            continue;
        }
        if (!identify_path(p, 1, ids[k], error)) {
            return error;
        }
        if (input_id.exists && ids[k].same_as(input_id)) {
            return "refusing to write " + std::string(outputs[k].what) + " '" + p + "' over the input '" +
                   input_path + "' (it is the same file); name another output file";
        }
        for (int j = 0; j < k; ++j) {
            if (!outputs[j].path->empty() && ids[k].same_as(ids[j])) {
                return std::string(outputs[k].what) + " '" + p + "' and " + outputs[j].what + " '" +
                       *outputs[j].path + "' are the same file; name two different files";
            }
        }
    }
    return std::string();
}

// --channels-out: the file's channels in its own order, with its map. WAV's
// mask fixes the order, so a file that keeps its channels in another order
// (CAF and AIFF allow any) gets them in mask order there. Returns the map;
// `order[k]` is the file channel written as channel k.
std::vector<int> channels_out_layout(const ChannelRouting &routing, uint32_t channels, const std::string &type,
                                     std::vector<uint32_t> &order)
{
    // Starts from the file's own order, 0, 1, 2 and so on, which stands unless a WAV-family type
    // and a known speaker layout call for another.
    order.clear();
    for (uint32_t k = 0; k < channels; ++k) {
        order.push_back(k);
    }
    std::vector<Speaker> speakers = routing.file_speakers;
    // Without known speakers there is nothing to sort by, so the file order is kept. Types outside
    // this list keep it too.
    if (!speakers.empty() && (type == "wav" || type == "rf64" || type == "w64")) {
        order = wav_mask_order(routing.file_speakers);
        for (uint32_t k = 0; k < order.size(); ++k) {
            // The speakers are moved along with the channels, so the returned map describes the
            // order written. For a file that begins FR FL, mask order puts FL first: order begins
            // 1, 0 and speakers begins FL, FR.
            speakers[k] = routing.file_speakers[order[k]];
        }
    }
    return sndfile_map_of(speakers);
}

void print_summary(const Options &opt, const StreamParams &params, const DecodeStats &s, const DecodedOutput &output,
                   const std::string &written, double elapsed)
{
    // The length comes from the rate the decoder reported and not from the options, which also
    // works for framed streams. A rate of 0 means that none was reported, and the length is then
    // given as zero.
    const double seconds = s.first_rate == 0 ? 0.0 : static_cast<double>(s.samples_per_channel) / s.first_rate;
    std::printf("decoded %" PRIu64 " frames (%" PRIu64 " samples per channel, %" PRIu32 " Hz): %" PRIu64
                " of %" PRIu64 " input bytes consumed, %" PRIu64 " skipped, %" PRIu64 " left over -> %s\n",
                s.frames, s.samples_per_channel, s.first_rate, s.bytes_consumed, s.bytes_read, s.bytes_skipped,
                s.bytes_left, written.c_str());
    // The speed is audio length over time spent: 10 s of audio in 0.05 s prints as 200x. A run too
    // short to measure prints 0x instead of dividing by zero.
    std::printf("%s of audio in %.3f s (%.0fx real time), %" PRIu64 " samples clipped\n",
                clock_text(seconds).c_str(), elapsed, elapsed > 0 ? seconds / elapsed : 0.0, output.clipped());
    if (!output.warning().empty()) {
        std::printf("note: %s\n", output.warning().c_str());
    }
    if (s.padded_frames != 0) {
        std::printf("note: the last frame was padded with %" PRIu64
                    " sample frames of silence for the plug-in and cut back to the input's length\n",
                    s.padded_frames);
    }
    // The reason depends on how the input was cut. A framed stream needs the next header to
    // confirm a frame, --no-pad drops a partial decoder frame, and otherwise padding leaves at
    // most a piece of one sample frame.
    if (s.bytes_left != 0) {
        std::printf("note: the last %" PRIu64 " bytes were not decoded: %s\n", s.bytes_left,
                    params.framed ? "no frame followed by the next frame's header"
                    : opt.no_pad  ? "less than one frame (--no-pad)"
                                  : "less than one sample frame");
    }
}

// Runs in a fixed order: check the options, compare the paths, divert standard output, open the
// input, load the plug-in, create the temporaries, decode, and put the outputs in place. Each step
// can stop the run, and existing output files are not replaced before the last.
int run_decode(const Options &opt)
{
    if (opt.positional.empty() || opt.positional.size() > 2) {
        return usage_error("decode takes INPUT and OUTPUT");
    }
    const std::string &input_path = opt.positional[0];
    // Copied rather than referred to, because OUTPUT may be absent and NamedOutput needs a string
    // to point at in either case.
    std::string stereo_path = opt.positional.size() == 2 ? opt.positional[1] : std::string();
    std::string channels_path = opt.channels_out;
    std::string raw_path = opt.raw_out;
    if (stereo_path.empty() && channels_path.empty() && raw_path.empty()) {
        return usage_error("decode needs an OUTPUT file (or --channels-out or --raw-out)");
    }
    if (opt.raw && opt.framed) {
        return usage_error("--raw and --framed exclude each other");
    }
    // The sign convention matters only for headerless bytes. A framed stream or a sound file
    // defines its own, so the option is refused rather than silently ignored.
    if (opt.have_encoding && !opt.raw) {
        return usage_error("--encoding describes raw input (-t raw); a sound file brings its own");
    }
    if (!opt.raw && !opt.framed && (opt.have_channels || opt.have_rate)) {
        return usage_error("--channels and --rate describe --raw input; a sound file brings its own");
    }

    // Every output resolved and checked before anything is read or written.
    std::string error;
    // The order is fixed: files, targets and the calls below use index 0 for OUTPUT, 1 for
    // --channels-out and 2 for --raw-out. The last has its type preset to raw, so the loop does
    // not look at its extension.
    NamedOutput outputs[3] = {{"OUTPUT", &stereo_path, ""}, {"--channels-out", &channels_path, ""},
                              {"--raw-out", &raw_path, "raw"}};
    int to_stdout = 0;
    for (NamedOutput &o : outputs) {
        if (o.path->empty()) {
            continue;
        }
        // Adds 1 for each output named "-". Two of them would mix their bytes in one stream, so
        // more than one is refused after the loop.
        to_stdout += *o.path == "-";
        // Only OUTPUT gets the type from -t; for --channels-out an empty string is passed and its
        // path has to settle the type.
        if (o.type.empty() && !output_type(*o.path, o.path == &stereo_path ? opt.output_type : std::string(),
                                           o.type, error)) {
            return failure(error);
        }
    }
    if (to_stdout > 1) {
        return usage_error("only one output can go to standard output ('-')");
    }
    // Has to come before standard output is diverted below: for "-" it examines descriptor 1,
    // which afterwards refers to standard error and no longer to the file the audio goes to.
    error = refuse_overwrites(input_path, outputs);
    if (!error.empty()) {
        return failure(error);
    }

    // Audio on standard output: everything else printed there, the plug-in's
    // diagnostic lines included, goes to standard error instead.
    int audio_fd = 1;
    if (to_stdout != 0) {
        // Text still in the buffer would otherwise be written after the switch and end up on the
        // wrong descriptor.
        std::fflush(stdout);
        // Keeps the real standard output under a new descriptor for the audio, then points
        // descriptor 1 at standard error. The change is made on the descriptor because the plug-in
        // prints from the same process and knows nothing of audio_fd.
        audio_fd = dup(1);
        if (audio_fd < 0 || dup2(2, 1) < 0) {
            return failure(std::string("cannot set up standard output: ") + std::strerror(errno));
        }
    }

    StreamParams params;
    SndfileInput sound_input;
    RawFileInput raw_input;
    InputSource *input = nullptr;
    std::string input_note;
    // Filled for every stream; only 6/8 channels are ever reordered.
    ChannelRouting routing = route_channels(opt.framed ? 2 : opt.channels, std::vector<int>(), true);
    // Minus one means that the length is unknown, as for a framed stream or raw input whose size
    // cannot be told. Progress and the expected output length depend on it.
    int64_t total_frames = -1;
    if (opt.raw || opt.framed) {
        const std::string problem = params_from_options(opt, "--raw", params);
        if (!problem.empty()) {
            return usage_error(problem);
        }
        if (!raw_input.open(input_path, error)) {
            return failure(error);
        }
        input = &raw_input;
        input_note = opt.raw ? "raw bytes" : "framed stream bytes";
        // The channel counts and widths for which repacking is set up. Anything else is sent as it
        // is, so the plug-in gives its own refusal instead of this program guessing.
        const bool accepted = (params.channels == 1 || params.channels == 2 || params.channels == 6 ||
                               params.channels == 8) &&
                              (params.bits == 8 || params.bits == 16 || params.bits == 24);
        if (opt.raw && accepted) {
            routing = route_channels(params.channels, std::vector<int>(), opt.as_is);
            PackFormat format;
            format.channels = params.channels;
            format.width = params.bits / 8u;
            format.big_endian = params.big_endian;
            // Without --encoding raw input follows the WAV habit: 8-bit samples are unsigned and
            // wider ones signed.
            const bool input_unsigned = opt.have_encoding ? opt.encoding_unsigned : params.bits == 8;
            const bool plugin_unsigned = params.bits == 8 && params.channels <= 2;
            // The sign is flipped only when the two sides disagree. Stereo 8-bit input is unsigned
            // on both sides and passes unchanged; six-channel 8-bit input is unsigned by default
            // while the plug-in takes signed bytes, so it is flipped.
            format.flip_sign = input_unsigned != plugin_unsigned;
            // An empty order is passed when the channels already stand as the plug-in wants them,
            // so no reordering is requested.
            raw_input.set_repacking(format, routing.identity ? std::vector<uint32_t>() : routing.to_plugin);
            if (raw_input.size() >= 0) {
                // Whole sample frames only, the division dropping any remainder. Six channels at
                // 24 bits make 18 bytes per frame, so 1000000 bytes count as 55555 frames. The
                // 64-bit operand keeps the arithmetic wide and signed.
                total_frames = raw_input.size() / (int64_t{params.channels} * (params.bits / 8));
            }
            input_note += std::string(", ") + (input_unsigned ? "unsigned" : "signed");
        }
    } else {
        if (!sound_input.open(input_path, error)) {
            return failure(error);
        }
        params.channels = sound_input.channels();
        params.rate = sound_input.rate();
        params.bits = opt.have_bits ? opt.bits : sound_input.natural_bits();
        params.big_endian = opt.have_endian ? opt.big_endian : sound_input.file_big_endian();
        // Checked here because samples of a sound file are converted to this width before sending.
        // Unlike raw bytes, they cannot be passed on untouched for the plug-in to judge.
        if (params.bits != 8 && params.bits != 16 && params.bits != 24) {
            return usage_error("--bits takes 8, 16 or 24 for a sound file INPUT");
        }
        const bool multichannel = params.channels > 2;
        routing = route_channels(params.channels, sound_input.channel_map(), opt.as_is);
        // ByteOrder::file is passed when no order was asked for, which sends the samples as the
        // file stores them. The multichannel flag matters for 8-bit samples, which go out as
        // signed bytes for six or eight channels and unsigned otherwise.
        sound_input.set_packing(params.bits, opt.have_endian ? (opt.big_endian ? ByteOrder::big : ByteOrder::little)
                                                             : ByteOrder::file,
                                multichannel, routing.identity ? std::vector<uint32_t>() : routing.to_plugin);
        input = &sound_input;
        input_note = sound_input.format_name();
        total_frames = sound_input.frames();
        if (!sound_input.header_warning().empty()) {
            warn("'" + input_path + "': " + sound_input.header_warning());
        }
    }
    // Can only be tested now, since a sound file's channel count is not known before it is opened.
    // No temporary has been created yet, so there is nothing to clean up.
    if (!channels_path.empty() && (params.framed || (params.channels != 6 && params.channels != 8))) {
        return usage_error("--channels-out needs a 6- or 8-channel stream");
    }
    if (!routing.warning.empty()) {
        warn("'" + input_path + "': " + routing.warning);
    }

    LoadedPlugin plugin;
    if (!load_plugin(opt, plugin)) {
        return kExitFailed;
    }
    if (!opt.quiet) {
        std::printf("input:  %s (%s), sent as %s in %zu-byte packets\n", input_path.c_str(), input_note.c_str(),
                    describe_stream(params).c_str(), opt.packet);
        if (!params.framed && (params.channels == 6 || params.channels == 8)) {
            std::string sent;
            for (uint32_t p = 0; p < params.channels; ++p) {
                // Channels are printed counting from 1. A six-channel file in WAV order, FL FR FC
                // LFE BL BR, gives c0=1 c1=2 c2=4 c3=3 c4=5 c5=6, because the plug-in has the LFE
                // before the centre.
                sent += " c" + std::to_string(p) + "=" + std::to_string(routing.to_plugin[p] + 1);
            }
            std::printf("layout: %s; file channels (from 1) at the plug-in's positions:%s\n", routing.note.c_str(),
                        sent.c_str());
        }
    }
    // Puts the input and layout lines ahead of anything the plug-in prints while decoding.
    std::fflush(stdout);

    // The temporaries, removed again on any failure and on a signal.
    install_cleanup_handlers();
    OutputFile files[3];
    OutputTarget targets[3];
    for (int k = 0; k < 3; ++k) {
        if (outputs[k].path->empty()) {
            continue;
        }
        if (!files[k].create(*outputs[k].path, audio_fd, error)) {
            return failure(error);
        }
        targets[k].wanted = true;
        targets[k].setup.path = *outputs[k].path;
        targets[k].setup.type = outputs[k].type;
        targets[k].setup.fd = files[k].fd();
        targets[k].setup.seekable = files[k].seekable();
        // The expected length is handed over only for standard output, and only when the stream is
        // not framed; named files get -1. On standard output it may still be unknown, and then it
        // is -1 as well.
        targets[k].setup.expected_frames = params.framed || !files[k].is_stdout() ? -1 : total_frames;
    }
    std::vector<uint32_t> channels_order;
    // Worked out for every stream, as DecodedOutput takes it in any case. When --channels-out is
    // absent its type is empty, so the plain file order results.
    const std::vector<int> channels_map = channels_out_layout(routing, params.channels, outputs[1].type, channels_order);
    DecodedOutput output(params, targets[0], targets[1], targets[2], routing.to_plugin, channels_order,
                         channels_map);
    // Shown on request, or when standard error is a terminal and the input is longer than 5 s: at
    // 48000 Hz that means more than 240000 frames. An unknown length of -1 never passes the second
    // test. --quiet overrides both.
    const bool show_progress = !opt.quiet && (opt.progress || (isatty(2) && total_frames > int64_t{5} * params.rate));
    ProgressLine progress(params.framed ? 0 : params.rate, total_frames, output);
    if (show_progress) {
        // The callback refers to progress by reference, so it may be called only while run_decode
        // is still running.
        output.set_progress([&progress](uint64_t frames) { progress.update(frames, false); });
    }

    const auto start = std::chrono::steady_clock::now();
    const DecodeReport report =
        run_host_decode(plugin.entry(), params, *input, output, opt.packet, !opt.no_pad, input_path);
    std::string finish_error;
    // Called whether or not the decode succeeded, and before any output is put in place. Its error
    // is reported only if the decode itself went well, since a failed decode is the more useful
    // reason to name.
    const bool finished = output.finish(finish_error);
    const double elapsed = seconds_since(start);
    if (show_progress) {
        // The last update also ends the progress line with a newline; without it the messages
        // below would be appended to that line.
        progress.update(output.frames_written(), true);
    }
    std::fflush(stdout);
    if (report.outcome != DecodeOutcome::ok) {
        return failure("'" + input_path + "': " + report.message + "; nothing written");
    }
    if (!finished) {
        return failure(finish_error + "; nothing written");
    }
    const DecodeStats &s = report.stats;
    // A decode can end without an error and still have produced nothing, for example from an empty
    // input. That counts as a failure, and returning before the commit loop leaves an existing
    // output file as it was.
    if (s.frames == 0) {
        if (params.framed) {
            return failure("'" + input_path + "': no frame of the framed stream (A0 06 ... followed by the next "
                           "frame's A0 06) in " + std::to_string(s.bytes_read) + " bytes of input; nothing written");
        }
        return failure("'" + input_path + "': no complete frame in " + std::to_string(s.bytes_read) +
                       " bytes of input; nothing written");
    }
    // Reached only when decoding and finishing both succeeded and there is at least one frame.
    // Outputs that were not asked for have an empty path and are passed over.
    for (OutputFile &f : files) {
        if (!f.path().empty() && !f.commit(error)) {
            return failure(error);
        }
    }
    std::string written;
    for (const NamedOutput &o : outputs) {
        if (!o.path->empty()) {
            written += (written.empty() ? "" : ", ") + (*o.path == "-" ? std::string("standard output") : *o.path);
        }
    }
    if (output.clipped() != 0) {
        // SoX's words; the gain that would have kept the loudest sum inside.
        const int db = static_cast<int>(std::ceil(20.0 * std::log10(output.peak_overshoot()) + 0.05));
        // Standard input has no name to put into the suggested command, so a placeholder file name
        // is used there.
        const std::string in = input_path == "-" ? std::string("IN.wav") : "'" + input_path + "'";
        warn("downmix clipped " + std::to_string(output.clipped()) + " samples; decrease volume? (sox " + in +
             " quieter.wav gain -" + std::to_string(db < 1 ? 1 : db) + " leaves room for the loudest sum)");
    }
    // --quiet drops this summary but not the clipping warning above, which goes to standard error
    // in every case.
    if (!opt.quiet) {
        print_summary(opt, params, report.stats, output, written, elapsed);
    }
    return kExitOk;
}

int run_compare(const Options &opt)
{
    if (opt.positional.size() != 2) {
        return usage_error("compare takes two sound files");
    }
    // The range is wider than for decode, because here the width is only used to compare samples
    // and no stream is sent to the plug-in.
    if (opt.have_bits && (opt.bits < 1 || opt.bits > 32)) {
        return usage_error("compare --bits takes 1 ... 32");
    }
    CompareOptions options;
    options.from = opt.from;
    options.rows = opt.rows;
    // Zero stands for "not given" and leaves the choice of width to the comparison. The check
    // above refuses an explicit 0, so the two cannot be confused.
    options.bits = opt.have_bits ? opt.bits : 0;
    options.map = opt.map;
    // The result is used directly as the exit status, so a script can test whether the two files
    // agree.
    return compare_sound_files(opt.positional[0], opt.positional[1], options);
}

// Needs no plug-in: the samples are generated by the program itself, so this mode works even where
// the plug-in cannot be found.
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

// Parsing problems are reported before the mode is looked at, so a bad option gives exit status 2
// in every mode. The mode name is checked only here, after all options have been read.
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
    if (opt.mode == "version") {
        return run_version(opt);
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
    if (opt.mode == "selftest") {
        return run_selftest(opt);
    }
    if (opt.mode == "make-sample") {
        return run_make_sample(opt);
    }
    // Tested after the known modes, to give a clearer message than an unknown mode with an empty
    // name.
    if (opt.mode.empty()) {
        return usage_error("no mode given");
    }
    return usage_error("unknown mode '" + opt.mode + "'");
}
