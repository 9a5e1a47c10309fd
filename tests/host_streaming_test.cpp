// The plug-in as a host streams through it: loaded with dlopen, driven only
// through zq_audio_decode_entry, fed long multi-frame inputs in packets of
// awkward sizes, with new input appended to what the packet still holds
// whenever the decoder answers DEC_ERR_NOT_ENOUGH_DATA. Every decoded frame,
// the output record and the packet's movement are checked against the stream
// as the shared reference model decodes it.
//
// The PCM buffer is allocated at exactly the size the maximum-output query
// reports, so a write past it fails under AddressSanitizer; writes past the
// frame but inside the buffer are caught by a canary. Under AddressSanitizer
// the packet store is poisoned outside the packet's bytes, so a read before
// or past the packet is caught too.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "entry_decoder.h"
#include "pcm_reference_model.h"
#include "zq_audio_decode.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZQ_TEST_ASAN 1
#endif
#ifdef ZQ_TEST_ASAN
#include <sanitizer/asan_interface.h>
#define ZQ_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ZQ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ZQ_POISON(p, n) ((void)(p), (void)(n))
#define ZQ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kFramedBytes = 1924;   // header and 960 samples
constexpr size_t kFramedNeeded = 1928;  // a frame and the next frame's header
constexpr uint8_t kSync0 = 0xA0;
constexpr uint8_t kSync1 = 0x06;
constexpr uint8_t kCanary = 0xA5;
constexpr uint32_t kHostWords[3] = {0x11111111u, 0x22222222u, 0x33333333u};
constexpr uint32_t kPacketHostWord = 0x600DF00Du;
constexpr size_t kMaxMessagesPerRun = 8;

// ---- Stream model ---------------------------------------------------------

struct StreamCase {
    uint32_t channels;
    uint32_t rate;
    uint32_t bits;
    bool big_endian;
    bool framed;
    uint32_t seed;
};

std::string describe(const StreamCase &c)
{
    std::ostringstream s;
    if (c.framed) {
        s << "framed stereo stream (seed " << c.seed << ")";
    } else {
        s << c.channels << " ch, " << c.rate << " Hz, " << c.bits << "-bit " << (c.big_endian ? "BE" : "LE");
    }
    return s.str();
}

struct ExpectedFrame {
    std::vector<uint8_t> pcm;  // the bytes the frame writes to the PCM buffer
    uint32_t samples_per_channel;
    uint32_t out_channels;
    uint32_t src_channels;
    uint32_t rate;
    size_t end;  // stream offset just past the bytes the frame consumes
};

struct StreamModel {
    std::vector<uint8_t> stream;
    std::vector<ExpectedFrame> frames;
    uint32_t frame_bytes = 0;  // raw PCM
    uint32_t max_out = 0;
    size_t tail = 0;  // bytes the packet still holds when the input ends
    size_t false_frames = 0;  // framed: frames found where no frame was written
};

struct Random {
    uint64_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 11);
    }
};

// Raw PCM: frames of 20 ms (the sample count cut to a multiple of 8). Frame 1
// holds the largest sample everywhere and frame 2 the smallest, so that every
// downmix saturates; the rest is random, and half a frame trails at the end.
StreamModel raw_model(const StreamCase &c)
{
    StreamModel m;
    const uint32_t width = c.bits / 8;
    const uint32_t spf = (20 * (c.rate / 1000)) & ~7u;
    m.frame_bytes = spf * width * c.channels;
    m.max_out = spf * 40;
    const size_t frames = 5;
    Random random{0x9E3779B97F4A7C15ull ^ c.seed};
    for (size_t f = 0; f < frames; ++f) {
        for (size_t s = 0; s < size_t{spf} * c.channels; ++s) {
            uint32_t value = random.next();
            if (f == 1) {
                value = (1u << (c.bits - 1)) - 1;
            } else if (f == 2) {
                value = 1u << (c.bits - 1);
            }
            for (uint32_t b = 0; b < width; ++b) {
                const uint32_t shift = 8 * (c.big_endian ? width - 1 - b : b);
                m.stream.push_back(static_cast<uint8_t>(value >> shift));
            }
        }
    }
    m.tail = m.frame_bytes / 2 + 3;
    for (size_t i = 0; i < m.tail; ++i) {
        m.stream.push_back(static_cast<uint8_t>(random.next()));
    }
    for (size_t f = 0; f < frames; ++f) {
        ExpectedFrame e;
        e.pcm = zq_model::decode_frame({m.frame_bytes, c.channels, c.bits, c.big_endian ? 1u : 0u, 1},
                                       m.stream.data() + f * m.frame_bytes)
                    .output;
        e.samples_per_channel = spf;
        e.out_channels = c.channels <= 2 ? 2 : c.channels + 2;
        e.src_channels = c.channels <= 2 ? 2 : c.channels;
        e.rate = c.rate;
        e.end = (f + 1) * m.frame_bytes;
        m.frames.push_back(e);
    }
    return m;
}

