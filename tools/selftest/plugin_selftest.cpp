/*
 * Loads a decoder plug-in from a shared library, calls it through its entry record the way a host
 * would, and compares every answer with what a reference model says it must be. Control starts in
 * run_plugin_selftest: load, check the entry record, then set-up cases, refusals, raw streams and
 * framed streams, each group using the same entry record. A Check gathers the failures of one case
 * and reports to the shared Results when it goes out of scope. Decode output goes into memory that
 * ends at an inaccessible page, and standard output is captured around the calls, so overruns and
 * stray printing show up too.
 */
#include "plugin_selftest.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "selftest_model.h"
#include "zq_audio_decode.h"
#include "zq_version.h"

namespace zq_selftest {
namespace {

// Fills the PCM buffer before each decode call. A byte that still holds this value afterwards
// counts as not written.
constexpr uint8_t kCanary = 0xA5;
// Three different values, so that a call which swaps two words or copies one over another is
// noticed as well as one that clears them.
constexpr uint32_t kHostWords[3] = {0x11111111u, 0x22222222u, 0x33333333u};
constexpr uint32_t kPacketHostWord = 0x600DF00Du;
// Limits only what is printed. Failures beyond it still count towards the totals and the exit
// code.
constexpr unsigned kMaxReported = 40;  // failure lines printed in all
// Keeps one broken case from using up the shared allowance of kMaxReported lines. With 4 lines
// each, at least ten failing checks get into the log.
constexpr unsigned kMaxDetailsPerCheck = 4;

// ---- Results --------------------------------------------------------------

class Results {
public:
    // The log is borrowed: it must outlive this object and is not closed here.
    explicit Results(FILE *log) : log_(log) {}
    FILE *log() const { return log_; }
    unsigned passed() const { return passed_; }
    unsigned failed() const { return failed_; }
    // Called by the Check destructor, so these totals count whole checks and not failure lines. A
    // check with three fail() calls adds one to failed_.
    void count(bool ok) { ok ? ++passed_ : ++failed_; }

    // Takes a started va_list and uses it up. The caller keeps the duty of calling va_end.
    void print_line(const char *context, const char *format, va_list args)
    {
        if (reported_ < kMaxReported) {
            fprintf(log_, "FAIL %s: ", context);
            vfprintf(log_, format, args);
            fputc('\n', log_);
        } else if (reported_ == kMaxReported) {
            fprintf(log_, "(further failure lines left out)\n");
        }
        // Must advance on every call, also past the limit. If it stopped at kMaxReported, the
        // notice above would repeat for each further failure.
        ++reported_;
    }

private:
    FILE *log_;
    unsigned passed_ = 0;
    unsigned failed_ = 0;
    unsigned reported_ = 0;
};

// One check: passes unless fail() is called; every failure line names the
// case. Counted once, when it goes out of scope.
class Check {
public:
    // The attribute's positions count the implicit this as argument 1, so the format string is
    // argument 3 and its values start at 4.
    [[gnu::format(printf, 3, 4)]] Check(Results &results, const char *format, ...) : results_(results)
    {
        va_list args;
        va_start(args, format);
        // The context is formatted at once because its arguments may be gone by the time a failure
        // is reported. Text beyond 159 characters is cut off.
        vsnprintf(context_, sizeof context_, format, args);
        va_end(args);
    }
    // Scope decides when a check counts, so a Check on an early return path is still counted.
    // Checks that are alive together count separately, as the per-frame ones inside check_stream
    // do.
    ~Check() { results_.count(failures_ == 0); }
    // A copy would run the destructor a second time and count the same check twice.
    Check(const Check &) = delete;
    Check &operator=(const Check &) = delete;

