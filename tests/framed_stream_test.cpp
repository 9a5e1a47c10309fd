// The framed stereo stream mode through the decode operation: sync search,
// retention of a frame whose successor has not arrived, the sample-rate code
// and the big-endian samples; checked against fixed vectors and against the
// reference model of the scan on random input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "entry_decoder.h"
#include "page_end_buffer.h"
#include "pcm_reference_model.h"
#include "stdout_capture.h"
#include "zq_audio_decode.h"

namespace {

using zq_test::host_record;

const codec_entry &entry = zq_audio_decode_entry;

constexpr int32_t kFrame = 1924;
constexpr int32_t kWindow = 1928;  // a frame plus the next frame's header
constexpr size_t kSamples = 960;
constexpr size_t kHostBytes = offsetof(decode_out_frame, samples_per_channel);

// A decoder in framed stereo stream mode; rate and width are not used.
class FramedDecoder : public zq_test::EntryDecoder {
  public:
    FramedDecoder() : EntryDecoder(zq_test::make_wav_format(2, 48000, 16, ZQ_WAV_EXT_FRAMED_STREAM)) {}
};

// One frame: sync bytes, an uninterpreted byte, the rate code, then 960
// samples most significant byte first. Sample i is base + 7i (mod 2^16).
std::vector<uint8_t> make_frame(uint8_t rate_code, uint16_t base, uint8_t byte2 = 0x00) {
    std::vector<uint8_t> f(kFrame);
    f[0] = 0xA0;
    f[1] = 0x06;
    f[2] = byte2;
    f[3] = rate_code;
    for (size_t i = 0; i < kSamples; ++i) {
        const uint16_t v = static_cast<uint16_t>(base + 7 * i);
        f[4 + 2 * i] = static_cast<uint8_t>(v >> 8);
        f[5 + 2 * i] = static_cast<uint8_t>(v & 0xFF);
    }
    return f;
}

const std::vector<uint8_t> kNextHeader = {0xA0, 0x06, 0x00, 0x00};

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

int16_t pcm_s16(const uint8_t *pcm, size_t index) {
    int16_t v;
    std::memcpy(&v, pcm + 2 * index, sizeof v);
    return v;
}

// The scan and the frame as the shared reference model reads them.
struct ModelResult {
    zq_dec_status status;
    int32_t consumed;
    int32_t frame_at;  // -1 without a frame
    uint32_t rate;
};

ModelResult model_scan(const uint8_t *p, int32_t n) {
    if (n < 8) return {DEC_ERR_NOT_ENOUGH_DATA, 0, -1, 0};
    const zq_model::FramedScan scan = zq_model::framed_scan(p, static_cast<size_t>(n));
    if (!scan.found) return {DEC_ERR_NOT_ENOUGH_DATA, static_cast<int32_t>(scan.consumed), -1, 0};
    return {0, static_cast<int32_t>(scan.consumed), static_cast<int32_t>(scan.frame_at),
            zq_model::framed_rate(p + scan.frame_at)};
}

decode_out_frame expected_record(const decode_out_frame &before, uint32_t rate) {
    decode_out_frame e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(&e, &before, kHostBytes);
    if (rate != 0) {
        e.samples_per_channel = 480;
        e.interleaved = 1;
        e.bits_per_sample = 16;
        e.out_channels = 2;
        e.out_sample_rate = rate;
        e.src_channels = 2;
        e.src_sample_rate = rate;
        e.bit_rate = rate * 16;
    }
    return e;
}

struct Call {
    zq_dec_status status;
    std::string out;
    int32_t consumed;
    decode_out_frame record;
};

// One decode call on bytes[offset, offset + len); the record starts as the host's.
Call decode_at(FramedDecoder &dec, std::vector<uint8_t> &bytes, size_t offset, int32_t len, void *pcm_buffer) {
    decode_in_packet in{0xC0FFEEu, bytes.data() + offset, len};
    Call c{};
    c.record = host_record(pcm_buffer);
    c.out = zq_test::capture_stdout([&] { c.status = entry.decode_frame(dec.handle(), &in, &c.record); });
    c.consumed = static_cast<int32_t>(in.payload - (bytes.data() + offset));
    EXPECT_EQ(in.payload_len, len - c.consumed) << "payload and payload_len moved apart";
    EXPECT_EQ(in.host_word, 0xC0FFEEu);
    return c;
}

bool record_is(const decode_out_frame &got, uint32_t rate, void *pcm_buffer) {
    const decode_out_frame want = expected_record(host_record(pcm_buffer), rate);
    return std::memcmp(&got, &want, sizeof got) == 0;
}

bool pcm_untouched(const std::vector<uint8_t> &pcm) {
    for (uint8_t b : pcm)
        if (b != 0x5A) return false;
    return true;
}

TEST(FramedStream, EdgeCasesOfTheScan) {
    std::vector<uint8_t> noise3 = {0x12, 0xA0, 0x07};
    struct Row {
        const char *what;
        std::vector<uint8_t> bytes;
        zq_dec_status status;
        int32_t consumed;
        int32_t frame_at;  // where the decoded frame starts, -1 for none
    };
    const std::vector<uint8_t> frame = make_frame(0x00, 0x0102);
    std::vector<uint8_t> truncated = concat({frame, kNextHeader});
    truncated.pop_back();
    std::vector<uint8_t> all_a0(10000, 0xA0);
    std::vector<uint8_t> a0_06_period3(10000);
    for (size_t i = 0; i < a0_06_period3.size(); ++i) a0_06_period3[i] = "\xA0\x06\x00"[i % 3];

    const Row rows[] = {
        {"frame and next header, 1928 bytes", concat({frame, kNextHeader}), 0, kFrame, 0},
        {"1927 bytes", truncated, DEC_ERR_NOT_ENOUGH_DATA, 0, -1},
        {"frame without a successor, 1928 bytes", concat({frame, {0x00, 0x00, 0x00, 0x00}}), DEC_ERR_NOT_ENOUGH_DATA,
         1, -1},
        {"successor with only one sync byte", concat({frame, {0xA0, 0x07, 0x00, 0x00}}), DEC_ERR_NOT_ENOUGH_DATA, 1,
         -1},
        {"3 noise bytes, a frame and a header", concat({noise3, frame, kNextHeader}), 0, 3 + kFrame, 3},
        {"10000 zero bytes", std::vector<uint8_t>(10000, 0), DEC_ERR_NOT_ENOUGH_DATA, 8073, -1},
        {"10000 bytes of 0xA0", all_a0, DEC_ERR_NOT_ENOUGH_DATA, 8073, -1},
        {"10000 bytes of A0 06 00 repeated", a0_06_period3, DEC_ERR_NOT_ENOUGH_DATA, 8073, -1},
        {"two frames and a header decode the first only", concat({frame, make_frame(0x08, 9), kNextHeader}), 0,
         kFrame, 0},
    };
    for (const Row &row : rows) {
        FramedDecoder dec;
        ASSERT_NE(dec.handle(), nullptr);
        std::vector<uint8_t> bytes = row.bytes;
        const std::vector<uint8_t> original = bytes;
        const Call c = decode_at(dec, bytes, 0, static_cast<int32_t>(bytes.size()), dec.pcm().data());
        EXPECT_EQ(c.status, row.status) << row.what;
        EXPECT_EQ(c.out, "") << row.what;
        EXPECT_EQ(c.consumed, row.consumed) << row.what;
        EXPECT_EQ(bytes, original) << row.what << ": the input must only be read";
        if (row.frame_at < 0) {
            EXPECT_TRUE(record_is(c.record, 0, dec.pcm().data())) << row.what;
            EXPECT_TRUE(pcm_untouched(dec.pcm())) << row.what;
            continue;
        }
        EXPECT_TRUE(record_is(c.record, 48000, dec.pcm().data())) << row.what;
        int mismatches = 0;
        for (size_t i = 0; i < kSamples; ++i) {
            const int16_t want = static_cast<int16_t>(static_cast<uint16_t>(0x0102 + 7 * i));
            if (pcm_s16(dec.pcm().data(), i) != want && ++mismatches <= 5)
                ADD_FAILURE() << row.what << ", sample " << i << ": got " << pcm_s16(dec.pcm().data(), i);
        }
        EXPECT_TRUE(std::all_of(dec.pcm().begin() + 2 * kSamples, dec.pcm().end(), [](uint8_t b) { return b == 0x5A; }))
            << row.what << ": wrote past the 960 samples";
    }
}

TEST(FramedStream, RemainingHeaderIsLeftForTheNextPacket) {
    FramedDecoder dec;
    ASSERT_NE(dec.handle(), nullptr);
    std::vector<uint8_t> bytes = concat({make_frame(0x08, 0), kNextHeader});
    decode_in_packet in{0, bytes.data(), static_cast<int32_t>(bytes.size())};
    decode_out_frame out = host_record(dec.pcm().data());
    ASSERT_EQ(entry.decode_frame(dec.handle(), &in, &out), 0);
    EXPECT_EQ(in.payload, bytes.data() + kFrame);
    EXPECT_EQ(in.payload_len, 4);
    EXPECT_EQ(entry.decode_frame(dec.handle(), &in, &out), DEC_ERR_NOT_ENOUGH_DATA);
    EXPECT_EQ(in.payload, bytes.data() + kFrame);
    EXPECT_EQ(in.payload_len, 4);
    EXPECT_TRUE(record_is(out, 0, dec.pcm().data()));
}

TEST(FramedStream, RateCodeSelectsTheSampleRate) {
    const struct {
        uint8_t code;
        uint32_t rate;
    } rows[] = {{0x08, 44100}, {0x48, 44100}, {0xC8, 44100}, {0x0F, 44100}, {0x00, 48000},
                {0x10, 48000}, {0x38, 48000}, {0x30, 48000}, {0xF7, 48000}, {0x18, 48000}};
    for (const auto &row : rows) {
        FramedDecoder dec;
        ASSERT_NE(dec.handle(), nullptr);
        std::vector<uint8_t> bytes = concat({make_frame(row.code, 0, 0xFF), kNextHeader});
        const Call c = decode_at(dec, bytes, 0, static_cast<int32_t>(bytes.size()), dec.pcm().data());
        EXPECT_EQ(c.status, 0) << "code 0x" << std::hex << unsigned(row.code);
        EXPECT_TRUE(record_is(c.record, row.rate, dec.pcm().data()))
            << "code 0x" << std::hex << unsigned(row.code) << std::dec << ": rate " << c.record.out_sample_rate
            << ", bit rate " << c.record.bit_rate;
    }
}

TEST(FramedStream, SamplesAreReadMostSignificantByteFirst) {
    const struct {
        size_t index;
        uint8_t hi, lo;
        int16_t value;
    } rows[] = {{0, 0x12, 0x34, 0x1234},   {1, 0xFF, 0xFE, -2},      {2, 0x80, 0x00, -32768},
                {478, 0x7F, 0xFF, 32767},  {479, 0x00, 0x01, 1},     {958, 0xA0, 0x06, -24570},
                {959, 0x06, 0xA0, 0x06A0}};
    std::vector<uint8_t> frame = make_frame(0x00, 0);
    for (const auto &row : rows) {
        frame[4 + 2 * row.index] = row.hi;
        frame[5 + 2 * row.index] = row.lo;
    }
    FramedDecoder dec;
    ASSERT_NE(dec.handle(), nullptr);
    std::vector<uint8_t> bytes = concat({frame, kNextHeader});
    // An output address that is even but not 4-byte aligned.
    uint8_t *const pcm = dec.pcm().data() + 2;
    const Call c = decode_at(dec, bytes, 0, static_cast<int32_t>(bytes.size()), pcm);
    ASSERT_EQ(c.status, 0);
    for (const auto &row : rows) EXPECT_EQ(pcm_s16(pcm, row.index), row.value) << "sample " << row.index;
}

TEST(FramedStream, SyncBytesInsideSamplesAreTakenWhereAllFourTestsPass) {
    // A frame at 0 wins although its samples hold the sync pattern.
    std::vector<uint8_t> frame = make_frame(0x08, 0);
    frame[100] = 0xA0;
    frame[101] = 0x06;
    frame[600] = 0xA0;
    frame[601] = 0x06;
    {
        FramedDecoder dec;
        ASSERT_NE(dec.handle(), nullptr);
        std::vector<uint8_t> bytes = concat({frame, kNextHeader, std::vector<uint8_t>(1000, 0)});
        const Call c = decode_at(dec, bytes, 0, static_cast<int32_t>(bytes.size()), dec.pcm().data());
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.consumed, kFrame);
        EXPECT_EQ(pcm_s16(dec.pcm().data(), 48), static_cast<int16_t>(0xA006));
    }
    // Sync bytes at 0 and 5 that fail a later test; the pattern at 10 is
    // repeated at 10 + 1924, so the frame starts at 10.
    std::vector<uint8_t> bytes(1940, 0x00);
    bytes[0] = 0xA0;
    bytes[1] = 0x06;
    bytes[5] = 0xA0;
    bytes[6] = 0x07;
    bytes[10] = 0xA0;
    bytes[11] = 0x06;
    bytes[13] = 0x08;
    bytes[14] = 0x12;
    bytes[15] = 0x34;
    bytes[1934] = 0xA0;
    bytes[1935] = 0x06;
    FramedDecoder dec;
    ASSERT_NE(dec.handle(), nullptr);
    const Call c = decode_at(dec, bytes, 0, 1940, dec.pcm().data());
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.consumed, 10 + kFrame);
    EXPECT_TRUE(record_is(c.record, 44100, dec.pcm().data()));
    EXPECT_EQ(pcm_s16(dec.pcm().data(), 0), 0x1234);
}

