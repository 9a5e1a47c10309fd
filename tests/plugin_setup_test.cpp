// Set-up, tear-down and the size queries, driven through the entry record as
// a host would; every refusal is checked by its whole standard output.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "entry_decoder.h"
#include "stdout_capture.h"
#include "zq_audio_decode.h"
#include "zq_pcm_decoder.h"

namespace {

// Bound to the record linked into this test program, so the set-up, tear-down and query tests run
// the archive's code. Only the last test also loads the module and looks at its copy.
const codec_entry &entry = zq_audio_decode_entry;

// Clearing first leaves every field not set here at zero. The byte counts follow from the width in
// whole bytes: 2 channels at 48000 Hz and 16 bits give a block of 4 and 192000 bytes per second,
// while 12 bits count as 1 byte. The extension word is stored even when cb_size is 0, so that a
// row can show it being ignored.
wav_format make_format(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t cb_size = 0, uint16_t ext = 0) {
    wav_format fmt;
    std::memset(&fmt, 0, sizeof fmt);
    fmt.wFormatTag = 1;
    fmt.nChannels = channels;
    fmt.nSamplesPerSec = rate;
    fmt.nAvgBytesPerSec = rate * channels * (bits / 8u);
    fmt.nBlockAlign = static_cast<uint16_t>(channels * (bits / 8u));
    fmt.wBitsPerSample = bits;
    fmt.cbSize = cb_size;
    fmt.cbExtWord[0] = ext;
    return fmt;
}

// The parameters keep the caller's pointer, not a copy, so the format must outlive them. The tests
// pass named locals or table rows, and the same address reappears in the lines that print
// pCodecPrivateData.
decode_open_param make_params(const wav_format *fmt, uint32_t size = sizeof(wav_format), uint32_t mode = 0) {
    decode_open_param p;
    std::memset(&p, 0xCD, sizeof p);  // host fields the library must not need
    p.decode_mode = mode;
    p.pCodecPrivateData = fmt;
    p.u32CodecPrivateDataSize = size;
    return p;
}

// One overload serves %p and the other %lld. The format must hold exactly the conversion that fits
// the argument, since snprintf cannot check it.
std::string line_with(const char *format, const void *ptr) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, ptr);
    return buf;
}

std::string line_with(const char *format, long long value) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Closing lines of two refusal stages: the first follows faults in the parameters themselves, the
// second a refused width or rate. Extension word and channel refusals print neither.
const std::string kCheckFail = "zq_pcm_init_check_param fail. \n";
const std::string kDecodeParamFail = "zq_pcm_init_decode_param fail. \n";

// The address is part of the expected text, so private_data must be the very format pointer that
// the row's parameters carry. A copy with equal contents would not match.
std::string bit_width_lines(unsigned bits, const void *private_data) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "pcm parm enter,fmt->wBitsPerSample:%u\n", bits);
    return "PCM decoder only support bitwidth 8, 16 and 24\n" + std::string(buf) +
           line_with("pcm parm enter,open_param->pCodecPrivateData:%p\n", private_data) + kDecodeParamFail;
}

// Built like the width lines, but from the rate. The whole output is compared, so each space in
// the literal counts.
std::string rate_lines(unsigned rate, const void *private_data) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "pcm parm enter,fmt->nSamplesPerSec:%u\n", rate);
    return "PCM decoder only support sample_rate 9000-192000_hz,  sample_rate  is invalid. \n" + std::string(buf) +
           line_with("pcm parm enter,open_param->pCodecPrivateData:%p\n", private_data) + kDecodeParamFail;
}

// A null handle alone is ambiguous: it stands for a variable left alone as well as for one
// overwritten with null. Read handle_unchanged to tell the two apart.
struct SetupRun {
    zq_dec_status status;
    std::string out;
    bool handle_unchanged;
    void *handle;
};

// Runs set-up with the host's handle variable pre-set to a sentinel.
SetupRun run_setup(const decode_open_param *params, bool null_handle_var = false) {
    // The address of a live local cannot equal that of any object the library creates, so whatever
    // set-up stores is noticed. Starting from null would hide a stored null.
    int sentinel_object = 0;
    void *const sentinel = &sentinel_object;
    void *handle = sentinel;
    SetupRun run{};
    run.out = zq_test::capture_stdout(
        [&] { run.status = entry.init_decoder(null_handle_var ? nullptr : &handle, params); });
    // When the host's variable is passed as null, the local one is never handed over, so this
    // holds by itself and the row rests on status and output.
    run.handle_unchanged = handle == sentinel;
    run.handle = run.handle_unchanged ? nullptr : handle;
    return run;
}