    [[gnu::format(printf, 2, 3)]] void fail(const char *format, ...)
    {
        // The counter goes up even when nothing is printed, so the fifth and later failures stay
        // silent but the check remains failed.
        if (failures_++ < kMaxDetailsPerCheck) {
            va_list args;
            va_start(args, format);
            results_.print_line(context_, format, args);
            va_end(args);
        }
    }
    // Lets a loop stop after the first failing pass; check_stream uses it as its loop condition.
    bool failed() const { return failures_ != 0; }
    void expect_status(zq_dec_status got, zq_dec_status want, const char *call)
    {
        if (got != want) {
            // Both codes are widened to unsigned long long so that the format fits whatever width
            // zq_dec_status has.
            fail("%s returned 0x%llx, expected 0x%llx", call, static_cast<unsigned long long>(got),
                 static_cast<unsigned long long>(want));
        }
    }
    void expect_u32(const char *name, uint32_t got, uint32_t want)
    {
        if (got != want) {
            fail("%s is %u, expected %u", name, static_cast<unsigned>(got), static_cast<unsigned>(want));
        }
    }

private:
    // Used by the destructor, so the Results object has to outlive every Check made on it.
    Results &results_;
    char context_[160];
    unsigned failures_ = 0;
};

// ---- What the plug-in prints ----------------------------------------------

// Sends standard output into a pipe around one plug-in call, so that its
// diagnostic lines stay off the log and we learn whether it printed at all.
class PrintedBytes {
public:
    // Pairs with end(). Callers report failures only after end(), because a log that goes to
    // standard output would otherwise land in the pipe and be counted as the plug-in's printing.
    void begin()
    {
        // Empties what was buffered before the call. Left in the buffer, it would be flushed into
        // the pipe later and counted as printed by the plug-in.
        fflush(stdout);
        int fds[2];
        // On failure saved_ stays -1, which makes end() do nothing and return 0. The check then
        // goes on without knowing whether anything was printed.
        if (pipe(fds) != 0) {
            return;
        }
        // Lets the reading loop in end() stop on an empty pipe even if some other copy of the
        // write end is still open.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        // Nobody reads the pipe until end() runs, so a blocking write into a full pipe would never
        // return.
        fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a flood is cut off, not a hang
        saved_ = dup(STDOUT_FILENO);
        // Either step may fail, so the clean-up closes both pipe ends and closes the saved
        // descriptor only if dup succeeded.
        if (saved_ < 0 || dup2(fds[1], STDOUT_FILENO) < 0) {
            close(fds[0]);
            close(fds[1]);
            if (saved_ >= 0) {
                close(saved_);
            }
            // Marks the capture as not active, so that end() does not restore from a descriptor
            // that is already closed.
            saved_ = -1;
            return;
        }
        // Standard output now holds the write end. With this copy closed, restoring standard
        // output in end() closes the last one here, and the reader can reach end of file.
        close(fds[1]);
        read_end_ = fds[0];
    }
    // Bytes printed since begin(); 0 when standard output could not be taken.
    size_t end()
    {
        if (saved_ < 0) {
            return 0;
        }
        // Must come before standard output is restored: text still in the stdio buffer belongs to
        // the captured call and has to go into the pipe.
        fflush(stdout);
        // A write refused by a full pipe sets the stream's error flag, which would otherwise
        // remain after standard output is back.
        clearerr(stdout);
        // Besides restoring standard output, this replaces the pipe's write end, so the loop below
        // reads what is buffered and then gets 0.
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
        size_t total = 0;
        char buffer[256];
        ssize_t got;
        // Ends on 0 (end of file) as well as on -1 (nothing left in the non-blocking pipe). The
        // text is thrown away and only its length kept.
        while ((got = read(read_end_, buffer, sizeof buffer)) > 0) {
            total += static_cast<size_t>(got);
        }
        close(read_end_);
        read_end_ = -1;
        return total;
    }

private:
    // Doubles as the state: -1 means no capture is active.
    int saved_ = -1;
    int read_end_ = -1;
};

// ---- Memory that ends at an inaccessible page -----------------------------

// `size` bytes directly followed by a PROT_NONE page: touching the byte after
// the last one faults.
class GuardedBytes {
public:
    GuardedBytes() = default;
    ~GuardedBytes()
    {
        // total_ includes the guard page, so one munmap releases both parts.
        if (base_ != nullptr) {
            munmap(base_, total_);
        }
    }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    // Meant to be called once per object, since a second success would replace base_ without
    // unmapping the first block. On false the object stays empty and the destructor has nothing to
    // release.
    bool allocate(size_t size)
    {
        const long page_size = sysconf(_SC_PAGESIZE);
        const size_t page = page_size > 0 ? static_cast<size_t>(page_size) : 4096;
        // Rounds up to whole pages. With 4096-byte pages, 5000 bytes give (5000 + 4095) / 4096 *
        // 4096 = 8192 usable bytes, and one more page follows as the guard.
        const size_t usable = (size + page - 1) / page * page;
        void *base = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            return false;
        }
        uint8_t *end = static_cast<uint8_t *>(base) + usable;
        if (mprotect(end, page, PROT_NONE) != 0) {
            munmap(base, usable + page);
            return false;
        }
        // The members are set only when both mapping and protecting have worked, so the destructor
        // never sees a half-made block.
        base_ = base;
        total_ = usable + page;
        end_ = end;
        size_ = size;
        return true;
    }
    // The bytes are pushed against the guard page and not to the start of the mapping: 5000 bytes
    // in 8192 usable ones begin at offset 3192. The start address is therefore only as aligned as
    // the size allows.
    uint8_t *data() const { return end_ - size_; }
    uint8_t *end() const { return end_; }
    size_t size() const { return size_; }

private:
    void *base_ = nullptr;
    size_t total_ = 0;
    uint8_t *end_ = nullptr;
    size_t size_ = 0;
};

// ---- Talking to the plug-in -----------------------------------------------

wav_format make_format(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t cb_size, uint16_t ext_word)
{
    wav_format fmt;
    // Fields not set below, and the rest of cbExtWord, must reach the plug-in as zero and not as
    // stack contents.
    memset(&fmt, 0, sizeof fmt);
    fmt.wFormatTag = 1;
    fmt.nChannels = channels;
    fmt.nSamplesPerSec = rate;
    fmt.wBitsPerSample = bits;
    fmt.cbSize = cb_size;
    fmt.cbExtWord[0] = ext_word;
    return fmt;
}

// Turns a stream's description into the format handed to init_decoder. Little-endian raw PCM is
// announced with cbSize 0 and no extension; big-endian needs both the extension size and the
// extension word.
wav_format stream_format(const StreamConfig &c)
{
    if (c.framed) {
        // The framed stream ignores the rest of the format.
        return make_format(2, 48000, 16, ZQ_WAV_CBSIZE_EXT, ZQ_WAV_EXT_FRAMED_STREAM);
    }
    return make_format(static_cast<uint16_t>(c.channels), c.rate, static_cast<uint16_t>(c.bits),
                       c.big_endian ? ZQ_WAV_CBSIZE_EXT : 0, c.big_endian ? ZQ_WAV_EXT_BIG_ENDIAN : 0);
}

// The result points at *fmt and does not copy it, so the format must stay alive as long as the
// parameters are in use.
decode_open_param open_param_for(const wav_format *fmt)
{
    decode_open_param param;
    memset(&param, 0, sizeof param);
    param.decode_mode = QW_DEC_MODE_RAWPCM;
    param.pCodecPrivateData = fmt;
    param.u32CodecPrivateDataSize = sizeof *fmt;
    return param;
}

// An output record as a host leaves it: its own words set, the rest junk.
decode_out_frame host_record(void *pcm_buffer)
{
    decode_out_frame out;
    // The junk is not zero, so a field the decoder forgets to set or clear cannot pass for a
    // correct 0.
    memset(&out, 0x5C, sizeof out);
    out.pcm_buffer = pcm_buffer;
    out.desc_word_1 = kHostWords[0];
    out.desc_word_2 = kHostWords[1];
    out.desc_word_3 = kHostWords[2];
    return out;
}

// The host's words kept and every field the decoder owns zero, as after a
// call that refuses a packet.
void expect_cleared_record(Check &check, const decode_out_frame &out, const void *pcm_buffer)
{
    // pcm_buffer is the pointer the host passed in, which may itself be null; what counts is that
    // the call left it alone.
    if (out.pcm_buffer != pcm_buffer || out.desc_word_1 != kHostWords[0] || out.desc_word_2 != kHostWords[1] ||
        out.desc_word_3 != kHostWords[2]) {
        check.fail("the host's words of the output record changed");
    }
    const uint32_t owned[] = {out.samples_per_channel, out.interleaved,  out.bits_per_sample, out.reserved_a,
                              out.out_channels,        out.out_sample_rate, out.src_channels,   out.src_sample_rate,
                              out.bit_rate,            out.reserved_b[0], out.reserved_b[1],  out.reserved_b[2]};
    for (uint32_t word : owned) {
        if (word != 0) {
            check.fail("the output record was not cleared (a field holds 0x%x)", static_cast<unsigned>(word));
            // One line is enough for a record that was left as junk; twelve would use up the
            // check's allowance.
            break;
        }
    }
}

// Owns the loaded library. The entry record and the functions it points to are usable only while
// this object lives, as the destructor unloads the code behind them.
class Plugin {
public:
    Plugin() = default;
    ~Plugin()
    {
        if (library_ != nullptr) {
            dlclose(library_);
        }
    }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    bool load(const char *path, Results &results)
    {
        Check check(results, "loading %s", path);
        // RTLD_NOW resolves the plug-in's symbols here, so an unresolved function fails the load
        // and not some later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries
        // loaded afterwards.
        library_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            const char *reason = dlerror();
            check.fail("dlopen failed: %s", reason != nullptr ? reason : "unknown reason");
            return false;
        }
        // Clears any older error. dlsym can return null for a symbol that exists, so the dlerror
        // call after it is what tells a failed lookup from a null address.
        dlerror();
        entry_ = static_cast<const codec_entry *>(dlsym(library_, "zq_audio_decode_entry"));
        const char *reason = dlerror();
        if (reason != nullptr || entry_ == nullptr) {
            // library_ is already set on this path, so the destructor still closes it.
            check.fail("no symbol zq_audio_decode_entry: %s", reason != nullptr ? reason : "null address");
            return false;
        }
        return true;
    }
    // Dereferences entry_, so it may be called only after load() has returned true.
    const codec_entry &entry() const { return *entry_; }

private:
    void *library_ = nullptr;
    const codec_entry *entry_ = nullptr;
};