void append_noise(std::vector<uint8_t> &s, Random &random, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (i + 1 < count && random.next() % 8 == 0) {
            s.push_back(kSync0);  // a lone sync pattern
            s.push_back(kSync1);
            ++i;
        } else {
            s.push_back(static_cast<uint8_t>(random.next()));
        }
    }
}

// Framed stream: runs of frames back to back, noise with lone sync patterns
// before, between and after them, assorted rate codes, sync bytes inside the
// samples, and a false frame that starts inside the last frame of a run and
// ends where the next run begins. What decodes is whatever a byte-by-byte
// scan of the whole stream finds.
StreamModel framed_model(const StreamCase &c)
{
    StreamModel m;
    m.max_out = 153600;
    Random random{0xD1B54A32D192ED03ull ^ c.seed};
    std::vector<uint8_t> &s = m.stream;
    const uint8_t rate_codes[] = {0x08, 0x48, 0x00, 0x10, 0x38, 0x0F, 0xC8};
    std::vector<size_t> real_starts;
    append_noise(s, random, 1 + random.next() % 3000);
    const size_t runs = 4;
    for (size_t run = 0; run < runs; ++run) {
        const size_t frames = 1 + random.next() % 3;
        for (size_t f = 0; f < frames; ++f) {
            const size_t start = s.size();
            real_starts.push_back(start);
            s.push_back(kSync0);
            s.push_back(kSync1);
            s.push_back(static_cast<uint8_t>(random.next()));
            s.push_back(rate_codes[random.next() % sizeof rate_codes]);
            for (size_t i = 0; i < 1920; ++i) {
                s.push_back(static_cast<uint8_t>(random.next()));
            }
            // A sync pattern inside the samples.
            const size_t inside = start + 4 + random.next() % 1900;
            s[inside] = kSync0;
            s[inside + 1] = kSync1;
        }
        const size_t gap = 4 + random.next() % 200;
        if (run == 1) {
            // A false frame: sync bytes `gap` bytes into the run's last frame
            // have a second sync pattern, the next run's, 1924 bytes on.
            s[s.size() - kFramedBytes + gap] = kSync0;
            s[s.size() - kFramedBytes + gap + 1] = kSync1;
        }
        if (run + 1 < runs) {
            // The noise does not start with a sync pattern, which would make
            // the run's last frame a real one and hide the false frame.
            s.push_back(0x00);
            append_noise(s, random, gap - 1);
        }
    }
    // The next frame's header releases the last frame; a little noise follows.
    const uint8_t header[4] = {kSync0, kSync1, 0x00, 0x08};
    s.insert(s.end(), header, header + 4);
    append_noise(s, random, 5);

    size_t p = 0;
    for (;;) {
        const zq_model::FramedScan scan = zq_model::framed_scan(s.data() + p, s.size() - p);
        if (!scan.found) {
            break;
        }
        const size_t k = p + scan.frame_at;
        ExpectedFrame e;
        e.pcm = zq_model::framed_pcm(s.data() + k);
        e.samples_per_channel = 480;
        e.out_channels = 2;
        e.src_channels = 2;
        e.rate = zq_model::framed_rate(s.data() + k);
        e.end = p + scan.consumed;
        m.frames.push_back(e);
        if (std::find(real_starts.begin(), real_starts.end(), k) == real_starts.end()) {
            ++m.false_frames;
        }
        p = e.end;
    }
    const size_t rest = s.size() - p;
    m.tail = rest < kFramedNeeded - 1 ? rest : kFramedNeeded - 1;
    return m;
}

// What one decode call must do with a packet of `len` bytes that starts at
// stream offset `at`: its status and how far it moves the packet.
struct CallExpectation {
    zq_dec_status status;
    size_t advance;
};