TEST(PluginSetup, RefusalsPrintTheirLinesAndLeaveTheHandleVariable) {
    const wav_format good = make_format(2, 48000, 16);
    // With cbSize 4 the extension word counts. The tables accept 1 (big-endian) and 2 (framed
    // stream), so 0, 3 and 0xFFFF probe both sides of that range and its far end.
    const wav_format ext0 = make_format(2, 48000, 16, 4, 0);
    const wav_format ext3 = make_format(2, 48000, 16, 4, 3);
    const wav_format ext_max = make_format(2, 48000, 16, 4, 0xFFFF);
    const wav_format bits32 = make_format(2, 48000, 32);
    const wav_format bits12 = make_format(2, 48000, 12);
    const wav_format bits0 = make_format(2, 48000, 0);
    const wav_format bits12_rate0 = make_format(2, 0, 12);  // width is tested before rate
    const wav_format rate7999 = make_format(2, 7999, 16);
    const wav_format rate192001 = make_format(2, 192001, 16);
    const wav_format rate0 = make_format(2, 0, 16);
    // Big-endian input still has its rate checked, unlike the framed stream, which is accepted
    // with rate 0 in the next test.
    const wav_format big_endian_bad_rate = make_format(2, 7999, 16, 4, 1);
    const wav_format ch3 = make_format(3, 48000, 16);
    const wav_format ch0 = make_format(0, 48000, 16);
    // Width and rate are valid here, so that only the channel count can cause the refusal.
    const wav_format ch9 = make_format(9, 44100, 24);

    const decode_open_param mode1_no_data = make_params(nullptr, sizeof(wav_format), 1);
    const decode_open_param no_data = make_params(nullptr);
    // Exactly 50 bytes behind the pointer: reading a whole wav_format would overrun it.
    const std::unique_ptr<void, decltype(&std::free)> short_data(std::calloc(1, 50), &std::free);
    // The cast only gives the pointer its type; no complete wav_format lies behind it. Set-up must
    // therefore refuse on the stated size before it reads any field.
    const decode_open_param size50 = make_params(static_cast<const wav_format *>(short_data.get()), 50);
    const decode_open_param size0 = make_params(&good, 0);

    // A bad channel count fails later, when the decoder is opened, and prints the core's own code.
    // PCM_ERR_INVALID_PARAM is 0x80000003 as a signed 32-bit value, so the line reads
    // n_ret:-2147483645, although the host receives DEC_ERR_UNDEFINED. The null handle goes
    // through snprintf because the spelling of a null %p depends on the C library.
    const std::string null_handle_open = "pcm_open_decoder fail. \n" +
                                         line_with("pcm decoder enter,n_ret:%lld\n",
                                                   static_cast<long long>(PCM_ERR_INVALID_PARAM)) +
                                         line_with("pcm decoder enter,h_decoder:%p\n", static_cast<void *>(nullptr));

    struct Row {
        const char *what;
        decode_open_param params;
        bool null_params;
        bool null_handle_var;
        std::string expected_out;
        zq_dec_status expected_status;
    };
    // Rows with two faults fix the order of the checks: mode 1 with null private data prints only
    // the mode text, and 12 bits with rate 0 only the width lines. Mode 0x80000000 shows that the
    // top bit alone is enough for a refusal. The extension word rows are the only ones that expect
    // DEC_ERR_INVALID_PARAM.
    const Row rows[] = {
        {"null open params", make_params(&good), true, false, "NULL pointer \n" + kCheckFail, DEC_ERR_UNDEFINED},
        {"null handle variable", make_params(&good), false, true, "NULL pointer \n" + kCheckFail, DEC_ERR_UNDEFINED},
        {"decode_mode 1 before the null private data",
         mode1_no_data, false, false,
         "        PCM decoder only support QW_DEC_MODE_RAWPCM decode mode \n" + kCheckFail, DEC_ERR_UNDEFINED},
        {"decode_mode 0x80000000", make_params(&good, sizeof(wav_format), 0x80000000u), false, false,
         "        PCM decoder only support QW_DEC_MODE_RAWPCM decode mode \n" + kCheckFail, DEC_ERR_UNDEFINED},
        {"null private data", no_data, false, false, "PCM codec_private_data null point!\n" + kCheckFail,
         DEC_ERR_UNDEFINED},
        {"private data size 50", size50, false, false,
         "PCM codec_private_data_size is not equal to sizeof(wav_format)!\n"
         "open parm enter,open_param->u32CodecPrivateDataSize:50\n" + kCheckFail,
         DEC_ERR_UNDEFINED},
        {"private data size 0", size0, false, false,
         "PCM codec_private_data_size is not equal to sizeof(wav_format)!\n"
         "open parm enter,open_param->u32CodecPrivateDataSize:0\n" + kCheckFail,
         DEC_ERR_UNDEFINED},
        {"extension word 0", make_params(&ext0), false, false,
         "err: illegal value:\npcm decoder enter,fmt->cbExtWord[0]:0\n", DEC_ERR_INVALID_PARAM},
        {"extension word 3", make_params(&ext3), false, false,
         "err: illegal value:\npcm decoder enter,fmt->cbExtWord[0]:3\n", DEC_ERR_INVALID_PARAM},
        {"extension word 0xFFFF", make_params(&ext_max), false, false,
         "err: illegal value:\npcm decoder enter,fmt->cbExtWord[0]:65535\n", DEC_ERR_INVALID_PARAM},
        {"32 bits", make_params(&bits32), false, false, bit_width_lines(32, &bits32), DEC_ERR_UNDEFINED},
        {"12 bits", make_params(&bits12), false, false, bit_width_lines(12, &bits12), DEC_ERR_UNDEFINED},
        {"0 bits", make_params(&bits0), false, false, bit_width_lines(0, &bits0), DEC_ERR_UNDEFINED},
        {"12 bits and rate 0", make_params(&bits12_rate0), false, false, bit_width_lines(12, &bits12_rate0),
         DEC_ERR_UNDEFINED},
        {"rate 7999", make_params(&rate7999), false, false, rate_lines(7999, &rate7999), DEC_ERR_UNDEFINED},
        {"rate 192001", make_params(&rate192001), false, false, rate_lines(192001, &rate192001), DEC_ERR_UNDEFINED},
        {"rate 0", make_params(&rate0), false, false, rate_lines(0, &rate0), DEC_ERR_UNDEFINED},
        {"big-endian with rate 7999", make_params(&big_endian_bad_rate), false, false,
         rate_lines(7999, &big_endian_bad_rate), DEC_ERR_UNDEFINED},
        {"3 channels", make_params(&ch3), false, false, null_handle_open, DEC_ERR_UNDEFINED},
        {"0 channels", make_params(&ch0), false, false, null_handle_open, DEC_ERR_UNDEFINED},
        {"9 channels", make_params(&ch9), false, false, null_handle_open, DEC_ERR_UNDEFINED},
    };
    for (const Row &row : rows) {
        const SetupRun run = run_setup(row.null_params ? nullptr : &row.params, row.null_handle_var);
        EXPECT_EQ(run.status, row.expected_status) << row.what;
        EXPECT_EQ(run.out, row.expected_out) << row.what;
        EXPECT_TRUE(run.handle_unchanged) << row.what;
    }
}