// ---- The entry record -----------------------------------------------------

bool check_entry_record(const codec_entry &e, Results &results)
{
    // The return value says whether the later groups can run, not whether the check passed. A
    // wrong name or id word counts as a failure but still gives true; only an empty operation slot
    // gives false, because the later groups call through those slots.
    Check check(results, "entry record");
    if (e.name == nullptr || strcmp(e.name, "pcm") != 0) {
        check.fail("name is not \"pcm\"");
    }
    // The leading space is part of the expected text.
    if (e.description == nullptr || strcmp(e.description, " pcm decoder") != 0) {
        check.fail("description is not \" pcm decoder\"");
    }
    check.expect_u32("id_word_1", e.id_word_1, 0x81000000u);
    check.expect_u32("id_word_2", e.id_word_2, 0x10000001u);
    check.expect_u32("reserved_1", e.reserved_1, 0);
    check.expect_u32("reserved_2", e.reserved_2, 0);
    check.expect_u32("reserved_3", e.reserved_3, 0);
    if (e.init_decoder == nullptr || e.de_init == nullptr || e.set_config == nullptr ||
        e.get_max_pcm_out_size == nullptr || e.get_max_bits_out_size == nullptr || e.decode_frame == nullptr) {
        check.fail("an operation slot is empty; nothing else can be checked");
        return false;
    }
    return true;
}

// ---- Streams --------------------------------------------------------------

struct GroupTotals {
    // A stream is counted once its input exists, even if set-up then fails. Frames are counted
    // when decoded, whether or not their contents matched.
    unsigned streams = 0;
    unsigned frames = 0;
    unsigned long long bytes = 0;
};

// What one decode call must do with `len` packet bytes that start at stream
// offset `at`: its status and how far the packet moves.
struct CallExpectation {
    zq_dec_status status;
    size_t advance;
    size_t frame_start;  // stream offset of the decoded frame
};

// The packet is taken to hold stream bytes [at, at + len). The length is tested against 8 bytes
// first, then against what the kind of stream needs. A frame_start of 0 means nothing when the
// status is not 0.
CallExpectation expect_call(const StreamConfig &c, const Bytes &stream, size_t at, size_t len)
{
    if (len < 8) {
        return {DEC_ERR_NOT_ENOUGH_DATA, 0, 0};
    }
    if (!c.framed) {
        const size_t frame_bytes = raw_frame_bytes(c);
        // A raw packet that is too short is not moved at all. A raw frame starts right at the
        // packet's first byte, so nothing is ever skipped.
        return len < frame_bytes ? CallExpectation{DEC_ERR_NOT_ENOUGH_DATA, 0, 0}
                                 : CallExpectation{0, frame_bytes, at};
    }
    size_t k = 0;
    if (len < kFramedNeeded) {
        return {DEC_ERR_NOT_ENOUGH_DATA, 0, 0};
    }
    // The search ends at at + len, so the model sees no more than the packet holds. Noise in front
    // of the frame is consumed along with it: a frame found 100 bytes in advances the packet by
    // 100 + kFramedFrameBytes.
    if (framed_find(stream.data, at + len, at, &k)) {
        return {0, k - at + kFramedFrameBytes, k};
    }
    // The packet moves although no frame came out. The last kFramedNeeded - 1 bytes stay, because
    // a frame starting there cannot be judged before more input arrives. A packet of exactly
    // kFramedNeeded bytes loses one byte.
    return {DEC_ERR_NOT_ENOUGH_DATA, len - (kFramedNeeded - 1), 0};
}