CallExpectation expect_call(const StreamCase &c, const StreamModel &m, size_t at, size_t len)
{
    if (len < 8) {
        return {DEC_ERR_NOT_ENOUGH_DATA, 0};
    }
    if (!c.framed) {
        return len < m.frame_bytes ? CallExpectation{DEC_ERR_NOT_ENOUGH_DATA, 0}
                                   : CallExpectation{0, m.frame_bytes};
    }
    const zq_model::FramedScan scan = zq_model::framed_scan(m.stream.data() + at, len);
    return {scan.found ? 0 : DEC_ERR_NOT_ENOUGH_DATA, scan.consumed};
}

// ---- The host -------------------------------------------------------------

// The host's packet store: new input goes after the bytes the packet still
// holds, which move to the front only when the room behind them runs out.
// Outside [start, start + len) the store is poisoned under AddressSanitizer.
class PacketStore {
public:
    explicit PacketStore(size_t capacity)
        : capacity_(capacity), store_(static_cast<uint8_t *>(std::malloc(capacity)))
    {
        ZQ_POISON(store_, capacity_);
    }
    ~PacketStore()
    {
        ZQ_UNPOISON(store_, capacity_);
        std::free(store_);
    }
    PacketStore(const PacketStore &) = delete;
    PacketStore &operator=(const PacketStore &) = delete;

    uint8_t *data() { return store_ + start_; }
    size_t size() const { return len_; }

    void append(const uint8_t *bytes, size_t count)
    {
        if (start_ + len_ + count > capacity_) {
            ZQ_UNPOISON(store_, capacity_);
            std::memmove(store_, store_ + start_, len_);
            start_ = 0;
            ZQ_POISON(store_ + len_, capacity_ - len_);
        }
        ZQ_UNPOISON(store_ + start_ + len_, count);
        std::memcpy(store_ + start_ + len_, bytes, count);
        len_ += count;
    }
    void consume(size_t count)
    {
        ZQ_POISON(store_ + start_, count);
        start_ += count;
        len_ -= count;
    }

private:
    size_t capacity_;
    uint8_t *store_;
    size_t start_ = 0;
    size_t len_ = 0;
};

class RunLog {
public:
    explicit RunLog(std::string context) : context_(std::move(context)) {}
    void fail(const std::string &what)
    {
        if (count_++ < kMaxMessagesPerRun) {
            ADD_FAILURE() << context_ << ": " << what;
        }
    }
    ~RunLog()
    {
        if (count_ > kMaxMessagesPerRun) {
            ADD_FAILURE() << context_ << ": " << count_ - kMaxMessagesPerRun << " more failures";
        }
    }
    size_t count() const { return count_; }

private:
    std::string context_;
    size_t count_ = 0;
};

std::string hex32(uint64_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << static_cast<uint32_t>(v);
    return s.str();
}

void check_frame(RunLog &log, size_t index, const ExpectedFrame &e, const decode_out_frame &out,
                 const uint8_t *pcm, uint32_t max_out)
{
    const std::string at = "frame " + std::to_string(index) + ": ";
    struct Field {
        const char *name;
        uint32_t got;
        uint32_t want;
    };
    const Field fields[] = {
        {"samples_per_channel", out.samples_per_channel, e.samples_per_channel},
        {"interleaved", out.interleaved, 1},
        {"bits_per_sample", out.bits_per_sample, 16},
        {"reserved_a", out.reserved_a, 0},
        {"out_channels", out.out_channels, e.out_channels},
        {"out_sample_rate", out.out_sample_rate, e.rate},
        {"src_channels", out.src_channels, e.src_channels},
        {"src_sample_rate", out.src_sample_rate, e.rate},
        {"bit_rate", out.bit_rate, e.rate * 16},
        {"reserved_b[0]", out.reserved_b[0], 0},
        {"reserved_b[1]", out.reserved_b[1], 0},
        {"reserved_b[2]", out.reserved_b[2], 0},
    };
    for (const Field &f : fields) {
        if (f.got != f.want) {
            log.fail(at + f.name + " is " + std::to_string(f.got) + ", expected " + std::to_string(f.want));
        }
    }
    size_t differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < e.pcm.size(); ++i) {
        if (pcm[i] != e.pcm[i]) {
            first = differing++ == 0 ? i : first;
        }
    }
    if (differing != 0) {
        log.fail(at + std::to_string(differing) + " of " + std::to_string(e.pcm.size()) +
                 " output bytes differ from the model, first at byte " + std::to_string(first) + " (got " +
                 hex32(pcm[first]) + ", expected " + hex32(e.pcm[first]) + ")");
    }
    for (size_t i = e.pcm.size(); i < max_out; ++i) {
        if (pcm[i] != kCanary) {
            log.fail(at + "byte " + std::to_string(i) + " of the PCM buffer was written, past the frame's " +
                     std::to_string(e.pcm.size()) + " bytes");
            break;
        }
    }
}

