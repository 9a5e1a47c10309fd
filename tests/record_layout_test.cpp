// The host sees the records through its own C definitions: the C and C++
// views must agree, the 32-bit target must have the host's exact offsets, and
// the three status families must keep their documented values.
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
    size_t size_on_32bit;
};

TEST(RecordLayout, CAndCxxAgreeAnd32BitSizesAreTheHosts) {
    const RecordSize rows[] = {
        {ZQ_REC_CODEC_ENTRY, "codec_entry", sizeof(codec_entry), 52},
        {ZQ_REC_OPEN_PARAM, "decode_open_param", sizeof(decode_open_param), 60},
        {ZQ_REC_WAV_FORMAT, "wav_format", sizeof(wav_format), 52},
        {ZQ_REC_IN_PACKET, "decode_in_packet", sizeof(decode_in_packet), 12},
        {ZQ_REC_OUT_FRAME, "decode_out_frame", sizeof(decode_out_frame), 64},
        {ZQ_REC_CONFIG_CMD, "decode_config_cmd", sizeof(decode_config_cmd), 8},
        {ZQ_REC_DEC_CONFIG, "pcm_dec_config", sizeof(pcm_dec_config), 28},
        {ZQ_REC_DECODER, "pcm_decoder", sizeof(pcm_decoder), 32},
        {ZQ_REC_FRAME_INFO, "pcm_frame_info", sizeof(pcm_frame_info), 20},
        {ZQ_REC_CHANNEL_PARAM, "channel_process_param", sizeof(channel_process_param), 28},
    };
    for (const RecordSize &row : rows) {
        EXPECT_EQ(zq_c_sizeof_record(row.which), row.cxx_size) << row.name;
        if (sizeof(void *) == 4) {
            EXPECT_EQ(row.cxx_size, row.size_on_32bit) << row.name;
        }
    }
}

TEST(RecordLayout, HostOffsetsOn32BitTarget) {
    if (sizeof(void *) != 4) GTEST_SKIP() << "offsets are fixed for the 32-bit target only";
    struct Offset {
        const char *field;
        size_t actual;
        size_t expected;
    };
    const Offset rows[] = {
        {"codec_entry.id_word_1", offsetof(codec_entry, id_word_1), 4},
        {"codec_entry.description", offsetof(codec_entry, description), 12},
        {"codec_entry.init_decoder", offsetof(codec_entry, init_decoder), 24},
        {"codec_entry.de_init", offsetof(codec_entry, de_init), 28},
        {"codec_entry.set_config", offsetof(codec_entry, set_config), 32},
        {"codec_entry.get_max_pcm_out_size", offsetof(codec_entry, get_max_pcm_out_size), 36},
        {"codec_entry.get_max_bits_out_size", offsetof(codec_entry, get_max_bits_out_size), 40},
        {"codec_entry.decode_frame", offsetof(codec_entry, decode_frame), 44},
        {"codec_entry.reserved_3", offsetof(codec_entry, reserved_3), 48},
        {"decode_open_param.pCodecPrivateData", offsetof(decode_open_param, pCodecPrivateData), 52},
        {"decode_open_param.u32CodecPrivateDataSize", offsetof(decode_open_param, u32CodecPrivateDataSize), 56},
        {"wav_format.nChannels", offsetof(wav_format, nChannels), 2},
        {"wav_format.nSamplesPerSec", offsetof(wav_format, nSamplesPerSec), 4},
        {"wav_format.nBlockAlign", offsetof(wav_format, nBlockAlign), 12},
        {"wav_format.wBitsPerSample", offsetof(wav_format, wBitsPerSample), 14},
        {"wav_format.cbSize", offsetof(wav_format, cbSize), 16},
        {"wav_format.cbExtWord", offsetof(wav_format, cbExtWord), 18},
        {"decode_in_packet.payload", offsetof(decode_in_packet, payload), 4},
        {"decode_in_packet.payload_len", offsetof(decode_in_packet, payload_len), 8},
        {"decode_out_frame.desc_word_3", offsetof(decode_out_frame, desc_word_3), 12},
        {"decode_out_frame.samples_per_channel", offsetof(decode_out_frame, samples_per_channel), 16},
        {"decode_out_frame.reserved_a", offsetof(decode_out_frame, reserved_a), 28},
        {"decode_out_frame.out_channels", offsetof(decode_out_frame, out_channels), 32},
        {"decode_out_frame.src_sample_rate", offsetof(decode_out_frame, src_sample_rate), 44},
        {"decode_out_frame.bit_rate", offsetof(decode_out_frame, bit_rate), 48},
        {"decode_out_frame.reserved_b", offsetof(decode_out_frame, reserved_b), 52},
        {"decode_config_cmd.value", offsetof(decode_config_cmd, value), 4},
        {"pcm_dec_config.interleaved", offsetof(pcm_dec_config, interleaved), 20},
        {"pcm_decoder.framed_stream", offsetof(pcm_decoder, framed_stream), 24},
        {"pcm_frame_info.bits_per_sample", offsetof(pcm_frame_info, bits_per_sample), 8},
        {"channel_process_param.channels", offsetof(channel_process_param, channels), 12},
        {"channel_process_param.channel_map", offsetof(channel_process_param, channel_map), 20},
        {"channel_process_param.downmix_map", offsetof(channel_process_param, downmix_map), 24},
    };
    for (const Offset &row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
}

TEST(StatusFamilies, CodesAreTheDocumentedBitPatterns) {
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
    EXPECT_EQ(ERR_INVAL_CLEARED, 0x80 | EINVAL);
    EXPECT_EQ(ERR_RANGE_CLEARED, 0x80 | ERANGE);
    // The C compiler sees the same values.
    EXPECT_EQ(zq_c_status_value(0), DEC_ERR_UNDEFINED);
    EXPECT_EQ(zq_c_status_value(1), DEC_ERR_CMD_MISMATCH);
    EXPECT_EQ(zq_c_status_value(2), PCM_ERR_NULL_HANDLE);
    EXPECT_EQ(zq_c_status_value(3), PCM_ERR_UNSUPPORTED_CHANNELS);
    EXPECT_EQ(zq_c_status_value(4), ERR_OVERLAP_CLEARED);
}

}  // namespace
