// The host sees the records through its own C definitions: the C and C++
// views must agree, the 32-bit target must have the host's exact offsets
// (those the headers do not assert already), and the three status families
// must keep their values.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "headers_in_c.h"
#include "zq_audio_decode.h"
#include "zq_channel_process.h"
#include "zq_pcm_decoder.h"
#include "zq_secure_memory.h"

namespace {

struct RecordSize {
    int which;
    const char *name;
    size_t cxx_size;
};

// The C compiler and the C++ compiler lay every record out alike, on every
// target (the headers prove the 32-bit sizes themselves).
TEST(RecordLayout, CAndCxxAgree) {
    const RecordSize rows[] = {
        {ZQ_REC_CODEC_ENTRY, "codec_entry", sizeof(codec_entry)},
        {ZQ_REC_OPEN_PARAM, "decode_open_param", sizeof(decode_open_param)},
        {ZQ_REC_WAV_FORMAT, "wav_format", sizeof(wav_format)},
        {ZQ_REC_IN_PACKET, "decode_in_packet", sizeof(decode_in_packet)},
        {ZQ_REC_OUT_FRAME, "decode_out_frame", sizeof(decode_out_frame)},
        {ZQ_REC_CONFIG_CMD, "decode_config_cmd", sizeof(decode_config_cmd)},
        {ZQ_REC_DEC_CONFIG, "pcm_dec_config", sizeof(pcm_dec_config)},
        {ZQ_REC_DECODER, "pcm_decoder", sizeof(pcm_decoder)},
        {ZQ_REC_FRAME_INFO, "pcm_frame_info", sizeof(pcm_frame_info)},
        {ZQ_REC_CHANNEL_PARAM, "channel_process_param", sizeof(channel_process_param)},
    };
    for (const RecordSize &row : rows) EXPECT_EQ(zq_c_sizeof_record(row.which), row.cxx_size) << row.name;
}

// The host's offsets that the headers' static_asserts leave out.
TEST(RecordLayout, HostOffsetsOn32BitTarget) {
    if (sizeof(void *) != 4) GTEST_SKIP() << "offsets are fixed for the 32-bit target only";
    struct Offset {
        const char *field;
        size_t actual;
        size_t expected;
    };
    const Offset rows[] = {
        {"sizeof(decode_open_param)", sizeof(decode_open_param), 60},
        {"sizeof(decode_in_packet)", sizeof(decode_in_packet), 12},
        {"codec_entry.id_word_1", offsetof(codec_entry, id_word_1), 4},
        {"codec_entry.de_init", offsetof(codec_entry, de_init), 28},
        {"codec_entry.get_max_pcm_out_size", offsetof(codec_entry, get_max_pcm_out_size), 36},
        {"codec_entry.get_max_bits_out_size", offsetof(codec_entry, get_max_bits_out_size), 40},
        {"wav_format.nChannels", offsetof(wav_format, nChannels), 2},
        {"wav_format.nBlockAlign", offsetof(wav_format, nBlockAlign), 12},
        {"decode_out_frame.desc_word_3", offsetof(decode_out_frame, desc_word_3), 12},
        {"decode_out_frame.reserved_a", offsetof(decode_out_frame, reserved_a), 28},
        {"decode_out_frame.src_sample_rate", offsetof(decode_out_frame, src_sample_rate), 44},
        {"pcm_dec_config.interleaved", offsetof(pcm_dec_config, interleaved), 20},
        {"pcm_decoder.framed_stream", offsetof(pcm_decoder, framed_stream), 24},
        {"pcm_frame_info.bits_per_sample", offsetof(pcm_frame_info, bits_per_sample), 8},
        {"channel_process_param.channels", offsetof(channel_process_param, channels), 12},
    };
    for (const Offset &row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
}

TEST(StatusFamilies, CodesKeepTheirBitPatterns) {
    // Entry-record statuses are the 32-bit code sign-extended to 64 bits.
    EXPECT_EQ(static_cast<uint64_t>(DEC_ERR_UNDEFINED), 0xFFFFFFFF80001000ull);
    EXPECT_EQ(static_cast<uint64_t>(DEC_ERR_INVALID_PARAM), 0xFFFFFFFF80001001ull);
    EXPECT_EQ(static_cast<uint64_t>(DEC_ERR_DECODE_FAILED), 0xFFFFFFFF80001002ull);
    EXPECT_EQ(static_cast<uint64_t>(DEC_ERR_NOT_ENOUGH_DATA), 0xFFFFFFFF80001003ull);
    EXPECT_EQ(static_cast<uint64_t>(DEC_ERR_CMD_MISMATCH), 0xFFFFFFFF80001005ull);
    // Core statuses are signed 32-bit with the top bit set.
    EXPECT_EQ(static_cast<uint32_t>(PCM_ERR_NULL_HANDLE), 0x80000001u);
    EXPECT_EQ(static_cast<uint32_t>(PCM_ERR_NULL_POINTER), 0x80000002u);
    EXPECT_EQ(static_cast<uint32_t>(PCM_ERR_INVALID_PARAM), 0x80000003u);
    EXPECT_EQ(static_cast<uint32_t>(PCM_ERR_NO_MEMORY), 0x80000004u);
    EXPECT_EQ(static_cast<uint32_t>(PCM_ERR_NOT_ENOUGH_DATA), 0x80000005u);
    EXPECT_EQ(static_cast<uint32_t>(PCM_ERR_UNSUPPORTED_CHANNELS), 0x80000006u);
    // Memory results are small non-negative codes; bit 7 marks a written destination.
    const int32_t mem_codes[] = {MEM_OK, EINVAL, ERANGE, ERR_INVAL_CLEARED, ERR_RANGE_CLEARED,
                                 ERR_OVERLAP_CLEARED};
    const int32_t expected[] = {0, 22, 34, 150, 162, 182};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(mem_codes[i], expected[i]);
    // The C compiler sees the same values.
    EXPECT_EQ(zq_c_status_value(0), DEC_ERR_UNDEFINED);
    EXPECT_EQ(zq_c_status_value(1), DEC_ERR_CMD_MISMATCH);
    EXPECT_EQ(zq_c_status_value(2), PCM_ERR_NULL_HANDLE);
    EXPECT_EQ(zq_c_status_value(3), PCM_ERR_UNSUPPORTED_CHANNELS);
    EXPECT_EQ(zq_c_status_value(4), ERR_OVERLAP_CLEARED);
}

}  // namespace