class HostStreaming : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        library_ = dlopen(ZQ_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library_ != nullptr) {
            entry_ = static_cast<const codec_entry *>(dlsym(library_, "zq_audio_decode_entry"));
        }
    }
    static void TearDownTestSuite()
    {
        if (library_ != nullptr) {
            dlclose(library_);
        }
        library_ = nullptr;
        entry_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(library_, nullptr) << "dlopen " << ZQ_PLUGIN_PATH << ": " << dlerror();
        ASSERT_NE(entry_, nullptr) << "no zq_audio_decode_entry in " << ZQ_PLUGIN_PATH;
    }

    // Streams the whole input in packets of `packet` bytes and checks every call.
    void stream(const StreamCase &c, const StreamModel &m, size_t packet)
    {
        RunLog log(describe(c) + ", packets of " + std::to_string(packet) + " bytes");
        const codec_entry &e = *entry_;

        const uint16_t ext_word = c.framed ? ZQ_WAV_EXT_FRAMED_STREAM : c.big_endian ? ZQ_WAV_EXT_BIG_ENDIAN : 0;
        zq_test::EntryDecoder dec(zq_test::make_wav_format(static_cast<uint16_t>(c.framed ? 2 : c.channels),
                                                           c.framed ? 48000 : c.rate,
                                                           static_cast<uint16_t>(c.framed ? 16 : c.bits), ext_word),
                                  e);
        if (!dec.ok()) {
            log.fail("set-up returned " + hex32(static_cast<uint64_t>(dec.status())));
            return;
        }
        void *const handle = dec.handle();
        // The fixture's PCM buffer is exactly as large as the maximum-output query says.
        const auto max_out = static_cast<uint32_t>(dec.pcm().size());
        if (max_out != m.max_out) {
            log.fail("maximum PCM output is " + std::to_string(max_out) + ", expected " + std::to_string(m.max_out));
            return;
        }
        uint8_t *const pcm = dec.pcm().data();
        std::memset(pcm, kCanary, max_out);

        const size_t largest_frame = c.framed ? kFramedNeeded : m.frame_bytes;
        PacketStore store(largest_frame + packet + 64);
        std::vector<uint8_t> concatenated;
        size_t fed = 0;
        size_t at = 0;  // stream offset of the packet's first byte
        size_t next_frame = 0;
        bool need_input = true;
        bool lost = false;  // the packet moved wrongly: the rest cannot be followed
        for (;;) {
            if (need_input) {
                if (fed == m.stream.size()) {
                    break;
                }
                const size_t count = std::min(packet, m.stream.size() - fed);
                store.append(m.stream.data() + fed, count);
                fed += count;
                need_input = false;
            }
            decode_in_packet in;
            in.host_word = kPacketHostWord;
            in.payload = store.data();
            in.payload_len = static_cast<int32_t>(store.size());
            decode_out_frame out;
            std::memset(&out, 0x5A, sizeof out);
            out.pcm_buffer = pcm;
            out.desc_word_1 = kHostWords[0];
            out.desc_word_2 = kHostWords[1];
            out.desc_word_3 = kHostWords[2];

            const size_t len = store.size();
            const CallExpectation want = expect_call(c, m, at, len);
            const zq_dec_status status = e.decode_frame(handle, &in, &out);

            const std::string call = "call at stream byte " + std::to_string(at) + " with " +
                                     std::to_string(len) + " bytes: ";
            const ptrdiff_t advance = in.payload - store.data();
            if (advance < 0 || static_cast<size_t>(advance) > len) {
                log.fail(call + "payload moved by " + std::to_string(advance) + ", outside the packet");
                lost = true;
                break;
            }
            if (in.payload_len != static_cast<int32_t>(len - static_cast<size_t>(advance))) {
                log.fail(call + "payload_len " + std::to_string(in.payload_len) + " after moving the payload by " +
                         std::to_string(advance));
                lost = true;
                break;
            }
            if (status != want.status || static_cast<size_t>(advance) != want.advance) {
                log.fail(call + "status " + hex32(static_cast<uint64_t>(status)) + " and advance " +
                         std::to_string(advance) + ", expected " + hex32(static_cast<uint64_t>(want.status)) +
                         " and " + std::to_string(want.advance));
                lost = true;
                break;
            }
            if (in.host_word != kPacketHostWord || out.pcm_buffer != pcm || out.desc_word_1 != kHostWords[0] ||
                out.desc_word_2 != kHostWords[1] || out.desc_word_3 != kHostWords[2]) {
                log.fail(call + "the host's words of the packet or the output record changed");
            }
            if (status == 0) {
                if (next_frame == m.frames.size()) {
                    log.fail(call + "decoded a frame the model does not have");
                    lost = true;
                    break;
                }
                const ExpectedFrame &frame = m.frames[next_frame];
                if (at + static_cast<size_t>(advance) != frame.end) {
                    log.fail(call + "frame " + std::to_string(next_frame) + " ends at stream byte " +
                             std::to_string(at + static_cast<size_t>(advance)) + ", expected " +
                             std::to_string(frame.end));
                }
                check_frame(log, next_frame, frame, out, pcm, max_out);
                concatenated.insert(concatenated.end(), pcm, pcm + frame.pcm.size());
                std::memset(pcm, kCanary, frame.pcm.size());
                ++next_frame;
            } else {
                const auto *bytes = reinterpret_cast<const unsigned char *>(&out);
                for (size_t i = offsetof(decode_out_frame, samples_per_channel); i < sizeof out; ++i) {
                    if (bytes[i] != 0) {
                        log.fail(call + "output record not cleared after a refusal");
                        break;
                    }
                }
                need_input = true;
            }
            store.consume(static_cast<size_t>(advance));
            at += static_cast<size_t>(advance);
        }
        if (!lost) {
            if (next_frame != m.frames.size()) {
                log.fail(std::to_string(next_frame) + " frames decoded, expected " + std::to_string(m.frames.size()));
            }
            if (store.size() != m.tail) {
                log.fail(std::to_string(store.size()) + " bytes left in the packet at the end, expected " +
                         std::to_string(m.tail));
            }
            std::vector<uint8_t> expected;
            for (const ExpectedFrame &frame : m.frames) {
                expected.insert(expected.end(), frame.pcm.begin(), frame.pcm.end());
            }
            if (concatenated != expected) {
                log.fail("the concatenated output (" + std::to_string(concatenated.size()) +
                         " bytes) differs from the model's decoding (" + std::to_string(expected.size()) + " bytes)");
            }
        }
    }

    static void *library_;
    static const codec_entry *entry_;
};