// Builds the expected frame in model, which must have room for the largest frame, then compares
// record fields, samples and untouched rest in that order. Wrong fields do not stop the sample
// comparison.
void check_decoded_frame(Check &check, const StreamConfig &c, const Bytes &stream, size_t frame_start,
                         const decode_out_frame &out, const GuardedBytes &pcm, uint8_t *model)
{
    const uint8_t *frame = stream.data + frame_start;
    const size_t expected = c.framed ? model_framed_frame(frame, model) : model_raw_frame(c, frame, model);
    const uint32_t rate = c.framed ? framed_rate(frame) : c.rate;
    // Mono input is expected to come out as two channels, and the framed stream always has two.
    // Six and eight channels keep their number.
    const uint32_t channels = c.framed || c.channels <= 2 ? 2 : c.channels;
    const uint32_t samples = c.framed ? 480 : raw_samples_per_frame(c.rate);
    check.expect_u32("samples_per_channel", out.samples_per_channel, samples);
    check.expect_u32("interleaved", out.interleaved, 1);
    check.expect_u32("bits_per_sample", out.bits_per_sample, 16);
    check.expect_u32("reserved_a", out.reserved_a, 0);
    // Above two channels the record reports two more than the source: 6 gives 8 and 8 gives 10,
    // while src_channels stays at 6 or 8.
    check.expect_u32("out_channels", out.out_channels, channels > 2 ? channels + 2 : channels);
    check.expect_u32("out_sample_rate", out.out_sample_rate, rate);
    check.expect_u32("src_channels", out.src_channels, channels);
    check.expect_u32("src_sample_rate", out.src_sample_rate, rate);
    // Expected to depend on the rate alone: 48000 Hz gives 768000 for two channels and for eight.
    check.expect_u32("bit_rate", out.bit_rate, rate * 16);
    for (uint32_t word : out.reserved_b) {
        check.expect_u32("reserved_b", word, 0);
    }
    if (out.pcm_buffer != pcm.data() || out.desc_word_1 != kHostWords[0] || out.desc_word_2 != kHostWords[1] ||
        out.desc_word_3 != kHostWords[2]) {
        check.fail("the host's words of the output record changed");
    }
    if (expected > pcm.size()) {
        check.fail("the frame needs %u bytes, more than the maximum-output query's %u",
                   static_cast<unsigned>(expected), static_cast<unsigned>(pcm.size()));
        // Has to leave here: the comparison below would read past the buffer into the guard page
        // and fault.
        return;
    }
    const uint8_t *got = pcm.data();
    size_t differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < expected; ++i) {
        if (got[i] != model[i]) {
            // The post-increment is 0 only at the first mismatch, so first keeps that index while
            // differing goes on counting.
            first = differing++ == 0 ? i : first;
        }
    }
    if (differing != 0) {
        check.fail("%u of %u output bytes differ from the model, first at byte %u (0x%02x, expected 0x%02x)",
                   static_cast<unsigned>(differing), static_cast<unsigned>(expected), static_cast<unsigned>(first),
                   got[first], model[first]);
    }
    // Catches writes that stay inside the buffer but lie beyond this frame. Writes beyond the
    // buffer itself fault on its guard page.
    for (size_t i = expected; i < pcm.size(); ++i) {
        if (got[i] != kCanary) {
            check.fail("byte %u of the PCM buffer was written, past the frame's %u bytes", static_cast<unsigned>(i),
                       static_cast<unsigned>(expected));
            break;
        }
    }
}