// Random input rich in sync bytes, decoded call after call, against the model.
TEST(FramedStream, MatchesAByteByByteScanOnRandomInput) {
    FramedDecoder dec;
    ASSERT_NE(dec.handle(), nullptr);
    std::vector<uint8_t> pcm(2 * kSamples + 64);
    std::mt19937 rng(20240613u);
    int failures = 0;
    for (int trial = 0; trial < 300 && failures < 20; ++trial) {
        const size_t len = std::uniform_int_distribution<size_t>(1, 9000)(rng);
        std::vector<uint8_t> bytes(len);
        for (uint8_t &b : bytes) {
            const unsigned r = rng() % 8;
            b = r < 2 ? 0xA0 : r < 4 ? 0x06 : static_cast<uint8_t>(rng());
        }
        // Plant frame boundaries: sync pairs 1924 bytes apart.
        const int plants = static_cast<int>(rng() % 4);
        for (int i = 0; i < plants && len >= static_cast<size_t>(kWindow); ++i) {
            const size_t at = rng() % (len - kWindow + 1);
            bytes[at] = 0xA0;
            bytes[at + 1] = 0x06;
            bytes[at + 1924] = 0xA0;
            bytes[at + 1925] = 0x06;
        }
        const std::vector<uint8_t> original = bytes;

        size_t offset = 0;
        for (int call = 0; call < 10; ++call) {
            const int32_t n = static_cast<int32_t>(len - offset);
            const ModelResult want = model_scan(original.data() + offset, n);
            std::fill(pcm.begin(), pcm.end(), 0x5A);
            const Call got = decode_at(dec, bytes, offset, n, pcm.data());
            bool ok = got.status == want.status && got.consumed == want.consumed && got.out.empty() &&
                      record_is(got.record, want.rate, pcm.data());
            if (want.frame_at >= 0) {
                const zq_model::Bytes frame = zq_model::framed_pcm(original.data() + offset + want.frame_at);
                ok = ok && std::equal(frame.begin(), frame.end(), pcm.begin());
                ok = ok && std::all_of(pcm.begin() + 2 * kSamples, pcm.end(), [](uint8_t b) { return b == 0x5A; });
            } else {
                ok = ok && pcm_untouched(pcm);
            }
            if (!ok) {
                ++failures;
                ADD_FAILURE() << "trial " << trial << " (length " << len << "), call " << call << " at offset "
                              << offset << ": status " << got.status << " want " << want.status << ", consumed "
                              << got.consumed << " want " << want.consumed << ", rate " << got.record.out_sample_rate
                              << " want " << want.rate;
                break;
            }
            offset += static_cast<size_t>(got.consumed);
            if (got.status != 0) break;
        }
        EXPECT_EQ(bytes, original) << "trial " << trial << ": the input must only be read";
    }
}