void *HostStreaming::library_ = nullptr;
const codec_entry *HostStreaming::entry_ = nullptr;

const size_t kPacketSizes[] = {1, 7, 1000, 4093};

TEST_F(HostStreaming, RawPcmEveryLayoutInAwkwardPackets)
{
    // Rates vary so that frame sizes do too (11025 Hz: 216 samples per frame).
    const uint32_t rates[] = {8000, 11025, 16000, 22050, 44100, 48000, 32000, 24000};
    std::vector<StreamCase> cases;
    uint32_t index = 0;
    for (uint32_t channels : {1u, 2u, 6u, 8u}) {
        for (uint32_t bits : {8u, 16u, 24u}) {
            for (bool big_endian : {false, true}) {
                cases.push_back({channels, rates[index % 8], bits, big_endian, false, index});
                ++index;
            }
        }
    }
    for (const StreamCase &c : cases) {
        const StreamModel m = raw_model(c);
        ASSERT_GE(m.frames.size(), 2u);
        for (size_t packet : kPacketSizes) {
            stream(c, m, packet);
        }
        // The whole input in one packet decodes the same.
        stream(c, m, m.stream.size());
    }
}

TEST_F(HostStreaming, FramedStreamWithNoiseAndFalseSyncInAwkwardPackets)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        const StreamCase c{2, 0, 16, false, true, seed};
        const StreamModel m = framed_model(c);
        // More than one run's frames decode, and the false frame does too.
        ASSERT_GE(m.frames.size(), 4u) << describe(c);
        ASSERT_GE(m.false_frames, 1u) << describe(c);
        for (size_t packet : kPacketSizes) {
            stream(c, m, packet);
        }
        stream(c, m, m.stream.size());
    }
}

}  // namespace