// Sets up a decoder for the stream, sizes the PCM buffer by the query and
// decodes the stream the way a host does: the packet holds what is left,
// and each DEC_ERR_NOT_ENOUGH_DATA gets the next `chunk` input bytes appended.
// Every call is compared with what the model says it must do.
void check_stream(const codec_entry &e, const StreamConfig &c, size_t chunk, Results &results, GroupTotals &totals)
{
    char name[64];
    describe(c, name, sizeof name);
    // Covers the stream as a whole: set-up, call results and packet movement. Frame contents get a
    // Check of their own in the loop, so wrong samples do not stop the stream.
    Check check(results, "%s, %u-byte packets", name, static_cast<unsigned>(chunk));
    Bytes stream;
    if (!(c.framed ? make_framed_stream(c.seed, stream) : make_raw_stream(c, stream))) {
        check.fail("out of memory for the stream");
        return;
    }
    ++totals.streams;
    const wav_format fmt = stream_format(c);
    const decode_open_param param = open_param_for(&fmt);
    void *handle = nullptr;
    PrintedBytes printed;
    printed.begin();
    const zq_dec_status opened = e.init_decoder(&handle, &param);
    // The start values differ from the expected answers: a maximum output of 0 is never right, and
    // max_bits starts at 1 because the query has to write 0.
    uint32_t max_out = 0;
    uint32_t max_bits = 1;
    zq_dec_status sized = DEC_ERR_UNDEFINED;
    zq_dec_status sized_bits = DEC_ERR_UNDEFINED;
    if (opened == 0 && handle != nullptr) {
        sized = e.get_max_pcm_out_size(handle, &max_out);
        sized_bits = e.get_max_bits_out_size(handle, &max_bits);
    }
    if (printed.end() != 0) {
        check.fail("the plug-in printed while setting up a supported stream");
    }
    // A success status with a null handle counts as a failed set-up too.
    if (opened != 0 || handle == nullptr) {
        check.fail("set-up returned 0x%llx", static_cast<unsigned long long>(opened));
        return;
    }
    // Neither channels nor sample width enter into the expected maximum for raw PCM, only the
    // samples per frame, which follow from the rate.
    const uint32_t want_max = c.framed ? kFramedMaxOut : raw_samples_per_frame(c.rate) * kBytesPerSampleFrameOut;
    check.expect_status(sized, 0, "get_max_pcm_out_size");
    check.expect_u32("maximum PCM output", max_out, want_max);
    check.expect_status(sized_bits, 0, "get_max_bits_out_size");
    check.expect_u32("maximum bits output", max_bits, 0);

    // More than a packet can hold when it asks for input: less than one raw frame, or at most
    // kFramedNeeded - 1 framed bytes. A store of held + chunk therefore always has room for the
    // leftover and the next chunk.
    const size_t held = c.framed ? kFramedNeeded : raw_frame_bytes(c);
    GuardedBytes pcm;
    GuardedBytes store;  // the packet's bytes always end at its guard page
    Bytes model;
    // The PCM buffer has the size the plug-in reported, as a host would do it, but the model's has
    // the expected size, so a wrong answer cannot make the model write out of bounds.
    if (max_out == 0 || !pcm.allocate(max_out) || !store.allocate(held + chunk) || !model.allocate(want_max)) {
        check.fail("no PCM buffer (maximum output %u) or packet store", static_cast<unsigned>(max_out));
        // From here on a decoder exists, so each way out has to tear it down.
        e.de_init(handle);
        return;
    }

    decode_in_packet packet;
    packet.host_word = kPacketHostWord;
    // The packet starts empty at the end of the store. The first call is thus expected to report
    // too little data, and that brings in the first chunk.
    packet.payload = store.end();
    packet.payload_len = 0;
    size_t at = 0;   // stream offset of the packet's first byte
    size_t fed = 0;  // stream bytes given to the packet so far
    size_t frames = 0;
    size_t expected_frames = 0;
    // framed_find takes k as the place to start and leaves the frame's position in it; the step
    // then jumps over that frame, so frame-like bytes inside it are not counted.
    for (size_t k = 0; c.framed && framed_find(stream.data, stream.size, k, &k); k += kFramedFrameBytes) {
        ++expected_frames;
    }
    if (!c.framed) {
        expected_frames = kRawFrames;
    }
    // One pass is one decode call. It ends at the first failure in check, or when the decoder asks
    // for data and the stream is used up.
    for (size_t call = 0; !check.failed(); ++call) {
        const size_t len = static_cast<size_t>(packet.payload_len);
        const CallExpectation want = expect_call(c, stream, at, len);
        uint8_t *const payload = packet.payload;
        // Refilled for each call, or samples of the previous frame would look like bytes written
        // by this one.
        memset(pcm.data(), kCanary, pcm.size());
        decode_out_frame out = host_record(pcm.data());
        printed.begin();
        const zq_dec_status status = e.decode_frame(handle, &packet, &out);
        const size_t printed_bytes = printed.end();
        if (status != want.status) {
            check.fail("call %u with %u bytes at stream offset %u returned 0x%llx, expected 0x%llx",
                       static_cast<unsigned>(call), static_cast<unsigned>(len), static_cast<unsigned>(at),
                       static_cast<unsigned long long>(status), static_cast<unsigned long long>(want.status));
            // After a different status the model and the plug-in no longer agree on the position,
            // so further comparisons would only repeat the same failure.
            break;
        }
        if (printed_bytes != 0) {
            check.fail("call %u printed %u bytes; only refusals print", static_cast<unsigned>(call),
                       static_cast<unsigned>(printed_bytes));
        }
        // Pointer and remaining length must move by the same amount, also when the call decodes
        // nothing.
        if (packet.payload != payload + want.advance ||
            packet.payload_len != static_cast<int32_t>(len - want.advance) || packet.host_word != kPacketHostWord) {
            check.fail("call %u at stream offset %u moved the packet by %lld bytes to %d left, expected %u",
                       static_cast<unsigned>(call), static_cast<unsigned>(at),
                       static_cast<long long>(packet.payload - payload), static_cast<int>(packet.payload_len),
                       static_cast<unsigned>(want.advance));
            break;
        }
        if (status == 0) {
            Check frame(results, "%s, frame %u", name, static_cast<unsigned>(frames));
            check_decoded_frame(frame, c, stream, want.frame_start, out, pcm, model.data);
            ++frames;
        } else {
            expect_cleared_record(check, out, pcm.data());
            // A call that yields no frame may not touch the PCM buffer, not even partly.
            for (size_t i = 0; i < pcm.size(); ++i) {
                if (pcm.data()[i] != kCanary) {
                    check.fail("call %u wrote the PCM buffer without decoding a frame", static_cast<unsigned>(call));
                    break;
                }
            }
        }
        // The model's advance can be used since the packet has just been found to have moved by
        // exactly that much.
        at += want.advance;
        if (status == DEC_ERR_NOT_ENOUGH_DATA) {
            // No input is left and the decoder wants more: the normal end of a stream.
            if (fed == stream.size) {
                break;
            }
            // Append the next input behind what the packet holds.
            const size_t left = static_cast<size_t>(packet.payload_len);
            const size_t more = stream.size - fed < chunk ? stream.size - fed : chunk;
            // Leftover and new bytes are laid out to end at the guard page. With 100 bytes left
            // and a 4096-byte chunk, the packet starts 4196 bytes before the end, and a read past
            // its length faults.
            uint8_t *start = store.end() - left - more;
            // Must come before the memcpy: the leftover lies at the very end of the store, where
            // the new bytes go. memmove is needed because its old and new places can overlap.
            memmove(start, packet.payload, left);
            memcpy(store.end() - more, stream.data + fed, more);
            fed += more;
            packet.payload = start;
            packet.payload_len = static_cast<int32_t>(left + more);
        }
    }
    e.de_init(handle);
    const size_t tail_left = stream.size - at;
    // A framed stream keeps at most kFramedNeeded - 1 bytes, or fewer if less of the stream
    // remains behind the last frame. A raw stream keeps exactly the tail that was added to it.
    const size_t want_tail = c.framed ? (tail_left < kFramedNeeded - 1 ? tail_left : kFramedNeeded - 1)
                                      : raw_stream_tail(c);
    // Skipped after a failure, as a loop that broke off early would give wrong counts and a
    // second, misleading line.
    if (!check.failed() && (frames != expected_frames || static_cast<size_t>(packet.payload_len) != want_tail)) {
        check.fail("%u frames decoded and %d bytes left at the end, expected %u and %u",
                   static_cast<unsigned>(frames), static_cast<int>(packet.payload_len),
                   static_cast<unsigned>(expected_frames), static_cast<unsigned>(want_tail));
    }
    totals.frames += static_cast<unsigned>(frames);
    totals.bytes += stream.size;
}