// A host that appends input in small packets gets the same frames as one
// that passes the whole stream at once.
TEST(FramedStream, WholeStreamAndSmallPacketsGiveTheSameFrames) {
    std::vector<uint8_t> stream = concat({std::vector<uint8_t>(37, 0x06), make_frame(0x08, 1), make_frame(0x00, 2),
                                          {0xA0, 0x06, 0x11}, make_frame(0x10, 3), make_frame(0x08, 4), kNextHeader});
    auto decode_stream = [&](size_t packet_size) {
        FramedDecoder dec;
        std::vector<std::vector<uint8_t>> frames;
        std::vector<uint8_t> pending;
        size_t fed = 0;
        while (fed < stream.size() || !pending.empty()) {
            const size_t take = std::min(packet_size, stream.size() - fed);
            pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(fed),
                           stream.begin() + static_cast<std::ptrdiff_t>(fed + take));
            fed += take;
            decode_in_packet in{0, pending.data(), static_cast<int32_t>(pending.size())};
            for (;;) {
                decode_out_frame out = host_record(dec.pcm().data());
                if (entry.decode_frame(dec.handle(), &in, &out) != 0) break;
                frames.emplace_back(dec.pcm().begin(), dec.pcm().begin() + 2 * kSamples);
                frames.back().push_back(static_cast<uint8_t>(out.out_sample_rate == 44100));
            }
            pending.erase(pending.begin(), pending.begin() + (in.payload - pending.data()));
            if (take == 0) break;
        }
        return frames;
    };
    const auto whole = decode_stream(stream.size());
    EXPECT_EQ(whole.size(), 4u);
    const size_t sizes[] = {1, 100, 1927, 1928, 3000};
    for (size_t size : sizes) EXPECT_EQ(decode_stream(size), whole) << "packets of " << size << " bytes";
}

