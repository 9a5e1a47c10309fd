// The decode operation on raw PCM handles, driven through the entry record:
// argument tests, clearing of the output record, packet accounting, the
// record's frame description and what lands in the PCM buffer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "entry_decoder.h"
#include "stdout_capture.h"
#include "zq_audio_decode.h"

namespace {

using zq_test::host_record;

// A reference, not a copy, so decode() below calls through the very record the library exposes.
const codec_entry &entry = zq_audio_decode_entry;

// Bytes of the record that belong to the host: pcm_buffer and the descriptor words.
constexpr size_t kHostBytes = offsetof(decode_out_frame, samples_per_channel);

// Filled by position as {channels, rate, bits, big_endian}; {1, 11025, 24, true} is mono 24-bit
// big-endian at 11025 Hz.
struct Format {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    bool big_endian;
};

// A raw PCM decoder opened through the entry record.
class Decoder : public zq_test::EntryDecoder {
  public:
    // The byte order travels as an extension flag of the WAV format, 0 meaning little-endian.
    // Set-up can fail without throwing, so each test looks at ok() before it uses the handle.
    explicit Decoder(const Format &f)
        : EntryDecoder(zq_test::make_wav_format(f.channels, f.rate, f.bits,
                                                f.big_endian ? ZQ_WAV_EXT_BIG_ENDIAN : 0)) {}
};

// The record after a refused frame: host words as before, every other byte 0.
decode_out_frame cleared_record(const decode_out_frame &before) {
    // memset comes first so that padding is 0 as well, because the records are compared byte by
    // byte. The copy then restores the leading kHostBytes, which works only while the host's
    // fields lie in front of samples_per_channel.
    decode_out_frame expected;
    std::memset(&expected, 0, sizeof expected);
    std::memcpy(&expected, &before, kHostBytes);
    return expected;
}

// Holds just the values that differ from format to format. One rate serves both the output and the
// source field, since decoding does not resample.
struct Description {
    uint32_t samples_per_channel, out_channels, src_channels, rate, bit_rate;
};

// Starts from the cleared record, so the reserved fields are expected to be 0 after a successful
// decode too. The width is 16 whatever the source has: the 8-bit and 24-bit rows further down
// expect 16-bit output as well.
decode_out_frame described_record(const decode_out_frame &before, const Description &d) {
    decode_out_frame expected = cleared_record(before);
    expected.samples_per_channel = d.samples_per_channel;
    expected.interleaved = 1;
    expected.bits_per_sample = 16;
    expected.out_channels = d.out_channels;
    expected.out_sample_rate = d.rate;
    expected.src_channels = d.src_channels;
    expected.src_sample_rate = d.rate;
    expected.bit_rate = d.bit_rate;
    return expected;
}

// Compares padding too, so both records must have been filled completely before the call.
bool same_bytes(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Text for failure messages. pcm_buffer is not printed: if a mismatch is reported and all the
// printed fields look right, the difference is in that pointer or in padding.
std::string describe(const decode_out_frame &r) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{spc %u, il %u, bits %u, ra %u, out_ch %u, out_rate %u, src_ch %u, src_rate %u, bit_rate %u, "
                  "rb %u %u %u, desc %08x %08x %08x}",
                  r.samples_per_channel, r.interleaved, r.bits_per_sample, r.reserved_a, r.out_channels,
                  r.out_sample_rate, r.src_channels, r.src_sample_rate, r.bit_rate, r.reserved_b[0],
                  r.reserved_b[1], r.reserved_b[2], r.desc_word_1, r.desc_word_2, r.desc_word_3);
    return buf;
}

struct CallResult {
    zq_dec_status status;
    std::string out;
};

// Runs one decode with stdout captured, so a test can check both the status and what was printed.
// The lambda writes the status into r by reference while the capture returns the text.
CallResult decode(void *handle, decode_in_packet *in, decode_out_frame *out) {
    CallResult r{};
    r.out = zq_test::capture_stdout([&] { r.status = entry.decode_frame(handle, in, out); });
    return r;
}

// The packet points into the caller's vector, which must therefore outlive it and must not be
// resized meanwhile. len is passed separately from the vector's size so that tests can announce
// short, zero or negative lengths.
decode_in_packet packet(std::vector<uint8_t> &bytes, int32_t len) {
    decode_in_packet in;
    // Whole-record comparisons below include the 64-bit padding: define it.
    std::memset(&in, 0, sizeof in);
    // A marker value that the decoder has no reason to produce; tests look for it afterwards to
    // see that the host's word was left alone.
    in.host_word = 0xC0FFEEu;
    in.payload = bytes.data();
    in.payload_len = len;
    return in;
}

// index counts samples, not bytes. Going through uint16_t makes the shift work on a non-negative
// value: -20000 becomes 0xB1E0 and is stored as E0, B1.
void put_s16le(std::vector<uint8_t> &bytes, size_t index, int16_t v) {
    const uint16_t u = static_cast<uint16_t>(v);
    bytes[2 * index] = static_cast<uint8_t>(u & 0xFF);
    bytes[2 * index + 1] = static_cast<uint8_t>(u >> 8);
}

// index counts 16-bit elements. memcpy reads the value in host byte order without needing the byte
// buffer to be aligned or aliased as int16_t.
int16_t pcm_s16(const std::vector<uint8_t> &pcm, size_t index) {
    int16_t v;
    std::memcpy(&v, pcm.data() + 2 * index, sizeof v);
    return v;
}

TEST(DecodeAdapter, NullArgumentsAreRefusedBeforeAnythingIsTouched) {
    // A frame here is 960 samples x 2 channels x 2 bytes = 3840 bytes. The input holds exactly
    // one, so shortage of data cannot be the reason for a refusal.
    Decoder dec({2, 48000, 16, false});
    ASSERT_TRUE(dec.ok());
    std::vector<uint8_t> input(3840, 0x01);

    // Names the one pointer that a row sets to null; the other four stay valid, so each refusal
    // has a single cause.
    enum Which { kHandle, kPacket, kOutput, kPayload, kPcmBuffer };
    const struct {
        Which which;
        const char *what;
    } rows[] = {{kHandle, "null handle"},
                {kPacket, "null packet"},
                {kOutput, "null output record"},
                {kPayload, "null payload"},
                {kPcmBuffer, "null pcm_buffer"}};
    for (const auto &row : rows) {
        decode_in_packet in = packet(input, 3840);
        if (row.which == kPayload) in.payload = nullptr;
        decode_out_frame out = host_record(dec.pcm().data());
        if (row.which == kPcmBuffer) out.pcm_buffer = nullptr;
        // The snapshots are taken after the row's null has been put in, so they show the arguments
        // exactly as the decoder receives them.
        const decode_in_packet in_before = in;
        const decode_out_frame out_before = out;

        const CallResult r = decode(row.which == kHandle ? nullptr : dec.handle(), row.which == kPacket ? nullptr : &in,
                                    row.which == kOutput ? nullptr : &out);
        EXPECT_EQ(r.status, DEC_ERR_INVALID_PARAM) << row.what;
        // This is the only refusal in these tests that prints. The text is matched to the
        // character, including the space before the newline.
        EXPECT_EQ(r.out, "NULL pointer \n") << row.what;
        EXPECT_TRUE(same_bytes(&in, &in_before, sizeof in)) << row.what;
        // Unlike the refusals tested further down, a null argument must not even clear the output
        // record: it keeps the host's original bytes.
        EXPECT_TRUE(same_bytes(&out, &out_before, sizeof out)) << row.what << ": " << describe(out);
        // 0x5A is the fill of an untouched PCM buffer. The decoder is shared by all rows and the
        // buffer is not refilled, so a stray write would also show in the rows after it.
        EXPECT_EQ(dec.pcm(), std::vector<uint8_t>(dec.pcm().size(), 0x5A)) << row.what;
    }
}

TEST(DecodeAdapter, IncompleteInputClearsTheRecordAndLeavesThePacket) {
    Decoder dec({2, 48000, 16, false});  // 3840-byte frames
    ASSERT_TRUE(dec.ok());
    // Longer than a frame, so a refusal can only come from payload_len and not from the real size
    // of the buffer.
    std::vector<uint8_t> input(4000, 0x7E);
    // 3839 is one byte short of a frame. The smallest int32_t is written as a subtraction because
    // 2147483648 does not fit an int. Negative lengths must count as too little data, not as huge
    // unsigned sizes.
    const int32_t lengths[] = {7, 0, -1, -2147483647 - 1, 8, 3839};
    for (const int32_t len : lengths) {
        decode_in_packet in = packet(input, len);
        decode_out_frame out = host_record(dec.pcm().data());
        // Worked out before the call, since the decoder overwrites out.
        const decode_out_frame expected = cleared_record(out);

        const CallResult r = decode(dec.handle(), &in, &out);
        EXPECT_EQ(r.status, DEC_ERR_NOT_ENOUGH_DATA) << "payload_len " << len;
        EXPECT_EQ(r.out, "") << "payload_len " << len;
        EXPECT_EQ(in.payload, input.data()) << "payload_len " << len;
        EXPECT_EQ(in.payload_len, len) << "payload_len " << len;
        EXPECT_EQ(in.host_word, 0xC0FFEEu) << "payload_len " << len;
        EXPECT_TRUE(same_bytes(&out, &expected, sizeof out)) << "payload_len " << len << ": " << describe(out);
        EXPECT_EQ(dec.pcm(), std::vector<uint8_t>(dec.pcm().size(), 0x5A)) << "payload_len " << len;
    }
}

TEST(DecodeAdapter, ConsumesOneWholeFramePerCall) {
    Decoder dec({2, 48000, 16, false});
    ASSERT_TRUE(dec.ok());
    constexpr int32_t kFrame = 3840;
    // Two and a half frames; 16-bit little-endian stereo comes out as it went in.
    std::vector<uint8_t> input(kFrame * 5 / 2);
    // The product is computed in size_t and cut to 16 bits, so values start at -20000 and wrap
    // round. As 37 is odd, no value repeats within the 4800 samples, and decoding the wrong frame
    // would show.
    for (size_t i = 0; i < input.size() / 2; ++i) put_s16le(input, i, static_cast<int16_t>(i * 37 - 20000));
    // The output is compared with this copy, so the check does not depend on the decoder leaving
    // the input bytes as they were.
    const std::vector<uint8_t> original = input;
    decode_in_packet in = packet(input, static_cast<int32_t>(input.size()));
    const Description stereo48k{960, 2, 2, 48000, 768000};

    for (int call = 0; call < 2; ++call) {
        // A new record for each call; with a reused one, the second call could pass on values left
        // by the first.
        decode_out_frame out = host_record(dec.pcm().data());
        const decode_out_frame expected = described_record(out, stereo48k);
        const CallResult r = decode(dec.handle(), &in, &out);
        EXPECT_EQ(r.status, 0) << "call " << call;
        EXPECT_EQ(r.out, "") << "call " << call;
        // The decoder moves the packet itself: after call 0 the payload stands at byte 3840 with
        // 5760 left, after call 1 at byte 7680 with 1920 left.
        EXPECT_EQ(in.payload, input.data() + (call + 1) * kFrame) << "call " << call;
        EXPECT_EQ(in.payload_len, static_cast<int32_t>(input.size()) - (call + 1) * kFrame) << "call " << call;
        EXPECT_TRUE(same_bytes(&out, &expected, sizeof out)) << "call " << call << ": " << describe(out);
        EXPECT_TRUE(same_bytes(dec.pcm().data(), original.data() + call * kFrame, kFrame)) << "call " << call;
    }
    // The third call finds half a frame. It must clear the record, although the calls before it
    // succeeded, and keep the leftover so that the host can still see how much there is.
    decode_out_frame out = host_record(dec.pcm().data());
    const decode_out_frame expected = cleared_record(out);
    const CallResult r = decode(dec.handle(), &in, &out);
    EXPECT_EQ(r.status, DEC_ERR_NOT_ENOUGH_DATA);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(in.payload, input.data() + 2 * kFrame);
    EXPECT_EQ(in.payload_len, kFrame / 2);
    EXPECT_TRUE(same_bytes(&out, &expected, sizeof out)) << describe(out);
}

TEST(DecodeAdapter, ExactlyOneFrameEmptiesThePacket) {
    Decoder dec({1, 8000, 8, false});  // 160-byte frames
    ASSERT_TRUE(dec.ok());
    // One byte for each of the 160 mono samples. The packet ends with the frame, so the payload
    // afterwards points one past the end of the vector and must not be read.
    std::vector<uint8_t> input(160, 0x80);
    decode_in_packet in = packet(input, 160);
    decode_out_frame out = host_record(dec.pcm().data());
    EXPECT_EQ(decode(dec.handle(), &in, &out).status, 0);
    EXPECT_EQ(in.payload, input.data() + 160);
    EXPECT_EQ(in.payload_len, 0);
    // The second call passes the emptied packet straight back. Length 0 has to be refused with the
    // pointer left where it is.
    const CallResult r = decode(dec.handle(), &in, &out);
    EXPECT_EQ(r.status, DEC_ERR_NOT_ENOUGH_DATA);
    EXPECT_EQ(in.payload, input.data() + 160);
    EXPECT_EQ(in.payload_len, 0);
}

TEST(DecodeAdapter, RecordDescribesTheDecodedFrame) {
    struct Row {
        const char *what;
        Format fmt;
        uint32_t frame_bytes;
        Description d;
    };
    // The sample counts equal rate / 50 rounded down to a multiple of 8: 44100 gives 882, then
    // 880; 11025 gives 220, then 216. Frame bytes are that count x channels x bytes per sample, as
    // in 216 x 1 x 3 = 648. Mono is described as two channels on both sides, while 6 and 8
    // channels gain two on output. The bit rate is rate x 16 with no channel factor: 44100 x 16 =
    // 705600.
    const Row rows[] = {
        {"mono 16-bit 48000", {1, 48000, 16, false}, 1920, {960, 2, 2, 48000, 768000}},
        {"stereo 16-bit 44100", {2, 44100, 16, false}, 3520, {880, 2, 2, 44100, 705600}},
        {"stereo 8-bit 8000", {2, 8000, 8, false}, 320, {160, 2, 2, 8000, 128000}},
        {"mono 24-bit big-endian 11025", {1, 11025, 24, true}, 648, {216, 2, 2, 11025, 176400}},
        {"6-ch 24-bit 48000", {6, 48000, 24, false}, 17280, {960, 8, 6, 48000, 768000}},
        {"6-ch 8-bit 16000", {6, 16000, 8, false}, 1920, {320, 8, 6, 16000, 256000}},
        {"8-ch 16-bit 44100", {8, 44100, 16, false}, 14080, {880, 10, 8, 44100, 705600}},
        {"8-ch 24-bit 192000", {8, 192000, 24, false}, 92160, {3840, 10, 8, 192000, 3072000}},
    };
    for (const Row &row : rows) {
        Decoder dec(row.fmt);
        // Reports and moves on instead of asserting, so that one bad format does not hide the
        // results of the rest.
        if (!dec.ok()) {
            ADD_FAILURE() << row.what << ": set-up failed";
            continue;
        }
        // Three bytes beyond the frame must remain in the packet, which shows that the decoder
        // takes its own frame size and not all it is given.
        std::vector<uint8_t> input(row.frame_bytes + 3, 0x10);
        decode_in_packet in = packet(input, static_cast<int32_t>(input.size()));
        decode_out_frame out = host_record(dec.pcm().data());
        const decode_out_frame expected = described_record(out, row.d);
        const CallResult r = decode(dec.handle(), &in, &out);
        EXPECT_EQ(r.status, 0) << row.what;
        EXPECT_EQ(r.out, "") << row.what;
        EXPECT_TRUE(same_bytes(&out, &expected, sizeof out)) << row.what << ": " << describe(out);
        EXPECT_EQ(in.payload, input.data() + row.frame_bytes) << row.what;
        EXPECT_EQ(in.payload_len, 3) << row.what;
    }
}

TEST(DecodeAdapter, BigEndianSamplesComeOutInHostOrder) {
    Decoder dec({2, 8000, 16, true});  // 640-byte frames
    ASSERT_TRUE(dec.ok());
    std::vector<uint8_t> input(640);
    for (size_t i = 0; i < 320; ++i) {
        // Sample 1 is -32557, or 0x80D3, stored as 80, D3. Read without a swap on a little-endian
        // host it would come out as 0xD380. Later values wrap round within 16 bits.
        const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(i * 211 - 32768));
        input[2 * i] = static_cast<uint8_t>(v >> 8);
        input[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
    }
    decode_in_packet in = packet(input, 640);
    decode_out_frame out = host_record(dec.pcm().data());
    ASSERT_EQ(decode(dec.handle(), &in, &out).status, 0);
    int mismatches = 0;
    for (size_t i = 0; i < 320; ++i) {
        const int16_t want = static_cast<int16_t>(i * 211 - 32768);
        // The count goes up only when the samples differ, because && stops early. The first ten
        // are listed and the rest just counted, which keeps a total failure readable.
        if (pcm_s16(dec.pcm(), i) != want && ++mismatches <= 10) {
            ADD_FAILURE() << "sample " << i << ": got " << pcm_s16(dec.pcm(), i) << ", want " << want;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Two populated sample frames, the rest silent: the buffer must hold the
// downmix pairs, then the 8-wide blocks with channels 2 and 3 exchanged.
TEST(DecodeAdapter, MultichannelFrameHoldsDownmixThenChannels) {
    // Arrays given fewer values than they hold are filled with 0, so the 6-channel rows have zeros
    // in places 6 and 7, and {} stands for a silent frame.
    struct Row {
        const char *what;
        uint16_t channels;
        int16_t frames[3][8];    // input sample frames 0 .. 2
        int16_t downmix[3][2];   // L, R
        int16_t blocks[3][8];
    };
    // Left is the sum of channels 0, 3 and 4, right that of 1, 3 and 5, with channels 6 and 7
    // added to left and right when there are eight: 100 + 103 + 104 = 307, and with 4660 it is
    // 4967. Channel 2 is in neither sum. Sums are clamped to 16 bits, not wrapped: 3 x 20000 gives
    // 32767, and -60000 + 2 gives -32768.
    const Row rows[] = {
        {"6 channels",
         6,
         {{100, 101, 102, 103, 104, 105}, {-1000, 2000, -3000, 4000, -5000, 6000}, {20000, 0, 0, 20000, 20000, 0}},
         {{307, 309}, {-2000, 12000}, {32767, 20000}},
         {{100, 101, 103, 102, 104, 105, 0, 0},
          {-1000, 2000, 4000, -3000, -5000, 6000, 0, 0},
          {20000, 0, 20000, 0, 20000, 0, 0, 0}}},
        {"8 channels",
         8,
         {{100, 101, 102, 103, 104, 105, 4660, -4736}, {-20000, 7, 0, -20000, -20000, 11, 2, 3}, {}},
         {{4967, -4427}, {-32768, -19979}, {0, 0}},
         {{100, 101, 103, 102, 104, 105, 4660, -4736}, {-20000, 7, -20000, 0, -20000, 11, 2, 3}, {}}},
    };
    constexpr size_t kN = 160;  // sample frames at 8000 Hz
    for (const Row &row : rows) {
        Decoder dec({row.channels, 8000, 16, false});
        if (!dec.ok()) {
            ADD_FAILURE() << row.what << ": set-up failed";
            continue;
        }
        std::vector<uint8_t> input(kN * row.channels * 2, 0);
        for (size_t f = 0; f < 3; ++f)
            for (size_t c = 0; c < row.channels; ++c) put_s16le(input, f * row.channels + c, row.frames[f][c]);
        decode_in_packet in = packet(input, static_cast<int32_t>(input.size()));
        decode_out_frame out = host_record(dec.pcm().data());
        ASSERT_EQ(decode(dec.handle(), &in, &out).status, 0) << row.what;

        // Ten elements per sample frame: two for the downmix and eight for the block, even for
        // 6-channel input. Everything not set below is expected to be 0.
        std::vector<int16_t> want(10 * kN, 0);
        for (size_t f = 0; f < 3; ++f) {
            want[2 * f] = row.downmix[f][0];
            want[2 * f + 1] = row.downmix[f][1];
            // All 160 downmix pairs come first, so the blocks begin at element 320. Frame 1, place
            // 2 is element 320 + 8 + 2 = 330, which in the 6-channel row holds 4000, taken from
            // input channel 3.
            for (size_t b = 0; b < 8; ++b) want[2 * kN + 8 * f + b] = row.blocks[f][b];
        }
        int mismatches = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            if (pcm_s16(dec.pcm(), i) != want[i] && ++mismatches <= 10) {
                ADD_FAILURE() << row.what << ", element " << i << ": got " << pcm_s16(dec.pcm(), i) << ", want "
                              << want[i];
            }
        }
        EXPECT_EQ(mismatches, 0) << row.what;
    }
}

TEST(DecodeAdapter, CoreRefusalBecomesDecodeFailedWithoutOutput) {
    Decoder dec({2, 8000, 16, true});
    ASSERT_TRUE(dec.ok());
    // More than the 640 bytes of a frame, so the length test passes and the call gets as far as
    // the core.
    std::vector<uint8_t> input(700);
    // Neighbouring bytes always differ, so swapping any pair would change the input.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> original = input;
    decode_in_packet in = packet(input, 700);
    // The core takes only even output addresses.
    decode_out_frame out = host_record(dec.pcm().data() + 1);
    const decode_out_frame expected = cleared_record(out);

    const CallResult r = decode(dec.handle(), &in, &out);
    // The cast widens the status to 64 bits. The upper half must be all ones, as it is for a
    // negative 32-bit code that has been sign-extended.
    EXPECT_EQ(static_cast<uint64_t>(r.status), 0xFFFFFFFF80001002ull);
    EXPECT_EQ(r.out, "");
    // Nothing is consumed on a failed decode: the packet still offers the same frame, although the
    // output record has already been cleared.
    EXPECT_EQ(in.payload, input.data());
    EXPECT_EQ(in.payload_len, 700);
    EXPECT_TRUE(same_bytes(&out, &expected, sizeof out)) << describe(out);
    EXPECT_EQ(dec.pcm(), std::vector<uint8_t>(dec.pcm().size(), 0x5A));
    EXPECT_EQ(input, original) << "a refused big-endian frame must not be swapped";
}

}  // namespace