// Runs each combination once: 4 channel counts, 3 widths, 2 byte orders and 12 rates make 288
// streams.
void check_raw_streams(const codec_entry &e, Results &results)
{
    static constexpr uint32_t kChannels[] = {1, 2, 6, 8};
    static constexpr uint32_t kBits[] = {8, 16, 24};
    static constexpr uint32_t kRates[] = {8000,  11025, 16000, 22050, 24000,  32000,
                                      44100, 48000, 88200, 96000, 176400, 192000};
    // Subtracted at the end, so that the summary line shows this group's failures and not those of
    // earlier groups.
    const unsigned failed_before = results.failed();
    GroupTotals totals;
    uint32_t seed = 0;
    for (uint32_t channels : kChannels) {
        for (uint32_t bits : kBits) {
            for (int big_endian = 0; big_endian < 2; ++big_endian) {
                for (uint32_t rate : kRates) {
                    // The seed rises with each stream, from 1 to 288, so no two share one. It also
                    // picks the packet size below.
                    const StreamConfig c = {channels, rate, bits, big_endian != 0, false, ++seed};
                    // Packets of a host's usual size, of one frame and a byte,
                    // of an odd size, and the whole stream at once.
                    const size_t frame_bytes = raw_frame_bytes(c);
                    const size_t chunks[] = {4096, frame_bytes + 1, 1500 + 17 * (seed % 50),
                                             kRawFrames * frame_bytes + raw_stream_tail(c)};
                    // With twelve rates in the inner loop, seed % 4 depends only on the rate: 8000
                    // Hz always gets a frame and a byte, 48000 Hz always 4096. Adding or removing
                    // a rate shifts this pairing.
                    check_stream(e, c, chunks[seed % 4], results, totals);
                }
            }
        }
    }
    // The channel counts, widths and rates in this text are written out by hand and have to follow
    // the arrays above.
    fprintf(results.log(),
            "raw PCM: %u streams (1/2/6/8 ch, 8/16/24-bit, LE and BE, 8-192 kHz), %u frames, %u failed checks\n",
            totals.streams, totals.frames, results.failed() - failed_before);
}

void check_framed_streams(const codec_entry &e, Results &results)
{
    const unsigned failed_before = results.failed();
    GroupTotals totals;
    // Seeds 1 to 8 taken modulo 4 use each of these sizes twice. kFramedNeeded + 3 leaves hardly
    // more than one search's worth of data in a packet, while 65536 can hold many frames.
    const size_t chunks[] = {4096, kFramedNeeded + 3, 777, 1u << 16};
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        const StreamConfig c = {2, 48000, 16, true, true, seed};
        check_stream(e, c, chunks[seed % 4], results, totals);
    }
    fprintf(results.log(), "framed stream: %u streams with noise between frames, %u frames, %u failed checks\n",
            totals.streams, totals.frames, results.failed() - failed_before);
}

// ---- Refusals -------------------------------------------------------------

struct SetupCase {
    // One row of the set-up table. The three null flags replace an argument after the format has
    // been built, so the other columns of such a row stay valid and the null is the only thing
    // wrong.
    const char *what;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    uint16_t cb_size;
    uint16_t ext_word;
    uint32_t decode_mode;
    uint32_t private_size;
    bool null_param;
    bool null_handle_variable;
    bool null_private_data;
    zq_dec_status want;
    uint32_t max_out;  // when set-up succeeds
};

void check_setups(const codec_entry &e, Results &results)
{
    constexpr uint32_t size = sizeof(wav_format);
    constexpr zq_dec_status undefined = DEC_ERR_UNDEFINED;
    constexpr zq_dec_status invalid = DEC_ERR_INVALID_PARAM;
    // Sixteen refused set-ups, then six accepted ones. 7999 and 192001 Hz lie just outside the
    // accepted 8000 and 192000. The extension word counts only with cbSize 4: 3 is refused there,
    // while 7 passes with cbSize 0. Bad extension words give DEC_ERR_INVALID_PARAM, the other
    // refusals DEC_ERR_UNDEFINED. Maximum outputs are samples per frame times 40, such as 880 * 40
    // = 35200 at 44100 Hz.
    static constexpr SetupCase kCases[] = {
        {"null open parameters", 2, 48000, 16, 0, 0, 0, size, true, false, false, undefined, 0},
        {"null handle variable", 2, 48000, 16, 0, 0, 0, size, false, true, false, undefined, 0},
        {"decode mode 1", 2, 48000, 16, 0, 0, 1, size, false, false, false, undefined, 0},
        {"null private data", 2, 48000, 16, 0, 0, 0, size, false, false, true, undefined, 0},
        {"private data of 50 bytes", 2, 48000, 16, 0, 0, 0, 50, false, false, false, undefined, 0},
        {"extension word 0", 2, 48000, 16, 4, 0, 0, size, false, false, false, invalid, 0},
        {"extension word 3", 2, 48000, 16, 4, 3, 0, size, false, false, false, invalid, 0},
        {"12 bits", 2, 48000, 12, 0, 0, 0, size, false, false, false, undefined, 0},
        {"32 bits", 2, 48000, 32, 0, 0, 0, size, false, false, false, undefined, 0},
        {"0 bits", 2, 48000, 0, 0, 0, 0, size, false, false, false, undefined, 0},
        {"7999 Hz", 2, 7999, 16, 0, 0, 0, size, false, false, false, undefined, 0},
        {"192001 Hz", 2, 192001, 16, 0, 0, 0, size, false, false, false, undefined, 0},
        {"0 Hz", 2, 0, 16, 0, 0, 0, size, false, false, false, undefined, 0},
        {"3 channels", 3, 48000, 16, 0, 0, 0, size, false, false, false, undefined, 0},
        {"0 channels", 0, 48000, 16, 0, 0, 0, size, false, false, false, undefined, 0},
        {"4 channels", 4, 48000, 16, 0, 0, 0, size, false, false, false, undefined, 0},
        {"8000 Hz mono", 1, 8000, 16, 0, 0, 0, size, false, false, false, 0, 160 * 40},
        {"192000 Hz, 8 ch, 24-bit", 8, 192000, 24, 0, 0, 0, size, false, false, false, 0, 3840 * 40},
        {"11025 Hz", 2, 11025, 8, 0, 0, 0, size, false, false, false, 0, 216 * 40},
        {"extension word 7 without cbSize 4", 2, 48000, 16, 0, 7, 0, size, false, false, false, 0, 960 * 40},
        {"big-endian 44100 Hz", 2, 44100, 16, 4, 1, 0, size, false, false, false, 0, 880 * 40},
        {"framed stream, 12 bits, 0 Hz, 3 ch", 3, 0, 12, 4, 2, 0, size, false, false, false, 0, kFramedMaxOut},
    };
    const unsigned failed_before = results.failed();
    for (const SetupCase &sc : kCases) {
        Check check(results, "set-up with %s", sc.what);
        const wav_format fmt = make_format(sc.channels, sc.rate, sc.bits, sc.cb_size, sc.ext_word);
        decode_open_param param = open_param_for(&fmt);
        param.decode_mode = sc.decode_mode;
        param.u32CodecPrivateDataSize = sc.private_size;
        if (sc.null_private_data) {
            param.pCodecPrivateData = nullptr;
        }
        // The address of a local is neither null nor a decoder, so a refused set-up that writes
        // anything to the handle variable, even null, is noticed.
        int marker = 0;
        void *const untouched = &marker;
        void *handle = untouched;
        PrintedBytes printed;
        printed.begin();
        const zq_dec_status status =
            e.init_decoder(sc.null_handle_variable ? nullptr : &handle, sc.null_param ? nullptr : &param);
        uint32_t max_out = 0;
        // Guards the plug-in's own functions: the marker's address must never be passed to them as
        // a decoder.
        if (status == 0 && handle != untouched && handle != nullptr) {
            e.get_max_pcm_out_size(handle, &max_out);
            e.de_init(handle);
        }
        const size_t printed_bytes = printed.end();
        check.expect_status(status, sc.want, "init_decoder");
        if (sc.want == 0) {
            check.expect_u32("maximum PCM output", max_out, sc.max_out);
            if (printed_bytes != 0) {
                check.fail("printed %u bytes on success", static_cast<unsigned>(printed_bytes));
            }
        } else {
            // Looks at the actual status as well: if the set-up wrongly succeeded, a written
            // handle is normal and the status mismatch has already been reported.
            if (status != 0 && handle != untouched) {
                check.fail("a refused set-up wrote the host's handle variable");
            }
            // Each refused set-up has to print something. The text itself is not compared.
            if (printed_bytes == 0) {
                check.fail("refused without a diagnostic line");
            }
        }
    }
    fprintf(results.log(), "set-up: %u cases, %u failed checks\n",
            static_cast<unsigned>(sizeof kCases / sizeof kCases[0]), results.failed() - failed_before);
}