TEST(PluginSetup, AcceptedFormatsGiveTheirConfiguration) {
    struct Row {
        const char *what;
        wav_format fmt;
        uint32_t frame_bytes;  // samples per frame (a multiple of 8) * width * channels
        uint32_t channels, bits, rate, big_endian, framed_stream;
        uint32_t max_pcm_out;  // samples per frame * 40
    };
    // Samples per frame are a fiftieth of the rate, rounded down to a multiple of 8: 11025 / 50 is
    // 220, which becomes 216, and 22050 / 50 is 441, which becomes 440. The largest PCM output
    // depends on that number alone, not on width or channels. Framed streams get one fixed set-up
    // whatever the format says: 3840 samples * 2 bytes * 2 channels = 15360.
    const Row rows[] = {
        {"8000 Hz", make_format(2, 8000, 16), 160 * 2 * 2, 2, 16, 8000, 0, 0, 160 * 40},
        {"192000 Hz", make_format(2, 192000, 16), 3840 * 2 * 2, 2, 16, 192000, 0, 0, 153600},
        {"11025 Hz mono 8-bit", make_format(1, 11025, 8), 216 * 1 * 1, 1, 8, 11025, 0, 0, 216 * 40},
        {"48000 Hz 6-ch 24-bit", make_format(6, 48000, 24), 960 * 3 * 6, 6, 24, 48000, 0, 0, 38400},
        {"22050 Hz 8-ch 16-bit", make_format(8, 22050, 16), 440 * 2 * 8, 8, 16, 22050, 0, 0, 440 * 40},
        {"cbSize 0 ignores extension word 7", make_format(2, 44100, 16, 0, 7), 880 * 2 * 2, 2, 16, 44100, 0, 0,
         35200},
        {"cbSize 2 ignores extension word 1", make_format(2, 44100, 16, 2, 1), 880 * 2 * 2, 2, 16, 44100, 0, 0,
         35200},
        {"big-endian 44100 Hz", make_format(2, 44100, 16, 4, 1), 3520, 2, 16, 44100, 1, 0, 35200},
        {"big-endian 24-bit 96000 Hz", make_format(1, 96000, 24, 4, 1), 1920 * 3, 1, 24, 96000, 1, 0, 1920 * 40},
        {"framed stream ignores width and rate", make_format(2, 0, 12, 4, 2), 15360, 2, 16, 192000, 1, 1, 153600},
        {"framed stream ignores channels", make_format(5, 48000, 16, 4, 2), 15360, 2, 16, 192000, 1, 1, 153600},
    };
    for (const Row &row : rows) {
        const decode_open_param params = make_params(&row.fmt);
        const SetupRun run = run_setup(&params);
        EXPECT_EQ(run.status, 0) << row.what;
        EXPECT_EQ(run.out, "") << row.what;
        // run_setup also turns an untouched variable into null, so this catches a success that
        // stored nothing, before the handle is dereferenced below.
        if (run.handle == nullptr) {
            ADD_FAILURE() << row.what << ": no handle stored";
            continue;
        }
        // The host sees an opaque pointer. The test relies on it pointing directly at a
        // pcm_decoder, so a wrapper around that record would break these checks.
        const pcm_decoder *dec = static_cast<const pcm_decoder *>(run.handle);
        EXPECT_EQ(dec->frame_bytes, row.frame_bytes) << row.what;
        EXPECT_EQ(dec->channels, row.channels) << row.what;
        EXPECT_EQ(dec->bits_per_sample, row.bits) << row.what;
        EXPECT_EQ(dec->sample_rate, row.rate) << row.what;
        EXPECT_EQ(dec->big_endian, row.big_endian) << row.what;
        EXPECT_EQ(dec->interleaved, 1u) << row.what;
        EXPECT_EQ(dec->framed_stream, row.framed_stream) << row.what;

        // A filler that no row expects, so a query that returns 0 without writing its result is
        // caught.
        uint32_t size = 0xDEADBEEF;
        std::string out = zq_test::capture_stdout([&] {
            EXPECT_EQ(entry.get_max_pcm_out_size(run.handle, &size), 0) << row.what;
        });
        EXPECT_EQ(size, row.max_pcm_out) << row.what;
        size = 0xDEADBEEF;
        // Tear-down comes last because both queries need a live handle. The text of the two
        // captures is joined, so one comparison proves the whole sequence silent.
        out += zq_test::capture_stdout([&] {
            EXPECT_EQ(entry.get_max_bits_out_size(run.handle, &size), 0) << row.what;
            EXPECT_EQ(entry.de_init(run.handle), 0) << row.what;
        });
        // Zero is the expected answer for every format, and the refilled variable shows that it
        // was really written.
        EXPECT_EQ(size, 0u) << row.what;
        EXPECT_EQ(out, "") << row.what;
    }
}