// One packet of n bytes of `background`, ending at a page boundary, with a
// frame start (pair, rate code, and the successor's pair 1924 bytes on)
// planted at `at` (-1: none) and a lone sync pair at `decoy` (-1: none),
// decoded once against the model. False, with a failure added, on mismatch.
bool planted_pair_decodes_as_modelled(FramedDecoder &dec, int32_t n, int32_t at, int32_t decoy) {
    static const uint8_t background[] = {0xA0, 0xA0, 0x05, 0x06, 0x06, 0x11, 0xA0, 0x07, 0x06};
    zq_test::PageEndBuffer packet(static_cast<size_t>(n));
    uint8_t *p = packet.data();
    if (p == nullptr) return false;
    for (int32_t i = 0; i < n; ++i) p[i] = background[static_cast<size_t>(i) % sizeof background];
    if (decoy >= 0) {
        p[decoy] = 0xA0;
        p[decoy + 1] = 0x06;
    }
    if (at >= 0) {
        p[at] = 0xA0;
        p[at + 1] = 0x06;
        p[at + 3] = 0x08;
        p[at + kFrame] = 0xA0;
        p[at + kFrame + 1] = 0x06;
    }
    const ModelResult want = model_scan(p, n);
    decode_in_packet in{0, p, n};
    decode_out_frame out = host_record(dec.pcm().data());
    const zq_dec_status status = entry.decode_frame(dec.handle(), &in, &out);
    const auto consumed = static_cast<int32_t>(in.payload - p);
    if (status == want.status && consumed == want.consumed && in.payload_len == n - consumed &&
        out.out_sample_rate == want.rate)
        return true;
    ADD_FAILURE() << "packet of " << n << " bytes, pair at " << at << ", lone pair at " << decoy << ": status "
                  << status << " want " << want.status << ", consumed " << consumed << " want " << want.consumed;
    return false;
}