// The decode call's refusals on a working decoder.
void check_decode_refusals(const codec_entry &e, void *handle, uint32_t max_out, Results &results)
{
    GuardedBytes pcm;
    uint8_t input[64];
    memset(input, 0x42, sizeof input);
    if (!pcm.allocate(max_out)) {
        Check check(results, "decode refusals");
        check.fail("no PCM buffer");
        return;
    }
    // Names the one pointer that is passed as null in a case; kNone leaves them all valid and
    // makes the length the point of the case.
    enum Null { kNone, kHandle, kPacket, kRecord, kPayload, kPcmBuffer };
    struct Case {
        const char *what;
        Null null;
        int32_t len;
        zq_dec_status want;
    };
    // Null pointers are errors, while short packets, including empty and negative lengths, only
    // ask for more data. 7 is one below the 8-byte minimum; 64 passes that but is less than a
    // frame of the 48000 Hz stereo decoder.
    static constexpr Case kCases[] = {
        {"null handle", kHandle, 64, DEC_ERR_INVALID_PARAM},
        {"null packet", kPacket, 64, DEC_ERR_INVALID_PARAM},
        {"null output record", kRecord, 64, DEC_ERR_INVALID_PARAM},
        {"null payload", kPayload, 64, DEC_ERR_INVALID_PARAM},
        {"null PCM buffer", kPcmBuffer, 64, DEC_ERR_INVALID_PARAM},
        {"7-byte packet", kNone, 7, DEC_ERR_NOT_ENOUGH_DATA},
        {"empty packet", kNone, 0, DEC_ERR_NOT_ENOUGH_DATA},
        {"packet length -1", kNone, -1, DEC_ERR_NOT_ENOUGH_DATA},
        {"64 bytes, less than a frame", kNone, 64, DEC_ERR_NOT_ENOUGH_DATA},
    };
    for (const Case &dc : kCases) {
        Check check(results, "decode with %s", dc.what);
        memset(pcm.data(), kCanary, pcm.size());
        decode_in_packet packet = {kPacketHostWord, dc.null == kPayload ? nullptr : input, dc.len};
        decode_in_packet packet_before;
        memcpy(&packet_before, &packet, sizeof packet);
        decode_out_frame out = host_record(dc.null == kPcmBuffer ? nullptr : pcm.data());
        decode_out_frame out_before;
        // Copied as raw bytes because memcmp below compares padding as well, which a plain
        // assignment need not carry over.
        memcpy(&out_before, &out, sizeof out);
        PrintedBytes printed;
        printed.begin();
        const zq_dec_status status = e.decode_frame(dc.null == kHandle ? nullptr : handle,
                                                    dc.null == kPacket ? nullptr : &packet,
                                                    dc.null == kRecord ? nullptr : &out);
        const size_t printed_bytes = printed.end();
        check.expect_status(status, dc.want, "decode_frame");
        if (memcmp(&packet, &packet_before, sizeof packet) != 0) {
            check.fail("the packet changed");
        }
        // The two kinds of refusal leave different traces: an invalid call must leave the record
        // as it was and print a line, a short packet must clear the decoder's fields and stay
        // silent.
        if (dc.want == DEC_ERR_INVALID_PARAM) {
            if (memcmp(&out, &out_before, sizeof out) != 0) {
                check.fail("the output record changed");
            }
            if (printed_bytes == 0) {
                check.fail("refused without a diagnostic line");
            }
        } else {
            expect_cleared_record(check, out, pcm.data());
            if (printed_bytes != 0) {
                check.fail("printed on a packet that is only short");
            }
        }
        for (size_t i = 0; i < pcm.size(); ++i) {
            if (pcm.data()[i] != kCanary) {
                check.fail("the PCM buffer was written");
                break;
            }
        }
    }
}