TEST(PluginSetup, QueriesAndTearDownRefuseNullPointers) {
    const zq_test::EntryDecoder dec(zq_test::make_wav_format(2, 48000, 16));
    // The rows below use this handle as their valid one, so the test stops here if set-up failed.
    ASSERT_TRUE(dec.ok());
    void *const handle = dec.handle();

    struct Row {
        const char *what;
        zq_get_size_fn query;
        void *handle;
        bool null_size;
    };
    const Row rows[] = {
        {"max pcm, null handle", entry.get_max_pcm_out_size, nullptr, false},
        {"max pcm, null size", entry.get_max_pcm_out_size, handle, true},
        {"max pcm, both null", entry.get_max_pcm_out_size, nullptr, true},
        {"max bits, null handle", entry.get_max_bits_out_size, nullptr, false},
        {"max bits, null size", entry.get_max_bits_out_size, handle, true},
    };
    for (const Row &row : rows) {
        uint32_t size = 0xDEADBEEF;
        zq_dec_status status = 0;
        const std::string out =
            zq_test::capture_stdout([&] { status = row.query(row.handle, row.null_size ? nullptr : &size); });
        EXPECT_EQ(status, DEC_ERR_INVALID_PARAM) << row.what;
        EXPECT_EQ(out, "NULL pointer \n") << row.what;
        // In the null handle rows this proves that a refused query leaves the host's variable
        // alone. In the null size rows the variable is not passed, so it holds trivially.
        EXPECT_EQ(size, 0xDEADBEEFu) << row.what;
    }

    zq_dec_status status = 0;
    // A null handle is an error here, not a silent no-op as with free. The lambda runs inside this
    // check, so status is ready for the next one.
    EXPECT_EQ(zq_test::capture_stdout([&] { status = entry.de_init(nullptr); }), "NULL pointer \n");
    EXPECT_EQ(status, DEC_ERR_INVALID_PARAM);
}