// The scan skips whole blocks of start positions that hold no sync pair. A
// single frame start (pair, then its successor's pair 1924 bytes on) is
// planted at every position of packets of 1928 to 2058 bytes, including the
// positions just too late to count, on a background full of lone 0xA0 and
// 0x06 bytes that never form the pair. Each packet ends at a page boundary,
// and with the lengths its start takes every alignment.
TEST(FramedStream, SyncPairAtEveryPositionUpToThePacketEnd) {
    FramedDecoder dec;
    ASSERT_NE(dec.handle(), nullptr);
    int failures = 0;
    for (int32_t n = kWindow; n <= kWindow + 130 && failures < 20; ++n) {
        const int32_t last = n - kWindow;
        // -1 plants nothing; beyond `last` the pair and its successor still
        // fit in the packet, but not the successor's whole header.
        for (int32_t at = -1; at <= last + 2 && failures < 20; ++at) {
            if (!planted_pair_decodes_as_modelled(dec, n, at, -1)) ++failures;
        }
    }
}

// Blocks may be of more than one width, the first narrower than the rest:
// in longer packets, a frame start planted on each side of every multiple of
// 64 positions (a pair straddling a block edge included), alone or behind a
// lone pair in an earlier block that the scan must search and pass over.
TEST(FramedStream, SyncPairAtBlockEdgesOfLongerPackets) {
    FramedDecoder dec;
    ASSERT_NE(dec.handle(), nullptr);
    int failures = 0;
    const int32_t lasts[] = {191, 192, 320, 447, 700};
    for (int32_t last : lasts) {
        const int32_t n = kWindow + last;
        for (int32_t edge = 0; edge <= last + 64 && failures < 20; edge += 64) {
            for (int32_t at = edge - 2; at <= edge + 1 && at <= last + 2; ++at) {
                if (at < 0) continue;
                const int32_t decoys[] = {-1, at / 2 - 1 > 0 ? at / 2 - 1 : -1};
                for (int32_t decoy : decoys) {
                    if (!planted_pair_decodes_as_modelled(dec, n, at, decoy)) ++failures;
                }
            }
        }
    }
}

}  // namespace