// Size queries, tear-down and configuration commands refusing their bad
// calls, and the commands a codec answers without a decoder.
void check_call_refusals(const codec_entry &e, Results &results)
{
    const unsigned failed_before = results.failed();
    const wav_format fmt = make_format(2, 48000, 16, 0, 0);
    const decode_open_param param = open_param_for(&fmt);
    void *handle = nullptr;
    uint32_t max_out = 0;
    {
        Check check(results, "decoder for the refusal checks");
        PrintedBytes printed;
        printed.begin();
        const zq_dec_status status = e.init_decoder(&handle, &param);
        if (status == 0 && handle != nullptr) {
            e.get_max_pcm_out_size(handle, &max_out);
        }
        printed.end();
        // Without a decoder and its output size none of the following cases can run, so the whole
        // group ends here.
        if (status != 0 || handle == nullptr || max_out == 0) {
            check.fail("set-up of 2 ch, 48000 Hz, 16-bit failed");
            return;
        }
    }
    check_decode_refusals(e, handle, max_out, results);

    // Selects which function a row calls, so that size queries and tear-down share one loop.
    enum Op { kPcmSize, kBitsSize, kDeInit };
    struct Case {
        const char *what;
        Op op;
        bool null_handle;
        bool null_result;
    };
    static constexpr Case kCases[] = {
        {"get_max_pcm_out_size with a null handle", kPcmSize, true, false},
        {"get_max_pcm_out_size with a null result", kPcmSize, false, true},
        {"get_max_bits_out_size with a null handle", kBitsSize, true, false},
        {"get_max_bits_out_size with a null result", kBitsSize, false, true},
        {"de_init with a null handle", kDeInit, true, false},
    };
    for (const Case &qc : kCases) {
        Check check(results, "%s", qc.what);
        // A recognisable value that no query should return; a refused call has to leave it in
        // place. De_init takes no result, so there the comparison simply holds.
        uint32_t result = 0xC0FFEEu;
        void *h = qc.null_handle ? nullptr : handle;
        uint32_t *r = qc.null_result ? nullptr : &result;
        PrintedBytes printed;
        printed.begin();
        // Only the null handle ever reaches de_init here, so the real decoder survives for the
        // command checks.
        const zq_dec_status status = qc.op == kPcmSize    ? e.get_max_pcm_out_size(h, r)
                                     : qc.op == kBitsSize ? e.get_max_bits_out_size(h, r)
                                                          : e.de_init(h);
        const size_t printed_bytes = printed.end();
        check.expect_status(status, DEC_ERR_INVALID_PARAM, qc.what);
        check.expect_u32("the result variable", result, 0xC0FFEEu);
        if (printed_bytes == 0) {
            check.fail("refused without a diagnostic line");
        }
    }

    struct CommandCase {
        const char *what;
        bool with_handle;
        uint32_t cmd_id;
        uint32_t value;
        zq_dec_status want;
        uint32_t value_after;
    };
    // Matching accepts 0x100 and 0x101 and reports a mismatch for 0x102, each time leaving the
    // value alone. The flag query must overwrite it, so it starts at 0x77 to make the written 0
    // visible. The last row sends a command that works without a decoder to a real one, which must
    // be refused.
    static constexpr CommandCase kCommands[] = {
        {"match 0x100", false, DEC_CMD_MATCH_VALUE, 0x100, 0, 0x100},
        {"match 0x101", false, DEC_CMD_MATCH_VALUE, 0x101, 0, 0x101},
        {"match 0x102", false, DEC_CMD_MATCH_VALUE, 0x102, DEC_ERR_CMD_MISMATCH, 0x102},
        {"query flag", false, DEC_CMD_QUERY_FLAG, 0x77, 0, 0},
        {"unknown command", false, 0x12345678u, 0x77, DEC_ERR_INVALID_PARAM, 0x77},
        {"match 0x100 addressed to a decoder", true, DEC_CMD_MATCH_VALUE, 0x100, DEC_ERR_INVALID_PARAM, 0x100},
    };
    for (const CommandCase &cc : kCommands) {
        Check check(results, "set_config: %s", cc.what);
        decode_config_cmd cmd = {cc.cmd_id, cc.value};
        PrintedBytes printed;
        printed.begin();
        const zq_dec_status status = e.set_config(cc.with_handle ? handle : nullptr, &cmd);
        const size_t printed_bytes = printed.end();
        check.expect_status(status, cc.want, "set_config");
        check.expect_u32("cmd_id", cmd.cmd_id, cc.cmd_id);
        check.expect_u32("value", cmd.value, cc.value_after);
        // Applies to the refused commands too: unlike a null command, they are turned down without
        // a diagnostic line.
        if (printed_bytes != 0) {
            check.fail("printed %u bytes", static_cast<unsigned>(printed_bytes));
        }
    }
    {
        Check check(results, "set_config with a null command");
        PrintedBytes printed;
        printed.begin();
        const zq_dec_status status = e.set_config(nullptr, nullptr);
        const size_t printed_bytes = printed.end();
        check.expect_status(status, DEC_ERR_INVALID_PARAM, "set_config");
        if (printed_bytes == 0) {
            check.fail("refused without a diagnostic line");
        }
    }
    {
        // Has to stay last, since the checks above still use the handle.
        Check check(results, "tear-down");
        check.expect_status(e.de_init(handle), 0, "de_init");
    }
    fprintf(results.log(), "refusals of bad calls and commands: %u failed checks\n", results.failed() - failed_before);
}

}  // namespace
}  // namespace zq_selftest

// Returns 0 only when no check failed. A plug-in that cannot be loaded counts as a failed check,
// so it gives 1 as well.
int run_plugin_selftest(const char *plugin_path, FILE *log)
{
    using namespace zq_selftest;
    Results results(log);
    fprintf(log, "selftest %s of %s\n", ZQ_VERSION_STRING, plugin_path);
    {
        // The inner scope unloads the plug-in before the summary is written, while results lives
        // on for the totals.
        Plugin plugin;
        // The order matters: entry() may be used only after a successful load, and the groups
        // below call through slots that check_entry_record has found to be filled.
        if (plugin.load(plugin_path, results) && check_entry_record(plugin.entry(), results)) {
            check_setups(plugin.entry(), results);
            check_call_refusals(plugin.entry(), results);
            check_raw_streams(plugin.entry(), results);
            check_framed_streams(plugin.entry(), results);
        }
    }
    fprintf(log, "selftest: %u checks passed, %u failed\n", results.passed(), results.failed());
    // The log belongs to the caller and stays open, so buffered lines are pushed out here.
    fflush(log);
    return results.failed() == 0 ? 0 : 1;
}