// The record as the static archive links it and as a host finds it in the
// loaded module: the same identity, every operation present and working.
TEST(EntryRecord, IdentityAndOperationsInTheArchiveAndTheLoadedModule) {
    // RTLD_NOW resolves every function reference at load, so an unresolved one fails here and not
    // at a later call. RTLD_LOCAL keeps the module's symbols out of the global scope, away from
    // the archive's copies of the same names.
    void *module = dlopen(ZQ_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto *loaded = static_cast<const codec_entry *>(dlsym(module, "zq_audio_decode_entry"));
    ASSERT_NE(loaded, nullptr) << dlerror();

    const struct {
        const char *where;
        const codec_entry *rec;
    } records[] = {{"archive", &entry}, {"loaded module", loaded}};
    for (const auto &r : records) {
        const codec_entry &rec = *r.rec;
        EXPECT_STREQ(rec.name, "pcm") << r.where;
        EXPECT_STREQ(rec.description, " pcm decoder") << r.where;
        EXPECT_EQ(rec.id_word_1, 0x81000000u) << r.where;
        EXPECT_EQ(rec.id_word_2, 0x10000001u) << r.where;
        EXPECT_EQ(rec.reserved_1, 0u) << r.where;
        EXPECT_EQ(rec.reserved_2, 0u) << r.where;
        EXPECT_EQ(rec.reserved_3, 0u) << r.where;
        // The decoder below calls through these pointers, so an incomplete record is reported and
        // skipped instead of crashing the test.
        if (rec.init_decoder == nullptr || rec.de_init == nullptr || rec.set_config == nullptr ||
            rec.get_max_pcm_out_size == nullptr || rec.get_max_bits_out_size == nullptr ||
            rec.decode_frame == nullptr) {
            ADD_FAILURE() << r.where << ": an operation is missing";
            continue;
        }
        // Declared inside the loop so that it is gone before dlclose; nothing it does through the
        // record can then reach unmapped code.
        const zq_test::EntryDecoder dec(zq_test::make_wav_format(2, 48000, 16), rec);
        EXPECT_TRUE(dec.ok()) << r.where << ": set-up returned " << dec.status();
        // 38400 is the largest PCM output for 48000 Hz: 960 samples * 40.
        EXPECT_EQ(dec.pcm().size(), 38400u) << r.where;
    }

    EXPECT_NE(dlsym(module, "null_decode_cmd_process"), nullptr);
    // These names must stay hidden: a host reaches the operations through the record, and a lookup
    // that succeeds means the module exports too much.
    const char *const internal_names[] = {"zq_pcm_init_decoder",  "zq_pcm_dec_de_init",
                                          "zq_set_config",        "zq_pcm_dec_get_max_pcm_out_size",
                                          "zq_pcm_dec_decode_frame", "zq_framed_stream_decode_frame"};
    for (const char *name : internal_names) EXPECT_EQ(dlsym(module, name), nullptr) << name;
    // Unloading must follow the last use of loaded, since the record and its strings live in the
    // module's memory.
    dlclose(module);
}

}  // namespace
